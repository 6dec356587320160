// The daemon's transport against hwsim over loopback: sequence numbers,
// one request per target in flight, busy waits, DCA retries, time-outs,
// error codes, transactions and the transfer statistics file.
//
// The test runs the real XferLib the way the daemon does: one thread sends
// (serial selection and SendMsg), one receives (ReceiveMsg when the socket
// is readable, the time-out pass once a scaled second). Answers come from
// hwsim's fault plan ("status ... value=0" echoes the request as a good
// answer), so every scenario is built from what the peer sends back.
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BPA_MSG.h"
#include "CSP_MSG.h"
#include "DCA_MSG.h"
#include "DaemonEnvironment.h"
#include "HW_MSG.h"
#include "HwsimControl.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "PktLib.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "TestSupport.h"
#include "TimeScale.h"
#include "TransportLink.h"
#include "XferLib.h"

using ::testing::HasSubstr;
using orvtest::HwsimControl;
using orvtest::kCommLog;

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("xferlib", "20");

constexpr int kTaskQ = COMM_MSGQ;
// A generous wait for an answer (scaled: a few real seconds per minute).
constexpr long kAnswerWait = 1200;

class XferLibHwsim : public ::testing::Test {
 protected:
  explicit XferLibHwsim(const LinkSettings& settings = LinkSettings{}) : own(0, settings) {}

  void SetUp() override {
    hw = std::make_unique<orvtest::HwsimProcess>(root);
    ASSERT_TRUE(link.connect(hw->port()));
    ORV_Glob::setSNM(true);
  }

  void TearDown() override { link.disconnect(); }

  MSG* bpaRequest(unsigned frame, unsigned cage, std::uint8_t type = BPA_GETBPASTATUS) {
    auto* m = new BPA_MSG;
    pkt.FillHeader(*m, type, 0x80, 0x54, loc_id_t::make(frame, cage), frame, 0xff, 4);
    m->bpa.cmd = 0x20;
    return m;
  }
  MSG* dcaRequest(unsigned frame, unsigned cage) {
    auto* m = new DCA_MSG;
    pkt.FillHeader(*m, DCA_SWJTAGREAD, 0x80, 0x54, loc_id_t::make(frame, cage), frame, 0xff, 16);
    m->dca.cmd = 0;  // the simulated answer echoes the request: a good BPC byte
    m->retry = 3;    // as the DCA builders set it
    return m;
  }

  // The next answer on the task's queue (owned by the caller).
  std::unique_ptr<MSG> answer() {
    MSG* m = nullptr;
    timeval wait{kAnswerWait, 0};
    if (pkt.GetReply(m, &wait) != 0) return nullptr;
    return std::unique_ptr<MSG>(m);
  }

  std::vector<HwsimControl::Frame> framesOfType(std::uint8_t type) {
    std::vector<HwsimControl::Frame> out;
    for (auto& f : hw->control().record())
      if (f.msgtype() == type) out.push_back(f);
    return out;
  }

  orvtest::TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  Transport own;  // this test's transport, on its own socket
  orvtest::TransportLink link{own};
  XferLib& main = link.main;
  PktLib pkt{kTaskQ, own};
};

TEST_F(XferLibHwsim, StartUpLoopNumbersFromOneAndReturnsCodeFourWithoutPort) {
  const int before = static_cast<int>(own.LastSeqNum());
  pkt.EnumBpa();
  pkt.QueueRequests(0);
  ASSERT_EQ(main.GetRequestLoop(), 0);
  auto list = answer();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->returncode, 0);
  EXPECT_EQ(+list->hw.seqnum, static_cast<std::uint32_t>(before + 1));
  if (before == 0) {
    EXPECT_EQ(+list->hw.seqnum, 1u) << "the first request of the process";
  }
  EXPECT_GT(+list->hw.length, 0) << "the default cluster has BPA ports";
  EXPECT_EQ(list->hw.length % 4, 0);

  // No virtual port for frame 0x77: back at once with code 4.
  pkt.AddRequest(bpaRequest(0x77, 1), false);
  pkt.QueueRequests(0);
  ASSERT_EQ(main.GetRequestLoop(), 0);
  auto none = answer();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->returncode, MSG_VPORT_DOWN);
  EXPECT_THAT(daemonEnvironment->log(kCommLog), HasSubstr("VPortMap has no BPA entry for frame 77 cage ff"));
  EXPECT_EQ(own.targets().NumQ(none.get()), 0) << "the count taken for it is given back";
  EXPECT_TRUE(framesOfType(BPA_GETBPASTATUS).empty()) << "nothing was sent";
}

