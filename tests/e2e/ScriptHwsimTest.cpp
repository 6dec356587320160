// The script interpreter in the running daemon: `orvd -c` runs the script
// it finds in its working directory at start, writes the output file an
// engineer reads, hands the injected asyncs to the recovery queue, and runs
// on after STOP.

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ClusterScenario.h"
#include "QuorrinRun.h"
#include "TestSupport.h"

namespace {

using orvtest::Child;
using orvtest::HwsimProcess;
using orvtest::TempRoot;
using orvtest::kCommLog;
using orvtest::kInitLog;
using orvtest::OrvdProcess;

const std::string kFixtures = ORV_SCRIPT_FIXTURES;
const char* const kFinished = ">>> PktTbl finished command execution <<<";

// A loaded machine can take its time; nothing here waits a fixed time.
constexpr std::chrono::seconds kGenerous{60};

TEST(ScriptInDaemon, ControlAndInjectionLinesGiveTheExpectedOutputFile) {
  TempRoot root;
  orvtest::writeFile(root.path("/orvtest.in"), orvtest::readFile(kFixtures + "/script-control.in"));
  HwsimProcess hw(root);
  OrvdProcess orvd(root, hw.port(), {.args = {"-c"}});
  ASSERT_TRUE(orvd.waitForLog(kCommLog, kFinished, 1, kGenerous)) << orvtest::logOf(root, kCommLog);
  EXPECT_EQ(orvtest::readFile(root.path("/orvtest.out")), orvtest::readFile(kFixtures + "/script-control.out"));
  std::string log = orvtest::logOf(root, kCommLog);
  EXPECT_NE(log.find("SYS_TASK: PktTbl is executing command SWATTN"), std::string::npos);
  EXPECT_NE(log.find("SYS_TASK: PktTbl: set Is not a valid command to execute!"), std::string::npos);
  // The two injected asyncs went to the recovery queue.
  EXPECT_EQ(orvtest::countOf(log, "from  SYS_MSGQ to RECOV_MSGQ"), 2) << log;
  // STOP keeps the daemon running: it still ends cleanly on a quit signal.
  EXPECT_EQ(orvd.stop(), 0) << orvtest::logOf(root, kCommLog);
}

bool finished(const TempRoot& root) { return orvtest::waitForLog(root, kCommLog, kFinished, 1, kGenerous); }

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
                     "TROPEN 5\n"
                     "TREAD 5 0 10\n"
                     "TCLOSE 5\n"
                     "CSPRAW 1 7 28\n"
                     "CSPRAW 1 7\n"
                     "BPARAW\n"
                     "EGET\n"
                     "CECMTMS\n"
                     "STOP\n");
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  OrvdProcess orvd(root, hw.port(), {.args = {"-c"}});
  ASSERT_TRUE(finished(root)) << orvtest::logOf(root, kCommLog);
  std::string out = orvtest::readFile(root.path("/orvtest.out"));
  EXPECT_FALSE(has(out, "TIMEOUT")) << out;
  EXPECT_EQ(hw.control().chipRegister(1, 1, 0, 0x1a), 0x12345678u);
  EXPECT_EQ(hw.control().chipRegister(1, 1, 3, 0x1a), 0xabcdu);
  EXPECT_EQ(hw.control().scom(2, 5, 1, 0x2b000), 0x0000000180000000ull);
  EXPECT_TRUE(has(out, "Sys_Task is decoding a JTag read reply: \nJtag Read OK \n")) << out;
  // The register JREAD read back stands in its reply's dump.
  const std::size_t jread = out.find("Operation: JREAD 1a");
  ASSERT_NE(jread, std::string::npos);
  EXPECT_TRUE(has(out.substr(jread, out.find("Jtag Read OK", jread) - jread), "12345678")) << out;
  // TREAD 5 0 10: two 64-bit route entries.
  const std::size_t routes = out.find("Operation: TREAD 5 0 10");
  ASSERT_NE(routes, std::string::npos);
  const std::string routeLines = out.substr(routes, out.find("CSP Table Read OK\n", routes) - routes);
  EXPECT_EQ(orvtest::countOf(routeLines, "\n0x"), 2) << routeLines;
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
  // CSPRAW 1 7 28 went out as a raw CSP get of resource 7, opcode 0x28,
  // with no data (the daemon's own raw requests ask for the CEC's name).
  std::vector<std::vector<std::uint8_t>> raws;
  for (const auto& f : hw.control().record()) {
    const std::vector<std::uint8_t> p = f.payload();
    if (f.msgtype() == 4 && f.frame() == 2 && f.cage() == 5 && p.size() >= 8 && p[7] != 2) raws.push_back(p);
  }
  ASSERT_EQ(raws.size(), 1u);
  EXPECT_EQ(raws[0], (std::vector<std::uint8_t>{0x80, 0, 0, 0, 0, 1, 7, 0x28}));
  EXPECT_EQ(orvd.stop(), 0) << orvtest::logOf(root, kCommLog);
}

