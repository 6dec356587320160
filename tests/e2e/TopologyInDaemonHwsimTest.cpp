// Topology recognition in the daemon's bring-up: the daemon alone on hwsim
// recognises generated clusters of two planes of 1 to 32 NSBs (boards dealt
// out over frames and cages by a seed) and the miswire fixtures. What it
// found is read from the event log, the device and link table dumps it
// writes after network identification, and its init log.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "ClusterDevDB.h"
#include "ClusterFile.h"
#include "ClusterScenario.h"
#include "OrvdProcess.h"
#include "TestSupport.h"

using orvtest::countOf;

namespace {

using orvtest::HwsimProcess;
using orvtest::TempRoot;
using orvtest::OrvdProcess;

const std::string kFixtures = ORV_TOPO_FIXTURES;
using orvtest::kOperational;

// One row of a table dump: the location's fields, a port (links), the
// status and, for devices, switch number and plane.
struct Row {
  unsigned net = 0, plane = 0, type = 0, frame = 0, cage = 0, chip = 0, port = 0;
  std::string status;
  unsigned swnum = 0, physPlane = 0;
  std::string end() const {
    return std::string(type == 1 ? "sma:" : "sw:") + std::to_string(frame) + ":" + std::to_string(cage) + ":" +
           std::to_string(chip);
  }
};

std::vector<Row> deviceRows(const std::string& text) {
  std::vector<Row> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    Row r;
    char st[64] = {};
    unsigned epid = 0;
    if (std::sscanf(line.c_str(), "n%u p%u t%u f%u-%u c%u %63s %u %u %u", &r.net, &r.plane, &r.type, &r.frame, &r.cage,
                    &r.chip, st, &r.swnum, &epid, &r.physPlane) != 10)
      continue;
    r.status = st;
    out.push_back(r);
  }
  return out;
}

std::vector<Row> linkRows(const std::string& text) {
  std::vector<Row> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    Row r;
    char st[64] = {};
    if (std::sscanf(line.c_str(),
                    "n%u p%u t%u f%u-%u c%u %u n%*u p%*u t%*u f%*u-%*u c%*u %*u n%*u p%*u t%*u f%*u-%*u c%*u %*u %63s",
                    &r.net, &r.plane, &r.type, &r.frame, &r.cage, &r.chip, &r.port, st) != 8)
      continue;
    r.status = st;
    out.push_back(r);
  }
  return out;
}

// The daemon alone on a cluster file, run until the network is identified
// and the phase OPERATIONAL.
class TopologyInDaemon : public ::testing::Test {
 protected:
  void run(const std::string& clusterPath) {
    hw = std::make_unique<HwsimProcess>(root, clusterPath, std::vector<std::string>{},
                                        std::map<std::string, std::string>{{"QEL_TIME_SCALE", "100"}});
    orvd = std::make_unique<OrvdProcess>(root, hw->port());
    const bool up = orvtest::waitUntil(
        [&] {
          return countOf(orvtest::logOf(root, orvtest::kInitLog), kOperational) >= 1 && orvtest::fileExists(root.path("/var/qel/log/PROCESS_SMAS.dev_tab"));
        },
        std::chrono::seconds(240));
    orvd->stop(std::chrono::seconds(30));
    ASSERT_TRUE(up) << orvtest::logOf(root, orvtest::kInitLog).substr(0, 20000);
    devices = deviceRows(orvtest::readFile(root.path("/var/qel/log/PROCESS_SMAS.dev_tab")));
    links = linkRows(orvtest::readFile(root.path("/var/qel/log/PROCESS_SMAS.lnk_tab")));
    ASSERT_FALSE(devices.empty());
    ASSERT_FALSE(links.empty());
  }
  int events(int id) const {
    return countOf(orvtest::logOf(root, orvtest::kEventLog), " SystemEvent " + std::to_string(id) + " ");
  }
  // Every link end and device marked WRAPPED or MISWIRED.
  std::set<std::string> marked() const {
    std::set<std::string> out;
    for (const Row& r : links)
      if (r.status == "WRAPPED" || r.status == "MISWIRED")
        out.insert("link " + r.end() + ":" + std::to_string(r.port) + " " + r.status);
    for (const Row& r : devices)
      if (r.status == "WRAPPED" || r.status == "MISWIRED") out.insert("device " + r.end() + " " + r.status);
    return out;
  }
  const Row* chipZero(unsigned frame, unsigned cage) const {
    for (const Row& r : devices)
      if (r.type != 1 && r.frame == frame && r.cage == cage && r.chip == 0) return &r;
    return nullptr;
  }

  TempRoot root;
  std::unique_ptr<HwsimProcess> hw;
  std::unique_ptr<OrvdProcess> orvd;
  std::vector<Row> devices, links;
};

class GeneratedTopology : public TopologyInDaemon, public ::testing::WithParamInterface<unsigned> {};

