// A listening TCP socket that accepts connections into SOCK_Streams, for
// the system's servers.
//
// open() binds (with address reuse, so a restarted server gets its port
// back) and listens; accept() waits for the next connection, without limit
// or at most a (scaled) time-out, after which it fails with errno ETIME.
// Results: 0, or -1 with errno. The object owns the listening socket and
// closes it when destroyed; accepted streams belong to the caller.
//
// Used by one thread (the server's); the handle may be registered with a
// reactor for ACCEPT_MASK.
#pragma once

#include "INET_Addr.h"
#include "SOCK_Stream.h"
#include "TimeVal.h"

class SOCK_Accept {
 public:
  SOCK_Accept() = default;
  ~SOCK_Accept();
  SOCK_Accept(const SOCK_Accept&) = delete;
  SOCK_Accept& operator=(const SOCK_Accept&) = delete;

  int open(const INET_Addr& local, int backlog = 16);
  // The accepted connection goes into `stream`; its peer into *remote when
  // given.
  int accept(SOCK_Stream& stream, INET_Addr* remote = nullptr, TimeVal* timeout = nullptr);
  int get_handle() const { return sock; }
  int get_local_addr(INET_Addr& addr) const;
  int close();

 private:
  int sock = -1;
};
