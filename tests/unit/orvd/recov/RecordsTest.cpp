// The recovery records: the error record with its FRU locations and
// listing, the error list against an error whose analysis is scripted, the
// work area, the logging step as the recovery log and a trace collector see
// it, and the attention injector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>

#include "CSP_ASYNC_MSG.h"
#include "Error.h"
#include "ErrorList.h"
#include "ORV_Recov.h"
#include "RecovFixture.h"
#include "RecovServices.h"
#include "TraceCollector.h"
#include "WorkArea.h"

namespace {

using recovtest::nowSeconds;
using recovtest::RecovFixture;
using orvtest::countOf;

// An error whose analysis returns the scripted results in turn (0 once
// they run out) and may mark itself hot or at its log threshold.
class ScriptedError : public Error {
 public:
  // The four numbers are the log threshold (3), the log interval in minutes (10), the hot
  // threshold (5) and the hot interval (60). The row defaults to 0, so two scripted errors of the
  // same name count as the same error unless a test gives them different rows.
  ScriptedError(RecovUnit& u, const std::string& name, std::uint32_t row = 0)
      : Error(u, name, 3, 10, 5, 60, LINK_DOWN) {
    setIndex(row);
    // Every scripted error starts at frame 2, cage 1, chip 3, port 4. Tests that look an error up
    // by link end must move it first.
    setLocation(lnk_id_t{loc_id_t::make(2, 1, 3), 4});
  }
  // The flag, the log count and the hot window are changed before a result is picked, so an
  // analysis scripted to fail leaves the same marks on the error as one that succeeds.
  int analyzeError() override {
    ++analysed;
    if (thresholdReached) setLogThreshReached(true);
    incrementLogCount();
    setTimeHotIntervalExpires(hotUntil);
    // front() on an empty deque is undefined, so the default of 0 has to be returned before it is
    // reached.
    if (results.empty()) return 0;
    int rc = results.front();
    results.pop_front();
    return rc;
  }
  std::deque<int> results;
  // Close to the largest 32-bit value, so the hot window lies far in the future and a purge keeps
  // the entry unless a test sets an earlier end.
  std::uint32_t hotUntil = 0xFFFFFFF0u;
  bool thresholdReached = false;
  int analysed = 0;
};

// An empty subclass gives a group of tests its own suite name while keeping the shared setup,
// which deletes the log file. Log text checked in a test therefore comes from that test alone.
class ErrorRecord : public RecovFixture {};

TEST_F(ErrorRecord, ANewErrorCountsOnceWithEmptyWindowsUnknownStatusesAndNoFruLocation) {
  Error e(*unit, "Link Synchronization Failure Error", 3, 10, 5, 60, LINK_DOWN);
  EXPECT_EQ(e.getCount(), 1u);
  EXPECT_EQ(e.getLogCount(), 0u);
  EXPECT_EQ(e.getHotCount(), 0u);
  EXPECT_EQ(e.getTimeLogIntervalExpires(), 0u);
  EXPECT_EQ(e.getTimeHotIntervalExpires(), 0u);
  EXPECT_EQ(e.getLogThreshold(), 3u);
  EXPECT_EQ(e.getHotInterval(), 60u);
  for (status_t s : {e.getPrevStatus(), e.getNewStatus(), e.getPrevNeighborStatus(), e.getNewNeighborStatus()})
    EXPECT_EQ(s, UNKNOWN);
  EXPECT_EQ(e.getExtRefCodeLoc().word, 0u);
  EXPECT_EQ(e.getPolicyString(), "LINK_DOWN");
  e.setPolicy(static_cast<policy>(9));
  EXPECT_EQ(e.getPolicyString(), "") << "a policy outside the table has no name";
}

TEST_F(ErrorRecord, TheExtendedReferenceCodeLeavesOutPlaneAndNetwork) {
  FRU_loc_id_t f;
  f.setFrame(0x123).setCage(0x45).setCageType(1).setType(2).setCard(2).setChip(6).setPort(1);
  f.setPlane(1).setNetwork(5);
  // Read from the top, the digits are frame 123, cage 45, cage type 1, type 2, card 2, chip 6 and
  // port 1. The plane and network set just before show up nowhere.
  EXPECT_EQ(Error::getLongExtRefCode(f), 0x1234512261ull);
}

TEST_F(ErrorRecord, FruLocationsOfSwitchRiserAndAdapterEnds) {
  // This has to come first: it fills in cec, whose frame and cage the adapter locations below are
  // built from.
  recordCluster();
  Error e(*unit);
  struct Case {
    lnk_id_t at;
    ELA::deviceType kind;
    unsigned cageType, type, card, chip, port;
  };
  const loc_id_t sw = loc_id_t::make(3, 4, 6);
  const loc_id_t sw2 = loc_id_t::make(3, 4, 2);
  const loc_id_t sma = orvtest::adapterLoc(cec.frame, cec.cage, 0);
  const loc_id_t sma6 = orvtest::adapterLoc(cec.frame, cec.cage, 6);
  // Switch and adapter ends keep their own chip and port, while a riser end is translated: chip 2
  // port 1 becomes card 13 port 2, and port 2 becomes card 12 port 1. Chip 9 gets card 0. Adapter
  // chips 0 and 6 fall on cards 1 and 2.
  const Case cases[] = {
      {{sw, 9}, ELA::SWITCH, 0, 3, 1, 6, 9},
      {{sw2, 1}, ELA::RISER, 0, 4, 13, 1, 2},
      {{sw2, 2}, ELA::RISER, 0, 4, 12, 1, 1},
      {{loc_id_t::make(3, 4, 9), 0}, ELA::RISER, 0, 4, 0, 1, 1},
      {{sma, 0}, ELA::ADAPTER, 1, 2, 1, 0, 0},   // port 0 faces a switch
      {{sma, 1}, ELA::ADAPTER, 1, 2, 1, 0, 1},   // port 1 faces its partner adapter
      {{sma6, 0}, ELA::ADAPTER, 1, 2, 2, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.loc_id.chip()) + "/" + std::to_string(c.at.port));
    FRU_loc_id_t f = e.getExtRefCodeLoc(c.at, c.kind);
    EXPECT_EQ(f.cage_type(), c.cageType);
    EXPECT_EQ(f.type(), c.type);
    EXPECT_EQ(f.card(), c.card);
    EXPECT_EQ(f.chip(), c.chip);
    EXPECT_EQ(f.port(), c.port);
    EXPECT_EQ(f.frame(), c.at.loc_id.frame());
    EXPECT_EQ(f.cage(), c.at.loc_id.uid());
  }
  // The setter works out the location, stores it and logs it. The getter without arguments then
  // returns the stored value, unlike the two-argument form in the loop, which computes one for the
  // end it is given.
  e.setExtRefCodeLoc({sw, 9}, ELA::SWITCH);
  EXPECT_EQ(e.getExtRefCodeLoc().chip(), 6u);
  std::string log = logText();
  EXPECT_NE(log.find("setExtRefCodeLoc: FRU Location ID: frame 3 cage 4 cage type 0 type 3 card 1 chip 6 port 9\n"),
            std::string::npos);
  // Left in the log by the loop's case of chip 2 port 1, not by the setter call above.
  EXPECT_NE(log.find("Riser: 13\n"), std::string::npos);
}

