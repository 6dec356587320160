// The engineering readers and reply displays of fx (see EngPrint.h).
#include "EngPrint.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace fx {

namespace {

// Gives 0 to 15 for a hex digit in either case, so 'c' and 'C' are both 12, and -1 for anything
// else. getHexNumber and getHexArray turn that -1 into their own return code for a bad digit.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The common notice for a reply that ends too early. Displays call it in place of reading fields
// that did not arrive. The sizes are cast because the format uses %d, which does not match a
// size_t.
void shortReply(FxIo& io, std::size_t got, std::size_t want) {
  io.print("short reply: %d bytes where %d were expected\n", static_cast<int>(got), static_cast<int>(want));
}

// Low byte first: the bytes 34 12 give 0x1234. There is no length here, so the caller must have
// checked that at + 1 lies inside the packet.
unsigned u16le(const std::uint8_t* d, std::size_t at) { return d[at] | (d[at + 1] << 8); }

void rawData(FxIo& io, const std::uint8_t* d, std::size_t n) {
  io.print("\nRaw Data: ");
  for (std::size_t i = 0; i < n; ++i) {
    // Multiples of 8 are tested first because they are multiples of 2 as well. The result is rows
    // of eight bytes in groups of two, and the test of i keeps a separator from coming before the
    // first byte.
    if (i && i % 8 == 0) io.print("\n");
    else if (i && i % 2 == 0) io.print(" ");
    io.print("%2.2X", d[i]);
  }
  io.print("\n\n");
}

// Takes four bytes with the high byte first, unlike the words that u16le reads.
void uptime(FxIo& io, const std::uint8_t* t) {
  io.print("Ticks            : 0x%2.2X%2.2X%2.2X%2.2X\n", t[0], t[1], t[2], t[3]);
  // The first byte is widened to an unsigned 32-bit value before the shift; as a plain int, a byte
  // of 0x80 or more would be shifted into the sign bit.
  const std::uint32_t ticks = (std::uint32_t{t[0]} << 24) | (t[1] << 16) | (t[2] << 8) | t[3];
  // One tick counts as 0.09 seconds. Ticks of 0x00010000 are 65536, which gives 5898.24, cut to
  // 5898 seconds: 0 days, 1 hour, 38 minutes, 18 seconds. The largest tick count gives about 386.5
  // million seconds, which still fits an int.
  const int s = static_cast<int>(static_cast<double>(ticks) * 0.09);
  const int days = s / 86400, hours = s % 86400 / 3600, mins = s % 3600 / 60, secs = s % 60;
  io.print("   Uptime:  %d:%d:%d:%d\n", days, hours, mins, secs);
  io.print("           (%d Days, %d Hours, %d Minutes, %d Seconds)\n", days, hours, mins, secs);
}

// Needs eight readable bytes at l, one per chip: first all of them as one long number, then each
// beside its chip number, 0 to 7.
void linkStatus(FxIo& io, const std::uint8_t* l) {
  io.print("Link Status      : 0x%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X\n", l[0], l[1], l[2], l[3], l[4], l[5], l[6],
           l[7]);
  for (int c = 0; c < 8; ++c) io.print("     Chip %d : 0x%2.2X\n", c, l[c]);
}

// Shows one 16-bit reading three ways: hex, decimal and scaled to its unit. A raw value of 0x0400
// is 1024, and with the scale 0.00122 it prints as 1.249.
void supply(FxIo& io, const char* name, const char* unit, unsigned raw, double scale) {
  io.print("   %s : 0x%2.2X%2.2X, %5d, %6.3f %s\n", name, raw >> 8, raw & 0xFF, raw, raw * scale, unit);
}

// The 1.8V and 3.3V supplies, each under its heading (after a blank line
// when `gap`): voltage A and B, current A and B, from the little-endian
// words at the offsets `at` (the 1.8V supply's four, then the 3.3V's).
void supplies(FxIo& io, const std::uint8_t* d, const std::size_t (&at)[8], bool gap) {
  // What differs between the two supplies. The voltage scale is not a member because both supplies
  // share 0.00122.
  struct Supply {
    const char* heading;
    const char* names[4];
    double ampsScale;
  };
  static constexpr Supply kSupplies[2] = {
      {"---- 1.8V Supply ----\n", {"1.8V Voltage A", "1.8V Voltage B", "1.8V Current A", "1.8V Current B"}, 0.10681},
      {"---- 3.3V Supply ----\n", {"3.3V Voltage A", "3.3V Voltage B", "3.3V Current A", "3.3V Current B"}, 0.02136},
  };
  for (int s = 0; s < 2; ++s) {
    const Supply& sup = kSupplies[s];
    io.print(gap ? "\n%s" : "%s", sup.heading);
    // Entries 0 and 1 are volts, 2 and 3 are amps. The offset index runs on across the supplies: s
    // = 1 with i = 2 takes at[6], the 3.3V Current A.
    for (int i = 0; i < 4; ++i)
      supply(io, sup.names[i], i < 2 ? "Volts" : "Amps", u16le(d, at[4 * s + i]), i < 2 ? 0.00122 : sup.ampsScale);
  }
}

// `ours` is the packet version the calling display is written for: 4 in printTesDebugStatus, 5 in
// printTesDebugStatusVersion2. Both call this last, so the fields are printed even when the
// versions differ and the warning stands below them.
void mismatch(FxIo& io, unsigned version, unsigned ours) {
  if (version == ours) return;
  io.print("\n\n***************************************************************************************\n");
  io.print("***** Warning!! Status Version missmatch between Tessaly DCA and fx' Program!! *****\n");
  io.print("***** DCA Packet Version Number: 0x%.2X, fx Version Number: 0x%.2X\n", version, ours);
  // Equal versions have already returned, so this amounts to version < ours. Packet version 3
  // against 4 asks for new DCA microcode; 5 against 4 asks for a new fx.
  if (version < ours + 1)
    io.print("***** Please Update the DCA microcode!!                                           *****\n");
  else
    io.print("***** Please update your fx program!!                                             *****\n");
  io.print("***************************************************************************************\n");
}

// Indexed by DIO register number, so the order must follow the nine bytes from offset 63 of the
// version 2 packet.
const char* const kDioText[9] = {"Hardware OV Bits 8-1",
                                 "-Level Active Bits 8-1",
                                 "-Step (o), -Mux Pwr (o), I Cal clk (o), Tes Int (i), spare[3:0]",
                                 "Uart bits",
                                 "UC DIO3-0[7:4], AMUX[3:0]",
                                 "UC DIO3-0[7:4], n/a[3:0]",
                                 "-Enable Bits 8-1",
                                 "Misc",
                                 "spare[7:2], Brd ID, Brd ID Pty"};

}  // namespace

