// The reactor's queue of timers: relative times, at most one timer per
// handler, kept in scheduling order.
//
// Each timer holds the time left until it expires (start_time) and the
// interval it restarts with; a zero (or negative) interval makes it fire
// once. expire(elapsed) charges an interval to every timer and calls the
// handlers of those that ran out, in queue order. The reactor uses
// expire_real(), which charges each timer the time that really passed since
// it was last charged or scheduled (scaled back to the timers' own time
// base), so timers keep their pace however the reactor's passes end.
//
// Thread safety: every access to the queue holds tq_mutex, a plain Mutex
// of the queue's own (never re-entered); the log lock is taken inside it
// (every lock in its order: README "Locks").
// schedule() and cancel() are safe from any thread, also while an expiry
// walk runs: the walk calls handlers with tq_mutex released and finds its
// timers again by identity afterwards, so a timer added or removed
// meanwhile never derails it. A timer added during a walk is not charged until the next one.
// Handlers are not owned; a handler must outlive its timer.
#pragma once

#include <cstdint>
#include <vector>

#include "Event_Handler.h"
#include "Mutex.h"
#include "TimeVal.h"

struct Timer {
  Event_Handler* ev = nullptr;  // not owned
  const void* act = nullptr;    // given back on every expiry
  std::int32_t state = 0;
  TimeVal start_time;     // left until expiry
  TimeVal interval_time;  // start_time after each expiry; <= 0: fire once
  std::uint64_t id = 0;   // identity across an unlocked callback
  TimeVal charged_at;     // monotonic moment up to which time was charged
};

class TimerQ {
 public:
  TimerQ();
  virtual ~TimerQ();
  TimerQ(const TimerQ&) = delete;
  TimerQ& operator=(const TimerQ&) = delete;

  // Appends a timer for `handler` unless it already has one (then nothing
  // is added). 0, or -1 when the queue cannot be locked.
  virtual int schedule(Event_Handler* handler, const void* act, const TimeVal& delay, const TimeVal& interval);
  // Removes the handler's timer, if any; the unlock result (0).
  virtual int cancel(Event_Handler* handler);
  // Charges `elapsed` to every timer and fires those that ran out.
  virtual int expire(const TimeVal& elapsed);

  // Charges each timer the real time since it was last charged, scaled to
  // timer time; timers that were queued before `passStart` are charged at
  // least `atLeast` (the wait a timed-out pass was told to make).
  int expire_real(const TimeVal& passStart, const TimeVal& atLeast);

  bool isempty();
  // The smallest time left of all timers (0 s when there is none); 0, or -1
  // when the queue cannot be locked.
  int earliest_time(TimeVal& earliest);
  // The number of timers, and whether `handler` has one (for callers' checks).
  int size();
  bool has_timer(const Event_Handler* handler);

 private:
  int walk(bool real, const TimeVal& elapsed, const TimeVal& passStart);
  int findById(std::uint64_t id) const;  // index or -1; tq_mutex held

  std::vector<Timer> vec;  // guarded by tq_mutex
  const TimeVal zero_time{0, 0};
  Mutex tq_mutex;
  std::uint64_t next_id = 1;  // guarded by tq_mutex
};
