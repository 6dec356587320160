// Topology recognition's tables: cable labels, hypotheses, theoretical
// wiring, match scores, missing boards, the network table records and
// network votes, on small databases described in the tests.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <variant>

#include "ClusterDevDB.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "QelEnv.h"
#include "TopologyFixture.h"
#include "Wiring.h"

using namespace topotest;

namespace {

// ---- cable labels ---------------------------------------------------------------

TEST(CableLabels, SwitchAdapterAndPortClasses) {
  struct S {
    int chip, port;
    unsigned slot, t;
  };
  for (const S& c : {S{3, 0, 2, 1}, S{3, 3, 1, 2}, S{0, 5, 9, 2}, S{0, 1, 10, 2}, S{4, 2, 15, 1}, S{7, 1, 8, 2}}) {
    unsigned slot = 0, t = 0;
    getSwitchPort(c.chip, c.port, &slot, &t);
    EXPECT_EQ(std::tie(slot, t), std::tie(c.slot, c.t)) << c.chip << "/" << c.port;
  }
  unsigned slot = 77, t = 0;
  getSwitchPort(9, 0, &slot, &t);  // no chip: the connector stays, the port is set
  EXPECT_EQ(slot, 77u);
  EXPECT_EQ(t, 1u);

  unsigned h = 0, q = 0;
  getAdapterPort(5, &h, &q);
  EXPECT_EQ(std::tie(h, q), std::make_tuple(1u, 2u));
  getAdapterPort(2, &h, &q);
  EXPECT_EQ(std::tie(h, q), std::make_tuple(4u, 3u));
  h = q = 55;
  getAdapterPort(9, &h, &q);
  getAdapterPort(-1, &h, &q);
  EXPECT_EQ(std::tie(h, q), std::make_tuple(55u, 55u));

  EXPECT_FALSE(s2sPort(4, 3));
  EXPECT_FALSE(s2sPort(7, 0));
  EXPECT_TRUE(s2sPort(4, 4));
  EXPECT_TRUE(s2sPort(3, 0));
  EXPECT_TRUE(s2sPort(4, -1));
}

// ---- hypotheses -----------------------------------------------------------------

TEST_F(TopologyTest, GuessTopBoundaries) {
  struct C {
    int boards, isbs, nsbs;
  };
  const C cases[] = {{1, 0, 1},   {3, 0, 3},   {4, 2, 4},   {6, 2, 4},   {7, 4, 8},   {12, 4, 8},
                     {13, 8, 16}, {24, 8, 16}, {25, 16, 32}, {48, 16, 32}};
  for (const C& c : cases) {
    EXPECT_EQ(init->topology.guessTop(c.boards), c.nsbs) << c.boards;
    EXPECT_EQ(std::tie(init->topology.ISB_count, init->topology.NSB_count), std::tie(c.isbs, c.nsbs)) << c.boards;
  }
  init->topology.ISB_count = 8;
  EXPECT_EQ(init->topology.guessTop(49), 0);
  EXPECT_EQ(init->topology.ISB_count, 8);  // left as it was
  EXPECT_EQ(init->topology.guessTop(0), 0);
  auto ev = events(4035);
  ASSERT_EQ(ev.size(), std::size(cases) + 2);
  EXPECT_EQ(ev[2], "4 2");  // NSB count first
  EXPECT_EQ(ev.back(), "0 8");
}

// A plane no hypothesis fits stops the daemon through its shutdown, not at
// once, and recognition reports it.
TEST_F(TopologyTest, APlaneOfTooManyBoardsStopsTheDaemon) {
  init->topology.sp_vector = {{1, 49}};
  EXPECT_EQ(init->topology.recognizeTopologies(1), -1);
  EXPECT_EQ(events(4035), std::vector<std::string>{"0 0"});
  EXPECT_NE(orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Init.log")).find("     failed on initial topology guess\n"),
            std::string::npos);
  MSG* m = nullptr;
  ASSERT_EQ(MSGtbl::queue(OUTPUT_MSGQ)->GetMsg(m, nullptr), 0);
  EXPECT_EQ(m->hw.msgtype, QV_ORVEXIT);
  delete m;
}

TEST_F(TopologyTest, NoComponentsDoesNothing) {
  init->topology.sp_vector = {{1, 2}};
  EXPECT_EQ(init->topology.recognizeTopologies(0), 0);
  EXPECT_EQ(init->topology.recognizeTopologies(-3), 0);
  EXPECT_TRUE(events(4035).empty());
  init->topology.sp_vector.clear();
  EXPECT_EQ(init->topology.recognizeTopologies(2), 0);
  EXPECT_TRUE(events(4035).empty());
}

// ---- theoretical wiring ------------------------------------------------------------

TEST_F(TopologyTest, BuildTheoExamples) {
  struct C {
    int isbs, isb, chip, port;
    port_nbr want;
  };
  const C cases[] = {{2, 2, 6, 1, {6, 0, 1}},   {4, 3, 5, 0, {11, 3, 0}},   {8, 6, 3, 2, {9, 0, 3}},
                     {16, 1, 0, 1, {48, 1, 2}}, {16, 16, 4, 2, {17, 2, 1}}, {2, 1, 0, 0, {5, 0, 2}}};
  for (const C& c : cases) {
    init->topology.initSwchArrays();
    init->topology.guessTop(3 * c.isbs);
    init->topology.buildTheo(3 * c.isbs);
    const port_nbr& t = init->topology.theo[c.isb].chip[c.chip].port[c.port];
    EXPECT_EQ(std::tie(t.nbr_bd, t.nbr_chip, t.nbr_port), std::tie(c.want.nbr_bd, c.want.nbr_chip, c.want.nbr_port))
        << c.isbs << " ISBs, ISB " << c.isb << " chip " << c.chip << " port " << c.port;
  }
  // 16/32: ISB 1 chip 0 reaches 47, 48, 45, 46, chip 4 19, 20, 17, 18.
  init->topology.initSwchArrays();
  init->topology.guessTop(48);
  init->topology.buildTheo(48);
  std::vector<int> c0, c4;
  for (int p = 0; p < 4; ++p) {
    c0.push_back(init->topology.theo[1].chip[0].port[p].nbr_bd);
    c4.push_back(init->topology.theo[1].chip[4].port[p].nbr_bd);
  }
  EXPECT_EQ(c0, (std::vector<int>{47, 48, 45, 46}));
  EXPECT_EQ(c4, (std::vector<int>{19, 20, 17, 18}));

  // Every size: each ISB reaches every NSB once; NSB ports 0-3 of chips
  // 0-3 take one ISB link each; NSB boards themselves are not filled.
  for (int isbs : {2, 4, 8, 16}) {
    init->topology.initSwchArrays();
    init->topology.guessTop(3 * isbs);
    init->topology.buildTheo(3 * isbs);
    std::set<std::tuple<int, int, int>> nsbPorts;
    for (int i = 1; i <= isbs; ++i) {
      std::map<int, int> reached;
      for (int c = 0; c < 8; ++c)
        for (int p = 0; p < 4; ++p) {
          const port_nbr& t = init->topology.theo[i].chip[c].port[p];
          ++reached[t.nbr_bd];
          EXPECT_TRUE(nsbPorts.insert({t.nbr_bd, t.nbr_chip, t.nbr_port}).second);
          EXPECT_LT(t.nbr_chip, 4);
        }
      EXPECT_EQ(reached.size(), static_cast<std::size_t>(2 * isbs));
      EXPECT_EQ(reached.begin()->first, isbs + 1);
      EXPECT_EQ(reached.rbegin()->first, 3 * isbs);
    }
    EXPECT_EQ(init->topology.theo[isbs + 1].chip[0].port[0].nbr_bd, -1);
  }
}

TEST_F(TopologyTest, BuildTheoWithoutIsbs) {
  init->topology.initSwchArrays();
  init->topology.guessTop(1);
  init->topology.buildTheo(1);
  EXPECT_EQ(init->topology.theo[1].num, 1);
  for (int c = 0; c < 8; ++c)
    for (int p = 0; p < 4; ++p)
      EXPECT_EQ(init->topology.theo[1].chip[c].port[p].nbr_bd, c < 4 ? 0 : -1) << c << "/" << p;

  init->topology.initSwchArrays();
  init->topology.guessTop(2);
  init->topology.buildTheo(2);
  EXPECT_EQ(init->topology.theo[2].chip[3].port[1].nbr_bd, 1);
  EXPECT_EQ(init->topology.theo[2].chip[3].port[1].nbr_chip, 3);
  EXPECT_EQ(init->topology.theo[2].chip[3].port[1].nbr_port, 1);

  init->topology.initSwchArrays();
  init->topology.guessTop(3);
  init->topology.buildTheo(3);
  // Ports 0-1 to the next board's ports 2-3, ports 2-3 from the previous.
  const port_nbr& a = init->topology.theo[3].chip[1].port[1];
  const port_nbr& b = init->topology.theo[1].chip[2].port[2];
  EXPECT_EQ(std::tie(a.nbr_bd, a.nbr_chip, a.nbr_port), std::make_tuple(1, 1, 3));
  EXPECT_EQ(std::tie(b.nbr_bd, b.nbr_chip, b.nbr_port), std::make_tuple(3, 2, 0));
}

// ---- identification on generated planes ----------------------------------------------

// One generated plane recorded as the bring-up leaves it, its tables built,
// with the cables `drop` says to leave out.
class GeneratedPlane : public TopologyTest {
 protected:
  void record(unsigned nsbs, unsigned cecs, bool adaptersFirst,
              const std::function<bool(const hwsim::Cable&, const hwsim::ClusterModel&)>& drop = {}) {
    hwsim::GenerateOptions o{nsbs, cecs, 1, 1};
    o.seed = 5;
    model = std::get<hwsim::ClusterModel>(hwsim::generateCluster(o));
    if (drop) std::erase_if(model.cables, [&](const hwsim::Cable& k) { return drop(k, model); });
    orvtest::recordSwitchSide(model, devDB);
    if (adaptersFirst) orvtest::recordAdapterSide(model, devDB);
    ASSERT_EQ(init->topology.findConnectedComponents(), 1);
    boards = static_cast<int>(init->topology.sp_vector[0].num_switch);
    init->topology.initSwchArrays();
    init->topology.getActuals(1, static_cast<unsigned>(boards));
    init->topology.guessTop(boards);
    init->topology.buildTheo(boards);
    init->topology.bdCount = init->topology.ISB_count + init->topology.NSB_count;
  }
  // The actual index of the generator's board of this kind and number.
  int actualOf(hwsim::BoardKind kind, unsigned logical) const {
    for (const hwsim::SwitchBoard& s : model.switches) {
      if (s.kind != kind || s.logical != logical) continue;
      for (int b = 1; b <= boards; ++b)
        if (init->topology.swch[b].chipLoc[0].frame() == s.frame && init->topology.swch[b].chipLoc[0].uid() == s.cage) return b;
    }
    return 0;
  }
  const hwsim::SwitchBoard* board(hwsim::BoardKind kind, unsigned logical) const {
    for (const hwsim::SwitchBoard& s : model.switches)
      if (s.kind == kind && s.logical == logical) return &s;
    return nullptr;
  }
  hwsim::ClusterModel model;
  int boards = 0;
};

// A good 2/4 plane with every node port cabled: each ISB scores 16 for its
// own number and 0 for the other, an NSB -16 as an ISB, 16 as its own NSB.
TEST_F(GeneratedPlane, ScoresOfAGoodPlane) {
  record(4, 64, true);
  ASSERT_EQ(boards, 6);
  const int isb1 = actualOf(hwsim::BoardKind::ISB, 1), isb2 = actualOf(hwsim::BoardKind::ISB, 2);
  EXPECT_EQ(init->topology.measISB(2, 1, isb1), 16);
  EXPECT_EQ(init->topology.measISB(2, 2, isb1), 0);
  EXPECT_EQ(init->topology.measISB(2, 2, isb2), 16);
  const int nsb3 = actualOf(hwsim::BoardKind::NSB, 5);
  EXPECT_EQ(init->topology.measISB(2, 1, nsb3), -16);
  init->topology.idISBs(boards);
  EXPECT_EQ(init->topology.BA[1], isb1);
  EXPECT_EQ(init->topology.BA[2], isb2);
  EXPECT_EQ(init->topology.measNSB(2, 3, nsb3), 16);
  EXPECT_EQ(init->topology.measNSB(2, 2, nsb3), 0);
  init->topology.idNSBs(boards);
  for (int m = 1; m <= 6; ++m) {
    ASSERT_GT(init->topology.BA[m], 0) << m;
    EXPECT_EQ(init->topology.swch[init->topology.BA[m]].num, m);
    EXPECT_EQ(init->topology.swch[init->topology.BA[m]].check_val, 16u) << m;
  }
  EXPECT_EQ(init->topology.BA[5], nsb3);

  // The diagram of the boards' cables (detailed trace levels): T2 then T1
  // rows of 16 connectors, an adapter named by its label.
  const std::size_t before = orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Init.log")).size();
  init->topology.pictureSwitches(boards);
  const std::string pic = orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Init.log")).substr(before);
  EXPECT_NE(pic.find("board 1 logical "), std::string::npos);
  EXPECT_NE(pic.find("\nT2: "), std::string::npos);
  EXPECT_NE(pic.find(" H1-Q3"), std::string::npos);
  EXPECT_NE(pic.find(" C16-T1"), std::string::npos);
}

// 8/16 and 16/32: every NSB scores 16 for its own number, every ISB 16.
TEST_F(GeneratedPlane, EveryNsbOfTheLargerSizesScoresSixteen) {
  for (unsigned nsbs : {16u, 32u}) {
    freshInit();
    record(nsbs, 0, false);
    const int isbs = init->topology.ISB_count;
    for (int i = 1; i <= isbs; ++i) EXPECT_EQ(init->topology.measISB(isbs, i, actualOf(hwsim::BoardKind::ISB, i)), 16) << i;
    init->topology.idISBs(boards);
    for (int n = 1; n <= init->topology.NSB_count; ++n) {
      const int b = actualOf(hwsim::BoardKind::NSB, isbs + n);
      EXPECT_EQ(init->topology.measNSB(isbs, n, b), 16) << nsbs << " NSBs, NSB " << n;
      EXPECT_EQ(init->topology.measNSB(isbs, n % init->topology.NSB_count + 1, b), 0);
    }
  }
}

// Six boards, ISB 1 without its node-side cables: counted missing, the
// hypothesis grows to 4/8 and identification runs again.
TEST_F(GeneratedPlane, SixBoardsWithIsbOneMissingGrowToFourEight) {
  record(4, 0, false, [](const hwsim::Cable& k, const hwsim::ClusterModel& m) {
    const hwsim::SwitchBoard* s = m.switchAt(k.a.frame, k.a.cage);
    return s && s->kind == hwsim::BoardKind::ISB && s->logical == 1 && k.a.chip >= 4;
  });
  init->topology.idISBs(boards);
  EXPECT_EQ(init->topology.bdCount, 7);
  EXPECT_EQ(std::tie(init->topology.ISB_count, init->topology.NSB_count), std::make_tuple(4, 8));
  EXPECT_EQ(init->topology.theo[7].num, 7);
  EXPECT_EQ(init->topology.theo[1].chip[4].port[0].nbr_bd, 4 + 7);  // 4/8 wiring
  EXPECT_EQ(events(4035).size(), 2u);                       // 2/4 for the plane, then 4/8

  // The network record counts the boards identified, out of all the
  // logical boards of the raised hypothesis.
  init->topology.idNSBs(boards);
  init->topology.updateDBs(1, 1, init->topology.bdCount);
  std::list<NetworkTblEntry> net;
  devDB.ListNetworkTblEntry(net);
  ASSERT_EQ(net.size(), 1u);
  int isbs = 0, nsbs = 0;
  for (int k = 1; k <= 12; ++k) (k <= 4 ? isbs : nsbs) += init->topology.BA[k] != 0;
  EXPECT_EQ(std::make_tuple(net.front().physical.num_ISBs, net.front().physical.num_NSBs),
            std::make_tuple(static_cast<unsigned>(isbs), static_cast<unsigned>(nsbs)));
  EXPECT_LE(isbs + nsbs, boards);
}

// Only the last ISB missing, or five boards: not counted, nothing redone.
TEST_F(GeneratedPlane, MissingBoardsThatAreNotCounted) {
  record(4, 0, false, [](const hwsim::Cable& k, const hwsim::ClusterModel& m) {
    const hwsim::SwitchBoard* s = m.switchAt(k.a.frame, k.a.cage);
    return s && s->kind == hwsim::BoardKind::ISB && s->logical == 2 && k.a.chip >= 4;
  });
  init->topology.idISBs(boards);
  EXPECT_EQ(init->topology.bdCount, 6);
  EXPECT_EQ(init->topology.BA[2], 0);
  EXPECT_EQ(init->topology.ISB_count, 2);

  freshInit();
  hwsim::GenerateOptions o{4, 0, 1, 1};
  model = std::get<hwsim::ClusterModel>(hwsim::generateCluster(o));
  const hwsim::SwitchBoard gone = *board(hwsim::BoardKind::NSB, 6);
  std::erase_if(model.switches, [&](const hwsim::SwitchBoard& s) { return s.frame == gone.frame && s.cage == gone.cage; });
  std::erase_if(model.cables, [&](const hwsim::Cable& k) {
    const hwsim::SwitchBoard* s = model.switchAt(k.a.frame, k.a.cage);
    return (k.b.frame == gone.frame && k.b.cage == gone.cage) ||
           (s && s->kind == hwsim::BoardKind::ISB && s->logical == 1 && k.a.chip >= 4);
  });
  orvtest::recordSwitchSide(model, devDB);
  ASSERT_EQ(init->topology.findConnectedComponents(), 1);
  ASSERT_EQ(init->topology.sp_vector[0].num_switch, 5u);
  init->topology.initSwchArrays();
  init->topology.getActuals(1, 5);
  init->topology.guessTop(5);
  init->topology.buildTheo(5);
  init->topology.bdCount = 6;
  init->topology.idISBs(5);
  EXPECT_EQ(init->topology.bdCount, 6);
  EXPECT_EQ(init->topology.ISB_count, 2);
  EXPECT_EQ(init->topology.BA[1], 0);
}

// Twelve boards, one NSB not identified: 13 logical boards, 8/16, the ISBs
// identified again over 24 boards, the NSB pass once more.
TEST_F(GeneratedPlane, TwelveBoardsWithAnNsbMissingGrowToEightSixteen) {
  // NSB 5 keeps one cable (a score of 1): in the plane, not identified.
  record(8, 0, false, [](const hwsim::Cable& k, const hwsim::ClusterModel& m) {
    const hwsim::SwitchBoard* s = m.switchAt(k.b.frame, k.b.cage);
    const hwsim::SwitchBoard* isb = m.switchAt(k.a.frame, k.a.cage);
    return s && s->kind == hwsim::BoardKind::NSB && s->logical == 4 + 5 && !(isb->logical == 1 && k.a.chip == 4);
  });
  ASSERT_EQ(boards, 12);
  init->topology.idISBs(boards);
  ASSERT_EQ(init->topology.ISB_count, 4);
  init->topology.idNSBs(boards);
  EXPECT_EQ(init->topology.bdCount, 13);
  EXPECT_EQ(std::tie(init->topology.ISB_count, init->topology.NSB_count), std::make_tuple(8, 16));
  EXPECT_EQ(init->topology.theo[24].num, 24);
  EXPECT_EQ(events(4035).size(), 2u);
}

// A full plane of 48 boards with an ISB missing cannot grow: the first
// pass's hypothesis and result stand, and nothing is indexed past 48.
TEST_F(GeneratedPlane, AFullPlaneWithAnIsbMissingKeepsItsFirstPass) {
  record(32, 0, false, [](const hwsim::Cable& k, const hwsim::ClusterModel& m) {
    const hwsim::SwitchBoard* s = m.switchAt(k.a.frame, k.a.cage);
    return s && s->kind == hwsim::BoardKind::ISB && s->logical == 3 && k.a.chip >= 4;
  });
  ASSERT_EQ(boards, 48);
  init->topology.idISBs(boards);
  init->topology.idNSBs(boards);
  EXPECT_EQ(init->topology.bdCount, 48);
  EXPECT_EQ(std::tie(init->topology.ISB_count, init->topology.NSB_count), std::make_tuple(16, 32));
  EXPECT_EQ(init->topology.BA[3], 0);
  EXPECT_EQ(init->topology.BA[1], actualOf(hwsim::BoardKind::ISB, 1));
  EXPECT_EQ(events(4035).back(), "0 16");  // the failed larger guess
  init->topology.updateDBs(1, 1, init->topology.bdCount);
  init->topology.seekPlaneMiswires();
  std::list<NetworkTblEntry> net;
  devDB.ListNetworkTblEntry(net);
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net.front().physical.num_ISBs, 15u);
  EXPECT_EQ(net.front().physical.num_NSBs, 32u);
}

