// Route tests, verification and repair, walked through a generated cluster
// in the device database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "DBaccess.h"
#include "DeviceDB.h"
#include "RouteCluster.h"
#include "RouteGeneration.h"
#include "RouteTestSupport.h"
#include "RouteWalks.h"

namespace {

using orvtest::RouteCluster;
using orvtest::RouteWalker;

// A cluster and the route tables of its adapters.
class Routes {
 public:
  Routes(unsigned nsbs, bool onePlane) : Routes(options(nsbs, onePlane)) {}
  explicit Routes(const orvtest::RouteClusterOptions& o) : cluster(o), rg(Topology_t(o.nsbs)) {
    rg.setRouteChecks(false);
    rg.generateEndpointRtTbl();
    EXPECT_EQ(rg.needNewRoutes(1), 0);
  }
  // The tables of the adapter at a connection number.
  AdapterRoutes& of(unsigned scn) {
    const RouteCluster::Adapter& a = *adapter(scn);
    loc_id_t loc = a.loc;
    EXPECT_EQ(rg.generateAdapterRoutes(loc), 0);
    return *rg.adapt_rtbl_ptr[a.epid];
  }
  const RouteCluster::Adapter* adapter(unsigned scn) { return cluster.byEpid(cluster.epidOf(scn)); }
  // The ideal route k of connection c to index d, in a form.
  RouteWord ideal(unsigned c, int k, unsigned d) { return rg.ep_rtbl_ptr[c]->getRoute(k, static_cast<int>(d)); }
  // Marks the link at a device and port bad.
  void breakLink(const RouteWalker::Device& d, unsigned port) {
    devdb::loc_id_t l = locOf(d);
    DeviceDB().setStatus(l, port, devdb::KNOWN_DISABLED);
  }
  devdb::loc_id_t locOf(const RouteWalker::Device& d) {
    if (d.kind == RouteWalker::Device::Adapter) {
      const hwsim::Cec& c = cluster.model().cecs[d.unit];
      return devdb::loc_id_t::make(c.frame, c.cage, d.chip, devdb::SMA);
    }
    const hwsim::SwitchBoard& b = cluster.model().switches[d.unit];
    return devdb::loc_id_t::make(b.frame, b.cage, d.chip, devdb::NSB);
  }
  // The devices a route from the adapter at `scn` passes.
  std::vector<RouteWalker::Device> path(unsigned scn, std::uint64_t route) {
    const RouteCluster::Adapter& a = *adapter(scn);
    return cluster.walker().fromAdapter(a.cec, a.chip, route).path;
  }

