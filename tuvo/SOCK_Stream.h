// A connected TCP stream socket: whole-buffer sends and exact-count
// receives, with or without a time-out.
//
// Results (the transport tells the cases apart by them):
//   send_n:  the count when all was sent; 0 for a count of 0 or when a send
//            was interrupted or would block; -2 when a send accepted no
//            byte; -1 on any other error (errno set; a closed peer gives
//            EPIPE or ECONNRESET). Sends never raise SIGPIPE.
//   recv_n:  the count; 0 when the first untimed receive was interrupted or
//            would block before any byte; -1 when the peer closed
//            (ECONNRESET), on a time-out (ETIME) or any other error.
//   recv_some: the count received, at least 1 and at most the count asked;
//            0 when nothing arrived: errno ETIME when the time-out passed,
//            EAGAIN when it was not to wait (or a receive was interrupted);
//            -1 when the peer closed (ECONNRESET) or any other error.
// A time-out bounds only the wait for the first byte; a time-out of 0 s
// means no limit. Time-outs pass through the time scale.
//
// The object does not own the socket: the destructor leaves it open; close()
// closes it. One thread sends and another receives on the same object, each
// under its user's lock (the transport lock); the handle itself may be read
// from any thread. Every operation writes the library log.
#pragma once

#include <atomic>

#include "INET_Addr.h"
#include "TimeVal.h"

class SOCK_Stream {
 public:
  // Sets the library log's byte limit (4 MiB).
  SOCK_Stream();
  SOCK_Stream(const SOCK_Stream&) = delete;
  SOCK_Stream& operator=(const SOCK_Stream&) = delete;

  int get_handle() const { return sock.load(std::memory_order_relaxed); }
  void set_handle(int handle) { sock.store(handle, std::memory_order_relaxed); }

  int send_n(const void* buf, unsigned int n, TimeVal* timeout = nullptr, int flags = 0);
  int recv_n(void* buf, unsigned int n, TimeVal* timeout = nullptr, int flags = 0);
  // Waits at most *timeout for the socket to become readable, then receives
  // exactly n bytes.
  int recv_block(void* buf, unsigned int n, TimeVal* timeout, int flags = 0);
  // One receive of what has arrived, at most n bytes: never blocks on a
  // part of a message. Without a time-out it does not wait at all; with one
  // it waits at most *timeout (0 s: no limit) for the first byte.
  // `spinMicros` > 0 (with a time-out): before it sleeps, it looks for the
  // bytes without sleeping for up to that many microseconds, for a caller
  // whose answer comes within a few tens of them: waking a sleeping thread
  // costs more than that. Between two looks it yields the processor, so
  // that on a busy machine the peer it waits for can run. The look spends
  // CPU, not time the system counts (the time scale leaves it alone); it
  // never lasts past the time-out, and the time-out's wait follows it,
  // shortened by what the look took.
  int recv_some(void* buf, unsigned int n, const TimeVal* timeout = nullptr, int flags = 0,
                long spinMicros = 0);

  // The peer's (own) address and port; 0, or -1 with errno.
  int get_remote_addr(INET_Addr& addr) const;
  int get_local_addr(INET_Addr& addr) const;
  // Closes the socket; 0, or -1 with errno (EBADF when there is none).
  int close();

 private:
  int sendx(const void* buf, unsigned int n, int flags);
  // ppoll for input, at most *timeout through the time scale less `spent`
  // (null or 0 s: no limit): its result.
  int waitReadable(const TimeVal* timeout, const TimeVal& spent = TimeVal(0, 0)) const;
  // The receive that ends recv_some, and its line.
  int finishReceive(ssize_t r, unsigned int n);
  std::atomic<int> sock{-1};
};
