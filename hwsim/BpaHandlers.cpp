// The bulk power controller of a frame: every BPC command that reaches a BPA
// port, chosen by its command byte (the hardware server does not look at the
// message type). Frame numbers, the FRU list and one FRU's information,
// EEPROM reads, voltages and environment, power boundaries, LEDs, and the
// DCA pass-through (DcaHandlers.cpp). A command the simulator does not know
// gets the hardware server's error reply; a known command with arguments
// that do not fit gets the BPC's error status.

#include "BpcPayload.h"
#include "OrvEndian.h"
#include "Dispatch.h"
#include "SimLog.h"
#include "Simulator.h"
#include "VpdImages.h"

#include <algorithm>

namespace hwsim {

namespace {

struct BpcCommand {
  RequestContext& ctx;
  PowerFrame& frame;
  std::uint8_t seq;
  // The argument bytes behind the command and sequence bytes.
  std::vector<std::uint8_t> args;

  Answer reply(std::uint8_t status, const std::vector<std::uint8_t>& data = {}) const {
    return Answer::good(ctx.header(), bpcReply(status, seq, data));
  }
  bool has(std::size_t n) const { return args.size() >= n; }
};

Fru* findFru(PowerFrame& f, unsigned cage, std::uint8_t id) {
  for (Fru& u : f.frus)
    if (u.cage == cage && u.id == id) return &u;
  return nullptr;
}

// Groups of (byte count, cage, FRU ids), one per cage in the order the
// cages first appear; the count covers the cage byte and the ids.
// A pulled riser card is not listed.
std::vector<std::uint8_t> fruGroups(const ClusterModel& m, const PowerFrame& f, bool downloadableOnly) {
  auto listed = [&](const Fru& u) { return (!downloadableOnly || u.level != 0) && vpdFruPresent(m, f, u); };
  std::vector<unsigned> cages;
  for (const Fru& u : f.frus)
    if (listed(u) && std::find(cages.begin(), cages.end(), u.cage) == cages.end()) cages.push_back(u.cage);
  std::vector<std::uint8_t> out;
  for (unsigned cage : cages) {
    std::vector<std::uint8_t> ids;
    for (const Fru& u : f.frus)
      if (u.cage == cage && listed(u) && ids.size() < 254) ids.push_back(u.id);
    if (out.size() + 2 + ids.size() > kBpcMaxData) {
      simLog("frame " + std::to_string(f.number) + ": FRU list longer than a BPC answer; cut");
      break;
    }
    out.push_back(static_cast<std::uint8_t>(ids.size() + 1));
    out.push_back(static_cast<std::uint8_t>(cage));
    out.insert(out.end(), ids.begin(), ids.end());
  }
  return out;
}

Answer getFrame(BpcCommand& c) {
  std::vector<std::uint8_t> d;
  orv::appendBe16(d, static_cast<std::uint16_t>(c.frame.number));
  return c.reply(kBpcGood, d);
}

// The frame takes a new number, and everything in it with it.
Answer setFrame(BpcCommand& c) {
  if (!c.has(2)) return c.reply(kBpcBadCommand);
  unsigned to = orv::getBe16(c.args.data());
  unsigned from = c.frame.number;
  ClusterModel& m = c.ctx.model();
  if (to == 0 || to > kMaxFrame || (to != from && m.frame(to))) return c.reply(kBpcBadCommand);
  c.frame.number = to;
  for (SwitchBoard& s : m.switches)
    if (s.frame == from) s.frame = to;
  for (Cec& e : m.cecs)
    if (e.frame == from) e.frame = to;
  for (Cable& k : m.cables)
    for (CableEnd* end : {&k.a, &k.b})
      if (end->kind != EndKind::Wrap && end->frame == from) end->frame = to;
  return c.reply(kBpcGood);
}

Answer availableFrus(BpcCommand& c) { return c.reply(kBpcGood, fruGroups(c.ctx.model(), c.frame, false)); }
Answer downloadableFrus(BpcCommand& c) { return c.reply(kBpcGood, fruGroups(c.ctx.model(), c.frame, true)); }

// Arguments: cage, FRU id, what is asked. Data: code level (4 bytes), the
// type (16 bits), the FRU's port address behind the BPC, two zero bytes.
// Without the third argument: the level of an MDA's DSP (bytes 2-3).
Answer fruInfo(BpcCommand& c) {
  if (!c.has(2)) return c.reply(kBpcBadCommand);
  const Fru* u = findFru(c.frame, c.args[0], c.args[1]);
  if (!u) return c.reply(kBpcFruNotPresent);
  std::vector<std::uint8_t> d;
  if (!c.has(3)) {
    d = {0, 0};
    orv::appendBe16(d, static_cast<std::uint16_t>(u->level));
    return c.reply(kBpcGood, d);
  }
  orv::appendBe32(d, u->level);
  d.push_back(0);
  d.push_back(u->type);
  d.push_back(u->port());
  d.push_back(0);
  d.push_back(0);
  return c.reply(kBpcGood, d);
}

// Arguments: cage, FRU id, offset, count (16 bits). The EEPROM holds
// kEepromSize bytes: its image, then zeros. Each BPA port of the frame
// answers its own BPA's images (VpdImages.h).
Answer readEeprom(BpcCommand& c) {
  if (!c.has(5)) return c.reply(kBpcBadCommand);
  const Fru* u = findFru(c.frame, c.args[0], c.args[1]);
  if (!u || !vpdFruPresent(c.ctx.model(), c.frame, *u)) return c.reply(kBpcFruNotPresent);
  std::size_t offset = c.args[2];
  std::size_t count = orv::getBe16(&c.args[3]);
  if (count > kBpcMaxData || offset + count > kEepromSize) return c.reply(kBpcOutOfVpdRange);
  unsigned bpa = 0;
  for (unsigned i = 0; i < c.frame.bpas.size(); ++i)
    if (c.frame.bpas[i].vport == c.ctx.header().vport) bpa = i;
  const std::vector<std::uint8_t> image = fruImage(c.frame, *u, bpa);
  std::vector<std::uint8_t> d(count, 0);
  for (std::size_t i = 0; i < count && offset + i < image.size(); ++i) d[i] = image[offset + i];
  return c.reply(kBpcGood, d);
}

bool cagePowered(const ClusterModel& m, unsigned frame, unsigned cage, bool& known) {
  known = true;
  if (const SwitchBoard* s = m.switchAt(frame, cage)) return s->powered;
  if (const Cec* e = m.cecAt(frame, cage)) return e->powered;
  known = cage == kBpcCage;  // the BPC's own boundary is always powered
  return known;
}

// Arguments: cage, then two selectors. Data: the reading in hundredths
// (volts or amperes, 16 bits), then 16 bits of status (0: in range). A cage
// without power reads 0.
Answer readVoltage(BpcCommand& c, bool volts) {
  if (!c.has(3)) return c.reply(kBpcBadCommand);
  bool known = false;
  bool on = cagePowered(c.ctx.model(), c.frame.number, c.args[0], known);
  if (!known) return c.reply(kBpcCageNotPresent);
  std::uint16_t reading = 0;
  if (on) {
    unsigned group = c.args[2];
    reading = static_cast<std::uint16_t>(volts ? (group == 1 ? 350 : 1200) : (group == 1 ? 2400 : 800));
  }
  std::vector<std::uint8_t> d;
  orv::appendBe16(d, reading);
  orv::appendBe16(d, 0);
  return c.reply(kBpcGood, d);
}

// Argument: the kind of reading, and for kind 3 the cage. Data: inlet and
// exhaust temperature (degrees), fan speed (revolutions a minute, 16 bits),
// status (0: in range), 0; kinds 1 and 2 carry more (below).
Answer environmental(BpcCommand& c) {
  if (!c.has(1) || (c.args[0] == 3 && !c.has(2))) return c.reply(kBpcBadCommand);
  bool on = true;
  if (c.args[0] == 3) {
    bool known = false;
    on = cagePowered(c.ctx.model(), c.frame.number, c.args[1], known);
    if (!known) return c.reply(kBpcCageNotPresent);
  }
  std::vector<std::uint8_t> d{22, static_cast<std::uint8_t>(on ? 31 : 22)};
  orv::appendBe16(d, on ? 3600 : 1200);
  d.push_back(0);
  d.push_back(0);
  // The frame's readings go on: kind 1 to 17 bytes (further temperatures
  // and status bytes), kind 2 to six 16-bit values (fan speeds).
  if (c.args[0] == 1)
    for (std::uint8_t b : {24, 26, 28, 30, 0, 0, 0, 0, 1, 1, 0}) d.push_back(b);
  if (c.args[0] == 2)
    for (std::uint16_t v : {3400, 3500, 3550}) orv::appendBe16(d, v);
  return c.reply(kBpcGood, d);
}

// Arguments: cage, then the boundary within it (0xff: the whole cage). The
// cage's power changes, and the BPC reports it with its status async; a
// switch board coming up reports its completed power-on sequence too.
Answer powerBoundary(BpcCommand& c, bool on) {
  if (!c.has(2)) return c.reply(kBpcBadCommand);
  unsigned cage = c.args[0];
  ClusterModel& m = c.ctx.model();
  SwitchBoard* board = m.switchAt(c.frame.number, cage);
  Cec* cec = m.cecAt(c.frame.number, cage);
  if (!board && !cec) return c.reply(kBpcBadBoundary);
  bool was = board ? board->powered : cec->powered;
  if (board) board->powered = on;
  else cec->powered = on;
  if (was != on) {
    std::uint32_t vport = c.ctx.header().vport;
    c.ctx.sendAsync(bpaStatusAsync(m, c.frame, vport, {cage}));
    if (board && on) c.ctx.sendAsync(dcaAsync(*board, vport, kDcaAsyncPowerComplete, powerCompleteEvent(*board)));
  }
  return c.reply(kBpcGood);
}

// Arguments: cage, 0, the state (0-4).
Answer ledControl(BpcCommand& c) {
  if (!c.has(3) || c.args[2] > 4) return c.reply(kBpcBadCommand);
  unsigned cage = c.args[0];
  ClusterModel& m = c.ctx.model();
  if (cage != kBpcCage && !m.switchAt(c.frame.number, cage) && !m.cecAt(c.frame.number, cage))
    return c.reply(kBpcCageNotPresent);
  c.frame.cageLeds[cage] = c.args[2];
  return c.reply(kBpcGood);
}

bool knownCommand(std::uint8_t cmd) {
  switch (cmd) {
    case kBpcGetFrame: case kBpcSetFrame: case kBpcGetAvailableFrus: case kBpcGetDownloadableFrus:
    case kBpcGetFruInfo: case kBpcReadEeprom: case kBpcReadVoltageCurrent: case kBpcReadVoltageVolts:
    case kBpcGetEnvironmental: case kBpcPowerOffBoundary: case kBpcPowerOnBoundary: case kBpcLedControl:
    case kBpcDcaPassThrough:
      return true;
    default:
      return false;
  }
}

Answer bpcCommand(RequestContext& ctx) {
  const std::vector<std::uint8_t>& p = ctx.payload();
  PowerFrame* frame = ctx.bpaFrame();
  if (!frame || p.empty()) return Answer::error(ctx.header(), kHsErrBadFrame);
  const BpcHandler* other = knownCommand(p[0]) ? nullptr : findBpcCommand(p[0]);
  if (!knownCommand(p[0]) && !other) return Answer::error(ctx.header(), kHsErrUnknownRequest);
  if (p.size() < 2) return Answer::error(ctx.header(), kHsErrBadFrame);  // no sequence byte
  // A BPC in boot mode answers only its register path, the reset poll and
  // its status until a BPC image is loaded.
  if (frame->bootMode && p[0] != 0x78 && p[0] != 0xC1 && p[0] != 0x90)
    return Answer::good(ctx.header(), bpcReply(kBpcBootMode, p[1]));
  if (other) return (*other)(ctx, *frame, p[1], std::vector<std::uint8_t>(p.begin() + 2, p.end()));
  if (p[0] == kBpcDcaPassThrough) return dcaPassThrough(ctx, *frame);
  BpcCommand c{ctx, *frame, p[1], std::vector<std::uint8_t>(p.begin() + 2, p.end())};
  switch (p[0]) {
    case kBpcGetFrame: return getFrame(c);
    case kBpcSetFrame: return setFrame(c);
    case kBpcGetAvailableFrus: return availableFrus(c);
    case kBpcGetDownloadableFrus: return downloadableFrus(c);
    case kBpcGetFruInfo: return fruInfo(c);
    case kBpcReadEeprom: return readEeprom(c);
    case kBpcReadVoltageCurrent: return readVoltage(c, false);
    case kBpcReadVoltageVolts: return readVoltage(c, true);
    case kBpcGetEnvironmental: return environmental(c);
    case kBpcPowerOffBoundary: return powerBoundary(c, false);
    case kBpcPowerOnBoundary: return powerBoundary(c, true);
    case kBpcLedControl: return ledControl(c);
  }
  return Answer::error(ctx.header(), kHsErrUnknownRequest);
}

}  // namespace

void addBpaHandlers(Dispatch& table) { table.add(kMajorBpa, kMinorBpaCommand, Dispatch::kAnyType, bpcCommand); }

}  // namespace hwsim
