/*
 * Keeps the switch chips, adapters, link ends and networks of the machine in one process-wide set
 * of tables and answers questions about them. Records are read under a shared lock and changed
 * under an exclusive one, taken by the methods themselves before they work through internal
 * helpers. The lock is not recursive, so a method that holds it must not call another that takes
 * it. Network and plane of a device need not be recorded: they are then worked out at each query
 * from its physical plane and the network definitions. A description file is parsed first and then
 * loaded through the same methods.
 */
#include "DeviceDB.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <ranges>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <utility>

#include "CECdb.h"
#include "DevTrace.h"
#include "QelEnv.h"
#include "QelFile.h"

using namespace devdb;

std::atomic<bool> DeviceDB::db_ready{false};
// Set by setAllScns to the first connection number of network 1's plane 1, or to kNoScn when the
// size of that network isn't known.
std::atomic<std::uint16_t> DeviceDB::p1_low_scn{kNoScn};
// The four counts follow the tables: creating adds to them, deleting and clearing count again. As
// atomics they can be read without the table lock, each on its own and not as a matching set.
std::atomic<std::int32_t> DeviceDB::num_sw{0};
std::atomic<std::int32_t> DeviceDB::num_sma{0};
// Link ends, cabled or not: a new switch chip adds eight, a new adapter two.
std::atomic<std::int32_t> DeviceDB::num_sw_links{0};
std::atomic<std::int32_t> DeviceDB::num_sma_links{0};

namespace {

constexpr unsigned kChipsPerBoard = 8;
constexpr unsigned kPortsPerChip = 8;
constexpr unsigned kPortsPerAdapter = 2;
constexpr unsigned kFirstEnableReg = 0x23;  // 0x23-0x28: port error enables
constexpr unsigned kLastEnableReg = 0x28;
constexpr unsigned kChipEnableReg = 0x29;

// Devices are keyed by frame, cage and chip only.
constexpr std::uint32_t devKey(loc_id_t l) { return l.word & 0x00ffffffu; }
using LinkKey = std::pair<std::uint32_t, std::uint32_t>;

bool isSwitchType(unsigned t) { return t == NSB || t == ISB; }

// Empty: all zero, the type field not counted when it reads SMA.
bool isEmptyLoc(loc_id_t l) {
  // Works on a copy, so the caller's location keeps its type. An adapter at frame 0, cage 0, chip
  // 0 with no network therefore reads as empty.
  loc_id_t c = l;
  if (c.type() == SMA) c.setType(0);
  return c.word == 0;
}

// A device with what its public entry doesn't show. scratchSet tells whether scratch data was ever
// stored. enableRegs keeps the raw registers because a link's mask draws bits from all six, while
// they arrive one at a time.
struct DevRec {
  DeviceTblEntry e;
  bool scratchSet = false;
  std::array<std::uint32_t, 6> enableRegs{};  // 0x23-0x28 as last recorded
};

// Physical planes of one network: plane_a serves its plane 0 and plane_b its plane 1.
// num_endpoints is the size of one plane, and 0 means that it isn't known here.
struct NetDef {
  int num_planes = 0;
  int plane_a = 0;
  int plane_b = 0;
  int num_endpoints = 0;
};

struct Tables {
  std::shared_mutex mu;
  std::map<std::uint32_t, DevRec> devices;  // guarded by mu; ordered by frame, cage, chip
  std::map<LinkKey, LinkTblEntry> links;     // guarded by mu
  std::map<int, NetDef> networks;           // guarded by mu; physical planes of each network
  // Size records by network and plane. They are searched before `networks` when a size is asked
  // for.
  std::vector<NetworkTblEntry> networkTable;  // guarded by mu
  // One more for every exclusive hold that may have changed the devices,
  // links, neighbours, networks or planes (see linkChangeCount).
  std::atomic<std::uint64_t> linkChanges{0};
  // One more for every exclusive hold that may have changed a status, an
  // endpoint id or the wiring (see statusChangeCount).
  std::atomic<std::uint64_t> statusChanges{0};
  // One more for every exclusive hold that may have changed what the device
  // and link listings answer (see listChangeCount).
  std::atomic<std::uint64_t> listChanges{0};
};

// The exclusive hold of the tables: every change of them goes under one.
// A WriteLock counts as a change of the wiring for the readers that keep
// copies of it; a StateLock is for the setters of statuses, reporting
// masks, scratch data, endpoint ids and route flags, which no such copy
// holds. A StateLock of a status or endpoint id setter, and every
// WriteLock, counts for statusChangeCount.
class WriteLock {
 public:
  explicit WriteLock(Tables& t, bool wiring = true, bool status = true)
      : t_(t), wiring_(wiring), status_(status), lk_(t.mu) {}
  // The body runs before lk_ is destroyed, so the counters go up while the tables are still held,
  // and a reader that gets the lock next already finds the new count. They go up even when the
  // hold ended in an error and changed nothing, which costs such a reader no more than a needless
  // fresh copy.
  ~WriteLock() {
    if (wiring_) t_.linkChanges.fetch_add(1, std::memory_order_release);
    if (wiring_ || status_) t_.statusChanges.fetch_add(1, std::memory_order_release);
    if (wiring_ || status_ || lists_) t_.listChanges.fetch_add(1, std::memory_order_release);
  }
  // The hold changes what a listing may answer (an expected neighbour).
  void countForLists() { lists_ = true; }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  Tables& t_;
  bool wiring_;
  bool status_;
  bool lists_ = false;
  std::unique_lock<std::shared_mutex> lk_;
};

// With `status` false this moves no counter at all, unless countForLists is called.
struct StateLock : WriteLock {
  // `status`: the hold may change a status or an endpoint id.
  explicit StateLock(Tables& t, bool status = false) : WriteLock(t, false, status) {}
};

// One set of tables for the whole process, shared by every DeviceDB object. It is built on first
// use, which C++ does once even when threads race for it.
Tables& tables() {
  static Tables t;
  return t;
}

// ---- helpers; the caller holds the lock -------------------------------

DevRec* findDev(Tables& t, loc_id_t l) {
  // The pointer is good only while the lock is held. Holders of a shared lock get a writable
  // pointer too and must only read through it.
  auto it = t.devices.find(devKey(l));
  return it == t.devices.end() ? nullptr : &it->second;
}

LinkTblEntry* findLink(Tables& t, loc_id_t l, unsigned port) {
  // Type, network and plane in `l` don't matter, as devKey drops them. A location filled in by
  // withNet finds the same link as the stored one.
  auto it = t.links.find({devKey(l), port});
  return it == t.links.end() ? nullptr : &it->second;
}

// Walks both tables in full, so it is kept for deleting and clearing, where one call may drop a
// device together with several links.
void recount(Tables& t) {
  std::int32_t sw = 0, sma = 0, swl = 0, smal = 0;
  for (auto& [k, d] : t.devices) (d.e.loc_id.type() == SMA ? sma : sw)++;
  for (auto& [k, l] : t.links) (l.lnk_id.loc_id.type() == SMA ? smal : swl)++;
  DeviceDB::num_sw = sw;
  DeviceDB::num_sma = sma;
  DeviceDB::num_sw_links = swl;
  DeviceDB::num_sma_links = smal;
}

// Physical plane of a device: a switch chip's own, an adapter's from its
// switch link (the link's recorded plane, else the switch end's).
unsigned physPlane(Tables& t, const DevRec& d) {
  if (d.e.loc_id.type() != SMA) return d.e.plane_id;
  // A plane set on the adapter itself goes before anything its wiring says; 0 means none is set.
  if (d.e.plane_id) return d.e.plane_id;
  LinkTblEntry* l = findLink(t, d.e.loc_id, 0);
  if (!l) return 0;
  if (l->plane_id) return l->plane_id;
  if (isEmptyLoc(l->neighbor_id.loc_id)) return 0;
  DevRec* n = findDev(t, l->neighbor_id.loc_id);
  // Two adapters cabled to each other have no switch to take a plane from, so the answer is 0, no
  // plane known.
  return (n && n->e.loc_id.type() != SMA) ? n->e.plane_id : 0;
}

// Network and plane of a device: recorded ones first, else by the network
// that holds its physical plane.
bool resolveNet(Tables& t, const DevRec& d, unsigned& net, unsigned& plane) {
  if (d.e.loc_id.network() != 0) {
    net = d.e.loc_id.network();
    plane = d.e.loc_id.plane();
    return true;
  }
  unsigned p = physPlane(t, d);
  if (p == 0) return false;
  // With network 1 defined on physical planes 3 and 5, a chip on plane 5 resolves to network 1,
  // plane 1. The map runs by rising id, so when two networks name the same plane the lower id gets
  // it.
  for (auto& [id, n] : t.networks) {
    if (n.plane_a == static_cast<int>(p)) {
      net = id;
      plane = 0;
      return true;
    }
    if (n.num_planes > 1 && n.plane_b == static_cast<int>(p)) {
      net = id;
      plane = 1;
      return true;
    }
  }
  return false;
}

// Returns a copy of the stored location with network and plane as they resolve now. When they
// don't resolve, the stored bits stay.
loc_id_t withNet(Tables& t, const DevRec& d) {
  loc_id_t l = d.e.loc_id;
  unsigned net = 0, plane = 0;
  if (resolveNet(t, d, net, plane)) {
    l.setNetwork(net);
    l.setPlane(plane);
  }
  return l;
}

// Known means defined by setNetworkPlane or listed in the network table. The listings use this to
// tell an unknown network from one that has no members.
bool knownNetwork(Tables& t, int net) {
  if (net <= 0) return false;
  if (t.networks.count(net)) return true;
  return std::any_of(t.networkTable.begin(), t.networkTable.end(),
                     [&](const NetworkTblEntry& e) { return static_cast<int>(e.network_id) == net; });
}

bool inNetwork(Tables& t, const DevRec& d, int net) {
  unsigned n = 0, p = 0;
  return resolveNet(t, d, n, p) && static_cast<int>(n) == net;
}

bool logicalTopo(Tables& t, int net, int plane, topo_t& out) {
  for (auto& e : t.networkTable) {
    if (static_cast<int>(e.network_id) == net && static_cast<int>(e.plane_id) == plane) {
      out = e.logical;
      return true;
    }
  }
  // No table record, so the size comes from the definition: no ISBs and one NSB per 16 endpoints.
  // 128 endpoints make 8 NSBs.
  auto it = t.networks.find(net);
  if (it != t.networks.end() && plane >= 0 && plane < it->second.num_planes && it->second.num_endpoints > 0) {
    out = topo_t{0, static_cast<std::uint32_t>(it->second.num_endpoints / 16),
                 static_cast<std::uint32_t>(it->second.num_endpoints)};
    return true;
  }
  return false;
}

// Connection number of the switch node port that an adapter's port 0
// reaches: plane offset, then 16 per NSB, 4 per end chip (4-7), the port
// (0-3). NSBs are numbered after the plane's ISBs.
std::uint16_t scnOf(Tables& t, const DevRec& adapter) {
  LinkTblEntry* l = findLink(t, adapter.e.loc_id, 0);
  if (!l || isEmptyLoc(l->neighbor_id.loc_id)) return kNoScn;
  DevRec* sw = findDev(t, l->neighbor_id.loc_id);
  if (!sw || sw->e.loc_id.type() == SMA) return kNoScn;
  unsigned chip = sw->e.loc_id.chip(), port = l->neighbor_id.port;
  // Connection numbers exist only for ports 0-3 of chips 4-7. Board number 0 means the board was
  // not numbered, so its place in the plane is unknown.
  if (chip < 4 || chip > 7 || port > 3 || sw->e.switch_board == 0) return kNoScn;
  unsigned net = 0, plane = 0;
  if (!resolveNet(t, *sw, net, plane)) return kNoScn;
  topo_t topo;
  // The size of plane 0 is used for both planes, so the numbers of plane 1 follow directly on
  // those of plane 0.
  if (!logicalTopo(t, net, 0, topo) || topo.num_NSBs == 0) return kNoScn;
  if (sw->e.switch_board <= topo.num_ISBs) return kNoScn;
  // With 2 ISBs in the plane, board 3 is the first NSB and gets index 0.
  unsigned board = sw->e.switch_board - topo.num_ISBs - 1;
  if (board >= topo.num_NSBs) return kNoScn;
  // Example with 4 NSBs and no ISBs: plane 1, board 3, chip 6, port 2 gives 64 + 32 + 8 + 2 = 106.
  return static_cast<std::uint16_t>(plane * 16 * topo.num_NSBs + board * 16 + (chip - 4) * 4 + port);
}

// One record added: its count goes up (creating records need not recount
// the whole tables).
void countDevice(const loc_id_t& l) { ++(l.type() == SMA ? DeviceDB::num_sma : DeviceDB::num_sw); }
void countLink(const loc_id_t& l) { ++(l.type() == SMA ? DeviceDB::num_sma_links : DeviceDB::num_sw_links); }

// Copies the status to those link ends of the device that are held. The far ends of its cables
// keep theirs.
void setDeviceAndLinks(Tables& t, DevRec& d, status_t st) {
  d.e.status = st;
  unsigned ports = d.e.loc_id.type() == SMA ? kPortsPerAdapter : kPortsPerChip;
  for (unsigned p = 0; p < ports; ++p)
    if (LinkTblEntry* l = findLink(t, d.e.loc_id, p)) l->status = st;
}

// Sets every device that `pick` accepts, with its links; 0, or -1 when none
// was picked. Takes the lock.
template <class Pick>
int setStatusesWhere(status_t st, Pick pick) {
  Tables& t = tables();
  StateLock lk(t, true);
  int n = 0;
  // `pick` runs under the exclusive lock, so it must not call a method that locks. It sees the
  // location as stored, without a resolved network.
  for (auto& [k, d] : t.devices) {
    if (!pick(d.e.loc_id)) continue;
    setDeviceAndLinks(t, d, st);
    ++n;
  }
  return n ? 0 : -1;
}

// The devices of one frame and cage (chips 0-15), in chip order.
std::ranges::subrange<std::map<std::uint32_t, DevRec>::iterator> cageDevices(Tables& t, unsigned frame,
                                                                               unsigned cage) {
  // The chip is the low four bits of the key, so a cage covers lo to lo + 15 and the range ends
  // before lo + 16. The iterators are good only while the caller holds the lock.
  std::uint32_t lo = devKey(loc_id_t::make(frame, cage, 0));
  return {t.devices.lower_bound(lo), t.devices.lower_bound(lo + 16)};
}

void storeNeighbor(Tables& t, LinkTblEntry& l, loc_id_t nbr, unsigned nbr_port) {
  // The type comes from the neighbour's own record when there is one, since the miswire check and
  // the summary read this stored type to tell adapters from switches. An unknown neighbour keeps
  // the type it came with.
  if (!isEmptyLoc(nbr))
    if (DevRec* n = findDev(t, nbr)) nbr.setType(n->e.loc_id.type());
  l.neighbor_id.loc_id = nbr;
  l.neighbor_id.port = nbr_port;
}

std::string locText(loc_id_t l) {
  char b[64];
  std::snprintf(b, sizeof b, "n%u p%u t%u f%u-%u c%u", l.network(), l.plane(), l.type(), l.frame(), l.cage(),
                l.chip());
  return b;
}

// Replaces the file `path` (folders made as needed) by `text`; 0, or -1
// when it can't be written (the old file then stays whole).
int writeTextFile(const std::string& path, const std::string& text) {
  qel::makeParentDirs(path);
  return qel::replaceFile(path, text, 0644) == 0 ? 0 : -1;
}

}  // namespace