TEST_F(ErrorRecord, TheListingLabelsIntervalsInMinutesHoursAndDays) {
  Error e(*unit, "Some Error", 3, 59, 5, 60, NOISE);
  e.printTitle();
  e.print();
  // The interval stays in minutes and just the label changes: 59 prints as minutes, 60 as an hour,
  // 1440 as a day.
  e.setLogInterval(60);
  e.print();
  e.setLogInterval(1440);
  e.print();
  e.setPolicy(static_cast<policy>(12));
  e.print();
  std::string log = logText();
  EXPECT_NE(log.find("\nTime            Error Name                      Count   Log Threshold   Policy  \n"),
            std::string::npos);
  EXPECT_NE(log.find("      3/59 (min.)\t           NOISE"), std::string::npos);
  EXPECT_NE(log.find("      3/60 (hour)\t           NOISE"), std::string::npos);
  EXPECT_NE(log.find("      3/1440 (day)\t           NOISE"), std::string::npos);
  EXPECT_NE(log.find("      3/1440 (day)\t                "), std::string::npos) << "no name past the table";
}

TEST_F(ErrorRecord, TheTimeStampIsMonthDayYearAndTimeOfDayWithoutALineEnd) {
  // The year counts from 1900 and the month from 0, so 104 and 0 mean January 2004. With tm_isdst
  // at -1, mktime works out daylight saving itself; it reads the fields as local time, so the
  // expected text does not depend on the machine's time zone.
  std::tm t{};
  t.tm_year = 104;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_sec = 5;
  t.tm_isdst = -1;
  unit->timeStamp(timeval{std::mktime(&t), 0});
  EXPECT_EQ(logText(), "01/01/2004 00:00:05");
}

