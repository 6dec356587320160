// The service-processor request builders, frame by frame: header and
// payload bytes of every request kind, the slice offsets of the route and
// path tables, SCOM records in their wire order, and the requests that come
// back at once (backup console, no port, arguments that do not fit).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CSP_MSG.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PktLib.h"
#include "QueueDrain.h"
#include "Transport.h"
#include "TransportLink.h"
#include "XferLib.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every PktLib in this suite is built with this queue number. It appears as byte 27 of each
// expected header, and a request the builder refuses comes back on the same queue.
constexpr int kQ = ROUTE_MSGQ;
// Written little-endian at header offset 22, so the frame holds the bytes 7f 00 00 01, the
// loopback address in network order.
constexpr std::uint32_t kIp = 0x0100007f;

using orvtest::drain;

// The frame the transport would write: the 30-byte header, then `length`
// payload bytes.
Bytes frameOf(const MSG& m) {
  // The conversion runs first because both the header and the payload are read from the converted
  // copy. The payload size comes from that copy's own length field, so a wrong length shows up as
  // a frame of the wrong size and not only as two wrong header bytes.
  XFER_MSG x;
  m.toXfer(x);
  // The buffer needs its full header size before toWire writes through the raw pointer. The
  // payload is then appended behind it.
  Bytes out(HW_HDR::kSize);
  x.hw.toWire(out.data());
  out.insert(out.end(), x.payload, x.payload + x.hw.length);
  return out;
}

// The expected frame of a CSP request to `loc`, built from the wire rules
// by hand: little-endian header, then funcid 0x80, four zero bytes, command,
// resource, opcode and the data bytes.
Bytes expectedFrame(std::uint8_t type, loc_id_t loc, std::uint32_t vport, Bytes op,
                    const Bytes& data, std::uint8_t user1 = 0, std::uint8_t user2 = 0) {
  // Starting from zeros makes the header bytes that are not set below, such as 13 to 17, part of
  // the check: the builder must leave them zero.
  Bytes f(HW_HDR::kSize, 0);
  orv::putLe32(f.data(), HW_HDR_START);
  f[4] = 0x40;
  f[5] = 0x57;
  // The 8 stands for the five fixed payload bytes plus three bytes of op. The size of op is not
  // looked at, so each caller must pass exactly three. With two data bytes, as in the "raw with
  // data" case, the length is 10.
  orv::putLe16(f.data() + 6, static_cast<std::uint16_t>(8 + data.size()));
  orv::putLe32(f.data() + 8, vport);
  // The location appears twice in the header: the low byte of its uid here, and the whole 32-bit
  // word at offset 18.
  f[12] = static_cast<std::uint8_t>(loc.uid());
  orv::putLe32(f.data() + 18, loc.word);
  orv::putLe32(f.data() + 22, kIp);
  f[26] = type;
  f[27] = kQ;
  f[28] = user1;
  f[29] = user2;
  Bytes payload{0x80, 0, 0, 0, 0};
  payload.insert(payload.end(), op.begin(), op.end());
  payload.insert(payload.end(), data.begin(), data.end());
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// Joins the parts in the order given, so an expected payload can be written field by field in wire
// order.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Numbers inside the payload go out high byte first, while the header fields in expectedFrame go
// out low byte first. Most expected data below depends on keeping the two apart.
Bytes be32(std::uint32_t v) {
  Bytes b(4);
  orv::putBe32(b.data(), v);
  return b;
}
// Eight bytes that name the adapter device, with the device number last. It takes the device, not
// the chip: the cases below use 7 for chip 3 and 3 for chip 1.
Bytes selector(std::uint8_t dev) { return {1, 0, 0, 0, 0, 0, 0, dev}; }

// Runs one builder call at a time and sorts the outcome by queue. An accepted request reaches the
// link's wait queue through QueueRequests, and a refused one is on kQ as soon as the builder
// returns. The role flag and kQ outlive a single test, so both are reset before and after each
// one.
class CspBuilders : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_Glob::setSNM(true);
    drain(link.waitQueue());
    drain(kQ);
  }
  // The backup test switches the role to false. Restoring it here keeps later tests in the process
  // from having their master-only requests refused.
  void TearDown() override {
    ORV_Glob::setSNM(true);
    drain(link.waitQueue());
    drain(kQ);
  }

  // The one request the builder appended (queued and taken back).
  std::unique_ptr<MSG> built(const std::function<void(PktLib&)>& build) {
    // The order matters: Pending has to be read before QueueRequests, which hands the request over
    // to the link. Only after that can it be taken from the wait queue.
    PktLib p(kQ, link);
    build(p);
    EXPECT_EQ(p.Pending(), 1u);
    p.QueueRequests(0);
    auto out = drain(link.waitQueue());
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(drain(kQ).empty()) << "nothing answered at once";
    // The expectations above do not stop the test, so an empty queue is still possible here. It
    // then yields a null pointer instead of a read of front() on an empty vector.
    return out.empty() ? nullptr : std::move(out.front());
  }

  // The request the builder handed back at once, with its code.
  std::unique_ptr<MSG> refused(const std::function<void(PktLib&)>& build) {
    // QueueRequests is left out on purpose: the answer must already be on kQ when the builder
    // returns, with nothing pending and nothing on the link.
    PktLib p(kQ, link);
    build(p);
    EXPECT_EQ(p.Pending(), 0u);
    auto out = drain(kQ);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(drain(link.waitQueue()).empty());
    return out.empty() ? nullptr : std::move(out.front());
  }

  // GoogleTest creates a new fixture object for each test, so each test also gets its own link and
  // wait queue.
  Transport link{kIp};  // the frames carry its address
};

