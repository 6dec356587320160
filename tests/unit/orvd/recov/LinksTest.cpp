// Link floods in the work area: the flood record's states, a second
// request while disabled, the stale purge during the link-down period, the
// re-enable second, and a switch board's disable and restore with the
// register replies put on the recovery queue by hand (a generated cluster
// in the device database gives the ports, neighbours and statuses).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AdapterError.h"
#include "DCA_MSG.h"
#include "Error.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "RecovFixture.h"
#include "SwitchError.h"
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

std::uint32_t nowSec() {
  timeval t{};
  ::gettimeofday(&t, nullptr);
  return static_cast<std::uint32_t>(t.tv_sec);
}

class Links : public RecovFixture {
 protected:
  void SetUp() override {
    RecovFixture::SetUp();
    area = std::make_unique<WorkArea>(*unit);
  }
  void TearDown() override {
    area.reset();
    RecovFixture::TearDown();
  }
  WorkArea& wa() { return *area; }
  // One filed error of frame 1 cage 1 whose record holds `count` errors in
  // a window ending at `end`.
  void seed(std::uint32_t count, std::uint32_t end) {
    QuietError e(*unit, "LCRC Threshold Error", 2, 3);
    wa().addError(e);
    wa().link(0).setFloodCount(count);
    wa().link(0).setFloodInterval(end);
  }
  // A list for the error's link end and a flood record of its frame and
  // cage, as the filing leaves them.
  void file(const Error& e, linkType kind = SWITCH) {
    ErrorList l(*unit);
    l.setLocation(e.getLocation());
    wa().addErrorList(l);
    Link r;
    r.setFrame(e.getLocation().loc_id.frame());
    r.setCage(e.getLocation().loc_id.uid());
    r.setLinkType(kind);
    wa().addLink(r);
  }
  std::unique_ptr<WorkArea> area;
};

