/*
 * Checks that time values keep one normal form, with microseconds in 0 to 999999 and the sign
 * carried by the seconds, through construction, arithmetic, conversion and scaling.
 */
#include "TimeVal.h"

#include <gtest/gtest.h>

namespace {

struct Norm {
  long sec, usec, wantSec, wantUsec;
};

TEST(TimeVal, ConstructionNormalises) {
  // Seconds round downwards, not towards zero: -1500000 microseconds becomes -2 s plus 500000, and
  // 3 s with 7000001 becomes 10 s plus 1.
  const Norm cases[] = {
      {0, 1500000, 1, 500000},  {0, 1000000, 1, 0},         {5, -1, 4, 999999},
      {0, 999999, 0, 999999},   {0, -1500000, -2, 500000},  {3, 7000001, 10, 1},
      {-1, 0, -1, 0},           {0, -1000000, -1, 0},
  };
  for (const Norm& c : cases) {
    TimeVal t(c.sec, c.usec);
    EXPECT_EQ(t.sec(), c.wantSec) << c.sec << "," << c.usec;
    EXPECT_EQ(t.usec(), c.wantUsec) << c.sec << "," << c.usec;
    TimeVal s;
    // Assigning a raw timeval must normalise exactly as the constructor does.
    s.set(timeval{c.sec, c.usec});
    EXPECT_EQ(s, t);
  }
}

TEST(TimeVal, ArithmeticAndComparison) {
  TimeVal sum = TimeVal(2, 700000) + TimeVal(0, 400000);
  EXPECT_EQ(sum, TimeVal(3, 100000));
  TimeVal diff = TimeVal(2, 100000) - TimeVal(0, 400000);
  EXPECT_EQ(diff, TimeVal(1, 700000));
  // The result is minus half a second, stored as -1 s plus 500000 microseconds.
  TimeVal neg = TimeVal(1, 0) - TimeVal(1, 500000);
  EXPECT_EQ(neg.sec(), -1);
  EXPECT_EQ(neg.usec(), 500000);
  EXPECT_LT(neg, TimeVal(0, 0));
  EXPECT_LT(TimeVal(1, 5), TimeVal(1, 6));
  EXPECT_GT(TimeVal(2, 0), TimeVal(1, 999999));
  EXPECT_LE(TimeVal(0, 0), TimeVal());
  EXPECT_EQ(TimeVal::fromMicros(-1).toMicros(), -1);
  EXPECT_EQ(TimeVal::fromMicros(2500001), TimeVal(2, 500001));
}

TEST(TimeVal, SystemConversions) {
  timespec ts = TimeVal(1, 250);
  EXPECT_EQ(ts.tv_sec, 1);
  EXPECT_EQ(ts.tv_nsec, 250000);
  timeval tv = TimeVal(4, 2);
  EXPECT_EQ(tv.tv_sec, 4);
  EXPECT_EQ(tv.tv_usec, 2);
  EXPECT_GT(TimeVal::getCurTime().sec(), 1600000000);
}

TEST(TimeVal, ScaledByTheTimeScale) {
  // The test environment runs twenty times faster.
  EXPECT_EQ(tuvo::scaled(TimeVal(1, 0)), TimeVal(0, 50000));
  EXPECT_EQ(tuvo::scaled(TimeVal(0, 0)), TimeVal(0, 0));
  // One microsecond divided by 20 would truncate to zero; it stays at 1 so a short wait does not
  // turn into none.
  EXPECT_EQ(tuvo::scaled(TimeVal(0, 1)), TimeVal(0, 1));
}

}  // namespace
