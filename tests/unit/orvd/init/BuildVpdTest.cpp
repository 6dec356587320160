// The VPD record builder and the read jobs' replies: the image parsers, the
// FRU locations of the serviceable entries, the record time text, and
// records assembled, stored (read back with the VPD database's reader) and
// kept current.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "BPA_MSG.h"
#include "CSP_MSG.h"
#include "DeviceDB.h"
#include "EventLog.h"
#include "InitContext.h"
#include "MsgTypes.h"
#include "ProcessTransport.h"
#include "TestSupport.h"
#include "VPDget.h"
#include "buildVPD.h"
#include "vpdDB.h"

namespace {

using Image = std::vector<std::uint8_t>;

// Builds an image from its first bytes, with zeros up to the size. The list must not be longer
// than the size, since the index is not checked.
Image bytes(std::initializer_list<int> b, std::size_t size = 256) {
  Image img(size, 0);
  std::size_t i = 0;
  for (int x : b) img[i++] = static_cast<std::uint8_t>(x);
  return img;
}
void text(Image& img, std::size_t at, const char* s) { std::memcpy(img.data() + at, s, std::strlen(s)); }

// A power image with the given fields and its stored checksum.
Image powerImage(const char* cc, const char* pn, const char* ec, const char* sn) {
  // The fields lie back to back: the 4 characters at 1 end at byte 4, the 7 of the part number
  // fill 5-11, the 10 of the EC fill 12-21, and the serial number starts at 22. A longer argument
  // would be overwritten by the field after it. Byte 0 stays zero because 0xFF there marks a blank
  // image.
  Image img(256, 0);
  text(img, 1, cc);
  text(img, 5, pn);
  text(img, 12, ec);
  text(img, 22, sn);
  img[200] = 9;  // outside the masked bytes: the two sums differ
  return img;
}
// Adds only the listed byte ranges. Like fullSum it stops at 253, because bytes 254 and 255 hold
// the stored sum itself. For a powerImage the two differ by exactly the 9 at byte 200.
unsigned maskedSum(const Image& img) {
  unsigned s = 0;
  for (unsigned i = 0; i < 254; ++i)
    if (i <= 36 || (i >= 101 && i <= 103) || (i >= 108 && i <= 131) || (i >= 156 && i <= 177) ||
        (i >= 228 && i <= 229))
      s += img[i];
  return s;
}
unsigned fullSum(const Image& img) {
  unsigned s = 0;
  for (unsigned i = 0; i < 254; ++i) s += img[i];
  return s;
}
// Stored high byte first. Sixteen bits are enough: 254 bytes of at most 255 add up to no more than
// 64770.
void storeSum(Image& img, unsigned sum) {
  img[254] = static_cast<std::uint8_t>(sum >> 8);
  img[255] = static_cast<std::uint8_t>(sum);
}

// The keyword example: description ABC, one PN record 12, end tag, then c.
Image keywordExample(int c) {
  // Lengths are two bytes, low byte first: 3 for ABC, then 5 for the keyword block, which is the
  // two letters PN, a length byte and two characters. The end tag 0x79 falls on byte 14 and the
  // checksum on byte 15.
  return bytes({0x82, 0x03, 0x00, 'A', 'B', 'C', 0x84, 0x05, 0x00, 'P', 'N', 0x02, '1', '2', 0x79, c});
}
// The checksum brings the sum from the 0x84 tag to the last keyword byte to zero modulo 256. Those
// bytes add up to 396, so it is 116, and 396 + 116 = 512. The description before them and the end
// tag do not count.
int exampleChecksum() { return (0 - (0x84 + 0x05 + 0x00 + 'P' + 'N' + 0x02 + '1' + '2')) & 0xFF; }

TEST(VpdParsers, PowerImageIsAcceptedOnEitherSumAndFillsItsFieldsAnyway) {
  struct Case {
    const char* name;
    int which;  // 0 masked, 1 full, 2 neither
    int result;
  } cases[] = {{"masked sum", 0, 0}, {"full sum", 1, 0}, {"neither", 2, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because getPowerFru writes into the image it is given.
    Image img = powerImage("ABCD", "1234567", "EC00000001", "SN000000001");
    ASSERT_NE(maskedSum(img), fullSum(img));
    // The third case stores the full sum plus one. The masked sum is 9 below the full one, so this
    // matches neither.
    storeSum(img, c.which == 0 ? maskedSum(img) : c.which == 1 ? fullSum(img) : fullSum(img) + 1);
    fru_stanza f;
    EXPECT_EQ(buildVPD::getPowerFru(img.data(), f), c.result);
    EXPECT_EQ(f.getCC(), "ABCD");
    EXPECT_EQ(f.getPN(), "1234567");
    // The FRU number is the part number with a blank in front, taken from bytes 4-11. Byte 4 is
    // also the last character of the CC field, which still reads ABCD, so that field is taken
    // before the blank goes in.
    EXPECT_EQ(f.getFN(), " 1234567");
    EXPECT_EQ(f.getEC(), "EC00000001");
    EXPECT_EQ(f.getSN(), "SN000000001");
    EXPECT_EQ(img[4], ' ') << "byte 4 becomes the FRU number's blank";
  }
}

TEST(VpdParsers, BlankImagesGiveNoVpdAndWriteNothing) {
  // 0xFF in the first byte is enough for all four parsers to answer -1; the readable letters after
  // it are not looked at.
  Image blank = bytes({0xFF, 'A', 'B', 'C', 'D'});
  fru_stanza f;
  mtms m;
  EXPECT_EQ(buildVPD::getPowerFru(blank.data(), f), -1);
  EXPECT_EQ(buildVPD::getSwitchFru(blank.data(), f), -1);
  EXPECT_EQ(buildVPD::getMtms(blank.data(), m), -1);
  EXPECT_EQ(buildVPD::getCECMtms(blank.data(), m), -1);
  EXPECT_EQ(f.getCC(), "");
  EXPECT_EQ(m.getTM(), "");
  EXPECT_EQ(blank[4], 'D') << "a blank image is left as it is";
}

TEST(VpdParsers, MtmsBlocks) {
  // Two layouts of the same pair of fields. Here the 7 serial characters follow the 8 of the type
  // and model directly, 15 bytes in all. The CEC block has a separator at byte 8, so its serial
  // starts at 9 and it takes 16.
  Image eeprom(15, 0);
  text(eeprom, 0, "ZS20-S01");
  text(eeprom, 8, "0010101");
  mtms m;
  EXPECT_EQ(buildVPD::getMtms(eeprom.data(), m), 0);
  EXPECT_EQ(m.getTM(), "ZS20-S01");
  EXPECT_EQ(m.getSE(), "0010101");

  Image cec(16, 0);
  text(cec, 0, "ZX00-A02");
  text(cec, 9, "0000007");
  mtms c;
  EXPECT_EQ(buildVPD::getCECMtms(cec.data(), c), 0);
  EXPECT_EQ(c.getTM(), "ZX00-A02");
  EXPECT_EQ(c.getSE(), "0000007") << "the separator is skipped";
}

TEST(VpdParsers, KeywordImages) {
  struct Case {
    const char* name;
    Image img;
    int result;
    const char* ds;
    const char* pn;
  };
  Image later = keywordExample(exampleChecksum());
  later[100] = 0x79;
  later[101] = 0x33;  // a later end tag with another checksum breaks the rule
  Image noEnd = bytes({0x82, 0x01, 0x00, 'X', 0x84, 0x05, 0x00, 'P', 'N', 0x02, '1', '2'});
  // The keyword block ends at byte 11, and the filler holds no 0x79, so no end tag can be found
  // after it.
  for (std::size_t i = 12; i < 256; ++i) noEnd[i] = 0x20;
  Case cases[] = {
      {"the example, right checksum", keywordExample(exampleChecksum()), 0, "ABC", "12"},
      {"the example, wrong checksum", keywordExample(exampleChecksum() ^ 1), -2, "ABC", "12"},
      {"a later end tag", later, -2, "ABC", "12"},
      {"256 zeros", Image(256, 0), 0, "", ""},
      {"keyword block without end tag", noEnd, -2, "X", "12"},
  };
  // The fields are filled in even when the result is -2, so a caller that wants only checked data
  // has to look at the result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fru_stanza f;
    EXPECT_EQ(buildVPD::getSwitchFru(c.img.data(), f), c.result);
    EXPECT_EQ(f.getDS(), c.ds);
    EXPECT_EQ(f.getPN(), c.pn);
  }
}

TEST(VpdParsers, OverLongLengthsAreCutToTheFieldAndTheImage) {
  // A 200-byte description, a 40-byte part number and a keyword length
  // that runs past the image: fields cut to their widths, reads inside.
  auto img = std::make_unique<std::uint8_t[]>(256);  // exactly 256: reads past it are caught
  std::memset(img.get(), 'D', 256);
  img[0] = 0x82;
  // A description of 20 from byte 3 ends at 22, which puts the keyword tag at 23. The block's
  // length of 250 from byte 26 would run to 275, and the part number claims 40 bytes for a field
  // of 12.
  img[1] = 20;
  img[2] = 0;
  img[23] = 0x84;
  img[24] = 250;
  img[25] = 0;
  img[26] = 'P';
  img[27] = 'N';
  img[28] = 40;
  img[254] = 0x82;  // a description tag at the very end
  // The low length byte is the last byte of the image; the high one would already lie outside it.
  img[255] = 0xF0;
  fru_stanza f;
  buildVPD::getSwitchFru(img.get(), f);
  EXPECT_EQ(f.getDS(), std::string(20, 'D'));
  EXPECT_EQ(f.getPN(), std::string(12, 'D')) << "cut to the field";

  std::memset(img.get(), 0, 256);
  img[0] = 0x82;
  img[1] = 200;
  std::memset(img.get() + 3, 'Q', 200);
  fru_stanza g;
  // With neither keyword block nor end tag there is no checksum to fail, so the result is 0, as
  // for 256 zeros.
  EXPECT_EQ(buildVPD::getSwitchFru(img.get(), g), 0);
  EXPECT_EQ(g.getDS(), std::string(30, 'Q'));
}

TEST(VpdErrorLocations, FruLocationsByDevice) {
  // The kind appears in decimal in the event log entries checked further down: 0x10 as 16, 0x30 as
  // 48, 0x70 as 112 and 0x80 as 128.
  struct Case {
    const char* name;
    loc_id_t loc;
    std::uint8_t fru;
    std::uint8_t kind;
    unsigned card, type, cageType;
  } cases[] = {
      {"adapter chip 6", loc_id_t::make(3, 2, 6, SMA, 1, 2), 11, 0x30, 2, FRU_ADAPTER, CEC_CG},
      {"adapter chip 5", loc_id_t::make(3, 2, 5, SMA), 10, 0x30, 1, FRU_ADAPTER, CEC_CG},
      {"switch MTMS", loc_id_t::make(1, 4, 0, CHASSIS), 0x01, 0x10, 1, FRU_SWITCH, SWITCH_CG},
      {"switch board", loc_id_t::make(1, 4, 0, CHASSIS), 0xE8, 0x10, 1, FRU_SWITCH, SWITCH_CG},
      {"DCA 2", loc_id_t::make(1, 4, 0, CHASSIS), 0x91, 0x80, 1, FRU_SWITCH, SWITCH_CG},
      {"riser 4", loc_id_t::make(1, 4, 0, CHASSIS), 0xA4, 0x50, 1, FRU_SWITCH, SWITCH_CG},
      {"BPR of a BPA", loc_id_t::make(1, 0xFF, 0, BPA), 0x89, 0x70, 1, FRU_SWITCH, BPA_CG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buildVPD::logKind(c.loc, c.fru), c.kind);
    // The location is made from the device alone, without the FRU id. The board, a DCA and a riser
    // of one switch therefore share it, and only the kind tells them apart. For adapters the card
    // follows the chip: chip 5 is on card 1, chip 6 on card 2.
    const FRU_loc_id_t f = buildVPD::fruLocation(c.loc);
    EXPECT_EQ(f.port(), 0u);
    EXPECT_EQ(f.chip(), c.loc.chip());
    EXPECT_EQ(f.card(), c.card);
    EXPECT_EQ(f.type(), c.type);
    EXPECT_EQ(f.cage_type(), c.cageType);
    EXPECT_EQ(f.cage(), c.loc.uid());
    EXPECT_EQ(f.frame(), c.loc.frame());
    EXPECT_EQ(f.plane(), c.loc.plane());
    EXPECT_EQ(f.network(), c.loc.network());
  }
  EXPECT_EQ(buildVPD::logKind(loc_id_t::make(1, 4, 0, NSB), 0x01), 0) << "other devices log nothing";
}

TEST(VpdErrorLocations, RiserDevicesByNeighbourPort) {
  const loc_id_t nbr = loc_id_t::make(2, 7, 3, NSB, 1, 3);
  // The neighbour's port picks the device on the riser: port 2 gives device port 1, port 3 gives
  // 2. The slot becomes the card, and the chip is 1 although the neighbour's is 3.
  const FRU_loc_id_t a = buildVPD::riserDevice(nbr, 2, 4), b = buildVPD::riserDevice(nbr, 3, 4);
  EXPECT_EQ(a.port(), 1u);
  EXPECT_EQ(b.port(), 2u);
  for (const FRU_loc_id_t& f : {a, b}) {
    EXPECT_EQ(f.card(), 4u);
    EXPECT_EQ(f.chip(), 1u);
    EXPECT_EQ(f.type(), FRU_RISER);
    EXPECT_EQ(f.cage_type(), SWITCH_CG);
    EXPECT_EQ(f.frame(), 2u);
    EXPECT_EQ(f.cage(), 7u);
    EXPECT_EQ(f.plane(), 1u);
    EXPECT_EQ(f.network(), 3u);
  }
  const FRU_loc_id_t none = buildVPD::riserDevice(loc_id_t(), 0, 9);
  EXPECT_EQ(none.frame(), 0u);
  EXPECT_EQ(none.cage(), 0u);
  EXPECT_EQ(none.port(), 1u);
}

TEST(VpdTimeText, ThreeAndFourLetterZones) {
  const char* old = std::getenv("TZ");
  // Copied, because setenv may invalidate the text getenv returned. Afterwards the old pointer
  // only tells whether TZ was set at all.
  const std::string saved = old ? old : "";
  const std::time_t when = 1798372800;  // a Sunday in December 2026
  struct Case {
    const char* tz;
    // The time is noon UTC, 07:00 five hours to the west. With a three-letter zone the text is
    // exactly 28 characters; a fourth letter pushes the last digit of the year out.
    const char* want;
  } cases[] = {{"EST5", "Sun Dec 27 07:00:00 EST 2026"}, {"ABCD5", "Sun Dec 27 07:00:00 ABCD 202"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    tzset();
    char out[kTimestampWidth];
    // Filled with x so that any byte timeText leaves unwritten shows up. The comparison takes the
    // full width, since the text has no terminator.
    std::memset(out, 'x', sizeof out);
    buildVPD::timeText(when, out);
    EXPECT_EQ(std::string(out, sizeof out), c.want);
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// A builder over a fresh VPD database in the test root and the device
// database of a fresh bring-up context, with its trace
// lines and the event log entries made since the test began.
class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    writer = new vpdDB();
    vb = std::make_unique<buildVPD>(writer, db, [this](const std::string& l) { lines += l; });
    // The log is shared with earlier tests, so its present length is kept and events() returns
    // only what was added after it.
    logStart = orvtest::readFile(qel::eventLogPath()).size();
  }
  void TearDown() override {
    // The builder sets the fixture's pointer to null when it ends but does not free the object, so
    // the address has to be kept aside for the delete.
    vpdDB* w = writer;
    vb.reset();
    EXPECT_EQ(writer, nullptr) << "the builder's end clears the writer";
    delete w;
  }
  std::string events() const { return orvtest::readFile(qel::eventLogPath()).substr(logStart); }
  chassisVPD storedChassis(unsigned frame, unsigned cage) {
    // Reading through a vpdDB of its own shows what was really stored, not what the builder still
    // holds in memory.
    vpdDB reader(1);
    chassisVPD r;
    EXPECT_EQ(reader.getSwitchvpd(frame, cage, r), 0);
    return r;
  }
  bool bpaStored(unsigned frame, bpaVPD& r) {
    vpdDB reader(1);
    return reader.getBPAvpd(frame, 0xFF, r) == 0;
  }

  InitContext context{InitContext::Fresh{}, orvtest::processTransport()};
  DeviceDB& db = context.devDB;
  vpdDB* writer = nullptr;
  std::unique_ptr<buildVPD> vb;
  std::string lines;
  std::size_t logStart = 0;
};

TEST_F(Records, ChassisRecordIsStoredWhenItsLastImageIsIn) {
  const loc_id_t loc = loc_id_t::make(1, 3, 0, CHASSIS);
  // Four images are announced: MTMS, DCA, riser and board. Each processData call takes one off the
  // count; the fourth stores the record and sets the count to its restart value.
  vb->initVPD(loc, 4);
  Image m(256, 0);
  text(m, 0, "ZS20-S01");
  text(m, 8, "0010301");
  Image dca = powerImage("C900", "PN90001", "EC00000090", "SN000000090");
  storeSum(dca, maskedSum(dca));
  Image riser = keywordExample(exampleChecksum());
  Image board = keywordExample(exampleChecksum() ^ 1);  // a wrong checksum: stored all the same
  vb->processData(loc, m.data(), 0x01, 1);
  vb->processData(loc, dca.data(), 0x90, 1);
  vb->processData(loc, riser.data(), 0xA3, 1);
  vpdDB reader(1);
  chassisVPD none;
  EXPECT_EQ(reader.getSwitchvpd(1, 3, none), 4) << "not stored before the fourth image";
  vb->processData(loc, board.data(), 0xE8, 1);
  EXPECT_EQ(vb->pending(loc), buildVPD::kChassisRestart);

  chassisVPD r = storedChassis(1, 3);
  EXPECT_EQ(r.getSWmtms().getTM(), "ZS20-S01");
  EXPECT_EQ(r.getSWmtms().getSE(), "0010301");
  EXPECT_EQ(r.getDca1().getPN(), "PN90001");
  EXPECT_EQ(r.getDca1().getYL(), "E1");
  EXPECT_EQ(r.getRiser(3).getDS(), "ABC");
  EXPECT_EQ(r.getRiser(3).getYL(), "P1-C4");
  EXPECT_EQ(r.getSWfru().getPN(), "12");
  EXPECT_EQ(r.getSWfru().getYL(), "P1");
  EXPECT_EQ(r.getRiser(0).getYL(), "") << "risers not read carry only their neighbours";
  EXPECT_EQ(r.getTimestamp().size(), 28u);
  // 61684 marks a checksum that does not fit. A blank image or a failed read is logged with 61683
  // instead, as the later tests show.
  EXPECT_EQ(orvtest::countOf(events(), "SwtHWErr 16 61684 "), 1) << "the board's checksum";

  // Riser 3 pulled, then plugged again.
  vb->removeRiserVPD(loc, 3);
  // Removing a riser empties its slot and stores the record at once, without waiting for a count
  // to run out.
  EXPECT_EQ(storedChassis(1, 3).getRiser(3).getDS(), "");
  vb->addRiserVPD(loc, riser.data(), 0xA3);
  EXPECT_EQ(storedChassis(1, 3).getRiser(3).getYL(), "P1-C4");
  EXPECT_EQ(vb->pending(loc), buildVPD::kChassisRestart) << "riser changes do not count";
}

TEST_F(Records, BothBpasOfAFrameFillOneRecordStoredOnceAllTheirImagesAreIn) {
  const loc_id_t loc = loc_id_t::make(4, 0xFF, 0, BPA);
  // Both power units of a frame share this one location; the last argument of initVPD and
  // processData tells them apart. The second initVPD adds to the count, 2 + 2 = 4, rather than
  // starting it again.
  vb->initVPD(loc, 2, 1);  // MTMS and BPC of BPA 1
  vb->initVPD(loc, 2, 2);  // and of BPA 2
  EXPECT_EQ(vb->pending(loc), 4);
  Image m(256, 0);
  text(m, 0, "ZB40-F01");
  Image bpc1 = powerImage("C801", "PN80001", "EC1", "SN1");
  storeSum(bpc1, maskedSum(bpc1));
  bpaVPD r;
  vb->processData(loc, m.data(), 0x01, 1);
  vb->processData(loc, bpc1.data(), 0x80, 1);
  vb->processData(loc, m.data(), 0x01, 2);
  EXPECT_FALSE(bpaStored(4, r)) << "the second BPA's images are not in yet";
  Image blank = bytes({0xFF});
  // A blank image counts as arrived like any other. It brings the count from 1 to 0, so the record
  // is stored, with the regulator's place P2-V1 filled in and its part number empty.
  vb->processData(loc, blank.data(), 0x88, 2);  // the second BPA's first regulator, blank
  ASSERT_TRUE(bpaStored(4, r));
  EXPECT_EQ(r.getMtms().getTM(), "ZB40-F01");
  EXPECT_EQ(r.getBpc1().getPN(), "PN80001");
  EXPECT_EQ(r.getBpc1().getYL(), "P1-X4");
  EXPECT_EQ(r.getBpr2(0).getYL(), "P2-V1");
  EXPECT_EQ(r.getBpr2(0).getPN(), "");
  EXPECT_EQ(orvtest::countOf(events(), "SwtHWErr 112 61683 "), 1);
  EXPECT_EQ(vb->pending(loc), buildVPD::kBpaRestart);
}

TEST_F(Records, AnImageWithoutEntryChangesNothing) {
  Image img(256, 0);
  // Without an earlier initVPD there is no entry, and none of these three calls makes one: pending
  // stays -1 and chassis gives null.
  vb->processData(loc_id_t::make(9, 1, 0, CHASSIS), img.data(), 0x90, 1);
  vb->addRiserVPD(loc_id_t::make(9, 1, 0, CHASSIS), img.data(), 0xA1);
  vb->removeRiserVPD(loc_id_t::make(9, 1, 0, CHASSIS), 1);
  EXPECT_EQ(vb->pending(loc_id_t::make(9, 1, 0, CHASSIS)), -1);
  EXPECT_NE(lines.find("no VPD entry for f9-1"), std::string::npos) << lines;
  EXPECT_EQ(vb->chassis(loc_id_t::make(9, 1, 0, CHASSIS)), nullptr);
  // A riser id outside the slots is traced and dropped.
  const loc_id_t loc = loc_id_t::make(9, 2, 0, CHASSIS);
  vb->initVPD(loc, 1);
  vb->addRiserVPD(loc, img.data(), 0xB0);
  EXPECT_NE(lines.find("no riser slot of f9-2 for FRU 0xb0"), std::string::npos) << lines;
}

TEST_F(Records, AdapterRepliesFillTheRecordOfTheirOwnChipWithTheCecBlock) {
  const loc_id_t loc = loc_id_t::make(3, 2, 6, SMA);
  VPDget job;
  job.locid = loc;
  EXPECT_EQ(job.cec_mtms[0], 0xFF) << "a new job starts with no CEC block";
  vb->initVPD(loc, 2);
  // One for each reply below. Every reply takes one off, a refused one too, so a failure cannot
  // leave the job waiting.
  job.ack_count = 2;
  GetCECMTMS_MSG cec;
  cec.hw.msgtype = CSP_GETCECMTMS;
  cec.hw.loc = loc;
  cec.returncode = 0;
  // The literal is split after \0 because the digits that follow would otherwise be read as part
  // of the octal escape. The 16 bytes are 8 characters, the separator and 7 more.
  std::memcpy(cec.mtms, "ZX00-A02\0" "0000007", 16);
  job.handleVPDresp(&cec, *vb, db);
  GetSmaVpd_MSG vpd;
  vpd.hw.msgtype = CSP_GETSMAVPD;
  vpd.hw.loc = loc;
  vpd.returncode = 7;  // the service processor refused: no VPD
  job.handleVPDresp(&vpd, *vb, db);
  EXPECT_TRUE(job.writesToVPD);
  EXPECT_EQ(job.ack_count, 0);
  vpdDB reader(1);
  std::list<smaVPD> got;
  ASSERT_EQ(reader.getSMAvpd(3, 2, 2, got), 0);  // card 2 holds chip 6
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.front().getLocid().chip(), 6u);
  // The CEC block reaches the record although the adapter's own VPD was refused.
  EXPECT_EQ(got.front().getCECmtms().getSE(), "0000007");
  EXPECT_EQ(got.front().getSmafru().getDS(), "");
  const FRU_loc_id_t where = buildVPD::fruLocation(loc);
  char erc[40];
  // The entry carries the FRU location word as 16 hex digits, so the log names the adapter card.
  std::snprintf(erc, sizeof erc, "erc=0x%016llx", static_cast<unsigned long long>(where.word));
  EXPECT_EQ(orvtest::countOf(events(), std::string("SwtHWErr 48 61683 flags=0x100 ") + erc + " \"no vpd available\""),
            1)
      << events();
}

TEST_F(Records, AFailedEepromReadIsAMissingImageAndAPortDownMarksTheCage) {
  const loc_id_t loc = loc_id_t::make(1, 5, 0, CHASSIS);
  db.createDeviceAndLinkEntries(1, 5, 0);
  VPDget job;
  job.locid = loc;
  job.ack_count = 2;
  vb->initVPD(loc, 2);
  for (int rc : {4, 6}) {
    ReadEEPROM_MSG r;
    r.hw.msgtype = BPA_READEEPROM;
    r.hw.loc = loc;
    // Return code 4 goes with the MTMS and 6 with DCA 2, so each failure leaves its own event,
    // kinds 16 and 128.
    r.hw.user1 = rc == 4 ? 0x01 : 0x91;
    r.returncode = rc;
    // Data in a failed reply must be ignored: were it parsed, these letters would show up in the
    // fields checked below.
    std::memset(r.bpa.b, 'Z', sizeof r.bpa.b);
    job.handleVPDresp(&r, *vb, db);
  }
  EXPECT_TRUE(job.writesToVPD);
  chassisVPD s = storedChassis(1, 5);
  EXPECT_EQ(s.getSWmtms().getTM(), "");
  EXPECT_EQ(s.getDca2().getPN(), "");
  EXPECT_EQ(s.getDca2().getYL(), "E2");
  EXPECT_EQ(orvtest::countOf(events(), "SwtHWErr 16 61683 "), 1);
  EXPECT_EQ(orvtest::countOf(events(), "SwtHWErr 128 61683 "), 1);
  loc_id_t chip = loc_id_t::make(1, 5, 0, NSB);
  DeviceTblEntry e;
  ASSERT_EQ(db.getDeviceEntry(chip, e), 0);
  EXPECT_EQ(e.status, UNREACHABLE_ON_SERVICE_NETWORK);
}

}  // namespace

