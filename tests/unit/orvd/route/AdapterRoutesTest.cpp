/*
 * Checks how the table of an adapter, four routes for each destination, is filled from the routes
 * of endpoints. A test builds the endpoints of a topology, runs a generate or modify call with the
 * numbers scn and pcn of each destination, and compares the entries with an endpoint's own route,
 * taken as it is or passed through s1, s2 or s3. The number 0xFFFF means none. Calls with two
 * endpoints know the adapter's sister and can route through it; calls with one endpoint cannot.
 */
#include "AdapterRoutes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChipManager.h"
#include "Endpoint.h"
#include "RouteTestSupport.h"

namespace {

using Numbers = std::vector<std::uint16_t>;

// The endpoints of a topology with their ideal routes.
struct Endpoints {
  // The chip manager is a member declared before the endpoints, so it is ready when each endpoint
  // derives its routes from it. The vector does not grow after construction, so the pointers from
  // at() stay valid as long as this object lives.
  explicit Endpoints(Topology_t t) : cm(t) {
    for (int c = 0; c < 32 * static_cast<int>(t); ++c) {
      eps.emplace_back(t, c);
      eps.back().generateEndpointRoutes(&cm);
    }
  }
  const Endpoint* at(int c) const { return &eps[static_cast<std::size_t>(c)]; }
  std::uint64_t route(int c, int k, int d) const { return eps[static_cast<std::size_t>(c)].getRoute(k, d).route; }
  RouteWord word(int c, int k, int d) const { return eps[static_cast<std::size_t>(c)].getRoute(k, d); }
  ChipManager cm;
  std::vector<Endpoint> eps;
};

using routetest::s1;
using routetest::s2;
using routetest::s3;

bool holdsSisterRoute(const AdapterRoutes& a) {
  for (int d = 0; d < AdapterRoutes::kTableSize; ++d)
    for (int k = 0; k < 4; ++k)
      if (a.getRoute(d, k) == AdapterRoutes::kSisterRoute) return true;
  return false;
}

TEST(AdapterRoutes, AFreshTableIsEmpty) {
  AdapterRoutes a(TOP_32, 7);
  EXPECT_EQ(a.loc.word, 0u);
  EXPECT_EQ(a.adapt_id, 7);
  EXPECT_EQ(a.num_endpoints, 32);
  EXPECT_EQ(a.route0.size(), 1024u);
  for (int k = 0; k < 4; ++k)
    for (int d = 0; d < 1024; ++d) ASSERT_EQ(a.getRoute(d, k), 0u);
  // Indexes past the end, destination 1024 or route 4, read as the empty route 0.
  EXPECT_EQ(a.getRoute(1024, 0), 0u);
  EXPECT_EQ(a.getRoute(0, 4), 0u);
}

// The low byte of 0x0813 is 19, the position used for destination 4. With the sister known, the
// route comes from the sister's endpoint 11 through s3; without it, from the own endpoint 3
// through s2. Destination 12 is the pair itself and gets the sister route although both its
// numbers are none.
TEST(AdapterRoutes, OnePlaneWithAndWithoutTheSister) {
  Endpoints e(TOP_32);
  Numbers scn(64, 0xFFFF), pcn(64, 0xFFFF);
  scn[2] = 7;     // a destination of its own
  pcn[4] = 0x0813;  // only the sister's position is known
  scn[9] = 40;    // beyond the plane: left alone
  AdapterRoutes paired(TOP_32, 0);
  paired.pair_id = 12;
  paired.generateSinglePlaneRoutes(e.at(3), e.at(11), scn, pcn);
  AdapterRoutes alone(TOP_32, 0);
  alone.generateSinglePlaneRoutes(e.at(3), scn, pcn);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(paired.getRoute(2, k), e.route(3, k, 7));
    EXPECT_EQ(paired.getRoute(4, k), s3(e.word(11, k, 19)));
    EXPECT_EQ(paired.getRoute(5, k), 0u);  // both numbers none
    EXPECT_EQ(paired.getRoute(9, k), 0u);
    EXPECT_EQ(paired.getRoute(12, k), AdapterRoutes::kSisterRoute);
    EXPECT_EQ(alone.getRoute(2, k), e.route(3, k, 7));
    EXPECT_EQ(alone.getRoute(4, k), s2(e.word(3, k, 19)));
    EXPECT_EQ(alone.getRoute(4, k) & 0xF, 0u);  // nibble 15 left 0
  }
  // Four different routes, route 3 from table 3.
  EXPECT_NE(alone.getRoute(2, 0), alone.getRoute(2, 3));
  EXPECT_FALSE(holdsSisterRoute(alone));
}

