// A trace collector for tests: listens on a free loopback port and reads
// whole trace records from the first client that connects. Used on the
// test's own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "TestSupport.h"
#include "trace_rec.h"

namespace orvtest {

class TraceCollector {
 public:
  TraceCollector() : port_(freePort()) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 4) == 0;
  }
  ~TraceCollector() {
    if (conn_ >= 0) ::close(conn_);
    ::close(listen_);
  }
  TraceCollector(const TraceCollector&) = delete;
  TraceCollector& operator=(const TraceCollector&) = delete;

  bool listening() const { return ok_; }
  int port() const { return port_; }

  // True once a client has connected (does not wait).
  bool connected() {
    accept(0);
    return conn_ >= 0;
  }

  // Reads one whole record; false after `waitMs` without data, or on close.
  bool read(qel::trace_rec_t& rec, int waitMs = 10000) {
    if (!accept(waitMs)) return false;
    char* out = reinterpret_cast<char*>(&rec);
    std::size_t got = 0;
    while (got < sizeof rec) {
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, waitMs) != 1) return false;
      ssize_t n = ::recv(conn_, out + got, sizeof rec - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  bool accept(int waitMs) {
    if (conn_ < 0) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, waitMs) == 1) conn_ = ::accept(listen_, nullptr, nullptr);
    }
    return conn_ >= 0;
  }

  int port_;
  int listen_ = -1;
  int conn_ = -1;
  bool ok_ = false;
};

}  // namespace orvtest
