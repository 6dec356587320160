/*
 * Keeps the poll set in an array indexed by descriptor, so no lookup is needed. Adding and
 * removing entries move the upper bound that the next poll covers, and the test methods read the
 * results that poll left behind.
 */
#include "IoWatch.h"

#include <cstdint>

#include "ExtTrace.h"
#include "TimeScale.h"

IoWatch::IoWatch(ExtTrace& tracer) : tr(tracer) {
  // poll skips entries with a negative descriptor, so unused slots may lie between used ones.
  for (pollfd& p : poll_fds) p = pollfd{-1, 0, 0};
}

bool IoWatch::check(int fd, const char* func) {
  if (inRange(fd)) return true;
  tr.line(func, "%s _fd = %d out of range MAX_FDS = %d", func, fd, MAX_FDS);
  return false;
}

int IoWatch::addReadFd(int fd) {
  if (!check(fd, "IoWatch::addReadFd")) return -1;
  if (fd > max_fd) max_fd = fd;
  poll_fds[fd].fd = fd;
  poll_fds[fd].events = POLLIN;
  return fd;
}

int IoWatch::removeReadFd(int fd) {
  if (!check(fd, "IoWatch::removeReadFd")) return -1;
  if (fd == max_fd) {
    // Finds the next lower watched entry; if there is none, max_fd stays and poll merely passes
    // over empty entries.
    for (int i = fd - 1; i >= 1; --i) {
      if (poll_fds[i].events > 0) {
        max_fd = i;
        break;
      }
    }
  }
  poll_fds[fd] = pollfd{-1, 0, 0};
  return fd;
}

void IoWatch::clearReadFd(int fd) {
  if (check(fd, "IoWatch::clearReadFd")) poll_fds[fd].revents = 0;
}

int IoWatch::watchOutput(int fd, bool on) {
  if (!check(fd, "IoWatch::watchOutput") || poll_fds[fd].fd != fd) return -1;
  poll_fds[fd].events = static_cast<short>(on ? (POLLIN | POLLOUT) : POLLIN);
  return fd;
}

int IoWatch::doSelect() {
  pre_poll_time_out = time_out;
  int wait = time_out;
  // Rounded up to whole milliseconds: a scaled wait of 1 us becomes 1 ms, not a poll that returns
  // at once.
  if (wait > 0) wait = static_cast<int>((tuvo::scaledMicros(std::int64_t{wait} * 1000) + 999) / 1000);
  return ::poll(poll_fds.data(), static_cast<nfds_t>(max_fd + 1), wait);
}

void IoWatch::setTimeout(int milliseconds) {
  if (milliseconds >= 0) time_out = milliseconds;
}

bool IoWatch::isReadFdSet(int fd) {
  return check(fd, "IoWatch::isReadFdSet") && (poll_fds[fd].revents & POLLIN) != 0;
}

bool IoWatch::isWriteFdSet(int fd) {
  return check(fd, "IoWatch::isWriteFdSet") && (poll_fds[fd].revents & POLLOUT) != 0;
}

bool IoWatch::isErrorSet(int fd) {
  return check(fd, "IoWatch::isErrorSet") && static_cast<std::int16_t>(poll_fds[fd].revents) > 7;
}
