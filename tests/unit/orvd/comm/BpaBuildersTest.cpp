// Bulk power controller requests as they leave the packet library, and the
// decodings of their replies (frame number, FRU list) from byte vectors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BPA_MSG.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "QueueDrain.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using orvtest::drain;
using orvtest::payloadOf;

// The message queues are addressed by number and shared across tests, so both the output queue and
// the task's own queue are emptied around each test. Without that, the size checks here would
// count another test's messages.
class BpaBuilders : public ::testing::Test {
 protected:
  void SetUp() override {
    drain(OUTPUT_MSGQ);
    drain(COMM_MSGQ);
    ORV_Glob::setSNM(false);  // none of these tests the role
  }
  void TearDown() override { SetUp(); }

  // Builds one request and returns it as queued.
  std::unique_ptr<MSG> build(const std::function<int(PktLib&)>& f) {
    // COMM_MSGQ is the queue this library works for. It comes back as the id in each request's
    // header, and refused requests are returned to it.
    PktLib p(COMM_MSGQ, orvtest::processTransport());
    p.SetExtInfo(17, 99);
    EXPECT_EQ(f(p), 0);
    // A builder only holds its request as pending. QueueRequests must run before the output queue
    // is drained, or there is nothing to read.
    EXPECT_EQ(p.Pending(), 1u);
    p.QueueRequests(0);
    auto out = drain(OUTPUT_MSGQ);
    // Zero messages or more than one both give null, which the caller asserts on before it touches
    // the message.
    if (out.size() != 1) return nullptr;
    return std::move(out[0]);
  }
};

// Frame and cage differ on purpose: in the expected values a 5 in vport comes from the frame and a
// 0x12 in the payload from the cage, so a mix-up shows.
const loc_id_t kLoc = loc_id_t::make(5, 0x12);

