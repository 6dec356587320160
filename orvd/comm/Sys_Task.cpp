#include "Sys_Task.h"

#include <cerrno>

#include "MSG.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"

namespace {

constexpr std::uint8_t kMajorBpaReply = 0x80;
constexpr std::uint8_t kMajorCspReply = 0x40;

}  // namespace

int Sys_Task::close(unsigned int) { return 0; }

int Sys_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Sys_Task::svc ()");
  ORV_Glob::Log("SYS_TASK: Waiting a year to exit.");
  for (;;) {
    timeval hour{kIdleSeconds, 0};
    MSG* m = nullptr;
    if (pkt.GetMsg(m, &hour) != 0 || m == nullptr) {
      if (errno == ETIME || errno == ETIMEDOUT) {
        ORV_Glob::Log("SYS_TASK: No messages in the past hour.");
        continue;
      }
      ORV_Glob::Fatal("SYS_TASK: Fatal error, shutting down the system");
      pkt.ORVExit();
      return 0;
    }
    if (m->hw.msgtype == QV_ORVEXIT) {
      ORV_Glob::Log("SYS_TASK: Received an EXIT message.");
      delete m;
      return 0;
    }
    ORV_Glob::Log("SYS_TASK got an incoming packet");
    if (!ORV_Glob::isMyIp(m->hw.ip) &&
        (m->hw.major == kMajorBpaReply || m->hw.major == kMajorCspReply)) {
      ORV_Glob::Log("SYS_TASK: System Component rejects all broadcasts");
      delete m;
      continue;
    }
    switch (m->hw.msgtype) {
      case QV_SYS_SCRIPT: handle_script(m); break;
      case QV_SYS_DUMPSTATE: handle_dump(m); break;
      case QV_SYS_LOCKQ: handle_lockQ(m); break;
      case QV_SYS_UNLOCKQ: handle_unlockQ(m); break;
      default:
        ORV_Glob::Log("SYS_TASK got an unexpected incoming packet");
        ORV_Glob::LogMsg(m);
        delete m;
        break;
    }
  }
}

// Runs the script with the thread blocked; the request is deleted after
// the run.
void Sys_Task::handle_script(MSG* m) {
  ORV_Glob::Trace("void Sys_Task::handle_script (MSG *)");
  if (script)
    script->run();
  else
    ORV_Glob::Log("SYS_TASK: no script interpreter in this daemon; script request dropped");
  delete m;
}

// Writes "/var/qel/log/ORV_Comm.dump"; a file that cannot be written
// consumes the request without a dump.
void Sys_Task::handle_dump(MSG* m) {
  ORV_Glob::Trace("void Sys_Task::handle_dump (MSG *)");
  ORV_Comm::WriteStateDump();
  delete m;
}

void Sys_Task::handle_lockQ(MSG* m) {
  ORV_Glob::Trace("void Sys_Task::handle_lockQ (MSG *)");
  delete m;
}

void Sys_Task::handle_unlockQ(MSG* m) {
  ORV_Glob::Trace("void Sys_Task::handle_unlockQ (MSG *)");
  delete m;
}
