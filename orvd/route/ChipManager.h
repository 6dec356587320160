// The chip route groups of one plane size class, and the three lookups from
// which every ideal route is made.
//
// A plane of topology T has N = 16 x T endpoints (adapter ports), indexed
// 0 to N-1: board i/16, quad board/4, end chip (i mod 16)/4 + 4, port i mod
// 4. A group serves one class of destination as seen from any end chip and
// holds 16 prefix routes (12 for some kinds, slots 12-15 then empty): the
// ports from the source's end chip to the destination's end chip. A route is
// a prefix with the destination port and the terminator added.
//
// The constructor builds every group of the topology (at most 341 groups of
// 16 prefixes); the object never changes afterwards. The lookups are
// constant-time arithmetic; setRoute and selectRoute return by value and do
// not allocate. A group outside the table, or an empty slot, yields the
// empty route (0, hop count 0). For TOP_512 the layout depends on
// ORV_Glob::KestrinPMU at construction, and findRouteGroup reads the flag at
// every call.
//
// Owned by route generation. Not thread safe: the route thread alone uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "RouteTypes.h"
#include "RouteWord.h"

enum ChipRouteGroup_t : int {
  ON_CHIP = 0,
  ON_BOARD = 1,
  BB_32 = 2,
  BB_48_1 = 3,
  BB_48_2 = 4,
  ON_QUAD = 5,
  ON_QUAD_128 = 6,
  ON_QUAD_256 = 7,
  ON_QUAD_512 = 8,
  QQ_128_1 = 9,
  QQ_128_2 = 10,
  QQ_128_3 = 11,
  QQ_128_4 = 12,
  QQ_256_X23_1 = 13,
  QQ_256_X23_2 = 14,
  QQ_256_X14_1 = 15,
  QQ_256_X14_2 = 16,
  QQ_256_2T4_1 = 17,
  QQ_256_2T4_2 = 18,
  QQ_256_2T4_3 = 19,
  QQ_256_2T4_4 = 20,
  QQ_256_4T2_1 = 21,
  QQ_256_4T2_2 = 22,
  QQ_256_4T2_3 = 23,
  QQ_256_4T2_4 = 24,
  QQ_256_1T3_1 = 25,
  QQ_256_1T3_2 = 26,
  QQ_256_1T3_3 = 27,
  QQ_256_1T3_4 = 28,
  QQ_256_3T1_1 = 29,
  QQ_256_3T1_2 = 30,
  QQ_256_3T1_3 = 31,
  QQ_256_3T1_4 = 32,
  QQ_512_XISB = 33,
  QQ_512_1T2_8T7 = 34,
  QQ_512_1T3_8T6 = 35,
  QQ_512_1T4_8T5 = 36,
  QQ_512_2T1_7T8 = 37,
  QQ_512_2T3_7T6 = 38,
  QQ_512_2T4_7T5 = 39,
  QQ_512_3T1_6T8 = 40,
  QQ_512_3T2_6T7 = 41,
  QQ_512_3T4_6T5 = 42,
  QQ_512_4T1_5T8 = 43,
  QQ_512_4T2_5T7 = 44,
  QQ_512_4T3_5T6 = 45,
  ON_QUARTK = 46,
};

// One group: its kind and its prefix slots (null: empty). The records form
// the chip manager's list; `head` is its first record, `next` the following
// one.
struct ChipRouteGroup {
  ChipRouteGroup_t ChipRt_group = ON_CHIP;
  RouteWord* ChipRt_table[16] = {};
  ChipRouteGroup* head = nullptr;
  ChipRouteGroup* next = nullptr;
};

class ChipManager {
 public:
  // Builds the groups of the topology; any other value prints "Topology_t
  // <value> not supported!" and builds none.
  explicit ChipManager(Topology_t _topology);
  ~ChipManager();
  ChipManager(const ChipManager&) = delete;
  ChipManager& operator=(const ChipManager&) = delete;

  // Appends one group of the kind for destination end chip, board and quad
  // (as far as the kind uses them); -1 and "RouteGroup_t <value> not
  // found!" for an unknown kind (the shorter forms return 0 regardless).
  int addRouteGroup(ChipRouteGroup_t _route_group, int dest_chip, int dest_board, int dest_quad);
  int addRouteGroup(ChipRouteGroup_t _route_group, int dest_chip, int dest_board);
  int addRouteGroup(ChipRouteGroup_t _route_group, int dest_chip);
  int addRouteGroup(ChipRouteGroup_t _route_group);

  int numGroups() const { return num_groups; }
  int numEndchips() const { return num_endchips; }
  Topology_t getTopology() const { return topology; }
  // The prefix of a slot; 0 for a slot or group that does not exist.
  std::uint64_t getRoute(int group, int index) const;
  // Table entry `group`, or null.
  const ChipRouteGroup* getGroup(int group) const {
    return group >= 0 && group < num_groups ? &ChipPathTbl[static_cast<std::size_t>(group)] : nullptr;
  }

  // The group serving src_id to dest_id (both 0 to N-1 of one plane), or -1.
  int findRouteGroup(int src_id, int dest_id) const;
  // The nibble of the destination port for the same pair (0 without group).
  int findNibble(int src_id, int dest_id) const;
  // Both at once: the group, and the nibble into `nibble`.
  int findGroupAndNibble(int src_id, int dest_id, int& nibble) const;

  // The prefix of a slot with dest_port at `nibble`, the terminator after it
  // and hop count `nibble`.
  RouteWord setRoute(int route_index, int group, int dest_port, int nibble) const {
    const ChipRouteGroup* g = getGroup(group);
    if (g == nullptr || route_index < 0 || route_index > 15 || g->ChipRt_table[route_index] == nullptr)
      return RouteWord{};
    RouteWord r = *g->ChipRt_table[route_index];
    r.setRouteNibble(nibble, static_cast<std::uint32_t>(dest_port));
    r.setRouteNibble(nibble + 1, 0xF);
    r.hop_count = nibble;
    return r;
  }
  // The route of a pair through one slot.
  RouteWord selectRoute(int src_id, int dest_id, int route_index) const;

 private:
  void buildTable();
  // Runs of 16 groups of one kind: destination end chip c = 4-7 (outer),
  // board within the quad b = 0-3 (inner).
  void addRun(ChipRouteGroup_t kind, int quad = 0);

  Topology_t topology;
  ChipRouteGroup* head = nullptr;
  int num_endchips = 0;
  int num_groups = 0;
  std::vector<ChipRouteGroup> ChipPathTbl;
  // Storage of the list's records and of their prefixes.
  std::vector<std::unique_ptr<ChipRouteGroup>> records_;
  std::vector<std::unique_ptr<RouteWord[]>> prefixes_;
};
