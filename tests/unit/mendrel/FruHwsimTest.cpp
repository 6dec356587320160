// One FRU against hwsim: its level query, the redundancy rules, and whole
// downloads into hwsim's FEPROMs (a dual-FEPROM DCA, a single-FEPROM BPC
// and BPR, a W196 DSP), with the faults hwsim injects and their codes, the
// second attempt and the bad-ROM marking. Beside them a frame known by one
// BPC port: its number and its level.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "Dcf.h"
#include "Frame.h"
#include "Fru.h"
#include "HwServrComm.h"
#include "HwsimControl.h"
#include "TestSupport.h"
#include "UCode.h"
#include "UcodeFixtures.h"

namespace {

using namespace ucode;

// Frame 2: two BPA ports, the BPC, two BPRs and two DCAs in cage 3.
// Frame 4: one BPA port, one DCA alone in its cage.
const char* const kCluster =
    "frame 2 bpa 0x102 0x103 level 0x3118\n"
    "fru 2 255 0x88 type 0xfd level 0x2001\n"
    "fru 2 255 0x89 type 0xfd level 0x2001\n"
    "fru 2 3 0x90 type 0x46 level 0xe423\n"
    "fru 2 3 0x91 type 0x46 level 0xe423\n"
    "fru 2 3 0x98 type 0x52 level 0x0101\n"
    "fru 2 3 0x99 type 0x52 level 0x0101\n"
    "fru 2 6 0x98 type 0x54 level 0x0300\n"
    "fru 2 6 0x99 type 0x54 level 0x0300\n"
    "frame 4 bpa 0x104 level 0x3118\n"
    "fru 4 1 0x90 type 0x46 level 0xe423\n";

class FruHwsim : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/f.cluster", kCluster);
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/f.cluster"), std::vector<std::string>{},
                                                 std::map<std::string, std::string>{{"QEL_TIME_SCALE", "100"}});
    ::setenv("QEL_ROOT", root.dir().c_str(), 1);
    ::setenv("QEL_HWSERVER_PORT", std::to_string(hw->port()).c_str(), 1);
    ::setenv("QEL_TIME_SCALE", "100", 1);
    ::setenv("QEL_TRACE_PORT", std::to_string(orvtest::freePort()).c_str(), 1);
    dca.level = 0xe523;
    dca.dspLevel = 0x0102;  // the MDA DSP behind the DCA is updated too
    bpc.level = 0x3119;
    bpc.bigEndian = true;
    bpc.sectors = 3;
    bpr.level = 0x2002;
    orvtest::writeDcfFile(root, "dcaf.img", orvtest::packetImage(dca));
    orvtest::writeDcfFile(root, "bpc.img", orvtest::packetImage(bpc));
    orvtest::writeDcfFile(root, "bpr.img", orvtest::packetImage(bpr));
    orvtest::writeDcfFile(root, "dcf.2533",
                          orvtest::dcfFile(0x2533, {orvtest::dcfRecord(0x46, "dcaf.img", 0xe523, 2),
                                                    orvtest::dcfRecord(0xf6, "bpc.img", 0x3119, 1),
                                                    orvtest::dcfRecord(0xfd, "bpr.img", 0x2002, 1)}));
    dcf = std::make_unique<Dcf>(0x2533);
    hws = std::make_unique<HwServrComm>();
  }
  void TearDown() override {
    ::unsetenv("QEL_ROOT");
    ::unsetenv("QEL_HWSERVER_PORT");
  }

  // hwsim's view of one FRU: "level L type T port P checksum C badrom B running R other O".
  std::map<std::string, std::string> fru(unsigned frame, unsigned cage, unsigned id) {
    auto l = hw->control().command("fru " + std::to_string(frame) + " " + std::to_string(cage) + " " +
                                   std::to_string(id));
    std::map<std::string, std::string> out;
    std::istringstream in(l.at(0));
    for (std::string k, v; in >> k >> v;) out[k] = v;
    return out;
  }
  static std::string hex(std::uint32_t v) {
    std::ostringstream o;
    o << "0x" << std::hex << v;
    return o.str();
  }

  orvtest::TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  std::unique_ptr<Dcf> dcf;
  std::unique_ptr<HwServrComm> hws;
  orvtest::ImageSpec dca, bpc, bpr;
};