TEST_F(Links, TheFloodRecordCountsExpiresAndFloods) {
  struct Case {
    const char* state;
    std::uint32_t count;
    long endFromNow;
    std::uint32_t countAfter;
    bool disabled;
  };
  const Case cases[] = {
      {"counting", 5, 100, 6, false},
      {"expired", 99, -1, 1, false},
      {"flooded: the hundredth inside the window", 99, 100, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    std::remove(recovtest::recovLogPath().c_str());
    unit = std::make_unique<RecovUnit>(pkt, *tables);
    area = std::make_unique<WorkArea>(*unit);
    seed(c.count, static_cast<std::uint32_t>(static_cast<long>(nowSec()) + c.endFromNow));
    const std::uint32_t before = wa().link(0).getFloodInterval();
    QuietError next(*unit, "LCRC Threshold Error", 2, 3);
    const std::uint32_t at = nowSec();
    EXPECT_EQ(wa().addError(next), 0);
    const Link& r = wa().link(0);
    EXPECT_EQ(r.getFloodCount(), c.countAfter);
    EXPECT_EQ(wa().isListed(1, 1), c.disabled);
    EXPECT_EQ(r.isDisabled(), c.disabled);
    EXPECT_EQ(wa().areLinksDisabled(), c.disabled);
    const bool said = logText().find("WorkArea::addError: Link Flooding Threshold reached. Link disabled for 1 "
                                     "minute(s).\n") != std::string::npos;
    EXPECT_EQ(said, c.disabled);
    if (c.disabled) {
      // The window is the link-down period now, also in the listed copy.
      EXPECT_GE(r.getFloodInterval(), at + recovWindow(60));
      EXPECT_LE(r.getFloodInterval(), nowSec() + recovWindow(60));
      EXPECT_EQ(wa().disabledLink(0).getFloodInterval(), r.getFloodInterval());
    } else if (c.endFromNow > 0) {
      EXPECT_EQ(r.getFloodInterval(), before);
    } else {
      EXPECT_GE(r.getFloodInterval(), at + recovWindow(300));
    }
  }
}

TEST_F(Links, ASecondRequestWhileDisabledChangesNothing) {
  seed(99, nowSec() + 100);
  QuietError e(*unit, "LCRC Threshold Error", 2, 3);
  wa().addError(e);
  ASSERT_TRUE(wa().isListed(1, 1));
  // A hundred more inside the link-down period: the request is refused.
  wa().link(0).setFloodCount(99);
  const std::uint32_t end = wa().link(0).getFloodInterval();
  EXPECT_EQ(wa().addError(e), 0);
  EXPECT_EQ(wa().disabledLinkCount(), 1u);
  EXPECT_EQ(wa().getDisabledCount(), 1u);
  EXPECT_EQ(wa().link(0).getFloodInterval(), end);
  EXPECT_EQ(wa().link(0).getFloodCount(), 100u);
  const std::string log = logText();
  EXPECT_NE(log.find("disableLink: Frame 1 Cage 1 already disabled.\n"), std::string::npos);
  EXPECT_NE(log.find("WorkArea::addError: Link Frame 1, Cage 1 is already disabled. Flooding Interval unchanged.\n"),
            std::string::npos);
  EXPECT_EQ(orvtest::countOf(log, "Link disabled for 1 minute(s)"), 1);
}

TEST_F(Links, AnErrorWithoutAListIsNotDisabled) {
  QuietError e(*unit, "LCRC Threshold Error", 2, 3);
  wa().addLink(Link{});
  WorkArea::DisableOutcome outcome = WorkArea::DisableOutcome::Disabled;
  EXPECT_EQ(wa().disableLink(0, e, outcome), 0);
  EXPECT_EQ(outcome, WorkArea::DisableOutcome::NoList);
  EXPECT_FALSE(wa().areLinksDisabled());
  EXPECT_NE(logText().find("disableLink: Frame 1 Cage 1 not found in list of locations.\n"), std::string::npos);
}

TEST_F(Links, TheLinkIsReenabledInTheFirstPassAtItsSecondAndItsListsOutliveAPurgeUntilThen) {
  seed(99, nowSec() + 100);
  QuietError e(*unit, "LCRC Threshold Error", 2, 3);
  wa().addError(e);
  ASSERT_EQ(wa().disabledLinkCount(), 1u);
  // The error went stale inside the link-down period: its list stays.
  wa().list(0).getError(0)->setTimeHotIntervalExpires(1);
  EXPECT_EQ(wa().checkForStaleErrors(), 0u);
  EXPECT_EQ(wa().listCount(), 1u);

  // One second before its time: not yet; at its second: re-enabled.
  wa().disabledLink(0).setFloodInterval(nowSec() + 2);
  EXPECT_EQ(wa().reenableLink(), 0);
  EXPECT_TRUE(wa().isListed(1, 1));
  const std::uint32_t at = nowSec();
  wa().disabledLink(0).setFloodInterval(at);
  wa().link(0).setFloodCount(7);
  EXPECT_EQ(wa().reenableLink(), 1);
  EXPECT_FALSE(wa().areLinksDisabled());
  EXPECT_EQ(wa().disabledLinkCount(), 0u);
  // A new window that counts from 1; the disabled flag stays.
  EXPECT_GE(wa().link(0).getFloodInterval(), at + recovWindow(300));
  EXPECT_EQ(wa().link(0).getFloodCount(), 0u);
  EXPECT_TRUE(wa().link(0).isDisabled());
  // Nothing was saved for an error of no device class: nothing restored.
  EXPECT_NE(logText().find("reenableLink: Frame 1 Cage 1 has no saved state to restore.\n"), std::string::npos);
  EXPECT_EQ(wa().checkForStaleErrors(), 1u);
  EXPECT_EQ(wa().listCount(), 0u);
}

// The board of the generated cluster, its registers answered by hand.
class BoardLinks : public Links {
 protected:
  void SetUp() override {
    Links::SetUp();
    ORV_Glob::setSNM(true);
    recordCluster();
  }
  static void put(MSG* m) { MSGtbl::queue(RECOV_MSGQ)->PutMsg(m); }
  static std::uint32_t enable(unsigned chip, std::uint32_t addr) { return 0xA0000000u | chip << 16 | addr << 4 | 0x0F; }
  static std::uint32_t noise(std::uint32_t addr) {
    return addr == 0x23 ? 0x00FF00FFu : addr == 0x25 ? 0x00FF0000u : addr == 0x27 ? 0x0000FF00u : 0;
  }
  // A read reply as the transport hands it over: the request's lists with
  // the values still to fill, the data area holding the addresses and then
  // one value per address.
  void readReply(unsigned chip) {
    auto* r = new SwJtagRead_MSG;
    r->hw.msgtype = DCA_SWJTAGREAD;
    r->hw.user1 = static_cast<std::uint8_t>(1u << chip);
    r->hw.user2 = 0x23;
    r->returncode = 0;
    constexpr unsigned n = 7;
    r->dca.chipmask = static_cast<std::uint8_t>(1u << chip);
    r->dca.regcnt = n;
    r->hw.length = static_cast<std::uint16_t>(DCA_MSG::kDataOffset - 1 + 2 * n + 4 * n);
    for (unsigned i = 0; i < n; ++i) {
      const std::uint32_t a = 0x23 + i;
      r->regvals[chip].emplace_back(a, kJtagNoValue);
      orv::putBe16(r->dca.b + 2 * i, static_cast<std::uint16_t>(a));
      orv::putBe32(r->dca.b + 2 * n + 4 * i, enable(chip, a));
    }
    put(r);
  }
  void writeReply(unsigned chip, std::uint32_t firstValue, int rc = 0) {
    auto* w = new SwJtagWrite_MSG;
    w->hw.msgtype = DCA_SWJTAGWRITE;
    w->hw.user1 = static_cast<std::uint8_t>(1u << chip);
    w->hw.user2 = static_cast<std::uint8_t>(firstValue & 0xFF);
    w->returncode = rc;
    w->hw.length = static_cast<std::uint16_t>(DCA_MSG::kDataOffset - 1);
    put(w);
  }
  lnk_id_t on(unsigned chip, unsigned port = 3) {
    loc_id_t l = loc_id_t::make(board.frame, board.cage, chip, NSB);
    db.getNetworkPlane(l);
    return lnk_id_t{l, port};
  }
  // Every status of the board's ports and their neighbours.
  std::map<std::pair<std::uint32_t, unsigned>, status_t> statuses() {
    std::map<std::pair<std::uint32_t, unsigned>, status_t> out;
    for (unsigned c = 0; c < 8; ++c)
      for (unsigned p = 0; p < 8; ++p) {
        loc_id_t l = on(c).loc_id;
        out[{l.word & 0xFFFFFu, p}] = db.getStatus(l, p);
        loc_id_t n;
        unsigned np = 0;
        if (db.getNeighbor(l, p, n, np) == 0 && n.word != 0) out[{n.word & 0xFFFFFu, np}] = db.getStatus(n, np);
      }
    return out;
  }
  // The writes sent since the last call, per chip: the values in order.
  // The requests stay alive to the test's end, as the transport holds a
  // request until it answers it: the daemon knows an attempt it gave up on
  // by its request's address, and a reply built here on a freed request's
  // address would pass for that attempt's late answer and be dropped.
  std::vector<std::vector<std::uint32_t>> writes() {
    std::vector<std::vector<std::uint32_t>> out;
    for (auto& m : orvtest::drain(OUTPUT_MSGQ)) {
      auto* w = dynamic_cast<SwJtagWrite_MSG*>(m.get());
      if (w != nullptr)
        for (unsigned c = 0; c < 8; ++c)
          if (!w->regvals[c].empty()) {
            std::vector<std::uint32_t> v;
            for (const tqx_register_t& r : w->regvals[c]) v.push_back(r.value);
            out.push_back(v);
          }
      sent.push_back(std::move(m));
    }
    return out;
  }
  std::vector<std::unique_ptr<MSG>> sent;
};

TEST_F(BoardLinks, ABoardDisableSavesEveryChipAndItsRestoreConsumesExactlyThat) {
  const auto before = statuses();
  SwitchError e(*unit);
  e.setLocation(on(2));
  e.setName("LCRC Threshold Error");
  file(e);
  for (unsigned c = 0; c < 8; ++c) {
    readReply(c);
    writeReply(c, enable(c, 0x23) & ~noise(0x23));
  }
  WorkArea::DisableOutcome outcome = WorkArea::DisableOutcome::NoList;
  ASSERT_EQ(wa().disableLink(0, e, outcome), 0) << logText();
  EXPECT_EQ(outcome, WorkArea::DisableOutcome::Disabled);
  EXPECT_EQ(e.getLocation(), on(2)) << "the error's location is put back";
  ErrorList& l = wa().list(0);
  ASSERT_EQ(l.enableSwRegs.size(), 56u);
  ASSERT_EQ(l.portStatus.size(), 128u);
  EXPECT_EQ(l.enableSwRegs[7 * 5 + 2].value, enable(5, 0x25)) << "chip c's registers at 7c..7c+6";
  int unlinked = 0;
  for (std::size_t i = 1; i < l.portStatus.size(); i += 2) unlinked += l.portStatus[i] == UNKNOWN_DEVICE;
  EXPECT_GT(unlinked, 0) << "the board has ports without a neighbour";
  // One write per chip, the noise bits cleared.
  const auto masked = writes();
  ASSERT_EQ(masked.size(), 8u);
  for (unsigned c = 0; c < 8; ++c)
    for (std::uint32_t a = 0x23; a <= 0x29; ++a) EXPECT_EQ(masked[c][a - 0x23], enable(c, a) & ~noise(a));
  for (unsigned c = 0; c < 8; ++c)
    for (unsigned p = 0; p < 8; ++p) {
      loc_id_t here = on(c).loc_id;
      EXPECT_EQ(db.getStatus(here, p), ERROR_THRESHOLD_REACHED) << "chip " << c << " port " << p;
    }

  // The restore: every chip written back as read, every status as before;
  // the 99 of a port without neighbour is consumed and written nowhere.
  for (unsigned c = 0; c < 8; ++c) writeReply(c, enable(c, 0x23));
  wa().disabledLink(0).setFloodInterval(nowSec());
  EXPECT_EQ(wa().reenableLink(), 1) << logText();
  const auto restored = writes();
  ASSERT_EQ(restored.size(), 8u);
  for (unsigned c = 0; c < 8; ++c)
    for (std::uint32_t a = 0x23; a <= 0x29; ++a) EXPECT_EQ(restored[c][a - 0x23], enable(c, a));
  EXPECT_EQ(statuses(), before);
  EXPECT_TRUE(l.enableSwRegs.empty());
  EXPECT_TRUE(l.portStatus.empty());
}

TEST_F(BoardLinks, AFailingWriteRollsTheDisableBackAndAFailingRestoreIsTriedAgain) {
  const auto before = statuses();
  SwitchError e(*unit);
  e.setLocation(on(0, 5));
  file(e);
  // Chips 0-3 written, chip 4's write refused ten times.
  for (unsigned c = 0; c < 4; ++c) {
    readReply(c);
    writeReply(c, enable(c, 0x23) & ~noise(0x23));
  }
  readReply(4);
  for (int i = 0; i < 10; ++i) writeReply(4, enable(4, 0x23) & ~noise(0x23), 2);
  // The rollback writes chips 0-4 back as read.
  for (unsigned c = 0; c < 5; ++c) writeReply(c, enable(c, 0x23));
  WorkArea::DisableOutcome outcome = WorkArea::DisableOutcome::NoList;
  EXPECT_EQ(wa().disableLink(0, e, outcome), -1);
  const auto sent = writes();
  ASSERT_EQ(sent.size(), 4u + 10u + 5u);
  for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(sent[14 + c][0], enable(c, 0x23)) << "chip " << c << " put back";
  EXPECT_EQ(statuses(), before);
  EXPECT_FALSE(wa().areLinksDisabled());
  EXPECT_FALSE(wa().link(0).isDisabled());
  EXPECT_TRUE(wa().list(0).enableSwRegs.empty());
  EXPECT_TRUE(wa().list(0).portStatus.empty());

  // A disable that holds, then a restore whose chip 6 write is refused: the
  // link stays listed with its saved state, and the next pass restores it.
  for (unsigned c = 0; c < 8; ++c) {
    readReply(c);
    writeReply(c, enable(c, 0x23) & ~noise(0x23));
  }
  ASSERT_EQ(wa().disableLink(0, e, outcome), 0);
  writes();
  for (unsigned c = 0; c < 6; ++c) writeReply(c, enable(c, 0x23));
  for (int i = 0; i < 10; ++i) writeReply(6, enable(6, 0x23), 2);
  wa().disabledLink(0).setFloodInterval(nowSec());
  EXPECT_EQ(wa().reenableLink(), 0);
  EXPECT_TRUE(wa().isListed(board.frame, board.cage));
  EXPECT_EQ(wa().list(0).enableSwRegs.size(), 56u);
  EXPECT_NE(logText().find("reenableLink: Chip 6 of Frame "), std::string::npos);
  writes();
  for (unsigned c = 0; c < 8; ++c) writeReply(c, enable(c, 0x23));
  EXPECT_EQ(wa().reenableLink(), 1);
  EXPECT_EQ(writes().size(), 8u);
  EXPECT_EQ(statuses(), before);
}

TEST_F(BoardLinks, APortThatCameUpForgetsItsListAndForLowPortsItsNeighboursUnlessTheBoardIsDisabled) {
  // A port 0-3 with a neighbour on the board, and port 5.
  unsigned low = 8, chip = 0;
  lnk_id_t nbrEnd{};
  for (unsigned c = 0; c < 8 && low == 8; ++c)
    for (unsigned p = 0; p < 4 && low == 8; ++p) {
      loc_id_t l = on(c).loc_id, n;
      unsigned np = 0;
      if (db.getNeighbor(l, p, n, np) == 0 && n.word != 0) {
        low = p;
        chip = c;
        nbrEnd = lnk_id_t{n, np};
      }
    }
  ASSERT_LT(low, 8u) << "the board has a linked port 0-3";
  auto listAt = [&](lnk_id_t end) {
    ErrorList l(*unit);
    l.setLocation(end);
    wa().addErrorList(l);
  };
  const lnk_id_t lowEnd = on(chip, low), high = on(chip, 5);
  listAt(lowEnd);
  listAt(nbrEnd);
  listAt(high);
  SwitchError up(*unit);

  // While the board is disabled nothing is erased (an error of no device
  // class lists the board without hardware).
  Link r;
  r.setFrame(board.frame);
  r.setCage(board.cage);
  wa().addLink(r);
  Error flood(*unit, "LCRC Threshold Error", 1, 1, 1, 1, NOISE);
  flood.setLocation(high);
  WorkArea::DisableOutcome outcome = WorkArea::DisableOutcome::NoList;
  ASSERT_EQ(wa().disableLink(0, flood, outcome), 0);
  ASSERT_EQ(outcome, WorkArea::DisableOutcome::Disabled);
  up.setLocation(lowEnd);
  EXPECT_EQ(wa().enableSwLink(up), 0);
  EXPECT_EQ(wa().listCount(), 3u);
  EXPECT_NE(logText().find("link is disabled. Will not reset errors.\n"), std::string::npos);
  wa().disabledLink(0).setFloodInterval(nowSec());
  ASSERT_EQ(wa().reenableLink(), 1);

  // Port 5: its own list only.
  up.setLocation(high);
  EXPECT_EQ(wa().enableSwLink(up), 0);
  ASSERT_EQ(wa().listCount(), 2u);
  EXPECT_EQ(wa().list(0).getLocation(), lowEnd);
  // A low port: its list and its neighbour's.
  up.setLocation(lowEnd);
  EXPECT_EQ(wa().enableSwLink(up), 0);
  EXPECT_EQ(wa().listCount(), 0u);
  // A port without a list erases nothing, not even its neighbour's.
  listAt(nbrEnd);
  EXPECT_EQ(wa().enableSwLink(up), 0);
  EXPECT_EQ(wa().listCount(), 1u);
}

// A CEC's link whose saved state falls short of the adapters the device
// database lists at the re-enable (the disable saved one adapter's
// statuses, the database has two): nothing is restored, so the pass does
// not count it as re-enabled, on the master as on a backup.
TEST_F(Links, ACecRestoreThatWroteNothingIsNotCounted) {
  recordCluster();
  for (bool master : {true, false}) {
    SCOPED_TRACE(master ? "master" : "backup");
    std::remove(recovtest::recovLogPath().c_str());
    unit = std::make_unique<RecovUnit>(pkt, *tables);
    area = std::make_unique<WorkArea>(*unit);
    AdapterError e(*unit);
    loc_id_t at = loc_id_t::make(cec.frame, cec.cage, 0, SMA);
    db.getNetworkPlane(at);
    e.setLocation(lnk_id_t{at, 0});
    e.setName("Link Error");
    file(e, CEC);
    // A backup's disable sets the statuses only: no register traffic.
    ORV_Glob::setSNM(false);
    WorkArea::DisableOutcome outcome = WorkArea::DisableOutcome::NoList;
    ASSERT_EQ(wa().disableLink(0, e, outcome), 0) << logText();
    ASSERT_EQ(outcome, WorkArea::DisableOutcome::Disabled);
    ASSERT_EQ(wa().list(0).portStatus.size(), 4u) << "two adapters, each its port and neighbour";
    wa().list(0).portStatus.resize(2);
    ORV_Glob::setSNM(master);
    wa().disabledLink(0).setFloodInterval(nowSec());
    EXPECT_EQ(wa().reenableLink(), 0) << logText();
    EXPECT_FALSE(wa().areLinksDisabled());
    EXPECT_NE(logText().find("incomplete (2 statuses for 2 adapters). Nothing restored.\n"), std::string::npos)
        << logText();
    EXPECT_TRUE(orvtest::drain(OUTPUT_MSGQ).empty()) << "nothing written";
  }
  ORV_Glob::setSNM(false);
}

}  // namespace