// Three boards in a ring are numbered along it, whichever way the link
// table lists them.
TEST_F(GeneratedPlane, ThreeBoardsAreNumberedAlongTheirRing) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    freshInit();
    hwsim::GenerateOptions o{3, 0, 1, 1};
    o.seed = seed;
    model = std::get<hwsim::ClusterModel>(hwsim::generateCluster(o));
    orvtest::recordSwitchSide(model, devDB);
    ASSERT_EQ(init->topology.findConnectedComponents(), 1);
    ASSERT_EQ(init->topology.recognizeTopologies(1), 0);
    std::map<unsigned, unsigned> numberOf;  // generator's number -> the daemon's
    for (const hwsim::SwitchBoard& s : model.switches) {
      std::uint16_t n = 0;
      devdb::loc_id_t l = chip(s.frame, s.cage, 0);
      devDB.getSwitchNum(l, n);
      numberOf[s.logical] = n;
    }
    for (unsigned k = 1; k <= 3; ++k) EXPECT_EQ(numberOf[k % 3 + 1], numberOf[k] % 3 + 1) << "seed " << seed;
    std::list<LinkTblEntry> links;
    devDB.ListLinkTblEntry(links);
    for (const LinkTblEntry& l : links) EXPECT_NE(l.status, devdb::MISWIRED) << "seed " << seed;
  }
}

