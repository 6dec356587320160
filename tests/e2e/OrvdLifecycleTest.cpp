// The daemon's life against hwsim, as an operator meets it: it enumerates
// the ports, registers and learns whether it is master or backup, starts its
// threads, and ends cleanly on a quit signal or when the hardware server
// goes away; start-up failures end it with their own exit status.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "HwsimControl.h"
#include "OrvdProcess.h"
#include "TestSupport.h"

namespace {

using orvtest::HwsimProcess;
using orvtest::TempRoot;
using orvtest::kCommLog;
using orvtest::kEventLog;
using orvtest::kHwFile;
using orvtest::kInitLog;
using orvtest::kRecovLog;
using orvtest::kRouteLog;
using orvtest::OrvdProcess;
using ::testing::HasSubstr;
using ::testing::Not;

// The tasks that say in the daemon log that the exit message reached them
// (the init task's loop records it in the init log, the route and recovery
// tasks in their own logs, the external interface and the diagnostics trace
// it to the trace collector only; their packet libraries log the message
// taken).
const char* const kTasks[] = {"COMM_TASK", "SYS_TASK"};


// Each text occurs, after the previous one.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const std::string& l : lines) {
    std::size_t pos = text.find(l, at);
    if (pos == std::string::npos) return ::testing::AssertionFailure() << "missing, or out of order: " << l;
    at = pos + l.size();
  }
  return ::testing::AssertionSuccess();
}

// A daemon against `hw`, in `root`.
std::unique_ptr<OrvdProcess> startOrvd(const TempRoot& root, HwsimProcess& hw, std::vector<std::string> options = {},
                                 const std::string& scale = "100") {
  return std::make_unique<OrvdProcess>(root, hw, orvtest::OrvdOptions{.args = std::move(options), .scale = scale});
}


const char* const kRunning = "SYS Reactor - Input Handler registered - starting packet reception";

TEST(OrvdLifecycle, FirstInTheListIsMasterAndAQuitSignalEndsItCleanly) {
  for (int sig : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    TempRoot root;
    HwsimProcess hw(root);
    // At full time: the shutdown's 5 s for the tasks to end is long enough
    // on a loaded machine, and ends as soon as they have.
    auto orvd = startOrvd(root, hw, {}, "1");
    ASSERT_TRUE(orvtest::waitForLog(root, kCommLog, kRunning, 1, std::chrono::seconds(20))) << orvtest::logOf(root, kCommLog);
    EXPECT_THAT(orvtest::logOf(root, kEventLog), HasSubstr("SystemEvent 4023 orv.comm"));
    EXPECT_THAT(orvtest::logOf(root, kEventLog), Not(HasSubstr("4024")));

    // The hardware file holds every port the enumeration named.
    std::string log = orvtest::logOf(root, kCommLog);
    std::string cfg = orvtest::logOf(root, kHwFile);
    EXPECT_THAT(cfg, HasSubstr("STARTUP HARDWARE: "));
    int ports = orvtest::countOf(log, "This ZOV has a BPA vport ") + orvtest::countOf(log, "This ZOV has a CSP vport ");
    EXPECT_GT(ports, 0);
    EXPECT_EQ(orvtest::countOf(cfg, " at Vport "), ports) << cfg;
    EXPECT_TRUE(inOrder(log, {"int ORV_Comm::VPortMapping ()", "int ORV_Comm::Register ()",
                              "SNM operating as the Master Network Manager.", "int ORV_Comm::ThreadStartup ()"}));

    orvd->signal(sig);
    ASSERT_EQ(orvd->wait(), 0) << orvtest::logOf(root, kCommLog);
    log = orvtest::logOf(root, kCommLog);
    // The input thread's last line may come before or after the main
    // thread's first shutdown lines.
    EXPECT_TRUE(inOrder(log, {"INPUT_TASK: Caught interrupt signal, will exit.", "INPUT_TASK: SYS_Reactor shutdown"}));
    EXPECT_TRUE(inOrder(log, {"ORV_Comm: Quit handler called", "INPUT_TASK: Caught interrupt signal, will exit.",
                              "a component is shutting down orv_daemon",
                              "ORV_Comm sending QV_ORVEXIT to all tasks. ", "All Task should exit in 5 seconds ... ",
                              "ORV closed socket to Calbrun", "main thread exit with good status - return 0;"}));
    EXPECT_EQ(orvtest::countOf(log, "ORV_Comm: Quit handler called"), 1);
    for (const char* task : kTasks) EXPECT_THAT(log, HasSubstr(std::string(task) + ": Received an EXIT message."));
    EXPECT_THAT(orvtest::logOf(root, kInitLog),
                HasSubstr("ORV_Init: QV_ORVEXIT async msg received"));
    EXPECT_THAT(orvtest::logOf(root, kRouteLog),
                HasSubstr("OrvExit - Processing QV_ORVEXIT"));
    EXPECT_THAT(orvtest::logOf(root, kRecovLog),
                HasSubstr("ORV_Recovery Exiting Now."));
    EXPECT_THAT(log, HasSubstr("int PktLib::GetMsg (MSG *&, timeval *) QV_ORVEXIT for EXT_MSGQ"));
    EXPECT_THAT(log, HasSubstr(" QV_ORVEXIT for DIAGS_MSGQ"));
    EXPECT_THAT(log, Not(HasSubstr("task threads have not ended")));
    EXPECT_THAT(log, Not(HasSubstr("shutting down after a failure")));
    EXPECT_THAT(orvtest::logOf(root, kEventLog), HasSubstr("SystemEvent 4022 orv.comm \" orvd normal shutdown\""));
  }
}

