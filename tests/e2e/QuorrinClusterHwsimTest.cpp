// quorrin as an operator types it, against the running daemon and hwsim on
// a generated cluster (one plane of four boards, eight CECs) brought up to
// OPERATIONAL: a switch cage powered off and on again, its power
// environment read while off and on, the attention and identify LEDs of a
// board, internal messages to a task queue and the test script, an adapter
// microcode level installed on two CECs and the levels listed; and on a
// cluster without boards, whose device table never becomes ready, an LED
// request refused with 52; on hwsim's default cluster, the daemon stopped
// by `orv -k`.
//
// What the daemon did is read from hwsim's record of the frames it got and
// its control port, the event log, and the daemon's own logs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ExtWire.h"
#include "ClusterScenario.h"
#include "OrvdProcess.h"
#include "QuorrinRun.h"
#include "TestSupport.h"
#include "UcodeFixtures.h"

namespace {

using orvtest::Child;
using orvtest::HwsimControl;
using orvtest::HwsimProcess;
using orvtest::TempRoot;
using orvtest::OrvdProcess;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint8_t kReadVoltageCurrent = 24, kReadVoltageVolts = 25, kGetEnvironmental = 34,
                       kPowerOffBoundary = 40, kPowerOnBoundary = 41, kInternal = 160, kWriteTable = 90,
                       kBeginDownload = 111, kEndDownload = 112;
using orvtest::kCommLog;
using orvtest::kEventLog;
using orvtest::kInitLog;
using orvtest::kOperational;
using orvtest::kRouteLog;

// One daemon and one hwsim for the suite: bringing the cluster up is the
// slow part, and each test leaves the cluster as it found it.
class QuorrinCluster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster = new orvtest::ClusterScenario({.boards = 4, .cecs = 8, .planes = 1}, {.file = "/cluster.txt"});
    root = &cluster->root();
    cecs = cluster->cecs();
    hw = &cluster->startHwsim();
    extPort = orvtest::freePort();
    orvd = &cluster->startMaster({.extPort = extPort});
    ASSERT_TRUE(cluster->waitOperational(*orvd, std::chrono::seconds(120))) << orvd->log(kInitLog);
    ASSERT_EQ(orvtest::countOf(orvd->log(kInitLog), kOperational), 1) << orvd->log(kInitLog);
  }
  static void TearDownTestSuite() {
    delete cluster;
    cluster = nullptr;
    orvd = nullptr;
    hw = nullptr;
    root = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(orvd, nullptr);
    ASSERT_TRUE(orvd->running()) << "the daemon ended";
  }

  static HwsimControl& control() { return hw->control(); }

  static orvtest::QuorrinOutcome quorrin(const std::vector<std::string>& args) {
    Child child(orvtest::quorrinArgs(args), orvtest::quorrinEnv(root->dir(), extPort));
    return orvtest::outcomeOf(child);
  }
  // The frames hwsim received since the last clear with one of `types`.
  static std::vector<HwsimControl::Frame> received(const std::vector<std::uint8_t>& types) {
    std::vector<HwsimControl::Frame> out;
    for (auto& f : control().record())
      for (std::uint8_t t : types)
        if (f.msgtype() == t) out.push_back(f);
    return out;
  }
  static bool dcaShows(unsigned frame, unsigned cage, const std::string& line) {
    for (const std::string& l : control().command("dca " + std::to_string(frame) + " " + std::to_string(cage)))
      if (l == line) return true;
    return false;
  }

  static orvtest::ClusterScenario* cluster;
  static const TempRoot* root;
  static HwsimProcess* hw;
  static OrvdProcess* orvd;
  static int extPort;
  static std::vector<orvtest::ClusterCec> cecs;
};

orvtest::ClusterScenario* QuorrinCluster::cluster = nullptr;
const TempRoot* QuorrinCluster::root = nullptr;
HwsimProcess* QuorrinCluster::hw = nullptr;
OrvdProcess* QuorrinCluster::orvd = nullptr;
int QuorrinCluster::extPort = 0;
std::vector<orvtest::ClusterCec> QuorrinCluster::cecs;

// An adapter microcode image: 600 header bytes, then the table image of
// 131,072 bytes with the level at its bytes 8-15.
using orvtest::kAdapterUcodeFolder;

