/*
 * Wraps the system mutex and keeps a record beside it of which thread holds it and how deeply. The
 * record is changed only while the system mutex is held: just after locking and just before
 * unlocking. That lets acquired() answer from any thread without taking the lock.
 */
#include "Mutex.h"

#include <cerrno>

namespace tuvo {

Mutex::~Mutex() {
  if (init) pthread_mutex_destroy(&mutex);
}

int Mutex::checkrc(int code) {
  if (code == 0) return 0;
  errno = code;
  return -1;
}

void Mutex::noteAcquired() {
  // Runs with the system mutex held by this thread.
  if (locked.load(std::memory_order_relaxed) &&
      pthread_equal(holder.load(std::memory_order_relaxed), pthread_self())) {
    // A repeated acquire by the holder, as with a recursive mutex.
    ++depth;
    return;
  }
  holder.store(pthread_self(), std::memory_order_relaxed);
  depth = 1;
  // Published last, so a thread that sees the flag set also sees the holder stored before it.
  locked.store(true, std::memory_order_release);
}

void Mutex::noteReleased() {
  // Runs with the system mutex still held, just before it is unlocked.
  if (--depth <= 0) {
    depth = 0;
    locked.store(false, std::memory_order_release);
  }
}

int Mutex::acquire() {
  if (!init) return -1;
  int code = pthread_mutex_lock(&mutex);
  if (code == 0) noteAcquired();
  int r = checkrc(code);
  rc.store(r, std::memory_order_relaxed);
  return r;
}

bool Mutex::acquired() {
  return locked.load(std::memory_order_acquire) &&
         pthread_equal(holder.load(std::memory_order_relaxed), pthread_self());
}

int Mutex::release() {
  if (!init) return -1;
  bool mine = acquired();
  int savedDepth = depth;
  // Done before unlocking, since afterwards another thread may already be writing its own record.
  if (mine) noteReleased();
  int code = pthread_mutex_unlock(&mutex);
  if (code != 0 && mine) {
    // Still held: undo the bookkeeping.
    depth = savedDepth;
    locked.store(true, std::memory_order_release);
  }
  int r = checkrc(code);
  rc.store(r, std::memory_order_relaxed);
  return r;
}

int Mutex::remove() {
  if (!init) return -1;
  int code = pthread_mutex_destroy(&mutex);
  locked.store(false, std::memory_order_release);
  depth = 0;
  init = 0;  // never destroyed a second time
  int r = checkrc(code);
  rc.store(r, std::memory_order_relaxed);
  return r;
}

int Mutex::try_acquire() {
  if (!init) return 0;
  int code = pthread_mutex_trylock(&mutex);
  rc.store(code, std::memory_order_relaxed);
  if (code != 0) return 0;
  noteAcquired();
  return 1;
}

pthread_mutex_t* Mutex::get_mutex() { return &mutex; }

int Guard::release() {
  if (owner == -1) return -1;
  // Cleared first, so the destructor will not release again even if this release fails.
  owner = -1;
  return mutex->release();
}

}  // namespace tuvo
