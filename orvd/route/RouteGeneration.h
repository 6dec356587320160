// The routing state of the switch network, kept by the route task: the
// ideal routes of every switch endpoint, one route table, path table and
// route status per adapter, the connection number of every endpoint id and
// of its sister, the bad-link lists, the adapters whose connection changed
// and the queue of delta routes.
//
// N = 16 x the topology value endpoints per plane; every table has 2N
// entries. Endpoint ids index the adapter, path and status tables and
// `epscn`/`eppcn`; connection numbers index the endpoint table. A stored
// connection value of 0xFFFF is unknown; with 0x800 set it is an assumed
// position (the low 11 bits the number); any value below 0x7FF is real.
//
// Order of use: construction, generateEndpointRtTbl once, needNewRoutes
// whenever fresh connection numbers are wanted, then generateAdapterRoutes
// and generatePathTable per adapter that needs full tables. A new table
// replaces the old one; the old one is freed once no download holds it
// (a download keeps its tables by copying the shared pointers). Nothing
// taken from the database indexes a table unchecked. Every operation that
// needs the database opens its own DBaccess for the call; the route checks
// walk a copy of it that every adapter's table shares (RouteWalks.h).
//
// Owned by the route task. Not thread safe: the route thread alone uses it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "AdapterRoutes.h"
#include "Cached.h"
#include "ChipManager.h"
#include "Endpoint.h"
#include "LocId.h"
#include "PathTable.h"
#include "RouteStatus.h"
#include "RouteTrace.h"
#include "RouteTypes.h"
#include "RouteWalks.h"

class DBaccess;

// The four routes of one delta and which of them changed.
struct deltaRoutesValid {
  std::vector<std::uint64_t> routes = std::vector<std::uint64_t>(4, 0);
  std::vector<bool> validUpdate = std::vector<bool>(4, false);
};

// One queued delta: the source adapter, the destination's endpoint id, the
// kind (1 a change, 2 a repair) and the routes.
struct deltaRoutes {
  loc_id_t deltaLoc;
  int index = 0;
  int deltaType = 0;
  deltaRoutesValid VR;
};

class RouteGeneration : public routetrace::Logged {
 public:
  explicit RouteGeneration(Topology_t _topology, RouteLogging* log = nullptr);
  ~RouteGeneration();
  RouteGeneration(const RouteGeneration&) = delete;
  RouteGeneration& operator=(const RouteGeneration&) = delete;

  // Builds the 2N endpoints and their ideal routes.
  void generateEndpointRtTbl();
  // The route table and route status of one adapter; 0, or -1 when the
  // endpoint map does not know it or its own connection number is none or
  // not below N x planes. Then checks the four routes to every connected
  // destination (unless switched off by setRouteChecks).
  int generateAdapterRoutes(loc_id_t& loc);
  // Hands the plane-0 bad adapter links to the route table of `src_id`.
  void updateAdapterRoutes(int src_id);
  // The path table of endpoint id i; -1 when i is above N x planes or not
  // below 2N.
  int generatePathTable(std::uint16_t i);
  int getNumGroups() const { return chip_manager->numGroups(); }
  std::uint64_t getChipRoute(int group, int index) const;

  // Brings the stored connection numbers in line with the database (see
  // RouteValidity.cpp): 0, the database's failure, or -1 for a connection
  // number out of range.
  int needNewRoutes(int net);
  // Rebuilds both bad-link lists of network `net`; always 0.
  int findBadLinks(int net);

