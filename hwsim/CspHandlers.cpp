// The service processors' answers (CSP commands, major 0x40, minor 0x57).
//
// A CSP packet is 8 bytes (function id, node id, two pads, status, command,
// resource, opcode) and its data, multi-byte fields big-endian. The CSP looks
// at command, resource and opcode, not at the message type the console put in
// the header, so one handler takes every type and picks the operation from
// those three bytes. An answer repeats the request's first eight bytes with
// the status set, followed by the answer's data; a refused request gets its
// own data back behind the error status, so the console can still read which
// table or register it was about.

#include "ByteOrder.h"
#include "ChipRegisters.h"
#include "ClusterModel.h"
#include "CspControl.h"
#include "CspTables.h"
#include "Dispatch.h"
#include "Simulator.h"
#include "VpdImages.h"
#include "TimeScale.h"
#include "TodRing.h"

#include <algorithm>
#include <cstring>
#include <bit>
#include <ctime>
#include <map>
#include <string>

namespace hwsim {

namespace {

constexpr std::size_t kCspHeader = 8;
constexpr std::size_t kMaxCspData = 1400;
constexpr std::size_t kLinkRecordSize = 72;
constexpr std::size_t kScomRecordSize = 32;
constexpr unsigned kMaxScomRecords = 21;  // with their results, what fits in 1400 bytes
constexpr std::size_t kMaxErrorFiles = 63;
constexpr std::size_t kVpdSize = 256;

// Adapter SCOM registers the link information reports.
constexpr std::uint32_t kRegPhysId = 0x2b000;
constexpr std::uint32_t kRegMac0ConfigA = 0x23000;
constexpr std::uint32_t kRegMac1ConfigA = 0x23030;
constexpr std::uint64_t kLocationBits = 0x000ffffffff00000ull;  // bits 20-51
constexpr std::uint64_t kLinkEnable = 1ull << 57;
constexpr std::uint64_t kPortEnable = 1ull << 58;
constexpr std::uint32_t kLinkNotTiming = 0x80000000u;
constexpr std::uint16_t kPhysIdUnset = 0x0fff;  // network 0, no endpoint id

// Device kinds of a location word (bits 24-27).
constexpr std::uint32_t kTypeNsb = 0, kTypeSma = 1, kTypeIsb = 2;

struct Reply {
  std::uint8_t status = kCspOk;
  std::vector<std::uint8_t> data;
  bool echo = false;  // answer with the request's own data
};

Reply ok(std::vector<std::uint8_t> data = {}) { return Reply{kCspOk, std::move(data), false}; }
Reply refuse(std::uint8_t status) { return Reply{status, {}, true}; }
Reply echoOk() { return Reply{kCspOk, {}, true}; }

class CspRequest {
 public:
  CspRequest(RequestContext& ctx, Cec& cec) : ctx_(ctx), cec_(cec) {}
  Cec& cec() { return cec_; }
  RequestContext& ctx() { return ctx_; }
  const std::uint8_t* data() const { return ctx_.payload().data() + kCspHeader; }
  std::size_t size() const { return ctx_.payload().size() - kCspHeader; }
  std::uint32_t ip() const { return ctx_.header().ip; }
  std::uint32_t be32(std::size_t at) const { return getBe32(data() + at); }

