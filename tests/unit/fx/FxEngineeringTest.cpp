// fx's engineering readers and reply displays from fixed bytes: the error
// lines of the readers, print_x71, the status packets with their version
// check, the hex dump, and replies shorter than their records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EngPrint.h"
#include "FxIo.h"

namespace {

using fx::FxIo;

// Feeds fixed texts and byte records to fx's argument readers and reply displays and checks what
// they print. An FxIo built with Capture collects the output in its printed string, which this
// helper searches; tests that go on with the same object clear that string first when an older
// line could mislead. The readers report through a return code and, for some errors, a printed
// line. The displays get a buffer and its length, and must print a "short reply" line when the
// data ends too soon.
bool has(const FxIo& io, const char* text) { return io.printed.find(text) != std::string::npos; }

// One call of a reader with the code and the exact output it must give. An empty line means that
// the reader has to stay silent.
struct ReaderCase {
  const char* text;
  int maxDigits;
  int rc;
  const char* line;  // printed, or "" for none
};

TEST(FxReaders, HexArray) {
  // The codes are 0 for success, -1 for a character that is not a digit, -2 for too many digits
  // and -3 for an odd count or no text. The wrong digit is the one error here without a printed
  // line.
  const ReaderCase cases[] = {
      {"a1b2", 8, 0, ""},
      {"a1b", 8, -3, "Error: Hex string must have an even number of characters\n"},
      {"a1b2c3", 4, -2, "Error: Hex string too long. Max digits = 4\n"},
      {"", 8, -3, "Null String where Hex String expected\n"},
      {"zz", 8, -1, ""},
  };
  for (const auto& c : cases) {
    // A new object for each case, so that printed holds the output of this call alone.
    FxIo io{FxIo::Capture{}};
    std::uint8_t b[16] = {};
    int n = 0;
    std::string t = c.text;
    EXPECT_EQ(fx::getHexArray(io, &t, c.maxDigits, b, n), c.rc) << c.text;
    EXPECT_EQ(io.printed, c.line) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(n, 2);
      EXPECT_EQ(b[0], 0xa1);
      EXPECT_EQ(b[1], 0xb2);
    }
  }
  FxIo io{FxIo::Capture{}};
  int n = 0;
  // With no text the reader must return before it touches the output buffer, which is null here
  // too.
  EXPECT_EQ(fx::getHexArray(io, nullptr, 4, nullptr, n), -3);
  EXPECT_TRUE(has(io, "Error: getHexArray called with Null String\n"));
}

TEST(FxReaders, NumbersAndText) {
  FxIo io{FxIo::Capture{}};
  std::uint32_t v = 0;
  std::string t = "1f00";
  EXPECT_EQ(fx::getHexNumber(io, &t, 4, v), 0);
  EXPECT_EQ(v, 0x1f00u);
  t = "12345";
  EXPECT_EQ(fx::getHexNumber(io, &t, 4, v), -2);
  EXPECT_TRUE(has(io, "String longer than max_digits: 4\n"));
  t = "4095";
  EXPECT_EQ(fx::getDecimalNumber(io, &t, 4, v), 0);
  EXPECT_EQ(v, 4095u);
  // The letter would be valid in a hexadecimal number but not in a decimal one, hence -1.
  t = "40a";
  EXPECT_EQ(fx::getDecimalNumber(io, &t, 4, v), -1);
  t = "12345";
  // Cleared because the hexadecimal reader has already printed a line for its text that was too
  // long; the decimal reader must add none.
  io.printed.clear();
  EXPECT_EQ(fx::getDecimalNumber(io, &t, 4, v), -2);
  EXPECT_EQ(io.printed, "");  // too long is silent

  std::uint8_t b[32];
  int n = 0;
  // The quotes mark the ends of the text and are not copied.
  t = "\"abc\"";
  EXPECT_EQ(fx::getAsciiString(io, &t, 15, b, n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 3), "abc");
  t = "abc";
  EXPECT_EQ(fx::getAsciiString(io, &t, 15, b, n), -4);
  EXPECT_TRUE(has(io, "Error: Ascii String Must start with a double quote '\"'\n"));
  // No closing quote: the text ends the copy.
  t = "\"abcd";
  EXPECT_EQ(fx::getAsciiString(io, &t, 15, b, n), 0);
  EXPECT_EQ(n, 4);
  // Six characters between the quotes against a limit of 3.
  t = "\"abcdef\"";
  EXPECT_EQ(fx::getAsciiString(io, &t, 3, b, n), -2);
  EXPECT_TRUE(has(io, "Error: Ascii string too long. Max characters = 3\n"));
}

