// The packet library core and the transport's pure decisions (time-outs,
// virtual-port needs, queue checks).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "BPA_MSG.h"
#include "CSP_MSG.h"
#include "HW_MSG.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "QueueDrain.h"
#include "XferLib.h"

namespace {

using orvtest::drain;

class PktLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drain(OUTPUT_MSGQ);
    drain(INPUT_MSGQ);
    drain(COMM_MSGQ);
  }
  void TearDown() override { SetUp(); }

  // A BPA request to frame/cage built by hand.
  static MSG* bpaRequest(PktLib& p, unsigned frame, unsigned cage, std::uint8_t type = 20) {
    auto* m = new BPA_MSG;
    p.FillHeader(*m, type, 0x80, 0x54, loc_id_t::make(frame, cage), frame, 0xff, 2);
    return m;
  }
};

TEST_F(PktLibTest, TransactionNumbersItsMembers) {
  PktLib p(COMM_MSGQ, orvtest::processTransport());
  const int before = p.LastTransId();
  for (unsigned i = 0; i < 3; ++i) p.AddRequest(bpaRequest(p, 1, i), false);
  const int id = p.QueueTransaction(0);
  EXPECT_EQ(id, before + 1);
  auto sent = drain(OUTPUT_MSGQ);
  ASSERT_EQ(sent.size(), 3u);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(sent[s]->tid, id);
    EXPECT_EQ(sent[s]->tseq, s + 1);
    EXPECT_EQ(sent[s]->tnum, 3);
    EXPECT_EQ(sent[s]->msgstate, MSG_TRAN);
  }
  EXPECT_EQ(p.QueueTransaction(0), id + 1) << "an empty transaction still takes an id";
}

TEST_F(PktLibTest, TransactionIdsWrapToZero) {
  PktLib p(COMM_MSGQ, orvtest::processTransport());
  p.SetTransId(PktLib::kTransIdWrap - 2);
  EXPECT_EQ(p.QueueTransaction(0), PktLib::kTransIdWrap - 1);
  EXPECT_EQ(p.QueueTransaction(0), 0);
  EXPECT_EQ(p.QueueTransaction(0), 1);
}

TEST_F(PktLibTest, QueueRequestsRetryCount) {
  struct Case {
    int queued;
    std::int16_t own;
    std::int16_t expected;
  } cases[] = {{0, 0, 0}, {0, 3, 3}, {2, 0, 2}, {2, 3, 2}};
  for (const Case& c : cases) {
    PktLib p(COMM_MSGQ, orvtest::processTransport());
    MSG* m = bpaRequest(p, 4, 1);
    m->retry = c.own;
    p.AddRequest(m, false);
    p.QueueRequests(c.queued);
    auto sent = drain(OUTPUT_MSGQ);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->retry, c.expected) << "queued with " << c.queued << ", own " << c.own;
    EXPECT_EQ(sent[0]->msgstate, MSG_REQUEST);
    EXPECT_FALSE(p.ReqListEmpty());
  }
}

TEST_F(PktLibTest, RefusedRequestsComeBackAtOnce) {
  ORV_Glob::setSNM(false);
  PktLib p(COMM_MSGQ, orvtest::processTransport());
  p.AddRequest(bpaRequest(p, 1, 1), true);   // master-only on a backup
  p.AddRequest(bpaRequest(p, 1, 2), false, MSG_VPORT_DOWN);
  p.AddRequest(bpaRequest(p, 1, 3), false, MSG_PARAM_ERR);
  EXPECT_EQ(p.Pending(), 0u);
  const int expected[] = {MSG_NOT_SNM, MSG_VPORT_DOWN, MSG_PARAM_ERR};
  for (int code : expected) {
    MSG* m = nullptr;
    timeval zero{0, 0};
    ASSERT_EQ(p.GetReply(m, &zero), 0);
    std::unique_ptr<MSG> owned(m);
    EXPECT_EQ(m->returncode, code);
  }
  ORV_Glob::setSNM(true);
  p.AddRequest(bpaRequest(p, 1, 1), true);
  EXPECT_EQ(p.Pending(), 1u) << "the master may send it";
  p.QueueRequests(0);
  EXPECT_EQ(drain(OUTPUT_MSGQ).size(), 1u);
  ORV_Glob::setSNM(false);
}

