// Recognition of generated clusters, as the bring-up records their cabling:
// every size of 1-32 NSBs per plane with 1, 2 and 8 planes and a few seeds
// (board locations shuffled). And the miswire fixtures with the statuses
// their comments expect.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "ClusterDevDB.h"
#include "ClusterFile.h"
#include "QelEnv.h"
#include "TopologyFixture.h"
#include "Wiring.h"

using namespace topotest;

namespace {

const std::string kFixtures = ORV_TOPO_FIXTURES;

// Recognises a cluster the way the bring-up does: the switch side, plane
// discovery and recognition, then the adapters and network identification.
void recognise(ORV_Init& init, const hwsim::ClusterModel& m, int expectPlanes) {
  DeviceDB& devDB = init.devDB;
  orvtest::recordSwitchSide(m, devDB);
  const int planes = init.topology.findConnectedComponents();
  ASSERT_EQ(planes, expectPlanes);
  ASSERT_EQ(init.topology.recognizeTopologies(planes), 0);
  orvtest::recordAdapterSide(m, devDB);
  ASSERT_EQ(init.topology.idNetworks(planes), 0);
}

// Every link end and device that recognition marked WRAPPED or MISWIRED.
std::set<std::string> marked() {
  DeviceDB devDB;  // a handle on the process's tables
  std::set<std::string> out;
  auto name = [](devdb::loc_id_t l) {
    return std::string(l.type() == devdb::SMA ? "sma:" : "sw:") + std::to_string(l.frame()) + ":" +
           std::to_string(l.uid()) + ":" + std::to_string(l.chip());
  };
  std::list<LinkTblEntry> links;
  devDB.ListLinkTblEntry(links);
  for (const LinkTblEntry& l : links)
    if (l.status == devdb::WRAPPED || l.status == devdb::MISWIRED)
      out.insert("link " + name(l.lnk_id.loc_id) + ":" + std::to_string(l.lnk_id.port) + " " +
                 DeviceDB::statString(l.status));
  std::list<DeviceTblEntry> devs;
  devDB.ListDeviceTblEntry(devs);
  for (const DeviceTblEntry& d : devs)
    if (d.status == devdb::WRAPPED || d.status == devdb::MISWIRED)
      out.insert("device " + name(d.loc_id) + " " + DeviceDB::statString(d.status));
  return out;
}

struct Sweep {
  unsigned planes;
  std::uint32_t seed;
};

class Generated : public TopologyTest, public ::testing::WithParamInterface<Sweep> {};

TEST_P(Generated, EverySizeIsRecognisedAsGenerated) {
  const Sweep sw = GetParam();
  for (unsigned n = 1; n <= 32; ++n) {
    SCOPED_TRACE(std::to_string(n) + " NSBs per plane");
    freshInit();
    eventsAtStart = orvtest::readFile(qel::eventLogPath()).size();
    hwsim::GenerateOptions o{n, std::min(16 * n, 3 + n % 5), sw.planes, 1};
    o.seed = sw.seed;
    const hwsim::ClusterModel m = std::get<hwsim::ClusterModel>(hwsim::generateCluster(o));
    ASSERT_NO_FATAL_FAILURE(recognise(*init, m, static_cast<int>(sw.planes)));

    const unsigned isbs = hwsim::isbCountFor(n);
    ASSERT_EQ(init->topology.sp_vector.size(), sw.planes);
    for (const numSwitchInPlane& p : init->topology.sp_vector) EXPECT_EQ(p.num_switch, n + isbs);

    // The planes are the generator's: each generated plane one plane id.
    std::map<unsigned, unsigned> planeOf;  // generator's plane -> plane id
    std::map<unsigned, std::vector<unsigned>> ring;  // NSB-only: daemon number by generator number, per plane
    for (const hwsim::SwitchBoard& s : m.switches) {
      DeviceTblEntry e;
      devdb::loc_id_t l = chip(s.frame, s.cage, 0);
      ASSERT_EQ(devDB.getDeviceEntry(l, e), 0);
      auto [it, fresh] = planeOf.emplace(s.plane, e.plane_id);
      EXPECT_EQ(it->second, e.plane_id) << "board f" << s.frame << "-" << s.cage;
      EXPECT_EQ(e.loc_id.type(), s.kind == hwsim::BoardKind::ISB ? devdb::ISB : devdb::NSB);
      if (n >= 4) {
        EXPECT_EQ(e.switch_board, s.logical) << "board f" << s.frame << "-" << s.cage;
      } else {
        ring[s.plane].resize(n + 1);
        ring[s.plane][s.logical] = e.switch_board;
      }
    }
    std::set<unsigned> ids;
    for (auto& [q, id] : planeOf) ids.insert(id);
    EXPECT_EQ(ids.size(), sw.planes);
    for (auto& [q, numbers] : ring) {
      std::set<unsigned> all(numbers.begin() + 1, numbers.end());
      EXPECT_EQ(all.size(), n);
      EXPECT_EQ(*all.rbegin(), n);
      if (n == 3) {
        for (unsigned k = 1; k <= 3; ++k) EXPECT_EQ(numbers[k % 3 + 1], numbers[k] % 3 + 1);
      }
    }

    // The network table: one record per plane, labelled with its network,
    // the hypothesis's sizes and what is present.
    const unsigned lnsb = isbs ? 2 * isbs : n;
    std::list<NetworkTblEntry> net;
    devDB.ListNetworkTblEntry(net);
    EXPECT_EQ(net.size(), sw.planes);
    std::set<std::pair<unsigned, unsigned>> labels;
    for (const NetworkTblEntry& e : net) {
      labels.insert({e.network_id, e.plane_id});
      EXPECT_EQ(e.num_planes, sw.planes);
      EXPECT_EQ(std::tie(e.logical.num_ISBs, e.logical.num_NSBs, e.logical.num_endpoints),
                std::make_tuple(isbs, lnsb, 16 * lnsb));
      EXPECT_EQ(std::tie(e.physical.num_ISBs, e.physical.num_NSBs), std::make_tuple(isbs, n));
    }
    EXPECT_EQ(labels.size(), sw.planes);

    // Each network pairs the planes of one adapter pair: adapters 2k and
    // 2k+1 are planes 0 and 1 of network k+1.
    for (unsigned k = 0; 2 * k < sw.planes; ++k) {
      std::vector<int> pl;
      ASSERT_EQ(devDB.numPlanes(static_cast<int>(k + 1), pl), 0) << "network " << k + 1;
      std::vector<int> want{static_cast<int>(planeOf[2 * k + 1])};
      if (sw.planes > 1) want.push_back(static_cast<int>(planeOf[2 * k + 2]));
      EXPECT_EQ(pl, want) << "network " << k + 1;
    }
    for (const hwsim::Cec& c : m.cecs)
      for (unsigned a = 0; a < sw.planes; ++a) {
        devdb::loc_id_t l = sma(c.frame, c.cage, a);
        ASSERT_EQ(devDB.getNetworkPlane(l), 0);
        EXPECT_EQ(std::make_tuple(l.network(), l.plane()), std::make_tuple(a / 2 + 1, sw.planes > 1 ? a % 2 : 0u));
      }

    EXPECT_EQ(events(4035).size(), sw.planes);
    EXPECT_EQ(events(4036).size(), sw.planes);
    EXPECT_TRUE(marked().empty()) << *marked().begin();
  }
}

INSTANTIATE_TEST_SUITE_P(PlanesAndSeeds, Generated,
                         ::testing::Values(Sweep{1, 0}, Sweep{1, 17}, Sweep{2, 0}, Sweep{2, 3}, Sweep{2, 29},
                                           Sweep{8, 0}, Sweep{8, 41}),
                         [](const ::testing::TestParamInfo<Sweep>& i) {
                           return std::to_string(i.param.planes) + "planes_seed" + std::to_string(i.param.seed);
                         });

// The miswire fixtures: the cabling faults are marked at exactly the ends
// their comments list.
class Fixtures : public TopologyTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Fixtures, MarkExactlyTheListedEnds) {
  const std::string text = orvtest::readFile(kFixtures + "/" + GetParam());
  auto r = hwsim::parseCluster(text);
  ASSERT_TRUE(std::holds_alternative<hwsim::ClusterModel>(r)) << std::get<hwsim::LoadError>(r).text;
  const hwsim::ClusterModel m = std::get<hwsim::ClusterModel>(r);
  ASSERT_NO_FATAL_FAILURE(recognise(*init, m, 2));
  std::set<std::string> want;
  for (const orvtest::ExpectedStatus& e : orvtest::expectedStatuses(text)) {
    std::string end = std::string(e.loc.type() == devdb::SMA ? "sma:" : "sw:") + std::to_string(e.loc.frame()) + ":" +
                      std::to_string(e.loc.uid()) + ":" + std::to_string(e.loc.chip());
    want.insert(e.link ? "link " + end + ":" + std::to_string(e.port) + " " + e.status : "device " + end + " " + e.status);
  }
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(marked(), want);
  // The boards are the file's, and the planes were recognised in full.
  for (const hwsim::SwitchBoard& s : m.switches) {
    std::uint16_t num = 0;
    devdb::loc_id_t l = chip(s.frame, s.cage, 0);
    devDB.getSwitchNum(l, num);
    EXPECT_EQ(num, s.logical) << "f" << s.frame << "-" << s.cage;
  }
  // The miswires are told with the cable labels.
  const std::string log = orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Init.log"));
  EXPECT_NE(log.find(std::string(GetParam()) == "miswire-switch.cluster" ? " C10-T1: expected " : " H1-Q3 is cabled to"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Miswires, Fixtures, ::testing::Values("miswire-switch.cluster", "miswire-adapter.cluster"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param).substr(8, std::string(i.param).find('.') - 8);
                         });

}  // namespace
