// The script interpreter in the running daemon: `orvd -c` runs the script
// it finds in its working directory at start, writes the output file an
// engineer reads, hands the injected asyncs to the recovery queue, and runs
// on after STOP.
#include <signal.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <memory>
#include <string>

#include "HwsimControl.h"
#include "OrvdRun.h"
#include "QuorrinRun.h"
#include "TestSupport.h"

namespace {

using orvtest::Child;
using orvtest::HwsimProcess;
using orvtest::TempRoot;

const std::string kFixtures = ORV_SCRIPT_FIXTURES;

// A loaded machine can take its time; nothing here waits a fixed time.
constexpr std::chrono::seconds kGenerous{60};

std::string commLog(const TempRoot& root) { return orvtest::readFile(root.path("/var/qel/log/ORV_Comm.log")); }

TEST(ScriptInDaemon, ControlAndInjectionLinesGiveTheExpectedOutputFile) {
  TempRoot root;
  orvtest::writeFile(root.path("/orvtest.in"), orvtest::readFile(kFixtures + "/script-control.in"));
  HwsimProcess hw(root);
  Child orvd(orvtest::orvdArgs({"-c"}), orvtest::orvdEnv(root, hw.port()));
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return commLog(root).find(">>> PktTbl finished command execution <<<") != std::string::npos; },
      kGenerous))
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