 private:
  RequestContext& ctx_;
  Cec& cec_;
};

using Operation = Reply (*)(CspRequest&);

void appendBe64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  appendBe32(out, static_cast<std::uint32_t>(v >> 32));
  appendBe32(out, static_cast<std::uint32_t>(v));
}

void appendText(std::vector<std::uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// The adapter an adapter selector (01 00 00 00, device number) names, if it
// is present.
std::optional<unsigned> selectedAdapter(CspRequest& r) {
  if (r.size() < 8 || r.data()[0] != 1) return std::nullopt;
  std::optional<unsigned> chip = deviceToChip(r.be32(4));
  if (!chip || !r.cec().adapters[*chip].present) return std::nullopt;
  return chip;
}

// ---- identity -------------------------------------------------------------

// Machine type-model and serial from the MTMS text "TYPE-MODEL*SERIAL".
std::pair<std::string, std::string> mtmsParts(const Cec& c) {
  std::size_t star = c.mtms.find('*');
  std::string machine = star == std::string::npos ? (c.model.empty() ? c.mtms : c.model) : c.mtms.substr(0, star);
  std::string serial = star == std::string::npos ? "" : c.mtms.substr(star + 1);
  return {machine.substr(0, 8), serial.substr(0, 7)};
}

// The CSP's name-and-date text, recorded by the console as its code level.
Reply nameAndDate(CspRequest& r) {
  const Cec& c = r.cec();
  std::vector<std::uint8_t> d;
  appendText(d, c.name.empty() ? "CSP f" + std::to_string(c.frame) + "-" + std::to_string(c.cage) : c.name);
  return ok(std::move(d));
}

// 16 bytes: the type-model text from byte 0, the serial from byte 9.
Reply machineTypeModel(CspRequest& r) {
  auto [machine, serial] = mtmsParts(r.cec());
  std::vector<std::uint8_t> d(17, 0);
  std::copy(machine.begin(), machine.end(), d.begin());
  std::copy(serial.begin(), serial.end(), d.begin() + 9);
  return ok(std::move(d));
}

// The number after the first '.' of a location code that gives a cage:
// the frame models of one variant number their cages differently.
unsigned locationNumberOf(const std::string& machine, unsigned cage) {
  static const std::map<unsigned, unsigned> normal = {{1, 1},   {2, 2},   {3, 5},   {4, 6},   {5, 9},   {6, 10},
                                                      {7, 13},  {8, 14},  {0, 18},  {9, 19},  {10, 20}, {11, 23},
                                                      {12, 24}, {13, 27}, {14, 28}, {15, 31}};
  static const std::map<unsigned, unsigned> variant = {{2, 11}, {1, 12}, {6, 13}, {5, 14},
                                                       {3, 21}, {4, 22}, {7, 23}, {8, 24}};
  const auto& table = (machine == "ZX00-A06" || machine == "ZX00-A07") ? variant : normal;
  auto it = table.find(cage);
  return it == table.end() ? 0 : it->second;
}

Reply locationCode(CspRequest& r) {
  const Cec& c = r.cec();
  std::string text = c.loccode;
  if (text.empty())
    text = "U" + std::to_string(c.frame) + "." + std::to_string(locationNumberOf(mtmsParts(c).first, c.cage)) + "-P1";
  std::vector<std::uint8_t> d;
  appendText(d, text);
  return ok(std::move(d));
}

Reply getFrameNumber(CspRequest& r) {
  std::vector<std::uint8_t> d;
  appendBe16(d, r.cec().csp.frameNumber.value_or(static_cast<std::uint16_t>(r.cec().frame)));
  return ok(std::move(d));
}

Reply setFrameNumber(CspRequest& r) {
  if (r.size() < 2) return refuse(kCspBadData);
  std::uint16_t f = getBe16(r.data());
  if (f == 0 || f > kMaxFrame) return refuse(kCspBadData);
  r.cec().csp.frameNumber = f;
  return echoOk();
}

// ---- events and settings --------------------------------------------------

Reply eventWords(std::uint32_t events, std::uint32_t handler) {
  std::vector<std::uint8_t> d;
  appendBe32(d, events);
  appendBe32(d, handler);
  return ok(std::move(d));
}

Reply getEventNote(CspRequest& r) { return eventWords(r.cec().csp.noteEvents, r.cec().csp.noteHandler); }
Reply getOrvEvent(CspRequest& r) { return eventWords(r.cec().csp.orvEvents, r.cec().csp.orvHandler); }

Reply setEventNote(CspRequest& r) {
  if (r.size() < 8) return refuse(kCspBadData);
  r.cec().csp.noteEvents = r.be32(0);
  r.cec().csp.noteHandler = r.be32(4);
  return echoOk();
}

Reply setOrvEvent(CspRequest& r) {
  if (r.size() < 8) return refuse(kCspBadData);
  r.cec().csp.orvEvents = r.be32(0);
  r.cec().csp.orvHandler = r.be32(4);
  return echoOk();
}

// The oldest async not yet acknowledged: its sequence number, the event
// byte, and how many are waiting.
Reply readEventNote(CspRequest& r) {
  const std::vector<std::uint16_t>& u = r.cec().csp.unacknowledged;
  std::vector<std::uint8_t> d;
  appendBe16(d, u.empty() ? 0 : u.front());
  d.push_back(u.empty() ? 0 : kCspAsyncEvent);
  d.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(u.size(), 0xff)));
  return ok(std::move(d));
}

