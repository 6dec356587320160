// The simulated bulk power controller over loopback: each BPC command's
// answer bytes, the model changes it makes, and the asyncs that follow.

#include "BpaDcaFixture.h"

using namespace hwsim;
using hwsimtest::PowerSide;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What start-up discovery and the other readers ask, and the whole answer.
TEST_F(PowerSide, BpcAnswersFromTheModel) {
  struct Case {
    const char* what;
    std::uint8_t type;
    Bytes request;
    unsigned cage;
    Bytes answer;
  };
  const Case cases[] = {
      {"frame number", 46, {0x64, 0}, 0, {0, 0, 0x00, 0x01}},
      // Groups of (count, cage, ids): the BPC itself and the frame MTMS FRU,
      // the listed FRUs, the DCAs the description implies for the boards.
      {"FRU list", 30, {0x33, 0}, 0, {0, 0, 3, 0xff, 0x80, 0x01, 3, 1, 0x91, 0x90, 2, 0x10, 0x88, 2, 2, 0x90}},
      // Level, 16-bit type, port address behind the BPC (0 for the BPC), two zero bytes.
      {"BPC code level", 45, {0xA2, 0, 0xff, 0x80, 3}, 0xff, {0, 0, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0, 0}},
      {"switch DCA", 45, {0xA2, 0, 1, 0x90, 3}, 1, {0, 0, 0x00, 0x02, 0x00, 0x01, 0x00, 0x46, 0x90, 0, 0}},
      {"FRU not there", 45, {0xA2, 0, 1, 0x95, 3}, 1, {0x22, 0}},
      {"EEPROM slice", 18, {0x31, 0, 1, 0x91, 2, 0x00, 0x06}, 1, {0, 0, 0x44, 0x0a, 0x0b, 0x0c, 0, 0}},
      {"EEPROM past its end", 18, {0x31, 0, 1, 0x91, 0x80, 0x00, 0x81}, 1, {0x81, 0}},
      {"EEPROM of no FRU", 18, {0x31, 0, 3, 0x91, 0, 0, 1}, 3, {0x22, 0}},
      {"volts, powered cage", 25, {0x1B, 0, 1, 0, 1}, 1, {0, 0, 0x01, 0x5e, 0, 0}},
      {"current, cage without power", 24, {0x1A, 0, 2, 0, 1}, 2, {0, 0, 0, 0, 0, 0}},
      {"volts, no cage", 25, {0x1B, 0, 9, 0, 1}, 9, {0x21, 0}},
      {"environment of a cage", 34, {0x26, 0, 3, 1}, 1, {0, 0, 22, 31, 0x0e, 0x10, 0, 0}},
      {"environment, cage missing", 34, {0x26, 0, 3}, 0, {0x4A, 0}},
      {"power boundary of no cage", 41, {0x85, 0, 9, 0xff}, 9, {0x23, 0}},
      {"LED state above 4", 29, {0x27, 0, 1, 0, 5}, 1, {0x4A, 0}},
      {"frame number taken", 47, {0x63, 0, 0x00, 0x07}, 0, {0x4A, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(bpc(c.type, c.request, c.cage)), c.answer) << c.what;

  // Any BPA port of the frame answers for it; the tag comes back.
  HwFrame r = bpc(18, {0x31, 0, 1, 0x91, 0, 0x01, 0x00}, 1, 0x102);
  r.hdr.user1 = 0x91;
  auto a = console().ask(r);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->hdr.user1, 0x91);
  ASSERT_EQ(a->payload.size(), 258u);  // status, sequence, 256 EEPROM bytes
  EXPECT_EQ(Bytes(a->payload.begin() + 2, a->payload.begin() + 8), (Bytes{0x56, 0x50, 0x44, 0x0a, 0x0b, 0x0c}));
  EXPECT_EQ(a->payload.back(), 0);
}

TEST_F(PowerSide, UnknownOrTruncatedCommandsGetTheServersErrorReply) {
  for (const Bytes& p : {Bytes{0xEE, 0}, Bytes{}, Bytes{0x64}}) {
    auto a = console().ask(bpc(20, p));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->hdr.major, kMajorError) << toHex(p);
  }
}

