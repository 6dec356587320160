// Cables plugged, moved and pulled, risers swapped and chips failed through
// the control port: the model changes and the DCA reports it with its
// link-up and riser asyncs, as the hardware would.

#include "BpaDcaFixture.h"

using namespace hwsim;
using hwsimtest::PowerSide;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The letter and event data of the next DCA async.
std::pair<char, Bytes> dcaEvent(std::optional<HwFrame> f) {
  if (!f || f->payload.size() < 16) return {0, {}};
  return {static_cast<char>(f->payload[2]), Bytes(f->payload.begin() + 16, f->payload.end())};
}

Bytes linkEvent(std::initializer_list<std::pair<unsigned, std::uint8_t>> fresh, const Bytes& now) {
  Bytes e(8, 0);
  for (auto [c, bits] : fresh) e[c] = bits;
  e.insert(e.end(), now.begin(), now.end());
  return e;
}

TEST_F(PowerSide, CablesPluggedAndMovedReportTheirLinks) {
  registerConsole();
  // Chip 4 port 0 to the working adapter: that port comes up.
  EXPECT_EQ(control().command("cable sw:1:1:4:0 sma:7:1:0:1").size(), 0u);
  Bytes now{0xf6, 0xf0, 0xf0, 0xf0, 0xf1, 0xf0, 0xf0, 0xf0};
  EXPECT_EQ(dcaEvent(nextAsync(kAsyncBpa)), std::make_pair('L', linkEvent({{4, 0x01}}, now)));
  EXPECT_EQ(control().chipRegister(1, 1, 4, 0x94), 0x01007100u);  // the adapter's word
  EXPECT_EQ(control().chipRegister(1, 1, 4, 0x9c) >> 28, 1u);     // its port

  // Moved to chip 5 port 3: that port comes up, the old one is down.
  control().command("recable sw:1:1:4:0 sw:1:1:5:3");
  now[4] = 0xf0;
  now[5] = 0xf8;
  EXPECT_EQ(dcaEvent(nextAsync(kAsyncBpa)), std::make_pair('L', linkEvent({{5, 0x08}}, now)));
  EXPECT_EQ(control().chipRegister(1, 1, 4, 0x94), 0u);

  control().command("uncable sw:1:1:5:3");
  EXPECT_EQ(control().chipRegister(1, 1, 5, 0x0c), 0u);

  EXPECT_THROW(control().command("cable sw:1:1:0:0 wrap"), std::runtime_error);  // cabled already
  EXPECT_THROW(control().command("recable sw:1:1:7:3 sw:1:1:6:3"), std::runtime_error);
  EXPECT_THROW(control().command("cable sw:1:1:4:4 wrap"), std::runtime_error);  // not a cable port
  EXPECT_THROW(control().command("uncable sw:9:1:0:0"), std::runtime_error);
}

TEST_F(PowerSide, ARiserSwapReportsItsBytesThenItsLinks) {
  registerConsole();
  // Riser 5 (chip 1, ports 0-1) becomes a wrap riser.
  EXPECT_EQ(control().command("riser 1 1 5 0x83").size(), 0u);
  Bytes before(16, 0x03);
  before[0] = before[2] = 0x80;
  Bytes after = before;
  after[5] = 0x83;
  Bytes both = before;
  both.insert(both.end(), after.begin(), after.end());
  EXPECT_EQ(dcaEvent(nextAsync(kAsyncBpa)), std::make_pair('R', both));
  auto link = dcaEvent(nextAsync(kAsyncBpa));
  EXPECT_EQ(link.first, 'L');
  ASSERT_EQ(link.second.size(), 16u);
  EXPECT_EQ(link.second[1], 0x03);
  EXPECT_EQ(control().chipRegister(1, 1, 1, 0x95), 0x1011u);  // the port sees itself

  // Failed chips and ports, and bad commands.
  control().command("chip 1 1 2 mute on");
  EXPECT_EQ(control().chipRegister(1, 1, 2, 0x34), 0xffffffffu);
  control().command("chip 1 1 2 mute off");
  control().command("chip 1 1 3 rcvr 5 0x8000");
  EXPECT_EQ(control().chipRegister(1, 1, 3, 0x0d), 0x10808000u);
  control().command("chip 1 1 3 rcvr 5 clear");
  EXPECT_EQ(control().chipRegister(1, 1, 3, 0x0d), 0x10801080u);
  for (const char* bad : {"riser 1 1 16 0x80", "riser 1 9 1 0x80", "chip 1 1 8 mute on", "chip 1 1 0 mute maybe",
                          "chip 1 1 0 rcvr 8 1", "cable sw:1:1:0:3"})
    EXPECT_THROW(control().command(bad), std::runtime_error) << bad;
}

}  // namespace