// Builders that take no port are expected to put the frame number in the vport field, which is why
// most expected frames below carry vport 3.
const loc_id_t kCec = loc_id_t::make(3, 5);          // frame 3, cage 5
const loc_id_t kAdapter3 = loc_id_t::make(3, 5, 3);  // adapter chip 3: device 7

// The byte values differ within and between the two blocks, so a swapped, shifted or shortened
// copy changes the frame.
const std::uint8_t kBlk8[8] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};
const std::uint8_t kBlk24[24] = {0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7,
                                 0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf,
                                 0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7};
// Vector copies of the same bytes for the expected side. The builders are given the raw arrays.
const Bytes kB8(kBlk8, kBlk8 + 8);
const Bytes kB24(kBlk24, kBlk24 + 24);

TEST_F(CspBuilders, FramesByteForByte) {
  struct Case {
    const char* name;
    std::function<void(PktLib&)> build;
    Bytes expected;
  };
  const loc_id_t a = kAdapter3;
  // Each entry pairs a builder call with type, location, port, the three op bytes, data and the
  // two user bytes. Numbers in the data are spelled out by hand: 1800 is 0x0708 and becomes 0, 0,
  // 7, 8. The verify cases show what the flags do. With flags 0, VerifyLink keeps 0x5a and sends
  // zeros for the rest, both blocks included, without shortening the frame. With flags 3,
  // VerifyLinkData still sends both blocks but zeros the two number fields.
  const Case cases[] = {
      {"link info", [&](PktLib& p) { p.GetSmaLinkInfo(kCec); },
       expectedFrame(80, kCec, 3, {1, 7, 0x18}, {})},
      {"raw equals link info but for its type",
       [&](PktLib& p) { p.CspRaw(kCec, {1, 7, 0x18}); },
       expectedFrame(4, kCec, 3, {1, 7, 0x18}, {})},
      {"raw with data", [&](PktLib& p) { p.CspRaw(kCec, {2, 3, 4, 9, 8}); },
       expectedFrame(4, kCec, 3, {2, 3, 4}, {9, 8})},
      {"code level", [&](PktLib& p) { p.CspGet(kCec, 4, 1, 2); },
       expectedFrame(4, kCec, 3, {1, 1, 2}, {})},
      {"read event note", [&](PktLib& p) { p.ReadEventNote(kCec); },
       expectedFrame(96, kCec, 3, {1, 1, 0x17}, {})},
      {"orv info", [&](PktLib& p) { p.GetOrvInfo(kCec); },
       expectedFrame(81, kCec, 3, {1, 7, 0x28}, {})},
      {"mtms with a port", [&](PktLib& p) { p.GetCECMTMS(kCec, 5); },
       expectedFrame(93, kCec, 5, {1, 1, 3}, {})},
      {"location code with a port", [&](PktLib& p) { p.GetCECLocationCode(kCec, 9); },
       expectedFrame(94, kCec, 9, {1, 1, 4}, {})},
      {"event note", [&](PktLib& p) { p.GetEventNote(kCec); },
       expectedFrame(95, kCec, 3, {1, 1, 0x16}, {})},
      {"orv get event", [&](PktLib& p) { p.OrvGetEvent(kCec); },
       expectedFrame(115, kCec, 3, {1, 1, 0x46}, {})},
      {"event note settings", [&](PktLib& p) { p.EventNoteSettings(kCec, 0x01020304, 0xa0b0c0d0); },
       expectedFrame(104, kCec, 3, {2, 1, 0x16}, cat({be32(0x01020304), be32(0xa0b0c0d0)}))},
      {"orv set event", [&](PktLib& p) { p.OrvSetEvent(kCec, 0x11, 0x22); },
       expectedFrame(116, kCec, 3, {2, 1, 0x46}, cat({be32(0x11), be32(0x22)}))},
      {"clear note sends the constant event byte",
       [&](PktLib& p) { p.ClearNoteEvent(kCec, 0x1234, 0x55); },
       expectedFrame(105, kCec, 3, {2, 1, 0x17}, {0x12, 0x34, 0x08})},
      {"system information", [&](PktLib& p) { p.GetCspSysInfo(kCec, 0xa0000000); },
       expectedFrame(113, kCec, 3, {1, 1, 0x50}, {0, 1, 0, 0, 0xa0, 0, 0, 0})},
      {"time of day", [&](PktLib& p) { p.GetCECTOD(kCec); },
       expectedFrame(119, kCec, 3, {1, 1, 0x1a}, {})},
      {"poll frequency", [&](PktLib& p) { p.GetPollFreq(kCec); },
       expectedFrame(118, kCec, 3, {1, 1, 0x23}, {})},
      {"trace log", [&](PktLib& p) { p.GetTraceLog(kCec, 0x42); },
       expectedFrame(117, kCec, 3, {1, 1, 0x40}, {}, 0x42)},
      {"ipl delay", [&](PktLib& p) { p.SetIplDelay(kCec, 7); },
       expectedFrame(120, kCec, 3, {2, 1, 0x47}, {7})},
      {"get frame number keeps the port", [&](PktLib& p) { p.GetFrameNumber(kCec, 0x77); },
       expectedFrame(101, kCec, 0x77, {1, 9, 2}, {})},
      {"set frame number", [&](PktLib& p) { p.SetFrameNumber(kCec, 0x77, 0x0102); },
       expectedFrame(102, kCec, 0x77, {2, 9, 2}, {0x01, 0x02})},
      {"adapter vpd", [&](PktLib& p) { p.GetSmaVpd(a); },
       expectedFrame(82, a, 3, {1, 7, 0x24}, selector(7))},
      {"begin download", [&](PktLib& p) { p.CspBeginDownload(kCec, 1800, 0x31, 0x32); },
       expectedFrame(111, kCec, 3, {1, 7, 0x51}, {0, 0, 0x07, 0x08}, 0x31, 0x32)},
      {"end download", [&](PktLib& p) { p.CspEndDownload(kCec); },
       expectedFrame(112, kCec, 3, {1, 7, 0x52}, {})},
      {"reset adapter", [&](PktLib& p) { p.ResetSma(loc_id_t::make(3, 5, 1), 9); },
       expectedFrame(107, loc_id_t::make(3, 5, 1), 3, {6, 7, 0x16}, cat({selector(3), {9}}))},
      {"receive service packet", [&](PktLib& p) { p.ReceiveServicePacket(a); },
       expectedFrame(108, a, 3, {1, 7, 0x1a}, selector(7))},
      {"send service packet puts v low byte first",
       [&](PktLib& p) { p.SendServicePacket(a, 0x5a, 0x1234, kBlk8, kBlk24); },
       expectedFrame(109, a, 3, {6, 7, 0x1a}, cat({selector(7), {0x5a, 0, 0x34, 0x12}, kB8, kB24}))},
      {"verify link with every field puts v high byte first",
       [&](PktLib& p) { p.VerifyLink(a, 0x5a, 0x1234, 0x0f, 0x66, kBlk8, kBlk24); },
       expectedFrame(110, a, 3, {2, 7, 0x25},
                     cat({selector(7), {0x5a, 0, 0, 0, 0x12, 0x34, 0x0f, 0x66}, kB8, kB24}))},
      {"verify link sends only the flagged fields",
       [&](PktLib& p) { p.VerifyLink(a, 0x5a, 0x1234, 0x00, 0x66, kBlk8, kBlk24); },
       expectedFrame(110, a, 3, {2, 7, 0x25},
                     cat({selector(7), {0x5a, 0, 0, 0, 0, 0, 0, 0}, Bytes(32, 0)}))},
      {"verify link data in 32-bit words",
       [&](PktLib& p) { p.VerifyLinkData(a, 0x5a, 0x1234, 0x0f, 0x66, kBlk8, kBlk24); },
       expectedFrame(121, a, 3, {6, 7, 0x53},
                     cat({selector(7), be32(0x5a), be32(0x1234), be32(0x0f), be32(0x66), kB8,
                          kB24}))},
      {"verify link data: v and c only when flagged",
       [&](PktLib& p) { p.VerifyLinkData(a, 0x5a, 0x1234, 0x03, 0x66, kBlk8, kBlk24); },
       expectedFrame(121, a, 3, {6, 7, 0x53},
                     cat({selector(7), be32(0x5a), be32(0), be32(0x03), be32(0), kB8, kB24}))},
      {"open for read", [&](PktLib& p) { p.OpenReadTable(a, 5, 0x21); },
       expectedFrame(85, a, 3, {1, 8, 0x1b}, be32(5), 0x21)},
      {"file size", [&](PktLib& p) { p.GetFilesize(a, 4); },
       expectedFrame(87, a, 3, {1, 8, 0x1d}, be32(4))},
      {"error files", [&](PktLib& p) { p.GetSmaErrors(a, 2); },
       expectedFrame(88, a, 3, {1, 8, 0x28}, {2})},
      {"close", [&](PktLib& p) { p.CloseTableEntries(a, 5, 1, 0x41, 0x42); },
       expectedFrame(91, a, 3, {6, 8, 0x1b}, cat({be32(5), {1}}), 0x41, 0x42)},
  };
  for (const Case& c : cases) {
    auto m = built(c.build);
    // This has to be an ASSERT because frameOf dereferences the message. The comparison below is
    // an EXPECT, so one wrong frame does not hide the remaining cases.
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(frameOf(*m), c.expected) << c.name;
  }
}

