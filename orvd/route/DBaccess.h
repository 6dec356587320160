// Routing's one way to the device and link database and the endpoint map.
//
// A thin adapter: each operation asks the database at the moment of the
// call and turns its answer into what routing needs, with a route trace
// line for every decision and failure. The database's "none" (0xFFF) comes
// out as routing's 0xFFFF; locations, links and lists are routing's own
// types. Where the database cannot name an adapter's sister (the adapter at
// the far end of its port 1), the sister is worked out by rule: the other
// chip of the pair (chip XOR 1) and, in a network of two planes, the other
// plane.
//
// A cheap handle: the database's tables are process-wide, so routing opens
// one for the length of a call (the route task keeps one for its life).
// Takes no lock of its own; the database guards its tables. Used on the
// route thread only.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "DeviceDB.h"
#include "EP_map.h"
#include "LocId.h"
#include "RouteTrace.h"

class RouteWalks;

// Counts of switch chips, adapters, switch links and adapter links.
struct hardWare {
  std::int32_t numSW = 0;
  std::int32_t numSMA = 0;
  std::int32_t numSWlinks = 0;
  std::int32_t numSMAlinks = 0;
};

// One adapter's entry of the endpoint map, in routing's terms.
struct route_ep_map_t {
  loc_id_t SMAloc;
  std::uint16_t ep_id = 0xFFFF;
  std::uint16_t cur_scn = 0xFFFF;
};

// Link statuses routing tests for.
inline constexpr std::uint32_t kLinkInitialized = 7;  // the only good status
inline constexpr std::uint32_t kUnknownDevice = 99;   // a location the database does not know

class DBaccess : public routetrace::Logged {
 public:
  using Logged::Logged;
  // Lists and look-ups: 0 on success, -1 on failure.
  int getGoodSMAList(int net, std::list<loc_id_t>& SMA);
  int getSMAList(int net, std::list<loc_id_t>& SMA);
  // With `walks`, the adapter comes from its copy while that is current
  // (the same answer and lines).
  int getSMAloc(std::uint16_t epID, loc_id_t& loc, RouteWalks* walks = nullptr);
  int getRtTblValid(int net, std::list<loc_id_t>& SMA);
  // getRtTblValid's result and line without the list (the database stops at
  // the first adapter it finds); the list alone, with no line.
  int anyRtTblValid(int net);
  void listRtTblValid(int net, std::list<loc_id_t>& SMA);
  int listBadLinks(int net, std::list<lnk_id_t>& badLinks);
  // The line listBadLinks ends with for the database's answer `rc`, and its
  // result (for a caller that kept the list and gives it again).
  int badLinksOutcome(int rc) const;

  // Always 1: routing works on network 1.
  int numNets();
  // The database's result; one endpoint count per plane.
  int numEndPoints(std::vector<int>& planeId);
  // Planes of the network, or the database's negative result.
  int numPlanes(int net);
  // The endpoints of plane `planeId` of network 1, or -1 (also for 0).
  int getTopology(std::uint32_t planeId);
  // Marks the adapter's route tables valid; the database's result.
  int routeSuccess(loc_id_t loc);
  void makeDBfromFile(const char* filename);
  void getHWspecs(hardWare* HW);

  // The adapter's connection number and endpoint id (0xFFFF when none): 0
  // for a valid entry of the endpoint map, else the map's non-zero answer.
  int getEP(loc_id_t loc, std::uint16_t& scn, std::uint16_t& epId);
  // The sister's connection number and endpoint id: 0 when the sister is
  // in the endpoint map (found through the database or by rule).
  // With `walks`, the partner comes from its copy while that is current.
  int getPair(loc_id_t loc, std::uint16_t& pcn, std::uint16_t& pair_id, RouteWalks* walks = nullptr);
  // The lines getPair ends with for its answer (for a caller that kept the
  // answer and gives it again).
  void tracePair(std::uint16_t pcn, std::uint16_t pair_id, int rc) const;
  // The device and port at the far end of a port (port 15: no link there).
  // An adapter's port 1 always has a neighbour, by rule if need be.
  int getNeighbor(loc_id_t& loc, std::uint32_t loc_port, loc_id_t& next, std::uint32_t& next_port);
  // The switch number of the chip's board; `sn` keeps its value when none.
  int getSwNum(loc_id_t& loc, std::uint16_t& sn);
  // One entry per location; always 0.
  int getEPmap(std::list<loc_id_t>& locID_list, std::list<route_ep_map_t>& EP_list);

  // Fills in the location's network and plane; the database's result.
  int getNetworkPlane(loc_id_t& loc);
  std::uint32_t getLinkStatus(loc_id_t loc, std::uint32_t port);
  // 0 both the adapter's and its sister's switch links good; 1 its own not;
  // 2 the sister's not; 3 neither; -1 the adapter unknown.
  // With `walks`, from its copy while that is current (the same answer).
  int getSMAlinkStatus(loc_id_t loc, RouteWalks* walks = nullptr);
  // Appends the chip numbers of the adapters of the CEC at `loc`; returns
  // how many were appended.
  int getSMAchips(loc_id_t loc, std::vector<std::uint32_t>& smas);

  // The sister location by rule.
  static loc_id_t sisterOf(loc_id_t loc, int planes);

 private:
  // The end of a list or look-up: on the database's 0 the success line and
  // 0, otherwise the failure line and -1.
  int outcome(int rc, const char* ok, int okFlags, const char* failed) const;

  DeviceDB DevDB;
  EP_map EP;
};
