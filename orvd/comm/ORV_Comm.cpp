#include "ORV_Comm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "EventLog.h"
#include "ORV_Glob.h"
#include "QelEnv.h"

std::atomic<bool> quitorvd{false};
bool resetScratchPads = false;
bool TOD_engineering_change = true;
bool daemonoption = false;
int setuptries = 0;
bool hwserver_up = false;
timeval startup{};

namespace {

// Descriptor of the lock file; stays open, and the lock held, until the
// process ends.
int lockFd = -1;

}  // namespace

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
  if (xfer.Init() != 0) {
    ORV_Glob::Err("Could not connect to the Hardware Server");
    return -1;
  }
  ORV_Glob::Log("Connected to Hardware Sever.");
  hwserver_up = true;
  XferLib::getipaddr();
  return 0;
}
