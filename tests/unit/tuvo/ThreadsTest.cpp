/*
 * Exercises the locking, waiting, threading and signal wrappers against the real system calls,
 * mostly by comparing what one thread sees with what a second thread sees. Short-lived helper
 * threads are joined before the locks they use go out of scope, so captures by reference stay
 * valid. The spawn and task cases go further and read the library log, which the test environment
 * places below a temporary root. Signal cases change process-wide or thread-wide state and put it
 * back before they end.
 */
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "Condition.h"
#include "Mutex.h"
#include "Sig_Set.h"
#include "Task.h"
#include "Thread.h"
#include "TuvoTestEnv.h"

namespace {

TEST(Mutex, AcquireReleaseAndOwnership) {
  Mutex m;
  EXPECT_TRUE(m.initialised());
  EXPECT_FALSE(m.acquired());
  ASSERT_EQ(m.acquire(), 0);
  EXPECT_TRUE(m.acquired());
  // Another thread sees the lock held by someone else, not by itself.
  std::thread([&] { EXPECT_FALSE(m.acquired()); }).join();
  ASSERT_EQ(m.release(), 0);
  EXPECT_FALSE(m.acquired());
}

// Contention is reported only through the return value and result(). The marker 1234 in errno
// would be overwritten if the failure went through checkrc() as acquire() does.
TEST(Mutex, TryAcquireOnAHeldMutexLeavesErrnoAndTheHolder) {
  Mutex m;
  ASSERT_EQ(m.acquire(), 0);
  std::thread([&] {
    errno = 1234;
    EXPECT_EQ(m.try_acquire(), 0);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(m.result(), EBUSY);
    EXPECT_FALSE(m.acquired());
  }).join();
  EXPECT_TRUE(m.acquired());  // the failed attempt did not clear the holder
  ASSERT_EQ(m.release(), 0);
  // The holder gave the lock up two lines of state ago, so the same call that failed in the other
  // thread now yields 1 and records this thread.
  EXPECT_EQ(m.try_acquire(), 1);
  EXPECT_TRUE(m.acquired());
  EXPECT_EQ(m.release(), 0);
}

TEST(Mutex, RemovedMutexIsUnusable) {
  Mutex m;
  ASSERT_EQ(m.remove(), 0);
  EXPECT_EQ(m.acquire(), -1);
  EXPECT_EQ(m.release(), -1);
  EXPECT_EQ(m.remove(), -1);
  EXPECT_EQ(m.try_acquire(), 0);
  // The guard's acquire() returns -1 on a removed mutex, so its owner field starts at -1. It
  // therefore counts as not held, and neither release() nor its destructor reaches the mutex.
  Guard g(m);
  EXPECT_FALSE(g.locked());
  EXPECT_EQ(g.release(), -1);
}  // the destructor does not destroy the system mutex again

TEST(Guard, ReleasedExplicitlyReleasesOnce) {
  Recursive_Mutex m;  // a double release would show in the depth
  ASSERT_EQ(m.acquire(), 0);
  {
    // The depth goes from 1 to 2 here and back to 1 at the first g.release(). If the second
    // release or the destructor also reached the mutex, the depth would fall to 0 and the check
    // after the block would fail.
    Guard g(m);
    EXPECT_TRUE(g.locked());
    EXPECT_EQ(g.release(), 0);
    EXPECT_FALSE(g.locked());
    EXPECT_EQ(g.release(), -1);
  }
  EXPECT_TRUE(m.acquired());  // the outer hold survives guard and destructor
  EXPECT_EQ(m.release(), 0);
  // Only a thread other than the holder can show that the system mutex is free, since the holder
  // of a recursive mutex could take it again at any depth.
  std::thread([&] {
    EXPECT_EQ(m.try_acquire(), 1);
    EXPECT_EQ(m.release(), 0);
  }).join();
}

TEST(Recursive_Mutex, NeedsOneReleasePerAcquire) {
  Recursive_Mutex m;
  ASSERT_EQ(m.acquire(), 0);
  ASSERT_EQ(m.acquire(), 0);
  // A successful try_acquire() counts like acquire(): the depth is now 3, so the two releases that
  // follow leave 1 and the lock is still held against other threads.
  EXPECT_EQ(m.try_acquire(), 1);
  EXPECT_EQ(m.release(), 0);
  EXPECT_EQ(m.release(), 0);
  EXPECT_TRUE(m.acquired());
  std::thread([&] { EXPECT_EQ(m.try_acquire(), 0); }).join();
  EXPECT_EQ(m.release(), 0);
  EXPECT_FALSE(m.acquired());
}

TEST(Condition, ZeroTimeOutReturnsAtOnceAndSignalsAreNotRemembered) {
  Mutex m;
  Condition c(m);
  Guard g(m);
  EXPECT_EQ(c.signal(), 0);  // nobody waits: forgotten
  TimeVal zero(0, 0);
  errno = 0;
  // A zero time-out stays zero after scaling, so the deadline is the current monotonic time and
  // has passed when the wait begins. The earlier signal() would have to be stored for this to
  // return 0.
  EXPECT_EQ(c.wait(&zero), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_TRUE(m.acquired());  // held again after the wait
  EXPECT_EQ(c.waiters(), 0);
}

TEST(Condition, TimedAndUntimedWaitsWakeOnSignal) {
  // Both forms of wait run the same exchange. The flag is set and tested under the mutex, so a
  // producer that finishes first only makes the loop skip its wait, and no wake-up is lost.
  for (bool timed : {false, true}) {
    Mutex m;
    Condition c(m);
    bool ready = false;
    std::thread producer([&] {
      Guard g(m);
      ready = true;
      c.signal();
    });
    {
      Guard g(m);
      // A limit that is not meant to be reached: at the environment's scale of 20 it lasts three
      // seconds, and running into it gives -1 and fails the assertion.
      TimeVal minute(60, 0);
      while (!ready) ASSERT_EQ(c.wait(timed ? &minute : nullptr), 0);
      EXPECT_TRUE(m.acquired());
    }
    producer.join();
  }
}

TEST(Condition, HolderRecordStaysTrueAcrossAWaitThatOthersLockDuring) {
  Mutex m;
  Condition c(m);
  std::atomic<int> stage{0};
  std::thread other([&] {
    while (stage.load() == 0) std::this_thread::yield();
    Guard g(m);  // the waiter gave the mutex up
    EXPECT_TRUE(m.acquired());
    stage = 2;
    c.signal();
  });
  Guard g(m);
  // Set while the mutex is held, so the other thread can get past its Guard only once wait() has
  // given the mutex up. It then overwrites the holder record, which wait() must write afresh for
  // this thread on return.
  stage = 1;
  while (stage.load() != 2) c.wait();
  EXPECT_TRUE(m.acquired());
  g.release();
  other.join();
}

// Thread entry that reads the attributes the running thread really has and hands them back through
// the promise. A promise is used because a detached thread cannot be joined for its result. Both
// values stay at -1 if the attributes cannot be read, which matches none of the expected
// constants.
void* reportAttributes(void* arg) {
  auto* out = static_cast<std::promise<std::pair<int, int>>*>(arg);
  pthread_attr_t attr;
  int detach = -1, scope = -1;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getdetachstate(&attr, &detach);
    pthread_attr_getscope(&attr, &scope);
    pthread_attr_destroy(&attr);
  }
  out->set_value({detach, scope});
  return nullptr;
}

TEST(Thread, SpawnFlagsChooseDetachStateAndScopeAndAreLogged) {
  std::promise<std::pair<int, int>> joinable;
  unsigned long id = 0;
  ASSERT_EQ(Thread::spawn(reportAttributes, &joinable, 0, &id), 0);
  auto j = joinable.get_future().get();
  EXPECT_EQ(j.first, PTHREAD_CREATE_JOINABLE);
  EXPECT_EQ(Thread::join(id), 0);

  std::promise<std::pair<int, int>> detached;
  // The future is taken before the thread starts, and waiting on it also keeps the promise on this
  // stack alive until the value has been set.
  auto done = detached.get_future();
  ASSERT_EQ(Thread::spawn(reportAttributes, &detached, Thread::THREAD_DETATCHED | Thread::THREAD_SCOPE_SYSTEM, &id),
            0);
  auto d = done.get();
  EXPECT_EQ(d.first, PTHREAD_CREATE_DETACHED);
  EXPECT_EQ(d.second, PTHREAD_SCOPE_SYSTEM);

  std::string log = tuvotest::tuvoLog();
  // The newlines at both ends tie the match to a whole log line, and the hour group accepts 00 to
  // 12 only.
  const std::regex joinLine("\nThread::spawn - flags JOINABLE\\. \\[(0\\d|1[0-2]):[0-5]\\d:[0-5]\\d\\]\n");
  const std::regex detachLine("\nThread::spawn - flags DETACHED\\. \\[(0\\d|1[0-2]):[0-5]\\d:[0-5]\\d\\]\n");
  EXPECT_TRUE(std::regex_search(log, joinLine)) << log;
  EXPECT_TRUE(std::regex_search(log, detachLine)) << log;
}

// Task whose open() starts one thread with flags 0 and stores its id. The flag written by svc() is
// a plain bool: it may be read only after joining that thread, which orders the write before the
// read.
class CountingTask : public Task {
 public:
  int open(void*) override { return activate(0, &id); }
  int svc() override {
    ran = true;
    return 42;
  }
  unsigned long id = 0;
  bool ran = false;
};

TEST(Task, ActivateRunsSvcOnARecordedThread) {
  CountingTask task;
  ASSERT_EQ(task.open(nullptr), 0);
  void* status = nullptr;
  ASSERT_EQ(Thread::join(task.id, &status), 0);
  EXPECT_TRUE(task.ran);
  // The int returned by svc() comes back as the thread's exit status, packed into the pointer
  // value itself, so it is compared as an integer and must not be dereferenced.
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(status), 42);
  // The id is looked up after the join, so the manager's record has to outlast the thread.
  auto ids = ThreadMgr::instance()->threads();
  EXPECT_NE(std::find(ids.begin(), ids.end(), task.id), ids.end());
  EXPECT_EQ(ThreadMgr::instance(), ThreadMgr::instance());
  EXPECT_NE(tuvotest::tuvoLog().find("ThreadMgr::instance - allocate ThreadMgr = 0x"), std::string::npos);
}

