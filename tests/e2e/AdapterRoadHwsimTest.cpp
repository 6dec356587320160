// The adapter bring-up of the running daemon against hwsim: a generated
// cluster of two planes with its CECs inside their boot window gets each
// CEC's adapter init table, MP flags and scratchpad written in one window
// per CEC and its adapters handed to routing; a second run finds them
// written and leaves them; a run with -s zeroes the MP flags and writes the
// table again; CECs not ready, past their window or without table access
// take their own ways; a CEC's boot is followed to IPL ready.
//
// What the daemon did is read from hwsim's tables and record of received
// frames, and from the init log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HwsimControl.h"
#include "OrvdRun.h"
#include "TestSupport.h"

namespace {

using orvtest::Child;
using orvtest::HwsimControl;
using orvtest::HwsimProcess;
using orvtest::TempRoot;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kOpenWriteTable = 86;
constexpr std::uint8_t kCloseTable = 91;
constexpr std::uint8_t kBeginDownload = 111;
constexpr std::uint8_t kEndDownload = 112;
constexpr std::uint8_t kOpenReadTable = 85;
constexpr std::uint8_t kReadTable = 89;

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
std::uint64_t be64(const Bytes& b, std::size_t at) {
  return static_cast<std::uint64_t>(be32(b, at)) << 32 | be32(b, at + 4);
}
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

struct CecId {
  unsigned frame, cage;
};

class AdapterRoad : public ::testing::Test {
 protected:
  // The standard cluster: 4 NSBs (and 2 ISBs) per plane, two planes, 8
  // CECs, each with adapters 0 and 1.
  void SetUp() override {
    Child gen({orvtest::binPath("hwsim"), "--generate", "--boards", "4", "--cecs", "8", "--planes", "2", "--out",
               root.path("/road.cluster")});
    ASSERT_EQ(gen.wait(), 0) << gen.err();
    const std::string text = orvtest::readFile(root.path("/road.cluster"));
    for (auto pos = text.find("\ncec "); pos != std::string::npos; pos = text.find("\ncec ", pos + 1)) {
      unsigned f = 0, c = 0;
      if (std::sscanf(text.c_str() + pos, "\ncec %u %u", &f, &c) == 2) cecs.push_back({f, c});
    }
    ASSERT_EQ(cecs.size(), 8u);
    hw = std::make_unique<HwsimProcess>(root, root.path("/road.cluster"));
  }
  void TearDown() override { stop(); }

  void start(std::vector<std::string> options = {}) {
    orvd = std::make_unique<Child>(orvtest::orvdArgs(std::move(options)), orvtest::orvdEnv(root, hw->port()));
  }
  void stop() {
    if (orvd && orvd->running()) {
      orvd->signal(SIGINT);
      orvd->wait(std::chrono::seconds(30));
    }
    orvd.reset();
  }

  std::string initLog() const { return orvtest::readFile(root.path("/var/qel/log/ORV_Init.log")); }
  std::string commLog() const { return orvtest::readFile(root.path("/var/qel/log/ORV_Comm.log")); }
  bool initLogShows(const std::string& text, int times = 1) const {
    return orvtest::waitUntil([&] { return count(initLog(), text) >= times; }, std::chrono::seconds(90));
  }
  HwsimControl& ctl() { return hw->control(); }

  // The requests of one type hwsim received for a CEC (not the asyncs'
  // acknowledgements), optionally only those for one table.
  std::vector<HwsimControl::Frame> requests(std::uint8_t type, CecId c, int table = -1) {
    std::vector<HwsimControl::Frame> out;
    for (const auto& f : ctl().record()) {
      if (f.msgtype() != type || f.major() != 0x40 || f.frame() != c.frame || f.cage() != c.cage) continue;
      const Bytes p = f.payload();
      if (table >= 0 && (p.size() < 12 || be32(p, 8) != static_cast<std::uint32_t>(table))) continue;
      out.push_back(f);
    }
    return out;
  }
  static std::uint8_t user1(const HwsimControl::Frame& f) { return f.bytes.size() > 28 ? f.bytes[28] : 0; }
  std::string at(CecId c) const { return "f" + std::to_string(c.frame) + "-" + std::to_string(c.cage); }

