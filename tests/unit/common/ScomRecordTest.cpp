// The SCOM command record: construction, copies, the bit readings of its
// 64-bit value and its big-endian wire form.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "LocId.h"
#include "MP_Regs_Cmd_t.h"

namespace {

// Checks a 32-byte command record whose 64-bit regval is read in several ways: as a location word,
// a physical id, a partner id, a time-of-day role or an oscillator setting. These readings share
// the same bits, so the order of the setters matters: some replace the whole value, while others
// add bits to what is there. The tests set a reading, check the getters and often the raw value
// too. toWire() and fromWire() move the whole record high byte first.
TEST(ScomRecord, NewRecordIsValidWithDeviceSelectAndZeroes) {
  MP_Regs_Cmd_t r;
  EXPECT_EQ(+r.isValid, 1);
  EXPECT_EQ(+r.chipSelectMode, SLCT_SMA_DEVID);
  EXPECT_EQ(+r.cmd, 0);
  EXPECT_EQ(+r.reserved1, 0);
  EXPECT_EQ(r.chipID, 0u);
  EXPECT_EQ(r.SCOMaddr, 0u);
  EXPECT_EQ(r.reserved2, 0u);
  EXPECT_EQ(r.regval, 0u);
  EXPECT_EQ(r.dataMask, 0u);
}

TEST(ScomRecord, AssignmentCopiesEveryField) {
  MP_Regs_Cmd_t a;
  // Fields get values other than their defaults, so that one left out of the assignment would show
  // up in the wire bytes.
  a.isValid = 0;
  a.setCmd(2);
  a.reserved1 = 3;
  a.chipSelectMode = SLCT_ENUM;
  a.chipID = 7;
  a.setAddr(0x1234);
  a.reserved2 = 9;
  a.regval = 0x1122334455667788ull;
  a.dataMask = 0xffff0000ffff0000ull;
  MP_Regs_Cmd_t b;
  b = a;
  std::uint8_t wa[32], wb[32];
  a.toWire(wa);
  b.toWire(wb);
  EXPECT_EQ(std::vector<std::uint8_t>(wa, wa + 32), std::vector<std::uint8_t>(wb, wb + 32));
}

TEST(ScomRecord, ChipIdIsTheAdapterDeviceNumber) {
  const struct {
    unsigned chip;
    // Chips 0 to 7 have device numbers with gaps between them; any larger chip tested gives 255.
    std::uint32_t id;
  } cases[] = {{0, 2}, {1, 3}, {2, 6}, {3, 7}, {4, 8}, {5, 9}, {6, 12}, {7, 13}, {8, 255}, {9, 255},
               {15, 255}};
  for (const auto& c : cases) {
    MP_Regs_Cmd_t r;
    r.setChipID(loc_id_t::make(1, 2, c.chip));
    EXPECT_EQ(r.chipID, c.id) << "chip " << c.chip;
  }
}

TEST(ScomRecord, LocationWordPacksAdapterUidAndReadsBack) {
  // An adapter keeps its uid times 16; getCage undoes it.
  MP_Regs_Cmd_t a;
  a.setLocid(loc_id_t::make(0x123, 5, 3, SMA, 1, 6));
  // The uid 5 is stored as 5 * 16 = 0x50 in bits 24 to 31.
  EXPECT_EQ((a.regval >> 24) & 0xff, 0x50u);
  EXPECT_EQ(a.getCage(), 5u);
  EXPECT_EQ(a.getFrame(), 0x123u);
  EXPECT_EQ(a.getChip(), 3u);
  EXPECT_EQ(a.getType(), 1u);
  EXPECT_EQ(a.getPlane(), 1u);
  EXPECT_EQ(a.getNetwork(), 6u);
  EXPECT_EQ(a.regval & 0xfffff, 0u) << "nothing below bit 20";
  EXPECT_EQ(a.regval >> 52, 0u) << "nothing above bit 51";

  MP_Regs_Cmd_t s;
  s.setLocid(loc_id_t::make(7, 5, 2, NSB));
  // A switch board keeps its uid unshifted. getCage() returns 5 here and for the adapter's 0x50,
  // so that byte alone does not settle the uid.
  EXPECT_EQ((s.regval >> 24) & 0xff, 0x05u);
  EXPECT_EQ(s.getCage(), 5u);

  MP_Regs_Cmd_t w;  // wide switch uid keeps all eight bits
  w.setLocid(loc_id_t::make(7, 0xab, 0, ISB));
  EXPECT_EQ(w.getCage(), 0xabu);
}

TEST(ScomRecord, LocationWordKeepsBitsAlreadySet) {
  MP_Regs_Cmd_t r;
  // Bits 63 and 0 lie outside the location word's bits 20 to 51, so setLocid() must leave them
  // alone.
  r.regval = 0x8000000000000001ull;
  r.setLocid(loc_id_t::make(1, 1, 1, NSB));
  EXPECT_EQ(r.regval & 0x8000000000000001ull, 0x8000000000000001ull);
  EXPECT_EQ(r.getFrame(), 1u);
}

TEST(ScomRecord, PhysicalIdCombinesNetworkAndEndpoint) {
  MP_Regs_Cmd_t r;
  r.setPhysNetwork(2);
  r.setPhysEPid(0x0123);
  EXPECT_EQ(r.getPhysNetwork(), 2u);
  EXPECT_EQ(r.getPhysEPid(), 0x123u);
  // The network takes the top four bits and the endpoint the twelve below: 2 and 0x123 make
  // 0x2123.
  EXPECT_EQ(r.regval, 0x2123000000000000ull);

  MP_Regs_Cmd_t n;
  n.setPhysNetwork(0x12);  // only the low four bits
  EXPECT_EQ(n.getPhysNetwork(), 2u);
  EXPECT_EQ(n.getPhysEPid(), 0u);
}

TEST(ScomRecord, PartnerIdOverwritesWhileTimeOfDayIdAdds) {
  MP_Regs_Cmd_t r;
  // Every bit of this old value must be gone after setPartnerLocData(), which replaces the whole
  // word.
  r.regval = 0xdeadbeefcafef00dull;
  r.setPartnerLocData();
  EXPECT_EQ(r.regval, 0x6031u);
  r.setPartnerAdapterId(0xabcd);
  EXPECT_EQ(r.regval, 0xabcdu);
  EXPECT_EQ(r.getPartnerAdapterId(), 0xabcdu);

  // The id reads back as 5 because the higher bit of 0x15 is dropped.
  r.set_id(0x15);
  EXPECT_EQ(r.get_id(), 5u);
  EXPECT_EQ(r.getTODmasterid(), 5u);
  EXPECT_EQ(r.getPartnerAdapterId(), 0xabcdu) << "set_id only adds the high bits";
  r.setPhysNetwork(2);
  // The network number shares the bits of the id and is added to them: 5 | 2 = 7.
  EXPECT_EQ(r.get_id(), 7u);
}

TEST(ScomRecord, TimeOfDayRoleIsBit63) {
  MP_Regs_Cmd_t r;
  EXPECT_TRUE(r.isTODslave());
  EXPECT_FALSE(r.isTODmaster());
  r.enableBackup();
  EXPECT_TRUE(r.isTODmaster());
  EXPECT_TRUE(r.isTODbackup());
  EXPECT_TRUE(r.isTODvalid());
  EXPECT_FALSE(r.isTODslave());
  // No bit set, bit 63 alone, all bits, and all but bit 63: exactly one of the two roles must hold
  // for each.
  for (std::uint64_t v : {0ull, 1ull << 63, ~0ull, 0x7fffffffffffffffull}) {
    r.regval = v;
    EXPECT_NE(r.isTODslave(), r.isTODmaster()) << std::hex << v;
  }
}

TEST(ScomRecord, OscillatorBit39) {
  MP_Regs_Cmd_t r;
  r.set_osc_config();
  EXPECT_EQ(r.regval, 1ull << 39);
  r.reset_osc_config();
  EXPECT_EQ(r.regval, 0u);
  // The argument is shifted up by 39, so 3 sets bits 39 and 40.
  r.set_osc_config(3u);
  EXPECT_EQ(r.regval, 3ull << 39);
}

TEST(ScomRecord, WireFormIsBigEndianAndRoundTrips) {
  MP_Regs_Cmd_t r;
  r.setCmd(2);
  r.chipID = 0x0000000d;
  r.setAddr(0x01020304);
  r.regval = 0x1112131415161718ull;
  r.dataMask = 0x2122232425262728ull;
  std::uint8_t w[32];
  r.toWire(w);
  // Four single bytes come first, then chip id, address and a reserved word of four bytes each,
  // then the value and the mask of eight each: 4 + 12 + 16 = 32.
  const std::vector<std::uint8_t> expected = {
      0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0d, 0x01, 0x02, 0x03,
      0x04, 0x00, 0x00, 0x00, 0x00, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
      0x17, 0x18, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};
  EXPECT_EQ(std::vector<std::uint8_t>(w, w + 32), expected);
  MP_Regs_Cmd_t back;
  back.fromWire(w);
  EXPECT_EQ(back.SCOMaddr, 0x01020304u);
  EXPECT_EQ(back.regval, 0x1112131415161718ull);
  EXPECT_EQ(back.dataMask, 0x2122232425262728ull);
  EXPECT_EQ(+back.cmd, 2);
}

}  // namespace
