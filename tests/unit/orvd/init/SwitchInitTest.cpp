// The switch board's initialisation object in-process: the power, riser and
// BIST replies, the chip checks and receiver states of the connection
// reads, the write and multi-write replies, the chip enables and location
// ids, and register dumps; requests are taken off the output queue as the
// object released them.
#include "EventLog.h"
#include "SwitchFixture.h"
#include "SwitchInit.h"
#include "SwitchState.h"

using namespace swtest;
using devdb::status_t;

namespace {

constexpr unsigned kF = 5, kC = 2;  // the board under test: f5-2

// The fixture stands board f5-2 up in the database and registers one console before each test, so
// a test starts from the master's view with no other console. Tests build their own SwitchInit
// objects; what outlasts such an object lives in the database, the shared tables or the logs.
class SwitchInitTest : public SwitchTest {
 protected:
  void SetUp() override {
    SwitchTest::SetUp();
    board(kF, kC);
    consoles(1);
  }
  static loc_id_t at(unsigned c) { return chip(kF, kC, c); }
  // The registration list holds `n` consoles.
  static void consoles(unsigned n) {
    // Each console takes a 12-byte record of which only the first byte is filled, with 1, 2 and so
    // on, so that the records differ. The count matters to the diagnostics reset, which is sent
    // only while one console is registered.
    std::vector<std::uint8_t> list(12 * n, 0);
    for (unsigned i = 0; i < n; ++i) list[12 * i] = static_cast<std::uint8_t>(i + 1);
    ORV_Glob::SetHsRegLst(list.data(), list.size());
  }
  static std::string initLog() { return orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Init.log")); }
};

// A fresh board object in the state the test needs.
SwitchInit initObject(InitContext& context, board_state_t st = S_UNKNOWN, unsigned type = NSB) {
  // The type given here is only a starting value: sendEnables takes the board's type from the
  // database. State is set directly so that a test can enter the sequence in the middle without
  // replaying the earlier replies.
  SwitchInit s(context, 0, 0, type, kF, kC);
  s.state = st;
  return s;
}

// With status 0x91, progress 0x80 and level 2 the board counts as powered and compatible; the
// tests below alter one of these at a time.
std::unique_ptr<SwitchPowerStat_MSG> power(std::uint8_t status, std::uint8_t por, std::uint16_t level, int rc = 0) {
  auto m = std::make_unique<SwitchPowerStat_MSG>();
  m->power_status = status;
  m->por_progress = por;
  m->current_interface_level = level;
  m->returncode = rc;
  return m;
}

// ---- power status ------------------------------------------------------------

TEST_F(SwitchInitTest, QueryCarriesItsUserByte) {
  SwitchInit s = initObject(context);
  EXPECT_EQ(s.sendQryDCAStat(), 0);
  // The entry (QSTAT, 7) is what the power reply later removes, so the query must list it when it
  // goes out.
  EXPECT_TRUE(s.findACK(QSTAT, 7));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(+out[0]->hw.msgtype, DCA_SWITCHPOWERSTATUS);
  EXPECT_EQ(out[0]->hw.user1, 0x11);
}

// A powered board leads to three requests: the riser inventory, the riser I2C read and one write
// that zeroes three registers. The write is tied to the board and not to the object, which the
// second half proves with a new object.
TEST_F(SwitchInitTest, PoweredBoardGetsRiserReadsAndOneErrorReset) {
  const loc_id_t b = chip(kF, kC, 0);
  // The mark that the board's errors are handled is kept in this table under chip 0's location,
  // which is how a later SwitchInit for the same board can find it.
  tables.switches.addSwitch(b);
  SwitchInit s = initObject(context);
  s.addACK(QSTAT, 7);
  EXPECT_EQ(s.SwitchPowerStatusResp(power(0x91, 0x80, 2).get()), 0);
  EXPECT_EQ(s.state, S_POWERED_ON);
  EXPECT_FALSE(s.findACK(QSTAT, 7));
  for (unsigned c = 0; c < 8; ++c) EXPECT_EQ(status(at(c)), devdb::POWERED_ON);
  auto out = sent();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(+out[0]->hw.msgtype, DCA_RISERINVENTORY);
  EXPECT_EQ(+out[1]->hw.msgtype, DCA_READRISERI2C);
  auto* w = dynamic_cast<SwJtagWrite_MSG*>(out[2].get());
  ASSERT_NE(w, nullptr);
  // One message addresses all eight chips, and each chip has its own register list. Chip 7, the
  // last, is looked at to show that the lists were filled to the end.
  EXPECT_EQ(w->dca.chipmask, 0xff);
  EXPECT_EQ(w->regvals[7], (std::vector<tqx_register_t>{{0x40, 0}, {0x41, 0}, {0x42, 0}}));
  EXPECT_TRUE(s.findACK(QRIS, 5) && s.findACK(QI2C, 6) && s.findACK(JWRITE, 0x42));

  // Its answer sets the board's errors handled, whatever its code: a
  // later object of the board writes nothing.
  SwJtagWrite_MSG reply;
  // Even a failed answer returns 0 and marks the errors handled, but it also makes this object
  // S_UNUSEABLE. The entries for the three registers are removed all the same, so nothing stays
  // outstanding.
  reply.returncode = MSG_DCA_ERR;
  reply.dca.regcnt = 3;
  reply.regvals[0] = w->regvals[0];
  EXPECT_EQ(s.SwJtagWriteResp(&reply), 0);
  EXPECT_TRUE(tables.switches.handleErrors(b));
  EXPECT_EQ(s.state, S_UNUSEABLE);
  EXPECT_FALSE(s.findACK(JWRITE, 0x40));
  SwitchInit again = initObject(context);
  EXPECT_EQ(again.SwitchPowerStatusResp(power(0x91, 0x80, 2).get()), 0);
  // The first call to sent() emptied the queue, so these two are the riser requests of the second
  // object: 3 before, less the register write.
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(SwitchInitTest, BackupWritesNoResetAndHandlesTheBoardsErrors) {
  const loc_id_t b = chip(kF, 9, 0);
  board(kF, 9);
  tables.switches.addSwitch(b);
  // On a backup the handled mark is set at once, since no write goes out whose answer could set it
  // later.
  ORV_Glob::setSNM(false);
  SwitchInit s(context, 0, 0, NSB, kF, 9);
  EXPECT_EQ(s.SwitchPowerStatusResp(power(0x91, 0x80, 2).get()), 0);
  EXPECT_EQ(s.state, S_POWERED_ON);
  EXPECT_TRUE(tables.switches.handleErrors(b));
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_TRUE(orvtest::drain(INIT_MSGQ).empty());  // nothing refused either
  EXPECT_FALSE(s.findACK(JWRITE, 0x40));
}

TEST_F(SwitchInitTest, UnpoweredOrIncompatibleBoardsAreDropped) {
  struct Case {
    std::uint8_t status, por;
    std::uint16_t level;
  };
  // Each row spoils one condition of the accepted reply: progress loses 0x80, status 0x81 lacks
  // the 0x10 of 0x91, and level 3 stands in place of 2. All end in 11 with the chips powered off
  // and no request sent.
  for (const Case& c : {Case{0x91, 0x00, 2}, Case{0x81, 0x80, 2}, Case{0x91, 0x80, 3}}) {
    SwitchInit s = initObject(context);
    EXPECT_EQ(s.SwitchPowerStatusResp(power(c.status, c.por, c.level).get()), 11);
    for (unsigned ch = 0; ch < 8; ++ch) EXPECT_EQ(status(at(ch)), devdb::POWERED_OFF);
    EXPECT_TRUE(sent().empty());
    // The level is stored even for a rejected board.
    EXPECT_EQ(s.interface_level, c.level);
  }
  // An error reply still keeps its level and passes its code on.
  SwitchInit s = initObject(context);
  // The reply's own code comes back unchanged here, unlike the 11 of a reply that arrived well but
  // describes an unusable board.
  EXPECT_EQ(s.SwitchPowerStatusResp(power(0, 0, 7, MSG_DCA_ERR).get()), MSG_DCA_ERR);
  EXPECT_EQ(s.interface_level, 7u);
  // A board the database does not hold: the status write fails, fatally.
  SwitchInit gone(context, 0, 0, NSB, 77, 1);
  // The code 3 stands for a fatal database failure throughout these tests, as against 11, which
  // only gives up the board.
  EXPECT_EQ(gone.SwitchPowerStatusResp(power(0x91, 0x80, 2).get()), 3);
}

// ---- risers -----------------------------------------------------------------

std::unique_ptr<RiserInventory_MSG> risers(std::vector<std::pair<unsigned, std::uint8_t>> set) {
  // Unless a test overrides it, a riser's byte is 0x03, which leads to NO_RISER. The index counts
  // from 0, while ring and slot numbers count from 1.
  auto m = std::make_unique<RiserInventory_MSG>();
  for (auto& b : m->id_bytes) b = 0x03;
  for (auto [r, v] : set) m->id_bytes[r] = v;
  return m;
}

TEST_F(SwitchInitTest, NoRiserFitForBistGivesTheBoardUp) {
  SwitchInit s = initObject(context, S_POWERED_ON);
  // With the default byte everywhere no riser can be tested, so the result is 11. No start event
  // is logged and the state stays S_POWERED_ON, because the connection reads were never begun.
  EXPECT_EQ(s.RiserQueryResp(risers({}).get()), 11);
  for (unsigned c = 0; c < 8; ++c)
    for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(status(at(c), p), devdb::NO_RISER);
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(logged({"4031"}));
  EXPECT_EQ(s.state, S_POWERED_ON);
}

TEST_F(SwitchInitTest, OneTestableRiserStartsTheConnectionReads) {
  SwitchInit s = initObject(context, S_POWERED_ON);
  // Index 9 holds the one riser fit for the test, index 0 a bad one and index 3 a wrap. The bad
  // one and the wrap are reported but do not stop the board, since one testable riser is enough.
  EXPECT_EQ(s.RiserQueryResp(risers({{9, 0x80}, {0, 0x43}, {3, 0x83}}).get()), 0);
  EXPECT_EQ(s.state, S_INIT_STARTED);
  auto out = sent();
  // One riser test plus six register reads make seven requests.
  ASSERT_EQ(out.size(), 7u);
  auto* bist = dynamic_cast<DcaRiserBist_MSG*>(out[0].get());
  ASSERT_NE(bist, nullptr);
  // Ring 10 is the riser at index 9.
  EXPECT_EQ(bist->JtagRing, 10);
  EXPECT_EQ(bist->hw.loc.chip(), 0u);
  // The reads ask for three registers at a time in this order, which is also the order the
  // requests leave the queue. Signatures and location ids (0x36, 0x34) come in the first group,
  // ahead of most receiver states.
  const std::vector<std::vector<std::uint32_t>> groups = {{0x36, 0x34, 0x0b}, {0x0c, 0x0d, 0x0e}, {0x9c, 0x94, 0x95},
                                                          {0x96, 0x97, 0x98}, {0x99, 0x9a, 0x9b}, {0x30, 0x32, 0x1f}};
  for (unsigned g = 0; g < 6; ++g) {
    auto* r = dynamic_cast<SwJtagRead_MSG*>(out[1 + g].get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->dca.chipmask, 0xff);
    std::vector<std::uint32_t> addrs;
    for (auto& reg : r->regvals[3]) addrs.push_back(reg.addr);
    EXPECT_EQ(addrs, groups[g]);
  }
  // Six groups of three registers give 18 entries, one for each register and not for each chip.
  EXPECT_EQ(s.ackCount(JREADCONNX), 18u);
  EXPECT_TRUE(s.findACK(QBIST, 10));
  EXPECT_EQ(swdb::riserType(at(0), 0), 4);
  EXPECT_EQ(swdb::riserType(at(0), 1), 4);
  // Chip 3 port 2 belongs to riser 1, the bad byte 0x43 at index 0; it is recorded as type 128.
  EXPECT_EQ(swdb::riserType(at(3), 2), 128);
  EXPECT_EQ(swdb::riserType(at(5), 1), 3);
  EXPECT_TRUE(logged({"SystemEvent 4031 SwtInitBeg 5 2"}));
  EXPECT_TRUE(logged({"SwtHWErr 80 2 ", "\"Riser error\""}));
  EXPECT_TRUE(logged({"SwtHWErr 80 61694 ", "\"Riser Wrap Installed\""}));
  // The two log lines count differently: the bad riser is named by its index, 0, while the wrap at
  // index 3 is named as slot 4.
  EXPECT_NE(initLog().find("SYSEVENT: Bad riser 0 in f5-2 (riser id byte 0x43)"), std::string::npos);
  EXPECT_NE(initLog().find("SYSEVENT: Riser wrap installed in slot 4 in f5-2 (riser id byte 0x83)"),
            std::string::npos);
}

TEST_F(SwitchInitTest, RiserTypeWriteFailureIsFatal) {
  SwitchInit s(context, 0, 0, NSB, 66, 1);  // not in the database
  EXPECT_EQ(s.RiserQueryResp(risers({{9, 0x80}}).get()), 3);
}

TEST_F(SwitchInitTest, BadRiserBistNamesItsCard) {
  SwitchInit s = initObject(context, S_INIT_STARTED);
  s.addACK(QBIST, 16);
  DcaRiserBist_MSG m;
  // Ring 16 becomes card 15 in the error's location, the f in 0x50204f10, because cards count from
  // 0.
  m.JtagRing = 16;
  m.RiserBist[1] = 0x12345678;
  EXPECT_EQ(s.ReadRiserBistResp(&m), 0);
  EXPECT_FALSE(s.findACK(QBIST, 16));
  // Port 0, chip 1, card 15, type 4, cage 2, frame 5.
  EXPECT_TRUE(logged({"SwtHWErr 80 61681 flags=0x100 erc=0x0000000050204f10", "Bad RS_bist"}));
  // This signature passes. The event mark is moved first so that the earlier report is not
  // counted, and the reply is accepted although its QBIST entry is already gone.
  m.RiserBist[1] = 0x28279be6;
  eventsBefore = events().size();
  EXPECT_EQ(s.ReadRiserBistResp(&m), 0);
  EXPECT_TRUE(newEvents().empty());
}

// ---- receiver states ----------------------------------------------------------

TEST_F(SwitchInitTest, ReceiverStateCases) {
  struct Case {
    const char* what;
    unsigned chip;
    std::uint32_t addr, value;
    std::uint8_t riser;  // riser type of the pair's first port
    std::uint16_t reg2;  // the riser's cable word
    status_t first, second;            // statuses before
    status_t firstAfter, secondAfter;  // and after
  };
  using devdb::KNOWN_DISABLED, devdb::NO_RISER, devdb::PROBABLY_DISABLED, devdb::RCVR_GOOD, devdb::TIMING,
      devdb::UNKNOWN;
  // For a port still timing on an optical riser (type 1) the cable word decides: with the port's
  // cable bit set it stays TIMING, without it PROBABLY_DISABLED. The first port's bit is 0x0080
  // and the second's 0x1000. On type 4 the word is not consulted, as the third row shows: reg2 is
  // 0 and the second port is still TIMING.
  const Case cases[] = {
      {"no valid answer", 0, 0x0b, 0xffffffff, 4, 0, UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN},
      {"operational behind no riser", 0, 0x0b, 0x00800000, 4, 0, NO_RISER, UNKNOWN, RCVR_GOOD, PROBABLY_DISABLED},
      {"no riser kept, second timing", 1, 0x0c, 0x00000100, 4, 0, NO_RISER, UNKNOWN, NO_RISER, TIMING},
      {"on-board links disabled", 2, 0x0d, 0x80008000, 0, 0, UNKNOWN, UNKNOWN, KNOWN_DISABLED, KNOWN_DISABLED},
      {"optical, disabled, no state: bad riser", 3, 0x0c, 0x00808000, 1, 0, UNKNOWN, UNKNOWN, RCVR_GOOD, UNKNOWN},
      {"optical, no state", 3, 0x0c, 0x00800000, 1, 0, UNKNOWN, UNKNOWN, RCVR_GOOD, PROBABLY_DISABLED},
      {"optical, timing, no cable", 4, 0x0b, 0x01000080, 1, 0x0000, UNKNOWN, UNKNOWN, PROBABLY_DISABLED, RCVR_GOOD},
      {"optical, timing, cable", 4, 0x0b, 0x01000080, 1, 0x0080, UNKNOWN, UNKNOWN, TIMING, RCVR_GOOD},
      {"second port, no cable on T2", 4, 0x0b, 0x00800100, 1, 0x0080, UNKNOWN, UNKNOWN, RCVR_GOOD, PROBABLY_DISABLED},
      {"second port, cable on T2", 4, 0x0b, 0x00800100, 1, 0x1000, UNKNOWN, UNKNOWN, RCVR_GOOD, TIMING},
  };
  for (const Case& c : cases) {
    // The tables are rebuilt and the object made anew for each row, so no status, riser type or
    // link bit carries over from the row before.
    devDB.clearTables();
    board(kF, kC);
    SwitchInit s = initObject(context, S_INIT_STARTED);
    // Registers from 0x0b up hold the port pairs in order: 0x0b has ports 0 and 1, 0x0c has 2 and
    // 3, 0x0d has 4 and 5.
    const unsigned port = 2 * (c.addr - 0x0b);
    const loc_id_t L = at(c.chip);
    setStatus(L, port, c.first);
    setStatus(L, port + 1, c.second);
    swdb::setRiserType(L, port, c.riser);
    // Riser numbers count from 1 and I2Cregs from 0, hence the subtraction.
    s.I2Cregs[riserNumber(c.chip, port) - 1].reg2 = c.reg2;
    tqx_register_t r(c.addr, c.value);
    EXPECT_EQ(s.checkRcvrStates(c.chip, port, r, 0), 0) << c.what;
    EXPECT_EQ(status(L, port), c.firstAfter) << c.what;
    EXPECT_EQ(status(L, port + 1), c.secondAfter) << c.what;
    // Only a good receiver adds its bit, 0x8000 >> port, to the chip's default word. With port 2
    // good and port 3 not, the word gains 0x2000. This word is what sendEnables later writes to
    // register 0x24.
    std::uint32_t bits = 0;
    if (c.firstAfter == RCVR_GOOD) bits |= 0x8000u >> port;
    if (c.secondAfter == RCVR_GOOD) bits |= 0x8000u >> (port + 1);
    EXPECT_EQ(s.link_sync_err_rep[c.chip], REG24_DEFAULT | bits) << c.what;
  }
}

TEST_F(SwitchInitTest, ReceiverStateEntries) {
  SwitchInit s = initObject(context, S_INIT_STARTED);
  tqx_register_t onBoard(0x0d, 0x80008000);
  EXPECT_EQ(s.checkRcvrStates(2, 4, onBoard, 0), 0);
  // The two texts differ only in the capital D, so both checks pass only if two separate entries
  // were written.
  EXPECT_TRUE(logged({"SwtHWErr 32 61695", "\"Onboard link disabled \""}));
  EXPECT_TRUE(logged({"SwtHWErr 32 61695", "\"Onboard link Disabled \""}));
  // Type 1 makes the riser optical; a disabled link behind it is then blamed on the riser card
  // instead of being logged as an on-board link.
  swdb::setRiserType(at(3), 2, 1);
  tqx_register_t optical(0x0c, 0x00808000);
  EXPECT_EQ(s.checkRcvrStates(3, 2, optical, 0), 0);
  // Riser 1: card 0, type 4, chip 1, port 0.
  EXPECT_TRUE(logged({"SwtHWErr 80 61695 flags=0x100 erc=0x0000000050204010", "\"Bad Riser\""}));
  // A good status write that fails ends the register at once.
  SwitchInit gone(context, 0, 0, NSB, 66, 1);
  tqx_register_t up(0x0b, 0x00800080);
  EXPECT_EQ(gone.checkRcvrStates(0, 0, up, 0), 3);
  // The first port's bit is set before its status is written, so it survives the failure. The
  // second port is also up in 0x00800080, but its bit 0x4000 is missing because the register was
  // abandoned.
  EXPECT_EQ(gone.link_sync_err_rep[0], REG24_DEFAULT | 0x8000);
}

// ---- chip checks and the read reply -------------------------------------------

TEST_F(SwitchInitTest, LocationIdCodes) {
  struct Case {
    std::uint32_t word;
    const char* code;  // decimal event id, or null when it passes
  };
  // The code tells which part of the location is wrong: 61689 the chip alone, 61690 frame and cage
  // together, 61688 the cage alone and 61687 the frame alone.
  const Case cases[] = {
      {loc_id_t::make(kF, kC, 3).word, nullptr},
      {loc_id_t::make(kF, kC, 3, ISB, 1, 4).word, nullptr},  // network, plane, type not compared
      {loc_id_t::make(kF, kC, 5).word, "61689"},             // 0xF0F9
      {loc_id_t::make(6, 7, 3).word, "61690"},               // 0xF0FA
      {loc_id_t::make(kF, 7, 3).word, "61688"},              // 0xF0F8
      {loc_id_t::make(6, kC, 3).word, "61687"},              // 0xF0F7
  };
  for (const Case& c : cases) {
    devDB.clearTables();
    board(kF, kC);
    eventsBefore = events().size();
    SwitchInit s = initObject(context, S_INIT_STARTED);
    // A wrong id is not fatal to the board: the call returns 0 and the chip is remembered as 1 <<
    // 3 = 0x08, which keeps it out of the later enables.
    EXPECT_EQ(s.checkLocID(3, c.word), 0);
    if (c.code == nullptr) {
      EXPECT_EQ(s.chip_error_mask, 0) << std::hex << c.word;
      EXPECT_TRUE(newEvents().empty());
    } else {
      EXPECT_EQ(s.chip_error_mask, 0x08) << c.code;
      EXPECT_EQ(status(at(3)), devdb::BAD_LOCATION_ID);
      EXPECT_TRUE(logged({(std::string("SwtHWErr 16 ") + c.code + " ").c_str(), "\"Bad locid reg\""})) << c.code;
    }
  }
  SwitchInit gone(context, 0, 0, NSB, 66, 1);
  // The word 0 is wrong for this board, so a status must be written, and it is that write which
  // fails with 3.
  EXPECT_EQ(gone.checkLocID(3, 0), 3);
}

TEST_F(SwitchInitTest, DiagnosticsLeftRunningAreResetWhenAlone) {
  SwitchInit s = initObject(context, S_INIT_STARTED);
  setStatus(at(1), 0, devdb::WRAPPED);                                  // a wrap plug: logged
  setStatus(at(1), 1, devdb::WRAPPED);
  swdb::setRiserType(at(1), 1, 3);                                      // behind a wrap riser: not
  setStatus(at(1), 2, devdb::WRAPPED);                                  // under diagnostics: not
  // SetUp registered one console, so no other console can be running the diagnostics and the
  // register may be cleared.
  EXPECT_EQ(s.checkDiagStat(1, 0x80200000), 0);
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  auto* w = dynamic_cast<SwJtagWrite_MSG*>(out[0].get());
  ASSERT_NE(w, nullptr);
  // Only the chip that was read is written: 1 << 1 = 0x02.
  EXPECT_EQ(w->dca.chipmask, 0x02);
  EXPECT_EQ(w->regvals[1], (std::vector<tqx_register_t>{{0x30, 0}}));
  EXPECT_TRUE(s.findACK(JWRITE, 0x30));
  // Port 0 of chip 1: card = riser 6 - 1.
  EXPECT_TRUE(logged({"SwtHWErr 32 61694 flags=0x100 erc=0x0000000050203510", "\"Wrap plug Installed \""}));
  // Exactly one event shows that neither port 1, behind the wrap riser, nor port 2 was reported.
  EXPECT_EQ(newEvents().size(), 1u);

  // With a second console registered the diagnostics may be its own, so they are left running and
  // only recorded.
  consoles(2);
  EXPECT_EQ(s.checkDiagStat(2, 0x80000000), 0);
  EXPECT_TRUE(sent().empty());
  DeviceTblEntry e;
  devdb::loc_id_t d = at(2);
  devDB.getDeviceEntry(d, e);
  // The upper 16 bits of the register are what the database keeps: 0x80000000 is stored as 0x8000.
  EXPECT_EQ(e.diag_stat, 0x8000);
  EXPECT_EQ(s.checkDiagStat(2, 0xffffffff), 0);
}

TEST_F(SwitchInitTest, ReadReplyHandlesRegisterByRegisterAcrossChips) {
  SwitchInit s = initObject(context, S_INIT_STARTED);
  for (std::uint32_t a : {0x36u, 0x34u, 0x0bu}) s.addACK(JREADCONNX, a);
  std::vector<std::vector<std::uint32_t>> values;
  // Chip c answers with the id of chip 7 - c, which is wrong for all eight because c and 7 - c are
  // never equal. The signature 0x1 is wrong too, while both receivers of 0x0b are up.
  for (unsigned c = 0; c < 8; ++c) values.push_back({0x1, loc_id_t::make(kF, kC, 7 - c).word, 0x00800080});
  auto m = readReply(chip(kF, kC, 0), 0xff, {0x36, 0x34, 0x0b}, values);
  EXPECT_EQ(s.SwJtagReadResp(m.get()), 0);
  EXPECT_EQ(s.ackCount(JREADCONNX), 0u);
  // All eight signatures come before any location id.
  auto ev = newEvents();
  ASSERT_GE(ev.size(), 16u);
  for (unsigned i = 0; i < 8; ++i) EXPECT_NE(ev[i].find("Bad bist"), std::string::npos) << i;
  for (unsigned i = 8; i < 16; ++i) EXPECT_NE(ev[i].find("Bad locid reg"), std::string::npos) << i;
  EXPECT_EQ(s.chip_error_mask, 0xff);
  // Receiver states are still taken from a chip whose signature and location id have failed.
  EXPECT_EQ(status(at(0), 0), devdb::RCVR_GOOD);
}

TEST_F(SwitchInitTest, AFatalCheckLeavesTheRestOfTheReply) {
  SwitchInit s = initObject(context, S_INIT_STARTED);
  devDB.clearTables();  // the status write of the first wrong location id fails
  // Both chips answer with a wrong id, chip 0 with that of chip 4 and chip 1 with 0. One event
  // therefore means that handling stopped at chip 0, after logging the mismatch and before
  // reaching chip 1.
  auto m = readReply(chip(kF, kC, 0), 0x03, {0x34}, {{loc_id_t::make(kF, kC, 4).word}, {0}});
  EXPECT_EQ(s.SwJtagReadResp(m.get()), 3);
  EXPECT_EQ(newEvents().size(), 1u);  // chip 1 was not checked
}

TEST_F(SwitchInitTest, ErrorOrUnusableRepliesOnlyRemoveTheirEntries) {
  SwitchInit s = initObject(context, S_INIT_STARTED);
  for (std::uint32_t a : {0x9cu, 0x94u, 0x95u}) s.addACK(JREADCONNX, a);
  auto bad = readReply(chip(kF, kC, 0), 0xff, {0x9c, 0x94, 0x95}, {}, MSG_DCA_ERR);
  // The error code is passed on, but the entries go first or last all the same; left behind, they
  // would keep the board waiting for an answer that has already come.
  EXPECT_EQ(s.SwJtagReadResp(bad.get()), MSG_DCA_ERR);
  EXPECT_EQ(s.state, S_UNUSEABLE);
  EXPECT_EQ(s.ackCount(JREADCONNX), 0u);

  for (std::uint32_t a : {0x36u, 0x34u}) s.addACK(JREADCONNX, a);
  // This reply is good in itself, and its location id 0 would be reported on a usable board. The
  // object is still S_UNUSEABLE from the error above, so the values are ignored.
  auto late = readReply(chip(kF, kC, 0), 0x01, {0x36, 0x34}, {{0, 0}});
  EXPECT_EQ(s.SwJtagReadResp(late.get()), 0);
  EXPECT_EQ(s.ackCount(JREADCONNX), 0u);
  EXPECT_TRUE(newEvents().empty());
}

TEST_F(SwitchInitTest, MultiWriteReplyOnMasterAndBackup) {
  SwitchInit s = initObject(context, S_ENABLE);
  s.addACK(JWRITED, 0x34);
  SwJtagMulti_MSG m;
  m.dca.regcnt = 1;
  m.regvals[0].emplace_back(0x34, 1);
  // On the master the answer only clears its entry; loc_updates_sent is left for
  // updateSwitchLocids to set.
  EXPECT_EQ(s.SwJtagMultiResp(&m), 0);
  EXPECT_FALSE(s.findACK(JWRITED, 0x34));
  EXPECT_FALSE(s.loc_updates_sent);

  // A backup sends no location ids itself. It takes the reply as the sign that they were written,
  // counts all eight chips as initialised and becomes ready for deletion.
  ORV_Glob::setSNM(false);
  EXPECT_EQ(s.SwJtagMultiResp(&m), 0);
  EXPECT_TRUE(s.loc_updates_sent);
  EXPECT_EQ(s.switch_init_state, 0xff);
  EXPECT_TRUE(s.canDelete());

  SwJtagMulti_MSG empty;
  // A failure that lists no registers has no entries to remove but must still make the board
  // unusable.
  empty.returncode = MSG_TIMEDOUT;
  EXPECT_EQ(s.SwJtagMultiResp(&empty), 2);
  EXPECT_EQ(s.state, S_UNUSEABLE);
}

TEST_F(SwitchInitTest, IsbNodeChipsGetMissingSendEnablesBack) {
  SwitchInit s = initObject(context, S_INITIALIZED, ISB);
  // The mask 0x14 addresses chips 2 and 4, and the value rows follow in that order. Chip 2 has
  // 0xff00 complete; chip 4 lacks 0x1000, so it alone is written, with mask 0x10.
  auto m = readReply(chip(kF, kC, 0, ISB), 0x14, {0x1f}, {{0x0000ff00}, {0x0000ef00}});
  EXPECT_EQ(s.SwJtagReadResp(m.get()), 0);
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  auto* w = dynamic_cast<SwJtagWrite_MSG*>(out[0].get());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->dca.chipmask, 0x10);
  EXPECT_EQ(w->regvals[4][0], tqx_register_t(0x1f, 0x0000ff00));
  EXPECT_TRUE(s.findACK(JWRITE, 0x1f));
}

// ---- enables and location ids --------------------------------------------------

struct Req {
  std::uint8_t type;
  std::uint8_t chipmask;
  std::vector<tqx_register_t> regs;  // write: records; multi: (addr, value) per chip; mask: (mask, value) per chip
  std::uint32_t addr = 0;            // multi and mask
};

// The three request kinds are reduced to one shape so that they can be compared. For a multi or
// masked write the records follow the addressed chips in ascending order, so with mask 0xf0
// regs[0] is chip 4 and not chip 0.
std::vector<Req> requests(const std::vector<std::unique_ptr<MSG>>& out) {
  std::vector<Req> r;
  for (const auto& m : out) {
    Req q{m->hw.msgtype, 0, {}, 0};
    if (auto* w = dynamic_cast<SwJtagWrite_MSG*>(m.get())) {
      q.chipmask = w->dca.chipmask;
      // A plain write is represented by the first chip that has records; differences between chips
      // are not visible in a Req.
      for (const auto& l : w->regvals)
        if (!l.empty()) {
          q.regs = l;
          break;
        }
    } else if (auto* mu = dynamic_cast<SwJtagMulti_MSG*>(m.get())) {
      q.chipmask = mu->dca.chipmask;
      for (const auto& l : mu->regvals)
        if (!l.empty()) {
          q.regs.push_back(l[0]);
          q.addr = l[0].addr;
        }
    } else if (auto* mk = dynamic_cast<SwJtagMask_MSG*>(m.get())) {
      q.chipmask = mk->dca.chipmask;
      for (unsigned c = 0; c < 8; ++c)
        if (!mk->maskvals[c].empty()) {
          q.regs.push_back(mk->maskvals[c][0]);
          q.addr = mk->regvals[c][0].addr;
        }
    }
    r.push_back(q);
  }
  return r;
}

std::vector<std::uint32_t> addrs(const std::vector<tqx_register_t>& regs) {
  std::vector<std::uint32_t> a;
  for (const auto& r : regs) a.push_back(r.addr);
  return a;
}

class SwitchEnables : public SwitchInitTest {
 protected:
  // The board's chips powered, except those named; its type in the database.
  void powered(unsigned type, std::initializer_list<unsigned> off = {}) {
    // The type goes into the database because sendEnables reads it there. Chips in `off` are set
    // last so that they override the general POWERED_ON.
    devDB.setTypeSwitch(kF, kC, static_cast<std::uint8_t>(type), 1);
    for (unsigned c = 0; c < 8; ++c) swdb::setStatuses(at(c), devdb::POWERED_ON);
    for (unsigned c : off) swdb::setStatuses(at(c), devdb::POWERED_OFF);
  }
};

TEST_F(SwitchEnables, IsbGetsThreeRequests) {
  powered(ISB);
  // The object starts as an NSB; the ISB type checked below shows that it was replaced from the
  // database.
  SwitchInit s = initObject(context, S_INIT_STARTED);
  setStatus(at(2), 1, devdb::RCVR_GOOD);
  EXPECT_EQ(s.sendEnables(), 0);
  EXPECT_EQ(s.state, S_ENABLE);
  EXPECT_EQ(s.locid.type(), static_cast<unsigned>(ISB));
  EXPECT_EQ(s.switch_init_state, 0xff);
  EXPECT_EQ(status(at(2)), devdb::INITIALIZED);
  EXPECT_EQ(status(at(2), 1), devdb::INITIALIZED);
  auto r = requests(sent());
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].chipmask, 0xff);
  EXPECT_EQ(addrs(r[0].regs), (std::vector<std::uint32_t>{0x1e, 0x20, 0x21, 0x44, 0x2a, 0x2b, 0x2c, 0x2d, 0x28}));
  EXPECT_EQ(r[1].chipmask, 0xff);
  EXPECT_EQ(addrs(r[1].regs), (std::vector<std::uint32_t>{0x2e, 0x2f, 0x30, 0x29, 0x25, 0x26, 0x23, 0x27}));
  EXPECT_EQ(r[1].regs[7].value, 0xff00ffffu);
  EXPECT_EQ(+r[2].type, DCA_SWJTAGMASK);
  EXPECT_EQ(r[2].addr, 0x1fu);
  ASSERT_EQ(r[2].regs.size(), 8u);
  for (const auto& mv : r[2].regs) {
    EXPECT_EQ(mv.mask, 0xffffffffu);
    EXPECT_EQ(mv.value, 0xffffff00u);
  }
  // The two plain writes carry 9 and 8 registers, hence 17 entries; the masked write is tracked
  // separately under JWRITEM.
  EXPECT_EQ(s.ackCount(JWRITE), 17u);
  EXPECT_TRUE(s.findACK(JWRITEM, 0x1f));
  EXPECT_EQ(s.ackCount(JWRITED), 0u);
}