  static orvtest::RouteClusterOptions options(unsigned nsbs, bool onePlane) {
    orvtest::RouteClusterOptions o;
    o.nsbs = nsbs;
    o.onePlane = onePlane;
    return o;
  }
  RouteCluster cluster;
  RouteGeneration rg;
};

using routetest::s1;
using routetest::s2;
using routetest::s3;
unsigned nibble(std::uint64_t r, int i) { return static_cast<unsigned>(r >> (60 - 4 * i)) & 0xF; }

// One plane of one board: the adapter at connection 0 (end chip 4), its
// sister at 8 (chip 6); the destination at 4 (chip 5), its sister at 12
// (chip 7). Each case breaks one link of the route's path.
TEST(RouteChecks, TestRouteFindsTheLastBadLink) {
  const struct {
    const char* what;
    int form;     // 0 direct (0 to 4), 1 through the sister (8 to 4), 2 to the sister (0 to 12), 3 both (8 to 12)
    int broken;   // index into the path of the device whose output port is broken; -1 none
    int nib;      // the nibble naming that port (15: the adapter's port 1)
    int want;
  } cases[] = {
      {"all good", 0, -1, 0, 0},
      {"first switch chip's output", 0, 1, 1, 2},
      {"middle chip's output", 0, 2, 2, 1},
      {"last switch chip's output, into the destination", 0, 3, 3, 1},
      {"through the sister, all good", 1, -1, 0, 4},
      {"through the sister, middle chip", 1, 3, 3, 5},
      {"through the sister, its first switch chip", 1, 2, 2, 6},
      {"link to the sister", 1, 0, 15, 8},
      {"to the destination's sister, sister to destination", 2, 4, 4, 3},
      {"both, sister to destination", 3, 5, 5, 7},
  };
  for (const auto& c : cases) {
    Routes r(1, true);
    AdapterRoutes& a = r.of(0);
    std::uint64_t route = 0;
    switch (c.form) {
      case 0: route = r.ideal(0, 0, 4).route; break;
      case 1: route = s1(r.ideal(8, 0, 4)); break;
      case 2: route = s2(r.ideal(0, 0, 12)); break;
      default: route = s3(r.ideal(8, 0, 12)); break;
    }
    const std::vector<RouteWalker::Device> p = r.path(0, route);
    ASSERT_GE(p.size(), 4u) << c.what;
    if (c.broken >= 0) r.breakLink(p[static_cast<std::size_t>(c.broken)], c.nib == 15 ? 1 : nibble(route, c.nib));
    EXPECT_EQ(a.testRoute(route), c.want) << c.what;
  }
}

TEST(RouteChecks, MissingLinksAndUnknownPorts) {
  Routes r(1, true);
  AdapterRoutes& a = r.of(0);
  EXPECT_EQ(a.testRoute(0x0400F00000000000), 1);  // a middle chip's cable port: nothing cabled
  EXPECT_EQ(a.testRoute(0x0490F00000000000), -1);  // no port 9 to follow
  EXPECT_EQ(a.verifyRoute(0x0490F00000000000), 0xFFFFFFFFu);
  EXPECT_EQ(a.verifyRoute(AdapterRoutes::kSisterRoute), r.adapter(8)->epid);
  EXPECT_EQ(a.testRoute(AdapterRoutes::kSisterRoute), 4);
  EXPECT_EQ(a.verifyRoute(r.ideal(0, 2, 4).route), r.adapter(4)->epid);
}

TEST(RouteChecks, CheckRoutesMasksTheRoutesThatMissTheDestination) {
  Routes r(1, true);
  AdapterRoutes& a = r.of(0);
  const int dest = r.adapter(4)->epid;
  const std::uint64_t four[4] = {0, 1, a.getRoute(dest, 2), a.getRoute(dest, 3)};
  EXPECT_EQ(a.checkRoutes(dest, four), 3);
  EXPECT_EQ(a.checkRoutes(dest), 0);
  const std::uint64_t elsewhere[4] = {a.getRoute(dest, 0), a.getRoute(r.adapter(5)->epid, 1), a.getRoute(dest, 2),
                                      a.getRoute(dest, 3)};
  EXPECT_EQ(a.checkRoutes(dest, elsewhere), 2);
}

TEST(RouteChecks, FixRouteDrawsTheSameSlotForTheSameDestination) {
  routetest::ScopedLogger logger(4);
  Routes r(1, true);
  AdapterRoutes& a = r.of(0);
  const RouteCluster::Adapter& dest = *r.adapter(4);
  const ChipManager* cm = r.rg.chipManager();
  for (int status : {4, 8, 0, -1}) EXPECT_EQ(a.fixRoute(cm, dest.loc, 1, status), 0) << status;
  EXPECT_EQ(a.fixRoute(cm, loc_id_t::make(99, 1, 0, SMA, 0, 1), 1, 1), 0);  // a destination the map lacks

  routetest::LogTail tail;
  a.route1[dest.epid] = 0x1234;
  ASSERT_EQ(a.fixRoute(cm, dest.loc, 1, 1), 1);
  std::srand(dest.epid * 1u);
  const int slot = std::rand() % 16;
  EXPECT_EQ(a.getRoute(dest.epid, 1), cm->selectRoute(0, 4, slot).route);
  EXPECT_EQ(tail.count("fixRoutes: fixing routes to dest " + std::to_string(dest.epid)), 1u);
  EXPECT_EQ(tail.count(" Old  Route=  0x0000000000001234"), 1u);
  a.route1[dest.epid] = 0;
  ASSERT_EQ(a.fixRoute(cm, dest.loc, 1, 1), 1);
  EXPECT_EQ(a.getRoute(dest.epid, 1), cm->selectRoute(0, 4, slot).route);

  // Trouble at the adapter end: a route through the sister, which on one
  // plane reaches the destination.
  ASSERT_EQ(a.fixRoute(cm, dest.loc, 2, 2), 1);
  EXPECT_EQ(a.getRoute(dest.epid, 2) & 0xF, 1u);
  EXPECT_EQ(a.verifyRoute(a.getRoute(dest.epid, 2)), dest.epid);
}

// On two planes the sister's plane holds the destination's sister at the
// destination's index: a route there does not reach the destination and is
// not taken.
TEST(RouteChecks, FixRouteTakesNoRouteThatEndsElsewhere) {
  Routes r(1, false);
  AdapterRoutes& a = r.of(0);
  const RouteCluster::Adapter& dest = *r.adapter(4);
  a.route0[dest.epid] = 0x99;
  EXPECT_EQ(a.fixRoute(r.rg.chipManager(), dest.loc, 0, 3), 0);
  EXPECT_EQ(a.getRoute(dest.epid, 0), 0x99u);
  EXPECT_EQ(a.fixRoute(r.rg.chipManager(), dest.loc, 0, 1), 1);
}

// A bad link between a node switch board and an intermediate one is a link
// between two switch chips.
TEST(RouteChecks, ABadLinkOfAnIntermediateBoardIsFound) {
  Routes r(4, false);
  AdapterRoutes& a = r.of(0);
  const std::uint64_t route = r.ideal(0, 0, 16).route;  // board 0 to board 1, through an ISB
  const std::vector<RouteWalker::Device> p = r.path(0, route);
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(a.testRoute(route), 0);
  r.breakLink(p[3], nibble(route, 3));  // the ISB chip's output
  EXPECT_EQ(a.testRoute(route), 1);
}

// The walk of an adapter's route over the generation's copy of the database
// and the walk through the database itself end at the same endpoint, for
// the tables' routes and for stray ones (unlinked ports, ports no device
// has, adapters without a partner or a switch link), also after the wiring
// changed.
class WalkCopy {
 public:
  explicit WalkCopy(Routes& r) : r_(r) {}
  // The route's end and its test with the copy and without it; their
  // first difference.
  void compare(AdapterRoutes& a, std::uint64_t route) {
    ++walks;
    const std::uint32_t viaCopy = a.verifyRoute(route);
    const int testedViaCopy = a.testRoute(route);
    std::shared_ptr<RouteWalks> w = std::move(a.walks);
    const std::uint32_t viaDb = a.verifyRoute(route);
    const int testedViaDb = a.testRoute(route);
    a.walks = std::move(w);
    if ((viaCopy != viaDb || testedViaCopy != testedViaDb) && differences++ == 0)
      ADD_FAILURE() << "adapter " << a.adapt_id << " route 0x" << std::hex << route << ": copy " << viaCopy
                    << " tested " << testedViaCopy << ", database " << viaDb << " tested " << testedViaDb;
  }
  // Every table route of every adapter, and stray routes from each.
  void all() {
    std::mt19937_64 rnd(7);
    for (const RouteCluster::Adapter& ad : r_.cluster.adapters()) {
      loc_id_t loc = ad.loc;
      if (r_.rg.generateAdapterRoutes(loc) != 0) continue;
      AdapterRoutes& a = *r_.rg.adapt_rtbl_ptr[ad.epid];
      for (int d = 0; d < AdapterRoutes::kTableSize; ++d)
        for (int k = 0; k < 4; ++k)
          if (const std::uint64_t route = a.getRoute(d, k); route > 1) compare(a, route);
      for (int n = 0; n < 64; ++n) {
        std::uint64_t route = rnd();
        // Mostly real ports, some beyond them, and a stop somewhere.
        for (int i = 1; i < 15; ++i)
          if ((route >> (60 - 4 * i) & 0xF) > 9) route |= std::uint64_t{0xF} << (60 - 4 * i);
        compare(a, route);
      }
      compare(a, AdapterRoutes::kSisterRoute);
      // The adapter's partner and its numbers, as the connection check asks.
      std::uint16_t pcn[2] = {}, pair[2] = {};
      DBaccess db;
      const int viaCopy = db.getPair(ad.loc, pcn[0], pair[0], a.walks.get());
      const int viaDb = db.getPair(ad.loc, pcn[1], pair[1]);
      ++walks;
      if ((viaCopy != viaDb || pcn[0] != pcn[1] || pair[0] != pair[1]) && differences++ == 0)
        ADD_FAILURE() << "adapter " << a.adapt_id << " partner: copy " << viaCopy << " " << pcn[0] << " " << pair[0]
                      << ", database " << viaDb << " " << pcn[1] << " " << pair[1];
      // Its endpoint id and the map's result, as the repair asks for them.
      int idRc = 0;
      std::uint16_t id = 0, scn = 0, dbId = 0;
      const bool answered = a.walks->endpointIdOf(ad.loc, idRc, id);
      const int dbRc = db.getEP(ad.loc, scn, dbId);
      if (answered && (idRc != dbRc || id != dbId) && differences++ == 0)
        ADD_FAILURE() << "adapter " << a.adapt_id << " id: copy " << idRc << " " << id << ", map " << dbRc << " "
                      << dbId;
    }
  }
  int walks = 0, differences = 0;