// The adapter lines of the service processor: the network manager
// information, a service packet sent round the adapter's loopback and read
// back, and a link verification; hwsim's record holds each frame with the
// route and data the line names.
TEST(ScriptInDaemon, AdapterLinesCarryTheirRoutesToTheModel) {
  TempRoot root;
  orvtest::writeFile(root.path("/orvtest.in"),
                     "SET 2 5\nORVINFO\nTXSERVICEPACKET 1 1\nRXSERVICEPACKET 1\nVERIFYLINK 1 0\nRXSERVICEPACKET 3\n"
                     "STOP\n");
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  OrvdProcess orvd(root, hw.port(), {.args = {"-c"}});
  ASSERT_TRUE(finished(root)) << orvtest::logOf(root, kCommLog);
  std::string out = orvtest::readFile(root.path("/orvtest.out"));
  EXPECT_FALSE(has(out, "TIMEOUT")) << out;
  EXPECT_TRUE(has(out, "CEC Get ORV Info OK\n")) << out;
  EXPECT_TRUE(has(out, "CSP Send Service Packet OK\n"));
  EXPECT_TRUE(has(out, "CSP Verify Link OK\n"));
  EXPECT_EQ(orvtest::countOf(out, "CSP Receive Service Packet OK\n"), 2);
  // Adapter 3 is there but does not work: the CSP's refusal is shown.
  EXPECT_EQ(orvtest::countOf(out, "SYS_TASK: Received an error returncode"), 1) << out;
  using Bytes = std::vector<std::uint8_t>;
  Bytes send, verify;
  for (const auto& f : hw.control().record()) {
    if (f.frame() != 2 || f.cage() != 5) continue;
    if (f.msgtype() == 109) send = f.payload();
    if (f.msgtype() == 110) verify = f.payload();
  }
  ASSERT_EQ(send.size(), 52u);
  EXPECT_EQ(Bytes(send.begin() + 20, send.begin() + 28), (Bytes{0xF0, 0, 0, 0, 0, 0, 0, 0}));  // adapter loopback
  EXPECT_EQ(send[8 + 7], 3);  // chip 1's SCOM device
  ASSERT_EQ(verify.size(), 56u);
  EXPECT_EQ(verify[8 + 14], 3);  // route and data carried
  EXPECT_EQ(Bytes(verify.begin() + 24, verify.begin() + 32), (Bytes{1, 0xF0, 0, 0, 0, 0, 0, 0}));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(verify[32 + i], i);
  EXPECT_EQ(orvd.stop(), 0) << orvtest::logOf(root, kCommLog);
}

