// The external interface's listening socket: TCP on every interface of the
// console (INADDR_ANY), non-blocking, backlog 20. Opening retries the bind
// five times, 10 s apart (through the time scale), so that a port still held
// by an earlier daemon can come free.
//
// One object, owned by the server object (OrvExt) and used by the
// external-interface thread alone; no lock. Opening blocks that thread for
// up to 50 s while the port is taken. The destructor closes an open socket.
#pragma once

#include <netinet/in.h>

class ExtTrace;

class ServerSocket {
 public:
  static constexpr int kBindRetries = 5;
  static constexpr int kBindRetrySeconds = 10;
  static constexpr int kBacklog = 20;

  explicit ServerSocket(ExtTrace& tracer);
  ~ServerSocket();
  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;

  // Opens the listening socket on `port`: its descriptor, or -1 (the object
  // then stays closed) when the socket, the bind after its retries, the
  // non-blocking mode or the listen fails.
  int openSocket(int port);
  // Shuts the socket down and closes it; afterwards fd is -1, also when
  // either step failed (traced).
  void closeSocket();
  int getFd() const { return fd; }

 private:
  ExtTrace& tr;
  int fd = -1;
  sockaddr_in addr{};
};
