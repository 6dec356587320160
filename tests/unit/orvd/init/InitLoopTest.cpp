// The init loop's own handling, in-process: the intake filter, the header
// and discard lines, the notices (a new CEC held or brought in, a port
// going down, a switch powered off), the two BPA replies with their mends,
// and the known switch count with the IPL delay it gives.
#include <gtest/gtest.h>

#include <vector>

#include "BPA_MSG.h"
#include "CSPInit.h"
#include "CSP_MSG.h"
#include "EventLog.h"
#include "InitCoreFixture.h"
#include "Orv_MSG.h"
#include "SwitchInit.h"
#include "VPDget.h"

namespace {

using coretest::CoreTest;
using orvtest::countOf;

// Only type and location are filled in. That is enough because the tests pass most notices
// directly to their handlers, past the filter; QV_ORVEXIT goes through handleMessage and is
// accepted from other addresses too.
std::unique_ptr<Orv_MSG> notice(std::uint8_t type, loc_id_t loc) {
  auto m = std::make_unique<Orv_MSG>();
  m->hw.msgtype = type;
  m->hw.loc = loc;
  return m;
}

// Requests the packet library built: released to the output queue, or back
// on the init queue when they could not go (no port in-process).
int requestsOf(std::uint8_t type) {
  // Draining takes messages of other types off both queues as well and drops them, so a call
  // counts what was built since the last drain, and a second type cannot be counted afterwards.
  int n = 0;
  for (int q : {OUTPUT_MSGQ, INIT_MSGQ})
    for (const auto& m : orvtest::drain(q)) n += m->hw.msgtype == type;
  return n;
}

class Loop : public CoreTest {};

TEST_F(Loop, TheFilterTakesNoticesOwnRepliesAndKnownDevicesOnly) {
  devDB.createDeviceAndLinkEntries(5, 2, 0);
  // Differs from this daemon's own address, which makes a reply carrying it a broadcast of
  // somebody else's request.
  const std::uint32_t other = ORV_Glob::myip + 1;
  struct Case {
    std::uint8_t type;
    loc_id_t loc;
    std::uint32_t ip;
    bool accepted;
  };
  const Case cases[] = {
      {QV_ORVEXIT, loc_id_t{}, other, true},
      {QV_CHANGETOSNM, loc_id_t{}, other, true},
      {QV_NEWSSP, loc_id_t{}, other, false},                       // frame 0
      {AD_SWITCHLINKUP, loc_id_t::make(4001, 1), other, false},    // beyond 4000
      {AD_SWITCHLINKUP, loc_id_t::make(4000, 1), other, true},     // an async
      {DCA_SWJTAGREAD, loc_id_t::make(5, 1), ORV_Glob::myip, true},  // own reply
      {DCA_SWJTAGREAD, loc_id_t::make(5, 1), other, false},        // broadcast, unknown device
      {DCA_SWJTAGREAD, loc_id_t::make(5, 2), other, true},         // broadcast, known device
  };
  for (const Case& c : cases) {
    MSG m;
    m.hw.msgtype = c.type;
    m.hw.loc = c.loc;
    m.hw.ip = c.ip;
    EXPECT_EQ(core->NiceMessage(&m), c.accepted) << int(c.type) << " f" << c.loc.frame() << "-" << c.loc.uid();
  }
  // Two cases name f5-1 but one line is expected: the own reply is accepted without the device
  // lookup, which is made for the broadcast.
  EXPECT_EQ(countOf(log(), "NiceMessage: f5-1 exists? 0\n"), 1);
  EXPECT_EQ(countOf(log(), "\nORV_Init: ignoring QV_NEWSSP request with frame id 0\n"), 1);
}

TEST_F(Loop, EachMessageGetsItsHeaderLineOrItsDiscardLine) {
  MSG m;
  // A message without a handler is still accepted and gets its header line; the result is 0, so
  // the loop carries on.
  m.hw.msgtype = 250;  // no handler
  m.hw.loc = loc_id_t::make(3, 4);
  // The own address gets the message past the filter, since f3-4 is not in the database. The
  // second message below differs in just that respect and is discarded.
  m.hw.ip = ORV_Glob::myip;
  // The header prints this value, the sequence number and the return code in hexadecimal: 80, 2a
  // and 0x8.
  m.hw.user1 = 0x80;
  m.hw.user2 = 7;
  m.hw.seqnum = 0x2a;
  m.returncode = 8;
  EXPECT_EQ(core->handleMessage(&m), 0);
  std::string l = log();
  EXPECT_NE(l.find(" ORV_Init: " + std::string(m.msgtypestr()) +
                   " local reply received (corr 80 7). Seq 2a. Msg rc 0x8 for f3-4\n"), std::string::npos) << l;
  EXPECT_NE(l.find("unrecognized request type " + std::string(m.msgtypestr()) + "\n"), std::string::npos);

  MSG far;
  far.hw.msgtype = DCA_SWJTAGREAD;
  far.hw.loc = loc_id_t::make(3, 4);
  far.hw.ip = ORV_Glob::myip + 1;
  EXPECT_EQ(core->handleMessage(&far), ORV_Init::kDiscarded);
  EXPECT_NE(log().find("\nORV_Init: discarding DCA_SWJTAGREAD request for f3-4 (my ip? 0)\n"), std::string::npos);

  auto exitMsg = notice(QV_ORVEXIT, loc_id_t{});
  EXPECT_EQ(core->handleMessage(exitMsg.get()), ORV_Init::kLoopExit);
}

TEST_F(Loop, APortDownMarksItsFrameOrCecUnreachableAndCleansTheLists) {
  devDB.createDeviceAndLinkEntries(5, 1, 0);
  devDB.createDeviceAndLinkEntries(6, 1, 0);
  core->SwInitList.emplace_back(context, 0, 0, 0, 5, 1);
  core->SwInitList.emplace_back(context, 0, 0, 0, 6, 1);
  // Cage 0xff of type BPA means the frame's own port, so the notice concerns all of frame 5 and
  // leaves frame 6 alone.
  auto bpa = notice(QV_VPORTDOWN, loc_id_t::make(5, 0xff, 0, BPA));
  core->VportDownNotice(bpa.get());
  devdb::loc_id_t chip = devdb::loc_id_t::make(5, 1, 3);
  EXPECT_EQ(devDB.getStatus(chip), devdb::UNREACHABLE_ON_SERVICE_NETWORK);
  devdb::loc_id_t other = devdb::loc_id_t::make(6, 1, 3);
  EXPECT_NE(devDB.getStatus(other), devdb::UNREACHABLE_ON_SERVICE_NETWORK);
  ASSERT_EQ(core->SwInitList.size(), 1u);
  EXPECT_EQ(core->SwInitList.front().locid.frame(), 6u);

  loc_id_t cec = loc_id_t::make(9, 2, 0, SMA);
  devdb::loc_id_t cecDb = cec;
  devDB.createSMAEntries(cecDb);
  tables.cecs.addCec(cec);
  tables.cecs.beginWindow(cec);
  core->CSPInitList.emplace_back(context, 0, 0, SMA, 9, 2);
  // The notice carries no SMA type, yet the handler must find the CEC's adapter entries, its
  // bring-up object and its window use.
  auto csp = notice(QV_VPORTDOWN, loc_id_t::make(9, 2));
  core->VportDownNotice(csp.get());
  devdb::loc_id_t adapter = cecDb;
  EXPECT_EQ(devDB.getStatus(adapter), devdb::UNREACHABLE_ON_SERVICE_NETWORK);
  EXPECT_TRUE(core->CSPInitList.empty());
  EXPECT_EQ(tables.cecs.getWindowUseCount(cec), 0);

  // Power-off is kept apart from an unreachable port: the board of frame 6 gets its own status.
  auto off = notice(QV_SWITCHPOWEROFF, loc_id_t::make(6, 1));
  core->SwitchPowerOffNotice(off.get());
  EXPECT_EQ(devDB.getStatus(other), devdb::POWERED_OFF);
}

TEST_F(Loop, ANewCecIsHeldWhileSwitchHardwareIsAwaitedElseBroughtIn) {
  // Three boards are expected and two are in the database, so the hold applies.
  core->KnownSwitchCount = 3;
  devDB.createDeviceAndLinkEntries(5, 1, 0);
  devDB.createDeviceAndLinkEntries(5, 2, 0);
  auto first = notice(QV_NEWCSP, loc_id_t::make(9, 3));
  core->NewCSPNotice(first.get());
  // The repeated notice must not list the CEC twice, but each notice asks again for the IPL delay,
  // hence two requests and one entry.
  core->NewCSPNotice(first.get());
  EXPECT_EQ(requestsOf(CSP_SETIPLDELAY), 2);
  ASSERT_EQ(core->NewCspList.size(), 1u);
  // The notice came without a type; the held location has been turned into an SMA one.
  EXPECT_EQ(core->NewCspList.front().type(), static_cast<unsigned>(SMA));
  EXPECT_TRUE(core->CSPInitList.empty());
  EXPECT_NE(log().find("ORV_Init::main: hold NEWCSP for f9-3, wait for switch hardware. KnownSwitchCount 3 "
                       "switchCount 2 AllSwitchHardwareFound/Powered 0\n"), std::string::npos) << log();

  devDB.createDeviceAndLinkEntries(5, 3, 0);  // the third board: the hold ends
  // Starting from OPERATIONAL makes the move back to PROCESS_SMAS visible.
  core->state = ORV_Init::OPERATIONAL;
  auto second = notice(QV_NEWCSP, loc_id_t::make(9, 4));
  core->NewCSPNotice(second.get());
  ASSERT_EQ(core->CSPInitList.size(), 1u);
  EXPECT_TRUE(core->CSPInitList.front().findACK(SMAEvent::GET_SYS, 7));
  EXPECT_TRUE(tables.cecs.inCecMap(loc_id_t::make(9, 4, 0, SMA)));
  EXPECT_EQ(core->state, ORV_Init::PROCESS_SMAS);
  EXPECT_EQ(requestsOf(CSP_GETSYSINFO), 1);

  // With adapters already in the database a repeated notice just continues: the CEC keeps its
  // single bring-up object.
  devDB.createSMAEntries(devdb::loc_id_t::make(9, 4, 0, devdb::SMA));
  core->NewCSPNotice(second.get());
  EXPECT_NE(log().find("SMA in f9-4 exists in DevDB, continuing\n"), std::string::npos);
  EXPECT_EQ(core->CSPInitList.size(), 1u);
}

TEST_F(Loop, BpaRepliesFeedTheirVpdJobs) {
  // An own SEEPROM reply without a job is dropped with a line.
  MSG eeprom;
  eeprom.hw.msgtype = BPA_READEEPROM;
  eeprom.hw.loc = loc_id_t::make(5, 0xff, 0, BPA);
  eeprom.hw.ip = ORV_Glob::myip;
  EXPECT_EQ(core->BpaReadEepromReply(&eeprom), 0);
  EXPECT_NE(log().find("no VPD job for BPA_READEEPROM reply of f5-255 chip 0, dropped\n"), std::string::npos);
  VPDget job;
  job.locid = eeprom.hw.loc;
  // Two replies are awaited, so one reply for the same location must leave one.
  job.ack_count = 2;
  core->VPDgetList.push_back(job);
  core->BpaReadEepromReply(&eeprom);
  EXPECT_EQ(core->VPDgetList.front().ack_count, 1);

  // A FRU list: the entries of the reply's cage that are collected.
  GetAvailableFRUs_MSG frus;
  frus.hw.loc = loc_id_t::make(5, 2);
  // The first number is the cage and the second the FRU id. Entries of cages 1 and 3 fall away
  // because the reply is for cage 2, and 0x10 is not a collected id, which leaves 0x90 and 0xa3 in
  // the order of the reply.
  frus.frulist = {fru_info(1, 0x80), fru_info(2, 0x10), fru_info(2, 0x90), fru_info(2, 0xa3), fru_info(3, 0x81)};
  core->VPDgetList.clear();
  core->BpaGetAvailableFrusReply(&frus);
  ASSERT_EQ(core->VPDgetList.size(), 1u);
  EXPECT_EQ(core->VPDgetList.front().FRUids, (std::vector<std::uint8_t>{0x90, 0xa3}));
  frus.frulist = {fru_info(2, 0x10)};
  core->BpaGetAvailableFrusReply(&frus);
  EXPECT_EQ(core->VPDgetList.size(), 1u) << "nothing wanted: no job";
  // The next list holds an id that was collected above, so the flag is the sole reason no job is
  // made. It is set back afterwards.
  core->haveVPDfiles = false;
  frus.frulist = {fru_info(2, 0x90)};
  core->BpaGetAvailableFrusReply(&frus);
  core->haveVPDfiles = true;
  EXPECT_EQ(core->VPDgetList.size(), 1u) << "no VPD files: no job";
}

TEST_F(Loop, KnownSwitchCountFileAndItsIplDelay) {
  const std::string file = "/opt/qel/data/orvSwConfig";
  struct Case {
    const char* text;  // null: no file
    int count;
  };
  // Leading blanks and anything after the first number are ignored, so "  12 13" reads as 12. Text
  // that is no number, an empty or absent file and a value too large for an int all give 0.
  const Case cases[] = {{"7", 7}, {"7\n", 7}, {"  12 13", 12}, {"x", 0}, {"", 0}, {nullptr, 0}, {"99999999999", 0}};
  for (const Case& c : cases) {
    // The file of the previous case has to go first, or the case without a file would read the old
    // count.
    std::remove(qel::qelPath(file).c_str());
    if (c.text) orvtest::writeFile(qel::qelPath(file), c.text);
    EXPECT_EQ(core->readKnownSwitchCount(), c.count) << (c.text ? c.text : "(none)");
  }
  EXPECT_NE(log().find("ORV_Init::readKnownSwitchCount: failed to open "), std::string::npos);
  EXPECT_NE(log().find("ORV_Init::readKnownSwitchCount: fscanf error"), std::string::npos);

  devDB.createDeviceAndLinkEntries(5, 1, 0);
  devDB.createDeviceAndLinkEntries(5, 2, 0);
  core->writeKnownSwitchCount();
  // The count is of boards, not chips: two cages were entered. It is written without a line break,
  // and no .tmp file may remain beside it.
  EXPECT_EQ(orvtest::readFile(qel::qelPath(file)), "2");
  EXPECT_EQ(core->KnownSwitchCount, 2);
  EXPECT_FALSE(orvtest::fileExists(qel::qelPath(file) + ".tmp"));

  // Four minutes per board, limited to 255: 63 boards give 252, while 64 would give 256 and are
  // cut to 255.
  const std::pair<std::int64_t, int> delays[] = {{1, 4}, {5, 20}, {63, 252}, {64, 255}, {1000, 255}};
  for (auto [boards, minutes] : delays) EXPECT_EQ(ORV_Init::IplDelayFor(boards), minutes) << boards;
}

TEST_F(Loop, CspErrorRepliesAreReportedByTheirReturnCode) {
  // The event log keeps entries from earlier tests, so its size is noted and only what follows is
  // searched.
  const std::size_t events = orvtest::readFile(qel::eventLogPath()).size();
  CSP_MSG m;
  m.hw.msgtype = CSP_READTBL;
  m.hw.loc = loc_id_t::make(9, 5, 0, SMA);
  // The remote error goes to the log with its status, and the return code is handed back to the
  // caller. The status set next adds the reset warning and its event log entry.
  m.returncode = 7;
  m.csp.status = 0x1D;  // the CSP warns of a reset
  EXPECT_EQ(core->CSPpktError(&m), 7);
  EXPECT_NE(log().find("ORV_Init::CSPpktError: CSP table access remote error for f9-5 (status 1d)\n"),
            std::string::npos);
  EXPECT_NE(log().find("Conflicting flash accesses on CSP!! and begin Log error for CSP_RESET_WARN at line "),
            std::string::npos);
  EXPECT_NE(orvtest::readFile(qel::eventLogPath()).substr(events).find(
                "Microcode 16 61686 flags=0x100 erc=0x0000000000000000 \"Reset warning from CSP\""),
            std::string::npos);

  devdb::loc_id_t cec = devdb::loc_id_t::make(9, 5, 0, devdb::SMA);
  devDB.createSMAEntries(cec);
  // This code, unlike 7 above, is tested for its effect on the database: the CEC's adapters become
  // unreachable, which needs the entries made just before.
  m.returncode = 4;
  EXPECT_EQ(core->CSPpktError(&m), 4);
  EXPECT_EQ(devDB.getStatus(cec), devdb::UNREACHABLE_ON_SERVICE_NETWORK);
  // A reply whose CEC object is gone: reported, and 6 when its code was 0.
  m.returncode = 0;
  // The end iterator stands for a CEC without a bring-up object.
  EXPECT_EQ(core->checkCSPInit(core->CSPInitList.end(), &m), 6);
  EXPECT_NE(log().find("Error: CSP_READTBL msg for f9-5 has no CSPInit entry\n"), std::string::npos);
}

TEST(InitLevels, AMicrocodeLevelMustBeAPlainName) {
  // The last name is exactly 32 characters, the longest accepted; the first long one in the
  // refused list has 33.
  for (const char* ok : {"1", "A.b-c_9", "abcdefghijklmnopqrstuvwxyz012345"})
    EXPECT_TRUE(ORV_Init::validUcodeLevel(ok)) << ok;
  // Single dots are allowed but two in a row are not, even inside a name such as a..b. Slashes,
  // blanks, line breaks and the empty name are refused too.
  for (const char* bad : {"", "abcdefghijklmnopqrstuvwxyz0123456", "../etc", "a..b", "a/b", "a b", "lvl\n"})
    EXPECT_FALSE(ORV_Init::validUcodeLevel(bad)) << bad;
}

}  // namespace
