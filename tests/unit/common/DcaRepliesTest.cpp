// DCA replies and DCA asyncs decoded from the bytes the hardware server
// sends: per-chip JTAG values, own replies against other consoles'
// broadcasts, short and inconsistent replies (code 9), and the dumps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DCA_ASYNC_MSG.h"
#include "DCA_MSG.h"

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using Regs = std::vector<tqx_register_t>;

constexpr std::uint32_t kMe = 0x0a000001;
constexpr std::uint32_t kOther = 0x0a000002;

// What the BPC returns for a DCA command: its status byte, then the DCA's
// answer from its cage byte on (14 head bytes and the data).
Bytes received(std::uint8_t major, std::uint8_t minor, std::uint8_t mask, std::uint8_t wordcnt,
               std::uint8_t regcnt, const Bytes& data, std::uint8_t status2 = 0,
               std::uint8_t status0 = 0) {
  // The counts are arguments and are not derived from the data, so a test can send replies that
  // contradict themselves. wordcnt counts 16-bit data words: one register read from one chip is an
  // address word and two value words, 3 in total. mask has one bit per chip, with bit 0 for chip
  // 0.
  Bytes b = {0, 0x13, 0, 0, major, minor, 0, mask, wordcnt, regcnt, 0, status2, 0, status0};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The reply as the transport stores it: behind one 0x71 byte, `length` the
// received count. `msg` may carry what the request prepared.
template <class T>
std::unique_ptr<T> reply(const Bytes& rx, std::uint32_t ip = kMe, std::unique_ptr<T> msg = nullptr) {
  // A test passes its own message when the decoding depends on what the request stored; otherwise
  // a fresh one is made. The received bytes go in at offset 1, behind the 0x71, but the length
  // does not count that byte: 20 received bytes give length 20 while 21 are stored.
  if (!msg) msg = std::make_unique<T>();
  msg->hw.ip = ip;
  msg->hw.length = static_cast<std::uint16_t>(rx.size());
  const std::uint8_t passThru = 0x71;
  msg->setPayload(&passThru, 1);
  msg->setPayload(rx.data(), rx.size(), 1);
  return msg;
}

// Prepares the lists as a request leaves them: the asked addresses with a placeholder value for
// each chip in the mask. Mask 0x05 fills the lists of chips 0 and 2. An own reply is decoded into
// these lists, so an entry that still holds the placeholder was not answered.
std::unique_ptr<SwJtagRead_MSG> readRequest(std::uint8_t mask, const std::vector<std::uint32_t>& addrs) {
  auto m = std::make_unique<SwJtagRead_MSG>();
  for (unsigned c = 0; c < 8; ++c)
    if (mask & (1u << c))
      for (auto a : addrs) m->regvals[c].emplace_back(a, kJtagNoValue);
  return m;
}

class DcaReplies : public ::testing::Test {
 protected:
  // Makes kMe this console's address. Replies from kOther are then decoded as another console's
  // broadcasts, which have no stored request to rely on.
  void SetUp() override {
    setOwnReplyTest([](std::uint32_t ip) { return ip == kMe; });
  }
};

TEST_F(DcaReplies, JtagReadOfOneRegister) {
  const Bytes rx = received(2, 0x72, 0x01, 3, 1, {0x00, 0x30, 0x12, 0x34, 0x56, 0x78});
  // 14 head bytes, a two-byte address and a four-byte value make 20.
  ASSERT_EQ(rx.size(), 20u);
  auto m = reply<SwJtagRead_MSG>(rx, kMe, readRequest(0x01, {0x30}));
  EXPECT_EQ(m->dca.cmd, 0x71);
  EXPECT_EQ(+m->hw.length, 20);
  m->Decode();
  EXPECT_EQ(m->returncode, 0);
  EXPECT_EQ(m->regvals[0], (Regs{{0x30, 0x12345678}}));
  EXPECT_THAT(m->dumpText(), HasSubstr("JTAG Read Chip 0 has 1 registers\n[030:12345678]  \n"));
  EXPECT_THAT(m->dumpText(), HasSubstr("JTAG Read Chip 1 has 0 registers\n\n"));
}

TEST_F(DcaReplies, JtagReadOutcomes) {
  // Chip 1 is not asked in any case here, so the lists of chips 0 and 2 are enough to describe the
  // outcome. An empty list is expected for a chip that was not asked.
  struct Case {
    const char* name;
    Bytes rx;
    std::uint8_t askMask;
    std::vector<std::uint32_t> ask;
    int rc;
    Regs chip0;
    Regs chip2;
  };
  // Register address 0x0030 in two bytes, then the value 0x12345678, both high byte first.
  const Bytes oneValue = {0x00, 0x30, 0x12, 0x34, 0x56, 0x78};
  // In the first 0x95 case 0x01000a50 becomes 0x010000a0: the digit a moves down one place and the
  // 5 it replaces is lost. In register-major order the values 1, 2, 3, 4 are register 0x30 of
  // chips 0 and 2, then register 0x31 of chips 0 and 2. Where the reply disagrees with the
  // request, values that could be matched are kept and the code still reports an error. A register
  // that really reads as the placeholder is reported as unanswered, since the two look the same.
  const Case cases[] = {
      {"status2 set: DCA error, value untouched", received(2, 0x72, 1, 3, 1, oneValue, 1), 0x01, {0x30},
       MSG_DCA_ERR, {{0x30, kJtagNoValue}}, {}},
      {"register 0x95 with bits 24-27 = 1 moves bits 8-11 to 4-7",
       received(2, 0x72, 1, 3, 1, {0x00, 0x95, 0x01, 0x00, 0x0a, 0x50}), 0x01, {0x95}, 0,
       {{0x95, 0x010000a0}}, {}},
      {"register 0x95 with bits 24-27 = 2 is stored as read",
       received(2, 0x72, 1, 3, 1, {0x00, 0x95, 0x02, 0x00, 0x0a, 0x50}), 0x01, {0x95}, 0,
       {{0x95, 0x02000a50}}, {}},
      {"register 0x30 is never fixed up",
       received(2, 0x72, 1, 3, 1, {0x00, 0x30, 0x01, 0x00, 0x0a, 0x50}), 0x01, {0x30}, 0,
       {{0x30, 0x01000a50}}, {}},
      {"chips 0 and 2, two registers: register-major order",
       received(2, 0x72, 0x05, 10, 2,
                {0x00, 0x30, 0x00, 0x31, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}),
       0x05, {0x30, 0x31}, 0, {{0x30, 1}, {0x31, 3}}, {{0x30, 2}, {0x31, 4}}},
      {"value missing from a short reply", received(2, 0x72, 1, 3, 1, {0x00, 0x30, 0x12, 0x34}), 0x01,
       {0x30}, MSG_DECODE_ERR, {{0x30, kJtagNoValue}}, {}},
      {"register count larger than asked", received(2, 0x72, 1, 6, 2,
                                                     {0x00, 0x30, 0x00, 0x31, 0, 0, 0, 1, 0, 0, 0, 2}),
       0x01, {0x30}, MSG_DECODE_ERR, {{0x30, 1}}, {}},
      {"register count smaller than asked", received(2, 0x72, 1, 3, 1, oneValue), 0x01, {0x30, 0x31},
       MSG_DECODE_ERR, {{0x30, 0x12345678}, {0x31, kJtagNoValue}}, {}},
      {"reply answers fewer chips than asked", received(2, 0x72, 0x01, 3, 1, oneValue), 0x05, {0x30},
       MSG_DECODE_ERR, {{0x30, 0x12345678}}, {{0x30, kJtagNoValue}}},
      {"the placeholder value itself", received(2, 0x72, 1, 3, 1, {0x00, 0x30, 0xde, 0xad, 0xbe, 0xef}),
       0x01, {0x30}, MSG_DECODE_ERR, {{0x30, kJtagNoValue}}, {}},
      {"reply without a complete head", Bytes{0, 0x13, 0, 0, 2, 0x72}, 0x01, {0x30}, MSG_DECODE_ERR,
       {{0x30, kJtagNoValue}}, {}},
      {"register count far past the data area", received(2, 0x72, 0xff, 255, 255, oneValue), 0x01, {0x30},
       MSG_DECODE_ERR, {{0x30, kJtagNoValue}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = reply<SwJtagRead_MSG>(c.rx, kMe, readRequest(c.askMask, c.ask));
    m->Decode();
    EXPECT_EQ(m->returncode, c.rc);
    EXPECT_EQ(m->regvals[0], c.chip0);
    EXPECT_EQ(m->regvals[2], c.chip2);
  }
}

TEST_F(DcaReplies, BroadcastJtagReadRebuildsTheLists) {
  // Mask 0x06 names chips 1 and 2. Nothing was prepared for this message, so both the addresses
  // and the chips come from the reply. Two addresses and four values are 2 + 4 * 2 = 10 words.
  auto m = reply<SwJtagRead_MSG>(
      received(2, 0x72, 0x06, 10, 2, {0x00, 0x30, 0x00, 0x31, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}),
      kOther);
  m->Decode();
  EXPECT_EQ(m->returncode, 0);
  EXPECT_EQ(m->regvals[1], (Regs{{0x30, 1}, {0x31, 3}}));
  EXPECT_EQ(m->regvals[2], (Regs{{0x30, 2}, {0x31, 4}}));
  EXPECT_TRUE(m->regvals[0].empty());
}

TEST_F(DcaReplies, JtagWriteOwnReplyKeepsTheListsBroadcastFillsThem) {
  // A write sends one value per register for all chips in the mask, so the count does not grow
  // with the chips: two addresses and two values are 2 + 2 * 2 = 6 words. A read of the same two
  // chips and registers would need 10.
  const Bytes rx = received(2, 0x77, 0x03, 6, 2, {0x00, 0x30, 0x00, 0x31, 0, 0, 0, 7, 0, 0, 0, 8});
  auto own = std::make_unique<SwJtagWrite_MSG>();
  own->regvals[0] = {{0x30, 1}};
  own = reply<SwJtagWrite_MSG>(rx, kMe, std::move(own));
  own->Decode();
  EXPECT_EQ(own->returncode, 0);
  // The reply carries 7 and 8, yet the request's single entry with value 1 stays and chip 1 gets
  // no list.
  EXPECT_EQ(own->regvals[0], (Regs{{0x30, 1}}));
  EXPECT_TRUE(own->regvals[1].empty());

  auto bc = reply<SwJtagWrite_MSG>(rx, kOther);
  bc->Decode();
  EXPECT_EQ(bc->returncode, 0);
  EXPECT_EQ(bc->regvals[0], (Regs{{0x30, 7}, {0x31, 8}}));
  EXPECT_EQ(bc->regvals[1], bc->regvals[0]);
  EXPECT_TRUE(bc->regvals[2].empty());
  EXPECT_THAT(bc->dumpText(), HasSubstr("JTAG Write - Chip 1 has 2 registers\n[030:00000007]  [031:00000008]  \n"));

  // A word count too small for its registers is refused, not read past.
  auto bad = reply<SwJtagWrite_MSG>(received(2, 0x77, 0x03, 5, 2, {0x00, 0x30, 0x00, 0x31, 0, 0, 0, 7, 0, 0}),
                                    kOther);
  // Two registers need 6 words and the reply claims 5. The whole reply is refused, so not even the
  // first register, whose value is complete, is stored.
  bad->Decode();
  EXPECT_EQ(bad->returncode, MSG_DECODE_ERR);
  EXPECT_TRUE(bad->regvals[0].empty());
}

TEST_F(DcaReplies, JtagMultiAndMaskBroadcasts) {
  // Unlike a plain write, this reply has a value for each chip: one address word and two values of
  // two words make 5. Mask 0x05 sends the first value to chip 0 and the second to chip 2.
  auto mu = reply<SwJtagMulti_MSG>(received(2, 0x57, 0x05, 5, 1, {0x00, 0x40, 0, 0, 0, 0x11, 0, 0, 0, 0x22}),
                                   kOther);
  mu->Decode();
  EXPECT_EQ(mu->returncode, 0);
  EXPECT_EQ(mu->regvals[0], (Regs{{0x40, 0x11}}));
  EXPECT_EQ(mu->regvals[2], (Regs{{0x40, 0x22}}));

  // The head still claims 5 words, but the data ends after chip 0's value, so chip 2's is missing.
  auto shortMulti = reply<SwJtagMulti_MSG>(received(2, 0x57, 0x05, 5, 1, {0x00, 0x40, 0, 0, 0, 0x11}), kOther);
  shortMulti->Decode();
  EXPECT_EQ(shortMulti->returncode, MSG_DECODE_ERR);

  // Address, per chip value and mask, then per chip the result.
  const Bytes maskData = {0x00, 0x40, 0, 0, 0, 0x10, 0, 0, 0, 0xf0, 0, 0, 0, 0x02, 0, 0, 0, 0x0f,
                          0, 0, 0, 0x1a, 0, 0, 0, 0x2b};
  // The address takes 1 word, the value and mask pairs of two chips 8, and the two results 4,
  // which makes 13. The results therefore start at data byte 18, and chip 0's is 0x1a.
  auto own = std::make_unique<SwJtagMask_MSG>();
  own->regvals[0] = {{0x40, kJtagNoValue}};
  own->regvals[2] = {{0x40, kJtagNoValue}};
  own->maskvals[0] = {{0xf0, 0x10}};
  own = reply<SwJtagMask_MSG>(received(2, 0x78, 0x05, 13, 1, maskData), kMe, std::move(own));
  own->Decode();
  EXPECT_EQ(own->returncode, 0);
  EXPECT_EQ(own->regvals[0], (Regs{{0x40, 0x1a}}));
  EXPECT_EQ(own->regvals[2], (Regs{{0x40, 0x2b}}));
  EXPECT_TRUE(own->maskvals[2].empty()) << "an own reply keeps the request's masks";

  auto bc = reply<SwJtagMask_MSG>(received(2, 0x78, 0x05, 13, 1, maskData), kOther);
  bc->Decode();
  // A mask entry holds the mask first and the value second, the reverse of the order in the reply,
  // where 0x02 comes before 0x0f.
  EXPECT_EQ(bc->maskvals[2], (Regs{{0x0f, 0x02}}));
  EXPECT_EQ(bc->regvals[2], (Regs{{0x40, 0x2b}}));

  auto shortMask = reply<SwJtagMask_MSG>(received(2, 0x78, 0x05, 13, 1, Bytes(maskData.begin(), maskData.end() - 1)));
  shortMask->Decode();
  EXPECT_EQ(shortMask->returncode, MSG_DECODE_ERR);
}

TEST_F(DcaReplies, LedAndAttentionStates) {
  // A two-byte state, then the location as terminated text. These 5 bytes are sent with a count of
  // 3 words, so a reply with an odd number of bytes is one byte shorter than its count suggests
  // and must still be accepted.
  const Bytes led = {0, 3, 'U', '1', 0};
  auto get = reply<LedGetState_MSG>(received(6, 8, 0, 3, 0, led));
  get->Decode();
  EXPECT_EQ(get->returncode, 0);
  EXPECT_EQ(get->state, 3);
  EXPECT_EQ(get->location, "U1");
  EXPECT_THAT(get->dumpText(), HasSubstr("Location  : U1\n"));

  // The data is unchanged; the last head byte alone turns this reply into an error. The LED list
  // further down ignores that byte.
  auto getStatus0 = reply<LedGetState_MSG>(received(6, 8, 0, 3, 0, led, 0, 1));
  getStatus0->Decode();
  EXPECT_EQ(getStatus0->returncode, MSG_DCA_ERR);

  // The text runs to the end of the data without a terminator. It is refused and the location
  // stays empty, so nothing behind the reply can end up in it.
  auto noNul = reply<LedSetState_MSG>(received(6, 7, 0, 2, 0, {0, 1, 'U', '1'}));
  noNul->Decode();
  EXPECT_EQ(noNul->returncode, MSG_DECODE_ERR);
  EXPECT_EQ(noNul->location, "");

  // The list has no state word, so its text starts at the first data byte.
  auto list = reply<LedList_MSG>(received(6, 6, 0, 3, 0, {'A', ',', 'B', 0}, 0, 1));
  list->Decode();
  EXPECT_EQ(list->returncode, 0) << "status0 is no error for the LED list";
  EXPECT_EQ(list->locations, "A,B");
  EXPECT_THAT(list->dumpText(), HasSubstr("Location List : A,B\n"));

  auto listStatus2 = reply<LedList_MSG>(received(6, 6, 0, 3, 0, {'A', 0}, 1));
  listStatus2->Decode();
  EXPECT_EQ(listStatus2->returncode, MSG_DCA_ERR);

  auto attn = reply<AttnGetState_MSG>(received(6, 4, 0, 1, 0, {0, 1}));
  attn->Decode();
  EXPECT_EQ(attn->state, 1);
  EXPECT_THAT(attn->dumpText(), HasSubstr("state : 01"));
  auto attnShort = reply<AttnSetState_MSG>(received(6, 3, 0, 1, 0, {0}));
  attnShort->Decode();
  EXPECT_EQ(attnShort->returncode, MSG_DECODE_ERR);
}

TEST_F(DcaReplies, BistWords) {
  // The ring number is part of the request and is not in the reply, so it has to be set before
  // decoding. Ring 1 fills RiserBist and ring 0 fills SwitchBist.
  auto make = [](std::uint8_t ring, std::uint8_t wordcnt, const Bytes& data) {
    auto m = std::make_unique<DcaRiserBist_MSG>();
    m->JtagRing = ring;
    return reply<DcaRiserBist_MSG>(received(2, 0x42, 0, wordcnt, 0, data), kMe, std::move(m));
  };
  // One word is half of a 32-bit value. The reply is accepted, but there is nothing complete to
  // store and the field stays 0.
  auto one = make(1, 1, {0xaa, 0xbb});
  one->Decode();
  EXPECT_EQ(one->returncode, 0);
  EXPECT_EQ(one->RiserBist[0], 0u);

  auto riser = make(1, 4, {0, 0, 0, 1, 0x80, 0, 0, 2});
  riser->Decode();
  EXPECT_EQ(riser->RiserBist[0], 1u);
  EXPECT_EQ(riser->RiserBist[1], 0x80000002u);
  EXPECT_THAT(riser->dumpText(), HasSubstr("RISER CARD BIST - [1]\n[80000002]\n"));

  // 16 words are 32 bytes, or eight values. Byte 31 is the low byte of the last one, so
  // SwitchBist[7] is 8.
  Bytes sixteen(32, 0);
  sixteen[31] = 8;
  auto board = make(0, 16, sixteen);
  board->Decode();
  EXPECT_EQ(board->returncode, 0);
  EXPECT_EQ(board->SwitchBist[7], 8u);
  EXPECT_THAT(board->dumpText(), HasSubstr("SWITCH BOARD BIST -[0]\n"));

  // 18 words would be nine values, one more than the board reply above. It is refused before
  // anything is stored, so the first value is still 0 although its bytes were present.
  auto tooMany = make(0, 18, Bytes(36, 1));
  tooMany->Decode();
  EXPECT_EQ(tooMany->returncode, MSG_DECODE_ERR);
  EXPECT_EQ(tooMany->SwitchBist[0], 0u);

  // Here the count is acceptable but 10 of the 32 bytes came, so the data actually received has to
  // be checked as well as the count.
  auto truncated = make(0, 16, Bytes(10, 1));
  truncated->Decode();
  EXPECT_EQ(truncated->returncode, MSG_DECODE_ERR);
}

TEST_F(DcaReplies, RiserPowerScratchAndI2C) {
  auto inv = std::make_unique<RiserInventory_MSG>();
  // The preset stands for what the message held before the reply. With 15 of 16 bytes received, no
  // part of them may replace it.
  for (auto& b : inv->id_bytes) b = 0x80;
  auto shortInv = reply<RiserInventory_MSG>(received(2, 0x69, 0, 8, 0, Bytes(15, 1)), kMe, std::move(inv));
  shortInv->Decode();
  EXPECT_EQ(shortInv->returncode, MSG_DECODE_ERR);
  EXPECT_EQ(shortInv->id_bytes[0], 0x80) << "a short reply keeps the preset";
  Bytes ids(16);
  for (int i = 0; i < 16; ++i) ids[i] = static_cast<std::uint8_t>(i);
  auto fullInv = reply<RiserInventory_MSG>(received(2, 0x69, 0, 8, 0, ids));
  fullInv->Decode();
  EXPECT_EQ(fullInv->id_bytes[15], 15);

  // 22 bytes, 11 words. por_rc is bytes 2 to 5, and por_rc3 shows its top byte, 0x11. sw_stat3 is
  // byte 9, the pending flags checked here end at byte 17, and the two interface levels are the
  // last two words, 2 and 3.
  const Bytes power = {1, 2, 0x11, 0x22, 0x33, 0x44, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0xa, 0xb, 0x00, 0x02, 0x00, 0x03};
  auto ps = reply<SwitchPowerStat_MSG>(received(2, 0x53, 0, 11, 0, power));
  ps->Decode();
  EXPECT_EQ(ps->returncode, 0);
  EXPECT_EQ(ps->power_status, 1);
  EXPECT_EQ(ps->por_progress, 2);
  EXPECT_EQ(ps->por_rc, 0x11223344u);
  EXPECT_EQ(ps->por_rc3, 0x11);
  EXPECT_EQ(ps->sw_stat3, 8);
  EXPECT_EQ(ps->bpa_async_pending[1], 0xb);
  EXPECT_EQ(ps->interface_level, 2);
  EXPECT_EQ(ps->current_interface_level, 3);
  auto psShort = reply<SwitchPowerStat_MSG>(received(2, 0x53, 0, 10, 0, Bytes(power.begin(), power.end() - 1)));
  psShort->Decode();
  EXPECT_EQ(psShort->returncode, MSG_DECODE_ERR);

  Bytes fsm(32, 0);
  // The two-byte fields of this reply come low byte first, unlike the other replies here: bytes 02
  // 01 give 0x0102 and bytes 04 03 give 0x0304.
  fsm[0] = 0x21, fsm[1] = 4, fsm[2] = 0x02, fsm[3] = 0x01, fsm[4] = 0x04, fsm[5] = 0x03;
  auto rf = reply<DcaReadFsm_MSG>(received(2, 0x6d, 0, 16, 0, fsm));
  rf->Decode();
  EXPECT_EQ(rf->DCAdata.nw_pl, 0x21);
  EXPECT_EQ(rf->DCAdata.epmask, 0x0102);
  EXPECT_EQ(rf->DCAdata.scn_low, 0x0304);
  EXPECT_THAT(rf->dumpText(), HasSubstr("ep mask:       : 0102"));

  // Five words, then per riser its register id and two registers: the
  // last register ends at byte 105.
  Bytes i2c(106, 0);
  // Riser r has its first register at 12 + 6 * r and its second two bytes later. For riser 15
  // these are bytes 102 and 104, so 0xab is the high byte of the first and 0xcd at byte 105 the
  // low byte of the second.
  i2c[12] = 0x12, i2c[13] = 0x34, i2c[14] = 0x56, i2c[15] = 0x78;
  i2c[12 + 6 * 15] = 0xab, i2c[15 + 6 * 15] = 0xcd;
  auto rr = reply<RiserI2C_MSG>(received(0x49, 0x41, 0, 53, 0, i2c));
  rr->Decode();
  EXPECT_EQ(rr->returncode, 0);
  EXPECT_EQ(rr->regs[0].reg1, 0x1234);
  EXPECT_EQ(rr->regs[0].reg2, 0x5678);
  EXPECT_EQ(rr->regs[15].reg1, 0xab00);
  EXPECT_EQ(rr->regs[15].reg2, 0x00cd);
  EXPECT_THAT(rr->dumpText(), HasSubstr("Riser f[ab00][cd]"));
  // 104 bytes end just before the second register of riser 15, so a check that covered the first
  // register alone would let this reply through.
  auto rrShort = reply<RiserI2C_MSG>(received(0x49, 0x41, 0, 52, 0, Bytes(104, 0)));
  rrShort->Decode();
  EXPECT_EQ(rrShort->returncode, MSG_DECODE_ERR);
}

// A DCA async record as the transport stores it: letter, cage, frame,
// big-endian sequence number, time of day, then the event data.
template <class T>
std::unique_ptr<T> async(char letter, const Bytes& event) {
  // The head is 14 bytes long and the event data starts right behind it. No pass-through byte
  // comes first here, so the length equals the number of bytes stored.
  Bytes rec = {static_cast<std::uint8_t>(letter), 5, 0, 7, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 9};
  rec.insert(rec.end(), event.begin(), event.end());
  auto m = std::make_unique<T>();
  m->hw.length = static_cast<std::uint16_t>(rec.size());
  m->setPayload(rec.data(), rec.size());
  return m;
}

TEST(DcaAsyncs, ChipAttentionRegisters) {
  // Two leading bytes, the second being the chip number, and eleven 32-bit registers: 2 + 11 * 4 =
  // 46.
  Bytes ev(46, 0);
  ev[0] = 1, ev[1] = 6;
  // Register i gets the value i + 1 in its low byte, so a shifted register shows at once. The high
  // byte set next makes the first one 0x80000001.
  for (unsigned i = 0; i < 11; ++i) ev[2 + 4 * i + 3] = static_cast<std::uint8_t>(i + 1);
  ev[2] = 0x80;  // FECR high byte
  auto m = async<SwChipAttn_MSG>('A', ev);
  m->Decode();
  EXPECT_EQ(m->returncode, 0);
  EXPECT_EQ(+m->attn.seqno, 0x1234);
  ASSERT_EQ(m->regs.size(), 11u);
  // The event carries values without addresses, so Decode supplies the address by position: 3 for
  // the first, 10 for the eighth and 0x34 for the last.
  EXPECT_EQ(m->regs[0], (tqx_register_t{3, 0x80000001}));
  EXPECT_EQ(m->regs[7], (tqx_register_t{10, 8}));
  EXPECT_EQ(m->regs[10], (tqx_register_t{0x34, 11}));
  const std::string d = m->dumpText();
  EXPECT_THAT(d, HasSubstr("chip no.: 06"));
  EXPECT_THAT(d, HasSubstr("Fecr  - : 80000001"));
  EXPECT_THAT(d, HasSubstr("Sw Loc- : 0000000b"));
}

TEST(DcaAsyncs, RiserLinkAndPowerChanges) {
  // The first half of the event is the previous state and the second half the current one, so
  // cur[0] is byte 16.
  Bytes riser(32);
  for (int i = 0; i < 32; ++i) riser[i] = static_cast<std::uint8_t>(i);
  auto r = async<RiserStatChg_MSG>('R', riser);
  r->Decode();
  EXPECT_EQ(r->prev[15], 15);
  EXPECT_EQ(r->cur[0], 16);

  // A link event has 8 bytes per state, but the arrays hold 16. cur therefore starts at event byte
  // 8, 0xa8, and the upper half of both arrays must read as 0 instead of taking bytes from the
  // other state.
  Bytes link(16);
  for (int i = 0; i < 16; ++i) link[i] = static_cast<std::uint8_t>(0xa0 + i);
  auto l = async<SwLinkStatChg_MSG>('L', link);
  l->Decode();
  EXPECT_EQ(l->prev[7], 0xa7);
  EXPECT_EQ(l->cur[0], 0xa8);
  EXPECT_EQ(l->prev[8], 0);
  EXPECT_EQ(l->cur[15], 0);
  EXPECT_THAT(l->dumpText(),
              HasSubstr("Previous -[a0][a1][a2][a3][a4][a5][a6][a7][0][0][0][0][0][0][0][0]\nCurrent -[a8]"));
  // A copy has to carry over the decoded arrays and also the record's head, from which the
  // sequence number is read.
  SwLinkStatChg_MSG copy(*l);
  EXPECT_EQ(copy.cur[7], 0xaf);
  EXPECT_EQ(+copy.attn.seqno, 0x1234);

  // Four status bytes, then two levels high byte first: 00 02 is 2 and 01 00 is 0x100. With the
  // bytes reversed, the two would read 0x200 and 1.
  auto p = async<PowerComplete_MSG>('P', {1, 2, 3, 4, 0x00, 0x02, 0x01, 0x00});
  p->Decode();
  EXPECT_EQ(p->stat[3], 4);
  EXPECT_EQ(p->interface_level, 2);
  EXPECT_EQ(p->current_interface_level, 0x100);
}

}  // namespace
