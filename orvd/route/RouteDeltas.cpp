// RouteGeneration: delta routes and the repair of bad paths.
//
// A change (type 1) recomputes the four routes from one adapter to one
// destination into the source's table and queues them; a repair (type 2)
// tests the routes the source holds, lets its table find replacements for
// the faulty ones and queues only those, putting the table back as the
// adapter holds it. The delta download writes the queued words.
#include <array>

#include "DBaccess.h"
#include "RouteGeneration.h"
#include "RouteLogging.h"

namespace {

constexpr std::uint16_t kReal = 0x7FF;  // stored values below this are real connection numbers
constexpr int kRouteSets = 4;

// A stored pair value as a connection number: none stays none, an assumed
// position loses its mark.
std::uint16_t pairNumber(std::uint16_t stored) {
  // The mask keeps the low 11 bits, so a stored 0x805 comes back as 5.
  return stored == kRouteNone ? kRouteNone : static_cast<std::uint16_t>(stored & kReal);
}

}  // namespace

// Gives a mask of four bits, one for each route, from the link states of both ends. Within a
// plane, state 1 costs 0xE and state 2 costs 0x1; across planes the two masks swap. For example,
// source 0 and destination 2 in one plane give 0x1, while states 1 and 2 at opposite ends give
// 0xF, no route left. A source state of 3 falls to the default 0, so the caller must rule it out
// first.
int RouteGeneration::brokenRoutes(int src_status, int dest_status, bool samePlane) {
  const int same = samePlane ? 0xE : 0x1;
  const int other = samePlane ? 0x1 : 0xE;
  switch (src_status) {
    case 0:
      if (dest_status == 1) return same;
      if (dest_status == 2) return other;
      return 0;
    case 1:
      return dest_status == 2 ? 0xF : same;
    case 2:
      return dest_status == 1 ? 0xF : other;
    default:
      return 0;
  }
}

// Works by difference: it saves the four words the source's table holds for the destination, lets
// the table recompute them in place, then records the words that changed. Unlike a repair, the new
// words stay in the table. A failed lookup or a number out of range returns before the table or
// the queue is touched.
void RouteGeneration::modifyAdapterRoutes(loc_id_t& src, loc_id_t& dest) {
  DBaccess db(routeLogger());
  const int limit = num_endpoints * num_planes;
  std::uint16_t src_scn = kRouteNone, src_id = kRouteNone;
  if (const int rc = db.getEP(src, src_scn, src_id); rc != 0) {
    routeTrace(src, "modifyAdapterRoutes: src getEP() failure. rc=%d loc: \n", static_cast<std::uint64_t>(rc), 4,
               __FILE__, __LINE__, 0x42);
    return;
  }
  std::uint16_t dest_scn = kRouteNone, dest_id = kRouteNone;
  if (const int rc = db.getEP(dest, dest_scn, dest_id); rc != 0) {
    routeTrace(dest, "modifyAdapterRoutes: dest getEP() failure. rc=%d loc: \n", static_cast<std::uint64_t>(rc), 4,
               __FILE__, __LINE__, 0x42);
    return;
  }
  // Numbers outside the network index no table.
  if (src_id >= limit || src_scn >= limit || dest_id >= limit || dest_scn >= limit) {
    routeTrace(src, "modifyAdapterRoutes: ERROR. src %d or dest %d out of range, loc: ",
               static_cast<int>(src_id), static_cast<std::uint64_t>(dest_id), 64, __FILE__, __LINE__, 0x41);
    return;
  }
  // The ids index this array, so these reads must stay behind the range test above.
  std::uint16_t src_pcn = pairNumber(eppcn[src_id]);
  std::uint16_t dest_pcn = pairNumber(eppcn[dest_id]);
  if (src_pcn != kRouteNone && src_pcn >= limit) src_pcn = kRouteNone;  // no sister
  if (dest_pcn != kRouteNone && dest_pcn >= limit) dest_pcn = kRouteNone;

  // Held by reference, so that the table made below lands in the generator's own list and later
  // calls for this source find it.
  std::shared_ptr<AdapterRoutes>& slot = adapt_rtbl_ptr[src_id];
  if (!slot) {
    auto made = std::make_shared<AdapterRoutes>(topology, src_id, routeLogger());
    made->walks = walks;
    made->loc = src;
    made->my_conn_id = src_scn;
    made->adapt_id = src_id;
    std::uint16_t pcn = kRouteNone, pair = kRouteNone;
    if (db.getPair(src, pcn, pair) != 0) {
      routeTrace(src, "Routing: getPair() failure. loc:", 4, __FILE__, __LINE__, 0x42);
      // The stored position stands in for the sister, whose endpoint id
      // is not known.
      pcn = pairNumber(eppcn[src_id]);
      pair = kRouteNone;
    }
    // For a new table the pair lookup overrides the position read earlier. A number at or above
    // the limit counts as no sister, and this value also picks the overload called further down.
    src_pcn = pcn != kRouteNone && pcn < limit ? pcn : kRouteNone;
    made->pair_id = pair;
    made->pair_conn_id = src_pcn;
    slot = std::move(made);
  }
  AdapterRoutes& adapt = *slot;

  deltaRoutes update;
  update.deltaLoc = src;
  update.index = dest_id;
  update.deltaType = 1;
  // Taken before the recomputation, which overwrites these words; afterwards nothing else could
  // tell which routes changed.
  for (int k = 0; k < kRouteSets; ++k) update.VR.routes[k] = adapt.getRoute(dest_id, k);

  const Endpoint* mine = endpointAt(src_scn);
  if (src_pcn != kRouteNone) {
    if (num_planes == 1) adapt.modifySinglePlaneRoutes(mine, endpointAt(src_pcn), dest_id, dest_scn, dest_pcn);
    else adapt.modifyDualPlaneRoutes(mine, endpointAt(src_pcn), dest_id, dest_scn, dest_pcn);
  } else {
    if (num_planes == 1) adapt.modifySinglePlaneRoutes(mine, dest_id, dest_scn, dest_pcn);
    else adapt.modifyDualPlaneRoutes(mine, dest_id, dest_scn, dest_pcn);
  }
  // Runs before the comparison, so the words compared and queued are those the table holds once
  // the check is done.
  adapt.checkRoutes(dest_id);

  for (int k = 0; k < kRouteSets; ++k) {
    const std::uint64_t now = adapt.getRoute(dest_id, k);
    if (now != update.VR.routes[k]) {
      update.VR.routes[k] = now;
      update.VR.validUpdate[k] = true;
    }
  }
  // The check works on its own copy of the record, so the record can still be moved into the queue
  // when no match was found.
  if (!checkForDupDeltas(update)) DeltaRoutes.push_back(std::move(update));
}