// ---- actual wiring and switch miswires ------------------------------------------------

TEST_F(TopologyTest, ActualWiringOfAPlane) {
  loadDesc(
      "switch 1 1 plane 1\nswitch 1 2 plane 1\nswitch 2 1 plane 2\ncec 9 1 0\n"
      "link 1 1 0 0 1 2 0 0\nlink 1 1 1 0 2 1 1 2\nlink 1 1 4 0 9 1 0 0\n");
  devdb::loc_id_t port = chip(1, 1, 2), unknown = sma(8, 1, 0);
  devDB.setNeighbor(port, 3, unknown, 0);  // an adapter not reported yet
  init->topology.initSwchArrays();
  init->topology.getActuals(1, 2);
  auto at = [&](int b, int c, int p) {
    const port_nbr& e = init->topology.swch[b].chip[c].port[p];
    return std::make_tuple(e.nbr_bd, e.nbr_chip, e.nbr_port);
  };
  EXPECT_EQ(init->topology.swch[1].chipLoc[3].uid(), 1u);
  EXPECT_EQ(init->topology.swch[2].chipLoc[3].chip(), 3u);
  EXPECT_EQ(at(1, 0, 0), std::make_tuple(2, 0, 0));
  EXPECT_EQ(at(2, 0, 0), std::make_tuple(1, 0, 0));
  EXPECT_EQ(at(1, 1, 0), std::make_tuple(3, 1, 2));  // another plane's board: the count + 1
  EXPECT_EQ(at(1, 4, 0), std::make_tuple(0, 0, 0));  // an adapter
  EXPECT_EQ(at(1, 2, 3), std::make_tuple(-1, -1, -1));
  EXPECT_EQ(at(2, 0, 1), std::make_tuple(-1, -1, -1));
  EXPECT_EQ(init->topology.swch[1].num, 0);
  devdb::loc_id_t l = chip(1, 2, 1), n;
  unsigned np = 0;
  ASSERT_EQ(devDB.getExpNeighbor(l, 6, n, np), 0);  // chip 1 port 6 faces chip 6 port 5
  EXPECT_EQ(std::make_tuple(n.uid(), n.chip(), np), std::make_tuple(2u, 6u, 5u));
  l = chip(1, 1, 7);
  ASSERT_EQ(devDB.getExpNeighbor(l, 4, n, np), 0);  // chip 7 port 4 faces chip 0 port 7
  EXPECT_EQ(std::make_tuple(n.chip(), np), std::make_tuple(0u, 7u));
}

