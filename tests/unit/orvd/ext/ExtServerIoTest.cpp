// The server's socket routines and checks: a read of a request part that
// comes whole, in pieces, not at all or with a close; a write to a full
// socket and to a peer that has gone (no broken-pipe signal); the error
// replies 51 (not in the device database) and 52 (not ready, after the
// readiness polls); the listening socket on a free and on a taken port.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "ConnectionRecord.h"
#include "DeviceDB.h"
#include "ExtServer.h"
#include "ExtTrace.h"
#include "ExtWire.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "ServerSocket.h"
#include "TestSupport.h"

namespace {

namespace wire = orvtest::extwire;
using Bytes = std::vector<std::uint8_t>;

// A connected pair of local stream sockets. Only the server end is non-blocking, so a call under
// test that finds no data or no room fails with EAGAIN instead of hanging the test.
struct Pair {
  int server = -1, client = -1;
  Pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    server = sv[0];
    client = sv[1];
    ::fcntl(server, F_SETFL, O_NONBLOCK);
  }
  ~Pair() {
    if (server >= 0) ::close(server);
    if (client >= 0) ::close(client);
  }
  void closeClient() {
    ::close(client);
    // The destructor closes any descriptor that is not negative. Without the -1 it would close
    // this number a second time, when it may already belong to another open file.
    client = -1;
  }
};

struct ReadCase {
  const char* what;
  int sent;     // bytes the peer sent
  bool closed;  // and then closed
  int asked;
  int result;
  int error;  // errno for -1
};

class Readn : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Readn, ReturnsWhatArrivedOrTellsWhy) {
  const ReadCase& rc = GetParam();
  Pair p;
  Bytes out(rc.sent, 0x5c);
  if (rc.sent > 0) {
    ASSERT_EQ(::write(p.client, out.data(), out.size()), rc.sent);
  }
  // Bytes written before the close stay queued in the socket, so the case with 10 bytes and a
  // close reads 10 and not 0.
  if (rc.closed) p.closeClient();
  ExtTrace tr;
  PktLib pkt(EXT_MSGQ, orvtest::processTransport());
  SharedTables tables;
  ExtServer server(tr, pkt, tables);
  std::uint8_t buf[128] = {};
  // Cleared so that an EAGAIN left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(server.readn(p.server, buf, rc.asked), rc.result);
  if (rc.result == -1) {
    EXPECT_EQ(errno, rc.error);
  }
  for (int i = 0; i < rc.result; ++i) ASSERT_EQ(buf[i], 0x5c);
}