sigset_t currentMask() {
  sigset_t now;
  // With a null new set the call changes nothing, whatever its first argument, and just reports
  // the calling thread's mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return now;
}

// SIGUSR1 is blocked beforehand so that a guard which merely unblocked everything on exit would be
// caught: it must put back the earlier mask, not an empty one.
TEST(Sig_Guard, BlocksAllAndRestoresTheEarlierMaskExactly) {
  Sig_Set before;
  before.addset(SIGUSR1);
  pthread_sigmask(SIG_BLOCK, before.sigset(), nullptr);
  {
    Sig_Guard all;
    sigset_t inside = currentMask();
    EXPECT_EQ(sigismember(&inside, SIGINT), 1);
    EXPECT_EQ(sigismember(&inside, SIGQUIT), 1);
    EXPECT_EQ(sigismember(&inside, SIGUSR2), 1);
    // A thread started meanwhile inherits the blocked mask.
    std::thread([] {
      sigset_t m = currentMask();
      EXPECT_EQ(sigismember(&m, SIGINT), 1);
    }).join();
  }
  sigset_t after = currentMask();
  EXPECT_EQ(sigismember(&after, SIGUSR1), 1);  // blocked before: stays blocked
  EXPECT_EQ(sigismember(&after, SIGUSR2), 0);
  EXPECT_EQ(sigismember(&after, SIGINT), 0);
  {
    Sig_Set quit;
    quit.addset(SIGINT);
    quit.addset(SIGQUIT);
    // Given a set, the guard blocks only those signals, so SIGUSR2 stays deliverable.
    Sig_Guard g(&quit);
    sigset_t m = currentMask();
    EXPECT_EQ(sigismember(&m, SIGINT), 1);
    EXPECT_EQ(sigismember(&m, SIGUSR2), 0);
  }
  pthread_sigmask(SIG_UNBLOCK, before.sigset(), nullptr);
}

