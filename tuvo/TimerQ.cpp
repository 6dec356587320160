/*
 * Keeps a locked list of countdown timers and calls their handlers when they run out. Both expire
 * functions end in walk(), which notes the queued ids, charges each timer and releases the lock
 * around each handler call. Since the list can change during that call, walk() looks the timer up
 * by id again before it removes or restarts it.
 */
#include "TimerQ.h"

#include <cmath>

#include "TimeScale.h"
#include "TuvoLog.h"

namespace {

// Real (monotonic) time back to the timers' time base.
TimeVal unscale(const TimeVal& real) {
  // A timer scheduled after walk() read the clock but before it got the lock has a later
  // charged_at; the negative difference counts as zero.
  if (real <= TimeVal(0, 0)) return TimeVal(0, 0);
  double scale = tuvo::timeScale();
  // The inverse of scaledMicros(): at scale 100, 300,000 µs of real time count as 30 s of timer
  // time.
  return TimeVal::fromMicros(static_cast<std::int64_t>(std::llround(static_cast<double>(real.toMicros()) * scale)));
}

}  // namespace

TimerQ::TimerQ() {
  // The lock is constant-initialised; its result is that of no call yet.
  tuvo::LogLine() << "\n\tTimerQ::TimerQ - initialize mutex. rc=" << tq_mutex.result() << tuvo::stampSuffix();
}

TimerQ::~TimerQ() = default;

int TimerQ::schedule(Event_Handler* handler, const void* act, const TimeVal& delay, const TimeVal& interval) {
  // Asked before locking, so that no handler method runs while tq_mutex is held.
  int handle = handler->get_handle();
  int rc = tq_mutex.acquire();
  tuvo::LogLine() << "\tTimerQ::schedule - sock=" << handle << " locked. rc=" << rc;
  if (rc != 0) return -1;
  bool has = false;
  for (const Timer& t : vec)
    if (t.ev == handler) has = true;
  // A second call for the same handler still returns 0 but keeps the old delay, interval and act;
  // to change them, cancel first.
  if (!has) {
    Timer t;
    t.ev = handler;
    t.act = act;
    t.state = 0;
    t.start_time = delay;
    t.interval_time = interval;
    t.id = next_id++;
    // Starts the account at this moment, so expire_real() does not charge time from before the
    // timer existed.
    t.charged_at = TimeVal::getMonoTime();
    vec.push_back(t);
  }
  tq_mutex.release();
  tuvo::LogLine() << "\tTimerQ::schedule - sock=" << handle << " unlocked.";
  return 0;
}

int TimerQ::cancel(Event_Handler* handler) {
  int handle = handler->get_handle();
  int rc = tq_mutex.acquire();
  tuvo::LogLine() << "\tTimerQ::cancel - sock=" << handle << " locked. rc=" << rc;
  if (rc != 0) return -1;
  for (auto it = vec.begin(); it != vec.end(); ++it) {
    if (it->ev == handler) {
      vec.erase(it);
      // erase() invalidates the iterator, and schedule() allows one timer per handler, so the
      // search ends here.
      break;
    }
  }
  rc = tq_mutex.release();
  tuvo::LogLine() << "\tTimerQ::cancel - sock=" << handle << " unlocked. rc=" << rc;
  return rc;
}

int TimerQ::expire(const TimeVal& elapsed) { return walk(false, elapsed, TimeVal()); }

int TimerQ::expire_real(const TimeVal& passStart, const TimeVal& atLeast) { return walk(true, atLeast, passStart); }

int TimerQ::findById(std::uint64_t id) const {
  for (size_t i = 0; i < vec.size(); ++i)
    if (vec[i].id == id) return static_cast<int>(i);
  return -1;
}