// The adapter init table lines drive the bring-up's own routines: WRITESMA
// fills table 4 from the CEC's test file, READSMA's nine reads are printed
// into the init log, CLEARLIDS zeroes tables 3 and 4; the table reads
// between them show what the service processor holds.
TEST(ScriptInDaemon, AdapterInitTableLinesWriteReadAndClearTheTables) {
  TempRoot root;
  orvtest::writeFile(root.path("/orvtest.TODinfo.f2-5"), "0 1 2 0 1\n1 2 1 1 1\n");
  orvtest::writeFile(root.path("/orvtest.in"),
                     "SET 2 5\n"
                     "WRITESMA\n"
                     "TROPEN 4\nTREAD 4 20 8\nREADSMA\nTCLOSE 4\n"
                     "CLEARLIDS\n"
                     "TROPEN 4\nTREAD 4 20 8\nTCLOSE 4\n"
                     "STOP\n");
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  // At a scale of 10 the script's reply wait is 3 s: a loaded machine
  // answers inside it.
  OrvdProcess orvd(root, hw.port(), {.args = {"-c"}, .scale = "10"});
  ASSERT_TRUE(finished(root)) << orvtest::logOf(root, kCommLog);
  std::string out = orvtest::readFile(root.path("/orvtest.out"));
  EXPECT_FALSE(has(out, "TIMEOUT")) << out;
  EXPECT_FALSE(has(out, "SYS_TASK: Received an error returncode")) << out;
  // A fresh entry is valid with command 1; after CLEARLIDS the words are 0.
  const std::size_t cleared = out.find("Operation: CLEARLIDS");
  ASSERT_NE(cleared, std::string::npos) << out;
  EXPECT_NE(out.find("Data: size=8\n20 - 0x1000001\n24 - 0x0\nCSP Table Read OK\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Data: size=8\n20 - 0x0\n24 - 0x0\nCSP Table Read OK\n", cleared), std::string::npos) << out;
  EXPECT_EQ(orvtest::countOf(out, "\n\nCSP Table return code good, see ORV_Init.log for data\n\n"), 9) << out;
  ASSERT_TRUE(orvd.waitForLog(kInitLog, "MP_Regs LID entry for frame 2 cage 5.", 8, kGenerous)) << orvd.log(kInitLog);
  const std::string log = orvd.log(kInitLog);
  EXPECT_EQ(orvtest::countOf(log, "MP_Regs LID entry for frame 2 cage 5."), 8);
  EXPECT_EQ(orvtest::countOf(log, "\nPrintOscEntries: data from ReadTableEntries_MSG:\n"), 1);
  EXPECT_EQ(orvtest::countOf(log, "Computed num_elements = 14\n"), 8);
  // hwsim holds the cleared tables.
  EXPECT_EQ(hw.control().cspTable(2, 5, 4, 32, 5120), std::vector<std::uint8_t>(5120, 0));
  EXPECT_EQ(hw.control().cspTable(2, 5, 3, 32, 104), std::vector<std::uint8_t>(104, 0));
  EXPECT_EQ(orvd.stop(), 0) << orvtest::logOf(root, kCommLog);
}