TEST(FxReaders, CagePorts) {
  EXPECT_EQ(fx::cage2port(0), 0x00);
  EXPECT_EQ(fx::cage2port(7), 0x12);
  EXPECT_EQ(fx::cage2port(16), 0x13);
  // 16 is the last cage with a port; the next one gives -1.
  EXPECT_EQ(fx::cage2port(17), -1);
}

TEST(FxDisplays, PrintX71AndItsShortForm) {
  FxIo io{FxIo::Capture{}};
  // Twelve header bytes, then the data. Byte 6 is the word count, and a word has two bytes, so a
  // count of 2 announces the four bytes A1 B2 C3 00.
  const std::uint8_t c[] = {0xEF, 0x05, 0x02, 'M', 0, 0, 2, 0, 0, 0, 0, 0, 0xa1, 0xb2, 0xc3, 0x00};
  fx::print_x71(io, c, sizeof c);
  EXPECT_TRUE(has(io, "     SRC ID: 0xEF,  SEQ Num: 0x05\n"));
  EXPECT_TRUE(has(io, "      Major: 0x02,    Minor: 0x4D\n"));
  EXPECT_TRUE(has(io, "   Word Cnt: 0x02,  Reg Cnt: 0x00\n"));
  EXPECT_TRUE(has(io, "00000000 [A1B2C300"));
  EXPECT_TRUE(has(io, "\n-------- End of 0x71 Command -------\n\n"));
  EXPECT_FALSE(has(io, "short reply"));
  // A word count beyond the bytes present: what came, and the line.
  io.printed.clear();
  // 14 bytes leave two data bytes after the header where the count announces four. Those two are
  // still printed before the warning.
  fx::print_x71(io, c, 14);
  EXPECT_TRUE(has(io, "00000000 [A1B2"));
  EXPECT_FALSE(has(io, "A1B2C3"));
  EXPECT_TRUE(has(io, "short reply: 2 bytes where 4 were expected\n"));
}

TEST(FxDisplays, HexDumpPadsItsLastLine) {
  FxIo io{FxIo::Capture{}};
  std::uint8_t b[20];
  for (int i = 0; i < 20; ++i) b[i] = static_cast<std::uint8_t>('A' + i);
  fx::hexdump(io, b, 20, 16);
  // The second line has four of its sixteen bytes. The hexadecimal part is padded so that the
  // closing bracket stays in its column; the text part is not padded.
  EXPECT_EQ(io.printed,
            "00000000 [41424344 45464748 494A4B4C 4D4E4F50]  |ABCDEFGHIJKLMNOP|\n"
            "00000010 [51525354                           ]  |QRST|\n");
}

TEST(FxDisplays, StatusPacketVersions) {
  struct Case {
    int packet;  // 1 or 2
    std::uint8_t version;
    const char* expect;  // a line that must come, or nullptr for no warning
  };
  // Packet 1 expects version 4 and packet 2 version 5. A lower version asks for new microcode, a
  // higher one for a new fx.
  const Case cases[] = {
      {1, 4, nullptr},
      {1, 3, "***** Please Update the DCA microcode!!"},
      {1, 6, "***** Please update your fx program!!"},
      {2, 5, nullptr},
      {2, 1, "***** Please Update the DCA microcode!!"},
  };
  for (const auto& c : cases) {
    FxIo io{FxIo::Capture{}};
    std::uint8_t d[104] = {};
    d[0] = c.version;
    if (c.packet == 1) {
      // The uptime counter is read high byte first: 0x0003D090 is 250000. It sits at byte 50 in
      // the first packet and at byte 26 in the second.
      d[50] = 0x00, d[51] = 0x03, d[52] = 0xD0, d[53] = 0x90;  // 250000 ticks
      fx::printTesDebugStatus(io, d, 54);
    } else {
      d[26] = 0x00, d[27] = 0x03, d[28] = 0xD0, d[29] = 0x90;
      fx::printTesDebugStatusVersion2(io, d, 104);
      EXPECT_TRUE(has(io, "DIO Reg 08       : 0x00\n  spare[7:2], Brd ID, Brd ID Pty\n"));
    }
    EXPECT_TRUE(has(io, "   Uptime:  0:6:15:0\n")) << c.packet << " " << int(c.version);
    // The mismatch line must appear for the cases with an expected text and stay away for the
    // others.
    EXPECT_EQ(has(io, "Status Version missmatch"), c.expect != nullptr) << c.packet << " " << int(c.version);
    if (c.expect) {
      EXPECT_TRUE(has(io, c.expect));
    }
  }
}

