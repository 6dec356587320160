// Serviceable entries of switch chip errors without the hardware: the
// primary block around a link end or a chip, the secondary block, the
// logging window, and the entries written when the register reads fail or
// the event log refuses them. Register data read from a chip is checked
// against hwsim (tests/e2e).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "DCA_MSG.h"
#include "EventLog.h"
#include "EventLogReader.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "RecovFixture.h"
#include "SwitchError.h"

namespace {

using recovtest::nowSeconds;
using recovtest::RecovFixture;

// Our board f3-1, a switch board f16-2 and a CEC f256-5 with two adapters,
// linked as the cases need.
class SwitchErrorLog : public RecovFixture {
 protected:
  void SetUp() override {
    RecovFixture::SetUp();
    ORV_Glob::setSNM(true);
    db.clearTables();
    db.createDeviceAndLinkEntries(3, 1, 0);
    db.createDeviceAndLinkEntries(16, 2, 0);
    db.createSMAEntries(adapter(0));
    db.createSMAEntries(adapter(1));
    link(own(2), 2, far(5), 1);        // a switch port 0-3 beyond port 2
    link(own(3), 2, far(4), 6);        // a switch port 4-7 beyond port 2
    link(own(2), 5, adapter(1), 0);    // an adapter beyond port 5
    link(own(6), 0, far(6), 0);        // chip 6: switch, adapter, switch, nothing
    link(own(6), 1, adapter(0), 0);
    link(own(6), 2, far(7), 7);
    eventsAt = orvtest::readFile(qel::eventLogPath()).size();
  }
  void TearDown() override {
    db.clearTables();
    RecovFixture::TearDown();
  }

  static loc_id_t own(unsigned chip) { return loc_id_t::make(3, 1, chip, NSB); }
  static loc_id_t far(unsigned chip) { return loc_id_t::make(16, 2, chip, NSB); }
  static loc_id_t adapter(unsigned chip) { return loc_id_t::make(256, 5, chip, SMA); }
  void link(loc_id_t a, unsigned pa, loc_id_t b, unsigned pb) { ASSERT_EQ(db.linkNeighbors(a, pa, b, pb), 0); }

  // An error of a table row at a link end, as the lookup leaves it.
  std::unique_ptr<SwitchError> error(unsigned row, lnk_id_t at) {
    auto e = std::make_unique<SwitchError>(*unit);
    const SwitchErr& r = SwitchError::errTable[row];
    e->setName(r.name);
    e->setIndex(row);
    e->setLogType(r.logType);
    e->setLogThreshold(r.logThresh);
    e->setLogInterval(r.logIntvl);
    e->setHotThreshold(r.hotThresh);
    e->setHotInterval(r.hotIntvl);
    e->setPolicy(r.pol);
    e->setFEC(r.FECmask);
    e->setEventID(SwitchError::eventIdentifier(row, at.port));
    e->setLocation(at);
    e->setExtRefCodeLoc(at, ELA::SWITCH);
    return e;
  }
  std::vector<orvtest::ErrorLogEntry> newEntries() const { return orvtest::readErrorLog("", eventsAt); }

