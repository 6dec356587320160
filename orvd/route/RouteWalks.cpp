/*
 * Answers questions about routes from two in-memory copies, one of the wiring with the endpoint
 * map and one of link statuses with adapter locations; a false or a clear bit sends the caller to
 * the database. The wiring is obtained through current or held, the statuses through
 * statesCurrent, which ties them to one wiring copy. Routes are then followed port by port in hop,
 * by index arithmetic alone. The arrays share one device numbering, set in copy, so a new wiring
 * copy voids both the statuses and the remembered start index.
 */
#include "RouteWalks.h"

#include <list>
#include <unordered_set>

#include "DBaccess.h"
#include "RouteLogging.h"
#include "RouteTypes.h"

namespace {

// Devices are known by frame, cage and chip, as in the database.
constexpr std::uint32_t deviceKey(loc_id_t l) { return l.word & 0x00ffffffu; }

std::uint32_t nibbleOf(std::uint64_t route, int i) { return static_cast<std::uint32_t>(route >> (60 - 4 * i)) & 0xFu; }

// The trace mask, or 0 without a logger: a walk tests several flags.
int traceMask() { return logIt != nullptr ? logIt->getTraceMask() : 0; }

}  // namespace

// The table is a power of two at least twice the key count, so an empty slot always remains and
// the probe loops here and in find come to an end. With 20 keys, bits stops at 6: 64 slots, mask_
// 63, and shift_ 26, which leaves the top six bits of the hash product as the first slot to try.
void RouteWalks::DeviceIndex::assign(const std::vector<std::uint32_t>& keys) {
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < 2 * keys.size()) ++bits;
  shift_ = 32 - bits;
  mask_ = (1u << bits) - 1;
  slots_.assign(std::size_t{1} << bits, Slot{});
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::uint32_t s = slot(keys[i]);
    while (slots_[s].key != kEmpty && slots_[s].key != keys[i]) s = (s + 1) & mask_;
    // A key given twice keeps its one slot and takes the later index.
    slots_[s] = Slot{keys[i], static_cast<std::int32_t>(i)};
  }
}

int RouteWalks::DeviceIndex::find(std::uint32_t key) const {
  // Before the first assign shift_ is 32, and shifting a 32-bit value by 32 is undefined, so slot
  // must not be reached.
  if (slots_.empty()) return kNone;
  for (std::uint32_t s = slot(key);; s = (s + 1) & mask_) {
    const Slot& at = slots_[s];
    if (at.key == key) return at.index;
    // Single keys are not removed, so an empty slot proves that the key was not placed further
    // along.
    if (at.key == kEmpty) return kNone;
  }
}

// Compares the counts and nothing more: it takes no copy and adds nothing to the stale tally.
const RouteWalks::Wiring* RouteWalks::held() {
  return wiring_.cached.find(WiringKey{db_.linkChangeCount(), map_.idChangeCount()});
}

// With 100 devices in the old copy the cost is 264: after a change, single walks get null 263
// times and the 264th takes the new copy, while calls weighing 4 get there on the 66th. The very
// first call copies at once, as nothing was made before.
const RouteWalks::Wiring* RouteWalks::current(unsigned walks) {
  // The counts first: a change while copying leaves the copy stale.
  const WiringKey key{db_.linkChangeCount(), map_.idChangeCount()};
  // A changed database: walk it directly until a copy has paid for itself.
  const unsigned cost = 2 * static_cast<unsigned>(wiring_.cached.value().devices.size()) + 64;
  // The pointer from get looks the same for a kept and a fresh copy; the counter tells them apart.
  const unsigned before = wiring_.copies;
  const Wiring* w = wiring_.get(key, walks, cost, [&](Wiring& fresh) { copy(fresh); });
  if (wiring_.copies != before) {
    // The statuses are indexed by the devices of the copy they were taken with.
    states_.made = false;
    // The remembered index is a position in the replaced copy and may stand for another device in
    // this one.
    lastIndex_ = kNone;
  }
  return w;
}

