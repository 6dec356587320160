// The cluster bring-up against hwsim: the daemon alone on a generated cluster
// (two planes of four NSBs with their ISBs, eight CECs in their boot
// window) carries it from DISCOVERY to OPERATIONAL; a known switch count
// holds the CECs until the boards are there; the master acknowledges the
// asyncs, filters repetitions and stale ones, and a backup acknowledges
// none; VPD files that cannot be opened leave a log entry and the bring-up goes on.
//
// What the daemon did is read from its init, route, recovery and daemon
// logs, the event log, the files it writes, and hwsim's record of every
// frame it received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ClusterScenario.h"
#include "TestSupport.h"

using orvtest::countOf;

namespace {

using orvtest::HwsimControl;
using orvtest::kCommLog;
using orvtest::kEventLog;
using orvtest::kInitLog;
using orvtest::kOperational;
using orvtest::kRecovLog;
using orvtest::kRouteLog;
using orvtest::TempRoot;
using orvtest::OrvdProcess;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint8_t kPowerStatus = 72, kGetSysInfo = 113, kSetIplDelay = 120, kWriteTable = 90,
                       kGetCecMtms = 93, kEndDownload = 112;
constexpr std::uint8_t kMajorAsync = 0xA0;

struct Board {
  unsigned frame, cage;
};
struct Cec {
  unsigned frame, cage;
  std::uint32_t vport;
};

// The boards and CECs of a cluster description.
void readCluster(const std::string& text, std::vector<Board>& boards, std::vector<Cec>& cecs,
                 std::vector<unsigned>& frames) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string kind;
    w >> kind;
    if (kind == "frame") {
      unsigned f = 0;
      w >> f;
      frames.push_back(f);
    } else if (kind == "switch") {
      Board b{};
      w >> b.frame >> b.cage;
      boards.push_back(b);
    } else if (kind == "cec") {
      Cec c{};
      std::string csp, vport;
      w >> c.frame >> c.cage >> csp >> vport;
      c.vport = static_cast<std::uint32_t>(std::stoul(vport, nullptr, 0));
      cecs.push_back(c);
    }
  }
}

class ClusterBringUp : public ::testing::Test {
 protected:
  // Generates the cluster, starts hwsim; `ready` runs before the daemon.
  void SetUp() override {
    clusterText = cluster.generate({.boards = 4, .cecs = 8, .planes = planes});
    readCluster(clusterText, boards, cecs, frames);
    ASSERT_EQ(boards.size(), 6u * planes);  // four NSBs and two ISBs a plane
    ASSERT_EQ(cecs.size(), 8u);
    cluster.startHwsim();
  }
  void TearDown() override { stop(); }

  void start(const std::vector<std::string>& options = {}) {
    orvtest::OrvdOptions o;
    o.args = options;
    orvd = std::make_unique<orvtest::OrvdProcess>(root, cluster.hw(), o);
  }
  void stop() {
    if (orvd) orvd->stop();
  }

  HwsimControl& ctl() { return cluster.ctl(); }

  // The requests of one type hwsim received for a frame and cage.
  std::vector<HwsimControl::Frame> requests(std::uint8_t type, unsigned frame, unsigned cage) {
    return ctl().requests({.msgtype = type, .frame = frame, .cage = cage, .asyncs = false});
  }
  // The acknowledgements hwsim counted, "SEQ:N" words.
  std::string dcaAcks(unsigned frame, unsigned cage) {
    for (const std::string& l : ctl().command("dca " + std::to_string(frame) + " " + std::to_string(cage)))
      if (l.rfind("acks", 0) == 0) return l;
    return "";
  }
  std::string cspAcks(unsigned frame, unsigned cage) {
    std::string l = ctl().command("csp " + std::to_string(frame) + " " + std::to_string(cage)).at(0);
    std::string acks = l.substr(l.find(" acks ") + 6);
    return acks.substr(0, acks.find(' '));
  }
  std::string cspState(const Cec& c) {
    return ctl().command("csp " + std::to_string(c.frame) + " " + std::to_string(c.cage)).at(0);
  }
  // The CEC's own boot is over: it came up inside its window and has sent
  // its IPL ready after the window, and the master has acknowledged it.
  // Alerts injected before then race its last ones for sequence numbers.
  bool bootOver(const Cec& c) {
    return orvtest::waitUntil(
        [&] {
          const std::string s = cspState(c);
          return s.find(" unacked - ") != std::string::npos && s.find(" boot IPLREADY") != std::string::npos;
        },
        std::chrono::seconds(60));
  }

