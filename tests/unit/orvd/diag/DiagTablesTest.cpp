// The diagnostics' fixed decisions, each against the values the hardware
// rules give: riser slots of chip ports, riser id bytes, first-error names,
// the link-sync verdict, the diagnostic register word, the extended data
// block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DiagTables.h"
#include "Diags.h"

namespace {

using namespace diag;

// Ports pair up on a riser: in the rows below the riser port is port % 2 + 1, so ports 0 and 1 of
// chip 4 are riser ports 1 and 2 of slot 16.
TEST(DiagTables, ChipPortsMapToTheirRiserSlotAndPort) {
  struct Case {
    int chip, port, slot, riserPort;
  };
  // The last four rows are out of range and give -1 for both results. Chip 2 port 7 is among them:
  // a chip has ports 0 to 7, but only 0 to 3 lead to a riser.
  const Case cases[] = {
      {3, 2, 1, 1}, {4, 1, 16, 2}, {0, 2, 9, 1}, {4, 0, 16, 1}, {0, 0, 10, 1}, {7, 3, 7, 2},
      {8, 0, -1, -1}, {0, 4, -1, -1}, {-1, 0, -1, -1}, {2, 7, -1, -1},
  };
  for (const Case& c : cases) {
    // No row expects 0, so a result the mapping forgets to write shows up, for the out-of-range
    // rows too.
    int slot = 0, rport = 0;
    Diags::mapChipPortToJack(c.chip, c.port, slot, rport);
    EXPECT_EQ(slot, c.slot) << c.chip << "/" << c.port;
    EXPECT_EQ(rport, c.riserPort) << c.chip << "/" << c.port;
  }
}

TEST(DiagTables, RiserIdBytesTellRiserWrapCardAndEmptySlot) {
  struct Case {
    std::uint8_t id;
    int rc;
  };
  // Bit 0x80 decides whether a riser is there at all: 0x03, 0x00 and 0x42 lack it. 0xA3 ends in
  // the same two bits as the wrap card's 0x83 and is still an ordinary riser, so those two bits
  // alone do not make a wrap card.
  const Case cases[] = {{0x83, RC_WRAP_CARD}, {0x80, RC_OK}, {0x03, RC_NO_RISER}, {0x00, RC_NO_RISER},
                        {0xA3, RC_OK},        {0x81, RC_OK}, {0x42, RC_NO_RISER}};
  // The unary plus turns the id into an int; a std::uint8_t would be printed as a character.
  for (const Case& c : cases) EXPECT_EQ(decodeRiserType(c.id), c.rc) << std::hex << +c.id;
}

TEST(DiagTables, FirstErrorCaptureNamesTheHighestNamedBitOnly) {
  // Both bits set here have no name to report, so the result is null although the word is not
  // zero.
  EXPECT_EQ(firstFecError(0x00000003u), nullptr);
  // Two named bits are set, 0x80000000 and 0x02000000, and the higher one wins. The next line
  // shows the name the lower one has when alone.
  EXPECT_STREQ(firstFecError(0x82000000u), "LCRC Error");
  EXPECT_STREQ(firstFecError(0x02000000u), "Link Synchronization Failure Error");
  EXPECT_STREQ(firstFecError(0x00000020u), "TOD Error");
  EXPECT_EQ(firstFecError(0), nullptr);
  // Row r belongs to bit 0x80000000 >> r, so a row's place in the table is its meaning: row 6 is
  // 0x02000000 and row 26 is 0x20. A row inserted or dropped would shift the names of those after
  // it.
  for (int r = 0; r < 32; ++r) {
    EXPECT_EQ(FEC[r].mask, 0x80000000u >> r);
    EXPECT_STREQ(W_FEC[r].name, FEC[r].name);
    EXPECT_EQ(other_errors[r].mask, 0x80000000u >> r);
  }
  EXPECT_STREQ(FEC[27].name, "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");
  EXPECT_STREQ(other_errors[21].name, "TOD Ring Parity Error");
}

TEST(DiagTables, LinkSyncFailureOutranksADisabledLink) {
  struct Case {
    std::uint32_t r24, r03, r05, r1f;
    unsigned port;
    int rc;
  };
  // A port's bit is 0x8000 >> port, for example 0x1000 for port 3. It means a sync failure only
  // when set in both 0x24 and 0x05, and a disabled link when clear in 0x1f. The first row meets
  // both conditions, and the sync failure is what gets reported.
  const Case cases[] = {
      {0, 0x02000000u, 0, 0, 3, RC_LINK_SYNC},       // the first-error bit, link enable off too
      {0x1000u, 0, 0x1000u, 0xFF00u, 3, RC_LINK_SYNC},  // the port's bit in 0x24 and 0x05
      {0x0024u, 0, 0, 0xFF00u, 2, RC_OK},             // 0x24 without 0x05
      {0x2000u, 0, 0, 0xFF00u, 2, RC_OK},
      {0, 0, 0, 0xFE00u, 7, RC_LINK_DISABLED},         // port 7 is bit 0x0100
      {0, 0, 0, 0x7F00u, 0, RC_LINK_DISABLED},         // port 0 is bit 0x8000
      {0x0100u, 0, 0x0100u, 0xFF00u, 7, RC_LINK_SYNC},
      {0, 0, 0, 0xFF00u, 0, RC_OK},
  };
  for (const Case& c : cases)
    EXPECT_EQ(linkSyncVerdict(c.r24, c.r03, c.r05, c.r1f, c.port), c.rc) << std::hex << c.r24 << " " << c.r03;
}

// The word is 0x80000000 with 0x00800000 >> port added, so port 7 gives 0x00010000 in the lower
// half of the sum.
TEST(DiagTables, DiagnosticRegisterWordNamesThePort) {
  EXPECT_EQ(diagStatWord(0), 0x80800000u);
  EXPECT_EQ(diagStatWord(1), 0x80400000u);
  EXPECT_EQ(diagStatWord(7), 0x80010000u);
}

TEST(DiagTables, ExtendedDataBlockIsFourteenAddressValueRecords) {
  std::vector<std::uint32_t> read(14, 0);
  // Each value carries its own register address in the low byte, so a value packed under the wrong
  // address is noticed.
  for (std::size_t i = 0; i < 14; ++i) read[i] = 0x11110000u + kExtDataRead[i];
  read[3] = kNoValue;  // 0x06 unreadable: packed as 0
  std::uint8_t block[kExtDataSize];
  packExtData(read, block);
  // The order is fixed and not ascending: 0x31 and 0x36 stand between 0x0A and 0x0B. A record is
  // five bytes, the address and then the value with its high byte first, so register 0x03 becomes
  // 03 11 11 00 03 and fourteen records fill 70 bytes.
  const std::uint8_t order[14] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x31, 0x36, 0x0B, 0x0C, 0x0D, 0x0E};
  for (int k = 0; k < 14; ++k) {
    EXPECT_EQ(block[5 * k], order[k]);
    const std::uint32_t want = order[k] == 0x06 ? 0 : 0x11110000u + order[k];
    // The bytes are widened to unsigned before the shift; a byte promoted to int could be shifted
    // into the sign bit.
    const std::uint32_t got = (std::uint32_t{block[5 * k + 1]} << 24) | (std::uint32_t{block[5 * k + 2]} << 16) |
                              (std::uint32_t{block[5 * k + 3]} << 8) | block[5 * k + 4];
    EXPECT_EQ(got, want) << "record " << k;
  }
}

