// The adapter object: expected replies, its configuration registers and
// error enables (the SCOM records it sends), and the bring-in of a new
// adapter with its window, table rewrites and hand-over to routing.
#include "SMAEvent.h"

#include <gtest/gtest.h>

#include "AdapterFixture.h"
#include "CSPInit.h"
#include "Orv_MSG.h"

namespace {

using namespace adaptertest;

// Tests call a method of the adapter object, take what it queued with sent() and compare the
// messages field by field. Replies are built by hand and passed to the response methods, so each
// step from request to reply is driven by the test.
class SMAEventTest : public AdapterTest {
 protected:
  // The SCOM records of the one request queued.
  static std::vector<MP_Regs_Cmd_t> scomSent(std::uint8_t* user1 = nullptr, std::uint8_t* user2 = nullptr) {
    auto out = sent();
    EXPECT_EQ(out.size(), 1u);
    // EXPECT_EQ does not stop the function, and ASSERT_EQ cannot be used in one that returns a
    // value. The explicit return keeps out[0] from being read on an empty list; the null check
    // below does the same for the cast.
    if (out.size() != 1) return {};
    auto* m = dynamic_cast<SCOMRegister_MSG*>(out[0].get());
    EXPECT_NE(m, nullptr);
    if (m == nullptr) return {};
    if (user1) *user1 = m->hw.user1;
    if (user2) *user2 = m->hw.user2;
    return m->scomlist;
  }
  struct Cmd {
    std::uint32_t chip, cmd, addr;
    std::uint64_t value, mask;
  };
  // Returns void so that ASSERT_EQ may end it when the sizes differ, before the loop indexes
  // `got`.
  static void expectCmds(const std::vector<MP_Regs_Cmd_t>& got, const std::vector<Cmd>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(got[i].isValid, 1);
      EXPECT_EQ(got[i].chipSelectMode, 1);
      EXPECT_EQ(got[i].chipID, want[i].chip);
      EXPECT_EQ(got[i].cmd, want[i].cmd);
      EXPECT_EQ(got[i].SCOMaddr, want[i].addr);
      EXPECT_EQ(got[i].regval, want[i].value);
      EXPECT_EQ(got[i].dataMask, want[i].mask);
    }
  }
  // Widened to 64 bits before the shift, as the result reaches bit 51: the mask 0x000ffffffff00000
  // covers the 32 bits from 20 up.
  static std::uint64_t locBits(loc_id_t l) { return static_cast<std::uint64_t>(regLoc(l)) << 20; }
};

TEST_F(SMAEventTest, ExpectedRepliesAndDeletion) {
  SMAEvent e(context, sma(9, 1, 3));
  EXPECT_EQ(e.eventId, 3);
  e.addACK(SMAEvent::TBL_OPEN, 7);
  // The same expected reply is held twice, so one removal still leaves one outstanding.
  e.addACK(SMAEvent::TBL_OPEN, 7);
  e.removeACK(SMAEvent::TBL_OPEN, 7);
  EXPECT_TRUE(e.OutstandingAcks());
  e.removeACK(SMAEvent::TBL_OPEN, 4);  // none such: no change
  EXPECT_TRUE(e.findACK(SMAEvent::TBL_OPEN, 7));
  e.removeACK(SMAEvent::TBL_OPEN, 7);
  EXPECT_FALSE(e.OutstandingAcks());
  e.setEventType(SMAEvent::SMA_RECABLE);
  EXPECT_FALSE(e.canDelete()) << "a recabled adapter waits for its bring-in";
  e.eventInProgress = true;
  EXPECT_TRUE(e.canDelete());
  e.setEventType(SMAEvent::SMA_NEW);
  e.eventInProgress = false;
  EXPECT_TRUE(e.canDelete());
}

