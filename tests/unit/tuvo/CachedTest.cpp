// The kept value: made again exactly when its key moved.
#include "Cached.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

TEST(Cached, KeepsTheValueWhileTheKeyStandsAndRemakesItWhenItMoves) {
  tuvo::Cached<std::string, std::pair<std::uint64_t, int>> kept;
  int made = 0;
  auto make = [&](std::string& v) { v = "made " + std::to_string(++made); };
  EXPECT_FALSE(kept.holds({0, 0}));  // nothing kept yet, not even for the zero key
  EXPECT_EQ(kept.get({0, 0}, make), "made 1");
  EXPECT_EQ(kept.get({0, 0}, make), "made 1");
  EXPECT_TRUE(kept.holds({0, 0}));
  // Either part of the key moving makes it again, and the new key stands.
  EXPECT_EQ(kept.get({1, 0}, make), "made 2");
  EXPECT_EQ(kept.get({1, 7}, make), "made 3");
  EXPECT_EQ(kept.get({1, 7}, make), "made 3");
  // A key coming back is a change too.
  EXPECT_EQ(kept.get({1, 0}, make), "made 4");
  kept.forget();
  EXPECT_FALSE(kept.holds({1, 0}));
  EXPECT_EQ(kept.get({1, 0}, make), "made 5");
}
