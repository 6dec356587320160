// The bring-up context: a fresh one starts an empty bring-up, whatever an
// earlier one left in the tables it fills, in its shared tables or in its
// own bookkeeping.
#include <gtest/gtest.h>

#include "InitContext.h"
#include "InitGlobals.h"
#include "PktLib.h"
#include "ProcessTransport.h"

namespace {

TEST(InitContext, AFreshContextStartsAnEmptyBringUp) {
  initCoreStartup(orvtest::processTransport());
  loc_id_t adapter = loc_id_t::make(9, 1, 0, SMA);
  devdb::loc_id_t chip = loc_id_t::make(5, 1, 0, NSB);
  {
    InitContext first{InitContext::Fresh{}, orvtest::processTransport()};
    first.devDB.createDeviceAndLinkEntries(5, 1, 0);
    ASSERT_EQ(first.devDB.DeviceExists(chip), 0);
    ASSERT_EQ(first.EPmap.addToMap(adapter, 3, 7), 0);
    ASSERT_EQ(first.tables.todList.addToList(adapter, 1, TOD_MASTER), 0);
    first.tables.cecs.addCec(adapter);
    first.tables.switches.addSwitch(chip);
    first.initTODreads = false;
    first.TODMasterInitialized = true;
    first.TODGood = 2;
    first.TODBad = 1;
  }
  InitContext second{InitContext::Fresh{}, orvtest::processTransport()};
  EXPECT_EQ(second.devDB.DeviceExists(chip), DeviceDB::kNotFound);
  EXPECT_EQ(second.EPmap.getEPid(adapter), 0xfff);
  EXPECT_TRUE(second.tables.todList.getMembers().empty());
  EXPECT_FALSE(second.tables.cecs.inCecMap(adapter));
  EXPECT_EQ(second.tables.cecs.size(), 0u);
  EXPECT_FALSE(second.tables.switches.inSwitchMap(chip));
  EXPECT_TRUE(second.initTODreads);
  EXPECT_FALSE(second.TODMasterInitialized);
  EXPECT_EQ(second.TODGood, 0);
  EXPECT_EQ(second.TODBad, 0);
  // Its requests go out through a packet library of its own, not the
  // daemon's.
  EXPECT_NE(&second.pkt, &initTaskPkt());
}

}  // namespace