// Adapter 5, partner 4 (chip ids 9 and 8): the adapter's endpoint id is
// its scn, the partner's is the endpoint map's.
TEST_F(SMAEventTest, ConfigRegistersOfAdapterFiveAndItsPartner) {
  network1();
  cable(sma(9, 1, 5), 2, 5, 1);  // plane 2 (network plane 1): scn 16 + 4 + 1
  cable(sma(9, 1, 4), 1, 5, 1);  // plane 1: scn 5
  EP_map().addToMap(sma(9, 1, 4), 5, 5);
  SMAEvent e(context, sma(9, 1, 5));
  ASSERT_EQ(e.writeConfigRegs(), 0);
  std::uint8_t u1 = 0, u2 = 0;
  // The register carries the location with its network and plane filled in, so the expected value
  // needs both set before it is packed.
  const loc_id_t self = sma(9, 1, 5).setNetwork(1).setPlane(1);
  // In the first value the network is in the top four bits and the endpoint id in the twelve
  // below. The two writes to 0x225010 cross over: the adapter is told its partner's id, 5, and the
  // partner is told the adapter's, 21.
  expectCmds(scomSent(&u1, &u2), {
                                     {9, 2, 0x2b000, (1ull << 60) | (21ull << 48), 0xffff000000000000ull},
                                     {9, 2, 0x23000, locBits(self), 0x000ffffffff00000ull},
                                     {9, 2, 0x225000, 0x6031, 0xffff},
                                     {9, 1, 0x225010, 5, 0xfff},
                                     {8, 2, 0x225000, 0x6031, 0xffff},
                                     {8, 1, 0x225010, 21, 0xfff},
                                 });
  EXPECT_EQ(u1, 0x10) << "the reply is only traced";
  EXPECT_EQ(u2, 5);
  EXPECT_FALSE(e.OutstandingAcks());
  std::uint16_t epid = 0;
  devDB.getEPid(sma(9, 1, 5), epid);
  EXPECT_EQ(epid, 21);
}

TEST_F(SMAEventTest, AnUnknownPartnerGetsNoIdButItsCommandsAllTheSame) {
  network1();
  cable(sma(9, 1, 0), 1, 4, 2);  // scn 2; adapter 1 not in the database
  SMAEvent e(context, sma(9, 1, 0));
  ASSERT_EQ(e.writeConfigRegs(), 0);
  auto cmds = scomSent();
  ASSERT_EQ(cmds.size(), 6u);
  // With no id known for the partner, the twelve bits of the field are all set; the partner's own
  // command still carries this adapter's id, 2.
  EXPECT_EQ(cmds[3].regval, 0xfffu);
  EXPECT_EQ(cmds[4].chipID, 3u);
  EXPECT_EQ(cmds[5].chipID, 3u);
  EXPECT_EQ(cmds[5].regval, 2u);
}

TEST_F(SMAEventTest, ATakenScnGivesAnotherEndpointIdEverywhere) {
  network1();
  cable(sma(9, 1, 0), 1, 4, 2);
  cable(sma(9, 2, 0), 1, 4, 3);
  EP_map().addToMap(sma(9, 2, 0), 2, 3);  // another adapter holds 2
  SMAEvent e(context, sma(9, 1, 0));
  ASSERT_EQ(e.writeConfigRegs(), 0);
  auto cmds = scomSent();
  ASSERT_EQ(cmds.size(), 6u);
  // Cuts out the twelve id bits and leaves the network above them. The test does not fix which id
  // is chosen, but it has to be the same in the register, at the partner and in the database.
  const std::uint64_t other = (cmds[0].regval >> 48) & 0xfff;
  EXPECT_NE(other, 2u);
  EXPECT_EQ(cmds[5].regval, other) << "the partner learns the id the adapter got";
  std::uint16_t epid = 0;
  devDB.getEPid(sma(9, 1, 0), epid);
  EXPECT_EQ(epid, other);
}

TEST_F(SMAEventTest, ConfigRegisterRefusalsSendNothing) {
  network1();
  // No network: an adapter that is cabled nowhere.
  devDB.createSMAEntries(sma(9, 1, 0));
  EXPECT_EQ(SMAEvent(context, sma(9, 1, 0)).writeConfigRegs(), 1);
  // Every endpoint id of the network taken.
  cable(sma(9, 1, 1), 2, 4, 0);
  const unsigned ids = DeviceDB().maxEndpoints(1);
  // The ids are taken by adapters of frames 20 and up, so none of these entries belongs to the
  // adapter under test in frame 9.
  for (unsigned k = 0; k < ids; ++k) EP_map().addToMap(sma(20 + k, 1, 0).setNetwork(1), k, k);
  EXPECT_EQ(SMAEvent(context, sma(9, 1, 1)).writeConfigRegs(), 10);
  // Nothing drained the queue in between, so this one check covers both refusals.
  EXPECT_TRUE(sent().empty());
  std::uint16_t scn = 0, epid = 0;
  EXPECT_EQ(EP_map().getEPinfo(sma(9, 1, 1), scn, epid), EP_map::kUnknown);
}

