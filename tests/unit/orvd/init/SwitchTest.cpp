// The switch board object's shared parts: riser bytes, DCA error reports,
// the neighbour register check against the device database, the masked
// write reply and the send-enable write; the switch state table; the
// send-enable update lists.
#include "EventLog.h"
#include "SwitchFixture.h"
#include "SwitchState.h"
#include "SwitchUpdate.h"

using namespace swtest;
using devdb::status_t;

namespace {

TEST(SwitchRiser, DecodeRiserByte) {
  const struct {
    std::uint8_t byte, type;
  } cases[] = {{0x03, 5},   {0x1f, 5},   {0x83, 3},   {0xa3, 3},   {0x23, 128}, {0x43, 128}, {0xc3, 128},
               {0xe3, 128}, {0x80, 4},   {0x81, 2},   {0x82, 1},   {0xa0, 128}, {0x00, 128}, {0x84, 4},
               {0xc0, 128}, {0x01, 128}};
  for (const auto& c : cases) EXPECT_EQ(Switch::decodeRiserByte(c.byte), c.type) << std::hex << +c.byte;
}

TEST(SwitchRiser, LinkPredicatesAndRiserNumbers) {
  EXPECT_TRUE(Switch::switch2switchLink(3, 3));
  EXPECT_FALSE(Switch::switch2switchLink(4, 0));
  // These four calls share the arguments 6 and 1, so the board type alone decides: on an ISB the
  // link goes to another switch, on an NSB to an adapter. The two predicates give opposite answers
  // here.
  EXPECT_TRUE(Switch::switch2switchLink(ISB, 6, 1));
  EXPECT_FALSE(Switch::switch2switchLink(NSB, 6, 1));
  EXPECT_TRUE(Switch::switch2adapterLink(NSB, 6, 1));
  EXPECT_FALSE(Switch::switch2adapterLink(ISB, 6, 1));
  EXPECT_FALSE(Switch::switch2adapterLink(chip(1, 1, 5), 4));
  EXPECT_TRUE(Switch::onBoardLink(0, 7));
  EXPECT_EQ(riserNumber(0, 1), 10u);
  EXPECT_EQ(riserNumber(0, 2), 9u);
  EXPECT_EQ(riserNumber(3, 3), 1u);
  EXPECT_EQ(riserNumber(4, 0), 16u);
}

class SwitchBase : public SwitchTest {};

// Expected replies are counted for each pair of command and register, not kept as a set: two adds
// and one remove leave the pair findable, and the second remove takes the last one away.
TEST_F(SwitchBase, ExpectedRepliesCountEachRequest) {
  Switch s(context, chip(5, 2, 0));
  s.addACK(JWRITE, 0x1f);
  s.addACK(JWRITE, 0x1f);
  s.removeACK(JWRITE, 0x1f);
  EXPECT_TRUE(s.findACK(JWRITE, 0x1f));
  s.removeACK(JWRITE, 0x1f);
  s.removeACK(JWRITE, 0x1f);  // absent: nothing
  EXPECT_FALSE(s.findACK(JWRITE, 0x1f));
  EXPECT_EQ(s.port_ids_rcvd[0], kPortIdsUnset);
}

// Feeds DCApktError one error reply per row. The code comes back as the return value each time,
// but of these five only MSG_VPORT_DOWN touches the board: its state falls to S_FRAME_DOWN, and
// the chip and its port 3 both become unreachable.
TEST_F(SwitchBase, DcaPacketErrorByCode) {
  board(5, 2);
  struct Case {
    int rc;
    std::uint8_t status0;
    board_state_t state;
    status_t chip0;
  };
  const Case cases[] = {
      {MSG_DCA_ERR, 0x01, S_POWERED_ON, devdb::UNKNOWN},
      {MSG_UNKNOWN_REMOTE, 0x84, S_POWERED_ON, devdb::UNKNOWN},
      {MSG_HWSERVER_ERR, 0, S_POWERED_ON, devdb::UNKNOWN},
      {MSG_TIMEDOUT, 0, S_POWERED_ON, devdb::UNKNOWN},
      {MSG_VPORT_DOWN, 0, S_FRAME_DOWN, devdb::UNREACHABLE_ON_SERVICE_NETWORK},
  };
  for (const Case& c : cases) {
    devDB.setAllStatus(devdb::UNKNOWN);
    Switch s(context, chip(5, 2, 0));
    s.state = S_POWERED_ON;
    DCA_MSG m;
    m.returncode = c.rc;
    m.dca.status0 = c.status0;
    EXPECT_EQ(s.DCApktError(&m), c.rc);
    EXPECT_EQ(s.state, c.state) << c.rc;
    EXPECT_EQ(status(chip(5, 2, 0)), c.chip0) << c.rc;
    EXPECT_EQ(status(chip(5, 2, 0), 3), c.chip0) << c.rc;
  }
}

// The far port of port p is nibble p of the word, counted from the most significant end: for
// 0x01234567, port 3 is the word shifted right by 16 and cut to 4 bits, which is 3. The value 0xf
// comes back unfiltered; rejecting a port nibble such as 8 is left to checkNbrRcvd.
TEST_F(SwitchBase, NeighbourPortNibbles) {
  Switch s(context, chip(5, 2, 0));
  s.port_ids_rcvd[2] = 0x01234567;
  EXPECT_EQ(s.nbrPort(2, 0), 0u);
  EXPECT_EQ(s.nbrPort(2, 3), 3u);
  EXPECT_EQ(s.nbrPort(2, 7), 7u);
  s.port_ids_rcvd[2] = 0x000f0000;
  EXPECT_EQ(s.nbrPort(2, 3), 0xfu);
}

// The neighbour register check, one case per row: this end f5-2 chip c
// port p, the word the chip read, the far port in the port-id register.
TEST_F(SwitchBase, NeighbourCheckCases) {
  struct Case {
    const char* what;
    unsigned c, p;
    std::uint32_t word;
    unsigned farPort;
    status_t before;
    status_t after;   // this end's status afterwards
    bool linked;      // this end linked to (word, farPort) afterwards
  };
  const loc_id_t far = chip(7, 3, 2);
  const Case cases[] = {
      {"switch neighbour, receiver good", 0, 3, far.word, 0, devdb::RCVR_GOOD, devdb::RCVR_GOOD, true},
      {"frame 0 is not valid", 0, 3, loc_id_t::make(0, 3, 2).word, 0, devdb::RCVR_GOOD, devdb::UNKNOWN_NEIGHBOR, false},
      {"a switch word with cage 0 is not valid", 0, 3, loc_id_t::make(7, 0, 2).word, 0, devdb::RCVR_GOOD,
       devdb::UNKNOWN_NEIGHBOR, false},
      {"port nibble 8 is not valid", 0, 3, far.word, 8, devdb::RCVR_GOOD, devdb::UNKNOWN_NEIGHBOR, false},
      {"a port not receiving records nothing", 0, 3, far.word, 0, devdb::TIMING, devdb::TIMING, false},
      {"an adapter word with cage 0 is valid", 4, 1, sma(20, 0, 0).word, 0, devdb::RCVR_GOOD, devdb::RCVR_GOOD, true},
      {"linked to itself: wrapped", 2, 1, chip(5, 2, 2).word, 1, devdb::RCVR_GOOD, devdb::WRAPPED, true},
      {"another port of the same chip is no wrap", 2, 1, chip(5, 2, 2).word, 2, devdb::INITIALIZED,
       devdb::INITIALIZED, true},
  };
  for (const Case& c : cases) {
    devDB.clearTables();
    board(5, 2);
    board(7, 3);
    adapter(20, 0, 0);
    Switch s(context, chip(5, 2, 0));
    const loc_id_t me = chip(5, 2, c.c);
    setStatus(me, c.p, c.before);
    // Puts the far port where nbrPort looks for it. For port 3 the shift is 28 - 12 = 16, so far
    // port 8 becomes 0x00080000.
    s.port_ids_rcvd[c.c] = c.farPort << (28 - 4 * c.p);
    // The result is 0 for an invalid neighbour too, so the verdict has to be read from the port's
    // status and its link.
    EXPECT_EQ(s.checkNbrRcvd(c.c, c.p, c.word), 0) << c.what;
    EXPECT_EQ(status(me, c.p), c.after) << c.what;
    lnk_id_t n = nbr(me, c.p);
    EXPECT_EQ(sameChip(n.loc_id, loc_id_t(c.word)) && n.port == c.farPort, c.linked) << c.what;
    // Only the adapter behind a node port is handed on for its bring-in.
    EXPECT_EQ(s.node_links.size(), loc_id_t(c.word).type() == SMA ? 1u : 0u) << c.what;
  }
}

// The first row of NeighbourCheckCases reports the same neighbour with no link stored, and the
// port stays at RCVR_GOOD. Here the stored link agrees with the reported one, so the check moves
// the port to INITIALIZED and the far port with it, although this test never set a status there.
TEST_F(SwitchBase, IdenticalLinkInitialisesBothEnds) {
  board(5, 2);
  board(7, 3);
  link(chip(5, 2, 0), 3, chip(7, 3, 2), 0);
  setStatus(chip(5, 2, 0), 3, devdb::RCVR_GOOD);
  Switch s(context, chip(5, 2, 0));
  s.port_ids_rcvd[0] = 0;
  EXPECT_EQ(s.checkNbrRcvd(0, 3, chip(7, 3, 2).word), 0);
  EXPECT_EQ(status(chip(5, 2, 0), 3), devdb::INITIALIZED);
  EXPECT_EQ(status(chip(7, 3, 2), 0), devdb::INITIALIZED);
}

TEST_F(SwitchBase, ChangedLinkClearsTheStaleBackLinks) {
  board(5, 2);
  board(7, 3);
  // The database: this end (chip 0 port 3) to f7-3 chip 1 port 1; f7-3
  // chip 2 port 0 to f7-3 chip 3 port 0. The hardware: chip 0 port 3 to
  // f7-3 chip 2 port 0.
  link(chip(5, 2, 0), 3, chip(7, 3, 1), 1);
  link(chip(7, 3, 2), 0, chip(7, 3, 3), 0);
  setStatus(chip(5, 2, 0), 3, devdb::RCVR_GOOD);
  Switch s(context, chip(5, 2, 0));
  s.port_ids_rcvd[0] = 0;
  EXPECT_EQ(s.checkNbrRcvd(0, 3, chip(7, 3, 2).word), 0);
  // A zero word means no link. Two old partners must be cleared: f7-3 chip 1 port 1, which pointed
  // at this port, and f7-3 chip 3 port 0, which pointed at the chip now found here. Otherwise each
  // would name a partner that no longer names it back.
  EXPECT_TRUE(nbr(chip(7, 3, 1), 1).loc_id.word == 0);
  EXPECT_TRUE(nbr(chip(7, 3, 3), 0).loc_id.word == 0);
  EXPECT_TRUE(sameChip(nbr(chip(5, 2, 0), 3).loc_id, chip(7, 3, 2)));
  EXPECT_TRUE(sameChip(nbr(chip(7, 3, 2), 0).loc_id, chip(5, 2, 0)));
}

TEST_F(SwitchBase, NodePortAdaptersAreBroughtInOrPutBackInTheMap) {
  board(5, 2);
  adapter(20, 1, 0);
  adapter(20, 1, 1);
  Switch s(context, chip(5, 2, 0));
  setStatus(chip(5, 2, 5), 1, devdb::RCVR_GOOD);
  setStatus(chip(5, 2, 5), 2, devdb::RCVR_GOOD);
  s.port_ids_rcvd[5] = 0;
  // Adapter 0: no valid routes: brought in.
  EXPECT_EQ(s.checkNbrRcvd(5, 1, sma(20, 1, 0).word), 0);
  ASSERT_EQ(s.node_links.size(), 1u);
  const node_lnk_t& l = s.node_links.front();
  EXPECT_TRUE(sameChip(l.loc, sma(20, 1, 0)));
  EXPECT_TRUE(sameChip(l.sw_nbr_loc, chip(5, 2, 5)));
  // The queued entry names both chips but neither port, even though the port was an argument of
  // the check. Code that uses the entry must allow for kNotFilled.
  EXPECT_EQ(l.port, kNotFilled);
  EXPECT_EQ(l.sw_nbr_port, kNotFilled);
  EXPECT_EQ(l.lnkup_type, SMAEvent::SMA_NEW);
  // Adapter 1: valid routes and scratchpad: back in the endpoint map.
  devdb::loc_id_t a1 = sma(20, 1, 1);
  devDB.setRouteTableValid(a1, 1);
  devdb::SMAstate_t st;
  st.scn = 9;
  st.epid = 9;
  st.valid = 1;
  devDB.setScratchData(a1, st);
  s.clearNodeLinks();
  EXPECT_EQ(s.checkNbrRcvd(5, 2, sma(20, 1, 1).word), 0);
  EXPECT_TRUE(s.node_links.empty());
  std::uint16_t scn = 0, epid = 0;
  EXPECT_EQ(EP_map().getEPinfo(a1, scn, epid), 0);
  EXPECT_EQ(epid, 9);
}

TEST_F(SwitchBase, AnIsbNodeChipFacingAnNsbBringsNoAdapterIn) {
  board(5, 2);
  board(7, 3);
  Switch s(context, chip(5, 2, 0, ISB));
  setStatus(chip(5, 2, 6), 0, devdb::RCVR_GOOD);
  s.port_ids_rcvd[6] = 0x20000000;
  EXPECT_EQ(s.checkNbrRcvd(6, 0, chip(7, 3, 1).word), 0);
  EXPECT_TRUE(s.node_links.empty());
  EXPECT_TRUE(sameChip(nbr(chip(5, 2, 6), 0).loc_id, chip(7, 3, 1)));
}

TEST_F(SwitchBase, AnInitialisedAdapterLinkUsesTheDatabasesNeighbour) {
  board(5, 2);
  adapter(20, 1, 0);
  link(chip(5, 2, 4), 0, sma(20, 1, 0), 0);
  setStatus(chip(5, 2, 4), 0, devdb::INITIALIZED);
  Switch s(context, chip(5, 2, 0));
  s.port_ids_rcvd[4] = 0;
  // The word read carries just the adapter type, with frame, cage and chip all 0. Since the port
  // is already INITIALIZED, the check goes by the stored link to f20-1, so the port is not marked
  // UNKNOWN_NEIGHBOR and the adapter is not queued again.
  EXPECT_EQ(s.checkNbrRcvd(4, 0, loc_id_t::make(0, 0, 0, SMA).word), 0);
  EXPECT_EQ(status(chip(5, 2, 4), 0), devdb::INITIALIZED);
  EXPECT_TRUE(s.node_links.empty());
}

TEST_F(SwitchBase, ActiveNodePortsAreThoseWithANeighbour) {
  board(5, 2);
  adapter(20, 1, 0);
  Switch s(context, chip(5, 2, 0));
  EXPECT_EQ(s.getActiveNodePorts(4), 0);
  link(chip(5, 2, 4), 2, sma(20, 1, 0), 0);
  swdb::link(chip(5, 2, 4), 3, loc_id_t::make(0, 0, 0, SMA), 0);  // only a type: none
  // Ports count from the high bit, so port 2 is 0x80 >> 2 = 0x20. If the bare type stored for port
  // 3 counted as a neighbour, 0x10 would be added and the result would be 0x30.
  EXPECT_EQ(s.getActiveNodePorts(4), 0x20);
}

TEST_F(SwitchBase, SendEnableWriteCarriesThePortMask) {
  Switch s(context, chip(5, 2, 0));
  s.setEnablePortmask(0xff);
  s.updateSendEnables(0xf, 5);
  // The call changes the object itself: it was made for chip 0, and its location now names chip 5.
  EXPECT_EQ(s.locid.chip(), 5u);
  EXPECT_TRUE(s.findACK(JWRITE, R_ENABLES1F));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  auto* w = dynamic_cast<SwJtagWrite_MSG*>(out[0].get());
  ASSERT_NE(w, nullptr);
  // The chip mask is 1 << 5 = 0x20. The register value checked below joins both inputs, the port
  // mask 0xff in the high byte and the enables 0xf in the low byte, giving 0xff0f.
  EXPECT_EQ(w->dca.chipmask, 0x20);
  ASSERT_EQ(w->regvals[5].size(), 1u);
  EXPECT_EQ(w->regvals[5][0], tqx_register_t(0x1f, 0xff0f));
}

TEST_F(SwitchBase, MaskedWriteReplyRemovesOneEntryPerRegister) {
  board(5, 2);
  Switch s(context, chip(5, 2, 0));
  s.addACK(JWRITEM, 0x1f);
  s.addACK(JWRITEM, 0x1f);
  SwJtagMask_MSG good;
  good.dca.regcnt = 1;
  good.regvals[0].emplace_back(0x1f, 0);
  good.regvals[1].emplace_back(0x1f, 0);
  EXPECT_EQ(s.SwJtagMaskResp(&good), 0);
  EXPECT_FALSE(s.findACK(JWRITEM, 0x1f));

  s.addACK(JWRITEM, 0x1f);
  s.addACK(JWRITEM, 0x1f);
  SwJtagMask_MSG bad = good;
  bad.returncode = MSG_VPORT_DOWN;
  EXPECT_EQ(s.SwJtagMaskResp(&bad), 12);
  // The good reply above cleared both requests, one for each chip that listed the register. The
  // error reply lists the same two chips but takes off a single entry, so one of the two requests
  // remains.
  EXPECT_EQ(s.ackCount(JWRITEM), 1u);
  EXPECT_EQ(s.state, S_FRAME_DOWN);
}

// ---- switch state table ----------------------------------------------------

TEST(SwitchStateTable, BoardsMatchByFrameAndCage) {
  SwitchStates switches;
  const loc_id_t a = loc_id_t::make(901, 1, 0);
  EXPECT_FALSE(switches.handleErrors(a));
  EXPECT_FALSE(switches.IsInitialEnable(a));
  switches.setErrorHandling(a, true);  // unknown board: nothing added
  EXPECT_FALSE(switches.inSwitchMap(a));

  EXPECT_EQ(switches.SwitchDataSize(), 0u);
  switches.addSwitch(a);
  switches.addSwitch(loc_id_t::make(901, 1, 5, ISB, 1, 2));  // same board, other fields
  EXPECT_EQ(switches.SwitchDataSize(), 1u);
  EXPECT_TRUE(switches.IsInitialEnable(a));
  EXPECT_FALSE(switches.handleErrors(a));
  // Set through chip 7 of an ISB location and read back through chip 3: frame and cage alone are
  // the key. Cage 2 of the same frame is another board and answers false.
  switches.setErrorHandling(loc_id_t::make(901, 1, 7, ISB), true);
  switches.setInitialEnable(a, false);
  EXPECT_TRUE(switches.handleErrors(loc_id_t::make(901, 1, 3)));
  EXPECT_FALSE(switches.IsInitialEnable(a));
  EXPECT_FALSE(switches.handleErrors(loc_id_t::make(901, 2)));
  EXPECT_EQ(switches.getLoc(switches.getSwitchIndex(a)), a);
}

// A board that is not found gets the table size as its index, here 0, so the index must be
// compared with SwitchDataSize() before it is used. An empty table counts as done.
TEST(SwitchStateTable, EmptyTableIndexIsItsSize) {
  SwitchStates empty;
  EXPECT_EQ(empty.SwitchDataSize(), 0u);
  EXPECT_EQ(empty.getSwitchIndex(loc_id_t::make(999, 99)), 0u);
  EXPECT_TRUE(empty.initDone());
}

// SwitchStateMut holds the table's lock while it lives, and handleErrors takes that lock itself,
// so calling a table method inside such a scope ends the process. googletest runs the statement in
// a child process, and the DeathTest ending of the suite name makes it run before the other
// suites.
TEST(SwitchStateTableDeathTest, ANestedLockStopsTheDaemon) {
  SwitchStates switches;
  EXPECT_DEATH(
      {
        SwitchStateMut outer(switches);
        switches.handleErrors(loc_id_t::make(1, 1));
      },
      "lock of the switch state table failed");
}

// ---- send-enable update lists -------------------------------------------------

TEST(SwitchUpdates, IncludeMergesByChipAndKeepsTheFirstCecs) {
  swUpdateList list;
  swUpdate u(chip(2, 1, 5), 0x40);
  u.addCecLoc(sma(10, 1, 0));
  EXPECT_EQ(list.includeUpdate(u), 0u);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.swList[0].portMask, 0x40);