// Returns 0, -1 for a character that is not a digit, -2 for too many digits or a value beyond 32
// bits, and -3 for a null or empty text. `out` is written only on success, so a caller's default
// survives a failure. A sign or a blank counts as a bad character.
int getDecimalNumber(FxIo& io, const std::string* text, int maxDigits, std::uint32_t& out) {
  if (!text) {
    io.print("Error: getDecimalNumber called with Null String\n");
    return -3;
  }
  // Ten digits are enough for 4294967295, the largest result. Leading zeros count towards the
  // limit.
  if (maxDigits > 10) maxDigits = 10;
  if (static_cast<int>(text->size()) > maxDigits) return -2;
  if (text->empty()) {
    io.print("Null String where Decimal Number expected\n");
    return -3;
  }
  // Ten digits can reach 9999999999, which would wrap in 32 bits and slip past the range check
  // after the loop; 64 bits hold it exactly.
  std::uint64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return -2;
  out = static_cast<std::uint32_t>(v);
  return 0;
}

// Uses the return codes of getDecimalNumber, and also prints a message when the text is too long.
// No 0x prefix is accepted, since x is not a hex digit.
int getHexNumber(FxIo& io, const std::string* text, int maxDigits, std::uint32_t& out) {
  if (!text) {
    io.print("Error: getHexNumber called with Null String\n");
    return -3;
  }
  // Eight hex digits fill 32 bits exactly, so the shifts below cannot lose a high digit and no
  // range check is needed afterwards.
  if (maxDigits > 8) maxDigits = 8;
  if (static_cast<int>(text->size()) > maxDigits) {
    io.print("String longer than max_digits: %d\n", maxDigits);
    return -2;
  }
  if (text->empty()) {
    io.print("Null String where Hex Number expected\n");
    return -3;
  }
  std::uint32_t v = 0;
  for (char c : *text) {
    const int d = hexDigit(c);
    if (d < 0) return -1;
    // Each digit moves the earlier ones up by four bits: "1aF" goes through 0x1, 0x1A and 0x1AF.
    v = v << 4 | static_cast<unsigned>(d);
  }
  out = v;
  return 0;
}

// maxDigits counts hex digits, not bytes, so `bytes` needs room for half of it. The count is
// cleared first, so a text refused before the loop leaves it at 0.
int getHexArray(FxIo& io, const std::string* text, int maxDigits, std::uint8_t* bytes, int& count) {
  count = 0;
  if (!text) {
    io.print("Error: getHexArray called with Null String\n");
    return -3;
  }
  // The loop reads digits in pairs and relies on an even length for its i + 1. An odd length
  // returns -3, the same code as a null or empty text.
  if (text->size() % 2) {
    io.print("Error: Hex string must have an even number of characters\n");
    return -3;
  }
  if (static_cast<int>(text->size()) > maxDigits) {
    io.print("Error: Hex string too long. Max digits = %d\n", maxDigits);
    return -2;
  }
  if (text->empty()) {
    io.print("Null String where Hex String expected\n");
    return -3;
  }
  // "0aFF" stores 0x0A and 0xFF and leaves count at 2. A bad digit returns -1 with the earlier
  // pairs already stored and counted, so the output is complete only when the result is 0.
  for (std::size_t i = 0; i < text->size(); i += 2) {
    const int h = hexDigit((*text)[i]), l = hexDigit((*text)[i + 1]);
    if (h < 0 || l < 0) return -1;
    bytes[count++] = static_cast<std::uint8_t>(h << 4 | l);
  }
  return 0;
}

// Takes text that opens with a double quote; -4 is the code for a missing one. The bytes get no
// terminating zero, so count is the only length. A text of just two quotes succeeds with count 0.
int getAsciiString(FxIo& io, const std::string* text, int maxChars, std::uint8_t* bytes, int& count) {
  count = 0;
  if (!text) {
    io.print("Error: getAsciiString called with Null String\n");
    return -3;
  }
  if (text->empty()) {
    io.print("Null String where Ascii String expected\n");
    return -3;
  }
  if ((*text)[0] != '"') {
    io.print("Error: Ascii String Must start with a double quote '\"'\n");
    return -4;
  }
  // Copies up to the closing quote, or to the end of the text when none comes.
  for (std::size_t i = 1; i < text->size() && (*text)[i] != '"'; ++i) {
    // Tested before the store, so exactly maxChars characters fit. On overflow the buffer is full
    // and count equals maxChars, although the result is -2.
    if (count >= maxChars) {
      io.print("Error: Ascii string too long. Max characters = %d\n", maxChars);
      return -2;
    }
    bytes[count++] = static_cast<std::uint8_t>((*text)[i]);
  }
  return 0;
}