// A key's position in keys becomes the device's number in every array, the status copy's included.
// So the keys are gathered in full before the arrays are sized, and neighbours are turned into
// numbers after the index is built.
void RouteWalks::copy(Wiring& w) {
  std::list<DeviceTblEntry> devices;
  std::list<LinkTblEntry> links;
  db_.ListDeviceTblEntry(devices);
  db_.ListLinkTblEntry(links);
  // Every device a walk can stand on: the devices, the link ends and their
  // neighbours (an empty one too), and each adapter's sister by rule.
  std::vector<std::uint32_t> keys;
  std::unordered_set<std::uint32_t> seen;
  const auto add = [&](loc_id_t l) {
    if (seen.insert(deviceKey(l)).second) keys.push_back(deviceKey(l));
  };
  for (const DeviceTblEntry& d : devices) {
    add(d.loc_id);
    if (d.loc_id.type() == SMA) add(DBaccess::sisterOf(d.loc_id, 1));
  }
  for (const LinkTblEntry& l : links) {
    add(l.lnk_id.loc_id);
    add(l.neighbor_id.loc_id);
  }
  w.index.assign(keys);

  w.devices.assign(keys.size(), Device{});
  // Port p of device i is element i * 8 + p, so port 2 of device 3 is element 26. Where
  // getNeighbor fails below, the defaults stay: index kFailed and neighbour port 15.
  w.hops.assign(keys.size() * kPorts, Hop{});
  w.ports.assign(keys.size() * kPorts, 15);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const loc_id_t at(keys[i]);
    Device& d = w.devices[i];
    // The network and plane come back in the argument, so a copy is passed and the bare key stays
    // as it is for the later calls.
    loc_id_t np = at;
    d.npRc = db_.getNetworkPlane(np);
    d.net = np.network();
    d.plane = np.plane();
    std::uint16_t scn = kRouteNone, epid = kRouteNone;
    d.epRc = map_.getEPinfo(at, scn, epid);
    d.epid = epid;
    for (std::uint32_t p = 0; p < kPorts; ++p) {
      loc_id_t here = at, nbr;
      unsigned nbrPort = 15;
      if (db_.getNeighbor(here, p, nbr, nbrPort) != 0) continue;
      w.hops[i * kPorts + p] = Hop{nbr.word, w.indexOf(nbr)};
      w.ports[i * kPorts + p] = static_cast<std::uint8_t>(nbrPort);
    }
  }
  for (int net = 0; net < 8; ++net) {
    std::vector<int> planes;
    const int rc = db_.numPlanes(net, planes);
    // A failure code is kept in place of the count, and hop passes it on to sisterOf as it stands.
    w.planes[net] = rc < 0 ? rc : static_cast<int>(planes.size());
  }
}

// Only a found index is reused; a start outside the copy is looked up again on each call.
int RouteWalks::startIndex(const Wiring& w, loc_id_t start) {
  if (lastIndex_ == kNone || lastKey_ != deviceKey(start)) {
    lastKey_ = deviceKey(start);
    lastIndex_ = w.indexOf(start);
  }
  return lastIndex_;
}

// The index is taken by value, so walk can pass the same variable as i and as nextIndex.
inline int RouteWalks::hop(const Wiring& w, int i, loc_id_t at, std::uint32_t port, bool sisterTraced,
                           loc_id_t& next, int& nextIndex, std::uint32_t* nextPort) {
  // A port of 8 or more would read another device's row.
  if (port >= kPorts || i == kNone) return kAsk;
  const std::size_t at8 = static_cast<std::size_t>(i) * kPorts + port;
  const Hop& h = w.hops[at8];
  int rc = 0;
  if (h.index != kFailed) {
    next = loc_id_t(h.nbr);
    nextIndex = h.index;
  } else {
    rc = kFailed;
    nextIndex = kNone;
  }
  if (at.type() == SMA && port == 1) [[unlikely]] {
    // The adapter's partner: the database's, else by rule.
    int ret = 0;
    if (rc == 0) {
      if (nextIndex == kNone) return kAsk;
      const Device& d = w.devices[static_cast<std::size_t>(nextIndex)];
      ret = d.npRc;
      // The device's own network and plane replace those in the stored neighbour word. If that
      // answer was a failure, the sister rule below overwrites next as a whole.
      next.setNetwork(d.net).setPlane(d.plane);
    }
    if (rc != 0 || ret != 0) {
      if (sisterTraced) return kAsk;
      next = DBaccess::sisterOf(at, w.planes[at.network()]);
      nextIndex = w.indexOf(next);
      if (nextIndex == kNone) return kAsk;
    }
    // The far port is given only when the link look-up succeeded and the neighbour has a network;
    // otherwise it is 15, which testRoute refuses.
    if (nextPort != nullptr) *nextPort = rc == 0 && next.network() != 0 ? w.ports[at8] : 15;
    return 0;
  }
  if (nextPort != nullptr) *nextPort = rc == 0 && next.network() != 0 ? w.ports[at8] : 15;
  return rc;
}

