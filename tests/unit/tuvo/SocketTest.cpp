#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "INET_Addr.h"
#include "SOCK_Accept.h"
#include "SOCK_Connect.h"
#include "SOCK_Stream.h"
#include "TestSupport.h"
#include "TimeScale.h"
#include "TuvoLog.h"
#include "TuvoTestEnv.h"

namespace {

// A connected pair over loopback: `client` made by SOCK_Connect, `server`
// accepted by SOCK_Accept.
class StreamPair : public ::testing::Test {
 protected:
  void SetUp() override {
    port = orvtest::freePort();
    ASSERT_EQ(listener.open(INET_Addr(static_cast<unsigned short>(port), INADDR_LOOPBACK)), 0);
    INET_Addr there(static_cast<unsigned short>(port), "localhost");
    SOCK_Connect connector;
    ASSERT_EQ(connector.connect(client, there, nullptr), 0);
    TimeVal wait(10, 0);
    ASSERT_EQ(listener.accept(server, &peer, &wait), 0);
  }
  void TearDown() override {
    if (client.get_handle() >= 0) client.close();
    if (server.get_handle() >= 0) server.close();
  }
  // Closes the server side with a reset instead of an orderly close.
  void resetServer() {
    linger hard{1, 0};
    ::setsockopt(server.get_handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    server.close();
  }

  int port = 0;
  SOCK_Accept listener;
  SOCK_Stream client, server;
  INET_Addr peer;
};

TEST(INET_Addr, ResolvesNamesAndLeavesUnknownNamesZero) {
  INET_Addr local(8877, "localhost");
  EXPECT_TRUE(local.resolved());
  EXPECT_EQ(local.get_ip_address(), INADDR_LOOPBACK);
  EXPECT_EQ(local.get_port_number(), 8877);
  EXPECT_EQ(INET_Addr(1, "127.0.0.1").get_host_addr(), "127.0.0.1");

  INET_Addr unknown(8877, "no-such-host.invalid");
  unsigned char zero[16] = {0};
  EXPECT_EQ(std::memcmp(unknown.get_addr(), zero, 16), 0);
  EXPECT_EQ(std::memcmp(INET_Addr().get_addr(), zero, 16), 0);

  // Connecting to it fails and says so.
  SOCK_Stream s;
  SOCK_Connect c;
  EXPECT_EQ(c.connect(s, unknown, nullptr), -1);
  EXPECT_EQ(s.get_handle(), -1);
  std::string log = tuvotest::tuvoLog();
  EXPECT_NE(log.find("\nINET_Addr::INET_Addr (short unsigned int, char *)port = 8877 hostname = no-such-host.invalid\n"),
            std::string::npos);
  EXPECT_NE(log.find("\t___Sock_Connect::connect - ERROR could not connect___ ["), std::string::npos);
}

TEST(SOCK_Connect, RefusedConnectionLeavesTheStreamWithoutSocket) {
  INET_Addr nobody(static_cast<unsigned short>(orvtest::freePort()), INADDR_LOOPBACK);
  SOCK_Stream s;
  SOCK_Connect c;
  errno = 0;
  EXPECT_EQ(c.connect(s, nobody, nullptr), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(s.get_handle(), -1);
  EXPECT_EQ(c.get_handle(), -1);
  TimeVal limit(5, 0);  // the bounded form reports the same refusal
  errno = 0;
  EXPECT_EQ(c.connect(s, nobody, &limit), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(SOCK_Stream, ConstructionSetsTheLibraryLogLimit) {
  SOCK_Stream s;
  EXPECT_EQ(tuvo::logByteLimit(), 4194304);
  EXPECT_EQ(s.get_handle(), -1);
}

TEST_F(StreamPair, KnowsItsPeer) {
  INET_Addr remote;
  ASSERT_EQ(client.get_remote_addr(remote), 0);
  EXPECT_EQ(remote.get_ip_address(), INADDR_LOOPBACK);
  EXPECT_EQ(remote.get_port_number(), port);
  INET_Addr own;
  ASSERT_EQ(client.get_local_addr(own), 0);
  EXPECT_EQ(peer.get_port_number(), own.get_port_number());
}

TEST_F(StreamPair, SendsAndReceivesWholeBuffers) {
  std::vector<unsigned char> big(4 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> got(big.size());
  int received = 0;
  std::thread reader([&] { received = server.recv_n(got.data(), static_cast<unsigned>(got.size())); });
  EXPECT_EQ(client.send_n(big.data(), static_cast<unsigned>(big.size())), static_cast<int>(big.size()));
  reader.join();
  EXPECT_EQ(received, static_cast<int>(big.size()));
  EXPECT_EQ(got, big);
  EXPECT_EQ(client.send_n(big.data(), 0), 0);  // nothing sent for a count of 0
  EXPECT_NE(tuvotest::tuvoLog().find("\nSOCK_Stream::sendx - length_of_packet = 0\t\t["), std::string::npos);
}

TEST_F(StreamPair, AssemblesAHeaderThatArrivesInPieces) {
  for (bool timed : {false, true}) {
    char head[30];
    std::memset(head, 'h', sizeof head);
    std::thread writer([&] {
      ::send(server.get_handle(), head, 12, 0);
      // The rest follows once the reader has taken the first piece.
      orvtest::waitUntil([&] {
        int unread = 0;
        return ::ioctl(client.get_handle(), FIONREAD, &unread) == 0 && unread == 0;
      });
      ::send(server.get_handle(), head + 12, 18, 0);
    });
    char got[30] = {0};
    TimeVal wait(10, 0);
    EXPECT_EQ(client.recv_n(got, 30, timed ? &wait : nullptr), 30);
    writer.join();
    EXPECT_EQ(std::memcmp(got, head, 30), 0);
  }
  std::string log = tuvotest::tuvoLog();
  EXPECT_NE(log.find("\tSOCK_Stream::recv_n untimed bytes recieved = 12\t["), std::string::npos);
  EXPECT_NE(log.find("\tSOCK_Stream::recv_n timed bytes recieved = 30\t["), std::string::npos);
}

TEST_F(StreamPair, TimedReceiveTimesOutWithEtime) {
  char buf[30];
  TimeVal wait(1, 0);
  errno = 0;
  EXPECT_EQ(client.recv_n(buf, 30, &wait), -1);
  EXPECT_EQ(errno, ETIME);
  EXPECT_NE(tuvotest::tuvoLog().find("___SOCK_Stream::recv_block - socket timeout - ERROR: 62___ ["),
            std::string::npos);
}

TEST_F(StreamPair, ZeroTimeOutWaitsForTheFirstByteWithoutLimit) {
  std::thread writer([&] {
    tuvo::scaledSleep(std::chrono::seconds(2));  // longer than any default wait
    ::send(server.get_handle(), "abcd", 4, 0);
  });
  char got[4];
  TimeVal none(0, 0);
  EXPECT_EQ(client.recv_block(got, 4, &none), 4);
  writer.join();
}

TEST_F(StreamPair, PeerClosingMidHeaderIsAnError) {
  for (bool timed : {true, false}) {
    SetUp();  // a fresh pair for each case
    ASSERT_EQ(server.send_n("0123456789", 10), 10);
    server.close();
    char buf[30];
    TimeVal wait(10, 0);
    errno = 0;
    EXPECT_EQ(client.recv_n(buf, 30, timed ? &wait : nullptr), -1) << timed;
    EXPECT_EQ(errno, ECONNRESET) << timed;
    client.close();
  }
  std::string log = tuvotest::tuvoLog();
  EXPECT_NE(log.find("___SOCK_Stream::recv_block - socket closed - ERROR: 104___ ["), std::string::npos);
  EXPECT_NE(log.find("\t___SOCK_Stream::recv_n - socket closed - ERROR: 104___\t["), std::string::npos);
}

TEST_F(StreamPair, ResetByPeerIsAnError) {
  for (bool timed : {true, false}) {
    SetUp();
    resetServer();
    char buf[30];
    TimeVal wait(10, 0);
    errno = 0;
    EXPECT_EQ(client.recv_n(buf, 30, timed ? &wait : nullptr), -1) << timed;
    EXPECT_EQ(errno, ECONNRESET) << timed;
    client.close();
  }
  EXPECT_NE(tuvotest::tuvoLog().find("\t___SOCK_Stream::recv_n error with data - ERROR: 104___\t["),
            std::string::npos);
}

TEST_F(StreamPair, ReceivingWhatHasArrivedNeverWaitsForTheRest) {
  char buf[30];
  TimeVal shortWait(1, 0);
  errno = 0;
  EXPECT_EQ(client.recv_some(buf, 30), 0);  // nothing there, no waiting
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(client.recv_some(buf, 30, &shortWait), 0);
  EXPECT_EQ(errno, ETIME);

  // 12 of 30 bytes: those 12 come back at once, with or without a wait.
  ASSERT_EQ(server.send_n("0123456789ab", 12), 12);
  TimeVal wait(10, 0);
  EXPECT_EQ(client.recv_some(buf, 30, &wait), 12);
  EXPECT_EQ(std::memcmp(buf, "0123456789ab", 12), 0);
  ASSERT_EQ(server.send_n("cdef", 4), 4);
  ASSERT_TRUE(orvtest::waitUntil([&] { return client.recv_some(buf, 2) == 2; }));
  EXPECT_EQ(client.recv_some(buf, 30), 2);  // never more than asked
  EXPECT_EQ(std::memcmp(buf, "ef", 2), 0);

  server.close();
  errno = 0;
  EXPECT_EQ(client.recv_some(buf, 30, &wait), -1);
  EXPECT_EQ(errno, ECONNRESET);
  EXPECT_NE(tuvotest::tuvoLog().find("\t___SOCK_Stream::recv_some - socket closed - ERROR: 104___\t["),
            std::string::npos);
}

// A receive that looks for its bytes before it sleeps answers as one that
// slept: bytes that come during the look or after it, a close, a time-out
// shorter than the look. Only the receive that ends it is logged.
TEST_F(StreamPair, ALookBeforeTheWaitAnswersAsTheWaitAndLogsOnlyItsEnd) {
  const std::string line = "\tSOCK_Stream::recv_some bytes recieved = ";
  char buf[30];
  TimeVal wait(10, 0);
  for (long spin : {200L, 60L * 1000 * 1000}) {
    // The bytes come from another thread while the receive looks or waits.
    const int before = orvtest::countOf(tuvotest::tuvoLog(), line);
    std::thread sender([&] { server.send_n("0123456789", 10); });
    EXPECT_EQ(client.recv_some(buf, 30, &wait, 0, spin), 10) << spin;
    sender.join();
    EXPECT_EQ(std::memcmp(buf, "0123456789", 10), 0);
    EXPECT_EQ(orvtest::countOf(tuvotest::tuvoLog(), line), before + 1) << spin;
  }

  // Nothing comes: a time-out shorter than the look still ends it.
  const auto t0 = std::chrono::steady_clock::now();
  TimeVal shortWait(1, 0);
  const int before = orvtest::countOf(tuvotest::tuvoLog(), line);
  errno = 0;
  EXPECT_EQ(client.recv_some(buf, 30, &shortWait, 0, 60L * 1000 * 1000), 0);
  EXPECT_EQ(errno, ETIME);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(orvtest::countOf(tuvotest::tuvoLog(), line), before);

  // The peer's close ends a long look at once.
  server.close();
  const auto t1 = std::chrono::steady_clock::now();
  errno = 0;
  EXPECT_EQ(client.recv_some(buf, 30, &wait, 0, 60L * 1000 * 1000), -1);
  EXPECT_EQ(errno, ECONNRESET);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(10));
}

TEST_F(StreamPair, SendingToAClosedPeerFailsWithoutSigpipe) {
  resetServer();
  char chunk[4096] = {0};
  // The first sends may still be taken by the local buffer; the reset shows
  // within a few.
  int r = 0;
  for (int i = 0; i < 1000 && r >= 0; ++i) r = client.send_n(chunk, sizeof chunk);
  EXPECT_EQ(r, -1);  // and the process is still here: no SIGPIPE
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
  EXPECT_NE(tuvotest::tuvoLog().find("\n___SOCK_Stream::sendx - ERROR in sending packet errno= "), std::string::npos);
}

TEST_F(StreamPair, WouldBlockGivesZero) {
  // Untimed receive with nothing to read, and a send into a full buffer.
  int fl = ::fcntl(client.get_handle(), F_GETFL);
  ASSERT_EQ(::fcntl(client.get_handle(), F_SETFL, fl | O_NONBLOCK), 0);
  char buf[30];
  EXPECT_EQ(client.recv_n(buf, 30), 0);
  EXPECT_NE(tuvotest::tuvoLog().find("\t___SOCK_Stream::recv_n no data sent - ERROR: 11___\t["), std::string::npos);
  std::vector<char> huge(64 << 20);
  EXPECT_EQ(client.send_n(huge.data(), static_cast<unsigned>(huge.size())), 0);
}

TEST_F(StreamPair, AcceptTimesOutWithEtime) {
  SOCK_Stream none;
  TimeVal wait(1, 0);
  errno = 0;
  EXPECT_EQ(listener.accept(none, nullptr, &wait), -1);
  EXPECT_EQ(errno, ETIME);
  EXPECT_EQ(none.get_handle(), -1);
}

}  // namespace