// In a plane with ISBs: a port whose expected NSB is missing but which is
// cabled to a board is MISWIRED with its far end; the expected neighbours
// of the NSB ports are set from the ISB side.
TEST_F(GeneratedPlane, AnIsbPortCabledWhereItsBoardIsMissing) {
  hwsim::GenerateOptions o{5, 0, 1, 1};
  model = std::get<hwsim::ClusterModel>(hwsim::generateCluster(o));
  const hwsim::SwitchBoard* isb1 = board(hwsim::BoardKind::ISB, 1);
  const hwsim::SwitchBoard* nsb5 = board(hwsim::BoardKind::NSB, 4 + 5);
  // ISB 1 chip 4 port 3 leads to NSB 6, which is not installed.
  model.cables.push_back({hwsim::CableEnd{hwsim::EndKind::Switch, isb1->frame, isb1->cage, 4, 3},
                          hwsim::CableEnd{hwsim::EndKind::Switch, nsb5->frame, nsb5->cage, 4, 0}});
  orvtest::recordSwitchSide(model, devDB);
  ASSERT_EQ(init->topology.findConnectedComponents(), 1);
  ASSERT_EQ(init->topology.recognizeTopologies(1), 0);
  EXPECT_EQ(linkStatus(chip(isb1->frame, isb1->cage, 4), 3), "MISWIRED");
  EXPECT_EQ(linkStatus(chip(nsb5->frame, nsb5->cage, 4), 0), "MISWIRED");
  EXPECT_EQ(linkStatus(chip(isb1->frame, isb1->cage, 4), 2), "INITIALIZED");

  // NSB 5 chip 2 port 2 faces ISB 1 chip 4 port 2 both ways.
  devdb::loc_id_t l = chip(nsb5->frame, nsb5->cage, 2), n;
  unsigned np = 0;
  ASSERT_EQ(devDB.getExpNeighbor(l, 2, n, np), 0);
  EXPECT_EQ(std::make_tuple(n.frame(), n.uid(), n.chip(), np), std::make_tuple(isb1->frame, isb1->cage, 4u, 2u));
  l = chip(isb1->frame, isb1->cage, 4);
  ASSERT_EQ(devDB.getExpNeighbor(l, 2, n, np), 0);
  EXPECT_EQ(std::make_tuple(n.uid(), n.chip(), np), std::make_tuple(nsb5->cage, 2u, 2u));
}