TEST_F(PktLibTest, RequestListFollowsAnswers) {
  PktLib p(COMM_MSGQ, orvtest::processTransport());
  p.AddRequest(bpaRequest(p, 0x12, 3), false);
  p.QueueRequests(0);
  std::ostringstream dump;
  p.DumpReqList(dump);
  EXPECT_EQ(dump.str(), "REQUESTLIST: \n[BPA_GETBPASTATUS to f12-3 VPORT=12]");
  auto sent = drain(OUTPUT_MSGQ);
  ASSERT_EQ(sent.size(), 1u);
  // The answer comes back to the owner's queue; taking it clears the key.
  MSGtbl::queue(COMM_MSGQ)->PutMsg(sent[0].release());
  MSG* m = nullptr;
  ASSERT_EQ(p.GetReply(m, nullptr), 0);
  delete m;
  EXPECT_TRUE(p.ReqListEmpty());
  timeval zero{0, 0};
  EXPECT_EQ(p.GetMsg(m, &zero), -1) << "nothing left: time-out";
}

TEST_F(PktLibTest, DropDuplicatesQueuesAnIdenticalRequestOnlyOnceItsTwinIsAnswered) {
  PktLib p(COMM_MSGQ, orvtest::processTransport());
  p.DropDuplicates(true);
  auto payloadByte = [&](std::uint8_t b) {
    MSG* m = bpaRequest(p, 1, 2);
    m->payloadBytes()[0] = b;
    return m;
  };
  p.AddRequest(payloadByte(7), false);
  p.AddRequest(payloadByte(7), false);  // the same request twice in one batch
  p.AddRequest(payloadByte(8), false);  // same key, other payload: its own request
  p.AddRequest(bpaRequest(p, 1, 3), false);
  p.QueueRequests(0);
  p.AddRequest(payloadByte(7), false);  // still in flight
  p.QueueRequests(0);
  auto sent = drain(OUTPUT_MSGQ);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]->payloadBytes()[0], 7);
  EXPECT_EQ(sent[1]->payloadBytes()[0], 8);

  // The earliest request of the key is the one answered: the payload-7 one.
  MSGtbl::queue(COMM_MSGQ)->PutMsg(sent[0].release());
  MSG* m = nullptr;
  ASSERT_EQ(p.GetReply(m, nullptr), 0);
  delete m;
  p.AddRequest(payloadByte(7), false);
  p.AddRequest(payloadByte(8), false);  // its twin is still out
  p.QueueRequests(0);
  auto again = drain(OUTPUT_MSGQ);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]->payloadBytes()[0], 7);
}

// The transport puts the virtual port of the request's frame in its header
// as it sends it; the answer comes back with that port. Its request is
// still the one answered: the list empties, and with DropDuplicates the
// same request may go again.
TEST_F(PktLibTest, AnAnswerCarryingTheTransportsPortClearsItsRequest) {
  for (bool dropDuplicates : {false, true}) {
    PktLib p(COMM_MSGQ, orvtest::processTransport());
    p.DropDuplicates(dropDuplicates);
    for (int round = 0; round < 3; ++round) {
      p.AddRequest(bpaRequest(p, 1, 2), false);
      p.QueueRequests(0);
      auto sent = drain(OUTPUT_MSGQ);
      ASSERT_EQ(sent.size(), 1u) << "round " << round << ", drop duplicates " << dropDuplicates;
      ASSERT_TRUE(XferLib::NeedsVPort(sent[0].get()));
      sent[0]->hw.vport = 0x100;
      MSGtbl::queue(COMM_MSGQ)->PutMsg(sent[0].release());
      MSG* m = nullptr;
      ASSERT_EQ(p.GetReply(m, nullptr), 0);
      delete m;
      EXPECT_TRUE(p.ReqListEmpty()) << "round " << round;
    }
  }
}

TEST_F(PktLibTest, WithoutDropDuplicatesEveryCopyIsQueued) {
  PktLib p(COMM_MSGQ, orvtest::processTransport());
  for (int i = 0; i < 3; ++i) p.AddRequest(bpaRequest(p, 1, 2), false);
  p.QueueRequests(0);
  EXPECT_EQ(drain(OUTPUT_MSGQ).size(), 3u);
}

TEST_F(PktLibTest, AbortWithoutMembersDoesNothing) {
  PktLib p(0, orvtest::processTransport());
  EXPECT_EQ(p.AbortTransaction(0x1234), 0);
  EXPECT_TRUE(drain(COMM_MSGQ).empty());
}

