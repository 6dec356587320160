// BPC commands of the microcode download and of the tools that list and
// check power-side FRUs: the port test (0x0A), minlic mode (0x12), the BPC
// and peer status (0x90, 0x97), the redundancy query (0x9B), MDA full
// function (0x93), DSP records and MDA DSP control (0xAD), the reset poll
// (0xC1) and the FRU register command (0x78) over each FRU's registers,
// sector buffer and FEPROMs (FruFeprom.h).

#include "BpcPayload.h"
#include "OrvEndian.h"
#include "Dispatch.h"
#include "FruFeprom.h"
#include "SimLog.h"
#include "TimeScale.h"

#include <algorithm>

namespace hwsim {

namespace {

using Clock = std::chrono::steady_clock;
// How long a self-clearing bit stays set (before the time scale).
constexpr std::chrono::milliseconds kBitBusy{300};
constexpr std::uint8_t kBit = 0x01;

Answer reply(RequestContext& ctx, std::uint8_t seq, std::uint8_t status, const std::vector<std::uint8_t>& data = {}) {
  return Answer::good(ctx.header(), bpcReply(status, seq, data));
}

Fru* findFru(PowerFrame& f, unsigned cage, std::uint8_t id) {
  for (Fru& u : f.frus)
    if (u.cage == cage && u.id == id) return &u;
  return nullptr;
}

// The FRU a register command names: its port address in the cage the
// header targets, else the first FRU of the frame with that port address.
Fru* fruByPort(PowerFrame& f, unsigned cage, std::uint8_t port) {
  for (Fru& u : f.frus)
    if (u.cage == cage && u.port() == port && u.id != kFruFrameMtms) return &u;
  for (Fru& u : f.frus)
    if (u.port() == port && u.id != kFruFrameMtms) return &u;
  return nullptr;
}

bool bigEndian(const Fru& u) { return u.id == kFruBpc; }

std::uint16_t get16(const Fru& u, const std::uint8_t* p) { return bigEndian(u) ? orv::getBe16(p) : orv::getLe16(p); }
void put16(const Fru& u, std::uint8_t* p, std::uint16_t v) {
  if (bigEndian(u)) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
  } else {
    orv::putLe16(p, v);
  }
}

// A FEPROM's image header: level, sector count, embedded DSP level.
struct ImageHeader {
  std::uint16_t level = 0, sectors = 0, dspLevel = 0;
};
std::optional<ImageHeader> headerOf(const Fru& u, const std::vector<std::uint8_t>& feprom) {
  if (feprom.size() < 6) return std::nullopt;
  return ImageHeader{get16(u, &feprom[0]), get16(u, &feprom[2]), get16(u, &feprom[4])};
}

std::uint16_t runningLevel(const Fru& u) {
  auto h = headerOf(u, u.fw.feprom[u.fw.running]);
  return h ? h->level : static_cast<std::uint16_t>(u.level);
}
std::uint16_t otherLevel(const Fru& u) {
  auto h = headerOf(u, u.fw.feprom[1 - u.fw.running]);
  return h ? h->level : static_cast<std::uint16_t>(u.level);
}

// The FEPROM a program goes to: the running one while the application is
// stopped, else the other.
int target(const FruFeprom& fw) { return fw.stopped ? fw.running : 1 - fw.running; }

void programSector(Fru& u, PowerFrame& f) {
  FruFeprom& fw = u.fw;
  const std::uint32_t at = static_cast<std::uint32_t>(fw.regs[kRegFepromAddress]) |
                           (static_cast<std::uint32_t>(fw.regs[kRegFepromAddress + 1]) << 8) |
                           (static_cast<std::uint32_t>(fw.regs[kRegFepromAddress + 2]) << 16) |
                           (static_cast<std::uint32_t>(fw.regs[kRegFepromAddress + 3]) << 24);
  if (at + kSectorBufferSize > kFepromSize) {
    simLog("frame " + std::to_string(f.number) + " FRU " + std::to_string(u.id) + ": sector address out of the FEPROM");
    return;
  }
  std::vector<std::uint8_t>& p = fw.feprom[target(fw)];
  if (p.size() < at + kSectorBufferSize) p.resize(at + kSectorBufferSize, 0xFF);
  std::copy(fw.buffer.begin(), fw.buffer.end(), p.begin() + at);
  fw.sectors.insert(at);
  fw.resetAck = true;
  // A single load that holds every sector restarts the FRU on it.
  auto h = headerOf(u, fw.feprom[fw.running]);
  if (fw.stopped && h && fw.sectors.size() >= h->sectors) {
    fw.stopped = false;
    u.level = h->level;
    if (u.id == kFruBpc) {
      fw.backPolls = 2;
      f.bootMode = false;
    }
  }
}

// A self-clearing bit is set: its action, and when it clears.
void setBit(Fru& u, PowerFrame& f, std::uint32_t reg) {
  FruFeprom& fw = u.fw;
  fw.clearAt[reg] = Clock::now() + tuvo::scaled(kBitBusy);
  switch (reg) {
    case kRegStopAppl: fw.stopped = true; break;
    case kRegInitBuffer: std::fill(fw.buffer.begin(), fw.buffer.end(), 0); break;
    case kRegResetSdes:
      for (std::size_t i = 0; i < kSdesSize; ++i) fw.regs[kRegSdes + i] = 0;
      fw.regs[kRegSdes] = 1;
      if (fw.sdesFault) {
        fw.regs[kRegSdes] = 2;
        fw.regs[kRegSdes + 1] = *fw.sdesFault;
      }
      break;
    case kRegErase:
      fw.feprom[target(fw)].clear();
      fw.sectors.clear();
      programSector(u, f);
      break;
    case kRegProgram: programSector(u, f); break;
    case kRegSwap:
      fw.running = 1 - fw.running;
      u.level = runningLevel(u);
      break;
    case kRegCopy:
      fw.feprom[1 - fw.running] = fw.feprom[fw.running];
      fw.clearAt[kRegCopyInProgress] = Clock::now() + tuvo::scaled(kBitBusy);
      break;
    default: break;
  }
}

bool selfClearing(std::uint32_t reg) { return reg >= kRegStopAppl && reg <= kRegCopyInProgress; }

std::uint8_t readByte(Fru& u, PowerFrame& f, std::uint32_t addr) {
  FruFeprom& fw = u.fw;
  if (addr >= kSectorBuffer && addr < kSectorBuffer + kSectorBufferSize) return fw.buffer[addr - kSectorBuffer];
  if (selfClearing(addr)) {
    auto it = fw.clearAt.find(addr);
    const bool set = fw.stuck.count(addr) || (it != fw.clearAt.end() && Clock::now() < it->second);
    return set ? kBit : 0;
  }
  if (addr == kRegThisLevel || addr == kRegThisLevel + 1 || addr == kRegOtherLevel || addr == kRegOtherLevel + 1) {
    std::uint16_t v = addr < kRegOtherLevel ? runningLevel(u) : otherLevel(u);
    if (fw.wrongLevel) ++v;
    std::uint8_t b[2];
    put16(u, b, v);
    return b[addr & 1];
  }
  if (addr >= kRegMtmsData && addr < kRegMtmsData + kMtmsSize) {
    const unsigned location = (fw.regs[kRegMtmsLocation] << 8) | fw.regs[kRegMtmsLocation + 1];
    std::string mtms = f.mtms;
    for (const Fru& m : f.frus)
      if (m.cage == kBpcCage && m.id == kFruFrameMtms) mtms.assign(m.eeprom.begin(), m.eeprom.end());
    if (location != 0x0F40 && f.mtmsFieldBlank) mtms = std::string(kMtmsSize, '0');
    mtms.resize(kMtmsSize, ' ');
    return static_cast<std::uint8_t>(mtms[addr - kRegMtmsData]);
  }
  if (addr == kRegDspRecordMax) return kDspRecordMax;
  auto it = fw.regs.find(addr);
  return it == fw.regs.end() ? 0 : it->second;
}

void writeByte(Fru& u, PowerFrame& f, std::uint32_t addr, std::uint8_t v, bool wasSet) {
  FruFeprom& fw = u.fw;
  if (addr >= kSectorBuffer && addr < kSectorBuffer + kSectorBufferSize) {
    fw.buffer[addr - kSectorBuffer] = v;
    return;
  }
  if (selfClearing(addr)) {
    if ((v & kBit) && !wasSet) setBit(u, f, addr);
    if (!(v & kBit)) fw.clearAt.erase(addr);
    return;
  }
  if (addr == kRegMtmsTrigger && (v & 0x40)) fw.mtmsBusy = true;
  fw.regs[addr] = v;
}

// The FRU register command: code, address, then by code the count, page and data.
Answer registerCommand(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& a) {
  if (a.size() < 4) return reply(ctx, seq, kBpcBadCommand);
  Fru* u = fruByPort(f, ctx.header().cageid, a[0]);
  if (!u) return reply(ctx, seq, kBpcFruNotPresent);
  const std::uint8_t code = a[1];
  std::uint32_t addr = (static_cast<std::uint32_t>(a[2]) << 8) | a[3];
  if (code == 0xFF) {  // clear the sector buffer by command
    std::fill(u->fw.buffer.begin(), u->fw.buffer.end(), 0);
    return reply(ctx, seq, kBpcGood);
  }
  const unsigned op = code & 0x0F;
  std::vector<std::uint8_t> data;
  std::size_t count = 0;
  switch (op) {
    case 1: case 2: case 4:
      if (a.size() < 5) return reply(ctx, seq, kBpcBadCommand);
      data.assign(a.begin() + 5, a.end());
      break;
    case 3:
      if (a.size() < 5) return reply(ctx, seq, kBpcBadCommand);
      count = a[4];
      break;
    case 5:
      if (a.size() < 5 || a.size() < 5u + a[4]) return reply(ctx, seq, kBpcBadCommand);
      data.assign(a.begin() + 5, a.begin() + 5 + a[4]);
      count = data.size();
      break;
    case 6:
      if (a.size() < 6) return reply(ctx, seq, kBpcBadCommand);
      count = a[4];
      addr |= static_cast<std::uint32_t>(a[5]) << 16;
      break;
    case 7:
      if (a.size() < 6 || a.size() < 6u + a[4]) return reply(ctx, seq, kBpcBadCommand);
      addr |= static_cast<std::uint32_t>(a[5]) << 16;
      data.assign(a.begin() + 6, a.begin() + 6 + a[4]);
      break;
    default:
      return reply(ctx, seq, kBpcBadCommand);
  }
  if (count > kBpcMaxData) return reply(ctx, seq, kBpcOutOfVpdRange);
  FruFeprom& fw = u->fw;
  std::vector<std::uint8_t> out;
  if (op == 3 || op == 6 || op == 5) {
    if (addr == kRegMtmsTrigger && fw.mtmsBusy) {
      fw.mtmsBusy = false;
      return reply(ctx, seq, 0x40);  // the MTMS read is still busy
    }
    for (std::size_t i = 0; i < count; ++i) out.push_back(readByte(*u, f, addr + static_cast<std::uint32_t>(i)));
  }
  if (op == 1 || op == 2 || op == 4 || op == 5 || op == 7) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      const std::uint32_t at = addr + static_cast<std::uint32_t>(i);
      const std::uint8_t old = readByte(*u, f, at);
      std::uint8_t v = data[i];
      if (op == 1 || op == 5) v = static_cast<std::uint8_t>(old | v);
      if (op == 2) v = static_cast<std::uint8_t>(old & v);
      writeByte(*u, f, at, v, (old & kBit) != 0);
    }
  }
  return reply(ctx, seq, kBpcGood, out);
}

