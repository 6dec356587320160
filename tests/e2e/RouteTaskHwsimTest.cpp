// The route task's ideal download against hwsim over loopback, the way the
// daemon runs it: its own thread on ROUTE_MSGQ, the real transport, a
// generated cluster in hwsim and the same cluster in the device database.
// The bring-up's messages (the ideal routes, one MLT download per switch
// board, one adapter hand-over per CEC inside the CEC's open window) are
// posted by the test; every CEC's service processor refuses table writes
// outside a window.
//
// Scenarios: every adapter of a one-plane TOP_16 and a two-plane TOP_128
// network ends with the generator's tables in its slices (and, after the
// window, in its own tables), routes that the wiring delivers, its MP words
// and its database flag, each switch board with its MLT registers, and each
// CEC's window ended once after its last write; a failed write or open ends
// only its adapter; a backup sends nothing until it is master; the adapter
// initialised async is acknowledged once, on the master only.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CecStates.h"
#include "ClusterFile.h"
#include "DaemonEnvironment.h"
#include "DeviceDB.h"
#include "HwsimControl.h"
#include "MltGeneration.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "Orv_MSG.h"
#include "QelEnv.h"
#include "RouteCluster.h"
#include "RouteGeneration.h"
#include "RouteLogging.h"
#include "Route_Task.h"
#include "TestSupport.h"
#include "TransportLink.h"
#include "XferLib.h"

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("routetask", "20");

using Bytes = std::vector<std::uint8_t>;
using orvtest::HwsimControl;
using orvtest::RouteCluster;
using orvtest::RouteClusterOptions;
using orvtest::RouteWalker;

std::vector<std::uint64_t> wordsOf(const Bytes& bytes) {
  std::vector<std::uint64_t> w;
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) w.push_back(orv::getBe64(bytes.data() + i));
  return w;
}

// CSP table requests of the record, as the service processor received them.
struct TableFrame {
  std::uint64_t index = 0;
  std::uint8_t type = 0;
  unsigned frame = 0, cage = 0;
  std::uint32_t table = 0;
  std::uint32_t offset = 0;
};

class RouteTaskHwsim : public ::testing::Test {
 protected:
  void TearDown() override {
    if (task) {
      auto* exitMsg = new MSG;
      exitMsg->hw.msgtype = QV_ORVEXIT;
      MSGtbl::queue(ROUTE_MSGQ)->PutMsg(exitMsg);
    }
    link.disconnect();  // waits for every task thread, the route task's too
    task.reset();
    if (cluster) {  // the next test's cluster may number its ports otherwise
      for (const hwsim::PowerFrame& f : cluster->model().frames)
        for (const hwsim::VirtualPort& p : f.bpas) XferLib::vt.Down(p.vport);
      for (const hwsim::Cec& c : cluster->model().cecs)
        for (const hwsim::VirtualPort& p : c.csps) XferLib::vt.Down(p.vport);
    }
    cluster.reset();
    hw.reset();
    ORV_Glob::setSNM(true);
    ORV_Glob::handleNewTopology = true;
  }

  // hwsim with the cluster, the transport, the CECs' open windows (whose
  // opener has given its use back), and the route task's thread.
  void start(const RouteClusterOptions& o, bool master = true) {
    cluster = std::make_unique<RouteCluster>(o);
    root.write("/cluster.txt", hwsim::formatCluster(cluster->model()));
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/cluster.txt"));
    ASSERT_TRUE(link.connect(hw->port()));
    ORV_Glob::setSNM(master);
    for (const hwsim::PowerFrame& f : cluster->model().frames)
      for (const hwsim::VirtualPort& p : f.bpas) {
        XferLib::vt.NewBPA(p.vport);
        XferLib::vt.BPAFrame(p.vport, static_cast<int>(f.number));
      }
    for (const hwsim::Cec& c : cluster->model().cecs) {
      for (const hwsim::VirtualPort& p : c.csps) {
        XferLib::vt.NewCSP(p.vport);
        XferLib::vt.CSPFrame(p.vport, static_cast<int>(c.frame));
        XferLib::vt.CSPID(p.vport, static_cast<int>(c.cage));
      }
      control().command("csp " + std::to_string(c.frame) + " " + std::to_string(c.cage) + " strict=1 window=open");
      CS.addCec(cecLoc(c));
      CS.resetWindowUseCount(cecLoc(c));
    }
    link.start();
    logFrom = orvtest::readFile(logPath()).size();
    eventFrom = orvtest::readFile(eventPath()).size();
    task = std::make_unique<Route_Task>();
    ASSERT_EQ(task->open(nullptr), 0);
  }

