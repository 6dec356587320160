// A task that waits for its reply reads the hardware-server socket itself,
// against hwsim over loopback: what it reads for others reaches their
// queues, a time-out and a lost connection still take their usual way, and
// the input thread takes the socket back once the tasks stop reading.
//
// The transport runs as in the daemon (TransportLink: the sending thread
// and the daemon's own input task). The input thread reads only while it
// holds the socket (Transport::WhoReads() is Input); with a long linger it
// does not take the socket back during a test, so whatever arrives then
// was read by a task.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "DaemonEnvironment.h"
#include "HwsimControl.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "PktLib.h"
#include "QueueDrain.h"
#include "TestSupport.h"
#include "TransportLink.h"
#include "XferLib.h"

using ::testing::HasSubstr;
using orvtest::kCommLog;

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("taskreads", "20");

// One switch frame's BPA, one CEC with its CSP.
constexpr const char* kCluster =
    "frame 1 bpa 0x101 level 0x00020001\n"
    "switch 1 2 nsb\n"
    "frame 3 bpa 0x103 level 0x00020001\n"
    "cec 3 1 csp 0x201 mtms \"QX40-M16*0000001\" model \"QX40-M16\" loc \"UQX40.M16.0000001-P1\" "
    "name \"cec-3-1\" present 0x01 functional 0x01\n";
constexpr std::uint32_t kSwitchBpa = 0x101, kCecBpa = 0x103, kCsp = 0x201;
const loc_id_t kCec = loc_id_t::make(3, 1);

constexpr long kAnswerWait = 1200;  // scaled seconds
// Scaled: ten minutes a linger, so that the input thread never takes the
// socket back by itself during a test.
constexpr long kLongLinger = 600L * 1000 * 1000;

// A task reads as long as it needs (the longest read is a long linger as
// well); the input thread takes the socket back after `lingerMicros`.
LinkSettings lingering(long lingerMicros) {
  LinkSettings s;
  s.readerLingerMicros = lingerMicros;
  s.mostReadMicros = kLongLinger;
  return s;
}

class TaskReadsHwsim : public ::testing::Test {
 protected:
  explicit TaskReadsHwsim(long lingerMicros = kLongLinger) : own(0, lingering(lingerMicros)) {}

  void SetUp() override {
    root.write("/cluster.txt", kCluster);
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/cluster.txt"));
    ASSERT_TRUE(link.connect(hw->port()));
    ORV_Glob::setSNM(true);
    // Registered, so that hwsim sends this console its asyncs.
    timeval start{};
    ::gettimeofday(&start, nullptr);
    pkt.Registration(start);
    pkt.QueueRequests(0);
    ASSERT_EQ(link.main.GetRequestLoop(), 0);
    ASSERT_NE(reply(pkt), nullptr);
    link.addBpaPort(kSwitchBpa, 1);
    link.addBpaPort(kCecBpa, 3);
    link.addCspPort(kCsp, 3, 1);
    link.start();
    // The registration's async, read by the input thread.
    ASSERT_TRUE(orvtest::waitUntil([] { return MSGtbl::queue(COMM_MSGQ)->MsgReady(); }));
    orvtest::drain(COMM_MSGQ);
  }

  void TearDown() override { link.disconnect(); }

  static std::unique_ptr<MSG> reply(PktLib& p, long seconds = kAnswerWait) {
    MSG* m = nullptr;
    timeval wait{seconds, 0};
    if (p.GetReply(m, &wait) != 0) return nullptr;
    return std::unique_ptr<MSG>(m);
  }

  // One request to the CEC and its good answer. The first exchange is read
  // by the input thread, which then leaves the socket to the waiting task.
  void exchange() {
    pkt.GetPollFreq(kCec);
    pkt.QueueRequests(0);
    auto m = reply(pkt);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->returncode, 0);
  }

  // Until a task has read and given the socket back, free for the next to
  // take. A reply that the input thread reads before the task waits for it
  // hands nothing over, so this may take more than one exchange. With a
  // short linger the input thread takes the socket back soon after: what
  // is seen right after the exchange counts.
  void handOver() {
    Transport::Reader seen = own.WhoReads();
    for (int i = 0; i < 100 && seen != Transport::Reader::None; ++i) {
      exchange();
      seen = own.WhoReads();
    }
    ASSERT_EQ(seen, Transport::Reader::None);
  }

  orvtest::TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  Transport own;  // this test's transport, on its own socket
  orvtest::TransportLink link{own};
  PktLib pkt{ROUTE_MSGQ, own};
};

TEST_F(TaskReadsHwsim, AWaitingTaskReadsItsOwnReplies) {
  handOver();
  // The input thread keeps off the socket now: these were read by the task.
  for (int round = 0; round < 20; ++round) {
    pkt.GetPollFreq(kCec);
    pkt.BPAGetFrame(loc_id_t(), kSwitchBpa);
    pkt.QueueRequests(0);
    for (int i = 0; i < 2; ++i) {
      auto m = reply(pkt);
      ASSERT_NE(m, nullptr) << "round " << round;
      EXPECT_EQ(m->returncode, 0);
    }
    ASSERT_EQ(own.WhoReads(), Transport::Reader::None);
  }
  // The frames' lines are written as when the input thread reads them.
  EXPECT_THAT(daemonEnvironment->log(kCommLog),
              HasSubstr("XferLib::ReceiveMsg has valid reply packet CSP_GETPOLLFREQ"));
}