Answer portTest(RequestContext& ctx, PowerFrame&, std::uint8_t seq, const std::vector<std::uint8_t>&) {
  return reply(ctx, seq, kBpcGood);
}

// No argument: the query (status 1 while on); 01 on, 00 off, on the BPA
// port the command came through.
Answer minlic(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& a) {
  bool& on = f.minlic[ctx.header().vport];
  if (a.empty()) return reply(ctx, seq, on ? kBpcMinlicOn : kBpcGood);
  on = a[0] != 0;
  return reply(ctx, seq, kBpcGood);
}

// The BPC's status byte: 0x40 while running, 0x80 for the polls after a restart.
Answer bpcStatus(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>&) {
  if (f.bootMode) return reply(ctx, seq, kBpcBootMode);
  Fru* bpc = findFru(f, kBpcCage, kFruBpc);
  if (bpc && bpc->fw.backPolls > 0) {
    --bpc->fw.backPolls;
    return reply(ctx, seq, kBpcGood, {0x80});
  }
  return reply(ctx, seq, kBpcGood, {0x40});
}

// The peer BPA's power: byte 1 0x91 while the frame's other BPA port is up.
Answer peerPower(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>&) {
  if (f.powerStatus) return reply(ctx, seq, kBpcGood, {(*f.powerStatus)[0], (*f.powerStatus)[1]});
  bool peerUp = false;
  for (const VirtualPort& v : f.bpas)
    if (v.vport != ctx.header().vport && v.up) peerUp = true;
  return reply(ctx, seq, kBpcGood, {0x00, static_cast<std::uint8_t>(peerUp ? 0x91 : 0x01)});
}

