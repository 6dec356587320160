// The low-level JTAG command of a switch board's DCA (BPC command 0x70):
// an instruction (minor 0x0A) selects one chip's scan ring by its pattern
// of five bytes, and data shifts (minors 0x06 and 0x07, word count x 16 +
// bit count bits) read the ring's bits from there on. Each chip's ring
// reads as a pattern of its own. The answer is the BPC status, the cage,
// the command's source, sequence, class and minor, a return code, the
// checksum, the counts and 120 data bytes.

#include "BpcPayload.h"
#include "ByteOrder.h"
#include "DcaEngineering.h"
#include "Dispatch.h"

#include <cstring>

namespace hwsim {

namespace {

constexpr std::uint8_t kLowLevelJtag = 0x70;
constexpr std::size_t kDataBytes = 120;
// Position of chips 0-7 on the board's ring (1 first) and the instruction
// that selects the chip at each position.
constexpr int kRingPosition[8] = {4, 6, 2, 8, 1, 7, 3, 5};
constexpr std::uint8_t kSelect[8][5] = {
    {0x1f, 0xff, 0xff, 0xff, 0xff}, {0xf8, 0xff, 0xff, 0xff, 0xff}, {0xff, 0xc7, 0xff, 0xff, 0xff},
    {0xff, 0xfe, 0x3f, 0xff, 0xff}, {0xff, 0xff, 0xf1, 0xff, 0xff}, {0xff, 0xff, 0xff, 0x8f, 0xff},
    {0xff, 0xff, 0xff, 0xfc, 0x7f}, {0xff, 0xff, 0xff, 0xff, 0xe3}};

Answer lowLevelJtag(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& a) {
  // a: cage, source, sequence, class, minor, ring, checksum, words, bits, data.
  if (a.size() < 9) return Answer::good(ctx.header(), bpcReply(kBpcBadCommand, seq));
  SwitchBoard* board = ctx.model().switchAt(f.number, a[0]);
  if (!board) return Answer::good(ctx.header(), bpcReply(kBpcCageNotPresent, seq));
  if (auto answer = lowLevelEngineering(ctx, *board, seq, a)) return *answer;  // debug registers, chassis VPD
  const std::uint8_t minor = a[4];
  std::uint8_t rc = board->powered ? 0 : 1;
  std::vector<std::uint8_t> data(kDataBytes, 0);
  if (rc == 0 && minor == 0x0A) {
    board->scanChip = -1;
    board->scanBits = 0;
    for (int chip = 0; chip < 8 && a.size() >= 14; ++chip)
      if (std::memcmp(&a[9], kSelect[kRingPosition[chip] - 1], 5) == 0) board->scanChip = chip;
  } else if (rc == 0 && (minor == 0x06 || minor == 0x07)) {
    const std::uint64_t bits = std::uint64_t{a[7]} * 16 + a[8];
    const std::size_t bytes = std::min<std::size_t>((bits + 7) / 8, kDataBytes);
    for (std::size_t i = 0; i < bytes; ++i)
      data[i] = static_cast<std::uint8_t>((board->scanBits / 8 + i) * 7 + static_cast<unsigned>(board->scanChip + 1) * 31);
    board->scanBits += bits;
  } else if (rc == 0) {
    rc = 2;  // a minor the DCA does not know
  }
  std::vector<std::uint8_t> out{a[1], a[2], a[3], minor, rc, a[6], a[7], a[8]};
  out.insert(out.end(), data.begin(), data.end());
  return Answer::good(ctx.header(), bpcReply(kBpcGood, a[0], out));
}

const BpcCommandRegistration lowLevelEntry(kLowLevelJtag, lowLevelJtag);

}  // namespace

}  // namespace hwsim