TEST_F(XferLibHwsim, StartUpLoopGivesUpAtTheDeadline) {
  link.addBpaPort(0x31, 3);
  hw->control().fault("drop 1 type=20");
  pkt.AddRequest(bpaRequest(3, 1), false);
  pkt.QueueRequests(0);
  ASSERT_EQ(main.GetRequestLoop(), 0);
  auto m = answer();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->returncode, MSG_TIMEDOUT);
  EXPECT_THAT(daemonEnvironment->log(kCommLog), HasSubstr("XferLib::GetRequestLoop timed out waiting for a message."));
}

TEST_F(XferLibHwsim, OneRequestPerTargetInFlightOthersOverlap) {
  link.addBpaPort(0x11, 1);
  link.addBpaPort(0x12, 2);
  hw->control().fault("delay 6 major=128 ms=4000");
  link.start();
  for (int i = 0; i < 3; ++i) {
    pkt.AddRequest(bpaRequest(1, 4), false);
    pkt.AddRequest(bpaRequest(2, 4), false);
  }
  pkt.QueueRequests(0);
  for (int i = 0; i < 6; ++i) ASSERT_NE(answer(), nullptr) << "answer " << i;

  auto rec = hw->control().record();
  EXPECT_EQ(HwsimControl::maxInFlightPerTarget(rec), 1);
  // Frame 2's first request arrived while frame 1's first was still held.
  std::int64_t f1answered = -1, f2received = -1;
  for (auto& f : rec) {
    if (f.msgtype() != BPA_GETBPASTATUS) continue;
    if (f.frame() == 1 && f1answered < 0) f1answered = f.answered;
    if (f.frame() == 2 && f2received < 0) f2received = f.received;
  }
  ASSERT_GE(f1answered, 0);
  ASSERT_GE(f2received, 0);
  EXPECT_LT(f2received, f1answered) << "different targets are served at the same time";
}

// Two tasks queue to one target at once, each sending itself whenever the
// sender is idle: the target still has one request in flight at a time, and
// each task's requests go out and come back in the order it queued them.
TEST_F(XferLibHwsim, TwoTasksQueueingToOneTargetGoOneAtATimeInTheirOrder) {
  link.addBpaPort(0x11, 1);
  hw->control().fault("delay 3 major=128 ms=200");  // a queue builds up behind the first ones
  link.start();
  ASSERT_TRUE(orvtest::waitUntil([this] { return link.transport.sendSchedule().SenderWaits(); }));
  constexpr int kEach = 25;
  PktLib other(ROUTE_MSGQ, own);
  auto queueFrom = [this](PktLib& p, std::uint8_t mark) {
    for (int i = 0; i < kEach; ++i) {
      auto* m = new BPA_MSG;
      p.FillHeader(*m, BPA_GETBPASTATUS, 0x80, 0x54, loc_id_t::make(1, 4), 1, 0xff, 4);
      m->bpa.cmd = 0x20;
      m->hw.user1 = mark;
      m->hw.user2 = static_cast<std::uint8_t>(i);
      p.AddRequest(m, false);
      p.QueueRequests(0);
    }
  };
  std::thread second([&] { queueFrom(other, 2); });
  queueFrom(pkt, 1);
  second.join();

  for (PktLib* p : {&pkt, &other}) {
    for (int i = 0; i < kEach; ++i) {
      MSG* m = nullptr;
      timeval wait{kAnswerWait, 0};
      ASSERT_EQ(p->GetReply(m, &wait), 0) << "queue " << p->qid() << " answer " << i;
      std::unique_ptr<MSG> a(m);
      EXPECT_EQ(a->hw.user2, i) << "queue " << p->qid();
    }
  }
  auto rec = framesOfType(BPA_GETBPASTATUS);
  ASSERT_EQ(rec.size(), 2u * kEach);
  EXPECT_EQ(HwsimControl::maxInFlightPerTarget(rec), 1);
  int next[3] = {0, 0, 0};
  for (auto& f : rec) {
    const unsigned mark = f.bytes.at(28);
    ASSERT_TRUE(mark == 1 || mark == 2);
    EXPECT_EQ(f.bytes.at(29), next[mark]++) << "task " << mark << " out of order";
  }
}

