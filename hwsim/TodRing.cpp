/*
 * Keeps the time-of-day ring in step with the adapters' registers as SCOM commands come in. Making
 * an adapter master records it in the ring; writing its time with bit 63 set then copies that time
 * and the master's id to the other working adapters. A master that loses power or is pulled is not
 * reported here, so the functions that use the ring call checkMaster() before relying on it.
 */
#include "TodRing.h"

#include "ClusterModel.h"
#include "CspTables.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

namespace hwsim {

namespace {

constexpr std::uint32_t kValue = 0x20000;
constexpr std::uint32_t kMasterSelect = 0x21000;
constexpr std::uint32_t kBackupEnable = 0x21010;
constexpr std::uint32_t kConfig = 0x21030;
constexpr std::uint32_t kMasterId = 0x21040;
constexpr std::uint32_t kStatus = 0x24030;
constexpr std::uint64_t kBit63 = 1ull << 63;
constexpr std::uint64_t kOscSelect = 1ull << 39;
constexpr unsigned kIdShift = 60;

// A missing register reads as 0 and is not created. That matters because todScomAccess() takes an
// absent kValue as the sign that an adapter still has to sync.
std::uint64_t reg(const Adapter& a, std::uint32_t addr) {
  auto it = a.scom.find(addr);
  return it == a.scom.end() ? 0 : it->second;
}
std::uint8_t idOf(const Adapter& a) { return static_cast<std::uint8_t>((reg(a, kConfig) >> kIdShift) & 0xf); }
bool working(const Cec& c, const Adapter& a) { return c.powered && a.present && a.functional; }

bool isMaster(const TodRing& r, const Cec& c, unsigned chip) {
  return r.hasMaster && r.frame == c.frame && r.cage == c.cage && r.chip == chip;
}

// The master is gone once its select bit is off or it cannot work; the
// others keep their time and its id.
void checkMaster(ClusterModel& m) {
  TodRing& r = m.tod;
  if (!r.hasMaster) return;
  const Cec* c = m.cecAt(r.frame, r.cage);
  if (c && r.chip < kAdaptersPerCec && working(*c, c->adapters[r.chip]) && (reg(c->adapters[r.chip], kMasterSelect) & kBit63))
    return;
  // The id stays so that listTod() can name the lost master. Clearing loaded stops adapters that
  // come back later from syncing to the old time.
  r.hasMaster = false;
  r.loaded = false;
}

void sync(const TodRing& r, Adapter& a) {
  // The ring holds its time without bit 63, so 0x1234 is stored here as 0x8000000000001234. An id
  // of 5 becomes 0x5000000000000000.
  a.scom[kValue] = r.time | kBit63;
  a.scom[kMasterId] = static_cast<std::uint64_t>(r.id) << kIdShift;
}

// The master's time loaded: every other working adapter follows it, and
// every one, the master too, names it in its master id.
void load(ClusterModel& m, Cec& mc, unsigned chip, std::uint64_t value) {
  TodRing& r = m.tod;
  r.loaded = true;
  r.time = value & ~kBit63;
  // Read again at this point, since the configuration may have been written after the adapter was
  // made master.
  r.id = idOf(mc.adapters[chip]);
  mc.adapters[chip].scom[kMasterId] = static_cast<std::uint64_t>(r.id) << kIdShift;
  for (Cec& c : m.cecs)
    for (unsigned k = 0; k < kAdaptersPerCec; ++k)
      if (working(c, c.adapters[k]) && !isMaster(r, c, k)) sync(r, c.adapters[k]);
}

std::string line(const Cec& c, unsigned chip, const Adapter& a) {
  const std::uint64_t sel = reg(a, kMasterSelect), bk = reg(a, kBackupEnable), cfg = reg(a, kConfig);
  const char* role = (sel & kBit63) ? "master" : (bk & kBit63) ? "backup" : "slave";
  char b[160];
  std::snprintf(b, sizeof b, "tod %u %u %u role %s id %u time %s follows %u osc %u status 0x%" PRIx64, c.frame, c.cage,
                chip, role, static_cast<unsigned>((cfg >> kIdShift) & 0xf),
                (reg(a, kValue) & kBit63) ? "valid" : "invalid",
                static_cast<unsigned>((reg(a, kMasterId) >> kIdShift) & 0xf), (cfg & kOscSelect) ? 1u : 0u,
                reg(a, kStatus));
  return b;
}

}  // namespace

bool isTodRegister(std::uint32_t addr) {
  return addr == kValue || addr == kMasterSelect || addr == kBackupEnable || addr == kConfig || addr == kMasterId ||
         addr == kStatus;
}

std::uint64_t todScomAccess(ClusterModel& model, Cec& cec, unsigned chip, std::uint8_t access, std::uint32_t addr,
                            std::uint64_t data, std::uint64_t mask) {
  Adapter& a = cec.adapters[chip];
  TodRing& r = model.tod;
  const bool write = access == 1 || access == 2;
  if (!isTodRegister(addr)) return scomAccess(a.scom, access, addr, data, mask);
  checkMaster(model);
  if (write && (addr == kMasterId || addr == kStatus)) return reg(a, addr);  // read only
  if (!write) {
    // An adapter back from a restart finds the ring's time on its first look.
    if ((addr == kValue || addr == kMasterId) && r.loaded && !isMaster(r, cec, chip) && !a.scom.count(kValue))
      sync(r, a);
    return reg(a, addr);
  }
  // The register is written first: the tests below need the value as it stands after masking, and
  // checkMaster() must find the select bit already cleared.
  const std::uint64_t v = scomAccess(a.scom, access, addr, data, mask);
  if (addr == kMasterSelect) {
    if (v & kBit63) {
      r.hasMaster = true;
      r.everMaster = true;
      // A new master, or the same one selected again, has to load its time anew. Until then no
      // adapter syncs from the ring.
      r.loaded = false;
      r.frame = cec.frame;
      r.cage = cec.cage;
      r.chip = chip;
      r.id = idOf(a);
    } else {
      checkMaster(model);
    }
  } else if (addr == kValue && isMaster(r, cec, chip) && (v & kBit63)) {
    // A time written without bit 63, or on an adapter that is not the master, stays in that
    // adapter's register and does not touch the ring.
    load(model, cec, chip, v);
  }
  return v;
}

void listTod(ClusterModel& model, std::ostream& out) {
  checkMaster(model);
  const TodRing& r = model.tod;
  if (r.hasMaster)
    out << "ring master " << r.frame << " " << r.cage << " " << r.chip << " id " << unsigned(r.id)
        << (r.loaded ? "" : " unloaded") << "\n";
  else if (r.everMaster)
    out << "ring master none lost " << unsigned(r.id) << "\n";
  else
    out << "ring master none\n";
  // Listing does not sync, so an adapter back from a restart shows as invalid until a SCOM read of
  // its time or master id.
  for (const Cec& c : model.cecs)
    for (unsigned k = 0; k < kAdaptersPerCec; ++k)
      if (c.adapters[k].present) out << line(c, k, c.adapters[k]) << "\n";
}

void setTod(ClusterModel& model, Cec& cec, unsigned chip, std::optional<bool> valid, std::optional<std::uint64_t> status,
            std::ostream& out) {
  checkMaster(model);
  Adapter& a = cec.adapters[chip];
  if (valid) {
    // Goes straight to the register, past load(), so marking even the master's time valid neither
    // loads the ring nor changes another adapter.
    const std::uint64_t t = model.tod.loaded ? model.tod.time : reg(a, kValue) & ~kBit63;
    a.scom[kValue] = *valid ? t | kBit63 : t;
  }
  if (status) a.scom[kStatus] = *status;
  out << line(cec, chip, a) << "\n";
}

}  // namespace hwsim
