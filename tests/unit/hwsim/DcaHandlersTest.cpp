// The simulated switch-board DCA over loopback, through its frame's BPC:
// JTAG registers that read back what was written, a board without power,
// riser and power queries, the scratch record, indicators, and the DCA
// asyncs raised through the control port with their acknowledgement.

#include "BpaDcaFixture.h"

using namespace hwsim;
using hwsimtest::PowerSide;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kRead = 65, kWrite = 66, kMulti = 67, kMask = 76;

// The answer's data area (behind the BPC status and the 13 record bytes).
Bytes dataOf(const Bytes& answer) {
  return answer.size() > 14 ? Bytes(answer.begin() + 14, answer.end()) : Bytes{};
}

TEST_F(PowerSide, JtagReadAnswerHasTheRequestLayout) {
  control().setChipRegister(1, 1, 0, 0x30, 0x12345678);
  EXPECT_EQ(ask(dca(kRead, 1, 2, 0x72, 0x01, 1, {0x00, 0x30})),
            (Bytes{0x00, 0x01, 0x00, 0x00, 0x02, 0x72, 0x00, 0x01, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30,
                   0x12, 0x34, 0x56, 0x78}));
}

TEST_F(PowerSide, JtagWriteThenReadReturnsWhatWasWritten) {
  // Two registers on chips 0 and 2; chip 1 is not touched.
  Bytes write = cat({{0x00, 0x40, 0x01, 0x32}, be32(0xcafe0001), be32(0x00000002)});
  Bytes answer = ask(dca(kWrite, 1, 2, 0x77, 0x05, 2, write));
  ASSERT_GE(answer.size(), 14u);
  EXPECT_EQ(answer[0], 0);
  EXPECT_EQ(answer[9], 2);  // regcnt
  EXPECT_EQ(Bytes(answer.begin() + 10, answer.begin() + 14), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(dataOf(answer), write);  // the write is echoed for the other consoles
  EXPECT_EQ(control().chipRegister(1, 1, 1, 0x40), 0u);

  // Values come register by register, chips ascending within each.
  answer = ask(dca(kRead, 1, 2, 0x72, 0x05, 2, {0x00, 0x40, 0x01, 0x32}));
  EXPECT_EQ(dataOf(answer), cat({{0x00, 0x40, 0x01, 0x32}, be32(0xcafe0001), be32(0xcafe0001), be32(2), be32(2)}));
  EXPECT_EQ(answer[8], 10);  // wordcnt: 2 addresses + 4 values
}

TEST_F(PowerSide, MultiWriteGivesEachChipItsValue) {
  Bytes answer = ask(dca(kMulti, 1, 2, 0x57, 0x05, 1, cat({{0x00, 0x34}, be32(0x11), be32(0x22)})));
  EXPECT_EQ(answer[0], 0);
  EXPECT_EQ(control().chipRegister(1, 1, 0, 0x34), 0x11u);
  EXPECT_EQ(control().chipRegister(1, 1, 1, 0x34), 0x1011u);  // untouched: its own location
  EXPECT_EQ(control().chipRegister(1, 1, 2, 0x34), 0x22u);
}

TEST_F(PowerSide, MaskedWriteChangesOnlyTheMaskedBits) {
  control().setChipRegister(1, 1, 1, 0x1f, 0xf0f0f0f0);
  control().setChipRegister(1, 1, 3, 0x1f, 0x0000ffff);
  // Chip 1: value 0x12345678 under mask 0x0000ffff; chip 3: set bit 31 only.
  Bytes req = cat({{0x00, 0x1f}, be32(0x12345678), be32(0x0000ffff), be32(0xffffffff), be32(0x80000000)});
  Bytes answer = ask(dca(kMask, 1, 2, 0x78, 0x0a, 1, req));
  EXPECT_EQ(dataOf(answer), cat({req, be32(0xf0f05678), be32(0x8000ffff)}));
  EXPECT_EQ(answer[8], 13);  // 1 + 4 x 2 + 2 x 2 words
  EXPECT_EQ(control().chipRegister(1, 1, 1, 0x1f), 0xf0f05678u);
  EXPECT_EQ(control().chipRegister(1, 1, 3, 0x1f), 0x8000ffffu);
}

// A board without power: its chips and risers do not answer (a DCA error,
// not a malformed request), while the DCA still reports its power state.
TEST_F(PowerSide, BoardWithoutPowerRefusesChipAccess) {
  control().setChipRegister(1, 2, 0, 0x30, 7);
  struct Case {
    std::uint8_t type, major, minor, mask, regcnt;
    Bytes data;
  };
  const Case refused[] = {
      {kRead, 2, 0x72, 0x01, 1, {0x00, 0x30}},
      {kWrite, 2, 0x77, 0x01, 1, cat({{0x00, 0x30}, be32(9)})},
      {kMulti, 2, 0x57, 0x01, 1, cat({{0x00, 0x30}, be32(9)})},
      {kMask, 2, 0x78, 0x01, 1, cat({{0x00, 0x30}, be32(9), be32(0xff)})},
      {64, 2, 0x69, 0, 0, {}},    // riser inventory
      {77, 0x49, 0x41, 0, 0, {}}, // riser I2C
  };
  for (const Case& c : refused) {
    Bytes a = ask(dca(c.type, 2, c.major, c.minor, c.mask, c.regcnt, c.data));
    ASSERT_GE(a.size(), 14u) << int(c.type);
    EXPECT_EQ(a[0], 0) << "the BPC reached the DCA";
    EXPECT_NE(a[10], 0) << int(c.type);  // status3: the error
    EXPECT_EQ(a[13] & 0x80, 0) << int(c.type);  // status0: not a malformed request
    EXPECT_EQ(a[8], 0) << int(c.type);    // no data
  }
  EXPECT_EQ(control().chipRegister(1, 2, 0, 0x30), 7u);

  Bytes status = dataOf(ask(dca(72, 2, 2, 0x53)));
  ASSERT_EQ(status.size(), 22u);
  EXPECT_EQ(status[0], 0x81);  // not powered
  EXPECT_EQ(status[1], 0x00);  // no power-on sequence
  status = dataOf(ask(dca(72, 1, 2, 0x53)));
  ASSERT_EQ(status.size(), 22u);
  EXPECT_EQ(Bytes(status.begin(), status.begin() + 2), (Bytes{0x91, 0x80}));
  EXPECT_EQ(Bytes(status.begin() + 18, status.end()), (Bytes{0, 2, 0, 2}));  // interface levels
  control().command("dca 1 1 level 3");
  status = dataOf(ask(dca(72, 1, 2, 0x53)));
  EXPECT_EQ(Bytes(status.begin() + 18, status.end()), (Bytes{0, 3, 0, 3}));
}

TEST_F(PowerSide, RequestsThatDoNotFitAreRefused) {
  // No switch board in the cage: the BPC answers "cage not present".
  EXPECT_EQ(ask(dca(kRead, 9, 2, 0x72, 0x01, 1, {0x00, 0x30})).at(0), 0x21);
  // Shorter than the record or its word count: the BPC refuses the command.
  HwFrame shortRecord = bpc(kRead, {0x71, 0, 1, 0, 0, 2, 0x72});
  EXPECT_EQ(ask(shortRecord), (Bytes{0x4A, 0}));
  HwFrame shortData = dca(kRead, 1, 2, 0x72, 0x01, 1, {0x00, 0x30});
  shortData.payload[9] = 5;
  EXPECT_EQ(ask(shortData), (Bytes{0x4A, 0}));
  // Counts the DCA cannot make sense of: status0 marks a malformed request.
  struct Case {
    const char* what;
    std::uint8_t type, minor, mask, regcnt;
    Bytes data;
  };
  const Case malformed[] = {
      {"three registers, one address", kRead, 0x72, 0x01, 3, {0x00, 0x30}},
      {"four registers on all chips", kRead, 0x72, 0xff, 4, Bytes(8, 0)},
      {"write without values", kWrite, 0x77, 0x01, 1, {0x00, 0x30}},
      {"multi write, one value for two chips", kMulti, 0x57, 0x03, 1, cat({{0x00, 0x30}, be32(1)})},
      {"masked write on no chip", kMask, 0x78, 0x00, 1, {0x00, 0x30}},
      {"unknown command", 70, 0x99, 0, 0, {}},
  };
  for (const Case& c : malformed) {
    Bytes a = ask(dca(c.type, 1, 2, c.minor, c.mask, c.regcnt, c.data));
    ASSERT_GE(a.size(), 14u) << c.what;
    EXPECT_EQ(a[0], 0) << c.what;
    EXPECT_NE(a[10], 0) << c.what;
    EXPECT_NE(a[13] & 0x80, 0) << c.what;
  }
  EXPECT_EQ(control().chipRegister(1, 1, 0, 0x30), 0u);
}

TEST_F(PowerSide, RisersBistAndI2cFollowThePluggedRisers) {
  // Risers 0 and 2 are plugged.
  Bytes ids = dataOf(ask(dca(64, 1, 2, 0x69)));
  Bytes want(16, 0x03);
  want[0] = want[2] = 0x80;
  EXPECT_EQ(ids, want);

  EXPECT_EQ(dataOf(ask(dca(75, 1, 2, 0x42, 0, 0, {}, 1))), cat({be32(0), be32(0x28279be6)}));
  Bytes absent = ask(dca(75, 1, 2, 0x42, 0, 0, {}, 2));
  ASSERT_GE(absent.size(), 14u);
  EXPECT_NE(absent[10], 0);
  Bytes board = dataOf(ask(dca(75, 1, 2, 0x42, 0, 0, {}, 0)));
  ASSERT_EQ(board.size(), 32u);
  EXPECT_EQ(Bytes(board.begin() + 28, board.end()), be32(0xd1c4f2ef));

  Bytes i2c = dataOf(ask(dca(77, 1, 0x49, 0x41)));
  ASSERT_EQ(i2c.size(), 106u);
  // Plug detect is active low, slots 1-8 in the first byte: risers 0 and 2 plugged.
  EXPECT_EQ(Bytes(i2c.begin() + 4, i2c.begin() + 6), (Bytes{0xFA, 0xFF}));
  EXPECT_EQ(Bytes(i2c.begin() + 10, i2c.begin() + 12), (Bytes{0x80, 0x50}));  // riser 0: id byte, register id
  EXPECT_EQ(Bytes(i2c.begin() + 12, i2c.begin() + 14), (Bytes{0x80, 0x00}));  // riser 0 reg1
  EXPECT_EQ(Bytes(i2c.begin() + 18, i2c.begin() + 20), (Bytes{0x00, 0x00}));  // riser 1 reg1
}

TEST_F(PowerSide, ScratchRecordAndIndicatorsAreKept) {
  Bytes scratch(32, 0);
  scratch[0] = 0x12;
  scratch[2] = 0x02;  // epmask 0x0102, low byte first
  scratch[3] = 0x01;
  EXPECT_EQ(dataOf(ask(dca(69, 1, 2, 0x4d, 0, 0, scratch))), scratch);
  EXPECT_EQ(dataOf(ask(dca(68, 1, 2, 0x6d))), scratch);
  EXPECT_EQ(dataOf(ask(dca(68, 2, 2, 0x6d))), Bytes(32, 0));  // another board's is its own

  EXPECT_EQ(dataOf(ask(dca(51, 1, 6, 3, 0, 0, {0, 1}))), (Bytes{0, 1}));
  EXPECT_EQ(dataOf(ask(dca(52, 1, 6, 4))), (Bytes{0, 1}));

  // The board's LED list: full location codes, the board first.
  auto text = [](const Bytes& data) { return std::string(data.begin(), std::find(data.begin(), data.end(), 0)); };
  EXPECT_EQ(text(dataOf(ask(dca(54, 1, 6, 6)))), "U7040.001.001-P1,U7040.001.001-E1,U7040.001.001-E2");
  EXPECT_EQ(text(dataOf(ask(dca(54, 1, 6, 6, 0, 0, {}, 3)))), "U7040.001.001-P1-C3");  // riser position 2
  Bytes unplugged = ask(dca(54, 1, 6, 6, 0, 0, {}, 2));
  ASSERT_GE(unplugged.size(), 14u);
  EXPECT_NE(unplugged[10], 0) << "riser position 1 holds no riser";
}

// A set or get names the LED from its 'P' or 'E' on; the empty code is the
// drawer's. Each keeps its own state; a code the board lacks is refused.
TEST_F(PowerSide, IdentifyLedsAreNamedFromTheirBoardPart) {
  auto led = [](std::uint8_t state, const std::string& code) {
    Bytes d{0, state};
    d.insert(d.end(), code.begin(), code.end());
    d.push_back(0);
    if (d.size() % 2) d.push_back(0);
    return d;
  };
  struct Case {
    std::string code, shown;
    std::uint8_t state;
  };
  for (const Case& k : {Case{"P1", "P1", 1}, Case{"P1-C3", "P1-C3", 2}, Case{"E2", "E2", 1},
                        Case{"", "drawer", 1}}) {
    EXPECT_EQ(dataOf(ask(dca(55, 1, 6, 7, 0, 0, led(k.state, k.code)))), led(k.state, k.code)) << k.code;
    Bytes got = dataOf(ask(dca(56, 1, 6, 8, 0, 0, led(0, k.code))));
    ASSERT_GE(got.size(), 2u) << k.code;
    EXPECT_EQ(got[1], k.state) << k.code;
    auto lines = control().command("dca 1 1");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "led " + k.shown + " " + std::to_string(k.state)), lines.end())
        << k.code;
  }
  EXPECT_EQ(dataOf(ask(dca(56, 1, 6, 8, 0, 0, led(0, "E1"))))[1], 0) << "never set";
  for (const char* bad : {"U7040.001.001-P1", "P1-C2", "P1-C17", "E3", "X"}) {
    Bytes answer = ask(dca(56, 1, 6, 8, 0, 0, led(0, bad)));
    ASSERT_GE(answer.size(), 14u) << bad;
    EXPECT_NE(answer[10], 0) << bad;
  }
}

