/*
 * Keeps one process-wide table of endpoint ids behind the EP_map methods. Entering an id first
 * completes the location's network and checks the id against that network's size, then locks the
 * map, looks for a clash and writes the entry. Methods that change entries declare a counting
 * guard after the lock, so its destructor moves the counters before the mutex is released. The
 * count readers load those counters without locking.
 */
#include "EP_map.h"

#include <atomic>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "DevTrace.h"
#include "DeviceDB.h"
#include "Mutex.h"

using namespace devdb;

namespace {

struct Entry {
  loc_id_t loc;
  std::uint16_t epid = kNoEpid;
  std::uint16_t scn = kNoScn;
  bool valid = false;
};

struct Map {
  Mutex mu;
  std::vector<Entry> entries;                        // guarded by mu; in order of entry
  std::unordered_map<std::uint32_t, std::size_t> at;  // guarded by mu; frame, cage and chip -> index in entries
  std::uint16_t p1LowScn = kNoScn;                   // guarded by mu
  std::atomic<std::uint64_t> changes{0};  // one more for every change of an entry's id or validity
  std::atomic<std::uint64_t> entryChanges{0};  // the same, and every change of a connection number
};

// Counts one change of the map when it goes out of scope (declared after
// the lock, so the count moves while the lock is held).
struct Changed {
  Map& m;
  ~Changed() {
    // Runs on every return path, so a refused or fruitless call counts as well; that costs a
    // reader a needless refresh at most.
    m.changes.fetch_add(1, std::memory_order_release);
    m.entryChanges.fetch_add(1, std::memory_order_release);
  }
};

// The same for a change of connection numbers alone.
struct NumbersChanged {
  Map& m;
  ~NumbersChanged() { m.entryChanges.fetch_add(1, std::memory_order_release); }
};

// Drops the top byte, so locations that differ only there share one entry: 0x01020304 and
// 0x00020304 both give 0x00020304.
constexpr std::uint32_t deviceKey(loc_id_t l) { return l.word & 0x00ffffffu; }

Map& theMap() {
  static Map m;
  return m;
}

// The pointer leads into the vector, so it holds only under the lock and until the next append,
// erase or clear.
Entry* find(Map& m, loc_id_t loc) {
  auto it = m.at.find(deviceKey(loc));
  return it == m.at.end() ? nullptr : &m.entries[it->second];
}

// The size before the push is the new element's index. The entry comes back blank with its key
// already in place, so the caller must fill it before unlocking.
Entry* append(Map& m, loc_id_t loc) {
  m.at[deviceKey(loc)] = m.entries.size();
  m.entries.push_back(Entry{});
  return &m.entries.back();
}

// Entries not yet valid count too, so an id read back for one adapter is refused to others. The
// device itself is skipped, which lets it be entered again under its own id.
bool takenByOther(Map& m, unsigned network, std::uint16_t epid, loc_id_t self) {
  for (auto& e : m.entries)
    if (e.loc.network() == network && e.epid == epid && !e.loc.sameDevice(self)) return true;
  return false;
}

// The location with its network: as given, else from the device database.
loc_id_t withNetwork(loc_id_t loc) {
  if (loc.network() == 0) {
    loc_id_t l = loc;
    if (DeviceDB().getNetworkPlane(l) == 0) return l;
  }
  return loc;
}

}  // namespace

int EP_map::addToMap(loc_id_t loc, std::uint16_t epid, std::uint16_t scn) {
  loc = withNetwork(loc);
  if (epid >= DeviceDB().maxEndpoints(loc.network())) return kBeyondSize;
  Map& m = theMap();
  Guard lk(m.mu);
  Changed changed{m};
  // Tested before append, so a refused call leaves no blank entry behind.
  if (takenByOther(m, loc.network(), epid, loc)) return kIdTaken;
  Entry* e = find(m, loc);
  if (!e) e = append(m, loc);
  *e = Entry{loc, epid, scn, true};
  return 0;
}

int EP_map::addInfoEntries(loc_id_t loc, std::uint16_t epid) {
  loc = withNetwork(loc);
  if (epid >= DeviceDB().maxEndpoints(loc.network())) return kBeyondSize;
  Map& m = theMap();
  Guard lk(m.mu);
  Changed changed{m};
  Entry* e = find(m, loc);
  if (e && e->valid) return 0;  // already in use; the valid entry stands
  if (takenByOther(m, loc.network(), epid, loc)) return kIdTaken;
  if (!e) e = append(m, loc);
  *e = Entry{loc, epid, kNoScn, false};
  return 0;
}

int EP_map::getEPinfo(loc_id_t loc, std::uint16_t& scn, std::uint16_t& epid) {
  Map& m = theMap();
  Guard lk(m.mu);
  Entry* e = find(m, loc);
  if (!e) return kUnknown;
  scn = e->scn;
  epid = e->epid;
  return e->valid ? 0 : kInfoOnly;
}