TEST_F(SMAEventTest, ErrorEnablesAreFourWritesAwaited) {
  SMAEvent e(context, sma(9, 1, 2));
  e.enableSmaErrors();
  std::uint8_t u1 = 0, u2 = 0;
  auto cmds = scomSent(&u1, &u2);
  expectCmds(cmds, {
                       {6, 1, 0x2e040, 0xffff5fffffffffffull, ~0ull},
                       {6, 1, 0x2e060, 0xffff5fffffffffffull, ~0ull},
                       {6, 1, 0x2f040, 0x0c183fff0c183fffull, ~0ull},
                       {6, 1, 0x2f060, 0xae1f3fffae1f3fffull, ~0ull},
                   });
  // This tag marks a request whose reply is awaited, unlike the 0x10 of the configuration
  // registers, which leaves no expected reply behind.
  EXPECT_EQ(u1, 0x80);
  EXPECT_EQ(u2, 2);
  EXPECT_TRUE(e.OutstandingAcks());
  auto r = reply<SCOMRegister_MSG>(e.locid, 0x80);
  // The reply carries back the four commands that were sent, and one call then clears the expected
  // replies.
  r.scomlist = cmds;
  e.SCOMregResp(&r);
  EXPECT_FALSE(e.OutstandingAcks()) << "the reply settles all four";
}

// The bring-in of adapter 3: registers, one window request; on the grant
// its seven init table entries at 0x2c0, its scratchpad entry at 24, the
// switch update and QV_SMALINKUP. A second call does nothing.
TEST_F(SMAEventTest, BringInOnceThenTablesUpdateAndRoutingOnTheGrant) {
  network1();
  cable(sma(9, 1, 3), 2, 6, 2);
  tables.cecs.addCec(sma(9, 1, 0));
  // The CEC is registered and set to IPL_READY before the bring-in; the window use checked below
  // is counted on it.
  tables.cecs.changeCecState(sma(9, 1, 0), CecState::IPL_READY);
  SMAEvent e(context, sma(9, 1, 3));
  e.setEventType(SMAEvent::SMA_RECABLE);
  e.bringInNewSMA();
  e.bringInNewSMA();
  auto out = sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->hw.msgtype, CSP_ACCESSSCOMREG);
  EXPECT_EQ(out[1]->hw.msgtype, CSP_BEGINDOWNLOAD);
  EXPECT_EQ(+out[1]->hw.user1, 0x80);
  EXPECT_EQ(+out[1]->hw.user2, 3);
  // The event type is still SMA_RECABLE, so this holds because the bring-in has marked the event
  // as in progress.
  EXPECT_TRUE(e.canDelete());
  EXPECT_TRUE(e.downloadWindowOpened);
  EXPECT_EQ(tables.cecs.getWindowUseCount(e.locid), 1);

  auto grant = reply<CspBeginDownload_MSG>(e.locid, 0x80);
  e.CspBeginDownloadResp(&grant);
  out = sent();
  ASSERT_EQ(out.size(), 6u);
  // The bytes read as table 4, offset 0x2c0 and length 0xe0. Seven entries of 32 bytes make 224,
  // or 0xe0.
  EXPECT_EQ(data(*out[0]), (std::vector<std::uint8_t>{0, 0, 0, 4, 0, 0, 0x02, 0xc0, 0, 0, 0, 0xe0, 0x81}));
  EXPECT_EQ(out[1]->hw.length, 8 + 12 + 0xe0);
  EXPECT_EQ(+out[2]->hw.user1, 0x88);
  // Table 7 has entries of 8 bytes, so chip 3 starts at 3 * 8 = 24.
  EXPECT_EQ(data(*out[3]), (std::vector<std::uint8_t>{0, 0, 0, 7, 0, 0, 0, 24, 0, 0, 0, 8, 0x81}));
  // Skips the 8 command bytes and the 12 bytes of table, offset and length. The two ids inside the
  // entry have their low byte first.
  const std::vector<std::uint8_t> entry(out[4]->payloadBytes() + 20, out[4]->payloadBytes() + 28);
  EXPECT_EQ(entry, (std::vector<std::uint8_t>{26, 0, 26, 0, 1, 1, 0, 0})) << "scn 16+8+2, epid = scn, network 1, valid";
  ASSERT_EQ(e.switchUpdates.size(), 1u);
  // The bit is 0x80 shifted right by the last argument of cable(): 2 gives 0x20 here, and 0 gives
  // 0x80 in the send enable test.
  EXPECT_EQ(e.switchUpdates.swList[0].getPortmask(), 0x20);
  auto route = orvtest::drain(ROUTE_MSGQ);
  ASSERT_EQ(route.size(), 1u);
  EXPECT_EQ(route[0]->hw.msgtype, QV_SMALINKUP);
  EXPECT_EQ(route[0]->hw.loc.chip(), 3u);
  EXPECT_TRUE(e.downloadWindowOpened) << "the window stays for routing's downloads";
}

