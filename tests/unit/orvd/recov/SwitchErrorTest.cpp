// The switch error record: the 46-row table and the values derived from a
// row, the empty error and its masks.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <set>
#include <thread>
#include <string>

#include "DCA_ASYNC_MSG.h"
#include "DCA_MSG.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "RecovFixture.h"
#include "SwitchError.h"

namespace {

using recovtest::attention;
using recovtest::RecovFixture;

class SwitchErrorRecord : public RecovFixture {};

// Rows 0 to 23 are the per-port rows: each has one FEC bit, counted down from the top, so row 0
// has 0x80000000 and row 23 has 0x00000100, and no SEC mask. Rows 24 to 45 belong to a whole chip.
// They share an FEC bit by groups of eight and differ in the SEC bit: row 45 gives (45 - 24) % 8 =
// 5, and 0x80 >> 5 is the 0x04 checked at the end.
TEST_F(SwitchErrorRecord, TheTableHas46RowsWithOneFecBitPerPortRowAndOneSummaryBitPerChipByte) {
  ASSERT_EQ(SwitchError::errTable.size(), 46u);
  // The set drops duplicates, so its final size of 46 proves that no two rows share a name.
  std::set<std::string> names;
  for (unsigned r = 0; r < SwitchError::kRows; ++r) {
    const SwitchErr& row = SwitchError::errTable[r];
    names.insert(row.name);
    if (r < 24) {
      EXPECT_EQ(row.FECmask, 0x80000000u >> r) << r;
      EXPECT_EQ(row.SECmask, 0) << r;
    } else {
      EXPECT_EQ(row.FECmask, r < 32 ? 0x80u : r < 40 ? 0x40u : 0x20u) << r;
      EXPECT_EQ(row.SECmask, 0x80u >> ((r - 24) % 8)) << r;
    }
  }
  EXPECT_EQ(names.size(), 46u) << "every row has a name of its own";
  EXPECT_STREQ(SwitchError::errTable[6].name, "Link Synchronization Failure Error");
  EXPECT_EQ(SwitchError::errTable[6].hotThresh, 9u);
  EXPECT_EQ(SwitchError::errTable[6].hotIntvl, 60u);
  EXPECT_EQ(SwitchError::errTable[11].pol, HARDWARE);
  EXPECT_EQ(SwitchError::errTable[45].SECmask, 0x04);
}

// The register and the bit position follow from the row. In these cases a port row uses register 4
// + row / 4 and position 8 * (row % 4) + port: row 7 on port 2 gives register 5 and 24 + 2 = 26 =
// 0x1A. The two chip rows use register 10 and position row - 24, so row 45 gives 21 = 0x15. The
// identifier ends in these two bytes, register then position, after 0xBB20 for a port row or
// 0xBB10 for a chip row.
TEST_F(SwitchErrorRecord, RegistersBitPositionsAndEventIds) {
  struct Case {
    unsigned row, port, reg, pos;
    std::uint32_t id;
  };
  const Case cases[] = {
      {9, 0, 6, 8, 0xBB200608u},    // Missing Tail Flit Error
      {9, 7, 6, 15, 0xBB20060Fu},
      {1, 3, 4, 11, 0xBB20040Bu},   // LCRC Threshold Error
      {7, 2, 5, 0x1A, 0xBB20051Au},
      {40, 0, 10, 16, 0xBB100A10u}, // TOD - TOD Parity Error
      {45, 0, 10, 21, 0xBB100A15u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(SwitchError::secRegister(c.row), c.reg);
    EXPECT_EQ(SwitchError::secBitPosition(c.row, c.port), c.pos);
    EXPECT_EQ(SwitchError::eventIdentifier(c.row, c.port), c.id);
  }
}

// The two masks count in opposite directions: chip 5 is 1 << 5 = 0x20, while port 7 is 0x80 >> 7 =
// 0x01. Swapping the two schemes would still yield one valid bit, but name another chip or port.
TEST_F(SwitchErrorRecord, ANewErrorIsChipZeroWithoutAMessageAndItsMasksFollowTheLinkEnd) {
  SwitchError e(*unit);
  EXPECT_EQ(e.getChipMask(), 1);
  EXPECT_EQ(e.getFECbits(), 0u);
  EXPECT_EQ(e.getMsg(), nullptr);
  EXPECT_EQ(e.getErrorType(), SWITCH_ERROR);
  EXPECT_EQ(e.getPolicy(), IGNORE);
  EXPECT_EQ(e.getLogThreshold(), 1u);
  // This overload takes a link end and computes its mask without touching the record; the overload
  // without an argument reads the stored mask.
  EXPECT_EQ(SwitchError::getChipMask(lnk_id_t{loc_id_t::make(1, 1, 5), 0}), 0x20);
  EXPECT_EQ(e.getChipMask(), 1) << "asking does not store";
  e.setPortMask(lnk_id_t{loc_id_t::make(1, 1, 5), 7});
  EXPECT_EQ(e.getPortMask(), 0x01);
  e.setMsgByte(3, 7);  // no message: nothing happens
}

// A port row r is found in attention byte r + 6, with port 0 in the top bit: byte 13 with 0x20 is
// row 7, port 2. Bytes 30 and 32 hold chip rows, one per bit from the top: byte 30 with 0x10 is
// row 24 + 3 = 27. Within a chip byte the lowest set bit wins, so 0x81 gives row 31, not 24;
// within a port byte the highest bit, the lower port, wins, so 0x30 gives port 2. The count covers
// all set bits, not just the one chosen.
TEST_F(SwitchErrorRecord, TheLookupTakesChipBytesFirstThenPortBytesFromTheHighestRow) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<unsigned, std::uint8_t>> bytes;
    int row;
    unsigned port;
    unsigned count;
  };
  const Case cases[] = {
      {"register 5 byte 3 bit 5", {{13, 0x20}}, 7, 2, 1},
      {"a CQ bit before a port bit", {{30, 0x10}, {7, 0x01}}, 27, 0, 2},
      {"the lowest CQ bit first", {{30, 0x81}}, 31, 0, 2},
      {"the lower port first", {{10, 0x30}}, 4, 2, 2},
      {"a TOD row", {{32, 0x04}}, 45, 0, 1},
      {"the highest port row first", {{23, 0x80}, {7, 0x80}}, 17, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = attention(c.bytes);
    SwitchError e(*unit);
    e.setMsg(m.get());
    e.setLocation(lnk_id_t{loc_id_t::make(1, 1, 2, NSB), 0});
    EXPECT_EQ(e.errorTableLookup(), c.row);
    EXPECT_EQ(e.getIndex(), static_cast<unsigned>(c.row));
    EXPECT_EQ(e.getName(), SwitchError::errTable[c.row].name);
    EXPECT_EQ(e.getPortCount(), c.count);
    // A chip row has no port, so the location's port is compared for port rows alone. The event id
    // below is still checked for both kinds, with port 0 for chip rows.
    if (c.row < 24) {
      EXPECT_EQ(e.getLocation().port, c.port);
    }
    EXPECT_EQ(e.getEventID(), SwitchError::eventIdentifier(c.row, c.port));
  }
  auto m = attention({{13, 0x20}});
  SwitchError e(*unit);
  e.setMsg(m.get());
  ASSERT_EQ(e.errorTableLookup(), 7);
  EXPECT_EQ(e.getEventID(), 0xBB20051Au);
  EXPECT_EQ(e.getPortMask(), 0x20);
  // Row 7 gives 0x80000000 >> 7 = 0x01000000. Byte 13 is the last of register 5's four bytes, 10
  // to 13, so its 0x20 lands in the lowest byte of the SEC word.
  EXPECT_EQ(e.getFEC(), 0x01000000u);
  EXPECT_EQ(e.getSEC(), 0x00000020u) << "register 5 as the attention carried it";
}

// Byte 33 belongs to no row. In byte 32, rows 40 to 45 take the bits 0x80 down to 0x04, which
// leaves 0x03 unused. Such bits give index -1, a port count of 0 and the policy NOISE, so a caller
// has to test for -1 before using the index on the table.
TEST_F(SwitchErrorRecord, BitsWithoutARowAreNeitherScannedNorCounted) {
  for (auto bytes : {std::initializer_list<std::pair<unsigned, std::uint8_t>>{{33, 0xFF}},
                     std::initializer_list<std::pair<unsigned, std::uint8_t>>{{32, 0x03}}}) {
    auto m = attention(bytes);
    SwitchError e(*unit);
    e.setMsg(m.get());
    EXPECT_EQ(e.errorTableLookup(), -1);
    EXPECT_EQ(e.getPortCount(), 0u);
    EXPECT_EQ(e.getPolicy(), NOISE);
    EXPECT_EQ(e.getAttnByte(), 6u);
  }
  EXPECT_NE(logText().find("errorTableLookup: Error was not found in Switch Error Table"), std::string::npos);
}

// Byte 17 is row 17 - 6 = 11, and 0x10 is port 3. The event id follows as register 4 + 11 / 4 = 6
// and position 8 * 3 + 3 = 27 = 0x1b, hence bb20061b. The seven SEC words stand for registers 4 to
// 10 in order, so the 00000010 has to be the third.
TEST_F(SwitchErrorRecord, TheSummaryLineCarriesTheEventIdAndTheSecRegistersAsSent) {
  // "Receiver Internal Error" on port 3: register 6 reads 0x10.
  auto m = attention({{17, 0x10}});
  SwitchError e(*unit);
  e.setMsg(m.get());
  e.setLocation(lnk_id_t{loc_id_t::make(1, 1, 2, NSB), 0});
  ASSERT_EQ(e.errorTableLookup(), 11);
  EXPECT_EQ(e.getLocation().port, 3u);
  e.printEvent();
  const std::string log = logText();
  // The leading newline in the search text ties the match to the start of a line; at + 1 then
  // skips it. The substring runs to the end of the log, so the last check also shows that nothing
  // was logged after the summary.
  const std::size_t at = log.find("\nEVTSUM_v1: \"Switch\", \"");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at + 1);
  EXPECT_NE(line.find("\", \"bb20061b\", \"Receiver Internal Error\", \""), std::string::npos) << line;
  EXPECT_NE(line.find(", \"HARDWARE\", \"0/3\", \"N/A\", \"0/3\", \"0\", \"N/A\", \"N/A\", \"N/A\", \"N/A\""),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(", \"00000000\", \"00000000 00000000 00000010 00000000 00000000 00000000 00000000\", \""),
            std::string::npos)
      << line;
  EXPECT_EQ(line.back(), '"') << "no line end after the last field";
}