  swUpdate v(chip(2, 1, 5), 0x80);
  v.addCecLoc(sma(11, 1, 0));
  // The chip is already listed, so the index is 0 again and the masks are ORed: 0x40 | 0x80 =
  // 0xc0. The CEC location of v is not taken over; it enters the list only through the explicit
  // addCecLoc below.
  EXPECT_EQ(list.includeUpdate(v), 0u);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.swList[0].portMask, 0xc0);
  ASSERT_EQ(list.swList[0].CecLocs.size(), 1u);
  list.swList[0].addCecLoc(sma(11, 1, 0));
  EXPECT_EQ(list.swList[0].CecLocs.size(), 2u);
  list.swList[0].addCecLoc(sma(10, 1, 3));  // same CEC, another chip
  EXPECT_EQ(list.swList[0].CecLocs.size(), 2u);

  // Network and plane bits do not make another chip; another chip does.
  EXPECT_EQ(list.includeUpdate(swUpdate(loc_id_t::make(2, 1, 5, NSB, 1, 3), 0x01)), 0u);
  EXPECT_EQ(list.swList[0].portMask, 0xc1);
  EXPECT_EQ(list.includeUpdate(swUpdate(chip(2, 1, 6))), 1u);
  // The list holds chips 5 and 6, so a chip that is not found yields the list's size, 2, which is
  // no valid index into swList.
  EXPECT_EQ(list.locateSw(chip(2, 1, 7)), 2u);
  EXPECT_TRUE(list.swList[0].inPortMask(0));
  EXPECT_FALSE(list.swList[0].inPortMask(2));
}

TEST(SwitchUpdates, CopiesAreIndependent) {
  swUpdateList a;
  a.includeUpdate(swUpdate(chip(2, 1, 5), 0x40));
  a.swList[0].addCecLoc(sma(10, 1, 0));
  swUpdateList b = a;
  b.swList[0].addCecLoc(sma(11, 1, 0));
  EXPECT_EQ(a.swList[0].CecLocs.size(), 1u);
  EXPECT_EQ(b.swList[0].CecLocs.size(), 2u);
}

}  // namespace
