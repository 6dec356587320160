// The init core's service-processor replies: which object a reply reaches
// by its tag byte, what an error reply does to that object, and what the
// handlers do when the object is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AdapterFixture.h"
#include "CSPInit.h"
#include "InitCoreFixture.h"
#include "MSS_list.h"
#include "SMAEvent.h"
#include "TestSupport.h"
#include "UcodeUpdate.h"

namespace {

using adaptertest::sma;
using orvtest::countOf;

// These cases go through the core, which first has to find the object for a reply in its lists.
// Tag and location decide which list is searched, and a handler may delete the object it finds.
class CspReplies : public coretest::CoreTest {
 protected:
  static const loc_id_t& cecLoc() {
    static const loc_id_t l = loc_id_t::make(9, 1, 0, SMA);
    return l;
  }
  // The reference is good just as long as the core keeps the object. After a reply that may delete
  // it, the cases look at the list and the log instead.
  CSPInit& addCec() {
    tables.cecs.addCec(cecLoc());
    core->CSPInitList.emplace_back(context, 0, 0, SMA, 9, 1);
    return core->CSPInitList.back();
  }
  template <class M>
  static M reply(std::uint8_t user1, int rc = 0, std::uint8_t status = 0, std::uint8_t user2 = 0,
                 bool own = true) {
    M m = adaptertest::AdapterTest::reply<M>(cecLoc(), user1, rc, status);
    // For adapter objects user2 holds the chip number, because the reply's location names chip 0
    // of the CEC.
    m.hw.user2 = user2;
    // An address other than the console's own marks the reply as an answer to another console's
    // request.
    if (!own) m.hw.ip = ORV_Glob::myip + 1;
    return m;
  }
};

TEST_F(CspReplies, AnAdapterObjectsFailedTableRepliesRemoveTheirEntryAndMarkTheAdapter) {
  core->SMAEventList.emplace_back(context, sma(9, 1, 3));
  SMAEvent& e = core->SMAEventList.back();
  devDB.createSMAEntries(sma(9, 1, 3));
  // One awaited entry for each of the three table 7 requests. Each failed reply below must remove
  // its own, so a single reply that does not find its object would leave OutstandingAcks() true.
  for (auto k : {SMAEvent::TBL_OPEN, SMAEvent::TBL_WRITE, SMAEvent::TBL_CLOSE}) e.addACK(k, 7);
  auto open = reply<OpenWriteTable_MSG>(0x80, MSG_CSP_ERR, 3, 3);
  open.fileid = 7;
  core->CspOpenWriteTableReply(&open);
  auto write = reply<WriteTableEntries_MSG>(0x80, MSG_CSP_ERR, 3, 3);
  write.fileid = 7;
  core->CspWriteTblReply(&write);
  // A close comes back with tag 0x88, where the open and the write have 0x80. Both forms lead to
  // the adapter object whose chip is in user2.
  auto close = reply<CloseTableEntries_MSG>(0x88, MSG_CSP_ERR, 3, 3);
  close.fileid = 7;
  close.hw.loc = sma(9, 1, 3);
  core->CspCloseTblReply(&close);
  EXPECT_FALSE(e.OutstandingAcks());
  devdb::loc_id_t gone = sma(9, 1, 3);
  EXPECT_EQ(devDB.getStatus(gone), devdb::INITIALIZATION_FAILED);
  // The log line would be written for a reply without an object, so a count of 0 shows that all
  // three reached theirs.
  EXPECT_EQ(countOf(log(), "has no SMAEvent entry"), 0);
}

TEST_F(CspReplies, AGoodScratchpadCloseOfAnAdapterObjectKeepsTheDatabasesCopy) {
  core->SMAEventList.emplace_back(context, sma(9, 1, 2));
  SMAEvent& e = core->SMAEventList.back();
  devDB.createSMAEntries(sma(9, 1, 2));
  // The values sit in the object while its scratchpad write is under way. The database gets them
  // on the good close, which is why it is read just after that reply.
  e.SMAstate.scn = 7;
  e.SMAstate.epid = 7;
  e.SMAstate.network = 1;
  e.SMAstate.valid = 1;
  e.addACK(SMAEvent::TBL_CLOSE, 7);
  auto close = reply<CloseTableEntries_MSG>(0x88, 0, 0, 2);
  close.fileid = 7;
  core->CspCloseTblReply(&close);
  EXPECT_FALSE(e.OutstandingAcks());
  SMAstate_t got;
  devDB.getScratchData(sma(9, 1, 2), got);
  EXPECT_EQ(got.epid, 7);
  EXPECT_EQ(got.valid, 1);
}

TEST_F(CspReplies, AFailedLinkInformationKeepsAnObjectThatStillAwaitsRepliesOnly) {
  for (bool other : {true, false}) {
    SCOPED_TRACE(other ? "a table read outstanding" : "nothing else outstanding");
    // Each round starts from an empty list, so the object kept by the first round cannot be
    // mistaken for one that the second failed to delete.
    core->CSPInitList.clear();
    CSPInit& c = addCec();
    c.addACK(SMAEvent::GET_LINK, 6);
    if (other) c.addACK(SMAEvent::TBL_READ, 7);
    auto m = reply<GetSmaLinkInfo_MSG>(0, MSG_CSP_ERR, 3);
    core->CspGetSmaLinkInfoReply(&m);
    // With a table read still out, the object must live on to receive that reply, and is merely
    // marked CSP_NO_SMAS. With nothing else awaited it is deleted at once.
    if (other) {
      ASSERT_EQ(core->CSPInitList.size(), 1u);
      EXPECT_EQ(core->CSPInitList.front().state, CSPInit::CSP_NO_SMAS);
      EXPECT_FALSE(core->CSPInitList.front().LinkInfoPending());
    } else {
      EXPECT_TRUE(core->CSPInitList.empty());
      // The kept object is tested first, so a count of exactly 1 also shows that its round did not
      // log a deletion.
      EXPECT_EQ(countOf(log(), "ERROR from CSP_GETSMALINKINFO, cannot proceed. Deleting CSPInit object for f9-1"), 1);
    }
  }
}

TEST_F(CspReplies, SystemInformationOfAnotherConsoleChangesNothing) {
  CSPInit& c = addCec();
  c.addACK(SMAEvent::GET_SYS, 7);
  auto m = reply<GetCspSysInfo_MSG>(0, 0, 0, 0, false);
  m.stateInfo = 0xa0;
  core->CspGetSysInfoReply(&m);
  ASSERT_EQ(core->CSPInitList.size(), 1u);
  // The entry for this console's own request has to survive, since its answer is still to come.
  EXPECT_TRUE(c.findACK(SMAEvent::GET_SYS, 7));
  EXPECT_EQ(c.cec_state, CSPInit::UNKNOWN);
  EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());