// Register access without the hardware: the exit, silence, replies of
// other accesses and failing replies, put on the recovery queue by hand.
class RegisterAccess : public RecovFixture {
 protected:
  // The flag is set after the base fixture is up. Without it a register access sends nothing, as
  // ABackupSendsNothing shows, and the tests that count requests would fail.
  void SetUp() override {
    RecovFixture::SetUp();
    ORV_Glob::setSNM(true);
  }
  // The message must come from new: the queue takes it over and whoever takes it off again owns
  // it, so a test must not delete or touch it afterwards.
  static void put(MSG* m) { MSGtbl::queue(RECOV_MSGQ)->PutMsg(m); }
  static MSG* reply(std::uint8_t type, std::uint8_t user1, std::uint8_t user2, int rc) {
    return recovtest::jtagReply(type, user1, user2, rc);
  }
  // Draining empties the output queue, messages of other types included. A second call therefore
  // counts only what was sent since the first.
  int sent(std::uint8_t type) {
    int n = 0;
    for (auto& q : orvtest::drain(OUTPUT_MSGQ)) n += q->hw.msgtype == type;
    return n;
  }
  const lnk_id_t at{loc_id_t::make(1, 1, 2, NSB), 3};  // chip 2: mask 0x04
};

// The exit message is queued before the call, so the read meets it at its first wait. The result
// -99 is distinct from the -1 of a failed access, and the reply pointer stays null.
TEST_F(RegisterAccess, TheExitMessageEndsAWaitAndIsConsumed) {
  auto* bye = new Orv_MSG;
  bye->hw.msgtype = QV_ORVEXIT;
  put(bye);
  SwitchError e(*unit);
  SwJtagRead_MSG* r = nullptr;
  EXPECT_EQ(e.readRegister({6}, r, at), -99);
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(orvtest::drain(RECOV_MSGQ).empty());
}

