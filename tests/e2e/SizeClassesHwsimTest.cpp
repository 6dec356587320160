// The whole bring-up for every size class of the routes, the daemon alone on
// hwsim's generated wiring of two planes with every node port taken: the
// cluster comes up to OPERATIONAL; every board is in the device database
// with its plane, type and switch number as the generator numbered it;
// every adapter has the connection number of the node port it is cabled
// to and an endpoint id; and every adapter's route and path tables, read
// back from hwsim, are the ones the route generator makes for that wiring
// and those endpoint ids, and each route word leads through the wiring to
// the adapter its endpoint id names.
//
// What the daemon recorded is read from the topology file its device
// database writes once the networks are identified ("devdb.topology");
// the tables to compare with are generated here, from the same wiring
// entered into this process's device database. The size classes 256 and
// 512 take minutes under the sanitizers: they are disabled in ctest and run
// from bench/sizes.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "DaemonEnvironment.h"
#include "ClusterScenario.h"
#include "OrvEndian.h"
#include "OrvdProcess.h"
#include "RouteCluster.h"
#include "RouteGeneration.h"
#include "RouteLogging.h"
#include "TestSupport.h"

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("sizeclasses");

using orvtest::RouteCluster;
using orvtest::RouteWalker;
using orvtest::OrvdProcess;
using Bytes = std::vector<std::uint8_t>;

struct SizeClass {
  const char* name;
  Topology_t t;  // 16-endpoint boards per plane
  // The time scale of hwsim and the daemon. hwsim's CECs wait a scaled gap
  // for each acknowledgement and download window, and the daemon's request
  // time-outs shrink the same way; the daemon's own work (every frame dumped
  // to its log) is not scaled, so a loaded machine must still keep pace.
  const char* scale = "10";
};
void PrintTo(const SizeClass& s, std::ostream* os) { *os << s.name; }

// A switch board as the generator describes it and as the daemon recorded it.
struct Board {
  std::string kind;  // "NSB" or "ISB"
  unsigned plane = 0, number = 0;
  std::string status;
};
// An adapter as the daemon recorded it.
struct Adapter {
  unsigned network = 0, plane = 0, scn = 0, epid = 0;
  std::string status;
};
using Place = std::pair<unsigned, unsigned>;  // frame, cage

Place place(const std::smatch& m, int frame, int cage) {
  return {static_cast<unsigned>(std::stoul(m[frame])), static_cast<unsigned>(std::stoul(m[cage]))};
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "switch F C nsb|isb ... plane P number S" lines of the generated description.
std::map<Place, Board> generatedBoards(const std::string& text) {
  std::map<Place, Board> out;
  static const std::regex line(R"(^switch (\d+) (\d+) (nsb|isb)\b.* plane (\d+) number (\d+))");
  std::istringstream in(text);
  std::smatch m;
  for (std::string l; std::getline(in, l);)
    if (std::regex_search(l, m, line))
      out[place(m, 1, 2)] =
          Board{upper(m[3]), static_cast<unsigned>(std::stoul(m[4])), static_cast<unsigned>(std::stoul(m[5])), ""};
  return out;
}

struct Recorded {
  std::map<Place, Board> boards;
  std::map<std::pair<Place, unsigned>, Adapter> adapters;  // by CEC and chip
};

// The daemon's topology file: "fF-C NSB switch S physical plane P network N
// plane Q STATUS" and "fF-C chip A network N plane Q scn S epid E STATUS".
Recorded recordedTopology(const std::string& text) {
  Recorded r;
  static const std::regex board(R"(^f(\d+)-(\d+) (NSB|ISB) switch (\d+) physical plane (\d+) .* (\S+)$)");
  static const std::regex adapter(
      R"(^f(\d+)-(\d+) chip (\d+) network (\d+) plane (\d+) scn (\d+) epid (\d+) (\S+)$)");
  std::istringstream in(text);
  std::smatch m;
  for (std::string l; std::getline(in, l);) {
    if (std::regex_search(l, m, board)) {
      r.boards[place(m, 1, 2)] =
          Board{m[3], static_cast<unsigned>(std::stoul(m[5])), static_cast<unsigned>(std::stoul(m[4])), m[6]};
    } else if (std::regex_search(l, m, adapter)) {
      Adapter a{static_cast<unsigned>(std::stoul(m[4])), static_cast<unsigned>(std::stoul(m[5])),
                static_cast<unsigned>(std::stoul(m[6])), static_cast<unsigned>(std::stoul(m[7])), m[8]};
      r.adapters[{place(m, 1, 2), static_cast<unsigned>(std::stoul(m[3]))}] = a;
    }
  }
  return r;
}

std::vector<std::uint64_t> wordsOf(const Bytes& bytes) {
  std::vector<std::uint64_t> w;
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) w.push_back(orv::getBe64(bytes.data() + i));
  return w;
}