TEST_F(BpaBuilders, FramesMatchTheCommandTable) {
  // Here vport and user1 are the expected header fields. The header's user1 is separate from the
  // message's own user1, which SetExtInfo sets to 99.
  struct Case {
    const char* name;
    std::function<int(PktLib&)> build;
    std::uint8_t type;
    std::uint32_t vport;
    Bytes payload;
    std::uint8_t user1;
  };
  // In each payload the command byte comes first and a zero second. BpaRaw inserts that zero
  // itself, so {0x10, 0xAA, 0xBB} goes out as four bytes. Two-byte numbers go high byte first: a
  // length of 256 becomes 0x01, 0x00 and frame 0x0102 becomes 0x01, 0x02. Where the call names no
  // port, vport is the frame, 5, except for ReadEEPROM, whose row without a port expects 0.
  const Case cases[] = {
      {"BPAGetFrame", [](PktLib& p) { return p.BPAGetFrame(loc_id_t(), 0x200); }, BPA_GETFRAME, 0x200,
       {0x64, 0}, 0},
      {"BPASetFrame", [](PktLib& p) { return p.BPASetFrame(loc_id_t(), 0x200, 0x0102); }, BPA_SETFRAME,
       0x200, {0x63, 0, 0x01, 0x02}, 0},
      {"GetAvailableFRUs", [](PktLib& p) { return p.GetAvailableFRUs(kLoc, 0); }, BPA_GETAVAILABLEFRUS, 0,
       {0x33, 0}, 0},
      {"GetFRUInfo", [](PktLib& p) { return p.GetFRUInfo(kLoc, 7, 0x301); }, BPA_GETFRUINFO, 0x301,
       {0xA2, 0, 0x12, 7, 3}, 0},
      {"GetDownloadabFRUs", [](PktLib& p) { return p.GetDownloadabFRUs(kLoc); }, BPA_GETDOWNLOADABFRUS, 5,
       {0x35, 0}, 0},
      {"PowerOffBoundry", [](PktLib& p) { return p.PowerOffBoundry(kLoc); }, BPA_POWEROFFBOUNDRY, 5,
       {0x84, 0, 0x12, 0xff}, 0},
      {"PowerOnBoundry", [](PktLib& p) { return p.PowerOnBoundry(kLoc); }, BPA_POWERONBOUNDRY, 5,
       {0x85, 0, 0x12, 0xff}, 0},
      {"LEDControl 2", [](PktLib& p) { return p.LEDControl(kLoc, 2); }, BPA_LEDCONTROL, 5,
       {0x27, 0, 0x12, 0, 2}, 0},
      {"LEDControl 9 is sent as 4", [](PktLib& p) { return p.LEDControl(kLoc, 9); }, BPA_LEDCONTROL, 5,
       {0x27, 0, 0x12, 0, 4}, 0},
      {"ReadEEPROM", [](PktLib& p) { return p.ReadEEPROM(kLoc, 1, 0, 256, 1); }, BPA_READEEPROM, 0,
       {0x31, 0, 0x12, 1, 0, 0x01, 0x00}, 1},
      {"ReadEEPROM through a given BPA port", [](PktLib& p) { return p.ReadEEPROM(kLoc, 1, 0, 15, 1, 0x102); },
       BPA_READEEPROM, 0x102, {0x31, 0, 0x12, 1, 0, 0x00, 0x0f}, 1},
      {"ReadVoltageCurrent", [](PktLib& p) { return p.ReadVoltageCurrent(kLoc, 3, 4, 9); },
       BPA_READVOLTAGECURRENT, 5, {0x1A, 0, 0x12, 3, 4}, 9},
      {"ReadVoltageVolts", [](PktLib& p) { return p.ReadVoltageVolts(kLoc, 3, 4, 9); },
       BPA_READVOLTAGEVOLTS, 5, {0x1B, 0, 0x12, 3, 4}, 9},
      {"GetEnvironmental 3 names the cage",
       [](PktLib& p) { return p.GetEnvironmental(loc_id_t::make(5, 0x10), 3); }, BPA_GETENVIRONMENTAL, 5,
       {0x26, 0, 3, 0x10}, 0},
      {"GetEnvironmental 1", [](PktLib& p) { return p.GetEnvironmental(kLoc, 1); }, BPA_GETENVIRONMENTAL,
       5, {0x26, 0, 1}, 0},
      {"BpaRaw", [](PktLib& p) { return p.BpaRaw(kLoc, {0x10, 0xAA, 0xBB}); }, HS_RAW, 5,
       {0x10, 0, 0xAA, 0xBB}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = build(c.build);
    // A failed assertion leaves the whole test, so the rows after it are not checked.
    ASSERT_NE(m, nullptr);
    // The unary plus turns the header field into a temporary integer. The macro then binds no
    // reference to the field itself, and a byte is printed as a number, not as a character.
    EXPECT_EQ(+m->hw.msgtype, c.type);
    EXPECT_EQ(+m->hw.major, 0x80);
    EXPECT_EQ(+m->hw.minor, 0x54);
    EXPECT_EQ(+m->hw.cageid, 0xff);
    EXPECT_EQ(+m->hw.vport, c.vport);
    EXPECT_EQ(+m->hw.id, COMM_MSGQ);
    EXPECT_EQ(+m->hw.user1, c.user1);
    EXPECT_EQ(payloadOf(*m), c.payload);
    EXPECT_EQ(m->retry, 0) << "BPA requests are not re-sent";
    EXPECT_EQ(m->clientfd, 17);
    EXPECT_EQ(m->user1, 99);
  }
}

// An empty command is refused through the return value alone: nothing becomes pending and no
// message comes back. An overlong command, in contrast, returns 0 and reports its error on the
// queue.
TEST_F(BpaBuilders, RawCommandWithoutBytesBuildsNothing) {
  PktLib p(COMM_MSGQ, orvtest::processTransport());
  EXPECT_EQ(p.BpaRaw(kLoc, {}), -1);
  EXPECT_EQ(p.Pending(), 0u);
  EXPECT_TRUE(drain(COMM_MSGQ).empty());
}

TEST_F(BpaBuilders, RawCommandLongerThanTheRecordComesBackWithCode10) {
  PktLib p(COMM_MSGQ, orvtest::processTransport());
  // The inserted zero counts towards the limit. 257 bytes become a payload of 258, the length
  // checked at the end, while 258 bytes would need 259.
  Bytes fits(257, 0x11), tooLong(258, 0x11);
  EXPECT_EQ(p.BpaRaw(kLoc, fits), 0);
  EXPECT_EQ(p.Pending(), 1u);
  // A return of 0 does not mean the request was accepted. The caller learns of the refusal only
  // from the returncode of the message put back on its queue.
  EXPECT_EQ(p.BpaRaw(kLoc, tooLong), 0);
  EXPECT_EQ(p.Pending(), 1u) << "the long one is not appended";
  auto back = drain(COMM_MSGQ);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]->returncode, MSG_PARAM_ERR);
  p.QueueRequests(0);
  auto sent = drain(OUTPUT_MSGQ);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(+sent[0]->hw.length, 258);
}

