// The running daemon follows what the hardware server says about the
// system against hwsim: ports that go down and come up again are noticed,
// explored and announced to the other tasks and written to orvhw.cfg; a
// bulk power controller reporting a switch board powered off is passed on;
// a new registration list makes this console master or backup; a port whose
// exploration failed is asked again when the crashed-port timer fires.
//
// What the communication task puts on the other tasks' queues is read from
// its "COMM_TASK: SENDING <type> for <queue> frame F cage C" lines in the
// daemon log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "HwsimControl.h"
#include "OrvdProcess.h"
#include "TestSupport.h"

namespace {

using orvtest::HwsimControl;
using orvtest::kCommLog;
using orvtest::kEventLog;
using orvtest::kHwFile;
using orvtest::HwsimProcess;
using orvtest::TempRoot;
using orvtest::OrvdProcess;
using ::testing::HasSubstr;
using ::testing::Not;

// Frame 1: one BPA, switch boards in cages 1 and 3. Frame 2: its BPA, a CEC
// of a model that needs its location code (cage 5) and one of a model that
// does not (the console places it at cage 0).
const char* const kCluster = R"(frame 1 bpa 0x101 level 0x00020001
fru 1 1 0x90 type 0x46 level 0x00030001
fru 1 3 0x90 type 0x46 level 0x00030003
switch 1 1 nsb
switch 1 3 nsb
frame 2 bpa 0x103 level 0x00001234
cec 2 5 csp 0x201 mtms "ZX00-A02*0000001" name "cec-2-5" present 0x01 functional 0x01
cec 2 2 csp 0x204 mtms "QX40-M16*0000003" model "QX40-M16" name "cec-2-2" present 0x01 functional 0x01
)";

constexpr std::uint8_t kCspOrvSetEvent = 116;
constexpr std::uint8_t kCspGetFrameNumber = 101;

std::string sent(const std::string& type, const std::string& queue, unsigned frame, unsigned cage) {
  return "COMM_TASK: SENDING " + type + " for " + queue + " frame " + std::to_string(frame) + " cage " +
         std::to_string(cage);
}

class CommTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/comm.cluster", kCluster);
    hw = std::make_unique<HwsimProcess>(root, root.path("/comm.cluster"));
    orvd = std::make_unique<OrvdProcess>(root, hw->port());
    ASSERT_TRUE(orvd->waitForLog(kCommLog, "COMM_TASK: Now handling communication layer asyncs.")) << orvd->log(kCommLog);
    ASSERT_TRUE(orvd->waitForLog(kCommLog, "SYS Reactor - Input Handler registered")) << orvd->log(kCommLog);
  }
  HwsimControl& ctl() { return hw->control(); }

  // The CSP requests of one type that hwsim received for a port.
  std::vector<HwsimControl::Frame> requests(std::uint8_t type, std::uint32_t vport) {
    return ctl().requests({.msgtype = type, .vport = vport, .asyncs = false});
  }

  TempRoot root;
  std::unique_ptr<HwsimProcess> hw;
  std::unique_ptr<OrvdProcess> orvd;
};

TEST_F(CommTaskTest, BpaPortGoingDownAndUpIsNoticedExploredAndAnnounced) {
  ctl().setPort(0x101, false);
  ASSERT_TRUE(orvd->waitForLog(kHwFile, "BPA 101 went DOWN")) << orvd->log(kHwFile);
  ASSERT_TRUE(orvd->waitForLog(kCommLog, sent("QV_VPORTDOWN", "ROUTE_MSGQ", 1, 255))) << orvd->log(kCommLog);
  EXPECT_EQ(orvtest::countOf(orvd->log(kCommLog), sent("QV_VPORTDOWN", "INIT_MSGQ", 1, 255)), 1);

  ctl().setPort(0x101, true);
  ASSERT_TRUE(orvd->waitForLog(kHwFile, "End BPA exploration")) << orvd->log(kHwFile) << orvd->log(kCommLog);
  const std::string file = orvd->log(kHwFile);
  EXPECT_THAT(file, HasSubstr("BPA 101 came UP"));
  EXPECT_THAT(file, HasSubstr("BPA re-explore"));
  EXPECT_THAT(file, HasSubstr("Device 4GB Switch at cage 3"));
  ASSERT_TRUE(orvd->waitForLog(kCommLog, sent("QV_NEWSSP", "INIT_MSGQ", 1, 3))) << orvd->log(kCommLog);
  const std::string l = orvd->log(kCommLog);
  EXPECT_THAT(l, HasSubstr("Comm_Task - a new BPA, get switches & FRU list"));
  EXPECT_THAT(l, HasSubstr("FRU list generated for frame1"));
  EXPECT_EQ(orvtest::countOf(l, sent("QV_FRUINFO", "INIT_MSGQ", 1, 0)), 1);
  EXPECT_EQ(orvtest::countOf(l, sent("QV_NEWSSP", "INIT_MSGQ", 1, 1)), 1);
  EXPECT_EQ(orvtest::countOf(l, sent("QV_NEWSSP", "INIT_MSGQ", 1, 3)), 1);
}

