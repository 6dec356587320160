// The running daemon against frames a broken or hostile hardware server may
// send, injected raw through hwsim's control port: an internal message type
// or the input queue named by another console's reply, a header whose
// payload never comes, bytes without the start marker between two frames,
// and a few thousand seeded random frames. After each the daemon still
// follows port changes (where the stream allows it), sits idle, and ends
// with status 0 on SIGINT.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HwsimControl.h"
#include "OrvdProcess.h"
#include "TestSupport.h"

namespace {

using orvtest::HwsimControl;
using orvtest::HwsimProcess;
using orvtest::TempRoot;
using ::testing::HasSubstr;
using ::testing::Not;
using RawFrame = HwsimControl::RawFrame;
using Bytes = std::vector<std::uint8_t>;

// Frame 1: a BPA and a switch board; frame 2: its BPA and one CEC.
const char* const kCluster = R"(frame 1 bpa 0x101 level 0x00020001
fru 1 1 0x90 type 0x46 level 0x00030001
switch 1 1 nsb
frame 2 bpa 0x103 level 0x00001234
cec 2 5 csp 0x201 mtms "ZX00-A02*0000001" name "cec-2-5" present 0x01 functional 0x01
)";

constexpr std::uint32_t kOtherConsole = 0x0a090909;  // 10.9.9.9
constexpr std::uint8_t kExit = 168;                  // QV_ORVEXIT
constexpr std::uint8_t kBpaStatus = 20;              // BPA_GETBPASTATUS
constexpr std::uint8_t kCspDown = 0x75;              // 'u' async
constexpr std::uint8_t kBpaDown = 0x73;              // 's' async

// The tasks that log the exit message they read; the init task's loop
// records it in the init log, the route and recovery tasks in their own
// logs, the external-interface and diagnostics tasks' are seen in their
// packet libraries' lines.
const char* const kTasks[] = {"COMM_TASK", "SYS_TASK"};

using orvtest::countOf;
using orvtest::kCommLog;
using orvtest::kHwFile;
using orvtest::kInitLog;
using orvtest::kRouteLog;
using orvtest::OrvdProcess;

