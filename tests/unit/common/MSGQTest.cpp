// The message queues: puts and takes, timed waits, searches without
// waiting and the queue table.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "MSGQ.h"
#include "Mutex.h"
#include "NewMSG.h"
#include "QueueTestHelpers.h"
#include "TestSupport.h"

namespace {

using orvtest::drainTable;
using orvtest::msg;
using orvtest::zero;

}  // namespace

TEST(MSGQ, PutAppendsInsertGoesFirst) {
  MSGQ q;
  auto a = msg(1), b = msg(2), c = msg(3);
  EXPECT_FALSE(q.MsgReady());
  ASSERT_EQ(q.PutMsg(a.get()), 0);
  ASSERT_EQ(q.PutMsg(b.get()), 0);
  ASSERT_EQ(q.InsertMsg(c.get()), 0);
  EXPECT_TRUE(q.MsgReady());
  EXPECT_EQ(q.Count(), 3);
  timeval t = zero();
  MSG* m = nullptr;
  // InsertMsg put c ahead of the two appended messages, so the takes must yield c, a, b.
  for (MSG* want : {c.get(), a.get(), b.get()}) {
    ASSERT_EQ(q.GetMsg(m, &t), 0);
    EXPECT_EQ(m, want);
  }
  EXPECT_FALSE(q.MsgReady());
}

TEST(MSGQ, WaitingTakesTimeOutQuietly) {
  LogCapture log;
  MSGQ q;
  timeval t = zero();
  // Starting from a non-null pointer proves that GetMsg itself sets m to null when it times out.
  MSG* m = reinterpret_cast<MSG*>(1);
  errno = 0;
  EXPECT_EQ(q.GetMsg(m, &t), -1);
  // Either errno value counts as a timeout, so the test does not depend on which one the wait
  // reports.
  EXPECT_TRUE(errno == ETIMEDOUT || errno == ETIME);
  EXPECT_EQ(m, nullptr);

  // A reader that is woken for a message it does not want waits again.
  auto async = msg(AD_SWITCHLINKUP);
  // This message stays queued through the next two takes, so GetReply and GetRPC each have a
  // candidate they must pass over until their 20 ms run out.
  q.PutMsg(async.get());
  timeval shortWait{0, 20000};
  errno = 0;
  EXPECT_EQ(q.GetReply(m, &shortWait), -1);
  EXPECT_TRUE(errno == ETIMEDOUT || errno == ETIME);
  EXPECT_EQ(q.GetRPC(m, 7, &shortWait), -1);
  EXPECT_TRUE(errno == ETIMEDOUT || errno == ETIME);
  // With the async gone from the queue, GetAsync has nothing to match and must time out too.
  q.EmptyMSGQ();
  EXPECT_EQ(q.GetAsync(m, &shortWait), -1);
  EXPECT_TRUE(log.lines().empty());
}

TEST(MSGQ, UnlimitedWaitReturnsWhenAMessageArrives) {
  MSGQ q;
  auto a = msg(HS_RAW);
  std::thread putter([&] {
    timeval nap{0, 20000};
    // A timed take on this empty local queue serves as a 20 ms pause.
    MSGQ idle;
    MSG* none;
    idle.GetMsg(none, &nap);  // let the reader start waiting
    q.PutMsg(a.get());
  });
  MSG* m = nullptr;
  // A null timeout means waiting without limit. The checks here are EXPECT, not ASSERT, because an
  // early return would destroy a thread that is still joinable, and that ends the process.
  EXPECT_EQ(q.GetMsg(m, nullptr), 0);
  EXPECT_EQ(m, a.get());
  putter.join();
}

TEST(MSGQ, ReplyAsyncAndTransactionTakesPickTheirMatch) {
  MSGQ q;
  auto async = msg(AD_SWITCHCHIPATTENTION), reply = msg(DCA_SWJTAGREAD), rpc = msg(CSP_READTBL);
  rpc->tid = 42;
  q.PutMsg(async.get());
  q.PutMsg(reply.get());
  q.PutMsg(rpc.get());
  EXPECT_TRUE(q.ReplyReady());
  EXPECT_TRUE(q.AsyncReady());
  timeval t = zero();
  MSG* m = nullptr;
  ASSERT_EQ(q.GetReply(m, &t), 0);
  EXPECT_EQ(m, reply.get());
  // GetRPC matches on tid, so it must skip the async message that is still ahead of rpc in the
  // queue.
  ASSERT_EQ(q.GetRPC(m, 42, &t), 0);
  EXPECT_EQ(m, rpc.get());
  // The async message is still queued here, so ReplyReady must look at the type and not merely at
  // whether the queue is empty.
  EXPECT_FALSE(q.ReplyReady());
  ASSERT_EQ(q.GetAsync(m, &t), 0);
  EXPECT_EQ(m, async.get());
}

