// The init core's time-of-day role management: stale adapters made slaves,
// ready candidates selected and programmed, roles held for send enables,
// the list change notices, verification cycles, a backup's CEC objects and
// the takeover of this console as master.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CSPInit.h"
#include "CSP_MSG.h"
#include "CecStates.h"
#include "InitCoreFixture.h"
#include "MSS_list.h"
#include "MsgTypes.h"
#include "Orv_MSG.h"

namespace {

using orvtest::countOf;

loc_id_t sma(unsigned frame, unsigned cage, unsigned chip) { return loc_id_t::make(frame, cage, chip, SMA); }

class TodRoles : public coretest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
  }
  // CEC f7-<cage> in the CEC state table at `s`, with adapters 0 and 1 in
  // the device database.
  loc_id_t cecAt(unsigned cage, CecState::cec_state_t s) {
    loc_id_t c = sma(7, cage, 0);
    tables.cecs.addCec(c);
    tables.cecs.changeCecState(c, s);
    for (unsigned chip : {0u, 1u}) devDB.createSMAEntries(sma(7, cage, chip));
    return c;
  }
  // The SCOM requests queued, by CEC cage and tag.
  struct Scom {
    unsigned cage;
    unsigned user1;
    std::size_t records;
  };
  static std::vector<Scom> scoms() {
    std::vector<Scom> out;
    for (auto& m : queued(OUTPUT_MSGQ))
      if (auto* s = dynamic_cast<SCOMRegister_MSG*>(m.get()))
        out.push_back({s->hw.loc.uid(), s->hw.user1, s->scomlist.size()});
    return out;
  }
  static Orv_MSG change(loc_id_t l, MSSReasonCode r) {
    Orv_MSG m;
    m.hw.msgtype = QV_MSSLISTCHANGE;
    m.hw.loc = l;
    m.reason = r;
    return m;
  }
};

TEST_F(TodRoles, ReadyCandidatesOnThreeCecsBecomeAMasterAndTwoBackups) {
  cecAt(1, CecState::IPL_READY);
  cecAt(2, CecState::PENDING_WINDOW_RESPONSE);
  cecAt(3, CecState::TABLES_LOCKED);  // not ready: passed over
  cecAt(4, CecState::IPL_DOWNLOAD);
  core->checkMSSlist();
  const auto m = tables.todList.getMembers();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].locid, sma(7, 1, 1)) << "chip 1 comes first in the ring";
  EXPECT_TRUE(m[0].is_master);
  EXPECT_EQ(m[0].id, 1);
  EXPECT_EQ(m[1].locid, sma(7, 2, 1));
  EXPECT_EQ(m[1].id, 2);
  EXPECT_EQ(m[2].locid, sma(7, 4, 1));
  EXPECT_EQ(m[2].id, 3);
  for (const mss_t& e : m) EXPECT_EQ(e.status, mss_t::APPLYING);
  // Written in candidate order, each through a CEC object of its own made
  // for the time of day: the master's two vectors, one for each backup.
  const auto s = scoms();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].cage, 1u);
  EXPECT_EQ(s[1].cage, 1u);
  EXPECT_EQ(s[2].cage, 2u);
  EXPECT_EQ(s[3].cage, 4u);
  ASSERT_EQ(core->CSPInitList.size(), 3u);
  for (const CSPInit& c : core->CSPInitList) {
    EXPECT_EQ(c.usage_tag, CSPInit::TOD);
    EXPECT_EQ(c.state, CSPInit::CSP_INIT);
    EXPECT_EQ(c.cec_state, CSPInit::IPL_READY);
  }
  const std::string l = log();
  EXPECT_NE(l.find("checkMSSlist: 3 CECs added to MSS list\n"), std::string::npos);
  EXPECT_NE(l.find("ORV_Init::newTODMaster: Making f7-1 chip 1 a TOD master\n"), std::string::npos);
  EXPECT_NE(l.find("ORV_Init::newTODBackup: Making f7-4 chip 1 a TOD backup\n"), std::string::npos);
  EXPECT_EQ(countOf(l, "addCandidate: Error.  Frame 7 cage 1 already in candidate list\n"), 1) << "chip 0";
}

// The candidates are asked of the database again after a status change:
// adapters that become usable are offered at the next step.
TEST_F(TodRoles, AdaptersThatBecomeUsableAreOfferedAtTheNextStep) {
  cecAt(1, CecState::IPL_READY);
  auto setBoth = [&](devdb::status_t st) {
    for (unsigned chip : {0u, 1u}) {
      devdb::loc_id_t a = sma(7, 1, chip);
      ASSERT_EQ(devDB.setStatus(a, st), 0);
    }
  };
  setBoth(devdb::BAD_SMA);
  core->checkMSSlist();
  EXPECT_TRUE(tables.todList.getMembers().empty());
  setBoth(devdb::INITIALIZED);
  core->checkMSSlist();
  const auto m = tables.todList.getMembers();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].locid, sma(7, 1, 1));
}

