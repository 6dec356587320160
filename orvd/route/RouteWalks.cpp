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

}  // namespace

int RouteWalks::indexOf(loc_id_t l) const {
  auto it = index_.find(deviceKey(l));
  return it == index_.end() ? kNone : it->second;
}

bool RouteWalks::held() const {
  return copied_ && db_.linkChangeCount() == dbChanges_ && map_.idChangeCount() == mapChanges_;
}

bool RouteWalks::current() {
  if (held()) return true;
  // A changed database: walk it directly until a copy has paid for itself.
  if (copied_ && ++staleWalks_ < 2 * devices_.size() + 64) return false;
  copy();
  return true;
}

void RouteWalks::copy() {
  // The counts first: a change while copying leaves the copy stale.
  dbChanges_ = db_.linkChangeCount();
  mapChanges_ = map_.idChangeCount();
  copied_ = true;
  staleWalks_ = 0;
  lastIndex_ = kNone;
  ++copies_;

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
  index_.clear();
  for (std::size_t i = 0; i < keys.size(); ++i) index_[keys[i]] = static_cast<int>(i);

  devices_.assign(keys.size(), Device{});
  hops_.assign(keys.size() * kPorts, Hop{});
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const loc_id_t at(keys[i]);
    Device& d = devices_[i];
    loc_id_t np = at;
    d.npRc = db_.getNetworkPlane(np);
    d.net = np.network();
    d.plane = np.plane();
    std::uint16_t scn = kRouteNone, epid = kRouteNone;
    d.epRc = map_.getEPinfo(at, scn, epid);
    d.epid = epid;
    for (std::uint32_t p = 0; p < kPorts; ++p) {
      Hop& h = hops_[i * kPorts + p];
      loc_id_t here = at, nbr;
      unsigned nbrPort = 15;
      h.rc = db_.getNeighbor(here, p, nbr, nbrPort);
      if (h.rc == 0) {
        h.nbr = nbr.word;
        h.index = indexOf(nbr);
        h.port = nbrPort;
      }
    }
  }
  for (int net = 0; net < 8; ++net) {
    std::vector<int> planes;
    const int rc = db_.numPlanes(net, planes);
    planes_[net] = rc < 0 ? rc : static_cast<int>(planes.size());
  }
}

int RouteWalks::hop(int i, loc_id_t at, std::uint32_t port, bool sisterTraced, loc_id_t& next,
                    int& nextIndex) const {
  std::uint32_t nextPort = 15;
  return hop(i, at, port, sisterTraced, next, nextIndex, nextPort);
}

int RouteWalks::hop(int i, loc_id_t at, std::uint32_t port, bool sisterTraced, loc_id_t& next, int& nextIndex,
                    std::uint32_t& nextPort) const {
  if (port >= kPorts || i == kNone) return kAsk;
  const Hop& h = hops_[static_cast<std::size_t>(i) * kPorts + port];
  int rc = h.rc;
  nextPort = 15;
  if (rc == 0) {
    next = loc_id_t(h.nbr);
    nextIndex = h.index;
    nextPort = h.port;
  } else {
    nextIndex = kNone;
  }
  if (at.type() == SMA && port == 1) {
    // The adapter's partner: the database's, else by rule.
    int ret = 0;
    if (rc == 0) {
      if (nextIndex == kNone) return kAsk;
      const Device& d = devices_[static_cast<std::size_t>(nextIndex)];
      ret = d.npRc;
      next.setNetwork(d.net).setPlane(d.plane);
    }
    if (rc != 0 || ret != 0) {
      if (sisterTraced) return kAsk;
      next = DBaccess::sisterOf(at, planes_[at.network()]);
      nextIndex = indexOf(next);
      if (nextIndex == kNone) return kAsk;
    }
    rc = 0;
  }
  if (next.network() == 0) nextPort = 15;
  return rc;
}

bool RouteWalks::endpointOf(loc_id_t start, std::uint64_t route, std::uint32_t& ep) {
  // Every hop of the database walk writes detail lines.
  if (wanted(0x44) || wanted(0x04)) return false;
  if (!current()) return false;
  const bool sisterTraced = wanted(0x81);
  if (lastIndex_ == kNone || lastKey_ != deviceKey(start)) {
    lastKey_ = deviceKey(start);
    lastIndex_ = indexOf(start);
  }
  loc_id_t cur = start, next;
  int curIndex = lastIndex_, nextIndex = kNone;
  int rc = hop(curIndex, cur, nibbleOf(route, 15) == 1 ? 1 : 0, sisterTraced, next, nextIndex);
  if (rc == kAsk) return false;
  if (rc != 0) {
    ep = 0xFFFFFFFF;
    return true;
  }
  for (int n = 1; n <= 15; ++n) {
    const std::uint32_t out = nibbleOf(route, n);
    if (out == 0xF) break;
    cur = next;
    curIndex = nextIndex;
    rc = hop(curIndex, cur, out, sisterTraced, next, nextIndex);
    if (rc == kAsk) return false;
    if (rc != 0) {
      ep = 0xFFFFFFFF;
      return true;
    }
  }
  if (nextIndex == kNone) return false;
  const Device& d = devices_[static_cast<std::size_t>(nextIndex)];
  if (d.epRc != 0) {
    ep = 0xFFFFFFFF;
    return true;
  }
  ep = d.epid == devdb::kNoScn ? kRouteNone : d.epid;
  return true;
}

