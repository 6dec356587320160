// The external interface server run in this process, pass by pass on the
// test's own thread, with real loopback clients: a test sends a request,
// runs passes while it reads what its client received, and puts replies on
// EXT_MSGQ stamped with a connection's socket and serial as a handler would.
// The device-database stand-in and the registration list are filled by the
// test; each test starts with both empty.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "DeviceDB.h"
#include "ExtWire.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "OrvExt.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "QueueDrain.h"
#include "TestSupport.h"

namespace orvtest {

using Bytes = std::vector<std::uint8_t>;

class ExtLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    db.clearTables();
    DeviceDB::db_ready = false;
    ORV_Glob::SetHsRegLst(nullptr, 0);
    port = freePort();
    ASSERT_EQ(ext.openServer(port), 0);
  }
  void TearDown() override {
    for (int fd : clients) ::close(fd);
    drain(EXT_MSGQ);
    db.clearTables();
  }

  // Runs passes until `done` holds (true) or 10 s pass (false).
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!ext.pass()) return done();
    }
    return true;
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) ext.pass();
  }

  // A client, accepted by the server; its record is then the last one.
  int connect(const char* source = nullptr) {
    const std::size_t before = ext.connections().size();
    int fd = orvtest::connectLoopback(port, source);
    EXPECT_GE(fd, 0);
    clients.push_back(fd);
    EXPECT_TRUE(pump([&] { return ext.connections().size() > before; }));
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
  }
  // A client that takes little at a time, as a slow reader across a
  // network: its socket and the server's end of it have small buffers, so
  // that what the server writes must wait in the connection's output.
  int connectSlow() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    clients.push_back(fd);
    const std::size_t before = ext.connections().size();
    EXPECT_TRUE(pump([&] { return ext.connections().size() > before; }));
    ::setsockopt(last().fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
  }
  const ConnectionRecord& last() const { return ext.connections().back(); }

  // What the client has received so far, appended to `got`.
  static void take(int fd, Bytes& got) {
    std::uint8_t buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.insert(got.end(), buf, buf + n);
    }
  }
  // Runs passes until the client holds `n` bytes, then a few more to show
  // that nothing else comes: everything it received.
  Bytes receive(int fd, std::size_t n) {
    Bytes got;
    pump([&] {
      take(fd, got);
      return got.size() >= n;
    });
    passes(5);
    take(fd, got);
    return got;
  }
  Bytes exchange(int fd, const Bytes& request, std::size_t replyBytes) {
    EXPECT_TRUE(extwire::sendAll(fd, request));
    return receive(fd, replyBytes);
  }

  // Puts a reply on EXT_MSGQ for the connection `c` (or for no client).
  static void post(MSG* m, const ConnectionRecord* c) {
    m->hw.id = EXT_MSGQ;
    m->clientfd = c != nullptr ? c->fd : -1;
    m->user1 = c != nullptr ? static_cast<std::int32_t>(c->serial) : 0;
    ASSERT_EQ(MSGtbl::PutMsg(EXT_MSGQ, m), 0);
  }
  // Runs passes until EXT_MSGQ is empty.
  void settle() {
    pump([] { return MSGtbl::queue(EXT_MSGQ)->Count() == 0; });
    passes(3);
  }

  DeviceDB db;  // a handle on the process-wide tables
  PktLib pkt{EXT_MSGQ, orvtest::processTransport()};
  SharedTables tables;
  OrvExt ext{pkt, tables};
  int port = 0;
  std::vector<int> clients;
};

}  // namespace orvtest