TEST(OrvdLifecycle, AnotherConsoleFirstOrAnEmptyListMakesABackup) {
  struct Case {
    const char* name;
    const char* command;  // sent to hwsim before the daemon starts
  };
  for (const Case& c : {Case{"another console first", "reglist set 10.1.2.3/100/0"},
                        Case{"empty list", "fault oversize 1 major=0x20 value=0"}}) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    HwsimProcess hw(root);
    hw.control().command(c.command);
    auto orvd = startOrvd(root, hw);
    ASSERT_TRUE(orvtest::waitForLog(root, kCommLog, kRunning, 1, std::chrono::seconds(20))) << orvtest::logOf(root, kCommLog);
    EXPECT_THAT(orvtest::logOf(root, kCommLog), HasSubstr("ORV operating as a backup Network Manager."));
    EXPECT_THAT(orvtest::logOf(root, kEventLog), HasSubstr("SystemEvent 4024 orv.comm"));
    EXPECT_THAT(orvtest::logOf(root, kEventLog), Not(HasSubstr("4023")));
    EXPECT_EQ(orvd->stop(), 0) << orvtest::logOf(root, kCommLog);
  }
}

TEST(OrvdLifecycle, StartUpFailuresEndWithTheirOwnStatus) {
  struct Case {
    const char* fault;
    int status;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"error 1 major=0x20", 3,
       {"Return code error in Registration List reply. orvd halted", "Failed to register with Hardware Server.",
        "main thread exit on failure to register with calbrun - return 3;"}},
      {"close 1 major=0x20", 3,
       {"Failed to register with Hardware Server.", "main thread exit on failure to register with calbrun - return 3;"}},
      {"error 1 major=0x10 minor=0x1a", 4,
       {"ORV_Comm:VPortMapping had fatal error in querybpa", "Failed to setup virtual ports with the Hardware Server.",
        "main thread exit on failure to setup calbrun vports - return 4;"}},
      {"error 1 major=0x10 minor=0x17", 4,
       {"ORV_Comm:VPortMapping had fatal error in querycsp",
        "main thread exit on failure to setup calbrun vports - return 4;"}},
      // No answer: the request times out (code 2) and the side fails.
      {"drop 1 major=0x10 minor=0x1a", 4,
       {"XferLib::GetRequestLoop timed out waiting for a message.", "ORV_Comm:VPortMapping had fatal error in querybpa",
        "main thread exit on failure to setup calbrun vports - return 4;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    TempRoot root;
    // The daemon's own request lifetime: the last case is its time-out.
    root.write(orvtest::kDaemonSettings, "");
    HwsimProcess hw(root);
    hw.control().fault(c.fault);
    auto orvd = startOrvd(root, hw);
    ASSERT_EQ(orvd->wait(), c.status) << orvtest::logOf(root, kCommLog);
    std::string log = orvtest::logOf(root, kCommLog);
    EXPECT_TRUE(inOrder(log, c.lines));
    EXPECT_THAT(log, Not(HasSubstr(kRunning)));
    EXPECT_THAT(orvtest::logOf(root, kEventLog), Not(HasSubstr("4022")));
    EXPECT_EQ(orvtest::fileExists(root.path("/var/qel/log/orvhw.cfg")), c.status == 3);
  }
}

TEST(OrvdLifecycle, LosingTheHardwareServerShutsDownQuietlyAndIdle) {
  TempRoot root;
  HwsimProcess hw(root);
  // Real time: the shutdown's five-second wait is long enough to watch.
  // The communication layer alone: no bring-up traffic, so the daemon is
  // idle and only the input thread can notice the loss.
  auto orvd = startOrvd(root, hw, {"-c"}, "1");
  ASSERT_TRUE(orvtest::waitForLog(root, kCommLog, kRunning, 1, std::chrono::seconds(20))) << orvtest::logOf(root, kCommLog);

  hw.child().signal(SIGKILL);
  ASSERT_TRUE(orvtest::waitForLog(root, kCommLog, "All Task should exit in 5 seconds ... ", 1, std::chrono::seconds(20))) << orvtest::logOf(root, kCommLog);
  long before = orvtest::cpuTicks(orvd->pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long after = orvtest::cpuTicks(orvd->pid());
  ASSERT_GE(before, 0);
  // Waiting for the tasks costs next to nothing; a thread spinning on the
  // dead socket would burn the whole two seconds.
  EXPECT_LT(after - before, ::sysconf(_SC_CLK_TCK) / 2);

  ASSERT_EQ(orvd->wait(), 0) << orvtest::logOf(root, kCommLog);
  std::string log = orvtest::logOf(root, kCommLog);
  EXPECT_TRUE(inOrder(log, {"INPUT_TASK: lost the connection to the Hardware Server",
                            "a component is shutting down orv_daemon",
                            "ORV_Comm shutting down after a failure: the connection to the Hardware Server was lost",
                            "ORV_Comm sending QV_ORVEXIT to all tasks. ", "INPUT_TASK: received EXIT message",
                            "main thread exit with good status - return 0;"}));
  EXPECT_THAT(log, Not(HasSubstr("void ORV_Comm::CspDeregister ()")));
  EXPECT_THAT(log, Not(HasSubstr("Quit handler called")));
  EXPECT_THAT(orvtest::logOf(root, kEventLog), HasSubstr("SystemEvent 4022 orv.comm"));
}

TEST(OrvdLifecycle, CommunicationLayerOnlyRunsThreeThreads) {
  TempRoot root;
  HwsimProcess hw(root);
  // At full time, so that the system task has the shutdown's whole 5 s to
  // serve what was queued before its exit message.
  auto orvd = startOrvd(root, hw, {"-c"}, "1");
  ASSERT_TRUE(orvtest::waitForLog(root, kCommLog, kRunning, 1, std::chrono::seconds(20))) << orvtest::logOf(root, kCommLog);
  ASSERT_EQ(orvd->stop(), 0) << orvtest::logOf(root, kCommLog);

  std::string log = orvtest::logOf(root, kCommLog);
  EXPECT_TRUE(inOrder(log, {"commonlyoption - dump the comm layer state", "commonlyoption - run a sys_task script",
                            "SYS_TASK: Waiting a year to exit.", "SYS_TASK got an incoming packet",
                            "void Sys_Task::handle_dump (MSG *)", "SYS_TASK got an incoming packet",
                            "void Sys_Task::handle_script (MSG *)"}));
  EXPECT_THAT(log, HasSubstr("SYS_TASK: Received an EXIT message."));
  EXPECT_THAT(log, HasSubstr("COMM_TASK: Received an EXIT message."));
  for (const char* task : {"INIT_TASK", "ROUTE_TASK", "RECOV_TASK", "EXT_TASK", "DIAGS_TASK"})
    EXPECT_THAT(log, Not(HasSubstr(std::string(task) + ":")));
  EXPECT_THAT(log, Not(HasSubstr("int Ext_Task::svc ()")));
  std::string tuvo = orvtest::logOf(root, "ORV_Tuvo.log");
  EXPECT_EQ(orvtest::countOf(tuvo, "Thread::spawn - flags DETACHED."), 3) << tuvo;
}

}  // namespace
