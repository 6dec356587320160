// Send-enable updates turned into switch events: the kinds and their
// requests, port masks, event numbers, links reported up, the merge of the
// IPL-ready CECs' updates, error reporting switched off for a CEC, and the
// adapters' error enables behind updated ports.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CSPInit.h"
#include "CSP_MSG.h"
#include "DCA_MSG.h"
#include "EP_map.h"
#include "InitCoreFixture.h"
#include "MsgTypes.h"
#include "Orv_MSG.h"
#include "SMAEvent.h"
#include "SwitchEvent.h"

using namespace coretest;

namespace {

loc_id_t swChip(unsigned frame, unsigned cage, unsigned chip) { return loc_id_t::make(frame, cage, chip, NSB); }
loc_id_t adapter(unsigned frame, unsigned cage, unsigned chip) { return loc_id_t::make(frame, cage, chip, SMA); }

class Updates : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    devDB.createDeviceAndLinkEntries(1, 2, 0);
  }
};

TEST_F(Updates, AnEmptyListMakesNoEvent) {
  std::vector<swUpdate> none;
  core->checkSwitchUpdates(none, 3);
  EXPECT_TRUE(core->SwEventList.empty());
  EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());
}

// Kind 3, ports 2 and 3 (0x30): reads, the error enables of both ports, and
// a link-up for recovery per port but the one past its error threshold.
// Mask bits of ports 4-7 (0x0f) ask for no per-port work.
TEST_F(Updates, KindThreeWritesErrorEnablesAndReportsLinksUp) {
  devdb::loc_id_t chip6 = swChip(1, 2, 6);
  devDB.setStatus(chip6, 3, devdb::ERROR_THRESHOLD_REACHED);
  swUpdate u(swChip(1, 2, 6), 0x30);
  u.addCecLoc(adapter(20, 1, 0));
  u.addCecLoc(adapter(20, 2, 0));
  std::vector<swUpdate> list{u};
  core->checkSwitchUpdates(list, 3);
  EXPECT_TRUE(list.empty());
  ASSERT_EQ(core->SwEventList.size(), 1u);
  const SwitchEvent& ev = core->SwEventList.front();
  EXPECT_EQ(ev.eventType, 3u);
  EXPECT_EQ(ev.sendEnablePortmask, 0x30);
  EXPECT_EQ(ev.CecNbrs.size(), 2u);
  EXPECT_TRUE(ev.OutstandingAcks());

  auto out = queued(OUTPUT_MSGQ);
  const int masks = countType(out, DCA_SWJTAGMASK);
  EXPECT_GT(masks, 0);
  EXPECT_EQ(masks % 2, 0);  // the same writes for each of the two ports
  EXPECT_GT(countType(out, DCA_SWJTAGREAD), 0);
  for (const auto& m : out) {
    EXPECT_EQ(m->hw.user1, 0x80);
    EXPECT_EQ(m->hw.user2, ev.EventCount);
  }
  auto recov = queued(RECOV_MSGQ);
  ASSERT_EQ(recov.size(), 1u);
  EXPECT_EQ(recov[0]->hw.msgtype, QV_SWITCHLINKUP);
  EXPECT_EQ(recov[0]->hw.loc, swChip(1, 2, 6));
  EXPECT_EQ(static_cast<Orv_MSG*>(recov[0].get())->port, 2u);
  EXPECT_NE(log().find("read send enables and neighbor info for f1-2 chip 6 portmask 30 on behalf of 2 CECS"),
            std::string::npos);

  std::vector<swUpdate> high{swUpdate(swChip(1, 2, 6), 0x0f)};
  core->checkSwitchUpdates(high, 3);
  out = queued(OUTPUT_MSGQ);
  EXPECT_EQ(countType(out, DCA_SWJTAGMASK), 0);
  EXPECT_TRUE(queued(RECOV_MSGQ).empty());
}

// Two updates of one chip make two events, numbered apart.
TEST_F(Updates, TwoUpdatesOfOneChipGetTheirOwnNumbers) {
  std::vector<swUpdate> list{swUpdate(swChip(1, 2, 5), 0x80), swUpdate(swChip(1, 2, 5), 0x40)};
  core->checkSwitchUpdates(list, 2);
  ASSERT_EQ(core->SwEventList.size(), 2u);
  EXPECT_NE(core->SwEventList.front().EventCount, core->SwEventList.back().EventCount);
  EXPECT_EQ(core->SwEventList.back().sendEnablePortmask, 0x40);
  EXPECT_EQ(countType(queued(OUTPUT_MSGQ), DCA_SWJTAGREAD), 2);
}

// Kind 5 reads receiver states, kind 6 writes node-port error enables, an
// unknown kind is logged and listed with nothing to wait for.
TEST_F(Updates, OtherKinds) {
  std::vector<swUpdate> five{swUpdate(swChip(1, 2, 4), 0x80)};
  core->checkSwitchUpdates(five, 5);
  EXPECT_EQ(countType(queued(OUTPUT_MSGQ), DCA_SWJTAGREAD), 1);
  std::vector<swUpdate> six{swUpdate(swChip(1, 2, 4), 0xc0)};
  core->checkSwitchUpdates(six, 6);
  EXPECT_GT(countType(queued(OUTPUT_MSGQ), DCA_SWJTAGMASK), 0);
  std::vector<swUpdate> odd{swUpdate(swChip(1, 2, 4), 0x80)};
  core->checkSwitchUpdates(odd, 9);
  EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());
  ASSERT_EQ(core->SwEventList.size(), 3u);
  EXPECT_FALSE(core->SwEventList.back().OutstandingAcks());
  EXPECT_NE(log().find("ORV_Init::checkSwitchUpdates: unknown operation type 9 for f1-2 chip 4"), std::string::npos);
}

