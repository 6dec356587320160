#include "ORV_Task.h"

#include <string>

#include "MSG.h"
#include "Mutex.h"
#include "ORV_Glob.h"

namespace {

Mutex runningLock;
int running = 0;  // guarded by runningLock

}  // namespace

int ORV_Task::open(void*) {
  {
    Guard g(runningLock);
    ++running;
  }
  if (activate(kThreadFlags) == 0) return 0;
  Guard g(runningLock);
  --running;
  return -1;
}

ORV_Task::Running::~Running() {
  Guard g(runningLock);
  --running;
}

int ORV_Task::RunningThreads() {
  Guard g(runningLock);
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
