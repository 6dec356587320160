// The CEC state table: window use and the state moves around it, unknown
// CECs, the microcode levels and the summary counters.
#include <gtest/gtest.h>

#include "CecStates.h"

namespace {

using S = CecState;

// Cage 1, chip 0 and the adapter type are filled in, so a test that varies the frame alone gets a
// distinct CEC for each number.
loc_id_t cec(unsigned frame, unsigned cage = 1) { return loc_id_t::make(frame, cage, 0, SMA); }

// Each test has a table of its own.
class CecStatesTest : public ::testing::Test {
 protected:
  // getCecState answers through its reference argument and s starts uninitialised, so the helper
  // relies on the table writing a value for an unknown CEC too; UnknownCecs expects UNKNOWN there.
  S::cec_state_t state(loc_id_t l) {
    S::cec_state_t s;
    cecs.getCecState(l, s);
    return s;
  }

  CecSum cecs;
};

TEST_F(CecStatesTest, WindowOperationsMoveTheStates) {
  // One row: starting state and window, operation, expected result, state after.
  enum Op { Begin, End, BeginOk, BeginOk12, BeginFail, EndReply, Other };
  // users is the number of beginWindow calls made before the tested operation; result is what that
  // operation returns, either the use count or one of the CecStates constants.
  struct Row {
    S::cec_state_t from;
    S::window_state_t window;
    int users;
    Op op;
    int result;
    S::cec_state_t to;
  };
  // With two users in WINDOW_WAIT, a good begin reply returns the unchanged count 2 and moves on
  // to DOWNLOAD, while a failed one drops the count to 0 and falls back to TABLES_LOCKED. The IPL
  // states run the same course but come back to IPL_READY.
  const Row rows[] = {
      {S::SMAS_CONFIGD, S::WUNKNOWN, 0, Begin, 1, S::WINDOW_WAIT},
      {S::WINDOW_WAIT, S::WUNKNOWN, 1, Begin, 2, S::WINDOW_WAIT},
      {S::IPL_READY, S::WUNKNOWN, 0, Begin, 1, S::PENDING_WINDOW_RESPONSE},
      {S::TABLES_LOCKED, S::WUNKNOWN, 3, Begin, 4, S::TABLES_LOCKED},
      {S::WINDOW_WAIT, S::WUNKNOWN, 2, BeginOk, 2, S::DOWNLOAD},
      {S::WINDOW_WAIT, S::WUNKNOWN, 1, BeginOk12, 1, S::DOWNLOAD},
      {S::PENDING_WINDOW_RESPONSE, S::WUNKNOWN, 1, BeginOk, 1, S::IPL_DOWNLOAD},
      {S::WINDOW_WAIT, S::WUNKNOWN, 2, BeginFail, 0, S::TABLES_LOCKED},
      {S::PENDING_WINDOW_RESPONSE, S::WUNKNOWN, 1, BeginFail, 0, S::IPL_READY},
      {S::DOWNLOAD, S::WINDOW_OPEN, 1, EndReply, 1, S::TABLES_LOCKED},
      {S::IPL_DOWNLOAD, S::WINDOW_OPEN, 0, EndReply, 0, S::IPL_READY},
      {S::DOWNLOAD, S::WINDOW_OPEN, 2, End, 1, S::DOWNLOAD},  // window not closed
      {S::DOWNLOAD, S::WINDOW_CLOSED, 2, End, 1, S::TABLES_LOCKED},
      {S::IPL_DOWNLOAD, S::WINDOW_CLOSED, 1, End, 0, S::IPL_READY},
      {S::DOWNLOAD, S::WINDOW_CLOSED, 0, End, CecStates::kUnderflow, S::TABLES_LOCKED},
      {S::DOWNLOAD, S::WINDOW_OPEN, 1, Other, CecStates::kUnknownCec, S::DOWNLOAD},
  };
  unsigned frame = 100;
  for (const Row& r : rows) {
    // A new CEC per row keeps counts and window states from carrying over. The first row gets
    // frame 101, so the failure message, frame - 100, counts rows from 1.
    loc_id_t l = cec(++frame);
    cecs.addCec(l);
    // Reach the starting window state and use count through the operations.
    cecs.changeCecState(l, S::DOWNLOAD);
    // Reply 111 leaves the window open and 112 leaves it closed. Both are sent before the users
    // are counted, because a reply can itself change the state and the count.
    if (r.window == S::WINDOW_OPEN) cecs.windowResponse(l, 111, 0);
    if (r.window == S::WINDOW_CLOSED) cecs.windowResponse(l, 112, 0);
    cecs.changeCecState(l, r.from);
    for (int i = 0; i < r.users; ++i) cecs.beginWindow(l);
    // beginWindow can move the state, as the first row shows (SMAS_CONFIGD to WINDOW_WAIT), so the
    // starting state is set again after the users are counted.
    cecs.changeCecState(l, r.from);
    int got = 0;
    switch (r.op) {
      case Begin: got = cecs.beginWindow(l); break;
      case End: got = cecs.endWindow(l); break;
      case BeginOk: got = cecs.windowResponse(l, 111, 0); break;
      // Return code 0x12 on a begin reply counts as success, just like 0, whereas 0x0b is a
      // failure.
      case BeginOk12: got = cecs.windowResponse(l, 111, 0x12); break;
      case BeginFail: got = cecs.windowResponse(l, 111, 0x0b); break;
      // The end reply carries a failing code on purpose: the state still leaves DOWNLOAD and the
      // count stays as it was.
      case EndReply: got = cecs.windowResponse(l, 112, 0x0b); break;
      // A reply code other than 111 and 112 gets the unknown-CEC answer although this CEC is in
      // the table, and its state stays put.
      case Other: got = cecs.windowResponse(l, 113, 0); break;
    }
    EXPECT_EQ(got, r.result) << "row " << frame - 100;
    EXPECT_EQ(state(l), r.to) << "row " << frame - 100;
  }
}

TEST_F(CecStatesTest, UnknownCecs) {
  loc_id_t l = cec(200);
  EXPECT_EQ(cecs.beginWindow(l), -99);
  EXPECT_EQ(cecs.endWindow(l), -99);
  EXPECT_EQ(cecs.getWindowUseCount(l), -99);
  EXPECT_EQ(cecs.windowResponse(l, 111, 0), -99);
  EXPECT_EQ(state(l), S::UNKNOWN);
  EXPECT_EQ(cecs.CecStateStr(l), "");
  EXPECT_EQ(cecs.getUcodeLevel(l), "");
  cecs.changeCecState(l, S::IPL_READY);  // nothing happens
  // A state change for a CEC that was not added must not create an entry for it.
  EXPECT_FALSE(cecs.inCecMap(l));
}

TEST_F(CecStatesTest, AddingTwiceKeepsTheFirstEntryAndItsCounters) {
  loc_id_t first = loc_id_t::make(201, 4, 0, SMA);
  cecs.addCec(first);
  cecs.changeCecState(first, S::TABLES_LOCKED);
  cecs.bumpTableDownLoadErrors(first);
  cecs.setTotalSmas(first, 8);
  std::size_t before = cecs.size();
  // Frame 201 and cage 4 alone identify the CEC, so chip 3 of another type finds the existing
  // entry, and the stored locid stays that of the first call.
  cecs.addCec(loc_id_t::make(201, 4, 3, ISB));  // other chip and type
  EXPECT_EQ(cecs.size(), before);
  EXPECT_EQ(state(first), S::TABLES_LOCKED);
  EXPECT_EQ(cecs.entryAt(cecs.getCecIndex(first)).locid, first);
  CecSumData d = cecs.dataAt(cecs.getCecIndex(first));
  EXPECT_EQ(d.tableDownLoadErrors, 1u);
  EXPECT_EQ(d.totalSmas, 8u);
  // reset clears the counters and leaves the state, which is why the name below is still Tables
  // Locked.
  cecs.reset(first);
  EXPECT_EQ(cecs.dataAt(cecs.getCecIndex(first)).totalSmas, 0u);
  EXPECT_EQ(cecs.CecStateStr(first), "Tables Locked");
}

TEST_F(CecStatesTest, MicrocodeLevelsAndTheListOfBootedCecs) {
  loc_id_t a = cec(210), b = cec(211);
  cecs.addCec(a);
  cecs.addCec(b);
  cecs.changePendingLevel(a, "lvl-2");
  // A level passed in is stored directly and does not disturb the pending one; the call without a
  // level then copies lvl-2 from the pending level, which stays set.
  cecs.changeUcodeLevel(a, "lvl-1");
  EXPECT_EQ(cecs.getUcodeLevel(a), "lvl-1");
  cecs.changeUcodeLevel(a);
  EXPECT_EQ(cecs.getUcodeLevel(a), "lvl-2");
  EXPECT_EQ(cecs.getPendingLevel(a), "lvl-2");
  cecs.changeCecState(a, S::IPL_READY);
  // TABLES_LOCKED is short of IPL_READY, so b has to be missing from the list.
  cecs.changeCecState(b, S::TABLES_LOCKED);
  std::list<ucodeInfo> out;
  EXPECT_EQ(cecs.listUcodeLevel(out), 0);
  ASSERT_EQ(out.size(), 1u) << "only the booted CEC";
  EXPECT_EQ(out.front().frame, 210);
  EXPECT_EQ(out.front().timestamp, "lvl-2");
  cecs.resetWindowUseCount(a);
  EXPECT_EQ(cecs.getWindowUseCount(a), 0);
}

TEST_F(CecStatesTest, StateNames) {
  EXPECT_STREQ(S::CecStateStr(S::UNKNOWN), "Unknown");
  EXPECT_STREQ(S::CecStateStr(S::WINDOW_WAIT),
               "Waiting for DownloadWindow Response during CEC boot");
  EXPECT_STREQ(S::CecStateStr(S::IPL_DOWNLOAD), "Post-IPL Download Window Open");
  // A value without a name gives an empty string and not a null pointer, which EXPECT_STREQ would
  // report as different.
  EXPECT_STREQ(S::CecStateStr(static_cast<S::cec_state_t>(9)), "");
}

}  // namespace