  TempRoot root;
  std::unique_ptr<HwsimProcess> hw;
  std::unique_ptr<Child> orvd;
  std::vector<CecId> cecs;
};

TEST_F(AdapterRoad, EachCecGetsItsTablesInOneWindowAndItsAdaptersGoToRouting) {
  start();
  ASSERT_TRUE(initLogShows("CSP_INIT_IN_PROGRESS -> CSP_WAIT_FOR_READY", 8)) << initLog();
  const std::string log = initLog();
  for (const CecId& c : cecs) {
    SCOPED_TRACE(at(c));
    EXPECT_EQ(requests(kBeginDownload, c).size(), 1u) << "one window per CEC";
    EXPECT_EQ(count(log, "CSPInit::SmaNeedRoutes: " + at(c) + " 2 SMAs need routes"), 1);
    EXPECT_THAT(log, HasSubstr("  " + at(c) + " chip 0 network 1 plane 0\n"));
    EXPECT_THAT(log, HasSubstr("  " + at(c) + " chip 1 network 1 plane 1\n"));

    // Scratchpad: adapters 0 and 1 in use with their connection number and
    // endpoint id, network 1; the rest unused.
    const Bytes pad = ctl().cspTable(c.frame, c.cage, 7, 0, 64);
    std::uint16_t epid[2] = {};
    for (unsigned k = 0; k < 8; ++k) {
      if (k < 2) {
        epid[k] = le16(pad, 8 * k + 2);
        EXPECT_LT(le16(pad, 8 * k), 0xfff) << k;
        EXPECT_LT(epid[k], 0xfff) << k;
        EXPECT_EQ(pad[8 * k + 4], 1) << k;
        EXPECT_EQ(pad[8 * k + 5], 1) << k;
      } else {
        EXPECT_EQ(Bytes(pad.begin() + 8 * k, pad.begin() + 8 * k + 6), (Bytes{0xff, 0x0f, 0xff, 0x0f, 0, 0})) << k;
      }
    }
    // Init table: 56 records from 0x20, adapters 0 and 1 valid with their
    // physical id, the others not valid.
    const Bytes tbl = ctl().cspTable(c.frame, c.cage, 4, 0x20, 56 * 32);
    for (unsigned r = 0; r < 56; ++r) {
      const unsigned chip = r / 7;
      EXPECT_EQ(tbl[32 * r], chip < 2 ? 1 : 0) << "record " << r;
      static const std::uint32_t kDevice[8] = {2, 3, 6, 7, 8, 9, 12, 13};
      EXPECT_EQ(be32(tbl, 32 * r + 4), kDevice[chip]) << r;
    }
    for (unsigned chip = 0; chip < 2; ++chip) {
      EXPECT_EQ(be32(tbl, 32 * 7 * chip + 8), 0x2b000u);
      EXPECT_EQ(be64(tbl, 32 * 7 * chip + 16), (1ull << 60) | (static_cast<std::uint64_t>(epid[chip]) << 48))
          << "network 1 and the mapped endpoint id";
    }
    EXPECT_EQ(ctl().cspTable(c.frame, c.cage, 3, 0x20, 8), (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
  }
  const std::string devTab = orvtest::readFile(root.path("/var/qel/log/PROCESS_SMAS.dev_tab"));
  for (const CecId& c : cecs)
    for (unsigned chip = 0; chip < 2; ++chip) {
      const std::string line = "t1 " + at(c) + " c" + std::to_string(chip) + " ";
      auto pos = devTab.find(line);
      ASSERT_NE(pos, std::string::npos) << line << devTab;
      EXPECT_THAT(devTab.substr(pos, 60), HasSubstr("INITIALIZED")) << line;
    }
  EXPECT_EQ(count(commLog(), "PktLib::GetMsg (MSG *&, timeval *) QV_SMANEEDSROUTES"), 8) << "the route task took them";

  // A second run finds the tables written and leaves them alone.
  stop();
  ctl().clearRecord();
  const int before = count(initLog(), "SMAs need routes");
  start();
  ASSERT_TRUE(initLogShows("SMAs need routes", before + 8)) << initLog();
  for (const CecId& c : cecs) {
    EXPECT_TRUE(requests(kOpenWriteTable, c, 4).empty()) << at(c);
    EXPECT_TRUE(requests(kOpenWriteTable, c, 7).empty()) << at(c);
  }
  EXPECT_THAT(initLog(), HasSubstr("CSP scratchpad data valid"));

  // With -s the MP flags are zeroed (open 0xc1 and close, nothing written
  // between) and the init table is written again.
  stop();
  ctl().clearRecord();
  start({"-s"});
  ASSERT_TRUE(initLogShows("SMAs need routes", before + 16)) << initLog();
  for (const CecId& c : cecs) {
    SCOPED_TRACE(at(c));
    bool zeroed = false;
    for (const auto& f : requests(kOpenWriteTable, c, 3)) {
      const Bytes p = f.payload();
      if (p.size() >= 21 && be32(p, 12) == 0x20 && be32(p, 16) == 0xa0 && p[20] == 0xc1 && user1(f) == 0x10)
        zeroed = true;
    }
    EXPECT_TRUE(zeroed);
    EXPECT_EQ(requests(kOpenWriteTable, c, 4).size(), 1u);
    EXPECT_EQ(ctl().cspTable(c.frame, c.cage, 3, 0x20, 8), (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
  }
}

// Three CECs set apart before the daemon starts: one whose adapters are not
// ready, one past its window, one without table access.
TEST_F(AdapterRoad, CecsNotReadyPastTheirWindowOrLockedTakeTheirOwnWays) {
  const CecId notReady = cecs[0], past = cecs[1], locked = cecs[2];
  ctl().command("csp " + std::to_string(notReady.frame) + " " + std::to_string(notReady.cage) + " ready=0");
  ctl().command("csp " + std::to_string(past.frame) + " " + std::to_string(past.cage) + " past=1");
  ctl().command("csp " + std::to_string(locked.frame) + " " + std::to_string(locked.cage) + " access=0");
  start();
  ASSERT_TRUE(initLogShows("CSP_INIT_IN_PROGRESS -> CSP_WAIT_FOR_READY", 5)) << initLog();
  ASSERT_TRUE(initLogShows("Cec state INITIAL - deleting CSPInit object for " + at(notReady))) << initLog();
  const std::string log = initLog();

  // Not ready: the information-only scratchpad read, tagged 1, and nothing else.
  for (std::uint8_t type : {kOpenReadTable, kReadTable, kCloseTable}) {
    auto r = requests(type, notReady, 7);
    ASSERT_EQ(r.size(), 1u) << +type;
    EXPECT_EQ(user1(r[0]), 1);
  }
  EXPECT_TRUE(requests(kBeginDownload, notReady).empty());

  // Past its window: the window is ended at once, recovery is told, and the
  // CEC, IPL ready, gets a window after its boot for its tables.
  EXPECT_GE(requests(kEndDownload, past).size(), 1u);
  EXPECT_THAT(commLog(), HasSubstr("QV_CHKCSPERR"));
  EXPECT_THAT(log, HasSubstr("CSPInit::GetCspSysInfoResp: CEC state change SMAS_CONFIGD -> IPL_READY"));
  ASSERT_TRUE(initLogShows("CSPInit::TableCloseResp: CSPInit state change CSP_INIT_IN_PROGRESS -> CSP_INIT\n"))
      << "the window after the boot ends the bring-up";
  int ownWindows = 0, wholeTables = 0;
  for (const auto& f : requests(kBeginDownload, past)) ownWindows += user1(f) == 0;
  for (const auto& f : requests(kOpenWriteTable, past, 4)) wholeTables += f.payload().at(20) == 0xc1;
  EXPECT_EQ(ownWindows, 1);
  EXPECT_EQ(wholeTables, 1);

  // No table access: the tables are locked; no window is asked for.
  EXPECT_THAT(log, HasSubstr("CSPInit::GetCspSysInfoResp: CEC state change SMAS_CONFIGD -> TABLES_LOCKED"));
  EXPECT_TRUE(requests(kBeginDownload, locked).empty());
}

}  // namespace
