// AdapterRoutes: following routes through the device database, and the
// repair of one route.
//
// A walk starts at the adapter's location and leaves it by port 1 when
// nibble 15 of the route is 1, else by port 0; then each nibble 1, 2, ...
// up to a 0xF is the output port of the device reached so far.
#include <cstdlib>

#include "AdapterRoutes.h"
#include "ChipManager.h"
#include "DBaccess.h"
#include "RouteLogging.h"
#include "RouteWalks.h"
#include "RouteWord.h"

namespace {

const loc_id_t kNoLoc(0);

std::uint32_t nibbleOf(std::uint64_t route, int i) { return static_cast<std::uint32_t>(route >> (60 - 4 * i)) & 0xFu; }

bool isSwitch(loc_id_t l) { return l.type() == NSB || l.type() == ISB; }

// The finding for a bad or missing link between `from` and `to`: 1 switch
// to switch, 2 adapter to switch, 3 switch to adapter, 0 for another pair.
int classify(loc_id_t from, loc_id_t to) {
  if (isSwitch(from) && isSwitch(to)) return 1;
  if (from.type() == SMA && isSwitch(to)) return 2;
  if (isSwitch(from) && to.type() == SMA) return 3;
  return 0;
}

}  // namespace

int AdapterRoutes::testRoute(std::uint64_t route) {
  if (int found = 0; walks && walks->testRoute(loc, route, found)) return found;
  DBaccess db;
  routeTrace(kNoLoc, "testRoute: Route=  0x%.16llx", route, 4, __FILE__, __LINE__, 0x84);
  int result = 0;
  loc_id_t cur = loc;
  std::uint32_t port = 0;
  const bool viaSister = nibbleOf(route, 15) == 1;
  if (viaSister) {
    routeTrace(kNoLoc, "testRoute: hop to sister adapter", 4, __FILE__, __LINE__, 0x84);
    if (db.getLinkStatus(loc, 1) != kLinkInitialized) {
      routeTrace(loc, "testRoute: Bad link - ", std::uint64_t{1}, 4, __FILE__, __LINE__, 0x42);
      return 8;
    }
    port = 1;
  }
  for (int i = 1; i <= 15; ++i) {
    const std::uint32_t out = nibbleOf(route, i);
    if (out == 0xF) break;
    routeTrace(cur, "    port %d    -    ", std::uint64_t{port}, 4, __FILE__, __LINE__, 0x44);
    loc_id_t next;
    std::uint32_t next_port = 15;
    if (db.getNeighbor(cur, port, next, next_port) != 0) return -1;
    if (next_port == 15) {
      routeTrace(cur, "testRoute: Link missing from ", std::uint64_t{port}, 4, __FILE__, __LINE__, 0x42);
      if (const int c = classify(cur, next); c != 0) result = c;
      break;
    }
    if (db.getLinkStatus(next, out) != kLinkInitialized) {
      routeTrace(next, "testRoute: Bad link loc ", std::uint64_t{out}, 4, __FILE__, __LINE__, 0x44);
      if (const int c = classify(cur, next); c != 0) {
        result = c;
        if (c == 2) break;
      }
    }
    cur = next;
    port = out;
  }
  return viaSister ? result + 4 : result;
}

std::uint32_t AdapterRoutes::verifyRoute(std::uint64_t route) {
  if (std::uint32_t ep = 0; walks && walks->endpointOf(loc, route, ep)) return ep;
  DBaccess db;
  loc_id_t cur = loc, next;
  std::uint32_t next_port = 15;
  if (db.getNeighbor(cur, nibbleOf(route, 15) == 1 ? 1 : 0, next, next_port) != 0) return 0xFFFFFFFF;
  for (int i = 1; i <= 15; ++i) {
    const std::uint32_t out = nibbleOf(route, i);
    if (out == 0xF) break;
    cur = next;
    if (db.getNeighbor(cur, out, next, next_port) != 0) return 0xFFFFFFFF;
  }
  std::uint16_t scn = kRouteNone, ep = kRouteNone;
  if (db.getEP(next, scn, ep) != 0) return 0xFFFFFFFF;
  return ep;
}

