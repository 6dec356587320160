// The shutdown's wait for the task threads: it ends when the last thread
// ends, not when its bound runs out, and says how many still run when the
// bound passes first.
#include <gtest/gtest.h>

#include <chrono>

#include "MSG.h"
#include "MSGQ.h"
#include "ORV_Task.h"
#include "ProcessTransport.h"
#include "TestSupport.h"

namespace {

// A task that serves its queue until the exit message.
class IdleTask : public ORV_Task {
 public:
  explicit IdleTask(int qid) : ORV_Task(qid, orvtest::processTransport()) {}
  int svc() override {
    Running running;
    return serveUntilExit("IDLE_TASK");
  }
};

void sendExit(int qid) {
  auto* m = new MSG;
  m->hw.msgtype = QV_ORVEXIT;
  m->hw.id = static_cast<std::uint8_t>(qid);
  ASSERT_EQ(MSGtbl::PutMsg(qid, m), 0);
}

TEST(TaskThreads, TheExitWaitEndsWithTheLastThreadAndCountsThoseLeftAtItsBound) {
  ASSERT_TRUE(orvtest::waitUntil([] { return ORV_Task::RunningThreads() == 0; }));
  // Never destroyed: a detached thread may still be ending at exit.
  static IdleTask* first = new IdleTask(INIT_MSGQ);
  static IdleTask* second = new IdleTask(ROUTE_MSGQ);
  ASSERT_EQ(first->open(nullptr), 0);
  ASSERT_EQ(second->open(nullptr), 0);

  // An hour is a tenth of a second here.
  sendExit(INIT_MSGQ);
  EXPECT_EQ(ORV_Task::WaitForThreads(std::chrono::hours(1)), 1) << "the second task has no exit message";

  // A bound of over a year (about 17 minutes here): only the threads'
  // end can close the wait within the test's time.
  sendExit(ROUTE_MSGQ);
  EXPECT_EQ(ORV_Task::WaitForThreads(std::chrono::hours(10000)), 0);
  EXPECT_EQ(ORV_Task::RunningThreads(), 0);
  EXPECT_EQ(ORV_Task::WaitForThreads(std::chrono::hours(10000)), 0) << "nothing to wait for";
}

}  // namespace