TEST(DiagTables, SwitchEndFruNamesTheRiserOfThePort) {
  // The code holds the card number, which is one less than the slot: slot 15 appears as the digit
  // e.
  loc_id_t l = loc_id_t::make(1, 6, 4);
  const FRU_loc_id_t f = Diags::switchFru(l, 2);
  EXPECT_EQ(f.extRefCode(), 0x10604e42u);  // frame 1, cage 6, switch cage, riser, card 14 (slot 15), chip 4, port 2
}

// Chip 0 is a valid chip, so presence cannot be judged by the chip number alone: frame 1, cage 1,
// chip 0 counts as present.
TEST(DiagTables, AnAdapterTypeAloneIsNoNeighbour) {
  EXPECT_FALSE(Diags::present(loc_id_t{}));
  EXPECT_FALSE(Diags::present(loc_id_t{}.setType(1)));
  EXPECT_TRUE(Diags::present(loc_id_t{}.setType(1).setChip(1)));
  EXPECT_TRUE(Diags::present(loc_id_t::make(1, 1, 0)));
}

TEST(DiagTables, ChipWrapConstantsFollowThePort) {
  struct Case {
    unsigned port;
    ChipWrapPort want;
  };
  // With b = 0x80 >> port, the keep mask clears b in all four bytes, and the start, run and stop
  // values carry b in the top byte. For port 5 b is 0x04, which gives 0xFBFBFBFB and 0x04800000.
  // The registers 0x94, 0x11F and 0x127 advance by one per port, while the receiver register
  // advances once per two ports: 0x0B + 5 / 2 = 0x0D.
  const Case cases[] = {
      {0, {0x0B, 0x00800000u, 0x94, 0x7F7F7F7Fu, 0x80800000u, 0x11F, 0x127, 0x00000000u, 0x80C00000u, 0x80000000u, 0x80}},
      {5, {0x0D, 0x00000080u, 0x99, 0xFBFBFBFBu, 0x04800000u, 0x124, 0x12C, 0x05000000u, 0x04C00000u, 0x04000000u, 0x04}},
      {7, {0x0E, 0x00000080u, 0x9B, 0xFEFEFEFEu, 0x01800000u, 0x126, 0x12E, 0x07000000u, 0x01C00000u, 0x01000000u, 0x01}},
  };
  for (const Case& c : cases) {
    const ChipWrapPort g = chipWrapPort(c.port);
    SCOPED_TRACE(c.port);
    EXPECT_EQ(g.rcvrReg, c.want.rcvrReg);
    EXPECT_EQ(g.timedMask, c.want.timedMask);
    EXPECT_EQ(g.nbrReg, c.want.nbrReg);
    EXPECT_EQ(g.keepMask, c.want.keepMask);
    EXPECT_EQ(g.startValue, c.want.startValue);
    EXPECT_EQ(g.configReg, c.want.configReg);
    EXPECT_EQ(g.patternReg, c.want.patternReg);
    EXPECT_EQ(g.firstWord, c.want.firstWord);
    EXPECT_EQ(g.runValue, c.want.runValue);
    EXPECT_EQ(g.stopValue, c.want.stopValue);
    EXPECT_EQ(g.resetBit, c.want.resetBit);
  }
  const std::vector<std::uint32_t> reads = chipWrapReads(0);
  // The size must hold before the fixed indexes below are used. The last three reads include the
  // port's own receiver and neighbour registers, 0x0B and 0x94 for port 0.
  ASSERT_EQ(reads.size(), 18u);
  EXPECT_EQ(reads[15], 0x0Bu);
  EXPECT_EQ(reads[16], 0x34u);
  EXPECT_EQ(reads[17], 0x94u);
}