namespace {

// changedSince answers from the latest changes and falls back to the full
// table for an older count: for every count it must agree with the table.
TEST_F(Records, ChangedSinceAgreesWithTheRecordStampsForEveryCount) {
  std::vector<loc_id_t> locs;
  for (unsigned chip = 0; chip < 5; ++chip) locs.push_back(loc_id_t::make(6, 1, chip, SMA));
  const loc_id_t early = loc_id_t::make(6, 2, 0, SMA);  // changed once, long ago
  vb->initVPD(early, 2);
  locs.push_back(early);
  // The index runs 0, 3, 1, 4, 2 and repeats, so each of the five chips changes 20 times. The
  // early record, at index 5, is never touched again, and its change falls out of the ones kept.
  for (int round = 0; round < 100; ++round) vb->initVPD(locs[(round * 3) % 5], 2);  // more changes than it keeps
  vb->cancelEntry(locs[1]);
  // A record last changed at count 7 must be reported for 0 to 6 and not from 7 on. The cancelled
  // entry is compared too, and the network set in the query must make no difference to the answer.
  for (const loc_id_t& l : locs)
    for (std::uint64_t since = 0; since <= vb->changeCount(); ++since)
      ASSERT_EQ(vb->changedSince(loc_id_t(l).setNetwork(2), since), vb->recordChange(l) > since)
          << "chip " << l.chip() << " since " << since;
}

}  // namespace