class SizeClassBringUp : public ::testing::TestWithParam<SizeClass> {
 protected:
  orvtest::ClusterScenario cluster{orvtest::ScenarioOptions{}};
  const orvtest::TempRoot& root = cluster.root();
  orvtest::HwsimProcess* hw = nullptr;
  OrvdProcess* orvd = nullptr;
};

TEST_P(SizeClassBringUp, TheClusterComesUpAndEveryAdapterHoldsTheGeneratorsTables) {
  const SizeClass size = GetParam();
  const unsigned nsbs = static_cast<unsigned>(size.t), N = 16 * nsbs, total = 2 * N;
  // A generous limit for each phase: the larger classes are slow under the
  // sanitizers, and the time is a benchmark's business.
  const auto limit = std::chrono::seconds(120 + N);

  const std::string description = cluster.generate({.boards = nsbs, .cecs = N, .planes = 2});
  const std::map<Place, Board> expectedBoards = generatedBoards(description);
  ASSERT_EQ(expectedBoards.size(), 2 * (nsbs + hwsim::isbCountFor(nsbs)));

  hw = &cluster.startHwsim({}, {{"QEL_TIME_SCALE", size.scale}});
  orvd = &cluster.startMaster({.scale = size.scale});
  orvtest::LogCounter operational(root.path("/var/qel/log/ORV_Init.log"),
                                  "ORV_Init state change PROCESS_SMAS -> OPERATIONAL");
  orvtest::LogCounter downloaded(root.path("/var/qel/log/ORV_Route.log"), "pathMPflagsBcast - DOWNLOAD COMPLETED.");
  ASSERT_TRUE(orvtest::waitUntil([&] { return operational.count() == 1; }, limit)) << "not OPERATIONAL";
  // The route log's completion lines, or hwsim's MP flags of every adapter
  // should a burst of rotations take some of those lines away unread.
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return downloaded.count() >= static_cast<int>(total) || hw->control().validAdapters() >= total; }, limit))
      << downloaded.count() << " of " << total << " adapters downloaded, " << hw->control().validAdapters()
      << " marked valid";

  // Boards: plane, type and switch number as the generator numbered them.
  const Recorded recorded = recordedTopology(orvtest::readFile(root.path("/var/qel/log/devdb.topology")));
  ASSERT_EQ(recorded.boards.size(), expectedBoards.size());
  for (const auto& [at, want] : expectedBoards) {
    SCOPED_TRACE("board f" + std::to_string(at.first) + "-" + std::to_string(at.second));
    auto it = recorded.boards.find(at);
    ASSERT_NE(it, recorded.boards.end());
    EXPECT_EQ(it->second.kind, want.kind);
    EXPECT_EQ(it->second.plane, want.plane);
    EXPECT_EQ(it->second.number, want.number);
    EXPECT_EQ(it->second.status, "INITIALIZED");
  }

  // Adapters: each with an endpoint id, and the connection number of its
  // node port, which the wiring alone decides (the cluster fixture checks
  // its own against it).
  ASSERT_EQ(recorded.adapters.size(), static_cast<std::size_t>(total));
  std::vector<int> epidByScn(total, -1);
  std::set<unsigned> epids;
  for (const auto& [where, a] : recorded.adapters) {
    ASSERT_LT(a.scn, total);
    ASSERT_LT(a.epid, total);
    EXPECT_EQ(a.network, 1u);
    EXPECT_EQ(a.plane, where.second) << "adapter a sits in plane a";
    EXPECT_EQ(a.status, "INITIALIZED");
    EXPECT_EQ(epidByScn[a.scn], -1) << "connection " << a.scn << " twice";
    epidByScn[a.scn] = static_cast<int>(a.epid);
    epids.insert(a.epid);
  }
  EXPECT_EQ(epids.size(), static_cast<std::size_t>(total)) << "endpoint ids are distinct";
  orvtest::RouteClusterOptions o;
  o.nsbs = nsbs;
  o.epidByScn = epidByScn;
  RouteCluster cluster(o);
  for (const RouteCluster::Adapter& a : cluster.adapters()) {
    const hwsim::Cec& c = cluster.model().cecs[a.cec];
    auto it = recorded.adapters.find({{c.frame, c.cage}, a.chip});
    ASSERT_NE(it, recorded.adapters.end());
    EXPECT_EQ(it->second.scn, a.scn) << "f" << c.frame << "-" << c.cage << " chip " << a.chip;
  }

  // Tables: the generator's, for this wiring and these endpoint ids.
  RouteGeneration rg(size.t);
  rg.setRouteChecks(false);
  rg.generateEndpointRtTbl();
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  int walked = 0;
  for (const RouteCluster::Adapter& a : cluster.adapters()) {
    const hwsim::Cec& c = cluster.model().cecs[a.cec];
    SCOPED_TRACE("adapter f" + std::to_string(c.frame) + "-" + std::to_string(c.cage) + " chip " +
                 std::to_string(a.chip) + " endpoint " + std::to_string(a.epid));
    loc_id_t loc = a.loc;
    ASSERT_EQ(rg.generateAdapterRoutes(loc), 0);
    ASSERT_EQ(rg.generatePathTable(a.epid), 0);
    const AdapterRoutes& routes = *rg.adapt_rtbl_ptr[a.epid];
    const PathTable& paths = *rg.path_tbl_ptr[a.epid];
    for (int k = 0; k < 4; ++k) {
      const auto got = wordsOf(hw->control().cspTable(c.frame, c.cage, 5, a.chip * 0x8000u + k * 0x2000u, 8u * total));
      std::vector<std::uint64_t> want;
      for (unsigned d = 0; d < total; ++d) want.push_back(routes.getRoute(static_cast<int>(d), k));
      ASSERT_EQ(got, want) << "route set " << k;
      for (unsigned d = 0; d < total; ++d) {
        const RouteCluster::Adapter* dest = cluster.byEpid(d);
        if (dest == nullptr || got[d] == 0) continue;
        const RouteWalker::Walk w = cluster.walker().fromAdapter(a.cec, a.chip, got[d]);
        ASSERT_TRUE(w.ok && w.end.kind == RouteWalker::Device::Adapter && w.end.unit == dest->cec &&
                    w.end.chip == dest->chip)
            << "route " << k << " to " << d << ": " << (w.ok ? RouteWalker::describe(w.end) : w.fault);
        ++walked;
      }
    }
    const auto got = wordsOf(hw->control().cspTable(c.frame, c.cage, 6, a.chip * 0x2000u, 8u * total));
    std::vector<std::uint64_t> want;
    for (unsigned d = 0; d < total; ++d) want.push_back(paths.getPath(static_cast<int>(d)));
    ASSERT_EQ(got, want) << "path table";
  }
  EXPECT_GT(walked, 0);

  // Stopped while the bring-up's last requests are still going: each
  // service processor is still told to send no more asyncs, ahead of what
  // the tasks queued.
  EXPECT_EQ(orvd->stop(std::chrono::seconds(60)), 0) << orvd->err();
  EXPECT_EQ(orvtest::countOf(orvd->log(orvtest::kCommLog),
                             "Could not de-register for asyncs with this CSP"),
            0);
}

INSTANTIATE_TEST_SUITE_P(Classes, SizeClassBringUp,
                         ::testing::Values(SizeClass{"Top16", TOP_16}, SizeClass{"Top32", TOP_32},
                                           SizeClass{"Top48", TOP_48}, SizeClass{"Top64", TOP_64},
                                           SizeClass{"Top128", TOP_128}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two largest classes, minutes under the sanitizers and at the edge of
// what a loaded machine keeps pace with: run from bench/sizes
// (--gtest_also_run_disabled_tests).
INSTANTIATE_TEST_SUITE_P(DISABLED_Large, SizeClassBringUp,
                         ::testing::Values(SizeClass{"Top256", TOP_256}, SizeClass{"Top512", TOP_512}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