// Folds a new change into a record already queued for the same source and destination. True means
// that the queue now carries the new words and the caller must not add the record. Flags set by an
// earlier change are left set, since that change still has to be written.
bool RouteGeneration::checkForDupDeltas(deltaRoutes update) {
  routeTrace(update.deltaLoc, "checkForDupDeltas: Checking Loc: ", 4, __FILE__, __LINE__, 0x42);
  bool gotOne = false;
  for (deltaRoutes& r : DeltaRoutes) {
    if (!(r.deltaLoc == update.deltaLoc) || r.index != update.index) continue;
    routeTrace(r.deltaLoc, "checkForDupDeltas: duplicate index: %d", static_cast<std::uint64_t>(r.index), 4,
               __FILE__, __LINE__, 0x02);
    gotOne = true;
    for (int i = 0; i < kRouteSets; ++i) {
      if (r.VR.routes[i] == update.VR.routes[i]) continue;
      r.VR.routes[i] = update.VR.routes[i];
      // A route that changes only by the merge must be written too: the
      // generator's table already holds it.
      r.VR.validUpdate[i] = true;
      routeTrace(r.deltaLoc, "checkForDupDeltas: Replacing route: %d", static_cast<std::uint64_t>(i), 4, __FILE__,
                 __LINE__, 0x02);
    }
  }
  if (!gotOne)
    routeTrace(update.deltaLoc, "checkForDupDeltas: new index: %d", static_cast<std::uint64_t>(update.index), 4,
               __FILE__, __LINE__, 0x02);
  return gotOne;
}

int RouteGeneration::handleBadPath(loc_id_t& src, loc_id_t& dest) {
  // Zero words make the check below take each route from the source's table instead of from the
  // caller.
  std::uint64_t route[kRouteSets] = {0, 0, 0, 0};
  return handleBadPath(src, dest, route);
}