TEST(DiagTables, BroadcastClearingTouchesBits16To25Only) {
  // The cleared bits are 0x03FF0000: of the upper half 0x1234 only the top six bits stay, which
  // leaves 0x1000.
  EXPECT_EQ(clearBroadcast(0x1234ABCDu), 0x1000ABCDu);
  EXPECT_EQ(clearBroadcast(0x0000FFFFu), 0x0000FFFFu);
  EXPECT_EQ(clearBroadcast(0xFFFFFFFFu), 0xFC00FFFFu);
  EXPECT_EQ(clearBroadcast(0x03FF0000u), 0u);
}

TEST(DiagTables, ChipPortResetBits) {
  // These are the same per-port bits that linkSyncVerdict looks for in register 0x1f.
  EXPECT_EQ(linkEnableBit(0), 0x8000u);
  EXPECT_EQ(fullDisableBit(0), 0x80000000u);
  EXPECT_EQ(linkEnableBit(7), 0x0100u);
  EXPECT_EQ(fullDisableBit(7), 0x01000000u);
}

TEST(DiagTables, AWrapFailsOnAnyChangedErrorWordOnly) {
  // The words start out non-zero on purpose: the verdict compares before with after, so old errors
  // do not fail a wrap, while a bit that disappears does.
  const std::uint32_t before[8] = {0x02000000u, 0, 0x8000u, 0, 0, 0, 0, 0x11u};
  std::uint32_t same[8], changed[8], cleared[8];
  std::memcpy(same, before, sizeof before);
  std::memcpy(changed, before, sizeof before);
  std::memcpy(cleared, before, sizeof before);
  changed[3] = 0x0100u;   // one word gains a bit
  cleared[2] = 0;         // a bit that clears
  EXPECT_EQ(wrapVerdict(before, same), RC_OK) << "unchanged non-zero words pass";
  EXPECT_EQ(wrapVerdict(before, changed), RC_WRAP);
  EXPECT_EQ(wrapVerdict(before, cleared), RC_WRAP);
}

using Regs = std::vector<tqx_register_t>;

