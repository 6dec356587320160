// Delta routes and the repair of bad paths, against generated clusters in
// the device database: what a change or a repair queues, how a second
// change for the same key merges, and which routes the link states and the
// route tests let the repair replace. Repaired words are followed through
// the cluster's wiring by the route walker.
#include <gtest/gtest.h>

#include <set>

#include "DeviceDB.h"
#include "EP_map.h"
#include "RouteCluster.h"
#include "RouteGeneration.h"
#include "RouteTestSupport.h"

namespace {

using orvtest::RouteCluster;
using orvtest::RouteClusterOptions;
using orvtest::RouteWalker;
using routetest::LogTail;
using routetest::ScopedLogger;

// Rebuilds the location from its packed word, because the generator's loc_id_t and the database's
// are separate types.
devdb::loc_id_t db(loc_id_t l) { return devdb::loc_id_t(l.word); }

RouteClusterOptions options(unsigned nsbs, bool onePlane, std::set<unsigned> missingPartner = {}) {
  RouteClusterOptions o;
  o.nsbs = nsbs;
  o.onePlane = onePlane;
  o.missingPartner = std::move(missingPartner);
  return o;
}

// A cluster and its generator, connection numbers current.
struct Net {
  explicit Net(const RouteClusterOptions& o) : cluster(o), rg(Topology_t(o.nsbs), logger.log()) {
    rg.setRouteChecks(false);
    rg.generateEndpointRtTbl();
    // ASSERT_EQ cannot be used in a constructor, so a failure here is reported but the test still
    // goes on with this Net.
    EXPECT_EQ(rg.needNewRoutes(1), 0);
  }
  // The pointer from byEpid is dereferenced unchecked, so scn must be a connection the generated
  // cluster holds.
  const RouteCluster::Adapter& at(unsigned scn) const { return *cluster.byEpid(cluster.epidOf(scn)); }
  // Generates the tables for this source and returns a reference into the generator. The other
  // members rely on this: row() needs it, or a change that makes the tables, to have run first.
  AdapterRoutes& tables(unsigned scn) {
    loc_id_t l = at(scn).loc;
    EXPECT_EQ(rg.generateAdapterRoutes(l), 0);
    return *rg.adapt_rtbl_ptr[at(scn).epid];
  }
  // Reads routes 0 to 3 toward dest as a copy, so a row taken before a change can be compared with
  // one taken after it. The source must already have tables, since the pointer is not tested.
  std::vector<std::uint64_t> row(unsigned src, unsigned dest) {
    std::vector<std::uint64_t> r;
    for (int k = 0; k < 4; ++k) r.push_back(rg.adapt_rtbl_ptr[at(src).epid]->getRoute(at(dest).epid, k));
    return r;
  }
  // Turns a device met on a walk into its database location, taking frame and cage from the CEC or
  // the switch board that d.unit indexes. Whatever is not an adapter is looked up among the
  // switches.
  devdb::loc_id_t locOf(const RouteWalker::Device& d) const {
    if (d.kind == RouteWalker::Device::Adapter) {
      const hwsim::Cec& c = cluster.model().cecs[d.unit];
      return devdb::loc_id_t::make(c.frame, c.cage, d.chip, devdb::SMA);
    }
    const hwsim::SwitchBoard& b = cluster.model().switches[d.unit];
    return devdb::loc_id_t::make(b.frame, b.cage, d.chip, devdb::NSB);
  }
  // Members are built in declaration order: logger must stay ahead of rg, whose constructor is
  // handed logger.log().
  RouteCluster cluster;
  ScopedLogger logger{3};
  RouteGeneration rg;
};

// Nibbles count from the most significant end: i = 0 shifts by 60 and i = 15 by 0. For
// 0x5000000000000001, nibble 0 is 5 and nibble 15 is 1. An i above 15 would make the shift
// negative.
unsigned nibble(std::uint64_t r, int i) { return static_cast<unsigned>(r >> (60 - 4 * i)) & 0xF; }

// ---- changes ----------------------------------------------------------------

TEST(DeltaRoutes, AChangeQueuesOneRecordPerKeyEvenWhenNothingChanged) {
  Net n(options(1, true));
  // With the tables already generated, the change computes the same four words again, which is why
  // no validUpdate flag is expected.
  n.tables(0);
  loc_id_t src = n.at(0).loc, dest = n.at(4).loc;
  LogTail tail;
  // The first call queues the record; the second finds the same source and index and merges into
  // it. As no word differs, the merge logs no replacement.
  n.rg.modifyAdapterRoutes(src, dest);
  n.rg.modifyAdapterRoutes(src, dest);
  ASSERT_EQ(n.rg.DeltaRoutes.size(), 1u);
  const deltaRoutes& r = n.rg.DeltaRoutes.front();
  EXPECT_EQ(r.deltaLoc, src);
  EXPECT_EQ(r.index, n.at(4).epid);
  EXPECT_EQ(r.deltaType, 1);
  EXPECT_EQ(r.VR.validUpdate, std::vector<bool>(4, false)) << "the table already held these routes";
  EXPECT_EQ(r.VR.routes, n.row(0, 4));
  EXPECT_EQ(tail.count("checkForDupDeltas: new index: " + std::to_string(r.index)), 1u);
  EXPECT_EQ(tail.count("checkForDupDeltas: duplicate index: " + std::to_string(r.index)), 1u);
  EXPECT_EQ(tail.count("checkForDupDeltas: Replacing route"), 0u);
}

TEST(DeltaRoutes, AMovedDestinationChangesOnlyItsRow) {
  Net n(options(1, true));
  AdapterRoutes& t = n.tables(0);
  const std::vector<std::uint64_t> before = n.row(0, 4);
  const std::vector<std::uint64_t> other = n.row(0, 5);
  // The adapter at 4 now sits at connection 2 (2 is free: CEC 2's
  // partner moves away in the map).
  const RouteCluster::Adapter& moved = n.at(4);
  // Both old entries go before the new one is added, so neither connection 2 nor the moved
  // adapter's epid is in the map twice.
  EP_map().removeLoc(db(n.at(2).loc));
  EP_map().removeLoc(db(moved.loc));
  ASSERT_EQ(EP_map().addToMap(db(moved.loc), moved.epid, 2), 0);
  // Brings the generator's connection numbers in line with the edited map, as the constructor did
  // for the first one; the change below depends on them.
  ASSERT_EQ(n.rg.needNewRoutes(1), 0);
  loc_id_t src = n.at(0).loc, dest = moved.loc;
  n.rg.modifyAdapterRoutes(src, dest);
  ASSERT_EQ(n.rg.DeltaRoutes.size(), 1u);
  const deltaRoutes& r = n.rg.DeltaRoutes.front();
  // Read through the reference taken before the change, so this also shows that the existing table
  // was updated in place.
  std::vector<std::uint64_t> now;
  for (int k = 0; k < 4; ++k) now.push_back(t.getRoute(moved.epid, k));
  EXPECT_EQ(r.VR.routes, now) << "the table keeps the new routes";
  // A flag must be set exactly where the word differs from the old row; a route that came out the
  // same stays unmarked.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r.VR.validUpdate[static_cast<std::size_t>(k)], now[static_cast<std::size_t>(k)] != before[static_cast<std::size_t>(k)]) << k;
  // Without this, a change that altered nothing would pass the loop above with four false flags.
  EXPECT_NE(now, before);
  EXPECT_EQ(n.row(0, 5), other);
  // The new direct route leads to end chip 4's port 2 (connection 2).
  EXPECT_EQ(nibble(now[0], 0), nibble(n.rg.ep_rtbl_ptr[0]->getRoute(0, 2).route, 0));
}

TEST(DeltaRoutes, AMergeCopiesDifferingRoutesAndMarksThem) {
  Net n(options(1, true));
  deltaRoutes first;
  first.deltaLoc = n.at(0).loc;
  first.index = 7;
  first.deltaType = 2;
  first.VR.routes = {1, 2, 3, 4};
  first.VR.validUpdate = {true, false, false, false};
  n.rg.DeltaRoutes.push_back(first);
  deltaRoutes later = first;
  later.deltaType = 1;
  later.VR.routes = {1, 9, 3, 8};
  later.VR.validUpdate = {false, false, false, false};
  // Traced by position: 2 against 9 and 4 against 8 differ, so positions 1 and 3 take the later
  // word and get a flag. Position 0 agrees but keeps the flag it had, though the later record's is
  // false. The queued type 2 also survives the later type 1.
  EXPECT_TRUE(n.rg.checkForDupDeltas(later));
  const deltaRoutes& r = n.rg.DeltaRoutes.front();
  EXPECT_EQ(r.deltaType, 2);
  EXPECT_EQ(r.VR.routes, (std::vector<std::uint64_t>{1, 9, 3, 8}));
  EXPECT_EQ(r.VR.validUpdate, (std::vector<bool>{true, true, false, true})) << "a merged change is written too";
  // The key is location and index together: another index at the same location misses, and so does
  // the same index at another location.
  later.index = 8;
  EXPECT_FALSE(n.rg.checkForDupDeltas(later));
  later.index = 7;
  later.deltaLoc = n.at(1).loc;
  EXPECT_FALSE(n.rg.checkForDupDeltas(later));
}

// A source without tables gets one row computed, as a full generation
// would compute it: with the stored assumed sister (0x80D: connection 13)
// or, without any sister position, alone.
TEST(DeltaRoutes, ASourceWithoutTablesGetsTheRowAFullGenerationWould) {
  struct Case {
    const char* what;
    std::set<unsigned> missing;
    unsigned src;
    std::uint16_t storedPair;
  };
  for (const Case& c : {Case{"assumed sister", {0, 5}, 0, 0x80D}, Case{"no sister", {1}, 1, 0xFFFF}}) {
    SCOPED_TRACE(c.what);
    Net n(options(1, true, c.missing));
    const RouteCluster::Adapter& s = n.at(c.src);
    ASSERT_EQ(n.rg.pcnOf(s.epid), c.storedPair);
    loc_id_t src = s.loc;
    for (unsigned d : {3u, 4u, 6u}) {
      loc_id_t dest = n.at(d).loc;
      // No tables() call comes before this, so the first change has to create the source's tables
      // itself.
      n.rg.modifyAdapterRoutes(src, dest);
    }
    // A copy, not a reference: the full generation below writes this source's tables, and a
    // reference could end up comparing them with themselves.
    const AdapterRoutes made = *n.rg.adapt_rtbl_ptr[s.epid];
    EXPECT_EQ(made.getRoute(n.at(2).epid, 0), 0u) << "rows not asked for stay 0";
    // The mask drops the 0x800 bit: 0x80D & 0x7FF is 0x00D, connection 13. The value 0xFFFF is
    // kept whole, where masking would turn it into 0x7FF.
    EXPECT_EQ(made.pair_conn_id, c.storedPair == 0xFFFF ? 0xFFFF : c.storedPair & 0x7FF);
    loc_id_t l = s.loc;
    ASSERT_EQ(n.rg.generateAdapterRoutes(l), 0);
    for (unsigned d : {3u, 4u, 6u})
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(made.getRoute(n.at(d).epid, k), n.rg.adapt_rtbl_ptr[s.epid]->getRoute(n.at(d).epid, k)) << d;
    // One record per destination asked for. Counting after the full generation also shows that it
    // queued nothing of its own.
    EXPECT_EQ(n.rg.DeltaRoutes.size(), 3u);
  }
}

TEST(DeltaRoutes, AnAdapterTheMapLacksQueuesNothing) {
  Net n(options(1, true));
  n.tables(0);
  loc_id_t src = n.at(0).loc, stranger = loc_id_t::make(99, 1, 0, SMA, 0, 1);
  LogTail tail;
  // The unknown adapter is tried at each end in turn. The single count of each message shows that
  // a call complains only of the end that failed.
  n.rg.modifyAdapterRoutes(src, stranger);
  n.rg.modifyAdapterRoutes(stranger, src);
  EXPECT_TRUE(n.rg.DeltaRoutes.empty());
  EXPECT_EQ(tail.count("modifyAdapterRoutes: dest getEP() failure."), 1u);
  EXPECT_EQ(tail.count("modifyAdapterRoutes: src getEP() failure."), 1u);
}

// ---- repair -----------------------------------------------------------------

TEST(BadPath, LinkStatesBreakRoutes) {
  struct Case {
    int src, dest;
    bool same;
    int fail;
  };
  // The result reads as a four-bit mask, the union of what each end breaks. With same set, state 1
  // gives 0xE and state 2 gives 0x1; with it clear the two swap. So {1, 2, true} is 0xE | 0x1 =
  // 0xF. A dest of -1 adds nothing, while a src of -1 gives 0 whatever dest is.
  const Case cases[] = {
      {0, 0, true, 0},    {0, 1, true, 0xE},  {0, 1, false, 0x1}, {0, 2, false, 0xE}, {0, 2, true, 0x1},
      {0, -1, true, 0},   {1, 0, true, 0xE},  {1, 0, false, 0x1}, {1, 1, true, 0xE},  {1, 2, true, 0xF},
      {1, -1, false, 0x1}, {2, 0, false, 0xE}, {2, 1, true, 0xF},  {2, 2, true, 0x1},  {2, -1, false, 0xE},
      {-1, 1, true, 0},   {-1, 2, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RouteGeneration::brokenRoutes(c.src, c.dest, c.same), c.fail)
        << c.src << " " << c.dest << (c.same ? " same" : " other");
}

// Two planes of four NSBs: the adapter at connection 0 (board 1) toward the
// adapter at 16 (board 2), whose routes cross the intermediate boards.
class Repair : public ::testing::Test {
 protected:
  Net n{options(4, false)};
  // Only connection 0 gets tables here. Tests below rely on connections 5 and 1 starting without
  // any.
  AdapterRoutes& src = n.tables(0);
  loc_id_t srcLoc = n.at(0).loc, destLoc = n.at(16).loc;

  // Marks bad, at both ends, the link that route k crosses out of the
  // intermediate board's chip.
  void breakIsbLinkOf(int k) {
    // The route is read from the table at the time of the call, so the table must still hold the
    // word whose link is meant.
    const std::uint64_t route = src.getRoute(n.at(16).epid, k);
    const RouteCluster::Adapter& a = n.at(0);
    const RouteWalker::Walk w = n.cluster.walker().fromAdapter(a.cec, a.chip, route);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(w.ok);
    // The first nibble of a route through the sister names the sister's
    // port; the walk's devices follow the nibbles from there.
    const int first = nibble(route, 15) == 1 ? 1 : 0;
    // The bounds leave out the first and last devices of the walk.
    for (std::size_t i = 1; i + 1 < w.path.size(); ++i) {
      // Only a switch's unit may index the switch list, so other devices yield null and are
      // skipped.
      const hwsim::SwitchBoard* b = w.path[i].kind == RouteWalker::Device::Switch ? &n.cluster.model().switches[w.path[i].unit] : nullptr;
      if (b == nullptr || b->kind != hwsim::BoardKind::ISB) continue;
      // On a direct route path[3] leaves by nibble 3. Through the sister the path has one more
      // device in front, so path[3] leaves by nibble 2.
      const unsigned port = nibble(route, static_cast<int>(i) - first);
      devdb::loc_id_t l = n.locOf(w.path[i]), far;
      unsigned farPort = 0;
      DeviceDB().setStatus(l, port, devdb::KNOWN_DISABLED);
      ASSERT_EQ(DeviceDB().getNeighbor(l, port, far, farPort), 0);
      DeviceDB().setStatus(far, farPort, devdb::KNOWN_DISABLED);
      // Stops at the first intermediate board, so one call disables one link.
      return;
    }
    FAIL() << "route " << k << " crosses no intermediate board";
  }
};

TEST_F(Repair, SoundRoutesAreNotFaulty) {
  LogTail tail;
  // The tests below see the other results: 0 when a record was queued, -1 for an unknown endpoint
  // or a source without tables, -2 with both source links down, -3 without an alternative.
  EXPECT_EQ(n.rg.handleBadPath(srcLoc, destLoc), 1);
  EXPECT_TRUE(n.rg.DeltaRoutes.empty());
  EXPECT_EQ(tail.count("handleBadpath: The routes are not faulty."), 1u);
}

TEST_F(Repair, ABrokenIntermediateLinkIsRepairedInTheRecordOnly) {
  breakIsbLinkOf(0);
  const std::vector<std::uint64_t> held = n.row(0, 16);
  std::vector<int> found;
  for (int k = 0; k < 4; ++k) found.push_back(src.testRoute(held[static_cast<std::size_t>(k)]));
  int status = 0;
  // Packs the test results as hex digits, route 3 highest and route 0 lowest, with 4 counted as 0.
  // For found = {1, 0, 4, 1} the steps are 1, 16, 256 and 4097. The log shows the sum in decimal.
  for (int k = 3; k >= 0; --k) status = status * 16 + (found[static_cast<std::size_t>(k)] == 4 ? 0 : found[static_cast<std::size_t>(k)]);
  LogTail tail;
  ASSERT_EQ(n.rg.handleBadPath(srcLoc, destLoc), 0);
  EXPECT_EQ(tail.count("check_and_fix_routes: status " + std::to_string(status)), 1u);
  EXPECT_EQ(n.row(0, 16), held) << "the table keeps what the adapter holds";
  ASSERT_EQ(n.rg.DeltaRoutes.size(), 1u);
  const deltaRoutes& r = n.rg.DeltaRoutes.front();
  EXPECT_EQ(r.deltaType, 2);
  EXPECT_EQ(r.index, n.at(16).epid);
  EXPECT_TRUE(r.VR.validUpdate[0]);
  for (int k = 0; k < 4; ++k) {
    const auto uk = static_cast<std::size_t>(k);
    // Results 0 and 4 both leave a route as it is; any other result calls for a replacement.
    const bool faulty = found[uk] != 0 && found[uk] != 4;
    EXPECT_EQ(r.VR.validUpdate[uk], faulty) << k;
    if (!r.VR.validUpdate[uk]) {
      EXPECT_EQ(r.VR.routes[uk], held[uk]);
      continue;
    }
    EXPECT_NE(r.VR.routes[uk], held[uk]);
    const int t = src.testRoute(r.VR.routes[uk]);
    EXPECT_TRUE(t == 0 || t == 4) << "the new route " << k << " avoids the broken link";
    const RouteCluster::Adapter& a = n.at(0);
    // testRoute only judges the links, so the walk adds that the new word still ends at the wanted
    // chip in the wanted CEC.
    const RouteWalker::Walk w = n.cluster.walker().fromAdapter(a.cec, a.chip, r.VR.routes[uk]);
    EXPECT_TRUE(w.ok && w.end.kind == RouteWalker::Device::Adapter && w.end.chip == n.at(16).chip &&
                w.end.unit == n.at(16).cec);
  }
  EXPECT_EQ(tail.count("handleBadpath: The repaired routes will be downloaded."), 1u);
  // The same fault is found again by the next repair: the table still holds it.
  EXPECT_EQ(n.rg.handleBadPath(srcLoc, destLoc), 0);
  // Two records for one key: unlike a change, a repair does not merge with what is already queued.
  EXPECT_EQ(n.rg.DeltaRoutes.size(), 2u);
}

TEST_F(Repair, AFaultNotRepairableByTheTableIsNoAlternative) {
  // The first switch chip's way out for route 0: a fault at the first chip
  // (2), which the table does not repair.
  const std::uint64_t route = src.getRoute(n.at(16).epid, 0);
  // Only for a route that does not start through the sister is path[1] the first switch chip and
  // nibble 1 its way out.
  ASSERT_NE(nibble(route, 15), 1u);
  const RouteCluster::Adapter& a = n.at(0);
  const RouteWalker::Walk w = n.cluster.walker().fromAdapter(a.cec, a.chip, route);
  ASSERT_TRUE(w.ok);
  devdb::loc_id_t chip = n.locOf(w.path[1]), far;
  unsigned farPort = 0;
  DeviceDB().setStatus(chip, nibble(route, 1), devdb::KNOWN_DISABLED);
  ASSERT_EQ(DeviceDB().getNeighbor(chip, nibble(route, 1), far, farPort), 0);
  DeviceDB().setStatus(far, farPort, devdb::KNOWN_DISABLED);
  // Fixes the kind of fault first, so that the -3 below comes from result 2 and not from a link
  // broken elsewhere.
  ASSERT_EQ(src.testRoute(route), 2);
  LogTail tail;
  EXPECT_EQ(n.rg.handleBadPath(srcLoc, destLoc), -3);
  EXPECT_TRUE(n.rg.DeltaRoutes.empty());
  EXPECT_EQ(tail.count("handleBadpath: No alternative routes available."), 1u);
}

TEST_F(Repair, AnOwnLinkDownOnTheSamePlaneIsTracedAndTested) {
  devdb::loc_id_t l = db(srcLoc);
  DeviceDB().setStatus(l, 0, devdb::KNOWN_DISABLED);
  LogTail tail;
  n.rg.handleBadPath(srcLoc, destLoc);
  // 14 is 0xE, the mask LinkStatesBreakRoutes expects for {1, 0, true}: only the lowest bit stays
  // clear. The repair's own result is left open, as only the trace and the single status line are
  // tested.
  EXPECT_EQ(tail.count("                   dest " + std::to_string(n.at(16).epid) + "   fail 14"), 1u);
  EXPECT_EQ(tail.count("check_and_fix_routes: status"), 1u);
}

TEST_F(Repair, NoRepairWithoutLinksOrTablesOrAnEndpoint) {
  loc_id_t stranger = loc_id_t::make(99, 1, 0, SMA, 0, 1);
  EXPECT_EQ(n.rg.handleBadPath(srcLoc, stranger), -1);
  EXPECT_EQ(n.rg.handleBadPath(stranger, destLoc), -1);
  loc_id_t untabled = n.at(5).loc;
  EXPECT_EQ(n.rg.handleBadPath(untabled, destLoc), -1) << "a source without route tables";
  // Both links of the source down.
  devdb::loc_id_t l = db(srcLoc), sister = db(n.at(0 + 64).loc);
  DeviceDB().setStatus(l, 0, devdb::KNOWN_DISABLED);
  DeviceDB().setStatus(sister, 0, devdb::KNOWN_DISABLED);
  LogTail tail;
  EXPECT_EQ(n.rg.handleBadPath(srcLoc, destLoc), -2);
  EXPECT_EQ(tail.count("handleBadpath: The routes cannot be repaired. src_status = 3 dest_status = 0"), 1u);
  EXPECT_TRUE(n.rg.DeltaRoutes.empty());
}

TEST_F(Repair, AnAdapterRepairTriesEveryConnectedDestination) {
  EXPECT_EQ(n.rg.repairAdapterRoutes(srcLoc), 0);
  EXPECT_TRUE(n.rg.DeltaRoutes.empty());
  breakIsbLinkOf(0);
  EXPECT_EQ(n.rg.repairAdapterRoutes(srcLoc), 1);
  EXPECT_FALSE(n.rg.DeltaRoutes.empty());
  // Other destinations may cross the same broken link, so no exact number of records is expected,
  // only that none repeats and that connection 16 is among them.
  std::set<int> indices;
  for (const deltaRoutes& r : n.rg.DeltaRoutes) {
    EXPECT_EQ(r.deltaLoc, srcLoc);
    EXPECT_TRUE(indices.insert(r.index).second) << "one record per destination";
  }
  EXPECT_TRUE(indices.count(n.at(16).epid));
  // An adapter without tables gets them first.
  loc_id_t other = n.at(1).loc;
  // Connection 1 may or may not route over the link broken above, so any result that is not an
  // error will do.
  EXPECT_GE(n.rg.repairAdapterRoutes(other), 0);
  EXPECT_TRUE(n.rg.adapt_rtbl_ptr[n.at(1).epid] != nullptr);
  loc_id_t stranger = loc_id_t::make(99, 1, 0, SMA, 0, 1);
  EXPECT_EQ(n.rg.repairAdapterRoutes(stranger), -1);
}

}  // namespace

namespace {

// One broken intermediate link under route 2 alone: the repair set is 4 and
// the one record carries only route 2's flag.
TEST_F(Repair, OnlyTheFaultyRouteIsRepaired) {
  // Taken before the link is broken and before check_and_fix_routes writes to the table; the
  // restore and the last comparison both need the original words.
  const std::vector<std::uint64_t> held = n.row(0, 16);
  for (int k : {2}) {
    SCOPED_TRACE("route " + std::to_string(k));
    n.rg.DeltaRoutes.clear();
    breakIsbLinkOf(k);
    std::vector<int> found;
    for (int j = 0; j < 4; ++j) found.push_back(src.testRoute(held[static_cast<std::size_t>(j)]));
    // Result 1 is the fault the table can repair, in contrast to the 2 that ends in -3 above.
    ASSERT_EQ(found[static_cast<std::size_t>(k)], 1);
    bool alone = true;
    for (int j = 0; j < 4; ++j)
      if (j != k && found[static_cast<std::size_t>(j)] != 0 && found[static_cast<std::size_t>(j)] != 4) alone = false;
    // The expected mask holds only if no other route is faulty; a shared link would add that
    // route's bit to 1 << 2 = 4.
    ASSERT_TRUE(alone) << "another route shares the link";
    std::uint64_t route[4] = {0, 0, 0, 0};
    EXPECT_EQ(n.rg.check_and_fix_routes(srcLoc, destLoc, route), 1 << k);
    // The table now holds the replacement; handleBadPath puts it back.
    loc_id_t l = srcLoc;
    AdapterRoutes& t = *n.rg.adapt_rtbl_ptr[n.at(0).epid];
    for (int j = 0; j < 4; ++j) {
      // Each route number has its own vector, indexed by the destination's epid. All four words go
      // back: with the replacement left in place, handleBadPath would test a repaired route
      // instead of the broken one.
      std::vector<std::uint64_t>& set = j == 0 ? t.route0 : j == 1 ? t.route1 : j == 2 ? t.route2 : t.route3;
      set[n.at(16).epid] = held[static_cast<std::size_t>(j)];
    }
    ASSERT_EQ(n.rg.handleBadPath(l, destLoc), 0);
    ASSERT_EQ(n.rg.DeltaRoutes.size(), 1u);
    std::vector<bool> flags(4, false);
    flags[static_cast<std::size_t>(k)] = true;
    EXPECT_EQ(n.rg.DeltaRoutes.front().VR.validUpdate, flags);
    EXPECT_EQ(n.row(0, 16), held);
    DeviceDB().setAllStatus(devdb::INITIALIZED);  // the link back for the next case
  }
}

}  // namespace