// On a backup console the master-only SCOM write is refused by its builder:
// the script shows code 3, the dump, the SCOM data line and the completion
// line, and nothing reaches the hardware; the read goes out.
TEST(ScriptInDaemon, ABackupConsoleSendsTheReadAndRefusesTheWrite) {
  orvtest::ClusterScenario cluster({.file = "/discovery.cluster", .twoConsoles = true, .scale = ""});
  cluster.rewriteCluster(orvtest::readFile(kFixtures + "/discovery.cluster"));
  const TempRoot &masterRoot = cluster.root(), &backupRoot = cluster.backupRoot();
  HwsimProcess& hw = cluster.startHwsim();
  OrvdProcess& master = cluster.startMaster();
  ASSERT_TRUE(master.waitForLog(kCommLog, "SNM operating as the Master Network Manager.", 1, kGenerous))
      << orvtest::logOf(masterRoot, kCommLog);
  orvtest::writeFile(backupRoot.path("/orvtest.in"), "SET 2 5\nSWRITE 1 2b000 1 80000000\nSREAD 1 2b000\nSTOP\n");
  OrvdProcess& backup = cluster.startBackup({.args = {"-c"}});
  ASSERT_TRUE(finished(backupRoot)) << orvtest::logOf(backupRoot, kCommLog);
  EXPECT_TRUE(has(orvtest::logOf(backupRoot, kCommLog), "ORV operating as a backup Network Manager."));
  std::string out = orvtest::readFile(backupRoot.path("/orvtest.out"));
  const std::size_t write = out.find("Operation: SWRITE");
  const std::size_t read = out.find("Operation: SREAD");
  ASSERT_NE(write, std::string::npos) << out;
  ASSERT_NE(read, std::string::npos) << out;
  const std::string writeLines = out.substr(write, read - write);
  const std::size_t code = writeLines.find("SYS_TASK: Received an error returncode = 3\n");
  const std::size_t dump = writeLines.find("MSG DUMP START");
  const std::size_t data = writeLines.find("SCOM Data: ");
  const std::size_t ok = writeLines.find("CSP SCOM Write OK\n");
  ASSERT_NE(ok, std::string::npos) << writeLines;
  EXPECT_TRUE(code < dump && dump < data && data < ok) << writeLines;
  EXPECT_TRUE(has(out.substr(read), "CSP SCOM Read OK\n")) << out;
  EXPECT_FALSE(has(out.substr(read), "Received an error returncode")) << out;
  // The backup's only SCOM request that reached hwsim is the read.
  std::vector<std::uint8_t> accesses;
  for (const auto& f : hw.control().requests({.msgtype = 92, .ip = orvtest::kBackupIp}))
    if (f.payload().size() > 8 + 5) accesses.push_back(f.payload()[8 + 5]);
  EXPECT_EQ(accesses, std::vector<std::uint8_t>{0});
  EXPECT_EQ(hw.control().scom(2, 5, 1, 0x2b000), 0u);
  EXPECT_EQ(backup.stop(kGenerous), 0) << orvtest::logOf(backupRoot, kCommLog);
  EXPECT_EQ(master.stop(kGenerous), 0) << orvtest::logOf(masterRoot, kCommLog);
}

int nonEmptyLines(const std::string& text) {
  int lines = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) ++lines;
    at = end + 1;
  }
  return lines;
}

// The default script the daemon writes at start, asked for by a console:
// every line is answered, and the run ends at its STOP with the daemon
// still up.
TEST(ScriptInDaemon, TheDefaultScriptRunsToItsStop) {
  TempRoot root;
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  const int ext = orvtest::freePort();
  // At a scale of 10 each line's reply wait is 3 s: a loaded machine
  // answers inside it.
  OrvdProcess orvd(root, hw.port(), {.scale = "10", .extPort = ext});
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return has(orvtest::readFile(root.path("/orvtest.in")), "STOP"); }, kGenerous));
  const std::string script = orvtest::readFile(root.path("/orvtest.in"));
  Child q(orvtest::quorrinArgs({"orv", "-s"}), orvtest::quorrinEnv(root.dir(), ext));
  EXPECT_EQ(orvtest::outcomeOf(q).status, 0);
  ASSERT_TRUE(finished(root)) << orvtest::logOf(root, kCommLog);
  std::string out = orvtest::readFile(root.path("/orvtest.out"));
  EXPECT_FALSE(has(out, "TIMEOUT")) << out;
  EXPECT_FALSE(has(out, "unexpected reply")) << out;
  EXPECT_EQ(orvtest::countOf(out, "Operation: "), nonEmptyLines(script)) << out;
  const int cecs = orvtest::countOf(script, "GETSMAFRAME");  // one block per CSP port
  EXPECT_EQ(cecs, 4) << script;
  EXPECT_EQ(orvtest::countOf(out, "CEC Get SMA Frame Number OK\n"), cecs);
  EXPECT_EQ(orvtest::countOf(out, "CSP Get Notification Settings OK\n"), cecs);
  EXPECT_EQ(orvtest::countOf(out, "CSP Get ORV Notification Settings OK\n"), cecs);
  EXPECT_EQ(orvtest::countOf(out, "CEC Get Time of Day OK\n"), cecs);
  EXPECT_EQ(orvtest::countOf(out, "CEC Get QEL Polling Frequencey OK\n"), cecs);
  EXPECT_EQ(orvtest::countOf(out, "CEC Get Command Trace Log OK\n"), cecs);
  EXPECT_EQ(orvtest::countOf(out, "BPA Get Frame Number thru vport"), orvtest::countOf(script, "GETBPAFRAME"));
  EXPECT_TRUE(orvd.running());
  EXPECT_EQ(orvd.stop(kGenerous), 0) << orvtest::logOf(root, kCommLog);
}

