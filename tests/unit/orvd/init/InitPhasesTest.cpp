// The bring-up phase steps on fixture objects in the lists, in-process:
// what DISCOVERY waits for, the hold for switch hardware, the skipped and
// the full recognition with its hand-over to routing, a failed network
// identification, a replayed power-on, the configured-adapters requests,
// the endpoint map entries and the end of a CEC's download window.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "CSPInit.h"
#include "CSP_MSG.h"
#include "ClusterDevDB.h"
#include "InitCoreFixture.h"
#include "EventLog.h"
#include "ORV_Comm.h"
#include "Orv_MSG.h"
#include "SwitchEvent.h"
#include "SwitchInit.h"
#include "VPDget.h"
#include "buildVPD.h"
#include "Wiring.h"

namespace {

using coretest::CoreTest;
using orvtest::countOf;
using coretest::drainAll;

// Requests the packet library built for a type: released to the output
// queue, or back on the init queue when they could not go (no port here).
int requestsOf(std::uint8_t type, std::vector<std::unique_ptr<MSG>>* keep = nullptr) {
  int n = 0;
  for (int q : {OUTPUT_MSGQ, INIT_MSGQ})
    for (auto& m : orvtest::drain(q))
      if (m->hw.msgtype == type) {
        ++n;
        if (keep) keep->push_back(std::move(m));
      }
  return n;
}

class Phases : public CoreTest {
 protected:
  SwitchInit& board(unsigned frame, unsigned cage, board_state_t st) {
    core->SwInitList.emplace_back(context, 0, 0, 0, frame, cage);
    core->SwInitList.back().changeState(st);
    return core->SwInitList.back();
  }
  hwsim::ClusterModel generated(unsigned planes, unsigned nsbs, unsigned cecs) {
    hwsim::GenerateOptions o;
    o.planes = planes;
    o.nsbs = nsbs;
    o.cecs = cecs;
    auto r = hwsim::generateCluster(o);
    EXPECT_TRUE(std::holds_alternative<hwsim::ClusterModel>(r));
    return std::get<hwsim::ClusterModel>(r);
  }
};

TEST_F(Phases, DiscoveryWaitsForEveryBoardsConnections) {
  EXPECT_FALSE(core->allConnxInfoRcvd()) << "no switch frame announced";
  core->SSPsExist = true;
  EXPECT_FALSE(core->allConnxInfoRcvd()) << "no board object";
  SwitchInit& b = board(5, 1, S_POWERED_ON);
  EXPECT_FALSE(core->allConnxInfoRcvd());
  b.changeState(S_INIT_STARTED);
  b.addACK(JREADCONNX, 0x9c);
  EXPECT_FALSE(core->allConnxInfoRcvd()) << "one connection read";
  b.removeACK(JREADCONNX, 0x9c);
  b.addACK(JWRITE, 0x1f);
  EXPECT_FALSE(core->allConnxInfoRcvd()) << "the send-enable write";
  b.removeACK(JWRITE, 0x1f);
  b.addACK(JWRITE, 0x23);
  EXPECT_TRUE(core->allConnxInfoRcvd());
  std::uint8_t n = 1;
  core->SwEventList.emplace_back(context, loc_id_t::make(5, 2), n, 1u);
  core->SwEventList.back().addACK(JREADCONNX, 0x94);
  EXPECT_FALSE(core->allConnxInfoRcvd());
  core->state = ORV_Init::DISCOVERY;
  EXPECT_EQ(core->phaseStep(), 0);
  EXPECT_EQ(core->state, ORV_Init::DISCOVERY);
}

TEST_F(Phases, TheHoldForSwitchHardwareEndsOnceAndReleasesTheHeldCecs) {
  core->SSPsExist = true;
  core->KnownSwitchCount = 2;
  devDB.createDeviceAndLinkEntries(5, 1, 0);
  board(5, 1, S_INIT_STARTED);
  core->NewCspList = {loc_id_t::make(9, 1, 0, SMA), loc_id_t::make(9, 2, 0, SMA)};
  EXPECT_FALSE(core->changeState(ORV_Init::PROCESS_SMAS));
  EXPECT_TRUE(core->changeState(ORV_Init::DISCOVERY));
  EXPECT_EQ(core->phaseStep(), 0);
  EXPECT_NE(log().find("Waiting for switch hardware. Switch count 1, installed switch count 2\n"), std::string::npos);
  EXPECT_EQ(core->NewCspList.size(), 2u);

  devDB.createDeviceAndLinkEntries(5, 2, 0);
  devDB.setTypeSwitch(5, 1, NSB, 1);  // numbered: no recognition
  EXPECT_EQ(core->phaseStep(), 0);
  EXPECT_TRUE(core->NewCspList.empty());
  auto reposted = orvtest::drain(INIT_MSGQ);
  std::vector<unsigned> cages;
  for (const auto& m : reposted)
    if (m->hw.msgtype == QV_NEWCSP) {
      EXPECT_EQ(m->hw.user1, 3);
      cages.push_back(m->hw.loc.uid());
    }
  EXPECT_EQ(cages, (std::vector<unsigned>{1, 2}));
  // The count reached latches: a board gone later brings no hold back.
  devdb::loc_id_t gone = devdb::loc_id_t::make(5, 2, 0);
  devDB.deleteRecords(gone);
  EXPECT_FALSE(core->waitingForSwitchHardware());
}

TEST_F(Phases, BoardsAlreadyNumberedSkipRecognition) {
  core->SSPsExist = true;
  devDB.createDeviceAndLinkEntries(5, 1, 0);
  devDB.setTypeSwitch(5, 1, NSB, 3);
  board(5, 1, S_INIT_STARTED);
  drainAll();
  EXPECT_EQ(core->phaseStep(), 0);
  EXPECT_EQ(core->state, ORV_Init::OPERATIONAL) << "no CEC in bring-up";
  EXPECT_TRUE(orvtest::drain(ROUTE_MSGQ).empty()) << "no ideal routes, no MLT download";
  EXPECT_FALSE(core->TopoRecognized);
  EXPECT_NE(log().find("ORV_Init::checkForNewSwitches: no switch-to-switch miswires detected for f5-1\n"),
            std::string::npos) << log();

  core->state = ORV_Init::DISCOVERY;
  core->CSPInitList.emplace_back(context, 0, 0, SMA, 9, 1);
  EXPECT_EQ(core->phaseStep(), 0);
  EXPECT_EQ(core->state, ORV_Init::PROCESS_SMAS) << "a CEC in bring-up";
}

TEST_F(Phases, RecognitionHandsTheBoardsToRoutingAndRunsProcessSmasInTheSamePass) {
  hwsim::ClusterModel m = generated(1, 4, 0);
  orvtest::recordSwitchSide(m, devDB);
  core->SSPsExist = true;
  // Four boards start their enables; the others are done already and
  // begin none.
  unsigned started = 0;
  for (const hwsim::SwitchBoard& sb : m.switches) board(sb.frame, sb.cage, started++ < 4 ? S_INIT_STARTED : S_INITIALIZED);
  started = 4;
  ASSERT_GT(core->SwInitList.size(), started);
  EXPECT_EQ(core->phaseStep(), 0);
  EXPECT_EQ(core->state, ORV_Init::OPERATIONAL) << log();
  EXPECT_TRUE(core->TopoRecognized);
  EXPECT_TRUE(DeviceDB::db_ready);
  auto routed = orvtest::drain(ROUTE_MSGQ);
  EXPECT_EQ(std::count_if(routed.begin(), routed.end(), [](auto& r) { return r->hw.msgtype == QV_GENERATEIDEALROUTES; }), 1);
  EXPECT_EQ(std::count_if(routed.begin(), routed.end(), [](auto& r) { return r->hw.msgtype == QV_MLTDOWNLOAD; }), 4);
  std::string l = log();
  std::size_t recognised = l.find("Enqueue QV_GENERATEIDEALROUTES\n");
  ASSERT_NE(recognised, std::string::npos);
  EXPECT_NE(l.find("ORV_Init::cleanSwitchList: SwitchInit list size is", recognised), std::string::npos)
      << "the PROCESS_SMAS step ran in the same pass";
  EXPECT_EQ(orvtest::readFile(qel::qelPath("/opt/qel/data/orvSwConfig")), std::to_string(m.switches.size()));
  // Another pass: no second MLT download for a board.
  core->state = ORV_Init::DISCOVERY;
  core->MLTdownload();
  EXPECT_TRUE(orvtest::drain(ROUTE_MSGQ).empty());
}

TEST_F(Phases, AFailedNetworkIdentificationLogsItsEventAndKeepsThePhase) {
  core->state = ORV_Init::PROCESS_SMAS;
  core->CSPInitList.emplace_back(context, 0, 0, SMA, 9, 1);  // in progress, nothing pending
  EXPECT_EQ(core->phaseStep(), 0);
  EXPECT_EQ(core->state, ORV_Init::PROCESS_SMAS);
  EXPECT_EQ(core->idNetworksRC, 4095);
  std::string l = log();
  EXPECT_NE(l.find("SYSEVENT: Network configuration not recognizable - initialization failed"), std::string::npos);
  EXPECT_NE(l.find("rc from idNetworks: -"), std::string::npos) << l;
  EXPECT_NE(orvtest::readFile(qel::eventLogPath()).find("SystemEvent 4033 NetConfigFailed"), std::string::npos);
}

TEST_F(Phases, APowerOnRecordedDuringABringUpIsReplayedAfterIt) {
  devDB.createDeviceAndLinkEntries(7, 1, 0);
  SwitchInit& b = board(7, 1, S_INITIALIZED);
  b.switch_init_state = 0xff;
  b.loc_updates_sent = true;
  b.setRediscoverType(AD_POWERONSEQUENCECOMPLETE);
  b.setInterfaceLevel(3);
  core->state = ORV_Init::OPERATIONAL;
  EXPECT_EQ(core->cleanSwitchList(), 0);
  EXPECT_TRUE(core->SwInitList.empty()) << "a level-3 board gets no object";
  for (unsigned c = 0; c < 8; ++c) {
    devdb::loc_id_t l = devdb::loc_id_t::make(7, 1, c);
    EXPECT_EQ(devDB.getStatus(l), devdb::INITIALIZATION_FAILED) << c;
  }
  EXPECT_EQ(core->state, ORV_Init::DISCOVERY);
  EXPECT_NE(log().find("runRediscovery with DisType 134 InterfaceLevel 3\n"), std::string::npos);
}

TEST_F(Phases, ConfiguredAdaptersAskForLinksAndTheSavedScratchpad) {
  tables.cecs.addCec(loc_id_t::make(9, 1, 0, SMA));
  core->SMAConfigured(loc_id_t::make(9, 1, 0, SMA));
  int link = requestsOf(CSP_GETSMALINKINFO);
  drainAll();
  EXPECT_EQ(link, 1);
  ASSERT_EQ(core->CSPInitList.size(), 1u);
  const CSPInit& c = core->CSPInitList.front();
  EXPECT_TRUE(c.findACK(SMAEvent::GET_LINK, 6));
  EXPECT_TRUE(c.findACK(SMAEvent::TBL_READ, 7));
  EXPECT_EQ(c.cec_state, CSPInit::SMAS_CONFIGD);
  CecState::cec_state_t st;
  tables.cecs.getCecState(loc_id_t::make(9, 1, 0, SMA), st);
  EXPECT_EQ(st, CecState::SMAS_CONFIGD);

  // Four requests, one with -s.
  for (bool reset : {false, true}) {
    resetScratchPads = reset;
    core->SMAConfigured(loc_id_t::make(9, 2, 0, SMA));
    int n = 0;
    for (int q : {OUTPUT_MSGQ, INIT_MSGQ}) n += static_cast<int>(orvtest::drain(q).size());
    EXPECT_EQ(n, reset ? 1 : 4) << "reset " << reset;
  }
  resetScratchPads = false;
  EXPECT_FALSE(core->CSPInitList.back().findACK(SMAEvent::TBL_READ, 7));
}

// A recognised cluster with its adapters in the database and a CEC object
// per CEC, for the endpoint map cases.
class Endpoints : public Phases {
 protected:
  void SetUp() override {
    Phases::SetUp();
    hwsim::ClusterModel m = generated(2, 1, 2);
    orvtest::recordSwitchSide(m, devDB);
    int planes = core->topology.findConnectedComponents();
    ASSERT_EQ(core->topology.recognizeTopologies(planes), 0);
    orvtest::recordAdapterSide(m, devDB);
    ASSERT_EQ(core->topology.idNetworks(planes), 0);
    devDB.setAllScns();
    for (const hwsim::Cec& c : m.cecs) {
      cecs.push_back(loc_id_t::make(c.frame, c.cage, 0, SMA));
      tables.cecs.addCec(cecs.back());
      tables.cecs.changeCecState(cecs.back(), CecState::DOWNLOAD);
      core->CSPInitList.emplace_back(context, 0, 0, SMA, c.frame, c.cage);
    }
    drainAll();
  }
  devdb::loc_id_t adapter(std::size_t cec, unsigned chip) { return loc_id_t(cecs[cec]).setChip(chip); }
  std::uint16_t scn(std::size_t cec, unsigned chip) { return devDB.getScn(adapter(cec, chip)); }
  void scratch(std::size_t cec, unsigned chip, std::uint16_t s, std::uint16_t e) {
    devdb::SMAstate_t st;
    st.scn = s;
    st.epid = e;
    st.network = 1;
    st.valid = 1;
    devDB.setScratchData(adapter(cec, chip), st);
  }
  std::uint16_t epid(std::size_t cec, unsigned chip) { return EPmap.getEPid(adapter(cec, chip)); }