// A reply is matched by its chip mask in user1 and its register in user2. For chip 2 and register
// 6 that is 0x04 and 0x06, so the first two replies belong to other accesses and do not count as
// failures. All replies are queued beforehand, so no wait runs out: the three return codes of 2
// use up the attempts, and the third one ends the read with -1.
TEST_F(RegisterAccess, OtherAccessesRepliesAreDroppedAndBadReturnCodesResend) {
  // Another chip's and another register's replies, then three failures.
  put(reply(DCA_SWJTAGREAD, 0x08, 0x06, 0));
  put(reply(DCA_SWJTAGREAD, 0x04, 0x07, 0));
  for (int i = 0; i < 3; ++i) put(reply(DCA_SWJTAGREAD, 0x04, 0x06, 2));
  SwitchError e(*unit);
  SwJtagRead_MSG* r = nullptr;
  EXPECT_EQ(e.readRegister({6}, r, at), -1);
  EXPECT_EQ(sent(DCA_SWJTAGREAD), 3) << "one request, sent again after each of the first two failures";
  EXPECT_NE(logText().find("readRegister: SwJtagRead received 3 bad return code(s): 2. Will retry...\n"),
            std::string::npos);
  EXPECT_TRUE(orvtest::drain(RECOV_MSGQ).empty());
}

