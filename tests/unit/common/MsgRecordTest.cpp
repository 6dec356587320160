// The wire records: sizes, the message image, the frame header's byte
// order, payload copies that stay inside their record, byte helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "LogCapture.h"
#include "NewMSG.h"

// Guards the binary layout of the message records and the code that moves them in and out of byte
// buffers. It covers the record sizes, the 70-byte message image, the 30-byte header inside it,
// and the payload copies, which must stop at the end of the class's record and report return code
// 9. getImage() and setImage() carry the message fields and header, while toXfer() and fromXfer()
// carry the payload as well. The remaining tests cover byte swapping, the packed location word and
// the records that have their own wire form.
TEST(MsgRecord, SizesHoldOnThisMachine) {
  EXPECT_EQ(sizeof(HW_HDR), 30u);
  // 70 bytes of message fields and header, then the 4096-byte payload area.
  EXPECT_EQ(sizeof(XFER_MSG), 4166u);
  EXPECT_EQ(offsetof(XFER_MSG, payload), 70u);
  EXPECT_EQ(sizeof(BPA_PKT), 258u);
  EXPECT_EQ(sizeof(DCA_PKT), 131u);
  EXPECT_EQ(sizeof(CSP_PKT), 264u);
  EXPECT_EQ(sizeof(CSP2_PKT), 1408u);
  EXPECT_EQ(sizeof(CSP_ATTN), 44u);
  EXPECT_EQ(sizeof(DCA_ASYNC), 128u);
  EXPECT_EQ(sizeof(BPA_ATTN), 74u);
  EXPECT_EQ(sizeof(HW_PKT), 4096u);
  EXPECT_EQ(sizeof(EXT_PKT), 1448u);
  EXPECT_EQ(sizeof(DCAscratch), 32u);
  EXPECT_EQ(sizeof(MP_Regs_Cmd_t), 32u);
  EXPECT_EQ(sizeof(SmaLinkInfo), 72u);
  EXPECT_EQ(sizeof(loc_id_t), 4u);
  // Each family reports its own record as its payload.
  EXPECT_EQ(HW_MSG().payloadCapacity(), 4096u);
  EXPECT_EQ(BPA_MSG().payloadCapacity(), 258u);
  EXPECT_EQ(DCA_MSG().payloadCapacity(), 131u);
  EXPECT_EQ(CSP_MSG().payloadCapacity(), 264u);
  EXPECT_EQ(CSP2_MSG().payloadCapacity(), 1408u);
  EXPECT_EQ(CSP_ASYNC_MSG().payloadCapacity(), 44u);
  EXPECT_EQ(DCA_ASYNC_MSG().payloadCapacity(), 128u);
  EXPECT_EQ(BPA_ASYNC_MSG().payloadCapacity(), 74u);
  EXPECT_EQ(EXT_MSG().payloadCapacity(), 1448u);
  // A plain MSG owns no payload record, so there is no room to copy into.
  EXPECT_EQ(MSG().payloadCapacity(), 0u);
}

TEST(MsgRecord, NewMessageDefaults) {
  MSG m;
  EXPECT_EQ(m.msgstart, 0x12345678);
  EXPECT_EQ(m.clientfd, -1);
  EXPECT_EQ(m.busytry, 3);
  EXPECT_EQ(m.msgstate, MSG_INTERNAL);
  // The unary plus makes a plain integer value of the field, so the macro, which takes its
  // arguments by reference, does not bind to the field itself.
  EXPECT_EQ(+m.hw.start, 0xABABABABu);
  std::uint8_t image[70];
  // The start marker is at bytes 0 to 3, clientfd at 16 to 19, busytry at 26, and the header
  // begins at 40 with its own marker.
  m.getImage(image);
  // Everything except the markers, clientfd (-1) and busytry (3) is zero,
  // reserved1 included.
  const std::uint8_t expect[70] = {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xab, 0xab, 0xab};
  EXPECT_EQ(0, std::memcmp(image, expect, 70));
}

