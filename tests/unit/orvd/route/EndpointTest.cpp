/*
 * Checks how a connection number splits into plane, board, quad, chip and port, and which four
 * routes an endpoint generates to a destination. Expected words are either literals or built by
 * ChipManager::setRoute from a tabulated slot, so that the choice of slot is tested apart from the
 * making of the word. The tests generate routes with a ChipManager of the endpoint's own topology
 * before they read them. The last ones pin down how endpoints share route storage and what an
 * unusable group leaves behind.
 */
#include "Endpoint.h"

#include <gtest/gtest.h>

#include "ChipManager.h"

namespace {

// Route table k of an endpoint, as the adapter tables read it.
struct Table {
  // Held by reference: a Table is valid only while its endpoint lives, so the tests index it at
  // once and do not keep it.
  const Endpoint& e;
  int k;
  const RouteWord& operator[](int d) const { return e.getRoute(k, d); }
};
Table table(const Endpoint& e, int k) { return Table{e, k}; }

TEST(Endpoint, DerivedFields) {
  // 37 is past the 32 endpoints of plane 0, so it is index 5 of plane 1: board 5 / 16 = 0, chip 4
  // + 5 / 4 = 5, port 5 % 4 = 1.
  Endpoint e(TOP_32, 37);
  EXPECT_EQ(e.ep_plane, 1);
  EXPECT_EQ(e.ep_board, 0);
  EXPECT_EQ(e.ep_quad, 0);
  EXPECT_EQ(e.ep_chip, 5);
  EXPECT_EQ(e.ep_port, 1);
  EXPECT_EQ(e.num_endpoints, 32);
  // 200 is board 200 / 16 = 12, thus quad 12 / 4 = 3. The remainder 8 gives chip 4 + 8 / 4 = 6 and
  // port 0.
  Endpoint f(TOP_256, 200);
  EXPECT_EQ(f.ep_plane, 0);
  EXPECT_EQ(f.ep_board, 12);
  EXPECT_EQ(f.ep_quad, 3);
  EXPECT_EQ(f.ep_chip, 6);
  EXPECT_EQ(f.ep_port, 0);
  EXPECT_EQ(f.routes().size(), 512u);
}

TEST(Endpoint, RoutesOfConnection5To16OfTop32) {
  ChipManager cm(TOP_32);
  Endpoint e(TOP_32, 5), twin(TOP_32, 37);
  e.generateEndpointRoutes(&cm);
  twin.generateEndpointRoutes(&cm);
  // Nibbles count from the top, starting at 0. The hop count 4 is the position of the
  // destination's port, 16 % 4 = 0, and an F follows it. The four routes differ in nibble 1 only.
  const std::uint64_t want[4] = {0x06140F0000000000, 0x07140F0000000000, 0x04140F0000000000, 0x05140F0000000000};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(table(e, k)[16].route, want[k]) << k;
    EXPECT_EQ(table(e, k)[16].hop_count, 4);
    for (int d = 0; d < 32; ++d) EXPECT_EQ(table(twin, k)[d].route, table(e, k)[d].route) << d;
  }
  // An endpoint's route to itself needs one switch hop: nibble 1 is its own port, 6 % 4 = 2, then
  // the F. All four routes are therefore the same word.
  Endpoint self(TOP_64, 6);
  ChipManager cm64(TOP_64);
  self.generateEndpointRoutes(&cm64);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(table(self, k)[6].route, 0x02F0000000000000u);
    EXPECT_EQ(table(self, k)[6].hop_count, 1);
  }
}