// Each async raised through the control port arrives through the frame's
// BPA port: 0x7A, the BPC sequence, the letter, cage, frame, the sequence
// number, eight bytes of time of day, then the event data.
TEST_F(PowerSide, DcaAsyncsCarryTheBoardsState) {
  registerConsole();
  control().setChipRegister(1, 1, 3, 3, 0x80000000);
  control().setChipRegister(1, 1, 3, 0x34, 0x1013);
  Bytes attn = cat({{0x01, 3}, be32(0x80000000), Bytes(28, 0), be32(0), be32(0), be32(0x1013)});
  Bytes riser = Bytes(16, 0x03);
  riser[0] = riser[2] = 0x80;
  Bytes riserAfter = riser;
  riserAfter[5] = 0x80;
  // Chip 0: port 0 to the board without power (down), port 1 to a present
  // adapter, port 2 wrapped, port 3 uncabled, ports 4-7 on the board.
  Bytes link{0x00, 0x04, 0, 0, 0, 0, 0, 0, 0xf6, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0};
  struct Case {
    std::string command;
    char letter;
    Bytes event;
  };
  const Case cases[] = {
      {"dcaasync 1 1 attn 3", 'A', attn},
      {"dcaasync 1 1 riser 5 on", 'R', cat({riser, riserAfter})},
      {"dcaasync 1 1 link 1 2", 'L', link},
      {"dcaasync 1 1 power", 'P', {0x91, 0x80, 0, 0, 0, 2, 0, 2}},
      {"dcaasync 1 1 master", 'M', {}},
  };
  std::vector<std::uint16_t> seqs;
  for (const Case& c : cases) {
    auto lines = control().command(c.command);
    ASSERT_EQ(lines.size(), 1u) << c.command;
    auto a = nextAsync(kAsyncBpa);
    ASSERT_TRUE(a) << c.command;
    EXPECT_EQ(a->hdr.vport, hwsimtest::kBpaPort);
    EXPECT_EQ(a->hdr.loc, makeLoc(1, 1));
    const Bytes& p = a->payload;
    ASSERT_GE(p.size(), 16u) << c.command;
    EXPECT_EQ(p[0], 0x7A);
    EXPECT_EQ(p[2], c.letter);
    EXPECT_EQ(Bytes(p.begin() + 3, p.begin() + 6), (Bytes{1, 0x00, 0x01})) << c.command;
    std::uint16_t seq = getBe16(&p[6]);
    EXPECT_EQ(lines[0], "seqno " + std::to_string(seq));
    seqs.push_back(seq);
    EXPECT_EQ(Bytes(p.begin() + 16, p.end()), c.event) << c.command;
  }
  EXPECT_EQ(control().command("dca 1 1")[2], "risers 0x25");

  // Every async waits for its acknowledgement, counted in the power status.
  EXPECT_EQ(dataOf(ask(dca(72, 1, 2, 0x53))).at(17), seqs.size());
  for (std::uint16_t s : seqs) {
    Bytes ack = ask(dca(74, 1, 2, 0x41, 0, 0, {static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s)}));
    ASSERT_GE(ack.size(), 14u);
    EXPECT_EQ(ack[10], 0);
  }
  EXPECT_EQ(dataOf(ask(dca(72, 1, 2, 0x53))).at(17), 0);
  EXPECT_EQ(control().command("dca 1 1")[5], "unacked");

  EXPECT_THROW(control().command("dcaasync 1 1 attn 8"), std::runtime_error);
  EXPECT_THROW(control().command("dcaasync 1 1 bogus"), std::runtime_error);
  EXPECT_THROW(control().command("dcaasync 1 9 power"), std::runtime_error);
}

