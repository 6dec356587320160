// The DCA's engineering commands (see DcaEngineering.h).
//
// I2C: channel 0 holds the board's five port expanders, channel s (1-16)
// riser slot s's two, at addresses 0x40 and 0x42, while a card is plugged.
// A register reads what was last written to it, else what the board's
// state makes of it: chips out of reset while powered, plug-detect and LED
// bits active low, a riser's 0x40 its card id bits, its 0x42 its cable
// word. The indexed registers are the same 37: index 2(s-1) and 2(s-1)+1
// riser slot s's 0x40 and 0x42, 32-36 the board's.
//
// The async generators send the async the board would send for the event
// (through the BPA port the command came through, after the answer) and
// wait for its acknowledgement like any other.

#include "DcaEngineering.h"

#include "ByteOrder.h"
#include "ChipRegisters.h"
#include "VpdImages.h"

#include <algorithm>
#include <cmath>

namespace hwsim {

namespace {

constexpr std::uint8_t kClassI2c = 'I';
constexpr std::uint8_t kClassEngineering = 'E';
constexpr std::uint8_t kClassLampTest = 0x22;
constexpr std::uint8_t kLowLevelDebug = 0x03;
constexpr std::uint8_t kLowLevelChassisVpd = 'E';

constexpr unsigned kSwitchAddr[5] = {0x40, 0x42, 0x44, 0x46, 0x4C};
constexpr unsigned kIndexes = 37;

// Return codes of the 0x70 engineering majors.
constexpr std::uint8_t kRcGood = 0x00;
constexpr std::uint8_t kRcUnknown = 0x02;
constexpr std::uint8_t kRcNoCopy = 0x03;
constexpr std::uint8_t kRcParity = 0x04;

Answer reply(RequestContext& ctx, const DcaRequest& req, std::uint8_t regcnt, std::vector<std::uint8_t> data,
             std::uint8_t error = 0) {
  if (data.size() % 2) data.push_back(0);
  if (data.size() > kDcaMaxData) return Answer::good(ctx.header(), dcaReply(req, req.chipmask, req.regcnt, {}, kDcaErrTooLong));
  return Answer::good(ctx.header(), dcaReply(req, req.chipmask, regcnt, data, error));
}
Answer fail(RequestContext& ctx, const DcaRequest& req, std::uint8_t error) {
  return Answer::good(ctx.header(), dcaReply(req, req.chipmask, req.regcnt, {}, error));
}

std::uint16_t pluggedMask(const SwitchBoard& b) {
  std::uint16_t plugged = 0;
  for (unsigned r = 0; r < kRisersPerBoard; ++r)
    if (riserIdByte(b, r) & 0x80) plugged = static_cast<std::uint16_t>(plugged | (1u << r));
  return plugged;
}

// The cable word of a riser: bit 0x80 while its first port (T1) has a
// cable, 0x1000 while its second (T2) has one; a preset word instead.
std::uint16_t riserCables(const ClusterModel& m, const SwitchBoard& b, unsigned r) {
  auto preset = b.riserI2c.find(r);
  if (preset != b.riserI2c.end()) return preset->second;
  unsigned first = r % 2 == 0 ? 2 : 0;
  auto cabled = [&](unsigned port) {
    return m.farEnd(CableEnd{EndKind::Switch, b.frame, b.cage, riserChip(r), port}).has_value();
  };
  return static_cast<std::uint16_t>((cabled(first) ? 0x0080 : 0) | (cabled(first + 1) ? 0x1000 : 0));
}

// Bit k of the first byte for slots 1-8, of the second for 9-16.
std::array<std::uint8_t, 2> slotBits(std::uint16_t slots) {
  return {static_cast<std::uint8_t>(slots & 0xFF), static_cast<std::uint8_t>(slots >> 8)};
}

std::optional<std::pair<unsigned, unsigned>> indexed(unsigned index) {
  if (index >= kIndexes) return std::nullopt;
  if (index >= 32) return std::make_pair(0u, kSwitchAddr[index - 32]);
  return std::make_pair(index / 2 + 1, index % 2 ? 0x42u : 0x40u);
}

std::uint16_t u16(double v) { return static_cast<std::uint16_t>(std::lround(std::max(0.0, v))); }

struct Supplies {
  std::uint16_t v18, i18, v33, i33;
};

// The supplies' raw readings: volts / 0.00122, amperes / 0.10681 (1.8 V)
// and / 0.02136 (3.3 V); the BPC's bias moves the voltages; nothing
// without power.
Supplies supplies(const ClusterModel& m, const SwitchBoard& b) {
  if (!b.powered) return {0, 0, 0, 0};
  int t18 = 0, t33 = 0;
  if (const PowerFrame* f = m.frame(b.frame)) {
    auto it = f->eng.bias.find(b.cage);
    if (it != f->eng.bias.end() && it->second.mode) {
      t18 = it->second.tenths18;
      t33 = it->second.tenths33;
    }
  }
  return {u16(1.8 * (1 + t18 / 1000.0) / 0.00122), u16(20.0 / 0.10681), u16(3.3 * (1 + t33 / 1000.0) / 0.00122),
          u16(10.0 / 0.02136)};
}

std::uint16_t codeVersion(const ClusterModel& m, const SwitchBoard& b) {
  const PowerFrame* f = m.frame(b.frame);
  if (!f) return 0;
  for (const Fru& u : f->frus)
    if (u.cage == b.cage && u.id == kFruDca) return static_cast<std::uint16_t>(u.level);
  return static_cast<std::uint16_t>(f->level);
}

std::uint32_t ticks(const SwitchBoard& b) {
  auto up = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - b.eng.started);
  return static_cast<std::uint32_t>(up.count() / 90);  // one tick is 0.09 s
}

void putLe(std::vector<std::uint8_t>& d, std::size_t at, std::uint16_t v) { putLe16(&d[at], v); }

// Engineering status, the 54-byte packet.
std::vector<std::uint8_t> statusPacket(const ClusterModel& m, const SwitchBoard& b) {
  std::vector<std::uint8_t> d(54, 0);
  const Supplies s = supplies(m, b);
  d[0] = b.eng.statusVersion;
  d[4] = d[5] = b.powered ? 0x01 : 0x00;
  d[7] = static_cast<std::uint8_t>(std::min<std::size_t>(b.unacked.size(), 0xFF));
  putLe(d, 12, b.asyncSeq);
  putLe(d, 18, pluggedMask(b));
  for (unsigned c = 0; c < kChipsPerBoard; ++c) d[20 + c] = linkStatus(m, b, c);
  for (std::size_t at : {28, 30}) putLe(d, at, s.v18);
  for (std::size_t at : {32, 34}) putLe(d, at, s.i18);
  for (std::size_t at : {36, 38}) putLe(d, at, s.v33);
  for (std::size_t at : {40, 42}) putLe(d, at, s.i33);
  d[44] = d[45] = static_cast<std::uint8_t>(b.cage);
  putBe16(&d[46], static_cast<std::uint16_t>(b.frame));
  putLe(d, 48, codeVersion(m, b));
  putBe32(&d[50], ticks(b));
  return d;
}

// Engineering status, the 104-byte packet.
std::vector<std::uint8_t> status2Packet(const ClusterModel& m, const SwitchBoard& b) {
  std::vector<std::uint8_t> d(104, 0);
  const Supplies s = supplies(m, b);
  d[0] = b.eng.status2Version;
  d[2] = d[3] = static_cast<std::uint8_t>(b.cage);
  putBe16(&d[4], static_cast<std::uint16_t>(b.frame));
  d[7] = static_cast<std::uint8_t>(std::min<std::size_t>(b.unacked.size(), 0xFF));
  putLe(d, 12, b.asyncSeq);
  putLe(d, 16, pluggedMask(b));
  for (unsigned c = 0; c < kChipsPerBoard; ++c) d[18 + c] = linkStatus(m, b, c);
  putBe32(&d[26], ticks(b));
  for (std::size_t i = 51; i <= 62; ++i) d[i] = 0xFF;  // every fault masked
  d[63 + 6] = b.powered ? 0x00 : 0xFF;                   // the supplies' enable bits, active low
  for (std::size_t at : {72, 74}) putLe(d, at, s.i33);
  for (std::size_t at : {76, 78}) putLe(d, at, s.i18);
  for (std::size_t at : {80, 82}) putLe(d, at, s.v33);
  for (std::size_t at : {84, 86}) putLe(d, at, s.v18);
  const std::uint16_t standby = u16(3.3 / 0.00122);
  for (std::size_t at : {88, 90, 92}) putLe(d, at, standby);
  // Temperatures: (raw x 0.00122 - 0.5) x 100 degrees.
  const double temps[4] = {31.0, 32.0, 28.0, 24.0};
  for (std::size_t i = 0; i < 4; ++i) putLe(d, 94 + 2 * i, u16((temps[i] / 100 + 0.5) / 0.00122));
  putLe(d, 102, codeVersion(m, b));
  return d;
}

// The 'I' class.
Answer i2cCommand(RequestContext& ctx, SwitchBoard& b, const DcaRequest& req) {
  const ClusterModel& m = ctx.model();
  if (!b.powered) return fail(ctx, req, kDcaErrNotPowered);
  switch (req.minor) {
    case 'A': return reply(ctx, req, 0, i2cRegisterDump(m, b, true));
    case 'S': return reply(ctx, req, 0, i2cRegisterDump(m, b, false));
    case 'r': {
      // Channel in the ring byte, address in the chip byte, the byte count
      // in the word count; a port expander answers its two ports in turn.
      const unsigned count = req.wordcnt;
      if (count == 0) return fail(ctx, req, kDcaErrBadRequest);
      auto reg = i2cRegister(m, b, req.ring, req.chipmask);
      if (!reg) return fail(ctx, req, kDcaErrNoDevice);
      std::vector<std::uint8_t> d;
      for (unsigned i = 0; i < count; ++i) d.push_back((*reg)[i % 2]);
      return reply(ctx, req, static_cast<std::uint8_t>(count), d);
    }
    case 'w': {
      // The register count says how many of the data bytes count; they go
      // to the two ports in turn.
      const unsigned count = req.regcnt;
      if (count == 0 || count > req.data.size()) return fail(ctx, req, kDcaErrBadRequest);
      auto reg = i2cRegister(m, b, req.ring, req.chipmask);
      if (!reg) return fail(ctx, req, kDcaErrNoDevice);
      for (unsigned i = 0; i < count; ++i) (*reg)[i % 2] = req.data[i];
      b.eng.i2c[{req.ring, req.chipmask}] = *reg;
      return reply(ctx, req, static_cast<std::uint8_t>(count),
                   std::vector<std::uint8_t>(req.data.begin(), req.data.begin() + count));
    }
    case 'd':
    case 'D': {
      auto at = indexed(req.ring);
      if (!at) return fail(ctx, req, kDcaErrBadRequest);
      auto reg = i2cRegister(m, b, at->first, at->second);
      if (!reg) return fail(ctx, req, kDcaErrNoDevice);
      if (req.minor == 'D') {
        if (req.data.size() < 2) return fail(ctx, req, kDcaErrBadRequest);
        *reg = {req.data[0], req.data[1]};
        b.eng.i2c[*at] = *reg;
      }
      return reply(ctx, req, 0, {(*reg)[0], (*reg)[1]});
    }
    default:
      return fail(ctx, req, kDcaErrUnknownCommand);
  }
}

// The 'E' class.
Answer engineeringCommand(RequestContext& ctx, SwitchBoard& b, const DcaRequest& req) {
  ClusterModel& m = ctx.model();
  const std::uint32_t vport = ctx.header().vport;
  std::uint8_t letter = 0;
  std::vector<std::uint8_t> event;
  switch (req.minor) {
    case 'A': {
      // The chip is the lowest bit of the chip mask.
      unsigned chip = 0;
      while (chip < kChipsPerBoard && !(req.chipmask & (1u << chip))) ++chip;
      if (chip == kChipsPerBoard) return fail(ctx, req, kDcaErrBadRequest);
      letter = kDcaAsyncAttention;
      event = chipAttentionEvent(b, chip, 0x01);
      break;
    }
    case 'U':
      // Every port up now is reported as newly up, then each chip's status.
      for (unsigned c = 0; c < kChipsPerBoard; ++c) event.push_back(linkStatus(m, b, c));
      for (unsigned c = 0; c < kChipsPerBoard; ++c) event.push_back(linkStatus(m, b, c));
      letter = kDcaAsyncLink;
      break;
    case 'M':
      letter = kDcaAsyncMaster;
      break;
    case 'P':
      letter = kDcaAsyncPowerComplete;
      event = powerCompleteEvent(b);
      break;
    case 'R':
      // The riser ids before and after: nothing was plugged or pulled.
      for (int twice = 0; twice < 2; ++twice)
        for (unsigned r = 0; r < kRisersPerBoard; ++r) event.push_back(riserIdByte(b, r));
      letter = kDcaAsyncRiser;
      break;
    case 'L':
      ++b.eng.linkPolls;
      return reply(ctx, req, 0, {});
    case 'S': return reply(ctx, req, 0, statusPacket(m, b));
    case 's': return reply(ctx, req, 0, status2Packet(m, b));
    case 'C':
      ++b.eng.debugClears;
      return reply(ctx, req, 0, {});
    default:
      return fail(ctx, req, kDcaErrUnknownCommand);
  }
  ctx.sendAsync(dcaAsync(b, vport, letter, event));
  return reply(ctx, req, 0, {});
}

std::uint8_t parityOf(const std::array<std::uint8_t, 16>& v) {
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < 15; ++i) x = static_cast<std::uint8_t>(x ^ v[i]);
  return x;
}

