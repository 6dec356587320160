// The bring-up core's object lists: event numbering, and the clean-ups
// that remove finished objects or every object of a frame or CEC whose port
// went down, on small fixtures of objects in the lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CSPInit.h"
#include "InitCoreFixture.h"
#include "SMAEvent.h"
#include "SwitchEvent.h"
#include "SwitchInit.h"

namespace {

using coretest::CoreTest;
using orvtest::countOf;

// The helpers put objects straight into the core's lists, skipping the messages that would
// normally create them, and return a reference to the listed element. A test goes on changing the
// object through that reference, and some tests hold one while more objects are added, so the
// lists must keep their elements in place when they grow.
class Lists : public CoreTest {
 protected:
  // The kind matters to the frame clean-up: a kind 2 event counts among a CEC's pending send
  // enables, a kind 1 event does not.
  SwitchEvent& addEvent(unsigned frame, unsigned cage, std::uint8_t number, std::uint32_t kind = 1) {
    core->SwEventList.emplace_back(context, loc_id_t::make(frame, cage), number, kind);
    return core->SwEventList.back();
  }
  // The board is built and given its state outside the list, then copied in. The reference
  // returned is to the listed copy, so later changes reach what the core walks.
  SwitchInit& addBoard(unsigned frame, unsigned cage, board_state_t st) {
    SwitchInit s(context, 0, 0, 0, frame, cage);
    s.changeState(st);
    core->SwInitList.push_back(s);
    return core->SwInitList.back();
  }
  // An object left as built counts as still in progress, which makes cleanCSPInitList return 7.
  // Tests that want another outcome set the states afterwards.
  CSPInit& addCec(unsigned frame, unsigned cage) {
    core->CSPInitList.emplace_back(context, 0, 0, SMA, frame, cage);
    return core->CSPInitList.back();
  }
};

// locateSwEvent does two jobs at once: it looks for the event with the number passed in, and
// writes the next number for that frame and cage back through the same argument.
TEST_F(Lists, EventNumbersFillTheFirstGapAboveTheSmallest) {
  struct Case {
    std::vector<std::uint8_t> listed;
    std::uint8_t next;
  };
  // With distinct numbers the search starts at the smallest one listed, not at 1: {1, 3} gives 2,
  // but {2, 3} gives 4. The order of listing does not matter, so {3, 1, 2} gives 4. After 255 a
  // byte has no higher number, and the answer is 254.
  const Case cases[] = {
      {{}, 1}, {{7}, 8}, {{255}, 254}, {{1, 2, 3}, 4}, {{1, 3}, 2}, {{2, 3}, 4}, {{1, 1, 2}, 2}, {{3, 1, 2}, 4},
  };
  for (const Case& c : cases) {
    // The core lives through all the cases, so events left from the previous one would count
    // towards this one's number.
    core->SwEventList.clear();
    addEvent(5, 2, 9);  // another cage of the frame: not counted
    addEvent(6, 1, 9);
    for (std::uint8_t n : c.listed) addEvent(5, 1, n);
    // No listed event has number 0, so the lookup must return end and still write the next number.
    // The location asked for names chip 3 while the events were made without a chip: frame and
    // cage decide the match.
    std::uint8_t number = 0;
    EXPECT_EQ(core->locateSwEvent(loc_id_t::make(5, 1, 3), number), core->SwEventList.end());
    EXPECT_EQ(number, c.next) << "listed " << c.listed.size();
  }
  // Looked up by a reply's number: that event, and the next free number
  // written back.
  core->SwEventList.clear();
  addEvent(5, 1, 1);
  SwitchEvent& two = addEvent(5, 1, 2);
  // The argument is read before it is overwritten: 2 selects the second event, and 3 comes back
  // because 1 and 2 are taken.
  std::uint8_t number = 2;
  auto it = core->locateSwEvent(loc_id_t::make(5, 1), number);
  ASSERT_NE(it, core->SwEventList.end());
  EXPECT_EQ(&*it, &two);
  EXPECT_EQ(number, 3);
}

TEST_F(Lists, AFrameWhosePortWentDownLosesEveryObjectOfItsCages) {
  addBoard(5, 1, S_INIT_STARTED);
  // Neither the state nor an outstanding reply may hold a board back here, unlike in
  // cleanSwitchList: with the port down the reply is not waited for.
  addBoard(5, 2, S_POWERED_ON).addACK(QSTAT, 7);
  addBoard(6, 1, S_INIT_STARTED);
  CSPInit& cec = addCec(9, 1);
  // Two send enables are pending, one for each kind 2 event added below (f5-3 and f6-1). Removing
  // the first must take off exactly one, or the CEC would wait for work that no longer exists.
  cec.pendingSendEnables = 2;
  std::vector<loc_id_t> cecs{cec.locid};
  addEvent(5, 3, 1, 2).setCecNbrs(cecs);  // send-enable work for the CEC
  addEvent(5, 4, 1, 1).setCecNbrs(cecs);  // a link-up: nobody waits for it
  addEvent(6, 1, 1, 2).setCecNbrs(cecs);
  // Cage 0xff of type BPA stands for the whole frame, so cages 1 to 4 of frame 5 are all covered.
  core->cleanSwitchLists(loc_id_t::make(5, 0xff, 0, BPA));
  ASSERT_EQ(core->SwInitList.size(), 1u);
  EXPECT_EQ(core->SwInitList.front().locid.frame(), 6u);
  ASSERT_EQ(core->SwEventList.size(), 1u);
  EXPECT_EQ(core->SwEventList.front().locid.frame(), 6u);
  EXPECT_EQ(cec.pendingSendEnables, 1u) << "only the kind 2 event of frame 5 was waited for";
  EXPECT_EQ(countOf(log(), "ORV_Init::cleanSwitchLists: deleting SwitchInit object for f5-"), 2);
  EXPECT_EQ(countOf(log(), "ORV_Init::cleanSwitchLists: deleting SwitchEvent object for f5-"), 2);
}

TEST_F(Lists, ACecWhosePortWentDownGivesBackItsWindowUses) {
  loc_id_t c = loc_id_t::make(301, 1, 0, SMA);
  tables.cecs.addCec(c);
  // Two uses are opened because two objects below claim one each through downloadWindowOpened: the
  // CEC object and the adapter object. The clean-up must end one use per flagged object, 2 - 1 - 1
  // = 0.
  tables.cecs.beginWindow(c);
  tables.cecs.beginWindow(c);
  addCec(301, 1).downloadWindowOpened = true;
  addCec(301, 2);
  // The adapter has chip 3 while the clean-up is called with chip 0, so objects are matched by
  // frame and cage.
  SMAEvent adapter(context, loc_id_t::make(301, 1, 3, SMA));
  adapter.downloadWindowOpened = true;
  // The list takes a copy, so the flag has to be set before this line.
  core->SMAEventList.push_back(adapter);
  core->SMAEventList.push_back(SMAEvent(context, loc_id_t::make(301, 2, 0, SMA)));
  core->cleanCecLists(c);
  EXPECT_EQ(tables.cecs.getWindowUseCount(c), 0);
  ASSERT_EQ(core->CSPInitList.size(), 1u);
  EXPECT_EQ(core->CSPInitList.front().locid.uid(), 2u);
  ASSERT_EQ(core->SMAEventList.size(), 1u);
  EXPECT_EQ(core->SMAEventList.front().locid.uid(), 2u);
}

TEST_F(Lists, SwitchBoardsGoWhenTheirChipsAreDoneOrTheyFailed) {
  // The database entries of f7-3 must exist beforehand, since the failed status of its chips is
  // read back from them at the end.
  devDB.createDeviceAndLinkEntries(7, 3, 0);
  SwitchInit& done = addBoard(7, 1, S_INITIALIZED);
  // Four chips are initialized and the other four have failed: 0xF0 | 0x0F = 0xFF. Together the
  // masks account for all eight, which is enough for the board to be finished.
  done.switch_init_state = 0xF0;
  done.chip_error_mask = 0x0F;
  done.loc_updates_sent = true;
  done.addACK(QSTAT, 7);  // not one of the four lists counted
  // This board's chips are done as well, so canDelete is 1, but the JWRITE reply is of a counted
  // kind and keeps it listed until the reply is in.
  SwitchInit& waiting = addBoard(7, 2, S_INITIALIZED);
  waiting.switch_init_state = 0xFF;
  waiting.loc_updates_sent = true;
  waiting.addACK(JWRITE, 0x1f);
  // A full mask alone does not release a board: its state is not S_INITIALIZED, so it stays.
  addBoard(7, 4, S_POWERED_ON).switch_init_state = 0xFF;
  addBoard(7, 3, S_UNUSEABLE);
  EXPECT_EQ(core->cleanSwitchList(), 0);
  ASSERT_EQ(core->SwInitList.size(), 2u);
  EXPECT_EQ(core->SwInitList.front().locid.uid(), 2u);
  EXPECT_EQ(core->SwInitList.back().locid.uid(), 4u);
  // An unusable board is dropped without waiting for its chips, and each of them is marked failed
  // in the database.
  for (unsigned chip = 0; chip < 8; ++chip) {
    devdb::loc_id_t l = devdb::loc_id_t::make(7, 3, chip);
    EXPECT_EQ(devDB.getStatus(l), devdb::INITIALIZATION_FAILED) << chip;
  }
  std::string l = log();
  EXPECT_EQ(countOf(l, "Switch board INITIALIZED - deleting SwitchInit object for network 0 plane 0 f7-1\n"), 1);
  EXPECT_EQ(countOf(l, "Switch board ERROR - switch management ignoring switch f7-3\n"), 1);
  EXPECT_EQ(countOf(l, "ORV_Init::cleanSwitchList: 1 acks outstanding, canDelete = 1 (f7-2)\n"), 1);
}

// The walk's lines come out as one batch, but never after what a removal
// does: a replayed arrival's lines follow the removed board's lines and
// precede the next board's.
TEST_F(Lists, TheSwitchListWalkKeepsItsLinesInOrderAroundARemoval) {
  SwitchInit& done = addBoard(7, 1, S_INITIALIZED);
  done.switch_init_state = 0xF0;
  done.chip_error_mask = 0x0F;
  done.loc_updates_sent = true;
  done.rediscoverType = 5;  // no arrival of that kind: only its lines
  addBoard(7, 2, S_POWERED_ON);
  // Moving the mark past the lines written so far lets the whole remaining log be compared, so an
  // extra or misplaced line fails the test.
  logStart = orvtest::readFile(coretest::initLogPath()).size();
  EXPECT_EQ(core->cleanSwitchList(), 0);
  char want[1024];
  // The rediscovery line ends without a line break, so the next board's line continues it
  // directly. The size printed is the one before the removal.
  std::snprintf(want, sizeof want,
                "ORV_Init::cleanSwitchList: SwitchInit list size is 2\n"
                "ORV_Init::cleanSwitchList: f7-1 state %d sw_init f0 chip_err f\n"
                "ORV_Init::cleanSwitchList: 0 acks outstanding, canDelete = 1 (f7-1)\n"
                "Switch board INITIALIZED - deleting SwitchInit object for network 0 plane 0 f7-1\n"
                "runRediscovery with DisType 5 InterfaceLevel 2\n"
                "ORV_Init::runRediscovery: RediscoverType for f7-1 is 5"
                "ORV_Init::cleanSwitchList: f7-2 state %d sw_init 0 chip_err 0\n",
                static_cast<int>(S_INITIALIZED), static_cast<int>(S_POWERED_ON));
  EXPECT_EQ(log(), want);
}

// A board's lines in both walks are kept between messages and show every
// change of its state, masks and expected replies at the next walk.
TEST_F(Lists, TheSwitchListLinesShowEveryChangeOfTheirBoard) {
  SwitchInit& b = addBoard(7, 3, S_ENABLE);
  // Each call moves the log mark first, so the text returned holds one pass of both walks and
  // nothing older.
  auto walks = [&] {
    logStart = orvtest::readFile(coretest::initLogPath()).size();
    core->PrintSwInitList();
    core->cleanSwitchList();
    return log();
  };
  // The two walks format the masks differently: the dump pads to two digits and the clean-up does
  // not, so a zero mask shows as 00 in one and 0 in the other.
  const auto lines = [](int state, unsigned init, unsigned err, int acks) {
    char want[512];
    std::snprintf(want, sizeof want,
                  "\nSwitchInit list (size is 1):\n"
                  "  nw/p 0/0 type 0 f7-3 chip 0 state: %d switch_init_state %02x chip_error_mask %02x\n"
                  "ORV_Init::cleanSwitchList: SwitchInit list size is 1\n"
                  "ORV_Init::cleanSwitchList: f7-3 state %d sw_init %x chip_err %x\n"
                  "ORV_Init::cleanSwitchList: %d acks outstanding, canDelete = 0 (f7-3)\n",
                  state, init, err, state, init, err, acks);
    return std::string(want);
  };
  EXPECT_EQ(walks(), lines(S_ENABLE, 0, 0, 0));
  // The same call with nothing changed checks that lines kept from the first walk read the same
  // when used again.
  EXPECT_EQ(walks(), lines(S_ENABLE, 0, 0, 0));
  b.switch_init_state = 0x3c;
  b.chip_error_mask = 0x41;
  EXPECT_EQ(walks(), lines(S_ENABLE, 0x3c, 0x41, 0));
  b.addACK(JREAD, 5);
  EXPECT_EQ(walks(), lines(S_ENABLE, 0x3c, 0x41, 1));
  // Even in S_INITIALIZED the board stays listed: 0x3c | 0x41 = 0x7d leaves two chips unaccounted
  // for, and a reply is outstanding. Hence canDelete = 0 still.
  b.changeState(S_INITIALIZED);
  EXPECT_EQ(walks(), lines(S_INITIALIZED, 0x3c, 0x41, 1));
}

TEST_F(Lists, CecObjectsGoWhenBootedAndIdle) {
  core->NewCspList.push_back(loc_id_t::make(8, 9, 0, SMA));
  addCec(8, 1).state = CSPInit::CSP_INIT;
  EXPECT_EQ(core->cleanCSPInitList(), 7) << "a held CEC keeps PROCESS_SMAS waiting";
  EXPECT_EQ(core->CSPInitList.size(), 1u);
  // With the held CEC gone, the return value depends on the listed objects alone.
  core->NewCspList.clear();

  core->CSPInitList.clear();
  CSPInit& booted = addCec(8, 1);
  booted.state = CSPInit::CSP_INIT;
  booted.cec_state = CSPInit::IPL_READY;
  CSPInit& locked = addCec(8, 2);
  locked.state = CSPInit::CSP_INIT;
  // TABLES_LOCKED is short of IPL_READY, so the object is kept although its own state is CSP_INIT.
  locked.cec_state = CSPInit::TABLES_LOCKED;
  CSPInit& sending = addCec(8, 3);
  sending.state = CSPInit::CSP_INIT;
  sending.cec_state = CSPInit::IPL_READY;
  // Booted, but a send enable is still pending, so it has to stay to be counted down.
  sending.pendingSendEnables = 1;
  CSPInit& noSmas = addCec(8, 4);
  noSmas.state = CSPInit::CSP_NO_SMAS;
  CSPInit& errors = addCec(8, 5);
  errors.state = CSPInit::CSP_INIT_ERRORS;
  // An object with errors is kept while a reply to it is outstanding.
  errors.addACK(SMAEvent::TBL_READ, 7);
  // Three objects are kept, yet the result is 0: finished objects that merely wait do not hold the
  // phase, while one in progress does, as the last call shows.
  EXPECT_EQ(core->cleanCSPInitList(), 0);
  std::vector<unsigned> left;
  for (const CSPInit& c : core->CSPInitList) left.push_back(c.locid.uid());
  EXPECT_EQ(left, (std::vector<unsigned>{2, 3, 5}));
  addCec(8, 6);  // in progress
  EXPECT_EQ(core->cleanCSPInitList(), 7);
}

TEST_F(Lists, AdapterObjectsWaitForTheirRepliesAndTheirBringIn) {
  // Builds the adapter object completely before copying it into the list. The acks flag leaves one
  // table write unanswered, and started tells whether its work has begun.
  auto adapter = [&](unsigned chip, std::uint32_t kind, bool acks, bool started) {
    SMAEvent e(context, loc_id_t::make(10, 1, chip, SMA));
    e.eventType = kind;
    e.eventInProgress = started;
    if (acks) e.addACK(SMAEvent::TBL_WRITE, 7);
    core->SMAEventList.push_back(e);
  };
  adapter(0, 1, true, true);
  EXPECT_EQ(core->cleanSMAEventList(), 0) << "a kept bring-in holds nothing";
  adapter(1, 2, true, false);
  EXPECT_EQ(core->cleanSMAEventList(), 8) << "a kept scratchpad update holds PROCESS_SMAS";
  core->SMAEventList.clear();
  adapter(2, 1, false, false);  // waits for its bring-in
  // No reply is outstanding for any of the three, so the rest decides: the started bring-in is
  // finished and goes, and kind 0 goes although it never started. Only the bring-in not yet begun
  // is kept.
  adapter(3, 1, false, true);
  adapter(4, 0, false, false);
  EXPECT_EQ(core->cleanSMAEventList(), 0);
  ASSERT_EQ(core->SMAEventList.size(), 1u);
  EXPECT_EQ(core->SMAEventList.front().locid.chip(), 2u);
}

TEST_F(Lists, EventsGoOnceTheirRepliesAreIn) {
  // EventCount is the number given here, and shows below that the event with the open reply is the
  // survivor.
  addEvent(11, 1, 1).addACK(JREAD, 0x9c);
  addEvent(11, 1, 2);
  EXPECT_EQ(core->cleanSwEventList(), 0);
  ASSERT_EQ(core->SwEventList.size(), 1u);
  EXPECT_EQ(core->SwEventList.front().EventCount, 1);
}

}  // namespace

