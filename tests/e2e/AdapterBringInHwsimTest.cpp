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
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClusterScenario.h"
#include "TestSupport.h"

using orvtest::countOf;

namespace {

using orvtest::HwsimControl;
using orvtest::kCommLog;
using orvtest::kEventLog;
using orvtest::kInitLog;
using orvtest::kRouteLog;
using orvtest::TempRoot;
using orvtest::OrvdProcess;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kOpenWriteTable = 86;
constexpr std::uint8_t kCloseTable = 91;
constexpr std::uint8_t kBeginDownload = 111;
constexpr std::uint8_t kEndDownload = 112;
constexpr std::uint8_t kOpenReadTable = 85;
constexpr std::uint8_t kReadTable = 89;
constexpr const char* kBootGap = "gap=3000000";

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

class AdapterBringIn : public ::testing::Test {
 protected:
  // The standard cluster: 4 NSBs (and 2 ISBs) per plane, two planes, 8
  // CECs, each with adapters 0 and 1.
  void SetUp() override {
    for (const orvtest::ClusterCec& c : cluster.cecs()) cecs.push_back({c.frame, c.cage});
    ASSERT_EQ(cecs.size(), 8u);
  }
  // hwsim on the cluster; `fast`: its own waits (a download window's
  // 1800 s, a boot's gaps) run faster than the daemon's, so windows that
  // routing (a stub here) keeps open run out.
  void simulate(bool fast = false) {
    std::map<std::string, std::string> env;
    if (fast) env["QEL_TIME_SCALE"] = "1000";
    cluster.startHwsim({}, env);
  }
  void TearDown() override { stop(); }

  void start(std::vector<std::string> options = {}) {
    orvtest::OrvdOptions o;
    o.args = std::move(options);
    orvd = std::make_unique<orvtest::OrvdProcess>(root, cluster.hw(), o);
  }
  void stop() { orvd.reset(); }

  bool initLogShows(const std::string& text, int times = 1) const {
    return orvd->waitForLog(kInitLog, text, times);
  }
  HwsimControl& ctl() { return cluster.ctl(); }

  // The requests of one type hwsim received for a CEC (not the asyncs'
  // acknowledgements), optionally only those for one table. A request the
  // transport sent again after its answer came too late keeps its sequence
  // number and counts once.
  std::vector<HwsimControl::Frame> requests(std::uint8_t type, CecId c, int table = -1) {
    std::vector<HwsimControl::Frame> out;
    std::set<std::uint32_t> seen;
    for (const auto& f : ctl().record()) {
      if (f.msgtype() != type || f.major() != 0x40 || f.frame() != c.frame || f.cage() != c.cage) continue;
      const Bytes p = f.payload();
      if (table >= 0 && (p.size() < 12 || be32(p, 8) != static_cast<std::uint32_t>(table))) continue;
      if (seen.insert(f.seqnum()).second) out.push_back(f);
    }
    return out;
  }
  static std::uint8_t user1(const HwsimControl::Frame& f) { return f.bytes.size() > 28 ? f.bytes[28] : 0; }
  std::string at(CecId c) const { return "f" + std::to_string(c.frame) + "-" + std::to_string(c.cage); }
  std::string cmd(const std::string& what, CecId c, const std::string& rest = "") const {
    return what + " " + std::to_string(c.frame) + " " + std::to_string(c.cage) + (rest.empty() ? "" : " " + rest);
  }
  bool bootDone(CecId c) {
    return orvtest::waitUntil([&] { return ctl().command(cmd("cecboot", c, "status")).at(0) == "boot IPLREADY"; },
                              std::chrono::seconds(90));
  }