// ---- building -----------------------------------------------------------

void DeviceDB::clearTables() {
  // All four tables go in one hold, so no reader sees links whose devices are already gone.
  Tables& t = tables();
  WriteLock lk(t);
  t.devices.clear();
  t.links.clear();
  t.networks.clear();
  t.networkTable.clear();
  recount(t);
}

int DeviceDB::createDeviceAndLinkEntries(unsigned frame, unsigned cage, unsigned) {
  // The 24-bit key has 12 bits for the frame, 8 for the cage and 4 for the chip; larger values
  // have no room in it.
  if (frame > 0xfff || cage > 0xff) return -1;
  Tables& t = tables();
  WriteLock lk(t);
  // Records already held are kept as they are, so a repeated call fills in only what is absent.
  for (unsigned c = 0; c < kChipsPerBoard; ++c) {
    loc_id_t l = loc_id_t::make(frame, cage, c, NSB);
    DevRec* d = findDev(t, l);
    if (!d) {
      DevRec r;
      r.e.loc_id = l;
      d = &t.devices.emplace(devKey(l), r).first->second;
      countDevice(l);
    }
    for (unsigned p = 0; p < kPortsPerChip; ++p) {
      if (findLink(t, l, p)) continue;
      LinkTblEntry e;
      e.lnk_id = {d->e.loc_id, p};
      // A new link end takes the board number and plane of its chip, so an end created again after
      // a deletion matches its neighbours on the chip.
      e.switch_board = d->e.switch_board;
      e.plane_id = d->e.plane_id;
      t.links.emplace(LinkKey{devKey(l), p}, e);
      countLink(e.lnk_id.loc_id);
    }
  }
  return 0;
}