bool finished(const TempRoot& root) {
  return orvtest::waitUntil(
      [&] { return commLog(root).find(">>> PktTbl finished command execution <<<") != std::string::npos; },
      kGenerous);
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST(ScriptInDaemon, HardwareLinesReachTheModelAndReadItBack) {
  TempRoot root;
  orvtest::writeFile(root.path("/orvtest.in"),
                     "SET 1 1\n"
                     "JWRITES 1a 12345678\n"
                     "JREAD 1a\n"
                     "JWRITE 1a 3 abcd\n"
                     "JWRITE 1a 12345678\n"
                     "SWSTAT\n"
                     "SET 2 5\n"
                     "SWRITE 1 2b000 1 80000000\n"
                     "SREAD 1 2b000\n"
                     "TWOPEN 3 0 8\n"
                     "TWRITE 3 0 8 7\n"
                     "TCLOSE 3\n"
                     "TROPEN 3\n"
                     "TREAD 3 0 8\n"
                     "TCLOSE 3\n"
                     "CSPRAW 1 7 28\n"
                     "CSPRAW 1 7\n"
                     "BPARAW\n"
                     "EGET\n"
                     "CECMTMS\n"
                     "STOP\n");
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  Child orvd(orvtest::orvdArgs({"-c"}), orvtest::orvdEnv(root, hw.port()));
  ASSERT_TRUE(finished(root)) << commLog(root);
  std::string out = orvtest::readFile(root.path("/orvtest.out"));
  EXPECT_FALSE(has(out, "TIMEOUT")) << out;
  EXPECT_EQ(hw.control().chipRegister(1, 1, 0, 0x1a), 0x12345678u);
  EXPECT_EQ(hw.control().chipRegister(1, 1, 3, 0x1a), 0xabcdu);
  EXPECT_EQ(hw.control().scom(2, 5, 1, 0x2b000), 0x0000000180000000ull);
  EXPECT_TRUE(has(out, "Sys_Task is decoding a JTag read reply: \nJtag Read OK \n")) << out;
  EXPECT_TRUE(has(out, "JWRITE: the line needs 3 numbers; nothing sent\n"));
  EXPECT_TRUE(has(out, "Switch Power Status OK\n"));
  EXPECT_TRUE(has(out, "SCOM Data: [0][0][0][1][80][0][0][0]\nCSP SCOM Read OK\n"));
  EXPECT_TRUE(has(out, "CSP Table Write OK\n"));
  EXPECT_TRUE(has(out, "Data: size=8\n0 - 0x7\n4 - 0x7\nCSP Table Read OK\n")) << out;
  EXPECT_TRUE(has(out, "CSP Raw packet size 3\n"));
  EXPECT_TRUE(has(out, "SYS_TASK: Received an error returncode = 10\n"));
  EXPECT_EQ(orvtest::countOf(out, "CSP Raw packet OK\n"), 2);
  EXPECT_TRUE(has(out, "BPARAW: no packet bytes on the line; nothing sent\n"));
  EXPECT_TRUE(has(out, "CSP Get Notification Settings OK\n"));
  EXPECT_TRUE(has(out, "CEC Get MTMS OK\n"));
  orvd.signal(SIGINT);
  EXPECT_EQ(orvd.wait(), 0) << commLog(root);
}

// A message that reaches the system queue during a reply wait is handled
// after the run: the state dump it asks for is written after the finished
// line, and the reply is still taken.
TEST(ScriptInDaemon, AQueuedRequestWaitsForTheEndOfTheRun) {
  TempRoot root;
  orvtest::writeFile(root.path("/orvtest.in"), "QUEUE 6 b8\nGETBPAFRAME 101\nSTOP\n");
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  Child orvd(orvtest::orvdArgs({"-c"}), orvtest::orvdEnv(root, hw.port()));
  ASSERT_TRUE(finished(root)) << commLog(root);
  std::string out = orvtest::readFile(root.path("/orvtest.out"));
  EXPECT_TRUE(has(out, "ReQueue q#6 msgtype 184\n")) << out;
  EXPECT_TRUE(has(out, "BPA Get Frame Number thru vport 101 OK\n")) << out;
  // The daemon dumps its state once before the script (-c); the queued
  // request is the second dump.
  const char* const dumped = "void Sys_Task::handle_dump (MSG *)";
  ASSERT_TRUE(orvtest::waitUntil([&] { return orvtest::countOf(commLog(root), dumped) >= 2; }, kGenerous))
      << commLog(root);
  EXPECT_TRUE(orvtest::fileExists(root.path("/var/qel/log/ORV_Comm.dump")));
  std::string log = commLog(root);
  EXPECT_LT(log.find(">>> PktTbl finished command execution <<<"), log.rfind(dumped));
  orvd.signal(SIGINT);
  EXPECT_EQ(orvd.wait(), 0) << commLog(root);
}

// A console's script request (quorrin orv -s) runs the script from its first
// line each time, with the repetition count the last run left in force;
// the injected asyncs reach the recovery task at the location SET chose.
TEST(ScriptInDaemon, QuorrinRunsTheScriptAndAgainFromItsFirstLine) {
  TempRoot root;
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  const int ext = orvtest::freePort();
  Child orvd(orvtest::orvdArgs(), orvtest::orvdEnv(root, hw.port(), "100", orvtest::freePort(), ext));
  // The daemon writes its default script at start; ours replaces it after.
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return orvtest::readFile(root.path("/orvtest.in")).find("# default script") != std::string::npos; },
      kGenerous));
  // The recovery task analyses nothing before the device database is ready.
  const std::string recov = root.path("/var/qel/log/ORV_Recov.log");
  ASSERT_TRUE(orvtest::waitUntil([&] { return has(orvtest::readFile(recov), "Device DB ready"); }, kGenerous));
  orvtest::writeFile(root.path("/orvtest.in"), "SET 1 1\nSWATTN 12 1234 3 55\nSET 2 5\nSMAORV 3 41 77\nLOOP 2\nSTOP\n");
  auto ask = [&] {
    Child q(orvtest::quorrinArgs({"orv", "-s"}), orvtest::quorrinEnv(root.dir(), ext));
    return orvtest::outcomeOf(q);
  };
  orvtest::QuorrinOutcome first = ask();
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "0\n");
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return orvtest::countOf(commLog(root), ">>> PktTbl finished command execution <<<") == 1; }, kGenerous));
  std::string out = orvtest::readFile(root.path("/orvtest.out"));
  EXPECT_EQ(orvtest::countOf(out, "Frame - 1 Cage - 1\n"), 1) << out;
  EXPECT_TRUE(has(out, "SwAttn chip12fecr1234 reg # 3:55\n"));
  EXPECT_TRUE(has(out, "SMA Error for ORV - Sma3 cspinfo A PRD-ORV 77\n"));
  orvtest::QuorrinOutcome second = ask();
  EXPECT_EQ(second.out, "0\n");
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return orvtest::countOf(commLog(root), ">>> PktTbl finished command execution <<<") == 2; }, kGenerous));
  out = orvtest::readFile(root.path("/orvtest.out"));
  // LOOP 2 from the first run holds: every line of the second runs twice.
  EXPECT_EQ(orvtest::countOf(out, "Frame - 1 Cage - 1\n"), 2) << out;
  EXPECT_EQ(orvtest::countOf(out, "SwAttn chip12"), 2);
  // The recovery task took the injected asyncs at SET's locations, with the
  // chip fields 2 and 3.
  EXPECT_TRUE(orvtest::waitUntil([&] { return has(orvtest::readFile(recov), "frame 1 cage 1 chip 2"); }, kGenerous))
      << orvtest::readFile(recov);
  EXPECT_TRUE(orvtest::waitUntil([&] { return has(orvtest::readFile(recov), "frame 2 cage 5 chip 3"); }, kGenerous))
      << orvtest::readFile(recov);
  orvd.signal(SIGINT);
  EXPECT_EQ(orvd.wait(kGenerous), 0) << commLog(root);
}