TEST_F(SwitchEnables, NsbFirstThenLaterEnable) {
  powered(NSB);
  const loc_id_t b = chip(kF, kC, 0);
  // Listing the board makes this its first enable, and sendEnables clears that mark. The second
  // half depends on it being cleared.
  tables.switches.addSwitch(b);
  SwitchInit s = initObject(context, S_INIT_STARTED);
  // Chip 1's port 0 bit must reappear in its register 0x24 value, 0xff0080ff against 0xff0000ff
  // for its neighbours. Because the values differ between chips, a multi-write is used there.
  s.link_sync_err_rep[1] |= 0x8000;
  EXPECT_EQ(s.sendEnables(), 0);
  EXPECT_FALSE(tables.switches.IsInitialEnable(b));
  auto r = requests(sent());
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(addrs(r[1].regs), (std::vector<std::uint32_t>{0x2e, 0x2f, 0x30, 0x29, 0x25, 0x26}));
  EXPECT_EQ(r[2].chipmask, 0x0f);
  EXPECT_EQ(r[2].regs, (std::vector<tqx_register_t>{{0x23, 0x00ff00ff}, {0x27, 0xff00ffff}}));
  EXPECT_EQ(+r[3].type, DCA_SWJTAGMULTI);
  EXPECT_EQ(r[3].chipmask, 0x0f);
  EXPECT_EQ(r[3].regs, (std::vector<tqx_register_t>{{0x24, 0xff0000ff}, {0x24, 0xff0080ff}, {0x24, 0xff0000ff},
                                                    {0x24, 0xff0000ff}}));
  // In a first enable chips 4 to 7 share the same values, so one plain write serves them.
  EXPECT_EQ(r[4].chipmask, 0xf0);
  EXPECT_EQ(r[4].regs, (std::vector<tqx_register_t>{{0x23, 0x000f000f}, {0x27, 0xff000f0f}}));
  ASSERT_EQ(r[5].regs.size(), 8u);
  EXPECT_EQ(r[5].regs[3].mask, 0xffffffffu);
  // The mask for chips 4 to 7 leaves out 0x0000f000, so those bits of register 0x1f keep their old
  // value; chips 0 to 3 have the whole register written.
  EXPECT_EQ(r[5].regs[4].mask, 0xffff0fffu);
  EXPECT_TRUE(s.findACK(JWRITED, 0x24));

  // The same board again, chip 5 off; chip 4's ports 0 and 2 and chip 5's
  // port 1 have neighbours.
  powered(NSB, {5});
  adapter(20, 1, 0);
  adapter(20, 2, 0);
  adapter(20, 3, 0);
  link(at(4), 0, sma(20, 1, 0), 0);
  link(at(4), 2, sma(20, 2, 0), 0);
  link(at(5), 1, sma(20, 3, 0), 0);
  SwitchInit again = initObject(context, S_INIT_STARTED);
  EXPECT_EQ(again.sendEnables(), 0);
  EXPECT_EQ(again.switch_init_state, 0xdf);
  r = requests(sent());
  // A later enable replaces the single write for chips 4 to 7 by three multi-writes, since the
  // values now depend on each chip's neighbours: 6 - 1 + 3 = 8.
  ASSERT_EQ(r.size(), 8u);
  for (unsigned i = 4; i < 7; ++i) {
    EXPECT_EQ(+r[i].type, DCA_SWJTAGMULTI);
    EXPECT_EQ(r[i].chipmask, 0xf0);
    ASSERT_EQ(r[i].regs.size(), 4u);
  }
  EXPECT_EQ(r[4].addr, 0x23u);
  // Ports 0 and 2 have neighbours, so 0x80 and 0x20 are added to the low 0x0f, giving 0xaf. The
  // next value also has 0x8000 and 0x2000, giving 0xafaf.
  EXPECT_EQ(r[4].regs[0].value, 0x00af00afu);
  EXPECT_EQ(r[5].regs[0].value, 0xff00afafu);
  EXPECT_EQ(r[6].regs[0].value, 0xff00afafu);
  EXPECT_EQ(r[5].regs[1].value, 0xff000f4fu);  // chip 5 not enabled: no 0x8000 >> p
  EXPECT_EQ(r[4].regs[1].value, 0x004f004fu);
  // Chip 5 is off yet keeps its place in the multi-writes for chips 4 to 7; the masked write below
  // leaves it out, 0xff less 0x20 being 0xdf.
  EXPECT_EQ(r[7].chipmask, 0xdf);
  EXPECT_EQ(r[7].regs.size(), 7u);
  EXPECT_EQ(again.ackCount(JWRITED), 4u);
}