class Logging : public RecovFixture {};

TEST_F(Logging, ALongLineIsCutTo127CharactersInTheLogAndTheTraceRecord) {
  orvtest::TraceCollector collector;
  ASSERT_TRUE(collector.listening());
  ::setenv("QEL_TRACE_PORT", std::to_string(collector.port()).c_str(), 1);
  // The unit from SetUp was built before the port variable was set, so it is replaced by one built
  // afterwards.
  unit = std::make_unique<RecovUnit>(pkt, *tables);  // a client on the collector's port
  const std::string longText(200, 'x');
  const lnk_id_t at{loc_id_t::make(2, 1, 3), 0x105};
  // The log call must stay on the very next line. Anything inserted between the two, even a
  // comment, makes the line number check fail.
  const unsigned line = __LINE__ + 1;
  unit->log({at, 0x77}, "%s", longText.c_str());
  unit->log({at, 0, kRecovErrorLevel}, "%s: failed\n", "main");
  ::unsetenv("QEL_TRACE_PORT");

  // The cut also drops whatever would end the line, so the second message follows the 127
  // characters directly.
  EXPECT_EQ(logText(), std::string(127, 'x') + "main: failed\n");
  qel::trace_rec_t rec{};
  ASSERT_TRUE(collector.read(rec));
  EXPECT_EQ(std::string(rec.trace_msg), std::string(127, 'x'));
  // The first call names no level and gets 4; the second passes kRecovErrorLevel, which arrives as
  // 64.
  EXPECT_EQ(rec.detail_level, 4u);
  EXPECT_EQ(rec.location_id, at.loc_id.word);
  EXPECT_EQ(rec.port_number, 5u) << "the low byte of the port";
  EXPECT_EQ(rec.TOD, 0x77u);
  EXPECT_STREQ(rec.appl_name, "ORV_Recov");
  EXPECT_STREQ(rec.file_name, "RecordsTest.cpp") << "the caller's source line";
  EXPECT_EQ(rec.line_number, line);
  ASSERT_TRUE(collector.read(rec));
  EXPECT_EQ(rec.detail_level, 64u);
  EXPECT_STREQ(rec.trace_msg, "main: failed\n");
}

TEST_F(Logging, EveryWindowPassesThroughTheTimeScaleRoundedUp) {
  // The tests run twenty times faster.
  EXPECT_EQ(recovWindow(60), 3u);
  EXPECT_EQ(recovWindow(300), 15u);
  EXPECT_EQ(recovWindow(10), 1u);
  EXPECT_EQ(recovWindow(1), 1u) << "at least one second";
  // 61 / 20 is 3.05 and goes up to 4, where rounding to the nearest would give 3.
  EXPECT_EQ(recovWindow(61), 4u);
}

class ErrorListTest : public RecovFixture {};