// A short read gives the count that arrived: 30 of 70 is 30, with no error. Only when no byte came
// do the outcomes part, -1 with EAGAIN while the peer is open and 0 once it has closed. Asking for
// 0 bytes also gives 0, even with 5 waiting.
INSTANTIATE_TEST_SUITE_P(
    Cases, Readn,
    ::testing::Values(ReadCase{"a whole header", 70, false, 70, 70, 0},
                      ReadCase{"30 of 70 bytes and nothing more for now", 30, false, 70, 30, 0},
                      ReadCase{"10 bytes and the peer closed", 10, true, 70, 10, 0},
                      ReadCase{"no bytes at all", 0, false, 70, -1, EAGAIN},
                      ReadCase{"closed before any byte", 0, true, 70, 0, 0},
                      ReadCase{"nothing asked", 5, false, 0, 0, 0}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Writen, AFullSocketTakesPartThenNothingAndAGonePeerFailsWithoutASignal) {
  // SIGPIPE keeps its default action here: a write that raised it would
  // end this test program.
  ::signal(SIGPIPE, SIG_DFL);
  Pair p;
  ExtTrace tr;
  PktLib pkt(EXT_MSGQ, orvtest::processTransport());
  SharedTables tables;
  ExtServer server(tr, pkt, tables);
  // 4 << 20 is 4 MiB. Nobody reads the client end, so the test counts on this being more than the
  // socket can hold, which makes the first write stop part way.
  Bytes big(4 << 20, 0x42);
  int first = server.writen(p.server, big.data(), static_cast<int>(big.size()));
  EXPECT_GT(first, 0);
  EXPECT_LT(first, static_cast<int>(big.size()));
  errno = 0;
  // The socket is still full, so not one byte goes out. That gives -1 with EAGAIN, where the
  // partial write above gave a count.
  EXPECT_EQ(server.writen(p.server, big.data(), 100), -1);
  EXPECT_EQ(errno, EAGAIN);
  p.closeClient();
  EXPECT_EQ(server.writen(p.server, big.data(), 100), -1);
  EXPECT_EQ(errno, EPIPE);
}

// The server's check replies, on one connection record.
class Checks : public ::testing::Test {
 protected:
  // db_ready is a static member, so a value set by one test would reach the next. After clearing,
  // the tables hold just what is created here for frame 1, cage 3, which makes f9-9 an unknown
  // device.
  void SetUp() override {
    db.clearTables();
    db.createDeviceAndLinkEntries(1, 3, 0);
    DeviceDB::db_ready = false;
    list.emplace_back(p.server, 1, true);
  }
  void TearDown() override {
    db.clearTables();
    DeviceDB::db_ready = false;
  }
  // The checks take their request from the connection record. There is one record in the list, so
  // each call overwrites the image of the request before it.
  ConnIter request(std::uint8_t type, loc_id_t loc, std::uint8_t port) {
    ConnIter c = list.begin();
    c->x.imageFromWire(wire::request(type, 0, loc.word, 0, port).data());
    return c;
  }
  // Flushes what a check queued and reads it at the client end, within 1000 bytes and 50 ms. An
  // empty result is how a test sees that no reply was made.
  Bytes sent() {
    server.flush(*list.begin());
    return wire::readUpTo(p.client, 1000, std::chrono::milliseconds(50));
  }

  Pair p;
  DeviceDB db;
  ExtTrace tr;
  PktLib pkt{EXT_MSGQ, orvtest::processTransport()};
  SharedTables tables;
  // Stands after tr, pkt and tables because members are built in order of declaration and this
  // initializer uses all three.
  ExtServer server{tr, pkt, tables};
  ConnectionList list;
};

TEST_F(Checks, AKnownDeviceOrLinkEndPassesAndAnUnknownOneGets51) {
  struct Case {
    std::uint8_t type;
    loc_id_t loc;
    std::uint8_t port;
    bool known;
  };
  // For the two link requests the port counts too: port 7 of the chip passes and port 9 of the
  // same chip is refused. The LED list request passes with port 9, so there only the device
  // matters.
  for (const Case& k : {Case{EXT_POWER_ON, loc_id_t::make(1, 3, 2), 0, true},
                        Case{EXT_POWER_ON, loc_id_t::make(9, 9), 0, false},
                        Case{EXT_LINK_TEST, loc_id_t::make(1, 3, 2), 7, true},
                        Case{EXT_CANCEL_WRAP, loc_id_t::make(1, 3, 2), 9, false},
                        Case{DCA_LEDLIST, loc_id_t::make(1, 3, 2), 9, true}}) {
    SCOPED_TRACE(int{k.type});
    int rc = server.checkDBexists(request(k.type, k.loc, k.port));
    Bytes got = sent();
    if (k.known) {
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(got.empty());
      continue;
    }
    // The return value is 4 while the client is told 51. checkDBready differs: it returns the same
    // 52 that it sends.
    EXPECT_EQ(rc, 4);
    // 70 header bytes and a 4-byte body. The length field counts the body alone, and the code
    // stands both in the header and in the body at offset 70.
    ASSERT_EQ(got.size(), 74u);
    EXPECT_EQ(got[wire::kMsgType], k.type);
    EXPECT_EQ(wire::get16(got, wire::kLength), 4);
    EXPECT_EQ(wire::get32(got, wire::kReturnCode), 51u);
    EXPECT_EQ(wire::get32(got, 70), 51u);
  }
}

TEST_F(Checks, AnUnreadyDatabaseGets52AfterThreePolls) {
  DeviceDB::db_ready = true;
  EXPECT_EQ(server.checkDBready(request(EXT_LINK_TEST, loc_id_t::make(1, 3), 0)), 0);
  EXPECT_TRUE(sent().empty());

  DeviceDB::db_ready = false;
  // Each 2 s wait shrinks to 20 ms, so three take 60 ms; the bound of 55 leaves a little slack.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.checkDBready(request(EXT_LIST_UCODE, loc_id_t::make(1, 3), 0)), 52);
  // Three polls 2 s apart, through the time scale of 100.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));
  Bytes got = sent();
  ASSERT_EQ(got.size(), 74u);
  EXPECT_EQ(wire::get32(got, wire::kReturnCode), 52u);
  EXPECT_EQ(wire::get32(got, 70), 52u);
}

TEST(ServerSocketTest, OpensOnAFreePortAndGivesUpOnATakenOneAfterItsRetries) {
  ExtTrace tr;
  const int port = orvtest::freePort();
  {
    ServerSocket s(tr);
    int fd = s.openSocket(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.getFd(), fd);
    int c = orvtest::connectLoopback(port);
    EXPECT_GE(c, 0);
    ::close(c);

    ServerSocket taken(tr);
    // Each 10 s wait becomes 100 ms, 500 ms for the five, checked with a margin of 50. The port is
    // taken because s still listens on it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(taken.openSocket(port), -1);
    EXPECT_EQ(taken.getFd(), -1);
    // Five retries 10 s apart, through the time scale.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));

    s.closeSocket();
    EXPECT_EQ(s.getFd(), -1);
    // Closing twice must be harmless and leave the descriptor at -1.
    s.closeSocket();
    EXPECT_EQ(s.getFd(), -1);
  }
  ServerSocket again(tr);
  EXPECT_GE(again.openSocket(port), 0) << "the port is free again at once";
}

}  // namespace