TEST_F(QuorrinCluster, AnOperatorPowersASwitchCageOffReadsItsPowerAndPowersItOnAgain) {
  const std::string f = "1", c = "2";
  const std::string onLine = "SystemEvent 4081 PowerOnSW 1 2", offLine = "SystemEvent 4082 PowerOffSW 1 2";
  orvtest::QuorrinOutcome on = quorrin({"pwr", "-E", "-f", f, "-c", c});
  EXPECT_EQ(on.status, 0);

  control().clearRecord();
  const int offsSeen = orvtest::countOf(orvd->log(kCommLog), "QV_SWITCHPOWEROFF for INIT_MSGQ");
  orvtest::QuorrinOutcome off = quorrin({"pwr", "-S", "0", "-f", f, "-c", c});
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.out, "0");
  EXPECT_TRUE(dcaShows(1, 2, "power off"));
  EXPECT_EQ(received({kPowerOffBoundary}).size(), 1u);
  EXPECT_EQ(orvtest::countOf(orvd->log(kEventLog), offLine), 1) << orvd->log(kEventLog);
  // The cage's power-off async reaches the init task as a switch power-off.
  EXPECT_TRUE(orvd->waitForLog(kCommLog, "QV_SWITCHPOWEROFF for INIT_MSGQ", offsSeen + 1));

  // The readings of a cage without power differ from those with power: five
  // requests, each a frame of its own, in their order.
  control().clearRecord();
  orvtest::QuorrinOutcome dark = quorrin({"pwr", "-E", "-f", f, "-c", c});
  EXPECT_EQ(dark.status, 0);
  EXPECT_EQ(orvtest::countOf(dark.out, "\n"), 2) << dark.out;  // three lines, the last one without its end
  EXPECT_NE(dark.out, on.out);
  EXPECT_THAT(on.out, HasSubstr("800 1200 2400 350")) << "hwsim's readings of a powered cage";
  EXPECT_THAT(dark.out.substr(0, dark.out.find('\n')), HasSubstr("0 0 0 0")) << dark.out;
  std::vector<std::uint8_t> order;
  for (auto& r : received({kReadVoltageCurrent, kReadVoltageVolts, kGetEnvironmental})) {
    EXPECT_EQ(r.frame(), 1u);
    order.push_back(r.msgtype());
  }
  EXPECT_EQ(order, (std::vector<std::uint8_t>{kReadVoltageVolts, kReadVoltageCurrent, kReadVoltageVolts,
                                              kReadVoltageCurrent, kGetEnvironmental}));

  // The daemon leaves a switch power-on that comes while the routes of the
  // power-off's topology are still going down unacknowledged, for the DCA
  // to send again; this DCA sends an unacknowledged async again every
  // 200 ms.
  control().command("dca " + f + " " + c + " resend 20000 1000");
  const int switchInits = orvtest::countOf(orvd->log(kEventLog), "SystemEvent 4031 SwtInitBeg 1 2");
  orvtest::QuorrinOutcome back = quorrin({"pwr", "-S", "1", "-f", f, "-c", c});
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.out, "0");
  EXPECT_TRUE(dcaShows(1, 2, "power on"));
  EXPECT_EQ(orvtest::countOf(orvd->log(kEventLog), onLine), 1) << orvd->log(kEventLog);
  // The power-on complete async starts the board's initialisation again.
  EXPECT_TRUE(orvd->waitForLog(kEventLog, "SystemEvent 4031 SwtInitBeg 1 2", switchInits + 1))
      << orvd->log(kEventLog);
  control().command("dca " + f + " " + c + " resend 0");

  // A cage the device table does not hold: 51, nothing sent, no event.
  control().clearRecord();
  const std::string before = orvd->log(kEventLog);
  orvtest::QuorrinOutcome unknown = quorrin({"pwr", "-S", "1", "-f", "1", "-c", "9"});
  EXPECT_EQ(unknown.out, "51");
  EXPECT_TRUE(received({kPowerOnBoundary, kPowerOffBoundary}).empty());
  EXPECT_EQ(orvtest::countOf(orvd->log(kEventLog), "PowerOnSW"), orvtest::countOf(before, "PowerOnSW"));
}