// The test's own steps count as quick whatever the load; a hold stands
// for `holdBoundMicros` at most.
LinkSettings quickSteps(long holdBoundMicros) {
  LinkSettings s;
  s.quickStepMicros = s.mostHoldMicros = 3600L * 1000 * 1000;
  s.holdBoundMicros = holdBoundMicros;
  return s;
}

// Only the ends under test end a hold: its own bound is longer than any
// wait here.
class XferLibHwsimQuick : public XferLibHwsim {
 protected:
  XferLibHwsimQuick() : XferLibHwsim(quickSteps(3600L * 1000 * 1000)) {}
};

// A hold ends by its bound (the settings' own) as well.
class XferLibHwsimQuickBounded : public XferLibHwsim {
 protected:
  XferLibHwsimQuickBounded() : XferLibHwsim(quickSteps(LinkSettings{}.holdBoundMicros)) {}
};

// A task that queues while more answers wait on its queue holds what it
// queues: nothing goes out until its queue is empty, then all of it at
// once from its own thread. A hold it leaves behind ends before it waits
// for an answer.
TEST_F(XferLibHwsimQuick, RequestsQueuedWhileAnswersWaitLeaveTogetherAndNeverStayBehind) {
  constexpr unsigned kFrames = 4;
  for (unsigned f = 1; f <= kFrames; ++f) link.addBpaPort(0x10 + f, static_cast<int>(f));
  link.start();
  MSGQ* own = MSGtbl::queue(kTaskQ);
  MSGQ* flying = &this->own.activeQueue();
  auto idle = [this] { return orvtest::waitUntil([this] { return link.transport.sendSchedule().SenderWaits(); }); };
  auto sentCount = [&] { return framesOfType(BPA_GETBPASTATUS).size(); };
  ASSERT_TRUE(idle());
  for (unsigned f = 1; f <= kFrames; ++f) pkt.AddRequest(bpaRequest(f, 1), false);
  pkt.QueueRequests(0);
  ASSERT_TRUE(orvtest::waitUntil([&] { return own->Count() == static_cast<int>(kFrames); }));
  ASSERT_TRUE(idle());

  // The first request of the run goes out at once; the others wait until
  // the queue is empty and then leave in one write.
  hw->control().clearRecord();
  for (unsigned i = 0; i < kFrames; ++i) {
    auto a = answer();
    ASSERT_NE(a, nullptr);
    pkt.AddRequest(bpaRequest(a->hw.loc.frame(), 1), false);
    // A hold is granted only by an idle output loop. The answer to the
    // run's first request (hwsim's error answer: these ports are unknown to
    // it) frees only its own target, for which nothing waits: it neither
    // wakes the loop nor ends the hold, whenever it comes.
    if (i == 1) {
      ASSERT_TRUE(idle());
    }
    pkt.QueueRequests(0);
    if (i == 0) {
      ASSERT_TRUE(orvtest::waitUntil([&] { return sentCount() == 1; })) << "the first was not sent at once";
    } else if (i + 1 < kFrames) {
      EXPECT_LE(flying->Count(), 1) << "held while answers wait, round " << i;
      EXPECT_EQ(sentCount(), 1u) << "held while answers wait, round " << i;
    }
  }
  for (unsigned i = 0; i < kFrames; ++i) ASSERT_NE(answer(), nullptr);
  const auto sent = framesOfType(BPA_GETBPASTATUS);
  ASSERT_EQ(sent.size(), kFrames);
  for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i].received, sent[1].received) << "one write";

  // Held while an async waits (behind the run's first, sent at once), then
  // sent before the wait for its answer.
  ASSERT_TRUE(idle());
  auto* async = new MSG;
  async->hw.msgtype = ASYNCH_START;
  async->hw.id = kTaskQ;
  own->PutMsg(async);
  hw->control().clearRecord();
  pkt.AddRequest(bpaRequest(1, 1), false);
  pkt.QueueRequests(0);
  ASSERT_TRUE(orvtest::waitUntil([&] { return sentCount() == 1; }));
  pkt.AddRequest(bpaRequest(2, 1), false);
  // Its answer first: it wakes the output loop, which grants no hold
  // while it is awake.
  ASSERT_TRUE(orvtest::waitUntil([&] { return own->ReplyReady(); }));
  ASSERT_TRUE(idle());
  pkt.QueueRequests(0);
  EXPECT_EQ(sentCount(), 1u) << "held";
  std::vector<unsigned> frames;
  for (int i = 0; i < 2; ++i) {
    auto a = answer();
    ASSERT_NE(a, nullptr);
    frames.push_back(a->hw.loc.frame());
  }
  EXPECT_EQ(frames, (std::vector<unsigned>{1, 2}));
}