// A plane without ISBs: a port cabled to a board of another plane is
// MISWIRED with its far end.
TEST_F(TopologyTest, APortCabledOutOfItsPlane) {
  loadDesc(
      "switch 1 1 plane 1\nswitch 1 2 plane 1\nswitch 1 3 plane 2\n"
      "link 1 1 0 0 1 2 0 0\nlink 1 1 0 1 1 2 0 1\nlink 1 1 0 3 1 3 5 0\n");
  init->topology.sp_vector = {{1, 2}, {2, 1}};
  ASSERT_EQ(init->topology.recognizeTopologies(2), 0);
  EXPECT_EQ(linkStatus(chip(1, 1, 0), 3), "MISWIRED");
  EXPECT_EQ(linkStatus(chip(1, 3, 5), 0), "MISWIRED");
  EXPECT_NE(linkStatus(chip(1, 1, 0), 0), "MISWIRED");
  EXPECT_NE(linkStatus(chip(1, 2, 0), 1), "MISWIRED");
}

// ---- the network table records ---------------------------------------------------------

TEST_F(TopologyTest, UpdateDBsRecords) {
  loadDesc("switch 1 1\nswitch 1 2\n");
  auto one = [&](int isbs, int nsbs, std::initializer_list<int> missing, unsigned plane, int components) {
    init->topology.initSwchArrays();
    init->topology.ISB_count = isbs;
    init->topology.NSB_count = nsbs;
    init->topology.bdCount = isbs + nsbs;
    for (int k = 1; k <= isbs + nsbs; ++k) init->topology.BA[k] = k;
    for (int k : missing) init->topology.BA[k] = 0;
    init->topology.updateDBs(components, plane, init->topology.bdCount);
  };
  one(0, 3, {}, 1, 2);
  one(2, 4, {2, 6}, 2, 2);
  one(4, 8, {}, 3, 2);  // a later pass: to the work list only
  std::list<NetworkTblEntry> net;
  devDB.ListNetworkTblEntry(net);
  ASSERT_EQ(net.size(), 2u);
  const NetworkTblEntry& a = net.front();
  EXPECT_EQ(std::tie(a.network_id, a.num_planes, a.plane_id), std::make_tuple(0u, 2u, 1u));
  EXPECT_EQ(std::tie(a.logical.num_ISBs, a.logical.num_NSBs, a.logical.num_endpoints), std::make_tuple(0u, 3u, 48u));
  const NetworkTblEntry& b = net.back();
  EXPECT_EQ(std::tie(b.logical.num_ISBs, b.logical.num_NSBs, b.logical.num_endpoints), std::make_tuple(2u, 4u, 64u));
  EXPECT_EQ(std::tie(b.physical.num_ISBs, b.physical.num_NSBs), std::make_tuple(1u, 3u));
  ASSERT_EQ(init->topology.temp_network_list.size(), 3u);
  EXPECT_EQ(init->topology.temp_network_list.back().logical.num_endpoints, 128u);
  EXPECT_FALSE(init->topology.initTopology);
}