// Looks the port up by cage number, 0 to 16, and gives -1 for any other. The parameter is
// unsigned, so a negative number passed in arrives as a large one and also ends at -1.
int cage2port(std::uint32_t cage) {
  // The size 17 and the bound tested below must change together.
  static constexpr std::uint8_t kPort[17] = {0x00, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x12, 0x11,
                                             0x1A, 0x19, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13};
  return cage < 17 ? kPort[cage] : -1;
}

void hexdump(FxIo& io, const std::uint8_t* p, std::size_t n, std::size_t w) {
  // A width of 0 would never advance the offset in the loop below.
  if (w == 0) w = 16;
  for (std::size_t off = 0; off < n; off += w) {
    io.print("%8.8X [", static_cast<unsigned>(off));
    std::string text;
    // Runs over the full width even past the last byte: missing places print as two blanks and
    // keep the group gaps, so the bracket and the text column stay aligned. With 18 bytes at width
    // 16, the second row starts at 00000010 and holds 2 bytes and 14 blank places.
    for (std::size_t i = 0; i < w; ++i) {
      if (i && i % 4 == 0) io.print(" ");
      if (off + i < n) {
        const std::uint8_t c = p[off + i];
        io.print("%2.2hX", static_cast<unsigned short>(c));
        // Control and other unprintable bytes become dots, which keeps the text column at one
        // character per byte.
        text += std::isgraph(c) || c == ' ' ? static_cast<char>(c) : '.';
      } else {
        io.print("  ");
      }
    }
    io.print("]  |%s|\n", text.c_str());
  }
}

// Expects the reply without the two leading BPC bytes: a 12-byte header, then the data. A reply
// too short for the header is dumped as it is, and the closing banner follows in both cases.
void print_x71(FxIo& io, const std::uint8_t* p, std::size_t n) {
  io.print("\n-------- Print 0x71 Command --------\n\n");
  if (n < 12) {
    hexdump(io, p, n, 16);
    shortReply(io, n, 12);
  } else {
    io.print("     SRC ID: 0x%.2X,  SEQ Num: 0x%.2X\n", p[0], p[1]);
    io.print("      Major: 0x%.2X,    Minor: 0x%.2X\n", p[2], p[3]);
    io.print("   Ring Sel: 0x%.2X, Chip Sel: 0x%.2X\n", p[4], p[5]);
    io.print("   Word Cnt: 0x%.2X,  Reg Cnt: 0x%.2X\n", p[6], p[7]);
    io.print("Return Code: 0x%.2X%.2X%.2X%.2X\n", p[8], p[9], p[10], p[11]);
    io.print("Data:\n");
    // The count in the header is in 16-bit words. With p[6] = 3 and n = 16, six bytes are wanted
    // and four are there: the four are dumped and the shortage is reported. Bytes beyond the
    // declared count are not shown.
    const std::size_t want = 2u * p[6];
    const std::size_t have = n - 12 < want ? n - 12 : want;
    hexdump(io, p + 12, have, 16);
    if (have < want) shortReply(io, have, want);
  }
  io.print("\n-------- End of 0x71 Command -------\n\n");
}

// Reads an 8-byte header with the return code in byte 4 and the data from byte 8. The caller
// passes a length of 0 when the reply held no more than its two BPC bytes, and that ends at this
// check.
void print70cmdResponse(FxIo& io, const std::uint8_t* r, std::size_t n) {
  if (n < 8) {
    shortReply(io, n, 8);
    return;
  }
  io.print("0x70 CMD RC = 0x%.2X, %d.\n", r[4], r[4]);
  const std::uint8_t major = r[2], minor = r[3];
  const std::uint8_t* d = r + 8;
  const std::size_t dn = n - 8;
  if (major == 0x03) {
    io.print("Low Level JTAG command\n");
    io.print("cmd_major: 0x%.2X, cmd_minor: 0x%.2X, minor&0xF0: 0x%.2X\n", major, minor, minor & 0xF0);
    // Only the high half of the minor code matters, so 0x30 to 0x3F all print two data bytes;
    // other minors stop after the command line.
    if ((minor & 0xF0) == 0x30) {
      if (dn < 2) return shortReply(io, dn, 2);
      io.print("Return Data:  0x%.2X%.2X\n", d[0], d[1]);
    }
  } else if (major == 'E') {
    // Minor 1 is followed by 16 bytes of VPD. Minor 2 prints nothing beyond the return code above,
    // and any other minor is reported as unknown.
    if (minor == 1) {
      if (dn < 16) {
        hexdump(io, d, dn, 16);
        return shortReply(io, dn, 16);
      }
      io.print("Chassis VPD:\n");
      // Groups of 4, 4 and 7 bytes; the sixteenth byte follows on its own together with the
      // bracket that opens the text form of the same 16 bytes.
      for (int i = 0; i < 15; ++i) {
        io.print("%2.2X", d[i]);
        if (i == 3 || i == 7 || i == 14) io.print(" ");
      }
      io.print("%2.2X    [", d[15]);
      for (int i = 0; i < 16; ++i) io.print("%c", std::isprint(d[i]) ? d[i] : '.');
      io.print("]\n");
    } else if (minor != 2) {
      io.print(" Unknown Chassis VPD Minor Command: 0x%.2X, '%c'\n", minor, std::isprint(minor) ? minor : '.');
    }
  } else {
    io.print(" Unknown 0x70 Major Command: 0x%.2X, '%c'\n", major, std::isprint(major) ? major : '.');
  }
}