TEST(MsgRecord, ImageRoundTripsByteForByte) {
  std::uint8_t in[70];
  // The step of 7 gives 70 different byte values, so a lost or swapped byte shows. The pattern
  // also overwrites both markers, which setImage() takes as they come.
  for (int i = 0; i < 70; ++i) in[i] = static_cast<std::uint8_t>(0x11 + 7 * i);
  MSG m;
  m.setImage(in);
  std::uint8_t out[70];
  m.getImage(out);
  EXPECT_EQ(0, std::memcmp(in, out, 70));

  // The fields land where the layout puts them, little-endian.
  MSG k;
  k.tid = 0x01020304;
  k.tseq = -2;
  k.life.tv_sec = 0x0a0b0c0d;
  k.returncode = 9;
  k.hw.length = 0x1234;
  k.hw.seqnum = 0xdeadbeef;
  k.hw.loc = loc_id_t(0x55667788);
  k.hw.msgtype = 92;
  k.hw.id = 5;
  k.getImage(out);
  EXPECT_EQ(out[8], 0x04);
  EXPECT_EQ(out[11], 0x01);
  EXPECT_EQ(out[12], 0xfe);
  EXPECT_EQ(out[13], 0xff);
  EXPECT_EQ(out[28], 0x0d);
  EXPECT_EQ(out[36], 9);
  // The header starts at byte 40 of the image, so the second number is the offset inside the
  // header.
  EXPECT_EQ(out[40 + 6], 0x34);
  EXPECT_EQ(out[40 + 7], 0x12);
  EXPECT_EQ(out[40 + 14], 0xef);
  EXPECT_EQ(out[40 + 17], 0xde);
  EXPECT_EQ(out[40 + 18], 0x88);
  EXPECT_EQ(out[40 + 26], 92);
  EXPECT_EQ(out[40 + 27], 5);

  // Through a frame buffer and back into another object of the class.
  HW_MSG a;
  a.setImage(in);
  // The length has to be set again after setImage(): the pattern puts 0x53 and 0x5a there, which
  // reads as 0x5a53, or 23123. That is more than the 4096-byte record, so toXfer() would clip and
  // return -1.
  a.hw.length = 3;
  a.hs.payload[0] = 7;
  a.hs.payload[2] = 9;
  XFER_MSG x;
  ASSERT_EQ(a.toXfer(x), 0);
  HW_MSG b;
  ASSERT_EQ(b.fromXfer(x), 0);
  std::uint8_t ia[70], ib[70];
  a.getImage(ia);
  b.getImage(ib);
  EXPECT_EQ(0, std::memcmp(ia, ib, 70));
  // Just the first three bytes are compared, as the length of 3 covers no more.
  EXPECT_EQ(0, std::memcmp(a.hs.payload, b.hs.payload, 3));
}

TEST(MsgRecord, HeaderWireBytesAreLittleEndianAtTheirOffsets) {
  HW_HDR h;
  h.major = 0x40;
  h.minor = 'R';
  h.length = 0x0102;
  h.vport = 0x0a0b0c0d;
  h.cageid = 3;
  h.seqnum = 0x11223344;
  h.loc = loc_id_t(0x55667788);
  h.ip = 0x0100007f;
  h.msgtype = 3;
  h.id = 8;
  h.user1 = 0xaa;
  h.user2 = 0xbb;
  std::uint8_t w[30];
  h.toWire(w);
  // The test never sets the marker, so the first four bytes come from the header's default.
  const std::uint8_t expect[30] = {0xab, 0xab, 0xab, 0xab, 0x40, 'R',  0x02, 0x01, 0x0d, 0x0c,
                                   0x0b, 0x0a, 3,    0,    0x44, 0x33, 0x22, 0x11, 0x88, 0x77,
                                   0x66, 0x55, 0x7f, 0,    0,    1,    3,    8,    0xaa, 0xbb};
  EXPECT_EQ(0, std::memcmp(w, expect, 30));
  HW_HDR back;
  back.fromWire(w);
  std::uint8_t w2[30];
  back.toWire(w2);
  EXPECT_EQ(0, std::memcmp(w, w2, 30));
}

TEST(MsgRecord, PayloadCopiesAreClippedToTheRecordWithCode9) {
  LogCapture log;
  std::uint8_t big[2000];
  // The values count up and wrap at 256, so big[i] equals i % 256.
  std::iota(big, big + sizeof(big), 0);

  BPA_MSG bpa;
  EXPECT_EQ(bpa.setPayload(big, 200), 0);
  EXPECT_EQ(bpa.returncode, 0);
  EXPECT_EQ(bpa.setPayload(big, sizeof(big)), -1);
  EXPECT_EQ(bpa.returncode, 9);
  // Two bytes come before b in this record, so b[255] is byte 257, the last of the 258. Its value
  // of 257 % 256 = 1 shows that the clipped copy still filled the record to its end.
  EXPECT_EQ(+bpa.bpa.b[255], big[257]);
  EXPECT_TRUE(log.contains("ERROR: "));

  // An offset at or beyond the end copies nothing.
  DCA_MSG dca;
  // The third argument is the offset in the record. 131 is the size of the record, so there is no
  // room even for one byte.
  EXPECT_EQ(dca.setPayload(big, 1, 131), -1);
  EXPECT_EQ(dca.returncode, 9);
  EXPECT_EQ(dca.setPayload(big, 1, 1000), -1);

  // A frame whose length passes the class's record.
  XFER_MSG x;
  x.hw.length = 2000;
  std::memcpy(x.payload, big, sizeof(big));
  CSP_MSG csp;
  EXPECT_EQ(csp.fromXfer(x), -1);
  EXPECT_EQ(csp.returncode, 9);
  // b[255] is the last byte of the 264-byte record: the part of the 2000 bytes that fits is copied
  // although the call fails.
  EXPECT_EQ(+csp.csp.b[255], big[263]);

  // A header length that passes the record is clipped in the frame too.
  CSP_ASYNC_MSG attn;
  attn.hw.length = 100;
  XFER_MSG out;
  EXPECT_EQ(attn.toXfer(out), -1);
  // The frame must state the length it really carries, so its header says 44 and not 100.
  EXPECT_EQ(+out.hw.length, 44);
  EXPECT_EQ(attn.returncode, 9);
}

