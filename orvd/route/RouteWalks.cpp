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

bool RouteWalks::current() {
  if (copied_ && db_.changeCount() == dbChanges_ && map_.changeCount() == mapChanges_) return true;
  // A changed database: walk it directly until a copy has paid for itself.
  if (copied_ && ++staleWalks_ < 2 * devices_.size() + 64) return false;
  copy();
  return true;
}

void RouteWalks::copy() {
  // The counts first: a change while copying leaves the copy stale.
  dbChanges_ = db_.changeCount();
  mapChanges_ = map_.changeCount();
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
  if (port >= kPorts || i == kNone) return kAsk;
  const Hop& h = hops_[static_cast<std::size_t>(i) * kPorts + port];
  int rc = h.rc;
  if (rc == 0) {
    next = loc_id_t(h.nbr);
    nextIndex = h.index;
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
  return rc;
}

bool RouteWalks::endpointOf(loc_id_t start, std::uint64_t route, std::uint32_t& ep) {
  // Every hop of the database walk writes detail lines.
  if (routeTracing(0x44) || routeTracing(0x04)) return false;
  if (!current()) return false;
  const bool sisterTraced = routeTracing(0x81);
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
