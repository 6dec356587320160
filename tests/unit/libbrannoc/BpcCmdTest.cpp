// The BPC command library: its decoding tables on their own, and its
// operations against hwsim over loopback (the answers hwsim's model gives
// and the state they leave there).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BpcCmd.h"
#include "HwServrComm.h"
#include "HwsimControl.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Holds one decoded reply as the four parallel arrays that decodeFrameInfo fills, so an index
// means the same entry in each. The int arrays start out uninitialised, so the decoder itself has
// to write the entries that no record covers; the tests depend on that when they look for 0xFF and
// 0 there.
struct Decoded {
  int types[kFrameInfoEntries];
  std::string mtms[kFrameInfoEntries];
  int s1[kFrameInfoEntries];
  int s2[kFrameInfoEntries];
};

Decoded decode(const Bytes& reply) {
  Decoded d;
  BpcCmd::decodeFrameInfo(reply.data(), static_cast<unsigned>(reply.size()), d.types, d.mtms, d.s1, d.s2);
  return d;
}

// Lays out one 19-byte record: the type at byte 0, fifteen text characters at 1 to 15, then extra,
// s1 and s2 at 16, 17 and 18. The resize pads a shorter text with blanks and cuts a longer one, so
// the last three bytes keep their places.
Bytes record(unsigned char type, const std::string& fifteen, unsigned char extra, unsigned char s1,
             unsigned char s2) {
  Bytes r{type};
  for (char c : fifteen) r.push_back(static_cast<unsigned char>(c));
  r.resize(16, ' ');
  r.push_back(extra);
  r.push_back(s1);
  r.push_back(s2);
  return r;
}

TEST(FrameInfoDecoding, RecordsFillTheirEntriesAndTheRestStayEmpty) {
  Bytes three;
  for (int i = 0; i < 3; ++i) {
    // The text has no separator of its own; decoding puts a '*' after the eighth character. Record
    // 2 goes in as "ZX00-S010000002" and comes back as "ZX00-S01*0000002". The extra byte is 0 and
    // so adds no character.
    Bytes r = record(static_cast<unsigned char>(0x30 + i), "ZX00-S01000000" + std::to_string(i), 0,
                     static_cast<unsigned char>(0x10 + i), static_cast<unsigned char>(i));
    three.insert(three.end(), r.begin(), r.end());
  }
  Bytes longer = three;
  longer.insert(longer.end(), 10, 0xAB);  // a partial record is not decoded
  // The replies are 57 and 67 bytes long. Both hold three whole records of 19, so entry 3 has to
  // be empty in either case.
  for (const Bytes* reply : {&three, &longer}) {
    Decoded d = decode(*reply);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(d.types[i], 0x30 + i);
      EXPECT_EQ(d.mtms[i], "ZX00-S01*000000" + std::to_string(i));
      EXPECT_EQ(d.s1[i], 0x10 + i);
      EXPECT_EQ(d.s2[i], i);
    }
    for (int i = 3; i < kFrameInfoEntries; ++i) {
      EXPECT_EQ(d.types[i], 0xFF);
      EXPECT_EQ(d.mtms[i], "");
      EXPECT_EQ(d.s1[i] | d.s2[i], 0);
    }
  }
}

TEST(FrameInfoDecoding, CecRecordTakesItsModelFromEbcdicAndTheSixteenthCharacter) {
  // In a type 0x10 record bytes 1 to 4 are plain ASCII, while bytes 6 to 8 are EBCDIC digits: 0xF1
  // 0xF2 0xF3 become "123". The zero at byte 5 shows up as '-'. The serial number follows from
  // byte 9.
  Bytes cec{0x10, 'W', 'X', 'Y', 'Z', 0x00, 0xF1, 0xF2, 0xF3, 'S', 'E', 'R', '0', '0', '0', '1', 0, 0x10, 3};
  EXPECT_EQ(decode(cec).mtms[0], "WXYZ-123*SER0001");
  // Byte 16 extends the serial number by one character when it is not zero.
  cec[16] = 'X';
  EXPECT_EQ(decode(cec).mtms[0], "WXYZ-123*SER0001X");
  Bytes other = record(0x00, "ZX00-A04ABC1234", 'Q', 0, 0);
  EXPECT_EQ(decode(other).mtms[0], "ZX00-A04*ABC1234Q");
  // Never more than 17 records, whatever the reply holds.
  Bytes many;
  // Twenty records are 380 bytes, more than the output arrays can take. The decoder writes through
  // bare pointers, so it has to stop by itself after entry 16, which is still filled.
  for (int i = 0; i < 20; ++i) many.insert(many.end(), other.begin(), other.end());
  EXPECT_EQ(decode(many).types[16], 0x00);
}

