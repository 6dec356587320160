// The switch chips' registers as a JTAG read sees them: power-on values,
// presets and writes, the receiver states, neighbour words and port ids that
// follow the cabling, mute chips, and the description keywords that set
// them (read back through the description writer).
#include <gtest/gtest.h>

#include "ChipRegisters.h"
#include "ClusterFile.h"

using namespace hwsim;

namespace {

// Board 1-1 (NSB) and 1-2 (ISB); CEC 3-1 with adapters 0 and 1 (1 broken).
constexpr const char* kCluster =
    "frame 1 bpa 0x101\n"
    "switch 1 1 nsb riser 5=0x83 riser 9=0x82 i2c 9=0x0080 reg 2:0x36=0x11111111 reg 3:0x34=0x00001015 "
    "rcvr 6:5=0x8000 mute 7\n"
    "switch 1 2 isb\n"
    "frame 3 bpa 0x103\n"
    "cec 3 1 csp 0x201 present 0x03 functional 0x01\n"
    "cable sw:1:1:0:0 sw:1:2:3:2\n"
    "cable sw:1:1:4:1 sma:3:1:0:0\n"
    "cable sw:1:1:4:2 sma:3:1:1:0\n"
    "cable sw:1:1:0:3 wrap\n";

ClusterModel load() {
  auto r = parseCluster(kCluster);
  if (auto* e = std::get_if<LoadError>(&r)) ADD_FAILURE() << e->text;
  return std::get<ClusterModel>(r);
}

TEST(ChipRegisters, ReadsFollowTheModel) {
  ClusterModel m = load();
  const SwitchBoard& nsb = *m.switchAt(1, 1);
  const SwitchBoard& isb = *m.switchAt(1, 2);
  auto rd = [&](const SwitchBoard& b, unsigned chip, std::uint32_t addr) { return readChipRegister(m, b, chip, addr); };
  struct Case {
    const char* what;
    std::uint32_t got, want;
  };
  const Case cases[] = {
      {"own location before any write", rd(nsb, 1, 0x34), 0x00001011},
      {"an ISB's own location carries type 2", rd(isb, 3, 0x34), 0x02001023},
      {"preset location", rd(nsb, 3, 0x34), 0x00001015},
      {"good BIST signature", rd(nsb, 0, 0x36), kChipBistGood},
      {"preset BIST signature", rd(nsb, 2, 0x36), 0x11111111},
      {"unwritten register", rd(nsb, 0, 0x1f), 0},
      // Chip 0: port 0 to the ISB (up), port 1 and 2 uncabled (riser 9
      // optical), port 3 wrapped; ports 4-7 on the board.
      {"ports 0 up, 1 down", rd(nsb, 0, 0x0b), 0x10800000},
      {"port 2 down, 3 wrapped up", rd(nsb, 0, 0x0c), 0x00001080},
      {"on-board ports up", rd(nsb, 0, 0x0d), 0x10801080},
      {"far switch chip's location", rd(nsb, 0, 0x94), 0x02001023},
      {"uncabled: nothing", rd(nsb, 0, 0x95), 0},
      {"wrap plug: itself", rd(nsb, 0, 0x97), 0x00001010},
      {"on-board port 4 of chip 0 meets chip 4", rd(nsb, 0, 0x98), 0x00001014},
      {"on-board port 7 of chip 5 meets chip 3", rd(nsb, 5, 0x9b), 0x00001015},
      {"port ids: 2, 0, 0, 3, then the on-board ports", rd(nsb, 0, 0x9c), 0x20034444},
      // Chip 4: port 1 to working adapter 0, port 2 to the broken adapter 1.
      {"adapter up, broken adapter down", rd(nsb, 4, 0x0b), 0x00001080},
      {"broken adapter's port down", rd(nsb, 4, 0x0c), 0x00000000},
      {"adapter's word: type 1, cage in bits 8-11", rd(nsb, 4, 0x95), 0x01003100},
      // Riser 5 (chip 1 ports 0-1) is a wrap riser: both ports see themselves.
      {"wrap riser loops its ports", rd(nsb, 1, 0x0b), 0x10801080},
      {"wrap riser's port sees its own chip", rd(nsb, 1, 0x95), 0x00001011},
      {"receiver state preset", rd(nsb, 6, 0x0d), 0x10808000},
      {"mute chip", rd(nsb, 7, 0x34), kMuteValue},
      {"mute chip's receiver states", rd(nsb, 7, 0x0b), kMuteValue},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what << std::hex << " got 0x" << c.got;
}

TEST(ChipRegisters, AWrittenLocationShowsAtOnceInTheNeighbours) {
  ClusterModel m = load();
  SwitchBoard& isb = *m.switchAt(1, 2);
  writeChipRegister(isb, 3, 0x34, 0x22001023);
  EXPECT_EQ(readChipRegister(m, *m.switchAt(1, 1), 0, 0x94), 0x22001023u);
  writeChipRegister(*m.switchAt(1, 1), 7, 0x1f, 0x1234);  // a mute chip keeps nothing
  m.switchAt(1, 1)->chips[7].mute = false;
  EXPECT_EQ(readChipRegister(m, *m.switchAt(1, 1), 7, 0x1f), 0u);
}

TEST(ChipRegisters, LinksGoDownWithTheFarSidesPower) {
  ClusterModel m = load();
  m.switchAt(1, 2)->powered = false;
  EXPECT_EQ(readChipRegister(m, *m.switchAt(1, 1), 0, 0x0b), 0u);
  EXPECT_EQ(readChipRegister(m, *m.switchAt(1, 1), 0, 0x94), 0x02001023u);  // still cabled
  m.cecAt(3, 1)->powered = false;
  EXPECT_EQ(readChipRegister(m, *m.switchAt(1, 1), 4, 0x0b), 0u);
}

TEST(ChipRegisters, ErrorCaptureFollowsEnabledLinksThatAreDown) {
  ClusterModel m = load();
  SwitchBoard& nsb = *m.switchAt(1, 1);
  auto rd = [&](std::uint32_t addr) { return readChipRegister(m, nsb, 0, addr); };
  // Chip 0: port 0 up, ports 1-2 uncabled, port 3 wrapped. Nothing enabled:
  // nothing captured.
  EXPECT_EQ(rd(0x03), 0u);
  EXPECT_EQ(rd(0x05), 0u);
  // Ports 0 and 1 enabled: port 1 is down.
  writeChipRegister(nsb, 0, 0x1f, 0xC000);
  EXPECT_EQ(rd(0x03), 0x02000000u);
  EXPECT_EQ(rd(0x05), 0x4000u);
  // The far side loses power: port 0 too.
  m.switchAt(1, 2)->powered = false;
  EXPECT_EQ(rd(0x05), 0xC000u);
  m.switchAt(1, 2)->powered = true;
  // Only port 0 enabled: clean.
  writeChipRegister(nsb, 0, 0x1f, 0x8000);
  EXPECT_EQ(rd(0x03), 0u);
  // A preset value stays until a reset register is written; the live
  // condition comes back at the next read.
  writeChipRegister(nsb, 0, 0x03, 0x80000000u);
  writeChipRegister(nsb, 0, 0x08, 0x1234u);
  writeChipRegister(nsb, 0, 0x1f, 0xC000);
  EXPECT_EQ(rd(0x03), 0x82000000u);
  writeChipRegister(nsb, 0, 0x42, 0);
  EXPECT_EQ(rd(0x03), 0x02000000u);
  EXPECT_EQ(rd(0x08), 0u);
  EXPECT_EQ(rd(0x05), 0x4000u);
}

TEST(ChipRegisters, RiserTablesAgree) {
  for (unsigned chip = 0; chip < kChipsPerBoard; ++chip)
    for (unsigned port = 0; port < kCablePortsPerChip; ++port) {
      unsigned r = riserOf(chip, port);
      EXPECT_EQ(riserChip(r), chip);
      EXPECT_EQ(r % 2 == 0, port >= 2);
    }
  EXPECT_EQ(riserOf(0, 0), 9u);   // riser number 10
  EXPECT_EQ(riserOf(3, 2), 0u);   // riser number 1
  EXPECT_EQ(riserOf(4, 1), 15u);  // riser number 16
  EXPECT_TRUE(isWrapRiser(0x83));
  EXPECT_TRUE(isWrapRiser(0xa3));
  EXPECT_FALSE(isWrapRiser(0x03));
  EXPECT_FALSE(isWrapRiser(0xc3));
}

TEST(ChipRegisters, DescriptionKeywordsSurviveTheWriter) {
  ClusterModel m = load();
  auto again = parseCluster(formatCluster(m));
  ASSERT_TRUE(std::holds_alternative<ClusterModel>(again)) << std::get<LoadError>(again).text;
  const SwitchBoard& b = *std::get<ClusterModel>(again).switchAt(1, 1);
  EXPECT_EQ(b.riserIds.at(5), 0x83);
  EXPECT_EQ(b.riserIds.at(9), 0x82);
  EXPECT_EQ(b.riserI2c.at(9), 0x0080);
  EXPECT_EQ(b.chips[2].regs.at(0x36), 0x11111111u);
  EXPECT_EQ(b.chips[6].rcvr.at(5), 0x8000);
  EXPECT_TRUE(b.chips[7].mute);
  EXPECT_FALSE(b.chips[6].mute);

  for (const char* bad : {"switch 1 1 nsb riser 16=0x80", "switch 1 1 nsb riser 3", "switch 1 1 nsb reg 8:0x34=1",
                          "switch 1 1 nsb rcvr 0:8=1", "switch 1 1 nsb mute 9", "switch 1 1 nsb i2c 1=0x10000"}) {
    auto r = parseCluster(std::string("frame 1 bpa 0x101\n") + bad + "\n");
    EXPECT_TRUE(std::holds_alternative<LoadError>(r)) << bad;
  }
}

}  // namespace
