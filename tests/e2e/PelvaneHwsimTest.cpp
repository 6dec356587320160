// pelvane as a whole process beside the running daemon and hwsim: the
// device table comes from the daemon through the built quorrin, installed
// at its path below the root; the consoles and frame MTMS from hwsim; the
// VPD database is written through libpellow by the test once the daemon
// is up (the daemon does not fill it yet), from hwsim's cluster.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "ClusterFile.h"
#include "ClusterScenario.h"
#include "QuorrinRun.h"
#include "TestSupport.h"
#include "VpdFiles.h"

namespace {

using orvtest::Child;
using orvtest::HwsimProcess;
using orvtest::TempRoot;
using orvtest::OrvdProcess;
using ::testing::HasSubstr;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class PelvaneHwsim : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parsed = hwsim::loadClusterFile(cluster.clusterPath());
    ASSERT_TRUE(std::holds_alternative<hwsim::ClusterModel>(parsed));
    model = std::get<hwsim::ClusterModel>(parsed);
    cluster.startHwsim();
    orvd = &cluster.startMaster({.extPort = extPort});
    // The daemon's device table lists the switch chips, their networks
    // identified, once it is operational.
    ASSERT_TRUE(orvtest::waitUntil(
        [&] {
          if (orvtest::countOf(orvd->log(orvtest::kInitLog), orvtest::kOperational) == 0) return false;
          Child q(orvtest::quorrinArgs({"dump", "-d"}), orvtest::quorrinEnv(root.dir(), extPort));
          auto o = orvtest::outcomeOf(q);
          listing = o.out;
          return o.status == 0 && listing.find("SW_CHIP") != std::string::npos;
        },
        std::chrono::seconds(240)))
        << listing << orvd->log(orvtest::kInitLog).substr(0, 4000);
    ASSERT_TRUE(orvtest::installQuorrin(root));
    writeVpd(root);
  }
  // A chassis record per switch board, a BPA record per frame with hwsim's
  // frame MTMS; the riser in slot 0 of each board cabled to its own chip 3.
  void writeVpd(const TempRoot& r) {
    std::vector<chassisVPD> chassis;
    for (const auto& s : model.switches) {
      char serial[8];
      std::snprintf(serial, sizeof serial, "%07u", s.frame * 100 + s.cage);
      chassisVPD c = orvtest::switchRecord(s.frame, s.cage, mtms("ZX00-S01", serial));
      c.setRiser(orvtest::vpdFru("Riser", "55P1000", "55P1001", "WK60", "P1-C1"), 0);
      c.setNeighbor1(orvtest::vpdLoc(NSB, s.frame, s.cage, 3), 0);
      chassis.push_back(c);
    }
    std::vector<bpaVPD> bpas;
    for (const auto& f : model.frames) bpas.push_back(orvtest::frameRecord(f.number, frameMtms(f.number)));
    orvtest::writeVpdDatabase(r, chassis, bpas, {});
  }
  static mtms frameMtms(unsigned frame) {
    std::string m = hwsim::defaultFrameMtms(frame);
    return mtms(m.substr(0, 8).c_str(), m.substr(8).c_str());
  }

  Outcome pelvane(const std::vector<std::string>& args, const TempRoot* in = nullptr) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), orvtest::binPath("pelvane"));
    Child p(argv, {{"QEL_ROOT", (in ? *in : root).dir()},
                   {"QEL_HWSERVER_PORT", std::to_string(cluster.hw().port())},
                   {"QEL_EXT_PORT", std::to_string(extPort)},
                   {"QEL_TRACE_PORT", std::to_string(orvtest::freePort())},
                   // pelvane asks the daemon through quorrin, which
                   // waits a minute for the answer at this scale.
                   {"QEL_TIME_SCALE", orvtest::kClientMinute}});
    Outcome o;
    auto st = p.wait(orvtest::kClientMinuteWait);
    o.status = st ? *st : -1;
    o.out = p.out();
    o.err = p.err();
    return o;
  }

  // The (frame, cage) of each switch board in the order of its first row
  // in the listing, and the network of those rows.
  std::vector<std::pair<unsigned, unsigned>> boardsInListing(unsigned& network) const {
    std::vector<std::pair<unsigned, unsigned>> out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
      unsigned f, c, chip, net;
      char kind[16];
      if (std::sscanf(line.c_str(), "%u %u %15s %u %*s %u", &f, &c, kind, &chip, &net) != 5) continue;
      if (std::string(kind) != "SW_CHIP") continue;
      network = net;
      if (std::find(out.begin(), out.end(), std::make_pair(f, c)) == out.end()) out.emplace_back(f, c);
    }
    return out;
  }

  orvtest::ClusterScenario cluster{{.boards = 2, .cecs = 2, .planes = 1}};
  const TempRoot& root = cluster.root();
  int extPort = orvtest::freePort();
  hwsim::ClusterModel model;
  OrvdProcess* orvd = nullptr;
  std::string listing;
};