TEST_F(CommTaskTest, SwitchBoardPoweredOffIsReportedAndTheBpaExploredAgain) {
  ctl().power(1, 3, false);
  ASSERT_TRUE(orvd->waitForLog(kCommLog, sent("QV_SWITCHPOWEROFF", "INIT_MSGQ", 1, 3))) << orvd->log(kCommLog);
  ASSERT_TRUE(orvd->waitForLog(kHwFile, "BPA Status ASYNC, will re-explore this bpa")) << orvd->log(kHwFile);
  ASSERT_TRUE(orvd->waitForLog(kCommLog, "FRU list generated for frame1")) << orvd->log(kCommLog);
  ASSERT_TRUE(orvd->waitForLog(kHwFile, "End BPA exploration")) << orvd->log(kHwFile) << orvd->log(kCommLog);
  const std::string l = orvd->log(kCommLog);
  EXPECT_THAT(l, HasSubstr("Comm_Task - a dual BPA, get FRU list but NOT switches"));
  // Only the cage reported off, and the switch boards known since the
  // start are not announced again.
  EXPECT_EQ(orvtest::countOf(l, "COMM_TASK: SENDING QV_SWITCHPOWEROFF"), 1);
  EXPECT_EQ(orvtest::countOf(l, "COMM_TASK: SENDING QV_NEWSSP"), 0);
}

// A CSP port that goes down and comes up again is explored from its frame,
// announced and, on the master, registered for its events with the
// registration words; both kinds of model.
struct CspCase {
  std::uint32_t vport;
  unsigned frame, cage;
};

class CspPortTest : public CommTaskTest, public ::testing::WithParamInterface<CspCase> {};

TEST_P(CspPortTest, GoingDownAndUpIsExploredAnnouncedAndRegistered) {
  const CspCase c = GetParam();
  char name[16];
  std::snprintf(name, sizeof name, "%x", c.vport);
  ctl().setPort(c.vport, false);
  ASSERT_TRUE(orvd->waitForLog(kHwFile, std::string("CSP ") + name + " went DOWN")) << orvd->log(kHwFile);
  ASSERT_TRUE(orvd->waitForLog(kCommLog, sent("QV_VPORTDOWN", "ROUTE_MSGQ", c.frame, c.cage))) << orvd->log(kCommLog);
  EXPECT_EQ(orvtest::countOf(orvd->log(kCommLog), sent("QV_VPORTDOWN", "INIT_MSGQ", c.frame, c.cage)), 1);

  ctl().clearRecord();
  ctl().setPort(c.vport, true);
  ASSERT_TRUE(orvd->waitForLog(kCommLog, sent("QV_NEWCSP", "INIT_MSGQ", c.frame, c.cage))) << orvd->log(kCommLog);
  ASSERT_TRUE(orvd->waitForLog(kHwFile, "CSP re-explore")) << orvd->log(kHwFile);
  EXPECT_THAT(orvd->log(kHwFile), HasSubstr(std::string("CSP ") + name + " came UP"));
  // The registration, then the read-back of the CSP's settings.
  ASSERT_TRUE(orvtest::waitUntil([&] { return !requests(95, c.vport).empty(); }, std::chrono::seconds(20)));
  auto reg = requests(kCspOrvSetEvent, c.vport);
  ASSERT_EQ(reg.size(), 1u);
  const std::vector<std::uint8_t> p = reg[0].payload();
  ASSERT_GE(p.size(), 16u);
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 8, p.begin() + 16),
            (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Models, CspPortTest,
                         ::testing::Values(CspCase{0x201, 2, 5},    // cage from the location code
                                           CspCase{0x204, 2, 0}));  // a model without one

TEST_F(CommTaskTest, PortWhoseFrameFailedIsAskedAgainWhenTheTimerFires) {
  ctl().setPort(0x204, false);
  ASSERT_TRUE(orvd->waitForLog(kHwFile, "CSP 204 went DOWN")) << orvd->log(kHwFile);
  ctl().fault("error 1 type=101 vport=0x204");
  ctl().setPort(0x204, true);
  ASSERT_TRUE(orvd->waitForLog(kCommLog, "Error for a vport that's not up, CRASH vport & retry later")) << orvd->log(kCommLog);
  ASSERT_TRUE(orvd->waitForLog(kCommLog, "Comm_Task::handle_timeout requesting the frame for crashed CSPs")) << orvd->log(kCommLog);
  ASSERT_TRUE(orvd->waitForLog(kCommLog, sent("QV_NEWCSP", "INIT_MSGQ", 2, 0))) << orvd->log(kCommLog);
  EXPECT_GE(requests(kCspGetFrameNumber, 0x204).size(), 2u);
}