// Acknowledges an async by its sequence number; acknowledging one twice, or
// one this CSP no longer knows, is harmless.
Reply clearNote(CspRequest& r) {
  if (r.size() < 2) return refuse(kCspBadData);
  std::uint16_t seq = getBe16(r.data());
  std::erase(r.cec().csp.unacknowledged, seq);
  ++r.cec().csp.acks[seq];
  return echoOk();
}

Reply pollFrequency(CspRequest& r) {
  const CspState& s = r.cec().csp;
  std::vector<std::uint8_t> d;
  appendBe16(d, s.pollFreq);
  d.push_back(s.pollTimeout);
  d.push_back(s.pollStat);
  appendText(d, ipText(r.ip()));
  return ok(std::move(d));
}

// A trace log of its 32-byte header only.
Reply traceLog(CspRequest&) {
  std::vector<std::uint8_t> d(2 + 32, 0);
  putBe16(d.data(), 32);
  return ok(std::move(d));
}

Reply cecTimeOfDay(CspRequest&) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::vector<std::uint8_t> d;
  appendBe16(d, static_cast<std::uint16_t>(t.tm_year + 1900));
  for (int v : {t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}) d.push_back(static_cast<std::uint8_t>(v));
  return ok(std::move(d));
}

Reply setIplDelay(CspRequest& r) {
  if (r.size() < 1) return refuse(kCspBadData);
  r.cec().csp.iplDelay = r.data()[0];
  return echoOk();
}

// The request's mask words, then the state flags and the ready adapters.
Reply systemInformation(CspRequest& r) {
  if (r.size() < 8) return refuse(kCspBadData);
  Cec& c = r.cec();
  expireWindow(c);
  std::vector<std::uint8_t> d(r.data(), r.data() + 8);
  d.push_back(static_cast<std::uint8_t>((c.csp.adaptersReady ? 0x80 : 0) | (c.csp.pastWindow ? 0x40 : 0) |
                                        (c.csp.tableAccess ? 0x20 : 0)));
  d.insert(d.end(), 3, 0);
  appendBe32(d, c.csp.adaptersReady && c.powered ? adapterMask(c, true) : 0);
  return ok(std::move(d));
}

// ---- adapters -------------------------------------------------------------

// A location word as the adapters hold it: for an adapter location the cage
// sits in bits 8-11 (its low four bits) and bits 4-7 are 0.
std::uint32_t adapterLocWord(unsigned frame, unsigned cage, unsigned chip) {
  return (chip & 0xf) | ((cage & 0xf) << 8) | ((frame & 0xfff) << 12) | (kTypeSma << 24);
}

struct PortView {
  std::uint32_t neighbour = 0;  // location word of the far end
  unsigned port = 0;
  bool timing = false;
};

// What an adapter port sees down its cable: a link times when the cable is
// there and both ends are powered and working.
PortView portView(const ClusterModel& m, const Cec& c, unsigned chip, unsigned port) {
  PortView v;
  CableEnd near{EndKind::Adapter, c.frame, c.cage, chip, port};
  std::optional<CableEnd> far = m.farEnd(near);
  bool nearUp = c.powered && c.adapters[chip].functional;
  if (!far) return v;
  switch (far->kind) {
    case EndKind::Switch: {
      const SwitchBoard* s = m.switchAt(far->frame, far->cage);
      std::uint32_t type = s && s->kind == BoardKind::ISB ? kTypeIsb : kTypeNsb;
      v.neighbour = (far->chip & 0xf) | ((far->cage & 0xff) << 4) | ((far->frame & 0xfff) << 12) | (type << 24);
      v.port = far->port;
      v.timing = nearUp && s && s->powered;
      break;
    }
    case EndKind::Adapter: {
      const Cec* o = m.cecAt(far->frame, far->cage);
      v.neighbour = adapterLocWord(far->frame, far->cage, far->chip);
      v.port = far->port;
      v.timing = nearUp && o && o->powered && far->chip < kAdaptersPerCec && o->adapters[far->chip].functional;
      break;
    }
    case EndKind::Wrap:  // a wrap plug: the port sees itself
      v.neighbour = adapterLocWord(c.frame, c.cage, chip);
      v.port = port;
      v.timing = nearUp;
      break;
  }
  return v;
}

std::uint64_t regOr(const Adapter& a, std::uint32_t addr, std::uint64_t otherwise) {
  auto it = a.scom.find(addr);
  return it == a.scom.end() ? otherwise : it->second;
}