TEST_F(QuorrinCluster, AnOperatorWorksTheLedsOfABoardByTheirLocationCodes) {
  orvtest::QuorrinOutcome list = quorrin({"led", "-C", "GetIdentifyList", "-f", "1", "-c", "3", "-R", "0"});
  EXPECT_EQ(list.status, 0);
  EXPECT_THAT(list.out, HasSubstr("U7040.001.003-P1")) << "the board's code as hwsim lists it";

  struct Case {
    std::string code, shown;
  };
  for (const Case& k : {Case{"U7040.123.ABCDEFG-P1-C4", "led P1-C4 1"}, Case{"DRAWER", "led drawer 1"},
                        Case{"U7040.001.003-E2", "led E2 1"}}) {
    orvtest::QuorrinOutcome set =
        quorrin({"led", "-C", "SetIdentifyState", "-f", "1", "-c", "3", "-S", "1", "-L", k.code});
    EXPECT_EQ(set.status, 0) << k.code;
    EXPECT_TRUE(dcaShows(1, 3, k.shown)) << k.code;
    orvtest::QuorrinOutcome get = quorrin({"led", "-C", "GetIdentifyState", "-f", "1", "-c", "3", "-L", k.code});
    EXPECT_THAT(get.out, ::testing::EndsWith(":1\n")) << k.code;
  }

  EXPECT_EQ(quorrin({"led", "-C", "SetSystemAttentionState", "-f", "1", "-c", "3", "-S", "1"}).status, 0);
  orvtest::QuorrinOutcome attn = quorrin({"led", "-C", "GetSystemAttentionState", "-f", "1", "-c", "3"});
  EXPECT_EQ(attn.status, 0);
  EXPECT_THAT(attn.out, ::testing::EndsWith(":1\n"));
  EXPECT_TRUE(dcaShows(1, 3, "attn 1"));
  // Put back as found.
  quorrin({"led", "-C", "SetSystemAttentionState", "-f", "1", "-c", "3", "-S", "0"});
}

