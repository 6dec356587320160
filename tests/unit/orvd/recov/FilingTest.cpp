// Filing errors in the work area: the first list of all, known and new
// errors and link ends, and the flood record's window and threshold rules.
// The errors filed here analyse without hardware.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Error.h"
#include "RecovFixture.h"
#include "WorkArea.h"

namespace {

using recovtest::RecovFixture;

// An error whose analysis always succeeds.
class QuietError : public Error {
 public:
  QuietError(RecovUnit& u, const char* n, unsigned chip, unsigned port) : Error(u, n, 1, 1, 10, 60, NOISE) {
    setLocation(lnk_id_t{loc_id_t::make(1, 1, chip, NSB), port});
  }
};

class Filing : public RecovFixture {
 protected:
  void SetUp() override {
    RecovFixture::SetUp();
    area = std::make_unique<WorkArea>(*unit);
  }
  void TearDown() override {
    area.reset();
    RecovFixture::TearDown();
  }
  std::unique_ptr<WorkArea> area;
  WorkArea& wa() { return *area; }
  static std::uint32_t nowSec() {
    timeval t{};
    ::gettimeofday(&t, nullptr);
    return static_cast<std::uint32_t>(t.tv_sec);
  }
  Link record(std::uint32_t count, std::uint32_t end) {
    Link l;
    l.setFrame(1);
    l.setCage(1);
    l.setFloodCount(count);
    l.setFloodInterval(end);
    return l;
  }
};

TEST_F(Filing, TheFirstErrorOfAllOpensAListAndAWindowWithoutAFloodStep) {
  QuietError e(*unit, "LCRC Threshold Error", 2, 3);
  const std::uint32_t before = nowSec();
  EXPECT_EQ(wa().addError(e), 0);
  ASSERT_EQ(wa().listCount(), 1u);
  ASSERT_EQ(wa().linkCount(), 1u);
  EXPECT_EQ(wa().link(0).getFloodCount(), 1u);
  EXPECT_GE(wa().link(0).getFloodInterval(), before + recovWindow(300));
  EXPECT_EQ(logText().find("Link Flooding Interval expires at"), std::string::npos);

  // The same error again (case A): its position, one more count.
  EXPECT_EQ(wa().addError(e), 0);
  EXPECT_EQ(wa().link(0).getFloodCount(), 2u);
  // A new error at the same link end (case B) and a new link end (case C).
  QuietError other(*unit, "ECRC Threshold Error", 2, 3);
  EXPECT_EQ(wa().addError(other), 1);
  QuietError elsewhere(*unit, "LCRC Threshold Error", 4, 0);
  EXPECT_EQ(wa().addError(elsewhere), 0);
  EXPECT_EQ(wa().listCount(), 2u);
  EXPECT_EQ(wa().linkCount(), 1u);
  EXPECT_EQ(wa().link(0).getFloodCount(), 4u);
}

TEST_F(Filing, ARecordLeftFromPurgedListsKeepsItsCountAndTheNewListIsNotCountedOnIt) {
  wa().addLink(record(7, nowSec() + 100));
  QuietError e(*unit, "LCRC Threshold Error", 2, 3);
  EXPECT_EQ(wa().addError(e), 0);
  EXPECT_EQ(wa().listCount(), 1u);
  EXPECT_EQ(wa().link(0).getFloodCount(), 7u);
}

TEST_F(Filing, AnErrorAtTheWindowsEndStartsANewWindow) {
  wa().addLink(record(50, 0));
  QuietError first(*unit, "LCRC Threshold Error", 2, 3);
  wa().addError(first);  // case D: the record stands
  // Window end = the current second: expired, count 1, a new 300 s window.
  Link& r = wa().link(0);
  const std::uint32_t now = nowSec();
  r.setFloodInterval(now);
  EXPECT_EQ(wa().addError(first), 0);
  EXPECT_EQ(wa().link(0).getFloodCount(), 1u);
  EXPECT_GE(wa().link(0).getFloodInterval(), now + recovWindow(300));
  EXPECT_NE(logText().find("WorkArea::addError: Link Frame 1, Cage 1 Flooding Interval expired. Link Flood Count = "
                           "1/100\n"),
            std::string::npos);
}

TEST_F(Filing, KnownLinkEndsRequestTheDisableFromAHundredOnANewLinkEndOnlyAtExactlyAHundred) {
  const char* const reached = "WorkArea::addError: Link Flooding Threshold reached. Link disabled for 1 minute(s).\n";
  struct Case {
    const char* what;
    std::uint32_t countBefore;
    bool newLinkEnd;
    bool requested;
  };
  const Case cases[] = {
      {"known link end reaching 100", 99, false, true},
      {"known link end past 100", 100, false, true},
      {"new link end reaching 100", 99, true, true},
      {"new link end past 100", 100, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(recovtest::recovLogPath().c_str());
    unit = std::make_unique<RecovUnit>(pkt, *tables);
    area = std::make_unique<WorkArea>(*unit);
    QuietError seed(*unit, "LCRC Threshold Error", 2, 3);
    wa().addError(seed);
    Link& r = wa().link(0);
    r.setFloodCount(c.countBefore);
    r.setFloodInterval(nowSec() + 100);
    QuietError next(*unit, "LCRC Threshold Error", c.newLinkEnd ? 5 : 2, 3);
    wa().addError(next);
    EXPECT_EQ(wa().link(0).getFloodCount(), c.requested ? 0u : c.countBefore + 1) << "a disable restarts the count";
    EXPECT_EQ(logText().find(reached) != std::string::npos, c.requested) << logText();
  }
}

}  // namespace