TEST_F(PktLibTest, AbortReturnsWaitingAndInFlightMembers) {
  Transport own;
  PktLib p(COMM_MSGQ, own);
  for (unsigned i = 0; i < 3; ++i) p.AddRequest(bpaRequest(p, 2, i), false);
  const int id = p.QueueTransaction(0);
  auto sent = drain(own.waitQueue());
  // One member in flight (counted), two still waiting.
  own.targets().IncQ(sent[0].get());
  own.activeQueue().PutMsg(sent[0].release());
  own.waitQueue().PutMsg(sent[1].release());
  own.waitQueue().PutMsg(sent[2].release());
  {
    Guard g(own.transferLock());
    PktLib(0, own).AbortTransaction(id);
  }
  auto back = drain(COMM_MSGQ);
  ASSERT_EQ(back.size(), 3u);
  for (auto& m : back) {
    EXPECT_EQ(m->returncode, MSG_ABORTED);
    EXPECT_EQ(m->msgstate, MSG_TRAN);
  }
  EXPECT_EQ(own.targets().NumQ(back[0].get()), 0) << "the in-flight member's count is given back";
}

TEST(EndianConvert, Formats) {
  struct Case {
    const char* format;
    std::vector<std::uint8_t> in, out;
  } cases[] = {
      {"ihb", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
       {4, 3, 2, 1, 12, 11, 10, 9, 8, 7, 6, 5, 13, 14}},
      {"bsb", {1, 2, 3, 4}, {1, 3, 2, 4}},
      {"sxs", {1, 2, 3, 4}, {2, 1, 3, 4}},  // an unknown letter ends the walk
      {"", {1, 2}, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> b = c.in;
    PktLib::EndianConvert(b.data(), c.format);
    EXPECT_EQ(b, c.out) << c.format;
  }
  std::uint8_t one = 7;
  PktLib::EndianConvert(&one, static_cast<const char*>(nullptr));
  EXPECT_EQ(one, 7);
}

TEST_F(PktLibTest, ManagementRequests) {
  Transport own(0x7f000001);
  PktLib p(COMM_MSGQ, own);
  p.Registration(timeval{1000, 2000});
  p.EnumBpa();
  p.EnumCsp();
  p.QueueRequests(0);
  auto sent = drain(own.waitQueue());
  ASSERT_EQ(sent.size(), 3u);
  const HW_HDR& r = sent[0]->hw;
  EXPECT_EQ(+r.msgtype, HS_REGISTRATION);
  EXPECT_EQ(+r.major, 0x20);
  EXPECT_EQ(+r.minor, 0x40);
  EXPECT_EQ(+r.length, 16);
  EXPECT_EQ(+r.id, COMM_MSGQ);
  EXPECT_EQ(+r.ip, 0x7f000001u);
  const std::uint8_t* pl = sent[0]->payloadBytes();
  EXPECT_EQ(orv::getLe32(pl), 0x7f000001u);
  EXPECT_EQ(orv::getLe32(pl + 4), 1000u);
  EXPECT_EQ(orv::getLe32(pl + 8), 2000u);
  EXPECT_EQ(orv::getLe32(pl + 12), 0x77u);
  EXPECT_EQ(sent[1]->hw.msgtype, HS_QUERYBPA);
  EXPECT_EQ(sent[1]->hw.minor, 0x1a);
  EXPECT_EQ(sent[2]->hw.msgtype, HS_QUERYCSP);
  EXPECT_EQ(sent[2]->hw.minor, 0x17);
  EXPECT_EQ(sent[2]->hw.length, 0);
}

// A message that counts its deletions, so that a test sees who deleted it.
struct CountedMSG : MSG {
  explicit CountedMSG(int& deletions, std::uint8_t id = COMM_MSGQ) : deletions_(deletions) { hw.id = id; }
  ~CountedMSG() override { ++deletions_; }
  int& deletions_;
};

// The hand-over rule: a call that refuses a message has deleted it, once,
// and its caller never does (the async copy path used to delete a message
// that XferLib::PutMsg had already deleted).
TEST_F(PktLibTest, ARefusedHandOverDeletesTheMessageOnce) {
  PktLib p(COMM_MSGQ, orvtest::processTransport());
  const struct {
    const char* call;
    std::function<int(MSG*)> hand;
    std::uint8_t headerId;
  } cases[] = {
      {"ReQueueMsg(9)", [&](MSG* m) { return p.ReQueueMsg(9, m); }, COMM_MSGQ},
      {"ReQueueMsg(-1)", [&](MSG* m) { return p.ReQueueMsg(-1, m); }, COMM_MSGQ},
      {"EnQueueMsg, header id 200", [](MSG* m) { return XferLib::EnQueueMsg(m); }, 200},
      {"MSGtbl::PutMsg(12)", [](MSG* m) { return MSGtbl::PutMsg(12, m); }, COMM_MSGQ},
      {"MSGtbl::InsertMsg(255)", [](MSG* m) { return MSGtbl::InsertMsg(255, m); }, COMM_MSGQ},
  };
  for (const auto& c : cases) {
    int deletions = 0;
    EXPECT_EQ(c.hand(new CountedMSG(deletions, c.headerId)), -1) << c.call;
    EXPECT_EQ(deletions, 1) << c.call;
  }

  int deletions = 0;
  EXPECT_EQ(p.ReQueueMsg(COMM_MSGQ, new CountedMSG(deletions)), 0);
  EXPECT_EQ(deletions, 0) << "queued, not deleted";
  EXPECT_EQ(drain(COMM_MSGQ).size(), 1u);
  EXPECT_EQ(deletions, 1);
  EXPECT_STREQ(Qstr(8), " COMM_MSGQ ");
  EXPECT_STREQ(Qstr(9), " ILLEGAL MSGQ ");
}

// A queue id that only our own code names is an invariant: broken, it
// stops the daemon with a FATAL line instead of losing or double-deleting
// the message.
TEST(PktLibDeathTest, XferLibPutMsgToAQueueThatDoesNotExistIsABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(XferLib::PutMsg(12, new MSG), "broken invariant");
}

TEST_F(PktLibTest, ExitStartsOnceAndEmptiesTheSendQueues) {
  PktLib p(COMM_MSGQ, orvtest::processTransport());
  // Left on the queues: the exit deletes them unanswered (the sanitizers
  // see a leak or a second delete).
  MSGtbl::queue(OUTPUT_MSGQ)->PutMsg(new BPA_MSG);
  MSGtbl::queue(INPUT_MSGQ)->PutMsg(new BPA_MSG);
  EXPECT_EQ(p.ORVExit(), 0);
  EXPECT_EQ(PktLib(RECOV_MSGQ, orvtest::processTransport()).ORVExit(), 0);
  auto out = drain(OUTPUT_MSGQ);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->hw.msgtype, QV_ORVEXIT);
  EXPECT_TRUE(drain(INPUT_MSGQ).empty());
}

