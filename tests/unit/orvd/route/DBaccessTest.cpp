/*
 * Runs the routing side's database access against a small cluster and checks the answers on
 * networks, planes, endpoints, sisters, neighbours and link states. A test first builds the
 * cluster, which fills the database, and then a DBaccess that reads it. Changes made in between
 * through temporary DeviceDB and EP_map objects show up in later answers, so all of these work on
 * one shared state. Results come back through reference parameters with a return code beside them,
 * and the number 0xFFFF or the port 15 marks a missing value.
 */
#include "DBaccess.h"

#include <gtest/gtest.h>

#include "DeviceDB.h"
#include "EP_map.h"
#include "RouteCluster.h"
#include "RouteTestSupport.h"

namespace {

using orvtest::RouteCluster;
using routetest::LogTail;
using routetest::ScopedLogger;

// Routing and the device database have separate location types; the raw word carries a location
// from one to the other.
devdb::loc_id_t db(loc_id_t l) { return devdb::loc_id_t(l.word); }

class DBaccessTest : public testing::Test {
 protected:
  // Four CECs with two adapters each make the 8 adapters and 16 adapter links expected below,
  // spread over two planes of 16 endpoints.
  static orvtest::RouteClusterOptions twoPlanes() {
    orvtest::RouteClusterOptions o;
    o.nsbs = 1;
    o.cecs = 4;
    return o;
  }
  ScopedLogger logger{4};
};

TEST_F(DBaccessTest, NetworksPlanesAndEndpointCounts) {
  RouteCluster cluster(twoPlanes());
  DBaccess dba(logger.log());
  EXPECT_EQ(dba.numPlanes(1), 2);
  EXPECT_LT(dba.numPlanes(5), 0);
  std::vector<int> counts;
  EXPECT_EQ(dba.numEndPoints(counts), 0);
  EXPECT_EQ(counts, (std::vector<int>{16, 16}));
  EXPECT_EQ(dba.getTopology(0), 16);

  // The tail starts here, so the exact list below covers the calls from this point on and not
  // those above.
  LogTail tail;
  EXPECT_EQ(dba.numNets(), 1);
  DeviceDB().setNetworkPlane(1, 3, 3, 2, 0);  // a second network, of no endpoints
  NetworkTblEntry empty;
  empty.network_id = 1;
  empty.plane_id = 7;
  DeviceDB().createNetworkEntry(empty);
  // The database now reports two networks. As the second has no endpoints, the count is corrected
  // to 1, which the log shows as the line with 2 followed by the fixing line.
  EXPECT_EQ(dba.numNets(), 1);
  // Both planes give -1, but for different reasons: plane 7 has an entry without a topology and
  // logs the extra return line, plane 9 has no entry at all.
  EXPECT_EQ(dba.getTopology(7), -1);
  EXPECT_EQ(dba.getTopology(9), -1);
  EXPECT_EQ(tail.lines(), (std::vector<std::string>{
                              "numNets - Networks: 1", "numNets - Networks: 2", "numNets - Fixing Network number",
                              "getTopology() - PlaneId: 7", "getTopology - return -1", "getTopology() - PlaneId: 9"}));

  hardWare hw;
  dba.getHWspecs(&hw);
  EXPECT_EQ(hw.numSW, 16);  // two boards of eight chips
  EXPECT_EQ(hw.numSMA, 8);
  EXPECT_EQ(hw.numSMAlinks, 16);
}

// The two adapters of one CEC are each other's sisters, so getPair() on the first must return the
// numbers of the second.
TEST_F(DBaccessTest, EndpointsAndSisters) {
  RouteCluster cluster(twoPlanes());
  DBaccess dba(logger.log());
  const RouteCluster::Adapter& a = *cluster.at(1, 0);
  const RouteCluster::Adapter& s = *cluster.at(1, 1);
  std::uint16_t scn = 0, ep = 0;
  EXPECT_EQ(dba.getEP(a.loc, scn, ep), 0);
  EXPECT_EQ(scn, a.scn);
  EXPECT_EQ(ep, a.epid);
  EXPECT_EQ(dba.getPair(a.loc, scn, ep), 0);
  EXPECT_EQ(scn, s.scn);
  EXPECT_EQ(ep, s.epid);

  // Unknown adapter: the map's code, both numbers none.
  EXPECT_EQ(dba.getEP(loc_id_t::make(99, 1, 0, SMA), scn, ep), EP_map::kUnknown);
  EXPECT_EQ(scn, 0xFFFF);
  EXPECT_EQ(ep, 0xFFFF);
  // The map's "none" becomes routing's.
  EP_map().setCurrentSCN(1, a.epid, devdb::kNoScn);
  // A missing number is no failure: the call returns 0, so a caller has to test the value as well
  // as the code.
  EXPECT_EQ(dba.getEP(a.loc, scn, ep), 0);
  EXPECT_EQ(scn, 0xFFFF);
}

// Without a port-1 neighbour the sister is the other chip of the pair, on
// the other plane of a two-plane network and on the same plane of one.
TEST_F(DBaccessTest, TheSisterByRule) {
  const struct {
    unsigned chip, plane;
    int planes;
    unsigned wantChip, wantPlane;
  } cases[] = {{5, 0, 2, 4, 1}, {4, 1, 2, 5, 0}, {5, 0, 1, 4, 0}, {0, 0, 1, 1, 0}, {15, 1, 2, 14, 0}};
  for (const auto& c : cases) {
    loc_id_t s = DBaccess::sisterOf(loc_id_t::make(3, 2, c.chip, SMA, c.plane, 1), c.planes);
    EXPECT_EQ(s.chip(), c.wantChip);
    EXPECT_EQ(s.plane(), c.wantPlane);
    EXPECT_EQ(s.frame(), 3u);
    EXPECT_EQ(s.network(), 1u);
  }

  RouteCluster cluster(twoPlanes());
  DeviceDB dev;
  // Adapters 4 and 5 of CEC 0, not linked to each other; only 4 in the map.
  const RouteCluster::Adapter& a = *cluster.at(0, 0);
  // The cluster's own adapters are linked on port 1 and would be answered from the database. Two
  // further adapters without that link force the calculation.
  devdb::loc_id_t four = devdb::loc_id_t::make(a.loc.frame(), a.loc.uid(), 4, devdb::SMA);
  devdb::loc_id_t five = devdb::loc_id_t::make(a.loc.frame(), a.loc.uid(), 5, devdb::SMA);
  dev.createSMAEntries(four);
  dev.createSMAEntries(five);
  devdb::loc_id_t fourNet = four;
  fourNet.setNetwork(1);
  fourNet.setPlane(1);
  ASSERT_EQ(EP_map().addToMap(fourNet, 30, 20), 0);
  DBaccess dba(logger.log());
  LogTail tail;
  std::uint16_t pcn = 0, id = 0;
  // Chip 5 on plane 0 gives chip 4 on plane 1 by the rule, which is the adapter entered above with
  // id 30 and number 20.
  EXPECT_EQ(dba.getPair(loc_id_t::make(a.loc.frame(), a.loc.uid(), 5, SMA, 0, 1), pcn, id), 0);
  EXPECT_EQ(pcn, 20);
  EXPECT_EQ(id, 30);
  EXPECT_EQ(tail.count("getPair - getNeighbour or getNetworkPlane failed. rc=0 ret=19"), 1u);
  EXPECT_EQ(tail.count("getPair. per calc"), 1u);
  // Chip 4's sister, chip 5, is not in the map.
  tail.mark();
  EXPECT_NE(dba.getPair(loc_id_t::make(a.loc.frame(), a.loc.uid(), 4, SMA, 1, 1), pcn, id), 0);
  EXPECT_EQ(pcn, 0xFFFF);
  EXPECT_EQ(id, 0xFFFF);
  EXPECT_EQ(tail.count("getPair per DB - EP not found. We will set pcn "), 1u);
}

TEST_F(DBaccessTest, Neighbours) {
  RouteCluster cluster(twoPlanes());
  DBaccess dba(logger.log());
  const RouteCluster::Adapter& a = *cluster.at(2, 0);
  loc_id_t loc = a.loc, next;
  std::uint32_t port = 0;
  EXPECT_EQ(dba.getNeighbor(loc, 0, next, port), 0);
  EXPECT_EQ(next.type(), unsigned(NSB));
  // A number gives its switch chip and port by position on the plane: 9, for example, would be
  // chip 4 + 9 / 4 = 6 and port 9 % 4 = 1.
  EXPECT_EQ(next.chip(), 4u + (a.scn % 16) / 4);
  EXPECT_EQ(port, a.scn % 4u);
  EXPECT_EQ(next.network(), 1u);
  EXPECT_EQ(dba.getNeighbor(loc, 1, next, port), 0);  // the partner
  EXPECT_EQ(next.chip(), 1u);
  EXPECT_EQ(port, 1u);

  // An adapter the database does not know still has its port-1 neighbour:
  // the sister by rule, the port unknown.
  loc_id_t stranger = loc_id_t::make(77, 3, 6, SMA, 0, 1);
  EXPECT_EQ(dba.getNeighbor(stranger, 1, next, port), 0);
  EXPECT_EQ(next.chip(), 7u);
  EXPECT_EQ(next.plane(), 1u);
  EXPECT_EQ(port, 15u);

  // An unknown switch port: the database's code, no link.
  LogTail tail;
  loc_id_t chip = loc_id_t::make(1, 1, 2, NSB, 0, 1);
  // Port 15 means that there is no known far end. The code alone does not tell: the unknown switch
  // port returns an error, the empty cable port below and the stranger above return 0, and all
  // three give port 15.
  EXPECT_EQ(dba.getNeighbor(chip, 9, next, port), DeviceDB::kNotFound);
  EXPECT_EQ(port, 15u);
  EXPECT_EQ(tail.count("getNeighbor. -  failed for loc/port 9 "), 1u);
  // A cable port with nothing cabled: no link.
  EXPECT_EQ(dba.getNeighbor(chip, 0, next, port), 0);
  EXPECT_EQ(port, 15u);
}

// The result is a sum of two bits: 1 when the adapter's own link is not initialized, 2 when the
// sister's is not, so 3 means both. The disabled, unknown and powered-off states tried here all
// count as not initialized, while getLinkStatus() passes the exact state on.
TEST_F(DBaccessTest, AdapterLinkStates) {
  RouteCluster cluster(twoPlanes());
  DBaccess dba(logger.log());
  DeviceDB dev;
  const RouteCluster::Adapter& a = *cluster.at(3, 0);
  const RouteCluster::Adapter& s = *cluster.at(3, 1);
  devdb::loc_id_t own = db(a.loc), sister = db(s.loc);
  const struct {
    devdb::status_t own, sister;
    int want;
  } cases[] = {{devdb::INITIALIZED, devdb::INITIALIZED, 0},
               {devdb::KNOWN_DISABLED, devdb::INITIALIZED, 1},
               {devdb::INITIALIZED, devdb::UNKNOWN, 2},
               {devdb::POWERED_OFF, devdb::ERROR_DISABLED, 3}};
  for (const auto& c : cases) {
    // Both states are set in each round, so no case depends on what the one before it left behind.
    dev.setStatus(own, 0, c.own);
    dev.setStatus(sister, 0, c.sister);
    EXPECT_EQ(dba.getSMAlinkStatus(a.loc), c.want);
    EXPECT_EQ(dba.getLinkStatus(a.loc, 0), unsigned(c.own));
  }
  EXPECT_EQ(dba.getSMAlinkStatus(loc_id_t::make(99, 1, 0, SMA, 0, 1)), -1);
  EXPECT_EQ(dba.getLinkStatus(loc_id_t::make(99, 1, 0, SMA, 0, 1), 0), kUnknownDevice);
}

TEST_F(DBaccessTest, ListsAndFlags) {
  RouteCluster cluster(twoPlanes());
  DBaccess dba(logger.log());
  std::list<loc_id_t> good, all, valid;
  EXPECT_EQ(dba.getGoodSMAList(1, good), 0);
  EXPECT_EQ(good.size(), 8u);
  EXPECT_EQ(dba.getSMAList(1, all), 0);
  EXPECT_EQ(all.size(), 8u);
  EXPECT_EQ(dba.getGoodSMAList(4, good), -1);
  // No adapter counts as having a valid route table until routeSuccess() has been called for it;
  // until then the list and the test for any both give -1.
  EXPECT_EQ(dba.getRtTblValid(1, valid), -1);  // none yet
  EXPECT_EQ(dba.anyRtTblValid(1), -1);
  EXPECT_EQ(dba.routeSuccess(cluster.at(0, 0)->loc), 0);
  EXPECT_EQ(dba.getRtTblValid(1, valid), 0);
  ASSERT_EQ(valid.size(), 1u);
  EXPECT_EQ(valid.front().chip(), 0u);
  EXPECT_EQ(dba.anyRtTblValid(1), 0);
  std::list<loc_id_t> listed;
  dba.listRtTblValid(1, listed);
  EXPECT_EQ(listed, valid);

  loc_id_t found;
  EXPECT_EQ(dba.getSMAloc(cluster.at(2, 1)->epid, found), 0);
  EXPECT_EQ(found.chip(), 1u);
  EXPECT_EQ(dba.getSMAloc(0xFFFF, found), -1);

  // The 9 put in beforehand shows that the chips are appended to the vector. The return value 2
  // counts the chips added, not the length of the vector.
  std::vector<std::uint32_t> chips{9};
  EXPECT_EQ(dba.getSMAchips(cluster.at(2, 1)->loc, chips), 2);
  EXPECT_EQ(chips, (std::vector<std::uint32_t>{9, 0, 1}));

  std::list<lnk_id_t> bad;
  EXPECT_EQ(dba.listBadLinks(1, bad), 0);
  EXPECT_TRUE(bad.empty());
  devdb::loc_id_t l = db(cluster.at(1, 0)->loc);
  // Disabling one end of a link is enough to list it, and it appears once, under the adapter whose
  // state was changed.
  DeviceDB().setStatus(l, 0, devdb::KNOWN_DISABLED);
  EXPECT_EQ(dba.listBadLinks(1, bad), 0);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad.front().loc_id.chip(), 0u);
  EXPECT_EQ(bad.front().loc_id.network(), 1u);
  EXPECT_EQ(bad.front().port, 0u);

  std::list<route_ep_map_t> map;
  // An unknown location does not fail the call. It keeps its place in the result with both numbers
  // none, so the entries can be matched to the locations by order.
  std::list<loc_id_t> locs{cluster.at(1, 1)->loc, loc_id_t::make(88, 1, 0, SMA)};
  EXPECT_EQ(dba.getEPmap(locs, map), 0);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.front().ep_id, cluster.at(1, 1)->epid);
  EXPECT_EQ(map.front().cur_scn, cluster.at(1, 1)->scn);
  EXPECT_EQ(map.back().ep_id, 0xFFFF);
  EXPECT_EQ(map.back().cur_scn, 0xFFFF);
}

}  // namespace
