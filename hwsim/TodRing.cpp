#include "TodRing.h"

#include "ClusterModel.h"
#include "CspTables.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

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
  r.hasMaster = false;
  r.loaded = false;
}

void sync(const TodRing& r, Adapter& a) {
  a.scom[kValue] = r.time | kBit63;
  a.scom[kMasterId] = static_cast<std::uint64_t>(r.id) << kIdShift;
}

// The master's time loaded: every other working adapter follows it, and
// every one, the master too, names it in its master id.
void load(ClusterModel& m, Cec& mc, unsigned chip, std::uint64_t value) {
  TodRing& r = m.tod;
  r.loaded = true;
  r.time = value & ~kBit63;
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

struct Refused {
  std::string text;
};

std::uint64_t number(const std::string& w, std::uint64_t max) {
  const bool hex = w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
  std::size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(w, &used, hex ? 16 : 10);
  } catch (...) {
    throw Refused{"bad number \"" + w + "\""};
  }
  if (w.empty() || w[0] == '-' || used != w.size() || v > max) throw Refused{"bad number \"" + w + "\""};
  return v;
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
  const std::uint64_t v = scomAccess(a.scom, access, addr, data, mask);
  if (addr == kMasterSelect) {
    if (v & kBit63) {
      r.hasMaster = true;
      r.everMaster = true;
      r.loaded = false;
      r.frame = cec.frame;
      r.cage = cec.cage;
      r.chip = chip;
      r.id = idOf(a);
    } else {
      checkMaster(model);
    }
  } else if (addr == kValue && isMaster(r, cec, chip) && (v & kBit63)) {
    load(model, cec, chip, v);
  }
  return v;
}

bool isTodControlCommand(const std::string& word) { return word == "tod"; }

bool runTodControlCommand(ClusterModel& model, const std::string& text, std::ostream& out, std::string& error) {
  std::istringstream s(text);
  std::vector<std::string> w;
  for (std::string x; s >> x;) w.push_back(x);
  try {
    if (w.empty() || w[0] != "tod") throw Refused{"not a tod command"};
    checkMaster(model);
    const TodRing& r = model.tod;
    if (w.size() == 1) {
      if (r.hasMaster)
        out << "ring master " << r.frame << " " << r.cage << " " << r.chip << " id " << unsigned(r.id)
            << (r.loaded ? "" : " unloaded") << "\n";
      else if (r.everMaster)
        out << "ring master none lost " << unsigned(r.id) << "\n";
      else
        out << "ring master none\n";
      for (const Cec& c : model.cecs)
        for (unsigned k = 0; k < kAdaptersPerCec; ++k)
          if (c.adapters[k].present) out << line(c, k, c.adapters[k]) << "\n";
      return true;
    }
    if (w.size() < 4) throw Refused{"tod takes FRAME CAGE CHIP [time=invalid|valid] [status=V]"};
    const unsigned frame = static_cast<unsigned>(number(w[1], kMaxFrame));
    const unsigned cage = static_cast<unsigned>(number(w[2], 0xff));
    const unsigned chip = static_cast<unsigned>(number(w[3], kAdaptersPerCec - 1));
    Cec* c = model.cecAt(frame, cage);
    if (!c) throw Refused{"no CEC in frame " + w[1] + " cage " + w[2]};
    Adapter& a = c->adapters[chip];
    if (!a.present) throw Refused{"adapter " + w[3] + " is not present"};
    std::optional<bool> valid;
    std::optional<std::uint64_t> status;
    for (std::size_t i = 4; i < w.size(); ++i) {
      const std::size_t eq = w[i].find('=');
      if (eq == std::string::npos) throw Refused{"options are key=value, not \"" + w[i] + "\""};
      const std::string k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
      if (k == "time") {
        if (v != "valid" && v != "invalid") throw Refused{"time is valid or invalid"};
        valid = v == "valid";
      } else if (k == "status") {
        status = number(v, ~0ull);
      } else {
        throw Refused{"unknown option \"" + k + "\""};
      }
    }
    if (valid) {
      const std::uint64_t t = r.loaded ? r.time : reg(a, kValue) & ~kBit63;
      a.scom[kValue] = *valid ? t | kBit63 : t;
    }
    if (status) a.scom[kStatus] = *status;
    out << line(*c, chip, a) << "\n";
    return true;
  } catch (const Refused& e) {
    error = e.text;
    return false;
  }
}

}  // namespace hwsim
