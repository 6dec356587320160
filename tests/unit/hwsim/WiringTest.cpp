#include "ClusterFile.h"
#include "ClusterScenario.h"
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
    std::size_t switchCables = 0, adapterCables = 0, partnerCables = 0;
    for (const Cable& k : m.cables) {
      if (k.a.kind == EndKind::Adapter && k.b.kind == EndKind::Adapter) {
        ++partnerCables;  // the pair's port 1 to port 1, inside one CEC
        EXPECT_EQ(k.a.frame, k.b.frame);
        EXPECT_EQ(k.a.cage, k.b.cage);
        EXPECT_EQ(k.a.chip ^ 1u, k.b.chip);
        EXPECT_EQ(k.a.port, 1u);
        EXPECT_EQ(k.b.port, 1u);
      } else if (k.a.kind == EndKind::Adapter) {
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
    EXPECT_EQ(partnerCables, o.cecs) << n;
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
      if (k.a.kind != EndKind::Adapter || k.b.kind != EndKind::Switch) continue;  // not the pair cables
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

// Adapters join their partner only when both of the pair are fitted: three
// planes give the pair 0-1 its cable and leave adapter 2 alone.
TEST(Generate, PartnerCablesJoinFittedPairsOnly) {
  GenerateOptions o;
  o.nsbs = 1;
  o.planes = 3;
  o.cecs = 2;
  auto r = generateCluster(o);
  ASSERT_TRUE(std::holds_alternative<ClusterModel>(r)) << std::get<std::string>(r);
  const ClusterModel& m = std::get<ClusterModel>(r);
  const Cec& c = m.cecs.front();
  auto far = m.farEnd(CableEnd{EndKind::Adapter, c.frame, c.cage, 0, 1});
  ASSERT_TRUE(far.has_value());
  EXPECT_EQ(*far, (CableEnd{EndKind::Adapter, c.frame, c.cage, 1, 1}));
  EXPECT_FALSE(m.farEnd(CableEnd{EndKind::Adapter, c.frame, c.cage, 2, 1}).has_value());
  // Generated CECs come up in their boot window and go on after it; the
  // description keeps that.
  EXPECT_TRUE(c.csp.boot.autoboot);
  auto again = parseCluster(formatCluster(m));
  ASSERT_TRUE(std::holds_alternative<ClusterModel>(again));
  EXPECT_TRUE(std::get<ClusterModel>(again).cecs.front().csp.boot.autoboot);
  EXPECT_FALSE(std::get<ClusterModel>(parseCluster("frame 3 bpa 0x103\ncec 3 1 csp 0x201\n")).cecs.front().csp.boot.autoboot);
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

// Each cable as the pattern sees it: switch ends by plane, logical number,
// chip and port; adapter ends by their CEC's location.
std::set<std::string> logicalCables(const ClusterModel& m) {
  auto end = [&](const CableEnd& e) {
    if (e.kind != EndKind::Switch) return describe(e);
    const SwitchBoard* s = m.switchAt(e.frame, e.cage);
    return "p" + std::to_string(s->plane) + "/" + std::to_string(s->logical) + ":" + std::to_string(e.chip) + ":" +
           std::to_string(e.port);
  };
  std::set<std::string> out;
  for (const Cable& k : m.cables) out.insert(end(k.a) + " " + end(k.b));
  return out;
}

// Boards carry their plane and logical number; a seed deals their frames
// and cages out anew, the same way each time, and leaves the cabling
// between logical boards as the pattern has it.
TEST(Generate, ASeedShufflesBoardLocationsOnly) {
  for (unsigned n : {3u, 5u, 17u}) {
    GenerateOptions plain{n, 6, 2, 1};
    GenerateOptions seeded = plain;
    seeded.seed = 11;
    const ClusterModel a = std::get<ClusterModel>(generateCluster(plain));
    const ClusterModel b = std::get<ClusterModel>(generateCluster(seeded));
    EXPECT_EQ(formatCluster(b), formatCluster(std::get<ClusterModel>(generateCluster(seeded))));

    const unsigned isbs = isbCountFor(n);
    std::set<std::pair<unsigned, unsigned>> where, whereSeeded;
    std::size_t moved = 0;
    for (std::size_t j = 0; j < a.switches.size(); ++j) {
      const SwitchBoard& s = b.switches[j];
      const unsigned q = static_cast<unsigned>(j / (n + isbs)), k = static_cast<unsigned>(j % (n + isbs));
      EXPECT_EQ(s.plane, q + 1);
      EXPECT_EQ(s.logical, k < n ? isbs + k + 1 : k - n + 1);
      EXPECT_EQ(s.kind, k < n ? BoardKind::NSB : BoardKind::ISB);
      EXPECT_EQ(a.switches[j].logical, s.logical);
      where.insert({a.switches[j].frame, a.switches[j].cage});
      whereSeeded.insert({s.frame, s.cage});
      moved += a.switches[j].frame != s.frame || a.switches[j].cage != s.cage;
    }
    EXPECT_EQ(where, whereSeeded) << n;
    EXPECT_GT(moved, 0u) << n;
    EXPECT_EQ(logicalCables(a), logicalCables(b)) << n;

    auto again = parseCluster(formatCluster(b));
    ASSERT_TRUE(std::holds_alternative<ClusterModel>(again)) << std::get<LoadError>(again).text;
    EXPECT_EQ(logicalCables(std::get<ClusterModel>(again)), logicalCables(b));
  }
}

// The program's --generate output loads, for every size.
TEST(GenerateCommand, WritesADescriptionThatLoadsForEverySize) {
  orvtest::TempRoot root;
  for (unsigned n = 1; n <= 32; ++n) {
    std::string file = root.path("/cluster-" + std::to_string(n) + ".txt");
    orvtest::ClusterShape shape;
    shape.boards = n;
    shape.cecs = 3;
    shape.planes = 4;
    ASSERT_NO_THROW(orvtest::generateCluster(shape, file));
    auto r = loadClusterFile(file);
    ASSERT_TRUE(std::holds_alternative<ClusterModel>(r)) << std::get<LoadError>(r).text;
    EXPECT_EQ(std::get<ClusterModel>(r).switches.size(), 4 * (n + isbCountFor(n)));
  }
  orvtest::Child bad({orvtest::binPath("hwsim"), "--generate", "--boards", "33"});
  EXPECT_EQ(bad.wait(), 1);
}

}  // namespace
