#include "TimeScale.h"

#include <gtest/gtest.h>

// The scale is read once per process; ctest runs each case in a process of
// its own, and QEL_TIME_SCALE is unset there unless a test sets it first.
TEST(TimeScale, UnscaledByDefault) {
  ::unsetenv("QEL_TIME_SCALE");
  EXPECT_EQ(tuvo::scaledMicros(30'000'000), 30'000'000);
  EXPECT_EQ(tuvo::scaledMicros(0), 0);
}

TEST(TimeScale, DividesAndNeverReachesZero) {
  ::setenv("QEL_TIME_SCALE", "1000", 1);
  EXPECT_EQ(tuvo::scaledMicros(30'000'000), 30'000);
  EXPECT_EQ(tuvo::scaledMicros(1), 1);
  EXPECT_EQ(tuvo::scaled(std::chrono::seconds(2)).count(), 2000);
}