TEST_F(FruHwsim, DualFepromDcaIsWrittenSwappedAndCopied) {
  Fru f(3, 0x90, 0x102, NO_BPC_PORT, hws.get());
  ASSERT_EQ(f.retriveUcodeLevel(), 0);
  EXPECT_EQ(f.getUcodeLevel(), 0xe423u);
  EXPECT_EQ(f.getFruType(), 0x46);
  EXPECT_EQ(f.getFruPortAddr(), 0x90);
  f.mismatch();
  ASSERT_EQ(f.downloadUcode(dcf->getDcfFru(0x46), 7), 0);
  EXPECT_EQ(f.getFaultSrc(), 0);
  auto s = fru(2, 3, 0x90);
  EXPECT_EQ(s["checksum"], hex(orvtest::imageChecksum(dca)));
  EXPECT_EQ(s["level"], "0xe523");
  EXPECT_EQ(s["running"], "0xe523");
  EXPECT_EQ(s["other"], "0xe523");  // the copy
  EXPECT_EQ(s["badrom"], "0");
  EXPECT_EQ(fru(2, 3, 0x98)["level"], "0x102");
  ASSERT_EQ(f.retriveUcodeLevel(), 0);
  EXPECT_EQ(f.getUcodeLevel(), 0xe523u);
}

TEST_F(FruHwsim, SingleFepromBpcAndBprLoadAndRestart) {
  Fru b(0xFF, 0x80, 0x102, 0x103, hws.get());
  ASSERT_EQ(b.retriveUcodeLevel(), 0);
  EXPECT_EQ(b.getFruPortAddr(), 0);
  b.mismatch();
  ASSERT_EQ(b.downloadUcode(dcf->getDcfFru(0xf6), 0), 0);
  auto s = fru(2, 255, 0x80);
  EXPECT_EQ(s["checksum"], hex(orvtest::imageChecksum(bpc)));
  EXPECT_EQ(s["level"], "0x3119");

  Fru r(0xFF, 0x88, 0x102, 0x103, hws.get());
  ASSERT_EQ(r.retriveUcodeLevel(), 0);
  r.mismatch();
  ASSERT_EQ(r.downloadUcode(dcf->getDcfFru(0xfd), 0), 0);
  EXPECT_EQ(fru(2, 255, 0x88)["level"], "0x2002");
  // Deactivated for its download and active again after it.
  EXPECT_EQ(hw->control().command("frustate 2 255 0x88"), (std::vector<std::string>{"active 1"}));
}

// A W196 DSP image: its header record (the type, counts and level), a
// FEPROM program record, a DSP record; the level ends as the image's.
TEST_F(FruHwsim, W196DspImageIsWrittenRecordByRecord) {
  std::vector<std::uint8_t> img(0x8000, 0);
  img[0] = 0x54;                      // the first record: 0x54 + 3 bytes, the header inside it
  const std::size_t first = 0x54 + 3, second = first + 4, third = second + 0x10 + 3;
  img[1] = static_cast<std::uint8_t>(third);  // byte count
  img[3] = 3;                         // record count
  img[5] = 0x01;                      // level 0x0301
  img[6] = 0x03;
  img[first + 1] = 100;               // the program record waits up to 100 ms for the swap bit
  img[second] = 0x10;
  orvtest::writeDcfFile(root, "w196.img", img);
  orvtest::writeDcfFile(root, "dcf.0054",
                        orvtest::dcfFile(0x54, {"54 w196.img 301 5 1000 204 1 205 1 206 1 210 200 1 240 1 202 1 203 1 "
                                                "220 222 207 1 208 1 201 1"}));
  Dcf w(0x54);
  Fru f(6, 0x98, 0x102, 0x103, hws.get());
  ASSERT_EQ(f.retriveUcodeLevel(), 0);
  f.mismatch();
  hw->control().clearRecord();
  EXPECT_EQ(f.downloadUcode(w.getDcfFru(0x54), 0), 0);
  EXPECT_EQ(fru(2, 6, 0x98)["level"], "0x301");
  int dspRecords = 0;
  for (const auto& r : hw->control().record()) dspRecords += r.payload().size() > 4 && r.payload()[0] == 0xAD;
  EXPECT_EQ(dspRecords, 2);
  // A DSP record refused with 0x82: 1346, twice, then the bad-ROM bit.
  hw->control().command("fru 2 6 152 dspstatus 0x82");
  Fru g(6, 0x98, 0x102, 0x103, hws.get());
  ASSERT_EQ(g.retriveUcodeLevel(), 0);
  g.mismatch();
  EXPECT_EQ(g.downloadUcode(w.getDcfFru(0x54), 0), kDsp82);
  EXPECT_EQ(fru(2, 6, 0x98)["badrom"], "1");
}