TEST_F(PowerSide, PowerBoundaryChangesTheCageAndTheBpcReportsIt) {
  registerConsole();
  EXPECT_EQ(ask(bpc(40, {0x84, 0, 1, 0xff}, 1)), (Bytes{0, 0}));
  auto status = nextAsync(kAsyncBpa);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->hdr.vport, hwsimtest::kBpaPort);
  ASSERT_GE(status->payload.size(), 14u);
  EXPECT_EQ(status->payload[0], 0x7B);
  EXPECT_EQ(Bytes(status->payload.begin() + 12, status->payload.end()), (Bytes{1, 0x00}));  // cage 1 off
  EXPECT_EQ(control().command("dca 1 1")[0], "power off");

  // Powering on reports the cage, then the DCA's completed power-on sequence.
  EXPECT_EQ(ask(bpc(41, {0x85, 0, 1, 0xff}, 1)), (Bytes{0, 0}));
  status = nextAsync(kAsyncBpa);
  ASSERT_TRUE(status);
  EXPECT_EQ(Bytes(status->payload.begin() + 12, status->payload.end()), (Bytes{1, 0x10}));
  auto por = nextAsync(kAsyncBpa);
  ASSERT_TRUE(por);
  ASSERT_EQ(por->payload.size(), 16u + 8u);
  EXPECT_EQ(por->payload[0], 0x7A);
  EXPECT_EQ(por->payload[2], 'P');
  EXPECT_EQ(Bytes(por->payload.begin() + 16, por->payload.end()), (Bytes{0x91, 0x80, 0, 0, 0, 2, 0, 2}));

  // Powering what is already on changes nothing and reports nothing.
  EXPECT_EQ(ask(bpc(41, {0x85, 0, 1, 0xff}, 1)), (Bytes{0, 0}));
  EXPECT_FALSE(console().receive(std::chrono::milliseconds(200)));
}

TEST_F(PowerSide, NewFrameNumberMovesEverythingInTheFrame) {
  control().setChipRegister(1, 1, 0, 0x30, 0xabcd);
  EXPECT_EQ(ask(bpc(47, {0x63, 0, 0x00, 0x05})), (Bytes{0, 0}));
  EXPECT_EQ(ask(bpc(46, {0x64, 0}, 0, 0x102)), (Bytes{0, 0, 0x00, 0x05}));
  EXPECT_EQ(control().chipRegister(5, 1, 0, 0x30), 0xabcdu);
  EXPECT_THROW(control().chipRegister(1, 1, 0, 0x30), std::runtime_error);
}

TEST_F(PowerSide, LedControlIsKeptPerCage) {
  EXPECT_EQ(control().command("led 1 1")[0], "led 0");
  EXPECT_EQ(ask(bpc(29, {0x27, 0, 1, 0, 3}, 1)), (Bytes{0, 0}));
  EXPECT_EQ(control().command("led 1 1")[0], "led 3");
  EXPECT_EQ(ask(bpc(29, {0x27, 0, 7, 0, 1}, 7)), (Bytes{0x21, 0}));
}

TEST_F(PowerSide, BpaStatusAsyncRaisedFromTheModel) {
  registerConsole();
  control().command("bpaasync 1");
  auto a = nextAsync(kAsyncBpa);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->hdr.loc, makeLoc(1, 0));
  ASSERT_GE(a->payload.size(), 12u);
  EXPECT_EQ(Bytes(a->payload.begin(), a->payload.begin() + 1), (Bytes{0x7B}));
  EXPECT_EQ(Bytes(a->payload.begin() + 3, a->payload.begin() + 5), (Bytes{0x00, 0x01}));  // frame
  EXPECT_EQ(Bytes(a->payload.begin() + 12, a->payload.end()), (Bytes{1, 0x10, 2, 0x00}));
  EXPECT_THROW(control().command("bpaasync 1 5"), std::runtime_error);
  // With its BPA ports down a frame cannot report.
  control().setPort(0x101, false);
  control().setPort(0x102, false);
  EXPECT_THROW(control().command("bpaasync 1"), std::runtime_error);
}

}  // namespace