// Each name must end in its own newline, since none is added per bit. The value printed is the raw
// bit, so for a name marked "-" a 0 means the signal is active.
void printBits(FxIo& io, std::uint8_t b0, std::uint8_t b1, const char* const names[16]) {
  io.print("\n");
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t b = i < 8 ? b0 : b1;
    // Bit 7 comes first: i = 0 shifts b0 by 7 and i = 15 shifts b1 by 0. A b0 of 0x80 prints 1
    // beside names[0] and 0 beside the next seven.
    io.print("  %d : %s", (b >> (7 - i % 8)) & 1, names[i]);
  }
  io.print("\n");
}

namespace {

// Bit names of the port-expander registers, first byte bits 7-0, then the
// second byte's; "-" marks an active-low signal, "+" an active-high one.
const char* const kSwitch40[16] = {
    "-Chip 7 Power On Reset\n", "-Chip 6 Power On Reset\n", "-Chip 5 Power On Reset\n", "-Chip 4 Power On Reset\n",
    "-Chip 3 Power On Reset\n", "-Chip 2 Power On Reset\n", "-Chip 1 Power On Reset\n", "-Chip 0 Power On Reset\n",
    "+Chip 7 Attention\n",      "+Chip 6 Attention\n",      "+Chip 5 Attention\n",      "+Chip 4 Attention\n",
    "+Chip 3 Attention\n",      "+Chip 2 Attention\n",      "+Chip 1 Attention\n",      "+Chip 0 Attention\n"};
// Bit 7 of the first byte is the LED blink and bit 0 the mux select; the second byte has one bit
// per chip, 7 down to 0. The spare entries hold the places of unused bits and must stay.
const char* const kSwitch46[16] = {" Amber LED Blink (1-Blink)\n", " <spare>\n", " <spare>\n", " <spare>\n",
                                   " <spare>\n", " <spare>\n", " <spare>\n", " JTAG Mux Select\n",
                                   "-Chip 7 Need ID\n", "-Chip 6 Need ID\n", "-Chip 5 Need ID\n", "-Chip 4 Need ID\n",
                                   "-Chip 3 Need ID\n", "-Chip 2 Need ID\n", "-Chip 1 Need ID\n", "-Chip 0 Need ID\n"};
// The quoted digits in the Card ID names are the ID of this kind of card: 0 and 0 here, 0 and 1
// for FBC, 1 and 0 for optical, 1 and 1 for wrap. They agree with the low two status bits by which
// printTessalyI2CRegs chooses the table.
const char* const kLdc40[16] = {"-LED 4 On\n", "-LED 3 On\n", "-P18_GOOD\n", "-P33_GOOD\n",
                                " I2C_L_FORCE_ZERO_OUT\n", " I2C_C_FORCE_ZERO_OUT\n", " '0' - Card ID Bit 1\n",
                                " '0' - Card ID Bit 0\n", "-PLL Reset\n", "+Line Test Value\n",
                                "+Mode Control 1 Bit 1 (0 - Normal)\n", "+Mode Control 1 Bit 0 (0 - Normal)\n",
                                "+Mode Control 0 Bit 1 (0 - Normal)\n", "+Mode Control 0 Bit 0 (0 - Normal)\n",
                                "-Power On Reset\n", "-Softswitch On\n"};
const char* const kFbc40[16] = {"-LED 4 On\n", "-LED 3 On\n", " C0 L Force Zero Out\n", " C1 L Force Zero Out\n",
                                "+P0 C Force Zero Out\n", "+P1 C Force Zero Out\n", " '0' - Card ID Bit 1\n",
                                " '1' - Card ID Bit 0\n", " P18_GOOD\n", " P33_GOOD\n", "-Port 1 Force Zero In\n",
                                "-Port 1 L Force Zero In\n", "-Port 1 Force Zero In\n", "-Port 1 L Force Zero In\n",
                                "-Power On Reset\n", "-Softswitch On\n"};
// The second register of an FBC card; its named signals are bits 7 to 4 of the second byte.
const char* const kFbc42[16] = {" <spare>\n", " <spare>\n", " <spare>\n", " <spare>\n", " <spare>\n", " <spare>\n",
                                " <spare>\n", " <spare>\n", " MC CLK\n", " MC DATA\n", " MC SER PAR\n", " MC LD\n",
                                " <spare>\n", " <spare>\n", " <spare>\n", " <spare>\n"};
const char* const kOptical40[16] = {"-LED 4 On\n", "-LED 3 On\n", " P18_GOOD\n", " P33_GOOD\n",
                                    "+I2C_L_FORCE_ZERO_OUT\n", "+I2C_C_FORCE_ZERO_OUT\n", " '1' - Card ID Bit 1\n",
                                    " '0' - Card ID Bit 0\n", "-I2C_PLL Reset\n", "+Line Test Value\n",
                                    "+LDC_IO_P2_CODE_IN(1) - (0 - Normal)\n", "+LDC_IO_P2_CODE_IN(0) - (0 - Normal)\n",
                                    "+LDC_IO_P1_CODE_IN(1) - (0 - Normal)\n", "+LDC_IO_P1_CODE_IN(0) - (0 - Normal)\n",
                                    "-Power On Reset\n", "-Softswitch On\n"};
// The second register of an optical card. The P1 signals are bits 5 to 2 of the first byte and the
// P0 signals bits 4 to 1 of the second, so the two ports do not line up.
const char* const kOptical42[16] = {" <spare>\n", " <spare>\n", " TX_RESET_P1\n", " LOS_Host_P1\n",
                                    " TX_Fault_P1\n", " TX_DSBL_P1\n", " <spare>\n", " <spare>\n",
                                    " <spare>\n", " <spare>\n", " <spare>\n", " TX_RESET_P0\n",
                                    " LOS_Host_P0\n", " TX_Fault_P0\n", " TX_DSBL_P0\n", " <spare>\n"};
const char* const kWrap40[16] = {" JTAG_TCK\n", " JTAG_TDI\n", " FULLY_SEATED\n", " LED_BLINK\n", " LED_CTRL1\n",
                                 " LED_CTRL0\n", " '1' - Card ID Bit 1\n", " '1' - Card ID Bit 0\n", " <spare>\n",
                                 " <spare>\n", " <spare>\n", " <spare>\n", " <spare>\n", " <spare>\n",
                                 " JTAG_TRST\n", " JTAG_TMS\n"};

// Goes in step with switchBits in printTessalyI2CRegs: entry i of both describes the same
// register. Indexes 32 to 36 continue after the riser registers, which riserTitle numbers 0 to 31.
const char* const kSwitchTitle[5] = {
    "Switch POR/Attn,          Addr 0x40, Index 32\n", "Switch Riser Attn,        Addr 0x42, Index 33\n",
    "Switch Riser Plug Detect, Addr 0x44, Index 34\n", "Switch Need ID, JTAG Sel, Addr 0x46, Index 35\n",
    "Switch Riser LED Control, Addr 0x4C, Index 36\n"};

// The slot names of the switch registers that carry one bit per riser slot:
// slots 8 down to 1 in the first byte, 16 down to 9 in the second.
struct SlotNames {
  // Owns the characters that `names` points to. A copied SlotNames would still point into the
  // strings of its source, so an object has to be used in place and outlive the printBits call.
  std::string text[16];
  const char* names[16];
  SlotNames(const char* before, const char* after) {
    for (int i = 0; i < 16; ++i) {
      // Entry 0 is slot 8 and entry 7 slot 1; entry 8 is slot 16 and entry 15 slot 9.
      const int slot = i < 8 ? 8 - i : 24 - i;
      char b[64];
      std::snprintf(b, sizeof b, "%sSlot %2d %s\n", before, slot, after);
      text[i] = b;
      names[i] = text[i].c_str();
    }
  }
};

// `second` is 0 or 1 and selects the register of the slot. Slot 1 gets indexes 0 and 1, slot 16
// gets 30 and 31.
void riserTitle(FxIo& io, int slot, int second) {
  io.print("Riser Slot %2d           , Addr 0x%s, Index %2d\n", slot, second ? "42" : "40", 2 * (slot - 1) + second);
}

}  // namespace