// The ways a W196 DSP download fails, each with its code: a swap bit that
// never clears, the DSP refusing a record (status 0x81, 0x83), a program
// bit that stays set at an address record, the level read back wrong, a
// record longer than the DSP takes, an image of another FRU type (refused
// before the download starts). A failure inside the download marks the ROM
// bad.
TEST_F(FruHwsim, W196DspFailuresGiveTheirCodes) {
  // Three records: the header record (type, byte count, record count,
  // level 0x0301), an address record, a data record of `dataBytes`.
  auto image = [](std::uint8_t type, std::uint8_t dataBytes) {
    std::vector<std::uint8_t> img(0x8000, 0);
    const std::size_t first = 0x54 + 3, second = first + 4, third = second + dataBytes + 3;
    img[0] = type;
    img[1] = static_cast<std::uint8_t>(third & 0xff);
    img[2] = static_cast<std::uint8_t>(third >> 8);
    img[3] = 3;
    img[5] = 0x01;
    img[6] = 0x03;
    img[first + 1] = 100;
    img[second] = dataBytes;
    return img;
  };
  const std::string record =
      " 301 5 1000 204 1 205 1 206 1 210 200 1 240 1 202 1 203 1 220 222 207 1 208 1 201 1";
  orvtest::writeDcfFile(root, "w196.img", image(0x54, 0x10));
  orvtest::writeDcfFile(root, "long.img", image(0x54, 0xFE));
  orvtest::writeDcfFile(root, "other.img", image(0x53, 0x10));
  orvtest::writeDcfFile(root, "dcf.0054", orvtest::dcfFile(0x54, {"54 w196.img" + record}));
  orvtest::writeDcfFile(root, "dcf.0055", orvtest::dcfFile(0x55, {"54 long.img" + record}));
  orvtest::writeDcfFile(root, "dcf.0056", orvtest::dcfFile(0x56, {"54 other.img" + record}));
  struct Case {
    const char* fault;  // hwsim's FRU setting, and the one that clears it
    const char* clear;
    int dcf;
    int code;
    bool marksBadRom;
  };
  const Case cases[] = {
      {nullptr, nullptr, 0x56, kDspType, false},
      {"stuck 0x205", "unstuck 0x205", 0x54, kDspSwapStuck, true},
      {"dspstatus 0x81", "dspstatus 0", 0x54, kDsp81, true},
      {"dspstatus 0x83", "dspstatus 0", 0x54, kDsp83, true},
      {"stuck 0x204", "unstuck 0x204", 0x54, kDsp81, true},
      {"wronglevel on", "wronglevel off", 0x54, kDspLevelWrong, true},
      {nullptr, nullptr, 0x55, kDspRecordLong, true},
  };
  for (const Case& c : cases) {
    const std::string what = c.fault ? c.fault : "dcf " + std::to_string(c.dcf);
    if (c.fault) hw->control().command(std::string("fru 2 6 152 ") + c.fault);
    const Dcf d(c.dcf);
    Fru f(6, 0x98, 0x102, 0x103, hws.get());
    ASSERT_EQ(f.retriveUcodeLevel(), 0) << what;
    f.mismatch();
    EXPECT_EQ(f.downloadUcode(d.getDcfFru(0x54), 0), c.code) << what;
    if (c.marksBadRom) {
      EXPECT_EQ(fru(2, 6, 0x98)["badrom"], "1") << what;
    }
    if (c.clear) hw->control().command(std::string("fru 2 6 152 ") + c.clear);
  }
  // Faults cleared, the same FRU takes the image.
  const Dcf d(0x54);
  Fru f(6, 0x98, 0x102, 0x103, hws.get());
  ASSERT_EQ(f.retriveUcodeLevel(), 0);
  f.mismatch();
  EXPECT_EQ(f.downloadUcode(d.getDcfFru(0x54), 0), 0);
  EXPECT_EQ(fru(2, 6, 0x98)["level"], "0x301");
}

