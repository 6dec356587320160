#include "ORV_Comm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "EventLog.h"
#include "MSG.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "QelEnv.h"
#include "Sig_Set.h"

std::atomic<bool> quitorvd{false};
bool resetScratchPads = false;
bool TOD_engineering_change = true;
bool daemonoption = false;
int setuptries = 0;
std::atomic<bool> hwserver_up{false};
timeval startup{};

std::list<vport_info> ORV_Comm::hwconfig;
HardwareTbl ORV_Comm::hwtbl;

// The handler stores into a lock-free atomic, which is safe in a signal
// handler; the log line is left to the thread that acts on the flag.
static_assert(std::atomic<bool>::is_always_lock_free);

namespace {

// Descriptor of the lock file; stays open, and the lock held, until the
// process ends.
int lockFd = -1;

std::atomic<bool> quitReported{false};
std::atomic<int> shutdownCause{static_cast<int>(ShutdownCause::None)};

// Seconds the shutdown gives the tasks to read their exit messages and end.
constexpr long kExitWaitSeconds = 5;

const char* causeText(ShutdownCause cause) {
  switch (cause) {
    case ShutdownCause::LostHwServer: return "the connection to the Hardware Server was lost";
    case ShutdownCause::ThreadStart: return "a task thread could not be started";
    case ShutdownCause::OutputLoop: return "the output loop could not wait for or send a message";
    case ShutdownCause::None: break;
  }
  return "";
}

}  // namespace

void quit_handler(int signo) {
  if (signo == SIGINT || signo == SIGQUIT) quitorvd.store(true);
}

bool quitRequested() {
  if (!quitorvd.load()) return false;
  if (!quitReported.exchange(true)) ORV_Glob::Log("ORV_Comm: Quit handler called");
  return true;
}

void ORV_Comm::NoteShutdownCause(ShutdownCause cause) {
  int none = static_cast<int>(ShutdownCause::None);
  shutdownCause.compare_exchange_strong(none, static_cast<int>(cause));
}

ShutdownCause ORV_Comm::GetShutdownCause() {
  return static_cast<ShutdownCause>(shutdownCause.load());
}

std::string commandLineText(int argc, char** argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    text += argv[i];
    text += ' ';
  }
  return text;
}

std::string bannerLine(int argc, char** argv) {
  return std::string("orvd - development release build date ") + __DATE__ + " " + __TIME__ +
         " startup options " + commandLineText(argc, argv);
}

void logSystemEvent(unsigned short event, const std::string& text) {
  try {
    SNSystemEventLog entry(event, "orv.comm", 1, 1, static_cast<int>(text.size() + 1),
                           text.c_str());
  } catch (...) {
    ORV_Glob::Log("Exception caught - could not write to the System Event Log.");
  }
}

int orv_exclusive() {
  std::string path = qel::qelPath("/var/qel/log/orvlock.lck");
  qel::makeParentDirs(path);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    ORV_Glob::Fatal("Error opening orvd daemon lockfile. orvd halted");
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ORV_Glob::Fatal("Another instance of orvd running! orvd halted");
    ::close(fd);
    return -1;
  }
  // "orvd pid = %5d" and its terminating NUL, at offset 0, no newline.
  char text[48];
  int n = std::snprintf(text, sizeof text, "orvd pid = %5d", static_cast<int>(::getpid()));
  if (n > 0 && static_cast<std::size_t>(n) < sizeof text) {
    if (::pwrite(fd, text, static_cast<std::size_t>(n) + 1, 0) != n + 1)
      ORV_Glob::Err("Could not write the process id into the orvd daemon lockfile");
  }
  lockFd = fd;

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGHUP, &ignore, nullptr);

  ORV_Glob::Log("orvd daemon operation started with file lockout");
  return 0;
}