// Route 0x0123F00000000000 has nibble 15 at 0, so it leaves the start by port 0, then takes ports
// 1, 2 and 3 of the devices it reaches and stops at the 0xF in nibble 4. The endpoint is that of
// the device behind the fourth hop.
bool RouteWalks::walk(const Wiring& w, int startIndex, loc_id_t start, std::uint64_t route, bool sisterTraced,
                      std::uint32_t& ep) {
  loc_id_t cur = start, next;
  int nextIndex = kNone;
  int rc = hop(w, startIndex, cur, nibbleOf(route, 15) == 1 ? 1 : 0, sisterTraced, next, nextIndex, nullptr);
  for (int n = 1; rc == 0 && n <= 15; ++n) {
    const std::uint32_t out = nibbleOf(route, n);
    if (out == 0xF) break;
    cur = next;
    rc = hop(w, nextIndex, cur, out, sisterTraced, next, nextIndex, nullptr);
  }
  if (rc == kAsk) return false;
  // A failed look-up is a complete answer, no endpoint, and is not handed back to the caller as
  // kAsk is.
  if (rc != 0) {
    ep = 0xFFFFFFFF;
    return true;
  }
  if (nextIndex == kNone) return false;
  const Device& d = w.devices[static_cast<std::size_t>(nextIndex)];
  if (d.epRc != 0) {
    ep = 0xFFFFFFFF;
    return true;
  }
  ep = d.epid == devdb::kNoScn ? kRouteNone : d.epid;
  return true;
}

bool RouteWalks::endpointOf(loc_id_t start, std::uint64_t route, std::uint32_t& ep) {
  const int mask = traceMask();
  // Every hop of the database walk writes detail lines.
  if ((mask & (0x44 | 0x04)) != 0) return false;
  const Wiring* w = current();
  if (w == nullptr) return false;
  return walk(*w, startIndex(*w, start), start, route, (mask & 0x81) != 0, ep);
}

unsigned RouteWalks::endpointsOf(loc_id_t start, const std::uint64_t (&routes)[4], std::uint32_t (&ep)[4]) {
  const int mask = traceMask();
  if ((mask & (0x44 | 0x04)) != 0) return 0;
  unsigned walks = 0;
  // The weight is the number of real walks. For routes 0, 1, a and b, with a and b above 1, it is
  // 2, and only bits 2 and 3 can be set in the result.
  for (std::uint64_t r : routes) walks += r > 1;
  if (walks == 0) return 0;
  const Wiring* w = current(walks);
  if (w == nullptr) return 0;
  const int i = startIndex(*w, start);
  unsigned answered = 0;
  for (unsigned k = 0; k < 4; ++k)
    if (routes[k] > 1 && walk(*w, i, start, routes[k], (mask & 0x81) != 0, ep[k])) answered |= 1u << k;
  return answered;
}

bool RouteWalks::endpointIdOf(loc_id_t l, int& rc, std::uint16_t& epid) {
  if (routeTracing(0x04)) return false;
  const Wiring* w = current();
  if (w == nullptr) return false;
  const int i = w->indexOf(l);
  if (i == kNone) return false;
  const Device& d = w->devices[static_cast<std::size_t>(i)];
  // A failure of the map is still an answer: the caller gets true, with the map's code in rc.
  rc = d.epRc;
  epid = d.epid == devdb::kNoScn ? kRouteNone : d.epid;
  return true;
}

const RouteWalks::States* RouteWalks::statesCurrent(const Wiring*& w, unsigned weight) {
  // The wiring comes first, because taking a new one raises the copies count used in the key
  // below.
  w = current();
  if (w == nullptr) return nullptr;
  // The count first: a change while copying leaves the copy stale.
  const StatesKey key{db_.statusChangeCount(), wiring_.copies};
  // For 100 devices this is 164, reached by 164 calls of testRoute or 82 of smaLinkStatus.
  const unsigned cost = static_cast<unsigned>(w->devices.size()) + 64;
  return states_.get(key, weight, cost, [&](States& fresh) { copyStates(*w, fresh); });
}

void RouteWalks::copyStates(const Wiring& w, States& s) {
  std::list<DeviceTblEntry> devices;
  std::list<LinkTblEntry> links;
  db_.ListDeviceTblEntry(devices);
  db_.ListLinkTblEntry(links);
  // A port without a link entry keeps kUnknownDevice, which smaLinkStatus leaves to the database.
  s.status.assign(w.devices.size() * kPorts, kUnknownDevice);
  for (const LinkTblEntry& l : links) {
    const int i = w.indexOf(l.lnk_id.loc_id);
    if (i != kNone && l.lnk_id.port < kPorts)
      s.status[static_cast<std::size_t>(i) * kPorts + l.lnk_id.port] = static_cast<std::uint32_t>(l.status);
  }
  // The first adapter in the database's order holding the id, as getSMAloc.
  s.smaOf.assign(devdb::kNoEpid + 1, 0);
  for (const DeviceTblEntry& d : devices) {
    if (d.loc_id.type() != SMA || d.endpoint_id == devdb::kNoEpid) continue;
    if (d.endpoint_id >= s.smaOf.size()) s.smaOf.resize(std::size_t{d.endpoint_id} + 1, 0);
    if (s.smaOf[d.endpoint_id] == 0) s.smaOf[d.endpoint_id] = d.loc_id.word;
  }
}