TEST_F(QuorrinCluster, InternalMessagesReachTheQueueTheyNameAndTheScriptTheSystemTask) {
  orvtest::QuorrinOutcome o = quorrin({"orv", "-I", "-w", "1", "-e", "0", "-y", "0", "-f", "1", "-c", "2", "-h", "2",
                                       "-p", "5", "-q", "3", "-r", "1", "-i", "7"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "0\n");
  // Option 1 with value 7 on the switch chip: its MLT download.
  ASSERT_TRUE(orvd->waitForLog(kRouteLog, "Internal - MLT manual switch download."))
      << orvd->log(kRouteLog);
  EXPECT_THAT(orvd->log(kRouteLog), HasSubstr("  For loc:  nwk 1 plane 0 type 0 frame 1 slot 2 chip 2"));

  // Queue 0 is the way out to the hardware server, 7 no task's: answered,
  // nothing posted.
  control().clearRecord();
  const int posted = orvtest::countOf(orvd->log(kCommLog), "QV_INTERNAL for ");
  for (const char* q : {"0", "7"}) {
    orvtest::QuorrinOutcome none = quorrin({"orv", "-I", "-f", "1", "-c", "2", "-p", "5", "-q", q});
    EXPECT_EQ(none.status, 0) << q;
    EXPECT_EQ(none.out, "0\n") << q;
  }
  orvtest::QuorrinOutcome script = quorrin({"orv", "-s"});
  EXPECT_EQ(script.status, 0);
  EXPECT_EQ(script.out, "0\n");
  EXPECT_TRUE(orvd->waitForLog(kCommLog, ">>> PktTbl finished command execution <<<"));
  EXPECT_EQ(orvtest::countOf(orvd->log(kCommLog), "QV_INTERNAL for "), posted);
  EXPECT_TRUE(received({kInternal}).empty());
}

TEST_F(QuorrinCluster, AnOperatorInstallsAnAdapterMicrocodeLevelOnTwoCecs) {
  ASSERT_GE(cecs.size(), 3u);
  const auto& a = cecs[0];
  const auto& b = cecs[1];
  const std::string image = orvtest::adapterUcodeImage("LVL00001");
  root->write(std::string(kAdapterUcodeFolder) + "LVL00001.ucode", image);
  const std::string records = root->path(std::string(kAdapterUcodeFolder) + "ucode.updates");
  const std::string fa = std::to_string(a.frame), ca = std::to_string(a.cage);
  const std::string fb = std::to_string(b.frame), cb = std::to_string(b.cage);
  const std::string finishA = "FINISH UCODE DOWNLOAD for f" + fa + "-" + ca + ", YOU CAN POWER OFF";
  const std::string finishB = "FINISH UCODE DOWNLOAD for f" + fb + "-" + cb + ", YOU CAN POWER OFF";
  const int events4083 = orvtest::countOf(orvd->log(kEventLog), "SystemEvent 4083 UcodeDwnld");

  control().clearRecord();
  // The CSPs take their time to grant the windows (80 ms, well inside the
  // daemon's scaled reply time-out), so the records can be seen while the
  // downloads are under way.
  for (const auto* cec : {&a, &b})
    control().fault("delay 1 type=111 frame=" + std::to_string(cec->frame) + " cage=" + std::to_string(cec->cage) +
                    " ms=8000");
  orvtest::QuorrinOutcome o = quorrin({"adptucode", "-D", fa + "," + ca + "," + fb + "," + cb, "-T", "LVL00001"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out, "0\n");
  EXPECT_EQ(orvtest::readFile(records), fa + " " + ca + " LVL00001\n" + fb + " " + cb + " LVL00001\n")
      << "both CECs recorded until their downloads end";
  ASSERT_TRUE(orvtest::waitUntil([&] {
    const std::string log = orvd->log(kInitLog);
    return log.find(finishA) != std::string::npos && log.find(finishB) != std::string::npos;
  }, std::chrono::seconds(60)))
      << orvd->log(kInitLog);
  EXPECT_TRUE(orvtest::waitUntil([&] { return !orvtest::fileExists(records); })) << orvtest::readFile(records);
  EXPECT_EQ(orvtest::countOf(orvd->log(kEventLog), "SystemEvent 4083 UcodeDwnld"), events4083 + 2);
  EXPECT_EQ(orvtest::countOf(orvd->log(kEventLog), "SystemEvent 4083 UcodeDwnld " + fa + " " + ca), 1);

  // Each CEC's image writes lie inside a microcode window, ended after them.
  struct Path {
    std::int64_t begin = -1, end = -1, firstWrite = -1, lastWrite = -1;
    int writes = 0;
  };
  auto pathOf = [](const std::vector<HwsimControl::Frame>& rec, const orvtest::ClusterCec& cec) {
    Path r;
    for (const auto& f : rec) {
      if (f.frame() != cec.frame || f.cage() != cec.cage) continue;
      const auto i = static_cast<std::int64_t>(f.index);
      if (f.msgtype() == kBeginDownload && f.bytes.size() > 28 && f.bytes[28] == 0x30) r.begin = i;
      auto p = f.payload();
      if (f.msgtype() == kWriteTable && p.size() > 12 && p[11] == 8) {
        ++r.writes;
        if (r.firstWrite < 0) r.firstWrite = i;
        r.lastWrite = i;
      }
      if (f.msgtype() == kEndDownload && r.lastWrite >= 0) r.end = i;
    }
    return r;
  };
  std::vector<HwsimControl::Frame> rec;
  EXPECT_TRUE(orvtest::waitUntil([&] {
    rec = control().record();
    return pathOf(rec, a).end >= 0 && pathOf(rec, b).end >= 0;
  })) << "both windows ended";
  for (const auto* cec : {&a, &b}) {
    SCOPED_TRACE("f" + std::to_string(cec->frame) + "-" + std::to_string(cec->cage));
    const Path r = pathOf(rec, *cec);
    EXPECT_EQ(r.writes, 128);
    EXPECT_GE(r.begin, 0);
    EXPECT_LT(r.begin, r.firstWrite);
    EXPECT_GT(r.end, r.lastWrite);
    // The table holds the image's bytes 600 on.
    const auto table = control().cspTable(cec->frame, cec->cage, 8, 0, 131072);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), image.begin() + 600, image.end(),
                           [](std::uint8_t x, char y) { return x == static_cast<std::uint8_t>(y); }));
  }

  orvtest::QuorrinOutcome list = quorrin({"adptucode", "-P"});
  EXPECT_EQ(list.status, 0);
  EXPECT_THAT(list.out, HasSubstr(fa + " " + ca + " LVL00001\n"));
  EXPECT_THAT(list.out, HasSubstr(fb + " " + cb + " LVL00001\n"));
  EXPECT_EQ(orvtest::countOf(list.out, "\n"), static_cast<int>(cecs.size())) << list.out;
  EXPECT_EQ(orvtest::countOf(list.out, " LVL00001\n"), 2) << list.out;
}

