/*
 * Compares the eight values that MltGeneration gives for a switch number with a table written out
 * by topology and switch range. A query needs generateMltEntries first and appends to the caller's
 * vector, so an invalid number or topology shows as nothing added. The broadcast registers and the
 * dump file are tested on their own generators, neither of which calls generateMltEntries
 * beforehand.
 */
#include "MltGeneration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using Values = std::vector<std::uint32_t>;

// Most rows hold one value for the first four places and another for the last four.
Values four(std::uint32_t low, std::uint32_t high) { return {low, low, low, low, high, high, high, high}; }

Values valuesOf(Topology_t t, std::uint16_t swt) {
  MltGeneration g(t);
  g.generateMltEntries();
  Values v;
  g.getMltEntry(swt, v);
  return v;
}

// The eight values of every switch number of every size class, as the
// board roles give them: (topology, first and last switch number, step, values).
struct Row {
  Topology_t t;
  // The range includes last. A step of 2 lets odd and even boards have separate rows, as in
  // TOP_256, where 1, 3, 5 and 7 have the two halves of 2, 4, 6 and 8 swapped.
  unsigned first, last, step;
  Values values;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> r = [] {
    std::vector<Row> out = {
        {TOP_16, 1, 64, 1, four(0x80000878, 0x8000FF80)},
        {TOP_32, 1, 64, 1, four(0x8010FC78, 0x8000FF80)},
        {TOP_48, 1, 64, 1, four(0x8010FD78, 0x8000FF80)},
        {TOP_64, 1, 2, 1, four(0x801F0000, 0x801F0000)},
        {TOP_64, 3, 64, 1, four(0x8010F780, 0x8000FF80)},
        {TOP_128, 1, 4, 1, four(0x801F8F80, 0x801F8F80)},
        {TOP_128, 5, 64, 1, four(0x8010F780, 0x8000FF80)},
        {TOP_256, 1, 7, 2, four(0x8010AF80, 0x80000FD0)},
        {TOP_256, 2, 8, 2, four(0x80000FD0, 0x8010AF80)},
        {TOP_256, 9, 12, 1, four(0x8010F500, 0x8000FF80)},
        {TOP_256, 17, 20, 1, four(0x8010F500, 0x8000FF80)},
        {TOP_256, 13, 16, 1, four(0x8010F280, 0x8000FF80)},
        {TOP_256, 21, 24, 1, four(0x8010F280, 0x8000FF80)},
        {TOP_512, 1, 15, 2, {0x8010FF80, 0x8010FF80, 0x8010FF80, 0x8010FF80, 0x80000FF8, 0x8010FF80, 0x8010FF80,
                             0x8010FF80}},
        {TOP_512, 2, 16, 2, {0x8010FF80, 0x8010FF80, 0x8010FF80, 0x80000FF8, 0x8010FF80, 0x8010FF80, 0x8010FF80,
                             0x8010FF80}},
    };
    // TOP_512 boards 17-48: pairs of boards share the values of 8 apart.
    const std::uint32_t lowOdd[2] = {0x8010FC00, 0x8010FA00}, lowEven[2] = {0x8010F900, 0x8010F880};
    // Indexed by k, the pair's place within its group of eight boards; both halves use the same
    // four values.
    const std::uint32_t high[4] = {0x80008F80, 0x80004F80, 0x80002F80, 0x80001F80};
    for (unsigned half = 0; half < 2; ++half)
      for (unsigned k = 0; k < 4; ++k)
        for (unsigned rep = 0; rep < 2; ++rep) {
          // Half 1, k 2, rep 1 gives 17 + 16 + 4 + 8 = 45, so boards 45 and 46 get the values of
          // 37 and 38. The loops make 16 pairs, which fill 17 to 48 without overlap.
          unsigned odd = 17 + 16 * half + 2 * k + 8 * rep;
          out.push_back({TOP_512, odd, odd, 1, four(lowOdd[half], high[k])});
          out.push_back({TOP_512, odd + 1, odd + 1, 1, four(lowEven[half], high[k])});
        }
    return out;
  }();
  return r;
}

TEST(MltGeneration, EverySwitchNumberOfEverySizeClass) {
  // Counts the switch numbers visited, so that a row dropped or shortened by mistake is noticed:
  // TOP_512, for example, must add 8 odd, 8 even and 32 single boards, 48 in all.
  unsigned checked = 0;
  for (const Row& r : rows())
    for (unsigned s = r.first; s <= r.last; s += r.step, ++checked)
      EXPECT_EQ(valuesOf(r.t, static_cast<std::uint16_t>(s)), r.values) << "topology " << r.t << " switch " << s;
  // Every valid switch number of TOP_256 and TOP_512 is covered once.
  EXPECT_EQ(checked, 64u * 3 + 64 + 64 + 24 + 48);
}

TEST(MltGeneration, OutsideTheValidRangeAndBeforeGenerationNothingIsAppended) {
  // 0 and 25 lie just outside the valid range 1 to 24, as 0 and 49 do for TOP_512 below.
  for (std::uint16_t s : {0, 25, 100}) EXPECT_TRUE(valuesOf(TOP_256, s).empty()) << s;
  for (std::uint16_t s : {0, 49}) EXPECT_TRUE(valuesOf(TOP_512, s).empty()) << s;
  EXPECT_TRUE(valuesOf(Topology_t(5), 1).empty());
  EXPECT_TRUE(valuesOf(TOP_0, 1).empty());

  MltGeneration never(TOP_16);
  Values v{7};
  never.getMltEntry(1, v);
  EXPECT_EQ(v, Values{7});

  // A second generation must replace the entries, not add to them: four remain, not eight.
  MltGeneration twice(TOP_16);
  twice.generateMltEntries();
  twice.generateMltEntries();
  EXPECT_EQ(twice.entries().size(), 4u);
  twice.getMltEntry(3, v);  // kept, the new values follow
  Values want{7};
  for (std::uint32_t x : four(0x80000878, 0x8000FF80)) want.push_back(x);
  EXPECT_EQ(v, want);
}

TEST(MltGeneration, BroadcastRegisters) {
  MltGeneration g(TOP_64);
  g.createBcastRegValue();
  EXPECT_EQ(g.getBcastReg(0), 0u);
  // This is bit 44, the number that the dump test below expects in decimal as 17592186044416.
  EXPECT_EQ(g.getBcastReg(1), 0x0000100000000000ULL);
  EXPECT_EQ(g.getBcastReg(7), 0x0000100000000000ULL);
}

TEST(MltGeneration, DumpFileInTheWorkingDirectory) {
  MltGeneration g(TOP_16);
  // No generate call comes before this: the dump has to make the entries and registers itself.
  ASSERT_EQ(g.dumpMltEntries(), 0);
  const std::string stars(46, '*');
  const std::string want = "\nBroadcast Reg. for Adapter port 0 0\n\nBroadcast Reg. for Adapter port 1 17592186044416\n\n" +
                           stars + "\nLevel: 1 Reg Value: 8000ff80\nLevel: 1 Reg Value: 10000000000000001111111110000000\n" +
                           stars + "\nLevel: 2 Reg Value: 80000878\nLevel: 2 Reg Value: 10000000000000000000100001111000\n" +
                           stars + "\n";
  // QEL_ROOT must be set and name the directory the test runs in, since the dump is written to the
  // working directory.
  EXPECT_EQ(orvtest::readFile(std::string(std::getenv("QEL_ROOT")) + "/MLTEntries.dump"), want);
}

}  // namespace
