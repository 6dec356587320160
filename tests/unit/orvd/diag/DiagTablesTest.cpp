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

TEST(DiagTables, ChipPortsMapToTheirRiserSlotAndPort) {
  struct Case {
    int chip, port, slot, riserPort;
  };
  const Case cases[] = {
      {3, 2, 1, 1}, {4, 1, 16, 2}, {0, 2, 9, 1}, {4, 0, 16, 1}, {0, 0, 10, 1}, {7, 3, 7, 2},
      {8, 0, -1, -1}, {0, 4, -1, -1}, {-1, 0, -1, -1}, {2, 7, -1, -1},
  };
  for (const Case& c : cases) {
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
  const Case cases[] = {{0x83, RC_WRAP_CARD}, {0x80, RC_OK}, {0x03, RC_NO_RISER}, {0x00, RC_NO_RISER},
                        {0xA3, RC_OK},        {0x81, RC_OK}, {0x42, RC_NO_RISER}};
  for (const Case& c : cases) EXPECT_EQ(decodeRiserType(c.id), c.rc) << std::hex << +c.id;
}

TEST(DiagTables, FirstErrorCaptureNamesTheHighestNamedBitOnly) {
  EXPECT_EQ(firstFecError(0x00000003u), nullptr);
  EXPECT_STREQ(firstFecError(0x82000000u), "LCRC Error");
  EXPECT_STREQ(firstFecError(0x02000000u), "Link Synchronization Failure Error");
  EXPECT_STREQ(firstFecError(0x00000020u), "TOD Error");
  EXPECT_EQ(firstFecError(0), nullptr);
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

TEST(DiagTables, DiagnosticRegisterWordNamesThePort) {
  EXPECT_EQ(diagStatWord(0), 0x80800000u);
  EXPECT_EQ(diagStatWord(1), 0x80400000u);
  EXPECT_EQ(diagStatWord(7), 0x80010000u);
}

TEST(DiagTables, ExtendedDataBlockIsFourteenAddressValueRecords) {
  std::vector<std::uint32_t> read(14, 0);
  for (std::size_t i = 0; i < 14; ++i) read[i] = 0x11110000u + kExtDataRead[i];
  read[3] = kNoValue;  // 0x06 unreadable: packed as 0
  std::uint8_t block[kExtDataSize];
  packExtData(read, block);
  const std::uint8_t order[14] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x31, 0x36, 0x0B, 0x0C, 0x0D, 0x0E};
  for (int k = 0; k < 14; ++k) {
    EXPECT_EQ(block[5 * k], order[k]);
    const std::uint32_t want = order[k] == 0x06 ? 0 : 0x11110000u + order[k];
    const std::uint32_t got = (std::uint32_t{block[5 * k + 1]} << 24) | (std::uint32_t{block[5 * k + 2]} << 16) |
                              (std::uint32_t{block[5 * k + 3]} << 8) | block[5 * k + 4];
    EXPECT_EQ(got, want) << "record " << k;
  }
}

TEST(DiagTables, SwitchEndFruNamesTheRiserOfThePort) {
  loc_id_t l = loc_id_t::make(1, 6, 4);
  const FRU_loc_id_t f = Diags::switchFru(l, 2);
  EXPECT_EQ(f.extRefCode(), 0x10604e42u);  // frame 1, cage 6, switch cage, riser, card 14 (slot 15), chip 4, port 2
}

TEST(DiagTables, AnAdapterTypeAloneIsNoNeighbour) {
  EXPECT_FALSE(Diags::present(loc_id_t{}));
  EXPECT_FALSE(Diags::present(loc_id_t{}.setType(1)));
  EXPECT_TRUE(Diags::present(loc_id_t{}.setType(1).setChip(1)));
  EXPECT_TRUE(Diags::present(loc_id_t::make(1, 1, 0)));
}

}  // namespace