// MAC configuration A: the enables of a working adapter and the location the
// adapter was given (or the one it is at, while none was written).
std::uint64_t macConfigA(const Adapter& a, std::uint32_t addr, std::uint32_t ownLoc) {
  std::uint64_t loc = regOr(a, addr, static_cast<std::uint64_t>(ownLoc) << 20) & kLocationBits;
  return loc | (a.functional ? kLinkEnable | kPortEnable : 0);
}

// Present and functional masks (bit 31 - device number), then one 72-byte
// record per functional adapter in chip order.
Reply linkInformation(CspRequest& r) {
  const Cec& c = r.cec();
  const ClusterModel& m = r.ctx().model();
  std::vector<std::uint8_t> d;
  appendBe32(d, adapterMask(c, false));
  appendBe32(d, adapterMask(c, true));
  for (unsigned chip = 0; chip < kAdaptersPerCec; ++chip) {
    const Adapter& a = c.adapters[chip];
    if (!a.present || !a.functional) continue;
    std::uint32_t own = adapterLocWord(c.frame, c.cage, chip);
    PortView p0 = portView(m, c, chip, 0), p1 = portView(m, c, chip, 1);
    appendBe32(d, chipToDevice(chip));                                   // smadevice
    appendBe32(d, chip);                                                 // chipid
    appendBe64(d, macConfigA(a, kRegMac0ConfigA, own));                  // mac0a
    appendBe64(d, 0);                                                    // mac0b
    appendBe64(d, (static_cast<std::uint64_t>(p0.port & 7) << 33) | p0.neighbour);  // mac0status
    appendBe64(d, macConfigA(a, kRegMac1ConfigA, own));                  // mac1a
    appendBe64(d, 0);                                                    // mac1b
    appendBe64(d, (static_cast<std::uint64_t>(p1.port & 7) << 33) | p1.neighbour);  // mac1status
    appendBe32(d, p0.timing ? 0 : kLinkNotTiming);                       // link0status
    appendBe32(d, p1.timing ? 0 : kLinkNotTiming);                       // link1status
    auto phys = a.scom.find(kRegPhysId);
    std::uint16_t physid = phys == a.scom.end() ? kPhysIdUnset : static_cast<std::uint16_t>(phys->second >> 48);
    appendBe32(d, static_cast<std::uint32_t>(physid) << 16);             // physid
    appendBe32(d, 0);                                                    // pad1
  }
  return ok(std::move(d));
}

// 256 bytes of adapter VPD: the adapter's keyword image (VpdImages.h).
Reply adapterVpd(CspRequest& r) {
  std::optional<unsigned> chip = selectedAdapter(r);
  if (!chip) return refuse(kCspNoObject);
  std::vector<std::uint8_t> d = adapterImage(r.cec(), *chip);
  d.resize(kVpdSize, 0);
  return ok(std::move(d));
}

// Resets an adapter: its registers go back to their power-on value (0).
Reply resetAdapter(CspRequest& r) {
  std::optional<unsigned> chip = selectedAdapter(r);
  if (!chip) return refuse(kCspNoObject);
  r.cec().adapters[*chip].scom.clear();
  return echoOk();
}

// Whether a packet sent out of an adapter on `route` comes back to it. The
// route 0F 00 00 00 00 00 00 p goes out of adapter port p into a wrap plug
// (not marked faulty); s F0 00 00 00 00 00 p out of port p to the switch
// port s at the far end of its cable and back (the cable not faulty, the
// chip working, the link up); the adapter must be working and its CEC on.
bool comesBack(CspRequest& r, unsigned chip, const std::uint8_t* route) {
  const Cec& c = r.cec();
  if (!c.powered || !c.adapters[chip].functional) return false;
  const bool wrapRoute = route[0] == 0x0F && std::all_of(route + 1, route + 7, [](std::uint8_t b) { return b == 0; });
  const bool switchRoute = route[1] == 0xF0 && std::all_of(route + 2, route + 7, [](std::uint8_t b) { return b == 0; });
  const Cable* k =
      route[7] < 2 ? r.ctx().model().cableAt(CableEnd{EndKind::Adapter, c.frame, c.cage, chip, route[7]}) : nullptr;
  if (k == nullptr || k->faulty) return false;
  if (wrapRoute) return k->b.kind == EndKind::Wrap;
  if (!switchRoute) return false;
  const CableEnd& far = k->a.kind == EndKind::Adapter ? k->b : k->a;
  const SwitchBoard* sb = far.kind == EndKind::Switch ? r.ctx().model().switchAt(far.frame, far.cage) : nullptr;
  return sb != nullptr && far.port == route[0] && far.chip < kChipsPerBoard && !sb->chips[far.chip].mute &&
         portPath(r.ctx().model(), *sb, far.chip, far.port).up;
}