TEST_F(TodRoles, StaleAdaptersBecomeSlavesEvenWhileTheListIsFullOrBeingRead) {
  cecAt(1, CecState::IPL_READY);
  cecAt(2, CecState::SMAS_CONFIGD);
  // Eight members: the list needs no work but for its stale entries.
  for (unsigned n = 0; n < 8; ++n) {
    loc_id_t l = sma(8, n + 1, 1);
    tables.todList.addToList(l, static_cast<unsigned char>(n + 1), n == 0 ? TOD_MASTER : TOD_BACKUP);
  }
  // A register read outstanding on a CEC object.
  core->CSPInitList.emplace_back(context, 0, 0, SMA, 7, 5);
  core->CSPInitList.back().addACK(SMAEvent::SCOM_READ, 0x20000);
  tables.todList.addToStale(sma(7, 1, 0));
  tables.todList.addToStale(sma(7, 2, 1));
  core->checkMSSlist();
  const auto s = scoms();
  ASSERT_EQ(s.size(), 1u) << "the ready CEC's adapter written as a slave";
  EXPECT_EQ(s[0].cage, 1u);
  EXPECT_EQ(s[0].records, 8u);
  const std::string l = log();
  EXPECT_NE(l.find("checkMSSlist: 2 CECs make them as slave\n"), std::string::npos);
  EXPECT_NE(l.find("ORV_Init::newTODSlave: ERROR: Can't make f7-2 chip 1 a TOD slave - state is "), std::string::npos);
  // The one not ready waits on the stale list for the next step.
  std::list<loc_id_t> left;
  tables.todList.getStaleList(left);
  EXPECT_EQ(left, std::list<loc_id_t>{sma(7, 2, 1)});
  EXPECT_EQ(l.find("finish process TOD info"), std::string::npos);
}

TEST_F(TodRoles, NoCandidateIsOfferedWhileTimeOfDayRegistersAreRead) {
  cecAt(1, CecState::IPL_READY);
  core->CSPInitList.emplace_back(context, 0, 0, SMA, 7, 9);
  core->CSPInitList.back().addACK(SMAEvent::SCOM_READ, 0x20000);
  core->checkMSSlist();
  EXPECT_TRUE(tables.todList.getMembers().empty());
  core->CSPInitList.back().removeACK(SMAEvent::SCOM_READ, 0x20000);
  core->CSPInitList.back().addACK(SMAEvent::TBL_READ, 4);
  EXPECT_TRUE(core->waitingForTODinfo());
  core->CSPInitList.back().removeACK(SMAEvent::TBL_READ, 4);
  EXPECT_FALSE(core->waitingForTODinfo());
  core->checkMSSlist();
  EXPECT_EQ(tables.todList.getMembers().size(), 1u);
}

TEST_F(TodRoles, AMasterWhoseCecWaitsForSendEnablesIsWrittenWhenTheyComplete) {
  loc_id_t c = cecAt(1, CecState::IPL_READY);
  core->CSPInitList.emplace_back(context, 0, 0, SMA, 7, 1);
  CSPInit& o = core->CSPInitList.back();
  o.pendingSendEnables = 2;
  loc_id_t m = sma(7, 1, 1);
  tables.todList.addToList(m, 1, TOD_MASTER);
  tables.todList.setStatus(m, mss_t::BUILT);
  core->newTODMaster(m, 1);
  EXPECT_TRUE(scoms().empty());
  EXPECT_TRUE(o.writeAdapterTOD);
  EXPECT_EQ(tables.todList.getMembers().at(0).status, mss_t::BUILT);
  EXPECT_NE(log().find("ORV_Init::newTODMaster: f7-1 chip 1 will be made TOD Master when Send Enables complete\n"),
            std::string::npos);
  // The last send enable: every adapter of the CEC gets its role.
  core->notifyCecNbr({c}, 2);
  core->notifyCecNbr({c}, 2);
  const auto s = scoms();
  ASSERT_EQ(s.size(), 3u) << "chip 0 a slave, chip 1 the master's two vectors";
  EXPECT_FALSE(o.writeAdapterTOD);
  EXPECT_EQ(tables.todList.getMembers().at(0).status, mss_t::APPLYING);
}