  // hwsim keeps its own time unless a test makes it fast.
  orvtest::ClusterScenario cluster{{.boards = 4, .cecs = 8, .planes = 2}, {.scale = ""}};
  const TempRoot& root = cluster.root();
  std::unique_ptr<orvtest::OrvdProcess> orvd;
  std::vector<CecId> cecs;
};

TEST_F(AdapterBringIn, EachCecGetsItsTablesInOneWindowAndItsAdaptersGoToRouting) {
  simulate();
  start();
  ASSERT_TRUE(initLogShows("CSP_INIT_IN_PROGRESS -> CSP_WAIT_FOR_READY", 8)) << orvtest::logOf(root, kInitLog);
  // The state line comes as the scratchpad write is queued, and the route
  // task downloads, marks the routes valid and ends each CEC's window after
  // it: the tables are read, and the daemon stopped, only once every
  // window's end was answered. (A stop in the middle of a download rightly
  // leaves that CEC needing routes at the next start.)
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        for (const CecId& c : cecs) {
          const auto ends = requests(kEndDownload, c);
          if (ends.empty() || ends.back().answered < 0) return false;
        }
        return true;
      },
      std::chrono::seconds(90)))
      << orvtest::logOf(root, kRouteLog);
  const std::string log = orvtest::logOf(root, kInitLog);
  for (const CecId& c : cecs) {
    SCOPED_TRACE(at(c));
    EXPECT_EQ(requests(kBeginDownload, c).size(), 1u) << "one window per CEC";
    EXPECT_EQ(countOf(log, "CSPInit::SmaNeedRoutes: " + at(c) + " 2 SMAs need routes"), 1);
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
  EXPECT_EQ(countOf(orvtest::logOf(root, kCommLog), "PktLib::GetMsg (MSG *&, timeval *) QV_SMANEEDSROUTES"), 8) << "the route task took them";

  // A second run finds the tables written and leaves them alone; the route
  // task has put each adapter's routes in, so none needs routes.
  stop();
  ctl().clearRecord();
  const int before = countOf(orvtest::logOf(root, kInitLog), "SMAs need routes");
  start();
  ASSERT_TRUE(initLogShows("no SMA needs routes", 8)) << orvtest::logOf(root, kInitLog);
  EXPECT_EQ(countOf(orvtest::logOf(root, kInitLog), "SMAs need routes"), before);
  for (const CecId& c : cecs) {
    EXPECT_TRUE(requests(kOpenWriteTable, c, 4).empty()) << at(c);
    EXPECT_TRUE(requests(kOpenWriteTable, c, 7).empty()) << at(c);
  }
  EXPECT_THAT(orvtest::logOf(root, kInitLog), HasSubstr("CSP scratchpad data valid"));

  // With -s the MP flags are zeroed (open 0xc1 and close, nothing written
  // between) and the init table is written again.
  stop();
  ctl().clearRecord();
  start({"-s"});
  ASSERT_TRUE(initLogShows("SMAs need routes", before + 8)) << orvtest::logOf(root, kInitLog);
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
TEST_F(AdapterBringIn, CecsNotReadyPastTheirWindowOrLockedTakeTheirOwnWays) {
  simulate();
  const CecId notReady = cecs[0], past = cecs[1], locked = cecs[2];
  ctl().command("csp " + std::to_string(notReady.frame) + " " + std::to_string(notReady.cage) + " ready=0");
  ctl().command("csp " + std::to_string(past.frame) + " " + std::to_string(past.cage) + " past=1");
  ctl().command("csp " + std::to_string(locked.frame) + " " + std::to_string(locked.cage) + " access=0");
  start();
  ASSERT_TRUE(initLogShows("CSP_INIT_IN_PROGRESS -> CSP_WAIT_FOR_READY", 5)) << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(initLogShows("Cec state INITIAL - deleting CSPInit object for " + at(notReady))) << orvtest::logOf(root, kInitLog);
  const std::string log = orvtest::logOf(root, kInitLog);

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
  EXPECT_THAT(orvtest::logOf(root, kCommLog), HasSubstr("QV_CHKCSPERR"));
  EXPECT_THAT(log, HasSubstr("CSPInit::GetCspSysInfoResp: CEC state change SMAS_CONFIGD -> IPL_READY"));
  ASSERT_TRUE(initLogShows("CSPInit::TableCloseResp: CSPInit state change CSP_INIT_IN_PROGRESS -> CSP_INIT\n"))
      << "the window after the boot ends the bring-up";
  int ownWindows = 0, wholeTables = 0;
  for (const auto& f : requests(kBeginDownload, past)) ownWindows += user1(f) == 0;
  for (const auto& f : requests(kOpenWriteTable, past, 4)) wholeTables += f.payload().at(20) == 0xc1;
  // Its own window, and perhaps one that routing asks for when a link-up
  // of a brought-in adapter finds the CEC IPL ready.
  EXPECT_GE(ownWindows, 1);
  EXPECT_EQ(wholeTables, 1);

  // No table access: the tables are locked; no window is asked for.
  EXPECT_THAT(log, HasSubstr("CSPInit::GetCspSysInfoResp: CEC state change SMAS_CONFIGD -> TABLES_LOCKED"));
  EXPECT_TRUE(requests(kBeginDownload, locked).empty());
}

// The standard cluster's CECs reach IPL ready once their windows end; one CEC
// booted again follows each alert, acknowledged once, to IPL ready; booted
// once more without adapter 1, it forgets that adapter.
TEST_F(AdapterBringIn, CecsReachIplReadyAfterTheirWindowsAndABootIsFollowedAlertByAlert) {
  simulate(true);
  start();
  ASSERT_TRUE(initLogShows("CSPInit::IPL_Ready: CEC state change TABLES_LOCKED -> IPL_READY", 8))
      << orvtest::logOf(root, kInitLog);
  EXPECT_EQ(countOf(orvtest::logOf(root, kInitLog), "CSPInit::EndDownload: CEC state change DOWNLOAD -> TABLES_LOCKED"), 8);

  const CecId c = cecs[3];
  // The first boot's alerts all acknowledged (a late acknowledgement would
  // be counted with the second boot's), and its bring-up object gone (one
  // still waiting for an answer takes the new boot's SMACONFIGURED as its
  // own).
  ASSERT_TRUE(orvtest::waitUntil([&] { return ctl().command(cmd("csp", c)).at(0).find("unacked -") != std::string::npos; },
                                 std::chrono::seconds(60)));
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        const std::string l = orvtest::logOf(root, kInitLog), gone = "deleting CSPInit object for " + at(c);
        return countOf(l, gone + " ") + countOf(l, gone + "\n") > 0;
      },
      std::chrono::seconds(90)))
      << orvtest::logOf(root, kInitLog);
  const int iplBefore = countOf(orvtest::logOf(root, kInitLog), "CSPInit::IPL_Ready: CEC state change TABLES_LOCKED -> IPL_READY");
  const int events4037 = countOf(orvtest::logOf(root, kEventLog), "SystemEvent 4037");
  ctl().clearRecord();
  // Each alert waits for the master's acknowledgement of the one before, and
  // DOWNLOADEND for the window the daemon opens; the gap only bounds a wait
  // that an answer ends first, so it is generous (3 s at hwsim's scale): a
  // loaded daemon that answers late still gets its window.
  ASSERT_EQ(ctl().command(cmd("cecboot", c, kBootGap)).at(0), "cec " + std::to_string(c.frame) + " " +
                                                                       std::to_string(c.cage) + " boot PREDOWNLOAD");
  ASSERT_TRUE(bootDone(c)) << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(initLogShows("CSPInit::IPL_Ready: CEC state change TABLES_LOCKED -> IPL_READY", iplBefore + 1)) << orvtest::logOf(root, kInitLog);
  EXPECT_THAT(ctl().command(cmd("csp", c)).at(0), HasSubstr("unacked -")) << "each alert acknowledged";
  EXPECT_EQ(requests(105, c).size(), 5u) << "one CLEARNOTE per alert";
  const std::string log = orvtest::logOf(root, kInitLog);
  EXPECT_THAT(log, HasSubstr("change state for " + at(c) + " to IPL Ready"));
  EXPECT_GT(countOf(orvtest::logOf(root, kEventLog), "SystemEvent 4037"), events4037);
  EXPECT_THAT(orvtest::logOf(root, kCommLog), HasSubstr("QV_CHKCSPERR"));
  // The CSP loaded the init table into the adapters at IPL.
  const Bytes tbl = ctl().cspTable(c.frame, c.cage, 4, 0x20, 8 * 32);
  for (unsigned chip = 0; chip < 2; ++chip)
    EXPECT_EQ(ctl().scom(c.frame, c.cage, chip, 0x2b000) & 0xffff000000000000ull, be64(tbl, 32 * 7 * chip + 16))
        << chip;

  // Adapter 1 pulled, the CEC booted again: its scratchpad entry is unused.
  ctl().command(cmd("adapter", c, "1 present=0"));
  ASSERT_TRUE(initLogShows("CSPInit::IPL_Ready: CEC state change TABLES_LOCKED -> IPL_READY", iplBefore + 1)) << orvtest::logOf(root, kInitLog);
  ctl().command(cmd("cecboot", c, kBootGap));
  ASSERT_TRUE(bootDone(c)) << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(initLogShows("CSPInit::IPL_Ready: CEC state change TABLES_LOCKED -> IPL_READY", iplBefore + 2)) << orvtest::logOf(root, kInitLog);
  EXPECT_THAT(orvtest::logOf(root, kInitLog), HasSubstr("SMA " + at(c) + " 1 is gone, its records removed"));
  EXPECT_TRUE(orvtest::waitUntil(
      [&] {
        const Bytes e = ctl().cspTable(c.frame, c.cage, 7, 8, 8);
        return e == Bytes{0xff, 0x0f, 0xff, 0x0f, 0, 0, 0, 0};
      },
      std::chrono::seconds(30)))
      << "adapter 1's scratchpad entry reads unused";
}