// The data is five switch registers of two bytes each, followed for kind 'A' by 16 riser records
// of six bytes: 10 + 96 = 106 bytes. Any other kind stops after the switch registers.
void printTessalyI2CRegs(FxIo& io, char kind, const std::uint8_t* d, std::size_t n) {
  const SlotNames attn("+Riser ", "Attention"), plug("-Riser ", "Plug Detect"), led("-", "LED On");
  const char* const* switchBits[5] = {kSwitch40, attn.names, plug.names, kSwitch46, led.names};
  // A register is printed only when both of its bytes arrived.
  for (std::size_t i = 0; i < 5 && 2 * i + 1 < n; ++i) {
    io.print("%s", kSwitchTitle[i]);
    io.print("  0x%.2X%.2X\n", d[2 * i], d[2 * i + 1]);
    printBits(io, d[2 * i], d[2 * i + 1], switchBits[i]);
  }
  if (kind != 'A') return;
  for (int slot = 1; slot <= 16; ++slot) {
    // The record of slot 1 starts at byte 10 and that of slot 16 at byte 100. The first record
    // that does not fit whole ends the listing.
    const std::size_t at = 10 + 6 * static_cast<std::size_t>(slot - 1);
    if (at + 6 > n) return;
    // Bit 7 says a card is installed and the low two bits say which kind. The byte after it is not
    // displayed; the two registers follow at offsets 2 and 4.
    const std::uint8_t status = d[at];
    const std::uint8_t *r40 = d + at + 2, *r42 = d + at + 4;
    riserTitle(io, slot, 0);
    if (!(status & 0x80)) {
      io.print(" -- Card Not Installed --\n\n\n");
      continue;
    }
    // The mask leaves 0 to 3, so the default case is exactly kind 3. FBC and optical cards show
    // both registers; the other two show just the first.
    switch (status & 3) {
      case 0:
        io.print("  LDC Riser Card: 0x%.2X%.2X\n", r40[0], r40[1]);
        printBits(io, r40[0], r40[1], kLdc40);
        break;
      case 1:
        io.print("  FBC Riser Card: 0x%.2X%.2X\n", r40[0], r40[1]);
        printBits(io, r40[0], r40[1], kFbc40);
        riserTitle(io, slot, 1);
        io.print("  FBC Riser Card: 0x%.2X%.2X\n", r42[0], r42[1]);
        printBits(io, r42[0], r42[1], kFbc42);
        break;
      case 2:
        io.print("  Optical Riser Card: 0x%.2X%.2X\n", r40[0], r40[1]);
        riserTitle(io, slot, 1);
        io.print("  Optical Riser Card: 0x%.2X%.2X\n", r42[0], r42[1]);
        printBits(io, r40[0], r40[1], kOptical40);
        printBits(io, r42[0], r42[1], kOptical42);
        break;
      default:
        io.print("  Wrap Card: 0x%.2X%.2X\n", r40[0], r40[1]);
        printBits(io, r40[0], r40[1], kWrap40);
        break;
    }
  }
}