// Written from a signal handler and read by the test, hence atomic.
std::atomic<int> caught{0};
void onSignal(int signo) { caught = signo; }

TEST(Sig_Action, InstallsAndRestoresActions) {
  // A null mask must give an empty sa_mask; the loop checks signals 1 to 31 one by one.
  Sig_Action none(onSignal, static_cast<sigset_t*>(nullptr), 0);
  for (int s = 1; s < 32; ++s) EXPECT_EQ(sigismember(&none.get()->sa_mask, s), 0);
  EXPECT_EQ(none.mask().is_member(SIGUSR1), 0);

  Sig_Set mask;
  mask.addset(SIGUSR2);
  Sig_Action act(onSignal, &mask, SA_RESTART);
  EXPECT_EQ(sigismember(&act.get()->sa_mask, SIGUSR2), 1);
  Sig_Action old;
  // The previous action is saved in old, which restore_action() needs later. The signal raised
  // next is handled in this thread before raise() returns, so the result can be checked without
  // waiting.
  ASSERT_EQ(act.register_action(SIGUSR1, &old), 0);
  EXPECT_EQ(old.handler(), SIG_DFL);
  ::raise(SIGUSR1);
  EXPECT_EQ(caught.load(), SIGUSR1);

  Sig_Action now;
  ASSERT_EQ(now.retrieve_action(SIGUSR1), 0);
  EXPECT_EQ(now.handler(), &onSignal);
  EXPECT_NE(now.getflags() & SA_RESTART, 0);
  ASSERT_EQ(act.restore_action(SIGUSR1, &old), 0);
  ASSERT_EQ(now.retrieve_action(SIGUSR1), 0);
  EXPECT_EQ(now.handler(), SIG_DFL);
}

}  // namespace