  unsigned planes = 2;
  orvtest::ClusterScenario cluster{orvtest::ScenarioOptions{}};
  const TempRoot& root = cluster.root();
  std::string clusterText;
  std::vector<Board> boards;
  std::vector<Cec> cecs;
  std::vector<unsigned> frames;
  std::unique_ptr<orvtest::OrvdProcess> orvd;
};


TEST_F(ClusterBringUp, TheGeneratedClusterComesUpToOperational) {
  start();
  ASSERT_TRUE(orvd->waitForLog(kInitLog, kOperational)) << orvtest::logOf(root, kInitLog);
  // The boards' objects go once their chips are done, the VPD jobs ask
  // each CEC for its machine type once the phase is OPERATIONAL.
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "Switch board INITIALIZED - deleting SwitchInit object", 12)) << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(orvtest::waitUntil([&] {
    for (const Cec& c : cecs)
      if (requests(kGetCecMtms, c.frame, c.cage).empty()) return false;
    return true;
  }, std::chrono::seconds(60)));

  const std::string log = orvtest::logOf(root, kInitLog);
  EXPECT_THAT(log, HasSubstr("ORV_Init::main: zeroScratchPads=0 KnownSwitchCount=0 IplDelay=10 minutes\n SNM=1 pid="));
  // One header line per start-up notice, in the order discovery queued them:
  // per frame its FRU list and its switch boards, then the CECs.
  std::vector<std::string> expected;
  for (unsigned f : frames) {
    expected.push_back("QV_FRUINFO f" + std::to_string(f) + "-0");
    for (const Board& b : boards)
      if (b.frame == f) expected.push_back("QV_NEWSSP f" + std::to_string(b.frame) + "-" + std::to_string(b.cage));
  }
  for (const Cec& c : cecs) expected.push_back("QV_NEWCSP f" + std::to_string(c.frame) + "-" + std::to_string(c.cage));
  std::vector<std::string> headers;
  static const std::regex header(R"( ORV_Init: (QV_FRUINFO|QV_NEWSSP|QV_NEWCSP) async msg received .* for (f\d+-\d+)\n)");
  for (std::sregex_iterator it(log.begin(), log.end(), header), end; it != end; ++it)
    headers.push_back((*it)[1].str() + " " + (*it)[2].str());
  EXPECT_EQ(headers, expected);

  // DISCOVERY, then PROCESS_SMAS, then OPERATIONAL, each once.
  auto at = [&](const std::string& s) { return log.find(s); };
  EXPECT_LT(at("ORV_Init state change DISCOVERY -> PROCESS_SMAS"), at(kOperational));
  EXPECT_EQ(countOf(log, "ORV_Init state change "), 2);
  EXPECT_EQ(countOf(log, "Switch board INITIALIZED - deleting SwitchInit object"), 12);
  EXPECT_THAT(log, HasSubstr("rc from idNetworks: 0\n"));
  EXPECT_EQ(orvtest::readFile(root.path("/opt/qel/data/orvSwConfig")), "12");
  EXPECT_TRUE(orvtest::fileExists(root.path("/var/qel/log/PROCESS_SMAS.dev_tab")));
  EXPECT_TRUE(orvtest::fileExists(root.path("/var/qel/log/PROCESS_SMAS.lnk_tab")));
  EXPECT_TRUE(orvtest::fileExists(root.path("/var/qel/log/IDNWK.lnk_tab")));
  // Each announced board has its eight chips in the device database.
  const std::string devTab = orvtest::readFile(root.path("/var/qel/log/PROCESS_SMAS.dev_tab"));
  for (const Board& b : boards)
    for (unsigned c = 0; c < 8; ++c)
      EXPECT_NE(devTab.find(" f" + std::to_string(b.frame) + "-" + std::to_string(b.cage) + " c" + std::to_string(c) +
                            " "),
                std::string::npos) << b.frame << "-" << b.cage << " chip " << c;

  // Routing takes the hand-over and downloads every adapter's tables.
  ASSERT_TRUE(orvd->waitForLog(kRouteLog, "pathMPflagsBcast - DOWNLOAD COMPLETED.", 16)) << orvtest::logOf(root, kRouteLog);
  const std::string route = orvtest::logOf(root, kRouteLog);
  EXPECT_EQ(countOf(route, "Routing received cmd: QV_GENERATEIDEALROUTES"), 1);
  EXPECT_EQ(countOf(route, "Routing received cmd: QV_MLTDOWNLOAD"), 12);
  EXPECT_EQ(countOf(route, "Routing received cmd: QV_SMANEEDSROUTES"), 8);

  const std::string ev = orvtest::logOf(root, kEventLog);
  EXPECT_EQ(countOf(ev, "SystemEvent 4034 NumConnComp 2\n"), 1);
  for (const Board& b : boards)
    EXPECT_EQ(countOf(ev, "SystemEvent 4032 SwtInitEnd " + std::to_string(b.frame) + " " + std::to_string(b.cage) + "\n"),
              1) << b.frame << "-" << b.cage;

  // Every adapter of both planes has its connection number as endpoint id.
  std::size_t map = log.rfind("EndPoint Map: 16 entries");
  ASSERT_NE(map, std::string::npos) << log;
  static const std::regex entry(R"(  network 1 plane ([01]) f(\d+)-(\d+) chip (\d) epid (\d+) scn (\d+)\n)");
  std::string tail = log.substr(map);
  int entries = 0;
  for (std::sregex_iterator it(tail.begin(), tail.end(), entry), end; it != end && entries < 16; ++it, ++entries)
    EXPECT_EQ((*it)[5].str(), (*it)[6].str()) << (*it)[0].str();
  EXPECT_EQ(entries, 16);

  for (const Board& b : boards)
    EXPECT_EQ(requests(kPowerStatus, b.frame, b.cage).size(), 1u) << b.frame << "-" << b.cage;
  for (const Cec& c : cecs) {
    SCOPED_TRACE("f" + std::to_string(c.frame) + "-" + std::to_string(c.cage));
    auto sys = requests(kGetSysInfo, c.frame, c.cage);
    ASSERT_GE(sys.size(), 1u);
    auto p = sys.front().payload();
    ASSERT_GE(p.size(), 16u);
    EXPECT_EQ((std::vector<std::uint8_t>(p.begin() + 12, p.begin() + 16)),
              (std::vector<std::uint8_t>{0xA0, 0, 0, 0}));
    int table4 = 0;
    for (const auto& w : requests(kWriteTable, c.frame, c.cage)) {
      auto q = w.payload();
      table4 += q.size() >= 12 && q[8] == 0 && q[9] == 0 && q[10] == 0 && q[11] == 4;
    }
    EXPECT_GE(table4, 1);
    EXPECT_EQ(requests(kGetCecMtms, c.frame, c.cage).size(), 1u);
    EXPECT_LE(requests(kEndDownload, c.frame, c.cage).size(), 1u);
  }

  // A quit signal ends the loop on the exit message.
  ASSERT_EQ(orvd->stop(), 0);
  EXPECT_THAT(orvtest::logOf(root, kInitLog), HasSubstr(" ORV_Init: QV_ORVEXIT async msg received"));

  // A second run on the same hardware reads the ids back from the
  // adapters' scratchpads and keeps them.
  start();
  ASSERT_TRUE(orvd->waitForLog(kInitLog, kOperational, 2)) << orvtest::logOf(root, kInitLog);
  const std::string second = orvtest::logOf(root, kInitLog).substr(log.size());
  EXPECT_EQ(countOf(second, "   CSP scratchpad data valid. scn "), 16) << second;
  EXPECT_EQ(countOf(second, "CSP scratchpad data not valid"), 0);
}

