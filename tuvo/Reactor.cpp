/*
 * Waits with select() on the handler table's descriptors plus the read end of an internal pipe,
 * then serves what is ready. handle_events empties the pipe, builds the sets, reads the earliest
 * timer, waits, passes the sets to dispatch and finally charges the timers from a start time taken
 * before the wait. Scheduling a timer writes a byte to the pipe, so a select() that is already
 * asleep returns and the next pass works out a new limit. Without a pipe both descriptors stay -1
 * and the loop still runs, but a new timer cannot cut a wait short.
 */
#include "Reactor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "TimeScale.h"
#include "TuvoLog.h"

Reactor* Reactor::my_reactor = nullptr;

Reactor::Reactor() {
  int fds[2];
  // Both ends must be non-blocking: drainWake reads until nothing is left, and wake must not hang
  // on a full pipe.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    // Only the read end goes into an fd_set, so only its number has to fit.
    if (Demux_Table::fits(fds[0])) {
      wakeRead = fds[0];
      wakeWrite = fds[1];
    } else {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  }
}

Reactor::~Reactor() {
  if (wakeRead >= 0) ::close(wakeRead);
  if (wakeWrite >= 0) ::close(wakeWrite);
}

Reactor* Reactor::instance() {
  static std::once_flag once;
  // Threads that arrive during the first call wait here until the pointer is set, so the plain
  // read below needs no lock.
  std::call_once(once, [] {
    my_reactor = new Reactor;
    tuvo::LogLine() << "\nReactor::instance - allocate Reactor=" << static_cast<void*>(my_reactor)
                    << tuvo::stampSuffix();
  });
  return my_reactor;
}

int Reactor::register_handler(Event_Handler* handler, unsigned int mask) {
  tuvo::LogLine() << "\nReactor::register_handler mask=" << mask << " sock=" << handler->get_handle()
                  << tuvo::stampSuffix();
  return demux_table.register_ev(handler, mask);
}

int Reactor::remove_handler(Event_Handler* handler, unsigned int mask) {
  tuvo::LogLine() << "\nReactor::remove_handler mask=" << mask << " sock=" << handler->get_handle()
                  << tuvo::stampSuffix();
  return demux_table.remove_ev(handler, mask);
}

int Reactor::schedule_timer(Event_Handler* handler, const void* act, const TimeVal& delay,
                            const TimeVal& interval) {
  tuvo::LogLine() << "\nReactor::schedule_timer" << tuvo::stampSuffix();
  // The timer goes in before the wake-up; the other way round, the loop could wake, miss the timer
  // and sleep on with the old limit.
  int r = timer_events.schedule(handler, act, delay, interval);
  wake();
  return r;
}

int Reactor::cancel_timer(Event_Handler* handler) {
  tuvo::LogLine() << "\nReactor::cancel timer" << tuvo::stampSuffix();
  // No wake-up is needed: a waiting pass keeps its old limit and at worst ends sooner than the
  // remaining timers require.
  return timer_events.cancel(handler);
}

void Reactor::wake() {
  if (wakeWrite < 0) return;
  char one = 1;
  // A full pipe already holds a wake-up; nothing is lost.
  [[maybe_unused]] ssize_t n = ::write(wakeWrite, &one, 1);
}

void Reactor::drainWake() {
  char buf[64];
  // Any number of pending bytes counts as one wake-up: with 100 in the pipe the reads give 64,
  // then 36, then fail and end the loop.
  while (::read(wakeRead, buf, sizeof buf) > 0) {
  }
}

