// Two consoles on one hwsim, each reaching it at an address of its own: the
// first brings the generated cluster (two planes of four NSBs, eight CECs)
// up as the master, routes and all; the second comes up beside it as the
// backup and sends no request that changes hardware. When the master is
// stopped, the registration list names the backup first, the backup takes
// over, and the cluster stays OPERATIONAL with every adapter's tables
// valid.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HwsimControl.h"
#include "OrvdProcess.h"
#include "TestSupport.h"

namespace {

using orvtest::Child;
using orvtest::HwsimControl;
using orvtest::TempRoot;
using orvtest::OrvdProcess;
using ::testing::HasSubstr;

constexpr std::uint32_t kBackupIp = 0x7f000002;
const char* const kOperational = "ORV_Init state change PROCESS_SMAS -> OPERATIONAL";
const char* const kAdapterDone = "pathMPflagsBcast - DOWNLOAD COMPLETED.";

// The requests that change hardware state: power, EEPROM, LEDs and frame
// numbers of the power side; the switch boards' register writes, resets,
// scratch writes and async acknowledgements; the service processors' table
// writes, SCOM accesses, note settings and clears, adapter resets, service
// packets, download windows, IPL delays and frame numbers. Not among them:
// the daemon's own async registration with each service processor (116),
// which every console makes at its start, before it knows its role.
const std::set<std::uint8_t> kChangesHardware = {
    17, 19, 22, 23, 26, 28, 29, 35, 36, 37, 40, 41, 42, 47,       // BPA
    51, 55, 66, 67, 69, 71, 74, 76,                                // DCA
    84, 86, 90, 91, 92, 102, 103, 104, 105, 106, 107, 109, 111, 112, 120,  // CSP
};

class TwoConsoles : public ::testing::Test {
 protected:
  void SetUp() override {
    Child gen({orvtest::binPath("hwsim"), "--generate", "--boards", "4", "--cecs", "8", "--planes", "2", "--out",
               masterRoot.path("/generated.cluster")});
    ASSERT_EQ(gen.wait(), 0) << gen.err();
    cecs = orvtest::clusterCecs(orvtest::readFile(masterRoot.path("/generated.cluster")));
    ASSERT_EQ(cecs.size(), 8u);
    hw = std::make_unique<orvtest::HwsimProcess>(masterRoot, masterRoot.path("/generated.cluster"),
                                                 std::vector<std::string>{"--listen", "0.0.0.0"},
                                                 std::map<std::string, std::string>{{"QEL_TIME_SCALE", "100"}});
  }
  void TearDown() override {
    for (OrvdProcess* d : {second.get(), first.get()})
      if (d) d->stop();
  }

  std::unique_ptr<OrvdProcess> daemon(const TempRoot& root, const char* host) {
    return std::make_unique<OrvdProcess>(root, *hw, orvtest::OrvdOptions{.env = {{"QEL_HWSERVER_HOST", host}}});
  }
  static std::string logOf(const TempRoot& root, const char* name) {
    return orvtest::readFile(root.path(std::string("/var/qel/log/") + name));
  }
  static bool shows(const TempRoot& root, const char* log, const std::string& text, int times = 1) {
    return orvtest::waitUntil([&] { return orvtest::countOf(logOf(root, log), text) >= times; },
                              std::chrono::seconds(90));
  }
  HwsimControl& ctl() { return hw->control(); }
  // The acknowledgements a switch board's DCA counted: "acks SEQ:N ...".
  std::string acks(const std::string& board) {
    for (const std::string& l : ctl().command("dca " + board))
      if (l.rfind("acks", 0) == 0) return l;
    return "";
  }
  // The route and path valid words of every adapter carry the size class.
  void expectEveryAdapterValid() {
    for (const orvtest::ClusterCec& c : cecs)
      for (unsigned chip = 0; chip < 2; ++chip)
        for (std::uint32_t base : {0x30u, 0x70u})
          EXPECT_EQ(ctl().cspTable(c.frame, c.cage, 3, base + 4 * chip, 4), (std::vector<std::uint8_t>{4, 0, 0, 0}))
              << "f" << c.frame << "-" << c.cage << " chip " << chip << " MP word " << base;
  }