TEST(FxDisplays, ShortRepliesStopAtTheirData) {
  FxIo io{FxIo::Capture{}};
  std::uint8_t d[54] = {};
  fx::printTesDebugStatus(io, d, 20);
  EXPECT_TRUE(has(io, "short reply: 20 bytes where 54 were expected\n"));
  // The packet is shown whole or not at all: with 20 of 54 bytes not even its first line may
  // appear.
  EXPECT_FALSE(has(io, "Packet Version"));
  // A 0x71 'm' reply with 4 of its 32 bytes.
  io.printed.clear();
  // Two leading bytes, the 12-byte header, then four data bytes. The word count of 16 announces 32
  // bytes; the memory display prints what came and then says that it was short.
  std::uint8_t r[2 + 12 + 4] = {0, 1, 0xEF, 1, 0x02, 'm', 0, 0, 16, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
  fx::process_bpc_response(io, 3, 0x71, r, sizeof r);
  EXPECT_TRUE(has(io, "ORV Memory Area:\n1122 3344\n"));
  EXPECT_TRUE(has(io, "short reply: 4 bytes where 32 were expected\n"));
  // The frame number reply and the fan speeds.
  io.printed.clear();
  const std::uint8_t fn[] = {0, 2, 0x00, 0x07};
  fx::process_bpc_response(io, 3, 0x64, fn, sizeof fn);
  EXPECT_TRUE(has(io, "Frame Number: 7, 0x7.\n"));
  // After the two leading bytes come two speeds, high byte first, and a temperature: 0x04B0 is
  // 1200, 0x04B1 is 1201.
  const std::uint8_t fan[] = {0, 3, 0x04, 0xB0, 0x04, 0xB1, 25};
  fx::process_bpc_response(io, 3, 0x24, fan, sizeof fan);
  EXPECT_TRUE(has(io, "Blower Speed: 1200 RPM and 1201 RPM.\nAmbient Temp: 25 Degrees C\n"));
  io.printed.clear();
  // The first speed is complete in these four bytes, but nothing of it may be shown. The counts in
  // this warning include the two leading bytes, unlike those of the 0x71 reply above.
  fx::process_bpc_response(io, 3, 0x24, fan, 4);
  EXPECT_TRUE(has(io, "short reply: 4 bytes where 7 were expected\n"));
  EXPECT_FALSE(has(io, "Blower"));
}

// The port-expander registers bit by bit: the switch registers, then one
// slot of each card kind and an empty slot.
TEST(FxDisplays, I2cRegistersBitByBit) {
  std::uint8_t d[106] = {};
  d[0] = 0xFE;  // chip 7 out of reset, chips 6-0 in reset
  d[1] = 0x01;  // chip 0 attention
  d[4] = 0x7F;  // riser slot 8 plugged (active low)
  d[5] = 0xFF;
  // The switch registers take the first 10 bytes and each of the 16 slots takes 6, which makes
  // 106. Slots count from 1, so slot 2 starts at byte 16. The status byte tells the kind of card,
  // and a slot left at zero shows as not installed.
  auto slot = [&](int s, std::uint8_t status, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t e) {
    std::uint8_t* p = d + 10 + 6 * (s - 1);
    p[0] = status;
    p[2] = a;
    p[3] = b;
    p[4] = c;
    p[5] = e;
  };
  slot(1, 0x82, 0x12, 0x34, 0x56, 0x78);  // optical
  slot(2, 0x80, 0x80, 0x01, 0xAA, 0xBB);  // LDC
  slot(3, 0x81, 0x01, 0x00, 0x00, 0x10);  // FBC
  slot(4, 0x83, 0x80, 0x00, 0x00, 0x00);  // wrap
  FxIo io{FxIo::Capture{}};
  fx::printTessalyI2CRegs(io, 'A', d, sizeof d);
  const std::string& o = io.printed;
  // Two bytes form one 16-bit register, 0xFE then 0x01, and its bits are listed from the highest
  // down.
  EXPECT_TRUE(has(io, "Switch POR/Attn,          Addr 0x40, Index 32\n  0xFE01\n\n"
                      "  1 : -Chip 7 Power On Reset\n  1 : -Chip 6 Power On Reset\n"));
  EXPECT_TRUE(has(io, "  0 : -Chip 0 Power On Reset\n  0 : +Chip 7 Attention\n"));
  EXPECT_TRUE(has(io, "  1 : +Chip 0 Attention\n\n"));
  // The high byte covers slots 8 to 1 and the low byte 16 to 9. The line is active low, so the 0
  // in the top bit of 0x7F means that slot 8 is plugged.
  EXPECT_TRUE(has(io, "Switch Riser Plug Detect, Addr 0x44, Index 34\n  0x7FFF\n\n"
                      "  0 : -Riser Slot  8 Plug Detect\n  1 : -Riser Slot  7 Plug Detect\n"));
  EXPECT_TRUE(has(io, "  1 : -Riser Slot  1 Plug Detect\n  1 : -Riser Slot 16 Plug Detect\n"));
  EXPECT_TRUE(has(io, "  0 : -Slot  9 LED On\n\n"));
  EXPECT_TRUE(has(io, "  0 :  Amber LED Blink (1-Blink)\n"));
  // An optical card shows both registers under their own titles, then both bit tables.
  EXPECT_TRUE(has(io, "Riser Slot  1           , Addr 0x40, Index  0\n  Optical Riser Card: 0x1234\n"
                      "Riser Slot  1           , Addr 0x42, Index  1\n  Optical Riser Card: 0x5678\n\n"
                      "  0 : -LED 4 On\n"));
  EXPECT_TRUE(has(io, "  0 :  TX_DSBL_P0\n  0 :  <spare>\n\nRiser Slot  2"));
  EXPECT_TRUE(has(io, "Riser Slot  2           , Addr 0x40, Index  2\n  LDC Riser Card: 0x8001\n\n"
                      "  1 : -LED 4 On\n"));
  EXPECT_TRUE(has(io, "  1 : -Softswitch On\n\nRiser Slot  3           , Addr 0x40, Index  4\n"));
  EXPECT_TRUE(has(io, "  FBC Riser Card: 0x0100\n"));
  EXPECT_TRUE(has(io, "Riser Slot  3           , Addr 0x42, Index  5\n  FBC Riser Card: 0x0010\n\n"));
  // 0x0010 has just bit 4 set, so the line before it in the list shows 0.
  EXPECT_TRUE(has(io, "  0 :  MC SER PAR\n  1 :  MC LD\n"));
  EXPECT_TRUE(has(io, "Riser Slot  4           , Addr 0x40, Index  6\n  Wrap Card: 0x8000\n\n  1 :  JTAG_TCK\n"));
  EXPECT_TRUE(has(io, "Riser Slot  5           , Addr 0x40, Index  8\n -- Card Not Installed --\n\n\n"));
  EXPECT_TRUE(has(io, "Riser Slot 16           , Addr 0x40, Index 30\n -- Card Not Installed --\n\n\n"));
  EXPECT_EQ(o.find("Not Used On LDC"), std::string::npos);
  // The switch registers only.
  FxIo sw{FxIo::Capture{}};
  // Ten bytes are enough for this view, as it reads none of the slots.
  fx::printTessalyI2CRegs(sw, 'S', d, 10);
  EXPECT_NE(sw.printed.find("Switch Riser LED Control, Addr 0x4C, Index 36\n"), std::string::npos);
  EXPECT_EQ(sw.printed.find("Riser Slot  1  "), std::string::npos);
  // A reply cut short stops at its data.
  FxIo cut{FxIo::Capture{}};
  // The word count of 20 agrees with the 40 bytes present, so the header raises no complaint. It
  // is the register display that needs 106 bytes, and it must print no register at all, although
  // the ten switch bytes have arrived.
  std::uint8_t r[2 + 12 + 40] = {0, 1, 0xEF, 1, 'I', 'A', 0, 0, 20, 0, 0, 0, 0, 0};
  std::memcpy(r + 14, d, 40);
  fx::process_bpc_response(cut, 3, 0x71, r, sizeof r);
  EXPECT_NE(cut.printed.find("short reply: 40 bytes where 106 were expected\n"), std::string::npos) << cut.printed;
  EXPECT_EQ(cut.printed.find("Switch POR/Attn"), std::string::npos);
}

}  // namespace