int ORV_Comm::GetOptions(int argc, char** argv) {
  ORV_Glob::Trace("int ORV_Comm::GetOptions (int, char **)");
  std::string banner = bannerLine(argc, argv);

  ORV_Glob::logoption = true;
  ORV_Glob::frameoption = true;
  ORV_Glob::cspoption = true;
  ORV_Glob::commonlyoption = false;
  ORV_Glob::traceoption = false;
  ORV_Glob::mpresetoption = false;
  ORV_Glob::swrecovoption = false;

  int c;
  while ((c = ::getopt(argc, argv, "brvdescltmx")) != -1) {
    switch (c) {
      case 'b':
        ORV_Glob::frameoption = false;
        break;
      case 'v':
        ORV_Glob::traceoption = true;
        ORV_Glob::Log(banner);
        std::exit(0);
      case 'd':
        daemonoption = true;
        ORV_Glob::Log("Daemonize option selected");
        break;
      case 'e':
        TOD_engineering_change = false;
        ORV_Glob::Log("TOD EC option de-selected");
        break;
      case 's':
        resetScratchPads = true;
        break;
      case 'c':
        ORV_Glob::commonlyoption = true;
        ORV_Glob::Log("orvd - Running only ORV_Comm for communication testing.");
        break;
      case 'l':
        ORV_Glob::logoption = false;
        break;
      case 't':
        ORV_Glob::traceoption = true;
        break;
      case 'm':
        ORV_Glob::mpresetoption = true;
        break;
      case 'x':
        ORV_Glob::swrecovoption = true;
        break;
      default:  // -r and every letter outside the option string
        ORV_Glob::Log("Unknown option added to command line");
        break;
    }
  }

  ORV_Glob::Log(banner);

  if (daemonoption) {
    // Keeps the working directory and the standard descriptors; the parent
    // ends here with status 0.
    if (::daemon(1, 1) != 0) {
      ORV_Glob::Fatal("failed to create a daemon! orvd halted");
      return -1;
    }
  }

  // After detaching, so that the lock file names the daemon's process.
  if (orv_exclusive() != 0) {
    ORV_Glob::Fatal("Multiple orvds not allowed! orvd halted");
    return -1;
  }
  return 0;
}

int ORV_Comm::Setup() {
  ORV_Glob::Trace("int ORV_Comm::Setup ()");
  if (link().Init(ORV_Glob::hostname) != 0) {
    ORV_Glob::Err("Could not connect to the Hardware Server");
    return -1;
  }
  ORV_Glob::Log("Connected to Hardware Sever.");
  hwserver_up = true;
  // The daemon's identity: the address its frames carry.
  ORV_Glob::myip = link().getipaddr();
  return 0;
}

int ORV_Comm::ThreadStartup(const ORV_TaskSet& tasks) {
  ORV_Glob::Trace("int ORV_Comm::ThreadStartup ()");
  // Every thread created while the guard stands starts with the quit
  // signals blocked, so only the main thread takes them.
  Sig_Set quit;
  quit.addset(SIGINT);
  quit.addset(SIGQUIT);
  Sig_Guard blocked(&quit);

  if (ORV_Glob::commonlyoption) {
    ORV_Glob::Log("commonlyoption - dump the comm layer state");
    auto dump = Notice(QV_SYS_DUMPSTATE, loc_id_t(), SYS_MSGQ);
    XferLib::PutMsg(SYS_MSGQ, dump.release());
    ORV_Glob::Log("commonlyoption - run a sys_task script");
    auto script = Notice(QV_SYS_SCRIPT, loc_id_t(), SYS_MSGQ);
    XferLib::PutMsg(SYS_MSGQ, script.release());
  }

  auto start = [](const ORV_TaskSet::Entry& s) {
    if (s.task->open(nullptr) == 0) return true;
    ORV_Glob::Err(std::string("could not start thread - ") + s.name);
    return false;
  };
  for (const ORV_TaskSet::Entry& s : tasks.comm)
    if (!start(s)) return -1;
  if (ORV_Glob::commonlyoption) return 0;
  for (const ORV_TaskSet::Entry& s : tasks.rest)
    if (!start(s)) return -1;
  return 0;
}