// Tables 5 and 6 are shared out between the chips, so the offset sent is chip times slice size
// plus the given offset. The slice is 0x8000 for table 5 (chip 3, offset 0 gives 98304) and 0x2000
// for table 6 (chip 2, offset 4 gives 0x4004). The bit 0x8000 in the table number does not change
// the slice, as 0x8005 shows. Tables 3, 4 and 7 pass the offset through.
TEST_F(CspBuilders, TableOffsetsFollowTheAdapterSlices) {
  struct Case {
    std::uint32_t table;
    unsigned chip;
    std::uint32_t offset;
    std::uint32_t real;
  } cases[] = {
      {5, 3, 0, 98304},        {6, 3, 0, 24576},   {3, 3, 0, 0},         {4, 7, 0x10, 0x10},
      {0x8005, 1, 0x10, 0x8010}, {0x8006, 2, 4, 0x4004}, {5, 0, 0x40, 0x40}, {7, 5, 8, 8},
  };
  for (const Case& c : cases) {
    const loc_id_t loc = loc_id_t::make(3, 5, c.chip);
    auto open = built([&](PktLib& p) { p.OpenWriteTable(loc, c.table, c.offset, 0x1000, 0x81, 1, 2); });
    EXPECT_EQ(frameOf(*open),
              expectedFrame(86, loc, 3, {1, 8, 0x1c},
                            cat({be32(c.table), be32(c.real), be32(0x1000), {0x81}}), 1, 2))
        << "table " << c.table << " chip " << c.chip;
    // The message object keeps the translated offset beside the table number. The number stays as
    // the caller gave it, so 0x8005 is not reduced to 5.
    auto* ow = dynamic_cast<OpenWriteTable_MSG*>(open.get());
    ASSERT_NE(ow, nullptr);
    EXPECT_EQ(ow->realoffset, c.real);
    EXPECT_EQ(ow->fileid, c.table);

    // A read translates its offset just as the open does, and the length of 64 follows it
    // unchanged.
    auto read = built([&](PktLib& p) { p.ReadTableEntries(loc, c.table, c.offset, 64, 3); });
    EXPECT_EQ(frameOf(*read), expectedFrame(89, loc, 3, {1, 8, 0x19},
                                            cat({be32(c.table), be32(c.real), be32(64)}), 3));
    auto* rd = dynamic_cast<ReadTableEntries_MSG*>(read.get());
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->realoffset, c.real);

    // A write sends its offset as given.
    const std::uint8_t data[4] = {9, 8, 7, 6};
    // For table 5, chip 3 and offset 0 the frame therefore holds 0 here, where the open and the
    // read above hold 98304.
    auto write = built([&](PktLib& p) { p.WriteTableEntries(loc, c.table, c.offset, 4, data, 4, 5); });
    EXPECT_EQ(frameOf(*write),
              expectedFrame(90, loc, 3, {6, 8, 0x19},
                            cat({be32(c.table), be32(c.offset), be32(4), {9, 8, 7, 6}}), 4, 5));
  }
}

