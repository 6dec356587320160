// Fx: the engineering commands. Each checks its tokens, prints what it
// sends and broadcasts BPC commands to the ACTIVE BPA sessions; the
// replies are shown by the displays of EngPrint.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "EngPrint.h"
#include "Fx.h"
#include "QelFile.h"

namespace fx {

namespace {

// `t` as a number (hex or decimal) of at most `digits` digits; false after
// the line " Error in <what> specifier: '<t>'".
enum class Radix { Dec, Hex };
bool numberOf(FxIo& io, const std::string& t, Radix r, int digits, const char* what, std::uint32_t& out) {
  // Both parsers return 0 on success. On any other result the error line is printed and the
  // callers return before sending, so a mistyped token stops the command.
  const int rc = r == Radix::Hex ? getHexNumber(io, &t, digits, out) : getDecimalNumber(io, &t, digits, out);
  if (rc == 0) return true;
  io.print(" Error in %s specifier: '%s'\n", what, t.c_str());
  return false;
}

// Goes into byte 3 of the 0x70 and 0x71 commands built here; the ring scan's scan_msg puts 'f'
// there instead.
constexpr std::uint8_t kEngSrc = 0xEF;
// The first 256 bytes of a VPD file are sent; longer files are no VPD image.
constexpr std::size_t kVpdFileMaxBytes = 1 << 16;

// hi and lo split a 16-bit value for sending high byte first: 0x1234 gives 0x12 and 0x34. Bits
// above 15 are dropped, so callers must limit the value beforehand.
std::uint8_t hi(std::uint32_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t lo(std::uint32_t v) { return static_cast<std::uint8_t>(v); }
// Rounds up, so 5 bytes need 3 words. The command builder then copies 6 bytes, which is why
// callers zero their buffers: the odd byte's partner is sent too.
std::uint8_t wordsFor(int bytes) { return static_cast<std::uint8_t>((bytes + 1) / 2); }

}  // namespace

// Takes a finished command, header included, and adds nothing to it; the echo shows the same bytes
// that go out.
void Fx::send2bpc(const std::uint8_t* bytes, std::size_t len) {
  io.print("Send2BPC --> 0x");
  for (std::size_t i = 0; i < len; ++i) io.print("%.2X", bytes[i]);
  io.print("\n");
  send_all_bpc(bytes, len, kUser);
}

// Puts a fixed head in front of 2 * words data bytes and advances x71_seq, so successive commands
// carry successive sequence numbers. With a null data pointer the payload is the zeros of the
// array's initializer; otherwise data must hold 2 * words bytes, up to the cap.
void Fx::bpc71cmd(std::uint8_t major, std::uint8_t minor, std::uint8_t ring, std::uint8_t chip, std::uint8_t words,
                  std::uint8_t regs, const std::uint8_t* data) {
  std::uint8_t c[kC71Head + 128] = {0x71, 0x00, static_cast<std::uint8_t>(current_cage), kEngSrc, x71_seq++, major,
                                    minor, ring, chip, words, regs, 0, 0, 0, 0};
  std::size_t n = 2u * words;
  // The array has room for 128 data bytes after the head; without the cap a words value above 64
  // would overrun it.
  if (n > 128) n = 128;
  if (data) std::memcpy(c + kC71Head, data, n);
  send_all_bpc(c, kC71Head + n, kUser);
  // Leaves out the opcode, the zero byte and the cage, so the display starts at the source byte.
  print_x71(io, c + 3, kC71Head - 3 + n);
}

// Same scheme as bpc71cmd, with an 11-byte head, its own counter x70_seq and room for 120 data
// bytes. The checksum byte is whatever the caller passes; nothing is computed here.
void Fx::bpc70cmd(std::uint8_t major, std::uint8_t minor, std::uint8_t ring, std::uint8_t checksum, std::uint8_t words,
                  std::uint8_t bits, const std::uint8_t* data) {
  std::uint8_t c[11 + 120] = {0x70, 0x00, static_cast<std::uint8_t>(current_cage), kEngSrc, x70_seq++, major,
                              minor, ring, checksum, words, bits};
  std::size_t n = 2u * words;
  if (n > 120) n = 120;
  if (data) std::memcpy(c + 11, data, n);
  io.print(" CMD: 0x%.2X%.2X%.2X ", c[0], c[1], c[2]);
  for (int i = 3; i <= 9; ++i) io.print("%.2X", c[i]);
  io.print("%.2X\n Data: ", c[10]);
  for (std::size_t i = 0; i < n; ++i) io.print("%.2X", c[11 + i]);
  io.print("\n");
  send_all_bpc(c, 11 + n, kUser);
}

// Addresses a port instead of a cage, so a cage that maps to a negative port stops the command.
// Command 3 is a read and sends the 7-byte head alone, with count as the wanted length; other
// commands are taken as writes and append count data bytes. As count is one byte, at most 255
// bytes are copied, which fits the array.
void Fx::bpc78cmd(std::uint8_t command, std::uint8_t h, std::uint8_t l, std::uint8_t count, const std::uint8_t* data) {
  const int port = cage2port(current_cage);
  if (port < 0) {
    io.print("Cage %d has no DCA memory port; nothing sent.\n", static_cast<int>(current_cage));
    return;
  }
  std::uint8_t c[7 + 256] = {0x78, 0x00, static_cast<std::uint8_t>(port), command, h, l, count};
  if (command == 3) {
    io.print("Command is READ\n");
    send_all_bpc(c, 7, kUser);
    return;
  }
  io.print("Command is a write command \n");
  if (data) std::memcpy(c + 7, data, count);
  send_all_bpc(c, 7u + count, kUser);
}

// Parses a hex address and an optional decimal count, then leaves the sending to bpc78cmd. If the
// cage has no port, the line printed here shows port FF, and bpc78cmd then reports the fact and
// sends nothing.
void Fx::memory_read() {
  std::uint32_t addr = 0, count = 16;
  if (!numberOf(io, token[0], Radix::Hex, 4, "address", addr)) return;
  if (token[1].empty()) {
    io.print("Default Count of 16 bytes assumed\n");
  } else if (getDecimalNumber(io, &token[1], 3, count)) {
    io.print(" Error in count specifier: '%s'\n", token[1].c_str());
    return;
  }
  // Three digits can reach 999, but the count travels in one byte: 300 would be cut to 44 by the
  // cast in the call below.
  if (count >= 256) {
    io.print("Count greater than max of 255 bytes.  Count=%d.\n", static_cast<int>(count));
    return;
  }
  const int port = cage2port(current_cage);
  io.print("Read Memory from Port:%.2X, Address:0x%.2X%.2X, %d bytes\n", port < 0 ? 0xFF : port, hi(addr),
           lo(addr), static_cast<int>(count));
  io.print("current_cage = 0x%.2X\n", static_cast<unsigned>(current_cage));
  bpc78cmd(3, hi(addr), lo(addr), static_cast<std::uint8_t>(count), nullptr);
}

void Fx::memory_write() {
  std::uint32_t addr = 0;
  std::uint8_t data[256];
  int count = 0;
  if (!numberOf(io, token[0], Radix::Hex, 4, "address", addr)) return;
  // An over-long string is refused by its length alone, before it is parsed. Two hex digits make a
  // byte, so 520 digits are reported as 260.
  if (token[1].size() > 512) {
    io.print("Count greater than max of %d bytes.  Count=%d.\n", 256, static_cast<int>(token[1].size() / 2));
    return;
  }
  if (getHexArray(io, &token[1], 256, data, count)) {
    io.print(" Error in hex string: '%s'\n", token[1].c_str());
    return;
  }
  const int port = cage2port(current_cage);
  io.print("Write Memory to Port:%.2X, Address:0x%.2X%.2X\n", port < 0 ? 0xFF : port, hi(addr), lo(addr));
  // 0x14 differs from 3, so bpc78cmd takes its write branch and appends the data.
  bpc78cmd(0x14, hi(addr), lo(addr), static_cast<std::uint8_t>(count), data);
}

// The buffer is zeroed because the length is rounded up to whole words: 5 parsed bytes go out as 3
// words, with a zero as the sixth byte.
void Fx::write_orv_memory() {
  std::uint8_t data[32] = {};
  int count = 0;
  if (getHexArray(io, &token[0], 64, data, count)) {
    io.print(" Error in Hex Array: '%s'\n", token[0].c_str());
    return;
  }
  io.print("Setting count to : %d\n", count);
  io.print("Write ORV Memory Area.\n");
  bpc71cmd(0x02, 'M', 0, 0, wordsFor(count), 0, data);
}

void Fx::ack_async() {
  std::uint32_t seq = 0;
  // Up to 8 digits are let through, so that a value such as 12345 gets the range message below
  // instead of this prompt.
  if (token[0].empty() || getHexNumber(io, &token[0], 8, seq)) {
    io.print("Please specifiy the async sequence number in hex\n");
    return;
  }
  // hi and lo keep 16 bits, so without this check 0x12345 would acknowledge sequence 0x2345.
  if (seq > 0xFFFF) {
    io.print("Sequence number '0x%.4X' out of range.\n", static_cast<unsigned>(seq));
    io.print("Sequence number must be <= 0xFFFF.\n");
    return;
  }
  const std::uint8_t data[2] = {hi(seq), lo(seq)};
  io.print("Acknowleging Async %.4X\n", static_cast<unsigned>(seq));
  io.print("x71_data[0]=%2.2X\n", data[0]);
  io.print("x71_data[1]=%2.2X\n", data[1]);
  bpc71cmd(0x02, 'A', 0, 0, 1, 0, data);
}

// The tokens are checked in order and the first bad one ends the command. Two digits limit the
// channel to 99 and the address to 0xFF, so lo loses nothing.
void Fx::i2c_read() {
  std::uint32_t chan = 0, addr = 0, count = 0;
  if (!numberOf(io, token[0], Radix::Dec, 2, "channel", chan)) return;
  if (!numberOf(io, token[1], Radix::Hex, 2, "address", addr)) return;
  if (!numberOf(io, token[2], Radix::Dec, 2, "byte count", count)) return;
  io.print("Read Generic I2C Channel:Address\n");
  io.print(" Channel: %d, Address: 0x%.2X, Bytes: %d\n", static_cast<int>(chan), static_cast<unsigned>(addr),
           static_cast<int>(count));
  bpc71cmd('I', 'r', lo(chan), lo(addr), lo(count), 0, nullptr);
}

void Fx::i2c_write() {
  std::uint32_t chan = 0, addr = 0;
  std::uint8_t data[16] = {};
  int count = 0;
  if (!numberOf(io, token[0], Radix::Dec, 2, "channel", chan)) return;
  if (!numberOf(io, token[1], Radix::Hex, 2, "address", addr)) return;
  if (getHexArray(io, &token[2], 32, data, count)) {
    io.print(" Error in hex string: '%s'\n", token[2].c_str());
    return;
  }
  io.print(" Write Generic I2C Channel:Address\n");
  io.print(" Channel: %d, Address: 0x%.2X, Bytes: %d\n", static_cast<int>(chan), static_cast<unsigned>(addr), count);
  io.print(" Data: 0x");
  for (int i = 0; i < count; ++i) io.print("%.2X", data[i]);
  io.print("\n");
  io.print("Word Count = %d\n", wordsFor(count));
  // The words field holds the rounded-up length and the field after it the exact byte count, so an
  // odd length isn't lost: 3 bytes go out as 2 words, a count of 3 and a zero as the fourth byte.
  bpc71cmd('I', 'w', lo(chan), lo(addr), wordsFor(count), static_cast<std::uint8_t>(count), data);
}

void Fx::i2c_readi() {
  std::uint32_t index = 0;
  if (!numberOf(io, token[0], Radix::Dec, 2, "index", index)) return;
  io.print("Read I2C DIO Index (2 Bytes)\n");
  // The index takes the place of the ring number. With 0 words, just the head is sent.
  bpc71cmd('I', 'd', lo(index), 0, 0, 0, nullptr);
}

void Fx::i2c_writei() {
  std::uint32_t index = 0;
  std::uint8_t data[16] = {};
  int count = 0;
  if (!numberOf(io, token[0], Radix::Dec, 2, "index", index)) return;
  if (getHexArray(io, &token[1], 32, data, count)) {
    io.print(" Error in data specifier: '%s'\n", token[1].c_str());
    return;
  }
  // The command below declares one word, so without this test a longer value would be cut and a
  // shorter one padded.
  if (count != 2) {
    io.print(" Error in data specifier, you must specify a 2 byte hex number\n");
    return;
  }
  io.print(" Write I2C DIO Index (2 bytes)\n");
  io.print(" Index: %d, Character data: 0x%.2X%2.2X\n", static_cast<int>(index), data[0], data[1]);
  bpc71cmd('I', 'D', lo(index), 0, 1, 0, data);
}

void Fx::attn_async() {
  std::uint32_t chip = 0;
  if (token[0].empty()) {
    io.print("Please specifiy the chip number.\n");
    return;
  }
  if (!numberOf(io, token[0], Radix::Dec, 2, "chip", chip)) return;
  // Two digits allow up to 99, but the mask is a single byte: chip 3 gives 0x08, while chip 8
  // would shift its bit out and send an empty mask.
  if (chip > 7) {
    io.print(" Chip number '%d' out of range.\n", static_cast<int>(chip));
    io.print(" Chip number must be >= 0 and <= 7.\n");
    return;
  }
  io.print("Generate Switch Attention Async\n");
  // The chip travels as its bit in the command's chip mask.
  bpc71cmd('E', 'A', 0, static_cast<std::uint8_t>(1u << chip), 0, 0, nullptr);
}

// token[0] is a keyword, matched without regard to case, or else a location code; token[1] is an
// optional state. The commands share major 0x06 and differ in the minor code and in where a given
// state travels: in the data for SA, Drawer and location codes, in the ring field for IDList.
void Fx::led_commands() {
  io.print("LED Command '%s' '%s'\n", token[0].c_str(), token[1].c_str());
  const char first = token[1].empty() ? '\0' : token[1][0];
  io.print("*Arg[2]= %.2X, '%c'\n", static_cast<unsigned char>(first), first ? first : ' ');
  const std::string& what = token[0];
  auto is = [&](const char* k) { return strcasecmp(what.c_str(), k) == 0; };
  std::uint8_t data[128] = {};
  // Lays out a zero byte, the state, and the text with its terminating NUL. The NUL is counted, so
  // "U1" gives 2 + 3 = 5 bytes, or 3 words. The cap cuts the text to 124 characters; 2 + 125 = 127
  // bytes then round up to 64 words, exactly the size of data.
  auto withCode = [&](std::uint8_t minor, std::uint8_t state) {
    data[0] = 0;
    data[1] = state;
    std::size_t n = what.size() + 1;
    if (n > 125) n = 125;
    std::memcpy(data + 2, what.c_str(), n - 1);
    data[2 + n - 1] = 0;
    bpc71cmd(0x06, minor, 0, 0, wordsFor(static_cast<int>(2 + n)), 0, data);
  };
  if (token[1].empty()) {
    io.print("No Arg[2]\n");
    if (is("isSA")) { io.print("isSA\n"); return bpc71cmd(0x06, 1, 0, 0, 0, 0, nullptr); }
    if (is("SAList")) { io.print("SAList\n"); return bpc71cmd(0x06, 2, 0, 0, 0, 0, nullptr); }
    if (is("SA")) { io.print("SA\n"); return bpc71cmd(0x06, 4, 0, 0, 0, 0, nullptr); }
    if (is("isID")) { io.print("isID\n"); return bpc71cmd(0x06, 5, 0, 0, 0, 0, nullptr); }
    // Without a number this is the same command as "IDList 1".
    if (is("IDList")) { io.print("IDList\n"); return bpc71cmd(0x06, 6, 1, 0, 0, 0, nullptr); }
    if (is("Drawer")) { io.print("Drawer\n"); return bpc71cmd(0x06, 8, 0, 0, 1, 0, data); }
    io.print("Location Code\n");
    // Reached when no keyword matched: the word itself is sent as the location code.
    return withCode(8, 0);
  }
  io.print("Yes Arg[2]\n");
  const std::string& v = token[1];
  int state = -1;
  // Records that the state was typed as a number. IDList needs this, because "on" also gives state
  // 1 but must not select a list.
  bool digit = false;
  // The comma joins both assignments into one statement under the if. A word that none of the
  // three branches knows leaves state at -1.
  if (v == "1" || strcasecmp(v.c_str(), "on") == 0) state = 1, digit = v == "1";
  else if (v == "0" || strcasecmp(v.c_str(), "off") == 0) state = 0, digit = v == "0";
  else if (v == "2" || v == "3" || v == "4") state = v[0] - '0', digit = true;
  if (state < 0) {
    io.print("Invalid argument: '%s'\n", v.c_str());
    return;
  }
  // These two are on/off settings, so 2 to 4 are refused. The state sits in data[1] after a zero
  // byte, as in withCode, but no text follows and one word is enough.
  if (is("SA") || is("Drawer")) {
    if (state > 1) {
      io.print("Invalid argument: '%s'\n", v.c_str());
      return;
    }
    data[1] = static_cast<std::uint8_t>(state);
    return bpc71cmd(0x06, is("SA") ? 3 : 8, 0, 0, 1, 0, data);
  }
  if (is("IDList")) {
    // Lets the digits 1 to 4 through and refuses 0, "on" and "off".
    if (!digit || state < 1) {
      io.print("Invalid argument: '%s'\n", v.c_str());
      return;
    }
    return bpc71cmd(0x06, 6, static_cast<std::uint8_t>(state), 0, 0, 0, nullptr);
  }
  withCode(7, static_cast<std::uint8_t>(state));
}

// Sends the speed first and then, if asked, a separate lock command. Four decimal digits keep rpm
// at 9999 or less, which fits the two bytes: 3000 is 0x0BB8 and goes out as 0B B8.
void Fx::set_fan_speed() {
  std::uint32_t rpm = 0;
  if (token[0].empty()) {
    io.print("A fan speed must be specified. (Speed in RPM)\n");
    return;
  }
  if (!numberOf(io, token[0], Radix::Dec, 4, "RPM", rpm)) return;
  io.print("Set FAN Speed to %d RPM\n", static_cast<int>(rpm));
  const std::uint8_t set[6] = {0x22, 0x00, static_cast<std::uint8_t>(current_cage), 0x06, hi(rpm), lo(rpm)};
  send2bpc(set, sizeof set);
  // Looks at the first letter alone, so "l", "L" and "lock" have the same effect.
  if (!token[1].empty() && (token[1][0] == 'l' || token[1][0] == 'L')) {
    io.print("Locking Fan Speed\nIssue another 'EF' command without the 'l/L' parameter to unlock.\n");
    const std::uint8_t lock[4] = {0xBB, 0x00, static_cast<std::uint8_t>(current_cage), 0x06};
    send2bpc(lock, sizeof lock);
  }
}

// Asks for the number when no token is given and sets it otherwise. Neither command has a cage
// byte, unlike the fan, VPD and bias commands.
void Fx::frame_number() {
  if (token[0].empty()) {
    io.print("Get Frame Number\n");
    const std::uint8_t c[2] = {0x64, 0x00};
    return send2bpc(c, sizeof c);
  }
  std::uint32_t f = 0;
  if (!numberOf(io, token[0], Radix::Dec, 4, "frame Number", f)) return;
  // Four digits could reach 9999, so the 12-bit limit needs its own check; the largest number,
  // 4095, goes out as 0F FF.
  if (f == 0 || f > 4095) {
    io.print(" Error in Frame Number: %d\n", static_cast<int>(f));
    io.print("Frame number must be < 4096 and > 0.\n");
    return;
  }
  io.print("Set Frame Number to %d, 0x%X\n", static_cast<int>(f), static_cast<unsigned>(f));
  const std::uint8_t c[4] = {0x63, 0x00, hi(f), lo(f)};
  send2bpc(c, sizeof c);
}

namespace {

// The chassis VPD channel: decimal, at most 127 (or above 100 for a copy
// written with bad parity); 0 when absent.
bool cvpdChannel(FxIo& io, const std::string& t, std::uint32_t& chan) {
  // Cleared first, so that an empty token succeeds with channel 0.
  chan = 0;
  if (t.empty()) return true;
  if (!numberOf(io, t, Radix::Dec, 3, "channel", chan)) return false;
  if (chan > 127) {
    io.print(" Error in channel specifier: '%d' > 127\n", static_cast<int>(chan));
    return false;
  }
  return true;
}

}  // namespace

// The read carries 16 zero bytes, the same 8 words as the write, and differs from it in the minor
// code. The channel travels in the bits field of the 0x70 head.
void Fx::chassis_vpd_r() {
  io.print("Read Chassis VPD\n");
  std::uint32_t chan = 0;
  if (!cvpdChannel(io, token[0], chan)) return;
  io.print(" Channel: %d\n", static_cast<int>(chan));
  const std::uint8_t data[16] = {};
  bpc70cmd('E', 1, 0, 0xCC, 8, lo(chan), data);
}

// With one token, that token is the data and the channel is 0; with two, the channel comes first.
// A leading double quote selects ASCII text, otherwise the data is parsed as hex. Both forms must
// give exactly 15 bytes.
void Fx::chassis_vpd_w() {
  io.print("Write Chassis VPD\n");
  std::uint32_t chan = 0;
  const std::string* text = &token[0];
  if (!token[1].empty()) {
    if (!cvpdChannel(io, token[0], chan)) return;
    text = &token[1];
  }
  std::uint8_t data[32] = {};
  int count = 0;
  if (!text->empty() && (*text)[0] == '"') {
    if (getAsciiString(io, text, 15, data, count)) {
      io.print(" Error in ascii string: '%s'\n", text->c_str());
      return;
    }
  } else if (getHexArray(io, text, 30, data, count)) {
    io.print(" Error in hex string: '%s'\n", text->c_str());
    return;
  }
  if (count != 15) {
    io.print("Error: Chassis VPD Data must have exactly %d bytes.  Count=%d.\n", 15, count);
    return;
  }
  io.print(" Channel: %d\n", static_cast<int>(chan));
  // Fills the sixteenth byte, so that the data makes up the 8 whole words declared below.
  data[15] = 0;
  bpc70cmd('E', 2, 0, 0xCC, 8, lo(chan), data);
}

void Fx::vpd_r() {
  io.print("Read FRU VPD\n");
  std::uint32_t id = 0;
  if (token[0].empty()) {
    io.print(" Error.  You must specify a FRU ID.\n");
    return;
  }
  if (!numberOf(io, token[0], Radix::Hex, 2, "FRU ID", id)) return;
  io.print(" FRU ID: %.2X, (%d decimal)\n", static_cast<unsigned>(id), static_cast<int>(id));
  // Built by hand and sent raw, so it uses neither sequence counter.
  const std::uint8_t c[7] = {0x31, 0x00, static_cast<std::uint8_t>(current_cage), lo(id), 0x00, 0x01, 0x00};
  send2bpc(c, sizeof c);
}

// Both operands are checked and the file is read before the command is built, so a bad ID or an
// unreadable file sends nothing.
void Fx::vpd_w() {
  io.print("Write FRU VPD\n");
  if (token[0].empty() || token[1].empty()) {
    io.print("Error: You must specify a FRU ID and a filename that contains the VPD data.\n");
    return;
  }
  std::uint32_t id = 0;
  if (!numberOf(io, token[0], Radix::Hex, 2, "FRU ID", id)) return;
  io.print(" FRU ID: %.2X, (%d decimal)\n", static_cast<unsigned>(id), static_cast<int>(id));
  io.print(" VPD Data File: '%s'\n", token[1].c_str());
  // A VPD image is a short regular file; anything else is refused at once.
  std::string vpd;
  if (qel::readRegularFile(token[1], kVpdFileMaxBytes, vpd) != 0) {
    io.print("** Error ** Could not open VPD input file, '%s'\n", token[1].c_str());
    return;
  }
  std::uint8_t c[261];
  // Must come before the header bytes are set. It pads a short image: a 100-byte file fills c[5]
  // to c[104] and the rest stays 0xFF.
  std::memset(c, 0xFF, sizeof c);
  c[0] = 0x32;
  c[1] = 0x00;
  c[2] = static_cast<std::uint8_t>(current_cage);
  c[3] = lo(id);
  c[4] = 0x00;
  // The array holds 5 header bytes and 256 of data; min keeps a longer file from running past its
  // end.
  std::memcpy(c + 5, vpd.data(), std::min<std::size_t>(vpd.size(), 256));
  io.print("Send2BPC --> 0x");
  for (std::uint8_t b : c) io.print("%.2X", b);
  io.print("\n");
  // The block is shown whole; the BPC takes its first 259 bytes.
  send_all_bpc(c, 259, kUser);
}

// Sends two commands: a mode command telling whether a bias applies, then the bias itself as
// direction and magnitude. A missing or zero percentage returns the supply to nominal. The tokens
// are checked before the first send, so a refused value changes nothing.
void Fx::bias_power_supply() {
  if (token[0].empty()) {
    io.print("A voltage level must be specified. 1-1.8V, 3-3.3V\n");
    return;
  }
  const int level = std::atoi(token[0].c_str());
  // Compared as text because atoi stops at the first non-digit: "1x" would pass as level 1.
  if (token[0] != "1" && token[0] != "3") {
    io.print("Invalid voltage level specified. '%d'\n", level);
    io.print("  Voltage level must be '1' for 1.8V or '3' for 3.3V\n");
    return;
  }
  // The code sent isn't the typed level: 1 (1.8V) becomes 2, and 3 (3.3V) becomes 1.
  const std::uint8_t supplyCode = level == 1 ? 2 : 1;
  int tenths = 0;
  if (!token[1].empty()) {
    char* end = nullptr;
    const double pct = std::strtod(token[1].c_str(), &end);
    // The first test catches a token with no number in it, the second trailing text, as in "5%".
    if (end == token[1].c_str() || *end) {
      io.print("len=%d\n", 0);
      io.print("Error in bias specification\n'%s'\n", token[1].c_str());
      return;
    }
    if (pct < -30.0 || pct > 30.0) {
      io.print("Error in bias specification\n'%f'\n", pct);
      io.print("  Bias value must be between -30%% and +30%%\n");
      return;
    }
    const std::size_t dot = token[1].find('.');
    // Counts the characters after the point: "2.5" has one and passes, "2.55" has two and is
    // refused, since the command carries whole tenths.
    if (dot != std::string::npos && token[1].size() - dot - 1 > 1) {
      io.print("Error in bias specification '%f'\n", pct);
      io.print(" Only one decimal place may be specified.\n");
      return;
    }
    // Rounds to the nearest tenth because the binary product may lie just beside a whole number,
    // where truncation could lose one.
    tenths = static_cast<int>(std::lround(pct * 10));
  }
  io.print(level == 1 ? "Bias 1.8V Supply " : "Bias 3.3V Supply ");
  if (tenths) io.print("%.1f%%\n", tenths / 10.0);
  else io.print("Go to NOMINAL\n");
  const unsigned mag = static_cast<unsigned>(std::abs(tenths));
  io.print("Tenths = %d, %.8X\n", tenths, static_cast<unsigned>(tenths));
  io.print("Tenths = %d, %.8X\n", static_cast<int>(mag), mag);
  const std::uint8_t mode[5] = {0xBB, 0x00, static_cast<std::uint8_t>(current_cage), 0x04,
                                static_cast<std::uint8_t>(tenths ? 1 : 0)};
  send2bpc(mode, sizeof mode);
  // The sign travels here and the magnitude separately: -2.5% gives 0xFF and 25, sent as 00 19. At
  // 30% the magnitude is 300, which needs the high byte.
  const std::uint8_t dir = tenths > 0 ? 0x11 : tenths < 0 ? 0xFF : 0x00;
  const std::uint8_t c[8] = {0x20, 0x00, static_cast<std::uint8_t>(current_cage), 0x00, supplyCode, dir, hi(mag),
                             lo(mag)};
  send2bpc(c, sizeof c);
}

void Fx::hex2bpc() {
  const std::string& h = hex_string;
  // 198 digits are 99 bytes, the size of b, so this test keeps the parsed bytes inside it.
  if (h.size() > 198) {
    io.print("The hex2bpc (\"g\") command can only send 99 bytes.\n");
    return;
  }
  if (h.size() % 2) {
    io.print("The hex2bpc (\"g\") command needs an EVEN number of hex digits.\n");
    return;
  }
  std::uint8_t b[99];
  int n = 0;
  // A capturing FxIo swallows whatever the parser prints, so the user sees just the message below.
  FxIo quiet{FxIo::Capture{}};
  // An empty string passes both length tests, as 0 is even, and is caught here.
  if (h.empty() || getHexArray(quiet, &h, 198, b, n)) {
    io.print("The hex2bpc (\"g\") command only accepts HEX digits (0-9a-f).\n");
    return;
  }
  send2bpc(b, static_cast<std::size_t>(n));
}

// A one-word 0x70 command with major 0x03 and a fixed checksum byte; d0 travels first.
void Fx::jdb70(std::uint8_t minor, std::uint8_t d0, std::uint8_t d1) {
  const std::uint8_t d[2] = {d0, d1};
  bpc70cmd(0x03, minor, 0, 0xCC, 1, 0, d);
}

// Takes START or END, a register name, or a line name with 0 or 1. Minor codes come from the
// register's index in kRegs: 0x30 + index reads and 0x40 + index writes. The fixed codes further
// down are therefore register writes: 0x41 TDO, 0x42 TMS, 0x43 TCR, 0x44 TSR and 0x45 CNT.
void Fx::jtag_debug() {
  io.print("JTAG Debug '%s' '%s'\n", token[0].c_str(), token[1].c_str());
  auto is = [&](const char* k) { return strcasecmp(token[0].c_str(), k) == 0; };
  // The order fixes the codes sent: moving a name would make it address another register.
  static const char* const kRegs[7] = {"TDI", "TDO", "TMS", "TCR", "TSR", "CNT", "TDR"};
  int reg = -1;
  for (int i = 0; i < 7; ++i)
    if (is(kRegs[i])) reg = i;
  const bool line = is("TDO0") || is("TDO1") || is("TMS0") || is("TMS1") || is("TRST0") || is("TRST1");
  if (reg < 0 && !line && !is("START") && !is("END")) {
    io.print(" ** ERROR ** Invalid Register or I/O name '%s'\n", token[0].c_str());
    return;
  }
  if (!jdb_mode && !is("START")) {
    io.print("Not in JTAG Debug Mode\n");
    io.print("Please use 'jdb start' to enter JTAG Debug Mode\n");
    io.print("Use 'jdb end' to restore hardware and leave JTAG Debug Mode\n");
  }
  if (is("START") || is("END")) {
    jdb_mode = is("START") ? 1 : 0;
    // jdb_sr mirrors what these steps write to TSR. 0xF0 has both reset bits (0x10 and 0x20) set,
    // so the resets are released, and bit 0 clear, which selects ring 0. START and END send the
    // same values and differ in jdb_mode.
    jdb_sr = 0xF0;
    jdb70(0x44, 0xF0, 0);
    jdb70(0x43, 0, 0);
    return;
  }
  if (reg >= 0) {
    io.print("Register Command\n");
    if (token[1].empty()) {
      io.print("Read\n");
      return jdb70(static_cast<std::uint8_t>(0x30 + reg), 0, 0);
    }
    std::uint32_t v = 0;
    if (!numberOf(io, token[1], Radix::Hex, 4, "data", v)) return;
    io.print("Write\n");
    io.print(" iData = 0x%.4X\n", static_cast<unsigned>(v));
    io.print(" Data = 0x%.2X%.2X\n", hi(v), lo(v));
    // Low byte first, the reverse of the printed order: 1234 is sent as 34 12.
    return jdb70(static_cast<std::uint8_t>(0x40 + reg), lo(v), hi(v));
  }
  if (token[1].empty()) {
    io.print("Error I/O Command requires a value of 1 or 0.  Argument: '%s'.\n", token[1].c_str());
    return;
  }
  if (token[1] != "0" && token[1] != "1") return;
  const bool set = token[1] == "1";
  io.print(set ? "Set\n" : "Clear\n");
  if (is("TRST0") || is("TRST1")) {
    // The reset lines are active low, so clearing a bit turns that reset on. A command goes out
    // when the bit changes: "TRST0 0" turns 0xF0 into 0xE0, and repeating it sends nothing.
    const std::uint8_t bit = is("TRST0") ? 0x10 : 0x20;
    if (!set && (jdb_sr & bit)) {
      jdb_sr = static_cast<std::uint8_t>(jdb_sr & ~bit);
      io.print("Enableing (setting to 0) jtag Reset line.  0x%.2X\n", jdb_sr);
      jdb70(0x44, jdb_sr, 0);
    } else if (set && !(jdb_sr & bit)) {
      jdb_sr = static_cast<std::uint8_t>(jdb_sr | bit);
      io.print("Disableing (setting to 1) jtag Reset line.  0x%.2X\n", jdb_sr);
      jdb70(0x44, jdb_sr, 0);
    }
    return;
  }
  const std::uint8_t ring = (is("TDO1") || is("TMS1")) ? 1 : 0;
  // Bit 0 of jdb_sr is the selected ring. It is switched before the line is driven, and the reset
  // bits are kept: from 0xF0, TDO1 gives 0xF1.
  if ((jdb_sr & 1) != ring) {
    jdb_sr = static_cast<std::uint8_t>((jdb_sr & ~1u) | ring);
    io.print("Selecting new jtag Ring.  0x%.2X\n", jdb_sr);
    jdb70(0x44, jdb_sr, 0);
  }
  const bool tdo = is("TDO0") || is("TDO1");
  // TCR is cleared before the sequence and again after it. In between, the data register is
  // written first, then CNT where it is used, and the working TCR value last.
  jdb70(0x43, 0, 0);
  if (tdo && !set) {
    jdb70(0x41, 0, 0);
    jdb70(0x43, 0x80, 0);
  } else if (tdo) {
    jdb70(0x41, 0xFF, 0xFF);
    jdb70(0x45, 0x0F, 0);
    jdb70(0x43, 0xA0, 0);
  } else if (!set) {
    // With the low byte first this is 0x7FFF, against 0xFFFF in the set branch: the top bit alone
    // differs.
    jdb70(0x42, 0xFF, 0x7F);
    jdb70(0x43, 0x10, 0);
  } else {
    jdb70(0x42, 0xFF, 0xFF);
    jdb70(0x45, 0x0F, 0);
    jdb70(0x43, 0x30, 0);
  }
  jdb70(0x43, 0, 0);
}

// True means the command code belongs here, even if its method refused the operands; false means
// nothing was printed or sent.
bool Fx::engineering(int cmd) {
  // Serves the commands without operands: a 0x71 head with zero ring, chip and words. Printing
  // through "%s" keeps the text from being read as a format.
  auto simple = [&](const char* line, std::uint8_t major, std::uint8_t minor) {
    io.print("%s", line);
    bpc71cmd(major, minor, 0, 0, 0, 0, nullptr);
  };
  switch (cmd) {
    case BIAS: bias_power_supply(); break;
    case HEX2BPC: hex2bpc(); break;
    case STATUS: simple("Dump Status Packet\n", 0x02, 'S'); break;
    case READMEM: memory_read(); break;
    case WRITEMEM: memory_write(); break;
    case READORV: simple("Read ORV Memory Area. (32 bytes)\n", 0x02, 'm'); break;
    case WRITEORV: write_orv_memory(); break;
    case ACKASYNC: ack_async(); break;
    case I2CREAD: i2c_read(); break;
    case I2CWRITE: i2c_write(); break;
    case I2CREADI: i2c_readi(); break;
    case I2CWRITEI: i2c_writei(); break;
    case I2CREGS: simple("Dump All I2C Registers\n", 'I', 'A'); break;
    case SWREGS: simple("Dump Switch I2C Registers\n", 'I', 'S'); break;
    case LED: led_commands(); break;
    case LAMPTEST: simple("Running Lamp Test...\n", 0x22, 0x00); break;
    case ATTNAS: attn_async(); break;
    case LINKAS: simple("Generate Switch Link Up Async\n", 'E', 'U'); break;
    case MASTERAS: simple("Generate DCA Master Async\n", 'E', 'M'); break;
    case PORAS: simple("Generate POR Complete Async\n", 'E', 'P'); break;
    case RISERAS: simple("Generate Riser Plug/UnPlug Async\n", 'E', 'R'); break;
    case LINKPOLL: simple("Poll Tessaly Switch Link Status\n", 'E', 'L'); break;
    case ENGSTAT: simple("Dump Engineering Status Packet\n", 'E', 'S'); break;
    case ENGSTAT2: simple("Dump Engineering Status Packet Version 2\n", 'E', 's'); break;
    case FANSPEED: {
      const std::uint8_t c[4] = {0x24, 0x00, static_cast<std::uint8_t>(current_cage), 0x06};
      send2bpc(c, sizeof c);
      break;
    }
    case SETFANSPEED: set_fan_speed(); break;
    case DCACLEAR: simple("Clear DCA Debug Buffer\n", 'E', 'C'); break;
    case JTAGDEBUG: jtag_debug(); break;
    case FRAMENUM: frame_number(); break;
    case READCVPD: chassis_vpd_r(); break;
    case WRITECVPD: chassis_vpd_w(); break;
    case READVPD: vpd_r(); break;
    case WRITEVPD: vpd_w(); break;
    default: return false;
  }
  io.flush();
  return true;
}

}  // namespace fx