TEST(MSGQ, ReplyAndAsyncPredicates) {
  // The temporary message lives until the end of the full expression, so the pointer stays valid
  // while the predicate runs.
  auto is = [](unsigned int type, bool (*pred)(MSG*)) { return pred(msg(type).get()); };
  // The values sit on both sides of the range edges: 4 is a reply and 5 is not, 15 is not and 16
  // is, 127 is and 128 is not. 168 is a reply between two codes that are not.
  for (unsigned int t : {0u, 5u, 8u, 15u, 128u, 143u, 167u, 169u, 255u})
    EXPECT_FALSE(is(t, isareply)) << t;
  for (unsigned int t : {1u, 4u, 16u, 47u, 80u, 127u, 168u}) EXPECT_TRUE(is(t, isareply)) << t;
  // 168 satisfies both predicates, so reply and async do not exclude each other.
  for (unsigned int t : {128u, 168u, 255u}) EXPECT_TRUE(is(t, isaasync)) << t;
  for (unsigned int t : {0u, 4u, 127u}) EXPECT_FALSE(is(t, isaasync)) << t;
}

TEST(MSGQ, SequenceSearchLogsTheQueuedNumbers) {
  LogCapture log;
  MSGQ q;
  auto a = msg(HS_RAW), b = msg(HS_RAW);
  a->hw.seqnum = 0x1a;
  b->hw.seqnum = 0x2b;
  q.PutMsg(a.get());
  q.PutMsg(b.get());
  MSG* m = nullptr;
  errno = 0;
  EXPECT_EQ(q.GetSeq(m, 0x3c), -1);
  EXPECT_EQ(errno, ENOMSG);
  EXPECT_EQ(m, nullptr);
  // ASSERT stops the test before the index below could reach into an empty vector.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "LOG: GetSeq {1a}{2b} - seq# 3c not found");
  ASSERT_EQ(q.GetSeq(m, 0x2b), 0);
  EXPECT_EQ(m, b.get());
  // The list still shows {2b}, the message being returned, so it describes the queue as it was
  // before the take.
  EXPECT_EQ(log.lines()[1], "LOG: GetSeq {1a}{2b} - found a MSG with seq#2b");
  EXPECT_EQ(q.Count(), 1);
}

TEST(MSGQ, ExpiryCountsWholeSecondsAndNeverTakesTheExitMessage) {
  LogCapture log;
  MSGQ q;
  const timeval now{1000, 500000};
  auto exitMsg = msg(QV_ORVEXIT), sameSecond = msg(HS_RAW), busy = msg(HS_RAW), old = msg(HS_RAW);
  // This deadline is long past, so only the message type can keep it in the queue.
  exitMsg->life = {1, 0};
  sameSecond->life = {1000, 0};  // the deadline lies in the current second
  // Its deadline is still ahead, so the busy message is logged but stays queued.
  busy->life = {2000, 0};
  busy->msgstate = MSG_REQBUSY;
  busy->hw.seqnum = 0x11;
  // Only about half a second has passed since this deadline, but 999 is below 1000 in whole
  // seconds, so it has expired. The deadline 1000.0 has not, although now is 1000.5.
  old->life = {999, 999999};
  old->hw.seqnum = 0x22;
  for (MSG* p : {exitMsg.get(), sameSecond.get(), busy.get(), old.get()}) q.PutMsg(p);

  MSG* m = nullptr;
  ASSERT_EQ(q.GetTime(m, now), 0);
  EXPECT_EQ(m, old.get());
  EXPECT_TRUE(log.contains("LOG: MSGQ::GetTime Busy waiting re-send for seq#11 msgstate 10"));
  EXPECT_TRUE(log.contains("LOG: MSGQ::GetTime Timeout for seq#22"));
  errno = 0;
  // The second search finds nothing to take, which shows that the three remaining messages are
  // kept and not merely queued behind the expired one.
  EXPECT_EQ(q.GetTime(m, now), -1);
  EXPECT_EQ(errno, ENOMSG);
  EXPECT_EQ(q.Count(), 3);
}