  // Not ready: the object's CEC has not started, so it goes.
  m.hw.ip = ORV_Glob::myip;
  m.stateInfo = 0;
  core->CspGetSysInfoReply(&m);
  EXPECT_TRUE(core->CSPInitList.empty());
  EXPECT_EQ(countOf(log(), "Cec state INITIAL - deleting CSPInit object for f9-1"), 1);
}

// A backup sees the master's begin-download answers: only a granted window
// (status 0 or 0x12) moves the CEC into its download.
TEST_F(CspReplies, ABackupFollowsTheMastersWindowOnlyWhenItWasGranted) {
  ORV_Glob::setSNM(false);
  CSPInit& c = addCec();
  c.state = CSPInit::CSP_TRACKING_DOWNLOAD;
  struct Case {
    int rc;
    std::uint8_t status;
    CecState::cec_state_t after;
  };
  // The return code counts as well as the status: a timeout carries status 0 and is no grant,
  // while an error with status 0x12 is one. The refusals come first, and the expected object state
  // follows the table state.
  for (const Case& k : {Case{MSG_CSP_ERR, 0x11, CecState::SMAS_CONFIGD}, Case{MSG_TIMEDOUT, 0, CecState::SMAS_CONFIGD},
                        Case{MSG_CSP_ERR, 0x12, CecState::DOWNLOAD}, Case{0, 0, CecState::DOWNLOAD}}) {
    SCOPED_TRACE(k.rc * 1000 + k.status);
    // A grant moves both the table and the object to DOWNLOAD, so both are put back before each
    // case.
    tables.cecs.changeCecState(cecLoc(), CecState::SMAS_CONFIGD);
    c.cec_state = CSPInit::SMAS_CONFIGD;
    auto m = reply<CspBeginDownload_MSG>(0, k.rc, k.status, 0, false);
    core->CspBeginDownloadReply(&m);
    CecState::cec_state_t s;
    tables.cecs.getCecState(cecLoc(), s);
    EXPECT_EQ(s, k.after);
    EXPECT_EQ(c.cec_state, k.after == CecState::DOWNLOAD ? CSPInit::DOWNLOAD : CSPInit::SMAS_CONFIGD);
  }
  // A backup just follows along: even after a grant it queues no reads of its own.
  EXPECT_TRUE(queued(OUTPUT_MSGQ).empty());
}