// Returns -1 when an id or the source's table cannot be had, -2 when the link states rule a repair
// out, -3 when no replacement was found, and 1 when the routes tested good. The route array is
// both input and output: a nonzero word is tested as given, a zero one is filled in from the
// table.
int RouteGeneration::handleBadPath(loc_id_t& src, loc_id_t& dest, std::uint64_t* route) {
  DBaccess db(routeLogger());
  const int limit = num_endpoints * num_planes;
  std::uint16_t src_id = kRouteNone;
  if (endpointIdOf(db, src, src_id) != 0 || src_id >= limit) {
    routeTrace(src, "handleBadpath: getEP failed for source loc ", 4, __FILE__, __LINE__, 0x42);
    return -1;
  }
  std::uint16_t dest_id = kRouteNone;
  if (endpointIdOf(db, dest, dest_id) != 0 || dest_id >= limit) {
    routeTrace(dest, "handleBadpath: getEP failed for dest loc ", 4, __FILE__, __LINE__, 0x42);
    return -1;
  }
  if (!adapt_rtbl_ptr[src_id]) {
    routeTrace(src, "handleBadpath: ERROR. No route tables for source loc ", 64, __FILE__, __LINE__, 0x41);
    return -1;
  }
  AdapterRoutes& adapt = *adapt_rtbl_ptr[src_id];

  deltaRoutes update;
  update.deltaLoc = src;
  update.index = dest_id;
  update.deltaType = 2;
  // The words from before the repair serve twice below: to find which routes were replaced, and to
  // put the table back.
  for (int k = 0; k < kRouteSets; ++k) update.VR.routes[k] = adapt.getRoute(dest_id, k);

  const int src_status = db.getSMAlinkStatus(src, walks.get());
  const int dest_status = db.getSMAlinkStatus(dest, walks.get());
  // State 3 at either end has to be caught here, because brokenRoutes has no case for it and could
  // return a mask that looks repairable.
  if (src_status == 3 || dest_status == 3) {
    routeTrace(src, "handleBadpath: The routes cannot be repaired. src_status = %d dest_status = %d", src_status,
               static_cast<std::uint64_t>(dest_status), 4, __FILE__, __LINE__, 0x82);
    return -2;
  }
  const int fail = brokenRoutes(src_status, dest_status, src.plane() == dest.plane());
  // Only the full mask stops the repair. A partial one is just traced, as the test of each route
  // decides what gets replaced.
  if (fail == 0xF) {
    routeTrace(src, "handleBadpath: The routes cannot be repaired. src_status = %d dest_status = %d", src_status,
               static_cast<std::uint64_t>(dest_status), 64, __FILE__, __LINE__, 0x82);
    return -2;
  }
  routeTrace(src, "handleBadpath: src: ", 4, __FILE__, __LINE__, 0x44);
  routeTrace(src, "                   dest %d   fail %d", static_cast<int>(dest_id), static_cast<std::uint64_t>(fail),
             4, __FILE__, __LINE__, 0x84);

  const int rc = check_and_fix_routes(src, dest, route);
  routeTrace(src, "handleBadpath: loc: ", 4, __FILE__, __LINE__, 0x42);
  routeTrace(src, "   dest %d  check_and_fix_routes returned  %d", static_cast<int>(dest_id),
             static_cast<std::uint64_t>(rc), 4, __FILE__, __LINE__, 0x82);
  if (rc == 16) {
    routeTrace(src, "handleBadpath: The routes are not faulty.", 4, __FILE__, __LINE__, 0x82);
    return 1;
  }
  if (rc == 0) {
    routeTrace(src, "handleBadpath: No alternative routes available.", 4, __FILE__, __LINE__, 0x82);
    return -3;
  }
  bool any = false;
  // If the table held A and the repair wrote B, A goes back into the table and B into the record
  // with its flag set. Routes that did not change keep their flag unset, and with no change at all
  // nothing is queued.
  for (int k = 0; k < kRouteSets; ++k) {
    const std::uint64_t now = adapt.getRoute(dest_id, k);
    if (now == update.VR.routes[k]) continue;
    // The repaired route goes only into the record; the table keeps what
    // the adapter holds.
    std::vector<std::uint64_t>& set = k == 0 ? adapt.route0 : k == 1 ? adapt.route1 : k == 2 ? adapt.route2 : adapt.route3;
    set[dest_id] = update.VR.routes[k];
    update.VR.routes[k] = now;
    update.VR.validUpdate[k] = true;
    any = true;
  }
  if (any) {
    DeltaRoutes.push_back(std::move(update));
    routeTrace(src, "handleBadpath: The repaired routes will be downloaded.", 4, __FILE__, __LINE__, 0x82);
    routeTrace(src, "handleBadpath: dest_id = %d delta_size = %d", static_cast<int>(dest_id),
               static_cast<std::uint64_t>(DeltaRoutes.size()), 4, __FILE__, __LINE__, 0x82);
  }
  return 0;
}

