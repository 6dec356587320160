// ChipManager: the group table of each topology and the lookups. The
// prefixes of each kind of group are built in ChipRouteGroups.cpp.
#include "ChipManager.h"

#include <iostream>

#include "ORV_Glob.h"

ChipManager::ChipManager(Topology_t _topology) : topology(_topology) { buildTable(); }

ChipManager::~ChipManager() = default;

// With the chip outside and the board inside, the group for end chip c and board b sits at offset
// 4(c-4)+b of its run, the value findGroupAndNibble computes as `o`. For c = 6, b = 1 that is 9.
// Swapping the loops would send lookups to another destination's prefixes.
void ChipManager::addRun(ChipRouteGroup_t kind, int quad) {
  for (int c = 4; c <= 7; ++c)
    for (int b = 0; b < 4; ++b) addRouteGroup(kind, c, b, quad);
}

// A group's number is its position in the table, so the order of appends here and the constants in
// findGroupAndNibble must change together: ON_CHIP is 0, ON_BOARD 1-4, and the topology's own
// groups start at 5. An unsupported topology leaves the table empty and num_endchips 0.
void ChipManager::buildTable() {
  const bool kestrin = ORV_Glob::KestrinPMU.load(std::memory_order_relaxed);
  switch (topology) {
    case TOP_16: num_endchips = 4; break;
    case TOP_32: num_endchips = 8; break;
    case TOP_48: num_endchips = 12; break;
    case TOP_64: num_endchips = 16; break;
    case TOP_128: num_endchips = 32; break;
    case TOP_256: num_endchips = 64; break;
    case TOP_512: num_endchips = kestrin ? 64 : 128; break;
    default:
      std::cout << "Topology_t " << static_cast<unsigned>(topology) << " not supported!" << std::endl;
      return;
  }
  addRouteGroup(ON_CHIP);
  for (int c = 4; c <= 7; ++c) addRouteGroup(ON_BOARD, c);
  switch (topology) {
    case TOP_32:
      for (int c = 4; c <= 7; ++c) addRouteGroup(BB_32, c);
      break;
    case TOP_48:
      for (int c = 4; c <= 7; ++c) addRouteGroup(BB_48_1, c);
      for (int c = 4; c <= 7; ++c) addRouteGroup(BB_48_2, c);
      break;
    case TOP_64:
      addRun(ON_QUAD);
      break;
    case TOP_128:
      addRun(ON_QUAD_128);
      for (int k = QQ_128_1; k <= QQ_128_4; ++k) addRun(ChipRouteGroup_t(k));
      break;
    case TOP_256:
      addRun(ON_QUAD_256);
      for (int k = QQ_256_X23_1; k <= QQ_256_3T1_4; ++k) addRun(ChipRouteGroup_t(k));
      break;
    case TOP_512:
      addRun(ON_QUAD_512);
      if (kestrin) {
        for (int q = 0; q < 4; ++q) addRun(ON_QUARTK, q);
      } else {
        for (int q = 0; q < 8; ++q) addRun(QQ_512_XISB, q);
        // The order follows the lookup's 3s+r-1, not the enum: for s = 1 the steps r = 1, 2, 3
        // lead to 2T3, 2T4, 2T1.
        for (ChipRouteGroup_t k : {QQ_512_1T2_8T7, QQ_512_1T3_8T6, QQ_512_1T4_8T5, QQ_512_2T3_7T6, QQ_512_2T4_7T5,
                                   QQ_512_2T1_7T8, QQ_512_3T4_6T5, QQ_512_3T1_6T8, QQ_512_3T2_6T7, QQ_512_4T1_5T8,
                                   QQ_512_4T2_5T7, QQ_512_4T3_5T6})
          addRun(k);
      }
      break;
    default: break;
  }
}

std::uint64_t ChipManager::getRoute(int group, int index) const {
  const ChipRouteGroup* g = getGroup(group);
  if (g == nullptr || index < 0 || index > 15 || g->ChipRt_table[index] == nullptr) return 0;
  return g->ChipRt_table[index]->route;
}