// A refused window writes nothing, posts nothing and gives its use back;
// on a backup the grant changes nothing, not even the expected replies.
TEST_F(SMAEventTest, ARefusedWindowOrABackupWritesNothing) {
  network1();
  cable(sma(9, 3, 1), 2, 4, 1);
  tables.cecs.addCec(sma(9, 3, 0));
  tables.cecs.changeCecState(sma(9, 3, 0), CecState::IPL_READY);
  SMAEvent e(context, sma(9, 3, 1));
  e.bringInNewSMA();
  // Discards the bring-in's own requests, so that the later check sees just what the two replies
  // caused.
  sent();
  ASSERT_EQ(tables.cecs.getWindowUseCount(e.locid), 1);

  ORV_Glob::setSNM(false);
  auto grant = reply<CspBeginDownload_MSG>(e.locid, 0x80);
  e.CspBeginDownloadResp(&grant);
  // The grant was ignored on the backup, so the reply is still expected and the refusal below can
  // settle it.
  EXPECT_TRUE(e.findACK(SMAEvent::BEGIN_DLOAD, 8));
  // The role is a global setting, and the refusal that follows has to be handled as on the master.
  ORV_Glob::setSNM(true);

  auto refused = reply<CspBeginDownload_MSG>(e.locid, 0x80, MSG_CSP_ERR, 0x11);
  e.CspBeginDownloadResp(&refused);
  EXPECT_FALSE(e.OutstandingAcks());
  EXPECT_FALSE(e.downloadWindowOpened);
  EXPECT_EQ(tables.cecs.getWindowUseCount(e.locid), 0);
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->hw.msgtype, CSP_ENDDOWNLOAD) << "the window's last user tells the CSP it ends";
  EXPECT_TRUE(orvtest::drain(ROUTE_MSGQ).empty());
  EXPECT_TRUE(e.switchUpdates.empty());
}

TEST_F(SMAEventTest, AnAdapterWithoutASwitchNeighbourGetsNoSwitchUpdate) {
  network1();
  cable(sma(9, 1, 0), 1, 4, 0);
  EP_map().addToMap(sma(9, 1, 0), 0, 0);
  // Chip 1 has database entries and, from the next line, an endpoint id, but no cable() call gives
  // it a switch.
  devDB.createSMAEntries(sma(9, 1, 1));
  EP_map().addToMap(sma(9, 1, 1).setNetwork(1), 1, 1);
  CSPInit c(context, 0, 0, SMA, 9, 1);
  c.gatherSendEnableUpdates();
  EXPECT_TRUE(c.nodePortsEnabled());
  ASSERT_EQ(c.switchUpdates.size(), 1u) << "chip 1 has an endpoint id but no switch";
  EXPECT_EQ(c.getPendingSendEnables(), 1u);
  EXPECT_EQ(c.switchUpdates.swList[0].getPortmask(), 0x80);
}

}  // namespace
