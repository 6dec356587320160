// The adapter init table builder: the entries' bytes as the service
// processor takes them (big-endian words), their validity, the location
// words, and the storage rules.
#include "MP_Regs.h"

#include <gtest/gtest.h>

#include "AdapterFixture.h"

namespace {

using namespace adaptertest;
using Bytes = std::vector<std::uint8_t>;

class MP_RegsTest : public AdapterTest {
 protected:
  // The 32 bytes of entry i.
  static Bytes entryBytes(const MP_Regs& t, unsigned i) {
    return Bytes(t.tableBytes() + 32 * i, t.tableBytes() + 32 * (i + 1));
  }
  static Bytes be64(std::uint64_t v) {
    Bytes b(8);
    orv::putBe64(b.data(), v);
    return b;
  }
};

TEST_F(MP_RegsTest, PhysicalIdOfNetworkOneEndpointFiveIsSentMostSignificantByteFirst) {
  network1();
  cabled(9, 1, 0, 2);
  EP_map().addToMap(sma(9, 1, 0), 5, 2);
  MP_Regs t(sma(9, 1, 0), TOD_SLAVE, 0, 7);
  t.sma_present_mask = 0x8000;
  ASSERT_EQ(t.getTblStorage(), 7 * 32);
  ASSERT_EQ(t.createAdapterConfigEntries(0, MP_Regs::kEpidFromMap, 0xfff), 7);

  const Bytes phys = entryBytes(t, 0);
  EXPECT_EQ(Bytes(phys.begin(), phys.begin() + 12), (Bytes{1, 2, 0, 1, 0, 0, 0, 2, 0, 0x02, 0xb0, 0x00}))
      << "valid, read-modify-write, mode 1, chip id 2, address 0x2b000";
  EXPECT_EQ(Bytes(phys.begin() + 16, phys.begin() + 24), (Bytes{0x10, 0x05, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(phys.begin() + 24, phys.end()), be64(0xffff000000000000ull));

  // MAC 0 and MAC 1 configuration A carry the location word in bits 20-51,
  // network 1 plane 0 included; the broadcast registers are written 0.
  const std::uint64_t loc = static_cast<std::uint64_t>(regLoc(sma(9, 1, 0).setNetwork(1))) << 20;
  for (unsigned i : {1u, 2u}) {
    const Bytes e = entryBytes(t, i);
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(e[1], 2);
    EXPECT_EQ(Bytes(e.begin() + 16, e.begin() + 24), be64(loc)) << i;
    EXPECT_EQ(Bytes(e.begin() + 24, e.end()), be64(0x000ffffffff00000ull));
  }
  const std::uint32_t broadcast[] = {0x28840, 0x28850, 0x28860, 0x28870};
  for (unsigned i = 3; i < 7; ++i) {
    const MP_Regs_Cmd_t r = t.entry(i);
    EXPECT_EQ(r.isValid, 1);
    EXPECT_EQ(r.cmd, 1);
    EXPECT_EQ(r.SCOMaddr, broadcast[i - 3]);
    EXPECT_EQ(r.regval, 0u);
    EXPECT_EQ(r.dataMask, 0u);
  }
}

TEST_F(MP_RegsTest, AnAdapterInCageNineteenCarriesThreeInBitsEightToEleven) {
  MP_Regs t(sma(6, 19, 2), TOD_SLAVE, 0, 7);
  t.sma_present_mask = 0x2000;
  ASSERT_GT(t.getTblStorage(), 0);
  ASSERT_EQ(t.createAdapterConfigEntries(2, 0xfff, 0xfff), 7);
  const MP_Regs_Cmd_t mac = t.entry(1);
  const std::uint32_t word = static_cast<std::uint32_t>(mac.regval >> 20);
  EXPECT_EQ((word >> 8) & 0xf, 3u);
  EXPECT_EQ((word >> 4) & 0xf, 0u);
  EXPECT_EQ((word >> 12) & 0xfff, 6u);
  EXPECT_EQ(word & 0xf, 2u);
  EXPECT_EQ(mac.chipID, 6u);
}

// Entries of absent adapters stay in the table with valid 0; a present
// adapter without a network or an endpoint id has an invalid Physical ID
// entry and six valid ones.
TEST_F(MP_RegsTest, ValidityFollowsPresenceNetworkAndEndpointId) {
  network1();
  cabled(9, 1, 0, 0);
  cabled(9, 1, 1, 0);
  EP_map().addToMap(sma(9, 1, 0), 3, 0);  // adapter 1 has no endpoint id
  MP_Regs t(sma(9, 1, 0), TOD_SLAVE, 0, 66);
  t.sma_present_mask = 0xc000 | 0x0800;          // 0, 1 and 4 (4 has no network)
  ASSERT_EQ(t.getTblStorage(), 66 * 32);
  for (unsigned c = 0; c < 8; ++c) ASSERT_EQ(t.createAdapterConfigEntries(c, MP_Regs::kEpidFromMap, 0xfff), 7);
  ASSERT_EQ(t.usedEntries(), 56u);
  for (unsigned c = 0; c < 8; ++c) {
    const bool present = c == 0 || c == 1 || c == 4;
    for (unsigned k = 0; k < 7; ++k) {
      const MP_Regs_Cmd_t r = t.entry(7 * c + k);
      EXPECT_EQ(r.chipID, MSG::ChipToDev(c)) << c << "/" << k;
      const bool valid = present && (k != 0 || c == 0);
      EXPECT_EQ(r.isValid, valid ? 1 : 0) << c << "/" << k;
    }
  }
  EXPECT_EQ(t.entry(0).getPhysEPid(), 3u);
  EXPECT_EQ(t.entry(0).getPhysNetwork(), 1u);
  // A full builder takes no more entries.
  MP_Regs small(sma(9, 1, 0), TOD_SLAVE, 0, 10);
  ASSERT_GT(small.getTblStorage(), 0);
  EXPECT_EQ(small.createAdapterConfigEntries(0, 0xfff, 0xfff), 7);
  EXPECT_EQ(small.createAdapterConfigEntries(1, 0xfff, 0xfff), 0);
  EXPECT_EQ(small.usedEntries(), 7u);
  MP_Regs none(sma(9, 1, 0), TOD_SLAVE, 0, 0);
  EXPECT_EQ(none.getTblStorage(), 0);
  EXPECT_EQ(none.createAdapterConfigEntries(0, 0xfff, 0xfff), 0);
}

}  // namespace
