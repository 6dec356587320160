// The CEC object: its link information cases, the operation count of its
// table sequences, the reading of MP flags and scratchpad, and the
// reaction to CSP error replies.
#include "CSPInit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "AdapterFixture.h"
#include "EventLog.h"
#include "MSS_list.h"

namespace {

using namespace adaptertest;

// The cases call the response handlers of a CEC object directly with hand-built replies, so no
// core or message loop picks the object. What the object queues is taken with sent(), and its
// lasting effects are read from the device database, the CEC state table and the endpoint map.
class CSPInitTest : public AdapterTest {
 protected:
  // A CEC object of frame 9 cage `cage`, known to the CEC state table.
  CSPInit cec(unsigned cage = 1) {
    // The state table entry is made before the object, because the cases go on to set the CEC's
    // state and count its windows in tables.cecs under this same location.
    tables.cecs.addCec(sma(9, cage, 0));
    return CSPInit(context, 0, 0, SMA, 9, cage);
  }
  // A link-information reply of frame 9 cage 1 with these masks and records.
  static GetSmaLinkInfo_MSG linkInfo(std::uint32_t present, std::uint32_t functional,
                                     std::vector<SmaLinkInfo> records) {
    // The reply is addressed to cage 1, the default of cec(). A case that uses another cage has to
    // set hw.loc itself, as the window case does for cages 5 and 6.
    auto m = reply<GetSmaLinkInfo_MSG>(sma(9, 1, 0), 0);
    m.SMApresent = present;
    m.SMAfunctional = functional;
    m.smainfo = std::move(records);
    return m;
  }
  // Returns the whole event log as text, or an empty string when the file cannot be opened. The
  // error reply case calls it before and after a handler and looks at the difference.
  static std::string eventLog() {
    std::ifstream in(qel::eventLogPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(CSPInitTest, AFreshObjectKnowsNothingOfItsAdapters) {
  CSPInit c = cec();
  // 8 lies just outside the chip numbers 0 to 7, so it cannot be confused with a real timing chip.
  // In the same way 0xfff stands for an identifier that has not been learned yet.
  EXPECT_EQ(c.primary_osc, 8u);
  EXPECT_EQ(c.tod_personality, TOD_SLAVE);
  EXPECT_EQ(c.state, CSPInit::CSP_INIT_IN_PROGRESS);
  EXPECT_EQ(c.cec_state, CSPInit::UNKNOWN);
  for (unsigned k = 0; k < 8; ++k) {
    EXPECT_EQ(c.getPhysid(k), 0xfff);
    EXPECT_EQ(c.getScratchScn(k), 0xfff);
    EXPECT_EQ(c.getScratchEpid(k), 0xfff);
    EXPECT_FALSE(c.isPresent(k));
  }
  EXPECT_EQ(c.locid, sma(9, 1, 0));
}

// A detector compares its inputs with what it saw on its last call and remembers them, so asking
// is itself a change of state: a second call with nothing altered in between answers false.
TEST_F(CSPInitTest, StateChangesAndDetectorsReportOnce) {
  CSPInit c = cec();
  EXPECT_TRUE(c.AdapterInitTblFlagsChanged()) << "the first look sees the construction values change";
  EXPECT_FALSE(c.AdapterInitTblFlagsChanged());
  EXPECT_FALSE(c.RouteDownLoadCheckFlagsChanged()) << "the route check's inputs all start false";
  // State and register flag are changed together, then both detectors are asked. The adapter
  // table's detector runs first and twice, yet the route detector still reports, so each keeps its
  // own memory of what it has seen.
  c.changeState("test", CSPInit::CSP_INIT);
  c.setRegsLIDvalid(true);
  EXPECT_TRUE(c.AdapterInitTblFlagsChanged());
  EXPECT_FALSE(c.AdapterInitTblFlagsChanged());
  EXPECT_TRUE(c.RouteDownLoadCheckFlagsChanged());
  EXPECT_FALSE(c.RouteDownLoadCheckFlagsChanged());
  EXPECT_STREQ(CSPInit::StateStr(CSPInit::CSP_TRACKING_DOWNLOAD), "CSP_TRACKING_DOWNLOAD");
  // 0 is not a named state, and the text lookup must answer such a value with a fixed word.
  EXPECT_STREQ(CSPInit::StateStr(static_cast<CSPInit::csp_state_t>(0)), "Undefined");
  EXPECT_STREQ(CSPInit::CecStateStr(CSPInit::IPL_DOWNLOAD), "IPL_DOWNLOAD");
}

// Adapters 1 and 3 present and functional: the reply's records 0 and 1
// are theirs; both link to the switch, their partner links do not time.
TEST_F(CSPInitTest, RecordsFollowTheFunctionalAdaptersInChipOrder) {
  network1();
  CSPInit c = cec();
  c.cec_state = CSPInit::SMAS_CONFIGD;
  // Records carry no index of their own: record 0 belongs to the first functional chip, here 1,
  // and record 1 to the next, here 3. The last argument 0x1007 splits into physical id 7 (the low
  // 12 bits) and network 1 (the bits above). Chip 3's record leaves it out, so its id stays 0xfff.
  auto m = linkInfo(devBit(1) | devBit(3), devBit(1) | devBit(3),
                    {linkRecord(sma(9, 1, 1), swchip(1, 2, 4), 1, true, false, 0x1007),
                     linkRecord(sma(9, 1, 3), swchip(1, 2, 5), 3, true, false)});
  // Stands in for the request that would have been sent. The handler has to take this entry off,
  // or LinkInfoPending() would stay true.
  c.addACK(SMAEvent::GET_LINK, 6);
  EXPECT_EQ(c.GetSMALinkInfoResp(&m), CSPInit::RC_SMAS_EXIST);
  EXPECT_FALSE(c.LinkInfoPending());
  // Chip numbers count from the top bit of the 16-bit mask: chip 1 is 0x8000 >> 1 = 0x4000 and
  // chip 3 is 0x8000 >> 3 = 0x1000.
  EXPECT_EQ(c.sma_present_mask, 0x4000 | 0x1000);
  EXPECT_TRUE(c.isFunctional(1));
  EXPECT_TRUE(c.isFunctional(3));
  EXPECT_EQ(c.getPhysid(1), 7);
  EXPECT_EQ(c.getNetwork(1), 1);
  EXPECT_EQ(c.getPhysid(3), 0xfff);
  EXPECT_EQ(c.primary_osc, 0u) << "chip 1 is the first timing chip: ring entry 0";
  // Partner link down on chip 3: chip 2's port 1 and chip 3's are disabled.
  EXPECT_EQ(status(sma(9, 1, 3), 1), devdb::KNOWN_DISABLED);
  EXPECT_FALSE(c.isPort1Timed(2));
  // Switch links made: the adapters' port 0 wait for the switch side
  // (RCVR_GOOD) and the switch ports are to be read again for this CEC.
  EXPECT_EQ(status(sma(9, 1, 1), 0), devdb::RCVR_GOOD);
  EXPECT_EQ(status(sma(9, 1, 1)), devdb::INITIALIZED);
  ASSERT_EQ(c.switchUpdates.size(), 2u);
  // Switch port masks are eight bits wide with port 0 at the top, so port 1, named in chip 1's
  // record, is 0x80 >> 1 = 0x40.
  EXPECT_EQ(c.switchUpdates.swList[0].getPortmask(), 0x80 >> 1);
  ASSERT_EQ(c.switchUpdates.swList[0].CecLocs.size(), 1u);
  EXPECT_EQ(c.switchUpdates.swList[0].CecLocs[0], c.locid);
  // Two adapters linked to two different switch chips give two reads to wait for, and while they
  // are out the object stays in progress.
  EXPECT_EQ(c.pendingRcvrReads, 2u);
  EXPECT_EQ(c.state, CSPInit::CSP_INIT_IN_PROGRESS);
}

TEST_F(CSPInitTest, LinkInformationCases) {
  network1();
  // The expected result follows the functional mask alone: RC_SMAS_EXIST when it has a bit set,
  // even if the record is then rejected, and SUCCESS when it is 0. The expected state follows the
  // links: without one usable switch link the object ends in CSP_NO_SWITCHLINKS.
  struct Case {
    const char* name;
    std::uint32_t present, functional;
    std::vector<SmaLinkInfo> records;
    devdb::status_t port0;  // of adapter 0
    bool functional0;
    CSPInit::csp_state_t state;
    int result;
  };
  const Case cases[] = {
      {"present, not functional", devBit(0), 0, {}, devdb::BAD_SMA, false, CSPInit::CSP_NO_SWITCHLINKS,
       CSPInit::SUCCESS},
      {"wrong own location", devBit(0), devBit(0),
       {linkRecord(sma(9, 2, 0), swchip(1, 1, 4), 0, true, true)}, devdb::UNKNOWN, false,
       CSPInit::CSP_NO_SWITCHLINKS, CSPInit::RC_SMAS_EXIST},
      {"switch link not timing", devBit(0), devBit(0),
       {linkRecord(sma(9, 1, 0), swchip(1, 1, 4), 0, false, true)}, devdb::PROBABLY_DISABLED, true,
       CSPInit::CSP_NO_SWITCHLINKS, CSPInit::RC_SMAS_EXIST},
      {"switch neighbour of frame 0", devBit(0), devBit(0),
       {linkRecord(sma(9, 1, 0), loc_id_t{}, 0, true, true)}, devdb::UNKNOWN, true,
       CSPInit::CSP_NO_SWITCHLINKS, CSPInit::RC_SMAS_EXIST},
      {"linked to a usable switch port", devBit(0), devBit(0),
       {linkRecord(sma(9, 1, 0), swchip(1, 1, 4), 2, true, true)}, devdb::INITIALIZED, true,
       CSPInit::CSP_INIT_IN_PROGRESS, CSPInit::RC_SMAS_EXIST},
      {"no adapter", 0, 0, {}, devdb::UNKNOWN_DEVICE, false, CSPInit::CSP_NO_SWITCHLINKS, CSPInit::SUCCESS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    devdb::loc_id_t sw = swchip(1, 1, 4);
    // Set again in each round, because the case with a good link moves this port on to INITIALIZED
    // and a later round must not start from that.
    devDB.setStatus(sw, 2, devdb::POWERED_ON);
    CSPInit c = cec();
    auto m = linkInfo(k.present, k.functional, k.records);
    EXPECT_EQ(c.GetSMALinkInfoResp(&m), k.result);
    EXPECT_EQ(c.isFunctional(0), k.functional0);
    EXPECT_EQ(status(sma(9, 1, 0), 0), k.port0);
    EXPECT_EQ(c.state, k.state);
    if (k.port0 == devdb::INITIALIZED) {
      EXPECT_EQ(status(swchip(1, 1, 4), 2), devdb::INITIALIZED) << "the usable switch port joined the link";
    }
    if (k.present == 0) continue;
    // Present and functional are separate answers. With the wrong own location the masks still
    // count chip 0 as present, while isFunctional(0) is false because its record names cage 2
    // instead of cage 1.
    EXPECT_EQ(c.isPresent(0), k.functional != 0) << "only present and functional adapters are counted";
    devdb::loc_id_t a = sma(9, 1, 0);
    // The cases share one database, so the adapter's records go before the next round and its port
    // status can come only from its own reply.
    devDB.deleteRecords(a);
  }
}

TEST_F(CSPInitTest, AnAdapterThatWentAwayLosesItsRecordsAndItsSwitchEnd) {
  network1();
  // Gives chip 1 a past: database records, a switch neighbour at port 3 and an endpoint map entry.
  // The reply with both masks 0 then has something to remove in all three places.
  cabled(9, 1, 1, 3);
  EP_map().addToMap(sma(9, 1, 1), 19, 19);
  CSPInit c = cec();
  auto m = linkInfo(0, 0, {});
  EXPECT_EQ(c.GetSMALinkInfoResp(&m), CSPInit::SUCCESS);
  EXPECT_TRUE(c.isSmaRemoved(1));
  devdb::loc_id_t a = sma(9, 1, 1);
  EXPECT_EQ(devDB.DeviceChipExists(a), DeviceDB::kNotFound);
  devdb::loc_id_t sw = swchip(1, 2, 4), nbr;
  unsigned port = 9;
  // The call must still succeed, since the switch port keeps its own record and loses just the
  // neighbour stored in it.
  ASSERT_EQ(devDB.getNeighbor(sw, 3, nbr, port), 0);
  EXPECT_TRUE(nbr.empty()) << "the switch port no longer names the adapter";
  std::uint16_t scn = 0, epid = 0;
  EXPECT_EQ(EP_map().getEPinfo(a, scn, epid), EP_map::kUnknown);
  EXPECT_EQ(c.state, CSPInit::CSP_NO_SWITCHLINKS);
}

// The master takes a window only for an object still in progress whose
// CEC is IPL ready; a backup never.
TEST_F(CSPInitTest, APastIplCecGetsItsWindowOnTheMasterOnly) {
  network1();
  for (bool master : {true, false}) {
    SCOPED_TRACE(master ? "master" : "backup");
    ORV_Glob::setSNM(master);
    // Different cages keep the rounds apart in the shared state table; with one cage the backup
    // round would find the master's window still counted.
    CSPInit c = cec(master ? 5 : 6);
    // The CEC's state is held twice, in the object and in the shared table, and the case sets both
    // to IPL_READY so that they agree when the reply arrives.
    c.cec_state = CSPInit::IPL_READY;
    tables.cecs.changeCecState(c.locid, CecState::IPL_READY);
    loc_id_t self = sma(9, master ? 5 : 6, 0);
    auto m = linkInfo(devBit(0), devBit(0), {linkRecord(self, swchip(1, 1, 4), 2, true, false)});
    // Header and record must both name this cage. A record with another location would be
    // rejected, as in the wrong own location case, and the adapter would not count as functional.
    m.hw.loc = self;
    ASSERT_EQ(c.GetSMALinkInfoResp(&m), CSPInit::RC_SMAS_EXIST);
    auto out = sent();
    EXPECT_EQ(c.downloadWindowOpened, master);
    EXPECT_EQ(c.findACK(SMAEvent::BEGIN_DLOAD, 8), master);
    EXPECT_EQ(tables.cecs.getWindowUseCount(self), master ? 1 : 0);
    // The window, then (the CEC not in the time-of-day list) the time-of-day
    // reads of its one adapter.
    ASSERT_EQ(out.size(), master ? 2u : 0u);
    if (master) {
      EXPECT_EQ(out[0]->hw.msgtype, CSP_BEGINDOWNLOAD);
      EXPECT_EQ(data(*out[0]), (std::vector<std::uint8_t>{0, 0, 0x07, 0x08}));
      EXPECT_EQ(out[1]->hw.msgtype, CSP_ACCESSSCOMREG);
      // 0x21 is the tag by which the core recognises a time-of-day read when the answer comes
      // back.
      EXPECT_EQ(out[1]->hw.user1, 0x21);
    }
  }
}

// The six reads of a window (MP flags and microcode level), each counted;
// the level's close with tag 0 counts, as does every open and read.
TEST_F(CSPInitTest, TheWindowsSixReadsBringTheOperationCountBack) {
  CSPInit c = cec();
  c.downloadWindowOpened = true;
  auto grant = reply<CspBeginDownload_MSG>(c.locid, 0);
  c.CspBeginDownloadResp(&grant);
  EXPECT_EQ(c.cec_state, CSPInit::DOWNLOAD);
  // Two tables, each with an open, a read and a close, make 2 * 3 = 6. They are queued together,
  // table 3 in entries 0 to 2 and table 8 in entries 3 to 5.
  EXPECT_EQ(c.getOpCount(), 6);
  auto out = sent();
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[1]->hw.msgtype, CSP_READTBL);
  // The request is three words, most significant byte first: table 3, offset 0x20, 112 bytes. The
  // read of table 8 has the same form with offset 8 and 8 bytes.
  EXPECT_EQ(data(*out[1]), (std::vector<std::uint8_t>{0, 0, 0, 3, 0, 0, 0, 0x20, 0, 0, 0, 112}));
  EXPECT_EQ(data(*out[4]), (std::vector<std::uint8_t>{0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 8}));

  // Three replies for each table take the count from 6 to 3 and then to 0. Table 3's bytes are
  // zero here, which shows that a read counts off even when its contents set no flags.
  for (std::uint32_t table : {3u, 8u}) {
    auto o = reply<OpenReadTable_MSG>(c.locid, 0);
    o.fileid = table;
    c.TableOpenReadResp(&o);
    auto r = reply<ReadTableEntries_MSG>(c.locid, 0);
    r.fileid = table;
    std::uint8_t bytes[112] = {};
    if (table == 8) std::memcpy(bytes, "LVL1.234", 8);
    r.dataoffset = bytes;
    r.bytecount = table == 3 ? 112 : 8;
    c.TableReadResp(&r);
    auto k = reply<CloseTableEntries_MSG>(c.locid, 0);
    k.fileid = table;
    c.TableCloseResp(&k);
  }
  EXPECT_EQ(c.getOpCount(), 0);
  EXPECT_FALSE(c.OutstandingAcks());
  EXPECT_EQ(tables.cecs.getUcodeLevel(c.locid), "LVL1.234");
}

TEST_F(CSPInitTest, MpFlagsAreTakenOnlyWhenValidAndWhole) {
  CSPInit c = cec();
  c.functional[0] = true;
  MP_Flags f;
  f.FlagLIDvalid = 1;
  f.RegsLIDvalid = 1;
  f.PathTblEntryValid[0] = 4;
  std::uint8_t bytes[112];
  f.toWire(bytes);
  // The read starts at table offset 0x20, so table offset 0x70 is found at 0x70 - 0x20 = 0x50 in
  // the buffer.
  EXPECT_EQ(bytes[0x50], 4) << "the path word of chip 0 at 0x70 of the table, least significant byte first";

  auto r = reply<ReadTableEntries_MSG>(c.locid, 0);
  r.fileid = 3;
  r.dataoffset = bytes;
  r.bytecount = 100;  // short: nothing is taken
  c.operationCount = 1;
  c.TableReadResp(&r);
  EXPECT_EQ(c.RouteTableValid[0], 0u);
  EXPECT_FALSE(c.MP_RegsLIDvalid);
  EXPECT_EQ(c.getOpCount(), 1);

  r.bytecount = 112;
  c.TableReadResp(&r);
  EXPECT_EQ(c.RouteTableValid[0], 4u);
  EXPECT_TRUE(c.MP_RegsLIDvalid);
  devdb::loc_id_t a = sma(9, 1, 0);
  // Until now the adapter had no database records. The same bytes are handed in once more after
  // they are created, and this time the valid route table is recorded there as well as in the
  // object.
  devDB.createSMAEntries(a);
  c.TableReadResp(&r);
  EXPECT_EQ(devDB.getRouteTableValid(a), DeviceDB::kRouteTableValid);

  // A broken adapter that still has a scratchpad entry makes the table invalid.
  c.SMAstate[2].valid = 1;
  c.TableReadResp(&r);
  EXPECT_FALSE(c.MP_RegsLIDvalid);
  // Flags not valid: nothing changes.
  f = MP_Flags{};
  f.PathTblEntryValid[0] = 9;
  f.toWire(bytes);
  c.TableReadResp(&r);
  EXPECT_EQ(c.RouteTableValid[0], 4u);
}

TEST_F(CSPInitTest, ScratchpadEntriesGoToTheDatabaseAndUnknownOnesToTheEndpointMap) {
  network1();
  cabled(9, 1, 0, 1);
  cabled(9, 1, 1, 1);
  CSPInit c = cec();
  c.setSmaRemoved(1, true);
  std::uint8_t bytes[64];
  // Eight entries of 8 bytes fill the 64-byte table, with chip k at offset 8 * k. Starting from
  // encoded default entries leaves just the chips set below in use.
  for (unsigned k = 0; k < 8; ++k) encodeScratch(SMAstate_t{}, bytes + 8 * k);
  SMAstate_t e;
  e.scn = 1;
  e.epid = 13;
  e.network = 1;
  e.valid = 1;
  encodeScratch(e, bytes);
  // Chips 0 and 1 get identical entries and both are cabled, so the removed mark on chip 1 is the
  // one thing that can keep it out of the endpoint map.
  encodeScratch(e, bytes + 8);
  bytes[16 + 0] = 0x55;  // chip 2: junk in an entry that is not in use
  auto r = reply<ReadTableEntries_MSG>(c.locid, 0);
  r.fileid = 7;
  r.dataoffset = bytes;
  r.bytecount = 64;
  c.TableReadResp(&r);
  EXPECT_EQ(c.getScratchEpid(0), 13);
  SMAstate_t got;
  devDB.getScratchData(sma(9, 1, 0), got);
  EXPECT_EQ(got.epid, 13);
  EXPECT_EQ(got.valid, 1);
  std::uint16_t scn = 0, epid = 0;
  EXPECT_EQ(EP_map().getEPinfo(sma(9, 1, 0), scn, epid), EP_map::kInfoOnly);
  EXPECT_EQ(epid, 13);
  EXPECT_EQ(EP_map().getEPinfo(sma(9, 1, 1), scn, epid), EP_map::kUnknown) << "chip 1 was removed";
  // Shorter than the eight entries: refused, nothing copied.
  r.bytecount = 63;
  bytes[4] = 0;
  c.TableReadResp(&r);
  EXPECT_EQ(c.getScratchEpid(0), 13);
}

// An init table sequence that fails gives the window back once its last
// reply is in.
TEST_F(CSPInitTest, AFailedInitTableGivesItsWindowBack) {
  network1();
  CSPInit c = cec(7);
  tables.cecs.changeCecState(c.locid, CecState::SMAS_CONFIGD);
  // An open window is held in two places: the use count in the state table and the flag in the
  // object. Both are set here by hand, because giving the window back has to undo both.
  tables.cecs.beginWindow(c.locid);
  c.downloadWindowOpened = true;
  c.sma_present_mask = 0x8000;
  ASSERT_EQ(c.createRegsLID(), 0);
  // One open, two writes and one close are counted as soon as they are queued. The open asks for
  // 0x1fe0 bytes from offset 0x20, which ends at 0x2000.
  EXPECT_EQ(c.getOpCount(), 4);
  auto out = sent();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(data(*out[0]), (std::vector<std::uint8_t>{0, 0, 0, 4, 0, 0, 0, 0x20, 0, 0, 0x1f, 0xe0, 0xc1}));
  EXPECT_EQ(out[1]->hw.length, 8 + 12 + 1280);
  EXPECT_EQ(out[2]->hw.length, 8 + 12 + 512);

  auto open = reply<OpenWriteTable_MSG>(c.locid, 0, MSG_CSP_ERR, 3);
  open.fileid = 4;
  c.TableOpenWriteResp(&open);
  EXPECT_EQ(c.state, CSPInit::CSP_INIT_ERRORS);
  // The error state is set by the failed open, but the replies still on their way must be counted
  // off too. After the open and these two writes the count is 4 - 3 = 1, so the window has to
  // stay.
  for (int i = 0; i < 2; ++i) {
    auto w = reply<WriteTableEntries_MSG>(c.locid, 0, MSG_CSP_ERR, 4);
    w.fileid = 4;
    c.TableWriteResp(&w);
  }
  EXPECT_TRUE(c.downloadWindowOpened) << "a reply is still to come";
  auto close = reply<CloseTableEntries_MSG>(c.locid, 0);
  close.fileid = 4;
  c.TableCloseResp(&close);
  EXPECT_EQ(c.getOpCount(), 0);
  EXPECT_FALSE(c.downloadWindowOpened);
  EXPECT_EQ(tables.cecs.getWindowUseCount(c.locid), 0);
  bool endSent = false, flagsWritten = false;
  // The four messages of the table were already taken off the queue above, so an open seen here
  // could only be a new one for the MP flags.
  for (auto& m : sent()) {
    endSent |= m->hw.msgtype == CSP_ENDDOWNLOAD;
    flagsWritten |= m->hw.msgtype == CSP_OPENWRITETABLE;
  }
  EXPECT_TRUE(endSent);
  EXPECT_FALSE(flagsWritten) << "no MP flags after a failed table";
}

TEST_F(CSPInitTest, CspErrorRepliesMarkTheAdapterAndAskForWhatTheStatusNeeds) {
  struct Case {
    int rc;
    std::uint8_t status;
    devdb::status_t after;
    bool traceLog;
    bool resetWarning;
  };
  // Status 0x1d gives a reset warning in the event log and no trace log request, while the two
  // other CSP failures ask for the trace log. A hardware server error or a timeout leaves the
  // adapter's status at UNKNOWN, since neither says anything about the adapter itself.
  const Case cases[] = {
      {MSG_CSP_ERR, 0x1d, devdb::INITIALIZATION_FAILED, false, true},
      {MSG_CSP_ERR, 4, devdb::INITIALIZATION_FAILED, true, false},
      {MSG_UNKNOWN_REMOTE, 6, devdb::INITIALIZATION_FAILED, true, false},
      {MSG_HWSERVER_ERR, 0, devdb::UNKNOWN, false, false},
      {MSG_VPORT_DOWN, 0, devdb::UNREACHABLE_ON_SERVICE_NETWORK, false, false},
      {MSG_TIMEDOUT, 0, devdb::UNKNOWN, false, false},
  };
  unsigned cage = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rc * 1000 + k.status);
    // Counting the cage up before use gives the six cases cages 11 to 16, so no case inherits the
    // adapter status of the one before.
    CSPInit c = cec(++cage);
    devdb::loc_id_t a = c.locid;
    devDB.createSMAEntries(a);
    const std::string log = eventLog();
    auto m = reply<CSP_MSG>(c.locid, 0, k.rc, k.status);
    c.CSPpktError(&m);
    EXPECT_EQ(status(c.locid), k.after);
    auto out = sent();
    EXPECT_EQ(out.size(), k.traceLog ? 1u : 0u);
    if (!out.empty()) {
      EXPECT_EQ(out[0]->hw.msgtype, CSP_GETTRACELOG);
    }
    // The log is appended to, so cutting off the earlier length leaves what this one reply added.
    const std::string added = eventLog().substr(log.size());
    EXPECT_EQ(added.find("Reset warning from CSP") != std::string::npos, k.resetWarning) << added;
  }
}

}  // namespace
