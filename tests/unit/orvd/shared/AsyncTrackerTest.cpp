// The async filter: repetitions, staleness in 16-bit serial order, the
// first async of a slot, and records keyed on frame and cage only.
#include <gtest/gtest.h>

#include "AsyncTracker.h"

namespace {

const loc_id_t kCec = loc_id_t::make(3, 12, 0, SMA);

AsyncTracker cspTracker() {
  AsyncTracker t({144, 153, 154, 155, 156});
  t.setStaleDetector(156);
  return t;
}

TEST(AsyncTracker, RepetitionsAreSeenPerTypeAndSequenceNumber) {
  struct Step {
    unsigned type, seq;
    bool handled;
  };
  const Step steps[] = {
      {155, 0, false},  // a first async numbered 0 is taken
      {155, 0, true},   // and repeats
      {155, 7, false}, {155, 7, true}, {155, 8, false},
      {154, 8, false},  // same number, other type: its own slot
      {155, 7, false},  // an older number is no repetition
      {999, 5, false}, {999, 5, false},  // untracked: never a repetition
  };
  AsyncTracker t = cspTracker();
  t.addLoc(kCec);
  for (const Step& s : steps)
    EXPECT_EQ(t.AsyncIsHandled(kCec, s.type, s.seq), s.handled) << s.type << " " << s.seq;
}

TEST(AsyncTracker, StaleIsOlderInSerialOrderAfterAPreDownload) {
  struct Case {
    unsigned reset, seq;
    bool stale;
  };
  const Case cases[] = {
      {0x200, 0x1ff, true},  {0x200, 0x200, false}, {0x200, 0x201, false},
      {100, 99, true},       {100, 0, true},
      {0xfffe, 0x0001, false},  // wrapped past 0xffff: newer
      {0x0001, 0xfffe, true},   // just before the wrap: older
  };
  for (const Case& c : cases) {
    AsyncTracker t = cspTracker();
    t.addLoc(kCec);
    t.resetSeqNums(kCec, c.reset);
    EXPECT_EQ(t.AsyncIsStale(kCec, c.seq), c.stale) << std::hex << c.reset << " " << c.seq;
  }
  AsyncTracker t = cspTracker();
  t.resetSeqNums(kCec, 0x200);
  EXPECT_TRUE(t.AsyncIsHandled(kCec, 155, 0x200)) << "the pre-download's own number repeats";
  EXPECT_FALSE(t.AsyncIsHandled(kCec, 155, 0x201));
}

TEST(AsyncTracker, NoStaleTestWithoutDetectorOrBeforeTheFirstAsync) {
  AsyncTracker none({134, 135, 133, 132});
  none.setStaleDetector(156);  // not tracked: unchanged
  EXPECT_EQ(none.staleIndex(), AsyncTracker::kNoStaleIndex);
  none.addLoc(kCec);
  none.resetSeqNums(kCec, 50);
  EXPECT_FALSE(none.AsyncIsStale(kCec, 1));

  AsyncTracker fresh = cspTracker();
  EXPECT_FALSE(fresh.AsyncIsStale(kCec, 0));
  EXPECT_FALSE(fresh.AsyncIsStale(kCec, 0xffff));
}

TEST(AsyncTracker, RecordsKeyOnFrameAndCageAndUnknownOnesAreAdded) {
  AsyncTracker t = cspTracker();
  // Never added: the first call adds it.
  EXPECT_FALSE(t.AsyncIsHandled(kCec, 144, 9));
  ASSERT_EQ(t.currentAsyncs().size(), 1u);
  loc_id_t other = loc_id_t::make(3, 12, 5, ISB, 1, 2);  // chip, type, plane, network differ
  t.addLoc(other);
  EXPECT_EQ(t.currentAsyncs().size(), 1u);
  EXPECT_TRUE(t.AsyncIsHandled(other, 144, 9));
  EXPECT_FALSE(t.AsyncIsHandled(loc_id_t::make(3, 13), 144, 9));
  EXPECT_EQ(t.currentAsyncs().size(), 2u);
}

TEST(AsyncTracker, EmptyTypeListAndBadSlots) {
  AsyncTracker t({});
  EXPECT_EQ(t.numAsyncs(), 0u);
  EXPECT_FALSE(t.AsyncIsHandled(kCec, 144, 0));
  EXPECT_FALSE(t.AsyncIsHandled(kCec, 144, 0));
  AsyncSeq s(kCec, 2);
  s.setSeqNum(2, 5);
  EXPECT_EQ(s.getSeqNum(2), AsyncSeq::kBadSlot);
  s.setSeqNum(1, 5);
  EXPECT_EQ(s.getSeqNum(1), 5u);
}

TEST(AsyncTracker, CopiesAreIndependent) {
  AsyncTracker a = cspTracker();
  a.AsyncIsHandled(kCec, 144, 1);
  AsyncTracker b = a;
  b.AsyncIsHandled(kCec, 144, 2);
  EXPECT_TRUE(a.AsyncIsHandled(kCec, 144, 1));
  EXPECT_TRUE(b.AsyncIsHandled(kCec, 144, 2));
}

}  // namespace
