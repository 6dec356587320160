/*
 * Wraps one listening IPv4 socket, whose descriptor is stored only once bind and listen have both
 * succeeded. accept first waits with ppoll when a non-zero limit is given, then takes the
 * connection and puts its descriptor into the caller's stream. After close, or a failed open, the
 * descriptor is -1 and accept fails with EBADF.
 */
#include "SOCK_Accept.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "TimeScale.h"
#include "TuvoLog.h"

SOCK_Accept::~SOCK_Accept() {
  if (sock >= 0) ::close(sock);
}

int SOCK_Accept::open(const INET_Addr& local, int backlog) {
  if (sock >= 0) close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, local.get_addr(), local.get_size()) != 0 || ::listen(fd, backlog) != 0) {
    // Closing and logging may change errno, so the cause of the failure is kept and put back for
    // the caller.
    int saved = errno;
    ::close(fd);
    tuvo::LogLine() << "\t___SOCK_Accept::open - ERROR could not listen on port " << local.get_port_number()
                    << " errno= " << saved << "___" << tuvo::stampSuffix();
    errno = saved;
    return -1;
  }
  sock = fd;
  tuvo::LogLine() << "\tSOCK_Accept::open - listening on port " << local.get_port_number() << " sock=" << fd
                  << tuvo::stampSuffix();
  return 0;
}

int SOCK_Accept::accept(SOCK_Stream& stream, INET_Addr* remote, TimeVal* timeout) {
  if (sock < 0) {
    errno = EBADF;
    return -1;
  }
  if (timeout != nullptr && !(*timeout == TimeVal(0, 0))) {
    pollfd want{sock, POLLIN, 0};
    TimeVal wait = tuvo::scaled(*timeout);
    // ppoll refuses a negative time; zero turns the wait into a single look.
    if (wait < TimeVal(0, 0)) wait = TimeVal(0, 0);
    timespec ts = wait;
    int ready = ::ppoll(&want, 1, &ts, nullptr);
    if (ready == 0) {
      errno = ETIME;
      return -1;
    }
    if (ready < 0) return -1;
  }
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd;
  // A signal that interrupts the call is no failure of the listener, so the call is simply
  // repeated.
  do {
    fd = ::accept4(sock, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  stream.set_handle(fd);
  if (remote != nullptr) remote->set(peer);
  return 0;
}

int SOCK_Accept::get_local_addr(INET_Addr& addr) const {
  sockaddr_in own{};
  socklen_t len = sizeof own;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&own), &len) != 0) return -1;
  addr.set(own);
  return 0;
}

int SOCK_Accept::close() {
  if (sock < 0) {
    errno = EBADF;
    return -1;
  }
  int r = ::close(sock);
  sock = -1;
  return r;
}
