// Route test injection: builds the internal messages that other tasks send
// the route task on adapter events (path and route parity errors,
// recabling, link-up, the ideal-route request) and puts them on the route
// task's own queue, where they are handled like any other message. The
// manual options drive it, so an operator can exercise those handlers
// without the hardware raising the events.
//
// Owner: the route controller makes one when its loop starts. It holds
// only the packet library it is handed (the route task's, queue 3), by
// reference. Thread: the route thread alone. Each message is queued with
// ReQueueMsg, which takes it for good.
#pragma once

#include <cstdint>
#include <list>

#include "LocId.h"
#include "RouteTrace.h"

class PktLib;
struct deltaRoutes;

class routeUnitTest : public routetrace::Traced {
 public:
  explicit routeUnitTest(PktLib& pkt, RouteLogging* log = nullptr) : Traced(log), pkt(pkt) {}

  // QV_GENERATEIDEALROUTES for network 1, plane 0, location 0.
  void sendGenIdeal();
  // A repair record (four zero routes, none marked) of loc toward `index`
  // appended to `DeltaRoutes`, then QV_SMAPATHERR with that index, table 3.
  void sendSmaPathErr(loc_id_t loc, int index, std::list<deltaRoutes>& DeltaRoutes);
  // QV_SMARECABLE of loc: epid oldEp, old_scn oldScn, new_scn newScn.
  void sendSmaRecable(loc_id_t loc, std::uint16_t oldEp, std::uint16_t oldScn, std::uint16_t newScn);
  // QV_SMAROUTEPARITYERR / QV_SMALINKUP of loc with index and table.
  void sendSmaRouteParity(loc_id_t loc, std::uint16_t index, int table);
  void sendSmaLinkUp(loc_id_t loc, std::uint16_t index, int table);

 private:
  PktLib& pkt;
};