TEST_F(ErrorListTest, TheFirstErrorIsStoredAtIndexZeroWithItsFilingTime) {
  ErrorList list(*unit);
  ScriptedError e(*unit, "MAC Error");
  const std::uint32_t before = nowSeconds();
  EXPECT_EQ(list.addError(e), 0);
  ASSERT_EQ(list.getSize(), 1);
  EXPECT_GE(list.getError(0)->getlTime(), before);
  EXPECT_NE(logText().find("ErrorList::addError: Error \"MAC Error\" added to list successfully.\n"),
            std::string::npos);
}

TEST_F(ErrorListTest, AnotherOccurrenceIsMergedAndAnotherNameAppended) {
  ErrorList list(*unit);
  ScriptedError first(*unit, "MAC Error");
  ASSERT_EQ(list.addError(first), 0);
  ScriptedError again(*unit, "MAC Error");
  again.setSequenceNum(0x42);
  EXPECT_EQ(list.addError(again), 0);
  EXPECT_EQ(list.getError(0)->getCount(), 2u);
  EXPECT_EQ(list.getError(0)->getSequenceNum(), 0x42) << "the entry takes the new occurrence's fields";
  // The first analysis raised the stored log count to 1. The new occurrence takes that over before
  // its own analysis adds one, giving 2.
  EXPECT_EQ(again.getLogCount(), 2u) << "the analysis saw the stored log count";

  ScriptedError other(*unit, "FIFO Error");
  EXPECT_EQ(list.addError(other), 1);
  std::string log = logText();
  EXPECT_NE(log.find("ErrorList::addError: i = -1\n"), std::string::npos);
  EXPECT_NE(log.find("nwk 0 plane 0 type 0 frame 2 cage 1 chip 3 port 4 updated.\n"), std::string::npos);
}

// An entry is matched by name and row together, so the repeat on row 21 raises the count of the
// second entry and leaves the first at 1.
TEST_F(ErrorListTest, OneNameOnTwoRowsKeepsTwoEntries) {
  ErrorList list(*unit);
  ScriptedError mac1(*unit, "MAC Error", 20);
  ScriptedError mac2(*unit, "MAC Error", 21);
  EXPECT_EQ(list.addError(mac1), 0);
  EXPECT_EQ(list.addError(mac2), 1);
  ScriptedError mac2again(*unit, "MAC Error", 21);
  EXPECT_EQ(list.addError(mac2again), 1);
  EXPECT_EQ(list.getError(0)->getCount(), 1u);
  EXPECT_EQ(list.getError(1)->getCount(), 2u);
}

TEST_F(ErrorListTest, FailedAnalysesStoreNothingNewAndStillCountAnUpdate) {
  ErrorList list(*unit);
  ScriptedError failing(*unit, "MAC Error");
  failing.results = {-5};
  // A new error's failure code is handed back as it is. On an update, -7 turns into -1, while -99
  // still comes through unchanged so that the caller can recognise an exit.
  EXPECT_EQ(list.addError(failing), -5);
  EXPECT_EQ(list.getSize(), 0);
  ScriptedError later(*unit, "MAC Error");
  EXPECT_EQ(list.addError(later), 0) << "treated as new again";

  ScriptedError update(*unit, "MAC Error");
  update.results = {-7};
  EXPECT_EQ(list.addError(update), -1);
  EXPECT_EQ(list.getError(0)->getCount(), 2u) << "the count rose although the update failed";
  ScriptedError stop(*unit, "MAC Error");
  stop.results = {-99};
  EXPECT_EQ(list.addError(stop), -99);
  std::string log = logText();
  EXPECT_NE(log.find("Error \"MAC Error\" not added to list.\n"), std::string::npos);
  EXPECT_NE(log.find("port 4 NOT updated.\n"), std::string::npos);
  EXPECT_NE(log.find("ErrorList::addError: Error \"MAC Error\" not updated in list.\n"), std::string::npos);
}

