// fx in process: the DCA commands it builds byte for byte, the replies it
// decodes (and refuses when they do not hold what they claim), and the
// parsing of command lines into its operand stores.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "Fx.h"
#include "FxIo.h"
#include "JMessage.h"

namespace {

using fx::Fx;
using fx::FxIo;
using fx::JMessage;

// Bytes come out as two lower-case digits with single spaces between them and none in front, so
// 0x85, 0x00 gives "85 00"; a length of zero gives an empty string.
std::string hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  // Exactly enough for the longest piece: a space, two digits and the terminating null.
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

TEST(FxDca, CommandsByteForByte) {
  FxIo io{FxIo::Capture{}};
  std::uint8_t out[fx::kC71Max];
  JMessage read;
  read.slot_id = 7;
  read.comm_opcode = fx::READ_SUP_REGS;
  read.u.rs.chips = {0, 0x05};
  read.u.rs.addr_count = 2;
  read.u.rs.addr[0] = 0x1a;
  read.u.rs.addr[1] = 0x1d;
  std::size_t n = fx::fx2dca(read, out, io);
  // Fifteen header bytes, then each address as two bytes, high byte first. Byte 8 is the chip map
  // 05, byte 9 the count of 16-bit data words and byte 10 the register count; two addresses make
  // both counts 2.
  EXPECT_EQ(hex(out, n), "71 00 07 66 78 02 72 00 05 02 02 31 41 59 27 00 1a 00 1d");

  JMessage write;
  write.slot_id = 7;
  write.comm_opcode = fx::WRITE_SUP_REGS;
  write.u.ws.chips = {0, 0xFF};
  write.u.ws.addr_count = 1;
  write.u.ws.regs[0] = {0x34, 0x10};
  n = fx::fx2dca(write, out, io);
  // 15 header bytes plus 6 of data: a two-byte address and a four-byte value, which is why the
  // word count is 3 for a single register.
  EXPECT_EQ(n, 21u);
  EXPECT_EQ(out[9], 3);   // word count
  EXPECT_EQ(out[10], 1);  // register count
  EXPECT_EQ(hex(out + 15, 6), "00 34 00 00 00 10");

  JMessage distinct;
  distinct.slot_id = 3;
  distinct.comm_opcode = fx::WRITE_DISTINCT;
  distinct.u.wd.chips = {0, 0x0A};  // chips 1 and 3
  distinct.u.wd.addr = 0x77;
  // Values are packed in the order of the selected chips, not indexed by chip number: entry 0 goes
  // to chip 1 and entry 1 to chip 3.
  distinct.u.wd.new_value[0] = 0xfe;
  distinct.u.wd.new_value[1] = 0x8e;
  n = fx::fx2dca(distinct, out, io);
  EXPECT_EQ(out[6], 'W');
  // The address is sent once, followed by one four-byte value for each selected chip. Taking n -
  // 15 bytes also proves that nothing trails the last value.
  EXPECT_EQ(hex(out + 15, n - 15), "00 77 00 00 00 fe 00 00 00 8e");

  JMessage power;
  power.slot_id = 7;
  power.comm_opcode = fx::POWER_CONTROL;
  power.u.pc.pwr_cmd = fx::PWR_ON_REQUEST;
  n = fx::fx2dca(power, out, io);
  // Power control is a bare four-byte command with the slot in byte 2; it carries none of the chip
  // map, counts or data of the 0x71 commands.
  EXPECT_EQ(hex(out, n), "85 00 07 ff");
  power.u.pc.pwr_cmd = 9;
  // A length of 0 tells the caller that no command was built; the reason goes to the printed text.
  EXPECT_EQ(fx::fx2dca(power, out, io), 0u);
  EXPECT_NE(io.printed.find("fxmsg->u.pc.pwr_cmd: 0x9 not recognized.\n"), std::string::npos);

  JMessage reset;
  reset.slot_id = 7;
  reset.comm_opcode = fx::TQX_SW_MGMT;
  reset.u.sm.tqx_mgmt_cmd = fx::TQXMC_RESET_COMP;
  reset.u.sm.target = 255;
  n = fx::fx2dca(reset, out, io);
  // The target goes in byte 7, just before the chip map, and with no data both counts stay 0, so
  // the command is the 15 header bytes alone.
  EXPECT_EQ(hex(out, n), "71 00 07 66 78 02 54 ff 00 00 00 31 41 59 27");
}

// A 0x71 reply: status, cage, source, sequence, class, minor, ring, chip
// map, word and register counts, the DCA code, data.
std::vector<std::uint8_t> reply71(char minor, std::uint8_t map, std::uint8_t regs, std::uint32_t code,
                                  std::vector<std::uint8_t> data) {
  // The head is 14 bytes and does not repeat the 0x71, which dca2fx takes as its own argument. The
  // word count is derived from the data, while the register count is whatever the caller claims,
  // so a test can make the two disagree.
  std::vector<std::uint8_t> r{0,
                              7,
                              'f',
                              'x',
                              2,
                              static_cast<std::uint8_t>(minor),
                              0,
                              map,
                              static_cast<std::uint8_t>(data.size() / 2),
                              regs,
                              static_cast<std::uint8_t>(code >> 24),
                              static_cast<std::uint8_t>(code >> 16),
                              static_cast<std::uint8_t>(code >> 8),
                              static_cast<std::uint8_t>(code)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

TEST(FxDca, RepliesDecodedWithinWhatTheyHold) {
  FxIo io{FxIo::Capture{}};
  JMessage m;
  // Two chips, one register: its address, then each chip's value.
  auto r = reply71('r', 0x05, 1, 0, {0x00, 0x1a, 0, 0, 0, 1, 0, 0, 0, 2});
  // The length is 48 for the head, 4 for each decoded 32-bit word and a constant 12. Here one
  // address and two chip values make 3 words, or 12 bytes.
  EXPECT_EQ(fx::dca2fx(r.data(), r.size(), 0x71, m, io), 48u + 12 + 12);
  EXPECT_EQ(m.comm_opcode, fx::READ_SUP_RESP);
  EXPECT_EQ(m.u.rs_resp.value[1], 1u);
  EXPECT_EQ(m.u.rs_resp.value[2], 2u);
  // A reply that claims more registers than it carries is refused.
  auto shortReply = reply71('r', 0x05, 3, 0, {0x00, 0x1a});
  // Three registers from two chips would need 3 * (2 + 2 * 4) = 30 data bytes, and only 2 are
  // there.
  EXPECT_EQ(fx::dca2fx(shortReply.data(), shortReply.size(), 0x71, m, io), 0u);
  EXPECT_NE(io.logged.find("does not hold 3 registers"), std::string::npos);
  // A DCA code with its top bit: the head only; code 1: still decoded.
  auto failed = reply71('r', 0x01, 1, 0x80000001, {0x00, 0x1a, 0, 0, 0, 1});
  EXPECT_EQ(fx::dca2fx(failed.data(), failed.size(), 0x71, m, io), 48u);
  auto one = reply71('r', 0x01, 1, 1, {0x00, 0x1a, 0, 0, 0, 1});
  // One chip leaves an address and one value, 8 bytes, between the head and the constant 12.
  EXPECT_EQ(fx::dca2fx(one.data(), one.size(), 0x71, m, io), 48u + 8 + 12);
  // The BPC refused ('X'): the negative acknowledgement, nothing built.
  std::vector<std::uint8_t> refused{'X', 1, 2, 3};
  EXPECT_EQ(fx::dca2fx(refused.data(), refused.size(), 0x71, m, io), 0u);
  // The number printed is the first four reply bytes, high byte first; 'X' is 0x58.
  EXPECT_NE(io.printed.find("Negative ack 58010203 from the BPC\n"), std::string::npos);
  // Identities: words as the word count says, bounded by eight.
  auto ids = reply71('I', 0xFF, 8, 0, std::vector<std::uint8_t>(32, 0x21));
  // 32 data bytes are 16 words, and two words make one identity, so exactly eight fit.
  EXPECT_EQ(fx::dca2fx(ids.data(), ids.size(), 0x71, m, io), 48u + 8 * 4 + 12);
  EXPECT_EQ(m.u.sm_resp.ID_info.jtag_id[7], 0x21212121u);
  // 40 bytes would be ten identities. The register count still says 8, so it is the word count
  // that must cause the refusal.
  auto tooMany = reply71('I', 0xFF, 8, 0, std::vector<std::uint8_t>(40, 0x21));
  EXPECT_EQ(fx::dca2fx(tooMany.data(), tooMany.size(), 0x71, m, io), 0u);
}

TEST(FxParse, ListsAndTheirErrors) {
  FxIo io{FxIo::Capture{}};
  Fx f(io);
  // Numbers are hexadecimal and ranges include both ends: 0:3 5 7 expands to six entries and 1a:1d
  // to four. list_args is indexed by entry first, then by operand.
  EXPECT_EQ(f.parse_cmd("j (0:3 5 7) (1a:1d)"), fx::READ);
  EXPECT_EQ(f.list_count[0], 6u);
  EXPECT_EQ(f.list_args[4][0], 5u);
  EXPECT_EQ(f.list_count[1], 4u);
  EXPECT_EQ(f.list_args[3][1], 0x1du);
  EXPECT_EQ(f.list_count[2], fx::kNotGiven);

  // A bad operand turns the whole line into COMMENT, the same result as a blank line, not BAD_CMD.
  EXPECT_EQ(f.parse_cmd("j (3:3) 1"), fx::COMMENT);
  EXPECT_NE(io.printed.find("The end of a range must exceed the start.\n"), std::string::npos);
  EXPECT_EQ(f.parse_cmd("j (:3) 1"), fx::COMMENT);
  EXPECT_NE(io.printed.find("A range must have an initial value.\n"), std::string::npos);
  EXPECT_EQ(f.parse_cmd("j (0 1"), fx::READ);  // the list ends at the end of the line
  EXPECT_EQ(f.list_count[0], 2u);
  EXPECT_EQ(f.list_count[1], fx::kNotGiven);
  // The missing parenthesis is only logged, and the command is still accepted.
  EXPECT_NE(io.logged.find("Final parenthesis missing."), std::string::npos);

  std::string many = "J (";
  for (int i = 0; i < 150; ++i) many += " 1";
  many += ") 2 3";
  EXPECT_EQ(f.parse_cmd(many), fx::WRITE);
  // A list keeps its first 100 entries; the surplus is dropped without failing the command or
  // losing the operands after it.
  EXPECT_EQ(f.list_count[0], 100u);
  EXPECT_EQ(f.parse_cmd("J 0 zz"), fx::COMMENT);
  EXPECT_NE(io.printed.find("Can't interpret input in 0 zz   starting at zz"), std::string::npos);
}

TEST(FxParse, LineKinds) {
  FxIo io{FxIo::Capture{}};
  Fx f(io);
  struct Case {
    const char* line;
    int cmd;
  } cases[] = {
      {"", fx::COMMENT},          {"    ", fx::COMMENT},     {"   # a note", fx::COMMENT},
      {"\t1a 1d", fx::READ},      {"\tzz", fx::BAD_CMD},     {"foo", fx::BAD_CMD},
      {"q", fx::QUERY},           {"query status", fx::QUERY}, {"^D", fx::EXIT},
      {"h j", fx::HELP},          {"T 255", fx::RESET},      {"Read", fx::BAD_CMD},
  };
  // Command names are case-sensitive: "Read" is refused, and j reads where J writes.
  for (const Case& c : cases) EXPECT_EQ(f.parse_cmd(c.line), c.cmd) << '"' << c.line << '"';
  // Parsed again because the operand stores hold only what later lines left in them.
  f.parse_cmd("T 255");
  EXPECT_EQ(f.arg[0], 255u);  // decimal for reset
  f.parse_cmd("\t1a 1d");
  EXPECT_EQ(f.arg[0], 0x1au);
  f.parse_cmd("q times");
  EXPECT_EQ(f.key_word, "times");
}

TEST(FxParse, Tokens) {
  FxIo io{FxIo::Capture{}};
  Fx f(io);
  // Blanks and commas both separate tokens, except inside quotes, which stay part of the token.
  // The fifth token takes the rest of the line unsplit.
  f.tokenize_string("P1-C1,on \"a b, c\" three four five and the rest");
  EXPECT_EQ(f.token[0], "P1-C1");
  EXPECT_EQ(f.token[1], "on");
  EXPECT_EQ(f.token[2], "\"a b, c\"");
  EXPECT_EQ(f.token[3], "three");
  EXPECT_EQ(f.token[4], "four five and the rest");
}

TEST(FxHelp, SummaryAndOneCommand) {
  FxIo io{FxIo::Capture{}};
  Fx f(io);
  f.help("help j");
  // rfind with position 0 can match only at the start, so this checks how the output begins.
  EXPECT_EQ(io.printed.rfind("\nj  [chip@|(chip list)] [reg@|(reg list)] - Read JTAG reg[s] from chip[s]\n\n", 0), 0u);
  EXPECT_NE(io.printed.find("Ranges are specified with colons"), std::string::npos);
  io.printed.clear();
  f.help("help nothing");
  EXPECT_EQ(io.printed.rfind("\n     What?\n\n", 0), 0u);
  int lines = 0;
  for (char c : io.printed) lines += c == '\n';
  // A new command with its own summary line raises the 55.
  EXPECT_EQ(lines, 3 + 1 + 55);  // the What? block, the banner, one line a command
  EXPECT_NE(io.printed.find("      dump     - source@ length file_name - dump DCA memory to a file \n"),
            std::string::npos);
  EXPECT_NE(io.printed.find("      read (j) - "), std::string::npos);
}

}  // namespace

namespace {

// The local host's name from what the resolver answers: a loopback address
// is replaced by the host's alias when it has a second address and one;
// an answer that is none, or not IPv4, ends the program with 137.
TEST(FxLocalHost, LoopbackAnswersGiveTheAliasAndFailuresEndWith137) {
  // Raw address bytes in network order, not strings: they have no terminator, and the length comes
  // from the hostent.
  char loop[4] = {127, 0, 1, 1}, other[4] = {10, 0, 0, 5};
  char alias[] = "zov1-ib";
  char* aliases[] = {alias, nullptr};
  char* noAliases[] = {nullptr};
  char* loopFirst[] = {loop, other, nullptr};
  char* loopOnly[] = {loop, nullptr};
  char* otherFirst[] = {other, loop, nullptr};
  char name[] = "zov1";
  struct Case {
    const char* what;
    char** addrs;
    char** names;
    const char* host;
  };
  const Case cases[] = {
      {"loopback, a second address and an alias", loopFirst, aliases, "zov1-ib"},
      {"loopback alone", loopOnly, aliases, "zov1"},
      {"loopback without an alias", loopFirst, noAliases, "zov1"},
      {"a routable address first", otherFirst, aliases, "zov1"},
  };
  for (const Case& c : cases) {
    FxIo io{FxIo::Capture{}};
    Fx f(io);
    // Positional initialization follows the member order in netdb.h: name, aliases, family,
    // length, addresses. Case lists the addresses before the names, hence the swap.
    hostent e{name, c.names, AF_INET, 4, c.addrs};
    EXPECT_EQ(f.our_host("zov1", &e, 0), c.host) << c.what;
    // Both log lines are expected exactly when the alias is used; a loopback address that has to
    // be kept is not reported.
    const bool replaced = std::string(c.host) != "zov1";
    EXPECT_EQ(io.logged.find("gethostbyname returns a loopback addr for zov1.") != std::string::npos, replaced)
        << c.what;
    EXPECT_EQ(io.logged.find("Trying zov1-ib instead of the loopback addr.") != std::string::npos, replaced)
        << c.what;
    EXPECT_EQ(io.printed, "") << c.what;
  }
  // Folds the exit status and the printed text into one string, so a single comparison covers
  // both; a normal return gives "no end".
  auto ends = [](const hostent* e, int h_err) {
    FxIo io{FxIo::Capture{}};
    Fx f(io);
    try {
      f.our_host("zov1", e, h_err);
    } catch (const fx::FxExit& x) {
      return std::to_string(x.status) + " " + io.printed;
    }
    return std::string("no end");
  };
  EXPECT_EQ(ends(nullptr, HOST_NOT_FOUND), "137 gethostbyname( zov1 ) unexpected result. h_errno= 1\n");
  char six[16] = {};
  char* sixList[] = {six, nullptr};
  hostent v6{name, noAliases, AF_INET6, 16, sixList};
  // The error code is 0 and an address is present, so the family alone causes this exit.
  EXPECT_EQ(ends(&v6, 0), "137 our_hostentp->h_addrtype != AF_INET (we only handle IPv4)\n");
}

}  // namespace
