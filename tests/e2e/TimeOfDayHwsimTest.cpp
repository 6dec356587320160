// The adapters' time of day against hwsim, on the standard cluster (two
// planes of four NSBs, eight CECs inside their boot window): once every CEC
// is IPL ready with its send enables done, one master and seven backups
// hold the ring and every other adapter is a slave; two backups with a bad
// time replace the master at the next verification; a master whose CEC
// reboots is replaced by the backups' vote; and a backup console that
// becomes master resumes the download the former master left open.
//
// What the daemon did is read from its init and communication logs and
// from hwsim's ring (`tod`), boots and record of received frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ClusterScenario.h"
#include "QuorrinRun.h"
#include "TestSupport.h"

using orvtest::countOf;

namespace {

using orvtest::Child;
using orvtest::HwsimControl;
using orvtest::kBackupIp;
using orvtest::kCommLog;
using orvtest::kInitLog;
using orvtest::TempRoot;
using orvtest::OrvdProcess;
using ::testing::HasSubstr;

struct CecId {
  unsigned frame, cage;
  bool operator==(const CecId&) const = default;
};
std::string at(CecId c) { return "f" + std::to_string(c.frame) + "-" + std::to_string(c.cage); }

// One adapter's line of hwsim's `tod`.
struct Tod {
  unsigned frame = 0, cage = 0, chip = 0;
  std::string role;
  unsigned id = 0;
  bool valid = false;
  unsigned follows = 0;
};

class TimeOfDay : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const orvtest::ClusterCec& c : orvtest::clusterCecs(cluster.generate({.boards = 4, .cecs = 8, .planes = planes})))
      cecs.push_back({c.frame, c.cage});
    ASSERT_EQ(cecs.size(), 8u);
  }
  // hwsim on the cluster at time scale `scale` (its windows of 1800 s run
  // out in 1800 / scale seconds, so that the CECs end their boots).
  void simulate(const std::string& scale) { cluster.startHwsim({}, {{"QEL_TIME_SCALE", scale}}); }
  HwsimControl& ctl() { return cluster.ctl(); }
  std::string cmd(const std::string& what, CecId c, const std::string& rest = "") const {
    return what + " " + std::to_string(c.frame) + " " + std::to_string(c.cage) + (rest.empty() ? "" : " " + rest);
  }

  std::vector<Tod> ring() {
    std::vector<Tod> out;
    for (const std::string& l : ctl().command("tod")) {
      Tod t;
      char role[16] = {}, time[16] = {};
      if (std::sscanf(l.c_str(), "tod %u %u %u role %15s id %u time %15s follows %u", &t.frame, &t.cage, &t.chip,
                      role, &t.id, time, &t.follows) != 7)
        continue;
      t.role = role;
      t.valid = std::string(time) == "valid";
      out.push_back(t);
    }
    return out;
  }
  std::string ringMaster() { return ctl().command("tod").at(0); }
  static std::string masterLine(CecId c, unsigned id) {
    return "ring master " + std::to_string(c.frame) + " " + std::to_string(c.cage) + " 1 id " + std::to_string(id);
  }
  // The CEC whose chip 1 the ring lists with this id.
  CecId withId(unsigned id) {
    for (const Tod& t : ring())
      if (t.chip == 1 && t.id == id && t.role != "slave") return {t.frame, t.cage};
    return {0, 0};
  }

  // Whether the ring comes to one master and seven backups, with `adapters`
  // adapters of valid time following the master (id 1), within a minute.
  bool settles(int adapters) {
    return orvtest::waitUntil(
        [&] {
          int masters = 0, backups = 0, good = 0;
          for (const Tod& t : ring()) {
            masters += t.role == "master";
            backups += t.role == "backup";
            good += t.valid && t.follows == 1;
          }
          return masters == 1 && backups == 7 && good == adapters;
        },
        std::chrono::seconds(60));
  }

  // The main scenario, the daemon master: every CEC IPL ready, then one
  // master, seven backups, every time valid, every adapter following the
  // master. The master is the first CEC the list was given.
  void mainScenario() {
    simulate("1000");
    orvd = &cluster.startMaster();
    ASSERT_TRUE(orvd->waitForLog(kInitLog, "CSPInit::IPL_Ready: CEC state change TABLES_LOCKED -> IPL_READY", 8)) << orvd->log(kInitLog);
    ASSERT_TRUE(settles(16)) << ctl().command("tod").size() << "\n" << orvd->log(kInitLog);
    const std::string log = orvd->log(kInitLog);
    const std::string first = "addToList: add ";
    const auto p = log.find(first);
    ASSERT_NE(p, std::string::npos);
    unsigned f = 0, c = 0, chip = 0, id = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + p, "addToList: add f%u-%u chip %u id %u", &f, &c, &chip, &id), 4);
    EXPECT_EQ(chip, 1u);
    EXPECT_EQ(id, 1u);
    master = {f, c};
  }

  unsigned planes = 2;
  // Two consoles reach hwsim at addresses of their own (the backup's takeover).
  orvtest::ClusterScenario cluster{orvtest::ScenarioOptions{.twoConsoles = true}};
  const TempRoot& root = cluster.root();
  OrvdProcess* orvd = nullptr;
  OrvdProcess* backup = nullptr;
  std::vector<CecId> cecs;
  CecId master{0, 0};
};

