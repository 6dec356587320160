// A condition variable bound to a Mutex, with relative time-outs.
//
// wait() is called with the bound mutex held; it releases the mutex for the
// wait and holds it again on return, whatever the result. The time-out is
// relative and passes through the time scale (QEL_TIME_SCALE); the deadline
// is kept on the monotonic clock, so setting the time of day neither
// shortens nor stretches a wait. A return of 0 only says the thread was
// woken: callers re-test their own condition.
//
// Shared by the threads that use the bound mutex; signal() and broadcast()
// may be called with that mutex held or just after it was given back (the
// woken thread then does not stop on it at once). Results: 0, or -1 with errno set (a
// passed deadline gives ETIMEDOUT).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "Mutex.h"
#include "TimeVal.h"

class Condition {
 public:
  explicit Condition(Mutex& m);
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Wakes one waiting thread.
  int signal();
  // Wakes every waiting thread.
  int broadcast();
  // Waits until signalled, or at most *timeout when it is not null.
  int wait(TimeVal* timeout = nullptr);
  int wait(const TimeVal& timeout) {
    TimeVal copy(timeout);
    return wait(&copy);
  }

  // Threads inside wait() at the moment (read under the bound mutex).
  std::int32_t waiters() const { return count; }
  std::int32_t result() const { return rc.load(std::memory_order_relaxed); }

 private:
  int checkrc(int code);

  Mutex& mutex;
  pthread_cond_t cond;
  std::int32_t count = 0;  // guarded by the bound mutex
  std::atomic<std::int32_t> rc{0};
};