// A hold left by a task that waits elsewhere (not for an answer) ends by
// itself: what it held goes after the bound.
TEST_F(XferLibHwsimQuickBounded, ARequestLeftHeldByATaskThatWaitsElsewhereGoesAfterTheBound) {
  link.addBpaPort(0x11, 1);
  link.addBpaPort(0x12, 2);
  link.start();
  MSGQ* own = MSGtbl::queue(kTaskQ);
  auto idle = [this] { return orvtest::waitUntil([this] { return link.transport.sendSchedule().SenderWaits(); }); };
  // One exchange first: the task's steps are timed from its last take.
  ASSERT_TRUE(idle());
  pkt.AddRequest(bpaRequest(1, 1), false);
  pkt.QueueRequests(0);
  ASSERT_NE(answer(), nullptr);

  // An async waits on the task's queue: the first request of the run goes
  // at once, the second is held, and the task never takes the async.
  auto* async = new MSG;
  async->hw.msgtype = ASYNCH_START;
  async->hw.id = kTaskQ;
  own->PutMsg(async);
  ASSERT_TRUE(idle());
  pkt.AddRequest(bpaRequest(1, 1), false);
  pkt.QueueRequests(0);
  pkt.AddRequest(bpaRequest(2, 1), false);
  pkt.QueueRequests(0);
  ASSERT_TRUE(orvtest::waitUntil([&] { return own->Count() == 3; })) << "the held request was never sent";
  ASSERT_NE(answer(), nullptr);
  ASSERT_NE(answer(), nullptr);
  EXPECT_EQ(orvtest::drain(*own).size(), 1u) << "the async";
}

TEST_F(XferLibHwsim, BusyAnswersAreWaitedOutThreeTimes) {
  link.addBpaPort(0x21, 2);
  hw->control().fault("busy 3 type=20");
  hw->control().fault("status 1 type=20 value=0");
  link.start();
  pkt.AddRequest(bpaRequest(2, 1), false);
  pkt.QueueRequests(0);
  auto good = answer();
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->returncode, 0);
  EXPECT_EQ(good->msgstate, MSG_REPLY);
  auto sent = framesOfType(BPA_GETBPASTATUS);
  ASSERT_EQ(sent.size(), 4u);
  for (auto& f : sent) EXPECT_EQ(f.seqnum(), +good->hw.seqnum) << "a re-send keeps its number";

  hw->control().clearRecord();
  hw->control().fault("busy 4 type=20");
  pkt.AddRequest(bpaRequest(2, 1), false);
  pkt.QueueRequests(0);
  auto bad = answer();
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->returncode, MSG_BPA_ERR);
  EXPECT_EQ(framesOfType(BPA_GETBPASTATUS).size(), 4u) << "three busy re-sends, then the error";
  EXPECT_THAT(daemonEnvironment->log(kCommLog), HasSubstr("BPA Error - BPA buffer full, rety command"));
}