TEST_F(TodRoles, ACecNotReadyGetsNoMasterOrBackupRole) {
  cecAt(3, CecState::DOWNLOAD);
  loc_id_t b = sma(7, 3, 1);
  core->newTODBackup(b, 4);
  EXPECT_TRUE(scoms().empty());
  EXPECT_TRUE(core->CSPInitList.empty());
  EXPECT_NE(log().find("ORV_Init::newTODBackup: ERROR: Can't make f7-3 chip 1 a TOD backup - state is "),
            std::string::npos);
}

TEST_F(TodRoles, ListChangesRemoveMembersAndStartAVerificationCycle) {
  cecAt(1, CecState::IPL_READY);
  cecAt(2, CecState::IPL_READY);
  loc_id_t m = sma(7, 1, 1), b = sma(7, 2, 1), b0 = sma(7, 2, 0);
  tables.todList.addToList(m, 1, TOD_MASTER);
  tables.todList.addToList(b, 2, TOD_BACKUP);
  tables.todList.setStatus(b, mss_t::APPLIED);

  // A link down on the master: nothing, and no reads.
  auto down = change(m, SMA_LINK_DOWN);
  core->MssListChange(&down);
  EXPECT_EQ(tables.todList.getMembers().size(), 2u);
  EXPECT_TRUE(scoms().empty());
  EXPECT_NE(log().find("MssListChange: The f7-1 chip 1 is master, ignore SMA_LINK_DOWN, we wait for MASTER_TAKEOVER "
                       "if neighbor chip is down also"),
            std::string::npos);

  // A takeover notice changes nothing and reads the initialised backup.
  auto takeover = change(m, MASTER_TAKEOVER);
  core->MssListChange(&takeover);
  EXPECT_EQ(tables.todList.getMembers().size(), 2u);
  auto s = scoms();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].cage, 2u);
  EXPECT_EQ(s[0].user1, 0x21u);
  EXPECT_EQ(context.IPL_CEC_counts, 1);
  // The master named itself: its vote is in.
  ASSERT_EQ(tables.todList.getVotes().size(), 1u);
  EXPECT_EQ(tables.todList.getVotes()[0].master_loc, m);

  // A link down on the backup's partner chip: its CEC's members go, the
  // adapter is stale.
  auto partner = change(b0, SMA_LINK_DOWN);
  core->MssListChange(&partner);
  EXPECT_FALSE(tables.todList.inMSSlist(b));
  std::list<loc_id_t> stale;
  tables.todList.getStaleList(stale);
  EXPECT_EQ(stale, std::list<loc_id_t>{b0});
  EXPECT_NE(log().find("MssListChange: f7-2 chip 0 reason SMA_LINK_DOWN, Reading current TOD configuration\n"),
            std::string::npos);
  // No initialised backup is left: only the count line, the counters kept.
  context.TODGood = 5;
  core->TOD_check_backups();
  EXPECT_EQ(context.TODGood, 5);
  EXPECT_TRUE(scoms().empty());
  EXPECT_NE(log().find("ORV_Init::TOD_check_backups: MSSlist initialized backups = 0\n"), std::string::npos);

  // A CEC down takes all its members, none made stale.
  loc_id_t m0 = sma(7, 1, 0);
  tables.todList.addToList(m0, 9, TOD_BACKUP);
  auto cecDown = change(sma(7, 1, 0), CEC_DOWN);
  core->MssListChange(&cecDown);
  EXPECT_TRUE(tables.todList.getMembers().empty());
  stale.clear();
  tables.todList.getStaleList(stale);
  EXPECT_TRUE(stale.empty());
}

TEST_F(TodRoles, AVerificationReadsOnlyBackupsOfReadyCecs) {
  cecAt(1, CecState::IPL_READY);
  cecAt(2, CecState::WINDOW_WAIT);
  loc_id_t b1 = sma(7, 1, 1), b2 = sma(7, 2, 1);
  tables.todList.addToList(b1, 2, TOD_BACKUP);
  tables.todList.addToList(b2, 3, TOD_BACKUP);
  tables.todList.setStatus(b1, mss_t::HW_READ);
  tables.todList.setStatus(b2, mss_t::HW_READ);
  context.TODGood = context.TODBad = 4;
  core->TOD_check_backups();
  EXPECT_EQ(context.TODGood, 0);
  EXPECT_EQ(context.TODBad, 0);
  const auto s = scoms();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].cage, 1u);
  EXPECT_NE(log().find("ORV_Init::TOD_check_backups: ERROR: Can't check backup in f7-2 - state is "),
            std::string::npos);
  EXPECT_NE(log().find("ORV_Init::TOD_check_backups: Scheduling reads for f7-1 chip 1\n"), std::string::npos);
  EXPECT_TRUE(tables.todList.getVotes().empty()) << "no master to name itself";
}