// Chassis VPD: minor 1 reads, 2 writes; the bit count names the copy (0:
// the first, 1-100 that DCA index, above 100 that index less 100 written
// with bad parity).
std::uint8_t chassisCommand(const ClusterModel& m, SwitchBoard& b, std::uint8_t minor, unsigned channel,
                            const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  const bool badParity = channel > 100;
  const unsigned index = channel == 0 ? 1 : badParity ? channel - 100 : channel;
  if (index < 1 || index > 2) return kRcNoCopy;
  if (minor == 1) {
    if (badParity) return kRcUnknown;
    ChassisVpdCopy c = chassisVpd(m, b, index);
    out.assign(c.bytes.begin(), c.bytes.end());
    return chassisVpdParityGood(c) ? kRcGood : kRcParity;
  }
  if (minor == 2) {
    if (in.size() < 15) return kRcUnknown;
    ChassisVpdCopy c;
    std::copy_n(in.begin(), 15, c.bytes.begin());
    c.bytes[15] = parityOf(c.bytes);
    if (badParity) c.bytes[15] = static_cast<std::uint8_t>(~c.bytes[15]);
    b.eng.chassisVpd[index] = c;
    out.assign(c.bytes.begin(), c.bytes.end());
    return kRcGood;
  }
  return kRcUnknown;
}

