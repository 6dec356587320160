// The runtime's locks: tuvo::Mutex, its kinds Recursive_Mutex,
// ErrorCheck_Mutex and Adaptive_Mutex, and the scoped Guard. tuvo::Mutex is the one mutex type
// of the daemon and of the platform stand-ins below it: every lock is one of
// these (the table of every daemon lock in its order is in the README,
// "Locks"). The names are also declared outside the namespace, which is how
// the code names them.
//
// Mutex wraps a system mutex of the default kind (neither recursive nor
// error-checking) with one result convention: operations return 0 or -1,
// and on failure the system code is in errno. try_acquire() is the
// exception: 1 when it took the lock, 0 otherwise, with the raw system code
// left in the last result and errno untouched.
//
// acquired() tells whether the calling thread holds the lock. Ownership is
// recorded per thread, so a failed try_acquire in one thread never clears
// the record of the thread that holds the lock.
//
// The daemon's mutexes are long-lived (mostly static) objects shared by all
// threads; every member is safe to call from any thread. Construction is
// constant (a static Mutex is ready before any code runs; nothing happens at
// static construction). A Mutex is not recursive: a thread that holds it
// must not acquire it again; an ErrorCheck_Mutex refuses such an acquire
// (-1, errno EDEADLK) instead of hanging, for locks where a nested take is
// a broken invariant. Lock order: the README's table.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

class Condition;

namespace tuvo::detail {
inline constexpr pthread_mutex_t kPlainMutex = PTHREAD_MUTEX_INITIALIZER;
inline constexpr pthread_mutex_t kRecursiveMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
inline constexpr pthread_mutex_t kErrorCheckMutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
inline constexpr pthread_mutex_t kAdaptiveMutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
}  // namespace tuvo::detail

namespace tuvo {

class Mutex {
 public:
  constexpr Mutex() noexcept : mutex(tuvo::detail::kPlainMutex) {}
  virtual ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  virtual int acquire();
  virtual bool acquired();
  virtual int release();
  // Destroys the system mutex; the object is then only fit for destruction.
  virtual int remove();
  virtual int try_acquire();
  virtual pthread_mutex_t* get_mutex();

  // The result of the last system call made through the object: 0, -1 after
  // a failure (code in errno), or try_acquire's raw code.
  std::int32_t result() const { return rc.load(std::memory_order_relaxed); }
  bool initialised() const { return init != 0; }

 protected:
  // A system mutex of the kind its static initialiser gives.
  constexpr explicit Mutex(const pthread_mutex_t& initial) noexcept : mutex(initial) {}

 private:
  friend class ::Condition;
  int checkrc(int code);
  void noteAcquired();
  void noteReleased();

  pthread_mutex_t mutex;
  std::atomic<std::int32_t> rc{0};
  // Thread that holds the lock (valid while `locked`), and the depth of its
  // holding (a Recursive_Mutex counts; a Mutex stays at 1).
  std::atomic<bool> locked{false};
  std::atomic<pthread_t> holder{};
  int depth = 0;  // touched only by the holder
  std::int32_t init = 1;  // 0 once removed
};

// A mutex that its holder may acquire again; each acquire needs a release.
// Same result convention as Mutex.
class Recursive_Mutex : public Mutex {
 public:
  constexpr Recursive_Mutex() noexcept : Mutex(tuvo::detail::kRecursiveMutex) {}
};

// A mutex that refuses a second acquire by its holder: acquire() returns
// -1 with errno EDEADLK. Same result convention as Mutex.
class ErrorCheck_Mutex : public Mutex {
 public:
  constexpr ErrorCheck_Mutex() noexcept : Mutex(tuvo::detail::kErrorCheckMutex) {}
};

// A mutex whose waiter spins a short while before it sleeps: for the hot
// locks that several threads take many times a second and hold for a
// moment each (the transport's, the queues', the daemon log's), where a
// sleep and its wake-up cost far more than the wait. Same result
// convention as Mutex.
class Adaptive_Mutex : public Mutex {
 public:
  constexpr Adaptive_Mutex() noexcept : Mutex(tuvo::detail::kAdaptiveMutex) {}
};

// Holds a Mutex for the life of a block.
//
//   Guard g(qlock);
//   if (!g.locked()) return -1;
//
// A Guard belongs to the block and thread that made it.
class Guard {
 public:
  explicit Guard(Mutex& m) : mutex(&m), owner(m.acquire()) {}
  ~Guard() { release(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // True when the constructor's acquisition succeeded and no release since.
  bool locked() const { return owner != -1; }
  // Releases once: -1 when not held, else the mutex's release().
  int release();

 private:
  Mutex* mutex;
  std::int32_t owner;
};

}  // namespace tuvo

using tuvo::Adaptive_Mutex;
using tuvo::ErrorCheck_Mutex;
using tuvo::Guard;
using tuvo::Mutex;
using tuvo::Recursive_Mutex;
