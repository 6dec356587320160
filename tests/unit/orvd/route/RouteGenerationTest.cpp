// Route generation and the validity check against a generated cluster in
// the device database. Most cases use one plane of one board, N = 16, with
// the pairs at connections e and e + 8 and endpoint ids (7 scn + 5) mod 16:
//   scn   0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15
//   epid  5 12  3 10  1  8 15  6 13  4 11  2  9  0  7 14
#include "RouteGeneration.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "DeviceDB.h"
#include "EP_map.h"
#include "RouteCluster.h"
#include "RouteTestSupport.h"

namespace {

using orvtest::RouteCluster;
using routetest::LogTail;
using routetest::ScopedLogger;

devdb::loc_id_t db(loc_id_t l) { return devdb::loc_id_t(l.word); }

class OneBoard : public testing::Test {
 public:
  static orvtest::RouteClusterOptions options(std::set<unsigned> missingPartner = {}) {
    orvtest::RouteClusterOptions o;
    o.nsbs = 1;
    o.onePlane = true;
    o.missingPartner = std::move(missingPartner);
    return o;
  }

 protected:
  // The adapter at a connection number.
  static const RouteCluster::Adapter& at(const RouteCluster& c, unsigned scn) { return *c.byEpid(c.epidOf(scn)); }
  static void forget(const RouteCluster::Adapter& a) { EP_map().removeLoc(db(a.loc)); }
  static void enter(const RouteCluster::Adapter& a, std::uint16_t epid, std::uint16_t scn) {
    ASSERT_EQ(EP_map().addToMap(db(a.loc), epid, scn), 0);
  }
  static int timesListed(const RouteGeneration& rg, const RouteCluster::Adapter& a) {
    return static_cast<int>(std::count(rg.mismatch_SMAs.begin(), rg.mismatch_SMAs.end(), a.loc));
  }
  static bool holdsSisterRoute(const AdapterRoutes& t) {
    for (int d = 0; d < AdapterRoutes::kTableSize; ++d)
      for (int k = 0; k < 4; ++k)
        if (t.getRoute(d, k) == AdapterRoutes::kSisterRoute) return true;
    return false;
  }
  static void prepare(RouteGeneration& rg) {
    rg.setRouteChecks(false);
    rg.generateEndpointRtTbl();
  }
  ScopedLogger logger{3};
};

TEST(RouteGeneration, ANewObject) {
  RouteGeneration rg(TOP_16);
  EXPECT_EQ(rg.numPlanes(), 2);
  EXPECT_EQ(rg.numEndpoints(), 16);
  EXPECT_EQ(rg.adapt_rtbl_ptr.size(), 32u);
  EXPECT_EQ(rg.ep_rtbl_ptr.size(), 32u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_FALSE(rg.adapt_rtbl_ptr[i] || rg.path_tbl_ptr[i] || rg.status_tbl_ptr[i] || rg.ep_rtbl_ptr[i]);
    EXPECT_EQ(rg.scnOf(i), 0xFFFF);
    EXPECT_EQ(rg.pcnOf(i), 0xFFFF);
  }
  EXPECT_EQ(rg.bad_links[0], nullptr);
  EXPECT_EQ(rg.getNumGroups(), 5);
  EXPECT_EQ(rg.getChipRoute(1, 0), 0x0440000000000000u);
  rg.generateEndpointRtTbl();
  EXPECT_EQ(rg.ep_rtbl_ptr[31]->ep_plane, 1);
}

TEST(RouteGeneration, PathTableBounds) {
  RouteGeneration two(TOP_16);
  EXPECT_EQ(two.generatePathTable(32), -1);
  EXPECT_EQ(two.generatePathTable(31), 0);
  EXPECT_EQ(two.path_tbl_ptr[31]->getPath(0), 0x2F001F1000000000u);

  RouteCluster cluster(OneBoard::options());
  RouteGeneration one(TOP_16);
  ASSERT_EQ(one.needNewRoutes(1), 0);
  ASSERT_EQ(one.numPlanes(), 1);
  EXPECT_EQ(one.generatePathTable(17), -1);
  EXPECT_EQ(one.generatePathTable(16), 0);  // a table of zeros: 16 is beyond the endpoints
  EXPECT_EQ(one.path_tbl_ptr[16]->getPath(0), 0u);
  EXPECT_EQ(one.generatePathTable(3), 0);
  EXPECT_EQ(one.path_tbl_ptr[3]->getPath(15), 0x2F0003100F000000u);
  EXPECT_EQ(one.path_tbl_ptr[3]->getPath(16), 0u);
}

TEST_F(OneBoard, AFirstReportIsNoMismatch) {
  RouteCluster c(options());
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  EXPECT_TRUE(rg.mismatch_SMAs.empty());
  for (const RouteCluster::Adapter& a : c.adapters()) {
    EXPECT_EQ(rg.scnOf(a.epid), a.scn);
    EXPECT_EQ(rg.pcnOf(a.epid), (a.scn + 8) % 16);
  }
  ASSERT_EQ(rg.needNewRoutes(1), 0);  // unchanged: still none
  EXPECT_TRUE(rg.mismatch_SMAs.empty());
}

TEST_F(OneBoard, AnAssumedPositionMatchesItsNumber) {
  RouteCluster c(options());
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  // Endpoint id 5 (at 0) and the adapter at 5 are not in the map.
  forget(at(c, 0));
  forget(at(c, 5));
  LogTail tail;
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  EXPECT_EQ(tail.count("needNewRoutes: epId 65535 Out of Range for loc "), 2u);
  EXPECT_EQ(rg.scnOf(5), 0x805);
  EXPECT_EQ(rg.scnOf(8), 0xFFFF);  // 8 is held by the adapter at 8
  enter(at(c, 0), 5, 5);
  tail.mark();
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  EXPECT_EQ(tail.count("needNewRoutes: mismatched SMA.  expected scn"), 0u);
  EXPECT_EQ(rg.scnOf(5), 5);
}

TEST_F(OneBoard, BothNumbersChangedListsTheAdapterTwice) {
  RouteCluster c(options());
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  const RouteCluster::Adapter &a = at(c, 1), &s = at(c, 9);
  EP_map().setCurrentSCN(1, a.epid, 6);
  EP_map().setCurrentSCN(1, s.epid, 14);
  LogTail tail;
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  EXPECT_EQ(timesListed(rg, a), 2);
  EXPECT_EQ(timesListed(rg, s), 2);
  EXPECT_EQ(rg.mismatch_SMAs.size(), 4u);
  EXPECT_EQ(tail.count("needNewRoutes: mismatched SMA.  expected scn 2049  actual scn  6"), 1u);
  EXPECT_EQ(tail.count("needNewRoutes: mismatched SMA.  expected pcn 2057  actual pcn  14"), 1u);
  EXPECT_EQ(rg.scnOf(a.epid), 6);
  EXPECT_EQ(rg.pcnOf(a.epid), 14);
}

TEST_F(OneBoard, AnAdapterThatGainsASisterIsAMismatch) {
  RouteCluster c(options());
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  const RouteCluster::Adapter &a = at(c, 1), &s = at(c, 9);
  forget(s);
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  ASSERT_EQ(rg.pcnOf(a.epid), 0xFFFF);  // 4 is held, so no position is assumed
  enter(s, s.epid, s.scn);
  LogTail tail;
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  EXPECT_EQ(rg.mismatch_SMAs, std::vector<loc_id_t>{a.loc});
  EXPECT_EQ(tail.count("needNewRoutes: mismatched SMA.  old  pcn invalid.  actual pcn  9"), 1u);
}

// A check that follows another reads again only what may have changed, and
// writes the same lines as a first one would.
TEST_F(OneBoard, ARepeatedCheckWritesItsLinesAgainAndSeesEachChange) {
  logger.get().setTraceLevel(2);  // the daemon's default: no detail lines
  RouteCluster c(options());
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  const RouteCluster::Adapter &a = at(c, 1), &s = at(c, 9), &other = at(c, 2);
  forget(s);  // a's sister is not in the map: a result line each time
  const auto lines = [&] {
    LogTail tail;
    EXPECT_EQ(rg.needNewRoutes(1), 0);
    return std::pair{tail.count("getPair per DB - EP not found. We will set pcn "),
                     tail.count("needNewRoutes: epId 65535 Out of Range for loc ")};
  };
  const auto first = lines();
  EXPECT_EQ(first.first, 1u);
  EXPECT_EQ(first.second, 1u);
  EXPECT_EQ(lines(), first);

  enter(s, s.epid, s.scn);  // the map changed
  EXPECT_EQ(lines(), (std::pair<std::size_t, std::size_t>{0u, 0u}));
  EXPECT_EQ(rg.mismatch_SMAs, std::vector<loc_id_t>{a.loc});

  EP_map().setCurrentSCN(1, other.epid, 7);  // a connection number alone
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  EXPECT_EQ(rg.scnOf(other.epid), 7);

  devdb::loc_id_t bad = db(other.loc);  // the database: no longer a good adapter
  ASSERT_EQ(DeviceDB().setStatus(bad, devdb::BAD_SMA), 0);
  LogTail tail;
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  EXPECT_EQ(tail.count("needNewRoutes: number of good SMAs 15"), 1u);
}

TEST_F(OneBoard, UnreportedEndpointsGetAssumedPositions) {
  {
    RouteCluster c(options());
    RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
    forget(at(c, 2));  // endpoint id 3
    forget(at(c, 3));  // the adapter at 3, whose sister is at 11
    ASSERT_EQ(rg.needNewRoutes(1), 0);
    EXPECT_EQ(rg.scnOf(3), 0x803);
    EXPECT_EQ(rg.pcnOf(3), 0x80B);
  }
  RouteCluster c(options());
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  forget(at(c, 2));
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  EXPECT_EQ(rg.scnOf(3), 0xFFFF);  // 3 and 11 are held
  EXPECT_EQ(rg.pcnOf(3), 0xFFFF);
}

// N x P (16) is stored; no table is indexed with it: the adapter gets no
// tables, no table routes to it and its sister counts it as no sister.
TEST_F(OneBoard, AConnectionNumberOfNTimesPIsKeptButIndexesNothing) {
  RouteCluster c(options());
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  const RouteCluster::Adapter &a = at(c, 1), &s = at(c, 9), &other = at(c, 2);
  EP_map().setCurrentSCN(1, a.epid, 16);
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  EXPECT_EQ(rg.scnOf(a.epid), 16);
  loc_id_t loc = a.loc;
  EXPECT_EQ(rg.generateAdapterRoutes(loc), -1);
  loc = s.loc;
  ASSERT_EQ(rg.generateAdapterRoutes(loc), 0);
  EXPECT_EQ(rg.adapt_rtbl_ptr[s.epid]->pair_conn_id, 0xFFFF);
  EXPECT_FALSE(holdsSisterRoute(*rg.adapt_rtbl_ptr[s.epid]));
  loc = other.loc;
  ASSERT_EQ(rg.generateAdapterRoutes(loc), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(rg.adapt_rtbl_ptr[other.epid]->getRoute(a.epid, k), 0u);

  EP_map().setCurrentSCN(1, a.epid, 17);
  EXPECT_EQ(rg.needNewRoutes(1), -1);
}

TEST_F(OneBoard, BadLinksOfTheMiddleChipsOfOneBoardAreNotRecorded) {
  RouteCluster c(options());
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  DeviceDB dev;
  const hwsim::SwitchBoard& b = c.model().switches[0];
  devdb::loc_id_t mid = devdb::loc_id_t::make(b.frame, b.cage, 2), end = devdb::loc_id_t::make(b.frame, b.cage, 5);
  devdb::loc_id_t somewhere = devdb::loc_id_t::make(40, 1, 0);
  dev.setExpNeighbor(mid, 1, somewhere, 0);  // an expected cable, not in use
  dev.setStatus(mid, 1, devdb::UNKNOWN);
  dev.setStatus(end, 1, devdb::KNOWN_DISABLED);
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  ASSERT_NE(rg.bad_links[0], nullptr);
  EXPECT_EQ(rg.bad_links[1], nullptr);
  int n = 0;
  for (BadLinks* l = rg.bad_links[0]; l; l = l->next, ++n) {
    EXPECT_EQ(l->chip, 5u);
    EXPECT_EQ(l->port, 1u);
    EXPECT_EQ(l->level, 0u);
    EXPECT_EQ(l->board, 1u);
  }
  EXPECT_EQ(n, 1);
}

// The bad links of a check that follows another: each change of a link's
// state or expected cable is seen, and the same lines are written.
TEST_F(OneBoard, ARepeatedCheckSeesEachChangeOfTheBadLinks) {
  RouteCluster c(options());
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  DeviceDB dev;
  const hwsim::SwitchBoard& b = c.model().switches[0];
  devdb::loc_id_t end = devdb::loc_id_t::make(b.frame, b.cage, 5), other = devdb::loc_id_t::make(b.frame, b.cage, 6);
  const auto badPorts = [&] {
    LogTail tail;
    EXPECT_EQ(rg.needNewRoutes(1), 0);
    EXPECT_EQ(tail.count("ListtBadLinks() success. return 0"), 1u);
    std::vector<std::pair<unsigned, unsigned>> found;
    for (BadLinks* l = rg.bad_links[0]; l; l = l->next) found.emplace_back(l->chip, l->port);
    return found;
  };
  using Ports = std::vector<std::pair<unsigned, unsigned>>;
  const Ports none = badPorts();
  dev.setStatus(end, 1, devdb::KNOWN_DISABLED);
  Ports one = none;
  one.emplace_back(5u, 1u);
  EXPECT_EQ(badPorts(), one);
  EXPECT_EQ(badPorts(), one);  // unchanged
  devdb::loc_id_t nowhere;
  dev.setStatus(other, 1, devdb::UNKNOWN);
  dev.setNeighbor(other, 1, nowhere, 0);  // not cabled, not expected: not a bad link
  EXPECT_EQ(badPorts(), one);
  devdb::loc_id_t somewhere = devdb::loc_id_t::make(40, 1, 0);
  dev.setExpNeighbor(other, 1, somewhere, 0);  // now expected
  Ports two = one;
  two.emplace_back(6u, 1u);
  EXPECT_EQ(badPorts(), two);
  dev.setStatus(end, 1, devdb::INITIALIZED);
  EXPECT_EQ(badPorts(), (Ports{{6u, 1u}}));
}

TEST_F(OneBoard, ASisterTheMapLacksIsTakenFromTheStoredPosition) {
  // CECs 0 and 5 lack their partners (at 8 and 13): the adapter at 0
  // (endpoint id 5) is given the assumed sister position 13.
  RouteCluster c(options({0, 5}));
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  EXPECT_EQ(rg.pcnOf(5), 0x80D);
  EXPECT_EQ(rg.scnOf(0), 0xFFFF);  // endpoint id 0 (at 13) is missing; 0 is held
  EXPECT_EQ(rg.pcnOf(0), 0x808);
  loc_id_t loc = at(c, 0).loc;
  LogTail tail;
  ASSERT_EQ(rg.generateAdapterRoutes(loc), 0);
  EXPECT_EQ(tail.count("generateAdapterRoutes: getPair() failure. loc:"), 1u);
  const AdapterRoutes& t = *rg.adapt_rtbl_ptr[5];
  EXPECT_EQ(t.pair_conn_id, 13);
  EXPECT_EQ(t.pair_id, 0xFFFF);
  for (int k = 0; k < 4; ++k)  // through the assumed sister to the destination's sister
    EXPECT_EQ(t.getRoute(0, k), routetest::s3(rg.ep_rtbl_ptr[13]->getRoute(k, 8)));
  EXPECT_FALSE(holdsSisterRoute(t));
}

TEST_F(OneBoard, WithoutAnySisterPositionTheAdapterGoesAlone) {
  RouteCluster c(options({1}));
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  ASSERT_EQ(rg.pcnOf(12), 0xFFFF);
  loc_id_t loc = at(c, 1).loc;
  ASSERT_EQ(rg.generateAdapterRoutes(loc), 0);
  const AdapterRoutes& t = *rg.adapt_rtbl_ptr[12];
  EXPECT_EQ(t.pair_conn_id, 0xFFFF);
  EXPECT_FALSE(holdsSisterRoute(t));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(t.getRoute(4, k), 0u);  // the missing partner: nothing known
  loc = loc_id_t::make(99, 1, 0, SMA, 0, 1);
  EXPECT_EQ(rg.generateAdapterRoutes(loc), -1);
}

TEST_F(OneBoard, GenerationChecksItsRoutes) {
  RouteCluster c(options());
  RouteGeneration rg(TOP_16, logger.log());
  rg.generateEndpointRtTbl();
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  loc_id_t loc = at(c, 0).loc;
  LogTail tail;
  ASSERT_EQ(rg.generateAdapterRoutes(loc), 0);
  EXPECT_EQ(tail.count("checkRoutes:"), 0u);
  // The adapter at 4 (chip 5, port 0) loses its switch cable in the database.
  const hwsim::SwitchBoard& b = c.model().switches[0];
  devdb::loc_id_t lost = db(at(c, 4).loc), chip5 = devdb::loc_id_t::make(b.frame, b.cage, 5), none;
  DeviceDB().setNeighbor(lost, 0, none, 0);
  DeviceDB().setNeighbor(chip5, 0, none, 0);
  tail.mark();
  ASSERT_EQ(rg.generateAdapterRoutes(loc), 0);
  EXPECT_EQ(tail.count("checkRoutes: src 5  dest 1  fail 15"), 1u);
  EXPECT_EQ(tail.count("checkRoutes: src"), 1u);
}

TEST_F(OneBoard, ANewTableReplacesTheOldOneWhichLivesWhileHeld) {
  RouteCluster c(options());
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  loc_id_t loc = at(c, 0).loc;
  ASSERT_EQ(rg.generateAdapterRoutes(loc), 0);
  std::weak_ptr<AdapterRoutes> first = rg.adapt_rtbl_ptr[5];
  std::shared_ptr<AdapterRoutes> held = rg.adapt_rtbl_ptr[5];
  ASSERT_EQ(rg.generateAdapterRoutes(loc), 0);
  EXPECT_FALSE(first.expired());  // a download still holds it
  held.reset();
  EXPECT_TRUE(first.expired());
}

TEST_F(OneBoard, OnlyBadAdapterLinksReachTheRouteTables) {
  RouteCluster c(options());
  RouteGeneration rg(TOP_16, logger.log());
  prepare(rg);
  DeviceDB dev;
  const hwsim::SwitchBoard& b = c.model().switches[0];
  loc_id_t loc = at(c, 0).loc;
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  LogTail tail;
  ASSERT_EQ(rg.generateAdapterRoutes(loc), 0);
  devdb::loc_id_t chip4 = devdb::loc_id_t::make(b.frame, b.cage, 4);
  dev.setStatus(chip4, 4, devdb::KNOWN_DISABLED);  // end chip to middle chip: level 1
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  ASSERT_NE(rg.bad_links[0], nullptr);
  ASSERT_EQ(rg.generateAdapterRoutes(loc), 0);
  EXPECT_EQ(tail.count("updateRoutes:"), 0u);
  dev.setStatus(chip4, 1, devdb::KNOWN_DISABLED);  // the adapter link at 1: level 0
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  ASSERT_EQ(rg.generateAdapterRoutes(loc), 0);
  EXPECT_EQ(tail.count("updateRoutes: updating routes for adapter 5"), 1u);
}

}  // namespace