// Builds the sender's expected tail: start value, configuration, eight pattern words all written
// to one register, then the run value. Only the first pattern word depends on the port. The lists
// are compared as vectors, so the order of the writes is checked as well.
Regs withPattern(std::uint32_t start, std::uint32_t config, std::uint32_t pattern, std::uint32_t first,
                 std::uint32_t run) {
  Regs r{{0x11E, start}, {config, 0x13006C4Bu}, {pattern, first}};
  for (std::uint32_t w : {0x000000FFu, 0xAB116733u, 0x877ABB43u, 0xDD5238B2u, 0x87BAEFFFu, 0xCC9378DCu, 0xCCBD276Au})
    r.push_back({pattern, w});
  r.push_back({0x11E, run});
  return r;
}

TEST(DiagTables, SelfTestListsOfBothSides) {
  // The saved words of registers 0x23 to 0x29. Masked for port 3, 0x12345678 becomes 0x02244668
  // and 0x10101010 becomes 0, while the zero word must stay zero.
  const std::uint32_t en[7] = {0xFFFFFFFFu, 0x12345678u, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x80808080u, 0x10101010u};
  auto enables = [&](std::uint32_t keep) {
    Regs r;
    for (std::uint32_t i = 0; i < 7; ++i) r.push_back({0x23 + i, en[i] & keep});
    return r;
  };
  auto join = [](Regs a, const Regs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Side 1 (the sender) on ports 0, 3 and 7.
  EXPECT_EQ(selfTestStartList(0, en, true), join(enables(0x7F7F7F7Fu), withPattern(0x80800000u, 0x11F, 0x127, 0, 0x80C00000u)));
  EXPECT_EQ(selfTestStartList(3, en, true),
            join(enables(0xEFEFEFEFu), withPattern(0x10800000u, 0x122, 0x12A, 0x03000000u, 0x10C00000u)));
  EXPECT_EQ(selfTestStartList(7, en, true),
            join(enables(0xFEFEFEFEu), withPattern(0x01800000u, 0x126, 0x12E, 0x07000000u, 0x01C00000u)));
  // Side 2 (the receiver) on port 5: the enables and bit 23 only.
  EXPECT_EQ(selfTestStartList(5, en, false), join(enables(0xFBFBFBFBu), Regs{{0x11E, 0x04800000u}}));

  Regs saved;
  for (std::uint32_t i = 0; i < 7; ++i) saved.push_back({0x23 + i, en[i]});
  // Stopping writes the stop value, the port's bit in 0x42 and a zero to 0x11E before the enables
  // return. They return unmasked, so the stop list needs the words as they were before the start
  // list masked them.
  EXPECT_EQ(selfTestStopList(0, en), join(Regs{{0x11E, 0x80000000u}, {0x42, 0x80}, {0x11E, 0}}, saved));
  EXPECT_EQ(selfTestStopList(3, en), join(Regs{{0x11E, 0x10000000u}, {0x42, 0x10}, {0x11E, 0}}, saved));
  EXPECT_EQ(selfTestStopList(7, en), join(Regs{{0x11E, 0x01000000u}, {0x42, 0x01}, {0x11E, 0}}, saved));
  // The stop list takes no side, so port 5, the receiver above, gets the same sequence as a
  // sender.
  EXPECT_EQ(selfTestStopList(5, en), join(Regs{{0x11E, 0x04000000u}, {0x42, 0x04}, {0x11E, 0}}, saved));
}

TEST(DiagTables, LineDecisionAndSwitchToAdapterRoute) {
  // Equal non-zero error captures pass; one changed second error capture of
  // side 2 fails.
  const std::uint32_t side1[8] = {0x02000000u, 0, 0x4000u, 0, 0, 0, 0, 0};
  std::uint32_t side2[8] = {0, 0, 0, 0, 0, 0, 0, 0}, side2After[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(wrapVerdict(side1, side1), RC_OK);
  EXPECT_EQ(wrapVerdict(side2, side2After), RC_OK);
  side2After[3] = 0x2000u;
  EXPECT_EQ(wrapVerdict(side2, side2After), RC_WRAP);

  std::uint8_t route[8];
  Diags::lineRoute(2, 1, route);
  EXPECT_EQ(std::vector<std::uint8_t>(route, route + 8), (std::vector<std::uint8_t>{2, 0xF0, 0, 0, 0, 0, 0, 1}));
  // The array still holds the previous route, so the zeros expected here prove that bytes 0 and 7
  // are written even when the arguments are zero.
  Diags::lineRoute(0, 0, route);
  EXPECT_EQ(std::vector<std::uint8_t>(route, route + 8), (std::vector<std::uint8_t>{0, 0xF0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
