/*
 * Runs the system thread's loop, which waits for one message at a time, handles exits and foreign
 * replies itself and passes the rest to the handler the table has for their type. A wait that
 * times out is logged and begun again, while any other failed wait calls ORVExit and ends the
 * loop. Handlers run on this same thread, so an exit message is seen only after the handler before
 * it has returned.
 */
#include "Sys_Task.h"

#include <cerrno>
#include <memory>

#include "MSG.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"

namespace {

constexpr std::uint8_t kMajorBpaReply = 0x80;
constexpr std::uint8_t kMajorCspReply = 0x40;

}  // namespace

DispatchTable<Sys_Task> Sys_Task::MakeHandlers() {
  return DispatchTable<Sys_Task>{
      {QV_SYS_SCRIPT, &Sys_Task::handle_script},
      {QV_SYS_DUMPSTATE, &Sys_Task::handle_dump},
      {QV_SYS_LOCKQ, &Sys_Task::handle_lockQ},
      {QV_SYS_UNLOCKQ, &Sys_Task::handle_unlockQ},
  };
}

int Sys_Task::close(unsigned int) { return 0; }

int Sys_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Sys_Task::svc ()");
  ORV_Glob::Log("SYS_TASK: Waiting a year to exit.");
  for (;;) {
    timeval hour{kIdleSeconds, 0};
    MSG* raw = nullptr;
    if (pkt.GetMsg(raw, &hour) != 0 || raw == nullptr) {
      if (errno == ETIME || errno == ETIMEDOUT) {
        ORV_Glob::Log("SYS_TASK: No messages in the past hour.");
        continue;
      }
      ORV_Glob::Fatal("SYS_TASK: Fatal error, shutting down the system");
      pkt.ORVExit();
      return 0;
    }
    // Owned from here on, so the early exits below delete the message too.
    std::unique_ptr<MSG> m(raw);
    // Tested before the address check, so an exit message ends the loop whatever its address or
    // major code.
    if (m->hw.msgtype == QV_ORVEXIT) {
      ORV_Glob::Log("SYS_TASK: Received an EXIT message.");
      return 0;
    }
    ORV_Glob::Log("SYS_TASK got an incoming packet");
    // Both conditions must hold: a message with major 0x40 from another address is dropped here,
    // while one with major 0xA0 from that address still goes to the table.
    if (!ORV_Glob::isMyIp(m->hw.ip) &&
        (m->hw.major == kMajorBpaReply || m->hw.major == kMajorCspReply)) {
      ORV_Glob::Log("SYS_TASK: System Component rejects all broadcasts");
      continue;
    }
    if (const auto h = handlers.find(m->hw.msgtype)) {
      (this->*h)(m.get());
    } else {
      ORV_Glob::Log("SYS_TASK got an unexpected incoming packet");
      ORV_Glob::LogMsg(m.get());
    }
  }
}

// Runs the script with the thread blocked; the loop deletes the request
// after the run.
void Sys_Task::handle_script(MSG*) {
  ORV_Glob::Trace("void Sys_Task::handle_script (MSG *)");
  if (script)
    script->run();
  else
    ORV_Glob::Log("SYS_TASK: no script interpreter in this daemon; script request dropped");
}

// Writes "/var/qel/log/ORV_Comm.dump"; a file that cannot be written
// consumes the request without a dump.
void Sys_Task::handle_dump(MSG*) {
  ORV_Glob::Trace("void Sys_Task::handle_dump (MSG *)");
  ORV_Comm::WriteStateDump(pkt.transport());
}

void Sys_Task::handle_lockQ(MSG*) {
  ORV_Glob::Trace("void Sys_Task::handle_lockQ (MSG *)");
}

void Sys_Task::handle_unlockQ(MSG*) {
  ORV_Glob::Trace("void Sys_Task::handle_unlockQ (MSG *)");
}