// The adapter loopback F0 00 00 00 00 00 00 00 turns the packet round inside
// the adapter itself: it comes back whenever the adapter works.
bool comesBackOrLoops(CspRequest& r, unsigned chip, const std::uint8_t* route) {
  const bool loopback = route[0] == 0xF0 && std::all_of(route + 1, route + 8, [](std::uint8_t b) { return b == 0; });
  if (loopback) return r.cec().powered && r.cec().adapters[chip].functional;
  return comesBack(r, chip, route);
}

constexpr std::uint32_t kLinkTestFailed = 0x00000100u;

// Service packets and link verification need a working adapter.
std::optional<unsigned> workingAdapter(CspRequest& r, std::uint8_t& status) {
  std::optional<unsigned> chip = selectedAdapter(r);
  status = !chip ? kCspNoObject : (!r.cec().powered || !r.cec().adapters[*chip].functional) ? kCspBadSequence : kCspOk;
  return status == kCspOk ? chip : std::nullopt;
}

// Sends a service packet (data 8: port, 9: 0, 10-11: count low byte first,
// 12-19: route, 20-43: data). One whose route brings it back waits in the
// adapter's receive buffer, replacing an older one; the answer is the
// request's data.
Reply sendServicePacket(CspRequest& r) {
  constexpr std::size_t kPacketAt = 8, kPacketEnd = 44;
  std::uint8_t s = kCspOk;
  std::optional<unsigned> chip = workingAdapter(r, s);
  if (!chip) return refuse(s);
  if (r.size() < kPacketEnd) return refuse(kCspBadData);
  if (comesBackOrLoops(r, *chip, r.data() + 12))
    r.cec().adapters[*chip].servicePacket.assign(r.data() + kPacketAt, r.data() + kPacketEnd);
  return echoOk();
}

// The adapter's receive buffer: the selector, then the waiting packet as
// it was sent (36 bytes; all zero when none waits). Reading empties it.
Reply receiveServicePacket(CspRequest& r) {
  constexpr std::size_t kPacketSize = 36;
  std::uint8_t s = kCspOk;
  std::optional<unsigned> chip = workingAdapter(r, s);
  if (!chip) return refuse(s);
  std::vector<std::uint8_t> d(r.data(), r.data() + 8);
  std::vector<std::uint8_t>& waiting = r.cec().adapters[*chip].servicePacket;
  waiting.resize(kPacketSize, 0);
  d.insert(d.end(), waiting.begin(), waiting.end());
  waiting.clear();
  return ok(std::move(d));
}

// The link verification an adapter runs: the request's 48 data bytes come
// back as sent, then the times executed (the count asked with mask bit
// 0x08, else 1) and the adapter's return code, 32 bits each. With the route
// carried (mask bit 0x02) it passes (code 0) when a packet on that route
// comes back (comesBackOrLoops); without one the adapter tests itself and
// passes when it works. Otherwise the code is 00 00 01 00.
Reply verifyLink(CspRequest& r) {
  constexpr std::size_t kRequestData = 48;
  std::optional<unsigned> chip = selectedAdapter(r);
  if (!chip) return refuse(kCspNoObject);
  if (r.size() < kRequestData) return refuse(kCspBadData);
  std::vector<std::uint8_t> d(r.data(), r.data() + kRequestData);
  const std::uint8_t mask = r.data()[14];
  appendBe32(d, (mask & 0x08) != 0 ? getBe16(r.data() + 12) : 1u);
  const bool works = r.cec().powered && r.cec().adapters[*chip].functional;
  const bool passed = (mask & 0x02) != 0 ? comesBackOrLoops(r, *chip, r.data() + 16) : works;
  appendBe32(d, passed ? 0 : kLinkTestFailed);
  return ok(std::move(d));
}

