/*
 * Checks the wire codec with no simulator or socket involved: the header's byte layout, what an
 * answer takes over from its request, and how FrameParser cuts a byte stream into frames. The
 * parser tests encode frames into one stream, feed it in pieces or whole, collect the frames
 * through drain() and then look at refusals() for what was rejected. The last test covers the hex
 * text helpers.
 */
#include "HwFrame.h"

#include <gtest/gtest.h>

using namespace hwsim;

namespace {

// hdr.length stays unset here: the parser tests rely on bytes() writing the length from the
// payload.
HwFrame sample(std::uint32_t seq, std::vector<std::uint8_t> payload = {}) {
  HwFrame f;
  f.hdr.major = kMajorBpa;
  f.hdr.minor = kMinorBpaCommand;
  f.hdr.vport = 0x101;
  f.hdr.seqnum = seq;
  f.payload = std::move(payload);
  return f;
}

std::vector<HwFrame> drain(FrameParser& p) {
  std::vector<HwFrame> out;
  while (auto f = p.next()) out.push_back(*f);
  return out;
}

}  // namespace

TEST(HwHeader, LittleEndianLayoutAtSpecifiedOffsets) {
  HwHeader h;
  h.major = 0x80;
  h.minor = 0x54;
  h.length = 0x0102;
  h.vport = 0x03040506;
  h.cageid = 0xff;
  h.reserved1 = 0x07;
  h.seqnum = 0x11223344;
  h.loc = 0x00005010;
  h.ip = 0x7f000001;
  h.msgtype = 20;
  h.id = 8;
  h.user1 = 0xaa;
  h.user2 = 0xbb;
  auto b = h.encode();
  // Four marker bytes come first, then each field low byte first: length 0x0102 goes out as 02 01,
  // and loc 0x00005010 as 10 50 00 00.
  const std::uint8_t want[30] = {0xab, 0xab, 0xab, 0xab, 0x80, 0x54, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0xff, 0x07, 0x44,
                                 0x33, 0x22, 0x11, 0x10, 0x50, 0x00, 0x00, 0x01, 0x00, 0x00, 0x7f, 20,   8,    0xaa, 0xbb};
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.end()), std::vector<std::uint8_t>(want, want + 30));
  HwHeader back = HwHeader::decode(b.data());
  EXPECT_EQ(back.encode(), b);
  EXPECT_EQ(back.locFrame(), 5u);
  EXPECT_EQ(back.locCage(), 1u);
}

TEST(HwFrameAnswer, KeepsCorrelatorAndTarget) {
  HwFrame req = sample(77);
  req.hdr.loc = makeLoc(3, 2);
  req.hdr.ip = 0x0a000001;
  req.hdr.msgtype = 65;
  req.hdr.id = 1;
  req.hdr.user1 = 0x80;
  req.hdr.user2 = 9;
  HwFrame a = makeAnswer(req.hdr, kMajorBpa, replyMinor(req.hdr.minor), {1, 2, 3});
  auto rb = req.bytes(), ab = a.bytes();
  // The comparison starts at byte 8 because the minor and the length before it belong to the
  // answer itself.
  EXPECT_TRUE(std::equal(rb.begin() + 8, rb.begin() + 30, ab.begin() + 8));  // vport .. user2
  EXPECT_EQ(a.hdr.minor, 0x55);
  EXPECT_EQ(a.hdr.length, 3);
}

TEST(FrameParser, SplitsBackToBackFramesFedByteByByte) {
  std::vector<std::uint8_t> stream;
  for (std::uint32_t s = 1; s <= 3; ++s) {
    // Payloads are 5, 0 and 15 bytes. A parser that looked for the next marker instead of counting
    // by length would cut the first and third frames wrongly.
    auto b = sample(s, std::vector<std::uint8_t>(s == 2 ? 0 : 5 * s, 0xab)).bytes();  // payload of marker bytes too
    stream.insert(stream.end(), b.begin(), b.end());
  }
  FrameParser p;
  std::vector<HwFrame> got;
  for (std::uint8_t byte : stream) {
    p.feed(&byte, 1);
    for (auto& f : drain(p)) got.push_back(f);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].hdr.seqnum, 1u);
  EXPECT_EQ(got[1].payload.size(), 0u);
  EXPECT_EQ(got[2].payload.size(), 15u);
  EXPECT_TRUE(p.refusals().empty());
  EXPECT_EQ(p.pendingBytes(), 0u);
}

TEST(FrameParser, RefusesBadMarkerAndResynchronises) {
  std::vector<std::uint8_t> stream(40, 0x11);  // junk, not a header
  auto good = sample(9, {1, 2}).bytes();
  stream.insert(stream.end(), good.begin(), good.end());
  FrameParser p;
  p.feed(stream.data(), stream.size());
  auto got = drain(p);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hdr.seqnum, 9u);
  // The whole run of junk counts as one refusal, and it carries no header because none could be
  // decoded.
  ASSERT_EQ(p.refusals().size(), 1u);
  EXPECT_FALSE(p.refusals().front().header.has_value());
}

TEST(FrameParser, RefusesOversizedLengthAndSkipsItsPayload) {
  HwHeader big;
  big.seqnum = 5;
  big.length = kMaxPayload + 1;
  auto head = big.encode();
  std::vector<std::uint8_t> stream(head.begin(), head.end());
  stream.resize(stream.size() + kMaxPayload + 1, 0xab);  // payload full of marker bytes
  auto good = sample(6).bytes();
  stream.insert(stream.end(), good.begin(), good.end());
  FrameParser p;
  // In two pieces, the cut inside the skipped payload.
  p.feed(stream.data(), 100);
  // The first 100 bytes are the 30-byte header and 70 bytes of payload, so the parser must
  // remember between feeds how much is left to skip.
  EXPECT_TRUE(drain(p).empty());
  p.feed(stream.data() + 100, stream.size() - 100);
  auto got = drain(p);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hdr.seqnum, 6u);
  ASSERT_EQ(p.refusals().size(), 1u);
  ASSERT_TRUE(p.refusals().front().header.has_value());
  EXPECT_EQ(p.refusals().front().header->seqnum, 5u);
}

TEST(Hex, RoundTripAndRefusals) {
  EXPECT_EQ(fromHex("00 1a:FF"), (std::vector<std::uint8_t>{0x00, 0x1a, 0xff}));
  EXPECT_EQ(toHex(std::vector<std::uint8_t>{0x00, 0x1a, 0xff}), "001aff");
  // Odd digit counts, a non-hex digit, and a separator inside a byte rather than between two.
  for (const char* bad : {"1", "0g", "1 2", "abc"}) EXPECT_FALSE(fromHex(bad)) << bad;
}
