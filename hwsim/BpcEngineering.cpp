// BPC commands of the engineering tools: a cage's blower speeds (0x24 read,
// 0x22 set), the lock of a set speed and the supply bias mode (0xBB), the
// bias of one supply (0x20), a FRU's VPD written (0x32; 0x31 reads it back)
// and the acknowledgement of a BPC async (0x72). Entered into the BPC
// command table by addEngineeringBpcCommands; the state is the frame's
// BpcEngState (EngineeringState.h).
//
// A speed set without the lock holds a few minutes, then the blowers go
// back to their normal speed. A bias goes only with the bias mode on, and
// at most 30 % either way; leaving the mode takes the supplies back to
// nominal.

#include "BpcPayload.h"
#include "ByteOrder.h"
#include "Dispatch.h"
#include "TimeScale.h"
#include "VpdImages.h"

#include <algorithm>

namespace hwsim {

namespace {

constexpr std::uint8_t kBpcBias = 0x20;
constexpr std::uint8_t kBpcSetFans = 0x22;
constexpr std::uint8_t kBpcReadFans = 0x24;
constexpr std::uint8_t kBpcWriteEeprom = 0x32;
constexpr std::uint8_t kBpcAsyncAck = 0x72;
constexpr std::uint8_t kBpcMode = 0xBB;

constexpr std::uint8_t kSubjectBias = 0x04;
constexpr std::uint8_t kSubjectFans = 0x06;
constexpr std::uint8_t kSupply33 = 1, kSupply18 = 2;
constexpr std::uint8_t kBiasUp = 0x11, kBiasDown = 0xFF, kBiasNominal = 0x00;
constexpr int kMaxBiasTenths = 300;
constexpr std::uint16_t kMinSpeed = 500, kMaxSpeed = 6000;
constexpr std::uint8_t kAmbient = 24;  // degrees C
constexpr std::chrono::minutes kSpeedHolds{3};

Answer reply(RequestContext& ctx, std::uint8_t seq, std::uint8_t status, const std::vector<std::uint8_t>& data = {}) {
  return Answer::good(ctx.header(), bpcReply(status, seq, data));
}

bool cageKnown(RequestContext& ctx, const PowerFrame& f, unsigned cage) {
  const ClusterModel& m = ctx.model();
  return m.switchAt(f.number, cage) || m.cecAt(f.number, cage);
}

bool cagePowered(const ClusterModel& m, const PowerFrame& f, unsigned cage) {
  if (const SwitchBoard* s = m.switchAt(f.number, cage)) return s->powered;
  if (const Cec* c = m.cecAt(f.number, cage)) return c->powered;
  return false;
}

// Arguments: cage, 0x06. Data: the two blowers' speeds (16 bits each) and
// the ambient temperature.
Answer readFans(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& a) {
  if (a.size() < 2 || a[1] != kSubjectFans) return reply(ctx, seq, kBpcBadCommand);
  if (!cageKnown(ctx, f, a[0])) return reply(ctx, seq, kBpcCageNotPresent);
  const std::array<std::uint16_t, 2> speed = fanSpeeds(f.eng, a[0], cagePowered(ctx.model(), f, a[0]));
  std::vector<std::uint8_t> d;
  appendBe16(d, speed[0]);
  appendBe16(d, speed[1]);
  d.push_back(kAmbient);
  return reply(ctx, seq, kBpcGood, d);
}

// Arguments: cage, 0x06, speed (16 bits). Both blowers take it; a lock
// held before is let go.
Answer setFans(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& a) {
  if (a.size() < 4 || a[1] != kSubjectFans) return reply(ctx, seq, kBpcBadCommand);
  if (!cageKnown(ctx, f, a[0])) return reply(ctx, seq, kBpcCageNotPresent);
  const std::uint16_t speed = getBe16(&a[2]);
  if (speed < kMinSpeed || speed > kMaxSpeed) return reply(ctx, seq, kBpcBadCommand);
  CageFans& fans = f.eng.fans[a[0]];
  fans.speed = speed;
  fans.locked = false;
  fans.until = std::chrono::steady_clock::now() + tuvo::scaled(kSpeedHolds);
  return reply(ctx, seq, kBpcGood);
}

// Arguments: cage, then 0x06 (lock the speed set, else the normal one) or
// 0x04 and 1 (bias mode) or 0 (nominal, biases dropped).
Answer mode(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& a) {
  if (a.size() < 2) return reply(ctx, seq, kBpcBadCommand);
  if (!cageKnown(ctx, f, a[0])) return reply(ctx, seq, kBpcCageNotPresent);
  if (a[1] == kSubjectFans) {
    CageFans& fans = f.eng.fans[a[0]];
    const bool current = fans.speed && std::chrono::steady_clock::now() < fans.until;
    if (!current) fans.speed = kNormalFanSpeed[0];
    fans.locked = true;
    return reply(ctx, seq, kBpcGood);
  }
  if (a[1] == kSubjectBias) {
    if (a.size() < 3 || a[2] > 1) return reply(ctx, seq, kBpcBadCommand);
    CageBias& bias = f.eng.bias[a[0]];
    bias.mode = a[2] == 1;
    if (!bias.mode) bias.tenths18 = bias.tenths33 = 0;
    return reply(ctx, seq, kBpcGood);
  }
  return reply(ctx, seq, kBpcBadCommand);
}

// Arguments: cage, 0, supply (1 3.3 V, 2 1.8 V), direction (0x11 up, 0xFF
// down, 0 nominal), tenths of a percent (16 bits).
Answer bias(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& a) {
  if (a.size() < 6) return reply(ctx, seq, kBpcBadCommand);
  if (!cageKnown(ctx, f, a[0])) return reply(ctx, seq, kBpcCageNotPresent);
  const std::uint8_t supply = a[2], direction = a[3];
  const int tenths = getBe16(&a[4]);
  if (supply != kSupply18 && supply != kSupply33) return reply(ctx, seq, kBpcBadCommand);
  if (direction != kBiasUp && direction != kBiasDown && direction != kBiasNominal) return reply(ctx, seq, kBpcBadCommand);
  if (tenths > kMaxBiasTenths || (direction == kBiasNominal && tenths != 0)) return reply(ctx, seq, kBpcBadCommand);
  CageBias& b = f.eng.bias[a[0]];
  const int value = direction == kBiasDown ? -tenths : direction == kBiasUp ? tenths : 0;
  if (value != 0 && !b.mode) return reply(ctx, seq, kBpcBadCommand);  // bias mode first
  (supply == kSupply18 ? b.tenths18 : b.tenths33) = value;
  return reply(ctx, seq, kBpcGood);
}

// Arguments: cage, FRU id, offset, then the bytes; they replace the image
// from the offset on (the image read through that BPA port, for the BPA's
// own FRUs).
Answer writeEeprom(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& a) {
  if (a.size() < 4) return reply(ctx, seq, kBpcBadCommand);
  Fru* u = nullptr;
  for (Fru& x : f.frus)
    if (x.cage == a[0] && x.id == a[1]) u = &x;
  if (!u || !vpdFruPresent(ctx.model(), f, *u)) return reply(ctx, seq, kBpcFruNotPresent);
  const std::size_t offset = a[2];
  const std::size_t count = a.size() - 3;
  if (offset + count > kEepromSize) return reply(ctx, seq, kBpcOutOfVpdRange);
  unsigned bpa = 0;
  for (unsigned i = 0; i < f.bpas.size(); ++i)
    if (f.bpas[i].vport == ctx.header().vport) bpa = i;
  std::vector<std::uint8_t> img = fruImage(f, *u, bpa);
  img.resize(std::max(img.size(), offset + count), 0);
  std::copy(a.begin() + 3, a.end(), img.begin() + static_cast<std::ptrdiff_t>(offset));
  const bool second = bpa == 1 && u->cage == kBpcCage;
  (second ? u->eeprom2 : u->eeprom) = img;
  (second ? u->mark2 : u->mark) = VpdMark::Good;  // the image is now as written
  return reply(ctx, seq, kBpcGood);
}

// Argument: the async number acknowledged.
Answer asyncAck(RequestContext& ctx, PowerFrame& f, std::uint8_t seq, const std::vector<std::uint8_t>& a) {
  if (a.empty()) return reply(ctx, seq, kBpcBadCommand);
  ++f.eng.asyncAcks[a[0]];
  return reply(ctx, seq, kBpcGood);
}

}  // namespace

void addEngineeringBpcCommands(BpcTable& table) {
  table[kBpcReadFans] = readFans;
  table[kBpcSetFans] = setFans;
  table[kBpcMode] = mode;
  table[kBpcBias] = bias;
  table[kBpcWriteEeprom] = writeEeprom;
  table[kBpcAsyncAck] = asyncAck;
}

}  // namespace hwsim