// Requests queued to one target, a spread of them answered busy, while
// the sender is woken over and over to look for work: a request waiting
// out its busy delay keeps its target, so the next one never goes first.
TEST_F(XferLibHwsim, ARequestWaitingOutABusyAnswerIsNeverOvertaken) {
  link.addBpaPort(0x21, 2);
  constexpr int kRequests = 40, kBusy = 10;
  // The n-th fault fires at the (4n)-th request: the ones behind it count
  // down with it.
  for (int n = 1; n <= kBusy; ++n) hw->control().fault("busy 1 type=20 after=" + std::to_string(3 * n));
  hw->control().fault("status " + std::to_string(kRequests) + " type=20 value=0");
  link.start();
  std::atomic<bool> done{false};
  std::thread waker([&] {
    while (!done.load()) {
      link.transport.sendSchedule().MoreSerial();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kRequests; ++i) {
    MSG* m = bpaRequest(2, 1);
    m->hw.user2 = static_cast<std::uint8_t>(i);
    pkt.AddRequest(m, false);
  }
  pkt.QueueRequests(0);
  std::vector<int> order;
  for (int i = 0; i < kRequests; ++i) {
    auto a = answer();
    if (a == nullptr) break;
    EXPECT_EQ(a->returncode, 0);
    order.push_back(a->hw.user2);
  }
  done = true;
  waker.join();
  std::vector<int> queued(kRequests);
  for (int i = 0; i < kRequests; ++i) queued[i] = i;
  EXPECT_EQ(order, queued);
  const auto sent = framesOfType(BPA_GETBPASTATUS);
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(kRequests + kBusy));
  EXPECT_EQ(HwsimControl::overtakenResends(sent), std::vector<std::string>{});
}

TEST_F(XferLibHwsim, DcaErrorsAreRetriedThreeTimes) {
  link.addBpaPort(0x41, 4);
  hw->control().fault("status 3 type=65 value=1");
  hw->control().fault("status 1 type=65 value=0");
  link.start();
  pkt.AddRequest(dcaRequest(4, 2), false);
  pkt.QueueRequests(0);
  auto good = answer();
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->returncode, 0);
  EXPECT_EQ(framesOfType(DCA_SWJTAGREAD).size(), 4u);
  EXPECT_EQ(good->payloadBytes()[0], 0x71) << "a DCA answer sits behind the pass-through byte";
  EXPECT_EQ(+good->hw.length, 16);

  hw->control().clearRecord();
  hw->control().fault("status 4 type=65 value=1");
  pkt.AddRequest(dcaRequest(4, 2), false);
  pkt.QueueRequests(0);
  auto bad = answer();
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->returncode, MSG_DCA_ERR);
  EXPECT_EQ(framesOfType(DCA_SWJTAGREAD).size(), 4u);
}

TEST_F(XferLibHwsim, UnansweredRequestTimesOutAfterItsDeadline) {
  link.addBpaPort(0x51, 5);
  hw->control().fault("drop 1 type=20");
  link.start();
  pkt.AddRequest(bpaRequest(5, 1), false);
  pkt.QueueRequests(0);
  auto m = answer();
  const TimeVal back = TimeVal::getCurTime();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->returncode, MSG_TIMEDOUT);
  // Taken by the first pass after the deadline's whole second has passed.
  EXPECT_GT(back.sec(), m->life.tv_sec);
  EXPECT_LE(back.sec(), m->life.tv_sec + 3);
  EXPECT_THAT(daemonEnvironment->log(kCommLog), HasSubstr("XferLib::PurgeTimeouts Timed out MSG# "));
}