class ClusterBringUpOnePlane : public ClusterBringUp {
 protected:
  ClusterBringUpOnePlane() { planes = 1; }
};

TEST_F(ClusterBringUpOnePlane, OnePlaneComesUpToOperationalToo) {
  start();
  ASSERT_TRUE(orvd->waitForLog(kInitLog, kOperational)) << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "Switch board INITIALIZED - deleting SwitchInit object", 6)) << orvtest::logOf(root, kInitLog);
  const std::string log = orvtest::logOf(root, kInitLog);
  EXPECT_THAT(log, HasSubstr("rc from idNetworks: 0\n"));
  EXPECT_EQ(countOf(orvtest::logOf(root, kEventLog), "SystemEvent 4034 NumConnComp 1\n"), 1);
  std::size_t map = log.rfind("EndPoint Map: 8 entries");
  ASSERT_NE(map, std::string::npos) << log;
  static const std::regex entry(R"(  network 1 plane 0 f(\d+)-(\d+) chip (\d) epid (\d+) scn (\d+)\n)");
  std::string tail = log.substr(map);
  int entries = 0;
  for (std::sregex_iterator it(tail.begin(), tail.end(), entry), end; it != end && entries < 8; ++it, ++entries)
    EXPECT_EQ((*it)[4].str(), (*it)[5].str()) << (*it)[0].str();
  EXPECT_EQ(entries, 8);
  ASSERT_TRUE(orvd->waitForLog(kRouteLog, "pathMPflagsBcast - DOWNLOAD COMPLETED.", 8)) << orvtest::logOf(root, kRouteLog);
}