// JTAG debug: minor 0x40 + r writes register r (data low, high), 0x30 + r
// reads it (answered high, low: the value as it reads). A control register write with bit 0x80 drives the selected
// ring's TDO line to the top bit of TDO, with bit 0x10 its TMS line to that
// of TMS; the status register's bit 0 selects the ring.
std::uint8_t debugCommand(SwitchBoard& b, std::uint8_t minor, const std::vector<std::uint8_t>& in,
                          std::vector<std::uint8_t>& out) {
  constexpr unsigned kTdo = 1, kTms = 2, kTcr = 3, kTsr = 4;
  const unsigned reg = minor & 0x0F;
  if (reg >= b.eng.jtag.size()) return kRcUnknown;
  std::uint16_t& r = b.eng.jtag[reg];
  if ((minor & 0xF0) == 0x40) {
    if (in.size() < 2) return kRcUnknown;
    r = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
    if (reg == kTcr) {
      const unsigned ring = b.eng.jtag[kTsr] & 1u;
      if (r & 0x80) b.eng.tdo[ring] = static_cast<std::uint8_t>(b.eng.jtag[kTdo] >> 15);
      if (r & 0x10) b.eng.tms[ring] = static_cast<std::uint8_t>(b.eng.jtag[kTms] >> 15);
    }
  } else if ((minor & 0xF0) != 0x30) {
    return kRcUnknown;
  }
  out = {static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r)};
  return kRcGood;
}

}  // namespace

