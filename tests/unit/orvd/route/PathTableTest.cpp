/*
 * Covers the path word and its table, the route status table and the bad link list. PathTable
 * fills its entries through setPathTable for one source id, while getPathDelta makes a single word
 * for a given option. Bad links are chained through next by the caller, and one call on the head
 * sets every level and logs the whole list.
 */
#include "PathTable.h"

#include <gtest/gtest.h>

#include "RouteStatus.h"
#include "RouteTestSupport.h"

namespace {

TEST(PathWord, Layout) {
  // A word is the byte 0x2F, 16 bits of source, a nibble 1, 12 bits of destination and 24 zero
  // bits: 5 to 300 gives 2F 0005 1 12C 000000. Both ids must be from 0 to eps * planes - 1, or the
  // word is 0; 32 is the first id too large for 16 endpoints on 2 planes.
  const struct {
    int src, dest, eps, planes;
    std::uint64_t want;
  } cases[] = {{5, 300, 512, 1, 0x2F0005112C000000}, {0, 0, 16, 1, 0x2F00001000000000},
               {1023, 1023, 512, 2, 0x2F03FF13FF000000}, {16, 0, 16, 1, 0}, {0, 32, 16, 2, 0}, {-1, 0, 16, 1, 0}};
  for (const auto& c : cases) {
    PathWord w;
    w.setPathWord(c.src, c.dest, c.eps, c.planes);
    EXPECT_EQ(w.path, c.want) << c.src << " " << c.dest;
  }
}

TEST(PathTable, TablesAndDeltaWords) {
  PathTable t16(TOP_16);
  t16.setPathTable(5, 1);
  EXPECT_EQ(t16.adapt_id, 5);
  for (int d = 0; d < 16; ++d) EXPECT_EQ(t16.getPath(d) >> 40 & 0xFFFF, 5u) << d;
  EXPECT_EQ(t16.getPath(5), 0x2F00051005000000u);
  EXPECT_EQ(t16.getPath(16), 0u);
  EXPECT_EQ(t16.getPath(300), 0u);
  EXPECT_EQ(t16.getPath(1024), 0u);
  // Source 20 does not exist among 16 endpoints, so the words made for source 5 must be cleared
  // too, not left standing.
  t16.setPathTable(20, 1);
  for (int d = 0; d < 1024; ++d) ASSERT_EQ(t16.getPath(d), 0u);

  PathTable t512(TOP_512);
  t512.setPathTable(0, 2);
  for (int d = 0; d < 1024; ++d) ASSERT_NE(t512.getPath(d), 0u);
  EXPECT_EQ(t512.getPath(1023), 0x2F000013FF000000u);

  // Options 1 to 8 change only the top byte; 0 and 9 keep 0x2F. The words do not come from the
  // table, which is all zero by now, nor does its size of 16 limit destination 300.
  const struct {
    int option;
    std::uint64_t want;
  } deltas[] = {{1, 0x240005112C000000}, {2, 0x000005112C000000}, {3, 0x280005112C000000}, {4, 0x2E0005112C000000},
                {5, 0x220005112C000000}, {6, 0x210005112C000000}, {7, 0x270005112C000000}, {8, 0x260005112C000000},
                {0, 0x2F0005112C000000}, {9, 0x2F0005112C000000}};
  for (const auto& d : deltas) EXPECT_EQ(t16.getPathDelta(5, 300, d.option), d.want) << d.option;
}

TEST(RouteStatus, StartsUnknown) {
  RouteStatus s(9, 64);
  EXPECT_EQ(s.src_id, 9);
  EXPECT_EQ(s.status, std::vector<std::uint16_t>(64, 0xFFFF));
  s.setStatus(3, 1);
  EXPECT_EQ(s.getStatus(3), 0);
}

TEST(BadLinks, LevelsAndTheTable) {
  routetest::ScopedLogger logger(1);
  routetest::LogTail tail;
  // The level depends on type, chip and port together: on NSB chip 5, port 2 gives 0 and port 6
  // gives 1, while chip 1 gives 2.
  const struct {
    std::uint32_t type, chip, port, level;
  } rows[] = {{SMA, 1, 0, 0}, {NSB, 5, 2, 0}, {NSB, 5, 6, 1}, {NSB, 1, 1, 2}, {ISB, 3, 2, 2}, {ISB, 3, 7, 3}};
  BadLinks* head = nullptr;
  BadLinks* tailEntry = nullptr;
  for (const auto& r : rows) {
    // Allocated with new because freeBadLinks releases the whole chain at the end; the bpa entry
    // further down is on the stack and is not passed to it.
    auto* b = new BadLinks();
    (head ? tailEntry->next : head) = b;
    tailEntry = b;
    b->addBadLink(nullptr, 1, 0, 3, r.chip, r.port, r.type);
  }
  head->setBadLinkLevel(logger.log());
  int i = 0;
  for (BadLinks* b = head; b; b = b->next, ++i) EXPECT_EQ(b->level, rows[i].level) << i;
  auto lines = tail.lines();
  // One heading and a line for each of the six links.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "bad link #  network  plane  board  chip  port  level  type ");
  EXPECT_EQ(lines[2], "     2         1       0      3     5     2      0      0");
  EXPECT_EQ(lines[6], "     6         1       0      3     3     7      3      2");
  freeBadLinks(head);

  tail.mark();
  BadLinks bpa;
  bpa.addBadLink(nullptr, 1, 1, 2, 0, 1, BPA);
  // An unusual value set beforehand, to show that a type without a level rule leaves the level as
  // it was; the link is still listed after the message.
  bpa.level = 9;
  bpa.setBadLinkLevel(logger.log());
  EXPECT_EQ(bpa.level, 9u);
  EXPECT_EQ(tail.lines(), (std::vector<std::string>{"bad link #  network  plane  board  chip  port  level  type ",
                                                   "setBadLinkLevel - Invalid link type: ",
                                                   "     1         1       1      2     0     1      9      3"}));
}

}  // namespace