// Two planes of n NSBs: events 4034 once, 4035 per plane, 4036 per network
// plane; every board's plane, kind and switch number as generated (three
// boards numbered along their ring); nothing miswired.
TEST_P(GeneratedTopology, TwoPlanesAreRecognisedAsGenerated) {
  const unsigned n = GetParam();
  const std::string path = root.path("/generated.cluster");
  orvtest::generateCluster({.boards = n, .cecs = std::min(16 * n, 4u), .planes = 2, .seed = static_cast<int>(100 + n)},
                           path);
  auto parsed = hwsim::loadClusterFile(path);
  ASSERT_TRUE(std::holds_alternative<hwsim::ClusterModel>(parsed));
  const hwsim::ClusterModel m = std::get<hwsim::ClusterModel>(parsed);
  ASSERT_NO_FATAL_FAILURE(run(path));

  EXPECT_EQ(events(4034), 1);
  EXPECT_EQ(events(4035), 2);
  EXPECT_EQ(events(4036), 2);
  std::map<unsigned, std::set<unsigned>> planes;  // generated plane -> recognised planes
  std::map<unsigned, std::map<unsigned, unsigned>> numbers;  // plane -> generated number -> switch number
  for (const hwsim::SwitchBoard& s : m.switches) {
    const Row* r = chipZero(s.frame, s.cage);
    ASSERT_NE(r, nullptr) << "f" << s.frame << "-" << s.cage;
    planes[s.plane].insert(r->physPlane);
    EXPECT_EQ(r->type, s.kind == hwsim::BoardKind::ISB ? 2u : 0u) << "f" << s.frame << "-" << s.cage;
    EXPECT_EQ(r->plane, s.plane - 1) << "f" << s.frame << "-" << s.cage;  // plane 0 or 1 of network 1
    numbers[s.plane][s.logical] = r->swnum;
    if (n >= 4) {
      EXPECT_EQ(r->swnum, s.logical) << "f" << s.frame << "-" << s.cage;
    }
  }
  ASSERT_EQ(planes.size(), 2u);
  EXPECT_EQ(planes[1].size(), 1u);
  EXPECT_EQ(planes[2].size(), 1u);
  EXPECT_NE(*planes[1].begin(), *planes[2].begin());
  if (n == 3) {
    for (auto& [q, num] : numbers) {
      for (unsigned k = 1; k <= 3; ++k) EXPECT_EQ(num[k % 3 + 1], num[k] % 3 + 1) << "plane " << q;
    }
  }
  EXPECT_TRUE(marked().empty()) << *marked().begin();
}

INSTANTIATE_TEST_SUITE_P(Sizes, GeneratedTopology, ::testing::Values(1u, 2u, 3u, 4u, 5u, 8u, 16u, 17u, 32u),
                         [](const ::testing::TestParamInfo<unsigned>& i) { return std::to_string(i.param) + "nsbs"; });

class MiswireFixture : public TopologyInDaemon, public ::testing::WithParamInterface<const char*> {};

// The miswire fixtures: MISWIRED and WRAPPED at exactly the ends their
// comments list, and the cables named by their labels in the init log.
TEST_P(MiswireFixture, MarksExactlyTheListedEnds) {
  const std::string path = kFixtures + "/" + GetParam();
  ASSERT_NO_FATAL_FAILURE(run(path));
  std::set<std::string> want;
  for (const orvtest::ExpectedStatus& e : orvtest::expectedStatuses(orvtest::readFile(path))) {
    const std::string end = std::string(e.loc.type() == devdb::SMA ? "sma:" : "sw:") + std::to_string(e.loc.frame()) +
                            ":" + std::to_string(e.loc.uid()) + ":" + std::to_string(e.loc.chip());
    want.insert(e.link ? "link " + end + ":" + std::to_string(e.port) + " " + e.status
                       : "device " + end + " " + e.status);
  }
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(marked(), want);
  const std::string log = orvtest::logOf(root, orvtest::kInitLog);
  if (std::string(GetParam()) == "miswire-switch.cluster") {
    EXPECT_NE(log.find("ORV_Init::seekPlaneMiswires: miswire f1-5 C10-T1: expected f1-1 C9-T1, cabled to f1-4 C9-T1"),
              std::string::npos);
    EXPECT_NE(log.find("ORV_Init::seekPlaneMiswires: f1-2 C3-T2 is wrapped"), std::string::npos);
  } else {
    EXPECT_NE(log.find("adapter f2-6 H1-Q3 is cabled to switch port f1-1 C10-T1, not an adapter port"),
              std::string::npos);
    EXPECT_NE(log.find("adapter f3-1 H1-Q3 is wrapped"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Miswires, MiswireFixture, ::testing::Values("miswire-switch.cluster", "miswire-adapter.cluster"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param).substr(8, std::string(i.param).find('.') - 8);
                         });

}  // namespace
