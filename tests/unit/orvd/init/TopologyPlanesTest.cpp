// Plane discovery on the description files of tests/e2e/fixtures: first
// runs, later runs with known planes, boards found again, boards that are
// off, far ends not recorded yet.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "TopologyFixture.h"

using namespace topotest;

namespace {

const std::string kFixtures = ORV_TOPO_FIXTURES;

class Planes : public TopologyTest {
 protected:
  std::vector<std::pair<unsigned, unsigned>> planes() const {
    std::vector<std::pair<unsigned, unsigned>> v;
    for (const numSwitchInPlane& p : init->topology.sp_vector) v.push_back({p.plane_id, p.num_switch});
    return v;
  }
  // Each placed board once, with its plane.
  std::multiset<std::tuple<unsigned, unsigned, unsigned>> placed() const {
    std::multiset<std::tuple<unsigned, unsigned, unsigned>> s;
    for (const physSwitch& b : init->topology.curSwitch_list) s.insert({b.frame, b.uid, b.plane_id});
    return s;
  }
  // The plane id of every link of a board, when all agree; 99 otherwise.
  unsigned boardPlane(unsigned frame, unsigned cage) {
    const unsigned first = linkPlane(chip(frame, cage, 0), 0);
    for (unsigned c = 0; c < 8; ++c)
      for (unsigned p = 0; p < 8; ++p)
        if (linkPlane(chip(frame, cage, c), p) != first) return 99;
    return first;
  }
};

TEST_F(Planes, AnEmptyLinkTableHasNoPlanes) {
  EXPECT_EQ(init->topology.findConnectedComponents(), 0);
  EXPECT_TRUE(init->topology.sp_vector.empty());
  EXPECT_TRUE(init->topology.curSwitch_list.empty());
}

TEST_F(Planes, AChainIsOnePlaneReachedBreadthFirst) {
  loadFile(kFixtures + "/planes-chain.devdb");
  EXPECT_EQ(init->topology.findConnectedComponents(), 1);
  EXPECT_EQ(planes(), (std::vector<std::pair<unsigned, unsigned>>{{1, 3}}));
  for (unsigned cage = 1; cage <= 3; ++cage) EXPECT_EQ(boardPlane(1, cage), 1u) << cage;
  std::vector<unsigned> order;
  for (const physSwitch& b : init->topology.curSwitch_list) order.push_back(b.uid);
  EXPECT_EQ(order, (std::vector<unsigned>{1, 2, 3}));
}

// Two groups and a board with only adapters are three planes in the order
// of their first link; a board that is off and a far end not recorded yet
// (an adapter still to report) are passed over.
TEST_F(Planes, SeparateGroupsAreSeparatePlanes) {
  loadFile(kFixtures + "/planes-groups.devdb");
  for (unsigned c = 0; c < 8; ++c) {
    devdb::loc_id_t l = chip(1, 6, c);
    devDB.setStatuses(l, devdb::POWERED_OFF);
  }
  devdb::loc_id_t port = chip(1, 1, 4), unknown = sma(8, 1, 0);
  devDB.setNeighbor(port, 0, unknown, 0);
  EXPECT_EQ(init->topology.findConnectedComponents(), 3);
  EXPECT_EQ(planes(), (std::vector<std::pair<unsigned, unsigned>>{{1, 2}, {2, 2}, {3, 1}}));
  EXPECT_EQ(boardPlane(1, 1), 1u);
  EXPECT_EQ(boardPlane(1, 4), 2u);
  EXPECT_EQ(boardPlane(1, 5), 3u);
  EXPECT_EQ(boardPlane(1, 6), 0u);
  EXPECT_EQ(linkPlane(sma(9, 1, 0), 0), 0u);  // adapters get no plane here
  EXPECT_EQ(placed().count({1, 6, 0}), 0u);
}

// A later run: 2/3 joins the known plane through chip 0, and its join makes
// the walk start again, so 1/1 (listed first) joins too; 2/4, cabled to it
// only on chip 5, is a new plane of its own.
TEST_F(Planes, NewBoardsJoinAKnownPlaneThroughChipsZeroToThree) {
  loadFile(kFixtures + "/planes-known.devdb");
  ASSERT_EQ(init->topology.findConnectedComponents(), 1);
  loadFile(kFixtures + "/planes-new.devdb", true);
  devdb::loc_id_t early = chip(2, 3, 0), unknown = sma(8, 1, 0);
  devDB.setNeighbor(early, 0, unknown, 0);  // walked before 2/3's joining port
  EXPECT_EQ(init->topology.findConnectedComponents(), 2);
  EXPECT_EQ(planes(), (std::vector<std::pair<unsigned, unsigned>>{{1, 4}, {2, 1}}));
  EXPECT_EQ(boardPlane(1, 1), 1u);
  EXPECT_EQ(boardPlane(2, 3), 1u);
  EXPECT_EQ(boardPlane(2, 4), 2u);
  EXPECT_EQ(placed(), (std::multiset<std::tuple<unsigned, unsigned, unsigned>>{
                          {2, 1, 1}, {2, 2, 1}, {2, 3, 1}, {1, 1, 1}, {2, 4, 2}}));
}

// Without a join to start the walk again, a board listed before every
// known link stays out of the plane and becomes a plane of its own.
TEST_F(Planes, ABoardListedFirstJoinsOnlyAfterAnotherJoin) {
  loadFile(kFixtures + "/planes-known.devdb");
  ASSERT_EQ(init->topology.findConnectedComponents(), 1);
  loadFile(kFixtures + "/planes-early.devdb", true);
  EXPECT_EQ(init->topology.findConnectedComponents(), 2);
  EXPECT_EQ(planes(), (std::vector<std::pair<unsigned, unsigned>>{{1, 2}, {2, 1}}));
  EXPECT_EQ(boardPlane(1, 1), 2u);
}

// Boards whose links are back at plane 0 leave their plane (which goes when
// it empties) and are placed again, each once.
TEST_F(Planes, BoardsFoundAgainArePlacedAgain) {
  loadFile(kFixtures + "/planes-known.devdb");
  ASSERT_EQ(init->topology.findConnectedComponents(), 1);
  for (unsigned c = 0; c < 8; ++c) {
    devdb::loc_id_t l = chip(2, 2, c);
    devDB.setPlaneID(l, 0u);
  }
  EXPECT_EQ(init->topology.findConnectedComponents(), 1);
  EXPECT_EQ(planes(), (std::vector<std::pair<unsigned, unsigned>>{{1, 2}}));
  EXPECT_EQ(placed(), (std::multiset<std::tuple<unsigned, unsigned, unsigned>>{{2, 1, 1}, {2, 2, 1}}));

  for (unsigned cage : {1u, 2u})
    for (unsigned c = 0; c < 8; ++c) {
      devdb::loc_id_t l = chip(2, cage, c);
      devDB.setPlaneID(l, 0u);
    }
  EXPECT_EQ(init->topology.findConnectedComponents(), 1);
  EXPECT_EQ(planes(), (std::vector<std::pair<unsigned, unsigned>>{{1, 2}}));
  EXPECT_EQ(placed().size(), 2u);
}

// A board whose ends facing this plane are off is counted once, however
// many of the plane's boards are cabled to it.
TEST_F(Planes, ABoardIsCountedOnceThroughLinksThatAreOff) {
  loadDesc(
      "switch 1 1\nswitch 1 2\nswitch 1 3\n"
      "link 1 1 0 0 1 3 0 0\nlink 1 3 1 0 1 2 1 0\nlink 1 2 0 1 1 3 0 1\n");
  devdb::loc_id_t c0 = chip(1, 3, 0);
  devDB.setStatus(c0, 0, devdb::POWERED_OFF);
  devDB.setStatus(c0, 1, devdb::POWERED_OFF);
  EXPECT_EQ(init->topology.findConnectedComponents(), 1);
  EXPECT_EQ(planes(), (std::vector<std::pair<unsigned, unsigned>>{{1, 3}}));
  EXPECT_EQ(placed().size(), 3u);
}

}  // namespace
