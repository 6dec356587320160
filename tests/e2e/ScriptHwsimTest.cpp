// The script interpreter in the running daemon: `orvd -c` runs the script
// it finds in its working directory at start, writes the output file an
// engineer reads, hands the injected asyncs to the recovery queue, and runs
// on after STOP.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HwsimControl.h"
#include "OrvdRun.h"
#include "TestSupport.h"

namespace {

using orvtest::Child;
using orvtest::HwsimProcess;
using orvtest::TempRoot;

const std::string kFixtures = ORV_SCRIPT_FIXTURES;

std::string commLog(const TempRoot& root) { return orvtest::readFile(root.path("/var/qel/log/ORV_Comm.log")); }

TEST(ScriptInDaemon, ControlAndInjectionLinesGiveTheExpectedOutputFile) {
  TempRoot root;
  orvtest::writeFile(root.path("/orvtest.in"), orvtest::readFile(kFixtures + "/script-control.in"));
  HwsimProcess hw(root);
  Child orvd(orvtest::orvdArgs({"-c"}), orvtest::orvdEnv(root, hw.port()));
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return commLog(root).find(">>> PktTbl finished command execution <<<") != std::string::npos; }))
      << commLog(root);
  EXPECT_EQ(orvtest::readFile(root.path("/orvtest.out")), orvtest::readFile(kFixtures + "/script-control.out"));
  std::string log = commLog(root);
  EXPECT_NE(log.find("SYS_TASK: PktTbl is executing command SWATTN"), std::string::npos);
  EXPECT_NE(log.find("SYS_TASK: PktTbl: set Is not a valid command to execute!"), std::string::npos);
  // The two injected asyncs went to the recovery queue.
  EXPECT_EQ(orvtest::countOf(log, "from  SYS_MSGQ to RECOV_MSGQ"), 2) << log;
  // STOP keeps the daemon running: it still ends cleanly on a quit signal.
  orvd.signal(SIGINT);
  EXPECT_EQ(orvd.wait(), 0) << commLog(root);
}

}  // namespace