// A backup's phase step completes its CEC objects only for CECs IPL_READY.
TEST_F(TodRoles, ABackupCompletesTheObjectsOfIplReadyCecsOnly) {
  const CecState::cec_state_t states[] = {CecState::IPL_READY, CecState::PENDING_WINDOW_RESPONSE,
                                          CecState::IPL_DOWNLOAD};
  unsigned cage = 1;
  for (CecState::cec_state_t s : states) {
    cecAt(cage, s);
    core->CSPInitList.emplace_back(context, 0, 0, SMA, 7, cage++);
  }
  core->waitCSPInits();
  auto it = core->CSPInitList.begin();
  EXPECT_EQ(it++->state, CSPInit::CSP_INIT);
  EXPECT_EQ(it++->state, CSPInit::CSP_INIT_IN_PROGRESS);
  EXPECT_EQ(it->state, CSPInit::CSP_INIT_IN_PROGRESS);
  EXPECT_NE(log().find("waitCSPInits: CSPInit list is non-empty:\n    f7-1 CecState "), std::string::npos);
  core->CSPInitList.clear();
  core->waitCSPInits();
  EXPECT_NE(log().find("waitCSPInits: CSPInit list is empty\n"), std::string::npos);
}

TEST_F(TodRoles, ANewMasterResumesTheDownloadsTheFormerMasterLeftOpen) {
  cecAt(1, CecState::DOWNLOAD);
  cecAt(2, CecState::IPL_READY);
  core->CSPInitList.emplace_back(context, 0, 0, SMA, 7, 1);
  core->CSPInitList.back().state = CSPInit::CSP_TRACKING_DOWNLOAD;
  core->CSPInitList.emplace_back(context, 0, 0, SMA, 7, 2);
  core->CSPInitList.back().state = CSPInit::CSP_TRACKING_DOWNLOAD;
  core->state = ORV_Init::OPERATIONAL;
  core->changeToSNM();
  const CSPInit& resumed = core->CSPInitList.front();
  const CSPInit& listed = core->CSPInitList.back();
  EXPECT_EQ(resumed.state, CSPInit::CSP_INIT_IN_PROGRESS);
  EXPECT_EQ(resumed.TakeOverDataOutstanding, 3);
  EXPECT_TRUE(resumed.findACK(SMAEvent::BEGIN_DLOAD, 8));
  EXPECT_EQ(listed.state, CSPInit::CSP_TRACKING_DOWNLOAD);
  EXPECT_EQ(core->state, ORV_Init::PROCESS_SMAS);
  int windows = 0;
  for (auto& m : queued(OUTPUT_MSGQ))
    if (m->hw.msgtype == CSP_BEGINDOWNLOAD) {
      ++windows;
      EXPECT_EQ(m->hw.loc.uid(), 1u);
      EXPECT_EQ(m->hw.user1, 2);
    }
  EXPECT_EQ(windows, 1);
  const std::string l = log();
  EXPECT_NE(l.find("ORV_Init::changeToSNM: CSPInit list is non-empty\n   f7-1 CSPInit state CSP_TRACKING_DOWNLOAD "
                   "CecState "),
            std::string::npos);
  EXPECT_EQ(countOf(l, "state indicates we need to resume a download operation\n"), 1);
}

// The init core after a CEC object's SCOM reply: a master to rewrite, or
// the backups to check.
TEST_F(TodRoles, AScomReplyCanAskForTheMastersRewriteOrTheBackupsCheck) {
  cecAt(1, CecState::IPL_READY);
  cecAt(2, CecState::IPL_READY);
  loc_id_t m = sma(7, 1, 1), b = sma(7, 2, 1);
  tables.todList.addToList(m, 1, TOD_MASTER);
  tables.todList.addToList(b, 2, TOD_BACKUP);
  tables.todList.setStatus(b, mss_t::APPLYING);
  core->newTODMaster(m, 1);
  auto written = queued(OUTPUT_MSGQ);
  ASSERT_EQ(written.size(), 2u);
  // The second vector comes back with the master flag on.
  auto* second = dynamic_cast<SCOMRegister_MSG*>(written[1].get());
  ASSERT_NE(second, nullptr);
  SCOMRegister_MSG r;
  r.hw.msgtype = CSP_ACCESSSCOMREG;
  r.hw.loc = second->hw.loc;
  r.hw.ip = ORV_Glob::myip;
  r.scomlist = second->scomlist;
  r.scomlist.back().regval = 1ull << 63;
  core->CspAccessScomRegReply(&r);
  // The backups check: the backup's registers read.
  const auto s = scoms();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].cage, 2u);
  EXPECT_EQ(s[0].user1, 0x21u);
  EXPECT_TRUE(context.TODMasterInitialized);
}

}  // namespace
