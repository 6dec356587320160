#include "ClusterFile.h"
#include "TestSupport.h"
#include "Wiring.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

using namespace hwsim;

namespace {

struct Link {
  unsigned board, chip, port;
};

TEST(IsbLink, MatchesTheKnownExamples) {
  struct Case {
    unsigned isbs, isb, chip, port;
    unsigned nsb, nsbChip, nsbPort;  // NSB number, not logical board
  };
  const Case cases[] = {
      {2, 2, 6, 1, 4, 0, 1},   // logical board 6
      {4, 3, 5, 0, 7, 3, 0},   // logical board 11
      {8, 6, 3, 2, 1, 0, 3},   // logical board 9
      {16, 1, 0, 1, 32, 1, 2},  // logical board 48
      {16, 16, 4, 2, 1, 2, 1},  // logical board 17
  };
  for (const Case& c : cases) {
    IsbLink l = isbLink(c.isbs, c.isb, c.chip, c.port);
    EXPECT_EQ(std::tie(l.nsb, l.chip, l.port), std::tie(c.nsb, c.nsbChip, c.nsbPort))
        << c.isbs << "/" << c.isb << " chip " << c.chip << " port " << c.port;
  }
  // 16 ISBs: ISB 1, chip 0 leads to NSBs 31, 32, 29, 30; chip 4 to 3, 4, 1, 2.
  std::vector<unsigned> chip0, chip4;
  for (unsigned p = 0; p < 4; ++p) {
    chip0.push_back(isbLink(16, 1, 0, p).nsb);
    chip4.push_back(isbLink(16, 1, 4, p).nsb);
  }
  EXPECT_EQ(chip0, (std::vector<unsigned>{31, 32, 29, 30}));
  EXPECT_EQ(chip4, (std::vector<unsigned>{3, 4, 1, 2}));
}

// In every full pattern each ISB reaches every NSB, and every cable port of
// NSB chips 0-3 receives exactly one ISB link.
TEST(IsbLink, FullPatternsAreOneToOne) {
  for (unsigned isbs : {2u, 4u, 8u, 16u}) {
    std::set<std::tuple<unsigned, unsigned, unsigned>> nsbPorts;
    for (unsigned i = 1; i <= isbs; ++i) {
      std::set<unsigned> reached;
      for (unsigned c = 0; c < 8; ++c)
        for (unsigned p = 0; p < 4; ++p) {
          IsbLink l = isbLink(isbs, i, c, p);
          ASSERT_GE(l.nsb, 1u);
          ASSERT_LE(l.nsb, 2 * isbs);
          ASSERT_LT(l.chip, 4u);
          ASSERT_LT(l.port, 4u);
          reached.insert(l.nsb);
          EXPECT_TRUE(nsbPorts.insert({l.nsb, l.chip, l.port}).second) << isbs << " ISBs: NSB port used twice";
        }
      EXPECT_EQ(reached.size(), 2 * isbs) << "ISB " << i << " of " << isbs;
    }
    EXPECT_EQ(nsbPorts.size(), 2 * isbs * 16);
  }
}

// Generated clusters of every size: consistent, loadable from their text,
// every NSB serving its CECs and every switch cable joining two boards of
// one plane.
TEST(Generate, EverySizeLoadsAndIsWiredByThePattern) {
  for (unsigned n = 1; n <= 32; ++n) {
    GenerateOptions o;
    o.nsbs = n;
    o.planes = 2;
    o.cecs = std::min(16 * n, 20u);
    auto r = generateCluster(o);
    ASSERT_TRUE(std::holds_alternative<ClusterModel>(r)) << n << ": " << std::get<std::string>(r);
    const ClusterModel& m = std::get<ClusterModel>(r);
    auto again = parseCluster(formatCluster(m));
    ASSERT_TRUE(std::holds_alternative<ClusterModel>(again)) << n << ": " << std::get<LoadError>(again).text;

    unsigned isbs = isbCountFor(n);
    EXPECT_EQ(m.switches.size(), 2 * (n + isbs));
    std::size_t switchCables = 0, adapterCables = 0;
    for (const Cable& k : m.cables) {
      if (k.a.kind == EndKind::Adapter) {
        ++adapterCables;
        EXPECT_EQ(k.b.kind, EndKind::Switch);
        const SwitchBoard* s = m.switchAt(k.b.frame, k.b.cage);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, BoardKind::NSB);
        EXPECT_GE(k.b.chip, 4u);
      } else {
        ++switchCables;
        const SwitchBoard* a = m.switchAt(k.a.frame, k.a.cage);
        const SwitchBoard* b = m.switchAt(k.b.frame, k.b.cage);
        ASSERT_TRUE(a && b);
        if (isbs > 0) {
          EXPECT_EQ(a->kind, BoardKind::ISB);
          EXPECT_EQ(b->kind, BoardKind::NSB);
        }
        EXPECT_LT(k.b.chip, 4u);  // NSB node chips 4-7 serve adapters only
      }
    }
    // Switch cables per plane: 2 NSBs 16, 3 NSBs 24, otherwise 16 per NSB.
    std::size_t perPlane = n == 1 ? 0 : n == 2 ? 16 : n == 3 ? 24 : 16 * n;
    EXPECT_EQ(switchCables, 2 * perPlane) << n;
    EXPECT_EQ(adapterCables, 2 * o.cecs) << n;
  }
}

