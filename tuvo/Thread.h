// Thread start-up: the static operations of Thread and the process-wide
// ThreadMgr that records every thread it spawned.
//
// Spawning reads two flag bits: THREAD_DETATCHED (8, start the thread
// detached, else joinable) and THREAD_SCOPE_SYSTEM (1, system contention
// scope, else process scope); the other flags have no effect.
//
// Thread has no state. ThreadMgr is created on first use (thread-safely) and
// never destroyed; its list of ids only grows and is guarded by its own
// mutex, so any thread may spawn through it (lock order: README "Locks").
#pragma once

#include <pthread.h>

#include <vector>

#include "Mutex.h"

class Thread {
 public:
  static constexpr long THREAD_SCOPE_SYSTEM = 1;
  static constexpr long THREAD_SCOPE_PROCESS = 2;
  static constexpr long THREAD_NEW_LWP = 4;
  static constexpr long THREAD_DETATCHED = 8;
  static constexpr long THREAD_JOINABLE = 16;

  // Starts `func(arg)` on a new thread with `flags`; stores the thread's id
  // through `id` when it is not null. 0, or -1 with errno = system code.
  static int spawn(void* (*func)(void*), void* arg, long flags, unsigned long* id);
  // Waits for a joinable thread; 0, or -1 with errno.
  static int join(unsigned long id, void** status = nullptr);
  static unsigned long self();
};

class ThreadMgr {
 public:
  static ThreadMgr* instance();
  // Thread::spawn, recording the id (also when `id` is null).
  int spawn(void* (*func)(void*), void* arg, long flags, unsigned long* id);
  // A copy of the ids spawned so far.
  std::vector<unsigned long> threads();

 private:
  ThreadMgr() = default;
  static ThreadMgr* my_thd_mngr;
  Mutex lock;
  std::vector<unsigned long> mythreads;  // guarded by lock
};