// A port-state async as hwsim sends it, for a port of the cluster.
RawFrame portAsync(std::uint8_t minor, std::uint32_t vport, unsigned frame, unsigned cage) {
  RawFrame f;
  f.major = 0xA0;
  f.minor = minor;
  f.vport = vport;
  f.loc = (frame << 12) | (cage << 4);
  return f;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class BadFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/bad.cluster", kCluster);
    hw = std::make_unique<HwsimProcess>(root, root.path("/bad.cluster"));
    orvd = std::make_unique<OrvdProcess>(root, hw->port(), orvtest::OrvdOptions{.scale = "20"});
    ASSERT_TRUE(orvd->waitForLog(kCommLog, "COMM_TASK: Now handling communication layer asyncs.")) << orvd->log(kCommLog);
    ASSERT_TRUE(orvd->waitForLog(kCommLog, "SYS Reactor - Input Handler registered")) << orvd->log(kCommLog);
    // The bring-up goes first: once it is done and the link is quiet, the
    // frames a test injects are the only traffic (a frame cut short would
    // otherwise take its rest from the bring-up's replies).
    ASSERT_TRUE(orvd->waitForLog(kInitLog, orvtest::kOperational, 1, std::chrono::seconds(30))) << orvd->log(kInitLog);
    ASSERT_EQ(countOf(orvd->log(kInitLog), orvtest::kOperational), 1) << orvd->log(kInitLog);
    ASSERT_TRUE(linkIsQuiet());
  }
  void TearDown() override {
    if (orvd) {
      orvd->stop();
      EXPECT_THAT(orvd->err(), Not(HasSubstr("Sanitizer")));
      EXPECT_THAT(orvd->err(), Not(HasSubstr("runtime error")));
    }
  }

  // No frame arrives at hwsim for 300 ms.
  bool linkIsQuiet() {
    return orvtest::waitUntil(
        [&] {
          const std::size_t before = ctl().record().size();
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return ctl().record().size() == before;
        },
        std::chrono::seconds(30));
  }
  HwsimControl& ctl() { return hw->control(); }

  // Waiting costs next to nothing: a thread spinning (a busy loop, a
  // request expired and put back for ever) would burn the whole second.
  void expectIdle() {
    const long before = orvtest::cpuTicks(orvd->pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = orvtest::cpuTicks(orvd->pid());
    ASSERT_GE(before, 0);
    EXPECT_LT(after - before, ::sysconf(_SC_CLK_TCK) / 4) << "the daemon is busy while it should wait";
  }

  // The BPA of frame 1 going down and up again shows in the hardware file.
  void expectFollowsPortChanges() {
    const int down = countOf(orvd->log(kHwFile), "BPA 101 went DOWN");
    const int up = countOf(orvd->log(kHwFile), "BPA 101 came UP");
    ctl().setPort(0x101, false);
    EXPECT_TRUE(orvd->waitForLog(kHwFile, "BPA 101 went DOWN", down + 1)) << orvd->log(kHwFile);
    ctl().setPort(0x101, true);
    EXPECT_TRUE(orvd->waitForLog(kHwFile, "BPA 101 came UP", up + 1)) << orvd->log(kHwFile);
  }

  // SIGINT ends it with status 0 and every task read its exit message.
  void expectCleanEndOnSigint() {
    ASSERT_EQ(orvd->stop(std::chrono::seconds(60)), 0) << orvd->log(kCommLog);
    const std::string l = orvd->log(kCommLog);
    EXPECT_THAT(l, HasSubstr("main thread exit with good status - return 0;"));
    for (const char* task : kTasks)
      EXPECT_EQ(countOf(l, std::string(task) + ": Received an EXIT message."), 1) << task;
    EXPECT_EQ(countOf(l, "int PktLib::GetMsg (MSG *&, timeval *) QV_ORVEXIT for EXT_MSGQ"), 1);
    EXPECT_EQ(countOf(l, " QV_ORVEXIT for DIAGS_MSGQ"), 1);
    EXPECT_EQ(countOf(orvd->log(kInitLog), "ORV_Init: QV_ORVEXIT async msg received"), 1) << orvd->log(kInitLog);
    EXPECT_EQ(countOf(orvd->log(kRouteLog), "OrvExit - Processing QV_ORVEXIT"), 1) << orvd->log(kRouteLog);
    const std::string recov = orvd->log(orvtest::kRecovLog);
    EXPECT_EQ(countOf(recov, "ORV_Recovery Exiting Now."), 1) << recov;
    EXPECT_THAT(l, HasSubstr("INPUT_TASK: SYS_Reactor shutdown"));
  }

  std::uint32_t myIp() const {
    in_addr a{};
    ::inet_pton(AF_INET, hw->address().c_str(), &a);
    return ntohl(a.s_addr);
  }

  TempRoot root;
  std::unique_ptr<HwsimProcess> hw;
  std::unique_ptr<OrvdProcess> orvd;
};

// The external-interface, input and communication tasks' queues.
class ExitFromTheWire : public BadFrames, public ::testing::WithParamInterface<int> {};

TEST_P(ExitFromTheWire, AnExitTypeInAnotherConsolesReplyStopsNoTask) {
  RawFrame f;
  f.major = 0x40;
  f.minor = 0x58;
  f.ip = kOtherConsole;
  f.msgtype = kExit;
  f.id = static_cast<std::uint8_t>(GetParam());
  f.payload = Bytes(16, 0);
  ctl().injectRaw(f.bytes());
  // The input queue is refused for its id, the others for the type.
  ASSERT_TRUE(orvd->waitForLog(kCommLog, GetParam() == 7
                           ? "NewBroadcast: packet destined to OUTPUT or unknown MSGQ received - no message made!"
                           : "NewBroadcast: Unknown Broadcast received - no message made!"))
      << orvd->log(kCommLog);
  expectFollowsPortChanges();
  EXPECT_THAT(orvd->log(kCommLog), Not(HasSubstr("Received an EXIT message.")));
  EXPECT_THAT(orvd->log(kCommLog), Not(HasSubstr("INPUT_TASK: received EXIT message")));
  expectIdle();
  expectCleanEndOnSigint();
}

INSTANTIATE_TEST_SUITE_P(Queues, ExitFromTheWire, ::testing::Values(5, 7, 8));

