// The engineering side of the simulated BPC and DCA over loopback: fans,
// bias, FRU VPD writes and BPC async acknowledgements with their limits;
// the DCA's I2C registers, status packets, generators and 0x70 engineering
// majors with their refusals.

#include "BpaDcaFixture.h"
#include "BpcPayload.h"

#include <algorithm>

using namespace hwsim;
using hwsimtest::PowerSide;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The DCA status byte that carries the kind of error (0: none).
std::uint8_t dcaError(const Bytes& answer) { return answer.size() > 10 ? answer[10] : 0xEE; }
Bytes dataOf(const Bytes& answer) {
  return answer.size() > 14 ? Bytes(answer.begin() + 14, answer.end()) : Bytes{};
}

TEST_F(PowerSide, BpcEngineeringCommandsKeepTheirLimits) {
  struct Case {
    const char* what;
    Bytes request;
    Bytes answer;
  };
  // In order: each step may depend on the ones before.
  const Case cases[] = {
      {"fans of a powered cage", {0x24, 0, 1, 6}, {0, 0, 0x0E, 0x10, 0x0D, 0xDE, 24}},
      {"fans of a cage without power", {0x24, 0, 2, 6}, {0, 0, 0, 0, 0, 0, 24}},
      {"fans of no cage", {0x24, 0, 9, 6}, {0x21, 0}},
      {"fans, not the fan subject", {0x24, 0, 1, 5}, {0x4A, 0}},
      {"speed too low", {0x22, 0, 1, 6, 0x00, 0x64}, {0x4A, 0}},
      {"speed set", {0x22, 0, 1, 6, 0x04, 0xB0}, {0, 0}},
      {"speed read back", {0x24, 0, 1, 6}, {0, 0, 0x04, 0xB0, 0x04, 0xB0, 24}},
      {"bias before bias mode", {0x20, 0, 1, 0, 1, 0x11, 0x00, 50}, {0x4A, 0}},
      {"bias mode on", {0xBB, 0, 1, 4, 1}, {0, 0}},
      {"bias above 30 %", {0x20, 0, 1, 0, 1, 0x11, 0x01, 0x2D}, {0x4A, 0}},
      {"bias of no supply", {0x20, 0, 1, 0, 3, 0x11, 0x00, 50}, {0x4A, 0}},
      {"bias, no direction", {0x20, 0, 1, 0, 1, 0x22, 0x00, 50}, {0x4A, 0}},
      {"bias down 2.5 %", {0x20, 0, 1, 0, 2, 0xFF, 0x00, 25}, {0, 0}},
      {"VPD written", {0x32, 0, 1, 0x91, 2, 0xA1, 0xA2, 0xA3}, {0, 0}},
      {"VPD read back", {0x31, 0, 1, 0x91, 0, 0, 6}, {0, 0, 0x56, 0x50, 0xA1, 0xA2, 0xA3, 0x0c}},
      {"VPD past its end", {0x32, 0, 1, 0x91, 0xFE, 1, 2, 3}, {0x81, 0}},
      {"VPD of no FRU", {0x32, 0, 1, 0x95, 0, 1}, {0x22, 0}},
      {"async acknowledged", {0x72, 0, 5}, {0, 0}},
      {"acknowledgement without a number", {0x72, 0}, {0x4A, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(bpc(0, c.request, 1)), c.answer) << c.what;
  std::vector<std::string> lines = control().command("dca 1 1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "bias on -25 0"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "fans 1200 1200 unlocked"), lines.end());
  // Leaving bias mode takes the supplies back to nominal.
  EXPECT_EQ(ask(bpc(0, {0xBB, 0, 1, 4, 0}, 1)), (Bytes{0, 0}));
  lines = control().command("dca 1 1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "bias off 0 0"), lines.end());
}

TEST_F(PowerSide, DcaEngineeringCommandsAnswerOrRefuse) {
  struct Case {
    const char* what;
    unsigned cage;
    std::uint8_t major, minor, chipmask, regcnt;
    Bytes data;
    std::uint8_t ring;
    std::uint8_t error;
  };
  const Case cases[] = {
      {"read an empty riser slot", 1, 'I', 'r', 0x40, 0, {0, 0}, 2, kDcaErrNoDevice},
      {"read where no expander is", 1, 'I', 'r', 0x50, 0, {0, 0}, 0, kDcaErrNoDevice},
      {"read no bytes", 1, 'I', 'r', 0x40, 0, {}, 0, kDcaErrBadRequest},
      {"write more bytes than sent", 1, 'I', 'w', 0x40, 3, {1, 2}, 1, kDcaErrBadRequest},
      {"index past the registers", 1, 'I', 'd', 0, 0, {}, 37, kDcaErrBadRequest},
      {"board without power", 2, 'I', 'S', 0, 0, {}, 0, kDcaErrNotPowered},
      {"attention without a chip", 1, 'E', 'A', 0, 0, {}, 0, kDcaErrBadRequest},
      {"unknown engineering minor", 1, 'E', 'Z', 0, 0, {}, 0, kDcaErrUnknownCommand},
      {"unknown I2C minor", 1, 'I', 'q', 0, 0, {}, 0, kDcaErrUnknownCommand},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dcaError(ask(dca(77, c.cage, c.major, c.minor, c.chipmask, c.regcnt, c.data, c.ring))), c.error) << c.what;

  // A write reads back by channel and address and by its index.
  EXPECT_EQ(dcaError(ask(dca(77, 1, 'I', 'w', 0x42, 2, {0x12, 0x34}, 3))), 0);
  // The byte count travels in the word count: four bytes, the two ports in turn.
  EXPECT_EQ(dataOf(ask(dca(77, 1, 'I', 'r', 0x42, 0, Bytes(8, 0), 3))), (Bytes{0x12, 0x34, 0x12, 0x34}));
  EXPECT_EQ(dataOf(ask(dca(77, 1, 'I', 'd', 0, 0, {}, 5))), (Bytes{0x12, 0x34}));
  EXPECT_EQ(dataOf(ask(dca(77, 1, 'I', 'S'))).size(), 10u);

  // The status packets: their sizes, version bytes and the board's place.
  Bytes v1 = dataOf(ask(dca(77, 1, 'E', 'S')));
  ASSERT_EQ(v1.size(), 54u);
  EXPECT_EQ(v1[0], 4);
  EXPECT_EQ(v1[45], 1);
  EXPECT_EQ(Bytes(v1.begin() + 46, v1.begin() + 48), (Bytes{0x00, 0x01}));
  control().command("dca 1 1 packets 3 6");
  Bytes v2 = dataOf(ask(dca(77, 1, 'E', 's')));
  ASSERT_EQ(v2.size(), 104u);
  EXPECT_EQ(v2[0], 6);
  EXPECT_EQ(dataOf(ask(dca(77, 1, 'E', 'S')))[0], 3);

  // A generated attention carries the chip of the mask and waits for its
  // acknowledgement.
  registerConsole();
  EXPECT_EQ(dcaError(ask(dca(77, 1, 'E', 'A', 0x08))), 0);
  auto async = nextAsync(kAsyncBpa);
  ASSERT_TRUE(async);
  ASSERT_GE(async->payload.size(), 18u);
  EXPECT_EQ(async->payload[0], kBpcDcaAsync);
  EXPECT_EQ(async->payload[2], 'A');
  EXPECT_EQ(async->payload[17], 3);
  std::vector<std::string> lines = control().command("dca 1 1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "unacked 1"), lines.end());
}

TEST_F(PowerSide, ChassisVpdCopiesAndJtagDebugRegisters) {
  // 0x70: cage, source, sequence, major, minor, ring, checksum, words, bits, data.
  auto low = [&](std::uint8_t major, std::uint8_t minor, std::uint8_t bits, Bytes data) {
    Bytes p{0x70, 0, 1, 0xEF, 1, major, minor, 0, 0xCC, static_cast<std::uint8_t>(data.size() / 2), bits};
    p.insert(p.end(), data.begin(), data.end());
    return ask(bpc(0, p, 1));
  };
  Bytes text(16, 0);
  for (int i = 0; i < 15; ++i) text[i] = static_cast<std::uint8_t>('a' + i);
  // Copy 2 written, read back with its check byte; a copy that is not there.
  EXPECT_EQ(low('E', 2, 2, text)[6], 0);
  Bytes r = low('E', 1, 2, Bytes(16, 0));
  ASSERT_EQ(r.size(), 26u);
  EXPECT_EQ(r[6], 0);
  EXPECT_EQ(Bytes(r.begin() + 10, r.begin() + 25), Bytes(text.begin(), text.begin() + 15));
  EXPECT_EQ(low('E', 1, 3, Bytes(16, 0))[6], 3);
  // Written with bad parity, it is kept so and read with the parity code.
  EXPECT_EQ(low('E', 2, 102, text)[6], 0);
  EXPECT_EQ(low('E', 1, 2, Bytes(16, 0))[6], 4);
  // Copy 1 still holds the frame's MTMS.
  r = low('E', 1, 0, Bytes(16, 0));
  ASSERT_EQ(r.size(), 26u);
  EXPECT_EQ(std::string(r.begin() + 10, r.begin() + 18), "ZX00-A04");

  // A debug register written (low byte first) reads back high byte first.
  EXPECT_EQ(low(0x03, 0x45, 0, {0x34, 0x12})[6], 0);
  r = low(0x03, 0x35, 0, {0, 0});
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(Bytes(r.begin() + 10, r.end()), (Bytes{0x12, 0x34}));
  EXPECT_EQ(low(0x03, 0x47, 0, {0, 0})[6], 2);  // no register 7
}

}  // namespace