int DeviceDB::createSMAEntries(loc_id_t loc) {
  loc.setType(SMA);
  // Network and plane are cleared so that resolveNet finds them by the wiring. A network left in
  // here would count as recorded and win over it.
  loc.setNetwork(0);
  loc.setPlane(0);
  Tables& t = tables();
  WriteLock lk(t);
  if (DevRec* d = findDev(t, loc); d && d->e.loc_id.type() != SMA) return -1;  // a switch chip is there
  if (!findDev(t, loc)) {
    DevRec r;
    r.e.loc_id = loc;
    t.devices.emplace(devKey(loc), r);
    countDevice(loc);
  }
  for (unsigned p = 0; p < kPortsPerAdapter; ++p) {
    if (findLink(t, loc, p)) continue;
    LinkTblEntry e;
    e.lnk_id = {loc, p};
    t.links.emplace(LinkKey{devKey(loc), p}, e);
    countLink(loc);
  }
  return 0;
}

int DeviceDB::createNetworkEntry(const NetworkTblEntry& entry) {
  Tables& t = tables();
  WriteLock lk(t);
  // Network and plane together name a record, so a second entry for the same pair replaces the
  // first.
  for (auto& e : t.networkTable) {
    if (e.network_id == entry.network_id && e.plane_id == entry.plane_id) {
      e = entry;
      return 0;
    }
  }
  t.networkTable.push_back(entry);
  return 0;
}

int DeviceDB::refreshNetworkTable(std::list<NetworkTblEntry> entries) {
  Tables& t = tables();
  WriteLock lk(t);
  // Replaces the whole list and leaves the definitions in `networks` alone. If the new list
  // repeats a network and plane, logicalTopo takes the first match.
  t.networkTable.assign(entries.begin(), entries.end());
  return 0;
}

int DeviceDB::deleteRecords(loc_id_t& loc) {
  Tables& t = tables();
  WriteLock lk(t);
  if (!t.devices.erase(devKey(loc))) return kNotFound;
  // Links sort by device key and then port, so all ports of the device lie from (key, 0) up to
  // (key + 1, 0). Ends elsewhere that name this device as their neighbour are left as they are.
  auto first = t.links.lower_bound({devKey(loc), 0});
  auto last = t.links.lower_bound({devKey(loc) + 1, 0});
  t.links.erase(first, last);
  recount(t);
  return 0;
}

int DeviceDB::deleteRecords(loc_id_t& loc, unsigned port) {
  Tables& t = tables();
  WriteLock lk(t);
  // Removes this one end; the device and the far end of the cable stay.
  if (!t.links.erase({devKey(loc), port})) return kNotFound;
  recount(t);
  return 0;
}

// ---- existence and kinds ------------------------------------------------

int DeviceDB::DeviceExists(loc_id_t& loc) { return DeviceChipExists(loc); }

// Returns true when present, unlike the overload for a location, which returns 0 for that. One
// chip in the cage is enough, switch or adapter.
bool DeviceDB::DeviceExists(unsigned frame, unsigned cage) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  return !cageDevices(t, frame, cage).empty();
}

int DeviceDB::DeviceChipExists(loc_id_t& loc) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  return findDev(t, loc) ? 0 : kNotFound;
}

int DeviceDB::DeviceLinkExists(loc_id_t& loc, unsigned port) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  return findLink(t, loc, port) ? 0 : kNotFound;
}

int DeviceDB::getDevType(loc_id_t& loc) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  DevRec* d = findDev(t, loc);
  if (!d) return kNotFound;
  // Only the type in the caller's location is filled in; on kNotFound the location stays as
  // passed.
  loc.setType(d->e.loc_id.type());
  return 0;
}

std::uint8_t DeviceDB::getRiserType(loc_id_t& loc, unsigned port) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  LinkTblEntry* l = findLink(t, loc, port);
  // 0 stands both for a port with no riser and for a link end that isn't held.
  return l ? l->riser_type : 0;
}

int DeviceDB::setRiserType(loc_id_t& loc, unsigned port, std::uint8_t type) {
  Tables& t = tables();
  StateLock lk(t);
  LinkTblEntry* l = findLink(t, loc, port);
  if (!l) return -1;
  l->riser_type = type;
  return 0;
}

unsigned DeviceDB::getRiserId(unsigned chip, unsigned port) {
  // Riser of ports 0 and 1 of each chip; ports 2 and 3 sit on the one below.
  static constexpr unsigned kRiser[kChipsPerBoard] = {10, 6, 14, 2, 16, 4, 12, 8};
  // Chip 2, for example, has riser 14 for ports 0 and 1 and riser 13 for ports 2 and 3. The
  // answers run over 1 to 16, which leaves 0 for a chip or port that has none.
  if (chip >= kChipsPerBoard || port > 3) return 0;
  return port < 2 ? kRiser[chip] : kRiser[chip] - 1;
}

const char* DeviceDB::riserString(std::uint8_t type) {
  switch (type) {
    case 0: return "no riser";
    case 1: return "optical riser";
    case 2: return "riser type 2";
    case 3: return "wrap riser";
    case 4: return "riser type 4";
    case 5: return "riser type 5";
    case 128: return "bad riser";
    default: return "unknown riser";
  }
}

// Type and board number are held twice, in the chip and in each of its link ends, so both change
// in one hold. Neighbour fields elsewhere keep the type they were stored with, which is why
// buildFromFile numbers boards before it links them.
int DeviceDB::setTypeSwitch(unsigned frame, std::uint16_t cage, std::uint8_t type, std::uint16_t switch_num) {
  if (!isSwitchType(type)) return -1;
  Tables& t = tables();
  WriteLock lk(t);
  int found = 0;
  for (unsigned c = 0; c < kChipsPerBoard; ++c) {
    loc_id_t l = loc_id_t::make(frame, cage, c);
    DevRec* d = findDev(t, l);
    if (!d || d->e.loc_id.type() == SMA) continue;
    ++found;
    d->e.loc_id.setType(type);
    d->e.switch_board = switch_num;
    for (unsigned p = 0; p < kPortsPerChip; ++p) {
      if (LinkTblEntry* k = findLink(t, l, p)) {
        k->lnk_id.loc_id.setType(type);
        k->switch_board = switch_num;
      }
    }
  }
  return found ? 0 : -1;
}

// A reader that keeps a copy must read the count before it takes the copy. A change in between
// then leaves the count different and the copy is taken anew; read afterwards, the count would
// hide that change.
std::uint64_t DeviceDB::linkChangeCount() const { return tables().linkChanges.load(std::memory_order_acquire); }
std::uint64_t DeviceDB::listChangeCount() const { return tables().listChanges.load(std::memory_order_acquire); }
std::uint64_t DeviceDB::statusChangeCount() const {
  return tables().statusChanges.load(std::memory_order_acquire);
}

// ---- statuses -----------------------------------------------------------

status_t DeviceDB::getStatus(loc_id_t& loc) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  DevRec* d = findDev(t, loc);
  return d ? d->e.status : UNKNOWN_DEVICE;
}

status_t DeviceDB::getStatus(loc_id_t& loc, unsigned port) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  LinkTblEntry* l = findLink(t, loc, port);
  return l ? l->status : UNKNOWN_DEVICE;
}

int DeviceDB::setStatus(loc_id_t& loc, status_t st) {
  Tables& t = tables();
  StateLock lk(t, true);
  DevRec* d = findDev(t, loc);
  if (!d) return -1;
  // Only the chip's own status; its link ends keep theirs, unlike in setStatuses.
  d->e.status = st;
  return 0;
}

int DeviceDB::setStatus(loc_id_t& loc, unsigned port, status_t st) {
  Tables& t = tables();
  StateLock lk(t, true);
  LinkTblEntry* l = findLink(t, loc, port);
  if (!l) return -1;
  l->status = st;
  return 0;
}

int DeviceDB::setStatuses(loc_id_t& loc, status_t st) {
  unsigned ty = loc.type();
  // These types stand for a whole cage, so every device in it is set. The branch comes before the
  // lock because the other overload takes the lock itself.
  if (ty == BPA || ty == DCA || ty == CHASSIS || ty == BOARD || ty == RISER)
    return setStatuses(static_cast<int>(loc.frame()), static_cast<int>(loc.cage()), st);
  Tables& t = tables();
  StateLock lk(t, true);
  DevRec* d = findDev(t, loc);
  if (!d) return -1;
  setDeviceAndLinks(t, *d, st);
  return 0;
}

int DeviceDB::setStatuses(int frame, int cage, status_t st) {
  return setStatusesWhere(st, [&](loc_id_t l) {
    return static_cast<int>(l.frame()) == frame && static_cast<int>(l.cage()) == cage;
  });
}

int DeviceDB::setAllStatus(status_t st) {
  Tables& t = tables();
  StateLock lk(t, true);
  // An empty database counts as success here, where the frame and cage setters return -1 when they
  // find nothing.
  for (auto& [k, d] : t.devices) d.e.status = st;
  for (auto& [k, l] : t.links) l.status = st;
  return 0;
}

int DeviceDB::setFrameStatuses(int frame, status_t st, unsigned) {
  // Covers all cages of the frame; the last argument has no effect.
  return setStatusesWhere(st, [&](loc_id_t l) { return static_cast<int>(l.frame()) == frame; });
}