TEST_F(ErrorListTest, TheLogCountIsResetForANewErrorAtItsThresholdButKeptOnAnUpdate) {
  ErrorList list(*unit);
  ScriptedError first(*unit, "MAC Error");
  first.thresholdReached = true;
  ASSERT_EQ(list.addError(first), 0);
  // The analysis raised the count to 1 and the threshold then reset it to 0. The next occurrence
  // starts from that 0 and keeps its 1, although it reports the threshold as well.
  EXPECT_EQ(list.getError(0)->getLogCount(), 0u);
  ScriptedError again(*unit, "MAC Error");
  again.thresholdReached = true;
  ASSERT_EQ(list.addError(again), 0);
  EXPECT_EQ(list.getError(0)->getLogCount(), 1u);
}

TEST_F(ErrorListTest, StaleEntriesArePurgedInOnePassAndAnExpiryOfThisSecondIsKept) {
  ErrorList list(*unit);
  for (const char* name : {"A", "B", "C"}) {
    ScriptedError e(*unit, name);
    // An end of 1 is long past, so A and B are stale neighbours. A purge that stepped on after
    // erasing A would skip B, which has moved into its place.
    e.hotUntil = std::string(name) == "C" ? nowSeconds() + 100 : 1;
    list.addError(e);
  }
  EXPECT_EQ(list.checkForStaleErrors(), 2u);
  ASSERT_EQ(list.getSize(), 1);
  EXPECT_EQ(list.getError(0)->getName(), "C");

  // An entry whose window ends in the current second stays; the clock may
  // tick between the two readings, so the second is taken just after one
  // has begun.
  ErrorList edge(*unit);
  ScriptedError e(*unit, "D");
  // Waits for the second to turn, which leaves nearly a whole second for the add and the purge to
  // see the same clock value.
  std::uint32_t s = nowSeconds();
  while (nowSeconds() == s) {
  }
  e.hotUntil = nowSeconds();
  edge.addError(e);
  EXPECT_EQ(edge.checkForStaleErrors(), 0u);
}

TEST_F(ErrorListTest, RemovingAnUnknownNameFails) {
  ErrorList list(*unit);
  ScriptedError a(*unit, "A");
  list.addError(a);
  ScriptedError b(*unit, "B");
  EXPECT_FALSE(list.removeError(b));
  EXPECT_TRUE(list.removeError(a));
  // The list is now empty, which is reported with a different message from a name that is not
  // found among existing entries.
  EXPECT_FALSE(list.removeError(a));
  std::string log = logText();
  EXPECT_NE(log.find("Could not remove error from ErrorList at -1"), std::string::npos);
  EXPECT_NE(log.find("removeError: No errors to remove\n"), std::string::npos);
}

class WorkAreaTest : public RecovFixture {};

TEST_F(WorkAreaTest, FloodRecordsAreFoundByFrameAndCageOnce) {
  WorkArea wa(*unit);
  Link l;
  l.setFrame(2);
  l.setCage(1);
  // Without any records the lookup gives -2, with records but no match -1, and otherwise the
  // index.
  EXPECT_EQ(wa.containsLink(l), -2);
  wa.addLink(l);
  l.setFloodCount(7);
  wa.addLink(l);
  EXPECT_EQ(wa.linkCount(), 1u);
  EXPECT_EQ(wa.link(0).getFloodCount(), 0u) << "a duplicate changes nothing";
  Link other;
  other.setFrame(2);
  other.setCage(2);
  EXPECT_EQ(wa.containsLink(other), -1);
  // The flood count of l is 7 by now and the stored one is 0, so the match rests on frame and cage
  // alone.
  EXPECT_EQ(wa.containsLink(l), 0);
  std::string log = logText();
  EXPECT_NE(log.find("containsLink: No links found\n"), std::string::npos);
  EXPECT_NE(log.find("addLink: Link Frame 2, Cage 1 already exists\n"), std::string::npos);
  EXPECT_NE(log.find("containsLink: Link Frame 2, Cage 2 not found\n"), std::string::npos);
}