int TimerQ::walk(bool real, const TimeVal& elapsed, const TimeVal& passStart) {
  // One reading serves the whole walk, so time spent in handlers is charged at the next real-time
  // walk.
  TimeVal now = TimeVal::getMonoTime();
  TimeVal shown = elapsed;
  if (real) {
    // The pass length only feeds the log line; the charges are worked out per timer below.
    TimeVal pass = unscale(now - passStart);
    if (pass > shown) shown = pass;
  }
  int rc = tq_mutex.acquire();
  tuvo::LogLine() << "\tTimerQ::expire - tm=" << shown.sec() << ":" << shown.usec() << " locked. rc=" << rc;
  if (rc != 0) return -1;
  // The timers queued now, in order; each is found again by its id, since
  // the queue may change while a handler runs unlocked.
  std::vector<std::uint64_t> ids;
  ids.reserve(vec.size());
  for (const Timer& t : vec) ids.push_back(t.id);
  for (std::uint64_t id : ids) {
    int at = findById(id);
    if (at < 0) continue;  // cancelled meanwhile
    Timer& t = vec[at];
    TimeVal charge = elapsed;
    if (real) {
      charge = unscale(now - t.charged_at);
      // A timer charged no later than passStart has waited the whole pass. If the pass was to last
      // 1 s and the clock shows 999,900 µs, the charge is raised to 1 s, so a timer with 1 s left
      // fires now instead of keeping 100 µs. Timers scheduled during the pass pay only their real
      // time.
      if (t.charged_at <= passStart && charge < elapsed) charge = elapsed;
    }
    t.charged_at = now;
    TimeVal remaining = t.start_time - charge;
    if (remaining > zero_time) {
      tuvo::LogLine() << "\tTimerQ::expire - update_timeout.";
      t.start_time = remaining;
      continue;
    }
    // Copied out because t may dangle once the lock is released: a schedule or cancel can move the
    // vector's elements.
    Event_Handler* handler = t.ev;
    const void* act = t.act;
    rc = tq_mutex.release();
    tuvo::LogLine() << "\tTimerQ::expire - unlock for handle_timeout. rc=" << rc;
    if (rc != 0) return rc;
    // A result of 1 says the handler cancelled its timer; whether the timer
    // is still queued is looked up below either way.
    handler->handle_timeout(charge, act);
    rc = tq_mutex.acquire();
    tuvo::LogLine() << "\tTimerQ::expire - locked after handle_timeout. rc=" << rc;
    if (rc != 0) return rc;
    // If the handler cancelled its timer and scheduled a new one, the new one has another id and
    // is left alone; a search by handler would wrongly match it.
    at = findById(id);
    if (at < 0) continue;  // cancelled by the handler or another thread
    Timer& fired = vec[at];
    if (fired.interval_time <= zero_time) {
      vec.erase(vec.begin() + at);
    } else {
      // The overshoot is dropped: a 10 s timer with 10 s left that is charged 12 s fires once and
      // restarts at 10 s, not 8 s.
      fired.start_time = fired.interval_time;
    }
  }
  rc = tq_mutex.release();
  tuvo::LogLine() << "\tTimerQ::expire - unlocked. rc=" << rc;
  return rc;
}

bool TimerQ::isempty() {
  tq_mutex.acquire();
  bool empty = vec.empty();
  tq_mutex.release();
  return empty;
}

int TimerQ::earliest_time(TimeVal& earliest) {
  if (tq_mutex.acquire() != 0) return -1;
  // Zero can also come from a timer with no delay, so the value alone does not show that the queue
  // is empty; isempty() does.
  earliest = zero_time;
  for (size_t i = 0; i < vec.size(); ++i)
    if (i == 0 || vec[i].start_time < earliest) earliest = vec[i].start_time;
  tq_mutex.release();
  return 0;
}

int TimerQ::size() {
  tq_mutex.acquire();
  int n = static_cast<int>(vec.size());
  tq_mutex.release();
  return n;
}

bool TimerQ::has_timer(const Event_Handler* handler) {
  tq_mutex.acquire();
  bool has = false;
  for (const Timer& t : vec)
    if (t.ev == handler) has = true;
  tq_mutex.release();
  return has;
}
