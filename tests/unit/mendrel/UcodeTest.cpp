// The frame microcode classes on their own: DCF names and records, the
// image reader's sequences and sizes, the FRU register command bytes and
// the SDES record rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Dcf.h"
#include "Fru.h"
#include "TestSupport.h"
#include "UcodeFile.h"
#include "UcodeFixtures.h"

namespace {

using namespace ucode;
using Bytes = std::vector<std::uint8_t>;

// Gives each test an empty tree of its own through QEL_ROOT, so the DCF directory holds just the
// files the test wrote.
class UcodeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QEL_ROOT", root.dir().c_str(), 1);
    ::setenv("QEL_TRACE_PORT", std::to_string(orvtest::freePort()).c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QEL_ROOT"); }
  // Turns the int thrown by a constructor into a value that can be compared. 0 stands for no
  // exception.
  int thrown(const std::function<void()>& f) {
    try {
      f();
    } catch (int code) {
      return code;
    }
    return 0;
  }
  orvtest::TempRoot root;
};

TEST_F(UcodeFiles, DcfNamesAndHeaders) {
  // The version is written in hexadecimal with at least four digits: 0x12 is padded to "0012",
  // while 0x12345 keeps its five digits instead of being cut.
  EXPECT_EQ(Dcf::fileName(0x2533), "dcf.2533");
  EXPECT_EQ(Dcf::fileName(0x12), "dcf.0012");
  EXPECT_EQ(Dcf::fileName(0x12345), "dcf.12345");
  orvtest::writeDcfFile(root, "dcf.0012", orvtest::dcfFile(0x12, {}));
  // The name says 2533 but the header says 2534. Opened by number this is a mismatch; opened by
  // path there is no expected version, so the header's 0x2534 is taken as the level.
  orvtest::writeDcfFile(root, "dcf.2533", orvtest::dcfFile(0x2534, {}));
  // A DCF with a header and no records is valid.
  Dcf empty(0x12);
  EXPECT_EQ(empty.getLevel(), 0x12);
  EXPECT_TRUE(empty.records().empty());
  EXPECT_EQ(thrown([] { Dcf d(0x2533); }), kDcfMismatch);
  EXPECT_EQ(thrown([] { Dcf d(-1); }), kDcfNotFound);
  EXPECT_EQ(thrown([] { Dcf d(0x4444); }), kDcfNotFound);
  EXPECT_EQ(thrown([] { Dcf d(std::string("default")); }), kDcfNotFound);
  EXPECT_EQ(Dcf(orvtest::dcfDir(root) + "dcf.2533").getLevel(), 0x2534);  // by name: not compared
}

TEST_F(UcodeFiles, DcfRecordsCommentsDuplicatesAndBadRecords) {
  // Five entries go in and two records come out: the bare "23", the second 0x46 and the entry of
  // type 0 leave nothing behind.
  orvtest::writeDcfFile(root, "dcf.2533",
                        orvtest::dcfFile(0x2533, {orvtest::dcfRecord(0x46, "dcaf.img", 0xe523, 2), "23",
                                                  orvtest::dcfRecord(0x46, "other.img", 0x1111, 2),
                                                  orvtest::dcfRecord(0, "none.img", 1, 1),
                                                  orvtest::dcfRecord(0xf6, "bpc.img", 0x3119, 1)}));
  Dcf d(0x2533);
  // An ASSERT, because the lines below dereference the records looked up.
  ASSERT_EQ(d.records().size(), 2u);
  EXPECT_STREQ(d.getDcfFru(0x46)->getDownloadFile(), "dcaf.img");  // the first of a type stays
  EXPECT_EQ(d.getFruUcodeLevel(0x46), 0xe523);
  EXPECT_EQ(d.getFruFepromType(0xf6), 1);
  EXPECT_EQ(d.getDcfFru(0x46)->getSectorBufferAddress(), 0x1000u);
  EXPECT_EQ(d.getDcfFru(0x46)->getInitSectorMask(), 1);
  // The two lookups answer differently for a type without a record: the level is 0, the record
  // pointer is null. A caller has to test the pointer before using it.
  EXPECT_EQ(d.getFruUcodeLevel(0x47), 0);
  EXPECT_EQ(d.getDcfFru(0x47), nullptr);
  EXPECT_FALSE(d.isFruTypeInDcf(0x47));
  // 0x10046 & 0xffff is 0x46, so it finds the record of type 0x46.
  EXPECT_TRUE(d.isFruTypeInDcf(0x10046));  // the low 16 bits are the key

  std::ostringstream out;
  d.display(out);
  EXPECT_THAT(out.str(), ::testing::StartsWith("Dcf Version: 2533 (FRU number=2)\n1.\nType=46, Ucode file=dcaf.img, "
                                               "Ucode level=e523, feprom type=2, sector buffer address=1000"));
  EXPECT_THAT(out.str(), ::testing::HasSubstr("\n2.\nType=f6, Ucode file=bpc.img"));

  // A single bad record refuses the whole file, with the same code as a missing file. Each text is
  // put alone into the DCF so that no other record can be the cause.
  const std::string bad[] = {
      orvtest::dcfRecord(0x46, "name-of-13chr", 1, 2),                          // a name over 12 characters
      "46 dcaf.img e523 2 11000 204 1 205 1 206 1 210 200 1 230 9 202 1 203 1 220 222 207 1 208 1 201 1",  // SDES 9
      "46 dcaf.img e523 2 11000 2x4 1",                                          // not hexadecimal
      "46 dcaf.img e523 2 11000 204 1",                                          // cut short
  };
  for (const std::string& r : bad) {
    orvtest::writeDcfFile(root, "dcf.0100", orvtest::dcfFile(0x100, {r}));
    EXPECT_EQ(thrown([] { Dcf x(0x100); }), kDcfNotFound) << r;
  }
}

TEST_F(UcodeFiles, DownlevelReadsTheDirectory) {
  orvtest::writeDcfFile(root, "dcf.2533", orvtest::dcfFile(0x2533, {}));
  orvtest::writeDcfFile(root, "dcf.README", "not a version");
  orvtest::writeDcfFile(root, "dcaf.img", "x");
  // The object is made before dcf.2534 exists, and its answer changes once that file is written:
  // isDownlevel looks at the directory at the time of the call, not at construction.
  Dcf d(0x2533);
  EXPECT_FALSE(d.isDownlevel());
  orvtest::writeDcfFile(root, "dcf.2534", orvtest::dcfFile(0x2534, {}));
  EXPECT_TRUE(d.isDownlevel());
  // dcf.README has the prefix but no hexadecimal version, and dcaf.img lacks the prefix; neither
  // counts. The versions come back in ascending order.
  EXPECT_EQ(Dcf::versionsInDirectory(), (std::vector<unsigned>{0x2533, 0x2534}));
}

TEST_F(UcodeFiles, PacketImageSequences) {
  orvtest::ImageSpec spec;
  spec.level = 0xe523;
  const std::string path = orvtest::dcfDir(root) + "img";
  // Writes the image, reads it packet by packet and returns the first error code, or 0 once the
  // complete sequence and the rollback have been checked.
  auto readAll = [&](const Bytes& image, unsigned long level) {
    orvtest::writeDcfFile(root, "img", image);
    UcodeFile f(path, level);
    std::vector<int> ids;
    // The bound ends the loop even if the last packet's id never appears; a good image needs six
    // rounds.
    for (int i = 0; i < 12; ++i) {
      int rc = f.readNextPacket();
      if (rc != 0) return rc;
      ids.push_back(f.getPacketId());
      if (f.getPacketId() == kPktLastOfImage) break;
    }
    // Two sectors of three 1024-byte blocks: a sector header and a packet, both 0x10, then 0x11 to
    // end the first sector and 0x12 to end the image.
    EXPECT_EQ(ids, (std::vector<int>{0x10, 0x10, 0x11, 0x10, 0x10, 0x12}));
    EXPECT_EQ(f.readNextPacket(), kImagePacketSeq);  // closed after the last packet
    // Rollback makes the finished file readable again from its first packet, which has number 0.
    EXPECT_EQ(f.rollback(), 0);
    EXPECT_EQ(f.readNextPacket(), 0);
    EXPECT_EQ(f.getPacketNum(), 0);
    return 0;
  };
  Bytes good = orvtest::packetImage(spec);
  EXPECT_EQ(readAll(good, 0xe523), 0);
  // The image is intact; it is refused because its level isn't the one given to the constructor.
  EXPECT_EQ(readAll(good, 0xe522), kImageLevel);
  Bytes sector = good;
  sector[3 * 1024 + 1] = 2;  // the second sector header numbered 2
  EXPECT_EQ(readAll(sector, 0xe523), kImageSectorSeq);
  Bytes packet = good;
  packet[1 * 1024 + 1] = 5;  // packet 1 numbered 5
  EXPECT_EQ(readAll(packet, 0xe523), kImagePacketSeq);
  Bytes longer = good;
  // The length is stored low byte first, so F9 03 is 0x03F9 = 1017, one more than fits in a
  // 1024-byte block after its 8 leading bytes.
  longer[2 * 1024 + 6] = 0xF9;  // 1017 bytes of data in a packet of 1016
  longer[2 * 1024 + 7] = 0x03;
  EXPECT_EQ(readAll(longer, 0xe523), kImagePacketSeq);
  Bytes cut(good.begin(), good.begin() + 4 * 1024);  // ends before packet 0x12
  EXPECT_EQ(readAll(cut, 0xe523), kImagePacketSeq);
  // The file ends 100 bytes into its second block; a short block is reported as a sequence error
  // too, not as the end of the image.
  Bytes partial(good.begin(), good.begin() + 1024 + 100);
  EXPECT_EQ(readAll(partial, 0xe523), kImagePacketSeq);

  // A file that can't be opened is thrown by the constructor, while faults in the contents are
  // returned by the read calls.
  EXPECT_EQ(thrown([&] { UcodeFile f(path + "-missing", 1); }), kImageOpenFailed);
}

TEST_F(UcodeFiles, DspImageSizeAndHeader) {
  const std::string path = orvtest::dcfDir(root) + "dsp";
  // One byte less and one byte more than the required 32768. The constructor accepts both files;
  // the size is judged when the image is read.
  for (std::size_t size : {std::size_t{32767}, std::size_t{32769}}) {
    orvtest::writeDcfFile(root, "dsp", Bytes(size, 0));
    UcodeFile f(path, 1);
    EXPECT_EQ(f.readAllFile(), kImageDspSize) << size;
  }
  // The header fields of more than one byte are stored low byte first: bytes 5 and 6 hold 34 12
  // for level 0x1234.
  Bytes dsp(0x8000, 0);
  dsp[0] = 0x52;
  dsp[1] = 0x10;  // 16 bytes of records
  dsp[3] = 0x02;  // two records
  dsp[5] = 0x34;
  dsp[6] = 0x12;
  orvtest::writeDcfFile(root, "dsp", dsp);
  // The constructor is given level 1 and the header says 0x1234, yet the read succeeds: this path
  // reports the level through getCodeLevel and doesn't compare it.
  UcodeFile f(path, 1);
  ASSERT_EQ(f.readAllFile(), 0);
  EXPECT_EQ(f.getFruType(), 0x52);
  EXPECT_EQ(f.getByteCount(), 0x10);
  EXPECT_EQ(f.getPacketCount(), 2);
  EXPECT_EQ(f.getCodeLevel(), 0x1234);
  EXPECT_EQ(f.rollback(), 0);  // frees the image
  EXPECT_EQ(f.imageSize(), 0u);
  // The file still has the right size, but its header claims 0x8001 = 32769 bytes of records, more
  // than the whole image of 0x8000.
  dsp[1] = 0x01;
  dsp[2] = 0x80;  // 0x8001 bytes of records
  orvtest::writeDcfFile(root, "dsp", dsp);
  UcodeFile g(path, 1);
  EXPECT_EQ(g.readAllFile(), kImageDspSize);
}

TEST(RegisterCommands, BytesOfEachForm) {
  const Bytes two{0xAB, 0xCD};
  struct Case {
    std::uint8_t cmd;
    std::uint32_t addr;
    const Bytes* data;
    std::uint16_t len;
    Bytes want;
  };
  // In the plain forms the address takes two bytes and is followed by a count, which is 0 for the
  // acknowledged write and the OR. An address above 0xffff switches to a paged command: its upper
  // part, 0x01 for 0x011000, goes into an extra byte after the count, and the command byte changes
  // with it (acknowledged write 0x14 to 0x17).
  const Case cases[] = {
      {CMD_WRITE_ACK, 0x0210, &two, 2, {0x78, 0, 0x90, 0x14, 0x02, 0x10, 0x00, 0xAB, 0xCD}},
      {CMD_READ, 0x0220, nullptr, 2, {0x78, 0, 0x90, 0x03, 0x02, 0x20, 0x02}},
      {CMD_READ_ACK, 0x011000, nullptr, 4, {0x78, 0, 0x90, 0x16, 0x10, 0x00, 0x04, 0x01}},     // paged read
      {CMD_WRITE_ACK, 0x011004, &two, 2, {0x78, 0, 0x90, 0x17, 0x10, 0x04, 0x02, 0x01, 0xAB, 0xCD}},  // paged write
      {CMD_READ_OR, 0x0025, &two, 2, {0x78, 0, 0x90, 0x05, 0x00, 0x25, 0x02, 0xAB, 0xCD}},
      {CMD_OR, 0x0200, &two, 1, {0x78, 0, 0x90, 0x01, 0x02, 0x00, 0x00, 0xAB}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(registerCommand(0x90, c.cmd, c.addr, c.data ? c.data->data() : nullptr, c.len), c.want)
        << std::hex << unsigned{c.cmd};
  // The last byte depends on the command: OR sends the mask 0x01 itself, AND sends its complement
  // 0xFE so that the other bits survive, and the extended read sends the page 0x02 taken from
  // 0x020208. An acknowledged read ends with the count.
  EXPECT_EQ(bitCommand(0, CMD_OR_ACK, 0x0204, 0x01), (Bytes{0x78, 0, 0, 0x11, 0x02, 0x04, 0x01, 0x01}));
  EXPECT_EQ(bitCommand(0, CMD_AND_ACK, 0x0208, 0x01), (Bytes{0x78, 0, 0, 0x12, 0x02, 0x08, 0x01, 0xFE}));
  EXPECT_EQ(bitCommand(0, CMD_READ_EXT, 0x020208, 0x01), (Bytes{0x78, 0, 0, 0x06, 0x02, 0x08, 0x01, 0x02}));
  EXPECT_EQ(bitCommand(0, CMD_READ_ACK, 0x0203, 0x01), (Bytes{0x78, 0, 0, 0x13, 0x02, 0x03, 0x01}));
  // An empty result means that the command has no one-bit form, so a caller must check for it
  // before sending.
  EXPECT_TRUE(bitCommand(0, CMD_WRITE, 0x0203, 0x01).empty());  // no one-bit write
}

TEST(SdesRecords, FailuresEventsAndTheCountByte) {
  struct Case {
    Bytes record;
    int code;
    Bytes after;
  };
  // Byte 0 counts the bytes in use. An event is answered by putting 0xB4 behind it; a failure or
  // an idle record is left as it was.
  const Case cases[] = {
      {{1, 0, 0, 0, 0, 0, 0, 0}, 0, {1, 0, 0, 0, 0, 0, 0, 0}},
      {{3, 0x30, 0xB1, 0, 0, 0, 0, 0}, 0xB1, {3, 0x30, 0xB1, 0, 0, 0, 0, 0}},  // a failure before any event
      {{2, 0x35, 0, 0, 0, 0, 0, 0}, 0x35, {3, 0x35, 0, 0xB4, 0, 0, 0, 0}},      // count raised, 0xB4 at the new count
      {{7, 1, 2, 3, 4, 5, 0x42, 0}, 0x42, {7, 1, 2, 3, 4, 5, 0x42, 0xB4}},      // a full count keeps 7
      {{0xFF, 0, 0, 0, 0, 0, 0, 0xC2}, 0xC2, {0xFF, 0, 0, 0, 0, 0, 0, 0xC2}},  // the count clamped to the record
      {{9, 0x31, 0, 0}, 0x31, {9, 0x31, 0, 0xB4}},
  };
  for (const Case& c : cases) {
    Bytes r = c.record;
    // judgeSdes changes the record in place, hence the copy. Its size argument bounds the access:
    // the four-byte record claims a count of 9, so 0xB4 goes to index 3, the last byte, and the
    // count byte stays 9.
    SdesVerdict v = judgeSdes(r.data(), r.size());
    EXPECT_EQ(v.code, c.code);
    EXPECT_EQ(r, c.after);
  }
}

}  // namespace
