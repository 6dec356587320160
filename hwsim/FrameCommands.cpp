// BPC commands about the frame as a whole, as the console's tools use them:
// the frame information records (0x9C), I/O power status and power-on
// (0x91, 0x89), FRU deactivation and activation (0x10, 0x11) and the FRU
// list of a CEC's service processors (0x34).
//
// Frame information: one 19-byte record per cage from the BPA's own
// (record 0, the frame) up to the highest cage in use, at most 16: byte 0
// the cage type (frame 0, or 2 when it carries a PMU; switch cage 0x30; CEC
// cage 0x10; nothing 0xFF), bytes 1-15 the MTMS (a CEC's type, a blank and
// its model in EBCDIC), byte 16 a further serial character (0), byte 17 the
// power status (0x10 powered), byte 18 the owning cage.

#include "BpcPayload.h"
#include "Dispatch.h"

#include <algorithm>
#include <cstdio>

namespace hwsim {

namespace {

inline constexpr std::uint8_t kBpcDeactivateFru = 0x10;
inline constexpr std::uint8_t kBpcActivateFru = 0x11;
inline constexpr std::uint8_t kBpcCspFruList = 0x34;
inline constexpr std::uint8_t kBpcPowerOnAllIo = 0x89;
inline constexpr std::uint8_t kBpcIoStatus = 0x91;
inline constexpr std::uint8_t kBpcFrameInfo = 0x9C;

inline constexpr std::uint8_t kCageFrame = 0x00;
inline constexpr std::uint8_t kCageFramePmu = 0x02;
inline constexpr std::uint8_t kCageCec = 0x10;
inline constexpr std::uint8_t kCageSwitch = 0x30;
inline constexpr std::uint8_t kCageNone = 0xFF;
inline constexpr unsigned kMaxInfoCage = 16;
inline constexpr std::size_t kInfoRecord = 19;

Answer reply(RequestContext& ctx, std::uint8_t seq, std::uint8_t status, const std::vector<std::uint8_t>& data = {}) {
  return Answer::good(ctx.header(), bpcReply(status, seq, data));
}

Fru* findFru(PowerFrame& f, unsigned cage, std::uint8_t id) {
  for (Fru& u : f.frus)
    if (u.cage == cage && u.id == id) return &u;
  return nullptr;
}

// The EBCDIC code of a character of a model text (letters, digits, blank,
// dash; anything else reads as a blank).
std::uint8_t toEbcdic(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(0xF0 + (c - '0'));
  if (c >= 'A' && c <= 'I') return static_cast<std::uint8_t>(0xC1 + (c - 'A'));
  if (c >= 'J' && c <= 'R') return static_cast<std::uint8_t>(0xD1 + (c - 'J'));
  if (c >= 'S' && c <= 'Z') return static_cast<std::uint8_t>(0xE2 + (c - 'S'));
  if (c >= 'a' && c <= 'i') return static_cast<std::uint8_t>(0x81 + (c - 'a'));
  if (c >= 'j' && c <= 'r') return static_cast<std::uint8_t>(0x91 + (c - 'j'));
  if (c >= 's' && c <= 'z') return static_cast<std::uint8_t>(0xA2 + (c - 's'));
  if (c == '-') return 0x60;
  return 0x40;
}

void putText(std::vector<std::uint8_t>& rec, std::size_t at, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) rec[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

std::vector<std::uint8_t> frameRecord(const PowerFrame& f) {
  std::vector<std::uint8_t> rec(kInfoRecord, 0);
  rec[0] = f.pmu ? kCageFramePmu : kCageFrame;
  std::string mtms = f.mtms;
  for (const Fru& u : f.frus)
    if (u.cage == kBpcCage && u.id == kFruFrameMtms) mtms.assign(u.eeprom.begin(), u.eeprom.end());
  putText(rec, 1, mtms, kMtmsSize);
  rec[17] = kCagePowered;
  return rec;
}

std::vector<std::uint8_t> cageRecord(const ClusterModel& m, unsigned frame, unsigned cage) {
  std::vector<std::uint8_t> rec(kInfoRecord, 0);
  rec[0] = kCageNone;
  if (const Cec* c = m.cecAt(frame, cage)) {
    // "TYPE-MODEL*SERIAL": the type as characters, a blank, the model in EBCDIC.
    std::size_t star = c->mtms.find('*');
    std::string machine = c->mtms.substr(0, star);
    std::string serial = star == std::string::npos ? "" : c->mtms.substr(star + 1);
    std::size_t dash = machine.find('-');
    std::string type = machine.substr(0, std::min<std::size_t>(dash, 4));
    std::string model = dash == std::string::npos ? "" : machine.substr(dash + 1);
    rec[0] = kCageCec;
    putText(rec, 1, type, 4);
    rec[5] = ' ';
    for (std::size_t i = 0; i < 3; ++i) rec[6 + i] = toEbcdic(i < model.size() ? model[i] : ' ');
    putText(rec, 9, serial, 7);
    rec[17] = c->powered ? kCagePowered : 0;
    rec[18] = static_cast<std::uint8_t>(cage);
  } else if (const SwitchBoard* s = m.switchAt(frame, cage)) {
    char serial[8];
    std::snprintf(serial, sizeof serial, "%07u", (frame * 100 + cage) % 10000000u);
    rec[0] = kCageSwitch;
    putText(rec, 1, std::string("ZX00-S01") + serial, kMtmsSize);
    rec[17] = s->powered ? kCagePowered : 0;
    rec[18] = static_cast<std::uint8_t>(cage);
  }
  return rec;
}

Answer frameInfo(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>&) {
  const ClusterModel& m = ctx.model();
  unsigned top = 0;
  for (const SwitchBoard& s : m.switches)
    if (s.frame == f.number && s.cage <= kMaxInfoCage) top = std::max(top, s.cage);
  for (const Cec& c : m.cecs)
    if (c.frame == f.number && c.cage <= kMaxInfoCage) top = std::max(top, c.cage);
  std::vector<std::uint8_t> d = frameRecord(f);
  for (unsigned cage = 1; cage <= top; ++cage) {
    std::vector<std::uint8_t> rec = cageRecord(m, f.number, cage);
    d.insert(d.end(), rec.begin(), rec.end());
  }
  return reply(ctx, seq, kBpcGood, d);
}

Answer ioStatus(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>&) {
  return reply(ctx, seq, kBpcGood, {f.ioStatus});
}

// All I/O of the frame is powered on; its status byte says so (bit 1).
Answer powerOnAllIo(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>&) {
  f.ioPoweredOn = true;
  f.ioStatus = static_cast<std::uint8_t>(f.ioStatus | 0x02);
  return reply(ctx, seq, kBpcGood);
}

// Arguments: the cage, the FRU id.
Answer setFruActive(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& args,
                    bool active) {
  if (args.size() < 2) return reply(ctx, seq, kBpcBadCommand);
  Fru* u = findFru(f, args[0], args[1]);
  if (!u) return reply(ctx, seq, kBpcFruNotPresent);
  u->active = active;
  return reply(ctx, seq, kBpcGood);
}

// Argument: the cage. Data: the count of bytes that follow, one unused
// byte, the FRU ids of the cage.
Answer cspFruList(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& args) {
  if (args.empty()) return reply(ctx, seq, kBpcBadCommand);
  std::vector<std::uint8_t> ids;
  for (const Fru& u : f.frus)
    if (u.cage == args[0] && ids.size() < 200) ids.push_back(u.id);
  if (ids.empty() && !ctx.model().cecAt(f.number, args[0])) return reply(ctx, seq, kBpcCageNotPresent);
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(ids.size() + 1), 0};
  d.insert(d.end(), ids.begin(), ids.end());
  return reply(ctx, seq, kBpcGood, d);
}

const BpcCommandRegistration frameInfoEntry(kBpcFrameInfo, frameInfo);
const BpcCommandRegistration ioStatusEntry(kBpcIoStatus, ioStatus);
const BpcCommandRegistration powerOnEntry(kBpcPowerOnAllIo, powerOnAllIo);
const BpcCommandRegistration deactEntry(kBpcDeactivateFru, [](RequestContext& c, PowerFrame& f, std::uint8_t s,
                                                              const std::vector<std::uint8_t>& a) {
  return setFruActive(c, f, s, a, false);
});
const BpcCommandRegistration actEntry(kBpcActivateFru, [](RequestContext& c, PowerFrame& f, std::uint8_t s,
                                                          const std::vector<std::uint8_t>& a) {
  return setFruActive(c, f, s, a, true);
});
const BpcCommandRegistration cspFruEntry(kBpcCspFruList, cspFruList);

}  // namespace

}  // namespace hwsim
