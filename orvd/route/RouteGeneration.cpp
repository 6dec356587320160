// RouteGeneration: construction, the endpoint table, one adapter's route
// and path tables, and the bad-link pass. The validity check is in
// RouteValidity.cpp.
#include "RouteGeneration.h"

#include <algorithm>

#include "DBaccess.h"
#include "RouteLogging.h"

namespace {
constexpr std::uint16_t kReal = 0x7FF;  // stored values below this are real connection numbers
}

// Each table gets 2N slots, so one index range covers both planes: a topology value of 4 gives N =
// 64 and 128 entries. The number arrays start as kRouteNone, so an entry not yet filled reads as
// unknown and not as connection 0.
RouteGeneration::RouteGeneration(Topology_t _topology)
    : num_endpoints(16 * static_cast<int>(_topology)),
      chip_manager(std::make_unique<ChipManager>(_topology)),
      topology(_topology) {
  const std::size_t n = 2 * static_cast<std::size_t>(num_endpoints);
  ep_rtbl_ptr.resize(n);
  adapt_rtbl_ptr.resize(n);
  path_tbl_ptr.resize(n);
  status_tbl_ptr.resize(n);
  epscn.assign(n, kRouteNone);
  eppcn.assign(n, kRouteNone);
}

RouteGeneration::~RouteGeneration() { freeBadLinkLists(); }

void RouteGeneration::freeBadLinkLists() {
  // The heads are taken by reference so that the nulling reaches bad_links itself; a later call,
  // or the destructor, then finds empty lists and not freed nodes.
  for (BadLinks*& head : bad_links) {
    freeBadLinks(head);
    head = nullptr;
  }
}

// Folds three cases into one null: a negative number, one beyond the table, and a slot
// generateEndpointRtTbl has not filled. generateAdapterRoutes relies on this to refuse work before
// the endpoints exist.
const Endpoint* RouteGeneration::endpointAt(int scn) const {
  if (scn < 0 || static_cast<std::size_t>(scn) >= ep_rtbl_ptr.size()) return nullptr;
  return ep_rtbl_ptr[static_cast<std::size_t>(scn)].get();
}

std::uint64_t RouteGeneration::getChipRoute(int group, int index) const {
  return chip_manager ? chip_manager->getRoute(group, index) : 0;
}

void RouteGeneration::generateEndpointRtTbl() {
  const loc_id_t none(0);
  routeTrace(none, "generateEndpointRtTbl: num_endpoints=%d  topology=%d", num_endpoints,
             static_cast<std::uint64_t>(topology), 4, __FILE__, __LINE__, 0x02);
  routeTrace(none, "ep_scn  plane  board  chip  port", 4, __FILE__, __LINE__, 0x88);
  // Ascending order matters: entry c of the second plane is built from entry c - N, which must
  // already be in the table. With N = 64, connection 70 is built from endpoint 6.
  for (int c = 0; c < 2 * num_endpoints; ++c) {
    // The second plane's connections route as the first's at the same place.
    auto ep = c >= num_endpoints
                  ? std::make_unique<Endpoint>(topology, c, *ep_rtbl_ptr[static_cast<std::size_t>(c - num_endpoints)])
                  : std::make_unique<Endpoint>(topology, c, chip_manager.get());
    routeTrace(none, "%d   %d   %d    %d    %d", ep->ep_scn, ep->ep_plane, ep->ep_board, ep->ep_chip, ep->ep_port, 4,
               __FILE__, __LINE__, 0x88);
    ep_rtbl_ptr[static_cast<std::size_t>(c)] = std::move(ep);
  }
}

