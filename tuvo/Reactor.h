// The event loop: a table of event handlers and a queue of timers, served
// one pass at a time by handle_events().
//
// A pass waits with select() on the registered handles, bounded by the
// earliest timer, then calls the handlers whose handles became ready and
// charges the timers with the time that really passed, firing those that ran
// out; a busy handle therefore never starves the timers. Results of a pass:
// -1 when the timers cannot be read, select() fails or a handler returned
// -1 (the pass ends there); the timer walk's result after a pass that ended
// by time-out; 1 when the handler table is empty afterwards; 0 otherwise.
//
// Threads: one thread runs the reactor (the daemon's input thread) and alone
// calls handle_events, register_handler and remove_handler; the handler
// table has no lock. schedule_timer and cancel_timer are safe from any
// thread (the timer queue has its own mutex); scheduling wakes a pass that
// is waiting, so a new timer is waited for from the moment it was added.
// Handlers are not owned: remove them and cancel their timers before they
// go. instance() gives the process-wide reactor, created once on first use
// and never destroyed; tests may make reactors of their own.
#pragma once

#include "Demux_Table.h"
#include "Event_Handler.h"
#include "TimeVal.h"
#include "TimerQ.h"

class Reactor {
 public:
  Reactor();
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  static Reactor* instance();

  // 0, or -1 when the table is full or the handle does not fit it.
  int register_handler(Event_Handler* handler, unsigned int mask);
  // Removes the handler's first row; 0, or -1 when it has none.
  int remove_handler(Event_Handler* handler, unsigned int mask);
  // One timer per handler: first expiry after `delay`, then every
  // `interval` (a zero interval fires once). The timer queue's result.
  int schedule_timer(Event_Handler* handler, const void* act, const TimeVal& delay, const TimeVal& interval);
  int cancel_timer(Event_Handler* handler);

  // One pass (see above).
  int handle_events();

  Demux_Table& demux() { return demux_table; }
  TimerQ& timers() { return timer_events; }

 private:
  int dispatch(fd_set& rd, fd_set& wr, fd_set& ex);
  void wake();
  void drainWake();

  Demux_Table demux_table;  // reactor thread only
  TimerQ timer_events;
  int wakeRead = -1;  // a pipe that schedule_timer writes to end a waiting pass
  int wakeWrite = -1;
  static Reactor* my_reactor;
};