  std::vector<loc_id_t> cecs;
};

TEST_F(Endpoints, IdsComeFromTheScratchpadOrTheConnectionNumbers) {
  ASSERT_EQ(cecs.size(), 2u);
  scratch(0, 0, scn(0, 0), 9);           // a valid saved id
  scratch(0, 1, scn(0, 1) + 5, 10);      // valid, but the cabling moved
  core->updateEPmap();
  EXPECT_EQ(epid(0, 0), 9);
  EXPECT_EQ(epid(0, 1), 10);
  EXPECT_EQ(epid(1, 0), scn(1, 0)) << "no saved entry: the connection number";
  EXPECT_EQ(epid(1, 1), scn(1, 1));
  EXPECT_TRUE(core->CSPInitList.front().EPadded[0]);
  // One recable notice, for the moved adapter, after its CEC's chips.
  auto routed = orvtest::drain(ROUTE_MSGQ);
  ASSERT_EQ(routed.size(), 1u);
  auto* r = static_cast<Orv_MSG*>(routed.front().get());
  EXPECT_EQ(r->hw.msgtype, QV_SMARECABLE);
  EXPECT_EQ(r->epid, 10);
  EXPECT_EQ(r->old_scn, scn(0, 1) + 5);
  EXPECT_EQ(r->new_scn, scn(0, 1));
  EXPECT_FALSE(core->CSPInitList.back().MP_RegsLIDvalid);

  // Run again: the adapters already in the map are left alone.
  logStart = orvtest::readFile(coretest::initLogPath()).size();
  core->updateEPmap();
  EXPECT_EQ(countOf(log(), " already in EP map\n"), 4);
}

TEST_F(Endpoints, ResetScratchpadsAndTakenIds) {
  scratch(0, 0, scn(0, 0), 9);
  // Another adapter already holds the id the first adapter of CEC 1 wants.
  devdb::loc_id_t stranger = devdb::loc_id_t::make(60, 1, 0, devdb::SMA, 0, 1);  // network 1, plane 0
  ASSERT_EQ(EPmap.addToMap(stranger, scn(1, 0), 0xfff), 0);
  resetScratchPads = true;
  core->updateEPmap();
  resetScratchPads = false;
  EXPECT_EQ(epid(0, 0), scn(0, 0)) << "-s: the saved id is not used";
  EXPECT_NE(epid(1, 0), scn(1, 0));
  EXPECT_NE(epid(1, 0), 0xfff);
  EXPECT_NE(log().find("   epid " + std::to_string(scn(1, 0)) + " not available to "), std::string::npos);
}

TEST_F(Endpoints, ACecPastItsDownloadGetsBringInsOnTheMasterOnly) {
  for (bool master : {true, false}) {
    SCOPED_TRACE(master);
    EPmap.clearMap();
    core->SMAEventList.clear();
    for (CSPInit& c : core->CSPInitList) c.EPadded.fill(false);
    ORV_Glob::setSNM(master);
    tables.cecs.changeCecState(cecs[0], CecState::TABLES_LOCKED);
    core->CSPInitList.front().MP_RegsLIDvalid = true;
    core->updateEPmap();
    EXPECT_EQ(epid(0, 0), scn(0, 0));
    std::size_t kind1 = 0;
    for (const SMAEvent& e : core->SMAEventList) kind1 += e.eventType == 1 && e.locid.uid() == cecs[0].uid();
    EXPECT_EQ(kind1, master ? 2u : 0u);
    EXPECT_TRUE(core->CSPInitList.front().MP_RegsLIDvalid) << "no init table rewrite for a booted CEC";
    EXPECT_TRUE(orvtest::drain(ROUTE_MSGQ).empty());
  }
  ORV_Glob::setSNM(true);
}

TEST_F(Endpoints, TheRouteCheckEndsTheWindowOnlyWhenNoUserIsLeft) {
  for (int users : {1, 2}) {  // the first leaves no use behind
    SCOPED_TRACE(users);
    CSPInit& c = core->CSPInitList.front();
    c.MP_RegsLIDvalid = true;
    c.checkedForRouteDownload = true;
    c.TakeOverCheck = false;
    c.downloadWindowOpened = true;
    c.changeState("test", CSPInit::CSP_INIT_IN_PROGRESS);
    for (int i = 0; i < users; ++i) tables.cecs.beginWindow(cecs[0]);
    drainAll();
    core->checkForRouteDownload();
    EXPECT_EQ(requestsOf(CSP_ENDDOWNLOAD), users == 1 ? 1 : 0);
    EXPECT_EQ(tables.cecs.getWindowUseCount(cecs[0]), users - 1);
    EXPECT_FALSE(c.downloadWindowOpened);
    EXPECT_EQ(c.state, CSPInit::CSP_INIT);
  }
}

}  // namespace