TEST_F(PelvaneHwsim, AnswersFromTheDatabaseTheDaemonAndTheHardwareServer) {
  unsigned network = 0;
  auto boards = boardsInListing(network);
  ASSERT_EQ(boards.size(), model.switches.size()) << listing;
  const auto [f, c] = boards.front();
  const std::string fs = std::to_string(f), cs = std::to_string(c);
  char serial[8];
  std::snprintf(serial, sizeof serial, "%07u", f * 100 + c);

  Outcome o = pelvane({"-y", "switch", "-f", fs, "-c", cs});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, fs + " " + cs + " ZX00-S01*" + serial + "\n");

  // A frame of model ZX00-A04: the physical cage from its table.
  int physical = -1;
  const int table[10] = {18, 9, 5, 1, 13, 1, 5, 9, 13, 19};
  if (c < 10) physical = table[c];
  o = pelvane({"-y", "physical", "-f", fs, "-c", cs, "-i", "0", "-d", "0", "-p", "0"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "U" + fs + "." + std::to_string(physical) + "-P1-C9-T1\n");
  o = pelvane({"-y", "physical", "-f", fs, "-c", cs});
  EXPECT_EQ(o.out, "U" + fs + "." + std::to_string(physical) + "\n");

  o = pelvane({"-y", "switch", "-f", fs, "-c", cs, "-r", "riser", "-h", "16"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");

  // One line per frame, in the order the frames first appear in the listing.
  std::string expected;
  std::vector<unsigned> frames;
  for (const auto& b : boards)
    if (std::find(frames.begin(), frames.end(), b.first) == frames.end()) frames.push_back(b.first);
  for (unsigned fr : frames) {
    mtms m = frameMtms(fr);
    expected += std::to_string(fr) + " 255 " + m.getTM() + "*" + m.getSE() + "\n";
  }
  const std::string n = std::to_string(network);
  o = pelvane({"-y", "bpa", "-n", n});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, expected);

  // The switch stanzas, then one BPA stanza per frame; the daemon's console
  // manages every BPA, with hwsim's console MTMS.
  auto reg = cluster.ctl().registrationList();
  ASSERT_EQ(reg.size(), 1u);
  in_addr addr{};
  ASSERT_EQ(::inet_pton(AF_INET, reg[0].ip.c_str(), &addr), 1);
  char console[8];
  std::snprintf(console, sizeof console, "%07u", ntohl(addr.s_addr) % 10000000u);
  o = pelvane({"-y", "netvpd", "-n", n});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(orvtest::countOf(o.out, "*DS 4 GB Switch\n"), static_cast<int>(boards.size()));
  EXPECT_EQ(orvtest::countOf(o.out, "*YK BPA\n"), static_cast<int>(frames.size()));
  EXPECT_LT(o.out.rfind("*DS 4 GB Switch"), o.out.find("*YK BPA")) << o.out;
  std::size_t v1 = 0;
  for (const auto& b : boards) v1 += model.frame(b.first)->bpas.size();
  EXPECT_EQ(orvtest::countOf(o.out, std::string("*V1 \"7315-C03\" \"") + console + "\"\n"), static_cast<int>(v1))
      << o.out;
  EXPECT_THAT(o.out, HasSubstr("*CB \"UZX00.S01." + std::string(serial) + "-P1-C1-T1\" \"UZX00.S01." + serial +
                               "-P1-C1-T1\"\n"));

  // The daemon took the copies of the tool's answers as foreign frames and
  // carries on.
  const std::string comm = orvd->log(orvtest::kCommLog);
  EXPECT_THAT(comm, HasSubstr("NewBroadcast: packet destined to OUTPUT or unknown MSGQ received"));
  EXPECT_TRUE(orvd->running());
  Child q(orvtest::quorrinArgs({"dump", "-d"}), orvtest::quorrinEnv(root.dir(), extPort));
  EXPECT_EQ(orvtest::outcomeOf(q).status, 0);

  o = pelvane({"-y", "all"});
  EXPECT_EQ(o.status, 0);
  EXPECT_LT(o.out.find("show chassis table:"), o.out.find("show SMA table:"));
  EXPECT_LT(o.out.find("show SMA table:"), o.out.find("show BPA table:"));

  o = pelvane({"-y"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  o = pelvane({"-x", "1", "-y", "switch", "-f", fs, "-c", cs});
  EXPECT_EQ(o.out, "0\n" + fs + " " + cs + " ZX00-S01*" + serial + "\n");

  // No database: 3, nothing printed. No quorrin: 4.
  TempRoot empty;
  o = pelvane({"-y", "switch", "-f", fs, "-c", cs}, &empty);
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, "");
  writeVpd(empty);
  o = pelvane({"-y", "bpa", "-n", n}, &empty);
  EXPECT_EQ(o.status, 4);
  EXPECT_EQ(o.out, "");
}

}  // namespace