// A board numbered ISB_count is an ISB, ISB_count + 1 an NSB; a board with
// no number is left as it was.
TEST_F(TopologyTest, UpdateDBsTypesAndNumbers) {
  loadDesc("switch 1 1\nswitch 1 2\nswitch 1 3\n");
  init->topology.initSwchArrays();
  for (int b = 1; b <= 3; ++b)
    for (unsigned c = 0; c < 8; ++c) init->topology.swch[b].chipLoc[c] = chip(1, static_cast<unsigned>(b), c);
  init->topology.ISB_count = 2;
  init->topology.NSB_count = 4;
  init->topology.bdCount = 3;
  init->topology.swch[1].num = 2;
  init->topology.swch[2].num = 3;
  init->topology.BA[2] = 1;
  init->topology.BA[3] = 2;
  init->topology.updateDBs(1, 5, 6);
  DeviceTblEntry e;
  devdb::loc_id_t l = chip(1, 1, 7);
  devDB.getDeviceEntry(l, e);
  EXPECT_EQ(e.loc_id.type(), devdb::ISB);
  EXPECT_EQ(e.switch_board, 2);
  EXPECT_EQ(e.plane_id, 5u);
  l = chip(1, 2, 0);
  devDB.getDeviceEntry(l, e);
  EXPECT_EQ(e.loc_id.type(), devdb::NSB);
  EXPECT_EQ(e.switch_board, 3);
  l = chip(1, 3, 0);
  devDB.getDeviceEntry(l, e);
  EXPECT_EQ(e.switch_board, 0);
  EXPECT_EQ(e.plane_id, 0u);
  EXPECT_EQ(init->topology.swch[1].chipLoc[4].type(), static_cast<std::uint32_t>(ISB));
}

