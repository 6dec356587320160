// Every adapter's route tables of every size class, with two full planes
// and with one, followed through the generated cluster by the route walker
// and checked by the tables' own route checks.
#include <gtest/gtest.h>

#include "RouteCluster.h"
#include "RouteGeneration.h"
#include "RouteTestSupport.h"

namespace {

using orvtest::RouteCluster;
using orvtest::RouteWalker;

// The value of t is the number of node switch boards in a plane, with 16 endpoints on each: TOP_48
// is 3.
struct Case {
  Topology_t t;
  bool onePlane;
};

class GenerationWalk : public testing::TestWithParam<Case> {
 protected:
  routetest::ScopedLogger logger{0};  // every line suppressed, as in service
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_P(GenerationWalk, EveryWordReachesTheAdapterItsEndpointIdNames) {
  const Case c = GetParam();
  orvtest::RouteClusterOptions o;
  o.nsbs = static_cast<unsigned>(c.t);
  o.onePlane = c.onePlane;
  // Built before the generation, which reads its adapters and links from the device database that
  // the cluster fills.
  RouteCluster cluster(o);
  const int total = static_cast<int>(cluster.endpointsPerPlane() * cluster.planes());
  ASSERT_EQ(static_cast<int>(cluster.adapters().size()), total);

  RouteGeneration rg(c.t, logger.log());
  // Generation is kept from checking routes itself, so a wrong word reaches the walker below and
  // is reported with its adapter and destination.
  rg.setRouteChecks(false);
  // The order matters: the endpoint tables come first, then the connection check of needNewRoutes,
  // and only then the adapter tables that draw on both.
  rg.generateEndpointRtTbl();
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  EXPECT_TRUE(rg.mismatch_SMAs.empty());
  ASSERT_EQ(rg.numPlanes(), static_cast<int>(cluster.planes()));

  int failures = 0;
  for (const RouteCluster::Adapter& a : cluster.adapters()) {
    loc_id_t loc = a.loc;
    ASSERT_EQ(rg.generateAdapterRoutes(loc), 0) << a.epid;
    ASSERT_EQ(rg.generatePathTable(a.epid), 0);
    const AdapterRoutes& table = *rg.adapt_rtbl_ptr[a.epid];
    // The destinations include the adapter itself. The limit is tested between destinations, so a
    // run can report up to 13 failures: 9 before the last destination and 4 on it. Later adapters
    // are then still generated but not walked.
    for (int d = 0; d < total && failures < 10; ++d) {
      for (int k = 0; k < 4; ++k) {
        const std::uint64_t word = table.getRoute(d, k);
        if (word == 0) {
          ++failures;
          ADD_FAILURE() << "adapter " << a.epid << " has no route " << k << " to " << d;
          continue;
        }
        RouteWalker::Walk w = cluster.walker().fromAdapter(a.cec, a.chip, word);
        const RouteCluster::Adapter* dest = cluster.byEpid(static_cast<unsigned>(d));
        // The walk must end at an adapter, not at a switch chip, and at the very CEC and chip that
        // the cluster lists for this endpoint id. The null test covers an id that no adapter has.
        const bool arrived = w.ok && w.end.kind == RouteWalker::Device::Adapter && dest != nullptr &&
                             w.end.unit == dest->cec && w.end.chip == dest->chip;
        if (!arrived) {
          ++failures;
          ADD_FAILURE() << "adapter " << a.epid << " route " << k << " to " << d << " 0x" << std::hex << word
                        << std::dec << ": " << (w.ok ? "ends at " + RouteWalker::describe(w.end) : w.fault);
        }
      }
      // The source id sits in bits 40 to 55: 0x2F0005112C000000 shifted right by 40 is 0x2F0005,
      // and the mask leaves 5.
      EXPECT_EQ(rg.path_tbl_ptr[a.epid]->getPath(d) >> 40 & 0xFFFF, a.epid);
    }
  }
  ASSERT_EQ(failures, 0);

  // The tables' own checks walk the device database: no failure. Under the
  // sanitizers the largest sizes check a sample of the adapters.
  const std::size_t step = kSanitized && total >= 512 ? 31 : 1;
  // With a step of 31, 512 adapters give 17 checked ones and 1024 give 34. Each of them is still
  // checked against every destination.
  for (std::size_t i = 0; i < cluster.adapters().size(); i += step) {
    const RouteCluster::Adapter& a = cluster.adapters()[i];
    AdapterRoutes& table = *rg.adapt_rtbl_ptr[a.epid];
    // checkRoutes returns a mask with one bit for each of the four routes that misses the
    // destination, so 0 means that all four arrive.
    for (int d = 0; d < total; ++d) ASSERT_EQ(table.checkRoutes(d), 0) << a.epid << " to " << d;
  }
}

INSTANTIATE_TEST_SUITE_P(SizeClasses, GenerationWalk,
                         testing::Values(Case{TOP_16, false}, Case{TOP_16, true}, Case{TOP_32, false},
                                         Case{TOP_32, true}, Case{TOP_48, false}, Case{TOP_48, true},
                                         Case{TOP_64, false}, Case{TOP_64, true}, Case{TOP_128, false},
                                         Case{TOP_128, true}, Case{TOP_256, false}, Case{TOP_256, true},
                                         Case{TOP_512, false}, Case{TOP_512, true}),
                         [](const testing::TestParamInfo<Case>& i) {
                           // GoogleTest wants unique names of letters, digits and underscores.
                           // TOP_48 on one plane becomes Top48OnePlane.
                           return "Top" + std::to_string(16 * static_cast<int>(i.param.t)) +
                                  (i.param.onePlane ? "OnePlane" : "TwoPlanes");
                         });

}  // namespace
