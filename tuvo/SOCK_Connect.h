// Makes outgoing TCP connections and hands them to a SOCK_Stream.
//
// connect() creates an IPv4 TCP socket and connects it to the address; with
// a null or zero time-out it blocks until the system call returns, otherwise
// it gives up after the (scaled) time-out with errno ETIME. A failed attempt
// closes the socket it created, so repeated attempts leak nothing. An
// unresolved (all-zero) address fails with EDESTADDRREQ.
// Results: 0, or -1 with errno.
//
// Used by one thread at a time (the daemon's main thread at start-up).
#pragma once

#include "INET_Addr.h"
#include "SOCK_Stream.h"
#include "TimeVal.h"

class SOCK_Connect {
 public:
  SOCK_Connect();
  int connect(SOCK_Stream& stream, INET_Addr& addr, TimeVal* timeout = nullptr);
  // The socket of the last successful connect, -1 before.
  int get_handle() const { return sock; }

 private:
  int sock = -1;
};