 private:
  Routes& r_;
};

// A generation without the route checks takes no walk copy: the connection
// check asks the database for each adapter's partner while none is held,
// and uses the copy once the checks took one.
TEST(RouteChecks, AGenerationWithoutChecksTakesNoWalkCopy) {
  Routes r(2, false);
  for (const RouteCluster::Adapter& a : r.cluster.adapters()) {
    loc_id_t loc = a.loc;
    ASSERT_EQ(r.rg.generateAdapterRoutes(loc), 0);
  }
  EXPECT_EQ(r.rg.walkCopy()->copies(), 0u);
  const auto partners = [&] {
    std::vector<std::uint16_t> pcn;
    for (const RouteCluster::Adapter& a : r.cluster.adapters()) pcn.push_back(r.rg.pcnOf(a.epid));
    return pcn;
  };
  const std::vector<std::uint16_t> fromDatabase = partners();
  r.rg.setRouteChecks(true);
  r.of(0);
  EXPECT_EQ(r.rg.walkCopy()->copies(), 1u);
  // The connection check again, now from the copy: the same partners.
  EXPECT_EQ(r.rg.needNewRoutes(1), 0);
  EXPECT_EQ(r.rg.walkCopy()->copies(), 1u);
  EXPECT_EQ(partners(), fromDatabase);
}

TEST(RouteChecks, TheWalkCopyEndsWhereTheDatabaseWalkEnds) {
  for (bool onePlane : {true, false}) {
    // Without the partner of CEC 1 and the switch link of CEC 2.
    orvtest::RouteClusterOptions o = Routes::options(2, onePlane);
    o.missingPartner = {1};
    o.noSwitchLink = {2};
    Routes r(o);
    WalkCopy w(r);
    w.all();
    EXPECT_EQ(w.differences, 0) << "one plane " << onePlane;
    const unsigned copies = r.rg.adapt_rtbl_ptr[r.cluster.adapters().front().epid]->walks->copies();
    EXPECT_GE(copies, 1u);

    // Moved adapters, and one whose partner link the database lost (its
    // partner found by rule): the copy is stale, the walks ask the database
    // until a new copy is worth taking.
    const RouteCluster::Adapter moved = r.cluster.adapters().front();
    const RouteCluster::Adapter other = r.cluster.adapters().back();
    r.cluster.moveAdapter(moved.cec, moved.chip, other.scn);
    r.cluster.moveAdapter(other.cec, other.chip, moved.scn);
    devdb::loc_id_t lost = r.cluster.at(3, 0)->loc;
    ASSERT_EQ(DeviceDB().deleteRecords(lost, 1), 0);
    loc_id_t lostLoc = lost;
    ASSERT_EQ(r.rg.generateAdapterRoutes(lostLoc), 0);
    EXPECT_EQ(r.rg.adapt_rtbl_ptr[r.cluster.at(3, 0)->epid]->verifyRoute(AdapterRoutes::kSisterRoute),
              r.cluster.at(3, 1)->epid);
    w.all();
    EXPECT_EQ(w.differences, 0) << "one plane " << onePlane << ", after the move";
    EXPECT_GT(r.rg.adapt_rtbl_ptr[r.cluster.adapters().front().epid]->walks->copies(), copies);

    // Bad links on a board and at an adapter and its partner: the tests
    // with the copy find what the database walk finds, and a status change
    // alone makes the statuses' copy stale.
    const unsigned stateCopies = r.rg.walkCopy()->stateCopies();
    const std::vector<RouteWalker::Device> p = r.path(0, r.ideal(0, 0, 4).route);
    r.breakLink(p[1], nibble(r.ideal(0, 0, 4).route, 1));
    r.breakLink(p[0], 0);
    devdb::loc_id_t partner = r.cluster.at(0, 1)->loc;
    DeviceDB().setStatus(partner, 1, devdb::KNOWN_DISABLED);
    w.all();
    EXPECT_EQ(w.differences, 0) << "one plane " << onePlane << ", with bad links";
    EXPECT_GT(r.rg.walkCopy()->stateCopies(), stateCopies);
  }
}

// The route checks of one adapter after a cable moved and an adapter left
// the database: over the copy (stale at first, then taken anew once it pays)
// they find the same routes missing their destination as the database walk
// does, and the repair's look-up by endpoint id finds the gone adapter no
// more and the moved one where the database has it.
TEST(RouteChecks, TheChecksOverTheCopySeeAMovedCableAndAGoneAdapter) {
  Routes r(2, false);
  r.rg.setRouteChecks(true);
  AdapterRoutes& a = r.of(0);
  const unsigned copies = r.rg.walkCopy()->copies();
  ASSERT_GE(copies, 1u);
  const auto masks = [&](bool withCopy) {
    std::shared_ptr<RouteWalks> w = withCopy ? a.walks : nullptr;
    std::swap(w, a.walks);
    std::vector<int> found;
    for (const RouteCluster::Adapter& d : r.cluster.adapters()) found.push_back(a.checkRoutes(d.epid));
    std::swap(w, a.walks);
    return found;
  };
  EXPECT_EQ(masks(true), std::vector<int>(r.cluster.adapters().size(), 0));

  const RouteCluster::Adapter moved = r.cluster.adapters()[5];
  const RouteCluster::Adapter other = r.cluster.adapters()[9];
  r.cluster.moveAdapter(moved.cec, moved.chip, other.scn);
  r.cluster.moveAdapter(other.cec, other.chip, moved.scn);
  const RouteCluster::Adapter gone = r.cluster.adapters()[12];
  devdb::loc_id_t goneLoc = gone.loc;
  ASSERT_EQ(DeviceDB().deleteRecords(goneLoc), 0);

  // The moved pair's routes end at each other.
  const std::vector<int> expected = masks(false);
  EXPECT_NE(expected[5], 0);
  EXPECT_NE(expected[9], 0);
  for (int pass = 0; pass < 64 && r.rg.walkCopy()->copies() == copies; ++pass)
    ASSERT_EQ(masks(true), expected) << "stale copy, pass " << pass;
  ASSERT_GT(r.rg.walkCopy()->copies(), copies);
  EXPECT_EQ(masks(true), expected) << "new copy";

  DBaccess db;
  loc_id_t at;
  EXPECT_NE(db.getSMAloc(gone.epid, at, a.walks.get()), 0);
  EXPECT_NE(db.getSMAloc(gone.epid, at), 0);
  ASSERT_EQ(db.getSMAloc(moved.epid, at, a.walks.get()), 0);
  loc_id_t viaDb;
  ASSERT_EQ(db.getSMAloc(moved.epid, viaDb), 0);
  EXPECT_EQ(at.word, viaDb.word);
}

// A repair pass over every adapter, with the generation's copy of the
// database and without it, after links broke: the same delta records and
// the same route log lines (results and progress traced, as in service).
TEST(RouteChecks, TheRepairPassIsTheSameWithTheCopy) {
  routetest::ScopedLogger logger(2);
  Routes r(2, false);
  for (const RouteCluster::Adapter& ad : r.cluster.adapters()) {
    loc_id_t loc = ad.loc;
    ASSERT_EQ(r.rg.generateAdapterRoutes(loc), 0);
  }
  const std::uint64_t route = r.ideal(0, 0, 20).route;
  const std::vector<RouteWalker::Device> p = r.path(0, route);
  ASSERT_GE(p.size(), 3u);
  r.breakLink(p[1], nibble(route, 1));
  r.breakLink(p[2], nibble(route, 2));
  devdb::loc_id_t down = r.cluster.at(3, 0)->loc;
  DeviceDB().setStatus(down, 0, devdb::KNOWN_DISABLED);

  unsigned stateCopies = 0;
  const auto pass = [&](bool withCopy, std::vector<std::string>& lines) {
    r.rg.setWalkCopy(withCopy);
    r.rg.DeltaRoutes.clear();
    routetest::LogTail tail;
    for (const RouteCluster::Adapter& ad : r.cluster.adapters()) {
      loc_id_t loc = ad.loc;
      DeviceDB().getNetworkPlane(loc);
      r.rg.repairAdapterRoutes(loc);
    }
    lines = tail.lines();
    std::vector<std::string> deltas;
    for (const deltaRoutes& d : r.rg.DeltaRoutes) {
      std::ostringstream o;
      o << std::hex << d.deltaLoc.word << " " << d.index << " " << d.deltaType;
      for (int k = 0; k < 4; ++k) o << " " << d.VR.routes[k] << (d.VR.validUpdate[k] ? "+" : "");
      deltas.push_back(o.str());
    }
    if (withCopy) stateCopies = r.rg.walkCopy()->stateCopies();
    return deltas;
  };
  std::vector<std::string> linesWith, linesWithout;
  const std::vector<std::string> with = pass(true, linesWith);
  const std::vector<std::string> without = pass(false, linesWithout);
  EXPECT_FALSE(without.empty());
  EXPECT_EQ(with, without);
  EXPECT_EQ(linesWith, linesWithout);
  EXPECT_GT(linesWithout.size(), 3 * r.cluster.adapters().size());
  EXPECT_GE(stateCopies, 1u);
}

// Results are traced: where the database cannot name an adapter's partner
// its walk writes a line, and so it does with the copy there.
TEST(RouteChecks, TheWalkCopyLeavesTheTracedPartnerRuleToTheDatabase) {
  routetest::ScopedLogger logger(1);
  orvtest::RouteClusterOptions o = Routes::options(1, true);
  o.missingPartner = {0};
  Routes r(o);
  const RouteCluster::Adapter& ad = r.cluster.adapters().front();
  loc_id_t loc = ad.loc;
  ASSERT_EQ(r.rg.generateAdapterRoutes(loc), 0);
  AdapterRoutes& a = *r.rg.adapt_rtbl_ptr[ad.epid];
  const std::string line = "getNeighbor - getNeighbour or getNetworkPlane failed";
  std::size_t lines[2] = {};
  std::uint32_t ends[2] = {};
  for (int withCopy : {1, 0}) {
    std::shared_ptr<RouteWalks> w = withCopy ? a.walks : nullptr;
    std::swap(w, a.walks);
    routetest::LogTail tail;
    ends[withCopy] = a.verifyRoute(AdapterRoutes::kSisterRoute);
    lines[withCopy] = tail.count(line);
    std::swap(w, a.walks);
  }
  EXPECT_EQ(ends[1], ends[0]);
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(lines[0], 1u);
}

}  // namespace