TEST_F(ClusterBringUp, AKnownSwitchCountHoldsTheCecsUntilTheLastFrameComesUp) {
  // The last run found 12 boards; frame 2's BPA port (4 of them) is down.
  root.write("/opt/qel/data/orvSwConfig", "12");
  std::uint32_t frame2Port = 0;
  {
    std::istringstream in(clusterText);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("frame 2 bpa ", 0) == 0) frame2Port = static_cast<std::uint32_t>(std::stoul(line.substr(12), nullptr, 0));
  }
  ASSERT_NE(frame2Port, 0u);
  ctl().command("port " + std::to_string(frame2Port) + " down quiet");
  start();
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "Waiting for switch hardware. Switch count 8, installed switch count 12\n")) << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "hold NEWCSP for f", 8)) << orvtest::logOf(root, kInitLog);
  EXPECT_THAT(orvtest::logOf(root, kInitLog), HasSubstr("KnownSwitchCount=12 IplDelay=48 minutes"));
  for (const Cec& c : cecs) EXPECT_THAT(cspState(c), HasSubstr("ipldelay 48"));
  EXPECT_THAT(orvtest::logOf(root, kInitLog), Not(HasSubstr("state change DISCOVERY")));

  ctl().command("port " + std::to_string(frame2Port) + " up");
  ASSERT_TRUE(orvd->waitForLog(kInitLog, kOperational)) << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "Switch board INITIALIZED - deleting SwitchInit object", 12)) << orvtest::logOf(root, kInitLog);
  // The held CECs come back through the queue, marked by their re-posting.
  const std::string log = orvtest::logOf(root, kInitLog);
  EXPECT_EQ(countOf(log, " ORV_Init: QV_NEWCSP async msg received (corr 3 0)"), 8) << log;
}

TEST_F(ClusterBringUp, AKnownCountAboveTheBoardsPresentHoldsEveryCec) {
  root.write("/opt/qel/data/orvSwConfig", "13");
  start();
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "hold NEWCSP for f", 8)) << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "Waiting for switch hardware. Switch count 12, installed switch count 13\n")) << orvtest::logOf(root, kInitLog);
  for (const Cec& c : cecs) {
    SCOPED_TRACE("f" + std::to_string(c.frame) + "-" + std::to_string(c.cage));
    EXPECT_THAT(cspState(c), HasSubstr("ipldelay 52"));
    // After its IPL delay the CEC is asked nothing more.
    std::uint8_t last = 0;
    for (const auto& f : ctl().record())
      if (f.major() != kMajorAsync && f.frame() == c.frame && f.cage() == c.cage) last = f.msgtype();
    EXPECT_EQ(last, kSetIplDelay);
    EXPECT_TRUE(requests(kGetSysInfo, c.frame, c.cage).empty());
  }
  for (const Board& b : boards) EXPECT_EQ(requests(kPowerStatus, b.frame, b.cage).size(), 1u);
  EXPECT_THAT(orvtest::logOf(root, kInitLog), Not(HasSubstr("state change DISCOVERY")));
}