// A CEC that booted before the daemon started, with an empty scratchpad:
// its adapters are brought in, each once, with its registers, its event,
// its init table entries and scratchpad entry, and routing is told. The
// bring-in keeps its window for routing: adapter 0 is brought in and
// adapter 1 waits for the CEC to be IPL ready again, which it is once
// routing has ended the window after adapter 0's route table.
TEST_F(AdapterBringIn, AnAdapterOfACecBootedBeforeTheDaemonIsBroughtInOnce) {
  simulate();
  const CecId c = cecs[1];
  ctl().command(cmd("csp", c, "past=1"));
  start();
  ASSERT_TRUE(initLogShows("SMAEvent::CspBeginDownloadResp: " + at(c) + " SMA 0 brought in, QV_SMALINKUP to routing"))
      << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(initLogShows("ORV_Init::cleanSMAEventList: deleting SMAEvent object for " + at(c) + " SMA 0"));
  EXPECT_THAT(orvtest::logOf(root, kInitLog), HasSubstr("bringInNewSMAs: checking CEC state for bringing in new SMA 1, CEC " + at(c) +
                                   ". State is 8, need 6"));
  // Registers: Physical ID and location on the adapter, each partner told
  // the other's id.
  EXPECT_EQ(ctl().scom(c.frame, c.cage, 0, 0x2b000) >> 60, 1u);
  EXPECT_NE(ctl().scom(c.frame, c.cage, 0, 0x23000), 0u);
  for (unsigned chip = 0; chip < 2; ++chip) {
    SCOPED_TRACE(chip);
    EXPECT_EQ(ctl().scom(c.frame, c.cage, chip, 0x225000) & 0xffff, 0x6031u);
  }
  EXPECT_EQ(ctl().scom(c.frame, c.cage, 1, 0x225010), (ctl().scom(c.frame, c.cage, 0, 0x2b000) >> 48) & 0xfff);
  // Its seven entries rewritten, its scratchpad entry written.
  // (Adapter 1's, once it is brought in, lie elsewhere.)
  std::vector<Bytes> slices, entries;
  for (const auto& f : requests(kOpenWriteTable, c, 4))
    if (user1(f) == 0x80 && be32(f.payload(), 12) == 0x20u) slices.push_back(f.payload());
  for (const auto& f : requests(kOpenWriteTable, c, 7))
    if (user1(f) == 0x80 && be32(f.payload(), 12) == 0u) entries.push_back(f.payload());
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(be32(slices[0], 16), 0xe0u);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(be32(entries[0], 16), 8u);
  const Bytes pad = ctl().cspTable(c.frame, c.cage, 7, 0, 8);
  EXPECT_EQ(pad[5], 1) << "the entry is in use";
  // The event once per adapter, though bringInNewSMAs ran on every step
  // while adapter 1 waited.
  EXPECT_GE(countOf(orvtest::logOf(root, kInitLog), "bringInNewSMAs: checking CEC state for bringing in new SMA 1"), 1);
  ASSERT_TRUE(initLogShows("SMAEvent::CspBeginDownloadResp: " + at(c) + " SMA 1 brought in, QV_SMALINKUP to routing"));
  const std::string ev = orvtest::logOf(root, kEventLog);
  EXPECT_EQ(countOf(ev, "SystemEvent 4040 AddNewSMA"), 2) << ev;
}