  std::size_t eventsAt = 0;
};

std::string primary(const std::string& endpts, const std::string& risers) {
  return "refcodeExt_endptDevs=" + endpts + "\nrefcodeExt_riserDevs=" + risers + "\nserviceClass=S\nsnapQVList=N/A\n";
}

TEST_F(SwitchErrorLog, PrimaryBlocksNameTheFrusAroundAPortOrAChip) {
  struct Case {
    const char* what;
    unsigned row;  // 6: a port error (log type 32); 24: a chip error (16)
    lnk_id_t at;
    std::string block;
  };
  // Items: frame (12 bits), cage, cage type, FRU type, card, chip, port, in
  // hex from the top; frames 3, 16 and 256 give 8, 9 and 10 digits.
  const Case cases[] = {
      {"switch neighbour on its port 1: both risers", 6, {own(2), 2},
       primary("100203151", "30104c11,100204312")},
      {"switch neighbour on its port 6: the own riser only", 6, {own(3), 2}, primary("100203146", "30104011")},
      {"adapter neighbour beyond port 5: no riser", 6, {own(2), 5}, primary("1000512110", "")},
      {"no neighbour", 6, {own(3), 1}, primary("", "30104112")},
      {"chip error: port 3 without a neighbour leaves a trailing comma", 24, {own(6), 0},
       primary("100203160,1000512100,100203177,", "30104b11,100204b11,30104b12,30104a11,30104a12")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error(c.row, c.at)->getPrimaryDataBlock(), c.block);
  }
}

TEST_F(SwitchErrorLog, SecondaryBlocksDescribeTheErrorAndItsLinkEndsStatus) {
  loc_id_t l = own(2);
  ASSERT_EQ(db.setStatus(l, 0, ERROR_DISABLED), 0);
  auto port = error(5, {own(2), 0});  // TSEQ Number Error
  port->setSEC(0x00800000);
  port->setTOD(0x0123456789abcdefULL);
  EXPECT_EQ(port->getSecondaryDataBlock(),
            "Error Name: TSEQ Number Error\nFEC: 04000000\nSEC 0x005: 00800000\nTOD: 0123456789abcdef\n"
            "Policy: IGNORE\nDevice DB status: 13\n");
  auto chip = error(30, {own(3), 0});  // CQ - MultiCast > Reserved Error
  chip->setSEC(0x02000000);
  chip->setErrorHot(true);
  chip->setLogThreshReached(true);
  EXPECT_EQ(chip->getSecondaryDataBlock(),
            "Error Name: CQ - MultiCast > Reserved Error\nFEC: 00000080\nSEC 0x00a: 02000000\nTOD: 0000000000000000\n"
            "Hot Error Threshold reached!\nLogging Threshold reached.\nPolicy: SOFTWARE\nDevice DB status: " +
                std::to_string(static_cast<int>(db.getStatus(l = own(3), 0))) + "\n");
}

// The window of a LOG_ONCE error (threshold 3 per minute) and a NOISE
// error's first call: none of them writes an entry.
TEST_F(SwitchErrorLog, TheLoggingWindowOpensCountsAndResets) {
  const lnk_id_t at{own(3), 1};
  const std::uint32_t window = recovWindow(60);
  {
    SCOPED_TRACE("a new error opens its window and counts 1");
    auto e = error(16, at);  // Sender Hang Detected Error
    const std::uint32_t before = nowSeconds();
    EXPECT_EQ(e->logError(), 0);
    EXPECT_EQ(e->getLogCount(), 1u);
    EXPECT_GE(e->getTimeLogIntervalExpires(), before + window);
    EXPECT_LE(e->getTimeLogIntervalExpires(), e->getlTime() + window);
    EXPECT_NE(logText().find("logError: Initialize Logging Time Interval beginning at "), std::string::npos);
    EXPECT_NE(logText().find("\n\tfor 1 min. until "), std::string::npos);
  }
  {
    SCOPED_TRACE("a window that ends this second still counts");
    bool checked = false;
    for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
      auto e = error(16, at);
      e->setCount(2);
      e->setLogCount(1);
      const std::uint32_t end = nowSeconds();
      e->setTimeLogIntervalExpires(end);
      EXPECT_EQ(e->logError(), 0);
      if (e->getlTime() != end) continue;  // the second turned meanwhile: again
      EXPECT_EQ(e->getLogCount(), 2u);
      EXPECT_EQ(e->getTimeLogIntervalExpires(), end);
      checked = true;
    }
    EXPECT_TRUE(checked);
  }
  {
    SCOPED_TRACE("an ended window resets the count and counts the call in the next one");
    auto e = error(16, at);
    e->setCount(2);
    e->setLogCount(5);
    e->setTimeLogIntervalExpires(nowSeconds() - 1);
    EXPECT_EQ(e->logError(), 0);
    EXPECT_EQ(e->getLogCount(), 1u);
    EXPECT_NE(logText().find("logError: Logging Interval expired. Interval reset to "), std::string::npos);
  }
  {
    SCOPED_TRACE("a NOISE error's first call writes nothing");
    auto e = error(1, at);  // LCRC Threshold Error
    EXPECT_EQ(e->logError(), 0);
    EXPECT_EQ(e->getLogCount(), 1u);
    EXPECT_FALSE(e->isLogThreshReached());
  }
  EXPECT_TRUE(newEntries().empty());
  EXPECT_TRUE(orvtest::drain(OUTPUT_MSGQ).empty()) << "no register read";
}