TEST_F(SwitchEnables, EmptyChipSetsSendNothing) {
  // A board of its own, in its first enable, with chips 4-7 powered only.
  board(kF, 11);
  devDB.setTypeSwitch(kF, 11, NSB, 1);
  for (unsigned c = 4; c < 8; ++c) swdb::setStatuses(chip(kF, 11, c), devdb::POWERED_ON);
  tables.switches.addSwitch(chip(kF, 11, 0));
  SwitchInit s(context, 0, 0, NSB, kF, 11);
  s.state = S_INIT_STARTED;
  s.sendEnables();
  auto r = requests(sent());
  // The two requests for chips 0 to 3 drop out of the six of a first enable, as no chip there is
  // powered.
  ASSERT_EQ(r.size(), 4u);  // 1, 2, 5a, 6
  EXPECT_EQ(r[2].chipmask, 0xf0);
  EXPECT_EQ(s.ackCount(JWRITED), 0u);

  devDB.clearTables();
  board(kF, 8);
  SwitchInit nothing(context, 0, 0, NSB, kF, 8);
  nothing.state = S_INIT_STARTED;
  // With no chip powered the step still succeeds and moves to S_ENABLE, so an empty board does not
  // hold up the sequence.
  EXPECT_EQ(nothing.sendEnables(), 0);
  EXPECT_EQ(nothing.state, S_ENABLE);
  EXPECT_TRUE(sent().empty());

  SwitchInit late = initObject(context, S_ENABLE);
  EXPECT_EQ(late.sendEnables(), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(late.state, S_ENABLE);
}

TEST_F(SwitchEnables, AChipWithAWrongLocationIdIsLeftOut) {
  powered(NSB);
  swdb::setStatuses(at(3), devdb::BAD_LOCATION_ID);
  SwitchInit s = initObject(context, S_INIT_STARTED);
  s.chip_error_mask = 0x08;
  s.sendEnables();
  EXPECT_EQ(s.switch_init_state, 0xf7);
  // No request may address the excluded chip, whichever kind it is.
  for (const Req& q : requests(sent())) EXPECT_EQ(q.chipmask & 0x08, 0) << +q.type;
}

TEST_F(SwitchEnables, LocationWordsCarryTheNetwork) {
  board(12, 3);
  devdb::loc_id_t d = chip(12, 3, 0);
  devDB.setNetworkPlane(d, 1, 0);
  SwitchInit s(context, 0, 0, NSB, 12, 3);
  EXPECT_EQ(s.updateSwitchLocids(), 0);
  EXPECT_TRUE(s.loc_updates_sent);
  auto r = requests(sent());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].chipmask, 0xff);
  ASSERT_EQ(r[0].regs.size(), 8u);
  // The word holds frame 12 as 0xc000, cage 3 as 0x30 and the chip in the last digit, so the eight
  // values rise by one.
  for (unsigned c = 0; c < 8; ++c) EXPECT_EQ(r[0].regs[c], tqx_register_t(0x34, 0x2000c030 + c));
  EXPECT_TRUE(s.findACK(JWRITED, 0x34));

  // This board was given no network, so there is nothing to write, but the step still counts as
  // done.
  SwitchInit none = initObject(context);
  EXPECT_EQ(none.updateSwitchLocids(), 0);
  EXPECT_TRUE(none.loc_updates_sent);
  EXPECT_TRUE(sent().empty());
}

TEST_F(SwitchEnables, RegisterDumpLines) {
  SwitchInit s = initObject(context, S_ENABLE);
  // The mask 0x05 selects chips 0 and 2. Values arrive by chip and are printed by register, so
  // register 30 shows 1 from chip 0 and 4 from chip 2 on one line.
  auto m = readReply(chip(kF, kC, 0), 0x05, {0x30, 0x31, 0x1f}, {{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(s.ReadRegsResp(m.get()), 0);
  const std::string log = initLog();
  EXPECT_NE(log.find("  Reg 30:  00000001 00000004\n"), std::string::npos);
  EXPECT_NE(log.find("  Reg 31:  00000002 00000005\n"), std::string::npos);
  EXPECT_NE(log.find("  Reg 1f:  00000003 00000006\n"), std::string::npos);
  auto down = readReply(chip(kF, kC, 0), 0x05, {0x30}, {}, MSG_VPORT_DOWN);
  EXPECT_EQ(s.ReadRegsResp(down.get()), MSG_VPORT_DOWN);
  EXPECT_EQ(s.state, S_FRAME_DOWN);
}

}  // namespace