// The correlator matches here, yet the message type does not, so these messages are counted in the
// log but answer nothing. The single request sent shows that a wrong type does not trigger a new
// attempt, unlike a bad return code.
TEST_F(RegisterAccess, RepliesOfAnotherTypeAreWaitedPastWithoutANewRequest) {
  for (int i = 0; i < 10; ++i) {  // a write's correlator on a reply of a read's type
    auto* other = new Orv_MSG;
    other->hw.msgtype = DCA_SWJTAGREAD;
    other->hw.user1 = 0x04;
    other->hw.user2 = 0x40;
    put(other);
  }
  SwitchError e(*unit);
  EXPECT_EQ(e.writeRegister({{0x40, 0x00100040}}, at), -1);
  EXPECT_EQ(sent(DCA_SWJTAGWRITE), 1);
  EXPECT_NE(logText().find("writeRegister: SwJtagWrite received 10 incorrect msg(s): DCA_SWJTAGREAD"),
            std::string::npos);
}

// With the waits of this environment, 1.5 s instead of 30 s, the write fails after about 1.5 s and
// the read after about three times as long. The first sent() also clears the queue, so the read's
// three requests are counted on their own.
TEST_F(RegisterAccess, AWriteGivesUpAfterOneSilentWaitAReadAfterThree) {
  SwitchError e(*unit);
  EXPECT_EQ(e.writeRegister({{0x40, 0x00100000}}, at), -1);
  EXPECT_EQ(sent(DCA_SWJTAGWRITE), 1);
  EXPECT_NE(logText().find("Bad SwJtagWrite rc = -1 received\n"), std::string::npos);
  SwJtagRead_MSG* r = nullptr;
  EXPECT_EQ(e.readRegister({2}, r, at), -1);
  EXPECT_EQ(sent(DCA_SWJTAGREAD), 3);
  EXPECT_NE(logText().find("readRegister: SwJtagRead Reply 20 rc = -1\n"), std::string::npos);
  EXPECT_NE(logText().find("Bad SwJtagRead rc = -1 received\n"), std::string::npos);
}

// The master's own requests come back as its replies: the answer to an
// attempt that was sent again after a silent wait is dropped when it comes
// late, even though it carries the correlator of the access.
TEST_F(RegisterAccess, TheMastersLateReplyToAnEarlierAttemptIsDropped) {
  SwitchError e(*unit);
  SwJtagRead_MSG* r = nullptr;
  // The start value 1 is neither success nor one of the failure codes, so the -1 checked at the
  // end must have come from the read.
  std::atomic<int> rc{1};
  // The read blocks while it waits for replies, so it runs in a thread of its own and this test
  // plays the master. The lambda holds references to locals, which is why join() must be reached
  // on every path: a fatal assertion before it would destroy a joinable thread and terminate the
  // program.
  std::thread access([&] { rc = e.readRegister({6}, r, at); });
  auto request = [] {
    MSG* m = nullptr;
    // Scaled down this is 6 s, longer than the 1.5 s silent wait, so the second request() lasts
    // until the read has given up on its first attempt and sent again.
    timeval wait{120, 0};  // scaled, like the access's own 30 s wait
    EXPECT_EQ(MSGtbl::queue(OUTPUT_MSGQ)->GetMsg(m, &wait), 0);
    return m;
  };
  // The same object that was sent goes back as the reply, with its correlator unchanged; that is
  // what makes a late reply look like a current one. A null request is skipped so that the test
  // fails by its checks rather than by a crash.
  auto answer = [](MSG* m, int code) {
    if (m == nullptr) return;
    m->returncode = code;
    put(m);
  };
  MSG* first = request();
  MSG* second = request();  // sent again after a silent wait
  // The late reply must be queued before the second answer, so that the read meets it while
  // waiting for its second attempt. Its code 7 is not counted. The three codes of 2 that follow
  // use up the failures, so four requests go out in all: the silent wait does not cost one of the
  // three.
  answer(first, 7);         // late: dropped
  answer(second, 2);
  answer(request(), 2);
  answer(request(), 2);
  access.join();
  EXPECT_EQ(rc.load(), -1);
  const std::string log = logText();
  EXPECT_NE(log.find("readRegister: SwJtagRead dropped a late reply to an earlier attempt.\n"), std::string::npos);
  EXPECT_NE(log.find("readRegister: SwJtagRead received 3 bad return code(s): 2. Will retry...\n"), std::string::npos);
  EXPECT_EQ(log.find("bad return code(s): 7"), std::string::npos) << log;
  // Dropping the late reply also removes its entry; one left behind could match a later message.
  EXPECT_TRUE(unit->abandonedRequests.empty());
}

