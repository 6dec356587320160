// DCA requests as they leave the packet library: the pass-through layout,
// the JTAG size and chip checks, LED text padding, the scratch record's
// byte order and the master-only rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DCA_MSG.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "QueueDrain.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using orvtest::drain;
using orvtest::payloadOf;

// The 15-byte pass-through head of a request to cage 0x13, then the data.
Bytes frame(std::uint8_t major, std::uint8_t minor, std::uint8_t ring, std::uint8_t mask,
            std::uint8_t wordcnt, std::uint8_t regcnt, const Bytes& data) {
  // The word count is passed in by the caller and not worked out from the data, so each expected
  // frame must state half its data size in bytes. It sits at index 9, where the length check in
  // FramesMatchTheCommandTable reads it.
  Bytes b = {0x71, 0, 0x13, 0, 0, major, minor, ring, mask, wordcnt, regcnt, 0, 0, 0, 0};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The two parts end up in different places: frame 7 is expected in the vport field, and cage 0x13
// both in the header and as the third payload byte.
const loc_id_t kBoard = loc_id_t::make(7, 0x13);

// Outcome of one builder call. At most one of the two pointers is set, and the tests tell
// acceptance from refusal by which one it is.
struct Built {
  std::unique_ptr<MSG> sent;      // appended and queued
  std::unique_ptr<MSG> answered;  // handed back at once
};

// Both queues and the role flag are shared by the whole process, so each test starts and ends with
// empty queues and the master role. Sent requests are looked for on OUTPUT_MSGQ and refused ones
// on INIT_MSGQ, the queue the PktLib is built with.
class DcaBuilders : public ::testing::Test {
 protected:
  void SetUp() override {
    drain(OUTPUT_MSGQ);
    drain(INIT_MSGQ);
    ORV_Glob::setSNM(true);
  }
  // Repeating SetUp is enough: it drops messages left on either queue and undoes the backup role
  // set by the last test.
  void TearDown() override { SetUp(); }

  static Built build(const std::function<int(PktLib&)>& f) {
    PktLib p(INIT_MSGQ, orvtest::processTransport());
    // The builders return 0 for a refused request as well, so the return value says nothing about
    // acceptance. The code is found in the message that comes back.
    EXPECT_EQ(f(p), 0);
    // Called in either case. An accepted request moves to OUTPUT_MSGQ only now, and after a
    // refusal nothing is left to send.
    p.QueueRequests(0);
    Built b;
    auto sent = drain(OUTPUT_MSGQ);
    auto back = drain(INIT_MSGQ);
    // One call may lead to one message at the most, sent or answered. A request that was both
    // refused and sent would fail here.
    EXPECT_LE(sent.size() + back.size(), 1u);
    if (!sent.empty()) b.sent = std::move(sent[0]);
    if (!back.empty()) b.answered = std::move(back[0]);
    return b;
  }
};

TEST_F(DcaBuilders, FramesMatchTheCommandTable) {
  // Only four fields are set, each to a different value. The remaining bytes of the 32-byte record
  // are expected to be zero.
  DCAscratch scratch;
  scratch.nw_pl = 0x21;
  scratch.switch_number = 4;
  scratch.epmask = 0x0102;
  scratch.scn_low = 0x0304;
  struct Case {
    const char* name;
    std::function<int(PktLib&)> build;
    std::uint8_t type;
    Bytes payload;
  };
  // Register numbers take one 16-bit word and values two, high byte first. SwJtagWrite lists all
  // numbers before the values, so two registers need 2 + 4 = 6 words. SwJtagMask sends the second
  // member of each pair first: {0xf0, 0x10} goes out as 0x10, then 0xf0. LED text follows a 16-bit
  // field and ends in a zero, plus a pad byte if the size would be odd: 2 + 4 + 1 becomes 8, while
  // 2 + 5 + 1 is 8 already.
  const Case cases[] = {
      {"SwJtagRead", [](PktLib& p) { return p.SwJtagRead(kBoard, 0x01, {0x30, 0x31, 0x132}, 5, 6); },
       DCA_SWJTAGREAD, frame(2, 0x72, 0, 0x01, 3, 3, {0x00, 0x30, 0x00, 0x31, 0x01, 0x32})},
      {"SwJtagWrite",
       [](PktLib& p) { return p.SwJtagWrite(kBoard, 0x06, {{0x30, 0x11223344}, {0x131, 5}}); },
       DCA_SWJTAGWRITE,
       frame(2, 0x77, 0, 0x06, 6, 2,
             {0x00, 0x30, 0x01, 0x31, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 5})},
      {"SwJtagMulti", [](PktLib& p) { return p.SwJtagMulti(kBoard, 0x05, 0x40, {0x11, 0x22}); },
       DCA_SWJTAGMULTI, frame(2, 0x57, 0, 0x05, 5, 1, {0x00, 0x40, 0, 0, 0, 0x11, 0, 0, 0, 0x22})},
      {"SwJtagMask",
       [](PktLib& p) { return p.SwJtagMask(kBoard, 0x05, 0x40, {{0xf0, 0x10}, {0x0f, 0x02}}); },
       DCA_SWJTAGMASK,
       frame(2, 0x78, 0, 0x05, 9, 1,
             {0x00, 0x40, 0, 0, 0, 0x10, 0, 0, 0, 0xf0, 0, 0, 0, 0x02, 0, 0, 0, 0x0f})},
      {"DcaReset", [](PktLib& p) { return p.DcaReset(kBoard); }, DCA_RESET, frame(2, 0x54, 0, 0, 0, 0, {})},
      {"GetSwitchPowerStatus", [](PktLib& p) { return p.GetSwitchPowerStatus(kBoard, 8); },
       DCA_SWITCHPOWERSTATUS, frame(2, 0x53, 0, 0, 0, 0, {})},
      {"RiserInventory", [](PktLib& p) { return p.RiserInventory(kBoard); }, DCA_RISERINVENTORY,
       frame(2, 0x69, 0, 0, 0, 0, {})},
      {"ReadRiserBist", [](PktLib& p) { return p.ReadRiserBist(kBoard, 3); }, DCA_RISERBIST,
       frame(2, 0x42, 3, 0, 0, 0, {})},
      {"ReadRiserI2CRegs", [](PktLib& p) { return p.ReadRiserI2CRegs(kBoard); }, DCA_READRISERI2C,
       frame(0x49, 0x41, 0, 0, 0, 0, {})},
      {"ReadFsm", [](PktLib& p) { return p.ReadFsm(kBoard); }, DCA_READFSM, frame(2, 0x6d, 0, 0, 0, 0, {})},
      {"WriteFsm: 16-bit fields low byte first", [&](PktLib& p) { return p.WriteFsm(kBoard, scratch); },
       DCA_WRITEFSM,
       [] {
         Bytes d(32, 0);
         // 0x0102 becomes 02 01 and 0x0304 becomes 04 03, the opposite of the acknowledge request
         // below, where 0x1234 goes out as 12 34. The 32 bytes give the word count of 16.
         d[0] = 0x21, d[1] = 4, d[2] = 0x02, d[3] = 0x01, d[4] = 0x04, d[5] = 0x03;
         return frame(2, 0x4d, 0, 0, 16, 0, d);
       }()},
      {"DcaAsyncAck", [](PktLib& p) { return p.DcaAsyncAck(kBoard, 0x1234); }, DCA_ASYNCACK,
       frame(2, 0x41, 0, 0, 1, 0, {0x12, 0x34})},
      {"AttnSupport", [](PktLib& p) { return p.AttnSupport(kBoard); }, DCA_ATTNSUPPORT,
       frame(6, 1, 0, 0, 0, 0, {})},
      {"AttnList", [](PktLib& p) { return p.AttnList(kBoard); }, DCA_ATTNLIST, frame(6, 2, 0, 0, 0, 0, {})},
      {"AttnSetState", [](PktLib& p) { return p.AttnSetState(kBoard, 5); }, DCA_ATTNSETSTATE,
       frame(6, 3, 0, 0, 1, 0, {0, 5})},
      {"AttnGetState", [](PktLib& p) { return p.AttnGetState(kBoard); }, DCA_ATTNGETSTATE,
       frame(6, 4, 0, 0, 0, 0, {})},
      {"LedSupport", [](PktLib& p) { return p.LedSupport(kBoard); }, DCA_LEDSUPPORT,
       frame(6, 5, 0, 0, 0, 0, {})},
      {"LedList", [](PktLib& p) { return p.LedList(kBoard, 2); }, DCA_LEDLIST, frame(6, 6, 2, 0, 0, 0, {})},
      {"LedGetState, 5 characters: no pad", [](PktLib& p) { return p.LedGetState(kBoard, "U1-P1"); },
       DCA_LEDGETSTATE, frame(6, 8, 0, 0, 4, 0, {0, 0, 'U', '1', '-', 'P', '1', 0})},
      {"LedGetState, 4 characters: one pad byte", [](PktLib& p) { return p.LedGetState(kBoard, "U1-P"); },
       DCA_LEDGETSTATE, frame(6, 8, 0, 0, 4, 0, {0, 0, 'U', '1', '-', 'P', 0, 0})},
      {"LedSetState", [](PktLib& p) { return p.LedSetState(kBoard, "A", 1); }, DCA_LEDSETSTATE,
       frame(6, 7, 0, 0, 2, 0, {0, 1, 'A', 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = build(c.build);
    // The message is dereferenced on the next line, so a refused request has to end the test here.
    ASSERT_NE(b.sent, nullptr);
    const MSG& m = *b.sent;
    EXPECT_EQ(+m.hw.msgtype, c.type);
    EXPECT_EQ(+m.hw.major, 0x80);
    EXPECT_EQ(+m.hw.minor, 0x54);
    EXPECT_EQ(+m.hw.vport, 7u) << "the frame, mapped to the BPA's port when sent";
    EXPECT_EQ(+m.hw.cageid, 0x13);
    EXPECT_EQ(+m.hw.id, INIT_MSGQ);
    EXPECT_EQ(m.retry, 3);
    EXPECT_EQ(payloadOf(m), c.payload);
    // Index 9 of the expected payload is the word count. The three-register read gives 15 + 2 * 3
    // = 21.
    EXPECT_EQ(+m.hw.length, 15 + 2 * c.payload[9]) << "length follows the word count";
  }
}

// Besides the frame, a JTAG message carries one register list per chip, indexed by the chip's bit
// number in the mask. This test checks that the lists are filled when the request is built, with a
// placeholder where no value is known yet.
TEST_F(DcaBuilders, JtagListsArePreparedPerChip) {
  Built read = build([](PktLib& p) { return p.SwJtagRead(kBoard, 0x01, {0x30, 0x31, 0x132}, 5, 6); });
  ASSERT_NE(read.sent, nullptr);
  auto* r = dynamic_cast<SwJtagRead_MSG*>(read.sent.get());
  ASSERT_NE(r, nullptr);
  // Mask 0x01 selects chip 0 alone. Its list holds the three register numbers in the order asked,
  // each with kJtagNoValue, and the lists of chips 1 to 7 must stay empty.
  EXPECT_EQ(r->regvals[0], (std::vector<tqx_register_t>{{0x30, kJtagNoValue}, {0x31, kJtagNoValue},
                                                       {0x132, kJtagNoValue}}));
  for (int c = 1; c < 8; ++c) EXPECT_TRUE(r->regvals[c].empty()) << c;
  EXPECT_EQ(+r->hw.user1, 5);
  EXPECT_EQ(+r->hw.user2, 6);

  // Mask 0x05 selects chips 0 and 2. The values go to the selected chips in ascending order and
  // not by index: the second value, 0x22, belongs to chip 2, and chip 1 gets nothing.
  Built multi = build([](PktLib& p) { return p.SwJtagMulti(kBoard, 0x05, 0x40, {0x11, 0x22}); });
  auto* mu = dynamic_cast<SwJtagMulti_MSG*>(multi.sent.get());
  ASSERT_NE(mu, nullptr);
  EXPECT_EQ(mu->regvals[0], (std::vector<tqx_register_t>{{0x40, 0x11}}));
  EXPECT_EQ(mu->regvals[2], (std::vector<tqx_register_t>{{0x40, 0x22}}));
  EXPECT_TRUE(mu->regvals[1].empty());

  Built mask = build([](PktLib& p) { return p.SwJtagMask(kBoard, 0x05, 0x40, {{0xf0, 0x10}, {0x0f, 0x02}}); });
  auto* ma = dynamic_cast<SwJtagMask_MSG*>(mask.sent.get());
  ASSERT_NE(ma, nullptr);
  // The value list of a masked write holds only the placeholder, and the pair is kept apart in
  // maskvals. There it stays in the order given, 0x0f before 0x02, although the frame carries the
  // two the other way round.
  EXPECT_EQ(ma->regvals[2], (std::vector<tqx_register_t>{{0x40, kJtagNoValue}}));
  EXPECT_EQ(ma->maskvals[2], (std::vector<tqx_register_t>{{0x0f, 0x02}}));

  Built inv = build([](PktLib& p) { return p.RiserInventory(kBoard); });
  auto* ri = dynamic_cast<RiserInventory_MSG*>(inv.sent.get());
  ASSERT_NE(ri, nullptr);
  // Each id byte starts out as 0x80 and not as zero, so code that tests for an untouched entry has
  // to compare with this value.
  for (std::uint8_t b : ri->id_bytes) EXPECT_EQ(b, 0x80);
}

TEST_F(DcaBuilders, JtagSizeAndChipChecks) {
  // The number of entries is what counts in these checks, so both helpers repeat one register.
  auto addrs = [](int n) { return std::vector<std::uint32_t>(static_cast<std::size_t>(n), 0x30); };
  auto regs = [](int n) { return std::vector<tqx_register_t>(static_cast<std::size_t>(n), {0x30, 1}); };
  struct Case {
    const char* name;
    std::function<int(PktLib&)> build;
    int wordcnt;  // sent with this word count; -1: refused with code 10
  };
  // For a read the names count one word per register number plus two per chip and register: 8
  // chips with 3 registers make 3 + 48 = 51. The request itself holds only the numbers, so the
  // count sent is 3. A write needs three words per register however many chips the mask selects,
  // and 19 registers give 57. Empty lists, an empty mask and a number of values or pairs that
  // differs from the number of chips are refused too.
  const Case cases[] = {
      {"read, 8 chips, 3 registers: 51 words", [&](PktLib& p) { return p.SwJtagRead(kBoard, 0xff, addrs(3)); }, 3},
      {"read, 8 chips, 4 registers: 68 words", [&](PktLib& p) { return p.SwJtagRead(kBoard, 0xff, addrs(4)); }, -1},
      {"read, 1 chip, 19 registers: 57 words", [&](PktLib& p) { return p.SwJtagRead(kBoard, 0x01, addrs(19)); }, 19},
      {"read, 1 chip, 20 registers: 60 words", [&](PktLib& p) { return p.SwJtagRead(kBoard, 0x01, addrs(20)); }, -1},
      {"read of no register", [&](PktLib& p) { return p.SwJtagRead(kBoard, 0x01, addrs(0)); }, -1},
      {"read of no chip", [&](PktLib& p) { return p.SwJtagRead(kBoard, 0x00, addrs(1)); }, -1},
      {"write, 19 registers: 57 words", [&](PktLib& p) { return p.SwJtagWrite(kBoard, 0xff, regs(19)); }, 57},
      {"write, 20 registers: 60 words", [&](PktLib& p) { return p.SwJtagWrite(kBoard, 0xff, regs(20)); }, -1},
      {"multi, one value for two chips",
       [](PktLib& p) { return p.SwJtagMulti(kBoard, 0x05, 0x40, {0x11}); }, -1},
      {"multi, eight chips", [](PktLib& p) { return p.SwJtagMulti(kBoard, 0xff, 0x40, std::vector<std::uint32_t>(8, 1)); }, 17},
      {"mask, three pairs for two chips",
       [&](PktLib& p) { return p.SwJtagMask(kBoard, 0x05, 0x40, regs(3)); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = build(c.build);
    // A negative count marks a refusal, which must come back as a message with the code instead of
    // being sent.
    if (c.wordcnt < 0) {
      ASSERT_NE(b.answered, nullptr);
      EXPECT_EQ(b.answered->returncode, MSG_PARAM_ERR);
    } else {
      ASSERT_NE(b.sent, nullptr);
      // The word count is part of the pass-through head, which is reached through DCA_MSG and not
      // through the MSG base.
      auto* d = dynamic_cast<DCA_MSG*>(b.sent.get());
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->dca.wordcnt, c.wordcnt);
      EXPECT_EQ(+d->hw.length, 15 + 2 * c.wordcnt);
    }
  }
}

TEST_F(DcaBuilders, LedLocationTextMustFitTheDataArea) {
  // 2 + L + 1 + pad bytes of the 116: L = 113 is the longest that fits.
  Built fits = build([](PktLib& p) { return p.LedSetState(kBoard, std::string(113, 'x'), 1); });
  // 2 + 113 + 1 is 116, already even, so no pad byte is added. One more character makes 117, which
  // the pad raises to 118, over the limit.
  ASSERT_NE(fits.sent, nullptr);
  EXPECT_EQ(+fits.sent->hw.length, 15 + 116);
  Built tooLong = build([](PktLib& p) { return p.LedSetState(kBoard, std::string(114, 'x'), 1); });
  ASSERT_NE(tooLong.answered, nullptr);
  EXPECT_EQ(tooLong.answered->returncode, MSG_PARAM_ERR);
  // The state query carries the same kind of text and has the same limit, although its caller
  // passes no state value.
  Built getTooLong = build([](PktLib& p) { return p.LedGetState(kBoard, std::string(200, 'x')); });
  ASSERT_NE(getTooLong.answered, nullptr);
  EXPECT_EQ(getTooLong.answered->returncode, MSG_PARAM_ERR);
}

// The role decides per request kind and not by whether something is set: AttnSetState and
// LedSetState still go out from a backup, while DcaReset, WriteFsm and SwJtagWrite are refused.
// Twenty registers would need 60 words, so that write reports the size and not the role.
TEST_F(DcaBuilders, MasterOnlyRequestsOnABackup) {
  ORV_Glob::setSNM(false);
  struct Case {
    const char* name;
    std::function<int(PktLib&)> build;
    int rc;  // -1: appended
  };
  const Case cases[] = {
      {"DcaReset", [](PktLib& p) { return p.DcaReset(kBoard); }, MSG_NOT_SNM},
      {"WriteFsm", [](PktLib& p) { return p.WriteFsm(kBoard, DCAscratch()); }, MSG_NOT_SNM},
      {"SwJtagWrite", [](PktLib& p) { return p.SwJtagWrite(kBoard, 1, {{0x30, 1}}); }, MSG_NOT_SNM},
      {"SwJtagWrite too long: the size check comes first",
       [](PktLib& p) { return p.SwJtagWrite(kBoard, 1, std::vector<tqx_register_t>(20, {0x30, 1})); },
       MSG_PARAM_ERR},
      {"SwJtagRead", [](PktLib& p) { return p.SwJtagRead(kBoard, 1, {0x30}); }, -1},
      {"DcaAsyncAck", [](PktLib& p) { return p.DcaAsyncAck(kBoard, 1); }, -1},
      {"AttnSetState", [](PktLib& p) { return p.AttnSetState(kBoard, 1); }, -1},
      {"LedSetState", [](PktLib& p) { return p.LedSetState(kBoard, "A", 1); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = build(c.build);
    // For accepted requests it is enough that one was sent. Their bytes are compared in
    // FramesMatchTheCommandTable.
    if (c.rc < 0) {
      EXPECT_NE(b.sent, nullptr);
    } else {
      ASSERT_NE(b.answered, nullptr);
      EXPECT_EQ(b.answered->returncode, c.rc);
    }
  }
}

}  // namespace
