// The reply wait over the real SYS_MSGQ, with a stand-in for the hardware
// server: it takes the request off its transport's output queue, numbers
// it as the main thread would, and posts what the test wants before and as
// the reply.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CSP_MSG.h"
#include "Command.h"
#include "DaemonEnvironment.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "Mutex.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "PktTbl.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "ScriptRunner.h"
#include "ScriptState.h"
#include "TestSupport.h"
#include "ScriptTransport.h"

namespace {


constexpr std::uint32_t kMe = 0x7f000001;
constexpr std::uint32_t kOther = 0x0a000002;

// Builds a time-of-day request and waits for its reply; writes "got N"
// with the reply's return code.
class TodCmd : public Command {
 public:
  using Command::Command;
  // A failed wait is passed on as -1, which ends the script. A reply with a nonzero return code is
  // no such failure: it still reaches the "got" line, and from there it is this command's to
  // delete.
  int execute(std::vector<int>) override {
    loc_id_t loc;
    loc.setFrame(3).setUid(1);
    pkt.GetCECTOD(loc);
    MSG* reply = nullptr;
    if (validate(reply, CSP_GETCECTOD) == -1) return -1;
    out() << "got " << reply->returncode << '\n';
    delete reply;
    return 0;
  }
};

MSG* internal(std::uint8_t type) {
  auto* m = new Orv_MSG;
  m->hw.msgtype = type;
  m->hw.id = SYS_MSGQ;
  return m;
}

// A reply of `type` carrying this request's header with `seq` and `ip`.
MSG* reply(const MSG& request, std::uint8_t type, std::uint32_t seq, std::uint32_t ip, int rc = 0) {
  auto* m = new CSP_MSG;
  m->hw = request.hw;
  m->hw.msgtype = type;
  m->hw.seqnum = seq;
  m->hw.ip = ip;
  m->hw.major = 0x40;
  m->returncode = rc;
  return m;
}

std::string runWith(orvtest::ScriptTransport& hw, ScriptState& state, const std::string& script,
                    std::vector<std::unique_ptr<MSG>>* aside) {
  orvtest::writeFile(qel::qelPath(PktTbl::Testfile), script);
  orvtest::RecordingTables tables;
  PktTbl tbl(state, tables, hw.link);
  tbl.AddFunc("TOD", new TodCmd(tbl));
  tbl.RunTest();
  // Taken while the table still exists, since it holds these messages until then. Tests that pass
  // null do not look at them.
  if (aside) *aside = tbl.TakeSetAside();
  return orvtest::readFile(qel::qelPath(PktTbl::Outfile));
}

class ScriptReplyWait : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_Glob::myip = kMe;
    orvtest::drain(SYS_MSGQ);
  }
  void TearDown() override { orvtest::drain(SYS_MSGQ); }
  // Built anew with the fixture for each test, so no loop count or location carries over.
  ScriptState state;
};

TEST_F(ScriptReplyWait, StraysAreSetAsideInOrderAndTheReplyIsTaken) {
  orvtest::ScriptTransport t([](const MSG& rq, std::uint32_t seq) {
    // Two messages of other types, then three of the awaited type. Only the last has both the
    // request's number and this console's address, so the wait has to check more than the type.
    return std::vector<MSG*>{internal(QV_SYS_SCRIPT), internal(QV_SYS_DUMPSTATE),
                             reply(rq, CSP_GETCECTOD, seq + 100, kOther),  // another console's copy
                             reply(rq, CSP_GETCECTOD, seq - 1, kMe),       // an older request's reply
                             reply(rq, CSP_GETCECTOD, seq, kMe, 5)};
  });
  std::vector<std::unique_ptr<MSG>> aside;
  std::string out = runWith(t, state, "TOD\nTOD\n", &aside);
  EXPECT_EQ(orvtest::countOf(out, "SYS_TASK: Received an error returncode = 5\n"), 2) << out;
  EXPECT_EQ(orvtest::countOf(out, "got 5\n"), 2);
  // Two TOD lines with four strays each: 2 * 4 = 8, in posting order, so the type pattern repeats
  // every four entries.
  ASSERT_EQ(aside.size(), 8u);
  const std::uint8_t types[] = {QV_SYS_SCRIPT, QV_SYS_DUMPSTATE, CSP_GETCECTOD, CSP_GETCECTOD};
  for (std::size_t i = 0; i < aside.size(); ++i) EXPECT_EQ(aside[i]->hw.msgtype, types[i % 4]) << i;
  const std::uint32_t copyFrom = aside[2]->hw.ip, olderFrom = aside[3]->hw.ip;  // packed fields
  EXPECT_EQ(copyFrom, kOther);
  EXPECT_EQ(olderFrom, kMe);
}