const char* DeviceDB::statString(status_t st) {
  // There is no default case, so a compiler can warn when a status is added without its name. A
  // number outside the enum drops out to INVALID_STATUS.
  switch (st) {
    case NO_STATUS: return "NO_STATUS";
    case UNKNOWN: return "UNKNOWN";
    case POWERED_OFF: return "POWERED_OFF";
    case POWERED_ON: return "POWERED_ON";
    case RCVR_GOOD: return "RCVR_GOOD";
    case TIMING: return "TIMING";
    case INITIALIZED: return "INITIALIZED";
    case INITIALIZATION_FAILED: return "INITIALIZATION_FAILED";
    case BAD_LOCATION_ID: return "BAD_LOCATION_ID";
    case UNKNOWN_NEIGHBOR: return "UNKNOWN_NEIGHBOR";
    case PROBABLY_DISABLED: return "PROBABLY_DISABLED";
    case KNOWN_DISABLED: return "KNOWN_DISABLED";
    case ERROR_DISABLED: return "ERROR_DISABLED";
    case MISWIRED: return "MISWIRED";
    case DIAGNOSTIC: return "DIAGNOSTIC";
    case WRAPPED: return "WRAPPED";
    case UNREACHABLE_ON_SERVICE_NETWORK: return "UNREACHABLE_ON_SERVICE_NETWORK";
    case BAD_SMA: return "BAD_SMA";
    case ERROR_THRESHOLD_REACHED: return "ERROR_THRESHOLD_REACHED";
    case UNFENCE_FAILED: return "UNFENCE_FAILED";
    case NO_RISER: return "NO_RISER";
    case UNKNOWN_DEVICE: return "UNKNOWN_DEVICE";
  }
  return "INVALID_STATUS";
}

int DeviceDB::setSwitchDiagState(loc_id_t& loc, std::uint16_t state) {
  Tables& t = tables();
  StateLock lk(t);
  DevRec* d = findDev(t, loc);
  if (!d) return -1;
  d->e.diag_stat = state;
  return 0;
}

int DeviceDB::updateChipReporting(loc_id_t& loc, std::uint32_t value) {
  Tables& t = tables();
  StateLock lk(t);
  DevRec* d = findDev(t, loc);
  if (!d || d->e.loc_id.type() == SMA) return -1;
  d->e.chip_reporting_mask = value;
  return 0;
}

int DeviceDB::updateLinkReporting(loc_id_t& loc, const tqx_register_t& reg) {
  // The chip-wide register is passed on before the lock is taken, as updateChipReporting takes it
  // itself.
  if (reg.addr == kChipEnableReg) return updateChipReporting(loc, reg.value);
  if (reg.addr < kFirstEnableReg || reg.addr > kLastEnableReg) return -1;
  Tables& t = tables();
  StateLock lk(t);
  DevRec* d = findDev(t, loc);
  if (!d || d->e.loc_id.type() == SMA) return -1;
  // Kept raw, because the masks below are rebuilt from all six registers and the five not written
  // now must still count.
  d->enableRegs[reg.addr - kFirstEnableReg] = reg.value;
  // Error row r of port p: register 0x23 + r/4, byte r%4 (byte 0 = bits
  // 31..24), bit 7 of the byte = port 0.
  for (unsigned p = 0; p < kPortsPerChip; ++p) {
    LinkTblEntry* l = findLink(t, loc, p);
    if (!l) continue;
    std::uint32_t mask = 0;
    for (unsigned r = 0; r < 24; ++r) {
      // Example: register 0x24 with value 0x00400000 is index 1, and its byte 1 is row 5. That
      // byte reads 0x40, bit 6, which is port 1, so port 1 gets bit 5 in its mask, 0x20.
      std::uint32_t byte = (d->enableRegs[r / 4] >> (24 - 8 * (r % 4))) & 0xffu;
      if ((byte >> (7 - p)) & 1u) mask |= 1u << r;
    }
    l->link_reporting_mask = mask;
  }
  return 0;
}

// ---- entries and neighbours ------------------------------------------------

int DeviceDB::getDeviceEntry(loc_id_t& loc, DeviceTblEntry& entry) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  DevRec* d = findDev(t, loc);
  if (!d) return kNotFound;
  entry = d->e;
  // The copy gets network and plane as they resolve now; the stored record may have none.
  entry.loc_id = withNet(t, *d);
  return 0;
}

int DeviceDB::getLinkEntry(loc_id_t& loc, unsigned port, LinkTblEntry& entry) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  LinkTblEntry* l = findLink(t, loc, port);
  if (!l) return kNotFound;
  entry = *l;
  // Taken from the device record, so the link end shows the same type, network and plane as
  // getDeviceEntry does.
  if (DevRec* d = findDev(t, loc)) entry.lnk_id.loc_id = withNet(t, *d);
  return 0;
}

namespace {
// One neighbour field of a link end (the cabled or the expected one).
int readNeighbor(loc_id_t loc, unsigned port, lnk_id_t LinkTblEntry::*field, loc_id_t& nbr, unsigned& nbr_port) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  LinkTblEntry* l = findLink(t, loc, port);
  if (!l) return DeviceDB::kNotFound;
  // Given as stored, with no lookup of the neighbour's present network. An end that has no such
  // neighbour gives an empty location and still returns 0.
  nbr = (l->*field).loc_id;
  nbr_port = (l->*field).port;
  return 0;
}
}  // namespace

int DeviceDB::getNeighbor(loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned& nbr_port) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  LinkTblEntry* l = findLink(t, loc, port);
  if (!l) return kNotFound;
  nbr = l->neighbor_id.loc_id;
  nbr_port = l->neighbor_id.port;
  // The neighbour's network and plane as they stand now, not as linked.
  unsigned net = 0, plane = 0;
  // An empty or unknown neighbour gets network 0 and plane 0, and the call still returns 0. Test
  // the location itself to learn whether the port is cabled.
  DevRec* d = isEmptyLoc(nbr) ? nullptr : findDev(t, nbr);
  if (!d || !resolveNet(t, *d, net, plane)) net = plane = 0;
  nbr.setNetwork(net);
  nbr.setPlane(plane);
  return 0;
}

int DeviceDB::setNeighbor(loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned nbr_port) {
  Tables& t = tables();
  WriteLock lk(t);
  LinkTblEntry* l = findLink(t, loc, port);
  if (!l) return -1;
  // Writes this end only; linkNeighbors writes both.
  storeNeighbor(t, *l, nbr, nbr_port);
  return 0;
}

int DeviceDB::linkNeighbors(loc_id_t& a, unsigned port_a, loc_id_t& b, unsigned port_b) {
  Tables& t = tables();
  WriteLock lk(t);
  LinkTblEntry* la = findLink(t, a, port_a);
  LinkTblEntry* lb = findLink(t, b, port_b);
  // Each end that is held is linked; the result says whether both were.
  if (la) storeNeighbor(t, *la, b, port_b);
  if (lb) storeNeighbor(t, *lb, a, port_a);
  return (la && lb) ? 0 : kNotFound;
}

int DeviceDB::getExpNeighbor(loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned& nbr_port) {
  return readNeighbor(loc, port, &LinkTblEntry::exp_neighbor_id, nbr, nbr_port);
}

int DeviceDB::setExpNeighbor(loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned nbr_port) {
  Tables& t = tables();
  StateLock lk(t);
  // An expected neighbour shows up in the link listing but is not wiring, so only the list counter
  // has to go up.
  lk.countForLists();
  LinkTblEntry* l = findLink(t, loc, port);
  if (!l) return -1;
  // Stored as passed: unlike for the cabled neighbour, the type isn't looked up.
  l->exp_neighbor_id = {nbr, nbr_port};
  return 0;
}

int DeviceDB::checkForSwitchMiswires(loc_id_t board) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  // Stops with 1 at the first wrong cable. 0 means none was found, which is also the answer for a
  // board that isn't held.
  for (unsigned c = 0; c < kChipsPerBoard; ++c) {
    loc_id_t chip = loc_id_t::make(board.frame(), board.cage(), c);
    for (unsigned p = 0; p < kPortsPerChip; ++p) {
      LinkTblEntry* l = findLink(t, chip, p);
      if (!l || l->lnk_id.loc_id.type() == SMA) continue;
      const lnk_id_t& n = l->neighbor_id;
      // Only cables between switch boards are judged, so open ends and ends that lead to an
      // adapter are passed over.
      if (isEmptyLoc(n.loc_id) || n.loc_id.type() == SMA) continue;
      if (n.loc_id.frame() == board.frame() && n.loc_id.cage() == board.cage()) continue;  // on the board
      if (l->status == MISWIRED) return 1;
      const lnk_id_t& e = l->exp_neighbor_id;
      // An end without an expected neighbour can fail only by its status. With one, both the
      // device and the port must match.
      if (!isEmptyLoc(e.loc_id) && (!e.loc_id.sameDevice(n.loc_id) || e.port != n.port)) return 1;
    }
  }
  return 0;
}