std::uint16_t EP_map::getEPid(loc_id_t loc) {
  Map& m = theMap();
  Guard lk(m.mu);
  Entry* e = find(m, loc);
  return e ? e->epid : kNoEpid;
}

// With ids 0, 1 and 3 used and a limit of 8, wanting 3 gives 2. Nothing is reserved: another
// thread can take the id before addToMap, which then answers kIdTaken.
int EP_map::getAvailableEpid(unsigned network, std::uint16_t wanted, std::uint16_t& epid) {
  unsigned limit = DeviceDB().maxEndpoints(network);
  Map& m = theMap();
  Guard lk(m.mu);
  std::set<unsigned> used;
  for (auto& e : m.entries)
    if (e.loc.network() == network) used.insert(e.epid);
  if (wanted < limit && !used.count(wanted)) {
    epid = wanted;
    return 0;
  }
  for (unsigned id = 0; id < limit && id < kNoEpid; ++id)
    if (!used.count(id)) {
      epid = static_cast<std::uint16_t>(id);
      return 0;
    }
  epid = kNoEpid;
  return kUnknown;
}

bool EP_map::isAvailableEPid(loc_id_t loc, unsigned epid) {
  loc = withNetwork(loc);
  // Tested at full width, before the cast below could turn 65536 into 0.
  if (epid >= DeviceDB().maxEndpoints(loc.network())) return false;
  Map& m = theMap();
  Guard lk(m.mu);
  return !takenByOther(m, loc.network(), static_cast<std::uint16_t>(epid), loc);
}

int EP_map::removeLoc(loc_id_t loc) {
  Map& m = theMap();
  Guard lk(m.mu);
  Changed changed{m};
  auto it = m.at.find(deviceKey(loc));
  if (it == m.at.end()) return kUnknown;
  m.entries.erase(m.entries.begin() + static_cast<std::ptrdiff_t>(it->second));
  // The erase moved every later entry down one place, so the stored indices no longer fit and are
  // rebuilt whole.
  m.at.clear();
  for (std::size_t i = 0; i < m.entries.size(); ++i) m.at[deviceKey(m.entries[i].loc)] = i;
  return 0;
}

int EP_map::invalidateScn(unsigned network, std::uint16_t scn) {
  Map& m = theMap();
  Guard lk(m.mu);
  NumbersChanged changed{m};
  for (auto& e : m.entries)
    if (e.loc.network() == network && e.scn == scn) e.scn = kNoScn;
  return 0;
}

int EP_map::setCurrentSCN(unsigned network, std::uint16_t epid, std::uint16_t scn) {
  Map& m = theMap();
  Guard lk(m.mu);
  NumbersChanged changed{m};
  // The first match is enough, since addToMap and addInfoEntries refuse an id that another adapter
  // of the network holds.
  for (auto& e : m.entries)
    if (e.loc.network() == network && e.epid == epid) {
      e.scn = scn;
      return 0;
    }
  return kUnknown;
}

int EP_map::setP1LowScn(std::uint16_t scn) {
  Map& m = theMap();
  Guard lk(m.mu);
  m.p1LowScn = scn;
  return 0;
}

int EP_map::getEPmapping(std::list<loc_id_t>& locs, std::list<ep_map_t>& out) {
  Map& m = theMap();
  Guard lk(m.mu);
  for (loc_id_t l : locs) {
    ep_map_t x;
    x.SMAloc = l;
    // An entry not yet valid keeps the default numbers, just like an unknown location, whereas
    // getEPinfo hands out its id.
    if (Entry* e = find(m, l); e && e->valid) {
      x.ep_id = e->epid;
      x.cur_scn = e->scn;
    }
    out.push_back(x);
  }
  return 0;
}

void EP_map::PrintEPmap(std::ostream& os) {
  Map& m = theMap();
  Guard lk(m.mu);
  os << "EndPoint Map: " << m.entries.size() << " entries, plane 1 low scn " << m.p1LowScn << "\n";
  for (auto& e : m.entries)
    os << "  network " << e.loc.network() << " plane " << e.loc.plane() << " " << e.loc.str() << " chip "
       << e.loc.chip() << " epid " << e.epid << " scn " << e.scn << (e.valid ? "" : " (not yet valid)") << "\n";
}

void EP_map::PrintEPmap() {
  std::ostringstream os;
  // The lock is held only inside this call, so the trace is written after the mutex is released.
  PrintEPmap(os);
  devTrace(os.str());
}

void EP_map::clearMap() {
  Map& m = theMap();
  Guard lk(m.mu);
  // The counters go on from where they stood, so a copy taken before the clearing shows as
  // outdated.
  Changed changed{m};
  m.entries.clear();
  m.at.clear();
  m.p1LowScn = kNoScn;
}

std::uint64_t EP_map::idChangeCount() const { return theMap().changes.load(std::memory_order_acquire); }
std::uint64_t EP_map::entryChangeCount() const { return theMap().entryChanges.load(std::memory_order_acquire); }
