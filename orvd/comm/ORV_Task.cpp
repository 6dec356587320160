#include "ORV_Task.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "Condition.h"
#include "MSG.h"
#include "Mutex.h"
#include "NeverDestroyed.h"
#include "ORV_Glob.h"
#include "TimeScale.h"
#include "TimeVal.h"

namespace {

// The lock of `running` and the signal of its end are built on first use,
// not at static construction, and never destroyed: a detached task thread
// that outlives the main thread may still take the lock and signal while
// the process's static destructors run.
Mutex& runningLock() {
  static tuvo::NeverDestroyed<Mutex> lock;
  return *lock;
}
int running = 0;  // guarded by runningLock()

// Signalled under runningLock() when `running` reaches zero.
Condition& allEnded() {
  static tuvo::NeverDestroyed<Condition> ended(runningLock());
  return *ended;
}

}  // namespace

int ORV_Task::open(void*) {
  {
    Guard g(runningLock());
    ++running;
  }
  if (activate(kThreadFlags) == 0) return 0;
  Guard g(runningLock());
  --running;
  return -1;
}

ORV_Task::Running::~Running() {
  Guard g(runningLock());
  if (--running == 0) allEnded().broadcast();
}

int ORV_Task::RunningThreads() {
  Guard g(runningLock());
  return running;
}

int ORV_Task::WaitForThreads(std::chrono::seconds timeout) {
  const TimeVal deadline = TimeVal::getMonoTime() + TimeVal::fromMicros(tuvo::scaled(timeout).count());
  Guard g(runningLock());
  while (running > 0) {
    const std::int64_t left = (deadline - TimeVal::getMonoTime()).toMicros();
    if (left <= 0) break;
    // The condition divides its time-out by the scale: give it the real
    // time left times the scale, so a wake-up without the end never
    // stretches the bound.
    TimeVal wait = TimeVal::fromMicros(static_cast<std::int64_t>(static_cast<double>(left) * tuvo::timeScale()));
    if (allEnded().wait(&wait) != 0 && errno != ETIMEDOUT) break;
  }
  return running;
}

int ORV_Task::svc() { return 0; }

int ORV_Task::close(unsigned int) { return 0; }

int ORV_Task::serveUntilExit(const char* name) {
  for (;;) {
    MSG* m = nullptr;
    if (pkt.GetMsg(m, nullptr) != 0 || m == nullptr) {
      ORV_Glob::Fatal(std::string(name) + ": Fatal error on its message queue, shutting down the system");
      pkt.ORVExit();
      return -1;
    }
    if (m->hw.msgtype == QV_ORVEXIT) {
      ORV_Glob::Log(std::string(name) + ": Received an EXIT message.");
      delete m;
      return 0;
    }
    ORV_Glob::Log(std::string(name) + ": not yet handled, deleted: " + m->msgtypestr());
    delete m;
  }
}