TEST_F(WorkAreaTest, APurgeThatEmptiesTwoAdjacentListsRemovesBoth) {
  WorkArea wa(*unit);
  EXPECT_FALSE(wa.removeErrorList(0));
  EXPECT_NE(logText().find("removeErrorList: No error list to remove\n"), std::string::npos);
  // Three link ends; the first two hold only stale errors.
  for (unsigned port : {1u, 2u, 3u}) {
    ErrorList list(*unit);
    // The work area finds a list by the list's own location; the error inside keeps port 4 from
    // its constructor.
    list.setLocation(lnk_id_t{loc_id_t::make(2, 1, 3), port});
    ScriptedError e(*unit, "E");
    e.hotUntil = port == 3 ? nowSeconds() + 100 : 1;
    list.addError(e);
    wa.addErrorList(list);
  }
  EXPECT_EQ(wa.checkForStaleErrors(), 2u);
  ASSERT_EQ(wa.listCount(), 1u);
  // Port 3 has moved from index 2 to index 0, so indexes taken before a purge no longer hold.
  EXPECT_EQ(wa.list(0).getLocation().port, 3u);
  EXPECT_EQ(wa.containsList(lnk_id_t{loc_id_t::make(2, 1, 3), 3}), 0);
  EXPECT_EQ(wa.containsList(lnk_id_t{loc_id_t::make(2, 1, 3), 1}), -1);
  EXPECT_NE(logText().find("checkForStaleErrors: 1 Location IDs found.\n"), std::string::npos);

  ScriptedError kept(*unit, "E");
  // The search goes by the error's location to the list and then to the entry within it. The
  // result is the list's index, and pos receives the entry's; it starts at -5 to show that it was
  // written.
  kept.setLocation(lnk_id_t{loc_id_t::make(2, 1, 3), 3});
  int pos = -5;
  EXPECT_EQ(wa.containsError(kept, pos), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_TRUE(wa.removeError(kept));
  EXPECT_EQ(wa.listCount(), 0u) << "the emptied list goes too";
}

class Injector : public RecovFixture {};

TEST_F(Injector, OneAdapterAlertIsQueuedOnTheRecoveryQueueAndLogged) {
  RecovServices services(*tables);
  ORV_Recov recov(*unit, services);
  recov.injectMsgs();
  MSG* m = nullptr;
  timeval none{0, 0};
  ASSERT_EQ(pkt.GetMsg(m, &none), 0);
  // Takes ownership of the message before m is passed to GetMsg again below; alert still points
  // into it.
  std::unique_ptr<MSG> owned(m);
  EXPECT_EQ(m->hw.msgtype, AC_SMAORVERROR);
  const loc_id_t l = m->hw.loc;
  EXPECT_EQ(l.network(), 1u);
  EXPECT_EQ(l.plane(), 1u);
  EXPECT_EQ(l.frame(), 2u);
  EXPECT_EQ(l.uid(), 1u);
  EXPECT_EQ(l.chip(), 3u);
  // The type number alone does not prove the class, and the attention fields can be reached
  // through the derived message only.
  auto* alert = dynamic_cast<CSP_ASYNC_MSG*>(m);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(std::uint16_t{alert->attn.seqnum}, 0x6919);
  EXPECT_EQ(std::uint32_t{alert->attn.smaid}, 5u);
  EXPECT_EQ(std::uint32_t{alert->attn.fileid}, 0x1234u);
  EXPECT_NE(pkt.GetMsg(m, &none), 0) << "exactly one message";
  std::string log = logText();
  EXPECT_NE(log.find("Entered ORV_Recov::injectMsgs()\n"), std::string::npos);
  EXPECT_NE(log.find("Location ID: nwk 1 plane 1 type 1 frame 2 slot 1 chip 3 \nReturn code: 0\nMsg type: 145\n"),
            std::string::npos);
}

}  // namespace