int ORV_Comm::OutputProcess() {
  ORV_Glob::Trace("int ORV_Comm::OutputProcess ()");
  for (;;) {
    MSG* m = nullptr;
    bool more = false;
    // While it waits with nothing to send, a task that queues a request
    // may send it itself (SendSchedule::ClaimSending).
    if (xfer.GetMsg(m, &more, true) != 0 || m == nullptr) {
      if (errno == ECANCELED) {
        // A task's send failed; it has said so.
        hwserver_up = false;
        NoteShutdownCause(ShutdownCause::OutputLoop);
        return -1;
      }
      ORV_Glob::Fatal("GetReply failed on a mutex or queue waiting for a message");
      NoteShutdownCause(ShutdownCause::OutputLoop);
      return -1;
    }
    if (m->hw.msgtype == QV_ORVEXIT) {
      ORV_Glob::Log("a component is shutting down orv_daemon");
      delete m;
      xfer.Flush();
      return 0;
    }
    // Frames ready one behind the other go out in one write.
    if (xfer.SendMsg(m, more) != 0) {
      ORV_Glob::Fatal("Xfer.SendMsg failed sending a message");
      hwserver_up = false;
      NoteShutdownCause(ShutdownCause::OutputLoop);
      return -1;  // SendMsg has deleted the request
    }
  }
}

void ORV_Comm::dropLeftRequests(int keepQueue) {
  int dropped = 0;
  for (MSGQ* queue : {&link().waitQueue(), &link().activeQueue()}) {
    std::vector<MSG*> kept;
    MSG* m = nullptr;
    timeval none{0, 0};
    while (queue->MsgReady() && queue->GetMsg(m, &none) == 0 && m != nullptr) {
      // An exit message is still a thread's to read.
      if (m->hw.msgtype == QV_ORVEXIT || (keepQueue >= 0 && m->hw.id == keepQueue)) {
        kept.push_back(m);
      } else {
        delete m;
        ++dropped;
      }
    }
    // Back at the head, in their order: whatever a task queued meanwhile
    // waits behind them.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) queue->InsertMsg(*it);
  }
  if (dropped > 0)
    ORV_Glob::Log("ORV_Comm dropped " + std::to_string(dropped) +
                  " requests left unanswered by the tasks");
}

int ORV_Comm::Shutdown() {
  ORV_Glob::Trace("int ORV_Comm::Shutdown ()");
  if (ShutdownCause cause = GetShutdownCause(); cause != ShutdownCause::None)
    ORV_Glob::Err(std::string("ORV_Comm shutting down after a failure: ") + causeText(cause));

  ORV_Glob::Log("ORV_Comm sending QV_ORVEXIT to all tasks. ");
  for (int q = INIT_MSGQ; q <= COMM_MSGQ; ++q) {
    XferLib::PutMsg(q, Notice<MSG>(QV_ORVEXIT, loc_id_t(), q).release());
  }
  ORV_Glob::Log("All Task should exit in 5 seconds ... ");
  if (int left = ORV_Task::WaitForThreads(std::chrono::seconds(kExitWaitSeconds)); left > 0)
    ORV_Glob::Err("ORV_Comm: " + std::to_string(left) + " task threads have not ended");

  bool alone;
  {
    Guard g(ORV_Glob::lock);
    alone = ORV_Glob::HsRegLst.size() == 1;
  }
  if (hwserver_up && alone) CspDeregister();

  if (link().socket().close() != 0)
    ORV_Glob::Err("ORV failed to close socket to Calbrun");
  else
    ORV_Glob::Log("ORV closed socket to Calbrun");
  link().DumpStats();
  return 0;
}

void ORV_Comm::CspDeregister() {
  ORV_Glob::Trace("void ORV_Comm::CspDeregister ()");
  dropLeftRequests();
  for (const vport_info& entry : hwconfig) {
    if (entry.isabpa || entry.frame == 0) continue;
    PktLib pkt(COMM_MSGQ, link());
    pkt.OrvSetEvent(loc_id_t::make(entry.frame, entry.cage), 0, 0);
    MSG* answer = nullptr;
    int rc = 0;
    if (pkt.Pending() != 0) {
      // A task that has not ended yet may still be queueing requests: all
      // but this one go, so that it goes out first and alone.
      pkt.QueueRequests(0);
      dropLeftRequests(COMM_MSGQ);
      if (xfer.GetRequestLoop() != 0) rc = kStepLinkFailed;
    }
    if (rc == 0) rc = TakeAnswer(pkt, CSP_ORVSETEVENT, answer);
    if (rc == kStepLinkFailed) {
      // No further CSP can be reached.
      ORV_Glob::Err("Could not de-register for asyncs with this CSP");
      return;
    }
    if (rc != 0 || answer->GetRet() != 0)
      ORV_Glob::Err("Could not de-register for asyncs with this CSP");
    delete answer;
  }
}
