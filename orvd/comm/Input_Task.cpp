#include "Input_Task.h"

#include <algorithm>
#include <cstdint>

#include "MSG.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "Reactor.h"

int Input_Task::get_handle() { return xfer.transport().socket().get_handle(); }

int Input_Task::handle_close(int, unsigned int) {
  ORV_Glob::Trace("int Input_Task::handle_close (int, unsigned int)");
  return 0;
}

int Input_Task::handle_input(int) {
  // A task that asked for the socket is woken by what this read delivers:
  // it finds the socket free when it next waits. (The read lock keeps the
  // reads in turn meanwhile.)
  xfer.transport().InputYields();
  if (xfer.ReadArrived() == 0) return 0;
  lostConnection();
  return -1;
}

void Input_Task::lostConnection() {
  // The link is gone: nothing more can be sent or read on it. The socket
  // leaves the reactor so that the thread waits on its timer for the exit
  // message instead of finding the dead socket readable in every pass.
  hwserver_up = false;
  ORV_Comm::NoteShutdownCause(ShutdownCause::LostHwServer);
  ORV_Glob::Err("INPUT_TASK: lost the connection to the Hardware Server, shutting down the orv daemon");
  if (registered) {
    Reactor::instance()->remove_handler(this, READ_MASK);
    registered = false;
  }
  pkt.ORVExit();
}

void Input_Task::waitWhileTasksRead(Reactor& reactor) {
  // Not on the socket: a task reads it. This thread sleeps until the socket
  // may be its again or the link is found lost, and at most until the next
  // timer is due or as long as a task reads in one go (the exit message
  // and the quit flag are looked at in between), so the timer keeps its
  // pace.
  const TimeVal passStart = TimeVal::getMonoTime();
  std::int64_t wait = xfer.transport().linkSettings().mostReadMicros;
  TimeVal due;
  if (!reactor.timers().isempty() && reactor.timers().earliest_time(due) == 0) {
    const std::int64_t dueMicros = static_cast<std::int64_t>(due.sec()) * 1000000 + due.usec();
    wait = std::clamp<std::int64_t>(dueMicros, 0, wait);
  }
  if (wait > 0) xfer.transport().InputWaits(wait);
  if (!reactor.timers().isempty()) reactor.timers().expire_real(passStart, TimeVal(0, 0));
}

int Input_Task::handle_timeout(const TimeVal&, const void*) {
  xfer.PurgeTimeouts();
  return 0;
}

int Input_Task::handle_signal(int, siginfo_t*) { return 0; }

int Input_Task::close(unsigned int) { return 0; }

int Input_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Input_Task::svc ()");
  Reactor* reactor = Reactor::instance();
  registered = reactor->register_handler(this, READ_MASK) == 0;
  reactor->schedule_timer(this, nullptr, TimeVal(1, 0), TimeVal(1, 0));
  if (!registered) {
    // Without the socket in the reactor no reply can ever arrive.
    hwserver_up = false;
    ORV_Comm::NoteShutdownCause(ShutdownCause::LostHwServer);
    ORV_Glob::Err("INPUT_TASK: could not register the Hardware Server socket with the reactor");
    pkt.ORVExit();
  } else {
    ORV_Glob::Log("SYS Reactor - Input Handler registered - starting packet reception");
  }

  for (;;) {
    if (pkt.AsyncReady()) {
      timeval wait{0, 1};
      MSG* m = nullptr;
      if (pkt.GetAsync(m, &wait) == 0 && m != nullptr) {
        ORV_Glob::Log("INPUT_TASK: Got async message ");
        if (m->hw.msgtype == QV_ORVEXIT) {
          ORV_Glob::Log("INPUT_TASK: received EXIT message");
          delete m;
          break;
        }
        ORV_Glob::Log("INPUT_TASK: received illegal MSG, will delete it");
        delete m;
        continue;
      }
    }
    if (quitRequested()) {
      ORV_Glob::Log("INPUT_TASK: Caught interrupt signal, will exit.");
      pkt.ORVExit();
      break;
    }
    if (xfer.transport().ReaderLost()) {
      lostConnection();
      continue;
    }
    if (registered && !xfer.transport().InputReads()) {
      waitWhileTasksRead(*reactor);
      continue;
    }
    // Frames the start-up loop read beyond its own answer are not in the
    // socket any more, where the reactor would see them.
    if (registered && xfer.transport().Buffered()) {
      handle_input(get_handle());
      continue;
    }
    reactor->handle_events();
    xfer.transport().InputYields();
  }

  ORV_Glob::Log("INPUT_TASK: SYS_Reactor shutdown");
  if (registered) {
    reactor->remove_handler(this, READ_MASK);
    registered = false;
  }
  reactor->cancel_timer(this);
  return 0;
}
