// RouteGeneration: the validity check of the stored connection numbers and
// the bad-link lists.
//
// needNewRoutes reads the good adapters of the network with their endpoint
// ids and connection numbers and those of their sisters, records every
// change (the changed adapters go to mismatch_SMAs, in the order found, an
// adapter twice when both its numbers changed), gives the endpoints the
// database does not report an assumed position (0x800 set) and rebuilds
// the bad-link lists. A stored value equals a number c when it is c or c
// with 0x800 added.
#include <vector>

#include "DBaccess.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "RouteGeneration.h"
#include "RouteLogging.h"

namespace {

const loc_id_t kNoLoc(0);

bool sameNumber(std::uint16_t stored, std::uint16_t c) { return stored == c || stored == (c | 0x800); }

// Assumed positions: entry i of `v` (0 to n-1) that is unknown becomes
// want(i) with 0x800 set, unless some entry holds want(i) itself. Values
// written here carry 0x800 and so never match a later want(i), which lets
// one look-up table of the values present before the pass decide.
template <class Want>
void assume(std::vector<std::uint16_t>& v, int n, Want want) {
  std::vector<bool> held(0x10000, false);
  for (int j = 0; j < n; ++j) held[v[static_cast<std::size_t>(j)]] = true;
  for (int i = 0; i < n; ++i) {
    const int w = want(i);
    if (v[static_cast<std::size_t>(i)] == kRouteNone && !held[static_cast<std::size_t>(w)])
      v[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(w | 0x800);
  }
}

}  // namespace

int RouteGeneration::needNewRoutes(int net) {
  DBaccess db(routeLogger());
  mismatch_SMAs.clear();
  num_planes = db.numPlanes(net);
  if (num_planes < 0) {
    routeTrace(kNoLoc, "needNewRoutes: numPlanes() failure. net: %d  rc: %d", net,
               static_cast<std::uint64_t>(num_planes), 64, __FILE__, __LINE__, 0x02);
    return num_planes;
  }
  routeTrace(kNoLoc, "needNewRoutes: number of planes: %d", static_cast<std::uint64_t>(num_planes), 4, __FILE__,
             __LINE__, 0x02);
  // The good adapters and their map entries: kept from the last call while
  // nothing they come from has changed, else read anew (and kept).
  const bool detail = wanted(0x04);
  const std::tuple<int, std::uint64_t, std::uint64_t> key{net, DeviceDB().listChangeCount(),
                                                           EP_map().entryChangeCount()};
  const bool reuse = !detail && kept.holds(key);
  std::vector<KeptAdapter>& adapters = reuse ? kept.value() : kept.refill();
  if (!reuse) {
    adapters.clear();
    std::list<loc_id_t> goodSMAs;
    if (const int rc = db.getGoodSMAList(net, goodSMAs); rc != 0) {
      routeTrace(kNoLoc, "needNewRoutes: getGoodSMAList() failure. net: %d  rc: %d", net,
                 static_cast<std::uint64_t>(rc), 64, __FILE__, __LINE__, 0x02);
      return rc;
    }
    routeTrace(kNoLoc, "needNewRoutes: number of good SMAs %d", static_cast<std::uint64_t>(goodSMAs.size()), 4,
               __FILE__, __LINE__, 0x02);
    std::list<route_ep_map_t> ep_list;
    if (const int rc = db.getEPmap(goodSMAs, ep_list); rc != 0) {
      routeTrace(kNoLoc, "needNewRoutes: getEPmap() failure. net:%d  rc:%d", net, static_cast<std::uint64_t>(rc), 64,
                 __FILE__, __LINE__, 0x02);
      return rc;
    }
    adapters.reserve(ep_list.size());
    for (const route_ep_map_t& ep : ep_list) adapters.push_back(KeptAdapter{ep.SMAloc, ep.ep_id, ep.cur_scn});
    if (!detail) kept.keep(key);
  } else {
    routeTrace(kNoLoc, "needNewRoutes: number of good SMAs %d", static_cast<std::uint64_t>(adapters.size()), 4,
               __FILE__, __LINE__, 0x02);
  }

  const int N = num_endpoints, P = num_planes;
  const int limit = N * P;
  for (KeptAdapter& ep : adapters) {
    loc_id_t where = ep.loc;
    // The endpoint id indexes the tables: none, or one beyond them, is skipped.
    if (ep.ep_id >= epscn.size()) {
      routeTrace(where, "needNewRoutes: epId %d Out of Range for loc ", std::uint64_t{ep.ep_id}, 4, __FILE__,
                 __LINE__, 0x42);
      continue;
    }
    const std::size_t id = ep.ep_id;
    if (ep.cur_scn != kRouteNone && ep.cur_scn > limit) {
      routeTrace(where, "needNewRoutes: scn %d Out of Range for loc ", std::uint64_t{ep.cur_scn}, 4, __FILE__,
                 __LINE__, 0x42);
      return -1;
    }
    enum { Unknown, Alone, Paired } singleton = Unknown;
    const std::uint16_t old = epscn[id];
    if (old != kRouteNone) {
      singleton = eppcn[id] == kRouteNone ? Alone : Paired;
      if (!sameNumber(old, ep.cur_scn)) {
        mismatch_SMAs.push_back(where);
        routeTrace(kNoLoc, "needNewRoutes: mismatched SMA.  expected scn %d  actual scn  %d", old ^ 0x800,
                   std::uint64_t{ep.cur_scn}, 4, __FILE__, __LINE__, 0x82);
      }
    }
    epscn[id] = ep.cur_scn;
    std::uint16_t pcn = kRouteNone, pair_id = kRouteNone;
    int pairRc = 0;
    if (reuse && ep.pairRead) {
      pcn = ep.pcn;
      pair_id = ep.pair_id;
      pairRc = ep.pairRc;
      db.tracePair(pcn, pair_id, pairRc);
    } else {
      pairRc = db.getPair(where, pcn, pair_id, walks.get());
      ep.pairRead = true;
      ep.pairRc = pairRc;
      ep.pcn = pcn;
      ep.pair_id = pair_id;
    }
    if (const int rc = pairRc; rc != 0) {
      routeTrace(where, "needNewRoutes: getPair() failure. rc=%d loc:", static_cast<std::uint64_t>(rc), 4, __FILE__,
                 __LINE__, 0x42);
      continue;
    }
    if (singleton == Alone) {
      mismatch_SMAs.push_back(where);
      routeTrace(kNoLoc, "needNewRoutes: mismatched SMA.  old  pcn invalid.  actual pcn  %d", std::uint64_t{pcn}, 4,
                 __FILE__, __LINE__, 0x82);
    }
    if (singleton == Paired && !sameNumber(eppcn[id], pcn)) {
      mismatch_SMAs.push_back(where);
      routeTrace(kNoLoc, "needNewRoutes: mismatched SMA.  expected pcn %d  actual pcn  %d", eppcn[id] ^ 0x800,
                 std::uint64_t{pcn}, 4, __FILE__, __LINE__, 0x82);
    }
    if (pcn != kRouteNone && pcn > limit) {
      routeTrace(where, "needNewRoutes: pcn %d Out of Range for loc ", std::uint64_t{pcn}, 4, __FILE__, __LINE__,
                 0x42);
      return -1;
    }
    eppcn[id] = pcn;
  }

  if (P == 1) {
    assume(epscn, N, [](int i) { return i; });
    assume(eppcn, N, [N](int i) { return i < N / 2 ? i + N / 2 : i - N / 2; });
    for (int i = 0; i < N; ++i)
      routeTrace(kNoLoc, "    %d     %d     %d", i, epscn[static_cast<std::size_t>(i)],
                 std::uint64_t{eppcn[static_cast<std::size_t>(i)]}, 4, __FILE__, __LINE__, 0x82);
  } else if (P == 2) {
    assume(epscn, 2 * N, [](int i) { return i; });
    assume(eppcn, 2 * N, [N](int i) { return i < N ? i + N : i - N; });
  } else {
    routeTrace(kNoLoc, "needNewRoutes: Invalid number of planes: ", static_cast<std::uint64_t>(P), 64, __FILE__,
               __LINE__, 0x02);
  }
  findBadLinks(net);
  return 0;
}

int RouteGeneration::findBadLinks(int net) {
  DBaccess db(routeLogger());
  freeBadLinkLists();
  const std::pair<int, std::uint64_t> key{net, DeviceDB().listChangeCount()};
  BadLinksRead* read = keptLinks.find(key);
  if (read != nullptr) {
    db.badLinksOutcome(read->rc);
  } else {
    read = &keptLinks.refill();
    read->links.clear();
    read->rc = db.listBadLinks(net, read->links);
    keptLinks.keep(key);
  }
  std::list<lnk_id_t>& links = read->links;
  if (read->rc != 0) {
    routeTrace(kNoLoc, "findBadLinks: No bad links found by listBadLinks().", 4, __FILE__, __LINE__, 0x82);
    return 0;
  }
  std::uint16_t switch_num = kRouteNone;
  BadLinks* tail[2] = {nullptr, nullptr};
  for (lnk_id_t& link : links) {
    loc_id_t l = link.loc_id;
    loc_id_t withoutType = l;
    withoutType.setType(0);
    const bool valid = l.type() == SMA ? withoutType.word != 0 : l.word != 0;
    if (!valid) {
      routeTrace(l, "findBadLinks: Invalid link in the bad links list ", 4, __FILE__, __LINE__, 0x42);
      continue;
    }
    const std::uint32_t plane = l.plane(), chip = l.chip(), type = l.type();
    if (type == NSB || type == ISB) db.getSwNum(l, switch_num);
    if (topology == TOP_16 && type == NSB && chip <= 3 && link.port <= 3) continue;
    auto* entry = new BadLinks();
    if (tail[plane] == nullptr) bad_links[plane] = entry;
    else tail[plane]->next = entry;
    tail[plane] = entry;
    entry->addBadLink(entry, net, plane, switch_num, chip, link.port, type);
  }
  for (BadLinks* head : bad_links)
    if (head != nullptr) head->setBadLinkLevel(routeLogger());
  return 0;
}
