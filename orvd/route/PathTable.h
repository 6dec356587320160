// Path words and the path table of one adapter.
//
// A path word: bits 63-56 a flag byte (0x2F in generated tables), 55-40 the
// source endpoint id, bit 36 set, 33-24 the destination endpoint id, the
// rest 0. A table holds 1024 words indexed by destination; a source or
// destination at or above the network's endpoints (per plane times planes)
// gives the word 0.
//
// Made by route generation per adapter (and one by the ideal-table set-up
// for the delta words of the manual options). Not thread safe: the route
// thread alone uses it.
#pragma once

#include <cstdint>
#include <vector>

#include "RouteTypes.h"

class PathWord {
 public:
  void setPathWord(int src_id, int dest_id, int num_eps, int nplanes);
  std::uint64_t path = 0;
};

class PathTable {
 public:
  static constexpr int kTableSize = kMaxRouteEndpoints;

  PathTable() = default;  // empty, unset
  explicit PathTable(Topology_t _topology);

  // adapt_id = src_id, and the word of every destination 0-1023.
  void setPathTable(int src_id, int nplanes);
  // Entry dest_id; 0 outside 0-1023.
  std::uint64_t getPath(int dest_id) const;
  // One delta word with the flag byte of the option (1 0x24, 2 0x00, 3
  // 0x28, 4 0x2E, 5 0x22, 6 0x21, 7 0x27, 8 0x26, else 0x2F); no range test.
  std::uint64_t getPathDelta(int src_id, int dest_id, int option) const;

  int num_endpoints = 0;
  Topology_t topology = TOP_0;
  int adapt_id = 0;
  std::vector<std::uint64_t> path_table_entry;
};