int AdapterRoutes::checkRoutes(int dest_id, const std::uint64_t* route) {
  // The four walks over the copy at once; those it cannot answer one by one.
  const std::uint64_t routes[4] = {route[0], route[1], route[2], route[3]};
  std::uint32_t ends[4] = {};
  const unsigned answered = walks ? walks->endpointsOf(loc, routes, ends) : 0;
  int mask = 0;
  for (int k = 0; k < 4; ++k) {
    const bool walked = (answered >> k & 1) != 0;
    const std::uint32_t reached =
        route[k] == 0 || route[k] == 1 ? kRouteNone : (walked ? ends[k] : verifyRoute(route[k])) & 0xFFFFu;
    if (reached != static_cast<std::uint32_t>(dest_id)) {
      routeTrace(kNoLoc, "checkRoutes: reached %d dest %d", static_cast<int>(reached),
                 static_cast<std::uint64_t>(dest_id), 4, __FILE__, __LINE__, 0x84);
      mask |= 1 << k;
    }
  }
  if (mask != 0)
    routeTrace(kNoLoc, "checkRoutes: src %d  dest %d  fail %d", adapt_id, dest_id, static_cast<std::uint64_t>(mask),
               4, __FILE__, __LINE__, 0x84);
  return mask;
}

int AdapterRoutes::checkRoutes(int dest_id) {
  const std::uint64_t r[4] = {getRoute(dest_id, 0), getRoute(dest_id, 1), getRoute(dest_id, 2),
                              getRoute(dest_id, 3)};
  return checkRoutes(dest_id, r);
}

int AdapterRoutes::fixRoute(const ChipManager* chip_manager, loc_id_t dest, int route_num, int rt_status) {
  if (chip_manager == nullptr || route_num < 0 || route_num > 3) return 0;
  std::uint16_t dest_scn = kRouteNone, dest_ep = kRouteNone;
  {
    DBaccess db;
    // A destination the endpoint map does not know indexes no table.
    if (db.getEP(dest, dest_scn, dest_ep) != 0 || dest_ep >= kTableSize || dest_scn >= 0x7FF) return 0;
  }
  const int N = num_endpoints;
  if (N <= 0) return 0;
  std::srand(static_cast<unsigned>(dest_ep) * static_cast<unsigned>(route_num));
  int slot = std::rand() % 16;
  for (int tries = 0; tries < 16; ++tries, slot = (slot + 1) % 16) {
    RouteWord candidate;
    if (rt_status == 1 || rt_status == 6 || rt_status == 7) {
      if (my_conn_id < 0 || my_conn_id >= 0x7FF) continue;
      candidate = chip_manager->selectRoute(my_conn_id % N, dest_scn % N, slot);
    } else if (rt_status == 2 || rt_status == 3 || rt_status == 5) {
      if (pair_conn_id < 0 || pair_conn_id >= 0x7FF) continue;
      candidate = chip_manager->selectRoute(pair_conn_id % N, dest_scn % N, slot);
      if (candidate.hop_count != 0) {
        candidate.insertRouteNibble(0);
        candidate.setRouteNibble(15, 1);
      }
    } else {
      continue;
    }
    if (candidate.hop_count == 0) continue;
    const int t = testRoute(candidate.route);
    // A candidate must also reach the destination: in a network of two
    // planes a route through the sister to the same index ends elsewhere.
    if ((t != 0 && t != 4) || verifyRoute(candidate.route) != dest_ep) continue;
    routeTrace(kNoLoc, "fixRoutes: fixing routes to dest %d", std::uint64_t{dest_ep}, 4, __FILE__, __LINE__, 0x82);
    static constexpr const char* kCase[4] = {"case 0:", "case 1:", "case 2:", "case 3:"};
    routeTrace(kNoLoc, kCase[route_num], 4, __FILE__, __LINE__, 0x84);
    std::uint64_t& entry = row(route_num)[dest_ep];
    routeTrace(kNoLoc, " Old  Route=  0x%.16llx", entry, 4, __FILE__, __LINE__, 0x84);
    entry = candidate.route;
    routeTrace(kNoLoc, " New  Route=  0x%.16llx", entry, 4, __FILE__, __LINE__, 0x84);
    return 1;
  }
  return 0;
}