TEST(MsgRecord, ByteHelpers) {
  EXPECT_EQ(countbits(0xFF), 8);
  EXPECT_EQ(countbits(0x00), 0);
  EXPECT_EQ(countbits(0x81), 2);
  const unsigned int dev[] = {2, 3, 6, 7, 8, 9, 12, 13};
  for (unsigned int c = 0; c < 8; ++c) EXPECT_EQ(MSG::ChipToDev(c), dev[c]);
  // Chips run from 0 to 7; a number past them gives 0.
  EXPECT_EQ(MSG::ChipToDev(8), 0u);

  unsigned int i = 0x01020304;
  membits::int2(i);
  EXPECT_EQ(i, 0x04030201u);
  unsigned short s = 0x0102;
  membits::ushort2(s);
  EXPECT_EQ(s, 0x0201);
  unsigned long long h = 0x0102030405060708ull;
  membits::huge2(h);
  EXPECT_EQ(h, 0x0807060504030201ull);
  membits mb;
  mb.l = 0;
  mb.c[0] = 1;
  mb.c[3] = 4;
  mb.int2();
  EXPECT_EQ(mb.c[0], 4);
  EXPECT_EQ(mb.c[3], 1);
  unsigned char a = 1, b = 2;
  membits::swapc(a, b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
}

TEST(MsgRecord, LocationWordFields) {
  loc_id_t l = loc_id_t::make(0x123, 0x45, 6, SMA, 1, 5);
  // From the lowest bit: chip at 0, uid at 4, frame at 12, type at 24, plane at 28, network at 29.
  EXPECT_EQ(+l.word, (5u << 29) | (1u << 28) | (1u << 24) | (0x123u << 12) | (0x45u << 4) | 6u);
  EXPECT_EQ(l.frame(), 0x123u);
  EXPECT_EQ(l.uid(), 0x45u);
  EXPECT_EQ(l.chip(), 6u);
  EXPECT_EQ(l.type(), 1u);
  EXPECT_EQ(l.plane(), 1u);
  EXPECT_EQ(l.network(), 5u);
  // The text is decimal: frame 0x123 is 291 and uid 0x45 is 69.
  EXPECT_EQ(l.str(), "f291-69");
  l.setUid(0x1ff);  // only the field's width is kept
  EXPECT_EQ(l.uid(), 0xffu);
  // The ninth bit of 0x1ff must not spill into the frame, which starts right above the uid.
  EXPECT_EQ(l.frame(), 0x123u);
}

TEST(MsgRecord, RecordsWithOwnWireFormRoundTrip) {
  std::uint8_t w[72];
  for (int i = 0; i < 72; ++i) w[i] = static_cast<std::uint8_t>(i + 1);
  SmaLinkInfo e;
  e.fromWire(w);
  // This record travels high byte first: bytes 1, 2, 3, 4 read as 0x01020304. mac0a starts at byte
  // 8 and physid at byte 64.
  EXPECT_EQ(e.smadevice, 0x01020304u);
  EXPECT_EQ(e.mac0a, 0x090a0b0c0d0e0f10ull);
  EXPECT_EQ(e.physid, 0x41424344u);
  std::uint8_t w2[72];
  e.toWire(w2);
  EXPECT_EQ(0, std::memcmp(w, w2, 72));

  MP_Regs_Cmd_t r;
  EXPECT_EQ(r.isValid, 1);
  EXPECT_EQ(r.chipSelectMode, 1);
  EXPECT_EQ(r.cmd, 0);
  EXPECT_EQ(r.chipID, 0u);
  EXPECT_EQ(r.regval, 0u);
  r.setCmd(1);
  r.setAddr(0x0A0B0C0D);
  r.regval = 0x1122334455667788ull;
  std::uint8_t m[32];
  r.toWire(m);
  EXPECT_EQ(m[1], 1);
  EXPECT_EQ(m[8], 0x0A);
  EXPECT_EQ(m[16], 0x11);
  MP_Regs_Cmd_t c;
  c = r;
  EXPECT_EQ(c.SCOMaddr, 0x0A0B0C0Du);
  EXPECT_EQ(c.regval, r.regval);

  // Unlike the two records above, this one goes low byte first, with epmask at byte 2 and scn_low
  // at byte 4.
  DCAscratch d;
  d.nw_pl = 0x21;
  d.epmask = 0x8001;
  d.scn_low = 0x0203;
  std::uint8_t s[32];
  d.toWire(s);
  EXPECT_EQ(s[2], 0x01);  // low byte first
  EXPECT_EQ(s[3], 0x80);
  EXPECT_EQ(s[4], 0x03);
  DCAscratch d2;
  d2.fromWire(s);
  EXPECT_EQ(d2.epmask, 0x8001);
  EXPECT_EQ(d2.scn_low, 0x0203);
}