TEST_F(CspReplies, ATimeOfDayReadOfAGoneObjectIsCountedOffOnce) {
  // The count stands for one CEC whose time-of-day read is out, while the list holds no object for
  // it. Without the count-off the total would stay at 1 after the object was gone.
  context.IPL_CEC_counts = 1;
  auto tod = reply<SCOMRegister_MSG>(0x21);
  core->CspAccessScomRegReply(&tod);
  EXPECT_EQ(context.IPL_CEC_counts, 0);
  EXPECT_EQ(countOf(log(), "CSP_ACCESSSCOMREG: after DEC: IplCecCounts = 0"), 1);
  core->CspAccessScomRegReply(&tod);
  EXPECT_EQ(context.IPL_CEC_counts, 0) << "never below 0";
  // Tag 0 is not a time-of-day read, so the count of 1 must not move although the object is again
  // not found.
  auto other = reply<SCOMRegister_MSG>(0x00);
  context.IPL_CEC_counts = 1;
  core->CspAccessScomRegReply(&other);
  EXPECT_EQ(context.IPL_CEC_counts, 1);
  // Each of the three replies logs that it found no object, whether or not it changed the count.
  EXPECT_EQ(countOf(log(), "has no CSPInit entry"), 3);
  context.IPL_CEC_counts = 0;
}

TEST_F(CspReplies, ABeginDownloadGoesToItsOwnerByTagAndARefusalDropsTheWindow) {
  CSPInit& c = addCec();
  // These four lines build what a sent window request leaves behind: the table state, the use
  // count, the object's flag and the awaited reply. The refusal has to undo the last three and
  // turn the state into TABLES_LOCKED.
  tables.cecs.changeCecState(cecLoc(), CecState::SMAS_CONFIGD);
  tables.cecs.beginWindow(cecLoc());
  c.downloadWindowOpened = true;
  c.addACK(SMAEvent::BEGIN_DLOAD, 8);
  auto refused = reply<CspBeginDownload_MSG>(0, MSG_CSP_ERR, 0x11);
  core->CspBeginDownloadReply(&refused);
  EXPECT_FALSE(c.findACK(SMAEvent::BEGIN_DLOAD, 8));
  EXPECT_FALSE(c.downloadWindowOpened);
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc()), 0);
  CecState::cec_state_t s;
  tables.cecs.getCecState(cecLoc(), s);
  EXPECT_EQ(s, CecState::TABLES_LOCKED);

  // Status 0x12 counts as granted; the CEC object reads its MP flags.
  tables.cecs.changeCecState(cecLoc(), CecState::SMAS_CONFIGD);
  tables.cecs.beginWindow(cecLoc());
  c.downloadWindowOpened = true;
  c.addACK(SMAEvent::BEGIN_DLOAD, 8);
  auto inWindow = reply<CspBeginDownload_MSG>(0, MSG_CSP_ERR, 0x12);
  core->CspBeginDownloadReply(&inWindow);
  EXPECT_EQ(c.cec_state, CSPInit::DOWNLOAD);
  // The same six operations as after a plain grant: open, read and close for the MP flags and for
  // the microcode level.
  EXPECT_EQ(c.getOpCount(), 6);

  // An adapter object's grant reaches that object, not the CEC's.
  auto forAdapter = reply<CspBeginDownload_MSG>(0x80, 0, 0, 4);
  forAdapter.hw.msgtype = CSP_BEGINDOWNLOAD;
  core->CspBeginDownloadReply(&forAdapter);
  EXPECT_EQ(countOf(log(), "Error: CSP_BEGINDOWNLOAD msg for f9-1 has no SMAEvent entry"), 1);
}