TEST(MSGQ, TransactionAbortTakesMembersOneByOne) {
  LogCapture log;
  MSGQ q;
  auto a = msg(CSP_WRITETBL), b = msg(CSP_WRITETBL), other = msg(CSP_WRITETBL);
  a->tid = b->tid = 0x5;
  a->tseq = 1;
  b->tseq = 2;
  other->tid = 6;
  // The message of the other transaction goes in first, so GetTid must search past the head of the
  // queue.
  q.PutMsg(other.get());
  q.PutMsg(a.get());
  q.PutMsg(b.get());
  MSG* m = nullptr;
  // Each call removes one member in queue order, so a caller that aborts a whole transaction
  // repeats the call until it gets -1 with ENOMSG.
  ASSERT_EQ(q.GetTid(m, 5), 0);
  EXPECT_EQ(m, a.get());
  EXPECT_TRUE(log.contains("LOG: MSGQ::GetTid return TID 5 tseq 1"));
  ASSERT_EQ(q.GetTid(m, 5), 0);
  EXPECT_EQ(m, b.get());
  errno = 0;
  EXPECT_EQ(q.GetTid(m, 5), -1);
  EXPECT_EQ(errno, ENOMSG);
}

TEST(MSGQ, DropDeletesEveryQueuedMessage) {
  MSGQ q;
  for (int i = 0; i < 3; ++i) q.PutMsg(new MSG);  // the queue's; DropMsgs deletes them (ASan checks)
  EXPECT_EQ(q.DropMsgs(), 3);
  EXPECT_FALSE(q.MsgReady());
  EXPECT_EQ(q.DropMsgs(), 0);
}

TEST(MSGQ, CountLocationComparesTheWholeWordAndEmptyDoesNotDelete) {
  MSGQ q;
  auto a = msg(HS_RAW, 3, 1, 0), b = msg(HS_RAW, 3, 1, 0), c = msg(HS_RAW, 3, 1, 2);
  q.PutMsg(a.get());
  q.PutMsg(b.get());
  q.PutMsg(c.get());
  // Messages a and b share all three location parts; c differs only in the last one and must not
  // be counted with them.
  EXPECT_EQ(q.CountLocation(loc_id_t::make(3, 1, 0)), 2);
  EXPECT_EQ(q.CountLocation(loc_id_t::make(3, 1, 2)), 1);
  EXPECT_EQ(q.CountLocation(loc_id_t::make(4, 1, 0)), 0);
  q.EmptyMSGQ();
  EXPECT_FALSE(q.MsgReady());
  // The three messages are still the test's (unique_ptr frees them once).
  EXPECT_EQ(+a->hw.msgtype, HS_RAW);

  std::ostringstream os;
  q.Dump(os);
  // An empty queue still prints its header line.
  EXPECT_EQ(os.str(), "-> MSGQ State <-\n");
}

TEST(MSGtbl, QueueIdsOutsideTheTableAreRefused) {
  LogCapture log;
  EXPECT_EQ(MSGtbl::queue(9), nullptr);
  EXPECT_EQ(MSGtbl::queue(-1), nullptr);
  EXPECT_TRUE(log.contains("ERROR: "));
  for (int q = 0; q < MAX_MSGQ; ++q) EXPECT_NE(MSGtbl::queue(q), nullptr);

  // Refused: the table deletes what it was handed.
  EXPECT_EQ(MSGtbl::PutMsg(12, msg(HS_RAW).release()), -1);
  // release() gives up ownership because the table deletes a refused message; a unique_ptr that
  // kept it would free it a second time.
  EXPECT_EQ(MSGtbl::InsertMsg(255, msg(HS_RAW).release()), -1);
  auto a = msg(HS_RAW);
  MSG* m = nullptr;

  EXPECT_EQ(MSGtbl::PutMsg(SYS_MSGQ, a.get()), 0);
  timeval t = zero();
  // The table's queue outlives this test, so a must be taken out again before its unique_ptr frees
  // it, or the queue would keep a dangling pointer.
  ASSERT_EQ(MSGtbl::queue(SYS_MSGQ)->GetMsg(m, &t), 0);
  EXPECT_EQ(m, a.get());
}
