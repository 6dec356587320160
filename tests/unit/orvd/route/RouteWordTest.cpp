/*
 * Checks the nibble operations of the 64-bit route word, first one at a time from a table and then
 * chained into a sister route. Nibble 0 is the highest four bits and nibble 15 the lowest. Each
 * table row starts from its own word and compares both route and hop count afterwards, so an
 * operation that must leave one of them alone is held to that too.
 */
#include "RouteWord.h"

#include <gtest/gtest.h>

namespace {

enum class Op { Set, Get, Insert, Shift };

struct Case {
  const char* what;
  std::uint64_t route;
  int hops;
  Op op;
  int a;               // nibble, or the insert position
  std::uint32_t b;     // value to set, or the nibble read
  std::uint64_t want;  // route afterwards
  int wantHops;
};

TEST(RouteWord, Operations) {
  EXPECT_EQ(RouteWord{}.route, 0u);
  EXPECT_EQ(RouteWord{}.hop_count, 0);
  // Inserting at 0 moves the word down one nibble. Any other position puts a 1 at nibble hop_count
  // + 1: with 5 hops that is nibble 6, and the F there moves to nibble 7. With 14 hops it is
  // nibble 15, and the F drops out.
  const Case cases[] = {
      {"low 4 bits only", 0, 0, Op::Set, 1, 0x16, 0x0600000000000000, 0},
      {"nibble 0", 0, 0, Op::Set, 0, 5, 0x5000000000000000, 0},
      {"nibble 15", 0, 0, Op::Set, 15, 1, 0x0000000000000001, 0},
      {"overwrite", 0x06140F0000000000, 4, Op::Set, 2, 3, 0x06340F0000000000, 4},
      {"outside 0-15", 0x06140F0000000000, 4, Op::Set, 16, 3, 0x06140F0000000000, 4},
      {"outside 0-15", 0x06140F0000000000, 4, Op::Set, -1, 3, 0x06140F0000000000, 4},
      {"read 1", 0x06140F0000000000, 4, Op::Get, 1, 6, 0x06140F0000000000, 4},
      {"read 5", 0x06140F0000000000, 4, Op::Get, 5, 0xF, 0x06140F0000000000, 4},
      {"read 15", 0x06140F0000000001, 4, Op::Get, 15, 1, 0x06140F0000000001, 4},
      {"read outside", 0xFFFFFFFFFFFFFFFF, 4, Op::Get, 16, 0, 0xFFFFFFFFFFFFFFFF, 4},
      {"insert 0", 0x06140F0000000000, 4, Op::Insert, 0, 0, 0x006140F000000000, 5},
      {"insert 1", 0x006140F000000000, 5, Op::Insert, 1, 0, 0x0061401F00000000, 6},
      {"insert 3 as 1", 0x006140F000000000, 5, Op::Insert, 3, 0, 0x0061401F00000000, 6},
      {"insert near the end", 0x0123456789ABCDF0, 13, Op::Insert, 1, 0, 0x0123456789ABCD1F, 14},
      {"insert past the end", 0x0123456789ABCDEF, 14, Op::Insert, 1, 0, 0x0123456789ABCDE1, 15},
      {"shift drops 15", 0x0000000000000001, 3, Op::Shift, 0, 0, 0, 3},
      {"shift", 0x06140F0000000000, 4, Op::Shift, 0, 0, 0x006140F000000000, 4},
  };
  for (const Case& c : cases) {
    RouteWord w{c.route, c.hops};
    switch (c.op) {
      case Op::Set: w.setRouteNibble(c.a, c.b); break;
      case Op::Get: EXPECT_EQ(w.getRouteNibble(c.a), c.b) << c.what; break;
      case Op::Insert: w.insertRouteNibble(c.a); break;
      case Op::Shift: w.shiftRouteNibbles(); break;
    }
    EXPECT_EQ(w.route, c.want) << c.what;
    EXPECT_EQ(w.hop_count, c.wantHops) << c.what;
  }
}

TEST(RouteWord, SisterFormOfTheDirectRoute) {
  // Nibble 15 is set last because the insert at 0 would push it out of the word. The inserts raise
  // the hop count from 4 to 6, and the set leaves it alone.
  RouteWord w{0x06140F0000000000, 4};
  w.insertRouteNibble(0);
  w.insertRouteNibble(1);
  w.setRouteNibble(15, 1);
  EXPECT_EQ(w.route, 0x0061401F00000001u);
  EXPECT_EQ(w.hop_count, 6);
}

}  // namespace