TEST_F(QuorrinCluster, AMicrocodeChangeThatCannotBeServedChangesNothing) {
  const auto& c = cecs.at(2);
  const std::string f = std::to_string(c.frame), g = std::to_string(c.cage);
  const std::string records = root->path(std::string(kAdapterUcodeFolder) + "ucode.updates");
  const int events4083 = orvtest::countOf(orvd->log(kEventLog), "4083 UcodeDwnld");

  // No image on this console: the client sends nothing.
  orvtest::QuorrinOutcome missing = quorrin({"adptucode", "-D", f + "," + g, "-T", "NOSUCH"});
  EXPECT_EQ(missing.status, 55);
  EXPECT_EQ(missing.out, "55\n");
  EXPECT_FALSE(orvtest::fileExists(records));

  // An unknown second CEC.
  root->write(std::string(kAdapterUcodeFolder) + "LVL00002.ucode", orvtest::adapterUcodeImage("LVL00002"));
  orvtest::QuorrinOutcome unknown = quorrin({"adptucode", "-D", f + "," + g + ",9,9", "-T", "LVL00002"});
  EXPECT_EQ(unknown.out, "51\n");
  EXPECT_FALSE(orvtest::fileExists(records));

  // A level that is a path, sent as a frame of its own.
  EXPECT_EQ(orvtest::extwire::changeUcode(extPort, f + "," + g, "../x", std::chrono::seconds(10)), 51u);
  EXPECT_EQ(orvtest::countOf(orvd->log(kEventLog), "4083 UcodeDwnld"), events4083);

  // An image of 1000 bytes: taken as a request, but never written.
  root->write(std::string(kAdapterUcodeFolder) + "SHORT.ucode", std::string(1000, 'x'));
  control().clearRecord();
  orvtest::QuorrinOutcome shortImage = quorrin({"adptucode", "-D", f + "," + g, "-T", "SHORT"});
  EXPECT_EQ(shortImage.status, 0);
  const std::string refused = "f" + f + "-" + g + " microcode image";
  EXPECT_TRUE(orvd->waitForLog(kInitLog, refused)) << orvd->log(kInitLog);
  for (const auto& fr : control().record()) {
    if (fr.frame() != c.frame || fr.cage() != c.cage) continue;
    EXPECT_FALSE(fr.msgtype() == kBeginDownload && fr.bytes.size() > 28 && fr.bytes[28] == 0x30)
        << "no microcode window asked for";
    auto p = fr.payload();
    EXPECT_FALSE(fr.msgtype() == kWriteTable && p.size() > 12 && p[11] == 8) << "nothing written to table 8";
  }
  // Put back as found: no update pending.
  std::filesystem::remove(records);
}

// A cluster without switch boards: the device table never becomes ready.
class QuorrinNoBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/noboards.cluster", "frame 1 bpa 0x101 level 0x00020001\n");
    hw = std::make_unique<HwsimProcess>(root, root.path("/noboards.cluster"));
    orvd = std::make_unique<OrvdProcess>(root, hw->port(), orvtest::OrvdOptions{.extPort = extPort});
    ASSERT_TRUE(orvtest::waitUntil([&] { return quorrin({"dump", "-H"}).status == 0; }, std::chrono::seconds(20)));
  }
  orvtest::QuorrinOutcome quorrin(const std::vector<std::string>& args) {
    Child child(orvtest::quorrinArgs(args), orvtest::quorrinEnv(root.dir(), extPort));
    return orvtest::outcomeOf(child);
  }

  TempRoot root;
  int extPort = orvtest::freePort();
  std::unique_ptr<HwsimProcess> hw;
  std::unique_ptr<OrvdProcess> orvd;
};