// A reply as the transport stores it: the received bytes, their count.
template <class T>
std::unique_ptr<T> reply(const Bytes& received) {
  auto m = std::make_unique<T>();
  // The length includes the two bytes ahead of the data, so a reply of {0, 1} has length 2 and
  // carries no data.
  m->hw.length = static_cast<std::uint16_t>(received.size());
  m->setPayload(received.data(), received.size());
  return m;
}

// The number starts at the third byte: 0x01 and 0x02 give 0x0102, or 258. The dump writes it as
// four hex digits with the leading zero.
TEST(BpaReplies, FrameNumberIsBigEndian) {
  auto m = reply<GetFrame_MSG>({0, 1, 0x01, 0x02});
  m->Decode();
  EXPECT_EQ(m->returncode, 0);
  EXPECT_EQ(m->frame, 0x0102);
  EXPECT_THAT(m->dumpText(), ::testing::HasSubstr("Frame  : 0102"));
}

TEST(BpaReplies, ShortOrFailedFrameNumberReplies) {
  // Only the high byte of the number arrived. The field must stay 0 and not take a half-read
  // value.
  auto shortOne = reply<GetFrame_MSG>({0, 1, 0x01});
  shortOne->Decode();
  EXPECT_EQ(shortOne->returncode, MSG_DECODE_ERR);
  EXPECT_EQ(shortOne->frame, 0);

  // This reply is long enough to decode, but its first byte is not zero, so it counts as an error
  // and the number after it is ignored.
  auto failed = reply<GetFrame_MSG>({0x41, 1, 0x01, 0x02});
  failed->Decode();
  EXPECT_EQ(failed->returncode, MSG_BPA_ERR);
  EXPECT_EQ(failed->frame, 0) << "an error reply leaves the field alone";
}

TEST(BpaReplies, FruListGroups) {
  struct Case {
    const char* name;
    Bytes received;
    std::vector<std::pair<int, int>> frus;
    int rc;
  };
  // A group is a count, a cage and the FRUs, and the count includes the cage byte. So 3, 1, 5, 6
  // gives FRUs 5 and 6 in cage 1. A count of 0 takes up only its own byte, and a count of 1 names
  // a cage without FRUs. In the overrunning row, count 4 needs four more bytes but two are left:
  // the group is dropped whole, while the earlier {1, 5} stays in the list.
  const Case cases[] = {
      {"two groups", {0, 1, 0x03, 0x01, 0x05, 0x06, 0x02, 0x02, 0x07}, {{1, 5}, {1, 6}, {2, 7}}, 0},
      {"empty groups add nothing", {0, 1, 0x00, 0x01, 0x04, 0x02, 0x03, 0x09}, {{3, 9}}, 0},
      {"length below 3", {0, 1}, {}, 0},
      {"group running past the reply", {0, 1, 0x02, 0x01, 0x05, 0x04, 0x02, 0x07}, {{1, 5}}, MSG_DECODE_ERR},
      {"count with no cage byte", {0, 1, 0x01}, {}, MSG_DECODE_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = reply<GetAvailableFRUs_MSG>(c.received);
    m->Decode();
    EXPECT_EQ(m->returncode, c.rc);
    std::vector<std::pair<int, int>> got;
    for (const fru_info& f : m->frulist) got.emplace_back(f.uid, f.fru);
    EXPECT_EQ(got, c.frus);
  }
}

TEST(BpaReplies, FruListDump) {
  auto m = reply<GetAvailableFRUs_MSG>({0, 1, 0x03, 0x01, 0x05, 0x0a});
  // The frame in the heading comes from the header's location, not from the payload. Numbers are
  // written in hex without padding, so FRU 0x0a appears as a.
  m->hw.loc = loc_id_t::make(0x1a, 0);
  m->Decode();
  const std::string d = m->dumpText();
  EXPECT_THAT(d, ::testing::HasSubstr("FRU list for frame 1a\n"));
  EXPECT_THAT(d, ::testing::HasSubstr("Cage 1 Fru 5 | Cage 1 Fru a | \n"));
}

}  // namespace
