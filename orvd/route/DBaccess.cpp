/*
 * Queries go to DevDB or EP with local database-typed variables, and the answers are converted
 * before they reach the caller's arguments. List look-ups append to the caller's list only when
 * the database returns 0, and most of them end in outcome, which reduces the database's code to 0
 * or -1 and writes the trace line. getPair, getNeighbor and getSMAlinkStatus share sisterOf for
 * finding an adapter's partner by rule. Where a RouteWalks is passed, its copy is tried first and
 * the database is asked only if that gives no answer.
 */
#include "DBaccess.h"

#include "RouteLogging.h"
#include "RouteTypes.h"
#include "RouteWalks.h"

namespace {

// The database's "none" at this one seam.
std::uint16_t fromDbNumber(std::uint16_t v) { return v == devdb::kNoScn ? kRouteNone : v; }

// Appends without clearing, so a caller that reuses a list keeps its earlier entries in front of
// the new ones.
void copyLocs(const std::list<devdb::loc_id_t>& in, std::list<loc_id_t>& out) {
  for (devdb::loc_id_t l : in) out.push_back(l);
}

const loc_id_t kNoLoc(0);

}  // namespace

// Any non-zero rc, positive or negative, becomes -1, so callers cannot tell one database failure
// from another. The failure line has fixed flags 0x01, while each caller chooses the flags of its
// success line.
int DBaccess::outcome(int rc, const char* ok, int okFlags, const char* failed) const {
  if (rc != 0) {
    routeTrace(kNoLoc, failed, 4, __FILE__, __LINE__, 0x01);
    return -1;
  }
  routeTrace(kNoLoc, ok, 4, __FILE__, __LINE__, okFlags);
  return 0;
}

// Chips pair as even and next odd: 4 gives 5 and 5 gives 4, so applying the rule twice returns the
// start. A plane count of 1 or less, including a negative result from numPlanes, leaves the plane
// as it is; otherwise its lowest bit flips, 0 to 1 and 1 to 0.
loc_id_t DBaccess::sisterOf(loc_id_t loc, int planes) {
  loc_id_t s = loc;
  s.setChip(loc.chip() % 2 == 0 ? loc.chip() + 1 : loc.chip() - 1);
  if (planes > 1) s.setPlane(loc.plane() ^ 1u);
  return s;
}

int DBaccess::getGoodSMAList(int net, std::list<loc_id_t>& SMA) {
  std::list<devdb::loc_id_t> got;
  // The database fills a local list, so a failed call leaves SMA as the caller passed it.
  const int rc = DevDB.ListGoodSMAs(net, got);
  if (rc == 0) copyLocs(got, SMA);
  return outcome(rc, "ListGoodSMAs() success. return 0", 0x04, "ListGoodSMAs() failed. return -1");
}

int DBaccess::getSMAList(int net, std::list<loc_id_t>& SMA) {
  std::list<devdb::loc_id_t> got;
  const int rc = DevDB.ListSMAs(net, got);
  if (rc == 0) copyLocs(got, SMA);
  return outcome(rc, "ListSMAs() success. return 0", 0x04, "ListSMAs() failed. return -1");
}

int DBaccess::getSMAloc(std::uint16_t epID, loc_id_t& loc, RouteWalks* walks) {
  int rc = 0;
  loc_id_t found;
  // When smaLoc returns true it has supplied rc as well as the location, so a remembered failure
  // also ends below as -1 with `loc` unchanged.
  if (walks == nullptr || !walks->smaLoc(epID, rc, found)) {
    devdb::loc_id_t got;
    rc = DevDB.getSMAloc(epID, got);
    found = got;
  }
  if (rc == 0) loc = found;
  return outcome(rc, "ListSMAloc() success. return 0", 0x04, "ListSMAloc() failed. return -1");
}

int DBaccess::getRtTblValid(int net, std::list<loc_id_t>& SMA) {
  std::list<devdb::loc_id_t> got;
  const int rc = DevDB.getRouteTableValid(net, got);
  if (rc == 0) copyLocs(got, SMA);
  return outcome(rc, "getRtTblValid() success. return 0", 0x02, "getRtTblValid() failed. return -1");
}

int DBaccess::anyRtTblValid(int net) {
  return outcome(DevDB.anyRouteTableValid(net), "getRtTblValid() success. return 0", 0x02,
                 "getRtTblValid() failed. return -1");
}

