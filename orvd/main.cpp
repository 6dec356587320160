// Entry of the network manager daemon: the start-up sequence of the main
// thread, step by step, and the exit status that tells how it ended
// (0 normal, also after a failed thread start or output loop; 1 options,
// detach or lock failed; 2 no hardware server; 3 registration failed;
// 4 port discovery failed).
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "InitGlobals.h"
#include "LogRegistry.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "ORV_Link.h"
#include "ORV_Startup.h"
#include "ORV_Task.h"
#include "ORV_Tasks.h"
#include "RouteLogging.h"
#include "Sig_Set.h"
#include "TimeScale.h"
#include "Transport.h"
#include "TuvoLog.h"
#include "TuvoLogFile.h"

namespace {

// Connects to the hardware server: up to three attempts, 30 s apart.
int connectHardwareServer(ORV_Comm& orv) {
  for (;;) {
    if (orv.Setup() == 0) return 0;
    if (++setuptries >= ORV_Comm::kSetupTries) return -1;
    ORV_Glob::Err("Failed to connected to the Hardware Server, will retry in 30 secs.");
    tuvo::scaledSleep(std::chrono::seconds(ORV_Comm::kSetupRetrySeconds));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Under a file-size limit a write past it must fail (EFBIG), as on a
  // full disk, not end the daemon: before the first line is written.
  Sig_Action ignoreFileSize(SIG_IGN);
  ignoreFileSize.register_action(SIGXFSZ);
  qel::useTuvoLog();  // the reactor and socket library's log
  orvStartup();
  ORV_Glob::Trace("int main (int, char **)");
  // The transport's settings are read before it is built. A failed step
  // leaves defaults; the daemon goes on.
  LinkSettings settings;
  ORV_Glob::startup(settings);
  // The daemon's transport, handed from here to every part that sends or
  // reads, and the task set on it.
  Transport& link = orvTransport(settings);
  initCoreStartup(link);  // the bring-up's process-wide objects

  ORV_Comm orv(link);
  ::gettimeofday(&startup, nullptr);

  // A peer that closes its end must not kill the daemon on the next write:
  // the write fails instead and the failure is handled where it happens.
  Sig_Action ignorePipe(SIG_IGN);
  ignorePipe.register_action(SIGPIPE);

  logSystemEvent(4021, commandLineText(argc, argv));

  if (orv.GetOptions(argc, argv) != 0) {
    ORV_Glob::Fatal("Failed getting some command line options.");
    ORV_Glob::Log("main thread exit with bad status - return 1;");
    return 1;
  }
  // Once detached (a forked child would not have the writer threads): the
  // logs' lines are written in the background from here on, and every
  // line is in its file before the process ends.
  // Every log the daemon writes is registered by then (the route log once
  // opened here).
  openRouteLog();
  qel::writeLogsInBackground();
  std::atexit(qel::drainLogs);

  // The recovery unit's log exists whether or not its thread runs (-c).
  ORV_Tasks& tasks = orvTasks(link);
  tasks.ORV_Recov.startup();

  if (connectHardwareServer(orv) != 0) {
    ORV_Glob::Fatal("Failed all retries to Connected to the Hardware Server.");
    ORV_Glob::Log("main thread exit on failure to open calbrun socket - return 2;");
    return 2;
  }

  Sig_Action quit(quit_handler);
  quit.register_action(SIGINT);
  quit.register_action(SIGQUIT);

  // Discovery counts as master, so that the master-only requests go out.
  ORV_Glob::setSNM(true);
  if (orv.VPortMapping() != 0) {
    ORV_Glob::Fatal("Failed to setup virtual ports with the Hardware Server.");
    ORV_Glob::Log("main thread exit on failure to setup calbrun vports - return 4;");
    return 4;
  }
  if (orv.Register() != 0) {
    ORV_Glob::Fatal("Failed to register with Hardware Server.");
    ORV_Glob::Log("main thread exit on failure to register with calbrun - return 3;");
    return 3;
  }

  if (orv.ThreadStartup(tasks.set()) != 0) {
    ORV_Glob::Fatal("Failed to start all threads");
    ORV_Comm::NoteShutdownCause(ShutdownCause::ThreadStart);
  } else if (orv.OutputProcess() != 0) {
    ORV_Glob::Err("Failed in OutputProcess to send MSGs to the Hardware Server.");
  }
  orv.Shutdown();

  logSystemEvent(4022, " orvd normal shutdown");
  ORV_Glob::Log("main thread exit with good status - return 0;");
  // A task thread still busy with its queue (told to exit, it ends when it
  // reads the message) may still use the process-wide objects: the process
  // then ends without destroying them under it. The logs are drained first,
  // and what the C streams hold.
  if (ORV_Task::RunningThreads() > 0) {
    qel::drainLogs();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