// ---- networks and planes ----------------------------------------------------

int DeviceDB::getNetworkPlane(loc_id_t& loc) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  DevRec* d = findDev(t, loc);
  unsigned net = 0, plane = 0;
  if (!d || !resolveNet(t, *d, net, plane)) {
    // Cleared, so that a failed call doesn't leave an older network in the caller's location.
    loc.setNetwork(0);
    loc.setPlane(0);
    return kNoNetwork;
  }
  loc.setNetwork(net);
  loc.setPlane(plane);
  return 0;
}

int DeviceDB::setNetworkPlane(loc_id_t& loc, unsigned network, unsigned plane) {
  // A network recorded here wins over the wiring in resolveNet. Recording network 0 takes that
  // away again, and the device goes back to being found by its physical plane.
  if (network > 7 || plane > 1) return -1;
  Tables& t = tables();
  WriteLock lk(t);
  DevRec* d = findDev(t, loc);
  if (!d) return -1;
  d->e.loc_id.setNetwork(network);
  d->e.loc_id.setPlane(plane);
  return 0;
}

int DeviceDB::setNetworkPlane(int num_planes, int plane_a, int plane_b, int network, int num_endpoints) {
  if (network < 1 || network > 7 || num_planes < 1 || num_planes > 2 || num_endpoints < 0) return -1;
  Tables& t = tables();
  WriteLock lk(t);
  // A one-plane network gets plane_a in both fields, whatever was passed as plane_b. 0 endpoints
  // is accepted and leaves the size unknown to logicalTopo. A second call for the same network
  // replaces the first.
  t.networks[network] = NetDef{num_planes, plane_a, num_planes > 1 ? plane_b : plane_a, num_endpoints};
  return 0;
}

int DeviceDB::getPlaneID(loc_id_t& loc, std::uint32_t& plane) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  DevRec* d = findDev(t, loc);
  if (!d) return kNotFound;
  // May be 0 with a good result: the device is held but has no plane recorded. For an adapter this
  // is its own record and not the plane of the switch it is cabled to.
  plane = d->e.plane_id;
  return 0;
}

int DeviceDB::getPlaneID(loc_id_t& loc, unsigned port, std::uint32_t& plane) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  LinkTblEntry* l = findLink(t, loc, port);
  if (!l) return kNotFound;
  plane = l->plane_id;
  return 0;
}

int DeviceDB::setPlaneID(loc_id_t& loc, unsigned plane) {
  Tables& t = tables();
  WriteLock lk(t);
  DevRec* d = findDev(t, loc);
  if (!d) return -1;
  d->e.plane_id = plane;
  // A switch chip hands its plane on to its ports. The link ends of an adapter keep theirs, which
  // the overload with a port sets.
  if (d->e.loc_id.type() != SMA)
    for (unsigned p = 0; p < kPortsPerChip; ++p)
      if (LinkTblEntry* l = findLink(t, loc, p)) l->plane_id = plane;
  return 0;
}

int DeviceDB::setPlaneID(loc_id_t& loc, unsigned port, unsigned plane) {
  Tables& t = tables();
  WriteLock lk(t);
  LinkTblEntry* l = findLink(t, loc, port);
  if (!l) return -1;
  // On port 0 of an adapter this decides the adapter's physical plane, as long as it has none of
  // its own.
  l->plane_id = plane;
  return 0;
}

namespace {
std::set<int> networkIds(Tables& t) {
  // Joins the defined and the listed networks; the set sorts the ids and drops repeats. Id 0 in
  // the table stands for no network and is left out.
  std::set<int> ids;
  for (auto& [id, n] : t.networks) ids.insert(id);
  for (auto& e : t.networkTable)
    if (e.network_id) ids.insert(static_cast<int>(e.network_id));
  return ids;
}
}  // namespace

int DeviceDB::numNetworks() {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  return static_cast<int>(networkIds(t).size());
}

int DeviceDB::numPlanes(int network, std::vector<int>& planes) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  planes.clear();
  auto it = t.networks.find(network);
  if (it != t.networks.end()) {
    // These are physical planes. A network that is only in the network table gives its logical
    // plane numbers instead, through the same vector.
    planes.push_back(it->second.plane_a);
    if (it->second.num_planes > 1) planes.push_back(it->second.plane_b);
    return 0;
  }
  for (auto& e : t.networkTable)
    if (network > 0 && static_cast<int>(e.network_id) == network) planes.push_back(static_cast<int>(e.plane_id));
  return planes.empty() ? -1 : 0;
}

int DeviceDB::listNetworkIds(std::list<int>& ids) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  ids.clear();
  for (int id : networkIds(t)) ids.push_back(id);
  return 0;
}

int DeviceDB::GetLogicalTopo(int network, int plane, topo_t& topo) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  return logicalTopo(t, network, plane, topo) ? 0 : -1;
}

int DeviceDB::getMaxTopo(unsigned& size) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  unsigned best = 0;
  // The size is in NSBs, the largest of the table's records. Networks known only through
  // setNetworkPlane don't count here.
  for (auto& e : t.networkTable) best = std::max<unsigned>(best, e.logical.num_NSBs);
  if (best == 0) return kNotFound;  // the caller's preset stays
  size = best;
  return 0;
}

int DeviceDB::getLogicalEpCounts(std::vector<int>& counts) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  counts.clear();
  // One count per table record, in table order, so a network listed with two planes gives two.
  for (auto& e : t.networkTable) counts.push_back(static_cast<int>(e.logical.num_endpoints));
  return 0;
}

unsigned DeviceDB::maxEndpoints(unsigned network) {
  constexpr unsigned kMaxEndpoints = 1024;
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  topo_t topo;
  // Endpoint ids run over every plane of the network: plane 1's adapters
  // follow plane 0's (their connection numbers start at N). A network has
  // one or two planes: two when it was defined so or the network table lists
  // its plane 1.
  if (logicalTopo(t, static_cast<int>(network), 0, topo) && topo.num_endpoints) {
    unsigned planes = 1;
    if (auto it = t.networks.find(static_cast<int>(network)); it != t.networks.end())
      planes = std::max(planes, static_cast<unsigned>(std::max(it->second.num_planes, 0)));
    for (auto& e : t.networkTable)
      if (e.network_id == network && e.plane_id == 1) planes = std::max(planes, 2u);
    // 64 endpoints on two planes give 128; 1024 on two planes would be 2048 and is cut to 1024.
    return std::min(topo.num_endpoints * planes, kMaxEndpoints);
  }
  // Size of this network unknown: take the largest plane of any network, and the full 1024 when
  // nothing is known at all.
  unsigned best = 0;
  for (auto& e : t.networkTable) best = std::max<unsigned>(best, e.logical.num_endpoints);
  for (auto& [id, n] : t.networks) best = std::max<unsigned>(best, static_cast<unsigned>(n.num_endpoints));
  return best ? std::min(best, kMaxEndpoints) : kMaxEndpoints;
}

// ---- listings -----------------------------------------------------------

int DeviceDB::ListDeviceTblEntry(std::list<DeviceTblEntry>& out) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  // Rows come in frame, cage, chip order and are added behind what the list already holds.
  for (auto& [k, d] : t.devices) {
    out.push_back(d.e);
    out.back().loc_id = withNet(t, d);
  }
  return 0;
}

int DeviceDB::ListLinkTblEntry(std::list<LinkTblEntry>& out) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  for (auto& [k, l] : t.links) {
    out.push_back(l);
    if (DevRec* d = findDev(t, l.lnk_id.loc_id)) out.back().lnk_id.loc_id = withNet(t, *d);
  }
  return 0;
}

int DeviceDB::ListNetworkTblEntry(std::list<NetworkTblEntry>& out) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  out.insert(out.end(), t.networkTable.begin(), t.networkTable.end());
  return 0;
}

int DeviceDB::ListLocationIDs(std::list<loc_id_t>& out) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  for (auto& [k, d] : t.devices) out.push_back(withNet(t, d));
  return 0;
}

int DeviceDB::ListSMAs(int network, std::list<loc_id_t>& out) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  // kNotFound is only for an unknown network; a known one without adapters returns 0 and adds
  // nothing.
  if (!knownNetwork(t, network)) return kNotFound;
  for (auto& [k, d] : t.devices)
    if (d.e.loc_id.type() == SMA && inNetwork(t, d, network)) out.push_back(withNet(t, d));
  return 0;
}

int DeviceDB::ListGoodSMAs(int network, std::list<loc_id_t>& out) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  if (!knownNetwork(t, network)) return kNotFound;
  for (auto& [k, d] : t.devices)
    if (d.e.loc_id.type() == SMA && d.e.status == INITIALIZED && inNetwork(t, d, network))
      out.push_back(withNet(t, d));
  return 0;
}