// A LINK_DOWN or NOISE error whose neighbour is powered off writes no
// entry (its data read fails fast here: three bad return codes); another
// policy writes one.
TEST_F(SwitchErrorLog, NoEntryForALinkErrorWhoseNeighbourIsPoweredOff) {
  loc_id_t n = far(5);
  ASSERT_EQ(db.setStatus(n, 1, POWERED_OFF), 0);
  auto failHardwareRead = [] {
    for (int i = 0; i < 3; ++i) MSGtbl::queue(RECOV_MSGQ)->PutMsg(recovtest::jtagReply(DCA_SWJTAGREAD, 0x04, 0x0B, 2));
  };
  failHardwareRead();
  auto down = error(6, {own(2), 2});  // Link Synchronization Failure Error
  EXPECT_EQ(down->logError(), 0);
  EXPECT_TRUE(down->isLogThreshReached());
  EXPECT_TRUE(newEntries().empty());
  EXPECT_NE(logText().find("logSwitchError: Error not logged to ELA. Neighboring device is powered off.\n"),
            std::string::npos);
  failHardwareRead();
  auto hard = error(11, {own(2), 2});  // Receiver Internal Error
  EXPECT_EQ(hard->logError(), 0);
  EXPECT_EQ(newEntries().size(), 1u);
}

TEST_F(SwitchErrorLog, TheExitDuringTheReadsEndsWithoutAnEntry) {
  auto* bye = new Orv_MSG;
  bye->hw.msgtype = QV_ORVEXIT;
  MSGtbl::queue(RECOV_MSGQ)->PutMsg(bye);
  auto e = error(10, {own(2), 0});  // Receive MC Packet too Long Error: SOFTWARE, threshold 1
  EXPECT_EQ(e->logError(), -99);
  EXPECT_TRUE(e->isLogThreshReached());
  EXPECT_TRUE(newEntries().empty());
}

// Reads that fail (three bad return codes) leave the extended data empty;
// the entry is still written. An event log that cannot be written gives
// -2, whatever it threw.
TEST_F(SwitchErrorLog, FailedReadsStillWriteTheEntryAndARefusedEntryGivesMinusTwo) {
  const lnk_id_t at{own(2), 0};
  auto threeBad = [] {
    for (int i = 0; i < 3; ++i) MSGtbl::queue(RECOV_MSGQ)->PutMsg(recovtest::jtagReply(DCA_SWJTAGREAD, 0x04, 0x1E, 2));
  };
  threeBad();
  auto e = error(10, at);
  e->setSEC(0x00200000);
  EXPECT_EQ(e->logError(), 0);
  auto entries = newEntries();
  ASSERT_EQ(entries.size(), 1u);
  const orvtest::ErrorLogEntry& got = entries[0];
  EXPECT_EQ(got.kind, "SwtHWErr");
  EXPECT_EQ(got.name, "Switch Err");
  EXPECT_EQ(got.logType, 32u);
  EXPECT_EQ(got.eventId, 0x0610u);  // register 6, bit 16
  EXPECT_EQ(got.flags, 0x100u);
  EXPECT_EQ(got.erc, e->getLongExtRefCode());
  EXPECT_EQ(got.data, primary("", "30104d11"));
  ASSERT_EQ(got.sections.size(), 2u);
  EXPECT_EQ(got.sections[0].number, 0x11);
  EXPECT_EQ(got.sections[0].bytes, "");
  EXPECT_EQ(got.sections[1].number, 0x12);
  EXPECT_EQ(got.sections[1].bytes, e->getSecondaryDataBlock());
  EXPECT_NE(got.sections[1].bytes.find("Logging Threshold reached.\n"), std::string::npos);
  EXPECT_NE(logText().find("logSwitchError: Error logged to ELA.\n"), std::string::npos);

  // A folder in the event log's place.
  const std::string path = qel::eventLogPath();
  ASSERT_EQ(std::rename(path.c_str(), (path + ".kept").c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  threeBad();
  auto again = error(10, at);
  const int rc = again->logError();
  ::rmdir(path.c_str());
  std::rename((path + ".kept").c_str(), path.c_str());
  EXPECT_EQ(rc, -2);
  EXPECT_NE(logText().find("logSwitchError: Received an exception of 21 while attempting to log the error!!\n"),
            std::string::npos)
      << logText();
}

}  // namespace