TEST_F(TimeOfDay, TheMainScenariosRingHasOneMasterAndSevenBackups) {
  ASSERT_NO_FATAL_FAILURE(mainScenario());
  EXPECT_EQ(ringMaster(), masterLine(master, 1));
  std::set<unsigned> ids;
  for (const Tod& t : ring()) {
    SCOPED_TRACE("f" + std::to_string(t.frame) + "-" + std::to_string(t.cage) + " chip " + std::to_string(t.chip));
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.follows, 1u);
    if (t.chip == 0) {
      EXPECT_EQ(t.role, "slave");
      continue;
    }
    const bool isMaster = CecId{t.frame, t.cage} == master;
    EXPECT_EQ(t.role, isMaster ? "master" : "backup");
    ids.insert(t.id);
  }
  EXPECT_EQ(ids, (std::set<unsigned>{1, 2, 3, 4, 5, 6, 7, 8}));
  const std::string log = orvd->log(kInitLog);
  EXPECT_EQ(countOf(log, "CSPInit::writeTODmasterRegs: "), 1) << "the master written once";
  EXPECT_EQ(countOf(log, "CSPInit::writeTODbackupRegs: "), 7);
  EXPECT_EQ(countOf(log, "Expected TOD"), 0);
  EXPECT_EQ(countOf(log, "Can't make"), 0);
}

TEST_F(TimeOfDay, TwoBackupsWithABadTimeReplaceTheMasterAtTheNextVerification) {
  ASSERT_NO_FATAL_FAILURE(mainScenario());
  const CecId next = withId(2), bad1 = withId(3), bad2 = withId(4), booted = withId(8);
  for (CecId c : {bad1, bad2}) ctl().command(cmd("tod", c, "1 time=invalid"));
  const std::size_t before = orvd->log(kInitLog).size();
  // A backup's CEC boots: its members leave and the backups are read again.
  ctl().command(cmd("cecboot", booted));
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "Invalid TODs =2, bring next backup as master\n")) << orvd->log(kInitLog).substr(before);
  ASSERT_TRUE(orvtest::waitUntil([&] { return ringMaster() == masterLine(next, 2); }, std::chrono::seconds(30)))
      << ringMaster();
  const std::string log = orvd->log(kInitLog).substr(before);
  EXPECT_THAT(log, HasSubstr("MssListChange: " + at(booted) + " chip 0 reason CEC_DOWN"));
  const auto decided = log.find("Invalid TODs =2");
  EXPECT_NE(log.find("CSPInit::writeTODslaveRegs: " + at(master) + " chip 1\n", decided), std::string::npos)
      << "the old master written as a slave";
  EXPECT_NE(log.find("CSPInit::writeTODmasterRegs: " + at(next) + " chip 1 id 2\n", decided), std::string::npos);
  // The ring follows its new master, the bad times too.
  EXPECT_TRUE(orvtest::waitUntil(
      [&] {
        for (const Tod& t : ring())
          if ((CecId{t.frame, t.cage} == bad1 || CecId{t.frame, t.cage} == bad2) && (!t.valid || t.follows != 2))
            return false;
        return true;
      },
      std::chrono::seconds(30)));
}

