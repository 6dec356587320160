// The control port's view of what the engineering commands reached on a
// switch board's DCA and its frame's BPC (see DcaEngineering.h).

#include "DcaEngineering.h"
#include "HwFrame.h"
#include "LineWords.h"

#include <cstdio>

namespace hwsim {

namespace {

// Sixteen bytes are enough: a 32-bit value takes at most "0x", eight digits and the terminating
// zero, 11 in all.
std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// Runs of consecutive addresses, each "mem ADDR HEX".
void memoryRuns(const std::map<std::uint32_t, std::uint8_t>& bytes, std::ostream& o) {
  // One pass is enough because the map is ordered by address. Bytes at 0x10, 0x11 and 0x20 give
  // two lines, "mem 0x10" with two bytes and "mem 0x20" with one.
  auto it = bytes.begin();
  while (it != bytes.end()) {
    const std::uint32_t start = it->first;
    std::vector<std::uint8_t> run;
    std::uint32_t next = start;
    // The first test holds at once, since next starts at this entry's own address, so the outer
    // loop moves on by at least one entry.
    for (; it != bytes.end() && it->first == next; ++it, ++next) run.push_back(it->second);
    o << "mem " << hex(start) << " " << toHex(run) << "\n";
  }
}

}  // namespace

void engineeringLines(const ClusterModel& m, const SwitchBoard& b, std::ostream& o) {
  const PowerFrame* f = m.frame(b.frame);
  // The DCA's memory behind its port: its register bytes and the bytes of
  // its buffer that are not zero.
  if (f) {
    for (const Fru& u : f->frus) {
      if (u.cage != b.cage || u.id != kFruDca) continue;
      // The registers go in first, so a nonzero buffer byte replaces a register held at the same
      // address, while a zero byte leaves it standing.
      std::map<std::uint32_t, std::uint8_t> bytes(u.fw.regs.begin(), u.fw.regs.end());
      for (std::size_t i = 0; i < u.fw.buffer.size(); ++i)
        if (u.fw.buffer[i]) bytes[static_cast<std::uint32_t>(kSectorBuffer + i)] = u.fw.buffer[i];
      memoryRuns(bytes, o);
    }
  }
  // The bound is inclusive because channel 0 is the board itself and the risers count from 1. A
  // register for which i2cRegister gives nothing gets no line.
  for (unsigned ch = 0; ch <= kRisersPerBoard; ++ch)
    for (unsigned addr : {0x40u, 0x42u, 0x44u, 0x46u, 0x4Cu})
      if (auto r = i2cRegister(m, b, ch, addr)) o << "i2c " << ch << " " << hex(addr) << " " << toHex(r->data(), 2) << "\n";
  // A board whose frame is not in the model gets no fans, bias or bpcacks line; the lines after
  // these come from the board.
  if (f) {
    const std::array<std::uint16_t, 2> s = fanSpeeds(f->eng, b.cage, b.powered);
    auto fans = f->eng.fans.find(b.cage);
    const bool locked = fans != f->eng.fans.end() && fans->second.locked;
    o << "fans " << s[0] << " " << s[1] << (locked ? " locked" : " unlocked") << "\n";
    auto bias = f->eng.bias.find(b.cage);
    const CageBias cb = bias == f->eng.bias.end() ? CageBias{} : bias->second;
    o << "bias " << (cb.mode ? "on " : "off ") << cb.tenths18 << " " << cb.tenths33 << "\n";
    o << "bpcacks";
    // The async number is a byte and would print as a character without the widening.
    for (const auto& [n, count] : f->eng.asyncAcks) o << " " << unsigned{n} << ":" << count;
    o << "\n";
  }
  for (unsigned index : {1u, 2u}) {
    const ChassisVpdCopy c = chassisVpd(m, b, index);
    o << "cvpd " << index << " " << toHex(c.bytes.data(), c.bytes.size())
      << (chassisVpdParityGood(c) ? " good" : " badparity") << "\n";
  }
  o << "jtag";
  for (std::uint16_t r : b.eng.jtag) o << " " << hex(r);
  // The two trst levels are bits 4 and 5 of the fifth JTAG register, so 0x20 there prints "trst 0
  // 1".
  o << " tdo " << unsigned{b.eng.tdo[0]} << " " << unsigned{b.eng.tdo[1]} << " tms " << unsigned{b.eng.tms[0]} << " "
    << unsigned{b.eng.tms[1]} << " trst " << ((b.eng.jtag[4] >> 4) & 1u) << " " << ((b.eng.jtag[4] >> 5) & 1u) << "\n";
  o << "packets " << unsigned{b.eng.statusVersion} << " " << unsigned{b.eng.status2Version} << "\n";
  o << "lamptests " << b.eng.lampTests << "\n";
  o << "clears " << b.eng.debugClears << "\n";
  o << "linkpolls " << b.eng.linkPolls << "\n";
}

bool engineeringSetting(SwitchBoard& b, const std::string& what, Words& w) {
  // Another setting's name is turned down before any word is taken from w, so the caller can still
  // parse the rest.
  if (what != "packets") return false;
  b.eng.statusVersion = static_cast<std::uint8_t>(w.number("status packet version", 0xff));
  b.eng.status2Version = static_cast<std::uint8_t>(w.number("status packet 2 version", 0xff));
  return true;
}

}  // namespace hwsim