  // Delta routes (RouteDeltas.cpp). The four routes from adapter `src` to
  // adapter `dest` computed anew into src's table (a table is made for a
  // source that has none, holding only that row) and queued as one change
  // record (type 1) unless a record of the same key is queued, into which
  // they are merged. Nothing happens for an adapter the endpoint map does
  // not know or whose numbers are not below N x planes.
  void modifyAdapterRoutes(loc_id_t& src, loc_id_t& dest);
  // True when a record of update's source and destination is queued, after
  // copying each differing route into it and marking that route changed.
  bool checkForDupDeltas(deltaRoutes update);
  // The repair of the routes from `src` to `dest`: 0 repaired (the changed
  // routes queued as one record of type 2, src's table unchanged) or
  // nothing to change, 1 not faulty, -1 an adapter unknown or src without
  // tables, -2 not repairable by the link states, -3 no alternative.
  // `route` gives four routes to test (an entry 0: the table's).
  int handleBadPath(loc_id_t& src, loc_id_t& dest);
  int handleBadPath(loc_id_t& src, loc_id_t& dest, std::uint64_t* route);
  // Tests the four routes and lets src's table replace the faulty ones it
  // can: 16 all good, else the set of routes replaced (bit k route k), -1
  // for a route that is 0 even in the table.
  int check_and_fix_routes(loc_id_t src, loc_id_t dest, std::uint64_t* route);
  // handleBadPath from `loc` to every connected endpoint (the tables made
  // first when it has none): 1 something was repaired, 0 nothing, -1 loc
  // unknown.
  int repairAdapterRoutes(loc_id_t& loc);
  // The routes that the link states of source and destination break (bit k
  // route k); link states as DBaccess::getSMAlinkStatus gives them.
  static int brokenRoutes(int src_status, int dest_status, bool samePlane);

  // Whether generateAdapterRoutes checks the routes it made (on by
  // default; the benchmark times generation without the checks).
  void setRouteChecks(bool on) { route_checks = on; }
  // Whether the route checks and repairs ask the generation's copy of the
  // database first (on by default; a new copy when turned on again), and
  // that copy (null while off).
  void setWalkCopy(bool on);
  const RouteWalks* walkCopy() const { return walks.get(); }

  Topology_t getTopology() const { return topology; }
  int numEndpoints() const { return num_endpoints; }
  int numPlanes() const { return num_planes; }
  std::uint16_t scnOf(int epid) const { return at(epscn, epid); }
  std::uint16_t pcnOf(int epid) const { return at(eppcn, epid); }
  const ChipManager* chipManager() const { return chip_manager.get(); }

  // Read by the route task.
  std::vector<std::unique_ptr<Endpoint>> ep_rtbl_ptr;
  std::vector<std::shared_ptr<AdapterRoutes>> adapt_rtbl_ptr;
  std::vector<std::shared_ptr<PathTable>> path_tbl_ptr;
  std::vector<std::unique_ptr<RouteStatus>> status_tbl_ptr;
  BadLinks* bad_links[2] = {nullptr, nullptr};
  std::vector<loc_id_t> mismatch_SMAs;
  std::list<deltaRoutes> DeltaRoutes;

 private:
  static std::uint16_t at(const std::vector<std::uint16_t>& v, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)] : kRouteNone;
  }
  // The endpoint of a connection number, or null.
  const Endpoint* endpointAt(int scn) const;
  // DBaccess::getEP's result and endpoint id for the adapter at `l`.
  int endpointIdOf(DBaccess& db, loc_id_t l, std::uint16_t& id);
  void freeBadLinkLists();

  int num_endpoints;
  int num_planes = 2;
  std::unique_ptr<ChipManager> chip_manager;
  AdapterRoutes* adapter_routes = nullptr;
  Topology_t topology;
  std::vector<std::uint16_t> epscn;
  std::vector<std::uint16_t> eppcn;
  bool route_checks = true;
  // What the route checks walk, shared by every adapter's table.
  std::shared_ptr<RouteWalks> walks = std::make_shared<RouteWalks>(routeLogger());

  // What needNewRoutes last read of the network's good adapters: each one's
  // endpoint map entry and, once asked, its sister's answer. Kept while the
  // database's listings and the map's entries have not changed (their
  // change counts, read before the reads), so a run of calls costs one
  // read of the lists. Not used while detail lines are traced, so those
  // are written as the reads make them.
  struct KeptAdapter {
    loc_id_t loc;
    std::uint16_t ep_id = kRouteNone;
    std::uint16_t cur_scn = kRouteNone;
    bool pairRead = false;
    int pairRc = 0;
    std::uint16_t pcn = kRouteNone;
    std::uint16_t pair_id = kRouteNone;
  };
  // Keyed by the network, the listings' and the map entries' counts.
  tuvo::Cached<std::vector<KeptAdapter>, std::tuple<int, std::uint64_t, std::uint64_t>> kept;
  // The network's bad links as findBadLinks last read them (with the
  // listing's result), kept while the network and the database's listings
  // stand.
  struct BadLinksRead {
    int rc = 0;
    std::list<lnk_id_t> links;
  };
  tuvo::Cached<BadLinksRead, std::pair<int, std::uint64_t>> keptLinks;
};
