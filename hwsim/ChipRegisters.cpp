#include "ChipRegisters.h"

namespace hwsim {

namespace {

// Riser position r carries ports 2-3 (even r) or 0-1 (odd r) of chip K[r].
constexpr unsigned kRiserChip[kRisersPerBoard] = {3, 3, 5, 5, 1, 1, 7, 7, 0, 0, 6, 6, 2, 2, 4, 4};

constexpr std::uint32_t kRegRcvrFirst = 0x0b, kRegRcvrLast = 0x0e;
constexpr std::uint32_t kRegLocId = 0x34;
constexpr std::uint32_t kRegBist = 0x36;
constexpr std::uint32_t kRegNbrFirst = 0x94, kRegNbrLast = 0x9b;
constexpr std::uint32_t kRegPortIds = 0x9c;
constexpr std::uint32_t kTypeNsb = 0, kTypeIsb = 2;
constexpr std::uint32_t kRegFecr = 0x03, kRegSecr5 = 0x05, kRegErrLast = 0x0a;
constexpr std::uint32_t kRegLinkEnable = 0x1f;
constexpr std::uint32_t kRegResetFirst = 0x40, kRegResetLast = 0x42;
constexpr std::uint32_t kFecLinkSync = 0x02000000;
constexpr std::uint32_t kRegSecr6 = 0x06;  // gains the bits of failing port self-tests
constexpr std::uint32_t kRegSelfTest = 0x11e;
constexpr std::uint32_t kSelfTestRun = 0x00800000;

std::uint32_t storedOr(const SwitchChip& c, std::uint32_t addr, std::uint32_t otherwise) {
  auto it = c.regs.find(addr);
  return it == c.regs.end() ? otherwise : it->second;
}

// The 0x34 a chip holds, whether or not it answers JTAG: it sends it down
// its links all the same.
std::uint32_t locIdOf(const SwitchBoard& b, unsigned chip) {
  return storedOr(b.chips[chip], kRegLocId, ownLocWord(b, chip));
}

// Whether a cable end's own side is up: a powered switch board, a working
// adapter of a powered CEC; and the word it sends, and its port.
bool farSide(const ClusterModel& m, const CableEnd& far, PortPath& p) {
  switch (far.kind) {
    case EndKind::Switch: {
      const SwitchBoard* s = m.switchAt(far.frame, far.cage);
      if (!s || far.chip >= kChipsPerBoard) return false;
      p.farWord = locIdOf(*s, far.chip);
      p.farPort = far.port;
      return s->powered;
    }
    case EndKind::Adapter: {
      const Cec* c = m.cecAt(far.frame, far.cage);
      if (!c || far.chip >= kAdaptersPerCec) return false;
      p.farWord = adapterPortWord(*c, far.chip, far.port);
      p.farPort = far.port;
      return c->powered && c->adapters[far.chip].present && c->adapters[far.chip].functional;
    }
    case EndKind::Wrap:
      break;
  }
  return false;
}

// The ports that have lost link synchronisation: link enable on (0x8000 >> p
// of 0x1f) and the link not up; bit 0x8000 >> p for port p.
std::uint32_t lostSyncPorts(const ClusterModel& m, const SwitchBoard& b, unsigned chip) {
  const std::uint32_t enables = storedOr(b.chips[chip], kRegLinkEnable, 0);
  std::uint32_t lost = 0;
  for (unsigned port = 0; port < kPortsPerChip; ++port) {
    const std::uint32_t bit = 0x8000u >> port;
    if ((enables & bit) != 0 && !portPath(m, b, chip, port).up) lost |= bit;
  }
  return lost;
}

// Whether port `port` of the chip runs its self-test (0x11e).
bool selfTestRuns(const SwitchChip& c, unsigned port) {
  const std::uint32_t st = storedOr(c, kRegSelfTest, 0);
  return (st & kSelfTestRun) != 0 && (st & (0x80000000u >> port)) != 0;
}

// Whether a port in self-test receives a good pattern: its line loops to
// itself whole (a wrap riser, or a wrap plug not marked faulty), or its
// cable, not marked faulty, reaches a powered switch port whose self-test
// runs too.
bool receivesPattern(const ClusterModel& m, const SwitchBoard& b, unsigned chip, unsigned port) {
  if (!b.powered || port >= kCablePortsPerChip) return false;
  if (isWrapRiser(riserIdByte(b, riserOf(chip, port)))) return true;
  const CableEnd self{EndKind::Switch, b.frame, b.cage, chip, port};
  const Cable* k = m.cableAt(self);
  if (k == nullptr || k->faulty) return false;
  const CableEnd far = k->a == self ? k->b : k->a;
  if (far.kind == EndKind::Wrap) return true;
  if (far.kind != EndKind::Switch) return false;
  const SwitchBoard* fb = m.switchAt(far.frame, far.cage);
  return fb != nullptr && fb->powered && far.chip < kChipsPerBoard && far.port < kCablePortsPerChip &&
         selfTestRuns(fb->chips[far.chip], far.port);
}

// The ports whose self-test runs without a good pattern: bit 0x8000 >> p.
std::uint32_t failingSelfTests(const ClusterModel& m, const SwitchBoard& b, unsigned chip) {
  std::uint32_t bits = 0;
  for (unsigned port = 0; port < kPortsPerChip; ++port)
    if (selfTestRuns(b.chips[chip], port) && !receivesPattern(m, b, chip, port)) bits |= 0x8000u >> port;
  return bits;
}

}  // namespace

unsigned riserOf(unsigned chip, unsigned port) {
  for (unsigned r = 0; r < kRisersPerBoard; ++r)
    if (kRiserChip[r] == chip && (r % 2 == 0) == (port >= 2)) return r;
  return 0;
}

unsigned riserChip(unsigned riser) { return kRiserChip[riser % kRisersPerBoard]; }

std::uint8_t riserIdByte(const SwitchBoard& board, unsigned riser) {
  auto it = board.riserIds.find(riser);
  if (it != board.riserIds.end()) return it->second;
  return (board.risers >> riser) & 1u ? 0x80 : 0x03;
}

bool isWrapRiser(std::uint8_t b) { return (b & 3) == 3 && ((b & 0xe0) == 0x80 || (b & 0xe0) == 0xa0); }

std::uint32_t ownLocWord(const SwitchBoard& board, unsigned chip) {
  std::uint32_t type = board.kind == BoardKind::ISB ? kTypeIsb : kTypeNsb;
  return (chip & 0xf) | ((board.cage & 0xff) << 4) | ((board.frame & 0xfff) << 12) | (type << 24);
}

PortPath portPath(const ClusterModel& model, const SwitchBoard& board, unsigned chip, unsigned port) {
  PortPath p;
  if (chip >= kChipsPerBoard || port >= kPortsPerChip) return p;
  const std::uint32_t self = locIdOf(board, chip);
  if (port >= kCablePortsPerChip) {
    // On-board: port 4+j of chip c meets port 4+c of chip 4+j (c, j 0-3).
    unsigned farChip = chip < 4 ? port : port - 4;
    unsigned farPort = chip < 4 ? 4 + chip : chip;
    p.hasFar = true;
    p.farWord = locIdOf(board, farChip);
    p.farPort = farPort;
    p.up = board.powered;
    return p;
  }
  if (isWrapRiser(riserIdByte(board, riserOf(chip, port)))) {
    p.hasFar = true;
    p.farWord = self;
    p.farPort = port;
    p.up = board.powered;
    return p;
  }
  auto far = model.farEnd(CableEnd{EndKind::Switch, board.frame, board.cage, chip, port});
  if (!far) return p;
  p.hasFar = true;
  if (far->kind == EndKind::Wrap) {
    p.farWord = self;
    p.farPort = port;
    p.up = board.powered;
    return p;
  }
  bool farUp = farSide(model, *far, p);
  p.up = board.powered && farUp;
  return p;
}

std::uint32_t readChipRegister(const ClusterModel& model, const SwitchBoard& board, unsigned chip,
                               std::uint32_t addr) {
  if (chip >= kChipsPerBoard) return 0;
  const SwitchChip& c = board.chips[chip];
  if (c.mute) return kMuteValue;
  if (addr >= kRegRcvrFirst && addr <= kRegRcvrLast) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < 2; ++k) {
      unsigned port = 2 * (addr - kRegRcvrFirst) + k;
      auto o = c.rcvr.find(port);
      std::uint16_t half = o != c.rcvr.end() ? o->second : portPath(model, board, chip, port).up ? kRcvrUp : 0;
      v |= static_cast<std::uint32_t>(half) << (k == 0 ? 16 : 0);
    }
    return v;
  }
  if (addr >= kRegNbrFirst && addr <= kRegNbrLast) return portPath(model, board, chip, addr - kRegNbrFirst).farWord;
  if (addr == kRegPortIds) {
    std::uint32_t v = 0;
    for (unsigned port = 0; port < kPortsPerChip; ++port)
      v |= (portPath(model, board, chip, port).farPort & 0xfu) << (28 - 4 * port);
    return v;
  }
  if (addr == kRegFecr || addr == kRegSecr5) {
    const std::uint32_t lost = lostSyncPorts(model, board, chip);
    const std::uint32_t live = addr == kRegSecr5 ? lost : (lost != 0 ? kFecLinkSync : 0);
    return storedOr(c, addr, 0) | live;
  }
  if (addr == kRegSecr6) return storedOr(c, addr, 0) | failingSelfTests(model, board, chip);
  if (addr == kRegBist) return storedOr(c, addr, kChipBistGood);
  if (addr == kRegLocId) return storedOr(c, addr, ownLocWord(board, chip));
  return storedOr(c, addr, 0);
}

void writeChipRegister(SwitchBoard& board, unsigned chip, std::uint32_t addr, std::uint32_t value) {
  if (chip >= kChipsPerBoard || board.chips[chip].mute) return;
  SwitchChip& c = board.chips[chip];
  c.regs[addr] = value;
  if (addr >= kRegResetFirst && addr <= kRegResetLast)
    for (std::uint32_t a = kRegFecr; a <= kRegErrLast; ++a) c.regs.erase(a);
}

}  // namespace hwsim
