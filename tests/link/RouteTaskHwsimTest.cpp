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

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ClusterFile.h"
#include "DaemonEnvironment.h"
#include "DeviceDB.h"
#include "HwsimControl.h"
#include "MltGeneration.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "ORV_Route.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "RouteCluster.h"
#include "RouteGeneration.h"
#include "RouteLogging.h"
#include "routeIO.h"
#include "Route_Task.h"
#include "SharedTables.h"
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
    route.reset();
    if (task) {
      auto* exitMsg = new MSG;
      exitMsg->hw.msgtype = QV_ORVEXIT;
      MSGtbl::queue(ROUTE_MSGQ)->PutMsg(exitMsg);
    }
    link.disconnect();  // waits for every task thread, the route task's too
    task.reset();
    if (cluster) {  // the next test's cluster may number its ports otherwise
      for (const hwsim::PowerFrame& f : cluster->model().frames)
        for (const hwsim::VirtualPort& p : f.bpas) link.transport.ports().Down(p.vport);
      for (const hwsim::Cec& c : cluster->model().cecs)
        for (const hwsim::VirtualPort& p : c.csps) link.transport.ports().Down(p.vport);
    }
    cluster.reset();
    hw.reset();
    ORV_Glob::setSNM(true);
    ORV_Glob::handleNewTopology = true;
    orvtest::drain(ROUTE_MSGQ);
  }

  // hwsim with the cluster, the transport, the CECs' open windows (whose
  // opener has given its use back), and the route task's thread.
  // inProcess: no route thread; the test owns the controller (`route`)
  // and runs its loop by pump().
  void start(const RouteClusterOptions& o, bool master = true, bool inProcess = false) {
    cluster = std::make_unique<RouteCluster>(o);
    root.write("/cluster.txt", hwsim::formatCluster(cluster->model()));
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/cluster.txt"));
    ASSERT_TRUE(link.connect(hw->port()));
    ORV_Glob::setSNM(master);
    for (const hwsim::PowerFrame& f : cluster->model().frames)
      for (const hwsim::VirtualPort& p : f.bpas) {
        link.addBpaPort(p.vport, static_cast<int>(f.number));
      }
    for (const hwsim::Cec& c : cluster->model().cecs) {
      for (const hwsim::VirtualPort& p : c.csps) {
        link.addCspPort(p.vport, static_cast<int>(c.frame), static_cast<int>(c.cage));
      }
      control().command("csp " + std::to_string(c.frame) + " " + std::to_string(c.cage) + " strict=1 window=open");
      tables.cecs.addCec(cecLoc(c));
    }
    link.start();
    logFrom = daemonEnvironment->log(orvtest::kRouteLog).size();
    eventFrom = daemonEnvironment->log(orvtest::kEventLog).size();
    if (inProcess) {
      route = std::make_unique<ORV_Route>(pkt, tables);
      route->start();
      return;
    }
    task = std::make_unique<Route_Task>(tables, link.transport);
    ASSERT_EQ(task->open(nullptr), 0);
  }

  // The in-process loop: messages off ROUTE_MSGQ handled until `done`
  // holds; false when it did not within the bound.
  bool pump(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      MSG* m = nullptr;
      timeval wait{0, 50000};
      if (pkt.GetMsg(m, &wait) == 0 && m != nullptr) route->handle(m);
    }
    return true;
  }

  HwsimControl& control() { return hw->control(); }
  static loc_id_t cecLoc(const hwsim::Cec& c) { return loc_id_t::make(c.frame, c.cage); }
  // The route log and the event log since the test began.
  std::string log() const { return daemonEnvironment->log(orvtest::kRouteLog).substr(logFrom); }
  std::string events() const { return daemonEnvironment->log(orvtest::kEventLog).substr(eventFrom); }
  int logCount(const std::string& text) const { return orvtest::countOf(log(), text); }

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
  SharedTables tables;  // the route task's, fresh for each test
  std::unique_ptr<RouteCluster> cluster;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  orvtest::TransportLink link;
  std::unique_ptr<Route_Task> task;
  PktLib pkt{ROUTE_MSGQ, link.transport};
  std::unique_ptr<ORV_Route> route;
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
  control().fault("delay 1 type=90 ms=40000");  // 2 s at the time scale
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
  for (const hwsim::Cec& c : cluster->model().cecs) EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(c)), 0);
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
    // The marker posted by waitForQueue can reach the route task before the
    // repeat has come in from hwsim: wait for the repeat's own line.
    EXPECT_TRUE(orvtest::waitUntil([&] { return logCount("AC_SMAINITIALIZED already handled") >= 1; },
                                   std::chrono::seconds(60)))
        << "the repeat";
    EXPECT_EQ(logCount("AC_SMAINITIALIZED already handled"), 1) << "the repeat, once";
    EXPECT_EQ(logCount("Acking the AC_SMAINITIALIZED async"), 1);
  }
  waitForQueue();
  EXPECT_EQ(clearNotes(), master ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Consoles, AdapterInitialized, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Master" : "Backup"); });

// ---- delta routes, in process ---------------------------------------------------
// The test owns the controller and runs its loop; the transport and hwsim
// are real, every CEC's windows strict. Two planes of four NSBs with their
// ISBs, eight CECs, every adapter downloaded and its CEC ready for deltas.

// One CSP table request as the service processor received it.
struct CspFrame {
  std::uint64_t index = 0;
  std::uint8_t type = 0;
  unsigned frame = 0, cage = 0;
  std::uint32_t table = 0, offset = 0, size = 0;
  std::uint8_t mode = 0;
  std::uint16_t seconds = 0;  // a begin-download's window
};

class RouteDeltaHwsim : public RouteTaskHwsim {
 protected:
  static constexpr unsigned kTotal = 128;  // endpoints of both planes

  void startDownloaded() {
    RouteClusterOptions o;
    o.nsbs = 4;
    o.cecs = 8;
    start(o, true, true);
    bringUp();
    ASSERT_TRUE(pump([&] { return allWindowsClosed() && logCount("Received CSP_ENDDOWNLOAD success") >= 8; }));
    ASSERT_EQ(logCount("pathMPflagsBcast - DOWNLOAD COMPLETED."), 16);
    // The CECs past their boot windows, marked ready as their system
    // information replies would mark them.
    for (const hwsim::Cec& c : cluster->model().cecs) {
      control().command("csp " + std::to_string(c.frame) + " " + std::to_string(c.cage) + " past=1");
      route->setDeltaReady(cecLoc(c), 0x17);
    }
    ASSERT_TRUE(route->RtTable->DeltaRoutes.empty());
  }
  bool allWindowsClosed() {
    for (const hwsim::Cec& c : cluster->model().cecs)
      if (!windowClosed(c)) return false;
    return true;
  }
  bool batchesDone() const {
    for (const deltaLocs& d : route->deltaLocList)
      if (!d.finished) return false;
    return true;
  }
  std::uint64_t recordMark() {
    const auto r = control().record();
    return r.empty() ? 0 : r.back().index + 1;
  }
  std::vector<CspFrame> cspFrames(std::uint64_t from) {
    std::vector<CspFrame> out;
    for (const HwsimControl::Frame& f : control().record(from)) {
      CspFrame c{f.index, f.msgtype(), f.frame(), f.cage()};
      const Bytes p = f.payload();
      const auto be32 = [&](std::size_t at) { return p.size() >= at + 4 ? orv::getBe32(p.data() + at) : 0u; };
      c.table = be32(8), c.offset = be32(12), c.size = be32(16);
      if (c.type == CSP_OPENWRITETABLE && p.size() > 20) c.mode = p[20];
      if (c.type == CSP_BEGINDOWNLOAD && p.size() >= 12) c.seconds = orv::getBe16(p.data() + 10);
      out.push_back(c);
    }
    return out;
  }
  // Route set k, entries 0 .. kTotal-1, of an adapter's slice of table id:
  // word k x kTotal + d.
  std::vector<std::uint64_t> routes(const RouteCluster::Adapter& a, std::uint32_t id) {
    const hwsim::Cec& c = cluster->model().cecs[a.cec];
    std::vector<std::uint64_t> out;
    for (unsigned k = 0; k < 4; ++k) {
      const auto w = wordsOf(control().cspTable(c.frame, c.cage, id, a.chip * 0x8000u + k * 0x2000u, 8 * kTotal));
      out.insert(out.end(), w.begin(), w.end());
    }
    return out;
  }
  Bytes mpWords(const RouteCluster::Adapter& a) {
    const hwsim::Cec& c = cluster->model().cecs[a.cec];
    Bytes out = control().cspTable(c.frame, c.cage, 3, 0x30 + 4 * a.chip, 4);
    const Bytes path = control().cspTable(c.frame, c.cage, 3, 0x70 + 4 * a.chip, 4);
    out.insert(out.end(), path.begin(), path.end());
    return out;
  }
  bool walksTo(const RouteCluster::Adapter& from, std::uint64_t word, const RouteCluster::Adapter& to) const {
    const RouteWalker::Walk w = cluster->walker().fromAdapter(from.cec, from.chip, word);
    return w.ok && w.end.kind == RouteWalker::Device::Adapter && w.end.unit == to.cec && w.end.chip == to.chip;
  }
  // An intermediate (ISB-NSB) cable that routes of the adapter cross.
  const hwsim::Cable* crossedCable(const RouteCluster::Adapter& first) {
    const auto unitOf = [&](const hwsim::CableEnd& e) {
      const auto& sw = cluster->model().switches;
      for (unsigned u = 0; u < sw.size(); ++u)
        if (sw[u].frame == e.frame && sw[u].cage == e.cage) return u;
      return ~0u;
    };
    const auto crosses = [&](const hwsim::Cable& k, std::uint64_t word) {
      const RouteWalker::Device x{RouteWalker::Device::Switch, unitOf(k.a), k.a.chip};
      const RouteWalker::Device y{RouteWalker::Device::Switch, unitOf(k.b), k.b.chip};
      const auto p = cluster->walker().fromAdapter(first.cec, first.chip, word).path;
      for (std::size_t i = 0; i + 1 < p.size(); ++i)
        if ((p[i] == x && p[i + 1] == y) || (p[i] == y && p[i + 1] == x)) return true;
      return false;
    };
    const auto firstRoutes = routes(first, 5);
    for (const hwsim::Cable& k : cluster->model().cables) {
      const hwsim::SwitchBoard* a = cluster->model().switchAt(k.a.frame, k.a.cage);
      const hwsim::SwitchBoard* b = cluster->model().switchAt(k.b.frame, k.b.cage);
      if (k.a.kind != hwsim::EndKind::Switch || k.b.kind != hwsim::EndKind::Switch || !a || !b || a == b ||
          (a->kind == hwsim::BoardKind::ISB) == (b->kind == hwsim::BoardKind::ISB))
        continue;
      if (std::any_of(firstRoutes.begin(), firstRoutes.end(), [&](std::uint64_t w) { return w != 0 && crosses(k, w); }))
        return &k;
    }
    return nullptr;
  }
  // The cable pulled in hwsim and marked bad in the database.
  hwsim::Cable pull(const hwsim::Cable* k) {
    const hwsim::Cable cable = *k;
    control().command("uncable " + hwsim::describe(cable.a));
    cluster->pullSwitchCable(cable);
    return cable;
  }
  static std::string cecWords(const hwsim::Cec& c) { return std::to_string(c.frame) + " " + std::to_string(c.cage); }
  // Snapshots of every adapter's tables.
  struct Tables {
    std::map<std::uint16_t, std::vector<std::uint64_t>> t5, t8005;
    std::map<std::uint16_t, Bytes> mp;
  };
  Tables snapshot() {
    Tables t;
    for (const RouteCluster::Adapter& a : cluster->adapters()) {
      t.t5[a.epid] = routes(a, 5);
      t.t8005[a.epid] = routes(a, 0x8005);
      t.mp[a.epid] = mpWords(a);
    }
    return t;
  }
  // Entries of the adapter's own tables that changed, each checked to have
  // crossed the cable before and to walk to its destination now.
  int expectDetours(const RouteCluster::Adapter& a, const Tables& before) {
    const auto now = routes(a, 0x8005);
    int changed = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
      const RouteCluster::Adapter* dest = cluster->byEpid(static_cast<unsigned>(i % kTotal));
      const std::uint64_t old = before.t8005.at(a.epid)[i];
      const bool crossed = dest != nullptr && old != 0 && dest->epid != a.epid && !walksTo(a, old, *dest);
      if (now[i] == old) {
        EXPECT_FALSE(crossed) << "entry " << i << " still crosses the cable";
        continue;
      }
      EXPECT_TRUE(crossed) << "entry " << i;
      if (dest != nullptr) { EXPECT_TRUE(walksTo(a, now[i], *dest)) << "entry " << i; }
      ++changed;
    }
    return changed;
  }
  const deltaLocs* batchOf(loc_id_t l) const {
    for (const deltaLocs& d : route->deltaLocList)
      if (d.sentLoc == l) return &d;
    return nullptr;
  }
};