TEST_F(ClusterBringUp, APowerOnDuringABoardsBringUpIsRecordedAndReplayedAfterIt) {
  const Board& b = boards.front();
  const std::string board = std::to_string(b.frame) + " " + std::to_string(b.cage);
  const std::string name = "f" + std::to_string(b.frame) + "-" + std::to_string(b.cage);
  // The board's power status answer is held back, so its object waits.
  ctl().fault("delay 1 type=72 frame=" + std::to_string(b.frame) + " cage=" + std::to_string(b.cage) + " ms=150000");
  start();
  ASSERT_TRUE(orvd->waitForLog(kInitLog, " ORV_Init: QV_NEWSSP async msg received (corr 0 0). Seq 0. Msg rc 0x0 for " + name)) << orvtest::logOf(root, kInitLog);
  ctl().command("dcaasync " + board + " power");
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "ORV_Init::POSComplete: for " + name +
                        " setRediscoverType to AD_POWERONSEQUENCECOMPLETE setInterfaceLevel to 2")) << orvtest::logOf(root, kInitLog);
  EXPECT_EQ(requests(64, b.frame, b.cage).size(), 0u) << "nothing is sent for the recorded power-on";
  // Once the board is done its power-on is replayed: a fresh bring-up.
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "runRediscovery with DisType 134 InterfaceLevel 2\n")) << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "ORV_Init::runRediscovery: RediscoverType for " + name + " is 134")) << orvtest::logOf(root, kInitLog);
  EXPECT_TRUE(orvtest::waitUntil([&] { return requests(64, b.frame, b.cage).size() >= 2; }, std::chrono::seconds(30)));
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "Switch board INITIALIZED - deleting SwitchInit object", 13)) << orvtest::logOf(root, kInitLog);
}

TEST_F(ClusterBringUp, TheMasterAcknowledgesEveryAsyncAndFiltersRepeatsAndStaleOnes) {
  start();
  ASSERT_TRUE(orvd->waitForLog(kInitLog, kOperational)) << orvtest::logOf(root, kInitLog);
  const Board& b = boards.front();
  const Cec& c = cecs.front();
  ASSERT_TRUE(bootOver(c)) << cspState(c);
  const std::string where = std::to_string(c.frame) + " " + std::to_string(c.cage);
  const std::string cec = "f" + std::to_string(c.frame) + "-" + std::to_string(c.cage);
  const std::string board = std::to_string(b.frame) + " " + std::to_string(b.cage);
  struct Step {
    std::string command;
    std::string line;  // the init log line it must give
  };
  const Step steps[] = {
      {"dcaasync " + board + " master seq=0x40", "SNM acking AD_MASTERDCAACTIVATED"},
      {"dcaasync " + board + " repeat", "AD_MASTERDCAACTIVATED with seq num 40 already handled, dropping packet"},
      {"cspasync " + where + " 8 seq=0x200", "SNM acking AC_PREDOWNLOAD for " + cec + " (event 8 alert 8 seqnum 0x200)"},
      {"cspasync " + where + " 7 seq=0x1ff", "ignore AC_IPLREADY for " + cec + " with stale sequence number."},
      {"cspasync " + where + " 7 seq=0x200", "AC_IPLREADY with seq num 200 already handled, dropping packet"},
      {"cspasync " + where + " 7 seq=0x201", "ORV_Init::main: Enqueue QV_CHKCSPERR for " + cec},
      {"cspasync " + where + " 1 seq=0x202", "ORV_Init::main: cecstate 6, ignoring AC_SMACONFIGURED"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    int before = countOf(orvtest::logOf(root, kInitLog), s.line);
    ctl().command(s.command);
    EXPECT_TRUE(orvd->waitForLog(kInitLog, s.line, before + 1, std::chrono::seconds(20))) << orvtest::logOf(root, kInitLog).substr(orvtest::logOf(root, kInitLog).size() - 4000);
  }
  // Every arrival acknowledged once, the repeated ones again.
  ASSERT_TRUE(orvtest::waitUntil([&] { return cspAcks(c.frame, c.cage).find("514:1") != std::string::npos; },
                                 std::chrono::seconds(20)));
  EXPECT_THAT(dcaAcks(b.frame, b.cage), HasSubstr(" 64:2"));
  const std::string acks = cspAcks(c.frame, c.cage);
  for (const char* a : {"511:1", "512:2", "513:1", "514:1"}) EXPECT_THAT(acks, HasSubstr(a)) << acks;
  ASSERT_TRUE(orvd->waitForLog(kRecovLog, "message type QV_CHKCSPERR received", 1, std::chrono::seconds(60)));
}

TEST_F(ClusterBringUp, ABackupAcknowledgesNothing) {
  ctl().command("reglist set 10.1.2.3/100/0");
  start();
  ASSERT_TRUE(orvd->waitForLog(kCommLog, "ORV operating as a backup Network Manager.")) << orvtest::logOf(root, kCommLog);
  ASSERT_TRUE(orvd->waitForLog(kInitLog, " ORV_Init: QV_NEWCSP async msg received", 8)) << orvtest::logOf(root, kInitLog);
  const Board& b = boards.front();
  const Cec& c = cecs.front();
  ctl().command("dcaasync " + std::to_string(b.frame) + " " + std::to_string(b.cage) + " master seq=0x41 ");
  ctl().command("cspasync " + std::to_string(c.frame) + " " + std::to_string(c.cage) + " 8 seq=0x300 all");
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "AC_PREDOWNLOAD async msg received", 1, std::chrono::seconds(20))) << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "AD_MASTERDCAACTIVATED async msg received", 1, std::chrono::seconds(20))) << orvtest::logOf(root, kInitLog);
  EXPECT_EQ(dcaAcks(b.frame, b.cage), "acks");
  EXPECT_EQ(cspAcks(c.frame, c.cage), "-");
  EXPECT_THAT(orvtest::logOf(root, kInitLog), Not(HasSubstr("SNM acking")));
}

