/*
 * Opens and closes a non-blocking TCP listening socket. openSocket runs socket, bind, fcntl and
 * listen in that order, and a failure after the first closes the descriptor again and sets fd back
 * to -1, the value the destructor tests. It stores a new descriptor over fd, so an open socket has
 * to be closed first.
 */
#include "ServerSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "ExtTrace.h"
#include "TimeScale.h"

ServerSocket::ServerSocket(ExtTrace& tracer) : tr(tracer) {}

ServerSocket::~ServerSocket() {
  if (fd != -1) closeSocket();
}

int ServerSocket::openSocket(int port) {
  static constexpr char kFn[] = "ServerSocket::openSocket";
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    tr.line(kFn, "%s Failed during socket() errno = %d", kFn, errno);
    return -1;
  }
  fd = s;
  addr = sockaddr_in{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<in_port_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);

  // SO_REUSEADDR lets the bind succeed while old connections on the port linger in TIME_WAIT. A
  // failure is only traced, as the bind may still work.
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    tr.line(kFn, "%s Failed during setsockopt() errno = %d", kFn, errno);

  auto bound = [&] { return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0; };
  bool ok = bound();
  for (int retry = 0; !ok && retry < kBindRetries; ++retry) {
    // Saved before the sleep and the trace, either of which may change errno.
    int e = errno;
    tuvo::scaledSleep(std::chrono::seconds(kBindRetrySeconds));
    tr.line(kFn, "%s Failed during bind() errno = %d, retry 5 times", kFn, e);
    ok = bound();
  }
  if (!ok) {
    ::close(fd);
    fd = -1;
    return -1;
  }

  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    int e = errno;
    ::close(fd);
    fd = -1;
    tr.line(kFn, "%s Failed during fcntl() errno = %d", kFn, e);
    return -1;
  }
  if (::listen(fd, kBacklog) != 0) {
    int e = errno;
    ::close(fd);
    fd = -1;
    tr.line(kFn, "%s Failed during listen() errno = %d", kFn, e);
    return -1;
  }
  tr.line(kFn, "%s serverSocket opened port = %d, fd = %d", kFn, port, fd);
  return fd;
}

void ServerSocket::closeSocket() {
  static constexpr char kFn[] = "ServerSocket::closeSocket";
  if (::shutdown(fd, SHUT_RDWR) != 0) tr.line(kFn, "%s Failed to shutdown fd = %d, errno = %d", kFn, fd, errno);
  // Runs even when the shutdown failed, so that the descriptor is given back.
  if (::close(fd) != 0) tr.line(kFn, "%s Failed to close fd = %d, errno = %d", kFn, fd, errno);
  fd = -1;
}