TEST_F(ScriptReplyWait, TheRunnerPutsWhatWasSetAsideBackAheadOfLaterMessages) {
  MSGtbl::PutMsg(SYS_MSGQ, internal(QV_SYS_LOCKQ));  // arrived after them
  std::vector<std::unique_ptr<MSG>> aside;
  aside.emplace_back(internal(QV_SYS_SCRIPT));
  aside.emplace_back(internal(QV_SYS_DUMPSTATE));
  // Appending would leave QV_SYS_LOCKQ first, and pushing the two to the front one by one in list
  // order would swap them. The order checked below rules out both.
  ScriptRunner::restore(std::move(aside));
  auto left = orvtest::drain(SYS_MSGQ);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0]->hw.msgtype, QV_SYS_SCRIPT);
  EXPECT_EQ(left[1]->hw.msgtype, QV_SYS_DUMPSTATE);
  EXPECT_EQ(left[2]->hw.msgtype, QV_SYS_LOCKQ);
}

TEST_F(ScriptReplyWait, AnotherTypeAnsweringTheRequestStopsTheScriptWithoutShutdown) {
  // Number and address match the request and only the type differs, so this is taken as a wrong
  // answer and not set aside as a stray.
  orvtest::ScriptTransport t([](const MSG& rq, std::uint32_t seq) { return std::vector<MSG*>{reply(rq, CSP_GETPOLLFREQ, seq, kMe)}; });
  std::string out = runWith(t, state, "TOD\nSET 1 1\n", nullptr);
  EXPECT_NE(out.find("SYS_TASK: Received an unexpected reply.  Stop command processing.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SYS_TASK: PktTbl will stop running command and close orvtest.in\n"), std::string::npos);
  EXPECT_EQ(out.find("Frame - 1"), std::string::npos);
  // The log is shared by the tests of this program, so a count of 0 holds only while the time-out
  // test has not yet run.
  EXPECT_EQ(orvtest::countOf(orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Comm.log")), "is shutting down the orv daemon"), 0);
}

TEST_F(ScriptReplyWait, TheExitMessageStopsTheRunAndIsFoundAgain) {
  orvtest::ScriptTransport t([](const MSG&, std::uint32_t) { return std::vector<MSG*>{internal(QV_SYS_DUMPSTATE), internal(QV_ORVEXIT)}; });
  std::vector<std::unique_ptr<MSG>> aside;
  std::string out = runWith(t, state, "TOD\nSET 1 1\n", &aside);
  // The SET line after TOD is the probe: had the script gone on, it would have printed "Frame -
  // 1".
  EXPECT_NE(out.find("SYS_TASK: Received an EXIT message, PKTTBL will exit.\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Frame - 1"), std::string::npos);
  ASSERT_EQ(aside.size(), 1u);
  // The exit message is not among those set aside but on SYS_MSGQ itself, where the next reader of
  // the queue will meet it.
  auto left = orvtest::drain(SYS_MSGQ);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->hw.msgtype, QV_ORVEXIT);
}

}  // namespace

namespace {

// Last in this program: the time-out starts the daemon's shutdown.
TEST_F(ScriptReplyWait, NoReplyTimesOutAndShutsTheDaemonDown) {
  // The request is taken off the link but nothing is posted for it, so the wait can end only by
  // running out of time.
  orvtest::ScriptTransport t([](const MSG&, std::uint32_t) { return std::vector<MSG*>{}; });
  std::string out = runWith(t, state, "TOD\nSET 1 1\n", nullptr);
  EXPECT_NE(out.find("SYS_TASK: TIMEOUT! No reply message in 30 seconds. Exit the daemon\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Frame - 1"), std::string::npos);
  EXPECT_EQ(orvtest::countOf(orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Comm.log")),
                             "is shutting down the orv daemon"),
            1);
}

}  // namespace
