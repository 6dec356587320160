// The daemon started for an end-to-end test, beside HwsimProcess, so that
// tests read like the scenario they check:
//
//   HwsimProcess hw(root, root.path("/generated.cluster"));
//   OrvdProcess orvd(root, hw);                    // against that hwsim
//   ASSERT_TRUE(orvd.waitForLog("ORV_Init.log", "state change PROCESS_SMAS -> OPERATIONAL"));
//   orvd.stop();
//
// The daemon runs in the test's root with an external-interface port of
// its own and a trace port nothing listens on, at the time scale given. One object per test thread; not thread safe.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace orvtest {

class HwsimProcess;

// The daemon's logs, by file name, as log() and waitForLog() take them.
inline constexpr const char* kCommLog = "ORV_Comm.log";
inline constexpr const char* kInitLog = "ORV_Init.log";
inline constexpr const char* kRouteLog = "ORV_Route.log";
inline constexpr const char* kRecovLog = "ORV_Recov.log";
inline constexpr const char* kEventLog = "eventlog.txt";
inline constexpr const char* kHwFile = "orvhw.cfg";  // what the console found of the hardware
// The state change the bring-up ends with, in kInitLog.
inline constexpr const char* kOperational = "ORV_Init state change PROCESS_SMAS -> OPERATIONAL";

// A log of a test's root by file name ("ORV_Init.log"): the text of
// "/var/qel/log/<name>", "" while it does not exist; and the wait until
// `text` occurs `times` times in it (false when the time ran out first).
// For the roots of consoles a test has already let go, and of tools;
// OrvdProcess::log and waitForLog read their own root's.
std::string logOf(const TempRoot& root, const std::string& name);
bool waitForLog(const TempRoot& root, const std::string& name, const std::string& text, int times = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(90));

// The daemon's settings file in a test's root ("/opt/qel/data/zovconfig.def").
inline constexpr const char* kDaemonSettings = "/opt/qel/data/zovconfig.def";

// Gives the root a settings file, unless it has one, in which a request
// the daemon sends lives at least kRequestLifetimeSeconds real seconds per
// queued request, whatever the time scale (and never less than the
// daemon's own 20 s, scaled): that 20 s becomes 0.2 s at the tests' scale
// of 100, which a loaded machine overruns in tests that do not test
// time-outs. OrvdProcess calls it; a test of the time-outs keeps the
// daemon's own lifetime by writing its own settings file first (an empty
// one will do).
inline constexpr int kRequestLifetimeSeconds = 5;
void giveRequestsTime(const TempRoot& root, const std::string& scale);

// How the daemon is started.
struct OrvdOptions {
  std::vector<std::string> args;           // the daemon's options
  std::string scale = "100";               // QEL_TIME_SCALE
  int tracePort = 0;                       // 0: a free port nothing listens on
  int extPort = 0;                         // 0: a free port
  std::map<std::string, std::string> env;  // added to (or replacing) the rest
  bool daemonDefaults = false;             // true: no settings file is written (giveRequestsTime)
  std::vector<std::string> wrap;           // a program the daemon runs under, with its options
};

class OrvdProcess {
 public:
  using Options = OrvdOptions;

  OrvdProcess(const TempRoot& root, const HwsimProcess& hw, Options options = {});
  OrvdProcess(const TempRoot& root, int hwPort, Options options = {});
  // Stops a daemon still running (stop()).
  ~OrvdProcess();
  OrvdProcess(const OrvdProcess&) = delete;
  OrvdProcess& operator=(const OrvdProcess&) = delete;

  // Interrupts the daemon (SIGINT) and waits for its exit; its status, or
  // nullopt when it did not end in `timeout` (it is then killed).
  std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // A log of the daemon's root, by file name ("ORV_Init.log"): the text of
  // "/var/qel/log/<name>", "" while it does not exist.
  std::string log(const std::string& name) const;
  // Waits until `text` occurs `times` times in the log; false when the time
  // ran out first.
  bool waitForLog(const std::string& name, const std::string& text, int times = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(90)) const;

  int extPort() const { return extPort_; }
  const TempRoot& root() const { return root_; }
  Child& child() { return *child_; }

  // The process itself, as Child has it.
  int pid() const { return child_->pid(); }
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return child_->wait(timeout);
  }
  bool running() { return child_->running(); }
  void signal(int sig) { child_->signal(sig); }
  std::string out() { return child_->out(); }
  std::string err() { return child_->err(); }

 private:
  const TempRoot& root_;
  int extPort_ = 0;
  std::unique_ptr<Child> child_;
};

}  // namespace orvtest
