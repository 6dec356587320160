#include "SOCK_Stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "TimeScale.h"
#include "TuvoLog.h"

namespace {

// Log writing must not disturb the errno that the caller will read.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }

 private:
  int saved_;
};

std::string tabStamp(const char* lead) { return std::string(lead) + "[" + tuvo::timeStamp() + "]"; }

}  // namespace

SOCK_Stream::SOCK_Stream() { tuvo::setLogByteLimit(tuvo::kTuvoLogLimit); }

int SOCK_Stream::send_n(const void* buf, unsigned int n, TimeVal* /*timeout*/, int flags) {
  return sendx(buf, n, flags);
}

int SOCK_Stream::sendx(const void* buf, unsigned int n, int flags) {
  {
    KeepErrno keep;
    tuvo::LogLine() << "\nSOCK_Stream::sendx - length_of_packet = " << n << tabStamp("\t\t");
  }
  if (n == 0) return 0;
  if (n > static_cast<unsigned int>(INT_MAX)) {
    errno = EINVAL;
    return -1;
  }
  const char* at = static_cast<const char*>(buf);
  unsigned int rest = n;
  for (;;) {
    ssize_t sent = ::send(get_handle(), at, rest, flags | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(rest)) return static_cast<int>(n);
    if (sent > 0) {
      at += sent;
      rest -= static_cast<unsigned int>(sent);
      continue;
    }
    if (sent == 0) return -2;
    if (errno == EINTR || errno == EAGAIN) return 0;
    KeepErrno keep;
    tuvo::LogLine() << "\n___SOCK_Stream::sendx - ERROR in sending packet errno= " << errno << "___"
                    << tabStamp("\t\t");
    return -1;
  }
}

int SOCK_Stream::recv_block(void* buf, unsigned int n, TimeVal* timeout, int flags) {
  if (n > static_cast<unsigned int>(INT_MAX)) {
    errno = EINVAL;
    return -1;
  }
  // poll rather than select: any handle value fits.
  pollfd want{get_handle(), POLLIN, 0};
  int ready;
  if (timeout == nullptr || *timeout == TimeVal(0, 0)) {
    ready = ::ppoll(&want, 1, nullptr, nullptr);
  } else {
    TimeVal limit = tuvo::scaled(*timeout);
    if (limit < TimeVal(0, 0)) limit = TimeVal(0, 0);
    timespec ts = limit;
    ready = ::ppoll(&want, 1, &ts, nullptr);
  }
  if (ready == 0) {
    errno = ETIME;
    KeepErrno keep;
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
      KeepErrno keep;
      tuvo::LogLine() << "___SOCK_Stream::recv_block - socket closed - ERROR: " << errno << "___"
                      << tuvo::stampSuffix();
      return -1;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    KeepErrno keep;
    tuvo::LogLine() << "___SOCK_Stream::recv_block - ERROR: " << errno << "___" << tuvo::stampSuffix();
    return -1;
  }
  return static_cast<int>(n);
}

int SOCK_Stream::recv_n(void* buf, unsigned int n, TimeVal* timeout, int flags) {
  if (timeout != nullptr) {
    int r = recv_block(buf, n, timeout, flags);
    KeepErrno keep;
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
    {
      KeepErrno keep;
      tuvo::LogLine() << "\tSOCK_Stream::recv_n untimed bytes recieved = " << r << tabStamp("\t");
    }
    if (r > 0) {
      got += static_cast<unsigned int>(r);
      continue;
    }
    if (r == 0) {
      // The peer closed: reported like the timed receive does.
      errno = ECONNRESET;
      KeepErrno keep;
      tuvo::LogLine() << "\t___SOCK_Stream::recv_n - socket closed - ERROR: " << errno << "___" << tabStamp("\t");
      return -1;
    }
    if (errno == EINTR || errno == EAGAIN) {
      if (got > 0) continue;
      KeepErrno keep;
      tuvo::LogLine() << "\t___SOCK_Stream::recv_n no data sent - ERROR: " << errno << "___" << tabStamp("\t");
      return 0;
    }
    KeepErrno keep;
    tuvo::LogLine() << "\t___SOCK_Stream::recv_n error with data - ERROR: " << errno << "___" << tabStamp("\t");
    return -1;
  }
  return static_cast<int>(n);
}

int SOCK_Stream::get_remote_addr(INET_Addr& addr) const {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(get_handle(), reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
  if (peer.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  addr.set(peer);
  return 0;
}

int SOCK_Stream::get_local_addr(INET_Addr& addr) const {
  sockaddr_in own{};
  socklen_t len = sizeof own;
  if (::getsockname(get_handle(), reinterpret_cast<sockaddr*>(&own), &len) != 0) return -1;
  if (own.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  addr.set(own);
  return 0;
}

int SOCK_Stream::close() {
  int handle = sock.exchange(-1);
  if (handle < 0) {
    errno = EBADF;
    return -1;
  }
  return ::close(handle);
}