// All 18 bytes must be there before a field is read; a shorter packet is dumped instead. Fields of
// several bytes print in the order they arrive.
void printSwitchStatus(FxIo& io, const std::uint8_t* d, std::size_t n) {
  if (n < 18) {
    hexdump(io, d, n, 16);
    return shortReply(io, n, 18);
  }
  io.print("          Power Status: 0x%.2X\n", d[0]);
  io.print("             POR State: 0x%.2X\n", d[1]);
  io.print("           Last POR RC: 0x%.2X%.2X%.2X%.2X\n", d[2], d[3], d[4], d[5]);
  io.print("         Switch Status: 0x%.2X%.2X%.2X%.2X\n", d[6], d[7], d[8], d[9]);
  io.print("Switch Chip Attentions: 0x%2.2X\n", d[10]);
  io.print("    Switch BIST Status: 0x%2.2X\n", d[11]);
  io.print("     Riser BIST Status: 0x%2.2X%.2X\n", d[12], d[13]);
  io.print("       Riser Attention: 0x%2.2X%.2X\n", d[14], d[15]);
  io.print("   BPA A Pending Async: 0x%2.2X\n", d[16]);
  io.print("   BPA B Pending Async: 0x%2.2X\n", d[17]);
}

// Reads at fixed offsets up to byte 53, so a shorter packet gets just the raw dump and the notice.
// Anything after byte 53 is ignored.
void printTesDebugStatus(FxIo& io, const std::uint8_t* d, std::size_t n) {
  if (n < 54) {
    rawData(io, d, n);
    return shortReply(io, n, 54);
  }
  rawData(io, d, 54);
  static const char* const kFirst[10] = {"Packet Version   ", "Status1          ", "Status2          ",
                                         "Status3          ", "powerStat18      ", "powerStat33      ",
                                         "i2cAttnChanges   ", "asyncStat        ", "bpa1Async        ",
                                         "bpa2Async        "};
  for (int i = 0; i < 10; ++i) io.print("%s: 0x%2.2X\n", kFirst[i], d[i]);
  io.print("asyncTimer       : 0x%2.2X%2.2X\n", d[11], d[10]);
  // Byte 0 is the packet version and decides the layout here: Status4 to Status6, in bytes 14 to
  // 16, are shown for versions other than 1.
  if (d[0] == 1) {
    io.print("asyncSeqNum      : 0x%2.2X\n", u16le(d, 12));
  } else {
    io.print("asyncSeqNum      : 0x%2.2X%2.2X\n", d[13], d[12]);
    io.print("Status4          : 0x%2.2X\n", d[14]);
    io.print("Status5          : 0x%2.2X\n", d[15]);
    io.print("Status6          : 0x%2.2X\n", d[16]);
  }
  io.print("switchAttentions : 0x%2.2X\n", d[17]);
  io.print("Risers Plugged   : 0x%2.2X%2.2X\n", d[19], d[18]);
  linkStatus(io, d + 20);
  // In this packet the words lie in display order, from the 1.8V Voltage A at 28 to the 3.3V
  // Current B at 42.
  supplies(io, d, {28, 30, 32, 34, 36, 38, 40, 42}, false);
  // From version 3 on, byte 44 is a cage number too; in earlier packets it is padding and byte 45
  // holds the one cage number.
  if (d[0] > 2) {
    io.print("Cage Number1     : 0x%2.2X  , %3d\n", d[44], d[44]);
    io.print("Cage Number2     : 0x%2.2X  , %3d\n", d[45], d[45]);
  } else {
    io.print("pad byte         : 0x%2.2X\n", d[44]);
    io.print("Cage Number      : 0x%2.2X  , %3d\n", d[45], d[45]);
  }
  // The frame number has its high byte first, so 01 02 is 258, while the code version on the next
  // line has its low byte first.
  io.print("Frame Number     : 0x%2.2X%2.2X, %3d\n", d[46], d[47], d[46] << 8 | d[47]);
  io.print("Code Version     : 0x%2.2X%2.2X\n", d[49], d[48]);
  uptime(io, d + 50);
  mismatch(io, d[0], 4);
}