// Each plane has 16 endpoints, so 3 is on plane 0 and 19 at the same position on plane 1. Number
// 20 is position 20 - 16 = 4 on plane 1: the adapter at 3 reaches it through its sister with s1,
// the adapter at 19 directly. For destination 8 the adapter at 19 cannot use number 2 on the other
// plane, so it takes pcn 18, position 2 on its own plane, with s2.
TEST(AdapterRoutes, TwoPlanesWithAndWithoutTheSister) {
  Endpoints e(TOP_16);
  Numbers scn(32, 0xFFFF), pcn(32, 0xFFFF);
  scn[5] = 20;  // the other plane
  scn[6] = 7;   // the same plane
  scn[8] = 2;
  pcn[8] = 18;
  scn[10] = 12;  // another, whose sister is unknown
  AdapterRoutes paired(TOP_16, 1);
  paired.pair_id = 30;
  paired.generateDualPlaneRoutes(e.at(3), e.at(19), scn, pcn);
  AdapterRoutes upper(TOP_16, 2);  // on plane 1, sister unknown
  upper.generateDualPlaneRoutes(e.at(19), scn, pcn);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(paired.getRoute(5, k), s1(e.word(19, k, 4)));
    EXPECT_EQ(paired.getRoute(6, k), e.route(3, k, 7));
    EXPECT_EQ(paired.getRoute(30, k), AdapterRoutes::kSisterRoute);
    EXPECT_EQ(upper.getRoute(8, k), s2(e.word(19, k, 2)));
    EXPECT_EQ(upper.getRoute(10, k), 0u);
    EXPECT_EQ(upper.getRoute(5, k), e.route(19, k, 4));
  }
}

TEST(AdapterRoutes, ModifyOneDestination) {
  Endpoints e(TOP_16);
  AdapterRoutes a(TOP_16, 1);
  const std::uint64_t before = 0x1234;
  a.route0[9] = a.route1[9] = a.route2[9] = a.route3[9] = before;
  // Both calls return 0 although they leave the four old routes in place, so the return code does
  // not tell whether an entry changed.
  EXPECT_EQ(a.modifyDualPlaneRoutes(e.at(3), 9, 20, 0xFFFF), 0);  // other plane, sister unknown: kept
  EXPECT_EQ(a.modifySinglePlaneRoutes(e.at(3), 9, 0xFFFF, 4), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(a.getRoute(9, k), before);
  EXPECT_EQ(a.modifyDualPlaneRoutes(e.at(3), 9, 20, 0x0804), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(a.getRoute(9, k), s2(e.word(3, k, 4)));
  // Now the sister at 19 is given, so number 20 can be reached: position 4 on its plane, with s1.
  a.modifyDualPlaneRoutes(e.at(3), e.at(19), 9, 20, 0xFFFF);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(a.getRoute(9, k), s1(e.word(19, k, 4)));
  a.modifySinglePlaneRoutes(e.at(3), e.at(19), 9, 0x0806, 0xFFFF);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(a.getRoute(9, k), e.route(3, k, 6));
}

// The three forms of the call write one trace line each, and the entry set by hand keeps its 77.
TEST(AdapterRoutes, UpdateRoutesOnlyTraces) {
  routetest::ScopedLogger logger(2);
  routetest::LogTail tail;
  AdapterRoutes a(TOP_16, 6, logger.log());
  a.route2[3] = 77;
  a.updateRoutes();
  a.updateRoutes(1);
  a.updateRoutes(3, 0);
  EXPECT_EQ(tail.count("updateRoutes: updating routes for adapter 6"), 3u);
  EXPECT_EQ(a.getRoute(3, 2), 77u);
}

// A generation writes its heading, then one line per destination in index
// order (index, scn, pcn as decimals), and nothing below progress tracing.
TEST(AdapterRoutes, AGenerationListsEveryDestinationAfterItsHeading) {
  Endpoints e(TOP_16);
  // The lists hold three entries against 16 endpoints, and the listing has three lines: a
  // generation goes by the length of the lists. 0x0813 appears as 2067.
  Numbers scn = {7, 0xFFFF, 0x0813}, pcn = {0xFFFF, 18, 0};
  const std::vector<std::string> want = {"generatelDualPlaneRoutes. num_endpoints: 16", " Index     scn       pcn ",
                                         " 0       7       65535 ", " 1       65535       18 ",
                                         " 2       2067       0 "};
  {
    routetest::ScopedLogger logger(2);
    routetest::LogTail tail;
    AdapterRoutes a(TOP_16, 1, logger.log());
    a.generateDualPlaneRoutes(e.at(3), e.at(19), scn, pcn);
    EXPECT_EQ(tail.lines(), want);
  }
  routetest::ScopedLogger quiet(1);
  routetest::LogTail tail;
  AdapterRoutes a(TOP_16, 1, quiet.log());
  a.generateDualPlaneRoutes(e.at(3), e.at(19), scn, pcn);
  EXPECT_TRUE(tail.lines().empty());
}

}  // namespace
