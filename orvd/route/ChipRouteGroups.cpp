// ChipManager: the kinds of chip route group and the prefixes each holds.
//
// Candidates come from two loops: m = 4-7 (nibble 1, the source end chip's
// port to middle chip m-4), j = 0-3 (nibble 2 where the kind uses it, the
// middle chip's port off the board); candidate 4(m-4)+j. A 16-prefix kind
// stores candidate n in slot n; a 12-prefix kind skips four candidates and
// packs the rest into slots 0-11.
#include <iostream>

#include "ChipManager.h"

namespace {

constexpr int kKinds = ON_QUARTK + 1;

struct Prefix {
  int n = 0;           // nibbles written
  int nibbles[6] = {};  // nibbles 1, 2, ...
  void add(int v) { nibbles[n++] = v; }
};

// Candidates the twelve quad-to-quad kinds of a 512 half plane skip, and
// the nibble P (the second on-board hop of the intermediate board).
struct HalfKind {
  int P;
  int skip[4][2];
};
const HalfKind& halfKind(int kind) {
  static constexpr HalfKind kTable[12] = {
      {5, {{5, 2}, {6, 0}, {6, 2}, {7, 2}}},  // QQ_512_1T2_8T7
      {6, {{5, 0}, {5, 2}, {6, 0}, {7, 2}}},  // QQ_512_1T3_8T6
      {7, {{4, 2}, {5, 0}, {5, 2}, {7, 2}}},  // QQ_512_1T4_8T5
      {4, {{4, 0}, {4, 2}, {5, 0}, {7, 0}}},  // QQ_512_2T1_7T8
      {6, {{5, 0}, {6, 0}, {7, 0}, {7, 2}}},  // QQ_512_2T3_7T6
      {7, {{4, 2}, {5, 0}, {7, 0}, {7, 2}}},  // QQ_512_2T4_7T5
      {4, {{4, 0}, {4, 2}, {6, 2}, {7, 0}}},  // QQ_512_3T1_6T8
      {5, {{4, 0}, {4, 2}, {5, 2}, {6, 2}}},  // QQ_512_3T2_6T7
      {7, {{4, 2}, {6, 2}, {7, 0}, {7, 2}}},  // QQ_512_3T4_6T5
      {4, {{4, 0}, {6, 0}, {6, 2}, {7, 0}}},  // QQ_512_4T1_5T8
      {5, {{4, 0}, {5, 2}, {6, 0}, {6, 2}}},  // QQ_512_4T2_5T7
      {6, {{4, 0}, {5, 0}, {5, 2}, {6, 0}}},  // QQ_512_4T3_5T6
  };
  return kTable[kind - QQ_512_1T2_8T7];
}

// The prefix of candidate (m, j) of a kind; false when the kind skips it.
bool candidate(int kind, int m, int j, int c, int b, int q, Prefix& p) {
  const int B = ((b % 4) + 2) % 4;
  const bool m56 = m == 5 || m == 6;
  const bool m46 = m == 4 || m == 6;
  if (kind == ON_CHIP) return true;
  p.add(m);
  switch (kind) {
    case ON_BOARD: break;
    case BB_32: p.add(j); break;
    case BB_48_1: p.add(j / 2); break;
    case BB_48_2: p.add(2 + j / 2); break;
    case ON_QUAD:
      p.add(j);
      p.add(b < 2 ? b + 2 : b - 2);
      break;
    case ON_QUAD_128:
    case ON_QUAD_256:
    case ON_QUAD_512:
      p.add(j);
      p.add(B);
      break;
    case QQ_128_1:
    case QQ_128_2:
    case QQ_128_3:
    case QQ_128_4: {
      const int t = kind - QQ_128_1 + 1;
      p.add(j);
      p.add(4 + (m - 4 + t - 1) % 4);
      p.add(B);
      break;
    }
    case QQ_256_X23_1: p.add(j); p.add(m46 ? 4 : 5); p.add(B); break;
    case QQ_256_X23_2: p.add(j); p.add(m46 ? 5 : 4); p.add(B); break;
    case QQ_256_X14_1: p.add(j); p.add(m46 ? 6 : 7); p.add(B); break;
    case QQ_256_X14_2: p.add(j); p.add(m46 ? 7 : 6); p.add(B); break;
    case QQ_512_XISB:
      p.add(j);
      p.add(q < 4 ? q + 4 : 11 - q);
      p.add(B);
      break;
    case ON_QUARTK:
      p.add(j);
      p.add(m);
      p.add(q + 4);
      p.add(B);
      break;
    default:
      if (kind >= QQ_256_2T4_1 && kind <= QQ_256_3T1_4) {
        // Four families of four (2T4, 4T2, 1T3, 3T1): the skipped j and the
        // intermediate quad port for m = 5, 6 and for m = 4, 7.
        static constexpr int kSkip[4] = {2, 0, 1, 3};
        static constexpr int kMid[4][2] = {{6, 7}, {4, 5}, {4, 5}, {6, 7}};
        const int family = (kind - QQ_256_2T4_1) / 4, t = (kind - QQ_256_2T4_1) % 4 + 1;
        if (j == kSkip[family]) return false;
        p.add(j);
        p.add(m56 ? 3 + t : 4 + t % 4);
        p.add(m56 ? kMid[family][0] : kMid[family][1]);
        p.add(B);
        break;
      }
      {  // the twelve kinds between quads of one half of a 512 plane
        const HalfKind& h = halfKind(kind);
        for (const auto& s : h.skip)
          if (s[0] == m && s[1] == j) return false;
        p.add(j);
        p.add(m);
        p.add(h.P);
        p.add(B);
      }
      break;
  }
  p.add(c);
  return true;
}

}  // namespace

int ChipManager::addRouteGroup(ChipRouteGroup_t _route_group, int dest_chip, int dest_board, int dest_quad) {
  auto record = std::make_unique<ChipRouteGroup>();
  record->ChipRt_group = _route_group;
  if (head == nullptr) {
    head = record.get();
  } else {
    records_.back()->next = record.get();
  }
  record->head = head;
  ChipRouteGroup* g = record.get();
  records_.push_back(std::move(record));

  const int kind = static_cast<int>(_route_group);
  if (kind < 0 || kind >= kKinds) {
    std::cout << "RouteGroup_t " << kind << " not found!" << std::endl;
    return -1;
  }
  auto block = std::make_unique<RouteWord[]>(16);
  int slot = 0;
  for (int m = 4; m <= 7; ++m)
    for (int j = 0; j < 4; ++j) {
      Prefix p;
      if (!candidate(kind, m, j, dest_chip, dest_board, dest_quad, p)) continue;
      RouteWord& w = block[static_cast<std::size_t>(slot)];
      for (int i = 0; i < p.n; ++i) w.setRouteNibble(i + 1, static_cast<std::uint32_t>(p.nibbles[i]));
      g->ChipRt_table[slot++] = &w;
    }
  prefixes_.push_back(std::move(block));
  ChipPathTbl.push_back(*g);
  num_groups = static_cast<int>(ChipPathTbl.size());
  return 0;
}

int ChipManager::addRouteGroup(ChipRouteGroup_t _route_group, int dest_chip, int dest_board) {
  addRouteGroup(_route_group, dest_chip, dest_board, 0);
  return 0;
}

int ChipManager::addRouteGroup(ChipRouteGroup_t _route_group, int dest_chip) {
  addRouteGroup(_route_group, dest_chip, 0, 0);
  return 0;
}

int ChipManager::addRouteGroup(ChipRouteGroup_t _route_group) {
  addRouteGroup(_route_group, 0, 0, 0);
  return 0;
}
