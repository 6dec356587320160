// The init core's switch replies in-process: which replies reach which
// board object, what follows their results (boards dropped, replays,
// send-enable failures, CEC notices), the bring-in of the adapters the
// board objects found up, and the CECs' counts of outstanding switch work.
#include <fstream>

#include "CSPInit.h"
#include "EventLog.h"
#include "ORV_Init.h"
#include "Orv_MSG.h"
#include "SMAEvent.h"
#include "SwitchEvent.h"
#include "SwitchFixture.h"
#include "SwitchInit.h"

using namespace swtest;

namespace {

// Two console addresses: replies carry the one of the console that asked, and kMe is installed as
// this console's own.
constexpr std::uint32_t kMe = 0x7f000001, kOther = 0x0a000001;

// The fixture drives ORV_Init through its reply handlers and puts board, event and CEC objects
// straight into its lists, so each test controls exactly which objects a reply can find.
class SwitchReplies : public SwitchTest {
 protected:
  void SetUp() override {
    SwitchTest::SetUp();
    ORV_Glob::myip = kMe;
    board(5, 1);
    // The log may hold text of earlier tests; checks that a line is missing depend on looking only
    // past this point.
    logStart = initLog().size();
  }
  static std::string initLog() { return orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Init.log")); }
  // Lines the init log gained since the test began.
  std::string newLog() const { return initLog().substr(std::min(logStart, initLog().size())); }

  template <class T>
  static std::unique_ptr<T> reply(loc_id_t loc, int rc = 0, std::uint32_t ip = kMe, std::uint8_t user1 = 0,
                                  std::uint8_t user2 = 0) {
    // For replies to a switch event the tests pass 0x80 and the event's number as user bytes, the
    // pair by which the event is found. Left at 0, they mark a reply meant for the board object.
    auto m = std::make_unique<T>();
    m->hw.loc = loc;
    m->hw.ip = ip;
    m->hw.user1 = user1;
    m->hw.user2 = user2;
    m->returncode = rc;
    return m;
  }
  // A listed event of the board with number 1.
  SwitchEvent& listEvent(std::uint32_t kind, unsigned c, std::uint8_t mask, std::vector<loc_id_t> cecs = {}) {
    // The list holds a copy of `e`, so anything added later, such as an awaited answer, must go
    // through the returned reference. The number is the same for all, so a test empties the list
    // before it lists another event.
    std::uint8_t n = 1;
    SwitchEvent e(context, chip(5, 1, c), n, kind);
    e.setEnablePortmask(mask);
    e.setCecNbrs(cecs);
    init.SwEventList.push_back(e);
    return init.SwEventList.back();
  }
  CSPInit& cec(unsigned frame, unsigned cage, std::uint32_t sendEnables = 0, std::uint32_t rcvrReads = 0) {
    // The two counts are the switch work the CEC still waits for: send enables for kind 2 events
    // and link status reads for kind 5.
    CSPInit c(context, 0, 0, SMA, frame, cage);
    c.pendingSendEnables = sendEnables;
    c.pendingRcvrReads = rcvrReads;
    init.CSPInitList.push_back(c);
    return init.CSPInitList.back();
  }

  ORV_Init init{context};
  std::size_t logStart = 0;
};

TEST_F(SwitchReplies, RepliesReachTheirObjectOrAreReported) {
  // No board object: the error line, then the reply's report.
  auto m = reply<SwJtagRead_MSG>(chip(5, 1, 0), MSG_VPORT_DOWN, kMe, 0x80, 4);
  // A reply nobody awaits is not an error of the handler, which returns 0, yet its failure code is
  // still applied to the chip's status.
  EXPECT_EQ(init.DcaSwJtagReadReply(m.get()), 0);
  EXPECT_NE(newLog().find("Error: DCA_SWJTAGREAD msg for f5-1 has no SwitchEvent entry"), std::string::npos);
  EXPECT_EQ(status(chip(5, 1, 0)), devdb::UNREACHABLE_ON_SERVICE_NETWORK);  // the reply's location
  auto none = reply<SwitchPowerStat_MSG>(chip(5, 1, 0));
  EXPECT_EQ(init.checkSwInit(init.locateSwInit(chip(5, 1, 0)), none.get()), 6);

  // Another console's power status, riser and read replies are not ours.
  init.SwInitList.emplace_back(context, 0, 0, 0, 5, 1);
  auto other = reply<SwitchPowerStat_MSG>(chip(5, 1, 0), 0, kOther);
  other->power_status = 0x91;
  EXPECT_EQ(init.DcaSwitchPowerStatusReply(other.get()), 0);
  // Had the reply been taken, its missing power-on progress would have had the board dropped from
  // the list; the untouched state shows that it was passed over.
  EXPECT_EQ(init.SwInitList.front().state, S_UNKNOWN);
  // A multi-write is taken whoever asked; on a backup write and mask
  // replies are not.
  init.SwInitList.front().addACK(JWRITED, 0x34);
  auto multi = reply<SwJtagMulti_MSG>(chip(5, 1, 0), 0, kOther);
  multi->regvals[0].emplace_back(0x34, 1);
  EXPECT_EQ(init.DcaSwJtagMultiReply(multi.get()), 0);
  EXPECT_FALSE(init.SwInitList.front().findACK(JWRITED, 0x34));
  ORV_Glob::setSNM(false);
  init.SwInitList.front().addACK(JWRITE, 0x40);
  auto write = reply<SwJtagWrite_MSG>(chip(5, 1, 0));
  write->dca.regcnt = 1;
  write->regvals[0].emplace_back(0x40, 0);
  EXPECT_EQ(init.DcaSwJtagWriteReply(write.get()), 0);
  // The entry is still listed because the backup ignored the reply, although it came from this
  // console's own address.
  EXPECT_TRUE(init.SwInitList.front().findACK(JWRITE, 0x40));
}

TEST_F(SwitchReplies, UnusableBoardsAreDroppedAndTheirArrivalsReplayed) {
  init.SwInitList.emplace_back(context, 0, 0, 0, 5, 1);
  auto off = reply<SwitchPowerStat_MSG>(chip(5, 1, 0));
  // The 11 stays inside the handler: it removes the board and returns 0, so one unusable board
  // does not end the daemon's work.
  EXPECT_EQ(init.DcaSwitchPowerStatusReply(off.get()), 0);  // powered off: 11
  EXPECT_TRUE(init.SwInitList.empty());
  EXPECT_NE(newLog().find("Return code 11 from SwitchPowerStatusResp, deleting SwitchInit object"), std::string::npos);
  EXPECT_NE(newLog().find("Switch board ERROR - switch management ignoring switch f5-1"), std::string::npos);

  // A failed riser inventory: the chips fail, nothing is replayed when no
  // arrival was recorded.
  init.SwInitList.emplace_back(context, 0, 0, 0, 5, 1);
  auto risers = reply<RiserInventory_MSG>(chip(5, 1, 0), MSG_DCA_ERR);
  EXPECT_EQ(init.DcaRiserInventoryReply(risers.get()), 0);
  EXPECT_TRUE(init.SwInitList.empty());
  for (unsigned c = 0; c < 8; ++c) EXPECT_EQ(status(chip(5, 1, c)), devdb::INITIALIZATION_FAILED);
  EXPECT_EQ(newLog().find("runRediscovery"), std::string::npos);

  // A board whose status write fails stops the daemon.
  init.SwInitList.emplace_back(context, 0, 0, 0, 66, 1);
  auto fatal = reply<SwitchPowerStat_MSG>(chip(66, 1, 0));
  fatal->power_status = 0x91;
  fatal->por_progress = 0x80;
  fatal->current_interface_level = 2;
  // Here the power values are good, so the failure comes from writing the status of a board the
  // database does not hold. Unlike 11, the 3 is passed up to the caller.
  EXPECT_EQ(init.DcaSwitchPowerStatusReply(fatal.get()), 3);
  EXPECT_NE(newLog().find("Bad rc (3) from SwitchPowerStatusResp"), std::string::npos);
}

TEST_F(SwitchReplies, FailedSendEnableReadsReleaseTheirCecs) {
  // Both counts start above zero so that the test can tell which of them an event kind lowers.
  CSPInit& a = cec(20, 1, 2, 1);
  // Port mask 0xc0 covers ports 0 and 1, port p having the bit 0x80 >> p. Both adapters belong to
  // CEC f20-1, so the count falls from 2 to 0.
  listEvent(2, 5, 0xc0, {sma(20, 1, 0), sma(20, 1, 1)});
  auto bad = reply<SwJtagRead_MSG>(chip(5, 1, 5), MSG_DCA_ERR, kMe, 0x80, 1);
  bad->dca.regcnt = 1;
  bad->regvals[5].emplace_back(0x1f, 0);
  EXPECT_EQ(init.DcaSwJtagReadReply(bad.get()), 0);
  EXPECT_EQ(a.pendingSendEnables, 0u);  // the CEC stands twice: counted down twice
  EXPECT_EQ(status(chip(5, 1, 5), 0), devdb::UNFENCE_FAILED);
  EXPECT_EQ(status(chip(5, 1, 5), 1), devdb::UNFENCE_FAILED);
  // Port 2 lies outside the mask and keeps its status.
  EXPECT_EQ(status(chip(5, 1, 5), 2), devdb::UNKNOWN);
  EXPECT_NE(newLog().find("remove outstanding send enables for CecNbrs:"), std::string::npos);

  // Kind 5: whatever the result, the link status reads are counted down.
  init.SwEventList.clear();
  listEvent(5, 5, 0x80, {sma(20, 1, 0)});
  auto five = reply<SwJtagRead_MSG>(chip(5, 1, 5), MSG_DCA_ERR, kMe, 0x80, 1);
  five->dca.regcnt = 1;
  five->regvals[5].emplace_back(0x0b, 0);
  EXPECT_EQ(init.DcaSwJtagReadReply(five.get()), 0);
  EXPECT_EQ(a.pendingRcvrReads, 0u);
  EXPECT_EQ(status(chip(5, 1, 5), 0), devdb::UNFENCE_FAILED);  // unchanged by this one
}

TEST_F(SwitchReplies, SendEnablesAlreadySetNotifyOnlyTheirCecs) {
  CSPInit& a = cec(20, 1, 1);
  listEvent(2, 5, 0x80, {sma(20, 1, 0)});
  auto set = reply<SwJtagRead_MSG>(chip(5, 1, 5), 0, kMe, 0x80, 1);
  set->dca.regcnt = 1;
  // The send enable of port p is 0x8000 >> p in register 0x1f. The one port in mask 0x80 is port
  // 0, whose bit is already set, so the event is complete without a write.
  set->regvals[5].emplace_back(0x1f, 0x8000);
  EXPECT_EQ(init.DcaSwJtagReadReply(set.get()), 0);
  EXPECT_EQ(a.pendingSendEnables, 0u);
  EXPECT_NE(newLog().find("notify Cec Nbrs of send enable completion for f5-1 chip 5 portmask 80:"),
            std::string::npos);

  // An event without CECs notifies nobody.
  init.SwEventList.clear();
  // The count is raised again so that an unwanted notice would be seen as a drop to 0.
  a.pendingSendEnables = 1;
  listEvent(2, 5, 0x80);
  EXPECT_EQ(init.DcaSwJtagReadReply(set.get()), 0);
  EXPECT_EQ(a.pendingSendEnables, 1u);
}

TEST_F(SwitchReplies, AFailedMaskedWriteOfAnUnfinishedKindThreeNotifiesNobody) {
  CSPInit& a = cec(20, 1, 1);
  // The port is failed as for other kinds, but for kind 3 the CEC must not be told of a completion
  // that did not happen, so its count stays at 1.
  SwitchEvent& e = listEvent(3, 5, 0x40, {sma(20, 1, 0)});
  e.addACK(JWRITEM, 0x1f);
  auto bad = reply<SwJtagMask_MSG>(chip(5, 1, 5), MSG_DCA_ERR, kMe, 0x80, 1);
  bad->dca.regcnt = 1;
  bad->regvals[5].emplace_back(0x1f, 0);
  EXPECT_EQ(init.DcaSwJtagMaskReply(bad.get()), 0);
  EXPECT_EQ(status(chip(5, 1, 5), 1), devdb::UNFENCE_FAILED);
  EXPECT_NE(newLog().find("Send Enables not Complete, do not notify CEC nbrs"), std::string::npos);
  EXPECT_EQ(a.pendingSendEnables, 1u);

  // A good one on a kind 2 event notifies.
  init.SwEventList.clear();
  SwitchEvent& f = listEvent(2, 5, 0x40, {sma(20, 1, 0)});
  f.addACK(JWRITEM, 0x1f);
  auto good = reply<SwJtagMask_MSG>(chip(5, 1, 5), 0, kMe, 0x80, 1);
  good->dca.regcnt = 1;
  // The mask 0x40 is port 1, and 0x4000 is its bit in the register.
  good->regvals[5].emplace_back(0x1f, 0x4000);
  EXPECT_EQ(init.DcaSwJtagMaskReply(good.get()), 0);
  EXPECT_EQ(a.pendingSendEnables, 0u);
}

TEST_F(SwitchReplies, CecCountsStopAtZero) {
  CSPInit& a = cec(20, 1, 1, 0);
  cec(21, 1);
  // Three adapters give three outcomes: the first lowers the count from 1 to 0, the second finds
  // it at 0 and is only logged, and the third belongs to a CEC without an object. The count must
  // not go below zero, since it would then no longer mean outstanding work.
  init.notifyCecNbr({sma(20, 1, 0), sma(20, 1, 1), sma(22, 1, 0)}, 2);
  EXPECT_EQ(a.pendingSendEnables, 0u);  // the second completion is logged, not counted
  EXPECT_NE(newLog().find("send enable completion for f20-1 beyond its outstanding count"), std::string::npos);
  EXPECT_NE(newLog().find("no CSPInit object at completion of event 2"), std::string::npos);
  init.notifyCecNbr({sma(20, 1, 0)}, 5);
  EXPECT_EQ(a.pendingRcvrReads, 0u);
  // A kind that is neither 2 nor 5 has no count to lower; the complaint is written once for each
  // CEC, hence two lines.
  init.notifyCecNbr({sma(20, 1, 0), sma(21, 1, 0)}, 3);
  const std::string log = newLog();
  std::size_t n = 0;
  for (std::size_t at = log.find("unknown update type 3"); at != std::string::npos;
       at = log.find("unknown update type 3", at + 1))
    ++n;
  EXPECT_EQ(n, 2u);
}

// ---- adapter bring-in ------------------------------------------------------------

class AdapterLinks : public SwitchReplies {
 protected:
  void SetUp() override {
    SwitchReplies::SetUp();
    // Two NSBs, network 1 of physical planes 1 and 2; adapter 0 of CEC
    // f20-1 on the first board's chip 4 port 1 (connection number 1).
    const std::string path = qel::qelPath("/adapters.devdb");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the database reads it.
    std::ofstream(path) << "switch 5 1 nsb 1 plane 1\n"
                           "switch 5 2 nsb 2 plane 2\n"
                           "cec 20 1 0 1\n"
                           "link 20 1 0 0 5 1 4 1\n"
                           "network 1 2 1 2 32\n";
    ASSERT_EQ(devDB.build_from_file(path.c_str()), 0);
    // The boundary is static and outlives the test, so TearDown puts kNoScn back. Adapter A's
    // connection number is 1, below 32.
    DeviceDB::p1_low_scn = 32;
    ASSERT_EQ(devDB.getScn(A), 1);
  }
  void TearDown() override {
    DeviceDB::p1_low_scn = devdb::kNoScn;
    SwitchReplies::TearDown();
  }
  // The neighbour is the switch port to which the database links A, so by default a record agrees
  // with the cabling there.
  static node_lnk_t record(loc_id_t adapter, lnkup_type_t kind = SMAEvent::SMA_UNKNOWN) {
    node_lnk_t l;
    l.loc = adapter;
    l.port = kNotFilled;
    l.sw_nbr_loc = chip(5, 1, 4);
    l.sw_nbr_port = 1;
    l.lnkup_type = kind;
    return l;
  }
  // This records the number the adapter had before; the tests vary it against its present number,
  // 1.
  void scratch(std::uint16_t scn) {
    devdb::SMAstate_t s;
    s.scn = scn;
    s.epid = scn;
    s.valid = 1;
    devDB.setScratchData(A, s);
  }
  int links(std::initializer_list<node_lnk_t> recs) {
    // checkSMALinksUp consumes its list: it must be empty afterwards whatever became of the
    // records, or an adapter would be handled again.
    std::list<node_lnk_t> l(recs);
    int rc = init.checkSMALinksUp(l);
    EXPECT_TRUE(l.empty());
    return rc;
  }
  const loc_id_t A = sma(20, 1, 0);
};

TEST_F(AdapterLinks, NewAndRecabledRecordsMakeAdapterObjects) {
  EXPECT_EQ(links({}), 0);
  EXPECT_NE(newLog().find("no SMA links were detected"), std::string::npos);
  EXPECT_EQ(links({record(A, SMAEvent::SMA_NEW), record(sma(20, 1, 1), SMAEvent::SMA_RECABLE)}), 0);
  ASSERT_EQ(init.SMAEventList.size(), 2u);
  EXPECT_EQ(init.SMAEventList.front().getEventType(), 1u);
  EXPECT_EQ(init.SMAEventList.back().getEventType(), 2u);
  // An adapter its CEC object already handles.
  CSPInit& c = cec(20, 1);
  // The timed flag shows that the CEC object has adapter 0 in hand, so a second object for it
  // would duplicate the work.
  c.setPort0Timed(0, true);
  EXPECT_EQ(links({record(A, SMAEvent::SMA_NEW)}), 0);
  EXPECT_EQ(init.SMAEventList.size(), 2u);
  EXPECT_TRUE(orvtest::drain(ROUTE_MSGQ).empty());
}

TEST_F(AdapterLinks, AnAdapterWithoutAPriorScnNeedsItsExpectedPlane) {
  // Neither prior scn nor expected network: skipped.
  EXPECT_EQ(links({record(A)}), 0);
  // Without an earlier number there is nothing to compare, so the expected neighbour has to
  // confirm the plane; with neither, no object is made.
  EXPECT_TRUE(init.SMAEventList.empty());
  // Expected on this network and plane: brought in.
  swdb::link(A, 0, chip(5, 1, 4), 1);
  devdb::loc_id_t a = A, e = loc_id_t::make(5, 1, 4, NSB, 0, 1);
  devDB.setExpNeighbor(a, 0, e, 1);
  EXPECT_EQ(links({record(A)}), 0);
  ASSERT_EQ(init.SMAEventList.size(), 1u);
  EXPECT_EQ(init.SMAEventList.front().getEventType(), 1u);
  // Expected on the other plane: miswired.
  e = loc_id_t::make(5, 2, 4, NSB, 1, 1);
  devDB.setExpNeighbor(a, 0, e, 1);
  EXPECT_EQ(links({record(A)}), 0);
  // The count stays at the one made before: a miswired adapter is marked but not brought in.
  EXPECT_EQ(init.SMAEventList.size(), 1u);
  EXPECT_EQ(status(A, 0), devdb::MISWIRED);
}

TEST_F(AdapterLinks, AKnownAdapterKeepingItsScnNeedsRoutesOnlyWithoutValidTables) {
  // The earlier number equals the present one, so no recabling is involved and the adapter goes
  // straight to INITIALIZED, together with its port and the switch port opposite.
  scratch(1);
  EXPECT_EQ(links({record(A)}), 0);
  auto route = orvtest::drain(ROUTE_MSGQ);
  ASSERT_EQ(route.size(), 1u);
  auto* need = dynamic_cast<SmaNeedRoutes_MSG*>(route[0].get());
  ASSERT_NE(need, nullptr);
  EXPECT_EQ(+need->hw.msgtype, QV_SMANEEDSROUTES);
  ASSERT_EQ(need->sma_list.size(), 1u);
  EXPECT_EQ(need->sma_list.front().network(), 1u);
  EXPECT_EQ(status(A), devdb::INITIALIZED);
  EXPECT_EQ(status(A, 0), devdb::INITIALIZED);
  EXPECT_EQ(status(chip(5, 1, 4), 1), devdb::INITIALIZED);
  std::uint16_t scn = 0, epid = 0;
  EXPECT_EQ(EP_map().getEPinfo(A, scn, epid), 0);
  EXPECT_EQ(epid, 1);  // no endpoint id in the database: its scn

  // With valid route tables the request goes unposted.
  EP_map().clearMap();
  // The first pass filled the endpoint map and the queue was drained, so the second pass starts
  // level and differs only in its valid route table.
  devdb::loc_id_t a = A;
  devDB.setRouteTableValid(a, 1);
  EXPECT_EQ(links({record(A)}), 0);
  EXPECT_TRUE(orvtest::drain(ROUTE_MSGQ).empty());
}

TEST_F(AdapterLinks, ScnChangesStayOnTheirSideOfThePlaneBoundary) {
  struct Case {
    const char* what;
    std::uint16_t old, low;
    bool recabled;
  };
  // The present number, 1, is below the boundary 32, so only an earlier number also below it is a
  // plain recabling. The number 32 itself belongs to the upper side, and with no known boundary
  // the change is refused as miswired.
  const Case cases[] = {
      {"same side", 5, 32, true},
      {"across the boundary", 40, 32, false},
      {"at the boundary", 32, 32, false},
      {"boundary unknown", 5, devdb::kNoScn, false},
  };
  for (const Case& c : cases) {
    init.SMAEventList.clear();
    EP_map().clearMap();
    // The status is reset for each row, as otherwise a MISWIRED left by the row before would
    // satisfy the check.
    swdb::setStatus(A, 0, devdb::UNKNOWN);
    scratch(c.old);
    DeviceDB::p1_low_scn = c.low;
    EXPECT_EQ(links({record(A)}), 0) << c.what;
    auto route = orvtest::drain(ROUTE_MSGQ);
    sent();
    if (c.recabled) {
      ASSERT_EQ(route.size(), 1u) << c.what;
      auto* n = dynamic_cast<Orv_MSG*>(route[0].get());
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(+n->hw.msgtype, QV_SMARECABLE);
      EXPECT_EQ(n->old_scn, c.old);
      EXPECT_EQ(n->new_scn, 1);
      ASSERT_EQ(init.SMAEventList.size(), 1u);
      // Type 0 sets this object apart from those made for new (1) and recabled (2) records.
      EXPECT_EQ(init.SMAEventList.front().getEventType(), 0u);
    } else {
      EXPECT_TRUE(route.empty()) << c.what;
      EXPECT_EQ(status(A, 0), devdb::MISWIRED) << c.what;
      EXPECT_TRUE(init.SMAEventList.empty()) << c.what;
    }
  }
}

}  // namespace