int RouteGeneration::generateAdapterRoutes(loc_id_t& loc) {
  DBaccess db;
  const int N = num_endpoints;
  const int limit = N * num_planes;  // connection numbers and endpoint ids in use
  std::uint16_t scn = kRouteNone, src_id = kRouteNone;
  if (db.getEP(loc, scn, src_id) != 0) {
    routeTrace(loc, "generateAdapterRoutes: getEP() failure. loc:", 4, __FILE__, __LINE__, 0x42);
    return -1;
  }
  if (src_id >= epscn.size()) {
    routeTrace(loc, "generateAdapterRoutes: epId %d Out of Range for loc ", std::uint64_t{src_id}, 4, __FILE__,
               __LINE__, 0x42);
    return -1;
  }
  if (scn >= limit || endpointAt(scn) == nullptr) {
    routeTrace(loc, "generateAdapterRoutes: scn %d Out of Range for loc ", std::uint64_t{scn}, 4, __FILE__,
               __LINE__, 0x42);
    return -1;
  }
  std::uint16_t pcn = kRouteNone, pair_id = kRouteNone;
  if (db.getPair(loc, pcn, pair_id) != 0) {
    routeTrace(loc, "generateAdapterRoutes: getPair() failure. loc:", 4, __FILE__, __LINE__, 0x42);
    // The stored position stands in for the sister; its endpoint id is not
    // known, so no sister entry is written.
    const std::uint16_t stored = eppcn[src_id];
    // The mask strips the 0x800 mark of an assumed position: 0x823 becomes 0x023, connection 35.
    // Unknown is tested first, since masking 0xFFFF would give 0x7FF and pass for a number.
    pcn = stored == kRouteNone ? kRouteNone : static_cast<std::uint16_t>(stored & kReal);
    pair_id = kRouteNone;
  }
  if (pcn != kRouteNone && (pcn >= limit || endpointAt(pcn) == nullptr)) pcn = kRouteNone;  // no sister

  auto adapt = std::make_shared<AdapterRoutes>(topology, src_id);
  adapt->walks = walks;
  adapt->loc = loc;
  adapt->adapt_id = src_id;
  adapt->pair_id = pair_id;
  adapt->my_conn_id = scn;
  adapt->pair_conn_id = pcn;
  const Endpoint* mine = endpointAt(scn);
  if (pcn == kRouteNone) {
    if (num_planes == 1) adapt->generateSinglePlaneRoutes(mine, epscn, eppcn);
    else adapt->generateDualPlaneRoutes(mine, epscn, eppcn);
  } else {
    if (num_planes == 1) adapt->generateSinglePlaneRoutes(mine, endpointAt(pcn), epscn, eppcn);
    else adapt->generateDualPlaneRoutes(mine, endpointAt(pcn), epscn, eppcn);
  }
  // The slot is replaced only once generation is done, so the failures above leave the old table
  // in place. It must be set before updateAdapterRoutes, which finds the table through this slot.
  adapt_rtbl_ptr[src_id] = adapt;
  status_tbl_ptr[src_id] = std::make_unique<RouteStatus>(src_id, limit);
  updateAdapterRoutes(src_id);
  if (route_checks) {
    const int n = std::min(limit, static_cast<int>(epscn.size()));
    for (int d = 0; d < n; ++d)
      if (epscn[static_cast<std::size_t>(d)] < kReal) adapt->checkRoutes(d);
  }
  return 0;
}

void RouteGeneration::updateAdapterRoutes(int src_id) {
  if (src_id < 0 || static_cast<std::size_t>(src_id) >= adapt_rtbl_ptr.size() || !adapt_rtbl_ptr[src_id]) return;
  AdapterRoutes& adapt = *adapt_rtbl_ptr[static_cast<std::size_t>(src_id)];
  const int N = num_endpoints;
  const int own = src_id < N ? 0 : 1, other = src_id < N ? 1 : 0;
  for (BadLinks* b = bad_links[0]; b != nullptr; b = b->next) {
    if (b->level != 0) continue;
    // Turns the link's place into a connection number: 16 per board counted from 1, four per chip
    // counted from 4, plus N for plane 1. With N = 64, board 2, plane 1, chip 5, port 3 gives 16 +
    // 64 + 4 + 3 = 87.
    const auto x = static_cast<std::uint16_t>((b->board - 1) * 16 + N * static_cast<int>(b->plane) +
                                              (static_cast<int>(b->chip) - 4) * 4 + static_cast<int>(b->port));
    if (epscn[src_id] < kReal && epscn[src_id] == x) {
      adapt.updateRoutes(own);
      continue;
    }
    if (eppcn[src_id] < kReal && eppcn[src_id] == x) {
      adapt.updateRoutes(other);
      continue;
    }
    // The link is neither the source's nor its sister's, so it is sought among the destinations.
    // The first id whose own or sister's number matches ends the scan; without a match the link
    // changes nothing.
    for (std::size_t i = 0; i < epscn.size(); ++i) {
      if (epscn[i] < kReal && epscn[i] == x) {
        adapt.updateRoutes(static_cast<int>(i), own);
        break;
      }
      if (eppcn[i] < kReal && eppcn[i] == x) {
        adapt.updateRoutes(static_cast<int>(i), other);
        break;
      }
    }
  }
}

int RouteGeneration::generatePathTable(std::uint16_t i) {
  const int limit = num_endpoints * num_planes;
  // The second test guards the index: with two planes limit equals the table length, so i == limit
  // passes the first test and is stopped by the second.
  if (i > limit || i >= path_tbl_ptr.size()) {
    routeTrace(loc_id_t(0), "generatePathTable: %d greater than %d", i, static_cast<std::uint64_t>(limit), 64,
               __FILE__, __LINE__, 0x02);
    return -1;
  }
  auto table = std::make_shared<PathTable>(topology);
  table->adapt_id = i;
  table->setPathTable(i, num_planes);
  path_tbl_ptr[i] = std::move(table);
  return 0;
}

void RouteGeneration::setWalkCopy(bool on) {
  // Switching on while a copy exists keeps that copy. The loop below runs on every call, so tables
  // made earlier gain or lose the shared copy together.
  if (on != (walks != nullptr)) walks = on ? std::make_shared<RouteWalks>() : nullptr;
  for (const std::shared_ptr<AdapterRoutes>& a : adapt_rtbl_ptr)
    if (a) a->walks = walks;
}
