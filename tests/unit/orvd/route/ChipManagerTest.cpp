/*
 * Checks the route groups a chip manager builds for each topology and the routes made from them. A
 * source and a destination choose a group and a nibble position, and a slot from 0 to 15 chooses
 * one of the group's prefixes. The route is that prefix with the last hop written at the nibble
 * position and an F after it, and its hop count equals the position. Where there is no prefix, the
 * route is 0 with no hops.
 */
#include "ChipManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ORV_Glob.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Sets the Kestrin flag for one scope.
struct Kestrin {
  // The flag is static and steers how a chip manager is built, so this object must be made before
  // the manager. The destructor sets the flag to false rather than to its former value, so scopes
  // must not be nested.
  explicit Kestrin(bool on) { ORV_Glob::KestrinPMU = on; }
  ~Kestrin() { ORV_Glob::KestrinPMU = false; }
};

// The prefixes of one group made on its own.
std::vector<std::uint64_t> prefixes(ChipRouteGroup_t kind, int c, int b = 0, int q = 0) {
  ChipManager cm(TOP_16);
  cm.addRouteGroup(kind, c, b, q);
  std::vector<std::uint64_t> out;
  const ChipRouteGroup* g = cm.getGroup(cm.numGroups() - 1);
  for (int s = 0; s < 16; ++s) {
    if (g->ChipRt_table[s] == nullptr) break;
    EXPECT_EQ(g->ChipRt_table[s]->hop_count, 0);
    out.push_back(g->ChipRt_table[s]->route);
  }
  return out;
}

TEST(ChipRouteGroups, TellingPrefixes) {
  struct Row {
    const char* what;
    ChipRouteGroup_t kind;
    int c, b, q;
    std::size_t count;
    std::vector<std::pair<int, std::uint64_t>> slots;
  };
  // A prefix is read from its second hex digit, one digit per hop. BB_32 with chip 4 at slot 9 is
  // 0x0614: first hop 4 + 9 / 4 = 6, second 9 % 4 = 1, third the chip 4. In the groups of 12
  // prefixes the slots are spread unevenly over the first hops, so several of their slots are
  // listed.
  const Row rows[] = {
      {"ON_BOARD 5", ON_BOARD, 5, 0, 0, 16,
       {{0, 0x0450000000000000}, {3, 0x0450000000000000}, {4, 0x0550000000000000}, {8, 0x0650000000000000},
        {12, 0x0750000000000000}, {15, 0x0750000000000000}}},
      {"BB_32 4", BB_32, 4, 0, 0, 16,
       {{0, 0x0404000000000000}, {1, 0x0414000000000000}, {9, 0x0614000000000000}, {15, 0x0734000000000000}}},
      {"BB_48_1 7", BB_48_1, 7, 0, 0, 16,
       {{0, 0x0407000000000000}, {1, 0x0407000000000000}, {2, 0x0417000000000000}, {3, 0x0417000000000000}}},
      {"BB_48_2 7", BB_48_2, 7, 0, 0, 16, {{0, 0x0427000000000000}, {1, 0x0427000000000000}}},
      {"ON_QUAD 6 1", ON_QUAD, 6, 1, 0, 16, {{0, 0x0403600000000000}, {5, 0x0513600000000000}}},
      {"QQ_128_2 4 0", QQ_128_2, 4, 0, 0, 16,
       {{0, 0x0405240000000000}, {4, 0x0506240000000000}, {12, 0x0704240000000000}}},
      {"QQ_256_X23_1 7 2", QQ_256_X23_1, 7, 2, 0, 16, {{0, 0x0404070000000000}, {4, 0x0505070000000000}}},
      {"QQ_256_2T4_1 4 0", QQ_256_2T4_1, 4, 0, 0, 12,
       {{0, 0x0405724000000000}, {1, 0x0415724000000000}, {2, 0x0435724000000000}, {3, 0x0504624000000000},
        {11, 0x0735724000000000}}},
      {"QQ_256_4T2_4 5 1", QQ_256_4T2_4, 5, 1, 0, 12, {{0, 0x0414535000000000}, {3, 0x0517435000000000}}},
      {"QQ_512_XISB 4 0 5", QQ_512_XISB, 4, 0, 5, 16, {{0, 0x0406240000000000}, {15, 0x0736240000000000}}},
      {"QQ_512_1T2_8T7 4 0", QQ_512_1T2_8T7, 4, 0, 0, 12,
       {{0, 0x0404524000000000}, {1, 0x0414524000000000}, {2, 0x0424524000000000}, {3, 0x0434524000000000},
        {4, 0x0505524000000000}, {5, 0x0515524000000000}, {6, 0x0535524000000000}, {7, 0x0616524000000000},
        {8, 0x0636524000000000}, {9, 0x0707524000000000}, {10, 0x0717524000000000}, {11, 0x0737524000000000}}},
      {"ON_QUARTK 4 1 2", ON_QUARTK, 4, 1, 2, 16, {{0, 0x0404634000000000}, {15, 0x0737634000000000}}},
  };
  for (const Row& r : rows) {
    std::vector<std::uint64_t> p = prefixes(r.kind, r.c, r.b, r.q);
    // The count is asserted because the slots below index the vector directly.
    ASSERT_EQ(p.size(), r.count) << r.what;
    for (auto [slot, want] : r.slots) EXPECT_EQ(p[static_cast<std::size_t>(slot)], want) << r.what << " slot " << slot;
  }
  // Empty prefixes of ON_CHIP; ON_QUAD and ON_QUAD_128 agree on boards 0-3;
  // QQ_512_XISB's third hop runs 4-7 up and down the quads.
  EXPECT_EQ(prefixes(ON_CHIP, 0), std::vector<std::uint64_t>(16, 0));
  for (int b = 0; b < 4; ++b) EXPECT_EQ(prefixes(ON_QUAD, 6, b), prefixes(ON_QUAD_128, 6, b)) << b;
  const std::uint32_t third[8] = {4, 5, 6, 7, 7, 6, 5, 4};
  for (int q = 0; q < 8; ++q) {
    // Slot 7 stands for the whole group here. Nibble 3 is the third hop because nibble 0 is the
    // leading zero.
    RouteWord w{prefixes(QQ_512_XISB, 5, 1, q)[7], 0};
    EXPECT_EQ(w.getRouteNibble(3), third[q]) << q;
  }
}