// A request whose send failed is deleted by the transport, but stays known
// as an abandoned attempt; a later message may be given its memory. That
// message is not a late reply: an answer at that address is taken.
TEST_F(RegisterAccess, AMessageInTheMemoryOfADeletedAbandonedAttemptIsNotTakenForALateReply) {
  SwitchError e(*unit);
  const std::vector<tqx_register_t> regs{{0x40, 0x00100040}};
  EXPECT_EQ(e.writeRegister(regs, at), -1) << "one silent wait: the attempt is abandoned";
  ASSERT_EQ(unit->abandonedRequests.size(), 1u);
  auto queued = orvtest::drain(OUTPUT_MSGQ);
  ASSERT_EQ(queued.size(), 1u);
  // release() takes the object from its owner, so that the test decides when it is destroyed and
  // its memory is kept.
  auto* attempt = dynamic_cast<SwJtagWrite_MSG*>(queued.front().release());
  ASSERT_NE(attempt, nullptr);
  // Its send fails: it is destroyed, and the next message of its kind is
  // built in its memory: here the answer to the next write of the same
  // register (the same request, answered).
  const SwJtagWrite_MSG same(*attempt);
  // destroy_at ends the object's life without freeing its memory, and placement new builds the
  // answer at the very same address. Leaving this to the allocator would make the reuse a matter
  // of luck. A check by address alone would drop this answer and the write would fail instead of
  // returning 0.
  std::destroy_at(attempt);
  MSG* later = ::new (static_cast<void*>(attempt)) SwJtagWrite_MSG(same);
  put(later);
  EXPECT_EQ(e.writeRegister(regs, at), 0);
  EXPECT_EQ(logText().find("dropped a late reply"), std::string::npos) << logText();
  EXPECT_EQ(sent(DCA_SWJTAGWRITE), 1);
}

TEST_F(RegisterAccess, ABackupSendsNothing) {
  ORV_Glob::setSNM(false);
  SwitchError e(*unit);
  EXPECT_EQ(e.writeRegister({{0x40, 0}}, at), -1);
  EXPECT_EQ(sent(DCA_SWJTAGWRITE), 0);
  // The flag is static and outlives the test, so it is set back by hand.
  ORV_Glob::setSNM(true);
}

}  // namespace

namespace {

// Attentions refused before any register access or device database call.
TEST_F(RegisterAccess, AttentionsWithoutAnErrorToAnalyseAreRefusedUntouched) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<unsigned, std::uint8_t>> bytes;
    std::uint32_t header;
    const char* line;
  };
  const Case cases[] = {
      {"chip field 9", {{1, 9}, {17, 0x10}}, loc_id_t::make(1, 1, 0, NSB).word,
       "createSwitchError: Invalid Location ID in SwChipAttn_MSG.\n"},
      {"a header location of 0", {{17, 0x10}}, 0, "createSwitchError: Invalid Location ID in SwChipAttn_MSG.\n"},
      {"only the type SMA", {{17, 0x10}}, 0x01000000u, "createSwitchError: Invalid Location ID in SwChipAttn_MSG.\n"},
      {"no SEC bit", {}, loc_id_t::make(1, 1, 0, NSB).word,
       "createSwitchError: Received an async with no SEC bits set.\n"},
      {"byte 33 only", {{33, 0xFF}}, loc_id_t::make(1, 1, 0, NSB).word,
       "errorTableLookup: Error was not found in Switch Error Table"},
      {"byte 32 bits 1..0 only", {{32, 0x03}}, loc_id_t::make(1, 1, 0, NSB).word,
       "errorTableLookup: Error was not found in Switch Error Table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = attention(c.bytes);
    // The header is set after attention() has built the message, so each case decides the location
    // the check sees.
    m->hw.loc = loc_id_t(c.header);
    SwitchError e(*unit);
    EXPECT_EQ(e.createSwitchError(m.get(), timeval{1, 0}), -1);
    EXPECT_NE(logText().find(c.line), std::string::npos) << logText();
    // SetUp has enabled sending, so an empty output queue shows that the refusal came before a
    // register request, not that requests were switched off.
    EXPECT_TRUE(orvtest::drain(OUTPUT_MSGQ).empty());
  }
}

}  // namespace