TEST_F(FruHwsim, AFrameKnownByItsPortGivesItsNumberAndLevel) {
  UCode u;
  EXPECT_EQ(u.queryLevel(0x102u), 0x3118);
  EXPECT_EQ(u.queryLevel(0x103u), 0x3118) << "the frame's other BPA";

  Frame f(0x102, "", NO_FRAME_NO, hws.get());
  EXPECT_EQ(f.getNumber(), 2);
  hw->control().clearRecord();
  EXPECT_EQ(f.getNumber(), 2) << "known now";
  EXPECT_TRUE(hw->control().record().empty());
  // A side that fails is passed over for the other; no side answering
  // leaves the number unknown.
  Frame g(0x1ff, "", NO_FRAME_NO, hws.get());
  EXPECT_EQ(g.getNumber(), NO_FRAME_NO);
  g.addBpa(0x104);
  EXPECT_EQ(g.getNumber(), 4);
}

TEST_F(FruHwsim, RedundancyDecidesWhetherToLoad) {
  // The DCA alone in its cage, and the BPC of a frame with one BPA.
  Fru lone(1, 0x90, 0x104, NO_BPC_PORT, hws.get());
  ASSERT_EQ(lone.retriveUcodeLevel(), 0);
  lone.mismatch();
  hw->control().clearRecord();
  EXPECT_EQ(lone.downloadUcode(dcf->getDcfFru(0xf6), 0), kNotRedundant);  // a single FEPROM record
  EXPECT_EQ(hw->control().record().size(), 1u);                           // the redundancy query alone
  Fru one(0xFF, 0x80, 0x104, NO_BPC_PORT, hws.get());
  EXPECT_EQ(one.checkRedundancy(), kNotRedundant);
  Fru two(0xFF, 0x80, 0x102, 0x103, hws.get());
  EXPECT_EQ(two.checkRedundancy(), 0);
  // A corrupt FRU is loaded anyway.
  lone.corrupted();
  EXPECT_NE(lone.downloadUcode(dcf->getDcfFru(0xf6), 0), kNotRedundant);
  // Nothing needed: nothing sent.
  Fru none(3, 0x90, 0x102, NO_BPC_PORT, hws.get());
  hw->control().clearRecord();
  EXPECT_EQ(none.downloadUcode(dcf->getDcfFru(0x46), 0), 0);
  EXPECT_TRUE(hw->control().record().empty());
  EXPECT_EQ(none.bitToRegister(CMD_WRITE, 0x0203, 1, nullptr), kBadBitCode);
  EXPECT_TRUE(hw->control().record().empty());
}

TEST_F(FruHwsim, InjectedFaultsGiveTheirCodesTwoAttemptsAndTheBadRom) {
  struct Case {
    const char* fault;
    unsigned id;
    unsigned type;
    int code;
  };
  const Case cases[] = {
      {"stuck 0x204", 0x90, 0x46, kPgmStuck},
      {"stuck 0x202", 0x90, 0x46, kResetSdesStuck},
      {"wronglevel on", 0x90, 0x46, kNewLevelWrong},
      {"sdes 0xb1", 0x90, 0x46, 0xB1},
      {"wronglevel on", 0x80, 0xf6, kNewLevelWrong},
  };
  for (const Case& c : cases) {
    const unsigned cage = c.id == 0x80 ? 255 : 3;
    const std::string name = std::to_string(cage) + " " + std::to_string(c.id);
    hw->control().command("fru 2 " + name + " " + c.fault);
    Fru f(static_cast<unsigned char>(cage), static_cast<unsigned char>(c.id), 0x102, 0x103, hws.get());
    ASSERT_EQ(f.retriveUcodeLevel(), 0);
    f.mismatch();
    hw->control().clearRecord();
    EXPECT_EQ(f.downloadUcode(dcf->getDcfFru(static_cast<int>(c.type)), 42), c.code) << c.fault;
    EXPECT_EQ(fru(2, cage, c.id)["badrom"], "1") << c.fault;
    // Two attempts: the first packet of the image written twice.
    int sectorStarts = 0;
    for (const auto& r : hw->control().record()) {
      auto p = r.payload();
      if (p.size() >= 6 && p[0] == 0x78 && (p[3] & 0x0F) == 0x04 && p[4] == 0x10 && p[5] == 0x00) ++sectorStarts;
    }
    EXPECT_GE(sectorStarts, 2) << c.fault;
    if (c.id == 0x80) {
      EXPECT_EQ(f.getFaultSrc(), 42);  // charged to the BPC
    }
    // Clear the fault and the mark for the next case.
    hw->control().command("fru 2 " + name + " unstuck 0x204");
    hw->control().command("fru 2 " + name + " unstuck 0x202");
    hw->control().command("fru 2 " + name + " wronglevel off");
    hw->control().command("fru 2 " + name + " sdes clear");
  }
}

}  // namespace