// ---- network votes ------------------------------------------------------------------

// A description of switch boards in planes (one per plane, frames 1-8) and
// CECs whose adapters are cabled to them: plane[c] of each CEC's chip c (0:
// not cabled), one node port after the other.
std::string voteDesc(const std::vector<std::vector<int>>& cecs, int planes) {
  std::string d;
  for (int p = 1; p <= planes; ++p) d += "switch " + std::to_string(p) + " 1 nsb 1 plane " + std::to_string(p) + "\n";
  std::map<int, int> used;
  for (std::size_t e = 0; e < cecs.size(); ++e) {
    std::string chips;
    for (std::size_t c = 0; c < cecs[e].size(); ++c) chips += " " + std::to_string(c);
    const std::string cec = std::to_string(20 + e / 16) + " " + std::to_string(1 + e % 16);
    d += "cec " + cec + chips + "\n";
    for (std::size_t c = 0; c < cecs[e].size(); ++c) {
      const int p = cecs[e][c];
      if (p == 0) continue;
      const int slot = used[p]++;
      d += "link " + cec + " " + std::to_string(c) + " 0 " + std::to_string(p) + " 1 " + std::to_string(4 + slot / 4) +
           " " + std::to_string(slot % 4) + "\n";
    }
  }
  return d;
}

class Votes : public TopologyTest {
 protected:
  void identify(const std::vector<std::vector<int>>& cecs, int planes, int components) {
    loadDesc(voteDesc(cecs, planes));
    for (int p = 1; p <= planes; ++p) {
      NetworkTblEntry e;
      e.plane_id = static_cast<std::uint32_t>(p);
      e.num_planes = static_cast<std::uint32_t>(components);
      e.logical = topo_t{0, static_cast<std::uint32_t>(p), 16u * static_cast<std::uint32_t>(p)};
      init->topology.temp_network_list.push_back(e);
    }
    init->topology.NSB_count = 1;
    ASSERT_EQ(init->topology.idNetworks(components), 0);
  }
  std::vector<int> planesOf(int network) {
    std::vector<int> v;
    devDB.numPlanes(network, v);
    return v;
  }
};

TEST_F(Votes, EvenChipsOnOnePlaneOddOnTheOther) {
  identify({{1, 2}, {1, 2}, {1, 2}}, 2, 2);
  EXPECT_EQ(init->topology.winner[0], 1u);
  EXPECT_EQ(init->topology.winner[1], 2u);
  EXPECT_EQ(planesOf(1), (std::vector<int>{1, 2}));
  EXPECT_EQ(events(4036), (std::vector<std::string>{"1 0 1 0", "1 1 2 0"}));
  EXPECT_EQ(init->topology.chipAffil[1].network(), 1u);
  EXPECT_EQ(init->topology.chipAffil[1].plane(), 1u);
  EXPECT_TRUE(init->topology.temp_network_list.empty());
  std::list<NetworkTblEntry> net;
  devDB.ListNetworkTblEntry(net);
  ASSERT_EQ(net.size(), 2u);
  EXPECT_EQ(std::tie(net.back().network_id, net.back().plane_id), std::make_tuple(1u, 1u));
  EXPECT_EQ(linkPlane(sma(20, 1, 1), 0), 2u);

  // Identified again (the work list handed over): the events carry the
  // sizes of the network table.
  ASSERT_EQ(init->topology.idNetworks(2), 0);
  EXPECT_EQ(events(4036), (std::vector<std::string>{"1 0 1 0", "1 1 2 0", "1 0 1 0", "1 1 2 0"}));
}

