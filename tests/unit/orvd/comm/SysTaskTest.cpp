// The system thread as the other tasks meet it: it serves SYS_MSGQ in
// order, refuses other consoles' broadcasts, says once an hour that it is
// idle and ends on the exit message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "MSG.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "ProcessTransport.h"
#include "QelEnv.h"
#include "Sys_Task.h"
#include "DaemonEnvironment.h"
#include "TestSupport.h"

using ::testing::HasSubstr;

namespace {

// An hour lasts a tenth of a second.
const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("orvdtask", "36000");

std::string log() { return orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Comm.log")); }

MSG* message(std::uint8_t type, std::uint8_t major, std::uint32_t ip) {
  auto* m = new Orv_MSG;
  m->hw.msgtype = type;
  m->hw.major = major;
  m->hw.ip = ip;
  m->hw.id = SYS_MSGQ;
  return m;
}

TEST(SysTask, ServesItsQueueInOrderAndEndsOnTheExitMessage) {
  ORV_Glob::myip = 0x7f000001;
  const std::uint32_t other = 0x0a000002;
  // Queued before the thread runs, as with -c: a dump, two scripts, another
  // console's CSP broadcast, this console's own reply of the same major code
  // and a type the task does not serve.
  for (MSG* m : {message(QV_SYS_DUMPSTATE, 0, 0), message(QV_SYS_SCRIPT, 0, 0), message(QV_SYS_SCRIPT, 0, 0),
                 message(QV_SYS_SCRIPT, 0x40, other), message(QV_SYS_LOCKQ, 0x40, ORV_Glob::myip),
                 message(QV_CHANGETOSNM, 0, 0)})
    ASSERT_EQ(MSGtbl::PutMsg(SYS_MSGQ, m), 0);

  // Never destroyed: the detached thread may still be ending at exit.
  static Sys_Task* sys = new Sys_Task(orvtest::processTransport());
  ASSERT_EQ(sys->open(nullptr), 0);
  ASSERT_TRUE(orvtest::waitUntil([] { return orvtest::countOf(log(), "SYS_TASK: No messages in the past hour.") >= 2; }))
      << log();

  std::string lines = log();
  EXPECT_EQ(orvtest::countOf(lines, "SYS_TASK got an incoming packet"), 6);
  EXPECT_EQ(orvtest::countOf(lines, "void Sys_Task::handle_script (MSG *)"), 2);
  EXPECT_EQ(orvtest::countOf(lines, "SYS_TASK: System Component rejects all broadcasts"), 1);
  EXPECT_EQ(orvtest::countOf(lines, "void Sys_Task::handle_lockQ (MSG *)"), 1);
  EXPECT_EQ(orvtest::countOf(lines, "SYS_TASK got an unexpected incoming packet"), 1);
  auto at = [&](const std::string& what) { return lines.find(what); };
  EXPECT_LT(at("void Sys_Task::handle_dump (MSG *)"), at("void Sys_Task::handle_script (MSG *)"));
  EXPECT_LT(at("rejects all broadcasts"), at("void Sys_Task::handle_lockQ (MSG *)"));

  auto* exitMsg = new MSG;
  exitMsg->hw.msgtype = QV_ORVEXIT;
  exitMsg->hw.id = SYS_MSGQ;
  ASSERT_EQ(MSGtbl::PutMsg(SYS_MSGQ, exitMsg), 0);
  ASSERT_TRUE(orvtest::waitUntil([] { return ORV_Task::RunningThreads() == 0; }));
  EXPECT_THAT(log(), HasSubstr("SYS_TASK: Received an EXIT message."));
}

}  // namespace