int DeviceDB::ListBadLinks(int network, std::list<lnk_id_t>& out) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  if (!knownNetwork(t, network)) return kNotFound;
  // Cabled (or expected) links of the network that are not in use.
  for (auto& [k, l] : t.links) {
    if (l.status == INITIALIZED) continue;
    if (isEmptyLoc(l.neighbor_id.loc_id) && isEmptyLoc(l.exp_neighbor_id.loc_id)) continue;
    DevRec* d = findDev(t, l.lnk_id.loc_id);
    if (!d || !inNetwork(t, *d, network)) continue;
    // A cable whose two ends are both held can show up twice, once from each side.
    out.push_back({withNet(t, *d), l.lnk_id.port});
  }
  return 0;
}

int DeviceDB::ListActiveEndpoints(int network) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  // The result is a count and not a return code, so an unknown network gives 0.
  int n = 0;
  for (auto& [k, d] : t.devices)
    if (d.e.loc_id.type() == SMA && d.e.status == INITIALIZED && inNetwork(t, d, network)) ++n;
  return n;
}

int DeviceDB::getCandidateList(std::list<loc_id_t>& out, const unsigned* ring) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  auto usable = [](status_t s) {
    // Only these statuses rule an adapter out; others, such as UNKNOWN or POWERED_ON, let it
    // through.
    return s != POWERED_OFF && s != INITIALIZATION_FAILED && s != UNREACHABLE_ON_SERVICE_NETWORK && s != BAD_SMA &&
           s != KNOWN_DISABLED && s != ERROR_DISABLED;
  };
  // CEC by CEC (frame, cage order), each CEC's adapters in ring order.
  std::set<std::uint32_t> cecs;
  // Clearing the low four bits leaves frame and cage, so the set holds each CEC once.
  for (auto& [k, d] : t.devices)
    if (d.e.loc_id.type() == SMA) cecs.insert(k & ~0xfu);
  for (std::uint32_t cec : cecs) {
    for (unsigned i = 0; i < 8; ++i) {
      // `ring` must point to 8 chip numbers; null means 0 to 7 in order.
      unsigned chip = ring ? ring[i] : i;
      // The chip is or-ed into the key below, so a number above 15 would reach into the cage bits
      // and find another cage's device.
      if (chip > 0xf) continue;
      auto it = t.devices.find(cec | chip);
      if (it == t.devices.end() || it->second.e.loc_id.type() != SMA || !usable(it->second.e.status)) continue;
      out.push_back(withNet(t, it->second));
    }
  }
  return 0;
}

int DeviceDB::getCECsma(loc_id_t cec, std::list<lnk_id_t>& out) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  int n = 0;
  for (auto& [k, d] : cageDevices(t, cec.frame(), cec.cage())) {
    if (d.e.loc_id.type() != SMA) continue;
    loc_id_t l = withNet(t, d);
    // One item per port held, so an adapter with both ports adds two.
    for (unsigned p = 0; p < kPortsPerAdapter; ++p)
      if (findLink(t, l, p)) {
        out.push_back({l, p});
        ++n;
      }
  }
  return n ? 0 : kNotFound;
}

int DeviceDB::getSMAchips(loc_id_t cec, std::vector<unsigned>& chips) {
  std::list<unsigned> l;
  // The list version takes the lock, so this one must not. The chips are added behind what the
  // vector already holds.
  int rc = getSMAchips(cec, l);
  chips.insert(chips.end(), l.begin(), l.end());
  return rc;
}

int DeviceDB::getSMAchips(loc_id_t cec, std::list<unsigned>& chips) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  int n = 0;
  for (auto& [k, d] : cageDevices(t, cec.frame(), cec.cage()))
    if (d.e.loc_id.type() == SMA) {
      chips.push_back(d.e.loc_id.chip());
      ++n;
    }
  return n ? 0 : kNotFound;
}

int DeviceDB::getSMAloc(std::uint16_t epid, loc_id_t& loc) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  // kNoEpid means no id, so without this test the search could return an adapter that merely holds
  // that value.
  if (epid == kNoEpid) return kNotFound;
  // If two adapters hold the same id, the first in frame, cage, chip order is returned.
  for (auto& [k, d] : t.devices)
    if (d.e.loc_id.type() == SMA && d.e.endpoint_id == epid) {
      loc = withNet(t, d);
      return 0;
    }
  return kNotFound;
}

int DeviceDB::SwitchSummary(std::vector<sw_sum>& sums, std::vector<loc_id_t>& uninit, unsigned& miswires) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  miswires = 0;
  // Indexes and not pointers, since push_back may move the elements of sums. They also stay right
  // when the caller's vector wasn't empty.
  std::map<std::uint32_t, std::size_t> board;  // frame/cage key -> index in sums
  std::set<std::uint32_t> notReady;
  for (auto& [k, d] : t.devices) {
    if (d.e.loc_id.type() == SMA) continue;
    std::uint32_t bk = k & ~0xfu;
    if (!board.count(bk)) {
      sw_sum s;
      // The board takes its network and plane from the first of its chips that is held; chip 0
      // then stands for the whole board.
      s.loc = withNet(t, d);
      s.loc.setChip(0);
      board[bk] = sums.size();
      sums.push_back(s);
    }
    // insert tells whether the board is new to the set, so a board with several chips not ready is
    // listed once.
    if (d.e.status != INITIALIZED && notReady.insert(bk).second) {
      loc_id_t l = d.e.loc_id;
      l.setChip(0);
      uninit.push_back(l);
    }
  }
  // Each cabled end is counted on its own board. A cable between two held boards adds one to each
  // of them, a link inside a board adds two to that board.
  for (auto& [k, l] : t.links) {
    loc_id_t me = l.lnk_id.loc_id;
    if (me.type() == SMA || isEmptyLoc(l.neighbor_id.loc_id)) continue;
    auto bi = board.find(devKey(me) & ~0xfu);
    if (bi == board.end()) continue;
    sw_sum& s = sums[bi->second];
    loc_id_t n = l.neighbor_id.loc_id;
    bool ok = l.status == INITIALIZED;
    // Tested first, so a miswired end counts as a miswire and under no kind of link.
    if (l.status == MISWIRED) {
      ++s.miswires;
      ++miswires;
    } else if (n.type() == SMA) {
      ++(ok ? s.smaok : s.smaerr);
    } else if (n.frame() == me.frame() && n.cage() == me.cage()) {
      ++(ok ? s.onboardok : s.onboarderr);
    } else {
      ++(ok ? s.s2sok : s.s2serr);
    }
  }
  return 0;
}

int DeviceDB::switchCount() {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  // Counts boards, where num_sw counts chips, eight to a full board.
  std::set<std::uint32_t> boards;
  for (auto& [k, d] : t.devices)
    if (d.e.loc_id.type() != SMA) boards.insert(k & ~0xfu);
  return static_cast<int>(boards.size());
}

// ---- endpoint ids, connection numbers, scratch data, route flags --------------

int DeviceDB::getEPid(loc_id_t loc, std::uint16_t& epid) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  DevRec* d = findDev(t, loc);
  // Written in both cases, so a caller that ignores the result reads kNoEpid for an unknown
  // device.
  epid = d ? d->e.endpoint_id : kNoEpid;
  return d ? 0 : kNotFound;
}

int DeviceDB::setEPid(loc_id_t loc, std::uint16_t epid) {
  Tables& t = tables();
  StateLock lk(t, true);
  DevRec* d = findDev(t, loc);
  if (!d) return -1;
  d->e.endpoint_id = epid;
  return 0;
}

int DeviceDB::getSwitchNum(loc_id_t& loc, std::uint16_t& switch_num) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  DevRec* d = findDev(t, loc);
  // Board number 0 means not numbered.
  if (!d || d->e.switch_board == 0) return kNotFound;  // the caller's preset stays
  switch_num = d->e.switch_board;
  return 0;
}

std::uint16_t DeviceDB::getScn(loc_id_t loc) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  DevRec* d = findDev(t, loc);
  if (!d || d->e.loc_id.type() != SMA) return kNoScn;
  // Worked out from the present wiring on each call; the numbers that setAllScns stored in the
  // links are not read.
  return scnOf(t, *d);
}

int DeviceDB::setAllScns() {
  Tables& t = tables();
  WriteLock lk(t);
  // Cleared first, so an end whose cable or network has gone doesn't keep an old number.
  for (auto& [k, l] : t.links) l.scn = kNoScn;
  for (auto& [k, d] : t.devices) {
    if (d.e.loc_id.type() != SMA) continue;
    std::uint16_t scn = scnOf(t, d);
    LinkTblEntry* l = findLink(t, d.e.loc_id, 0);
    if (!l || scn == kNoScn) continue;
    l->scn = scn;
    // The switch end gets the number too, so it can be read from either side of the cable.
    if (LinkTblEntry* s = findLink(t, l->neighbor_id.loc_id, l->neighbor_id.port)) s->scn = scn;
  }
  topo_t topo;
  // 16 numbers per NSB: with 4 NSBs plane 0 has 0 to 63 and plane 1 starts at 64.
  p1_low_scn = (logicalTopo(t, 1, 0, topo) && topo.num_NSBs) ? static_cast<std::uint16_t>(16 * topo.num_NSBs)
                                                              : kNoScn;
  return 0;
}