class DeltaHandOver : public RouteDeltaHwsim, public ::testing::WithParamInterface<const char*> {};

// An adapter's cable moves; its CEC is handed over again.
TEST_P(DeltaHandOver, TheOtherAdaptersGetTheMovedRowAndTheMovedAdapterItsTables) {
  const char* cutoff = GetParam();
  if (cutoff != nullptr) ::setenv("ORV_DELTA_WINDOW_CUTOFF", cutoff, 1);
  startDownloaded();
  ::unsetenv("ORV_DELTA_WINDOW_CUTOFF");
  const bool perAdapter = cutoff != nullptr;

  // CEC 0's adapter 0 moves to the first free connection of its plane.
  const RouteCluster::Adapter moved = *cluster->at(0, 0);
  std::set<unsigned> used;
  for (const RouteCluster::Adapter& a : cluster->adapters()) used.insert(a.scn);
  unsigned to = 0;
  while (used.count(to)) ++to;
  ASSERT_LT(to, 64u);
  std::map<std::uint16_t, std::vector<std::uint64_t>> before5, before8005;
  for (const RouteCluster::Adapter& a : cluster->adapters()) {
    before5[a.epid] = routes(a, 5);
    before8005[a.epid] = routes(a, 0x8005);
  }
  control().command("recable " + hwsim::describe(cluster->nodeEnd(moved.scn)) + " " +
                    hwsim::describe(cluster->nodeEnd(to)));
  cluster->moveAdapter(0, 0, to);
  const hwsim::Cec& cec0 = cluster->model().cecs[0];
  control().command("csp " + std::to_string(cec0.frame) + " " + std::to_string(cec0.cage) + " window=open");
  const std::uint64_t mark = recordMark();
  const int completed = logCount("pathMPflagsBcast - DOWNLOAD COMPLETED.");
  handOver(0);
  ASSERT_TRUE(pump([&] {
    return logCount("pathMPflagsBcast - DOWNLOAD COMPLETED.") == completed + 2 && batchesDone() &&
           allWindowsClosed();
  }));
  pump([] { return false; }, std::chrono::seconds(1));  // the last window replies
  EXPECT_TRUE(ORV_Glob::handleNewTopology);

  const auto frames = cspFrames(mark);
  for (unsigned e = 1; e < 8; ++e) {
    const hwsim::Cec& c = cluster->model().cecs[e];
    SCOPED_TRACE("CEC " + std::to_string(e));
    int begins = 0, ends = 0, adapters = 0;
    std::uint64_t firstTable = ~0ull, lastTable = 0, firstBegin = ~0ull, lastEnd = 0;
    for (const CspFrame& f : frames) {
      if (f.frame != c.frame || f.cage != c.cage) continue;
      if (f.type == CSP_BEGINDOWNLOAD) {
        ++begins;
        EXPECT_EQ(f.seconds, 3600);
        firstBegin = std::min(firstBegin, f.index);
      } else if (f.type == CSP_ENDDOWNLOAD) {
        ++ends;
        lastEnd = std::max(lastEnd, f.index);
      } else {
        firstTable = std::min(firstTable, f.index);
        lastTable = std::max(lastTable, f.index);
      }
    }
    for (const RouteCluster::Adapter* a : adaptersOf(e)) {
      SCOPED_TRACE("adapter " + std::to_string(a->epid));
      ++adapters;
      int open81 = 0, writes = 0, open82 = 0;
      unsigned opened = ~0u;  // the chip whose slice the last open of table 5 named
      for (const CspFrame& f : frames) {
        if (f.frame != c.frame || f.cage != c.cage || f.table != 5) continue;
        if (f.type == CSP_OPENWRITETABLE) opened = f.offset / 0x8000;
        if (opened != a->chip) continue;
        if (f.type == CSP_OPENWRITETABLE && f.mode == 0x81) ++open81;
        if (f.type == CSP_OPENWRITETABLE && f.mode == 0x82) ++open82;
        if (f.type == CSP_WRITETBL) {
          ++writes;
          EXPECT_EQ(f.size, 8u);
        }
      }
      const auto after5 = routes(*a, 5), after8005 = routes(*a, 0x8005);
      int changed = 0;
      for (unsigned k = 0; k < 4; ++k)
        for (unsigned d = 0; d < kTotal; ++d) {
          const std::size_t i = k * kTotal + d;
          if (d != moved.epid) {
            ASSERT_EQ(after5[i], before5[a->epid][i]) << "route " << k << " to " << d;
            ASSERT_EQ(after8005[i], before8005[a->epid][i]) << "route " << k << " to " << d;
            continue;
          }
          EXPECT_EQ(after8005[i], after5[i]);
          EXPECT_TRUE(walksTo(*a, after5[i], moved)) << "route " << k;
          if (after5[i] != before5[a->epid][i]) ++changed;
        }
      EXPECT_GT(changed, 0);
      EXPECT_EQ(open81, 1);
      EXPECT_EQ(writes, changed);
      EXPECT_EQ(open82, changed) << "each written entry updated from flash";
      const deltaLocs* b = batchOf(a->loc);
      ASSERT_NE(b, nullptr);
      // Toward the moved adapter, and its sister (whose pair number
      // changed: a record of unchanged routes).
      EXPECT_NE(std::find(b->indices.begin(), b->indices.end(), moved.epid), b->indices.end());
      EXPECT_EQ(b->magic, 3 * changed + 2);
      EXPECT_EQ(b->cnt, b->magic);
      EXPECT_TRUE(b->success);
    }
    EXPECT_EQ(begins, perAdapter ? adapters : 1);
    EXPECT_EQ(ends, perAdapter ? adapters : 1);
    EXPECT_LT(firstBegin, firstTable);
    EXPECT_GT(lastEnd, lastTable);
  }
  // The moved adapter has its full tables, whose routes walk from its new port.
  const auto mine = routes(moved, 5);
  int walked = 0;
  for (unsigned d = 0; d < kTotal; ++d) {
    const RouteCluster::Adapter* dest = cluster->byEpid(d);
    if (dest == nullptr || dest->epid == moved.epid || mine[d] == 0) continue;
    EXPECT_TRUE(walksTo(moved, mine[d], *dest)) << "to " << d;
    ++walked;
  }
  EXPECT_GT(walked, 0);
}