int Reactor::handle_events() {
  tuvo::checkLogSize();
  // Wake-ups from before this pass are stale: the timers they announced are
  // read below.
  if (wakeRead >= 0) drainWake();
  fd_set rd, wr, ex;
  int max_handle = demux_table.convert_to_fdsets(rd, wr, ex);
  // select() wants the highest descriptor plus one, the pipe included: handlers up to 7 and a pipe
  // at 9 give 10. max_handle stays as it was for the log.
  int top = max_handle;
  if (wakeRead >= 0) {
    FD_SET(wakeRead, &rd);
    if (wakeRead > top) top = wakeRead;
  }

  // The queue is read after the pipe was drained. A timer added from here on leaves its byte in
  // the pipe, so the select() below returns at once instead of missing it.
  bool timers = !timer_events.isempty();
  TimeVal wait;
  TimeVal passStart = TimeVal::getMonoTime();
  int no_fds;
  if (!timers) {
    tuvo::LogLine() << "\nReactor::handle_events - wait forever." << tuvo::stampSuffix();
    no_fds = ::select(top + 1, &rd, &wr, &ex, nullptr);
  } else {
    if (timer_events.earliest_time(wait) != 0) {
      tuvo::LogLine() << "\n___Reactor::handle_events - ERROR could not collect earlist_time set___";
      return -1;
    }
    // An overdue timer can give a negative wait, which select() refuses; zero makes it a mere look
    // at the handles.
    if (wait < TimeVal(0, 0)) wait = TimeVal(0, 0);
    timeval limit = tuvo::scaled(wait);
    no_fds = ::select(top + 1, &rd, &wr, &ex, &limit);
  }
  // Saved at once, because the logging and timer calls that follow may change errno.
  int selectErrno = errno;
  tuvo::LogLine() << "Reactor::handle_events - max_handle=" << max_handle << "---> no_fds=" << no_fds
                  << ", errno=" << selectErrno << "." << tuvo::stampSuffix();

  if (timers && no_fds == 0) {
    tuvo::LogLine() << "\n___Reactor::handle_events - ERROR timeout occured___";
    return timer_events.expire_real(passStart, wait);
  }

  int result = 0;
  if (no_fds > 0) {
    if (wakeRead >= 0 && FD_ISSET(wakeRead, &rd)) drainWake();
    result = dispatch(rd, wr, ex);
  } else if (no_fds < 0) {
    // The sets say nothing after a failed select: no handler is called.
    tuvo::LogLine() << "\n___Reactor::handle_events - ERROR select failed errno=" << selectErrno << "___"
                    << tuvo::stampSuffix();
    result = -1;
  }
  // The time this pass took is charged too, so that busy handles do not
  // hold the timers back.
  if (!timer_events.isempty()) timer_events.expire_real(passStart, TimeVal(0, 0));
  // Tested only after the timers were charged, so a failing handler or select() does not hold them
  // up.
  if (result == -1) {
    if (no_fds < 0) errno = selectErrno;
    return -1;
  }
  if (demux_table.size() == 0) {
    tuvo::LogLine() << "\n___Reactor::handle_events - empty, ERROR return 1___" << tuvo::stampSuffix();
    return 1;
  }
  return 0;
}

int Reactor::dispatch(fd_set& rd, fd_set& wr, fd_set& ex) {
  // The rows as they stood when the sets were made; a row that a handler
  // removed meanwhile is skipped, so a removed handler is never called.
  std::vector<Event_Map> rows;
  rows.reserve(static_cast<size_t>(demux_table.size()));
  for (int i = 0; i < demux_table.size(); ++i) rows.push_back(demux_table.row(i));

  for (const Event_Map& row : rows) {
    // Asked by pointer before the handler is touched, since an earlier handler in this walk may
    // have removed and destroyed it.
    if (!demux_table.contains(row.event)) continue;
    Event_Handler* h = row.event;
    int handle = h->get_handle();
    // The handle is read afresh and may have changed since the sets were made; FD_ISSET on a
    // number outside the set is undefined.
    if (!Demux_Table::fits(handle)) continue;
    auto failed = [] {
      tuvo::LogLine() << "\n___Reactor::handle_events - ERROR rc=-1___" << tuvo::stampSuffix();
      return -1;
    };
    int rc = 0;
    // A listening socket with a waiting connection shows up as readable, so both masks share the
    // read set.
    if ((row.type & (READ_MASK | ACCEPT_MASK)) && FD_ISSET(handle, &rd)) {
      rc = h->handle_input(handle);
      // Rows after a failed one are not lost: select() reports their handles again on the next
      // pass while they remain ready.
      if (rc == -1) return failed();
      if (!demux_table.contains(h)) continue;
    }
    if ((row.type & WRITE_MASK) && FD_ISSET(handle, &wr)) {
      tuvo::LogLine() << "\nReactor::handle_events - wrset: type=" << row.type << tuvo::stampSuffix();
      rc = h->handle_output(handle);
      tuvo::LogLine() << "Reactor::handle_events - wrset: rc=" << rc << tuvo::stampSuffix();
      if (rc == -1) return failed();
      if (!demux_table.contains(h)) continue;
    }
    if ((row.type & EXCEPT_MASK) && FD_ISSET(handle, &ex)) {
      tuvo::LogLine() << "\nReactor::handle_events - exset: type=" << row.type << tuvo::stampSuffix();
      rc = h->handle_except(handle);
      tuvo::LogLine() << "Reactor::handle_events - exset: rc=" << rc << tuvo::stampSuffix();
      if (rc == -1) return failed();
    }
  }
  return 0;
}