TEST(Ebcdic, TableIsAPermutationWithTheTellingEntries) {
  std::set<unsigned char> seen;
  // 256 inputs giving 256 different results means that no two codes share a character.
  for (int c = 0; c < 256; ++c) seen.insert(BpcCmd::EBCDICtoASCII(static_cast<unsigned char>(c)));
  EXPECT_EQ(seen.size(), 256u);
  const std::pair<int, char> entries[] = {{0x40, ' '}, {0x4A, '['}, {0x4B, '.'}, {0x4F, '!'}, {0x5A, ']'},
                                          {0x5F, '^'}, {0x6A, '|'}, {0x79, '`'}, {0xA1, '~'}, {0xC0, '{'},
                                          {0xD0, '}'}, {0xE0, '\\'}};
  for (auto [e, a] : entries) EXPECT_EQ(BpcCmd::EBCDICtoASCII(static_cast<unsigned char>(e)), a) << std::hex << e;
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(BpcCmd::EBCDICtoASCII(static_cast<unsigned char>(0xC1 + i)), 'A' + i);
    EXPECT_EQ(BpcCmd::EBCDICtoASCII(static_cast<unsigned char>(0xD1 + i)), 'J' + i);
    EXPECT_EQ(BpcCmd::EBCDICtoASCII(static_cast<unsigned char>(0x81 + i)), 'a' + i);
    EXPECT_EQ(BpcCmd::EBCDICtoASCII(static_cast<unsigned char>(0x91 + i)), 'j' + i);
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(BpcCmd::EBCDICtoASCII(static_cast<unsigned char>(0xE2 + i)), 'S' + i);
    EXPECT_EQ(BpcCmd::EBCDICtoASCII(static_cast<unsigned char>(0xA2 + i)), 's' + i);
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(BpcCmd::EBCDICtoASCII(static_cast<unsigned char>(0xF0 + i)), '0' + i);
}

// Frame 5: a frame MTMS of its own, a switch in cage 2, a CEC in cage 3
// with two service-processor FRUs. Frame 6: two BPA ports, a PMU.
const char* const kCluster =
    "frame 5 bpa 0x105 mtms \"ZX00-A04ABC1234\"\n"
    "frame 6 bpa 0x106 0x107 pmu\n"
    "switch 5 2 nsb\n"
    "cec 5 3 csp 0x201 mtms \"WXYZ-123*SER0001\" model \"WXYZ-123\"\n"
    "fru 5 3 0xc0 type 0x20\n"
    "fru 5 3 0xc1 type 0x20\n"
    "fru 6 1 0xc0 type 0x20\n";

// Gives each test its own hwsim process on a fresh copy of the cluster, so FRU states and frame
// numbers changed by one test do not reach the next. Members are destroyed in reverse order: the
// client goes first, then hwsim, then the folder that holds its files.
class BpcCmdHwsim : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/bpc.cluster", kCluster);
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/bpc.cluster"));
    ::setenv("QEL_HWSERVER_PORT", std::to_string(hw->port()).c_str(), 1);
    ::setenv("QEL_TIME_SCALE", "100", 1);
    // Built last, when hwsim has its port and both environment variables are set.
    bpc = std::make_unique<BpcCmd>();
  }
  void TearDown() override { ::unsetenv("QEL_HWSERVER_PORT"); }

  // True for exactly one reply line, "active 1". Any other reply gives false, so a false result
  // alone does not prove that the FRU exists; the tests check for true beforehand or use FRUs that
  // kCluster defines.
  bool active(unsigned frame, unsigned cage, unsigned id) {
    auto l = hw->control().command("frustate " + std::to_string(frame) + " " + std::to_string(cage) + " " +
                                   std::to_string(id));
    return l.size() == 1 && l[0] == "active 1";
  }
  // The payloads of the BPC commands hwsim received.
  std::vector<Bytes> commands() {
    // Keeps the order in which hwsim recorded the frames, so back() is the latest BPC command.
    // Frames of another major number are left out.
    std::vector<Bytes> out;
    for (const auto& f : hw->control().record())
      if (f.major() == 0x80) {
        auto p = f.payload();
        out.emplace_back(p.begin(), p.end());
      }
    return out;
  }

  orvtest::TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  std::unique_ptr<BpcCmd> bpc;
};