TEST_F(ClusterBringUp, VpdFilesThatCannotBeOpenedAreLoggedAndTheBringUpGoesOn) {
  // A plain file where the VPD folder should be: no VPD file opens.
  root.write("/opt/qel/data", "not a folder");
  start();
  ASSERT_TRUE(orvd->waitForLog(kInitLog, kOperational)) << orvtest::logOf(root, kInitLog);
  const std::string log = orvtest::logOf(root, kInitLog);
  auto a = log.find("ORV_Init::main:Begin Log error for FAIL_OPEN_VPD_FILES\n");
  auto z = log.find("ORV_Init::main:Finish Log error for FAIL_OPEN_VPD_FILES\n");
  ASSERT_NE(a, std::string::npos) << log;
  ASSERT_NE(z, std::string::npos);
  EXPECT_LT(a, z);
  EXPECT_THAT(orvtest::logOf(root, kEventLog), HasSubstr("Microcode 4 61685 flags=0x100 erc=0x0000000000000000 \"Failed to open VPD files\""));
}

}  // namespace

namespace {

std::uint32_t be32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.size() < at + 4 ? 0
                           : static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
                                 static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// After the bring-up, an adapter's switch cable moves to a free node port of
// its board: the adapters that hold tables get only their rows toward it
// changed, in the flash copy and in their own tables, and the moved adapter
// gets its route, path and MP flag tables with the recabling tag, inside a
// window that ends.
TEST_F(ClusterBringUp, ARecabledAdapterGetsItsTablesAndTheOthersOnlyTheirRowsTowardIt) {
  start();
  ASSERT_TRUE(orvd->waitForLog(kInitLog, kOperational, 1, std::chrono::seconds(120))) << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(orvd->waitForLog(kRouteLog, "pathMPflagsBcast - DOWNLOAD COMPLETED.", 16));
  const auto windowsClosed = [&] {
    for (const Cec& c : cecs)
      if (cspState(c).find("window closed") == std::string::npos) return false;
    return true;
  };
  ASSERT_TRUE(orvtest::waitUntil(windowsClosed, std::chrono::seconds(60)));

  // The cables of the description: adapter ends and the node ports in use.
  struct End {
    std::string sma, sw;
  };
  std::vector<End> adapterCables;
  std::set<std::string> usedPorts;
  {
    std::istringstream in(clusterText);
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string kind, a, b;
      w >> kind >> a >> b;
      if (kind != "cable") continue;
      if (a.rfind("sw:", 0) == 0) std::swap(a, b);
      if (a.rfind("sma:", 0) == 0 && b.rfind("sw:", 0) == 0) {
        adapterCables.push_back({a, b});
        usedPorts.insert(b);
      }
    }
  }
  ASSERT_FALSE(adapterCables.empty());
  const End moved = adapterCables.front();
  unsigned sf = 0, sc = 0, schip = 0, sport = 0, af = 0, ac = 0, achip = 0, aport = 0;
  ASSERT_EQ(std::sscanf(moved.sw.c_str(), "sw:%u:%u:%u:%u", &sf, &sc, &schip, &sport), 4);
  ASSERT_EQ(std::sscanf(moved.sma.c_str(), "sma:%u:%u:%u:%u", &af, &ac, &achip, &aport), 4);
  std::string to;
  for (unsigned chip = 4; chip < 8 && to.empty(); ++chip)
    for (unsigned port = 0; port < 4 && to.empty(); ++port) {
      const std::string e = "sw:" + std::to_string(sf) + ":" + std::to_string(sc) + ":" + std::to_string(chip) + ":" +
                            std::to_string(port);
      if (!usedPorts.count(e)) to = e;
    }
  ASSERT_FALSE(to.empty());