// Builds one 32-byte record: a leading 1, access at byte 1, mode at byte 3, then chip and address
// as 32-bit and data and mask as 64-bit numbers, high byte first. Bytes 2 and 12 to 15 stay zero,
// which puts the data at offset 16.
Bytes scomRecord(std::uint8_t access, std::uint8_t mode, std::uint32_t chip, std::uint32_t addr,
                 std::uint64_t data, std::uint64_t mask) {
  Bytes r(32, 0);
  r[0] = 1;
  r[1] = access;
  r[3] = mode;
  orv::putBe32(r.data() + 4, chip);
  orv::putBe32(r.data() + 8, addr);
  orv::putBe64(r.data() + 16, data);
  orv::putBe64(r.data() + 24, mask);
  return r;
}

TEST_F(CspBuilders, ScomSingleRecordForms) {
  const std::uint64_t d = 0x0102030405060708ull, k = 0xf0f0f0f00f0f0f0full;
  struct Case {
    const char* name;
    std::uint8_t access;
    Bytes record;
  } cases[] = {
      {"read sends neither data nor mask", 0, scomRecord(0, 1, 7, 0xabcd, 0, 0)},
      {"write sends the data", 1, scomRecord(1, 1, 7, 0xabcd, d, 0)},
      {"write under mask sends both", 2, scomRecord(2, 1, 7, 0xabcd, d, k)},
  };
  for (const Case& c : cases) {
    // Every case passes the same data and mask, so the zeros expected for access 0 and 1 show that
    // the builder itself leaves out what the access does not use. The chip in the record is 7, the
    // device number of kAdapter3, not its chip number 3.
    auto m = built([&](PktLib& p) { p.AccessSCOMRegister(kAdapter3, c.access, 0xabcd, d, k, 6, 7); });
    // The second of the four bytes ahead of the record is the record count. It is 1 here and 21 in
    // the list test.
    EXPECT_EQ(frameOf(*m), expectedFrame(92, kAdapter3, 3, {1, 1, 0x28},
                                         cat({{0, 1, 0, 0}, c.record}), 6, 7))
        << c.name;
  }
  // The byte form copies data and mask in the order given.
  const std::uint8_t bd[8] = {8, 7, 6, 5, 4, 3, 2, 1}, bk[8] = {1, 1, 2, 2, 3, 3, 4, 4};
  auto m = built([&](PktLib& p) { p.AccessSCOMRegister(kAdapter3, 2, 0xabcd, bd, bk, 0, 0); });
  const Bytes f = frameOf(*m);
  // The record ends the frame and its last 16 bytes are data, then mask, so this slice holds just
  // those two fields.
  EXPECT_EQ(Bytes(f.end() - 16, f.end()), (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 1, 1, 2, 2, 3, 3, 4, 4}));
  // 30 header bytes, then a payload of 8 fixed bytes, 4 count bytes and one 32-byte record, which
  // makes 44.
  EXPECT_EQ(f.size(), 30u + 44u);
}

