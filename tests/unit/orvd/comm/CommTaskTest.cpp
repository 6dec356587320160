// The communication task's handlers on their own, without threads or a
// hardware server: what each puts on the queues and the tables for a given
// message. The handlers run here on the test thread; requests they release
// are read off the test transport's output queue, notices off the task
// queues.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "BPA_MSG.h"
#include "CSP_ASYNC_MSG.h"
#include "CSP_MSG.h"
#include "Comm_Task.h"
#include "HW_MSG.h"
#include "HardwareTbl.h"
#include "MSGQ.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "Orv_MSG.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "TestSupport.h"
#include "XferLib.h"

namespace {

using orvtest::drain;

constexpr std::uint32_t kMe = 0x0a000001;  // this console's address

void drainAll() {
  for (int q = 0; q <= 8; ++q) drain(q);
}

class CommTaskUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    drainAll();
    ORV_Glob::setSNM(true);
  }
  void TearDown() override {
    drain(own.waitQueue());
    drainAll();
  }
  Transport own{kMe};  // this test's transport: its port table is the task's
  Comm_Task task{own};
};

// --- FRU groups of an available-FRU reply ---

struct FruSetCase {
  const char* what;
  std::vector<std::uint8_t> payload;  // status and sequence bytes included
  std::set<fru_info> expected;
};

TEST(CommTaskFruSet, GroupsOfTheReply) {
  const std::set<fru_info> before{fru_info(9, 9)};
  const std::vector<FruSetCase> cases = {
      {"two groups", {0, 1, 3, 5, 0x90, 0x12, 2, 7, 0x91}, {{5, 0x12}, {5, 0x90}, {7, 0x91}}},
      {"a FRU named twice is one entry", {0, 1, 3, 5, 0x90, 0x90}, {{5, 0x90}}},
      {"a group of the uid alone adds nothing", {0, 1, 1, 5, 2, 6, 0x80}, {{6, 0x80}}},
      {"a group running past the end is dropped", {0, 1, 2, 5, 0x90, 4, 6, 0x91}, {{5, 0x90}}},
      {"two bytes leave the set as it was", {0, 1}, before},
  };
  for (const FruSetCase& c : cases) {
    GetAvailableFRUs_MSG m;
    m.setPayload(c.payload.data(), c.payload.size());
    m.hw.length = static_cast<std::uint16_t>(c.payload.size());
    std::set<fru_info> set = before;
    Comm_Task::MakeFruSet(&m, set);
    EXPECT_EQ(set, c.expected) << c.what;
  }
}

// --- BPA ---

TEST_F(CommTaskUnit, StatusAsyncReportsOnlyCagesPoweredOffThenExploresAgain) {
  BPA_ASYNC_MSG a;
  a.hw.msgtype = AB_STATUSASYNC;
  a.hw.loc = loc_id_t::make(7, 0);
  a.hw.vport = 0x755;
  const std::uint8_t pairs[] = {3, 0x10, 4, 0x00, 5};  // a last cage without its status
  std::memcpy(a.async.b, pairs, sizeof pairs);
  a.hw.length = static_cast<std::uint16_t>(10 + sizeof pairs);
  task.handle_bpaasync(&a);

  auto init = drain(INIT_MSGQ);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_NE(dynamic_cast<SwitchPowerOff_MSG*>(init[0].get()), nullptr);
  const std::uint8_t type = init[0]->hw.msgtype;
  const loc_id_t loc = init[0]->hw.loc;
  EXPECT_EQ(type, QV_SWITCHPOWEROFF);
  EXPECT_EQ(loc.word, loc_id_t::make(7, 4).word);

  auto out = drain(own.waitQueue());
  ASSERT_EQ(out.size(), 1u);
  const std::uint8_t rtype = out[0]->hw.msgtype;
  const std::uint32_t rport = out[0]->hw.vport;
  EXPECT_EQ(rtype, BPA_GETAVAILABLEFRUS);
  EXPECT_EQ(rport, 0x755u);
}