namespace {

// The OPERATIONAL step's VPD walk skips what cannot have changed: a job's
// location update waits for a change of the wiring or of its record, and a
// step with nothing new does nothing. Each kind of change must still reach
// the record, and a job listed after quiet steps must still be read.
TEST_F(Phases, VpdRecordsFollowTheWiringAndTheirRemakingAcrossQuietSteps) {
  const loc_id_t a = loc_id_t::make(40, 1, 2, SMA);
  devdb::loc_id_t da = a;
  ASSERT_EQ(devDB.createSMAEntries(da), 0);
  VPDget job;
  job.locid = a;
  job.reads_initiated = true;
  job.writesToVPD = true;
  core->VPDgetList.push_back(job);
  core->vb->initVPD(a, 2);
  auto network = [&] { return core->vb->sma(a)->loc_id.network(); };
  core->readVPD();
  core->readVPD();
  EXPECT_EQ(network(), 0u) << "no network known yet";
  ASSERT_EQ(devDB.setNetworkPlane(da, 3, 1), 0);
  core->readVPD();
  EXPECT_EQ(network(), 3u) << "a change of the wiring";
  core->readVPD();
  core->vb->initVPD(a, 2);  // the record made again, without network
  EXPECT_EQ(network(), 0u);
  core->readVPD();
  EXPECT_EQ(network(), 3u) << "a record made again while the wiring stands";
  core->readVPD();
  drainAll();
  VPDget late;
  late.locid = loc_id_t::make(40, 1, 3, SMA);
  late.readCECmtms = true;
  core->VPDgetList.push_back(late);
  core->readVPD();
  EXPECT_EQ(requestsOf(CSP_GETSMAVPD), 1) << "a job listed after quiet steps";
  EXPECT_TRUE(core->VPDgetList.back().reads_initiated);
}

// A reply reaches the job of its own chip among the CEC's jobs, and the
// walks after it keep that job's record located while the others wait.
TEST_F(Phases, AnAdapterVpdReplyReachesTheJobOfItsChip) {
  const loc_id_t a = loc_id_t::make(41, 2, 5, SMA);
  devdb::loc_id_t da = a;
  ASSERT_EQ(devDB.createSMAEntries(da), 0);
  ASSERT_EQ(devDB.setNetworkPlane(da, 2, 1), 0);
  for (unsigned chip : {4u, 5u, 6u}) {
    VPDget job;
    job.locid = loc_id_t(a).setChip(chip);
    job.readCECmtms = true;
    core->VPDgetList.push_back(job);
  }
  core->readVPD();
  EXPECT_EQ(requestsOf(CSP_GETSMAVPD), 3);
  core->readVPD();
  core->readVPD();
  GetSmaVpd_MSG reply;
  reply.hw.msgtype = CSP_GETSMAVPD;
  reply.hw.loc = a;
  reply.hw.ip = ORV_Glob::myip;
  reply.returncode = 7;  // refused: a record without VPD all the same
  EXPECT_EQ(core->CspGetSmaVpdReply(&reply), 0);
  auto job = core->locateVPDget(a);
  ASSERT_NE(job, core->VPDgetList.end());
  EXPECT_EQ(job->locid.chip(), 5u);
  EXPECT_TRUE(job->writesToVPD);
  ASSERT_NE(core->vb->sma(a), nullptr);
  core->readVPD();
  EXPECT_EQ(core->vb->sma(a)->loc_id.network(), 2u);
  EXPECT_FALSE(core->locateVPDget(loc_id_t(a).setChip(6))->writesToVPD);
}

}  // namespace