  HwsimControl& control() { return hw->control(); }
  static loc_id_t cecLoc(const hwsim::Cec& c) { return loc_id_t::make(c.frame, c.cage); }
  static std::string logPath() { return qel::qelPath("/var/qel/log/ORV_Route.log"); }
  static std::string eventPath() { return qel::qelPath("/var/qel/log/eventlog.txt"); }
  std::string log() const { return orvtest::readFile(logPath()).substr(logFrom); }
  std::string events() const { return orvtest::readFile(eventPath()).substr(eventFrom); }
  int logCount(const std::string& text) const {
    const std::string l = log();
    int n = 0;
    for (std::size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }

  static void post(MSG* m) { MSGtbl::queue(ROUTE_MSGQ)->PutMsg(m); }
  static Orv_MSG* notice(std::uint8_t type, loc_id_t loc = loc_id_t()) {
    auto* m = new Orv_MSG;
    m->hw.msgtype = type;
    m->hw.loc = loc;
    return m;
  }
  // The adapters of CEC e that have an endpoint id, as the bring-up hands
  // them over.
  std::vector<const RouteCluster::Adapter*> adaptersOf(unsigned e) const {
    std::vector<const RouteCluster::Adapter*> out;
    for (const RouteCluster::Adapter& a : cluster->adapters())
      if (a.cec == e && a.epid != 0xFFFF) out.push_back(&a);
    return out;
  }
  void handOver(unsigned e) {
    auto* m = new SmaNeedRoutes_MSG;
    m->hw.msgtype = QV_SMANEEDSROUTES;
    for (const RouteCluster::Adapter* a : adaptersOf(e)) m->sma_list.push_back(a->loc);
    m->hw.loc = m->sma_list.empty() ? cecLoc(cluster->model().cecs[e]) : m->sma_list.front();
    post(m);
  }
  // The bring-up's messages: the ideal routes, each board's MLT values,
  // each CEC's adapters.
  void bringUp() {
    post(notice(QV_GENERATEIDEALROUTES));
    for (const hwsim::SwitchBoard& b : cluster->model().switches)
      post(notice(QV_MLTDOWNLOAD,
                  loc_id_t::make(b.frame, b.cage, 0, b.kind == hwsim::BoardKind::ISB ? ISB : NSB)));
    for (unsigned e = 0; e < cluster->model().cecs.size(); ++e) handOver(e);
  }
  // A line written after everything posted so far has been handled.
  void waitForQueue() {
    const int before = logCount("NewAdapter.");
    post(notice(QV_NEWADAPTER));
    ASSERT_TRUE(orvtest::waitUntil([&] { return logCount("NewAdapter.") > before; }, std::chrono::seconds(60)));
  }
  bool windowClosed(const hwsim::Cec& c) {
    auto line = control().command("csp " + std::to_string(c.frame) + " " + std::to_string(c.cage));
    return !line.empty() && line[0].find("window closed") != std::string::npos;
  }
  // Every CEC's window ended and the route task's end replies taken in.
  void waitForWindows() {
    ASSERT_TRUE(orvtest::waitUntil(
        [&] {
          for (const hwsim::Cec& c : cluster->model().cecs)
            if (!windowClosed(c)) return false;
          return true;
        },
        std::chrono::seconds(120)));
    ASSERT_TRUE(orvtest::waitUntil(
        [&] { return logCount("Received CSP_ENDDOWNLOAD success") >= static_cast<int>(cluster->model().cecs.size()); },
        std::chrono::seconds(30)));
  }

  std::vector<TableFrame> tableFrames() {
    std::vector<TableFrame> out;
    for (const HwsimControl::Frame& f : control().record()) {
      const std::uint8_t t = f.msgtype();
      if (t != CSP_OPENWRITETABLE && t != CSP_WRITETBL && t != CSP_CLOSETBL && t != CSP_ENDDOWNLOAD) continue;
      TableFrame tf{f.index, t, f.frame(), f.cage()};
      const Bytes p = f.payload();
      if (t != CSP_ENDDOWNLOAD && p.size() >= 12) tf.table = orv::getBe32(p.data() + 8);
      if (t != CSP_ENDDOWNLOAD && p.size() >= 16) tf.offset = orv::getBe32(p.data() + 12);
      out.push_back(tf);
    }
    return out;
  }

  // The generator's tables of every adapter, made here from the same
  // database, compared with hwsim's slices and followed by the walker.
  void expectAdapterTables(Topology_t t, int total) {
    RouteGeneration gen(t);
    gen.setRouteChecks(false);
    gen.generateEndpointRtTbl();
    ASSERT_EQ(gen.needNewRoutes(1), 0);
    int walked = 0;
    for (const RouteCluster::Adapter& a : cluster->adapters()) {
      if (a.epid == 0xFFFF) continue;
      SCOPED_TRACE("adapter " + std::to_string(a.epid) + " of CEC " + std::to_string(a.cec));
      const hwsim::Cec& c = cluster->model().cecs[a.cec];
      loc_id_t l = a.loc;
      ASSERT_EQ(gen.generateAdapterRoutes(l), 0);
      ASSERT_EQ(gen.generatePathTable(a.epid), 0);
      const AdapterRoutes& routes = *gen.adapt_rtbl_ptr[a.epid];
      const PathTable& paths = *gen.path_tbl_ptr[a.epid];
      const std::size_t bytes = 8u * static_cast<std::size_t>(total);
      for (std::uint32_t id : {0x5u, 0x8005u}) {
        for (int k = 0; k < 4; ++k) {
          const auto got = wordsOf(control().cspTable(c.frame, c.cage, id, a.chip * 0x8000u + k * 0x2000u, bytes));
          std::vector<std::uint64_t> want;
          for (int d = 0; d < total; ++d) want.push_back(routes.getRoute(d, k));
          ASSERT_EQ(got, want) << "table 0x" << std::hex << id << std::dec << " route set " << k;
          if (id != 5) continue;
          for (int d = 0; d < total; ++d) {
            const RouteCluster::Adapter* dest = cluster->byEpid(static_cast<unsigned>(d));
            if (dest == nullptr || got[static_cast<std::size_t>(d)] == 0) continue;
            const RouteWalker::Walk w = cluster->walker().fromAdapter(a.cec, a.chip, got[static_cast<std::size_t>(d)]);
            ASSERT_TRUE(w.ok && w.end.kind == RouteWalker::Device::Adapter && w.end.unit == dest->cec &&
                        w.end.chip == dest->chip)
                << "route " << k << " to " << d << ": " << (w.ok ? RouteWalker::describe(w.end) : w.fault);
            ++walked;
          }
        }
      }
      for (std::uint32_t id : {0x6u, 0x8006u}) {
        const auto got = wordsOf(control().cspTable(c.frame, c.cage, id, a.chip * 0x2000u, bytes));
        std::vector<std::uint64_t> want;
        for (int d = 0; d < total; ++d) want.push_back(paths.getPath(d));
        ASSERT_EQ(got, want) << "path table 0x" << std::hex << id;
      }
      // The route and path valid words carry the plane's size class.
      for (std::uint32_t base : {0x30u, 0x70u})
        EXPECT_EQ(control().cspTable(c.frame, c.cage, 3, base + 4 * a.chip, 4),
                  (Bytes{static_cast<std::uint8_t>(t), 0, 0, 0}));
      devdb::loc_id_t dl(a.loc.word);
      EXPECT_NE(DeviceDB().getRouteTableValid(dl), 0) << "the route-table-valid flag";
    }
    EXPECT_GT(walked, 0);
  }

  // Per CEC: each adapter's route, path and MP operations, and one window
  // end after the CEC's last table write.
  void expectRequestsPerCec(int routeMagic, int pathMagic) {
    const auto frames = tableFrames();
    for (unsigned e = 0; e < cluster->model().cecs.size(); ++e) {
      const hwsim::Cec& c = cluster->model().cecs[e];
      SCOPED_TRACE("CEC " + std::to_string(c.frame) + "-" + std::to_string(c.cage));
      const int n = static_cast<int>(adaptersOf(e).size());
      int routes = 0, paths = 0, flags = 0, ends = 0;
      std::uint64_t lastWrite = 0, end = 0;
      for (const TableFrame& f : frames) {
        if (f.frame != c.frame || f.cage != c.cage) continue;
        if (f.type == CSP_ENDDOWNLOAD) {
          ++ends;
          end = f.index;
          continue;
        }
        lastWrite = std::max(lastWrite, f.index);
        if (f.table == 5) ++routes;
        if (f.table == 6) ++paths;
        if (f.table == 3) ++flags;
      }
      EXPECT_EQ(routes, n * routeMagic);
      EXPECT_EQ(paths, n * pathMagic);
      EXPECT_EQ(flags, 3 + n * 6) << "the flags cleared, then six per adapter";
      EXPECT_EQ(ends, 1);
      EXPECT_GT(end, lastWrite);
    }
  }

  void expectMltRegisters(Topology_t t) {
    MltGeneration mlt(t);
    mlt.generateMltEntries();
    DeviceDB db;
    for (const hwsim::SwitchBoard& b : cluster->model().switches) {
      std::uint16_t sn = 0;
      devdb::loc_id_t l = devdb::loc_id_t::make(b.frame, b.cage, 0, devdb::NSB);
      ASSERT_EQ(db.getSwitchNum(l, sn), 0);
      std::vector<std::uint32_t> want;
      mlt.getMltEntry(sn, want);
      ASSERT_EQ(want.size(), 8u);
      for (unsigned chip = 0; chip < 8; ++chip)
        EXPECT_EQ(control().chipRegister(b.frame, b.cage, chip, 0x92), want[chip])
            << "board " << b.frame << "-" << b.cage << " chip " << chip;
    }
  }

  orvtest::TempRoot root;
  std::unique_ptr<RouteCluster> cluster;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  orvtest::TransportLink link;
  std::unique_ptr<Route_Task> task;
  std::size_t logFrom = 0, eventFrom = 0;
};

struct Network {
  const char* name;
  unsigned nsbs;
  bool onePlane;
  int cecs;
  Topology_t t;
  int total;       // endpoints downloaded
  int routeMagic;  // route-table operations per adapter
  int pathMagic;
};

class IdealDownload : public RouteTaskHwsim, public ::testing::WithParamInterface<Network> {};

TEST_P(IdealDownload, EveryAdapterEndsWithItsTablesAndEachCecsWindowEndsOnce) {
  const Network n = GetParam();
  RouteClusterOptions o;
  o.nsbs = n.nsbs;
  o.onePlane = n.onePlane;
  o.cecs = n.cecs;
  start(o);
  // The first table write is held for a moment, so the download is seen
  // under way.
  control().fault("delay 1 type=90 ms=8000");  // 400 ms at the time scale
  bringUp();
  ASSERT_TRUE(orvtest::waitUntil([&] { return log().find("SmaNeeds - setNewTopology - FALSE") != std::string::npos; },
                                 std::chrono::seconds(60)));
  EXPECT_FALSE(ORV_Glob::handleNewTopology) << "cleared while the download is under way";
  waitForWindows();
  EXPECT_TRUE(ORV_Glob::handleNewTopology);

  expectAdapterTables(n.t, n.total);
  expectRequestsPerCec(n.routeMagic, n.pathMagic);
  expectMltRegisters(n.t);
  EXPECT_EQ(logCount("pathMPflagsBcast - DOWNLOAD COMPLETED."), static_cast<int>(cluster->adapters().size()));
  for (const hwsim::Cec& c : cluster->model().cecs) EXPECT_EQ(CS.getWindowUseCount(cecLoc(c)), 0);
}

INSTANTIATE_TEST_SUITE_P(Networks, IdealDownload,
                         ::testing::Values(Network{"Top16OnePlane", 1, true, -1, TOP_16, 16, 6, 3},
                                           Network{"Top128TwoPlanes", 8, false, 24, TOP_128, 256, 10, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouteTaskHwsim, AFailedWriteOrOpenEndsOnlyItsAdapter) {
  RouteClusterOptions o;
  o.nsbs = 1;
  o.onePlane = true;
  o.cecs = 3;
  start(o);
  const hwsim::Cec& first = cluster->model().cecs[0];
  const hwsim::Cec& second = cluster->model().cecs[1];
  // CEC 0: the flag clearing's write and the first adapter's first route
  // write fail. CEC 1: the flag clearing's open and the first adapter's
  // route-table open fail with a flash collision.
  control().fault("status 2 type=90 frame=" + std::to_string(first.frame) + " cage=" + std::to_string(first.cage) +
                  " value=6");
  control().fault("status 2 type=86 frame=" + std::to_string(second.frame) + " cage=" +
                  std::to_string(second.cage) + " value=0x1d");
  bringUp();
  waitForWindows();

  const auto frames = tableFrames();
  for (const hwsim::Cec* c : {&first, &second}) {
    const unsigned failedChip = adaptersOf(c == &first ? 0 : 1).front()->chip;
    int failedPaths = 0, ends = 0;
    for (const TableFrame& f : frames) {
      if (f.frame != c->frame || f.cage != c->cage) continue;
      if (f.type == CSP_OPENWRITETABLE && f.table == 6 && f.offset / 0x2000 == failedChip) ++failedPaths;
      if (f.type == CSP_ENDDOWNLOAD) ++ends;
    }
    EXPECT_EQ(failedPaths, 0) << "no path table after a failed route table";
    EXPECT_EQ(ends, 1) << "the CEC's window ends once";
    for (const RouteCluster::Adapter* a : adaptersOf(c == &first ? 0 : 1)) {
      devdb::loc_id_t dl(a->loc.word);
      EXPECT_EQ(DeviceDB().getRouteTableValid(dl) != 0, a->chip != failedChip) << "chip " << a->chip;
    }
  }
  EXPECT_NE(log().find("WriteTbl: reply - ERROR from writeRouteTable() error: 7  MSG_REMOTE_ERR_CSP "),
            std::string::npos);
  EXPECT_NE(log().find("ERROR. CSP Status: 0x6 - Command Failed"), std::string::npos);
  EXPECT_TRUE(std::regex_search(log(), std::regex(" Success SMAs=[0-9]+  DB errors=0  CSP errors=[1-9]")))
      << "the tally after a failed operation";
  EXPECT_NE(log().find("ERROR. CSP Status: 0x1d - Flash Colision"), std::string::npos);
  EXPECT_NE(events().find("Flash Colision"), std::string::npos);
  EXPECT_NE(events().find("Download route open failed"), std::string::npos);
  EXPECT_EQ(logCount("pathMPflagsBcast - DOWNLOAD COMPLETED."), static_cast<int>(cluster->adapters().size()) - 2);
  EXPECT_TRUE(ORV_Glob::handleNewTopology);
}

TEST_F(RouteTaskHwsim, ABackupSendsNothingUntilItIsTheMaster) {
  RouteClusterOptions o;
  o.nsbs = 1;
  o.onePlane = true;
  o.cecs = 2;
  start(o, false);
  bringUp();
  waitForQueue();
  EXPECT_TRUE(tableFrames().empty()) << "no table request from a backup";
  for (const hwsim::SwitchBoard& b : cluster->model().switches)
    EXPECT_EQ(control().chipRegister(b.frame, b.cage, 0, 0x92), 0u) << "nor an MLT write";
  for (const hwsim::Cec& c : cluster->model().cecs) EXPECT_FALSE(windowClosed(c));
  EXPECT_TRUE(ORV_Glob::handleNewTopology) << "a backup never writes the flag";

  // Named first in the registration list: the change to master, then the
  // hand-over the init task repeats for each unfinished CEC.
  ORV_Glob::setSNM(true);
  post(notice(QV_CHANGETOSNM));
  for (unsigned e = 0; e < cluster->model().cecs.size(); ++e) handOver(e);
  waitForWindows();
  expectAdapterTables(TOP_16, 16);
  expectRequestsPerCec(6, 3);
  EXPECT_NE(log().find("ChangeToSnm. I am now the Master orvd."), std::string::npos);
  EXPECT_TRUE(ORV_Glob::handleNewTopology);
}

class AdapterInitialized : public RouteTaskHwsim, public ::testing::WithParamInterface<bool> {};

TEST_P(AdapterInitialized, IsAcknowledgedOnceByTheMasterOnly) {
  const bool master = GetParam();
  RouteClusterOptions o;
  o.nsbs = 1;
  o.onePlane = true;
  o.cecs = 1;
  start(o, master);
  const hwsim::Cec& c = cluster->model().cecs[0];
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  const auto clearNotes = [&] {
    int n = 0;
    for (const HwsimControl::Frame& f : control().record())
      if (f.msgtype() == CSP_CLEARNOTE) ++n;
    return n;
  };
  control().command("cspasync " + cec + " 4 all");
  control().command("cspasync " + cec + " repeat all");
  waitForQueue();
  if (master) {
    ASSERT_TRUE(orvtest::waitUntil([&] { return clearNotes() == 1; }));
    EXPECT_EQ(logCount("AC_SMAINITIALIZED already handled"), 1) << "the repeat";
    EXPECT_EQ(logCount("Acking the AC_SMAINITIALIZED async"), 1);
  }
  waitForQueue();
  EXPECT_EQ(clearNotes(), master ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Consoles, AdapterInitialized, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Master" : "Backup"); });

}  // namespace
