// Reading records from one client connection, and the locality check of
// accepted connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Sennad.h"
#include "TestSupport.h"
#include "TraceConn.h"

namespace {

// Records cross the socket as the plain bytes of the struct, so its size is also the length of one
// record in the stream.
constexpr std::size_t kRec = sizeof(qel::trace_rec_t);

// Builds a stream of records numbered from 1, so the tests can check by number which ones arrived
// and in what order.
std::vector<char> records(int count) {
  std::vector<char> bytes(kRec * count);
  for (int i = 0; i < count; ++i) {
    qel::trace_rec_t rec;
    std::memset(&rec, 0, sizeof rec);
    rec.line_number = static_cast<std::uint32_t>(i + 1);
    std::memcpy(bytes.data() + i * kRec, &rec, kRec);
  }
  return bytes;
}

class ConnPair : public testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    // Non-blocking ends let one thread play both sides: a read with nothing waiting returns
    // instead of hanging the test. The first end is handed to conn_, so TearDown closes only the
    // peer.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    conn_ = std::make_unique<sennad::TraceConn>(sv[0]);
    peer_ = sv[1];
  }
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
  }
  void send(const char* bytes, std::size_t n) { ASSERT_EQ(::write(peer_, bytes, n), static_cast<ssize_t>(n)); }
  // Collects the numbers of the completed records and returns false once the connection has ended.
  bool readNow() {
    return conn_->readAvailable(scratch_, sizeof scratch_, 4,
                                [this](const qel::trace_rec_t& r) { got_.push_back(r.line_number); });
  }

  std::unique_ptr<sennad::TraceConn> conn_;
  int peer_ = -1;
  char scratch_[4096];  // smaller than two records: records straddle reads
  std::vector<std::uint32_t> got_;
};

}  // namespace

TEST_F(ConnPair, RecordsArrivingInPiecesAreJoined) {
  std::vector<char> bytes = records(3);
  // 1000 bytes are less than one record, so nothing may be delivered; they wait in the connection
  // until the rest comes.
  send(bytes.data(), 1000);
  EXPECT_TRUE(readNow());
  EXPECT_TRUE(got_.empty());
  EXPECT_EQ(conn_->pendingBytes(), 1000u);
  send(bytes.data() + 1000, bytes.size() - 1000);
  // One call need not take everything that is waiting, so reading goes on until all three are
  // there or the connection ends.
  while (got_.size() < 3 && readNow()) {
  }
  EXPECT_EQ(got_, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(conn_->pendingBytes(), 0u);
}

TEST_F(ConnPair, HalfRecordAtTheEndIsDropped) {
  std::vector<char> bytes = records(2);
  send(bytes.data(), kRec + kRec / 2);
  ::close(peer_);
  // Keeps TearDown from closing the same descriptor number twice.
  peer_ = -1;
  bool open = true;
  while (open) open = readNow();
  EXPECT_EQ(got_, (std::vector<std::uint32_t>{1}));
}

TEST(ConnectionCheck, LoopbackIsAllowedOtherAddressesAndNonSocketsAreNot) {
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(lfd, 4), 0);
  // The bind left the port at 0, so the kernel chose one; getsockname tells which.
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);

  auto connectFrom = [&](const char* source) {
    int c = orvtest::connectLoopback(ntohs(addr.sin_port), source);
    // Without a connection the accept would wait for ever, so it is not tried.
    if (c < 0) return std::pair{-1, -1};
    return std::pair{c, ::accept(lfd, nullptr, nullptr)};
  };

  auto [c1, s1] = connectFrom("127.0.0.1");
  ASSERT_GE(s1, 0);
  EXPECT_TRUE(sennad::Sennad::isConnectionAllowed(s1));
  // Another address of this host's loopback net is not the connection's own
  // address, so the rule refuses it.
  auto [c2, s2] = connectFrom("127.0.0.2");
  if (s2 >= 0) {
    EXPECT_FALSE(sennad::Sennad::isConnectionAllowed(s2));
  }

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  testing::internal::CaptureStderr();
  // A pipe is no socket, so getsockname fails; the connection is refused and the error reported.
  EXPECT_FALSE(sennad::Sennad::isConnectionAllowed(pipeFds[0]));
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(" getsockname() returned rc = -1 , errno = ", 0), 0u);

  for (int fd : {c1, s1, c2, s2, pipeFds[0], pipeFds[1], lfd}) {
    if (fd >= 0) ::close(fd);
  }
}