TEST(XferLibRules, TimeOuts) {
  struct Case {
    std::uint8_t type;
    std::uint8_t major;
    int qlen;
    long seconds;
  } cases[] = {
      {89, 0x40, 1, 50},  // table read reaches the adapters
      {98, 0x40, 1, 20},  // get CSP version
      {98, 0x40, 3, 60},  // stretched by the target's count
      {92, 0x40, 2, 70},
      {20, 0x80, 1, 20},
  };
  Transport own;
  XferLib xfer(own);
  for (const Case& c : cases) {
    CSP_MSG m;
    m.hw.msgtype = c.type;
    m.hw.major = c.major;
    timeval tv{};
    xfer.GetTimeout(&m, tv, c.qlen, false);
    EXPECT_EQ(tv.tv_sec, c.seconds) << "type " << int(c.type) << " qlen " << c.qlen;
  }
}

TEST(XferLibRules, WhichRequestsNeedAVirtualPort) {
  struct Case {
    std::uint8_t major, type;
    std::uint32_t vport;
    bool needs;
  } cases[] = {
      {0x80, 20, 0, true},  {0x80, 46, 0, false}, {0x80, 47, 0, false}, {0x80, 45, 5, false},
      {0x80, 45, 0, true},  {0x80, 30, 0, true},  {0x40, 93, 0, false}, {0x40, 101, 0, false},
      {0x40, 89, 3, true},  {0x10, 2, 0, false},  {0x20, 1, 0, false},  {0x80, 65, 0, true},
      {0x80, 18, 0, true},  {0x80, 18, 0x102, false},
  };
  for (const Case& c : cases) {
    BPA_MSG m;
    m.hw.major = c.major;
    m.hw.msgtype = c.type;
    m.hw.vport = c.vport;
    EXPECT_EQ(XferLib::NeedsVPort(&m), c.needs) << "type " << int(c.type);
  }
}

}  // namespace