TEST_F(CommTaskUnit, SwitchBoardIsAnnouncedOnceAlsoWhenItsBpaIsExploredAgain) {
  const std::uint32_t vport = 0x7a1;
  const unsigned frame = 12;
  auto fruList = [&](std::vector<std::uint8_t> groups) {
    auto m = std::make_unique<GetAvailableFRUs_MSG>();
    groups.insert(groups.begin(), {0, 1});
    m->setPayload(groups.data(), groups.size());
    m->hw.length = static_cast<std::uint16_t>(groups.size());
    m->hw.msgtype = BPA_GETAVAILABLEFRUS;
    m->hw.vport = vport;
    m->hw.loc = loc_id_t::make(frame, 0);
    m->Decode();
    return m;
  };
  auto fruInfo = [&](unsigned cage) {
    auto m = std::make_unique<BPA_MSG>();
    const std::uint8_t p[] = {0, 1, 0, 2, 0, 1, 0, 'F'};
    m->setPayload(p, sizeof p);
    m->hw.length = sizeof p;
    m->hw.msgtype = BPA_GETFRUINFO;
    m->hw.vport = vport;
    m->hw.loc = loc_id_t::make(frame, cage);
    return m;
  };
  auto newssps = [] {
    int n = 0;
    for (auto& m : drain(INIT_MSGQ)) n += m->hw.msgtype == QV_NEWSSP;
    return n;
  };

  // First exploration: two DCAs asked, the FRU list sent, one board found.
  auto list = fruList({2, 3, 0x90, 2, 4, 0x91, 2, 5, 0x88});
  task.handle_getfru(list.get());
  EXPECT_EQ(drain(own.waitQueue()).size(), 2u);
  auto init = drain(INIT_MSGQ);
  ASSERT_EQ(init.size(), 1u);
  auto* frus = dynamic_cast<FRU_MSG*>(init[0].get());
  ASSERT_NE(frus, nullptr);
  EXPECT_EQ(frus->frutbl.size(), 3u);
  task.handle_getfruinfo(fruInfo(3).get());
  task.handle_getfruinfo(fruInfo(3).get());
  EXPECT_EQ(newssps(), 1);

  // Explored again (a status async): the known board is not announced again.
  task.handle_getfru(list.get());
  drain(own.waitQueue());
  drain(INIT_MSGQ);
  task.handle_getfruinfo(fruInfo(3).get());
  EXPECT_EQ(newssps(), 0);
  EXPECT_TRUE(ORV_Comm::hwtbl.HasSw(frame, 3));

  // An empty FRU list still gives a (empty) list to the init task.
  auto empty = fruList({});
  task.handle_getfru(empty.get());
  init = drain(INIT_MSGQ);
  ASSERT_EQ(init.size(), 1u);
  frus = dynamic_cast<FRU_MSG*>(init[0].get());
  ASSERT_NE(frus, nullptr);
  EXPECT_TRUE(frus->frutbl.empty());
}

// --- CSP ---

TEST_F(CommTaskUnit, CspAsyncIsClearedAndTheConsoleRegistersAgain) {
  CSP_ASYNC_MSG a;
  a.hw.msgtype = AC_SMAORVERROR;
  a.hw.loc = loc_id_t::make(4, 2);
  a.attn.seqnum = 0x1234;
  task.handle_cspasync(&a);
  auto out = drain(own.waitQueue());
  ASSERT_EQ(out.size(), 2u);
  const std::uint8_t first = out[0]->hw.msgtype, second = out[1]->hw.msgtype;
  EXPECT_EQ(first, CSP_CLEARNOTE);
  EXPECT_EQ(second, CSP_ORVSETEVENT);
  auto* reg = dynamic_cast<CSP_MSG*>(out[1].get());
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(orv::getBe32(reg->csp.b), 0x100u);
  EXPECT_EQ(orv::getBe32(reg->csp.b + 4), 0u);
}

// The dispatch table through handle_MSG, which deletes what it is given:
// both ends of the CSP async range reach their handler; the first type past
// it, and a type no entry names, are reported and queue nothing.
TEST_F(CommTaskUnit, MessagesReachTheHandlerOfTheirTypeOrAreReported) {
  const std::string logPath = qel::qelPath("/var/qel/log/ORV_Comm.log");
  const struct {
    std::uint8_t type;
    std::size_t requests;
  } cases[] = {{AC_SMACONFIGURED, 2}, {AC_RESETWARN, 2}, {AC_RESETWARN + 1, 0}, {CSP_GETSMAVPD, 0}};
  for (const auto& c : cases) {
    const std::size_t before = orvtest::readFile(logPath).size();
    auto* a = new CSP_ASYNC_MSG;
    a->hw.msgtype = c.type;
    a->hw.loc = loc_id_t::make(4, 2);
    task.handle_MSG(a);
    EXPECT_EQ(drain(own.waitQueue()).size(), c.requests) << unsigned{c.type};
    const bool reported = orvtest::readFile(logPath).find("COMM_TASK - unexpected MSG", before) != std::string::npos;
    EXPECT_EQ(reported, c.requests == 0) << unsigned{c.type};
  }
}

