// ORV_Route, the ideal table set-up: the endpoint counts of the network
// from the device database, and the route generator, path table and MLT
// values of the plane's size class.
#include "DBaccess.h"
#include "MltGeneration.h"
#include "ORV_Route.h"
#include "RouteTrace.h"
#include "PathTable.h"
#include "RouteGeneration.h"
#include "RouteLogging.h"

using routetrace::kProgress;
using routetrace::kResult;

Topology_t ORV_Route::topologyFor(int endpoints) {
  switch (endpoints) {
    case 16: return TOP_16;
    case 32: return TOP_32;
    case 48: return TOP_48;
    case 64: return TOP_64;
    case 128: return TOP_128;
    case 256: return TOP_256;
    case 512: return TOP_512;
    default: return TOP_0;
  }
}

int ORV_Route::establishEndPoints() {
  trace(loc, kProgress, "\n>-----------------------------------------------<");
  const int nwk = DB->numNets();
  if (nwk < 1) {
    trace(loc, kResult, "establishEndPoints. ERROR, Bad Net number.");
    return -1;
  }
  const int planes = DB->numPlanes(nwk);
  if (planes < 0) {
    trace(loc, kResult, "establishEndPoints. ERROR - Num_Planes=%d", planes);
    return -1;
  }
  Num_Planes = planes;
  trace(loc, kProgress, "establishEndPoints. Num_Planes=%d", Num_Planes);
  const int count = DB->getTopology(0);
  if (count < 0) {
    trace(loc, kResult, "establishEndPoints. ERROR - Plane 0 endpoints=%d", count);
    return -1;
  }
  endPtsPlane = count;
  trace(loc, kProgress, "establishEndPoints. Plane 0 endpoints=%d", endPtsPlane);
  NumTotalEndPts = Num_Planes * endPtsPlane;
  trace(loc, kProgress, "establishEndPoints. Total endpoints=%d", NumTotalEndPts);
  trace(loc, kProgress, ">-----------------------------------------------<\n");
  return nwk;
}

// The size class is that of one plane: the tables hold both planes of it,
// and the MP flag words carry it. NumTotalEndPts (every plane) stays the
// number of entries downloaded.
int ORV_Route::GenIdealTables() {
  const Topology_t size = topologyFor(endPtsPlane);
  const bool created = size != TOP_0;
  if (created) {
    RtTable = std::make_unique<RouteGeneration>(size, routeLogger());
    PT = std::make_shared<PathTable>(size);
    MLT = std::make_unique<MltGeneration>(size, routeLogger());
    topology = size;
  } else {
    trace(loc, kResult, "GenIdealTables - ERROR. Number of endpoints not supported: %d", endPtsPlane);
    RtTable.reset();
    topology = TOP_0;
    trace(loc, kResult, "GenIdealTables - Writing ERROR entry for Bad endpoint number");
    if (routeLogger() != nullptr) routeLogger()->RouteError(0, "Bad endpoint number");
  }
  if (RtTable) RtTable->generateEndpointRtTbl();
  if (created) {
    MLT->generateMltEntries();
    MLT->createBcastRegValue();
  }
  if (!MLT || !RtTable || !PT) {
    trace(loc, kResult, "GenIdealTables - ERROR - GENERATEIDEAL failed to allocate.");
    return -1;
  }
  trace(loc, kProgress, "GenIdealTables - GENERATEIDEAL completed successfully.");
  return 0;
}