// A reply that never comes: the reply wait gives up after its 30 s (scaled),
// writes the time-out line and shuts the daemon down.
TEST(ScriptInDaemon, AReplyThatNeverComesShutsTheDaemonDown) {
  TempRoot root;
  orvtest::writeFile(root.path("/orvtest.in"), "SET 1 1\nLEDGET\nSWSTAT\nSTOP\n");
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  hw.control().fault("drop 10 type=56");
  OrvdProcess orvd(root, hw.port(), {.args = {"-c"}});
  EXPECT_EQ(orvd.wait(kGenerous), 0) << orvtest::logOf(root, kCommLog);
  std::string out = orvtest::readFile(root.path("/orvtest.out"));
  EXPECT_TRUE(has(out, "SYS_TASK: TIMEOUT! No reply message in 30 seconds. Exit the daemon\n")) << out;
  EXPECT_TRUE(has(out, "SYS_TASK: PktTbl will stop running command and close orvtest.in\n"));
  EXPECT_FALSE(has(out, "Operation: SWSTAT")) << out;
}

// A message that reaches the system queue during a reply wait is handled
// after the run: the state dump it asks for is written after the finished
// line, and the reply is still taken.
TEST(ScriptInDaemon, AQueuedRequestWaitsForTheEndOfTheRun) {
  TempRoot root;
  orvtest::writeFile(root.path("/orvtest.in"), "QUEUE 6 b8\nGETBPAFRAME 101\nSTOP\n");
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  OrvdProcess orvd(root, hw.port(), {.args = {"-c"}});
  ASSERT_TRUE(finished(root)) << orvtest::logOf(root, kCommLog);
  std::string out = orvtest::readFile(root.path("/orvtest.out"));
  EXPECT_TRUE(has(out, "ReQueue q#6 msgtype 184\n")) << out;
  EXPECT_TRUE(has(out, "BPA Get Frame Number thru vport 101 OK\n")) << out;
  // The daemon dumps its state once before the script (-c); the queued
  // request is the second dump.
  const char* const dumped = "void Sys_Task::handle_dump (MSG *)";
  ASSERT_TRUE(orvd.waitForLog(kCommLog, dumped, 2, kGenerous))
      << orvtest::logOf(root, kCommLog);
  EXPECT_TRUE(orvtest::fileExists(root.path("/var/qel/log/ORV_Comm.dump")));
  std::string log = orvtest::logOf(root, kCommLog);
  EXPECT_LT(log.find(">>> PktTbl finished command execution <<<"), log.rfind(dumped));
  EXPECT_EQ(orvd.stop(), 0) << orvtest::logOf(root, kCommLog);
}

