/*
 * Moves bytes over a connected socket whose descriptor sits in an atomic, with -1 for none. Sends
 * loop in sendx until the whole buffer is out. recv_n goes to recv_block when it has a time-out
 * pointer and otherwise loops on plain receives; recv_some takes one portion, after an optional
 * look without sleeping, and finishReceive turns the outcome into a result and errno. The timed
 * paths share waitReadable, which alone applies the limit to the sleep.
 */
#include "SOCK_Stream.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "TimeScale.h"
#include "TuvoLog.h"

namespace {

// The address getpeername or getsockname gives for `fd`; 0, or -1 with
// errno (EAFNOSUPPORT when it is not IPv4).
int addressOf(int (*query)(int, sockaddr*, socklen_t*), int fd, INET_Addr& addr) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (query(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  // The buffer is laid out for IPv4, so another family's address must not be read through it.
  if (sa.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  addr.set(sa);
  return 0;
}

std::string tabStamp(const char* lead) { return std::string(lead) + "[" + tuvo::timeStamp() + "]"; }

}  // namespace

SOCK_Stream::SOCK_Stream() { tuvo::setLogByteLimit(tuvo::kTuvoLogLimit); }

int SOCK_Stream::send_n(const void* buf, unsigned int n, TimeVal* /*timeout*/, int flags) {
  return sendx(buf, n, flags);
}

int SOCK_Stream::sendx(const void* buf, unsigned int n, int flags) {
  tuvo::LogLine() << "\nSOCK_Stream::sendx - length_of_packet = " << n << tabStamp("\t\t");
  if (n == 0) return 0;
  // The count is returned as an int, so a larger one could not be told from an error code.
  if (n > static_cast<unsigned int>(INT_MAX)) {
    errno = EINVAL;
    return -1;
  }
  const char* at = static_cast<const char*>(buf);
  unsigned int rest = n;
  for (;;) {
    ssize_t sent = ::send(get_handle(), at, rest, flags | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(rest)) return static_cast<int>(n);
    // The kernel may take only part of the buffer: of 1000 bytes with 600 accepted, the next send
    // starts at byte 600 with 400 left.
    if (sent > 0) {
      at += sent;
      rest -= static_cast<unsigned int>(sent);
      continue;
    }
    if (sent == 0) return -2;
    if (errno == EINTR || errno == EAGAIN) return 0;
    tuvo::LogLine() << "\n___SOCK_Stream::sendx - ERROR in sending packet errno= " << errno << "___"
                    << tabStamp("\t\t");
    return -1;
  }
}

int SOCK_Stream::waitReadable(const TimeVal* timeout, const TimeVal& spent) const {
  // poll rather than select: any handle value fits.
  pollfd want{get_handle(), POLLIN, 0};
  if (timeout == nullptr || *timeout == TimeVal(0, 0)) return ::ppoll(&want, 1, nullptr, nullptr);
  // Time already spent looking comes off the scaled limit: 2 s with 0.5 s spent leaves 1.5 s. The
  // clamp below matters because ppoll refuses a negative time.
  TimeVal limit = tuvo::scaled(*timeout) - spent;
  if (limit < TimeVal(0, 0)) limit = TimeVal(0, 0);
  timespec ts = limit;
  return ::ppoll(&want, 1, &ts, nullptr);
}

int SOCK_Stream::recv_block(void* buf, unsigned int n, TimeVal* timeout, int flags) {
  if (n > static_cast<unsigned int>(INT_MAX)) {
    errno = EINVAL;
    return -1;
  }
  // The one wait of this call; the loop below has no limit of its own. A count of 0 still waits
  // here and then returns 0.
  const int ready = waitReadable(timeout);
  if (ready == 0) {
    errno = ETIME;
    tuvo::LogLine() << "___SOCK_Stream::recv_block - socket timeout - ERROR: " << errno << "___"
                    << tuvo::stampSuffix();
    return -1;
  }
  if (ready < 0) return -1;
  char* at = static_cast<char*>(buf);
  unsigned int got = 0;
  while (got < n) {
    ssize_t r = ::recv(get_handle(), at + got, n - got, flags);
    if (r > 0) {
      got += static_cast<unsigned int>(r);
      continue;
    }
    if (r == 0) {
      errno = ECONNRESET;
      tuvo::LogLine() << "___SOCK_Stream::recv_block - socket closed - ERROR: " << errno << "___"
                      << tuvo::stampSuffix();
      return -1;
    }
    // Bytes already received are gone from the socket, so giving up here would lose the caller's
    // place in the stream.
    if (errno == EINTR || errno == EAGAIN) continue;
    tuvo::LogLine() << "___SOCK_Stream::recv_block - ERROR: " << errno << "___" << tuvo::stampSuffix();
    return -1;
  }
  return static_cast<int>(n);
}

int SOCK_Stream::recv_some(void* buf, unsigned int n, const TimeVal* timeout, int flags, long spinMicros) {
  if (n > static_cast<unsigned int>(INT_MAX)) {
    errno = EINVAL;
    return -1;
  }
  // A null time-out skips both the look and the wait and goes straight to the single receive at
  // the end.
  if (timeout != nullptr) {
    TimeVal spent(0, 0);
    if (spinMicros > 0 && n > 0) {
      // Looks without sleeping first; only a receive that ends the look
      // (bytes, the peer's close, an error) is logged, as one after a wait.
      const TimeVal start = TimeVal::getMonoTime();
      // Splits the count into seconds and microseconds: 1500000 becomes 1 s and 500000 µs.
      TimeVal bound(spinMicros / 1000000, spinMicros % 1000000);
      // Never past the time-out itself.
      if (!(*timeout == TimeVal(0, 0)) && tuvo::scaled(*timeout) < bound) bound = tuvo::scaled(*timeout);
      for (;;) {
        const ssize_t r = ::recv(get_handle(), buf, n, flags | MSG_DONTWAIT);
        // Only "nothing there yet" and an interruption keep the look going. errno is consulted
        // only for a negative result, as it means nothing otherwise.
        if (r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return finishReceive(r, n);
        spent = TimeVal::getMonoTime() - start;
        // When the bound is used up, the sleeping wait takes over with what remains of the
        // time-out.
        if (!(spent < bound)) break;
        ::sched_yield();
      }
    }
    const int ready = waitReadable(timeout, spent);
    if (ready == 0) {
      errno = ETIME;
      return 0;
    }
    if (ready < 0) {
      // An interrupted wait is reported as EAGAIN, so the caller can tell it from a time-out,
      // which gives ETIME with the same result of 0.
      if (errno != EINTR) return -1;
      errno = EAGAIN;
      return 0;
    }
  }
  // MSG_DONTWAIT is needed even after a successful wait: readiness is only a hint, and without a
  // time-out there was no wait at all.
  return finishReceive(::recv(get_handle(), buf, n, flags | MSG_DONTWAIT), n);
}

int SOCK_Stream::finishReceive(ssize_t r, unsigned int n) {
  const int err = errno;  // the line must not change the receive's errno
  tuvo::LogLine() << "\tSOCK_Stream::recv_some bytes recieved = " << r << tabStamp("\t");
  errno = err;
  if (r > 0) return static_cast<int>(r);
  // A receive of 0 bytes means the peer closed only if some were asked for. With n of 0 it falls
  // through to the case below and returns 0 with EAGAIN.
  if (r == 0 && n > 0) {
    errno = ECONNRESET;
    tuvo::LogLine() << "\t___SOCK_Stream::recv_some - socket closed - ERROR: " << errno << "___" << tabStamp("\t");
    return -1;
  }
  if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    errno = EAGAIN;
    return 0;
  }
  tuvo::LogLine() << "\t___SOCK_Stream::recv_some - ERROR: " << errno << "___" << tabStamp("\t");
  return -1;
}

int SOCK_Stream::recv_n(void* buf, unsigned int n, TimeVal* timeout, int flags) {
  // The pointer decides, not its value: a pointer to 0 s takes the timed path and waits there
  // without limit.
  if (timeout != nullptr) {
    int r = recv_block(buf, n, timeout, flags);
    tuvo::LogLine() << "\tSOCK_Stream::recv_n timed bytes recieved = " << r << tabStamp("\t");
    return r;
  }
  if (n > static_cast<unsigned int>(INT_MAX)) {
    errno = EINVAL;
    return -1;
  }
  char* at = static_cast<char*>(buf);
  unsigned int got = 0;
  while (got < n) {
    ssize_t r = ::recv(get_handle(), at + got, n - got, flags);
    tuvo::LogLine() << "\tSOCK_Stream::recv_n untimed bytes recieved = " << r << tabStamp("\t");
    if (r > 0) {
      got += static_cast<unsigned int>(r);
      continue;
    }
    if (r == 0) {
      // The peer closed: reported like the timed receive does.
      errno = ECONNRESET;
      tuvo::LogLine() << "\t___SOCK_Stream::recv_n - socket closed - ERROR: " << errno << "___" << tabStamp("\t");
      return -1;
    }
    if (errno == EINTR || errno == EAGAIN) {
      // Once part of the count has arrived, the rest must follow: with 5 of 8 bytes in, an
      // interruption leads to another receive for 3. Before the first byte nothing is lost, so 0
      // lets the caller try again.
      if (got > 0) continue;
      tuvo::LogLine() << "\t___SOCK_Stream::recv_n no data sent - ERROR: " << errno << "___" << tabStamp("\t");
      return 0;
    }
    tuvo::LogLine() << "\t___SOCK_Stream::recv_n error with data - ERROR: " << errno << "___" << tabStamp("\t");
    return -1;
  }
  return static_cast<int>(n);
}

int SOCK_Stream::get_remote_addr(INET_Addr& addr) const {
  return addressOf(::getpeername, get_handle(), addr);
}

int SOCK_Stream::get_local_addr(INET_Addr& addr) const {
  return addressOf(::getsockname, get_handle(), addr);
}

int SOCK_Stream::close() {
  // The swap lets just one of several callers obtain the descriptor. A second close could
  // otherwise hit a number the system has already given to another file.
  int handle = sock.exchange(-1);
  if (handle < 0) {
    errno = EBADF;
    return -1;
  }
  return ::close(handle);
}