int DeviceDB::getScratchData(loc_id_t loc, SMAstate_t& state) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  DevRec* d = findDev(t, loc);
  // scratchSet tells data that was never stored from data stored with default values.
  if (!d || !d->scratchSet) return kNotFound;  // the caller's preset stays
  state = d->e.CSPscratch;
  return 0;
}

int DeviceDB::setScratchData(loc_id_t loc, const SMAstate_t& state) {
  Tables& t = tables();
  StateLock lk(t);
  DevRec* d = findDev(t, loc);
  if (!d || d->e.loc_id.type() != SMA) return -1;
  d->e.CSPscratch = state;
  d->scratchSet = true;
  return 0;
}

int DeviceDB::getRouteTableValid(loc_id_t& loc) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  DevRec* d = findDev(t, loc);
  if (!d || d->e.loc_id.type() != SMA) return kNotFound;
  // Three answers: kRouteTableValid, 0 for an adapter whose word is zero, and kNotFound above for
  // a device that isn't held or is no adapter.
  return d->e.RouteTableValid != 0 ? kRouteTableValid : 0;
}

int DeviceDB::getRouteTableValid(int network, std::list<loc_id_t>& out) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  // kNotFound here covers both an unknown network and one where no adapter has a nonzero word.
  int n = 0;
  for (auto& [k, d] : t.devices)
    if (d.e.loc_id.type() == SMA && d.e.RouteTableValid != 0 && inNetwork(t, d, network)) {
      out.push_back(withNet(t, d));
      ++n;
    }
  return n ? 0 : kNotFound;
}

// 0 means yes and kNotFound means no, so a plain truth test would read the answer backwards.
int DeviceDB::anyRouteTableValid(int network) {
  Tables& t = tables();
  std::shared_lock lk(t.mu);
  for (auto& [k, d] : t.devices)
    if (d.e.loc_id.type() == SMA && d.e.RouteTableValid != 0 && inNetwork(t, d, network)) return 0;
  return kNotFound;
}

int DeviceDB::setRouteTableValid(loc_id_t& loc, std::uint32_t word) {
  Tables& t = tables();
  StateLock lk(t);
  DevRec* d = findDev(t, loc);
  if (!d || d->e.loc_id.type() != SMA) return -1;
  // The whole word is kept, though the getters only ask whether it is nonzero.
  d->e.RouteTableValid = word;
  return 0;
}

// ---- text tables ------------------------------------------------------------

int DeviceDB::dumpTable(db_table_t table, const char* path) {
  // The range test catches numbers that were cast to the enum.
  if (!path || table < DEVICE_TABLE || table > NETWORK_TABLE) return -1;
  std::ostringstream os;
  char b[256];
  {
    Tables& t = tables();
    // The text is built under the shared lock and goes to disk after this block, so changes to the
    // tables don't wait for the file.
    std::shared_lock lk(t.mu);
    if (table == DEVICE_TABLE) {
      os << "DEVICE TABLE: " << t.devices.size() << " entries\n";
      std::snprintf(b, sizeof b, "%-26s %-30s %5s %5s %5s %10s %6s %5s %5s %3s %5s\n", "location", "status",
                    "swnum", "epid", "plane", "mask/rtv", "diag", "s.scn", "s.ep", "s.n", "s.val");
      os << b;
      for (auto& [k, d] : t.devices) {
        const DeviceTblEntry& e = d.e;
        // The widths follow the heading above; change both together. A width pads but doesn't cut,
        // so a longer text shifts its row.
        std::snprintf(b, sizeof b, "%-26s %-30s %5u %5u %5u 0x%08x 0x%04x %5u %5u %3u %5u\n",
                      locText(withNet(t, d)).c_str(), statString(e.status), e.switch_board, e.endpoint_id,
                      e.plane_id, e.chip_reporting_mask, e.diag_stat, e.CSPscratch.scn, e.CSPscratch.epid,
                      e.CSPscratch.network, e.CSPscratch.valid);
        os << b;
      }
    } else if (table == LINK_TABLE) {
      os << "LINK TABLE: " << t.links.size() << " entries\n";
      std::snprintf(b, sizeof b, "%-26s %4s %-26s %4s %-26s %4s %-30s %5s %5s %5s %10s %5s\n", "location", "port",
                    "neighbor", "port", "expected", "port", "status", "swnum", "riser", "plane", "reporting", "scn");
      os << b;
      for (auto& [k, l] : t.links) {
        loc_id_t me = l.lnk_id.loc_id;
        if (DevRec* d = findDev(t, me)) me = withNet(t, *d);
        std::snprintf(b, sizeof b, "%-26s %4u %-26s %4u %-26s %4u %-30s %5u %5u %5u 0x%08x %5u\n",
                      locText(me).c_str(), l.lnk_id.port, locText(l.neighbor_id.loc_id).c_str(), l.neighbor_id.port,
                      locText(l.exp_neighbor_id.loc_id).c_str(), l.exp_neighbor_id.port, statString(l.status),
                      l.switch_board, l.riser_type, l.plane_id, l.link_reporting_mask, l.scn);
        os << b;
      }
    } else {
      os << "NETWORK TABLE: " << t.networkTable.size() << " entries\n";
      std::snprintf(b, sizeof b, "%7s %6s %5s %8s %8s %8s %8s %8s %8s\n", "network", "planes", "plane", "log.ISB",
                    "log.NSB", "log.EP", "phy.ISB", "phy.NSB", "phy.EP");
      os << b;
      for (auto& e : t.networkTable) {
        std::snprintf(b, sizeof b, "%7u %6u %5u %8u %8u %8u %8u %8u %8u\n", e.network_id, e.num_planes, e.plane_id,
                      e.logical.num_ISBs, e.logical.num_NSBs, e.logical.num_endpoints, e.physical.num_ISBs,
                      e.physical.num_NSBs, e.physical.num_endpoints);
        os << b;
      }
      // A second part for the definitions from setNetworkPlane, which may name networks that the
      // table doesn't list.
      os << "NETWORK PLANES: " << t.networks.size() << " networks\n";
      for (auto& [id, n] : t.networks) {
        // A one-plane network prints 0 for plane 1 and not the copy of plane_a that plane_b holds.
        std::snprintf(b, sizeof b, "network %d: %d plane(s), plane 0 = physical %d, plane 1 = physical %d, "
                      "%d endpoints\n", id, n.num_planes, n.plane_a, n.num_planes > 1 ? n.plane_b : 0,
                      n.num_endpoints);
        os << b;
      }
    }
  }
  return writeTextFile(path, os.str());
}

int DeviceDB::writeTopology() {
  std::ostringstream os;
  char b[256];
  {
    Tables& t = tables();
    std::shared_lock lk(t.mu);
    os << "TOPOLOGY\n";
    for (int id : networkIds(t)) {
      auto it = t.networks.find(id);
      // A plane whose size isn't known gets no line.
      for (int plane = 0; plane < 2; ++plane) {
        topo_t topo;
        if (!logicalTopo(t, id, plane, topo)) continue;
        // Stays 0 when the network has no definition that covers this plane.
        int phys = 0;
        if (it != t.networks.end() && plane < it->second.num_planes)
          phys = plane == 0 ? it->second.plane_a : it->second.plane_b;
        std::snprintf(b, sizeof b, "network %d plane %d: physical plane %d, %u ISBs, %u NSBs, %u endpoints\n", id,
                      plane, phys, topo.num_ISBs, topo.num_NSBs, topo.num_endpoints);
        os << b;
      }
    }
    os << "SWITCH BOARDS\n";
    for (auto& [k, d] : t.devices) {
      // Chip 0 speaks for its board, so a board without that chip on record has no line.
      if (d.e.loc_id.type() == SMA || d.e.loc_id.chip() != 0) continue;
      loc_id_t l = withNet(t, d);
      std::snprintf(b, sizeof b, "%s %s switch %u physical plane %u network %u plane %u %s\n",
                    l.str().c_str(), l.type() == ISB ? "ISB" : "NSB", d.e.switch_board, d.e.plane_id,
                    l.network(), l.plane(), statString(d.e.status));
      os << b;
    }
    os << "ADAPTERS\n";
    for (auto& [k, d] : t.devices) {
      if (d.e.loc_id.type() != SMA) continue;
      loc_id_t l = withNet(t, d);
      // The connection number is worked out here, so the file doesn't depend on setAllScns having
      // run.
      std::snprintf(b, sizeof b, "%s chip %u network %u plane %u scn %u epid %u %s\n", l.str().c_str(),
                    l.chip(), l.network(), l.plane(), scnOf(t, d), d.e.endpoint_id, statString(d.e.status));
      os << b;
    }
  }
  return writeTextFile(qel::qelPath("/var/qel/log/devdb.topology"), os.str());
}