TEST_F(BadFrames, AReplyOfAnotherConsoleForTheInputQueueIsRefused) {
  RawFrame f;
  f.major = 0x80;
  f.minor = 0x55;
  f.ip = kOtherConsole;
  f.seqnum = 9;
  f.msgtype = kBpaStatus;
  f.id = 7;  // INPUT_MSGQ: this console's requests in flight
  f.payload = Bytes(12, 0);
  ctl().injectRaw(f.bytes());
  ASSERT_TRUE(orvd->waitForLog(kCommLog, "NewBroadcast: packet destined to OUTPUT or unknown MSGQ received - no message made!"))
      << orvd->log(kCommLog);
  expectIdle();
  expectFollowsPortChanges();
  EXPECT_THAT(orvd->log(kCommLog), Not(HasSubstr("XferLib::PurgeTimeouts Timed out MSG# 9")));
  expectCleanEndOnSigint();
}

TEST_F(BadFrames, AHeaderWhosePayloadNeverComesLeavesItIdleAndStoppable) {
  RawFrame f = portAsync(kCspDown, 0x201, 2, 5);
  f.length = 100;  // and not one payload byte follows
  ctl().injectRaw(f.bytes());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  expectIdle();
  EXPECT_THAT(orvd->log(kHwFile), Not(HasSubstr("CSP 201 went DOWN")));
  expectCleanEndOnSigint();
}

TEST_F(BadFrames, AFrameWhoseRestComesLaterIsReadWhole) {
  RawFrame f = portAsync(kCspDown, 0x201, 2, 5);
  f.payload = Bytes(100, 0x5a);
  const Bytes frame = f.bytes();
  ctl().injectRaw(Bytes(frame.begin(), frame.begin() + 40));  // the header and 10 payload bytes
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_THAT(orvd->log(kHwFile), Not(HasSubstr("CSP 201 went DOWN")));
  expectIdle();
  ctl().injectRaw(Bytes(frame.begin() + 40, frame.end()));
  EXPECT_TRUE(orvd->waitForLog(kHwFile, "CSP 201 went DOWN")) << orvd->log(kHwFile) << orvd->log(kCommLog);
  expectFollowsPortChanges();
  expectCleanEndOnSigint();
}

TEST_F(BadFrames, BytesWithoutTheStartMarkerBetweenTwoFramesAreSkipped) {
  // Junk holding parts of a marker, and ending in a marker byte.
  const Bytes junk = {0x00, 0x11, 0xab, 0xab, 0x22, 0xab, 0xab, 0xab, 0x33, 0x44, 0xab};
  ctl().injectRaw(portAsync(kCspDown, 0x201, 2, 5).bytes() + junk + portAsync(kBpaDown, 0x103, 2, 0).bytes());
  EXPECT_TRUE(orvd->waitForLog(kHwFile, "CSP 201 went DOWN")) << orvd->log(kHwFile);
  EXPECT_TRUE(orvd->waitForLog(kHwFile, "BPA 103 went DOWN")) << orvd->log(kHwFile) << orvd->log(kCommLog);
  // The daemon log is written in the background: its lines may come a
  // moment after the asyncs' effects.
  const std::string skipped =
      "XferLib::ReceiveMsg - " + std::to_string(junk.size()) + " bytes skipped to the next start marker";
  const std::string refused = "header without the start marker ABABABAB from the Hardware Server refused";
  EXPECT_TRUE(orvd->waitForLog(kCommLog, skipped, 1, std::chrono::seconds(10)) &&
              orvd->waitForLog(kCommLog, refused, 1, std::chrono::seconds(10)))
      << orvd->log(kCommLog);
  const std::string l = orvd->log(kCommLog);
  EXPECT_EQ(countOf(l, refused), 1);
  expectFollowsPortChanges();
  expectIdle();
  expectCleanEndOnSigint();
}

// A switch-board async that comes from the CEC's service-processor port
// (frame 2, cage 5 hold a CEC, not a switch board) is logged and dropped;
// the init task goes on and the daemon with it.
class SwitchAsyncOnACecPort : public BadFrames, public ::testing::WithParamInterface<char> {};