// The adapter's own link test (verify-link data): b[0..55] of the request
// come back as sent, with b[56..59] the times executed (the count asked)
// and b[84..87] the adapter's return code. The override route (mask bit
// 0x02) passes when a packet on it comes back (comesBack: a wrap plug at
// the port, or the switch port at the far end of its cable); any other
// route or outcome gives 00 00 01 00.
Reply verifyLinkData(CspRequest& r) {
  constexpr std::size_t kTimesAt = 56, kCodeAt = 84, kReplySize = 88;
  std::optional<unsigned> chip = selectedAdapter(r);
  if (!chip) return refuse(kCspNoObject);
  if (r.size() < kTimesAt) return refuse(kCspBadData);
  std::vector<std::uint8_t> d(r.data(), r.data() + kTimesAt);
  d.resize(kReplySize, 0);
  const std::uint32_t mask = r.be32(16);
  putBe32(&d[kTimesAt], (mask & 0x08) != 0 ? r.be32(12) : 1);
  const bool passed = (mask & 0x02) != 0 && comesBack(r, *chip, r.data() + 24);
  putBe32(&d[kCodeAt], passed ? 0 : kLinkTestFailed);
  return ok(std::move(d));
}

// What the service processor keeps for the network manager: its
// notification settings and handler mask (as FGET reads them), the frame
// number it answers, the IPL delay, the state flags of the system
// information, and the present and functional adapters (bit 7 - chip),
// 16 bytes.
Reply orvInformation(CspRequest& r) {
  Cec& c = r.cec();
  expireWindow(c);
  std::vector<std::uint8_t> d;
  appendBe32(d, c.csp.orvEvents);
  appendBe32(d, c.csp.orvHandler);
  const std::uint16_t frame = c.csp.frameNumber.value_or(static_cast<std::uint16_t>(c.frame));
  d.push_back(static_cast<std::uint8_t>(frame >> 8));
  d.push_back(static_cast<std::uint8_t>(frame));
  d.push_back(c.csp.iplDelay);
  d.push_back(static_cast<std::uint8_t>((c.csp.adaptersReady ? 0x80 : 0) | (c.csp.pastWindow ? 0x40 : 0) |
                                        (c.csp.tableAccess ? 0x20 : 0)));
  std::uint8_t present = 0, functional = 0;
  for (unsigned i = 0; i < kAdaptersPerCec; ++i) {
    if (c.adapters[i].present) present = static_cast<std::uint8_t>(present | (0x80u >> i));
    if (c.adapters[i].present && c.adapters[i].functional) functional = static_cast<std::uint8_t>(functional | (0x80u >> i));
  }
  d.push_back(present);
  d.push_back(functional);
  d.push_back(0);
  d.push_back(0);
  return ok(std::move(d));
}

// n records in; the records, then their results (the register value after
// the command), out. Every record is checked before any is carried out.
Reply scomRegisters(CspRequest& r) {
  if (r.size() < 4) return refuse(kCspBadData);
  unsigned n = getBe16(r.data());
  if (n == 0 || n > kMaxScomRecords || r.size() < 4 + n * kScomRecordSize) return refuse(kCspBadData);
  Cec& c = r.cec();
  std::vector<std::optional<unsigned>> chips(n);
  for (unsigned i = 0; i < n; ++i) {
    const std::uint8_t* rec = r.data() + 4 + i * kScomRecordSize;
    if (rec[0] == 0) continue;  // not valid: carried along unchanged
    if (rec[1] > 2) return refuse(kCspBadData);
    std::uint32_t id = getBe32(rec + 4);
    std::optional<unsigned> chip = rec[3] == 1 ? deviceToChip(id) : (id < kAdaptersPerCec ? std::optional<unsigned>(id) : std::nullopt);
    if (!chip || !c.adapters[*chip].present) return refuse(kCspNoObject);
    if (!c.powered || !c.adapters[*chip].functional) return refuse(kCspBadSequence);
    chips[i] = chip;
  }
  std::vector<std::uint8_t> d(r.data(), r.data() + 4 + n * kScomRecordSize);
  for (unsigned i = 0; i < n; ++i) {
    const std::uint8_t* rec = r.data() + 4 + i * kScomRecordSize;
    std::size_t at = d.size();
    d.insert(d.end(), rec, rec + kScomRecordSize);
    if (!chips[i]) continue;
    std::uint64_t v = todScomAccess(r.ctx().model(), c, *chips[i], rec[1], getBe32(rec + 8), getBe64(rec + 16),
                                    getBe64(rec + 24));
    putBe64(&d[at + 16], v);
  }
  return ok(std::move(d));
}

// ---- download windows -----------------------------------------------------