TEST_F(CommTaskUnit, CspAsyncOnABackupIsRefusedWithoutCrashingAnyPort) {
  ORV_Glob::setSNM(false);
  // A port whose number equals the frame the refused requests' header
  // carries as placeholder, and which is not up.
  const std::uint32_t frame = 0x7b;
  own.ports().NewCSP(frame);
  own.ports().Down(frame);
  CSP_ASYNC_MSG a;
  a.hw.msgtype = AC_SMAORVERROR;
  a.hw.loc = loc_id_t::make(frame, 2);
  task.handle_cspasync(&a);
  auto refused = drain(COMM_MSGQ);
  ASSERT_EQ(refused.size(), 2u);
  for (auto& m : refused) {
    EXPECT_EQ(m->GetRet(), MSG_NOT_SNM);
    task.handle_failed(m.get());
  }
  vstate v;
  ASSERT_EQ(own.ports().GetElement(frame, v), 0);
  EXPECT_EQ(v.state, VPORT_DOWN);
}

TEST_F(CommTaskUnit, FailedReplyCrashesOnlyAPortNotUpAndOnlyWhenItWasSent) {
  struct Case {
    int rc;
    bool active;
    int state;
  };
  const Case cases[] = {
      {MSG_TIMEDOUT, false, VPORT_CRASH},        {MSG_CSP_ERR, false, VPORT_CRASH},
      {MSG_TIMEDOUT, true, VPORT_ACTIVE},        {MSG_NOT_SNM, false, VPORT_GETTING_CAGE},
      {MSG_VPORT_DOWN, false, VPORT_GETTING_CAGE}, {MSG_PARAM_ERR, false, VPORT_GETTING_CAGE},
  };
  std::uint32_t vport = 0x7c0;
  for (const Case& c : cases) {
    ++vport;
    own.ports().NewCSP(vport);
    own.ports().CSPFrame(vport, 3);
    if (c.active) own.ports().CSPID(vport, 1);
    GetCECMTMS_MSG m;
    m.hw.msgtype = CSP_GETCECMTMS;
    m.hw.vport = vport;
    m.returncode = c.rc;
    task.handle_failed(&m);
    vstate v;
    ASSERT_EQ(own.ports().GetElement(vport, v), 0);
    EXPECT_EQ(v.state, c.state) << "code " << c.rc << (c.active ? " active" : "");
  }
}

// --- registration ---

TEST_F(CommTaskUnit, OnlyAChangeFromBackupToMasterIsAnnounced) {
  const std::uint32_t me = kMe, other = 0x0a000002;
  auto list = [](std::vector<std::uint32_t> ips) {
    auto m = std::make_unique<HW_MSG>();
    m->hw.msgtype = HS_REGISTRATION;
    std::size_t n = 0;
    for (std::uint32_t ip : ips) {
      orv::putLe32(m->hs.payload + n, ip);
      n += 12;
    }
    m->hw.length = static_cast<std::uint16_t>(n);
    return m;
  };
  auto changes = [] {
    std::vector<int> qs;
    for (int q = 1; q <= 8; ++q)
      for (auto& m : drain(q))
        if (m->hw.msgtype == QV_CHANGETOSNM) qs.push_back(q);
    return qs;
  };

  struct Step {
    std::vector<std::uint32_t> ips;
    bool master;
    std::vector<int> queues;
  };
  ORV_Glob::setSNM(false);
  const std::vector<int> all{1, 2, 3, 4, 5, 6};
  const Step steps[] = {
      {{me, other}, true, all},  // promoted
      {{me}, true, {}},          // still master
      {{other, me}, false, {}},  // demoted: nothing sent
      {{other, me}, false, {}},
      {{}, false, {}},           // empty list: backup
      {{me}, true, all},
  };
  for (const Step& s : steps) {
    auto m = list(s.ips);
    task.handle_registration(m.get());
    EXPECT_EQ(ORV_Glob::isaSNM(), s.master);
    EXPECT_EQ(changes(), s.queues);
  }
}

}  // namespace