TEST(ChipRouteGroups, AnUnknownKindIsRefused) {
  ChipManager cm(TOP_16);
  // The refusal is printed to standard output, so capturing has to start before the calls.
  CaptureStdout();
  EXPECT_EQ(cm.addRouteGroup(ChipRouteGroup_t(47), 4, 0, 0), -1);
  EXPECT_EQ(cm.addRouteGroup(ChipRouteGroup_t(-1)), 0);
  EXPECT_EQ(GetCapturedStdout(), "RouteGroup_t 47 not found!\nRouteGroup_t -1 not found!\n");
  EXPECT_EQ(cm.numGroups(), 5);
}

// The counts grow by powers of four: 5 = 1 + 4, 21 = 5 + 16, 85 = 21 + 64 and 341 = 85 + 256.
// There is one end chip for four endpoints, so TOP_512 has 128, but with the Kestrin flag it has
// 64 end chips and 85 groups.
TEST(ChipManager, GroupCounts) {
  const struct {
    Topology_t t;
    bool kestrin;
    int groups, endchips;
  } cases[] = {{TOP_16, false, 5, 4},     {TOP_32, false, 9, 8},     {TOP_48, false, 13, 12},
               {TOP_64, false, 21, 16},   {TOP_128, false, 85, 32},  {TOP_256, false, 341, 64},
               {TOP_512, false, 341, 128}, {TOP_512, true, 85, 64},  {TOP_16, true, 5, 4}};
  for (const auto& c : cases) {
    Kestrin k(c.kestrin);
    ChipManager cm(c.t);
    EXPECT_EQ(cm.numGroups(), c.groups) << c.t;
    EXPECT_EQ(cm.numEndchips(), c.endchips) << c.t;
  }
  // A constructor cannot return an error, so an unsupported topology leaves a manager with an
  // empty table and a printed message.
  for (unsigned bad : {5u, 0u}) {
    CaptureStdout();
    ChipManager cm{Topology_t(bad)};
    EXPECT_EQ(GetCapturedStdout(), "Topology_t " + std::to_string(bad) + " not supported!\n");
    EXPECT_EQ(cm.numGroups(), 0);
    EXPECT_EQ(cm.numEndchips(), 0);
  }
}