// ---- description files ----------------------------------------------------------
//
// One statement per line, '#' starts a comment:
//   switch <frame> <cage> [nsb|isb <switch number>] [plane <physical plane>]
//   cec <frame> <cage> <adapter chip>...
//   link <frame> <cage> <chip> <port> <frame> <cage> <chip> <port>
//   network <id> <planes 1|2> <plane A> <plane B> <endpoints>

namespace {

// num 0 and plane 0 mean not given; buildFromFile then skips the matching setter.
struct FileSwitch {
  unsigned frame, cage, type = NSB, num = 0, plane = 0;
};
struct FileCec {
  unsigned frame, cage;
  std::vector<unsigned> chips;
};
// Each end is frame, cage, chip, port, in that order.
struct FileLink {
  unsigned a[4], b[4];
};
// a and b are physical planes, eps the endpoints of one plane.
struct FileNet {
  int id, planes, a, b, eps;
};
struct FileDesc {
  std::vector<FileSwitch> switches;
  std::vector<FileCec> cecs;
  std::vector<FileLink> links;
  std::vector<FileNet> nets;
};

// Reads into a wider signed type, so that -1 is refused and not wrapped round to a large number. v
// changes only on success.
bool readUnsigned(std::istringstream& in, unsigned& v, unsigned max) {
  long long x;
  if (!(in >> x) || x < 0 || x > static_cast<long long>(max)) return false;
  v = static_cast<unsigned>(x);
  return true;
}

// Parses the whole file; returns the number of the first bad line, 0 when
// all is well.
int parseDesc(std::istream& in, FileDesc& desc) {
  std::string line;
  int no = 0;
  // Chips declared so far in this file. They make sure that no chip is both switch and adapter and
  // that a link follows its two devices. Devices already in the database don't count, so a file
  // that adds links must declare their ends itself.
  std::set<std::uint32_t> switchChips, adapterChips;
  while (std::getline(in, line)) {
    ++no;
    // The comment is cut before the line is split, so it may follow a statement. A line left blank
    // is skipped but still counted, which keeps the reported number right.
    if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
    std::istringstream ls(line);
    std::string kw;
    if (!(ls >> kw)) continue;
    if (kw == "switch") {
      FileSwitch s{};
      if (!readUnsigned(ls, s.frame, 0xfff) || !readUnsigned(ls, s.cage, 0xff)) return no;
      std::string w;
      while (ls >> w) {
        if (w == "nsb" || w == "isb") {
          s.type = w == "nsb" ? NSB : ISB;
          if (!readUnsigned(ls, s.num, 0xffff)) return no;
        } else if (w == "plane") {
          if (!readUnsigned(ls, s.plane, 8)) return no;
        } else {
          return no;
        }
      }
      // One switch statement stands for all eight chips of the board.
      for (unsigned c = 0; c < kChipsPerBoard; ++c) {
        std::uint32_t k = devKey(loc_id_t::make(s.frame, s.cage, c));
        if (adapterChips.count(k)) return no;
        switchChips.insert(k);
      }
      desc.switches.push_back(s);
    } else if (kw == "cec") {
      FileCec c{};
      if (!readUnsigned(ls, c.frame, 0xfff) || !readUnsigned(ls, c.cage, 0xff)) return no;
      unsigned chip;
      while (readUnsigned(ls, chip, 7)) {
        std::uint32_t k = devKey(loc_id_t::make(c.frame, c.cage, chip));
        if (switchChips.count(k)) return no;
        adapterChips.insert(k);
        c.chips.push_back(chip);
      }
      if (!ls.eof() || c.chips.empty()) return no;
      desc.cecs.push_back(c);
    } else if (kw == "link") {
      FileLink l{};
      for (unsigned* end : {l.a, l.b})
        if (!readUnsigned(ls, end[0], 0xfff) || !readUnsigned(ls, end[1], 0xff) || !readUnsigned(ls, end[2], 0xf) ||
            !readUnsigned(ls, end[3], kPortsPerChip - 1))
          return no;
      for (unsigned* end : {l.a, l.b}) {
        std::uint32_t k = devKey(loc_id_t::make(end[0], end[1], end[2]));
        bool isSw = switchChips.count(k) != 0, isSma = adapterChips.count(k) != 0;
        if (!isSw && !isSma) return no;  // ends must be declared first
        // An adapter has ports 0 and 1 only, while the range check above lets port numbers up to 7
        // through.
        if (isSma && end[3] >= kPortsPerAdapter) return no;
      }
      std::string extra;
      // Anything after the eighth number makes the line bad.
      if (ls >> extra) return no;
      desc.links.push_back(l);
    } else if (kw == "network") {
      FileNet n{};
      unsigned id, planes, a, b, eps;
      if (!readUnsigned(ls, id, 7) || id == 0 || !readUnsigned(ls, planes, 2) || planes == 0 ||
          !readUnsigned(ls, a, 8) || !readUnsigned(ls, b, 8) || !readUnsigned(ls, eps, 1024))
        return no;
      n = FileNet{static_cast<int>(id), static_cast<int>(planes), static_cast<int>(a), static_cast<int>(b),
                  static_cast<int>(eps)};
      desc.nets.push_back(n);
    } else {
      return no;
    }
  }
  return 0;
}

}  // namespace

int DeviceDB::build_from_file(const char* path) { return buildFromFile(path, true); }
int DeviceDB::build_from_file2(const char* path) { return buildFromFile(path, false); }

// Returns 0, -1 when the path is null or can't be opened, and -2 for a bad line. Each step of the
// load takes the table lock for itself, so this must not run with the lock held, and other threads
// can read between the steps.
int DeviceDB::buildFromFile(const char* path, bool replace) {
  if (!path) return -1;
  std::ifstream in(path);
  if (!in) {
    devTrace(std::string("DeviceDB: cannot open ") + path + "\n");
    return -1;
  }
  FileDesc desc;
  // Parsing ends before the first change, so a file refused here leaves the tables and CECdb as
  // they were.
  if (int bad = parseDesc(in, desc)) {
    devTrace(std::string("DeviceDB: ") + path + ": line " + std::to_string(bad) +
             " is not a valid description, nothing loaded\n");
    return -2;
  }
  // Both tables describe the same machine, so they are cleared together. Without `replace` the new
  // records join those already held.
  if (replace) {
    clearTables();
    CECdb.clear();
  }
  // Devices come before links, as linkNeighbors links only ends that exist. For each switch the
  // records are created first, because the number and plane setters change only chips already
  // held.
  for (auto& s : desc.switches) {
    createDeviceAndLinkEntries(s.frame, s.cage, 0);
    if (s.num) setTypeSwitch(s.frame, static_cast<std::uint16_t>(s.cage), static_cast<std::uint8_t>(s.type),
                             static_cast<std::uint16_t>(s.num));
    if (s.plane)
      for (unsigned c = 0; c < kChipsPerBoard; ++c) {
        loc_id_t l = loc_id_t::make(s.frame, s.cage, c);
        setPlaneID(l, s.plane);
      }
  }
  for (auto& c : desc.cecs) {
    std::uint32_t mask = 0;
    // Chips 0, 2 and 3 give the mask 1 + 4 + 8 = 0x0d.
    for (unsigned chip : c.chips) {
      createSMAEntries(loc_id_t::make(c.frame, c.cage, chip, SMA));
      mask |= 1u << chip;
    }
    CECdb.addEntry(CECdb_entry{static_cast<std::uint32_t>(c.frame), static_cast<std::uint32_t>(c.cage), mask});
  }
  for (auto& l : desc.links) {
    loc_id_t a = loc_id_t::make(l.a[0], l.a[1], l.a[2]);
    loc_id_t b = loc_id_t::make(l.b[0], l.b[1], l.b[2]);
    // Fills in the types from the device records; the boards have been numbered by now, so NSB or
    // ISB is settled.
    getDevType(a);
    getDevType(b);
    linkNeighbors(a, l.a[3], b, l.b[3]);
  }
  for (auto& n : desc.nets) {
    // Recorded in both ways: the definition ties the physical planes to the network, and the table
    // records below give the size of each plane.
    setNetworkPlane(n.planes, n.a, n.b, n.id, n.eps);
    for (int p = 0; p < n.planes; ++p) {
      NetworkTblEntry e;
      e.network_id = static_cast<std::uint32_t>(n.id);
      e.num_planes = static_cast<std::uint32_t>(n.planes);
      e.plane_id = static_cast<std::uint32_t>(p);
      // 16 endpoints to an NSB and no ISBs, as in logicalTopo: 64 endpoints give 4 NSBs.
      e.logical = topo_t{0, static_cast<std::uint32_t>(n.eps / 16), static_cast<std::uint32_t>(n.eps)};
      createNetworkEntry(e);
    }
  }
  return 0;
}