int ChipManager::findGroupAndNibble(int src_id, int dest_id, int& nibble) const {
  const int sb = src_id / 16, sq = sb / 4, sc = (src_id % 16) / 4 + 4;
  const int db = dest_id / 16, dq = db / 4, dc = (dest_id % 16) / 4 + 4;
  const int o = 4 * (dc - 4) + db % 4;
  nibble = 0;
  if (db == sb) {
    if (dc == sc) {
      nibble = 1;
      return 0;
    }
    // The nibble is one past the prefix: ON_BOARD writes two nibbles, m and the destination chip,
    // so the port goes into the third.
    nibble = 3;
    return dc - 3;
  }
  if (dq == sq) {
    switch (topology) {
      case TOP_32: nibble = 4; return dc + 1;
      // The next board, modulo 3, uses groups 5-8 and the other one 9-12: from board 2, board 0
      // gives dc + 1 and board 1 gives dc + 5.
      case TOP_48: nibble = 4; return (sb + 1) % 3 == db ? dc + 1 : dc + 5;
      case TOP_64:
      case TOP_128:
      case TOP_256:
      case TOP_512: nibble = 5; return 5 + o;
      default: return -1;
    }
  }
  switch (topology) {
    case TOP_128: nibble = 6; return 21 + 16 * (sb % 4) + o;
    case TOP_256: {
      const bool even = sb % 2 == 0;
      const int k = sb % 4;
      if ((sq == 0 && dq == 1) || (sq == 1 && dq == 2) || (sq == 2 && dq == 1) || (sq == 3 && dq == 2)) {
        nibble = 6;
        return (even ? 21 : 37) + o;
      }
      if ((sq == 0 && dq == 3) || (sq == 1 && dq == 0) || (sq == 2 && dq == 3) || (sq == 3 && dq == 0)) {
        nibble = 6;
        return (even ? 53 : 69) + o;
      }
      nibble = 7;
      if (sq == 1 && dq == 3) return 85 + 16 * k + o;
      if (sq == 3 && dq == 1) return 149 + 16 * k + o;
      if (sq == 0 && dq == 2) return 213 + 16 * k + o;
      if (sq == 2 && dq == 0) return 277 + 16 * k + o;
      // The tests above cover all twelve ordered pairs of different quads 0-3, so only an id
      // beyond the plane gets here.
      nibble = 0;
      return -1;
    }
    case TOP_512: {
      if (ORV_Glob::KestrinPMU.load(std::memory_order_relaxed)) {
        nibble = 7;
        return 21 + 16 * dq + o;
      }
      if ((sq < 4) != (dq < 4)) {
        nibble = 6;
        return 21 + 16 * dq + o;
      }
      const int s = sq < 4 ? sq : 7 - sq;
      // The second modulo keeps r non-negative. From quad 1 to quad 0 the difference is -1, r is 3
      // and s is 1, so the run starts at 149 + 16 x 5 = 229, that of QQ_512_2T1_7T8.
      const int r = (((sq < 4 ? dq - sq : sq - dq) % 4) + 4) % 4;
      nibble = 7;
      return 149 + 16 * (3 * s + r - 1) + o;
    }
    default: return -1;
  }
}

int ChipManager::findRouteGroup(int src_id, int dest_id) const {
  int nibble = 0;
  return findGroupAndNibble(src_id, dest_id, nibble);
}

int ChipManager::findNibble(int src_id, int dest_id) const {
  int nibble = 0;
  findGroupAndNibble(src_id, dest_id, nibble);
  return nibble;
}

// On TOP_16, source 0 to destination 6 gives group 2, nibble 3 and port 2; slot 4 then yields
// nibbles 5, 5, 2, 15 with hop count 3.
RouteWord ChipManager::selectRoute(int src_id, int dest_id, int route_index) const {
  int nibble = 0;
  const int group = findGroupAndNibble(src_id, dest_id, nibble);
  if (group == -1) return RouteWord{};
  return setRoute(route_index, group, dest_id % 4, nibble);
}