// The slot of each route by end chip and port, with 16 and with 12 prefixes.
TEST(Endpoint, SlotsPerConnection) {
  // Slot = (4 * (chip - 4) + 5 * port + 4 * k) % 16. Chip 5, port 1, route 2 gives (4 + 5 + 8) %
  // 16 = 1.
  const int slots16[4][4][4] = {
      {{0, 4, 8, 12}, {5, 9, 13, 1}, {10, 14, 2, 6}, {15, 3, 7, 11}},
      {{4, 8, 12, 0}, {9, 13, 1, 5}, {14, 2, 6, 10}, {3, 7, 11, 15}},
      {{8, 12, 0, 4}, {13, 1, 5, 9}, {2, 6, 10, 14}, {7, 11, 15, 3}},
      {{12, 0, 4, 8}, {1, 5, 9, 13}, {6, 10, 14, 2}, {11, 15, 3, 7}},
  };
  // The same sum modulo 12. Three steps of 4 come back to the start, so route 3 repeats the slot
  // of route 0.
  const int slots12[4][4][4] = {
      {{0, 4, 8, 0}, {5, 9, 1, 5}, {10, 2, 6, 10}, {3, 7, 11, 3}},
      {{4, 8, 0, 4}, {9, 1, 5, 9}, {2, 6, 10, 2}, {7, 11, 3, 7}},
      {{8, 0, 4, 8}, {1, 5, 9, 1}, {6, 10, 2, 6}, {11, 3, 7, 11}},
      {{0, 4, 8, 0}, {5, 9, 1, 5}, {10, 2, 6, 10}, {3, 7, 11, 3}},
  };
  // TOP_256: board 5 (quad 1) to board 12 (quad 3) is a 12-prefix group,
  // to board 0 (quad 0) a 16-prefix one.
  ChipManager cm(TOP_256);
  for (int chip = 4; chip <= 7; ++chip)
    for (int port = 0; port < 4; ++port) {
      Endpoint e(TOP_256, 80 + 4 * (chip - 4) + port);
      e.generateEndpointRoutes(&cm);
      for (auto [dest, slots] : {std::pair{197, &slots12}, std::pair{1, &slots16}}) {
        int nibble = 0;
        // Asked for 80, the first connection of board 5, whichever of the board's sixteen
        // connections is under test: the group and nibble expected are the same for all of them.
        const int group = cm.findGroupAndNibble(80, dest, nibble);
        for (int k = 0; k < 4; ++k) {
          RouteWord want = cm.setRoute((*slots)[chip - 4][port][k], group, dest % 4, nibble);
          EXPECT_EQ(table(e, k)[dest].route, want.route) << chip << "/" << port << " to " << dest << " route " << k;
          EXPECT_EQ(table(e, k)[dest].hop_count, nibble);
        }
        EXPECT_EQ(table(e, 3)[dest].route == table(e, 0)[dest].route, slots == &slots12) << chip << "/" << port;
      }
    }
}

TEST(Endpoint, Top512CyclesOverSixteenSlotsAcrossTheHalvesAndTwelveWithin) {
  ChipManager cm(TOP_512);
  Endpoint e(TOP_512, 5);
  e.generateEndpointRoutes(&cm);
  EXPECT_NE(table(e, 3)[300].route, table(e, 0)[300].route);  // quad 4: group 85-148
  EXPECT_EQ(table(e, 3)[100].route, table(e, 0)[100].route);  // quad 1: above 148
}

// The second plane's connection holds its twin's routes, stored once; a
// change to either leaves the other's routes as they were.
TEST(Endpoint, ATwinSharesItsPlanesRoutesUntilEitherChanges) {
  ChipManager cm(TOP_32);
  const Endpoint first(TOP_32, 5, &cm);
  // Built from first without a ChipManager, so nothing is generated here; equal data pointers
  // prove that the storage is shared and not merely equal.
  Endpoint twin(TOP_32, 37, first);
  EXPECT_EQ(twin.ep_plane, 1);
  EXPECT_EQ(twin.routes().data(), first.routes().data());
  const RouteWord before = first.getRoute(0, 16);
  EXPECT_EQ(before.route, 0x06140F0000000000u);

  twin.setRoutes(&cm, 16, -1, 0, 1);  // no such group: empty routes
  EXPECT_NE(twin.routes().data(), first.routes().data());
  EXPECT_EQ(twin.getRoute(0, 16).route, 0u);
  EXPECT_EQ(first.getRoute(0, 16).route, before.route);
  // The twin's own storage starts as a copy: destinations that setRoutes did not touch keep their
  // words.
  EXPECT_EQ(twin.getRoute(1, 17).route, first.getRoute(1, 17).route);

  Endpoint other(TOP_32, 38, first);
  Endpoint firstAgain = first;  // a copy shares too
  firstAgain.generateEndpointRoutes(&cm);
  EXPECT_EQ(other.routes().data(), first.routes().data());
  EXPECT_NE(firstAgain.routes().data(), first.routes().data());
  EXPECT_EQ(firstAgain.getRoute(2, 16).route, first.getRoute(2, 16).route);
}

TEST(Endpoint, AGroupOutsideTheTableGivesEmptyRoutes) {
  ChipManager cm(TOP_16);
  Endpoint e(TOP_16, 0);
  e.setRoutes(&cm, 3, -1, 3, 1);
  // The hop count stays 0 although nibble 3 is passed, because no route was made.
  e.setRoutes(&cm, 4, 5, 0, 3);
  e.setRoutes(&cm, 600, 0, 0, 1);  // beyond the table: nothing
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(table(e, k)[3].route, 0u);
    EXPECT_EQ(table(e, k)[4].hop_count, 0);
  }
}

}  // namespace