  TempRoot masterRoot, backupRoot;
  std::vector<orvtest::ClusterCec> cecs;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  std::unique_ptr<OrvdProcess> first, second;
};

TEST_F(TwoConsoles, TheBackupChangesNothingAndTakesOverWhenTheMasterStops) {
  first = daemon(masterRoot, "127.0.0.1");
  ASSERT_TRUE(shows(masterRoot, "ORV_Init.log", kOperational)) << logOf(masterRoot, "ORV_Init.log");
  ASSERT_TRUE(shows(masterRoot, "ORV_Route.log", kAdapterDone, 16)) << "every adapter's tables";

  second = daemon(backupRoot, "127.0.0.2");
  ASSERT_TRUE(shows(backupRoot, "ORV_Init.log", kOperational)) << logOf(backupRoot, "ORV_Init.log");
  EXPECT_THAT(logOf(backupRoot, "ORV_Comm.log"), HasSubstr("ORV operating as a backup Network Manager."));
  ASSERT_EQ(ctl().registrationList().size(), 2u);
  EXPECT_EQ(ctl().registrationList()[0].ip, "127.0.0.1");

  // An async that only the master acknowledges.
  const std::string board = "1 1";
  ctl().command("dcaasync " + board + " master seq=0x41");
  ASSERT_TRUE(shows(backupRoot, "ORV_Init.log", "AD_MASTERDCAACTIVATED async msg received"));
  ASSERT_TRUE(orvtest::waitUntil([&] { return acks(board).find(" 65:1") != std::string::npos; },
                                 std::chrono::seconds(20)))
      << acks(board);

  // Whatever the backup asked of the hardware, it changed nothing.
  int asked = 0;
  for (const HwsimControl::Frame& f : ctl().record()) {
    if (f.ip() != kBackupIp || (f.major() != 0x40 && f.major() != 0x80)) continue;
    ++asked;
    EXPECT_EQ(kChangesHardware.count(f.msgtype()), 0u) << "the backup sent type " << +f.msgtype() << " for f" << f.frame() << "-"
                                                 << f.cage();
  }
  EXPECT_GT(asked, 0) << "the backup reads the hardware";
  expectEveryAdapterValid();

  // The master stops: the registration list names the backup first and the
  // backup becomes the master of an OPERATIONAL cluster.
  first->signal(SIGINT);
  ASSERT_EQ(first->wait(std::chrono::seconds(30)), 0);
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        auto list = ctl().registrationList();
        return list.size() == 1 && list[0].ip == "127.0.0.2";
      },
      std::chrono::seconds(10)));
  ASSERT_TRUE(shows(backupRoot, "ORV_Comm.log", "COMM_TASK - ORV change to Master Network Manager"))
      << logOf(backupRoot, "ORV_Comm.log");
  ASSERT_TRUE(shows(backupRoot, "ORV_Init.log", "ORV_Init: QV_CHANGETOSNM async msg received"));
  ASSERT_TRUE(shows(backupRoot, "ORV_Route.log", "ChangeToSnm. I am now the Master orvd."));

  // It acknowledges as the master does, and the phase is OPERATIONAL.
  ctl().command("dcaasync " + board + " master seq=0x42");
  ASSERT_TRUE(orvtest::waitUntil([&] { return acks(board).find(" 66:1") != std::string::npos; },
                                 std::chrono::seconds(20)))
      << acks(board);
  bool ackedByIt = false;
  for (const HwsimControl::Frame& f : ctl().record()) ackedByIt = ackedByIt || (f.ip() == kBackupIp && f.msgtype() == 74);
  EXPECT_TRUE(ackedByIt);
  const std::string log = logOf(backupRoot, "ORV_Init.log");
  const auto last = log.rfind("ORV_Init state change ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(log.substr(last, std::string(kOperational).size()), kOperational);
  expectEveryAdapterValid();
  EXPECT_TRUE(second->running());
}

}  // namespace