TEST_F(XferLibHwsim, ErrorAnswersAndOversizedFrames) {
  link.addBpaPort(0x61, 6);
  link.addCspPort(0x62, 6, 3);
  link.start();

  hw->control().fault("error 1 type=20");
  pkt.AddRequest(bpaRequest(6, 1), false);
  pkt.QueueRequests(0);
  auto hsErr = answer();
  ASSERT_NE(hsErr, nullptr);
  EXPECT_EQ(hsErr->returncode, MSG_HWSERVER_ERR);

  // A CSP answer over 1400 bytes: code 10 and 1400 bytes kept.
  hw->control().fault("oversize 1 type=89 value=1401");
  auto* csp = new CSP2_MSG;
  pkt.FillHeader(*csp, CSP_READTBL, 0x40, 0x57, loc_id_t::make(6, 3), 6, 3, 20);
  pkt.AddRequest(csp, false);
  pkt.QueueRequests(0);
  auto big = answer();
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->returncode, MSG_PARAM_ERR);
  EXPECT_EQ(+big->hw.length, 1401);

  // A frame longer than the frame buffer is read out and dropped: its
  // request times out and the stream stays in step for the next answer.
  hw->control().fault("oversize 1 type=20 value=5000");
  hw->control().fault("status 1 type=20 value=0");
  pkt.AddRequest(bpaRequest(6, 1), false);
  pkt.AddRequest(bpaRequest(6, 2), false);
  pkt.QueueRequests(0);
  auto first = answer();
  auto second = answer();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::vector<int> codes{first->returncode, second->returncode};
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{0, MSG_TIMEDOUT}));
  EXPECT_THAT(daemonEnvironment->log(kCommLog), HasSubstr("exceeds the frame buffer"));
}

TEST_F(XferLibHwsim, FailedTransactionMemberTakesItsPartnersDown) {
  link.addBpaPort(0x71, 7);
  hw->control().fault("error 1 type=20 cage=1");
  hw->control().fault("drop 5 type=20");
  link.start();
  pkt.AddRequest(bpaRequest(7, 1), false);
  pkt.AddRequest(bpaRequest(7, 2), false);
  pkt.AddRequest(bpaRequest(7, 2), false);  // waits behind its partner
  const int tid = pkt.QueueTransaction(0);
  std::vector<int> codes;
  for (int i = 0; i < 3; ++i) {
    auto m = answer();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(+m->tid, tid);
    codes.push_back(m->returncode);
  }
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{MSG_HWSERVER_ERR, MSG_ABORTED, MSG_ABORTED}));
}

TEST_F(XferLibHwsim, StatisticsAreDumpedAt256AndAtShutdown) {
  link.addBpaPort(0x81, 8);
  const int before = static_cast<int>(own.LastSeqNum());
  if (before != 0) GTEST_SKIP() << "needs the first requests of the process";
  hw->control().fault("error 1 type=20 cage=9");
  hw->control().fault("status 400 type=20 value=0");
  link.start();
  const std::string file = qel::qelPath("/var/qel/log/comm_time.lst");
  for (int i = 0; i < 300; ++i) {
    pkt.AddRequest(bpaRequest(8, i == 10 ? 9 : 1 + i % 4), false);
    pkt.QueueRequests(0);
    if (i == 250) {
      EXPECT_FALSE(orvtest::fileExists(file)) << "nothing before the 256th number";
    }
    ASSERT_NE(answer(), nullptr);
  }
  own.WaitForStats();  // the dump due at 256 is written by a thread of its own
  std::string dump = orvtest::readFile(file);
  EXPECT_EQ(orvtest::countOf(dump, "Seq#"), 255) << "written once, when number 256 was given out";
  link.stop();
  own.DumpStats();
  dump = orvtest::readFile(file);
  EXPECT_EQ(orvtest::countOf(dump, "Seq#"), 300);
  EXPECT_EQ(orvtest::countOf(dump, " Error: 1 "), 1) << "the injected error shows in its record";
  EXPECT_THAT(dump, HasSubstr("BPA_GETBPASTATUS has 300 messages"));
}

}  // namespace