INSTANTIATE_TEST_SUITE_P(Windows, DeltaHandOver, ::testing::Values(nullptr, "10"),
                         [](const auto& info) { return std::string(info.param ? "PerAdapter" : "PerCec"); });

// An intermediate cable pulled and marked bad: one CEC's adapters repaired.
TEST_F(RouteDeltaHwsim, ARepairWritesOnlyTheDetoursIntoTheAdaptersOwnTables) {
  startDownloaded();
  const hwsim::Cable* pulled = crossedCable(*adaptersOf(1).front());
  ASSERT_NE(pulled, nullptr);
  const hwsim::Cable cable = *pulled;
  std::map<std::uint16_t, std::vector<std::uint64_t>> before5, before8005, generator;
  std::map<std::uint16_t, Bytes> mp;
  for (const RouteCluster::Adapter& a : cluster->adapters()) {
    before5[a.epid] = routes(a, 5);
    before8005[a.epid] = routes(a, 0x8005);
    mp[a.epid] = mpWords(a);
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned d = 0; d < kTotal; ++d)
        generator[a.epid].push_back(route->RtTable->adapt_rtbl_ptr[a.epid]->getRoute(static_cast<int>(d), static_cast<int>(k)));
  }
  control().command("uncable " + hwsim::describe(cable.a));
  cluster->pullSwitchCable(cable);
  const std::uint64_t mark = recordMark();

  // CEC 2 is not ready: its repairs wait, then its pre-download drops them.
  const hwsim::Cec& waiting = cluster->model().cecs[2];
  route->setDeltaReady(cecLoc(waiting), 0x18);
  for (const RouteCluster::Adapter* a : adaptersOf(1)) {
    loc_id_t l = a->loc;
    EXPECT_EQ(route->RtTable->repairAdapterRoutes(l), 1);
  }
  for (const RouteCluster::Adapter* a : adaptersOf(2)) {
    loc_id_t l = a->loc;
    route->RtTable->repairAdapterRoutes(l);
  }
  std::vector<deltaRoutes> records(route->RtTable->DeltaRoutes.begin(), route->RtTable->DeltaRoutes.end());
  route->deltaProcessing(2, 2);
  ASSERT_TRUE(pump([&] { return batchesDone() && allWindowsClosed(); }));
  EXPECT_NE(log().find("handleBadpath: The repaired routes will be downloaded."), std::string::npos);
  EXPECT_NE(log().find("This is a REROUTE delta (2)"), std::string::npos);

  int rerouted = 0;
  for (const RouteCluster::Adapter* a : adaptersOf(1)) {
    SCOPED_TRACE("adapter " + std::to_string(a->epid));
    std::map<std::size_t, std::uint64_t> want;  // entry -> repaired word
    for (const deltaRoutes& r : records)
      if (r.deltaLoc == a->loc)
        for (unsigned k = 0; k < 4; ++k)
          if (r.VR.validUpdate[k]) want[k * kTotal + static_cast<unsigned>(r.index)] = r.VR.routes[k];
    ASSERT_FALSE(want.empty());
    const auto after5 = routes(*a, 5), after8005 = routes(*a, 0x8005);
    EXPECT_EQ(after5, before5[a->epid]) << "the flash copy keeps the old words";
    EXPECT_EQ(mpWords(*a), mp[a->epid]);
    for (std::size_t i = 0; i < after8005.size(); ++i) {
      const unsigned d = static_cast<unsigned>(i % kTotal);
      const RouteCluster::Adapter* dest = cluster->byEpid(d);
      const bool crossed = dest != nullptr && before8005[a->epid][i] != 0 && dest->epid != a->epid &&
                           !walksTo(*a, before8005[a->epid][i], *dest);
      auto w = want.find(i);
      if (w == want.end()) {
        EXPECT_EQ(after8005[i], before8005[a->epid][i]) << "entry " << i;
        EXPECT_FALSE(crossed) << "entry " << i << " crossed the cable and was not repaired";
        continue;
      }
      EXPECT_TRUE(crossed) << "entry " << i;
      EXPECT_EQ(after8005[i], w->second);
      ASSERT_NE(dest, nullptr);
      EXPECT_TRUE(walksTo(*a, after8005[i], *dest)) << "entry " << i;
      ++rerouted;
    }
    // Three requests per word, each open one entry of eight bytes.
    int opens = 0;
    for (const CspFrame& f : cspFrames(mark))
      if (f.type == CSP_OPENWRITETABLE && f.table == 0x8005 && f.offset / 0x8000 == a->chip &&
          f.frame == cluster->model().cecs[1].frame &&
          f.cage == cluster->model().cecs[1].cage) {
        EXPECT_EQ(f.size, 8u);
        ++opens;
      }
    EXPECT_EQ(opens, static_cast<int>(want.size()));
    const deltaLocs* b = batchOf(a->loc);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->magic, 3 * static_cast<int>(want.size()));
    EXPECT_EQ(b->cnt, b->magic);
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned d = 0; d < kTotal; ++d)
        ASSERT_EQ(route->RtTable->adapt_rtbl_ptr[a->epid]->getRoute(static_cast<int>(d), static_cast<int>(k)),
                  generator[a->epid][k * kTotal + d])
            << "the generator keeps the old words";
  }
  EXPECT_GT(rerouted, 0);
  int begins = 0;
  for (const CspFrame& f : cspFrames(mark)) {
    EXPECT_FALSE(f.frame == waiting.frame && f.cage == waiting.cage) << "nothing for the CEC not ready";
    if (f.type == CSP_BEGINDOWNLOAD) ++begins;
  }
  EXPECT_EQ(begins, 1);

  int left = 0;
  for (const deltaRoutes& r : route->RtTable->DeltaRoutes) {
    EXPECT_EQ(r.deltaLoc.frame(), waiting.frame);
    ++left;
  }
  EXPECT_GT(left, 0);
  route->removeDeltas(cecLoc(waiting));
  EXPECT_TRUE(route->RtTable->DeltaRoutes.empty());
  EXPECT_EQ(logCount("removeDeltas - Removing this delta index: "), left);
}