// Both chips of a pair on plane 1; chip 0's runner-up (plane 2) has 3 votes,
// chip 1's (plane 3) 5: chip 1 moves.
TEST_F(Votes, APairOnOnePlaneSplitsByItsRunnersUp) {
  std::vector<std::vector<int>> cecs;
  for (int e = 0; e < 8; ++e) cecs.push_back({e < 6 ? 1 : 2, e < 7 ? 1 : 3});
  for (int e = 0; e < 4; ++e) cecs.push_back({e < 1 ? 2 : 0, 3});
  identify(cecs, 3, 3);
  EXPECT_EQ(init->topology.winner[0], 1u);
  EXPECT_EQ(init->topology.winner[1], 3u);
}

// A chip position without adapters takes the other plane of two, or its
// partner's plane with one or three planes.
TEST_F(Votes, APositionWithoutAdaptersFollowsItsPartner) {
  for (int components : {2, 1, 3}) {
    freshInit();
    identify({{1, 2, 1, 0}, {1, 2, 1, 0}}, 2, components);
    EXPECT_EQ(init->topology.winner[3], components == 2 ? 2u : 1u) << components;
  }
}

// Four planes in two networks: the pair with more votes gets network 1;
// each plane is reported with its own sizes.
TEST_F(Votes, FourPlanesMakeTwoNetworksByVotes) {
  std::vector<std::vector<int>> cecs;
  for (int e = 0; e < 3; ++e) cecs.push_back({1, 2, e < 2 ? 3 : 0, e < 2 ? 4 : 0});
  cecs.push_back({0, 0, 3, 4});
  cecs.push_back({0, 0, 3, 4});
  identify(cecs, 4, 4);
  EXPECT_EQ(planesOf(1), (std::vector<int>{3, 4}));
  EXPECT_EQ(planesOf(2), (std::vector<int>{1, 2}));
  EXPECT_EQ(events(4036), (std::vector<std::string>{"1 0 3 0", "1 1 4 0", "2 0 1 0", "2 1 2 0"}));
}

// A position whose adapters reach only switch ports of no plane keeps plane
// 0 and is not given its partner's.
TEST_F(Votes, AdaptersOnPlanelessPortsKeepNoPlane) {
  loadDesc(voteDesc({{1, 2}, {1, 2}}, 2) +
           "switch 9 1\ncec 30 1 0 1\nlink 30 1 0 0 9 1 4 0\ncec 30 2 0 1\nlink 30 2 0 0 9 1 4 1\n"
           "cec 30 3 0 1\nlink 30 3 0 0 9 1 4 2\n");
  init->topology.NSB_count = 1;
  ASSERT_EQ(init->topology.idNetworks(2), 0);
  EXPECT_EQ(init->topology.winner[0], 0u);  // 3 votes for no plane beat 2 for plane 1
  EXPECT_EQ(init->topology.winner[1], 2u);
}

// Planes 1/2 make network 1, then chips 2/3 on planes 1/3 join plane 3 to
// it; chip 5 on plane 3 (chip 4 on ports of no plane) finds network 1.
TEST_F(Votes, APlaneJoinedToANetworkIsFoundByALaterPair) {
  std::vector<std::vector<int>> cecs;
  for (int e = 0; e < 6; ++e) cecs.push_back({1, 2, 1, 3, 0, e < 1 ? 3 : 0});
  loadDesc(voteDesc(cecs, 3) + "switch 9 1\nlink 20 1 4 0 9 1 4 0\nlink 20 2 4 0 9 1 4 1\nlink 20 3 4 0 9 1 4 2\n");
  init->topology.NSB_count = 1;
  ASSERT_EQ(init->topology.idNetworks(3), 0);
  ASSERT_EQ(std::make_tuple(init->topology.winner[4], init->topology.winner[5]), std::make_tuple(0u, 3u));
  EXPECT_EQ(init->topology.chipAffil[5].network(), 1u);
  EXPECT_EQ(init->topology.chipAffil[3].network(), 1u);
}

TEST_F(Votes, NoAdapterCabledFails) {
  loadDesc("switch 1 1 plane 1\ncec 20 1 0 1\n");
  EXPECT_EQ(init->topology.idNetworks(1), -2);
  loadDesc("switch 1 1 plane 1\n");
  EXPECT_EQ(init->topology.idNetworks(1), -2);
}

// Adapter chips above 7 have no position: they neither vote nor index.
TEST_F(Votes, ChipsAboveSevenAreSkipped) {
  loadDesc(voteDesc({{1, 2}}, 2));
  devdb::loc_id_t odd = devdb::loc_id_t::make(20, 1, 12, devdb::SMA);
  devDB.createSMAEntries(odd);
  devdb::loc_id_t sw = chip(1, 1, 7);
  devDB.linkNeighbors(odd, 0, sw, 3);
  init->topology.NSB_count = 1;
  EXPECT_EQ(init->topology.idNetworks(2), 0);
  EXPECT_EQ(init->topology.winner[0], 1u);
}

}  // namespace