// The CECs fill the node ports of every NSB in turn, both adapters of a CEC
// at the same place in both planes.
TEST(Generate, CecsAreSpreadOverTheNodePortsOfEveryNsb) {
  for (unsigned n : {1u, 2u, 3u, 5u, 32u}) {
    GenerateOptions o;
    o.nsbs = n;
    o.planes = 2;
    o.cecs = 16 * n;
    const ClusterModel m = std::get<ClusterModel>(generateCluster(o));
    std::map<std::tuple<unsigned, unsigned, unsigned>, unsigned> portOf;  // (board, chip, port) -> CEC
    std::map<unsigned, std::set<std::tuple<unsigned, unsigned, unsigned>>> placeOf;  // CEC -> (NSB, chip, port)
    for (const Cable& k : m.cables) {
      if (k.a.kind != EndKind::Adapter) continue;
      unsigned cec = 0;
      while (m.cecs[cec].frame != k.a.frame || m.cecs[cec].cage != k.a.cage) ++cec;
      unsigned board = 0;
      while (m.switches[board].frame != k.b.frame || m.switches[board].cage != k.b.cage) ++board;
      EXPECT_TRUE(portOf.emplace(std::tuple{board, k.b.chip, k.b.port}, cec).second) << "a node port used twice";
      const unsigned plane = k.a.chip, nsb = board - plane * (n + isbCountFor(n)) + 1;
      EXPECT_EQ(board, nsbIndex(o, plane, nsb));
      placeOf[cec].insert({nsb, k.b.chip, k.b.port});
      EXPECT_EQ(nsb, cec % n + 1) << "CEC " << cec;
    }
    EXPECT_EQ(portOf.size(), 2 * 16 * n);  // every node port of both planes
    for (const auto& [cec, places] : placeOf) EXPECT_EQ(places.size(), 1u) << "CEC " << cec << " of " << n;
  }
}

TEST(Generate, RefusesImpossibleSizes) {
  struct Case {
    unsigned nsbs, cecs, planes, bpas;
  };
  const Case cases[] = {{0, 0, 1, 1}, {33, 0, 1, 1}, {1, 17, 1, 1}, {2, 1, 0, 1}, {2, 1, 9, 1}, {2, 1, 1, 3}};
  for (const Case& c : cases) {
    GenerateOptions o{c.nsbs, c.cecs, c.planes, c.bpas};
    EXPECT_TRUE(std::holds_alternative<std::string>(generateCluster(o))) << c.nsbs << " " << c.cecs;
  }
}

TEST(Generate, TwoBpaPortsPerFrameWhenAsked) {
  auto m = std::get<ClusterModel>(generateCluster(GenerateOptions{1, 2, 1, 2}));
  for (const PowerFrame& f : m.frames) EXPECT_EQ(f.bpas.size(), 2u);
}

// The program's --generate output loads, for every size.
TEST(GenerateCommand, WritesADescriptionThatLoadsForEverySize) {
  orvtest::TempRoot root;
  for (unsigned n = 1; n <= 32; ++n) {
    std::string file = root.path("/cluster-" + std::to_string(n) + ".txt");
    orvtest::Child gen({orvtest::binPath("hwsim"), "--generate", "--boards", std::to_string(n), "--cecs", "3",
                        "--planes", "4", "--out", file});
    ASSERT_EQ(gen.wait(), 0) << gen.err();
    auto r = loadClusterFile(file);
    ASSERT_TRUE(std::holds_alternative<ClusterModel>(r)) << std::get<LoadError>(r).text;
    EXPECT_EQ(std::get<ClusterModel>(r).switches.size(), 4 * (n + isbCountFor(n)));
  }
  orvtest::Child bad({orvtest::binPath("hwsim"), "--generate", "--boards", "33"});
  EXPECT_EQ(bad.wait(), 1);
}

}  // namespace