// A link down reaches routing as a CEC's IPL-ready: its system information
// names the ready adapters, whose routes across the bad cable are repaired.
TEST_F(RouteDeltaHwsim, AnIplReadyRepairsTheCecsRoutesAcrossABadCable) {
  startDownloaded();
  const RouteCluster::Adapter& first = *adaptersOf(1).front();
  const hwsim::Cable* k = crossedCable(first);
  ASSERT_NE(k, nullptr);
  const hwsim::Cable cable = pull(k);
  const hwsim::Cec& cec = cluster->model().cecs[1];
  const Tables before = snapshot();
  const std::uint64_t mark = recordMark();
  control().command("cspasync " + cecWords(cec) + " 7 all");
  ASSERT_TRUE(pump([&] {
    return logCount("GetSysInfo reply f") >= 3 && !route->deltaLocList.empty() && batchesDone() && allWindowsClosed();
  }));
  pump([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(logCount(" is ready for deltas"), 2);
  EXPECT_EQ(logCount(" is NOT ready for deltas"), 6);
  for (const RouteCluster::Adapter& a : cluster->adapters()) {
    SCOPED_TRACE("adapter " + std::to_string(a.epid));
    EXPECT_EQ(routes(a, 5), before.t5.at(a.epid));
    EXPECT_EQ(mpWords(a), before.mp.at(a.epid));
    if (a.cec == 1)
      EXPECT_GT(expectDetours(a, before), 0);
    else
      EXPECT_EQ(routes(a, 0x8005), before.t8005.at(a.epid));
  }
  int begins = 0, ends = 0;
  for (const CspFrame& f : cspFrames(mark)) {
    if (f.type == CSP_BEGINDOWNLOAD) {
      ++begins;
      EXPECT_EQ(f.seconds, 3600);
    }
    if (f.type == CSP_ENDDOWNLOAD) ++ends;
    EXPECT_TRUE(f.frame == cec.frame && f.cage == cec.cage);
  }
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);

  // The cable back and good: the next IPL-ready queues nothing, and the
  // detours stay until the adapter's link-up refreshes its own tables.
  control().command("cable " + hwsim::describe(cable.a) + " " + hwsim::describe(cable.b));
  cluster->plugSwitchCable(cable);
  const std::size_t batches = route->deltaLocList.size();
  const int replies = logCount("GetSysInfo reply f");
  const int nothing = logCount("deltaProcessing - Nothing in DeltaRoutes list.");
  control().command("cspasync " + cecWords(cec) + " 7 all");
  ASSERT_TRUE(pump([&] {
    return logCount("GetSysInfo reply f") >= replies + 3 && logCount("deltaProcessing - Nothing in DeltaRoutes list.") > nothing;
  }));
  EXPECT_EQ(route->deltaLocList.size(), batches);
  EXPECT_NE(routes(first, 0x8005), routes(first, 5));
  tables.cecs.changeCecState(cecLoc(cec), CecState::IPL_READY);
  post(notice(QV_SMALINKUP, first.loc));
  ASSERT_TRUE(pump([&] { return logCount("SmaLinkUp - Route table magic number is") > 0 && allWindowsClosed(); }));
  pump([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(routes(first, 0x8005), routes(first, 5));
}

TEST_F(RouteDeltaHwsim, ACecWithoutReadyAdaptersKeepsAPathErrorsDeltasUntilItsPreDownload) {
  startDownloaded();
  const RouteCluster::Adapter& first = *adaptersOf(1).front();
  const hwsim::Cable* k = crossedCable(first);
  ASSERT_NE(k, nullptr);
  // A destination that one of the adapter's routes reaches across the cable.
  const auto before = routes(first, 5);
  pull(k);
  int dest = -1;
  for (std::size_t i = 0; i < before.size() && dest < 0; ++i) {
    const RouteCluster::Adapter* d = cluster->byEpid(static_cast<unsigned>(i % kTotal));
    if (d != nullptr && d->epid != first.epid && before[i] != 0 && !walksTo(first, before[i], *d))
      dest = static_cast<int>(i % kTotal);
  }
  ASSERT_GE(dest, 0);
  const hwsim::Cec& cec = cluster->model().cecs[1];
  control().command("csp " + cecWords(cec) + " ready=0");
  control().command("cspasync " + cecWords(cec) + " 7 all");
  ASSERT_TRUE(pump([&] { return logCount(" is NOT ready for deltas") == 8; }));
  const std::uint64_t mark = recordMark();
  orvtest::drain(RECOV_MSGQ);
  route->routeLogger()->setTraceLevel(3);  // the read-back's entries are detail lines
  auto* err = notice(QV_SMAPATHERR, first.loc);
  err->index = static_cast<std::uint32_t>(dest);
  err->err_enable = true;
  post(err);
  ASSERT_TRUE(pump([&] { return logCount("SmaPathErr. Requeuing msg") == 1 && logCount("Path - ") == 1; }));
  ASSERT_EQ(route->RtTable->DeltaRoutes.size(), 1u) << "the repair of (s, d) alone, waiting";
  EXPECT_EQ(route->RtTable->DeltaRoutes.front().index, dest);
  auto answers = orvtest::drain(RECOV_MSGQ);
  ASSERT_EQ(answers.size(), 1u);
  auto* answer = dynamic_cast<Orv_MSG*>(answers.front().get());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->hw.msgtype, QV_SMAPATHERR);
  EXPECT_FALSE(answer->err_enable);
  EXPECT_EQ(answer->index, static_cast<std::uint32_t>(dest));
  control().command("cspasync " + cecWords(cec) + " 8 all");
  ASSERT_TRUE(pump([&] { return logCount("removeDeltas - Removing this delta index: " + std::to_string(dest)) == 1; }));
  EXPECT_TRUE(route->RtTable->DeltaRoutes.empty());
  for (const CspFrame& f : cspFrames(mark))
    EXPECT_FALSE(f.type == CSP_OPENWRITETABLE || f.type == CSP_WRITETBL || f.type == CSP_BEGINDOWNLOAD)
        << "nothing written";
}

TEST_F(RouteDeltaHwsim, APathErrorWithBothLinksOfTheSourceDownIsAPermanentBadPath) {
  startDownloaded();
  const RouteCluster::Adapter& s = *adaptersOf(1).front();
  const RouteCluster::Adapter& sister = *adaptersOf(1).back();
  for (const RouteCluster::Adapter* a : {&s, &sister}) {
    devdb::loc_id_t l(a->loc.word);
    DeviceDB().setStatus(l, 0, devdb::KNOWN_DISABLED);
  }
  const RouteCluster::Adapter& d = *adaptersOf(3).front();
  auto* err = notice(QV_SMAPATHERR, s.loc);
  err->index = d.epid;
  post(err);
  ASSERT_TRUE(pump([&] { return logCount("SmaPathErr. Requeuing msg") == 1; }));
  EXPECT_EQ(logCount("SmaPathErr: No new routes generated by handleBadPath."), 1);
  ASSERT_TRUE(orvtest::waitUntil([&] { return events().find("BadPath Perm") != std::string::npos; }));
  EXPECT_EQ(orvtest::drain(RECOV_MSGQ).size(), 1u);
  EXPECT_TRUE(route->RtTable->DeltaRoutes.empty());
}

TEST_F(RouteDeltaHwsim, AParityErrorRefreshesTheEntryFromFlashInItsOwnWindow) {
  startDownloaded();
  const RouteCluster::Adapter& a = *adaptersOf(2).front();
  const hwsim::Cec& cec = cluster->model().cecs[2];
  // The adapter's own entry (route set 2, index 17) made to differ.
  tables.cecs.beginWindow(cecLoc(cec));
  control().command("csp " + cecWords(cec) + " window=open");
  route->IO->dlValidAdapDeltas(a.loc, {0, 0, 0x1234, 0}, {17}, {false, false, true, false});
  ASSERT_TRUE(pump([&] { return logCount("CloseTbl: reply - Reroute delta. Done.") == 1; }));
  tables.cecs.endWindow(cecLoc(cec));
  control().command("csp " + cecWords(cec) + " window=closed");
  ASSERT_NE(routes(a, 0x8005)[2 * kTotal + 17], routes(a, 5)[2 * kTotal + 17]);
  orvtest::drain(RECOV_MSGQ);

  struct Case {
    CecState::cec_state_t state;
    std::uint32_t table;
    bool window;  // its own begin and end
  };
  for (const Case c : {Case{CecState::IPL_READY, 2, true}, Case{CecState::DOWNLOAD, 2, false},
                       Case{CecState::IPL_READY, 4, true}}) {
    SCOPED_TRACE("table " + std::to_string(c.table) + " state " + std::to_string(c.state));
    tables.cecs.changeCecState(cecLoc(cec), c.state);
    if (!c.window) {
      tables.cecs.beginWindow(cecLoc(cec));  // the download's own use
      control().command("csp " + cecWords(cec) + " window=open");
    }
    const int uses = tables.cecs.getWindowUseCount(cecLoc(cec));
    const std::uint64_t mark = recordMark();
    const int answered = logCount("SmaRouteParityErr. Requeuing msg");
    auto* err = notice(QV_SMAROUTEPARITYERR, a.loc);
    err->index = 17;
    err->table = c.table;
    post(err);
    ASSERT_TRUE(pump([&] { return logCount("SmaRouteParityErr. Requeuing msg") == answered + 1; }));
    pump([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(cec)), uses) << "the use count it began with";
    EXPECT_EQ(orvtest::drain(RECOV_MSGQ).size(), 1u);
    std::vector<std::uint8_t> types;
    for (const CspFrame& f : cspFrames(mark)) {
      types.push_back(f.type);
      if (f.type == CSP_BEGINDOWNLOAD) { EXPECT_EQ(f.seconds, 1800); }
      if (f.type == CSP_OPENWRITETABLE) {
        EXPECT_EQ(f.table, 5u);
        EXPECT_EQ(f.offset, a.chip * 0x8000u + (17 + 2048) * 8);
        EXPECT_EQ(f.mode, 0x82);
      }
    }
    std::vector<std::uint8_t> want;
    if (c.window) want.push_back(CSP_BEGINDOWNLOAD);
    if (c.table <= 3) {
      want.push_back(CSP_OPENWRITETABLE);
      want.push_back(CSP_CLOSETBL);
    }
    if (c.window) want.push_back(CSP_ENDDOWNLOAD);
    EXPECT_EQ(types, want);
    if (c.table == 2) { EXPECT_EQ(routes(a, 0x8005)[2 * kTotal + 17], routes(a, 5)[2 * kTotal + 17]); }
    if (c.table == 4) { EXPECT_EQ(logCount("SmaRouteParityErr - Unknown Table"), 1); }
    if (!c.window) {
      tables.cecs.endWindow(cecLoc(cec));
      control().command("csp " + cecWords(cec) + " window=closed");
    }
    EXPECT_TRUE(ORV_Glob::handleNewTopology);
  }
}

}  // namespace

// ---- manual options, in process -------------------------------------------------
// The operator's options as the external interface puts them on the route
// queue, on the downloaded two-plane network; what they did is read in
// hwsim's tables and in the route log.
namespace {

class RouteManualHwsim : public RouteDeltaHwsim {
 protected:
  // One option for a location, handled with the replies of its requests.
  void option(loc_id_t at, int opt, int value) {
    auto* m = notice(QV_INTERNAL, at);
    m->hw.user1 = static_cast<std::uint8_t>(opt);
    m->hw.vport = static_cast<std::uint32_t>(value);
    const int handled = logCount("Internal: case=");
    post(m);
    ASSERT_TRUE(pump([&] { return logCount("Internal: case=") > handled; }));
  }
  // A window option: handled once its end-download reply is in.
  void windowed(loc_id_t at, int opt, int value) {
    const int ends = logCount("Received CSP_ENDDOWNLOAD success");
    option(at, opt, value);
    ASSERT_TRUE(pump([&] { return logCount("Received CSP_ENDDOWNLOAD success") > ends; }));
  }
  static std::string file(const char* name) { return qel::qelPath(std::string("/tmp/") + name); }
  static void putFile(const char* name, const std::string& text) {
    orvtest::writeFile(file(name), text);
    ::chmod(file(name).c_str(), 0644);
  }
  // Words of an adapter's slice, from entry `first` of route set k (tables
  // 5, 0x8005) or of the path table (6, 0x8006; k 0).
  std::vector<std::uint64_t> words(const RouteCluster::Adapter& a, std::uint32_t id, unsigned k, unsigned first,
                                   unsigned n) {
    const hwsim::Cec& c = cluster->model().cecs[a.cec];
    const bool route = id == 5 || id == 0x8005;
    const std::uint32_t at = (route ? a.chip * 0x8000u + k * 0x2000u : a.chip * 0x2000u) + 8 * first;
    return wordsOf(control().cspTable(c.frame, c.cage, id, at, 8 * n));
  }
  // The words "Route - %d" and "Path - %d" lines of the log show, after `from`.
  std::vector<std::uint64_t> shown(const std::string& kind, std::size_t from) const {
    static const std::regex line("(Route|Path) - ([0-9]+)\t\t 0x([0-9a-f]{16})");
    std::vector<std::uint64_t> out;
    const std::string l = log().substr(from);
    for (std::sregex_iterator i(l.begin(), l.end(), line), e; i != e; ++i)
      if ((*i)[1] == kind) out.push_back(std::stoull((*i)[3], nullptr, 16));
    return out;
  }
};

// A path word: flag byte, source endpoint, the 0x10 marker, destination.
std::uint64_t pathWord(std::uint8_t flag, unsigned src, unsigned dest) {
  return (std::uint64_t{flag} << 56) | (std::uint64_t{src} << 40) | (std::uint64_t{0x10u | (dest >> 8)} << 32) |
         (std::uint64_t{dest & 0xFFu} << 24);
}

// Every table option of one adapter: one begin-download (1800 s) before its
// table requests and one end after them, and exactly the words it names in
// exactly the table it names.
TEST_F(RouteManualHwsim, TableOptionsWriteTheirWordsIntoTheTableTheyNameInsideOneWindow) {
  startDownloaded();
  const RouteCluster::Adapter& a = *adaptersOf(1).front();
  const hwsim::Cec& cec = cluster->model().cecs[1];
  const auto t5 = [&](unsigned k, unsigned first, unsigned n) { return words(a, 5, k, first, n); };
  const auto t8005 = [&](unsigned k, unsigned first, unsigned n) { return words(a, 0x8005, k, first, n); };
  const auto t8006 = [&](unsigned first, unsigned n) { return words(a, 0x8006, 0, first, n); };
  const Bytes topology = mpWords(a);
  const auto paths6 = words(a, 6, 0, 0, kTotal);
  using Words = std::vector<std::uint64_t>;

  struct Case {
    const char* name;
    int opt, value;
    const char* routes;  // the route file, nullptr: none
    const char* paths;
    std::uint32_t table;  // the table its requests name, 0: none
    std::function<void(const Words& t5Before, const Words& t8005Before)> check;
  };
  const std::vector<Case> cases = {
      {"3: a route file into the adapter's table at entry 300", 3, 300, "1111 2222\n3333 4444\n", nullptr, 0x8005,
       [&](const Words& b5, const Words&) {
         for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(t8005(k, 300, 1), Words{0x1111u * (k + 1)}) << "set " << k;
         EXPECT_EQ(t5(0, 0, kTotal), b5) << "the flash copy untouched";
         EXPECT_EQ(t5(0, 300, 1), Words{0});
       }},
      // The adapter takes the flash slice written in the window when the
      // window ends: entry 300 of its own table is the flash copy's again.
      {"4: the same into the flash copy at 301", 4, 301, "5555 6666 7777 8888\n", nullptr, 5,
       [&](const Words& b5, const Words&) {
         for (unsigned k = 0; k < 4; ++k) {
           EXPECT_EQ(t5(k, 301, 1), Words{0x5555u + 0x1111u * k}) << "set " << k;
           EXPECT_EQ(t8005(k, 0, 302), t5(k, 0, 302)) << "set " << k;
         }
         EXPECT_EQ(t5(0, 0, kTotal), b5);
       }},
      {"3: a route file over entries 5 and 6 of every set", 3, 5, "dead beef cafe f00d abba 0bad feed d00d\n",
       nullptr, 0x8005,
       [&](const Words&, const Words&) {
         EXPECT_EQ(t8005(0, 5, 2), (Words{0xdead, 0xbeef}));
         EXPECT_EQ(t8005(3, 5, 2), (Words{0xfeed, 0xd00d}));
       }},
      {"20 with 1: route set 0 refreshed from flash", 20, 1, nullptr, nullptr, 5,
       [&](const Words& b5, const Words&) {
         EXPECT_EQ(t8005(0, 0, kTotal), b5) << "the repair undone";
         EXPECT_EQ(t8005(3, 5, 2), (Words{0xfeed, 0xd00d})) << "only set 0";
       }},
      {"5: a path file into the adapter's path table from entry 0", 5, 0, nullptr,
       "2f00011000000000\n2F00011001000000 0x2f00011002000000\n", 0x8006,
       [&](const Words&, const Words&) {
         EXPECT_EQ(t8006(0, 4), (Words{0x2f00011000000000, 0x2f00011001000000, 0x2f00011002000000, paths6[3]}));
         EXPECT_EQ(words(a, 6, 0, 0, kTotal), paths6);
       }},
      {"20 with 0: the path table refreshed from flash", 20, 0, nullptr, nullptr, 6,
       [&](const Words&, const Words&) { EXPECT_EQ(t8006(0, kTotal), paths6); }},
      {"14: the route valid word 1", 14, 0, nullptr, nullptr, 3,
       [&](const Words&, const Words&) {
         EXPECT_EQ(mpWords(a), (Bytes{1, 0, 0, 0, topology[4], 0, 0, 0}));
       }},
      {"16: the path valid word 1", 16, 0, nullptr, nullptr, 3,
       [&](const Words&, const Words&) { EXPECT_EQ(mpWords(a), (Bytes{1, 0, 0, 0, 1, 0, 0, 0})); }},
      {"15: the route valid word 0", 15, 0, nullptr, nullptr, 3,
       [&](const Words&, const Words&) { EXPECT_EQ(mpWords(a), (Bytes{0, 0, 0, 0, 1, 0, 0, 0})); }},
      {"17: the path valid word 0", 17, 0, nullptr, nullptr, 3,
       [&](const Words&, const Words&) { EXPECT_EQ(mpWords(a), (Bytes{0, 0, 0, 0, 0, 0, 0, 0})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(file("Routing.routes.in").c_str());
    std::remove(file("Routing.paths.in").c_str());
    if (c.routes != nullptr) putFile("Routing.routes.in", c.routes);
    if (c.paths != nullptr) putFile("Routing.paths.in", c.paths);
    const Words b5 = t5(0, 0, kTotal), b8005 = t8005(0, 0, kTotal);
    const std::uint64_t mark = recordMark();
    windowed(a.loc, c.opt, c.value);
    const auto frames = cspFrames(mark);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames.front().type, CSP_BEGINDOWNLOAD);
    EXPECT_EQ(frames.front().seconds, 1800);
    EXPECT_EQ(frames.back().type, CSP_ENDDOWNLOAD);
    for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
      const CspFrame& f = frames[i];
      EXPECT_TRUE(f.frame == cec.frame && f.cage == cec.cage);
      EXPECT_TRUE(f.type == CSP_OPENWRITETABLE || f.type == CSP_WRITETBL || f.type == CSP_CLOSETBL)
          << int{f.type} << " inside the window";
      EXPECT_EQ(f.table, c.table);
    }
    c.check(b5, b8005);
    EXPECT_TRUE(windowClosed(cec));
  }

  // Options 6-11 and 21: a path word per endpoint, with the option's flag
  // byte and the adapter's endpoint id as source (its connection number
  // differs).
  ASSERT_NE(a.epid, a.scn);
  struct Flags {
    int opt;
    std::uint8_t flag;
  };
  for (const Flags f : {Flags{6, 0x24}, Flags{7, 0x00}, Flags{8, 0x27}, Flags{9, 0x22}, Flags{10, 0x21},
                        Flags{11, 0x2F}, Flags{21, 0x26}}) {
    SCOPED_TRACE("option " + std::to_string(f.opt));
    windowed(a.loc, f.opt, 0);
    Words want;
    for (unsigned d = 0; d < kTotal; ++d) want.push_back(pathWord(f.flag, a.epid, d));
    EXPECT_EQ(t8006(0, kTotal), want);
    EXPECT_EQ(words(a, 6, 0, 0, kTotal), paths6);
  }

  // A missing file: its line, and no table request inside the window.
  std::remove(file("Routing.routes.in").c_str());
  const std::uint64_t mark = recordMark();
  windowed(a.loc, 3, 0);
  EXPECT_EQ(logCount("getRoutesFromFile. Cannot open " + file("Routing.routes.in")), 1);
  std::vector<std::uint8_t> types;
  for (const CspFrame& f : cspFrames(mark)) types.push_back(f.type);
  EXPECT_EQ(types, (std::vector<std::uint8_t>{CSP_BEGINDOWNLOAD, CSP_ENDDOWNLOAD}));
}

// The read-back options trace what hwsim holds: the adapter's route sets
// and path table, a switch board's MLT registers, the window use count.
TEST_F(RouteManualHwsim, ReadBackOptionsTraceWhatTheAdapterAndTheSwitchBoardHold) {
  startDownloaded();
  const RouteCluster::Adapter& a = *adaptersOf(2).front();
  option(a.loc, 30, 3);  // the detail lines
  EXPECT_EQ(logCount("Internal - Trace Level set to: 3"), 1);

  std::size_t from = log().size();
  windowed(a.loc, 18, 0);
  ASSERT_TRUE(pump([&] { return shown("Route", from).size() >= 4 * kTotal; }));
  EXPECT_EQ(shown("Route", from), routes(a, 5)) << "route sets 0-3 in order, NumTotalEndPts entries each";
  from = log().size();
  windowed(a.loc, 13, 0);
  ASSERT_TRUE(pump([&] { return shown("Path", from).size() >= kTotal; }));
  EXPECT_EQ(shown("Path", from), words(a, 0x8006, 0, 0, kTotal));

  // Option 22 on a chip of each board: registers 0x34, 0x44 and 0x92 of
  // its eight chips as hwsim holds them, 0x92 the MLT values of the
  // board's switch number.
  MltGeneration mlt(TOP_64);
  mlt.generateMltEntries();
  DeviceDB db;
  for (const hwsim::SwitchBoard& b : cluster->model().switches) {
    SCOPED_TRACE("board " + std::to_string(b.frame) + "-" + std::to_string(b.cage));
    const std::uint8_t type = b.kind == hwsim::BoardKind::ISB ? ISB : NSB;
    std::uint16_t sn = 0;
    devdb::loc_id_t dl = devdb::loc_id_t::make(b.frame, b.cage, 0, devdb::NSB);
    ASSERT_EQ(db.getSwitchNum(dl, sn), 0);
    std::vector<std::uint32_t> want;
    mlt.getMltEntry(sn, want);
    ASSERT_EQ(want.size(), 8u);
    const std::size_t at = log().size();
    option(loc_id_t::make(b.frame, b.cage, 3, type), 22, 0);
    ASSERT_TRUE(pump([&] { return log().substr(at).find("Reply - Switch Read[7][2]") != std::string::npos; }));
    const std::string l = log().substr(at);
    const std::uint32_t regs[3] = {0x34, 0x44, 0x92};
    for (unsigned c = 0; c < 8; ++c)
      for (unsigned i = 0; i < 3; ++i) {
        const std::uint32_t value = control().chipRegister(b.frame, b.cage, c, regs[i]);
        if (regs[i] == 0x92) { EXPECT_EQ(value, want[c]) << "chip " << c; }
        char line[96];
        std::snprintf(line, sizeof line, "Reply - Switch Read[%u][%u]=0x%x value=0x%x\n", c, i, regs[i], value);
        EXPECT_NE(l.find(line), std::string::npos) << line;
      }
  }
  // Not a switch: its line, nothing read.
  const std::uint64_t mark = recordMark();
  option(a.loc, 22, 0);
  EXPECT_EQ(logCount("Internal - ERROR. Not a Switch"), 1);
  pump([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(cspFrames(mark).empty());

  // The window use count: 28 reads it, 29 gives one use back and sends no
  // end-download.
  const hwsim::Cec& cec = cluster->model().cecs[2];
  tables.cecs.beginWindow(cecLoc(cec));
  option(a.loc, 28, 0);
  EXPECT_EQ(logCount("Internal - use_count: 1"), 1);
  option(a.loc, 29, 0);
  EXPECT_EQ(logCount("Internal - use_count: 0"), 1);
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(cec)), 0);
  option(loc_id_t::make(9, 9, 0, SMA), 28, 0);
  EXPECT_EQ(logCount("Internal - use_count: -99"), 1);
  pump([] { return false; }, std::chrono::seconds(1));
  for (const CspFrame& f : cspFrames(mark)) EXPECT_NE(f.type, CSP_ENDDOWNLOAD);
  option(a.loc, 30, 2);
}

// Option 23 asks a CEC for its system information and decides whether the
// reply re-routes; 24, 26 and 27 put the messages of a path error, a route
// parity error and a link-up on the queue, and each takes the road of the
// event it stands for.
TEST_F(RouteManualHwsim, InjectedEventsAndTheReRouteSwitchTakeTheRoadsOfTheEvents) {
  startDownloaded();
  const RouteCluster::Adapter& first = *adaptersOf(1).front();
  const hwsim::Cable* k = crossedCable(first);
  ASSERT_NE(k, nullptr);
  const hwsim::Cable cable = pull(k);
  const hwsim::Cec& cec = cluster->model().cecs[1];
  const Tables before = snapshot();

  // 23 with 0: the reply marks the ready adapters and repairs nothing.
  std::uint64_t mark = recordMark();
  int ready = logCount(" is ready for deltas");
  option(first.loc, 23, 0);
  EXPECT_EQ(logCount("Internal - Sending GetCspSysInfo to frame: f" + std::to_string(cec.frame) + "-" +
                     std::to_string(cec.cage)),
            1);
  ASSERT_TRUE(pump([&] { return logCount(" is ready for deltas") >= ready + 2; }));
  pump([] { return false; }, std::chrono::seconds(1));
  EXPECT_FALSE(route->activeReroute);
  EXPECT_TRUE(route->deltaLocList.empty());
  EXPECT_TRUE(route->RtTable->DeltaRoutes.empty());
  for (const CspFrame& f : cspFrames(mark)) EXPECT_EQ(f.type, CSP_GETSYSINFO) << "nothing but the question";
  for (const RouteCluster::Adapter* a : adaptersOf(1)) EXPECT_EQ(routes(*a, 0x8005), before.t8005.at(a->epid));

  // 23 with 1: the IPL-ready road, the CEC's routes across the cable repaired.
  mark = recordMark();
  ready = logCount(" is ready for deltas");
  option(first.loc, 23, 1);
  ASSERT_TRUE(pump([&] {
    return logCount(" is ready for deltas") >= ready + 2 && !route->deltaLocList.empty() && batchesDone() &&
           allWindowsClosed();
  }));
  pump([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(route->activeReroute);
  for (const RouteCluster::Adapter& a : cluster->adapters()) {
    SCOPED_TRACE("adapter " + std::to_string(a.epid));
    EXPECT_EQ(routes(a, 5), before.t5.at(a.epid));
    if (a.cec == 1)
      EXPECT_GT(expectDetours(a, before), 0);
    else
      EXPECT_EQ(routes(a, 0x8005), before.t8005.at(a.epid));
  }
  int begins = 0;
  for (const CspFrame& f : cspFrames(mark)) begins += f.type == CSP_BEGINDOWNLOAD;
  EXPECT_EQ(begins, 1);

  // The cable back: 27 gives the adapter its tables again (the link-up's
  // full download), the detours gone.
  control().command("cable " + hwsim::describe(cable.a) + " " + hwsim::describe(cable.b));
  cluster->plugSwitchCable(cable);
  ASSERT_NE(routes(first, 0x8005), routes(first, 5));
  const int completed = logCount("pathMPflagsBcast - DOWNLOAD COMPLETED.");
  tables.cecs.changeCecState(cecLoc(cec), CecState::IPL_READY);
  mark = recordMark();
  option(first.loc, 27, 0);
  EXPECT_EQ(logCount("sendSmaLinkUp  - requeue SmaLinkUp to myself. index: " + std::to_string(first.epid)), 1);
  ASSERT_TRUE(pump([&] {
    return logCount("pathMPflagsBcast - DOWNLOAD COMPLETED.") > completed && allWindowsClosed();
  }));
  pump([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(routes(first, 0x8005), routes(first, 5));
  // Its path and MP flag tables too, inside the window it opened: the end
  // after the last of them.
  EXPECT_EQ(words(first, 0x8006, 0, 0, kTotal), words(first, 6, 0, 0, kTotal));
  EXPECT_EQ(mpWords(first), before.mp.at(first.epid));
  EXPECT_EQ(logCount("Outside Update Window"), 0);
  std::uint64_t begin = 0, lastWrite = 0, end = 0;
  for (const CspFrame& f : cspFrames(mark)) {
    if (f.frame != cec.frame || f.cage != cec.cage) continue;
    if (f.type == CSP_BEGINDOWNLOAD) begin = f.index;
    if (f.type == CSP_OPENWRITETABLE || f.type == CSP_WRITETBL || f.type == CSP_CLOSETBL) lastWrite = f.index;
    if (f.type == CSP_ENDDOWNLOAD) end = f.index;
  }
  EXPECT_LT(begin, lastWrite);
  EXPECT_GT(end, lastWrite);

  // 26 with table 2: the adapter's own entry of route set 2, spoiled by a
  // route file, refreshed from flash; the recovery task gets its answer.
  putFile("Routing.routes.in", "0 0 1234 0\n");
  windowed(first.loc, 3, first.epid);
  ASSERT_NE(words(first, 0x8005, 2, first.epid, 1), words(first, 5, 2, first.epid, 1));
  orvtest::drain(RECOV_MSGQ);
  tables.cecs.changeCecState(cecLoc(cec), CecState::IPL_READY);
  option(first.loc, 26, 2);
  EXPECT_EQ(logCount("sendSmaRouteParity  - requeue SmaRouteParity to myself. index: " + std::to_string(first.epid)),
            1);
  ASSERT_TRUE(pump([&] { return logCount("SmaRouteParityErr. Requeuing msg") == 1 && allWindowsClosed(); }));
  pump([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(words(first, 0x8005, 2, first.epid, 1), words(first, 5, 2, first.epid, 1));
  auto parity = orvtest::drain(RECOV_MSGQ);
  ASSERT_EQ(parity.size(), 1u);
  EXPECT_EQ(parity.front()->hw.msgtype, QV_SMAROUTEPARITYERR);

  // 24 toward a destination whose path is sound: answered to the recovery
  // task, nothing written, and the injector's entry stays queued, listed
  // by 31 with 0.
  const RouteCluster::Adapter& dest = *adaptersOf(3).front();
  mark = recordMark();
  option(first.loc, 24, dest.epid);
  EXPECT_EQ(logCount("sendPathErr  - requeue SmaPathErr to myself. index: " + std::to_string(dest.epid)), 1);
  ASSERT_TRUE(pump([&] { return logCount("SmaPathErr. Requeuing msg") == 1; }));
  EXPECT_EQ(logCount("SmaPathErr - The forward path is not faulty."), 1);
  auto answers = orvtest::drain(RECOV_MSGQ);
  ASSERT_EQ(answers.size(), 1u);
  auto* answer = dynamic_cast<Orv_MSG*>(answers.front().get());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->hw.msgtype, QV_SMAPATHERR);
  EXPECT_EQ(answer->index, dest.epid);
  EXPECT_FALSE(answer->err_enable);
  ASSERT_EQ(route->RtTable->DeltaRoutes.size(), 1u);
  EXPECT_EQ(route->RtTable->DeltaRoutes.front().index, dest.epid);
  option(first.loc, 31, 0);
  EXPECT_EQ(logCount("1 - SMA: "), 1);
  EXPECT_EQ(logCount("Internal. DeltaRoutes list is empty."), 0);
  pump([] { return false; }, std::chrono::seconds(1));
  for (const CspFrame& f : cspFrames(mark))
    EXPECT_FALSE(f.type == CSP_OPENWRITETABLE || f.type == CSP_WRITETBL || f.type == CSP_BEGINDOWNLOAD)
        << "nothing written";
}

// 25 after an adapter's cable moved: the recabling road. Every other
// adapter gets its row toward the moved adapter, and the moved adapter its
// route, path and MP flag tables inside one window of its CEC, ended after
// the last of them.
TEST_F(RouteManualHwsim, ARecablingInjectedAfterACableMovedGivesEveryAdapterItsNewRoutes) {
  startDownloaded();
  const RouteCluster::Adapter old = *cluster->at(0, 0);
  std::set<unsigned> used;
  for (const RouteCluster::Adapter& a : cluster->adapters()) used.insert(a.scn);
  unsigned to = 0;
  while (used.count(to)) ++to;
  ASSERT_LT(to, 64u);
  const Tables before = snapshot();
  control().command("recable " + hwsim::describe(cluster->nodeEnd(old.scn)) + " " +
                    hwsim::describe(cluster->nodeEnd(to)));
  cluster->moveAdapter(0, 0, to);
  const RouteCluster::Adapter moved = *cluster->at(0, 0);
  const hwsim::Cec& cec0 = cluster->model().cecs[0];
  tables.cecs.changeCecState(cecLoc(cec0), CecState::IPL_READY);
  const std::uint64_t mark = recordMark();
  const int completed = logCount("pathMPflagsBcast - DOWNLOAD COMPLETED.");
  option(moved.loc, 25, static_cast<int>(to));
  EXPECT_EQ(logCount("sendSmaRecable  - requeue SmaRecable to myself. newScn: " + std::to_string(to)), 1);
  ASSERT_TRUE(pump([&] {
    return logCount("pathMPflagsBcast - DOWNLOAD COMPLETED.") > completed && batchesDone() && allWindowsClosed();
  }));
  pump([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(logCount("SmaRecable. new_scn=" + std::to_string(to)), 1);
  EXPECT_EQ(logCount("Outside Update Window"), 0);

  for (const RouteCluster::Adapter& a : cluster->adapters()) {
    if (a.epid == moved.epid) continue;
    SCOPED_TRACE("adapter " + std::to_string(a.epid));
    const auto now = routes(a, 0x8005);
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned d = 0; d < kTotal; ++d) {
        const std::size_t i = k * kTotal + d;
        if (d != moved.epid) {
          ASSERT_EQ(now[i], before.t8005.at(a.epid)[i]) << "route " << k << " to " << d;
          continue;
        }
        if (now[i] != 0) { EXPECT_TRUE(walksTo(a, now[i], moved)) << "route " << k; }
      }
  }
  // The moved adapter: routes that walk from its new port, its own table
  // refreshed from them, its path table and valid words.
  const auto mine = routes(moved, 5);
  int walked = 0;
  for (unsigned d = 0; d < kTotal; ++d) {
    const RouteCluster::Adapter* dest = cluster->byEpid(d);
    if (dest == nullptr || dest->epid == moved.epid || mine[d] == 0) continue;
    EXPECT_TRUE(walksTo(moved, mine[d], *dest)) << "to " << d;
    ++walked;
  }
  EXPECT_GT(walked, 0);
  EXPECT_EQ(routes(moved, 0x8005), mine);
  EXPECT_EQ(words(moved, 0x8006, 0, 0, kTotal), words(moved, 6, 0, 0, kTotal));
  EXPECT_EQ(mpWords(moved), before.mp.at(moved.epid));
  // The recabling's window (1800 s) beside the delta batch's (3600 s) of
  // the CEC's other adapter.
  std::uint64_t begin = 0, lastWrite = 0, end = 0;
  int begins = 0;
  for (const CspFrame& f : cspFrames(mark)) {
    if (f.frame != cec0.frame || f.cage != cec0.cage) continue;
    if (f.type == CSP_BEGINDOWNLOAD && f.seconds == 1800) {
      ++begins;
      begin = f.index;
    }
    if (f.type == CSP_OPENWRITETABLE && (f.table == 6 || f.table == 3)) lastWrite = f.index;
    if (f.type == CSP_ENDDOWNLOAD) end = f.index;
  }
  EXPECT_EQ(begins, 1);
  EXPECT_LT(begin, lastWrite);
  EXPECT_GT(end, lastWrite);
}

}  // namespace
