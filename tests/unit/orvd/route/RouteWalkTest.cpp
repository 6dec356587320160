// Every ideal route of every size class, followed through the generated
// cluster's wiring by the route walker.
#include <gtest/gtest.h>

#include <set>
#include <variant>

#include "ChipManager.h"
#include "Endpoint.h"
#include "RouteWalker.h"

namespace {

using orvtest::RouteWalker;

// The parameter is the size class; sixteen times its numeric value gives n, the number of
// endpoints on each plane.
class EndpointRouteWalk : public testing::TestWithParam<Topology_t> {};

TEST_P(EndpointRouteWalk, EveryRouteEndsAtItsDestinationsSwitchPort) {
  const Topology_t t = GetParam();
  const int n = 16 * static_cast<int>(t);
  hwsim::GenerateOptions o;
  o.nsbs = static_cast<unsigned>(t);
  o.planes = 2;
  o.cecs = 0;
  auto generated = hwsim::generateCluster(o);
  // The variant holds either the model or a message, and the message is read only when the
  // assertion fails.
  ASSERT_TRUE(std::holds_alternative<hwsim::ClusterModel>(generated)) << std::get<std::string>(generated);
  const RouteWalker walker(std::get<hwsim::ClusterModel>(generated), o);
  const ChipManager cm(t);

  int failures = 0;
  // Connections run through both planes: with n = 16, connection 19 is source 3 on plane 1. Ten
  // failures end the two outer loops, so one broken rule does not flood the output.
  for (int scn = 0; scn < 2 * n && failures < 10; ++scn) {
    const unsigned plane = static_cast<unsigned>(scn / n), src = static_cast<unsigned>(scn % n);
    Endpoint ep(t, scn);
    ep.generateEndpointRoutes(&cm);
    for (int d = 0; d < n && failures < 10; ++d) {
      const int group = cm.findRouteGroup(static_cast<int>(src), d);
      // Pairs in these groups must spread their four routes over four middle chips. Group 0, and
      // groups above 84 at size 256 or above 148 at size 512, are checked for arrival only.
      const bool sixteen = group != 0 && !((n == 256 && group > 84) || (n == 512 && group > 148));
      std::set<unsigned> middles;
      for (int k = 0; k < 4; ++k) {
        const std::uint64_t route = ep.getRoute(k, d).route;
        RouteWalker::Walk w = walker.fromSwitchPort(plane, src, route);
        // The walk must end without a fault on the destination's chip and at its port there, so
        // destination 7 needs port 3.
        const bool arrived = w.ok && w.end == walker.endpointChip(plane, static_cast<unsigned>(d)) &&
                             w.lastPort == static_cast<unsigned>(d % 4);
        if (!arrived) {
          ++failures;
          ADD_FAILURE() << "size " << n << " connection " << scn << " to " << d << " route " << k << " 0x" << std::hex
                        << route << std::dec << ": " << (w.ok ? "ends at " + RouteWalker::describe(w.end) + " port " +
                                                                    std::to_string(w.lastPort)
                                                              : w.fault);
          continue;
        }
        if (sixteen && w.path.size() > 1) {
          const RouteWalker::Device& first = w.path[1];
          EXPECT_LT(first.chip, 4u) << "the first hop goes to a middle chip";
          middles.insert(first.chip);
        }
      }
      // A route that failed to arrive added no chip to the set, so it makes this check fail as
      // well and counts twice.
      if (sixteen && middles.size() != 4) {
        ++failures;
        ADD_FAILURE() << "size " << n << " connection " << scn << " to " << d << ": the four routes leave by "
                      << middles.size() << " middle chips";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SizeClasses, EndpointRouteWalk,
                         testing::Values(TOP_16, TOP_32, TOP_48, TOP_64, TOP_128, TOP_256, TOP_512),
                         [](const testing::TestParamInfo<Topology_t>& i) {
                           return "Top" + std::to_string(16 * static_cast<int>(i.param));
                         });

}  // namespace