// The layout differs from that of printTesDebugStatus almost throughout, so offsets cannot be
// carried from one to the other. The minimum of 104 comes from the code version, whose high byte
// is byte 103.
void printTesDebugStatusVersion2(FxIo& io, const std::uint8_t* d, std::size_t n) {
  if (n < 104) {
    rawData(io, d, n);
    return shortReply(io, n, 104);
  }
  rawData(io, d, 104);
  io.print("Packet Version   : 0x%2.2X\n", d[0]);
  io.print("Cage Number1     : 0x%2.2X  , %3d\n", d[2], d[2]);
  io.print("Cage Number2     : 0x%2.2X  , %3d\n", d[3], d[3]);
  io.print("Frame Number     : 0x%2.2X%2.2X, %3d\n", d[4], d[5], d[4] << 8 | d[5]);
  io.print("i2cAttnChanges   : 0x%2.2X\n", d[6]);
  io.print("asyncStat        : 0x%2.2X\n", d[7]);
  io.print("bpa1Async        : 0x%2.2X\n", d[8]);
  io.print("bpa2Async        : 0x%2.2X\n", d[9]);
  io.print("asyncTimer       : 0x%2.2X%2.2X\n", d[11], d[10]);
  io.print("asyncSeqNum      : 0x%2.2X%2.2X\n", d[13], d[12]);
  io.print("Pad Byte         : 0x%2.2X\n", d[14]);
  io.print("switchAttentions : 0x%2.2X\n", d[15]);
  io.print("Risers Plugged   : 0x%2.2X%2.2X\n", d[17], d[16]);
  linkStatus(io, d + 18);
  io.print("Code Version     : 0x%2.2X%2.2X\n", d[103], d[102]);
  uptime(io, d + 26);
  io.print("Summary Reg      : 0x%2.2X\n", d[30]);
  io.print("General Reg      : 0x%2.2X\n", d[31]);
  io.print("FEC Reg Addr H   : 0x%2.2X\n", d[32]);
  io.print("FEC Reg Addr L   : 0x%2.2X\n", d[33]);
  io.print("First Error Data : 0x%2.2X\n", d[34]);
  // These three register blocks lie back to back: 16 fault bytes at 35 to 50, 12 mask bytes at 51
  // to 62 and 9 DIO bytes at 63 to 71. Changing one count moves the start of what follows.
  for (int i = 0; i < 16; ++i) io.print("Fault Reg %2.2d     : 0x%2.2X\n", i, d[35 + i]);
  for (int i = 0; i < 12; ++i) io.print("Mask Reg %2.2d      : 0x%2.2X\n", i, d[51 + i]);
  for (int i = 0; i < 9; ++i) io.print("DIO Reg %2.2d       : 0x%2.2X\n  %s\n", i, d[63 + i], kDioText[i]);
  // The offsets are out of order because the packet stores the 3.3V currents first, at 72 and 74,
  // then the 1.8V currents, the 3.3V voltages and last the 1.8V voltages at 84 and 86.
  supplies(io, d, {84, 86, 76, 78, 80, 82, 72, 74}, true);
  io.print("\n---- Temperatures ----\n");
  static const char* const kTemp[4] = {"Internal Temp A ", "Internal Temp B ", "Internal Temp T1", "External Temp T2"};
  for (int i = 0; i < 4; ++i) {
    // The reading is scaled to volts, then 0.5 is taken off and the rest multiplied by 100. A raw
    // value of 615 is 0.7503, which shows as 25.030 degrees; a raw value of 0 shows as -50.
    const unsigned raw = u16le(d, 94 + 2 * i);
    io.print("   %s : 0x%2.2X%2.2X, %5d, %6.3f Degrees C\n", kTemp[i], raw >> 8, raw & 0xFF, raw,
             (raw * 0.00122 - 0.5) * 100);
  }
  mismatch(io, d[0], 5);
}

// Gets the reply without its two BPC bytes. Byte 2 chooses the command family and byte 3 the
// command within it; the data handed to the displays starts after the 12-byte header.
void print71cmdResponse(FxIo& io, const std::uint8_t* r, std::size_t n) {
  if (n < 12) {
    hexdump(io, r, n, 16);
    return shortReply(io, n, 12);
  }
  const std::uint8_t major = r[2], minor = r[3];
  const std::uint8_t* d = r + 12;
  const std::size_t dn = n - 12;
  auto pc = [](std::uint8_t c) { return std::isprint(c) ? c : '.'; };
  // Lists what arrived as byte pairs, but decodes the registers only from a full reply; a short
  // one ends with the notice.
  auto pairs = [&](std::size_t want, char kind) {
    const std::size_t have = dn < want ? dn : want;
    io.print(" Data: ");
    for (std::size_t i = 0; i + 1 < have; i += 2) io.print("0x%.2X%.2X\n       ", d[i], d[i + 1]);
    io.print("\n");
    if (have < want) return shortReply(io, have, want);
    printTessalyI2CRegs(io, kind, d, have);
  };
  switch (major) {
    case 0x02:
      if (minor == 'A') return;
      if (minor == 'S') return printSwitchStatus(io, d, dn);
      if (minor == 'm') {
        // Shows at most 32 bytes, in the grouping of rawData, and reports the shortage when fewer
        // came.
        const std::size_t have = dn < 32 ? dn : 32;
        io.print("ORV Memory Area:\n");
        for (std::size_t i = 0; i < have; ++i) {
          if (i && i % 8 == 0) io.print("\n                ");
          else if (i && i % 2 == 0) io.print(" ");
          io.print("%2.2X", d[i]);
        }
        io.print("\n");
        if (have < 32) shortReply(io, have, 32);
        return;
      }
      io.print(" Unknown 0x71 Minor Command: 0x%.2X, '%c'\n", minor, pc(minor));
      return;
    case 0x06: {
      io.print(" LED Command Response: \n Data: 0x");
      // Byte 6 counts 16-bit words, hence the doubling. print_x71 then shows the whole reply once
      // more with its header fields.
      const std::size_t want = 2u * r[6], have = dn < want ? dn : want;
      for (std::size_t i = 0; i < have; ++i) io.print("%.2X", d[i]);
      io.print("\n");
      if (have < want) shortReply(io, have, want);
      return print_x71(io, r, n);
    }
    case 'E':
      // strchr also finds the terminating zero of its string, so without the second test a minor
      // code of 0 would return silently here instead of being reported as unknown.
      if (std::strchr("CLMPRU", minor) && minor) return;
      if (minor == 'S') return printTesDebugStatus(io, d, dn);
      if (minor == 's') return printTesDebugStatusVersion2(io, d, dn);
      io.print(" Unknown Engineering Minor Command: 0x%.2X, '%c'\n", minor, pc(minor));
      return;
    case 'I':
      if (minor == 'A') return pairs(106, 'A');
      if (minor == 'S') return pairs(10, 'S');
      if (minor == 'd') {
        if (dn < 2) return shortReply(io, dn, 2);
        io.print(" Data: 0x%.2X%.2X\n", d[0], d[1]);
        return;
      }
      if (minor == 'r') {
        // This reply gives its length in bytes in byte 7, unlike the LED reply, which counts words
        // in byte 6.
        const std::size_t want = r[7], have = dn < want ? dn : want;
        io.print(" Data: 0x");
        for (std::size_t i = 0; i < have; ++i) io.print("%.2X", d[i]);
        io.print("\n");
        if (have < want) shortReply(io, have, want);
        return;
      }
      if (minor == 'D' || minor == 'w') return;
      io.print(" Unknown I2C Minor Command: 0x%.2X, '%c'\n", minor, pc(minor));
      return;
    // Families with no display of their own get the generic header and data dump.
    default: print_x71(io, r, n);
  }
}