TEST_F(BpcCmdHwsim, FrameMtmsAndFrameInfo) {
  std::string mtms = "untouched";
  ASSERT_EQ(bpc->getBpaMtms(0x105, mtms), 0);
  EXPECT_EQ(mtms, "ZX00-A04*ABC1234");
  EXPECT_EQ(commands().back(), (Bytes{0x31, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x0F}));
  // A port that is no BPA's is the server's refusal, the text untouched.
  mtms = "untouched";
  EXPECT_GE(bpc->getBpaMtms(0x999, mtms), kHwServerError);
  EXPECT_EQ(mtms, "untouched");

  int types[17], s1[17], s2[17];
  std::string texts[17];
  ASSERT_EQ(bpc->getFrameInfo(0x105, types, texts, s1, s2), 0);
  EXPECT_EQ(types[0], 0x00);
  EXPECT_EQ(texts[0], "ZX00-A04*ABC1234");
  // The entry index follows the cage: cages 1 and 4 of frame 5 are empty in kCluster and read
  // 0xFF, the switch is at 2 and the CEC at 3.
  EXPECT_EQ(types[1], 0xFF);
  EXPECT_EQ(types[2], 0x30);
  EXPECT_EQ(types[3], 0x10);
  EXPECT_EQ(texts[3], "WXYZ-123*SER0001");
  EXPECT_EQ(types[4], 0xFF);
  ASSERT_EQ(bpc->getFrameInfo(0x107, types, texts, s1, s2), 0);
  EXPECT_EQ(types[0], 0x02);  // the PMU frame

  int zero = -1, count = -1;
  std::string cecs[17];
  // Entry 2 belongs to the switch. The marker shows that getCecMtms writes CEC entries and leaves
  // this one as the caller had it.
  cecs[2] = "kept";
  ASSERT_EQ(bpc->getCecMtms(0x105, zero, cecs, count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(cecs[3], "WXYZ-123*SER0001");
  EXPECT_EQ(cecs[2], "kept");
}

TEST_F(BpcCmdHwsim, FrameNumberIsWrittenAsTwoBytesAndReadBack) {
  int frame = -1;
  ASSERT_EQ(bpc->getFrameNumber(0x106, frame), 0);
  EXPECT_EQ(frame, 6);
  ASSERT_EQ(bpc->setFrameNumber(0x106, 300), 0);
  // 300 is 0x012C, sent high byte first as 0x01 0x2C. The number is then read through the frame's
  // other port, 0x107, so it has to be held for the frame and not for one port.
  EXPECT_EQ(commands().back(), (Bytes{0x63, 0x00, 0x01, 0x2C}));
  ASSERT_EQ(bpc->getFrameNumber(0x107, frame), 0);
  EXPECT_EQ(frame, 300);
  // A number another frame holds: the BPC's status shifted, its first byte below.
  EXPECT_EQ(bpc->setFrameNumber(0x106, 5), 0x4A00 | 0x00);
}

TEST_F(BpcCmdHwsim, CspDeactivationDeactivatesEveryListedFru) {
  ASSERT_TRUE(active(5, 3, 0xc0) && active(5, 3, 0xc1));
  EXPECT_EQ(bpc->deactivateCsp(0x105, 3), 0);
  EXPECT_FALSE(active(5, 3, 0xc0));
  EXPECT_FALSE(active(5, 3, 0xc1));
  auto cmds = commands();
  ASSERT_GE(cmds.size(), 3u);
  // The order matters: command 0x34 asks for the cage's FRU list, and one 0x10 command follows for
  // each FRU in it. The commands are counted from the end because earlier ones may stand before
  // them.
  EXPECT_EQ(cmds[cmds.size() - 3], (Bytes{0x34, 0x00, 0x03}));
  EXPECT_EQ(cmds[cmds.size() - 2], (Bytes{0x10, 0x00, 0x03, 0xc0}));
  EXPECT_EQ(cmds.back(), (Bytes{0x10, 0x00, 0x03, 0xc1}));
  // A cage without CEC or FRUs fails the list.
  EXPECT_EQ(bpc->deactivateCsp(0x105, 9), kBpcCspDeactFailed);

  // Both BPAs of frame 6 list FRU 0xc0: the second does not deactivate it again.
  hw->control().clearRecord();
  EXPECT_EQ(bpc->deactivateCsp(0x106, 0x107, 1), 0);
  EXPECT_FALSE(active(6, 1, 0xc0));
  int deacts = 0;
  // A comparison adds 1 or 0, so this counts the 0x10 commands since clearRecord. One for each BPA
  // would make it 2.
  for (const Bytes& c : commands()) deacts += c[0] == 0x10;
  EXPECT_EQ(deacts, 1);

  // Activation and the pinhole reset: deactivate, then activate again.
  EXPECT_EQ(bpc->actFru(0x105, 3, 0xc0), 0);
  EXPECT_TRUE(active(5, 3, 0xc0));
  // Cage 3 has no DCA 0x90: the deactivation fails and nothing is activated.
  hw->control().clearRecord();
  EXPECT_EQ(bpc->pinholeReset(0x105, 3), 0x22);
  // One command in the record means that the failed deactivation was sent and no activation came
  // after it.
  EXPECT_EQ(commands().size(), 1u);
}

TEST_F(BpcCmdHwsim, IoStatusPowerOnAndEnvironment) {
  int status = -1;
  ASSERT_EQ(bpc->pollIoStatus(0x105, status), 0);
  // Bit 0x02 has to be clear before the power-on; otherwise the same check afterwards would prove
  // nothing.
  EXPECT_EQ(status & 0x02, 0);
  ASSERT_EQ(bpc->powerOnAllIo(0x105), 0);
  ASSERT_EQ(bpc->pollIoStatus(0x105, status), 0);
  EXPECT_EQ(status & 0x02, 0x02);
  EXPECT_EQ(hw->control().command("io 5"), (std::vector<std::string>{"io 3 poweredon 1"}));

  int values[17];
  ASSERT_EQ(bpc->getEnvironmentalInfo(0x105, values), 0);
  EXPECT_EQ(values[0], 22);
  int fans[6];
  ASSERT_EQ(bpc->getEnvironmentalInfo2(0x105, fans), 0);
  EXPECT_EQ(fans[1], 3600);
  EXPECT_EQ(fans[5], 3550);
}

}  // namespace