// Makes n records that all differ. The command cycles through 0, 1 and 2, and chip, address, value
// and mask change with the index, so a record out of place is noticed. Record 4, for example, has
// command 1, chip 4 and address 0x104.
std::vector<MP_Regs_Cmd_t> scomList(std::size_t n) {
  std::vector<MP_Regs_Cmd_t> list(n);
  for (std::size_t i = 0; i < n; ++i) {
    list[i].setCmd(static_cast<unsigned char>(i % 3));
    list[i].chipSelectMode = SLCT_ENUM;
    list[i].chipID = static_cast<std::uint32_t>(i);
    list[i].setAddr(0x100 + static_cast<unsigned>(i));
    list[i].regval = 0x1111000000000000ull + i;
    list[i].dataMask = 0xff00ull << i;
  }
  return list;
}

TEST_F(CspBuilders, ScomListOfTwentyOneRecords) {
  const auto list = scomList(21);
  auto m = built([&](PktLib& p) { p.AccessSCOMRegister(kCec, list, 1, 2); });
  // 8 fixed bytes, 4 count bytes and 21 records of 32 bytes make 684. The unary plus yields a
  // plain promoted value, so the macro does not bind a reference to the header field.
  EXPECT_EQ(+m->hw.length, 684);
  Bytes data{0, 21, 0, 0};
  // Unlike the single-record form, the list sends data and mask as given for each record,
  // including those made with setCmd(0).
  for (const MP_Regs_Cmd_t& r : list)
    data = cat({data, scomRecord(r.cmd, r.chipSelectMode, r.chipID, r.SCOMaddr, r.regval, r.dataMask)});
  EXPECT_EQ(frameOf(*m), expectedFrame(92, kCec, 3, {1, 1, 0x28}, data, 1, 2));
  auto* s = dynamic_cast<SCOMRegister_MSG*>(m.get());
  ASSERT_NE(s, nullptr);
  // The message keeps the whole list after the frame is built, whereas the refused list in the
  // next test comes back empty.
  EXPECT_EQ(s->scomlist.size(), 21u);
}