// A burst of port-up asyncs for ports that are up: each copy is noted, but
// a request identical to one still queued or in flight is not queued
// again, so each port is explored about once, not once per copy.
TEST_F(CommTaskTest, ABurstOfPortUpAsyncsExploresEachPortOnceNotOncePerCopy) {
  // No frame reaches hwsim for half a second: the bring-up's requests are
  // over before the burst, and the burst's exploration after it.
  auto linkIsQuiet = [&] {
    return orvtest::waitUntil(
        [&] {
          const std::size_t n = ctl().record().size();
          return !orvtest::waitUntil([&] { return ctl().record().size() != n; }, std::chrono::milliseconds(500));
        },
        std::chrono::seconds(60));
  };
  ASSERT_TRUE(linkIsQuiet());
  struct Port {
    std::uint32_t vport;
    std::uint8_t minor;  // BPA up 0x72, CSP up 0x74
    unsigned frame, cage;
    const char* line;
  };
  const Port ports[] = {{0x101, 0x72, 1, 0, "BPA 101 came UP"}, {0x103, 0x72, 2, 0, "BPA 103 came UP"},
                        {0x201, 0x74, 2, 5, "CSP 201 came UP"}, {0x204, 0x74, 2, 2, "CSP 204 came UP"}};
  constexpr int kCopies = 75;  // 300 asyncs
  std::map<std::string, int> before;
  for (const Port& p : ports) before[p.line] = orvtest::countOf(orvd->log(kHwFile), p.line);
  const std::size_t from = ctl().record().size();
  std::vector<std::uint8_t> burst;
  for (int i = 0; i < kCopies; ++i)
    for (const Port& p : ports) {
      HwsimControl::RawFrame f;
      f.major = 0xA0;
      f.minor = p.minor;
      f.vport = p.vport;
      f.loc = (p.frame << 12) | (p.cage << 4);
      const auto b = f.bytes();
      burst.insert(burst.end(), b.begin(), b.end());
    }
  ctl().injectRaw(burst);
  for (const Port& p : ports)
    ASSERT_TRUE(orvd->waitForLog(kHwFile, p.line, before[p.line] + kCopies)) << p.line << "\n" << orvd->log(kCommLog);
  ASSERT_TRUE(linkIsQuiet());

  std::map<std::tuple<int, std::uint32_t, std::vector<std::uint8_t>>, int> identical;
  for (const auto& f : ctl().record()) {
    if (f.index < from || (f.major() != 0x40 && f.major() != 0x80)) continue;
    ++identical[{f.msgtype(), f.vport(), f.payload()}];
  }
  ASSERT_FALSE(identical.empty());
  for (const auto& [request, count] : identical)
    EXPECT_LE(count, kCopies / 10) << "type " << std::get<0>(request) << " vport " << std::hex << std::get<1>(request);
  EXPECT_EQ(orvd->stop(), 0) << orvd->log(kCommLog);
}

TEST_F(CommTaskTest, RegistrationListDecidesMasterOrBackup) {
  ASSERT_EQ(orvtest::countOf(orvd->log(kEventLog), "SystemEvent 4023"), 1) << orvd->log(kEventLog);
  const std::string me = hw->address();

  // The console's own registration at start may already have come back as
  // a list: each step waits for one more line than it found.
  const std::string master = "COMM_TASK - ORV change to Master Network Manager";
  const std::string backup = "COMM_TASK - ORV change to backup Network Manager";
  auto step = [&](const std::vector<HwsimControl::RegEntry>& list, const std::string& line) {
    const int before = orvtest::countOf(orvd->log(kCommLog), line);
    ctl().setRegistrations(list);
    return orvd->waitForLog(kCommLog, line, before + 1);
  };

  // Another console first: backup, nothing sent.
  ASSERT_TRUE(step({{"10.9.9.9", 1, 0}, {me, 2, 0}}, backup)) << orvd->log(kCommLog);
  // This console first again: master, one event and the notice on queues
  // 1 to 6 in order.
  ASSERT_TRUE(step({{me, 2, 0}, {"10.9.9.9", 1, 0}}, master)) << orvd->log(kCommLog);
  // A list that keeps it master changes nothing more; the last list, once
  // handled, shows that the one before it was handled too.
  ASSERT_TRUE(step({{me, 2, 0}}, master)) << orvd->log(kCommLog);
  ASSERT_TRUE(step({{"10.9.9.9", 1, 0}, {me, 2, 0}}, backup)) << orvd->log(kCommLog);

  const std::string l = orvd->log(kCommLog);
  std::size_t at = 0;
  for (const char* q : {"INIT_MSGQ", "RECOV_MSGQ", "ROUTE_MSGQ", "DIAGS_MSGQ", "EXT_MSGQ", "SYS_MSGQ"}) {
    const std::string line = std::string("COMM_TASK: SENDING QV_CHANGETOSNM for ") + q;
    EXPECT_EQ(orvtest::countOf(l, line), 1) << q;
    const std::size_t pos = l.find(line);
    EXPECT_TRUE(pos != std::string::npos && pos >= at) << q << " out of order";
    if (pos != std::string::npos) at = pos;
  }
  EXPECT_EQ(orvtest::countOf(orvd->log(kEventLog), "SystemEvent 4023"), 2) << orvd->log(kEventLog);
}

}  // namespace