  // Every adapter's route sets, entries 0-127 (two planes of 64).
  struct Slice {
    unsigned frame, cage, chip;
  };
  std::vector<Slice> slices;
  for (const End& e : adapterCables) {
    unsigned f = 0, c = 0, chip = 0, port = 0;
    std::sscanf(e.sma.c_str(), "sma:%u:%u:%u:%u", &f, &c, &chip, &port);
    slices.push_back({f, c, chip});
  }
  const auto words = [&](const Slice& s, std::uint32_t id) {
    std::vector<std::uint64_t> out;
    for (unsigned k = 0; k < 4; ++k) {
      const auto b = ctl().cspTable(s.frame, s.cage, id, s.chip * 0x8000u + k * 0x2000u, 8 * 128);
      for (std::size_t i = 0; i + 8 <= b.size(); i += 8)
        out.push_back(static_cast<std::uint64_t>(be32At(b, i)) << 32 | be32At(b, i + 4));
    }
    return out;
  };
  std::vector<std::vector<std::uint64_t>> before5, before8005;
  for (const Slice& s : slices) {
    before5.push_back(words(s, 5));
    before8005.push_back(words(s, 0x8005));
  }
  const std::uint64_t mark = ctl().record().back().index + 1;

  ctl().command("recable " + moved.sw + " " + to);
  ASSERT_TRUE(orvd->waitForLog(kRouteLog, "SmaRecable - Route table magic number is")) << orvtest::logOf(root, kRouteLog);
  ASSERT_TRUE(orvd->waitForLog(kRouteLog, "pathMPflagsBcast - DOWNLOAD COMPLETED.", 17)) << orvtest::logOf(root, kRouteLog);
  ASSERT_TRUE(orvtest::waitUntil(windowsClosed, std::chrono::seconds(60)));
  const std::string log = orvtest::logOf(root, kRouteLog);
  const auto at = log.find("SmaRecable. epid=");
  ASSERT_NE(at, std::string::npos);
  unsigned epid = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "SmaRecable. epid=%u", &epid), 1);

  int rowsChanged = 0;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const Slice& s = slices[i];
    if (s.frame == af && s.cage == ac && s.chip == achip) continue;
    SCOPED_TRACE("adapter f" + std::to_string(s.frame) + "-" + std::to_string(s.cage) + " " + std::to_string(s.chip));
    const auto now5 = words(s, 5), now8005 = words(s, 0x8005);
    for (std::size_t w = 0; w < now5.size(); ++w) {
      if (w % 128 == epid) {
        EXPECT_EQ(now8005[w], now5[w]);
        rowsChanged += now5[w] != before5[i][w];
        continue;
      }
      ASSERT_EQ(now5[w], before5[i][w]) << "entry " << w;
      ASSERT_EQ(now8005[w], before8005[i][w]) << "entry " << w;
    }
  }
  EXPECT_GT(rowsChanged, 0);

  // The moved adapter's tables, all with one recabling tag (2 or 3).
  std::set<int> routeTags, pathTags, flagTags;
  for (const auto& f : ctl().record(mark)) {
    if (f.major() == kMajorAsync || f.msgtype() != 86 || f.frame() != af || f.cage() != ac) continue;
    const auto p = f.payload();
    const std::uint32_t table = be32At(p, 8), offset = be32At(p, 12);
    const int tag = f.bytes.size() > 28 ? f.bytes[28] : -1;
    if (table == 5 && offset == achip * 0x8000u && (tag == 2 || tag == 3)) routeTags.insert(tag);
    if (table == 6 && offset == achip * 0x2000u && tag != 0x13) pathTags.insert(tag);  // not its refresh from flash
    if (table == 3 && (offset == 0x30 + 4 * achip || offset == 0x70 + 4 * achip)) flagTags.insert(tag);
  }
  ASSERT_EQ(routeTags.size(), 1u);
  EXPECT_EQ(pathTags, routeTags);
  EXPECT_EQ(flagTags, routeTags);
}

