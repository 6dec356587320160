// The four route tables of one adapter: for every destination endpoint id,
// route 0 to route 3 (0 meaning no route).
//
// The tables are copied from the ideal routes of the endpoint that the
// adapter's link reaches, by each destination's connection number, and
// turned into sister forms where needed: S1 leaves through the adapter's
// sister (shifted one nibble, nibble 15 set to 1), S2 arrives through the
// destination's sister (port 1 after the last hop), S3 does both. In the
// connection vectors (indexed by endpoint id) 0xFFFF means none and the low
// 11 bits are the number; a destination whose number is none, or not below
// N (one plane) or 2N (two planes), is left as it was.
//
// The route checks (AdapterRouteChecks.cpp) follow a route through the
// device database from `loc`: testRoute judges its links, verifyRoute names
// the adapter it reaches, checkRoutes checks the four routes to a
// destination, fixRoute searches the chip route groups for a replacement.
// Each opens its own database handle; verifyRoute and checkRoutes first ask
// the walk copy shared with the other adapters of the generation (`walks`,
// RouteWalks.h), which answers alike while the database is unchanged.
//
// Made by route generation for one adapter, changed entry by entry by the
// modify operations and the repair; the tables (1024 entries each) belong
// to the object. Not thread safe: the route thread alone uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "LocId.h"
#include "RouteTypes.h"

class ChipManager;
class Endpoint;
class RouteWalks;

// A record of pending route changes; nothing uses it yet.
class RouteUpdates {
 public:
  RouteUpdates() : loc(0) {}
  loc_id_t loc;
  std::uint64_t route0 = 0, route1 = 0, route2 = 0, route3 = 0;
  RouteUpdates* next = nullptr;
};

class AdapterRoutes {
 public:
  static constexpr int kTableSize = kMaxRouteEndpoints;
  // The route to the adapter's own sister: out by port 1 and stop.
  static constexpr std::uint64_t kSisterRoute = 0x0F00000000000001ULL;

  AdapterRoutes(Topology_t _topology, int src_id);

  // One plane; with and without the sister's endpoint.
  void generateSinglePlaneRoutes(const Endpoint* my_conn, const Endpoint* pair_conn,
                                 const std::vector<std::uint16_t>& epscn, const std::vector<std::uint16_t>& eppcn);
  void generateSinglePlaneRoutes(const Endpoint* my_conn, const std::vector<std::uint16_t>& epscn,
                                 const std::vector<std::uint16_t>& eppcn);
  // Two planes; with and without the sister's endpoint.
  void generateDualPlaneRoutes(const Endpoint* my_conn, const Endpoint* pair_conn,
                               const std::vector<std::uint16_t>& epscn, const std::vector<std::uint16_t>& eppcn);
  void generateDualPlaneRoutes(const Endpoint* my_conn, const std::vector<std::uint16_t>& epscn,
                               const std::vector<std::uint16_t>& eppcn);

  // Rewrite the four routes to destination `dest`; 0.
  int modifySinglePlaneRoutes(const Endpoint* src_conn, const Endpoint* pair_conn, std::uint16_t dest,
                              std::uint16_t dest_scn, std::uint16_t dest_pcn);
  int modifySinglePlaneRoutes(const Endpoint* src_conn, std::uint16_t dest, std::uint16_t dest_scn,
                              std::uint16_t dest_pcn);
  int modifyDualPlaneRoutes(const Endpoint* src_conn, const Endpoint* pair_conn, std::uint16_t dest,
                            std::uint16_t dest_scn, std::uint16_t dest_pcn);
  int modifyDualPlaneRoutes(const Endpoint* src_conn, std::uint16_t dest, std::uint16_t dest_scn,
                            std::uint16_t dest_pcn);

  // Route `route_num` (0-3) to `dest`; 0 outside the tables.
  std::uint64_t getRoute(int dest, int route_num) const;
  // Trace a line and change nothing.
  void updateRoutes();
  void updateRoutes(int plane);
  void updateRoutes(int dest_id, int plane);

  // 0 no bad link; 1, 2, 3 the last bad link met between two switch chips,
  // at the first switch chip, into an adapter; +4 when the route leaves
  // through the sister; 8 the link to the sister is bad; -1 a neighbour the
  // database cannot name. A walk reads at most nibbles 1 to 15.
  int testRoute(std::uint64_t route);
  // The endpoint id of the adapter the route reaches, or 0xFFFFFFFF.
  std::uint32_t verifyRoute(std::uint64_t route);
  // Bit k set when route[k] (0 or 1: no route) does not reach dest_id.
  int checkRoutes(int dest_id, const std::uint64_t* route);
  int checkRoutes(int dest_id);
  // 1 when a replacement for route `route_num` to the adapter at `dest`
  // that tests good and reaches it was stored; else 0 and nothing changed.
  int fixRoute(const ChipManager* chip_manager, loc_id_t dest, int route_num, int rt_status);

  Topology_t topology;
  AdapterRoutes* my_pair = nullptr;
  RouteUpdates* my_updates = nullptr;
  loc_id_t loc;
  int adapt_id;
  int pair_id = kRouteNone;
  int my_conn_id = kRouteNone;
  int pair_conn_id = kRouteNone;
  int num_endpoints;
  std::vector<std::uint64_t> route0, route1, route2, route3;
  std::uint32_t updates = 0;
  int state = 0;
  // The generation's copy of the database for walks; none: the database.
  std::shared_ptr<RouteWalks> walks;

 private:
  std::uint64_t* row(int k) {
    return k == 0 ? route0.data() : k == 1 ? route1.data() : k == 2 ? route2.data() : route3.data();
  }
  // Route k of destination i from endpoint `ep` at index c within its plane,
  // in the given form; false when c is outside the endpoint's plane.
  enum class Form { Direct, S1, S2, S3 };
  bool copyRoutes(int i, const Endpoint* ep, int c, Form form);
  // Two planes, destination i at connection c: on the adapter's plane its
  // own routes, on the other plane S1 through the sister's endpoint.
  void copyAcross(int i, int c, const Endpoint* mine, const Endpoint* pair);
  // Two planes, no sister endpoint: on the other plane S2 to the
  // destination's sister at `pcn` (none: left as it is).
  void copyAlone(int i, int c, std::uint16_t pcn, const Endpoint* mine);
  void writeSisterEntry();
  void heading(const char* title, bool withN);
};