// Acknowledgements are counted per sequence number; a chosen number and a
// repeat let a test replay what a DCA does when its async went unanswered,
// and a board told to resend does it itself after its pause.
TEST_F(PowerSide, DcaAsyncAcknowledgementsRepeatsAndResends) {
  registerConsole();
  auto seqOf = [](const hwsim::HwFrame& f) { return getBe16(&f.payload[6]); };
  auto ack = [&](std::uint16_t s) {
    ask(dca(74, 1, 2, 0x41, 0, 0, {static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s)}));
  };
  EXPECT_EQ(control().command("dcaasync 1 1 master seq=0x200").at(0), "seqno 512");
  auto first = nextAsync(kAsyncBpa);
  ASSERT_TRUE(first);
  EXPECT_EQ(seqOf(*first), 0x200);
  EXPECT_EQ(control().command("dcaasync 1 1 link 0 1 seq=7").at(0), "seqno 7");
  nextAsync(kAsyncBpa);
  EXPECT_EQ(control().command("dcaasync 1 1 power").at(0), "seqno 8");  // the counter follows
  auto last = nextAsync(kAsyncBpa);
  ASSERT_TRUE(last);
  EXPECT_EQ(control().command("dcaasync 1 1 repeat").at(0), "seqno 8");
  auto again = nextAsync(kAsyncBpa);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->payload, last->payload);
  ack(8);
  ack(8);
  ack(0x200);
  auto lines = control().command("dca 1 1");
  EXPECT_EQ(lines[5], "unacked 7");
  EXPECT_EQ(lines[6], "acks 8:2 512:1");

  control().command("dca 1 1 resend 150 2");
  EXPECT_EQ(control().command("dca 1 1")[7], "resend 150 2");
  control().command("dcaasync 1 1 master");
  auto sent = nextAsync(kAsyncBpa);
  ASSERT_TRUE(sent);
  for (int i = 0; i < 2; ++i) {
    auto resent = nextAsync(kAsyncBpa);
    ASSERT_TRUE(resent) << "resend " << i;
    EXPECT_EQ(resent->payload, sent->payload);
  }
  EXPECT_FALSE(console().receive(std::chrono::milliseconds(400))) << "two resends at most";
  // An acknowledged async is not sent again.
  control().command("dcaasync 1 1 master");
  auto acked = nextAsync(kAsyncBpa);
  ASSERT_TRUE(acked);
  ack(seqOf(*acked));
  EXPECT_FALSE(console().receive(std::chrono::milliseconds(400)));

  EXPECT_THROW(control().command("dcaasync 1 1 master seq=0x10000"), std::runtime_error);
  EXPECT_THROW(control().command("dcaasync 1 1 repeat seq=3"), std::runtime_error);
}

}  // namespace