TEST_P(SwitchAsyncOnACecPort, IsDroppedAndTheDaemonGoesOn) {
  const char letter = GetParam();
  Bytes payload{0x7A, 1, static_cast<std::uint8_t>(letter), 5, 0, 2, 0, 1};  // BPC prefix, cage, frame, seqno
  payload.resize(payload.size() + 8, 0);                                    // time of day
  Bytes event(letter == 'P' ? 8 : letter == 'L' ? 16 : 32, 0);
  if (letter == 'P') event = {0x01, 0x00, 0, 0, 0, 2, 0, 2};  // powered, interface level 2
  payload.insert(payload.end(), event.begin(), event.end());
  ctl().injectAsync(0x201, 0x71, payload);
  ASSERT_TRUE(orvd->waitForLog(kInitLog, "which holds no switch board", 1, std::chrono::seconds(60))) << orvd->log(kInitLog);
  ASSERT_EQ(countOf(orvd->log(kInitLog), "which holds no switch board"), 1) << orvd->log(kInitLog);
  ASSERT_TRUE(orvd->running()) << orvd->log(kCommLog);
  expectFollowsPortChanges();
  EXPECT_TRUE(orvd->running()) << orvd->log(kCommLog);
  EXPECT_THAT(orvd->log(kInitLog), Not(HasSubstr("setStatus rc")));
  expectCleanEndOnSigint();
}

INSTANTIATE_TEST_SUITE_P(Letters, SwitchAsyncOnACecPort, ::testing::Values('P', 'L', 'R'));

// A regression guard: seeded random and mutated frames through the real
// link. Whatever they do to the tasks, the daemon stays up and in step.
TEST_F(BadFrames, SeededRandomFramesLeaveItWorking) {
  std::mt19937 rng(19);
  auto pick = [&](std::uint32_t n) { return rng() % n; };
  const std::uint8_t majors[] = {0x10, 0x20, 0x40, 0x80, 0xA0, 0xB0};
  const std::uint8_t asyncs[] = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x20};
  // Never the BPA of frame 1: its port changes are the check at the end.
  const std::uint32_t ports[] = {0x103, 0x201, 0x0, 0x7777};
  const std::uint32_t ips[] = {myIp(), kOtherConsole, 0};
  Bytes stream;
  constexpr int kFrames = 3000;
  for (int i = 0; i < kFrames; ++i) {
    RawFrame f;
    f.major = pick(8) < 6 ? majors[pick(6)] : static_cast<std::uint8_t>(rng());
    f.minor = f.major == 0xA0 && pick(4) != 0 ? asyncs[pick(8)] : static_cast<std::uint8_t>(rng());
    f.vport = pick(4) != 0 ? ports[pick(4)] : rng();
    f.seqnum = pick(64);
    f.loc = rng();
    f.ip = pick(4) != 0 ? ips[pick(3)] : rng();
    f.msgtype = pick(4) == 0 ? kExit : static_cast<std::uint8_t>(rng());
    f.id = static_cast<std::uint8_t>(pick(10));
    f.payload.resize(pick(16) == 0 ? pick(1500) : pick(64));
    for (auto& b : f.payload) b = static_cast<std::uint8_t>(rng());
    if (f.major == 0xA0 && (f.minor == 0x72 || f.minor == 0x73) && f.vport == 0x101) f.vport = 0x103;
    Bytes b = f.bytes();
    switch (pick(16)) {
      case 0: b[pick(30)] = static_cast<std::uint8_t>(rng()); break;    // a header byte changed
      case 1: b.resize(30 + pick(static_cast<std::uint32_t>(b.size() - 29))); break;  // cut short
      case 2: b.insert(b.begin(), pick(8) + 1, static_cast<std::uint8_t>(rng())); break;  // junk before
      default: break;
    }
    stream.insert(stream.end(), b.begin(), b.end());
  }
  const auto start = std::chrono::steady_clock::now();
  ctl().injectRaw(stream);
  // Whatever frame the stream ended in: zeros complete the longest payload
  // a header can promise, and then there is nothing but junk to skip.
  ctl().injectRaw(Bytes(65536 + 64, 0));
  ASSERT_TRUE(orvd->running()) << orvd->log(kCommLog);
  expectFollowsPortChanges();
  // Most frames were read and handled one by one, the rest skipped.
  const std::string l = orvd->log(kCommLog);
  EXPECT_GT(countOf(l, "Packet Received ===="), kFrames / 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  expectIdle();
  expectCleanEndOnSigint();
}

}  // namespace