// A failure shows only as nothing appended; a caller that must tell it from an empty list needs
// getRtTblValid or anyRtTblValid.
void DBaccess::listRtTblValid(int net, std::list<loc_id_t>& SMA) {
  std::list<devdb::loc_id_t> got;
  if (DevDB.getRouteTableValid(net, got) == 0) copyLocs(got, SMA);
}

int DBaccess::listBadLinks(int net, std::list<lnk_id_t>& badLinks) {
  std::list<devdb::lnk_id_t> got;
  const int rc = DevDB.ListBadLinks(net, got);
  if (rc == 0)
    for (const devdb::lnk_id_t& l : got) badLinks.push_back(lnk_id_t{l.loc_id, l.port});
  return badLinksOutcome(rc);
}

int DBaccess::badLinksOutcome(int rc) const {
  return outcome(rc, "ListtBadLinks() success. return 0", 0x02, "ListBadLinks() failed. return -1");
}

int DBaccess::numNets() {
  const int n = DevDB.numNetworks();
  routeTrace(kNoLoc, "numNets - Networks: %d", static_cast<std::uint64_t>(n), 4, __FILE__, __LINE__, 0x02);
  // The database's count affects only the trace; the result does not depend on it.
  if (n != 1) routeTrace(kNoLoc, "numNets - Fixing Network number", 4, __FILE__, __LINE__, 0x01);
  return 1;
}

int DBaccess::numEndPoints(std::vector<int>& planeId) { return DevDB.getLogicalEpCounts(planeId); }

int DBaccess::numPlanes(int net) {
  std::vector<int> planes;
  const int rc = DevDB.numPlanes(net, planes);
  // The count comes from the filled vector, not from rc; only a negative rc is passed on.
  return rc < 0 ? rc : static_cast<int>(planes.size());
}

int DBaccess::getTopology(std::uint32_t planeId) {
  routeTrace(kNoLoc, "getTopology() - PlaneId: %d", std::uint64_t{planeId}, 4, __FILE__, __LINE__, 0x02);
  topo_t topo;
  if (DevDB.GetLogicalTopo(1, static_cast<int>(planeId), topo) < 0) return -1;
  // A plane the database answers for but with zero endpoints is treated as absent, so callers need
  // to test for -1 and not for 0 as well.
  if (topo.num_endpoints != 0) {
    routeTrace(kNoLoc, "getTopology - endpoints: %d", std::uint64_t{topo.num_endpoints}, 4, __FILE__, __LINE__,
               0x02);
    return static_cast<int>(topo.num_endpoints);
  }
  routeTrace(kNoLoc, "getTopology - return -1", 4, __FILE__, __LINE__, 0x01);
  return -1;
}

int DBaccess::routeSuccess(loc_id_t loc) {
  devdb::loc_id_t l = loc;
  const int rc = DevDB.setRouteTableValid(l, 1);
  routeTrace(kNoLoc, "Routing - routeSuccess() - rc: %d", static_cast<std::uint64_t>(rc), 4, __FILE__, __LINE__,
             0x02);
  return rc;
}

// The result reaches the trace only; the caller gets no sign of a failed load.
void DBaccess::makeDBfromFile(const char* filename) {
  if (DevDB.build_from_file(filename) == 0)
    routeTrace(kNoLoc, "build_from_file() SUCCEEDED", 4, __FILE__, __LINE__, 0x81);
  else
    routeTrace(kNoLoc, "build_from_file() FAILED", 4, __FILE__, __LINE__, 0x81);
}

void DBaccess::getHWspecs(hardWare* HW) {
  HW->numSW = DeviceDB::num_sw;
  HW->numSMA = DeviceDB::num_sma;
  HW->numSWlinks = DeviceDB::num_sw_links;
  HW->numSMAlinks = DeviceDB::num_sma_links;
}

int DBaccess::getEP(loc_id_t loc, std::uint16_t& scn, std::uint16_t& epId) {
  // Both start as "none", so a look-up that fails without writing them does not hand back the
  // caller's old numbers. The conversion below then turns a database 0xFFF into 0xFFFF before
  // tracing and returning.
  scn = epId = kRouteNone;
  const int rc = EP.getEPinfo(loc, scn, epId);
  scn = fromDbNumber(scn);
  epId = fromDbNumber(epId);
  routeTrace(kNoLoc, "getEP - scn=%d  epId=%d", scn, std::uint64_t{epId}, 4, __FILE__, __LINE__, 0x04);
  return rc;
}

