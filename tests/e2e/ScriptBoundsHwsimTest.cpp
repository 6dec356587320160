// Scripts that would stop the daemon's tasks or run without end: a script
// posts the exit message to every queue but the input task's, so SIGINT
// still ends the daemon; nothing a script posts reaches the transport's
// queues; a post waits while its queue is full and gives up on a queue
// nothing drains; and a script whose commands never wait ends when the daemon shuts down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "HwsimControl.h"
#include "OrvdProcess.h"
#include "TestSupport.h"

namespace {

using orvtest::HwsimProcess;
using orvtest::OrvdProcess;
using orvtest::TempRoot;

constexpr std::chrono::seconds kGenerous{60};

std::string output(const TempRoot& root) { return orvtest::readFile(root.path("/orvtest.out")); }

bool finished(const TempRoot& root) {
  return orvtest::waitForLog(root, orvtest::kCommLog, ">>> PktTbl finished command execution <<<", 1, kGenerous);
}

// The exit message posted by QUEUE to each queue: it goes wherever it
// leaves the daemon able to stop; on the output queue it ends the output
// loop and with it the daemon. Only the input queue takes no post: its
// task is the one that turns SIGINT into the shutdown. After every other
// post SIGINT (or the post itself) ends the daemon with its exit lines.
TEST(ScriptBounds, TheExitMessageIsPostedToEveryQueueButTheInputQueue) {
  struct Case {
    int qid;
    bool posted;
    bool endsTheDaemon;  // the post itself shuts the daemon down
  };
  TempRoot hwRoot;
  HwsimProcess hw(hwRoot);
  for (const Case& c : {Case{0, true, true}, Case{1, true, false}, Case{2, true, false}, Case{3, true, false},
                        Case{4, true, false}, Case{5, true, false}, Case{6, true, false}, Case{7, false, false},
                        Case{8, true, false}}) {
    SCOPED_TRACE("queue " + std::to_string(c.qid));
    TempRoot root;
    orvtest::writeFile(root.path("/orvtest.in"), "QUEUE " + std::to_string(c.qid) + " a8\nSTOP\n");
    OrvdProcess orvd(root, hw.port(), {.args = {"-c"}});
    ASSERT_TRUE(finished(root)) << orvtest::logOf(root, orvtest::kCommLog);
    const std::string out = output(root);
    EXPECT_EQ(orvtest::countOf(out, "ReQueue q#" + std::to_string(c.qid) + " msgtype 168\n"), c.posted ? 1 : 0) << out;
    EXPECT_EQ(orvtest::countOf(out, "QUEUE cannot post"), c.posted ? 0 : 1) << out;
    if (c.endsTheDaemon) {
      EXPECT_EQ(orvd.wait(std::chrono::seconds(20)), 0) << orvtest::logOf(root, orvtest::kCommLog);
    }
    EXPECT_EQ(orvd.stop(std::chrono::seconds(20)), 0) << orvtest::logOf(root, orvtest::kCommLog);
    const std::string comm = orvtest::logOf(root, orvtest::kCommLog);
    EXPECT_THAT(comm, ::testing::HasSubstr("ORV_Comm sending QV_ORVEXIT to all tasks."));
    EXPECT_THAT(comm, ::testing::HasSubstr("main thread exit with good status - return 0;"));
  }
}

// The transport's own queues take nothing from a script: a post to the
// input queue (the requests in flight) would hold frame and cage (0, 0),
// where the exit message goes, and be sent as a request at its deadline; a
// post to the output queue would be sent at once. However long the script
// goes on posting, SIGINT ends the daemon, and hwsim never sees a frame
// the daemon did not build as a request (major 0).
TEST(ScriptBounds, PostsToTheTransportsQueuesAreRefusedAndSigintEndsTheDaemon) {
  struct Case {
    const char* script;
    const char* refusal;
  };
  const char* const inFlight = "QUEUE cannot post to queue 7, which holds the requests in flight; nothing posted\n";
  for (const Case& c :
       {Case{"LOOP ffffffff\nQUEUE 7 0\n", inFlight}, Case{"LOOP ffffffff\nQUEUE 7 b8\n", inFlight},
        Case{"LOOP ffffffff\nQUEUE 0 5\n",
             "QUEUE cannot post to queue 0, whose messages go to the hardware server; nothing posted\n"}}) {
    SCOPED_TRACE(c.script);
    TempRoot root;
    orvtest::writeFile(root.path("/orvtest.in"), c.script);
    HwsimProcess hw(root);
    OrvdProcess orvd(root, hw.port(), {.args = {"-c"}});
    ASSERT_TRUE(orvtest::waitUntil(
        [&] { return orvtest::countOf(output(root), "QUEUE cannot post") + orvtest::countOf(output(root), "ReQueue q#") >= 50; },
        kGenerous))
        << orvtest::logOf(root, orvtest::kCommLog);
    EXPECT_EQ(orvd.stop(std::chrono::seconds(20)), 0) << orvtest::logOf(root, orvtest::kCommLog);
    const std::string out = output(root);
    EXPECT_GE(orvtest::countOf(out, c.refusal), 50);
    EXPECT_EQ(orvtest::countOf(out, "ReQueue q#"), 0);
    EXPECT_THAT(orvtest::logOf(root, orvtest::kCommLog), ::testing::HasSubstr("main thread exit with good status"));
    EXPECT_TRUE(hw.control().requests({.major = 0}).empty());
  }
}

// The system task's own queue is not read while its script runs: the
// posts stop at the bound, and the script with them. Afterwards the system
// task takes what was posted.
TEST(ScriptBounds, PostsToAQueueNothingDrainsStopAtTheBound) {
  TempRoot root;
  orvtest::writeFile(root.path("/orvtest.in"), "LOOP ffffffff\nQUEUE 6 5\n");
  HwsimProcess hw(root);
  OrvdProcess orvd(root, hw.port(), {.args = {"-c"}});
  ASSERT_TRUE(finished(root)) << orvtest::countOf(output(root), "\n");
  const std::string out = output(root);
  EXPECT_EQ(orvtest::countOf(out, "ReQueue q#6 msgtype 5\n"), 1001);
  EXPECT_EQ(orvtest::countOf(out, "SYS_TASK: queue 6 holds 1001 messages and does not drain; nothing posted, the "
                                  "script stops\n"),
            1);
  EXPECT_EQ(orvtest::countOf(out, "SYS_TASK: PktTbl will stop running command and close orvtest.in\n"), 1);
  EXPECT_EQ(orvd.stop(std::chrono::seconds(20)), 0) << orvtest::logOf(root, orvtest::kCommLog);
}

// Scripts that never wait for a reply: endless sleeps, endless injected
// attentions. SIGINT ends the daemon, and the shutdown ends the script:
// its exit line, its stop line and its finished line are written, and no
// task thread is left behind.
TEST(ScriptBounds, AScriptThatNeverWaitsEndsWhenTheDaemonShutsDown) {
  struct Case {
    const char* script;
    const char* line;  // what each repetition writes
  };
  for (const Case& c : {Case{"LOOP ffffffff\nSLEEP 1\n", "Sleep 1seconds\n"},
                        Case{"SET 1 1\nLOOP ffffffff\nSWATTN 1 2 3 4\n", "SwAttn chip1fecr2 reg # 3:4\n"}}) {
    SCOPED_TRACE(c.script);
    TempRoot root;
    orvtest::writeFile(root.path("/orvtest.in"), c.script);
    HwsimProcess hw(root);
    OrvdProcess orvd(root, hw.port(), {.args = {"-c"}});
    ASSERT_TRUE(orvtest::waitUntil([&] { return orvtest::countOf(output(root), c.line) >= 50; }, kGenerous))
        << orvtest::logOf(root, orvtest::kCommLog);
    EXPECT_EQ(orvd.stop(std::chrono::seconds(20)), 0) << orvtest::logOf(root, orvtest::kCommLog);
    const std::string out = output(root);
    EXPECT_EQ(orvtest::countOf(out, "SYS_TASK: Received an EXIT message, PKTTBL will exit.\n"), 1) << out.size();
    EXPECT_EQ(orvtest::countOf(out, ">>> PktTbl finished command execution <<<\n"), 1);
    EXPECT_EQ(orvtest::countOf(orvtest::logOf(root, orvtest::kCommLog), "task threads have not ended"), 0) << orvtest::logOf(root, orvtest::kCommLog);
  }
}

}  // namespace