// While the task waits on a held answer, another task's reply and an async
// arrive: the reading task dispatches both to their own queues.
TEST_F(TaskReadsHwsim, AnotherTasksReplyAndAnAsyncReachTheirQueues) {
  handOver();
  hw->control().fault("delay 1 frame=3 ms=3000");
  pkt.GetPollFreq(kCec);
  pkt.QueueRequests(0);

  std::atomic<bool> otherGood{false}, asyncSeen{false}, taskHeldIt{true};
  std::thread other([&] {
    if (!orvtest::waitUntil([this] { return own.WhoReads() == Transport::Reader::Task; })) return;
    PktLib recov(RECOV_MSGQ, own);
    recov.BPAGetFrame(loc_id_t(), kSwitchBpa);
    recov.QueueRequests(0);
    auto m = reply(recov);
    otherGood = m != nullptr && m->returncode == 0;
    taskHeldIt = taskHeldIt && own.WhoReads() == Transport::Reader::Task;
    hw->control().command("bpaasync 1");
    asyncSeen = orvtest::waitUntil([] { return MSGtbl::queue(COMM_MSGQ)->AsyncReady(); });
    taskHeldIt = taskHeldIt && own.WhoReads() == Transport::Reader::Task;
  });
  auto mine = reply(pkt);
  other.join();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->returncode, 0);
  EXPECT_TRUE(otherGood) << "the other task's reply";
  EXPECT_TRUE(asyncSeen) << "the async on the communication queue";
  EXPECT_TRUE(taskHeldIt) << "the waiting task held the socket throughout";
  auto asyncs = orvtest::drain(COMM_MSGQ);
  ASSERT_EQ(asyncs.size(), 1u);
  EXPECT_EQ(+asyncs[0]->hw.msgtype, AB_STATUSASYNC);
}

// No answer comes: the input thread's time-out pass, run on its timer
// while the task reads, still ends the wait once the request's deadline
// has passed. Its code says the pass answered it (the wait's own bound,
// far longer, would give no message); how soon after the deadline the
// pass comes round is the loaded machine's.
TEST_F(TaskReadsHwsim, AnUnansweredRequestTimesOutWhileTheTaskReads) {
  handOver();
  hw->control().fault("drop 1 frame=3");
  pkt.GetPollFreq(kCec);
  pkt.QueueRequests(0);
  auto m = reply(pkt);
  const TimeVal back = TimeVal::getCurTime();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->returncode, MSG_TIMEDOUT);
  EXPECT_GT(back.sec(), m->life.tv_sec);
}

// The task reads the end of the connection; the input thread starts the
// daemon's exit as when it reads it itself.
TEST_F(TaskReadsHwsim, ALostConnectionReadByATaskEndsTheDaemon) {
  handOver();
  hw->control().fault("close 1 frame=3");
  pkt.GetPollFreq(kCec);
  pkt.QueueRequests(0);
  MSG* m = nullptr;
  timeval wait{40, 0};
  // The request is dropped by the exit: the wait ends with its time-out.
  EXPECT_NE(pkt.GetReply(m, &wait), 0);
  delete m;
  ASSERT_TRUE(daemonEnvironment->waitForLog(
      kCommLog, "INPUT_TASK: lost the connection to the Hardware Server, shutting down the orv daemon"));
  const std::string log = daemonEnvironment->log(kCommLog);
  const auto closed = log.find("XferLib::ReceiveMsg - Hardware Server's socket closed.");
  const auto lost = log.find("INPUT_TASK: lost the connection to the Hardware Server");
  const auto exitLine = log.find("An ORV Exit message from qid 7 is shutting down the orv daemon.");
  ASSERT_NE(exitLine, std::string::npos) << "the input task starts the exit";
  EXPECT_LT(closed, lost);
  EXPECT_LT(lost, exitLine);
  EXPECT_EQ(orvtest::countOf(log, "XferLib::ReceiveMsg - Hardware Server's socket closed."), 1);
  EXPECT_FALSE(own.TakeReading()) << "nobody reads a lost link";
}

// The input thread takes the socket back once no task has read for a
// short linger.
class TaskReadsHwsimShortLinger : public TaskReadsHwsim {
 protected:
  TaskReadsHwsimShortLinger() : TaskReadsHwsim(50 * 1000) {}
};

// Once no task has read for the linger, the input thread holds the socket
// again and reads what comes unasked.
TEST_F(TaskReadsHwsimShortLinger, TheInputThreadTakesTheSocketBackWhenTasksStopReading) {
  handOver();
  ASSERT_TRUE(orvtest::waitUntil([this] { return own.WhoReads() == Transport::Reader::Input; }));
  hw->control().command("bpaasync 1");
  ASSERT_TRUE(orvtest::waitUntil([] { return MSGtbl::queue(COMM_MSGQ)->AsyncReady(); }));
  EXPECT_EQ(own.WhoReads(), Transport::Reader::Input);
  // And a task that waits again is handed the socket.
  handOver();
}

// A task that only looks at its queue, again and again, never reads: the
// input thread takes the socket back all the same and delivers its reply.
TEST_F(TaskReadsHwsimShortLinger, ATaskThatOnlyLooksAtItsQueueLeavesTheSocketToTheInputThread) {
  handOver();
  pkt.GetPollFreq(kCec);
  pkt.QueueRequests(0);
  // Without a pause between the looks, as such a loop would make them.
  std::unique_ptr<MSG> got;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!got && std::chrono::steady_clock::now() < bound) got = reply(pkt, 0);
  ASSERT_NE(got, nullptr) << "the reply was never read";
  EXPECT_EQ(got->returncode, 0);
  EXPECT_EQ(own.WhoReads(), Transport::Reader::Input);
}

}  // namespace