int DBaccess::getPair(loc_id_t loc, std::uint16_t& pcn, std::uint16_t& pair_id, RouteWalks* walks) {
  pcn = pair_id = kRouteNone;
  loc_id_t found;
  devdb::loc_id_t pair = loc;
  // A partner found in the copy skips both the neighbour query and the rule, along with their
  // trace lines.
  if (walks != nullptr && walks->partnerOf(loc, found)) {
    pair = found;
  } else {
    devdb::loc_id_t dbLoc = loc;
    unsigned pair_port = 1;
    const int np = numPlanes(static_cast<int>(loc.network()));
    const int rc = DevDB.getNeighbor(dbLoc, 1, pair, pair_port);
    // The network and plane are filled in only for a neighbour that was found; `ret` stays 0
    // otherwise, and rc alone then triggers the rule below.
    const int ret = rc == 0 ? DevDB.getNetworkPlane(pair) : 0;
    routeTrace(loc, "getPair -  loc: ", 4, __FILE__, __LINE__, 0x44);
    routeTrace(pair, "getPair -  pair: ", 4, __FILE__, __LINE__, 0x44);
    routeTrace(kNoLoc, "getPair. per DB -  my_port= %d  pair_port= %d", 1, std::uint64_t{pair_port}, 4, __FILE__,
               __LINE__, 0x84);
    if (rc != 0 || ret != 0) {
      routeTrace(kNoLoc, "getPair - getNeighbour or getNetworkPlane failed. rc=%d ret=%d", rc,
                 static_cast<std::uint64_t>(ret), 4, __FILE__, __LINE__, 0x84);
      // Replaces whatever the failed queries left in `pair`, so the endpoint look-up below works
      // on a complete location derived from `loc`.
      pair = sisterOf(loc, np);
      routeTrace(loc, "getPair -  loc: ", 4, __FILE__, __LINE__, 0x44);
      routeTrace(pair, "getPair -  pair: ", 4, __FILE__, __LINE__, 0x44);
      routeTrace(kNoLoc, "getPair. per calc -  my_port= %d  pair_port= %d", 1, std::uint64_t{pair_port}, 4,
                 __FILE__, __LINE__, 0x84);
    }
  }
  // Only this look-up decides the result: a partner worked out by rule still gives 0 if the
  // endpoint map has it.
  const int rc2 = EP.getEPinfo(pair, pcn, pair_id);
  pcn = fromDbNumber(pcn);
  pair_id = fromDbNumber(pair_id);
  tracePair(pcn, pair_id, rc2);
  return rc2;
}

void DBaccess::tracePair(std::uint16_t pcn, std::uint16_t pair_id, int rc) const {
  routeTrace(kNoLoc, "getPair. per DB -  pcn= %d  pair ep= %d", pcn, std::uint64_t{pair_id}, 4, __FILE__,
             __LINE__, 0x84);
  if (rc != 0) routeTrace(kNoLoc, "getPair per DB - EP not found. We will set pcn ", 4, __FILE__, __LINE__, 0x81);
}

