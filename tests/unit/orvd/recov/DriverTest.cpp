// The recovery driver with a double in place of the decoding, the filing
// and the shared tables: the filters of the switch attention and adapter
// alert intakes and their order, the acknowledgements the master queues,
// the exit an analysis reports, the CSP listing's re-sends, the current
// location, and the database wait run on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "AdapterError.h"
#include "CSP_ASYNC_MSG.h"
#include "CSP_MSG.h"
#include "DCA_ASYNC_MSG.h"
#include "ORV_Glob.h"
#include "ORV_Recov.h"
#include "Orv_MSG.h"
#include "RecovFixture.h"
#include "RecovServices.h"
#include "SwitchError.h"

namespace {

using orvtest::countOf;
using recovtest::RecovFixture;

// Chosen results for every call the driver makes around it.
class DoubleServices : public RecovServices {
 public:
  using RecovServices::RecovServices;
  // The message is ignored: a test steers the driver's filters through where, seq and pol. They
  // are set even when createRc is -1, so a case can pair an unusable message with policy IGNORE
  // and see which of the two the driver looks at first.
  int createSwitchError(SwitchError& e, MSG*, timeval) override {
    e.setLocation(where);
    e.setSequenceNum(seq);
    e.setPolicy(pol);
    return createRc;
  }
  int createAdaptError(AdapterError& e, MSG*, std::uint8_t& event, bool, timeval, bool) override {
    e.setLocation(where);
    e.setSequenceNum(seq);
    e.setPolicy(pol);
    event = 8;
    return createRc;
  }
  void switchOffReporting(AdapterError&) override { ++switchedOff; }
  int addError(WorkArea&, Error&) override {
    ++filed;
    return addRc;
  }
  int reenableLink(WorkArea&) override { return reenableRc; }
  // With the default of 6 an adapter alert gets through; the state test below shows that 0 to 5
  // stop it.
  unsigned cecState(loc_id_t) override { return state; }
  bool handleErrors(loc_id_t) override { return cleared.load(); }

  lnk_id_t where{};
  std::uint16_t seq = 0x10;
  policy pol = HARDWARE;
  int createRc = 0;
  // -99 is the result that makes the driver end its task, here as for reenableRc; a positive
  // reenableRc is logged as the number of links re-enabled.
  int addRc = 0;
  int reenableRc = 0;
  unsigned state = 6;
  std::atomic<bool> cleared{true};  // changed while the task's thread runs
  int filed = 0;
  int switchedOff = 0;
};

// One real driver on the double. Most tests hand it messages one at a time on the test's own
// thread, so its log and queue can be read right after each turn; the last two tests run it on
// another thread.
class Driver : public RecovFixture {
 protected:
  // The cluster is recorded first because endFacing looks for neighbours in the database. Every
  // test starts as the master; one that wants a backup calls setSNM(false) itself.
  void SetUp() override {
    RecovFixture::SetUp();
    recordCluster();
    ORV_Glob::setSNM(true);
    // A switch port and an adapter port that face something.
    swEnd = endFacing(loc_id_t::make(board.frame, board.cage, 0, NSB));
    smaEnd = lnk_id_t{orvtest::adapterLoc(cec.frame, cec.cage, 0), 0};
    db.getNetworkPlane(swEnd.loc_id);
    db.getNetworkPlane(smaEnd.loc_id);
    recov = std::make_unique<ORV_Recov>(*unit, services);
  }
  // The driver goes before the fixture's own teardown, since it was built on the fixture's unit.
  // The ready flag and the master role are static and would otherwise carry over into the next
  // test.
  void TearDown() override {
    recov.reset();
    DeviceDB::db_ready = false;
    ORV_Glob::setSNM(true);
    RecovFixture::TearDown();
  }

  // Tries chips 0 to 7 and their ports 0 to 7 in order and returns the first end whose lookup
  // succeeds with a non-empty neighbour.
  lnk_id_t endFacing(loc_id_t chip) {
    for (unsigned c = 0; c < 8; ++c) {
      chip.setChip(c);
      for (unsigned p = 0; p < 8; ++p) {
        loc_id_t here = chip, nbr;
        unsigned nbrPort = 0;
        if (db.getNeighbor(here, p, nbr, nbrPort) == 0 && !nbr.empty()) return lnk_id_t{chip, p};
      }
    }
    // A fatal gtest macro cannot be used in a function that returns a value, so the failure is
    // recorded and an empty end returned.
    ADD_FAILURE() << "no linked switch port";
    return {};
  }
  // Changes the status of the facing port, not of the end passed in. A failed ASSERT leaves only
  // this helper; the calling test goes on.
  void powerOffNeighbour(lnk_id_t at) {
    loc_id_t here = at.loc_id, nbr;
    unsigned nbrPort = 0;
    ASSERT_EQ(db.getNeighbor(here, at.port, nbr, nbrPort), 0);
    db.setStatus(nbr, nbrPort, POWERED_OFF);
  }