TEST_F(CspBuilders, ArgumentsThatDoNotFitComeBackWithCode10) {
  // 22 records are one more than the longest list accepted above.
  auto list = refused([](PktLib& p) { p.AccessSCOMRegister(kCec, scomList(22), 0, 0); });
  EXPECT_EQ(list->returncode, MSG_PARAM_ERR);
  // The refused message has the length of a request without records: 8 fixed bytes plus the 4
  // count bytes.
  EXPECT_EQ(+list->hw.length, 12);
  EXPECT_TRUE(dynamic_cast<SCOMRegister_MSG*>(list.get())->scomlist.empty());

  // Two bytes are too few, because a raw request must at least hold command, resource and opcode.
  EXPECT_EQ(refused([](PktLib& p) { p.CspRaw(kCec, {1, 7}); })->returncode, MSG_PARAM_ERR);
  EXPECT_EQ(refused([](PktLib& p) { p.CspRaw(kCec, Bytes(1404, 1)); })->returncode,
            MSG_PARAM_ERR);
  // The longest raw request: five fixed bytes plus 1403 given ones reach a length of 1408. The
  // 1404 bytes refused above would make 1409.
  auto longest = built([](PktLib& p) { p.CspRaw(kCec, Bytes(1403, 1)); });
  EXPECT_EQ(+longest->hw.length, 1408);

  // A write has 8 fixed bytes and 12 bytes for table, offset and length ahead of its data. 1389
  // data bytes would come to 1409, one more than the 1408 reached by the longest accepted write
  // below.
  const Bytes big(1389, 0x5a);
  auto w = refused([&](PktLib& p) { p.WriteTableEntries(kAdapter3, 4, 0, 1389, big.data(), 0, 0); });
  EXPECT_EQ(w->returncode, MSG_PARAM_ERR);
  // A null data pointer with a length of 8 is refused as a bad argument, although the length alone
  // would fit.
  EXPECT_EQ(refused([](PktLib& p) { p.WriteTableEntries(kAdapter3, 4, 0, 8, nullptr, 0, 0); })
                ->returncode,
            MSG_PARAM_ERR);
  Bytes words(1388);
  // Neighbouring bytes differ and the pattern repeats only after 256 of them, so a block copied to
  // the wrong place or cut short shows in the comparison.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto fits = built([&](PktLib& p) { p.WriteTableEntries(kAdapter3, 4, 0, 1388, words.data(), 0, 0); });
  EXPECT_EQ(+fits->hw.length, 1408);
  EXPECT_EQ(frameOf(*fits),
            expectedFrame(90, kAdapter3, 3, {6, 8, 0x19}, cat({be32(4), be32(0), be32(1388), words})))
      << "the longest write, its words held apart from the answer's record";
}