// The display is chosen by `sent`, the command code, not by anything in the reply. p[0] and p[1]
// are the BPC return code and sequence number; the 0x70 and 0x71 displays get the bytes after
// them.
void process_bpc_response(FxIo& io, int session, std::uint8_t sent, const std::uint8_t* p, std::size_t n) {
  // The plain hex listing, used for codes without a display and for some replies that are too
  // short. It is gathered in one string so that the screen and the log get the same text.
  auto general = [&]() {
    std::string line;
    char b[16];
    std::snprintf(b, sizeof b, "%3d:  ", session);
    line += b;
    if (n >= 2) {
      std::snprintf(b, sizeof b, "%02x %02x ", p[0], p[1]);
      line += b;
    }
    // After the first two bytes come groups of four, with a line break after every fourth group,
    // then the leftovers singly. A 9-byte reply gives 2 bytes, one group and 3 single bytes.
    std::size_t i = 2, groups = 0;
    for (; i + 4 <= n; i += 4) {
      if (line.size() > 1993) {
        io.print("Response is too big for the print buffer.\n");
        // Moving i to the end also keeps the leftover loop from running; what was gathered so far
        // is still printed.
        i = n;
        break;
      }
      std::snprintf(b, sizeof b, "%02x%02x%02x%02x ", p[i], p[i + 1], p[i + 2], p[i + 3]);
      line += b;
      if (++groups % 4 == 0) line += '\n';
    }
    for (; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02x", p[i]);
      line += b;
    }
    io.print("%s\n", line.c_str());
    FXLOG(io, "%s", line.c_str());
  };
  // A byte that did not arrive reads as 0, so these two can be printed for a reply of any length.
  const unsigned rc = n > 0 ? p[0] : 0, seq = n > 1 ? p[1] : 0;
  switch (sent) {
    case 0x71:
      io.print("0x71 Command Response Received\n  Message Length = %d\n", static_cast<int>(n));
      // 14 is the two BPC bytes plus the 12-byte header. Bytes 10 to 13 here are the return code
      // that print_x71 finds at 8 to 11.
      if (n < 14) {
        general();
        return shortReply(io, n, 14);
      }
      io.print("--> BPC_RC = %.2X.  BPC_SEQ = %.2X.  RC = %.2X%.2X%.2X%.2X\n", p[0], p[1], p[10], p[11],
               p[12], p[13]);
      return print71cmdResponse(io, p + 2, n - 2);
    case 0x70:
      io.print("0x70 Command Response Received\n  Message Length = %d\n", static_cast<int>(n));
      io.print("--> BPC_RC = %.2X.  BPC_SEQ = %.2X.\n", rc, seq);
      return print70cmdResponse(io, n > 2 ? p + 2 : p, n > 2 ? n - 2 : 0);
    case 0x31:
      io.print("0x31 Command (Read VPD) Response Received\n  Message Length = %d\n", static_cast<int>(n));
      io.print("--> BPC_RC = %.2X.  BPC_SEQ = %.2X.\n\n", rc, seq);
      if (n > 2) hexdump(io, p + 2, n - 2, 16);
      return;
    case 0x24:
      io.print("0x24 Command Response Received\n--> BPC_RC = %.2X.  BPC_SEQ = %.2X.\n\n", rc, seq);
      if (n < 7) {
        general();
        return shortReply(io, n, 7);
      }
      // Both speeds have the high byte first: 0B B8 is 3000 RPM.
      io.print("Blower Speed: %d RPM and %d RPM.\nAmbient Temp: %d Degrees C\n\n", p[2] << 8 | p[3], p[4] << 8 | p[5],
               p[6]);
      return;
    case 0x64:
      io.print("0x64 Command Response Received\n--> BPC_RC = %.2X.  BPC_SEQ = %.2X.\n", rc, seq);
      if (n < 4) return shortReply(io, n, 4);
      io.print("Frame Number: %d, 0x%X.\n\n", p[2] << 8 | p[3], p[2] << 8 | p[3]);
      return;
    case 0x72:
      // A good acknowledgement prints nothing; any other return code is announced and listed in
      // hex.
      if (rc == 0) return;
      io.print("Got a bad BPC return code 0x%02x to a BPC asynch ack (0x72).  Curious.\n", rc);
      return general();
    case 0x78: io.print("0x78 Command Response Received\n"); return general();
    default: return general();
  }
}

}  // namespace fx