TEST_F(TimeOfDay, AMasterWhoseCecRebootsIsReplacedByTheLowestLegalBackup) {
  ASSERT_NO_FATAL_FAILURE(mainScenario());
  const CecId next = withId(2);
  const std::size_t before = orvd->log(kInitLog).size();
  ctl().command(cmd("cecboot", master));
  // The backups keep their time and name the lost id 1; the lowest id in
  // its range takes over.
  ASSERT_TRUE(orvtest::waitUntil([&] { return ringMaster() == masterLine(next, 2); }, std::chrono::seconds(60)))
      << ringMaster() << "\n" << orvd->log(kInitLog).substr(before);
  const std::string log = orvd->log(kInitLog).substr(before);
  EXPECT_THAT(log, HasSubstr("MssListChange: " + at(master) + " chip 0 reason CEC_DOWN"));
  EXPECT_GE(countOf(log, "to master list with master id 1\n"), 6) << "the backups' votes for the lost master";
  EXPECT_EQ(countOf(log, "Invalid TODs"), 0);
  const auto vote = log.find("to master list with master id 1\n");
  EXPECT_NE(log.find("CSPInit::writeTODmasterRegs: " + at(next) + " chip 1 id 2\n", vote), std::string::npos);
}

// One plane: each CEC has its adapter 0 alone, so the ring's master has no
// adapter ahead of it in ring order on its CEC. Every adapter comes up
// initialised, one master and seven backups, every time valid and
// following the master.
class TimeOfDayOnePlane : public TimeOfDay {
 protected:
  TimeOfDayOnePlane() { planes = 1; }
};

TEST_F(TimeOfDayOnePlane, EveryAdapterComesUpWithItsRole) {
  simulate("1000");
  const int extPort = orvtest::freePort();
  orvd = &cluster.startMaster({.extPort = extPort});
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "CSPInit::IPL_Ready: CEC state change TABLES_LOCKED -> IPL_READY", 8)) << orvd->log(kInitLog);
  const bool settled = settles(8);
  std::string tod;
  for (const std::string& l : ctl().command("tod")) tod += l + "\n";
  EXPECT_TRUE(settled) << tod << orvd->log(kInitLog);
  for (const Tod& t : ring()) EXPECT_EQ(t.chip, 0u) << tod;
  EXPECT_EQ(countOf(orvd->log(kInitLog), "CSPInit::writeTODmasterRegs: "), 1) << "the master written once";
  EXPECT_EQ(countOf(orvd->log(kInitLog), "CSP remote ERROR"), 0);
  // The device table: every CEC's adapter INITIALIZED (status 7).
  Child dump(orvtest::quorrinArgs({"dump", "-d"}), orvtest::quorrinEnv(root.dir(), extPort));
  ASSERT_EQ(dump.wait(std::chrono::seconds(60)), 0) << dump.err();
  std::set<std::string> initialized;
  std::istringstream table(dump.out());
  for (std::string l; std::getline(table, l);) {
    unsigned frame = 0, cage = 0, chip = 0, status = 0;
    char type[16] = {};
    if (std::sscanf(l.c_str(), "%u %u %15s %u %*s %*u %*u %u", &frame, &cage, type, &chip, &status) != 5 ||
        std::string(type) != "SMA")
      continue;
    EXPECT_EQ(status, 7u) << l;
    initialized.insert(at({frame, cage}) + " chip " + std::to_string(chip));
  }
  EXPECT_EQ(initialized.size(), cecs.size()) << dump.out();
}

