/*
 * Starts and joins POSIX threads and keeps a process-wide list of ids. ThreadMgr::spawn calls
 * Thread::spawn under the manager's lock and records the id only on success, while threads()
 * copies the list under the same lock. Threads started directly through Thread::spawn do not
 * appear in the list.
 */
#include "Thread.h"

#include <cerrno>
#include <mutex>

#include "TuvoLog.h"

// The casts in spawn, join and self rely on this to carry an id both ways without loss.
static_assert(sizeof(pthread_t) == sizeof(unsigned long), "thread ids travel as unsigned long");

int Thread::spawn(void* (*func)(void*), void* arg, long flags, unsigned long* id) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  bool detached = (flags & THREAD_DETATCHED) != 0;
  tuvo::LogLine() << (detached ? "\nThread::spawn - flags DETACHED." : "\nThread::spawn - flags JOINABLE.")
                  << tuvo::stampSuffix();
  pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  // Linux offers only system scope; the result is not examined.
  pthread_attr_setscope(&attr, (flags & THREAD_SCOPE_SYSTEM) ? PTHREAD_SCOPE_SYSTEM : PTHREAD_SCOPE_PROCESS);
  pthread_t tid{};
  int code = pthread_create(&tid, &attr, func, arg);
  pthread_attr_destroy(&attr);
  if (code != 0) {
    // pthread functions return their error code rather than set errno, so it is copied there for
    // the caller.
    errno = code;
    return -1;
  }
  if (id != nullptr) *id = static_cast<unsigned long>(tid);
  return 0;
}

int Thread::join(unsigned long id, void** status) {
  int code = pthread_join(static_cast<pthread_t>(id), status);
  if (code != 0) {
    errno = code;
    return -1;
  }
  return 0;
}

unsigned long Thread::self() { return static_cast<unsigned long>(pthread_self()); }

ThreadMgr* ThreadMgr::my_thd_mngr = nullptr;

ThreadMgr* ThreadMgr::instance() {
  static std::once_flag once;
  // Concurrent first callers wait here until the pointer is set, so none of them returns null or
  // builds a second manager.
  std::call_once(once, [] {
    my_thd_mngr = new ThreadMgr;
    tuvo::LogLine() << "\nThreadMgr::instance - allocate ThreadMgr = " << static_cast<void*>(my_thd_mngr)
                    << "\n" << tuvo::stampSuffix();
  });
  return my_thd_mngr;
}

int ThreadMgr::spawn(void* (*func)(void*), void* arg, long flags, unsigned long* id) {
  tuvo::LogLine() << "";
  unsigned long own = 0;
  // The list needs the id even when the caller does not want it, so a local takes its place.
  unsigned long* where = id != nullptr ? id : &own;
  // Held across the spawn so that the id is recorded before anyone asks.
  Guard hold(lock);
  int r = Thread::spawn(func, arg, flags, where);
  if (r == 0) mythreads.push_back(*where);
  return r;
}

std::vector<unsigned long> ThreadMgr::threads() {
  Guard hold(lock);
  return mythreads;
}
