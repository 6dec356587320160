// The switch event object in-process: riser changes, link-ups and the event
// reads, the read, masked-write and write replies, the error-enable writes,
// and the neighbour verification after a link came up (switches and
// adapters), against the device database, the CEC state table and the
// endpoint map; requests and notices are taken off the queues.
#include "CecStates.h"
#include "DCA_ASYNC_MSG.h"
#include "EventLog.h"
#include "Orv_MSG.h"
#include "SwitchEvent.h"
#include "SwitchFixture.h"

using namespace swtest;
using devdb::status_t;

namespace {

constexpr unsigned kF = 5, kC = 2;  // the board of the events: f5-2

// Feeds hand-built messages straight into a SwitchEvent and checks its return value, the database,
// and what it queued. Taking requests with sent() empties the output queue, so masks() and reads()
// cover only what was queued since the previous call. A step whose requests do not matter must
// still call sent(), or the next check will count them too.
class SwitchEventTest : public SwitchTest {
 protected:
  void SetUp() override {
    SwitchTest::SetUp();
    board(kF, kC);
  }
  static loc_id_t at(unsigned c) { return chip(kF, kC, c); }
  // The default number 3 is the one reads() expects in user2 of the requests, so an event built
  // with another number fails there even if its registers are right.
  SwitchEvent event(std::uint32_t kind, unsigned c = 0, std::uint8_t number = 3) {
    return SwitchEvent(context, at(c), number, kind);
  }
  void expect(loc_id_t l, unsigned port, loc_id_t n, unsigned np) {
    devdb::loc_id_t d = l, e = n;
    devDB.setExpNeighbor(d, port, e, np);
  }
  void network(loc_id_t l, unsigned net, unsigned plane) {
    devdb::loc_id_t d = l;
    devDB.setNetworkPlane(d, net, plane);
  }
  // Masked writes queued: (chip mask, register, mask, value) each.
  struct Mask {
    std::uint8_t chipmask;
    std::uint32_t addr, mask, value;
    bool operator==(const Mask&) const = default;
  };
  // Requests of other message types are skipped, so a stray read does not show up here. Only the
  // first register of each chip's list is taken; a request carrying several registers for one chip
  // would be reported by its first alone.
  static std::vector<Mask> masks(const std::vector<std::unique_ptr<MSG>>& out) {
    std::vector<Mask> r;
    for (const auto& m : out) {
      auto* k = dynamic_cast<SwJtagMask_MSG*>(m.get());
      if (!k) continue;
      EXPECT_EQ(k->hw.user1, 0x80);
      for (unsigned c = 0; c < 8; ++c)
        if (!k->maskvals[c].empty())
          r.push_back({k->dca.chipmask, k->regvals[c][0].addr, k->maskvals[c][0].mask, k->maskvals[c][0].value});
    }
    return r;
  }
  // Each read request becomes one row: the chip mask, then the register addresses in request
  // order. Chip 2 asked for register 0x94 gives {0x04, 0x94}, since 1 << 2 is 0x04.
  static std::vector<std::vector<std::uint32_t>> reads(const std::vector<std::unique_ptr<MSG>>& out) {
    std::vector<std::vector<std::uint32_t>> r;
    for (const auto& m : out) {
      auto* k = dynamic_cast<SwJtagRead_MSG*>(m.get());
      if (!k) continue;
      EXPECT_EQ(k->hw.user1, 0x80);
      EXPECT_EQ(k->hw.user2, 3);
      std::vector<std::uint32_t> regs{k->dca.chipmask};
      for (const auto& l : k->regvals)
        if (!l.empty()) {
          // The addresses come from the first chip that has a list, and the loop then stops. For a
          // request to several chips, such as mask 0xff, the lists of the remaining chips are not
          // compared.
          for (auto& x : l) regs.push_back(x.addr);
          break;
        }
      r.push_back(regs);
    }
    return r;
  }
};

// ---- riser changes -----------------------------------------------------------

std::unique_ptr<RiserStatChg_MSG> riserChange(std::initializer_list<std::tuple<unsigned, std::uint8_t, std::uint8_t>> d) {
  auto m = std::make_unique<RiserStatChg_MSG>();
  // Risers not named by the caller get the same byte before and after, so they count as unchanged
  // and only the listed ones can cause work. Bit 7 set means plugged here: 0x03 to 0x80 is a plug,
  // 0x80 to 0x03 is a pull.
  for (unsigned r = 0; r < 16; ++r) m->prev[r] = m->cur[r] = 0x80;
  for (auto [r, p, c] : d) {
    m->prev[r] = p;
    m->cur[r] = c;
  }
  return m;
}

// The steps build on each other: riser 0 is recorded by the first plug, and only because that
// record is still there does the second plug report a missed unplug. Reordering them changes which
// events are expected.
TEST_F(SwitchEventTest, RiserChanges) {
  SwitchEvent e = event(4);
  EXPECT_EQ(e.RiserStatusChange(riserChange({}).get()), 0);
  EXPECT_TRUE(newEvents().empty());

  // Riser 0 plugged (chip 3 ports 2-3), the database knowing no riser there:
  // no unplug is assumed.
  EXPECT_EQ(e.RiserStatusChange(riserChange({{0, 0x03, 0x80}}).get()), 0);
  EXPECT_EQ(swdb::riserType(at(3), 2), 4);
  EXPECT_EQ(swdb::riserType(at(3), 3), 4);
  EXPECT_TRUE(newEvents().empty());
  // Plugged again while the database still holds one: the missed unplug.
  EXPECT_EQ(e.RiserStatusChange(riserChange({{0, 0x03, 0x81}}).get()), 0);
  EXPECT_TRUE(logged({"SwtHWErr 80 65259 ", "\"Riser card unplugged\""}));
  // The recorded type follows the new byte: 0x80 gave type 4 above, 0x81 gives type 2, and the
  // later bad byte 0xc3 gives 128. The second plug therefore replaces the old type as well as
  // reporting the unplug.
  EXPECT_EQ(swdb::riserType(at(3), 2), 2);

  // Riser 1 pulled: chip 3 ports 0-1 lose type and status.
  setStatus(at(3), 0, devdb::INITIALIZED);
  // Moves the start of the new events forward. The same unplug text was already logged for riser
  // 0, so without this the check for riser 1 would pass on the old line.
  eventsBefore = events().size();
  EXPECT_EQ(e.RiserStatusChange(riserChange({{1, 0x80, 0x03}}).get()), 0);
  EXPECT_EQ(swdb::riserType(at(3), 0), 0);
  EXPECT_EQ(status(at(3), 0), devdb::UNKNOWN);
  EXPECT_EQ(status(at(3), 1), devdb::UNKNOWN);
  EXPECT_TRUE(logged({"SwtHWErr 80 65259 ", "\"Riser card unplugged\""}));

  // Riser 9 plugged with a bad byte: its error, then recorded as 128.
  eventsBefore = events().size();
  EXPECT_EQ(e.RiserStatusChange(riserChange({{9, 0x03, 0xc3}}).get()), 0);
  EXPECT_TRUE(logged({"SwtHWErr 80 195 ", "\"Error on riser card\""}));
  EXPECT_EQ(swdb::riserType(at(0), 0), 128);

  // A change that keeps bit 7 is none.
  eventsBefore = events().size();
  // Riser 2 goes from 0x80 to 0x81 with bit 7 set both times, riser 3 from 0x03 to 0x23 with it
  // clear both times. The other bits differ, yet neither counts as a plug or a pull.
  EXPECT_EQ(e.RiserStatusChange(riserChange({{2, 0x80, 0x81}, {3, 0x03, 0x23}}).get()), 0);
  EXPECT_TRUE(newEvents().empty());
  EXPECT_EQ(swdb::riserType(at(5), 2), 0);
}

TEST_F(SwitchEventTest, RiserScanStopsAtADatabaseFailure) {
  SwitchEvent e = event(4);
  // With the tables emptied, the update for riser 4 cannot succeed. The scan returns 3 at that
  // point instead of going on to riser 5, which changed in the same way.
  devDB.clearTables();
  EXPECT_EQ(e.RiserStatusChange(riserChange({{4, 0x80, 0x03}, {5, 0x80, 0x03}}).get()), 3);
  // Riser 4's entry only: riser 5 was not examined.
  ASSERT_EQ(newEvents().size(), 1u);
  EXPECT_NE(newEvents()[0].find("erc=0x0000000050204410"), std::string::npos);
}

// ---- link-up ---------------------------------------------------------------------

std::unique_ptr<SwLinkStatChg_MSG> linkUp(std::initializer_list<std::pair<unsigned, std::uint8_t>> bits) {
  auto m = std::make_unique<SwLinkStatChg_MSG>();
  // The new ports are passed in prev; cur stays as constructed. These bits count from the low end,
  // so 0x20 is port 5, while the port masks of send-enable updates count from the high end, where
  // port 0 is 0x80.
  for (auto [c, b] : bits) m->prev[c] = b;
  return m;
}

TEST_F(SwitchEventTest, LinkUpReadsPortIdsThenTheNewPorts) {
  SwitchEvent e = event(1);
  EXPECT_EQ(e.SwitchLinkUp(linkUp({{2, 0x01}, {6, 0x20}}).get()), 0);
  EXPECT_EQ(status(at(2), 0), devdb::RCVR_GOOD);
  EXPECT_EQ(status(at(6), 5), devdb::RCVR_GOOD);
  // The read of 0x9c from all eight chips comes first because its port ids are needed to make
  // sense of the neighbour words that follow. The neighbour register is 0x94 plus the port: chip 2
  // port 0 reads 0x94, chip 6 port 5 reads 0x99.
  EXPECT_EQ(reads(sent()), (std::vector<std::vector<std::uint32_t>>{{0xff, 0x9c}, {0x04, 0x94}, {0x40, 0x99}}));
  ASSERT_EQ(e.SwEnableUpdates.size(), 1u);
  EXPECT_TRUE(sameChip(e.SwEnableUpdates.swList[0].loc, at(2)));
  // Bit 0x01 of the link-up message, port 0, has become 0x80 in the update. Chip 6 port 5 also
  // came up, but it adds no entry to the list.
  EXPECT_EQ(e.SwEnableUpdates.swList[0].portMask, 0x80);
  EXPECT_EQ(e.sendEnableLinkType, 2u);
  EXPECT_EQ(e.ackCount(JREAD), 3u);
}

TEST_F(SwitchEventTest, NodePortsNeedABootedCec) {
  adapter(20, 1, 0);
  // The recorded link is what leads from the switch port to the adapter, and so to the CEC whose
  // state decides whether send enables may be asked for.
  link(at(5), 1, sma(20, 1, 0), 0);
  tables.cecs.addCec(sma(20, 1, 0));
  tables.cecs.changeCecState(sma(20, 1, 0), CecState::IPL_READY);
  SwitchEvent e = event(1);
  e.SwitchLinkUp(linkUp({{5, 0x02}}).get());
  ASSERT_EQ(e.SwEnableUpdates.size(), 1u);
  EXPECT_EQ(e.SwEnableUpdates.swList[0].portMask, 0x40);
  EXPECT_EQ(e.sendEnableLinkType, 1u);
  // Throws away the first event's reads, so that the count of two at the end of the test belongs
  // to the second event alone.
  sent();

  tables.cecs.changeCecState(sma(20, 1, 0), CecState::TABLES_LOCKED);
  SwitchEvent f = event(1);
  f.SwitchLinkUp(linkUp({{5, 0x02}}).get());
  // A CEC at TABLES_LOCKED holds back only the send-enable update. The port is still marked as
  // receiving, and both the port-id read and the neighbour read still go out.
  EXPECT_TRUE(f.SwEnableUpdates.empty());
  EXPECT_EQ(status(at(5), 1), devdb::RCVR_GOOD);
  EXPECT_EQ(reads(sent()).size(), 2u);
}

TEST_F(SwitchEventTest, ALinkUpWithoutBitsOrAFailedWriteStillSendsThePortIdRead) {
  SwitchEvent e = event(1);
  EXPECT_EQ(e.SwitchLinkUp(linkUp({}).get()), 0);
  EXPECT_EQ(reads(sent()), (std::vector<std::vector<std::uint32_t>>{{0xff, 0x9c}}));
  // Nothing may stay behind in the packet library; a request left there would go out with some
  // later, unrelated batch. The same is checked below for the path that fails.
  EXPECT_EQ(pkt.Pending(), 0u);

  devDB.clearTables();
  SwitchEvent f = event(1);
  // The status write fails on the empty tables and gives 3. The port-id read still goes out, but
  // there is no neighbour read for chip 1.
  EXPECT_EQ(f.SwitchLinkUp(linkUp({{1, 0x01}}).get()), 3);
  EXPECT_EQ(reads(sent()), (std::vector<std::vector<std::uint32_t>>{{0xff, 0x9c}}));
  EXPECT_EQ(pkt.Pending(), 0u);
}

TEST_F(SwitchEventTest, EventReadsCoverTheirPorts) {
  SwitchEvent three = event(3, 1);
  three.setEnablePortmask(0x80);
  three.readLinkStatuses();
  // Mask 0x80 is port 0, so its neighbour register is 0x94 and its receiver register is 0x0b. Mask
  // 0x30 below is ports 2 and 3, which read 0x96 and 0x97 and share receiver register 0x0c. All
  // registers travel in a single request.
  EXPECT_EQ(reads(sent()), (std::vector<std::vector<std::uint32_t>>{{0x02, 0x9c, 0x0b, 0x94}}));
  three.setEnablePortmask(0x30);
  three.readLinkStatuses();
  EXPECT_EQ(reads(sent()), (std::vector<std::vector<std::uint32_t>>{{0x02, 0x9c, 0x0c, 0x96, 0x97}}));

  SwitchEvent five = event(5, 6);
  five.setEnablePortmask(0x90);
  five.readRcvrInit();
  // Mask 0x90 is ports 0 and 3, one in each half of the chip, so both receiver registers are
  // needed.
  EXPECT_EQ(reads(sent()), (std::vector<std::vector<std::uint32_t>>{{0x40, 0x0b, 0x0c}}));
  SwitchEvent two = event(2, 7);
  two.readSendEnables();
  EXPECT_EQ(reads(sent()), (std::vector<std::vector<std::uint32_t>>{{0x80, 0x1f}}));
}

// ---- replies -------------------------------------------------------------------------

TEST_F(SwitchEventTest, SendEnableCheck) {
  SwitchEvent e = event(2, 5);
  e.setEnablePortmask(0xc0);
  // The event belongs to chip 5. A value for chip 2 returns 0 and queues nothing.
  EXPECT_EQ(e.checkSendEnables(2, 0), 0);
  // The port mask 0xc0 sits one byte higher in the register, at 0xc000. Both bits are already set,
  // so nothing needs writing and the result is 13. With 0x8000 below, port 1 is missing, and the
  // write covers the whole mask again, not just the missing bit.
  EXPECT_EQ(e.checkSendEnables(5, 0x0000c000), 13);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(e.checkSendEnables(5, 0x00008000), 0);
  EXPECT_EQ(masks(sent()), (std::vector<Mask>{{0x20, 0x1f, 0xc000, 0xc000}}));
  EXPECT_TRUE(e.findACK(JWRITEM, 0x1f));
  EXPECT_EQ(e.locid.chip(), 5u);
}

TEST_F(SwitchEventTest, ReadReplyStoresPortIdsBeforeNeighbours) {
  board(7, 3);
  SwitchEvent e = event(1);
  setStatus(at(0), 3, devdb::RCVR_GOOD);
  e.addACK(JREAD, 0x9c);
  e.addACK(JREAD, 0x97);
  // Port ids are packed four bits per port with port 0 at the top, so port 3 lies at bits 16 to 19
  // and 0x00020000 says that it meets far port 2. The neighbour word from 0x97 can only be
  // recorded with its port once that value has been stored.
  auto m = readReply(at(0), 0x01, {0x9c, 0x97}, {{0x00020000, chip(7, 3, 2).word}});
  EXPECT_EQ(e.SwJtagReadResp(m.get()), 0);
  EXPECT_EQ(e.ackCount(JREAD), 0u);
  lnk_id_t n = nbr(at(0), 3);
  EXPECT_TRUE(sameChip(n.loc_id, chip(7, 3, 2)));
  EXPECT_EQ(n.port, 2u);

  e.addACK(JREAD, 0x94);
  e.addACK(JREAD, 0x95);
  e.addACK(JREAD, 0x96);
  auto bad = readReply(at(0), 0x03, {0x94, 0x95, 0x96}, {}, MSG_DCA_ERR);
  // A failed reply still clears its outstanding reads, so the event does not wait for them
  // forever. The reply covers two chips but clears one entry per register, three in all.
  EXPECT_EQ(e.SwJtagReadResp(bad.get()), 12);
  EXPECT_EQ(e.ackCount(JREAD), 0u);
}

TEST_F(SwitchEventTest, ReceiverStatesInitialiseBothEnds) {
  adapter(20, 1, 0);
  link(at(4), 2, sma(20, 1, 0), 0);
  // Both ends have to be receiving for the link to become initialised, so the adapter's end is set
  // up by hand; the switch end is learned from the register value.
  setStatus(sma(20, 1, 0), 0, devdb::RCVR_GOOD);
  SwitchEvent e = event(5, 4);
  e.setEnablePortmask(0x20);  // port 2 only
  tqx_register_t r(0x0c, 0x00800080);
  EXPECT_EQ(e.checkRcvrStates(4, r), 0);
  EXPECT_EQ(status(at(4), 2), devdb::INITIALIZED);
  EXPECT_EQ(status(sma(20, 1, 0), 0), devdb::INITIALIZED);
  // Port 3 is outside the event's port mask, so its status is left as it was.
  EXPECT_EQ(status(at(4), 3), devdb::UNKNOWN);
  EXPECT_EQ(masks(sent()), (std::vector<Mask>{{0x10, 0x23, 0x00200020, 0x00200020},
                                              {0x10, 0x24, 0x00002020, 0x00002020},
                                              {0x10, 0x27, 0x00002020, 0x00002020}}));
}

TEST_F(SwitchEventTest, ErrorEnableWrites) {
  SwitchEvent e = event(6);
  e.writeNodePortErrorEnables(6, 2, false);
  // Switching the enables off uses the same masks as switching them on, but with value 0, so the
  // bits of other ports are untouched. Port 2 is bit 0x80 >> 2, or 0x20, in each byte concerned.
  EXPECT_EQ(masks(sent()), (std::vector<Mask>{{0x40, 0x23, 0x00200020, 0}, {0x40, 0x24, 0x00002020, 0},
                                              {0x40, 0x27, 0x00002020, 0}}));
  e.writeErrorEnables(1, 0);
  EXPECT_EQ(masks(sent()), (std::vector<Mask>{{0x02, 0x23, 0x00800080, 0x00800080},
                                              {0x02, 0x24, 0x80008080, 0x80008080},
                                              {0x02, 0x25, 0x80808080, 0x80808080},
                                              {0x02, 0x26, 0x00800080, 0x00800080},
                                              {0x02, 0x27, 0x80008080, 0x80008080},
                                              {0x02, 0x28, 0x80808080, 0x80808080}}));
  e.writeErrorEnables(1, 5);
  auto five = masks(sent());
  ASSERT_EQ(five.size(), 6u);
  // The port 0 masks shifted right by five: 0x80 becomes 0x04, so 0x00800080 becomes 0x00040004.
  EXPECT_EQ(five[0].mask, 0x00040004u);
  EXPECT_EQ(five[1].mask, 0x04000404u);
  EXPECT_EQ(five[2].mask, 0x04040404u);
  // Three writes for the node port plus six for each of the two calls above. The same count is
  // checked again after the backup's calls, since an entry added without a request sent would
  // never be answered.
  EXPECT_EQ(e.ackCount(JWRITEM), 15u);

  // A backup writes nothing.
  ORV_Glob::setSNM(false);
  e.writeErrorEnables(1, 0);
  e.writeNodePortErrorEnables(6, 2, true);
  e.setEnablePortmask(0x80);
  e.updateSendEnables(0, 4);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(orvtest::drain(INIT_MSGQ).empty());
  EXPECT_EQ(e.ackCount(JWRITEM), 15u);
}

TEST_F(SwitchEventTest, MaskAndWriteReplies) {
  SwitchEvent e = event(3, 4);
  e.addACK(JWRITEM, 0x23);
  SwJtagMask_MSG m23;
  m23.dca.regcnt = 1;
  m23.regvals[4].emplace_back(0x23, 0);
  EXPECT_EQ(e.SwJtagMaskResp(&m23), 0);
  // Only the reply for register 0x1f marks the send enables as done; replies for error-enable
  // registers just clear their own entries.
  EXPECT_FALSE(e.sendEnablesDone);
  e.addACK(JWRITEM, 0x1f);
  SwJtagMask_MSG m1f = m23;
  m1f.regvals[4][0].addr = 0x1f;
  EXPECT_EQ(e.SwJtagMaskResp(&m1f), 0);
  EXPECT_TRUE(e.sendEnablesDone);
  EXPECT_FALSE(e.OutstandingAcks());

  e.addACK(JWRITEM, 0x23);
  e.addACK(JWRITEM, 0x24);
  m23.returncode = MSG_DCA_ERR;
  EXPECT_EQ(e.SwJtagMaskResp(&m23), 12);
  // The failed reply returns 12 but still clears its own register 0x23. The write to 0x24 is a
  // separate request and stays outstanding.
  EXPECT_EQ(e.ackCount(JWRITEM), 1u);

  e.addACK(JWRITE, 0x1f);
  e.addACK(JWRITE, 0x24);
  SwJtagWrite_MSG w;
  w.dca.regcnt = 2;
  w.regvals[4] = {{0x1f, 0xff00}, {0x24, 0x00008080}};
  EXPECT_EQ(e.SwJtagWriteResp(&w), 0);
  EXPECT_EQ(e.ackCount(JWRITE), 0u);
  LinkTblEntry l;
  devdb::loc_id_t d = at(4);
  devDB.getLinkEntry(d, 0, l);
  EXPECT_NE(l.link_reporting_mask, 0u);  // register 0x24 recorded for port 0
}

// ---- neighbour verification ---------------------------------------------------------

class NeighbourAfterLinkUp : public SwitchEventTest {
 protected:
  void SetUp() override {
    SwitchEventTest::SetUp();
    // The far ends must exist in the database, because the checks read and update the status and
    // neighbour of both sides of a link.
    board(7, 3);
    board(8, 1);
  }
  // The event with the port ids read for chip `c`: port `p` meets `farPort`.
  SwitchEvent withPortIds(unsigned c, unsigned p, unsigned farPort, std::uint32_t kind = 1) {
    SwitchEvent e = event(kind);
    // Same packing as the 0x9c register: for port 3 and far port 2 the shift is 16, giving
    // 0x00020000. The received flag has to be set as well, or the word is not used and no link is
    // recorded.
    e.port_ids_rcvd[c] = farPort << (28 - 4 * p);
    e.portIdsRcvd[c] = true;
    return e;
  }
  static std::size_t notices(int q, std::uint8_t type) {
    std::size_t n = 0;
    // Draining removes notices of other types too, so a queue can be examined for only one type
    // per step.
    for (auto& m : orvtest::drain(q)) n += m->hw.msgtype == type;
    return n;
  }
};

TEST_F(NeighbourAfterLinkUp, InvalidWordsStillOpenErrorReporting) {
  SwitchEvent e = withPortIds(1, 2, 0);
  setStatus(at(1), 2, devdb::RCVR_GOOD);
  // A neighbour word of 0 names no device. The error enables and the link-up notice do not depend
  // on it, so they still happen, while status and neighbour record stay unchanged.
  EXPECT_EQ(e.checkNbrRcvd(1, 2, 0), 0);
  EXPECT_EQ(masks(sent()).size(), 6u);
  EXPECT_EQ(notices(RECOV_MSGQ, QV_SWITCHLINKUP), 1u);
  EXPECT_EQ(status(at(1), 2), devdb::RCVR_GOOD);
  EXPECT_TRUE(nbr(at(1), 2).loc_id.word == 0);
}

TEST_F(NeighbourAfterLinkUp, AdapterOfAnUnbootedCecAndAThresholdPortGetNoEnables) {
  adapter(20, 1, 0);
  tables.cecs.addCec(sma(20, 1, 0));
  tables.cecs.changeCecState(sma(20, 1, 0), CecState::DOWNLOAD);
  SwitchEvent e = withPortIds(4, 1, 0);
  setStatus(at(4), 1, devdb::RCVR_GOOD);
  e.checkNbrRcvd(4, 1, sma(20, 1, 0).word);
  EXPECT_TRUE(masks(sent()).empty());
  EXPECT_EQ(notices(RECOV_MSGQ, QV_SWITCHLINKUP), 0u);
  EXPECT_TRUE(sameChip(nbr(at(4), 1).loc_id, sma(20, 1, 0)));  // the check went on

  SwitchEvent f = withPortIds(0, 3, 0);
  setStatus(at(0), 3, devdb::ERROR_THRESHOLD_REACHED);
  f.checkNbrRcvd(0, 3, chip(7, 3, 2).word);
  EXPECT_TRUE(masks(sent()).empty());
  EXPECT_EQ(notices(RECOV_MSGQ, QV_SWITCHLINKUP), 0u);
}

TEST_F(NeighbourAfterLinkUp, PortsNotReceivingGoToTheBaseCheck) {
  SwitchEvent e = withPortIds(0, 3, 0);
  setStatus(at(0), 3, devdb::POWERED_ON);
  EXPECT_EQ(e.checkNbrRcvd(0, 3, chip(7, 3, 2).word), 0);
  EXPECT_EQ(masks(sent()).size(), 6u);  // step two ran
  EXPECT_TRUE(nbr(at(0), 3).loc_id.word == 0);  // the base check records nothing here
}

TEST_F(NeighbourAfterLinkUp, WrapPlug) {
  // Chip 2 port 1 reads its own location and its own port number as the far end, which is how a
  // wrap plug shows itself.
  SwitchEvent e = withPortIds(2, 1, 1);
  setStatus(at(2), 1, devdb::RCVR_GOOD);
  EXPECT_EQ(e.checkNbrRcvd(2, 1, at(2).word), 0);
  EXPECT_EQ(status(at(2), 1), devdb::WRAPPED);
  EXPECT_TRUE(sameChip(nbr(at(2), 1).loc_id, at(2)));
  // Port 1, chip 2, card 13, type 3.
  EXPECT_TRUE(logged({"SwtHWErr 32 61694 flags=0x100 erc=0x0000000050203d21", "\"Wrap plug Installed \""}));
}

TEST_F(NeighbourAfterLinkUp, SwitchLinkCases) {
  struct Case {
    const char* what;
    bool recorded, expectedHere, expectedMatches, farUnknown;
    status_t here, far;
  };
  const loc_id_t far = chip(7, 3, 2);
  const Case cases[] = {
      {"agreeing, wired as expected", true, true, true, false, devdb::INITIALIZED, devdb::INITIALIZED},
      {"agreeing, expected elsewhere: the far end", true, true, false, false, devdb::RCVR_GOOD, devdb::MISWIRED},
      {"new, as expected", false, true, true, false, devdb::INITIALIZED, devdb::INITIALIZED},
      {"new, nothing expected", false, false, false, false, devdb::MISWIRED, devdb::MISWIRED},
      {"new, far side not known", false, true, true, true, devdb::RCVR_GOOD, devdb::UNKNOWN_DEVICE},
  };
  for (const Case& c : cases) {
    // Each case starts from empty tables, since a link or expected wiring left by the previous
    // case would change the outcome. The boards have to be made again for the same reason.
    devDB.clearTables();
    board(kF, kC);
    board(7, 3);
    if (c.recorded) link(at(0), 3, far, 0);
    // A mismatch is made by expecting far port 1 while the link really meets port 0. In the second
    // case that marks only the far end as miswired; this end keeps RCVR_GOOD.
    if (c.expectedHere) expect(at(0), 3, far, c.expectedMatches ? 0 : 1);
    setStatus(at(0), 3, devdb::RCVR_GOOD);
    setStatus(far, 0, c.farUnknown ? devdb::UNKNOWN_DEVICE : devdb::RCVR_GOOD);
    eventsBefore = events().size();
    SwitchEvent e = withPortIds(0, 3, 0);
    EXPECT_EQ(e.checkNbrRcvd(0, 3, far.word), 0) << c.what;
    EXPECT_EQ(status(at(0), 3), c.here) << c.what;
    EXPECT_EQ(status(far, 0), c.far) << c.what;
    EXPECT_TRUE(sameChip(nbr(at(0), 3).loc_id, far)) << c.what;
    // A "Sw link up" entry (component 0x60, code 0x0510) for this port.
    EXPECT_TRUE(logged({"SwtHWErr 96 1296 flags=0x100 erc=0x0000000050203103", "\"Sw link up\"",
                        "data=726566636f6465"}))
        << c.what;
    sent();
  }
}

TEST_F(NeighbourAfterLinkUp, SwitchCableMoved) {
  // The database: chip 0 port 3 to f7-3 chip 2 port 0; the hardware: to
  // f8-1 chip 2 port 0, which the expected wiring names.
  link(at(0), 3, chip(7, 3, 2), 0);
  // The new far end has an old partner of its own, so the move breaks two recorded links. Both
  // abandoned ports must lose their neighbour, or the database would show one port joined to two
  // others.
  link(chip(8, 1, 2), 0, chip(8, 1, 3), 1);
  expect(at(0), 3, chip(8, 1, 2), 0);
  setStatus(at(0), 3, devdb::RCVR_GOOD);
  SwitchEvent e = withPortIds(0, 3, 0);
  EXPECT_EQ(e.checkNbrRcvd(0, 3, chip(8, 1, 2).word), 0);
  EXPECT_TRUE(logged({"SystemEvent 4038 SWTRecable 0 ", std::to_string(chip(7, 3, 2).word).c_str()}));
  EXPECT_TRUE(nbr(chip(7, 3, 2), 0).loc_id.word == 0);
  EXPECT_TRUE(nbr(chip(8, 1, 3), 1).loc_id.word == 0);
  EXPECT_TRUE(sameChip(nbr(chip(8, 1, 2), 0).loc_id, at(0)));
  EXPECT_EQ(status(at(0), 3), devdb::INITIALIZED);
  EXPECT_EQ(status(chip(8, 1, 2), 0), devdb::INITIALIZED);
}

TEST_F(NeighbourAfterLinkUp, NoPortIdsNoLink) {
  SwitchEvent e = event(1);  // the chip's 0x9c read never came
  setStatus(at(0), 3, devdb::RCVR_GOOD);
  EXPECT_EQ(e.checkNbrRcvd(0, 3, chip(7, 3, 2).word), 0);
  EXPECT_TRUE(nbr(at(0), 3).loc_id.word == 0);
  EXPECT_EQ(status(at(0), 3), devdb::RCVR_GOOD);
}

TEST_F(NeighbourAfterLinkUp, VerifyLeavesAPortNotInitialisedAlone) {
  board(7, 3);
  link(at(1), 0, chip(7, 3, 2), 0);
  // The port ids report far port 1, but the database has the link at far port 0. This mismatch
  // changes the status only once the port is INITIALIZED; while it is RCVR_GOOD the verification
  // leaves it alone.
  SwitchEvent e = withPortIds(1, 0, 1, 3);
  setStatus(at(1), 0, devdb::RCVR_GOOD);
  e.verifyNbrRcvd(1, 0, chip(7, 3, 2).word);
  EXPECT_EQ(status(at(1), 0), devdb::RCVR_GOOD);
  setStatus(at(1), 0, devdb::INITIALIZED);
  e.verifyNbrRcvd(1, 0, chip(7, 3, 2).word);
  EXPECT_EQ(status(at(1), 0), devdb::UNKNOWN_NEIGHBOR);
}

// ---- adapters behind node ports ---------------------------------------------------------

class AdapterAfterLinkUp : public NeighbourAfterLinkUp {
 protected:
  void SetUp() override {
    NeighbourAfterLinkUp::SetUp();
    board(3, 1);
    adapter(20, 1, 0);
    adapter(20, 2, 0);
    tables.cecs.addCec(sma(20, 1, 0));
    tables.cecs.changeCecState(sma(20, 1, 0), CecState::IPL_READY);
    // Both switch ports and the adapter start in the same network and plane, so a move between the
    // two boards is legitimate. Tests that want a miswire change one of these values.
    network(at(5), 1, 0);
    network(chip(3, 1, 6), 1, 0);
    network(sma(20, 1, 0), 1, 0);
    setStatus(at(5), 1, devdb::RCVR_GOOD);
  }
  const loc_id_t A = sma(20, 1, 0);
};

TEST_F(AdapterAfterLinkUp, ANewAdapterIsHandedOn) {
  SwitchEvent e = withPortIds(5, 1, 0);
  EXPECT_EQ(e.checkNbrRcvd(5, 1, A.word), 0);
  EXPECT_TRUE(sameChip(nbr(at(5), 1).loc_id, A));
  ASSERT_EQ(e.node_links.size(), 1u);
  EXPECT_EQ(e.node_links.front().lnkup_type, SMAEvent::SMA_NEW);
  EXPECT_TRUE(sameChip(e.node_links.front().sw_nbr_loc, at(5)));
  EXPECT_EQ(e.node_links.front().sw_nbr_port, 1u);
  // A new adapter leaves the switch port at RCVR_GOOD. The entry in node_links carries the switch
  // location and port, so the work on the adapter's side can go on from there.
  EXPECT_EQ(status(at(5), 1), devdb::RCVR_GOOD);
  EXPECT_EQ(notices(ROUTE_MSGQ, QV_SMARECABLE), 0u);
  EXPECT_TRUE(logged({"SwtHWErr 96 96 ", "\"Adpt link up\""}));
}

TEST_F(AdapterAfterLinkUp, ARecabledAdapterMovesInTheEndpointMap) {
  link(chip(3, 1, 6), 2, A, 0);
  // The recable notice takes its endpoint id and old_scn from this map entry, so it has to exist
  // before the check runs.
  EP_map().addToMap(A, 7, 7);
  SwitchEvent e = withPortIds(5, 1, 0);
  EXPECT_EQ(e.checkNbrRcvd(5, 1, A.word), 0);
  // The former switch port as the database gives it: with its network now.
  const loc_id_t former = loc_id_t(chip(3, 1, 6)).setNetwork(1);
  EXPECT_TRUE(logged({"SystemEvent 4039 SMARecable 1 ", std::to_string(former.word).c_str()}));
  EXPECT_TRUE(nbr(chip(3, 1, 6), 2).loc_id.word == 0);
  EXPECT_EQ(status(at(5), 1), devdb::INITIALIZED);
  EXPECT_EQ(status(A, 0), devdb::INITIALIZED);
  auto route = orvtest::drain(ROUTE_MSGQ);
  ASSERT_EQ(route.size(), 1u);
  auto* n = dynamic_cast<Orv_MSG*>(route[0].get());
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(+n->hw.msgtype, QV_SMARECABLE);
  EXPECT_EQ(n->epid, 7);
  EXPECT_EQ(n->old_scn, 7);
  ASSERT_EQ(e.node_links.size(), 1u);
  EXPECT_EQ(e.node_links.front().lnkup_type, SMAEvent::SMA_RECABLE);
}

TEST_F(AdapterAfterLinkUp, RecabledIntoAnotherNetworkIsAMiswire) {
  link(chip(3, 1, 6), 2, A, 0);
  // Replaces the network from the set-up, so the adapter in network 1 now meets a switch port in
  // network 2. The move is still logged, but both ends become miswired, and neither routing nor
  // the adapter list hears of it.
  network(at(5), 2, 0);
  SwitchEvent e = withPortIds(5, 1, 0);
  EXPECT_EQ(e.checkNbrRcvd(5, 1, A.word), 0);
  EXPECT_TRUE(logged({"SystemEvent 4039 SMARecable"}));
  EXPECT_EQ(status(at(5), 1), devdb::MISWIRED);
  EXPECT_EQ(status(A, 0), devdb::MISWIRED);
  EXPECT_EQ(notices(ROUTE_MSGQ, QV_SMARECABLE), 0u);
  EXPECT_TRUE(e.node_links.empty());
}

TEST_F(AdapterAfterLinkUp, AnAdapterReadOnAnotherPlaneThanExpectedIsMiswired) {
  expect(A, 0, at(5), 1);
  SwitchEvent e = withPortIds(5, 1, 0);
  loc_id_t read = A;
  read.setNetwork(1).setPlane(1);  // its expected switch port reads network 0
  EXPECT_EQ(e.checkNbrRcvd(5, 1, read.word), 0);
  EXPECT_EQ(status(A, 0), devdb::MISWIRED);
  // Only the adapter's port is marked. The switch port keeps its status and no neighbour is
  // recorded for it.
  EXPECT_EQ(status(at(5), 1), devdb::RCVR_GOOD);
  EXPECT_TRUE(nbr(at(5), 1).loc_id.word == 0);
}

TEST_F(AdapterAfterLinkUp, AnotherAdapterRecordedIsReplaced) {
  const loc_id_t B = sma(20, 2, 0);
  network(B, 1, 0);
  link(at(5), 1, B, 0);
  SwitchEvent e = withPortIds(5, 1, 0);
  EXPECT_EQ(e.checkNbrRcvd(5, 1, A.word), 0);
  // The adapter that was displaced must lose its neighbour too, or two adapters would claim the
  // same switch port.
  EXPECT_TRUE(nbr(B, 0).loc_id.word == 0);
  EXPECT_TRUE(sameChip(nbr(at(5), 1).loc_id, A));
  EXPECT_EQ(status(at(5), 1), devdb::INITIALIZED);
  EXPECT_EQ(notices(ROUTE_MSGQ, QV_SMARECABLE), 0u);  // A had no former neighbour

  // With the board's network unknown only the miswire line: nothing changes.
  devDB.clearTables();
  board(kF, kC);
  adapter(20, 1, 0);
  adapter(20, 2, 0);
  network(B, 1, 0);
  network(A, 1, 0);
  link(at(5), 1, B, 0);
  setStatus(at(5), 1, devdb::RCVR_GOOD);
  SwitchEvent f = withPortIds(5, 1, 0);
  EXPECT_EQ(f.checkNbrRcvd(5, 1, A.word), 0);
  EXPECT_TRUE(sameChip(nbr(at(5), 1).loc_id, B));
}

TEST_F(AdapterAfterLinkUp, AnIsbNodeChipIsASwitchPort) {
  // Chip 5 port 1 is treated as a node port in the tests above. With the board typed ISB the same
  // port takes the switch path: the far port comes from the port ids, both ends are initialised,
  // and nothing is added to node_links.
  devDB.setTypeSwitch(kF, kC, ISB, 1);
  expect(at(5), 1, chip(7, 3, 0), 2);
  setStatus(chip(7, 3, 0), 2, devdb::RCVR_GOOD);
  SwitchEvent e = withPortIds(5, 1, 2);
  EXPECT_EQ(e.checkNbrRcvd(5, 1, chip(7, 3, 0).word), 0);
  EXPECT_TRUE(e.node_links.empty());
  EXPECT_EQ(status(at(5), 1), devdb::INITIALIZED);
  EXPECT_EQ(status(chip(7, 3, 0), 2), devdb::INITIALIZED);
}

}  // namespace