// A microcode window refused: the download object is done, so the clean-up
// takes it away and a later step tries again.
TEST_F(CspReplies, ARefusedMicrocodeWindowEndsItsDownloadObject) {
  CSPInit& c = addCec();
  c.usage_tag = CSPInit::UCODE_DOWNLOAD;
  c.adapterUcodeDownloading = true;
  tables.cecs.changeCecState(cecLoc(), CecState::IPL_READY);
  tables.cecs.beginWindow(cecLoc());
  c.downloadWindowOpened = true;
  c.addACK(SMAEvent::BEGIN_DLOAD, 8);
  // Tag 0x30 makes this a microcode window. Unlike a refused tag 0 window, the CEC stays IPL_READY
  // in the state table instead of going to TABLES_LOCKED, so a later download can still be
  // started.
  auto refused = reply<CspBeginDownload_MSG>(0x30, MSG_CSP_ERR, 0x11);
  core->CspBeginDownloadReply(&refused);
  EXPECT_FALSE(c.OutstandingAcks());
  EXPECT_FALSE(c.downloadWindowOpened);
  EXPECT_FALSE(c.adapterUcodeDownloading);
  // An end state together with no awaited replies is what marks the object as finished.
  EXPECT_EQ(c.state, CSPInit::CSP_INIT_ERRORS);
  EXPECT_EQ(c.cec_state, CSPInit::IPL_READY) << "not left in a download";
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc()), 0);
  CecState::cec_state_t s;
  tables.cecs.getCecState(cecLoc(), s);
  EXPECT_EQ(s, CecState::IPL_READY);
}

// A CEC with a pending level whose image is missing gets no download
// object (which would wait for ever) and is not tried again; one whose image
// is there gets its object and its window request.
TEST_F(CspReplies, APendingLevelWithoutItsImageMakesNoDownloadObject) {
  // Two CECs in the same state that differ just in their image, so that the one refused must not
  // stop the other.
  const loc_id_t a = loc_id_t::make(9, 5, 0, SMA), b = loc_id_t::make(9, 6, 0, SMA);
  for (loc_id_t l : {a, b}) {
    tables.cecs.addCec(l);
    tables.cecs.changeCecState(l, CecState::IPL_READY);
  }
  tables.cecs.changePendingLevel(a, "NOIMAGE");
  tables.cecs.changePendingLevel(b, "LVLOK");
  std::filesystem::create_directories(std::filesystem::path(UcodeUpdate::recordFile()).parent_path());
  // A file of exactly kUcodeFileBytes is long enough, and its contents play no part before the
  // window is granted.
  orvtest::writeFile(UcodeUpdate::imageFile("LVLOK"), std::string(CSPInit::kUcodeFileBytes, 'u'));
  UcodeUpdate::ucodeWrite({{9, 5, "NOIMAGE"}, {9, 6, "LVLOK"}});
  core->updateAdapterUcode();
  ASSERT_EQ(core->CSPInitList.size(), 1u);
  EXPECT_EQ(core->CSPInitList.front().locid.uid(), 6u);
  EXPECT_EQ(core->CSPInitList.front().usage_tag, CSPInit::UCODE_DOWNLOAD);
  // Emptying the pending level in the state table is what stops further tries for cage 5. The
  // record file is left alone, and cage 6 keeps its level until its download closes.
  EXPECT_EQ(tables.cecs.getPendingLevel(a), "");
  EXPECT_EQ(tables.cecs.getPendingLevel(b), "LVLOK");
  auto out = queued(OUTPUT_MSGQ);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->hw.msgtype, CSP_BEGINDOWNLOAD);
  EXPECT_EQ(out[0]->hw.loc.uid(), 6u);
  EXPECT_EQ(orvtest::readFile(UcodeUpdate::recordFile()), "9 5 NOIMAGE\n9 6 LVLOK\n") << "the records stay";
  // Both files lie at fixed paths, so they are removed for the tests that follow.
  UcodeUpdate::removeUcodeFile();
  std::filesystem::remove(UcodeUpdate::imageFile("LVLOK"));
}

}  // namespace