Reply beginDownload(CspRequest& r) {
  if (r.size() < 4) return refuse(kCspBadData);
  std::uint16_t seconds = getBe16(r.data() + 2);
  if (seconds == 0) return refuse(kCspBadData);
  Cec& c = r.cec();
  expireWindow(c);
  if (c.csp.windowRefusals > 0) {
    --c.csp.windowRefusals;
    return refuse(c.csp.refusalStatus);
  }
  if (!c.csp.tableAccess) return refuse(kCspOutsideWindow);
  auto ends = std::chrono::steady_clock::now() + tuvo::scaled(std::chrono::seconds(seconds));
  c.csp.boot.windowSeen = true;
  if (c.csp.windowOpen) {
    c.csp.windowEnds = std::max(c.csp.windowEnds, ends);
    return refuse(kCspInWindow);  // the console counts this as granted
  }
  c.csp.windowOpen = true;
  c.csp.windowEnds = ends;
  c.csp.windowRoutes.clear();
  c.csp.windowPaths.clear();
  return echoOk();
}

// Ending a window that is not open is harmless.
Reply endDownload(CspRequest& r) {
  endDownloadWindow(r.cec());
  return echoOk();
}

// ---- tables ---------------------------------------------------------------

Reply openRead(CspRequest& r) {
  if (r.size() < 4) return refuse(kCspBadData);
  std::uint32_t id = r.be32(0), size = 0;
  if (std::uint8_t s = openTableForRead(r.cec(), id, r.ip(), size); s != kCspOk) return refuse(s);
  std::vector<std::uint8_t> d;
  appendBe32(d, id);
  appendBe32(d, size);
  return ok(std::move(d));
}

Reply openWrite(CspRequest& r) {
  if (r.size() < 13) return refuse(kCspBadData);
  std::uint32_t id = r.be32(0);
  if (std::uint8_t s = openTableForWrite(r.cec(), id, r.ip(), r.be32(4), r.be32(8), r.data()[12]); s != kCspOk)
    return refuse(s);
  std::vector<std::uint8_t> d;
  appendBe32(d, id);
  return ok(std::move(d));
}

Reply readEntries(CspRequest& r) {
  if (r.size() < 12) return refuse(kCspBadData);
  std::uint32_t id = r.be32(0), offset = r.be32(4);
  std::vector<std::uint8_t> bytes;
  if (std::uint8_t s = readTable(r.cec(), id, r.ip(), offset, r.be32(8), bytes); s != kCspOk) return refuse(s);
  std::vector<std::uint8_t> d;
  appendBe32(d, id);
  appendBe32(d, offset);
  appendBe32(d, static_cast<std::uint32_t>(bytes.size()));
  d.insert(d.end(), bytes.begin(), bytes.end());
  return ok(std::move(d));
}

Reply writeEntries(CspRequest& r) {
  if (r.size() < 12) return refuse(kCspBadData);
  std::uint32_t id = r.be32(0), count = r.be32(8);
  if (count != r.size() - 12) return refuse(kCspBadData);  // the count must be the data that came
  if (std::uint8_t s = writeTable(r.cec(), id, r.ip(), r.be32(4), r.data() + 12, count); s != kCspOk)
    return refuse(s);
  std::vector<std::uint8_t> d;
  appendBe32(d, id);
  return ok(std::move(d));
}

Reply closeEntries(CspRequest& r) {
  if (r.size() < 5) return refuse(kCspBadData);
  std::uint32_t id = r.be32(0);
  if (std::uint8_t s = closeTable(r.cec(), id, r.ip(), r.data()[4]); s != kCspOk) return refuse(s);
  std::vector<std::uint8_t> d;
  appendBe32(d, id);
  d.push_back(0);  // disposition
  d.push_back(0);  // extended error code
  return ok(std::move(d));
}

Reply fileSize(CspRequest& r) {
  if (r.size() < 4) return refuse(kCspBadData);
  std::uint32_t id = r.be32(0), size = 0;
  if (std::uint8_t s = tableSize(r.cec(), id, size); s != kCspOk) return refuse(s);
  std::vector<std::uint8_t> d;
  appendBe32(d, id);
  appendBe32(d, size);
  return ok(std::move(d));
}

