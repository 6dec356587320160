/*
 * Creates a new socket for each attempt and connects it either by a plain blocking call or, given
 * a non-zero limit, through connectWithin. On success the stream receives the descriptor and this
 * object keeps the number only for get_handle; it never closes it. On failure the new socket is
 * closed and the stream is left untouched.
 */
#include "SOCK_Connect.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "TimeScale.h"
#include "TuvoLog.h"

namespace {

// Connects with a bounded wait: non-blocking connect, then wait for the
// outcome. 0, or -1 with errno.
int connectWithin(int fd, const INET_Addr& addr, const TimeVal& limit) {
  // The flags are kept so that the stream gets its socket back in its former blocking mode. Error
  // returns skip that step, because the caller then closes the socket.
  int oldFlags = ::fcntl(fd, F_GETFL);
  if (oldFlags < 0 || ::fcntl(fd, F_SETFL, oldFlags | O_NONBLOCK) < 0) return -1;
  int r = ::connect(fd, addr.get_addr(), addr.get_size());
  // EINPROGRESS means the handshake goes on in the background; a connection made at once skips the
  // wait.
  if (r != 0 && errno == EINPROGRESS) {
    pollfd want{fd, POLLOUT, 0};
    TimeVal wait = tuvo::scaled(limit);
    if (wait < TimeVal(0, 0)) wait = TimeVal(0, 0);
    timespec ts = wait;
    int ready;
    do {
      ready = ::ppoll(&want, 1, &ts, nullptr);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      errno = ETIME;
      return -1;
    }
    if (ready < 0) return -1;
    // The socket becomes ready on failure as well as on success. SO_ERROR tells which: 0 for
    // connected, otherwise the error, such as ECONNREFUSED, that is handed on as errno.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return -1;
    if (soError != 0) {
      errno = soError;
      return -1;
    }
    r = 0;
  }
  if (r != 0) return -1;
  return ::fcntl(fd, F_SETFL, oldFlags) < 0 ? -1 : 0;
}

}  // namespace

SOCK_Connect::SOCK_Connect() { tuvo::LogLine() << "\n\t\t [" << tuvo::timeStamp() << "]"; }

int SOCK_Connect::connect(SOCK_Stream& stream, INET_Addr& addr, TimeVal* timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    tuvo::LogLine() << "\t___SOCK_Connect::connect - ERROR could not get socket___" << tuvo::stampSuffix();
    return -1;
  }
  int r;
  if (!addr.resolved()) {
    // An unresolved (all-zero) address: the system would take AF_UNSPEC as
    // "dissolve the association" and report success.
    errno = EDESTADDRREQ;
    r = -1;
  } else if (timeout == nullptr || *timeout == TimeVal(0, 0)) {
    r = ::connect(fd, addr.get_addr(), addr.get_size());
  } else {
    r = connectWithin(fd, addr, *timeout);
  }
  if (r != 0) {
    // The close and the log line may overwrite errno, which the caller needs.
    int saved = errno;
    ::close(fd);
    tuvo::LogLine() << "\t___Sock_Connect::connect - ERROR could not connect___" << tuvo::stampSuffix();
    errno = saved;
    return -1;
  }
  sock = fd;
  stream.set_handle(fd);
  tuvo::LogLine() << "int SOCK_Connect::connect (SOCK_Stream &, INET_Addr &, TimeVal *)";
  return 0;
}