bool RouteWalks::endpointIdOf(loc_id_t l, int& rc, std::uint16_t& epid) {
  if (wanted(0x04) || !current()) return false;
  const int i = indexOf(l);
  if (i == kNone) return false;
  const Device& d = devices_[static_cast<std::size_t>(i)];
  rc = d.epRc;
  epid = d.epid == devdb::kNoScn ? kRouteNone : d.epid;
  return true;
}

bool RouteWalks::statesCurrent(unsigned weight) {
  if (!current()) return false;
  if (statesCopied_ && statesOf_ == copies_ && db_.statusChangeCount() == stateChanges_) return true;
  if (statesCopied_ && statesOf_ == copies_) {
    staleStates_ += weight;
    if (staleStates_ < devices_.size() + 64) return false;
  }
  copyStates();
  return true;
}

void RouteWalks::copyStates() {
  // The count first: a change while copying leaves the copy stale.
  stateChanges_ = db_.statusChangeCount();
  statesCopied_ = true;
  statesOf_ = copies_;
  staleStates_ = 0;
  ++stateCopies_;

  std::list<DeviceTblEntry> devices;
  std::list<LinkTblEntry> links;
  db_.ListDeviceTblEntry(devices);
  db_.ListLinkTblEntry(links);
  status_.assign(devices_.size() * kPorts, kUnknownDevice);
  for (const LinkTblEntry& l : links) {
    const int i = indexOf(l.lnk_id.loc_id);
    if (i != kNone && l.lnk_id.port < kPorts)
      status_[static_cast<std::size_t>(i) * kPorts + l.lnk_id.port] = static_cast<std::uint32_t>(l.status);
  }
  // The first adapter in the database's order holding the id, as getSMAloc.
  smaOf_.clear();
  for (const DeviceTblEntry& d : devices)
    if (d.loc_id.type() == SMA && d.endpoint_id != devdb::kNoEpid) smaOf_.emplace(d.endpoint_id, d.loc_id.word);
}

bool RouteWalks::smaLoc(std::uint16_t epid, int& rc, loc_id_t& loc) {
  // A database look-up walks every device: a stale copy is taken anew at once.
  if (!statesCurrent(static_cast<unsigned>(devices_.size()) + 64)) return false;
  auto it = epid == devdb::kNoEpid ? smaOf_.end() : smaOf_.find(epid);
  if (it == smaOf_.end()) {
    rc = DeviceDB::kNotFound;
    return true;
  }
  rc = 0;
  loc = loc_id_t(it->second);
  return true;
}

bool RouteWalks::testRoute(loc_id_t start, std::uint64_t route, int& result) {
  // Every hop of the database test writes detail lines.
  if (wanted(0x84) || wanted(0x44)) return false;
  if (!statesCurrent(1)) return false;
  const bool sisterTraced = wanted(0x81);
  const auto good = [&](int index, std::uint32_t port) {
    return index != kNone && port < kPorts &&
           status_[static_cast<std::size_t>(index) * kPorts + port] == kLinkInitialized;
  };
  if (lastIndex_ == kNone || lastKey_ != deviceKey(start)) {
    lastKey_ = deviceKey(start);
    lastIndex_ = indexOf(start);
  }
  loc_id_t cur = start, next;
  int curIndex = lastIndex_, nextIndex = kNone;
  std::uint32_t port = 0, nextPort = 15;
  const bool viaSister = nibbleOf(route, 15) == 1;
  if (viaSister) {
    if (!good(curIndex, 1)) return false;
    port = 1;
  }
  for (int n = 1; n <= 15; ++n) {
    const std::uint32_t out = nibbleOf(route, n);
    if (out == 0xF) break;
    if (hop(curIndex, cur, port, sisterTraced, next, nextIndex, nextPort) != 0) return false;
    if (nextPort == 15 || !good(nextIndex, out)) return false;
    cur = next;
    curIndex = nextIndex;
    port = out;
  }
  result = viaSister ? 4 : 0;
  return true;
}

bool RouteWalks::smaLinkStatus(loc_id_t loc, int& status) {
  if (!statesCurrent(2) || loc.network() >= 8) return false;
  const auto linkOf = [&](loc_id_t l) -> std::uint32_t {
    const int i = indexOf(l);
    return i == kNone ? kUnknownDevice : status_[static_cast<std::size_t>(i) * kPorts];
  };
  // An unknown link writes a line: the database answers it.
  const std::uint32_t own = linkOf(loc);
  if (own == kUnknownDevice) return false;
  const std::uint32_t sister = linkOf(DBaccess::sisterOf(loc, planes_[loc.network()]));
  if (sister == kUnknownDevice) return false;
  status = (own == kLinkInitialized ? 0 : 1) + (sister == kLinkInitialized ? 0 : 2);
  return true;
}

bool RouteWalks::partnerOf(loc_id_t adapter, loc_id_t& partner) {
  if (wanted(0x44) || wanted(0x84)) return false;
  if (!held()) return false;
  const int i = indexOf(adapter);
  if (i == kNone) return false;
  const Hop& h = hops_[static_cast<std::size_t>(i) * kPorts + 1];
  if (h.rc != 0 || h.index == kNone) return false;
  const Device& d = devices_[static_cast<std::size_t>(h.index)];
  if (d.npRc != 0) return false;
  partner = loc_id_t(h.nbr).setNetwork(d.net).setPlane(d.plane);
  return true;
}