// The selector back, the number of error files of that kind (1 fatal, 2
// non-fatal) waiting, two pads, their ids.
Reply errorFileList(CspRequest& r) {
  if (r.size() < 1) return refuse(kCspBadData);
  std::vector<std::uint32_t> ids = errorFiles(r.cec(), r.data()[0]);
  if (ids.size() > kMaxErrorFiles) ids.resize(kMaxErrorFiles);
  std::vector<std::uint8_t> d = {r.data()[0], static_cast<std::uint8_t>(ids.size()), 0, 0};
  for (std::uint32_t id : ids) appendBe32(d, id);
  return ok(std::move(d));
}

// ---- dispatch -------------------------------------------------------------

constexpr std::uint32_t key(std::uint8_t command, std::uint8_t resource, std::uint8_t opcode) {
  return (static_cast<std::uint32_t>(command) << 16) | (static_cast<std::uint32_t>(resource) << 8) | opcode;
}

const std::map<std::uint32_t, Operation>& operations() {
  static const std::map<std::uint32_t, Operation> table = {
      {key(1, 1, 0x02), nameAndDate},       {key(1, 1, 0x03), machineTypeModel},
      {key(1, 1, 0x04), locationCode},      {key(1, 1, 0x16), getEventNote},
      {key(2, 1, 0x16), setEventNote},      {key(1, 1, 0x17), readEventNote},
      {key(2, 1, 0x17), clearNote},         {key(1, 1, 0x46), getOrvEvent},
      {key(2, 1, 0x46), setOrvEvent},       {key(1, 1, 0x50), systemInformation},
      {key(1, 1, 0x1a), cecTimeOfDay},      {key(1, 1, 0x23), pollFrequency},
      {key(1, 1, 0x40), traceLog},          {key(2, 1, 0x47), setIplDelay},
      {key(1, 1, 0x28), scomRegisters},     {key(1, 9, 0x02), getFrameNumber},
      {key(2, 9, 0x02), setFrameNumber},    {key(1, 7, 0x18), linkInformation},
      {key(1, 7, 0x28), orvInformation},
      {key(1, 7, 0x24), adapterVpd},        {key(1, 7, 0x51), beginDownload},
      {key(1, 7, 0x52), endDownload},       {key(6, 7, 0x16), resetAdapter},
      {key(1, 7, 0x1a), receiveServicePacket}, {key(6, 7, 0x1a), sendServicePacket},
      {key(2, 7, 0x25), verifyLink},        {key(6, 7, 0x53), verifyLinkData},
      {key(1, 8, 0x1b), openRead},          {key(1, 8, 0x1c), openWrite},
      {key(1, 8, 0x19), readEntries},       {key(6, 8, 0x19), writeEntries},
      {key(6, 8, 0x1b), closeEntries},      {key(1, 8, 0x1d), fileSize},
      {key(1, 8, 0x28), errorFileList},
  };
  return table;
}

Answer cspCommand(RequestContext& ctx) {
  const std::vector<std::uint8_t>& p = ctx.payload();
  if (p.size() < kCspHeader) return Answer::error(ctx.header(), kHsErrBadFrame);
  Cec* cec = ctx.cec();
  if (!cec) return Answer::error(ctx.header(), kHsErrNoPort);
  CspRequest r(ctx, *cec);
  auto it = operations().find(key(p[5], p[6], p[7]));
  Reply reply = it == operations().end() ? refuse(kCspBadCommand) : it->second(r);
  // The request's head with the status, then the data, at most the CSP's area.
  const std::uint8_t* data = reply.echo ? p.data() + kCspHeader : reply.data.data();
  std::size_t dataLen = reply.echo ? p.size() - kCspHeader : reply.data.size();
  dataLen = std::min<std::size_t>(dataLen, kMaxCspData);
  std::vector<std::uint8_t> out(kCspHeader + dataLen);
  std::memcpy(out.data(), p.data(), kCspHeader);
  if (dataLen > 0) std::memcpy(out.data() + kCspHeader, data, dataLen);
  out[4] = reply.status;
  return Answer::good(ctx.header(), std::move(out));
}

}  // namespace

void addCspHandlers(Dispatch& table) { table.add(kMajorCsp, kMinorCspCommand, Dispatch::kAnyType, cspCommand); }

std::uint32_t adapterPortWord(const Cec& cec, unsigned chip, unsigned port) {
  const Adapter& a = cec.adapters[chip % kAdaptersPerCec];
  std::uint32_t own = adapterLocWord(cec.frame, cec.cage, chip);
  return static_cast<std::uint32_t>(macConfigA(a, port == 0 ? kRegMac0ConfigA : kRegMac1ConfigA, own) >> 20);
}

}  // namespace hwsim