TEST_F(QuorrinNoBoards, AnLedRequestBeforeTheDeviceTableIsReadyEndsWith52AndSendsNothing) {
  hw->control().clearRecord();
  const auto start = std::chrono::steady_clock::now();
  orvtest::QuorrinOutcome o = quorrin({"led", "-C", "GetSystemAttentionState", "-f", "1", "-c", "1"});
  // The client prints the code the daemon answered and ends as a
  // delivered LED answer does.
  EXPECT_EQ(o.out, "52\n") << o.err;
  EXPECT_EQ(o.status, 0);
  // The readiness polls: 6 s through the time scale of 100.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  for (auto& f : hw->control().record())
    EXPECT_FALSE(f.msgtype() >= 49 && f.msgtype() <= 56) << "a DCA request went out";
}

// The default cluster, with service processors the daemon registers on.
TEST(QuorrinOrvKill, StopsTheDaemonInOrderAndTheClientEndsWith50) {
  TempRoot root;
  HwsimProcess hw(root);
  const int extPort = orvtest::freePort();
  // The daemon gives its tasks 5 s (scaled) to end after the exit message:
  // 500 ms at this scale, room for a loaded machine.
  OrvdProcess orvd(root, hw.port(), {.scale = "10", .tracePort = orvtest::freePort(), .extPort = extPort});
  auto quorrin = [&](const std::vector<std::string>& args) {
    Child child(orvtest::quorrinArgs(args), orvtest::quorrinEnv(root.dir(), extPort));
    return orvtest::outcomeOf(child);
  };
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        return orvd.log(kCommLog).find("This ZOV has a CSP vport ") != std::string::npos &&
               quorrin({"dump", "-H"}).status == 0;
      },
      std::chrono::seconds(30)))
      << orvd.log(kCommLog);
  ASSERT_TRUE(HwsimControl::deregisteredPorts(hw.control().record()).empty());

  orvtest::QuorrinOutcome o = quorrin({"orv", "-k"});
  EXPECT_EQ(o.out, "50\n") << "no reply: the client tries until the daemon is gone";
  EXPECT_EQ(o.status, 50);
  EXPECT_EQ(orvd.wait(std::chrono::seconds(30)), 0) << orvd.log(kCommLog);
  EXPECT_THAT(orvd.log(kCommLog), HasSubstr("main thread exit with good status"));
  EXPECT_THAT(orvd.log(kCommLog), Not(HasSubstr("task threads have not ended")));
  EXPECT_FALSE(HwsimControl::deregisteredPorts(hw.control().record()).empty()) << "its de-registration";
}

}  // namespace