// The same CEC with its windows refused: the adapter's registers are
// written, but no table of the adapter object and no hand-over.
TEST_F(AdapterBringIn, ARefusedBringInWindowWritesNoAdapterTables) {
  simulate();
  const CecId c = cecs[1];
  ctl().command(cmd("csp", c, "past=1 refuse=3 status=17"));
  start();
  ASSERT_TRUE(initLogShows("SMAEvent::CspBeginDownloadResp: download window refused for " + at(c) + " SMA 0"))
      << orvtest::logOf(root, kInitLog);
  ASSERT_TRUE(initLogShows("SMAEvent::CspBeginDownloadResp: download window refused for " + at(c) + " SMA 1"))
      << orvtest::logOf(root, kInitLog);
  for (std::uint32_t table : {4u, 7u})
    for (const auto& f : requests(kOpenWriteTable, c, static_cast<int>(table))) EXPECT_NE(user1(f), 0x80) << table;
  EXPECT_EQ(countOf(orvtest::logOf(root, kInitLog), "brought in, QV_SMALINKUP"), 0);
  EXPECT_NE(ctl().scom(c.frame, c.cage, 0, 0x2b000), 0u) << "the registers went before the window";
}

}  // namespace

namespace {

// The same bring-in with routing at work: the adapter gets its route table
// with the link-up tag and its refresh from flash, its path and MP flag
// tables and its MP-available bit, and routing ends the window; every
// adapter that held tables gets only its row toward the new adapter.
TEST_F(AdapterBringIn, ABroughtInAdapterGetsItsTablesAndTheOthersOnlyTheirRowTowardIt) {
  simulate();
  const CecId c = cecs[1];
  ctl().command(cmd("csp", c, "past=1"));
  start();
  ASSERT_TRUE(orvd->waitForLog(kRouteLog, "SmaLinkUp - Route table magic number is")) << orvd->log(kRouteLog);
  ASSERT_TRUE(orvtest::waitUntil([&] { return (ctl().scom(c.frame, c.cage, 0, 0x6050) >> 60 & 1) == 1; },
                                 std::chrono::seconds(90)))
      << "MP available";
  const std::string log = orvd->log(kRouteLog);
  const auto at = log.find("SmaLinkUp: epId=");
  ASSERT_NE(at, std::string::npos);
  unsigned epid = 0, scn = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "SmaLinkUp: epId=%u  scn=%u", &epid, &scn), 2);

  int linkUpTables = 0, refreshes = 0;
  for (const auto& f : requests(kOpenWriteTable, c, 5)) {
    const Bytes p = f.payload();
    if (user1(f) == 0x19 && be32(p, 12) / 0x8000 == 0) ++linkUpTables;
    if (user1(f) == 0x13 && p.size() > 20 && p[20] == 0x82) ++refreshes;
  }
  EXPECT_EQ(linkUpTables, 1);
  EXPECT_GE(refreshes, 4) << "the four route sets from flash";
  // Routing holds the window for the adapter's whole download and ends it
  // after the last table; nothing was refused outside it.
  const std::string cecName = "f" + std::to_string(c.frame) + "-" + std::to_string(c.cage);
  EXPECT_TRUE(orvd->waitForLog(kRouteLog, "finishCEC - Calling CspEndDownload() for CEC: " + cecName, 1,
                               std::chrono::seconds(10)))
      << orvd->log(kRouteLog);
  EXPECT_EQ(countOf(orvd->log(kRouteLog), "Outside Update Window"), 0);
  // Delta batches of the other CECs: only the new adapter's row.
  for (const CecId& other : cecs) {
    if (other.frame == c.frame && other.cage == c.cage) continue;
    int batchOpens = 0;
    for (const auto& f : requests(kOpenWriteTable, other, 5))
      if (user1(f) == 7 && f.payload()[20] == 0x81) ++batchOpens;
    EXPECT_LE(batchOpens, 2) << "one batch per adapter";
    for (const auto& f : ctl().record()) {
      if (f.msgtype() != 90 || f.major() != 0x40 || f.frame() != other.frame || f.cage() != other.cage ||
          user1(f) != 7)
        continue;
      const Bytes p = f.payload();
      const std::uint32_t offset = be32(p, 12);
      EXPECT_EQ(offset % 0x2000, epid * 8) << "a write outside the new adapter's row";
      EXPECT_EQ(be32(p, 16), 8u);
    }
  }
}

}  // namespace