// A console's script request (quorrin orv -s) runs the script from its first
// line each time, with the repetition count the last run left in force;
// the injected asyncs reach the recovery task at the location SET chose.
TEST(ScriptInDaemon, QuorrinRunsTheScriptAndAgainFromItsFirstLine) {
  TempRoot root;
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  const int ext = orvtest::freePort();
  OrvdProcess orvd(root, hw.port(), {.extPort = ext});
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
      [&] { return orvtest::countOf(orvtest::logOf(root, kCommLog), ">>> PktTbl finished command execution <<<") == 1; }, kGenerous));
  std::string out = orvtest::readFile(root.path("/orvtest.out"));
  EXPECT_EQ(orvtest::countOf(out, "Frame - 1 Cage - 1\n"), 1) << out;
  EXPECT_TRUE(has(out, "SwAttn chip12fecr1234 reg # 3:55\n"));
  EXPECT_TRUE(has(out, "SMA Error for ORV - Sma3 cspinfo A PRD-ORV 77\n"));
  orvtest::QuorrinOutcome second = ask();
  EXPECT_EQ(second.out, "0\n");
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return orvtest::countOf(orvtest::logOf(root, kCommLog), ">>> PktTbl finished command execution <<<") == 2; }, kGenerous));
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
  EXPECT_EQ(orvd.stop(kGenerous), 0) << orvtest::logOf(root, kCommLog);
}

// The host script the daemon writes at start, run as the script: it ends
// with EXIT, which shuts the daemon down; every line is answered in time.
TEST(ScriptInDaemon, TheGeneratedHostScriptRunsToItsExit) {
  TempRoot root;
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  std::string hostScript;
  {
    OrvdProcess first(root, hw.port(), {.args = {"-c"}});
    ASSERT_TRUE(finished(root)) << orvtest::logOf(root, kCommLog);
    DIR* d = ::opendir(root.dir().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind("orvtest.", 0) == 0 && name != "orvtest.in" && name != "orvtest.out") hostScript = name;
    }
    ::closedir(d);
    ASSERT_EQ(first.stop(), 0);
  }
  ASSERT_FALSE(hostScript.empty());
  std::string script = orvtest::readFile(root.dir() + "/" + hostScript);
  ASSERT_TRUE(has(script, "EXIT")) << script;
  orvtest::writeFile(root.path("/orvtest.in"), script);
  ::unlink(root.path("/var/qel/log/ORV_Comm.log").c_str());
  OrvdProcess second(root, hw.port(), {.args = {"-c"}});
  EXPECT_EQ(second.wait(kGenerous), 0) << orvtest::logOf(root, kCommLog);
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
  // hwsim got the frames the lines name: each SWRITE's and SMASK's SCOM
  // record at 0x22000, and each TREAD's eight bytes of its table.
  auto be = [](const std::vector<std::uint8_t>& p, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[at + static_cast<std::size_t>(i)];
    return v;
  };
  int writes = 0, masks = 0, reads5 = 0, reads8005 = 0;
  for (const auto& f : hw.control().record()) {
    const std::vector<std::uint8_t> p = f.payload();
    if (f.msgtype() == 92 && p.size() >= 8 + 36 && be(p, 8 + 12, 4) == 0x22000) {
      const std::uint8_t access = p[8 + 5];
      if (access == 1 && be(p, 8 + 20, 8) == 0x11111111u) ++writes;
      if (access == 2 && be(p, 8 + 20, 8) == ~0ull && be(p, 8 + 28, 8) == ~0ull) ++masks;
    }
    if (f.msgtype() == 89 && p.size() >= 8 + 12 && be(p, 8 + 8, 4) == 8) {
      if (be(p, 8, 4) == 5) ++reads5;
      if (be(p, 8, 4) == 0x8005) ++reads8005;
    }
  }
  EXPECT_GT(writes, 0);
  EXPECT_GT(reads5, 0);
  EXPECT_EQ(writes, orvtest::countOf(script, "SWRITE"));
  EXPECT_EQ(masks, orvtest::countOf(script, "SMASK"));
  EXPECT_EQ(reads5, orvtest::countOf(script, "TREAD\t5\t"));
  EXPECT_EQ(reads8005, orvtest::countOf(script, "TREAD\t8005\t"));
}

}  // namespace