// The manual route options as an operator sends them through quorrin; the
// outcome is read in the route log and in hwsim's tables.
TEST_F(QuorrinCluster, AnOperatorDrivesRoutingByHandThroughTheManualOptions) {
  ASSERT_GE(cecs.size(), 1u);
  const auto& c = cecs[0];
  const std::string f = std::to_string(c.frame), k = std::to_string(c.cage);
  auto option = [&](int opt, int value) {
    orvtest::QuorrinOutcome o = quorrin({"orv", "-I", "-q", "3", "-r", std::to_string(opt), "-i",
                                         std::to_string(value), "-w", "1", "-e", "0", "-y", "1", "-f", f, "-c", k,
                                         "-h", "0"});
    EXPECT_EQ(o.status, 0) << opt;
    EXPECT_EQ(o.out, "0\n") << opt;
  };

  // The bring-up's downloads are over first (every CEC finished).
  ASSERT_TRUE(orvd->waitForLog(kRouteLog, "finishCEC - setNewTopology - TRUE", 1, std::chrono::seconds(120)));
  // The statistics: the downloaded adapters, the CEC with its counts, the menu.
  const int menus = orvtest::countOf(orvd->log(kRouteLog), "0. Statistics\n");
  option(0, 0);
  ASSERT_TRUE(orvd->waitForLog(kRouteLog, "0. Statistics\n", menus + 1)) << orvd->log(kRouteLog);
  const std::string log = orvd->log(kRouteLog);
  EXPECT_THAT(log, HasSubstr("Internal - List of successfully downloaded SMA's"));
  EXPECT_THAT(log, HasSubstr("  CEC ID: f" + f + "-" + k + "   number of SMA's: "));
  EXPECT_THAT(log, HasSubstr("Internal - List of Pending SMA's"));

  // A route file of one entry per route set, at entry 300 of the adapter's
  // own table; the flash copy untouched.
  const std::vector<std::uint8_t> flashBefore = control().cspTable(c.frame, c.cage, 5, 0x960, 8);
  const std::string routes = root->path("/tmp/Routing.routes.in");
  root->write("/tmp/Routing.routes.in", "1111 2222\n3333 4444\n");
  ASSERT_EQ(::chmod(routes.c_str(), 0644), 0);
  control().clearRecord();
  option(3, 300);
  const std::vector<std::uint8_t> want[] = {{0, 0, 0, 0, 0, 0, 0x11, 0x11},
                                            {0, 0, 0, 0, 0, 0, 0x22, 0x22},
                                            {0, 0, 0, 0, 0, 0, 0x33, 0x33},
                                            {0, 0, 0, 0, 0, 0, 0x44, 0x44}};
  for (unsigned set = 0; set < 4; ++set)
    EXPECT_TRUE(orvtest::waitUntil(
        [&] { return control().cspTable(c.frame, c.cage, 0x8005, 0x960 + set * 0x2000, 8) == want[set]; }))
        << "route set " << set;
  EXPECT_EQ(control().cspTable(c.frame, c.cage, 5, 0x960, 8), flashBefore);
  EXPECT_TRUE(orvtest::waitUntil([&] { return !received({kEndDownload}).empty(); }));
  EXPECT_FALSE(received({kBeginDownload}).empty());

  // A file others may write is refused; so is an option number above 31
  // and a trace level outside 0-4.
  ASSERT_EQ(::chmod(routes.c_str(), 0664), 0);
  option(3, 0);
  EXPECT_TRUE(orvd->waitForLog(kRouteLog, "getRoutesFromFile. ERROR - " + routes + " refused")) << orvd->log(kRouteLog);
  option(40, 0);
  EXPECT_TRUE(orvd->waitForLog(kRouteLog, "Internal - Unsupported manual download option.")) << orvd->log(kRouteLog);
  option(30, 7);
  EXPECT_TRUE(orvd->waitForLog(kRouteLog, "Internal - ERROR. Bad Trace Level: 7")) << orvd->log(kRouteLog);
  // So is a path-error index outside the adapter's 1,024 path entries:
  // nothing is queued, nothing read.
  for (int index : {1024, 65541}) {
    option(24, index);
    EXPECT_TRUE(orvd->waitForLog(kRouteLog, "Internal - ERROR. Bad path index: " + std::to_string(index) + " (0-1023)"))
        << orvd->log(kRouteLog);
    EXPECT_EQ(orvtest::countOf(orvd->log(kRouteLog), "requeue SmaPathErr to myself. index: " + std::to_string(index)), 0);
    EXPECT_EQ(orvtest::countOf(orvd->log(kRouteLog), "uploadDeltas - SNM, uploading. index=" + std::to_string(index)), 0);
  }
  std::remove(routes.c_str());
}