// The host script the daemon writes at start, run as the script: it ends
// with EXIT, which shuts the daemon down; every line is answered in time.
TEST(ScriptInDaemon, TheGeneratedHostScriptRunsToItsExit) {
  TempRoot root;
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  std::string hostScript;
  {
    Child first(orvtest::orvdArgs({"-c"}), orvtest::orvdEnv(root, hw.port()));
    ASSERT_TRUE(finished(root)) << commLog(root);
    DIR* d = ::opendir(root.dir().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind("orvtest.", 0) == 0 && name != "orvtest.in" && name != "orvtest.out") hostScript = name;
    }
    ::closedir(d);
    first.signal(SIGINT);
    ASSERT_EQ(first.wait(), 0);
  }
  ASSERT_FALSE(hostScript.empty());
  std::string script = orvtest::readFile(root.dir() + "/" + hostScript);
  ASSERT_TRUE(has(script, "EXIT")) << script;
  orvtest::writeFile(root.path("/orvtest.in"), script);
  ::unlink(root.path("/var/qel/log/ORV_Comm.log").c_str());
  Child second(orvtest::orvdArgs({"-c"}), orvtest::orvdEnv(root, hw.port()));
  EXPECT_EQ(second.wait(kGenerous), 0) << commLog(root);
  std::string out = orvtest::readFile(root.path("/orvtest.out"));
  EXPECT_FALSE(has(out, "TIMEOUT")) << out;
  EXPECT_FALSE(has(out, "unexpected reply")) << out;
  EXPECT_TRUE(has(out, "EXITING the ORV Daemon\n")) << out;
  EXPECT_TRUE(has(out, ">>> PktTbl finished command execution <<<\n"));
  // Every non-empty line of the script got its operation line.
  int lines = 0;
  std::size_t at = 0;
  while (at < script.size()) {
    std::size_t end = script.find('\n', at);
    if (end == std::string::npos) end = script.size();
    if (end > at) ++lines;
    at = end + 1;
  }
  EXPECT_EQ(orvtest::countOf(out, "Operation: "), lines) << out;
  EXPECT_EQ(orvtest::countOf(out, "Jtag Read OK"), orvtest::countOf(script, "JREAD"));
  EXPECT_EQ(orvtest::countOf(out, "CSP SCOM Read OK"), orvtest::countOf(script, "SREAD"));
}

}  // namespace
