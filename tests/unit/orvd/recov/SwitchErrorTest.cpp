// The switch error record: the 46-row table and the values derived from a
// row, the empty error and its masks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "RecovFixture.h"
#include "SwitchError.h"

namespace {

using recovtest::RecovFixture;

class SwitchErrorRecord : public RecovFixture {};

TEST_F(SwitchErrorRecord, TheTableHas46RowsWithOneFecBitPerPortRowAndOneSummaryBitPerChipByte) {
  ASSERT_EQ(SwitchError::errTable.size(), 46u);
  std::set<std::string> names;
  for (unsigned r = 0; r < SwitchError::kRows; ++r) {
    const SwitchErr& row = SwitchError::errTable[r];
    names.insert(row.name);
    if (r < 24) {
      EXPECT_EQ(row.FECmask, 0x80000000u >> r) << r;
      EXPECT_EQ(row.SECmask, 0) << r;
    } else {
      EXPECT_EQ(row.FECmask, r < 32 ? 0x80u : r < 40 ? 0x40u : 0x20u) << r;
      EXPECT_EQ(row.SECmask, 0x80u >> ((r - 24) % 8)) << r;
    }
  }
  EXPECT_EQ(names.size(), 46u) << "every row has a name of its own";
  EXPECT_STREQ(SwitchError::errTable[6].name, "Link Synchronization Failure Error");
  EXPECT_EQ(SwitchError::errTable[6].hotThresh, 9u);
  EXPECT_EQ(SwitchError::errTable[6].hotIntvl, 60u);
  EXPECT_EQ(SwitchError::errTable[11].pol, HARDWARE);
  EXPECT_EQ(SwitchError::errTable[45].SECmask, 0x04);
}

TEST_F(SwitchErrorRecord, RegistersBitPositionsAndEventIds) {
  struct Case {
    unsigned row, port, reg, pos;
    std::uint32_t id;
  };
  const Case cases[] = {
      {9, 0, 6, 8, 0xBB200608u},    // Missing Tail Flit Error
      {9, 7, 6, 15, 0xBB20060Fu},
      {1, 3, 4, 11, 0xBB20040Bu},   // LCRC Threshold Error
      {7, 2, 5, 0x1A, 0xBB20051Au},
      {40, 0, 10, 16, 0xBB100A10u}, // TOD - TOD Parity Error
      {45, 0, 10, 21, 0xBB100A15u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(SwitchError::secRegister(c.row), c.reg);
    EXPECT_EQ(SwitchError::secBitPosition(c.row, c.port), c.pos);
    EXPECT_EQ(SwitchError::eventIdentifier(c.row, c.port), c.id);
  }
}

TEST_F(SwitchErrorRecord, ANewErrorIsChipZeroWithoutAMessageAndItsMasksFollowTheLinkEnd) {
  SwitchError e(*unit);
  EXPECT_EQ(e.getChipMask(), 1);
  EXPECT_EQ(e.getFECbits(), 0u);
  EXPECT_EQ(e.getMsg(), nullptr);
  EXPECT_EQ(e.getErrorType(), SWITCH_ERROR);
  EXPECT_EQ(e.getPolicy(), IGNORE);
  EXPECT_EQ(e.getLogThreshold(), 1u);
  EXPECT_EQ(SwitchError::getChipMask(lnk_id_t{loc_id_t::make(1, 1, 5), 0}), 0x20);
  EXPECT_EQ(e.getChipMask(), 1) << "asking does not store";
  e.setPortMask(lnk_id_t{loc_id_t::make(1, 1, 5), 7});
  EXPECT_EQ(e.getPortMask(), 0x01);
  e.setMsgByte(3, 7);  // no message: nothing happens
}

}  // namespace