// Group 0 serves pairs on one end chip and groups 1 to 4 the end chips of the own board: 13 is on
// end chip 3, so 1 + 3 = 4. TOP_48 goes by the distance between boards, counted round: 0 to 1 and
// 2 to 0 are one step and start at group 5, 0 to 2 and 1 to 0 are two steps and start at group 9.
// A pair without a group gives -1 and nibble 0.
TEST(ChipManager, GroupAndNibbleOfAPair) {
  const struct {
    const char* what;
    Topology_t t;
    bool kestrin;
    int src, dest, group, nibble;
  } cases[] = {
      {"same end chip", TOP_32, false, 0, 3, 0, 1},
      {"same board", TOP_32, false, 0, 13, 4, 3},
      {"TOP_32 5 to 16", TOP_32, false, 5, 16, 5, 4},
      {"TOP_48 board 0 to 1", TOP_48, false, 0, 16, 5, 4},
      {"TOP_48 board 2 to 0", TOP_48, false, 32, 0, 5, 4},
      {"TOP_48 board 0 to 2", TOP_48, false, 0, 32, 9, 4},
      {"TOP_48 board 1 to 0", TOP_48, false, 16, 0, 9, 4},
      {"TOP_64 0 to 63", TOP_64, false, 0, 63, 20, 5},
      {"TOP_128 board 5 to quad 0", TOP_128, false, 80, 0, 37, 6},
      {"TOP_256 even board quad 0 to 1", TOP_256, false, 0, 64, 21, 6},
      {"TOP_256 odd board quad 0 to 1", TOP_256, false, 16, 64, 37, 6},
      {"TOP_256 quad 1 to 0", TOP_256, false, 64, 0, 53, 6},
      {"TOP_256 board 5 to quad 3", TOP_256, false, 80, 192, 101, 7},
      {"TOP_256 quad 2 to 0", TOP_256, false, 128, 0, 277, 7},
      {"TOP_512 0 to 64", TOP_512, false, 0, 64, 149, 7},
      {"TOP_512 0 to 256", TOP_512, false, 0, 256, 85, 6},
      {"TOP_512 448 to 384", TOP_512, false, 448, 384, 149, 7},
      {"TOP_512 quad 4 to 3", TOP_512, false, 256, 192, 69, 6},
      {"TOP_512 quad 1 to 0", TOP_512, false, 64, 0, 229, 7},
      {"TOP_512 quad 6 to 7", TOP_512, false, 384, 448, 229, 7},
      {"Kestrin quad 0 to 2, chip 5 of board 8", TOP_512, true, 0, 132, 57, 7},
      {"TOP_16 other board", TOP_16, false, 0, 16, -1, 0},
  };
  for (const auto& c : cases) {
    Kestrin k(c.kestrin);
    ChipManager cm(c.t);
    EXPECT_EQ(cm.findRouteGroup(c.src, c.dest), c.group) << c.what;
    EXPECT_EQ(cm.findNibble(c.src, c.dest), c.nibble) << c.what;
  }
}

// Slot 9 of group 5 holds the prefix 0x0614. The last hop, 16 % 4 = 0, goes into nibble 4 and the
// F into nibble 5, which gives 0x06140F with four hops. Within one end chip the prefixes are
// empty, so all 16 slots give the same one-hop route.
TEST(ChipManager, RoutesThroughASlot) {
  ChipManager cm(TOP_32);
  RouteWord r = cm.selectRoute(5, 16, 9);
  EXPECT_EQ(r.route, 0x06140F0000000000u);
  EXPECT_EQ(r.hop_count, 4);
  for (int slot = 0; slot < 16; ++slot) {
    r = cm.selectRoute(0, 3, slot);
    EXPECT_EQ(r.route, 0x03F0000000000000u);
    EXPECT_EQ(r.hop_count, 1);
  }
  EXPECT_EQ(cm.getRoute(5, 9), 0x0614000000000000u);  // the prefix itself is unchanged
}

// A group outside the table, an empty slot and a pair without group all
// give the empty route.
TEST(ChipManager, EmptyRoutesWhereThereIsNoPrefix) {
  ChipManager cm256(TOP_256);
  // The table has the groups 0 to 340, group 85 has 12 prefixes, and slots end at 15. Note the
  // argument order: setRoute() takes the slot before the group, getRoute() the group before the
  // slot.
  for (auto [group, slot] : std::vector<std::pair<int, int>>{{-1, 0}, {341, 0}, {85, 12}, {85, 15}, {5, 16}}) {
    RouteWord r = cm256.setRoute(slot, group, 1, 7);
    EXPECT_EQ(r.route, 0u) << group << "/" << slot;
    EXPECT_EQ(r.hop_count, 0) << group << "/" << slot;
    EXPECT_EQ(cm256.getRoute(group, slot), 0u);
  }
  EXPECT_EQ(cm256.selectRoute(80, 192, 12).hop_count, 0);  // 12-prefix group, slot 12
  EXPECT_EQ(ChipManager(TOP_16).selectRoute(0, 16, 0).route, 0u);

  Kestrin k(true);
  ChipManager kestrin(TOP_512);
  // The group number is computed without a look at the size of the table, here 85 groups, so it
  // can point past the end instead of being -1. The route functions catch this and return the
  // empty route; code that indexes groups by this number needs a check of its own.
  EXPECT_GE(kestrin.findRouteGroup(0, 256), 85);  // destination quad 4: no group in the table
  EXPECT_EQ(kestrin.selectRoute(0, 256, 0).route, 0u);
  EXPECT_NE(kestrin.selectRoute(0, 132, 0).route, 0u);
}

}  // namespace
