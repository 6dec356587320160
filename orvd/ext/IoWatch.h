// The external interface's poll set: one pollfd entry per descriptor 0-511,
// indexed by the descriptor, watching the listening socket and every client
// connection for input, and a client connection for output while replies
// wait for it (ConnectionRecord).
//
// One object, owned by the server object (OrvExt) and used by the
// external-interface thread alone; no lock. Adding, removing and testing a
// descriptor take constant time and allocate nothing; one poll covers
// entries 0 to max_fd. Out-of-range descriptors (outside 0-511) are
// refused with a trace line.
#pragma once

#include <poll.h>

#include <array>

class ExtTrace;

class IoWatch {
 public:
  static constexpr int MAX_FDS = 512;
  static constexpr int kDefaultTimeout = 1000;  // milliseconds

  explicit IoWatch(ExtTrace& tracer);
  IoWatch(const IoWatch&) = delete;
  IoWatch& operator=(const IoWatch&) = delete;

  // Watches the descriptor for input; returns it, or -1 out of range.
  int addReadFd(int fd);
  // Stops watching the descriptor (input and output); returns it, or -1.
  int removeReadFd(int fd);
  // Clears the descriptor's last poll result.
  void clearReadFd(int fd);
  // Watches a watched descriptor for output too (on), or no longer (off);
  // returns it, or -1 out of range or when the descriptor is not watched.
  int watchOutput(int fd, bool on);

  // One poll over entries 0 to max_fd, waiting at most the time-out (through
  // the time scale): what poll returns (-1 with errno on failure).
  int doSelect();
  // A negative value is ignored.
  void setTimeout(int milliseconds);

  // The last poll found input (POLLIN) / room for output (POLLOUT).
  bool isReadFdSet(int fd);
  bool isWriteFdSet(int fd);
  // The last poll's result, as a signed 16-bit number, is above 7: a bit
  // beyond POLLIN, POLLPRI and POLLOUT (POLLERR, POLLHUP, POLLNVAL, ...).
  bool isErrorSet(int fd);

  int maxFd() const { return max_fd; }
  int timeout() const { return time_out; }
  bool watched(int fd) const { return inRange(fd) && poll_fds[fd].fd == fd; }

 private:
  static bool inRange(int fd) { return fd >= 0 && fd < MAX_FDS; }
  bool check(int fd, const char* func);

  ExtTrace& tr;
  int time_out = kDefaultTimeout;
  int pre_poll_time_out = 0;  // the time-out of the last poll
  std::array<pollfd, MAX_FDS> poll_fds;
  int max_fd = 0;
};