std::optional<std::array<std::uint8_t, 2>> i2cRegister(const ClusterModel& m, const SwitchBoard& b, unsigned channel,
                                                       unsigned addr) {
  if (channel > kRisersPerBoard) return std::nullopt;
  if (channel == 0 && std::find(std::begin(kSwitchAddr), std::end(kSwitchAddr), addr) == std::end(kSwitchAddr))
    return std::nullopt;
  if (channel > 0) {
    const std::uint8_t id = riserIdByte(b, channel - 1);
    if (!(id & 0x80) || (addr != 0x40 && addr != 0x42)) return std::nullopt;
  }
  auto written = b.eng.i2c.find({channel, addr});
  if (written != b.eng.i2c.end()) return written->second;
  if (channel > 0) {
    const unsigned r = channel - 1;
    if (addr == 0x40) return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(0x80 | (riserIdByte(b, r) & 3)), 0};
    const std::uint16_t cables = riserCables(m, b, r);
    return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(cables >> 8), static_cast<std::uint8_t>(cables)};
  }
  switch (addr) {
    case 0x40: return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(b.powered ? 0xFF : 0x00), 0};
    case 0x44: return slotBits(static_cast<std::uint16_t>(~pluggedMask(b)));
    case 0x46: return std::array<std::uint8_t, 2>{0x00, 0xFF};
    case 0x4C: {
      std::uint16_t off = 0xFFFF;
      for (unsigned s = 1; s <= kRisersPerBoard; ++s) {
        auto it = b.leds.find("P1-C" + std::to_string(s));
        if (it != b.leds.end() && it->second) off = static_cast<std::uint16_t>(off & ~(1u << (s - 1)));
      }
      return slotBits(off);
    }
    default: return std::array<std::uint8_t, 2>{0, 0};
  }
}