// Redundant: the FRU is marked so and a partner of its type stands in its
// cage (the BPC's partner is the frame's second BPA).
Answer redundancy(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& a) {
  if (a.size() < 2) return reply(ctx, seq, kBpcBadCommand);
  Fru* u = findFru(f, a[0], a[1]);
  if (!u) return reply(ctx, seq, kBpcFruNotPresent);
  bool partner = false;
  if (u->id == kFruBpc) {
    partner = f.bpas.size() >= 2 && std::all_of(f.bpas.begin(), f.bpas.end(), [](const VirtualPort& v) { return v.up; });
  } else {
    for (const Fru& o : f.frus)
      if (&o != u && o.cage == u->cage && o.type == u->type && o.active && o.redundant) partner = true;
  }
  return reply(ctx, seq, u->redundant && partner ? kBpcGood : kBpcNotRedundant);
}

std::uint8_t mdaBit(std::uint8_t id) {
  switch (id) {
    case 0x98: return 1;
    case 0x99: return 2;
    case 0xC8: return 4;
    case 0xC9: return 8;
    default: return 0;
  }
}

// Nine bytes; byte 8 one bit per MDA of the cage in full function.
Answer mdaFullFunction(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& a) {
  if (a.empty()) return reply(ctx, seq, kBpcBadCommand);
  std::vector<std::uint8_t> d(9, 0);
  for (const Fru& u : f.frus)
    if (u.cage == a[0] && u.active) d[8] = static_cast<std::uint8_t>(d[8] | mdaBit(u.id));
  return reply(ctx, seq, kBpcGood, d);
}

