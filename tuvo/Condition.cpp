/*
 * Implements waiting on a system condition variable while keeping the bound Mutex's own holder
 * record in step with the system mutex, which the wait releases and retakes without going through
 * Mutex.
 */
#include "Condition.h"

#include <cerrno>
#include <ctime>

#include "TimeScale.h"

Condition::Condition(Mutex& m) : mutex(m) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must be the clock that wait() builds its deadline from, or timed waits would end at the wrong
  // moment.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int code = pthread_cond_init(&cond, &attr);
  pthread_condattr_destroy(&attr);
  rc.store(checkrc(code), std::memory_order_relaxed);
}

Condition::~Condition() { pthread_cond_destroy(&cond); }

// The pthread calls return their error code instead of setting errno, so it is copied there.
int Condition::checkrc(int code) {
  if (code == 0) return 0;
  errno = code;
  return -1;
}

int Condition::signal() {
  int r = checkrc(pthread_cond_signal(&cond));
  rc.store(r, std::memory_order_relaxed);
  return r;
}

int Condition::broadcast() {
  int r = checkrc(pthread_cond_broadcast(&cond));
  rc.store(r, std::memory_order_relaxed);
  return r;
}

int Condition::wait(TimeVal* timeout) {
  ++count;
  // The system mutex is given up for the wait; keep the holder record true.
  bool mine = mutex.acquired();
  int depth = mutex.depth;
  if (mine) {
    // noteReleased() clears the record only when the depth drops to 0.
    mutex.depth = 1;
    mutex.noteReleased();
  }
  int code;
  if (timeout == nullptr) {
    code = pthread_cond_wait(&cond, mutex.get_mutex());
  } else {
    TimeVal deadline = TimeVal::getMonoTime() + tuvo::scaled(*timeout);
    timespec ts = deadline;
    code = pthread_cond_timedwait(&cond, mutex.get_mutex(), &ts);
  }
  if (mine) {
    mutex.noteAcquired();
    mutex.depth = depth;
  }
  // The mutex is held again here, which is what guards the counter.
  --count;
  int r = checkrc(code);
  rc.store(r, std::memory_order_relaxed);
  return r;
}