int RouteGeneration::endpointIdOf(DBaccess& db, loc_id_t l, std::uint16_t& id) {
  // The repair asks for the same adapters' ids again and again: the walk
  // copy answers as the map does while it is current.
  if (int rc = 0; walks && walks->endpointIdOf(l, rc, id)) return rc;
  std::uint16_t scn = kRouteNone;
  return db.getEP(l, scn, id);
}

// Tests all four routes first and only then replaces faulty ones. The result is a mask of the
// routes replaced, 5 for routes 0 and 2, or -1 when the table or a route word is absent, in which
// case no route has been altered.
int RouteGeneration::check_and_fix_routes(loc_id_t src, loc_id_t dest, std::uint64_t* route) {
  DBaccess db(routeLogger());
  std::uint16_t src_id = kRouteNone, dest_id = kRouteNone;
  endpointIdOf(db, src, src_id);
  endpointIdOf(db, dest, dest_id);
  if (src_id >= adapt_rtbl_ptr.size() || !adapt_rtbl_ptr[src_id]) return -1;
  AdapterRoutes& adapt = *adapt_rtbl_ptr[src_id];

  // Each route's finding kept on its own: summed as digits of 16, a
  // negative finding would borrow from the next route's.
  std::array<int, kRouteSets> found{};
  int status = 0, factor = 1;
  for (int k = 0; k < kRouteSets; ++k, factor *= 16) {
    if (route[k] == 0) route[k] = adapt.getRoute(dest_id, k);
    if (route[k] == 0) return -1;
    const int rt_status = adapt.testRoute(route[k]);
    // Findings 0 and 4 both count as not faulty and leave the route's entry at 0.
    if (rt_status != 0 && rt_status != 4) {
      found[static_cast<std::size_t>(k)] = rt_status;
      // Serves the trace line only: findings 1, 0, 5, 0 give 1 + 5 * 256 = 1281, or 0x501.
      status += factor * rt_status;
    }
  }
  routeTrace(src, "check_and_fix_routes: status %d", static_cast<std::uint64_t>(status), 4, __FILE__, __LINE__, 0x84);
  if (found == std::array<int, kRouteSets>{}) {
    routeTrace(src, "check_and_fix_routes: All routes between %d and %d are good.", static_cast<int>(src_id),
               static_cast<std::uint64_t>(dest_id), 4, __FILE__, __LINE__, 0x84);
    // Lies just above the largest mask of four routes, 15, so the caller can tell it from a
    // repair.
    return 16;
  }
  int result = 0;
  for (int k = 0; k < kRouteSets; ++k) {
    const int rt_status = found[static_cast<std::size_t>(k)];
    // Just findings 1 and 5 are handed on for a replacement. Another finding sets no bit, so if no
    // other route is replaced the result is 0 and the caller reports that there is no alternative.
    if ((rt_status == 1 || rt_status == 5) && adapt.fixRoute(chip_manager.get(), dest, k, rt_status) != 0)
      result |= 1 << k;
  }
  routeTrace(src, "check_and_fix_routes: fail %d", static_cast<std::uint64_t>(result), 4, __FILE__, __LINE__, 0x82);
  return result;
}

// Runs the repair from one adapter to each known destination. Returns 1 if at least one call came
// back with 0, 0 if none did, and -1 if the adapter's own id cannot be used. A destination that
// fails does not stop the rest.
int RouteGeneration::repairAdapterRoutes(loc_id_t& loc) {
  DBaccess db(routeLogger());
  std::uint16_t src_scn = kRouteNone, src_id = kRouteNone;
  const int limit = num_endpoints * num_planes;
  if (const int rc = db.getEP(loc, src_scn, src_id); rc != 0 || src_id >= limit) {
    routeTrace(loc, "repairAdapterRoutes: src getEP() failure.rc=%d loc: \n", static_cast<std::uint64_t>(rc), 4,
               __FILE__, __LINE__, 0x42);
    return -1;
  }
  // The repair refuses a source without a table, so one is generated first.
  if (!adapt_rtbl_ptr[src_id]) generateAdapterRoutes(loc);
  int repairFlag = 0;
  for (int j = 0; j < limit && j < static_cast<int>(epscn.size()); ++j) {
    // Values from 0x7FF up are not real connection numbers, so those ids are passed over without a
    // lookup.
    if (epscn[static_cast<std::size_t>(j)] >= kReal) continue;
    loc_id_t dest;
    if (db.getSMAloc(static_cast<std::uint16_t>(j), dest, walks.get()) != 0) continue;
    if (handleBadPath(loc, dest) == 0) repairFlag = 1;
  }
  return repairFlag;
}