// AD 00 cage id: a W196 record for the FRU (its first record carries the
// image header: type, counts, level), or, for an MDA's DSP, the control
// byte: 00 embedded level, 01 start copy, 02 copy status, 03 result.
Answer dspCommand(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& a) {
  if (a.size() < 3) return reply(ctx, seq, kBpcBadCommand);
  Fru* u = findFru(f, a[0], a[1]);
  if (!u) return reply(ctx, seq, kBpcFruNotPresent);
  if (mdaBit(u->id) != 0 && a.size() == 3) {
    const Fru* dca = findFru(f, a[0], static_cast<std::uint8_t>(a[1] - 8));
    std::uint16_t embedded = static_cast<std::uint16_t>(u->level);
    if (dca) {
      auto h = headerOf(*dca, dca->fw.feprom[dca->fw.running]);
      if (h && h->dspLevel) embedded = h->dspLevel;
    }
    switch (a[2]) {
      case 0: {
        std::vector<std::uint8_t> d{0, 0};
        orv::appendBe16(d, embedded);
        return reply(ctx, seq, kBpcGood, d);
      }
      case 1: u->level = embedded; return reply(ctx, seq, kBpcGood);
      case 2: case 3: return reply(ctx, seq, kBpcGood, {0});
      default: return reply(ctx, seq, kBpcBadCommand);
    }
  }
  const std::vector<std::uint8_t> record(a.begin() + 2, a.end());
  if (u->fw.dspStatus != 0) return reply(ctx, seq, u->fw.dspStatus);
  if (record.size() >= 7 && record[0] == u->type) u->level = orv::getLe16(&record[5]);  // the image's header record
  return reply(ctx, seq, kBpcGood);
}

// The reset poll: 0xC4 once per sector a BPC took in since the last poll.
Answer resetPoll(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>&) {
  Fru* bpc = findFru(f, kBpcCage, kFruBpc);
  if (bpc && bpc->fw.resetAck) {
    bpc->fw.resetAck = false;
    return reply(ctx, seq, kBpcResetAck);
  }
  return reply(ctx, seq, kBpcGood);
}

const BpcCommandRegistration portTestEntry(0x0A, portTest);
const BpcCommandRegistration minlicEntry(0x12, minlic);
const BpcCommandRegistration statusEntry(0x90, bpcStatus);
const BpcCommandRegistration peerEntry(0x97, peerPower);
const BpcCommandRegistration redundancyEntry(0x9B, redundancy);
const BpcCommandRegistration mdaEntry(0x93, mdaFullFunction);
const BpcCommandRegistration dspEntry(0xAD, dspCommand);
const BpcCommandRegistration resetEntry(0xC1, resetPoll);
const BpcCommandRegistration registerEntry(0x78, registerCommand);

}  // namespace

}  // namespace hwsim