// Port 0 makes the builder look up the port by frame and cage. Frame 40, cage 9 has no entry, so
// the request is refused as a port that is down and not as a bad argument.
TEST_F(CspBuilders, IdentityRequestsWithoutAPortAskThePortTable) {
  auto none = refused([](PktLib& p) { p.GetCECMTMS(loc_id_t::make(40, 9), 0); });
  EXPECT_EQ(none->returncode, MSG_VPORT_DOWN);
  EXPECT_EQ(refused([](PktLib& p) { p.GetCECLocationCode(loc_id_t::make(40, 9), 0); })->returncode,
            MSG_VPORT_DOWN);

  // Adds a port for frame 41, cage 2. The same two calls with port 0 are now accepted and carry
  // 0x4242 in the header instead of the frame number.
  orvtest::addCspPort(link, 0x4242, 41, 2);
  auto found = built([](PktLib& p) { p.GetCECMTMS(loc_id_t::make(41, 2), 0); });
  EXPECT_EQ(+found->hw.vport, 0x4242);
  auto lc = built([](PktLib& p) { p.GetCECLocationCode(loc_id_t::make(41, 2), 0); });
  EXPECT_EQ(+lc->hw.vport, 0x4242);
}

TEST_F(CspBuilders, BackupRefusesOnlyWhatChangesHardware) {
  ORV_Glob::setSNM(false);
  const std::uint8_t data[4] = {1, 2, 3, 4};
  // Single SCOM accesses are judged by their access code, and 1 and 2 are refused. A list is
  // refused whatever it holds: scomList(1) has one record with command 0, which the single form
  // below may send. Opening a table for writing and closing it are refused along with the write
  // itself.
  const std::function<void(PktLib&)> masterOnly[] = {
      [](PktLib& p) { p.AccessSCOMRegister(kAdapter3, 1, 0x10, 5, 0, 0, 0); },
      [](PktLib& p) { p.AccessSCOMRegister(kAdapter3, 2, 0x10, 5, 1, 0, 0); },
      [](PktLib& p) { p.AccessSCOMRegister(kAdapter3, scomList(1), 0, 0); },
      [](PktLib& p) { p.OpenWriteTable(kAdapter3, 5, 0, 16, 0x80, 0, 0); },
      [&](PktLib& p) { p.WriteTableEntries(kAdapter3, 5, 0, 4, data, 0, 0); },
      [](PktLib& p) { p.CloseTableEntries(kAdapter3, 5, 1, 0, 0); },
      [](PktLib& p) { p.EventNoteSettings(kCec, 1, 2); },
      [](PktLib& p) { p.OrvSetEvent(kCec, 1, 2); },
      [](PktLib& p) { p.ClearNoteEvent(kCec, 1, 2); },
      [](PktLib& p) { p.SetIplDelay(kCec, 1); },
      [](PktLib& p) { p.SetFrameNumber(kCec, 3, 4); },
      [](PktLib& p) { p.ResetSma(kAdapter3, 0); },
  };
  for (std::size_t i = 0; i < std::size(masterOnly); ++i)
    EXPECT_EQ(refused(masterOnly[i])->returncode, MSG_NOT_SNM) << "case " << i;

  // The builder still accepts these in the backup role. A SCOM access with code 0 passes although
  // a data value is given, and so do starting a download and sending a service packet.
  const std::function<void(PktLib&)> anyConsole[] = {
      [](PktLib& p) { p.AccessSCOMRegister(kAdapter3, 0, 0x10, 5, 0, 0, 0); },
      [](PktLib& p) { p.OpenReadTable(kAdapter3, 5, 0); },
      [](PktLib& p) { p.ReadTableEntries(kAdapter3, 5, 0, 16, 0); },
      [](PktLib& p) { p.GetFilesize(kAdapter3, 5); },
      [](PktLib& p) { p.GetSmaLinkInfo(kCec); },
      [](PktLib& p) { p.CspBeginDownload(kCec, 300, 0, 0); },
      [](PktLib& p) { p.SendServicePacket(kAdapter3, 0, 0, kBlk8, kBlk24); },
  };
  for (std::size_t i = 0; i < std::size(anyConsole); ++i)
    EXPECT_NE(built(anyConsole[i]), nullptr) << "case " << i;

  // Bad arguments are told apart from the role: code 10 first.
  EXPECT_EQ(refused([](PktLib& p) { p.AccessSCOMRegister(kCec, scomList(22), 0, 0); })->returncode,
            MSG_PARAM_ERR);
}

}  // namespace