// A spread of the bring-up's table writes is answered busy. While a busy
// request waits out its delay nothing else goes to its frame and cage: no
// other request reaches hwsim between its two sends (the table's close
// cannot overtake it), and every word the daemon wrote is in its table.
TEST_F(ClusterBringUp, TableWritesAnsweredBusyKeepTheirPlaceAndReachTheirTables) {
  constexpr std::uint8_t kOpenWrite = 86;
  // Every other write to each CEC: its n-th fault fires at its (2n)-th
  // write (the faults armed behind count down with it), so a re-send that
  // follows its busy answer is answered.
  constexpr unsigned kPerCec = 12;
  for (const Cec& c : cecs)
    for (unsigned n = 1; n <= kPerCec; ++n)
      ctl().fault("busy 1 type=" + std::to_string(kWriteTable) + " frame=" + std::to_string(c.frame) +
                  " cage=" + std::to_string(c.cage) + " after=" + std::to_string(n));
  start();
  ASSERT_TRUE(orvd->waitForLog(kInitLog, kOperational, 1, std::chrono::seconds(120))) << orvtest::logOf(root, kInitLog);
  // Every adapter's download completes, unless a table request is refused
  // first.
  const auto refusal = [&](const std::string& comm) {
    std::size_t at = std::string::npos;
    for (const char* type : {"CSP_OPENWRITETABLE", "CSP_WRITETBL", "CSP_CLOSETBL"})
      at = std::min(at, comm.find(std::string("XferLib placed an error ") + type));
    return at;
  };
  const auto refused = [&] { return refusal(orvtest::logOf(root, kCommLog)) != std::string::npos; };
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return refused() || countOf(orvd->log(kRouteLog), "pathMPflagsBcast - DOWNLOAD COMPLETED.") >= 16; },
      std::chrono::seconds(180)))
      << orvtest::logOf(root, kRouteLog);
  const std::string comm = orvtest::logOf(root, kCommLog);
  ASSERT_EQ(refusal(comm), std::string::npos) << comm.substr(std::min(refusal(comm), comm.size()), 300);
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        for (const Cec& c : cecs)
          if (cspState(c).find("window closed") == std::string::npos) return false;
        return true;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(ctl().validAdapters(), 16u);
  EXPECT_GE(countOf(comm, "XferLib::PurgeTimeouts Busy resend MSG#"), 20) << "the faults were not reached";

  const auto rec = ctl().record();
  // A re-send keeps its sequence number: nothing lies between its sends.
  EXPECT_EQ(HwsimControl::overtakenResends(rec), std::vector<std::string>{});

  // Every table write replayed in arrival order over its table's last open:
  // the bytes it leaves are the bytes hwsim holds.
  std::map<std::tuple<unsigned, unsigned, std::uint32_t>, std::uint32_t> opened;
  std::map<std::tuple<unsigned, unsigned, std::uint32_t>, std::map<std::uint32_t, std::uint8_t>> expected;
  for (const auto& f : rec) {
    if (f.major() != 0x40 || (f.msgtype() != kOpenWrite && f.msgtype() != kWriteTable)) continue;
    const auto p = f.payload();
    if (p.size() < 20) continue;
    const std::uint32_t table = be32At(p, 8), offset = be32At(p, 12), count = be32At(p, 16);
    if (table < 3 || table > 6) continue;  // the MP flags, adapter init, route and path tables
    const auto key = std::make_tuple(f.frame(), f.cage(), table);
    if (f.msgtype() == kOpenWrite) {
      opened[key] = offset;
      if (p.size() > 20 && (p[20] & 0x40) != 0)
        for (std::uint32_t b = 0; b < count; ++b) expected[key][offset + b] = 0;
      continue;
    }
    for (std::uint32_t b = 0; b < count && 20 + b < p.size(); ++b) expected[key][opened[key] + offset + b] = p[20 + b];
  }
  ASSERT_FALSE(expected.empty());
  for (const auto& [key, bytes] : expected) {
    const auto [frame, cage, table] = key;
    const std::uint32_t from = bytes.begin()->first;
    const auto held = ctl().cspTable(frame, cage, table, from, bytes.rbegin()->first - from + 1);
    int wrong = 0;
    for (const auto& [at, value] : bytes) wrong += at - from >= held.size() || held[at - from] != value;
    EXPECT_EQ(wrong, 0) << "f" << frame << "-" << cage << " table " << table;
  }
}

}  // namespace
