// Every word a full generation makes, at the larger size classes and in the
// odd shapes (one plane, adapters without a sister or without a switch
// link, the other 512 layout), against a digest of the same generation
// taken before its loops were made faster: a faster loop must not change
// one word.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "ORV_Glob.h"
#include "RouteCluster.h"
#include "RouteGeneration.h"
#include "RouteTestSupport.h"

namespace {

using orvtest::RouteCluster;

// FNV-1a over 64-bit values, byte by byte.
class Digest {
 public:
  void add(std::uint64_t v) {
    for (int b = 0; b < 8; ++b, v >>= 8) h_ = (h_ ^ (v & 0xFF)) * 0x100000001B3ULL;
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ULL;
};

struct Case {
  const char* name;
  Topology_t t;
  bool onePlane;
  bool kestrin;
  std::set<unsigned> missingPartner;
  std::set<unsigned> noSwitchLink;
  std::uint64_t digest;
};

// Every endpoint's routes and hop counts, then per endpoint id its
// connection numbers, four route tables, path table and status table.
std::uint64_t digestOf(const RouteGeneration& rg) {
  Digest d;
  for (const auto& ep : rg.ep_rtbl_ptr) {
    if (!ep) {
      d.add(~0ULL);
      continue;
    }
    for (const RouteSet& s : ep->routes)
      for (const RouteWord& w : s.route) {
        d.add(w.route);
        d.add(static_cast<std::uint64_t>(w.hop_count));
      }
  }
  for (std::size_t i = 0; i < rg.adapt_rtbl_ptr.size(); ++i) {
    d.add(rg.scnOf(static_cast<int>(i)));
    d.add(rg.pcnOf(static_cast<int>(i)));
    if (const AdapterRoutes* a = rg.adapt_rtbl_ptr[i].get()) {
      d.add(static_cast<std::uint64_t>(a->my_conn_id));
      d.add(static_cast<std::uint64_t>(a->pair_conn_id));
      d.add(static_cast<std::uint64_t>(a->pair_id));
      for (const auto* t : {&a->route0, &a->route1, &a->route2, &a->route3}) {
        d.add(t->size());
        for (std::uint64_t w : *t) d.add(w);
      }
    } else {
      d.add(~0ULL);
    }
    if (const PathTable* p = rg.path_tbl_ptr[i].get()) {
      d.add(p->path_table_entry.size());
      for (std::uint64_t w : p->path_table_entry) d.add(w);
    } else {
      d.add(~0ULL);
    }
    if (const RouteStatus* s = rg.status_tbl_ptr[i].get()) {
      d.add(s->status.size());
      for (std::uint16_t v : s->status) d.add(v);
    } else {
      d.add(~0ULL);
    }
  }
  return d.value();
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class GenerationWords : public testing::TestWithParam<Case> {
 protected:
  routetest::ScopedLogger logger{0};
};

TEST_P(GenerationWords, AreTheWordsOfTheReferenceGeneration) {
  const Case& c = GetParam();
  ORV_Glob::KestrinPMU = c.kestrin;
  orvtest::RouteClusterOptions o;
  o.nsbs = static_cast<unsigned>(c.t);
  o.onePlane = c.onePlane;
  o.missingPartner = c.missingPartner;
  o.noSwitchLink = c.noSwitchLink;
  RouteCluster cluster(o);
  RouteGeneration rg(c.t);
  rg.setRouteChecks(false);
  rg.generateEndpointRtTbl();
  ASSERT_EQ(rg.needNewRoutes(1), 0);
  for (const RouteCluster::Adapter& a : cluster.adapters()) {
    loc_id_t loc = a.loc;
    rg.generateAdapterRoutes(loc);
    rg.generatePathTable(a.epid);
  }
  const std::uint64_t digest = digestOf(rg);
  ORV_Glob::KestrinPMU = false;
  EXPECT_EQ(digest, c.digest) << "0x" << std::hex << digest;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, GenerationWords,
    testing::Values(Case{"Top16", TOP_16, false, false, {}, {}, 0x7cf72ba803dc5d5ULL},
                    Case{"Top48OnePlaneWithoutSisters", TOP_48, true, false, {2, 11}, {}, 0x30a4f1211cfbcf79ULL},
                    Case{"Top128WithoutSistersAndLinks", TOP_128, false, false, {1, 5, 40}, {2, 9}, 0xfd0859e43487b748ULL},
                    Case{"Top256", TOP_256, false, false, {}, {}, 0x784d434a55e1bde5ULL},
                    Case{"Top512", TOP_512, false, false, {}, {}, 0x5dd0126458fccccdULL},
                    Case{"Top512OnePlane", TOP_512, true, false, {}, {}, 0x8d7cd5080ddb6999ULL},
                    Case{"Top512Kestrin", TOP_512, false, true, {3}, {7}, 0xcf9f3660456a73adULL}),
    [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
