// Two consoles on one hwsim, each reaching it at an address of its own: the
// first brings the generated cluster (two planes of four NSBs, eight CECs)
// up as the master, routes and all; the second comes up beside it as the
// backup and sends no request that changes hardware. When the master is
// stopped, the registration list names the backup first, the backup takes
// over, and the cluster stays OPERATIONAL with every adapter's tables
// valid.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ClusterScenario.h"
#include "TestSupport.h"

namespace {

using orvtest::HwsimControl;
using orvtest::OrvdProcess;

using orvtest::kBackupIp;
using orvtest::kCommLog;
using orvtest::kInitLog;
using orvtest::kOperational;
using orvtest::kRouteLog;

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
    ASSERT_EQ(cluster.cecs().size(), 8u);
    cluster.startHwsim();
  }

  HwsimControl& ctl() { return cluster.ctl(); }
  // The acknowledgements a switch board's DCA counted: "acks SEQ:N ...".
  std::string acks(const std::string& board) {
    for (const std::string& l : ctl().command("dca " + board))
      if (l.rfind("acks", 0) == 0) return l;
    return "";
  }
  // The route and path valid words of every adapter carry the size class.
  void expectEveryAdapterValid() {
    for (const orvtest::ClusterCec& c : cluster.cecs())
      for (unsigned chip = 0; chip < 2; ++chip)
        for (std::uint32_t base : {0x30u, 0x70u})
          EXPECT_EQ(ctl().cspTable(c.frame, c.cage, 3, base + 4 * chip, 4), (std::vector<std::uint8_t>{4, 0, 0, 0}))
              << "f" << c.frame << "-" << c.cage << " chip " << chip << " MP word " << base;
  }

  orvtest::ClusterScenario cluster{{.boards = 4, .cecs = 8, .planes = 2}, {.twoConsoles = true}};
};

TEST_F(TwoConsoles, TheBackupChangesNothingAndTakesOverWhenTheMasterStops) {
  OrvdProcess& first = cluster.startMaster();
  ASSERT_TRUE(cluster.waitOperational(first)) << first.log(kInitLog);
  ASSERT_TRUE(first.waitForLog(kRouteLog, kAdapterDone, 16)) << "every adapter's tables";

  OrvdProcess& second = cluster.startBackup();
  ASSERT_TRUE(cluster.waitOperational(second)) << second.log(kInitLog);
  // Each log is written out in the background, each at its own pace.
  EXPECT_TRUE(second.waitForLog(kCommLog, "ORV operating as a backup Network Manager.")) << second.log(kCommLog);
  ASSERT_EQ(ctl().registrationList().size(), 2u);
  EXPECT_EQ(ctl().registrationList()[0].ip, "127.0.0.1");

  // An async that only the master acknowledges.
  const std::string board = "1 1";
  ctl().command("dcaasync " + board + " master seq=0x41");
  ASSERT_TRUE(second.waitForLog(kInitLog, "AD_MASTERDCAACTIVATED async msg received"));
  ASSERT_TRUE(orvtest::waitUntil([&] { return acks(board).find(" 65:1") != std::string::npos; }))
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
  ASSERT_EQ(first.stop(), 0);
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        auto list = ctl().registrationList();
        return list.size() == 1 && list[0].ip == "127.0.0.2";
      }));
  ASSERT_TRUE(second.waitForLog(kCommLog, "COMM_TASK - ORV change to Master Network Manager"))
      << second.log(kCommLog);
  ASSERT_TRUE(second.waitForLog(kInitLog, "ORV_Init: QV_CHANGETOSNM async msg received"));
  ASSERT_TRUE(second.waitForLog(kRouteLog, "ChangeToSnm. I am now the Master orvd."));

  // It acknowledges as the master does, and the phase is OPERATIONAL.
  ctl().command("dcaasync " + board + " master seq=0x42");
  ASSERT_TRUE(orvtest::waitUntil([&] { return acks(board).find(" 66:1") != std::string::npos; }))
      << acks(board);
  bool ackedByIt = false;
  for (const HwsimControl::Frame& f : ctl().record()) ackedByIt = ackedByIt || (f.ip() == kBackupIp && f.msgtype() == 74);
  EXPECT_TRUE(ackedByIt);
  const std::string log = second.log(kInitLog);
  const auto last = log.rfind("ORV_Init state change ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(log.substr(last, std::string(kOperational).size()), kOperational);
  expectEveryAdapterValid();
  EXPECT_TRUE(second.running());
}

}  // namespace