TEST_F(Updates, MergingOrsMasksAndKeepsEachCecOnce) {
  swUpdateList a, b;
  swUpdate x(swChip(1, 2, 5), 0x80);
  x.addCecLoc(adapter(20, 1, 0));
  a.includeUpdate(x);
  swUpdate y(swChip(1, 2, 5), 0x20);
  y.addCecLoc(adapter(20, 1, 3));  // another adapter of the same CEC
  y.addCecLoc(adapter(20, 2, 0));
  b.includeUpdate(y);
  b.includeUpdate(swUpdate(swChip(1, 2, 6), 0x10));
  core->mergeSwitchUpdates(a);
  core->mergeSwitchUpdates(b);
  ASSERT_EQ(core->MergedList.swList.size(), 2u);
  EXPECT_EQ(core->MergedList.swList[0].portMask, 0xa0);
  EXPECT_EQ(core->MergedList.swList[0].CecLocs.size(), 2u);
  EXPECT_EQ(b.swList.size(), 2u);  // the argument is not changed
}

// Only CECs at IPL_READY or later whose updates are not gathered yet take
// part; their updates of one switch chip become one kind 2 event.
TEST_F(Updates, EnableNodePortsMergesTheIplReadyCecs) {
  EP_map ep;
  for (unsigned cage : {1u, 2u, 3u}) {
    const loc_id_t a = adapter(20, cage, 0);
    devDB.createSMAEntries(a);
    devdb::loc_id_t l = a, s = swChip(1, 2, 4);
    devDB.linkNeighbors(l, 0, s, cage - 1);
    ep.addInfoEntries(l, static_cast<std::uint16_t>(cage));
    tables.cecs.addCec(loc_id_t::make(20, cage));
    core->CSPInitList.emplace_back(context, loc_id_t::make(20, cage, 0, SMA));
  }
  tables.cecs.changeCecState(loc_id_t::make(20, 1), CecState::IPL_READY);
  tables.cecs.changeCecState(loc_id_t::make(20, 2), CecState::IPL_DOWNLOAD);
  tables.cecs.changeCecState(loc_id_t::make(20, 3), CecState::TABLES_LOCKED);
  core->enableNodePorts();
  EXPECT_TRUE(core->MergedList.swList.empty());
  ASSERT_EQ(core->SwEventList.size(), 1u);
  const SwitchEvent& ev = core->SwEventList.front();
  EXPECT_EQ(ev.eventType, 2u);
  EXPECT_EQ(ev.sendEnablePortmask, 0xc0);
  EXPECT_EQ(ev.CecNbrs.size(), 2u);
  auto it = core->CSPInitList.begin();
  EXPECT_TRUE(it->SendEnablesGathered);
  EXPECT_EQ(it->pendingSendEnables, 1u);
  EXPECT_FALSE(std::next(it, 2)->SendEnablesGathered);

  queued(OUTPUT_MSGQ);
  core->enableNodePorts();  // gathered once: nothing more
  EXPECT_EQ(core->SwEventList.size(), 1u);
  EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());
}

TEST_F(Updates, DisableSwitchErrorReporting) {
  core->disableSwitchErrorReporting(loc_id_t::make(20, 1, 0, SMA));
  EXPECT_TRUE(core->SwEventList.empty());
  EXPECT_NE(log().find("ORV_Init::disableSwitchErrorReporting entered - 0 SMAs found\n"), std::string::npos);

  for (unsigned chip : {0u, 1u}) {
    devdb::loc_id_t a = adapter(20, 2, chip);
    devDB.createSMAEntries(a);
  }
  devdb::loc_id_t a0 = adapter(20, 2, 0), s = swChip(1, 2, 7);
  devDB.linkNeighbors(a0, 0, s, 2);  // adapter 1 has no neighbour
  core->disableSwitchErrorReporting(loc_id_t::make(20, 2, 0, SMA));
  ASSERT_EQ(core->SwEventList.size(), 1u);
  EXPECT_EQ(core->SwEventList.front().eventType, 6u);
  EXPECT_TRUE(sameChip(core->SwEventList.front().locid, swChip(1, 2, 7)));
  EXPECT_GT(countType(queued(OUTPUT_MSGQ), DCA_SWJTAGMASK), 0);
  EXPECT_NE(log().find("ORV_Init::disableSwitchErrorReporting for f1-2 7 port 2\n"), std::string::npos);
}

// Each updated port that faces an adapter gets one adapter object writing
// its error enables; ports without one are passed over.
TEST_F(Updates, EnableAdapterErrors) {
  devdb::loc_id_t a = adapter(20, 1, 3), s = swChip(1, 2, 5);
  devDB.createSMAEntries(a);
  devDB.linkNeighbors(a, 0, s, 1);
  devdb::loc_id_t other = swChip(1, 2, 0);
  devDB.linkNeighbors(s, 3, other, 3);  // a switch behind port 3: no adapter
  // Port 2 has a link record without a neighbour; bit 0x08 is port 4.
  std::vector<swUpdate> list{swUpdate(swChip(1, 2, 5), 0x40 | 0x20 | 0x10 | 0x08)};
  core->enableAdapterErrors(list);
  ASSERT_EQ(core->SMAEventList.size(), 1u);
  EXPECT_TRUE(sameChip(core->SMAEventList.front().locid, adapter(20, 1, 3)));
  EXPECT_EQ(countType(queued(OUTPUT_MSGQ), CSP_ACCESSSCOMREG), 1);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_NE(log().find("ORV_Init::enableAdapterErrors: enable adapter errors for f20-1 sma 3\n"), std::string::npos);
}

}  // namespace