namespace {

// The CEC list's dump after every message reuses each CEC's lines while
// nothing they show has changed; after any change of what they show, the
// dump must read as if written afresh.
TEST_F(Lists, TheCecListDumpShowsEveryChangeOfItsCecs) {
  CSPInit& one = addCec(8, 1);
  // The second CEC is never changed, so its lines must stay the same while the first one's follow
  // each step. Being in progress, it also keeps the result at 7.
  addCec(8, 2).addACK(SMAEvent::GET_LINK, 6);
  // Builds the expected lines from the object's present fields on every call, so it cannot repeat
  // a stale text. A reply kind with an empty list gets no line.
  auto lines = [](const CSPInit& c) {
    char head[256];
    std::snprintf(head, sizeof head,
                  "ORV_Init::cleanCSPInitList: f%u-%u: state %s acks %d CecState %s\n"
                  "Outstanding responses for f%u-%u (opCount %d):\n",
                  c.locid.frame(), c.locid.uid(), c.StateStr(), c.OutstandingAcks() ? 1 : 0, c.CecStateStr(),
                  c.locid.frame(), c.locid.uid(), c.operationCount);
    std::string text = head;
    for (unsigned k = 0; k < SMAEvent::MAX_SMA_ACK; ++k) {
      if (c.ack_list[k].empty()) continue;
      text += std::string(" ") + SMAEvent::AckName(static_cast<SMAEvent::ACK_type_t>(k)) + ":";
      for (std::uint32_t v : c.ack_list[k]) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " %02x", v);
        text += hex;
      }
      text += "\n";
    }
    return text;
  };
  struct Step {
    const char* what;
    std::function<void(CSPInit&)> change;
  };
  // The steps build on each other. The TBL_OPEN list goes 4, then 4 7, then 7 once 4 is in, then 5
  // by the change in place. That last one leaves the list's length as it was, so comparing lengths
  // would not notice it.
  const Step steps[] = {
      {"nothing", [](CSPInit&) {}},
      {"an expected reply", [](CSPInit& c) { c.addACK(SMAEvent::TBL_OPEN, 4); }},
      {"a second of the kind", [](CSPInit& c) { c.addACK(SMAEvent::TBL_OPEN, 7); }},
      {"a reply of another kind", [](CSPInit& c) { c.addACK(SMAEvent::SCOM_WRITE, 0x2e040); }},
      {"one in", [](CSPInit& c) { c.removeACK(SMAEvent::TBL_OPEN, 4); }},
      {"a list changed in place", [](CSPInit& c) { c.ack_list[SMAEvent::TBL_OPEN][0] = 5; }},
      {"the operation count", [](CSPInit& c) { c.bumpOpCount(); }},
      {"the CEC state", [](CSPInit& c) { c.cec_state = CSPInit::DOWNLOAD; }},
      {"the object's state", [](CSPInit& c) { c.state = CSPInit::CSP_WAIT_FOR_READY; }},
      {"the location", [](CSPInit& c) { c.locid.setUid(3); }},
      {"every reply in", [](CSPInit& c) {
         for (auto& l : c.ack_list) l.clear();
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(one);
    logStart = orvtest::readFile(coretest::initLogPath()).size();
    EXPECT_EQ(core->cleanCSPInitList(), 7);
    std::string want =
        "ORV_Init::cleanCSPInitList: NewCspList size is 0\n"
        "ORV_Init::cleanCSPInitList: CSPInit list (size is 2):\n"
        "ORV_Init::cleanCSPInitList: CSPInit list\n";
    for (const CSPInit& c : core->CSPInitList) want += lines(c);
    EXPECT_EQ(log(), want);
  }
  // A copy carries the lines made for the original and follows its own
  // changes.
  core->CSPInitList.push_back(one);
  // The copy alone is changed. Its open TBL_CLOSE reply also keeps it listed through the walk in
  // state CSP_INIT.
  core->CSPInitList.back().addACK(SMAEvent::TBL_CLOSE, 3);
  core->CSPInitList.back().state = CSPInit::CSP_INIT;
  logStart = orvtest::readFile(coretest::initLogPath()).size();
  core->cleanCSPInitList();
  std::string want;
  // The text is gathered after the walk from the objects still listed, and searched for rather
  // than compared whole, because the header lines come before it.
  for (const CSPInit& c : core->CSPInitList) want += lines(c);
  EXPECT_NE(log().find(want), std::string::npos) << log();
}

}  // namespace