std::vector<std::uint8_t> i2cRegisterDump(const ClusterModel& m, const SwitchBoard& b, bool risers) {
  std::vector<std::uint8_t> d;
  for (unsigned addr : kSwitchAddr) {
    auto reg = i2cRegister(m, b, 0, addr);
    d.insert(d.end(), reg->begin(), reg->end());
  }
  if (!risers) return d;
  for (unsigned r = 0; r < kRisersPerBoard; ++r) {
    d.push_back(riserIdByte(b, r));
    d.push_back(static_cast<std::uint8_t>(0x50 + r));
    for (unsigned addr : {0x40u, 0x42u}) {
      auto reg = i2cRegister(m, b, r + 1, addr);
      std::array<std::uint8_t, 2> v = reg ? *reg : std::array<std::uint8_t, 2>{0, 0};
      d.insert(d.end(), v.begin(), v.end());
    }
  }
  return d;
}

ChassisVpdCopy chassisVpd(const ClusterModel& m, const SwitchBoard& b, unsigned index) {
  auto it = b.eng.chassisVpd.find(index);
  if (it != b.eng.chassisVpd.end()) return it->second;
  // The cage's MTMS as its VPD FRU holds it, else the frame's.
  std::vector<std::uint8_t> mtms;
  if (const PowerFrame* f = m.frame(b.frame)) {
    for (const Fru& u : f->frus)
      if (u.cage == b.cage && u.id == kFruMtms) mtms = fruImage(*f, u, 0);
    if (mtms.empty()) mtms.assign(f->mtms.begin(), f->mtms.end());
  }
  mtms.resize(15, ' ');
  ChassisVpdCopy c;
  std::copy_n(mtms.begin(), 15, c.bytes.begin());
  c.bytes[15] = parityOf(c.bytes);
  return c;
}

bool chassisVpdParityGood(const ChassisVpdCopy& c) { return c.bytes[15] == parityOf(c.bytes); }

std::optional<Answer> dcaEngineeringCommand(RequestContext& ctx, SwitchBoard& board, const DcaRequest& req) {
  switch (req.major) {
    case kClassI2c: return i2cCommand(ctx, board, req);
    case kClassEngineering: return engineeringCommand(ctx, board, req);
    case kClassLampTest:
      ++board.eng.lampTests;
      return reply(ctx, req, 0, {});
    default: return std::nullopt;
  }
}

std::optional<Answer> lowLevelEngineering(RequestContext& ctx, SwitchBoard& board, std::uint8_t seq,
                                          const std::vector<std::uint8_t>& a) {
  const std::uint8_t major = a[3], minor = a[4];
  if (major != kLowLevelDebug && major != kLowLevelChassisVpd) return std::nullopt;
  const std::size_t bytes = 2u * a[7];
  if (a.size() < 9 + bytes) return Answer::good(ctx.header(), bpcReply(kBpcBadCommand, seq));
  const std::vector<std::uint8_t> in(a.begin() + 9, a.begin() + static_cast<std::ptrdiff_t>(9 + bytes));
  std::vector<std::uint8_t> out;
  std::uint8_t rc = major == kLowLevelDebug ? debugCommand(board, minor, in, out)
                                            : chassisCommand(ctx.model(), board, minor, a[8], in, out);
  if (out.size() % 2) out.push_back(0);
  std::vector<std::uint8_t> r{a[1], a[2], major, minor, rc, a[6], static_cast<std::uint8_t>(out.size() / 2), a[8]};
  r.insert(r.end(), out.begin(), out.end());
  return Answer::good(ctx.header(), bpcReply(kBpcGood, seq, r));
}

}  // namespace hwsim