int DBaccess::getNeighbor(loc_id_t& loc, std::uint32_t loc_port, loc_id_t& next, std::uint32_t& next_port) {
  // Clears everything but the caller's frame. The network test near the end relies on this, since
  // a network left over from an earlier call would make a missing neighbour look found.
  next = loc_id_t(0).setFrame(next.frame());
  next_port = 15;
  routeTrace(loc, "getNeighbor -  loc: ", 4, __FILE__, __LINE__, 0x44);
  devdb::loc_id_t dbLoc = loc, dbNext = next;
  unsigned port = next_port;
  int rc = DevDB.getNeighbor(dbLoc, loc_port, dbNext, port);
  next = dbNext;
  next_port = port;
  if (rc == DeviceDB::kNotFound) routeTrace(kNoLoc, "getNeighbor DB call failed", 4, __FILE__, __LINE__, 0x04);
  if (loc.type() == SMA && loc_port == 1) {
    int ret = 0;
    if (rc == 0) {
      ret = DevDB.getNetworkPlane(dbNext);
      // Assigned a second time because getNetworkPlane works on dbNext, after `next` was first
      // copied from it.
      next = dbNext;
    }
    if (rc != 0 || ret != 0) {
      routeTrace(kNoLoc, "getNeighbor - getNeighbour or getNetworkPlane failed. rc=%d ret=%d", rc,
                 static_cast<std::uint64_t>(ret), 4, __FILE__, __LINE__, 0x81);
      next = sisterOf(loc, numPlanes(static_cast<int>(loc.network())));
    }
    // For an adapter's port 1 the rule's answer counts as success, so the failure line at the end
    // concerns other ports and devices only.
    rc = 0;
  }
  if (next.network() == 0) next_port = 15;
  if (rc != 0)
    routeTrace(loc, "getNeighbor. -  failed for loc/port %d ", std::uint64_t{loc_port}, 4, __FILE__, __LINE__, 0x44);
  return rc;
}

int DBaccess::getSwNum(loc_id_t& loc, std::uint16_t& sn) {
  devdb::loc_id_t l = loc;
  return DevDB.getSwitchNum(l, sn);
}

int DBaccess::getEPmap(std::list<loc_id_t>& locID_list, std::list<route_ep_map_t>& EP_list) {
  std::list<devdb::loc_id_t> locs;
  for (loc_id_t l : locID_list) locs.push_back(l);
  std::list<ep_map_t> got;
  EP.getEPmapping(locs, got);
  for (const ep_map_t& e : got)
    EP_list.push_back(route_ep_map_t{e.SMAloc, fromDbNumber(e.ep_id), fromDbNumber(e.cur_scn)});
  return 0;
}

std::uint32_t DBaccess::getLinkStatus(loc_id_t loc, std::uint32_t port) {
  devdb::loc_id_t l = loc;
  const std::uint32_t s = DevDB.getStatus(l, port);
  // Status 0 is traced as a failure but still returned unchanged, so the caller has to test for
  // it.
  if (s == 0)
    routeTrace(kNoLoc, "getLinkStatus() failed ERROR. return %d", std::uint64_t{0}, 64, __FILE__, __LINE__, 0x01);
  return s;
}

int DBaccess::getNetworkPlane(loc_id_t& loc) {
  devdb::loc_id_t l = loc;
  const int rc = DevDB.getNetworkPlane(l);
  // The query runs on a copy, and `loc` changes only on success.
  if (rc == 0) loc = l;
  return rc;
}

int DBaccess::getSMAlinkStatus(loc_id_t loc, RouteWalks* walks) {
  if (int found = 0; walks != nullptr && walks->smaLinkStatus(loc, found)) return found;
  devdb::loc_id_t l = loc;
  const std::uint32_t s1 = DevDB.getStatus(l, 0);
  if (s1 == kUnknownDevice) {
    routeTrace(kNoLoc, "getSMAlinkStatus - DB getStatus() failed. return -1", 4, __FILE__, __LINE__, 0x01);
    return -1;
  }
  int result = s1 == kLinkInitialized ? 0 : 1;
  // The sister comes from the rule alone here, without asking for the neighbour of port 1 as
  // getPair does.
  devdb::loc_id_t sister = sisterOf(loc, numPlanes(static_cast<int>(loc.network())));
  const std::uint32_t s2 = DevDB.getStatus(sister, 0);
  if (s2 == kUnknownDevice)
    routeTrace(kNoLoc, "getSMAlinkStatus - DB getStatus() failed. return -1", 4, __FILE__, __LINE__, 0x01);
  // The adapter's own link adds 1 and the sister's adds 2, so the two states stay separable: own 7
  // and sister 3 give 0 + 2 = 2. A sister the database does not know counts as not good; -1 is
  // kept for the adapter itself.
  if (s2 != kLinkInitialized) result += 2;
  return result;
}

int DBaccess::getSMAchips(loc_id_t loc, std::vector<std::uint32_t>& smas) {
  std::list<unsigned> chips;
  DevDB.getSMAchips(loc, chips);
  smas.insert(smas.end(), chips.begin(), chips.end());
  // Counts this call's chips only, not entries already in `smas`; 0 means none were added.
  return static_cast<int>(chips.size());
}