// Two consoles on one hwsim, each reaching it at an address of its own.
// The backup writes nothing; when the master stops while a CEC that booted
// after both started has its adapter init table open held, the backup
// becomes master, resumes that CEC's download in the window still open,
// writes the table and the MP flags, and the CEC goes on to IPL ready.
TEST_F(TimeOfDay, ABackupThatBecomesMasterResumesTheDownloadLeftOpen) {
  constexpr std::uint8_t kOpenWrite = 86, kWrite = 90, kScom = 92;
  simulate("100");
  const CecId x = cecs.back();
  ctl().command(cmd("csp", x, "ready=0"));  // held out of the bring-up: it boots later
  // The master at full time: its request time-outs and its shutdown take
  // their full seconds.
  orvd = &cluster.startMaster({.scale = "1"});
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "ORV_Init state change PROCESS_SMAS -> OPERATIONAL")) << orvd->log(kInitLog);
  backup = &cluster.startBackup({.scale = "10"});
  ASSERT_TRUE(backup->waitForLog(kInitLog, "ORV_Init state change PROCESS_SMAS -> OPERATIONAL")) << backup->log(kInitLog);
  ASSERT_THAT(backup->log(kCommLog),
              HasSubstr("ORV operating as a backup Network Manager."));

  // The CEC boots. The master's window is granted five seconds late, so that
  // the backup knows the CEC's adapters when the grant's copy reaches it
  // (it drops copies for a CEC it has not seen yet); the master's open of
  // the adapter init table is answered only 10 s later.
  ctl().command(cmd("csp", x, "ready=1"));
  const std::string where = " frame=" + std::to_string(x.frame) + " cage=" + std::to_string(x.cage);
  ctl().fault("delay 1 type=111" + where + " ms=500000");
  ctl().fault("delay 1 type=86" + where + " ms=1000000");
  // Its download alert waits 3 s for the master's window request (not the
  // default 20 ms of this time scale): a loaded master still asks in time.
  ctl().command(cmd("cecboot", x, "gap=300000"));
  ASSERT_TRUE(backup->waitForLog(kInitLog, "CecStates::changeCecState: change state for " + at(x) + " to IPL Download Window Open"))
      << "the backup follows the CEC into the master's window\n" << backup->log(kInitLog);
  auto tableOpen = [&](const HwsimControl::Frame& f, std::uint32_t table) {
    const auto p = f.payload();
    return f.msgtype() == kOpenWrite && f.frame() == x.frame && f.cage() == x.cage && p.size() >= 12 &&
           (static_cast<std::uint32_t>(p[8]) << 24 | p[9] << 16 | p[10] << 8 | p[11]) == table;
  };
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        for (const auto& f : ctl().record())
          if (tableOpen(f, 4) && f.ip() != kBackupIp) return true;
        return false;
      },
      std::chrono::seconds(30)))
      << orvd->log(kInitLog);
  // Till now the backup sent no SCOM access and no table write.
  for (const auto& f : ctl().record()) {
    if (f.ip() != kBackupIp) continue;
    EXPECT_TRUE(f.msgtype() != kScom && f.msgtype() != kOpenWrite && f.msgtype() != kWrite) << +f.msgtype();
  }
  ASSERT_EQ(ctl().command(cmd("cecboot", x, "status")).at(0), "boot DOWNLOADBEGIN");

  // The master stops; the backup takes over.
  ASSERT_TRUE(orvd->stop(std::chrono::seconds(30)).has_value());
  ASSERT_TRUE(backup->waitForLog(kInitLog, "   " + at(x) + " state indicates we need to resume a download operation\n"))
      << backup->log(kInitLog);
  const std::size_t takeover = backup->log(kInitLog).find("state indicates we need to resume");
  EXPECT_TRUE(backup->waitForLog(kCommLog,
                                 "placed an error CSP_BEGINDOWNLOAD for INIT_MSGQ MSG has a CSP Error ALREADY IN SMA "
                                 "UPDATE WINDOW",
                                 1, std::chrono::seconds(30)))
      << "the tag-2 window, inside the one still open";
  ASSERT_TRUE(backup->waitForLog(kInitLog, "CSPInit::RegsLidWriteResp: " + at(x) + " adapter init table written; MP flags marked valid"))
      << backup->log(kInitLog).substr(takeover);
  bool table4 = false, flags = false;
  for (const auto& f : ctl().record())
    if (f.ip() == kBackupIp) {
      table4 = table4 || tableOpen(f, 4);
      flags = flags || tableOpen(f, 3);
    }
  EXPECT_TRUE(table4);
  EXPECT_TRUE(flags);
  // The window runs out, the CEC ends its boot and the object CSP_INIT.
  ASSERT_TRUE(orvtest::waitUntil([&] { return ctl().command(cmd("cecboot", x, "status")).at(0) == "boot IPLREADY"; },
                                 std::chrono::seconds(60)));
  ASSERT_TRUE(backup->waitForLog(kInitLog, "CSPInit::IPL_Ready: CSPInit state change CSP_WAIT_FOR_READY -> CSP_INIT", 1))
      << backup->log(kInitLog).substr(takeover);
  const std::string after = backup->log(kInitLog).substr(takeover);
  std::size_t ipl = std::string::npos;
  for (auto p = after.find("AC_IPLREADY async msg received"); p != std::string::npos;
       p = after.find("AC_IPLREADY async msg received", p + 1))
    if (after.substr(p, after.find('\n', p) - p).ends_with("for " + at(x))) ipl = p;
  ASSERT_NE(ipl, std::string::npos) << after;
  EXPECT_NE(after.find("CSPInit::IPL_Ready: CSPInit state change CSP_WAIT_FOR_READY -> CSP_INIT", ipl),
            std::string::npos);
  EXPECT_NE(after.find("ORV_Init state change PROCESS_SMAS -> OPERATIONAL"), std::string::npos);
}

}  // namespace