// The read-back options through quorrin: with the detail lines on, an
// adapter's four route sets and a switch board's registers are traced as
// hwsim holds them; the window use count is read and given back without an
// end request.
TEST_F(QuorrinCluster, AnOperatorReadsRoutingBackThroughTheManualOptions) {
  ASSERT_GE(cecs.size(), 1u);
  const auto& c = cecs[0];
  ASSERT_TRUE(orvd->waitForLog(kRouteLog, "finishCEC - setNewTopology - TRUE", 1, std::chrono::seconds(120)));
  auto option = [&](int opt, int value, const std::string& type, unsigned frame, unsigned cage) {
    orvtest::QuorrinOutcome o = quorrin({"orv", "-I", "-q", "3", "-r", std::to_string(opt), "-i",
                                         std::to_string(value), "-w", "1", "-e", "0", "-y", type, "-f",
                                         std::to_string(frame), "-c", std::to_string(cage), "-h", "0"});
    EXPECT_EQ(o.status, 0) << opt;
    EXPECT_EQ(o.out, "0\n") << opt;
  };
  auto logShows = [](const std::string& text, std::size_t from) {
    return orvtest::waitUntil([&] { return orvd->log(kRouteLog).find(text, from) != std::string::npos; });
  };
  std::smatch m;
  const std::string tally = orvd->log(kRouteLog);
  ASSERT_TRUE(std::regex_search(tally, m, std::regex("Number of EndPoints=([0-9]+)")));
  const unsigned total = static_cast<unsigned>(std::stoul(m[1]));
  ASSERT_GT(total, 0u);

  std::size_t from = orvd->log(kRouteLog).size();
  option(30, 3, "1", c.frame, c.cage);
  ASSERT_TRUE(logShows("Internal - Trace Level set to: 3", from));

  // 18 with 0: the four route sets of the adapter's flash copy, all
  // endpoints each, inside a window of 1800 s.
  control().clearRecord();
  from = orvd->log(kRouteLog).size();
  option(18, 0, "1", c.frame, c.cage);
  const std::regex line("Route - ([0-9]+)\t\t 0x([0-9a-f]{16})");
  std::vector<std::uint64_t> shown;
  EXPECT_TRUE(orvtest::waitUntil([&] {
    const std::string l = orvd->log(kRouteLog).substr(from);
    shown.clear();
    for (std::sregex_iterator i(l.begin(), l.end(), line), e; i != e; ++i) shown.push_back(std::stoull((*i)[2], nullptr, 16));
    return shown.size() >= 4 * total;
  })) << orvd->log(kRouteLog).substr(from);
  std::vector<std::uint64_t> held;
  for (unsigned set = 0; set < 4; ++set) {
    const auto bytes = control().cspTable(c.frame, c.cage, 5, set * 0x2000, 8 * total);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t w = 0;
      for (std::size_t b = 0; b < 8; ++b) w = w << 8 | bytes[i + b];
      held.push_back(w);
    }
  }
  EXPECT_EQ(shown, held);
  EXPECT_TRUE(orvtest::waitUntil([&] { return !received({kEndDownload}).empty(); }));
  const auto begins = received({kBeginDownload});
  ASSERT_EQ(begins.size(), 1u);
  const auto p = begins.front().payload();
  ASSERT_GE(p.size(), 12u);
  EXPECT_EQ(p[10] << 8 | p[11], 1800) << "the window's seconds";

  // 22 on a switch chip: registers 0x34, 0x44 and 0x92 of the board's
  // eight chips; 0x92 as the bring-up's MLT download left it.
  from = orvd->log(kRouteLog).size();
  option(22, 0, "0", 1, 2);
  ASSERT_TRUE(logShows("Reply - Switch Read[7][2]=0x92", from)) << orvd->log(kRouteLog).substr(from);
  const std::string reads = orvd->log(kRouteLog).substr(from);
  for (unsigned chip = 0; chip < 8; ++chip) {
    char text[80];
    std::snprintf(text, sizeof text, "Reply - Switch Read[%u][2]=0x92 value=0x%x\n", chip,
                  control().chipRegister(1, 2, chip, 0x92));
    EXPECT_THAT(reads, HasSubstr(text));
  }
  option(30, 2, "1", c.frame, c.cage);  // the default level again

  // 28 reads the CEC's window use count; 29 gives a use back (none is
  // held here) and sends no end request; a CEC the table lacks: -99.
  control().clearRecord();
  from = orvd->log(kRouteLog).size();
  option(28, 0, "1", c.frame, c.cage);
  EXPECT_TRUE(logShows("Internal - use_count: 0", from));
  from = orvd->log(kRouteLog).size();
  option(29, 0, "1", c.frame, c.cage);
  EXPECT_TRUE(logShows("Internal - Calling endWindow()", from));
  EXPECT_TRUE(logShows("Internal - use_count: -98", from));
  from = orvd->log(kRouteLog).size();
  option(28, 0, "1", 9, 9);
  EXPECT_TRUE(logShows("Internal - use_count: -99", from));
  EXPECT_TRUE(received({kEndDownload}).empty());
}