bool RouteWalks::smaLoc(std::uint16_t epid, int& rc, loc_id_t& loc) {
  // A database look-up walks every device: a stale copy is taken anew at once.
  const Wiring* w = nullptr;
  // This equals the cost in statesCurrent, so the stale tally reaches it on the first call. The
  // wiring still counts one walk, so while that copy is stale the answer can be false.
  const unsigned weight = static_cast<unsigned>(wiring_.cached.value().devices.size()) + 64;
  const States* s = statesCurrent(w, weight);
  if (s == nullptr) return false;
  // An id without an adapter is an answer too: true with kNotFound, and loc is left untouched.
  if (epid >= s->smaOf.size() || s->smaOf[epid] == 0) {
    rc = DeviceDB::kNotFound;
    return true;
  }
  rc = 0;
  loc = loc_id_t(s->smaOf[epid]);
  return true;
}

bool RouteWalks::testRoute(loc_id_t start, std::uint64_t route, int& result) {
  const int mask = traceMask();
  // Every hop of the database test writes detail lines.
  if ((mask & (0x84 | 0x44)) != 0) return false;
  const Wiring* w = nullptr;
  const States* s = statesCurrent(w, 1);
  if (s == nullptr) return false;
  const bool sisterTraced = (mask & 0x81) != 0;
  const auto good = [&](int index, std::uint32_t port) {
    return index != kNone && port < kPorts &&
           s->status[static_cast<std::size_t>(index) * kPorts + port] == kLinkInitialized;
  };
  loc_id_t cur = start, next;
  int curIndex = startIndex(*w, start), nextIndex = kNone;
  std::uint32_t port = 0, nextPort = 15;
  const bool viaSister = nibbleOf(route, 15) == 1;
  if (viaSister) {
    if (!good(curIndex, 1)) return false;
    port = 1;
  }
  // Each turn takes the hop chosen by the turn before, then checks the port by which the route
  // leaves the device reached. For 0x0123F00000000000 these are port 1 of the first device, port 2
  // of the second and port 3 of the third; the hop out of port 3 is not followed.
  for (int n = 1; n <= 15; ++n) {
    const std::uint32_t out = nibbleOf(route, n);
    if (out == 0xF) break;
    if (hop(*w, curIndex, cur, port, sisterTraced, next, nextIndex, &nextPort) != 0) return false;
    if (nextPort == 15 || !good(nextIndex, out)) return false;
    cur = next;
    curIndex = nextIndex;
    port = out;
  }
  result = viaSister ? 4 : 0;
  return true;
}

bool RouteWalks::smaLinkStatus(loc_id_t loc, int& status) {
  const Wiring* w = nullptr;
  const States* s = statesCurrent(w, 2);
  // The network indexes planes, which has eight entries.
  if (s == nullptr || loc.network() >= 8) return false;
  const auto linkOf = [&](loc_id_t l) -> std::uint32_t {
    const int i = w->indexOf(l);
    return i == kNone ? kUnknownDevice : s->status[static_cast<std::size_t>(i) * kPorts];
  };
  // An unknown link writes a line: the database answers it.
  const std::uint32_t own = linkOf(loc);
  if (own == kUnknownDevice) return false;
  const std::uint32_t sister = linkOf(DBaccess::sisterOf(loc, w->planes[loc.network()]));
  if (sister == kUnknownDevice) return false;
  // Bit 0 stands for the adapter's own link and bit 1 for the sister's: own good and sister bad
  // gives 2, both bad gives 3.
  status = (own == kLinkInitialized ? 0 : 1) + (sister == kLinkInitialized ? 0 : 2);
  return true;
}

bool RouteWalks::partnerOf(loc_id_t adapter, loc_id_t& partner) {
  if (routeTracing(0x44) || routeTracing(0x84)) return false;
  const Wiring* w = held();
  if (w == nullptr) return false;
  const int i = w->indexOf(adapter);
  if (i == kNone) return false;
  const Hop& h = w->hops[static_cast<std::size_t>(i) * kPorts + 1];
  // Covers both kFailed and kNone, which are negative.
  if (h.index < 0) return false;
  const Device& d = w->devices[static_cast<std::size_t>(h.index)];
  if (d.npRc != 0) return false;
  partner = loc_id_t(h.nbr).setNetwork(d.net).setPlane(d.plane);
  return true;
}