  // One message through a turn; the requests it queued, by type.
  std::map<int, int> turn(MSG* m) {
    recov->turn(m);
    return queued();
  }
  // Draining empties the queue, so each call counts only what was queued since the last one.
  // Callers index the map by type, and a type that was not sent reads as 0.
  std::map<int, int> queued() {
    std::map<int, int> out;
    for (auto& q : orvtest::drain(OUTPUT_MSGQ)) ++out[q->hw.msgtype];
    return out;
  }
  MSG* attention(loc_id_t at) {
    auto* m = new SwChipAttn_MSG;
    m->hw.msgtype = AD_SWITCHCHIPATTENTION;
    m->hw.loc = at;
    return m;
  }
  MSG* alert(loc_id_t at, std::uint8_t type = AC_SMAORVERROR) {
    auto* m = new SmaOrvError_MSG;
    m->hw.msgtype = type;
    m->hw.loc = at;
    return m;
  }

  // The log as written so far, without touching the stream (which the
  // task's thread may be writing; each line is flushed as it is written).
  std::string fileText() { return orvtest::readFile(recovtest::recovLogPath()); }

  // Initialised before SetUp runs, so the fixture must have its tables from construction on.
  // Declared ahead of recov, it also outlives the driver that uses it.
  DoubleServices services{*tables};
  std::unique_ptr<ORV_Recov> recov;
  lnk_id_t swEnd{}, smaEnd{};
};

TEST_F(Driver, SwitchAttentionFiltersInTheirOrderEachAcknowledgedOnce) {
  struct Case {
    const char* what;
    bool known, cleared;
    policy pol;
    int createRc;
    bool neighbourOff;
    const char* line;  // "" no line of its own
    bool analysed;
  };
  // The early rows would fail the later filters too, so the logged line proves the order: the
  // unknown chip is also not cleared, ignored and unusable, yet only "not found" is expected. A
  // powered-off neighbour stops LINK_DOWN and NOISE but not HARDWARE.
  const Case cases[] = {
      {"unknown chip", false, false, IGNORE, -1, false, "Switch is not found in Device Database. Will not process.", false},
      {"not cleared", true, false, IGNORE, -1, false, "Switch is not cleared for processing errors. Will not process.",
       false},
      {"ignored", true, true, IGNORE, -1, false, "Received an error with policy = IGNORE.", false},
      {"unusable", true, true, HARDWARE, -1, false, "", false},
      {"link down, neighbour off", true, true, LINK_DOWN, 0, true, " is powered off. Will not process...", false},
      {"noise, neighbour off", true, true, NOISE, 0, true, " is powered off. Will not process...", false},
      {"link down, neighbour on", true, true, LINK_DOWN, 0, false, "main: rc = 0.", true},
      {"hardware, neighbour off", true, true, HARDWARE, 0, true, "main: rc = 0.", true},
  };
  // One driver serves all rows, so each row needs a sequence number of its own, 0x101 to 0x108; a
  // repeated one would be stopped as a duplicate.
  std::uint16_t seq = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Recording again undoes the powered-off neighbour of an earlier row; the "neighbour on" row
    // follows two that switched it off.
    recordCluster();
    services.where = c.known ? swEnd : lnk_id_t{loc_id_t::make(99, 9, 1, NSB), 2};
    services.cleared = c.cleared;
    services.pol = c.pol;
    services.createRc = c.createRc;
    services.seq = ++seq;
    services.filed = 0;
    if (c.neighbourOff) powerOffNeighbour(swEnd);
    // Removed before the reopen, so that the log starts as a new file and the counts below see
    // this row only.
    std::remove(recovtest::recovLogPath().c_str());
    unit->recovLog.reopen();
    auto sent = turn(attention(services.where.loc_id));
    EXPECT_EQ(sent[DCA_ASYNCACK], 1);
    EXPECT_EQ(services.filed, c.analysed ? 1 : 0);
    std::string log = logText();
    if (*c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    char ack[80];
    // The width of 6 includes the 0x prefix, so 0x101 is looked for as 0x0101.
    std::snprintf(ack, sizeof ack, "SNM ACKed Switch Chip Attention Packet with %#06x.", seq);
    EXPECT_EQ(countOf(log, ack), 1);
  }
}

// Both attentions carry the default sequence number 0x10, which is how the second is recognised.
TEST_F(Driver, ADuplicateIsAcknowledgedAgainButAnalysedOnce) {
  services.where = swEnd;
  EXPECT_EQ(turn(attention(swEnd.loc_id))[DCA_ASYNCACK], 1);
  EXPECT_EQ(turn(attention(swEnd.loc_id))[DCA_ASYNCACK], 1);
  EXPECT_EQ(services.filed, 1);
  EXPECT_NE(logText().find("main: AD_SWITCHCHIPATTENTION with sequence num 0x0010 already handled. Will not process.\n"),
            std::string::npos)
      << logText();
}

// A backup still analyses both messages, hence two filed. The two intakes differ in the log: the
// switch acknowledgement is written although nothing is sent, the adapter one is not.
TEST_F(Driver, ABackupLogsTheAcknowledgementButSendsNone) {
  ORV_Glob::setSNM(false);
  services.where = swEnd;
  EXPECT_TRUE(turn(attention(swEnd.loc_id)).empty());
  EXPECT_NE(logText().find("SNM ACKed Switch Chip Attention Packet with 0x0010."), std::string::npos);
  services.where = smaEnd;
  EXPECT_TRUE(turn(alert(smaEnd.loc_id)).empty());
  EXPECT_EQ(services.filed, 2);
  EXPECT_EQ(logText().find("SNM ACKed CSP async message"), std::string::npos);
}

TEST_F(Driver, AnExitMetByTheAnalysisEndsTheTaskUnacknowledged) {
  services.addRc = -99;
  services.where = swEnd;
  EXPECT_FALSE(recov->turn(attention(swEnd.loc_id)));
  EXPECT_TRUE(queued().empty());
  // The first driver's task has ended, so the alert gets a new one. Both write to the same log,
  // which is why the exit line is counted twice.
  recov = std::make_unique<ORV_Recov>(*unit, services);
  services.where = smaEnd;
  EXPECT_FALSE(recov->turn(alert(smaEnd.loc_id)));
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(countOf(logText(), "main: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n"), 2);
}

TEST_F(Driver, AnExitMetByARestoreEndsTheTask) {
  EXPECT_TRUE(recov->periodic()) << "no link disabled: no pass";
  // The count opens the restore pass. The double never lowers it, so the later calls run the pass
  // as well.
  recov->wa.setDisabledCount(1);
  services.reenableRc = 1;
  EXPECT_TRUE(recov->periodic());
  EXPECT_NE(logText().find("main: 1 links were reenabled.\n"), std::string::npos);
  services.reenableRc = -99;
  EXPECT_FALSE(recov->periodic());
  EXPECT_NE(logText().find("main: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n"),
            std::string::npos);
}

TEST_F(Driver, AdapterAlertsAreAnalysedOnlyFromIplReadyOn) {
  services.where = smaEnd;
  std::uint16_t seq = 0x200;
  // Runs across the boundary: 0 to 5 are acknowledged but not filed, 6 to 8 are both.
  for (unsigned state = 0; state <= 8; ++state) {
    SCOPED_TRACE(state);
    services.state = state;
    services.seq = ++seq;
    services.filed = 0;
    auto sent = turn(alert(smaEnd.loc_id));
    EXPECT_EQ(sent[CSP_CLEARNOTE], 1);
    EXPECT_EQ(services.filed, state >= 6 ? 1 : 0);
  }
  EXPECT_NE(logText().find("Adapter is not IPL_READY state but instead is 4. Will not process error.\n"),
            std::string::npos);
}

TEST_F(Driver, UnknownAdaptersDuplicatesAndPoweredOffNeighboursAreNotAnalysed) {
  services.where = lnk_id_t{orvtest::adapterLoc(99, 9, 1), 0};
  EXPECT_EQ(turn(alert(services.where.loc_id))[CSP_CLEARNOTE], 1);
  EXPECT_NE(logText().find("main: Adapter is not found in Device Database.\n"), std::string::npos);

  // The unknown adapter's alert had the same sequence number 0x10, yet the first alert here is
  // analysed: filed reaches 1 and the second alert leaves it there.
  services.where = smaEnd;
  EXPECT_EQ(turn(alert(smaEnd.loc_id))[CSP_CLEARNOTE], 1);
  EXPECT_EQ(turn(alert(smaEnd.loc_id))[CSP_CLEARNOTE], 1);
  EXPECT_EQ(services.filed, 1);
  // Taken before the next alert, because a separator written by that one would break the check
  // below.
  const std::string log = logText();
  const std::size_t dup = log.find("already handled. Will not process.\n");
  ASSERT_NE(dup, std::string::npos);
  EXPECT_EQ(log.find("------", dup), std::string::npos) << "no separator after the duplicate's acknowledgement";

  // A new number gets the alert past the duplicate filter, so that it is the neighbour's status
  // that stops it. Such an alert is not filed, but reporting is switched off once.
  services.seq = 0x77;
  services.pol = LINK_DOWN;
  powerOffNeighbour(smaEnd);
  EXPECT_EQ(turn(alert(smaEnd.loc_id))[CSP_CLEARNOTE], 1);
  EXPECT_EQ(services.filed, 1);
  EXPECT_EQ(services.switchedOff, 1);
}

TEST_F(Driver, AMessageWithoutAValidLocationKeepsTheCurrentOne) {
  services.where = smaEnd;
  turn(alert(smaEnd.loc_id));
  const lnk_id_t before = recov->getLocation();
  auto* snm = new Orv_MSG;
  snm->hw.msgtype = QV_CHANGETOSNM;
  snm->hw.loc = loc_id_t::make(0, 0, 0, SMA);  // an adapter location with nothing but its type
  turn(snm);
  EXPECT_EQ(recov->getLocation(), before);
  auto* other = new Orv_MSG;
  other->hw.msgtype = QV_CHANGETOSNM;
  other->hw.loc = loc_id_t::make(3, 4, 5, NSB);
  turn(other);
  EXPECT_EQ(recov->getLocation().loc_id.frame(), 3u);
}

// A non-zero return code stops the alert before any acknowledgement or filing. An unrecognised
// type does not end the task: turn still returns true.
TEST_F(Driver, AFailingMessageAndAnUnknownTypeAreOnlyLogged) {
  MSG* bad = alert(smaEnd.loc_id);
  bad->returncode = 2;
  EXPECT_TRUE(turn(bad).empty());
  EXPECT_EQ(services.filed, 0);
  auto* odd = new Orv_MSG;
  odd->hw.msgtype = AC_CECMPFATAL;
  EXPECT_TRUE(recov->turn(odd));
  const std::string log = logText();
  EXPECT_NE(log.find(", return code = 2\nmain: Error in ORV_Comm transmitting or processing message.\n"),
            std::string::npos);
  EXPECT_NE(log.find("\nmain: Unrecognized message type of "), std::string::npos);
}

// The CSP listing of a check: failing replies are counted across the
// re-sends, a silent wait is not.
TEST_F(Driver, ThreeFailingListingsEndTheCheckAndASilentWaitIsNotCounted) {
  recov->setLocation(smaEnd);
  std::atomic<int> rc{1};
  // The call blocks while it waits for replies, so it runs on its own thread and the test plays
  // the CSP.
  std::thread check([&] { rc = recov->getSMAerrorsFromFile(); });
  int listings = 0;
  auto countListings = [&](int want) {
    return orvtest::waitUntil([&] {
      // Each poll drains the queue, so the listings are added up across polls.
      listings += queued()[CSP_GETSMAERRORFILE];
      return listings >= want;
    });
  };
  ASSERT_TRUE(countListings(2)) << "a silent wait sends the listing again";
  // Traced: listing 1 meets silence, listing 2 the first failure, listing 3 the second, listing 4
  // the third, which ends the check with -30. Counting the silence as a failure would end it after
  // three listings. The shared code 7 is logged once.
  for (int i = 0; i < 3; ++i) {
    auto* failing = new GetSmaErrors_MSG;
    failing->hw.msgtype = CSP_GETSMAERRORFILE;
    failing->hw.ip = ORV_Glob::myip;
    failing->returncode = 7;
    MSGtbl::queue(RECOV_MSGQ)->PutMsg(failing);
  }
  check.join();
  listings += queued()[CSP_GETSMAERRORFILE];
  EXPECT_EQ(rc.load(), -30);
  EXPECT_EQ(listings, 4);
  EXPECT_EQ(countOf(logText(), "accessSCOM received 3 bad return code(s): 7"), 1);
}

// The database wait on the task's own thread: at most one async a second,
// attentions of boards not cleared acknowledged, of cleared ones dropped,
// alerts dropped; the saved checks handled in order once it is ready.
TEST_F(Driver, WhileTheDatabaseIsNotReadyAsyncsAreFilteredAndChecksSaved) {
  DeviceDB::db_ready = false;
  std::atomic<bool> stop{false};
  std::vector<loc_id_t> listed;  // the CECs whose files were listed, in order (read after the join)
  std::atomic<int> answered{0};
  std::thread csp([&] {
    // Answers each listing with an empty one, as a CSP without files does.
    while (!stop) {
      for (auto& q : orvtest::drain(OUTPUT_MSGQ)) {
        if (q->hw.msgtype == CSP_GETSMAERRORFILE) {
          listed.push_back(q->hw.loc);
          auto* r = new GetSmaErrors_MSG;
          r->hw = q->hw;
          r->hw.ip = ORV_Glob::myip;
          r->hw.length = 8 + 4;  // the CSP header, the kind, a count of 0 and two pads
          r->returncode = 0;
          MSGtbl::queue(RECOV_MSGQ)->PutMsg(r);
          ++answered;
        } else if (q->hw.msgtype == DCA_ASYNCACK) {
          // A marker in the same list as the listings, so that the order of the acknowledgement
          // against them can be checked.
          listed.push_back(loc_id_t(0xACu));
          ++answered;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto put = [](MSG* m) { MSGtbl::queue(RECOV_MSGQ)->PutMsg(m); };
  services.where = swEnd;
  services.cleared = false;
  // Everything up to the alert is queued before the task starts, which fixes the order in which it
  // is read.
  put(attention(swEnd.loc_id));
  for (unsigned frame : {21u, 22u, 23u}) {
    auto* chk = new Orv_MSG;
    chk->hw.msgtype = QV_CHKCSPERR;
    chk->hw.loc = loc_id_t::make(frame, 1, 0, SMA);
    put(chk);
  }
  put(alert(smaEnd.loc_id));
  std::atomic<int> result{1};
  std::thread task([&] { result = recov->main(); });
  // The first discard is the alert, the last message queued, so the three checks before it have
  // been saved by then and can be counted without waiting.
  ASSERT_TRUE(orvtest::waitUntil([&] { return countOf(fileText(), "discarding...") >= 1; }));
  EXPECT_EQ(countOf(fileText(), "Received QV_CHKCSPERR async msg, saving..."), 3);
  services.cleared = true;
  put(attention(swEnd.loc_id));
  ASSERT_TRUE(orvtest::waitUntil([&] { return countOf(fileText(), "discarding...") >= 2; }));
  // Set only after the cleared board's attention was discarded; with the database ready earlier it
  // could be handled as a normal message instead.
  DeviceDB::db_ready = true;
  // Seven answers: one acknowledgement and two listings for each of three CECs. The exit is queued
  // only after them, so it cannot cut the saved checks short.
  ASSERT_TRUE(orvtest::waitUntil([&] { return answered.load() >= 7; }, std::chrono::seconds(20)));
  auto* bye = new Orv_MSG;
  bye->hw.msgtype = QV_ORVEXIT;
  put(bye);
  // The task is joined before the answering thread is stopped, so any listing it still sends gets
  // a reply.
  task.join();
  stop = true;
  csp.join();
  EXPECT_EQ(result.load(), 0);
  const std::string log = fileText();
  EXPECT_EQ(countOf(log, "Switch is not cleared for processing errors. Will not process."), 1);
  EXPECT_EQ(countOf(log, "SNM ACKed Switch Chip Attention Packet"), 1) << "only the board not cleared";
  EXPECT_NE(log.find("Received async msg AC_SMAORVERROR, discarding...") , std::string::npos) << log;
  // One acknowledgement, then each CEC's two listings in the order saved.
  ASSERT_EQ(listed.size(), 7u);
  EXPECT_EQ(listed[0].word, 0xACu);
  // Entries 1 and 2 belong to frame 21, 3 and 4 to frame 22, 5 and 6 to frame 23.
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(listed[1 + 2 * i].frame(), 21u + i);
    EXPECT_EQ(listed[2 + 2 * i].frame(), 21u + i);
  }
  EXPECT_LT(log.find("Device DB ready."), log.find("Checking for fatal errors in CSP"));
  EXPECT_NE(log.find("ORV_Recovery Exiting Now.\n\n"), std::string::npos);
}

}  // namespace
