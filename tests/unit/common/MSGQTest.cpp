// The message queues: puts and takes, timed waits, searches without
// waiting, the serial selection and the queue table.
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
#include "TestSupport.h"

namespace {

// A message of a type at a location, owned by the test.
std::unique_ptr<MSG> msg(unsigned int type, std::uint32_t frame = 0, std::uint32_t cage = 0,
                         std::uint32_t chip = 0) {
  auto m = std::make_unique<MSG>();
  m->hw.msgtype = static_cast<std::uint8_t>(type);
  m->hw.loc = loc_id_t::make(frame, cage, chip);
  return m;
}

// Empties the table's queues after a test that used them.
void drainTable() {
  for (int q = 0; q < MAX_MSGQ; ++q) MSGtbl::queue(q)->EmptyMSGQ();
}

timeval zero() { return timeval{0, 0}; }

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
  MSG* m = reinterpret_cast<MSG*>(1);
  errno = 0;
  EXPECT_EQ(q.GetMsg(m, &t), -1);
  EXPECT_TRUE(errno == ETIMEDOUT || errno == ETIME);
  EXPECT_EQ(m, nullptr);

  // A reader that is woken for a message it does not want waits again.
  auto async = msg(AD_SWITCHLINKUP);
  q.PutMsg(async.get());
  timeval shortWait{0, 20000};
  errno = 0;
  EXPECT_EQ(q.GetReply(m, &shortWait), -1);
  EXPECT_TRUE(errno == ETIMEDOUT || errno == ETIME);
  EXPECT_EQ(q.GetRPC(m, 7, &shortWait), -1);
  EXPECT_TRUE(errno == ETIMEDOUT || errno == ETIME);
  q.EmptyMSGQ();
  EXPECT_EQ(q.GetAsync(m, &shortWait), -1);
  EXPECT_TRUE(log.lines().empty());
}

TEST(MSGQ, UnlimitedWaitReturnsWhenAMessageArrives) {
  MSGQ q;
  auto a = msg(HS_RAW);
  std::thread putter([&] {
    timeval nap{0, 20000};
    MSGQ idle;
    MSG* none;
    idle.GetMsg(none, &nap);  // let the reader start waiting
    q.PutMsg(a.get());
  });
  MSG* m = nullptr;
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
  ASSERT_EQ(q.GetRPC(m, 42, &t), 0);
  EXPECT_EQ(m, rpc.get());
  EXPECT_FALSE(q.ReplyReady());
  ASSERT_EQ(q.GetAsync(m, &t), 0);
  EXPECT_EQ(m, async.get());
}

TEST(MSGQ, ReplyAndAsyncPredicates) {
  auto is = [](unsigned int type, bool (*pred)(MSG*)) { return pred(msg(type).get()); };
  for (unsigned int t : {0u, 5u, 8u, 15u, 128u, 143u, 167u, 169u, 255u})
    EXPECT_FALSE(is(t, isareply)) << t;
  for (unsigned int t : {1u, 4u, 16u, 47u, 80u, 127u, 168u}) EXPECT_TRUE(is(t, isareply)) << t;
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
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "LOG: GetSeq {1a}{2b} - seq# 3c not found");
  ASSERT_EQ(q.GetSeq(m, 0x2b), 0);
  EXPECT_EQ(m, b.get());
  EXPECT_EQ(log.lines()[1], "LOG: GetSeq {1a}{2b} - found a MSG with seq#2b");
  EXPECT_EQ(q.Count(), 1);
}

TEST(MSGQ, ExpiryCountsWholeSecondsAndNeverTakesTheExitMessage) {
  LogCapture log;
  MSGQ q;
  const timeval now{1000, 500000};
  auto exitMsg = msg(QV_ORVEXIT), sameSecond = msg(HS_RAW), busy = msg(HS_RAW), old = msg(HS_RAW);
  exitMsg->life = {1, 0};
  sameSecond->life = {1000, 0};  // the deadline lies in the current second
  busy->life = {2000, 0};
  busy->msgstate = MSG_REQBUSY;
  busy->hw.seqnum = 0x11;
  old->life = {999, 999999};
  old->hw.seqnum = 0x22;
  for (MSG* p : {exitMsg.get(), sameSecond.get(), busy.get(), old.get()}) q.PutMsg(p);

  MSG* m = nullptr;
  ASSERT_EQ(q.GetTime(m, now), 0);
  EXPECT_EQ(m, old.get());
  EXPECT_TRUE(log.contains("LOG: MSGQ::GetTime Busy waiting re-send for seq#11 msgstate 10"));
  EXPECT_TRUE(log.contains("LOG: MSGQ::GetTime Timeout for seq#22"));
  errno = 0;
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
  q.PutMsg(other.get());
  q.PutMsg(a.get());
  q.PutMsg(b.get());
  MSG* m = nullptr;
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
  EXPECT_EQ(q.CountLocation(loc_id_t::make(3, 1, 0)), 2);
  EXPECT_EQ(q.CountLocation(loc_id_t::make(3, 1, 2)), 1);
  EXPECT_EQ(q.CountLocation(loc_id_t::make(4, 1, 0)), 0);
  q.EmptyMSGQ();
  EXPECT_FALSE(q.MsgReady());
  // The three messages are still the test's (unique_ptr frees them once).
  EXPECT_EQ(+a->hw.msgtype, HS_RAW);

  std::ostringstream os;
  q.Dump(os);
  EXPECT_EQ(os.str(), "-> MSGQ State <-\n");
}

TEST(MSGtbl, SerialSelectionSkipsTargetsWithARequestInFlight) {
  LogCapture log;
  MSGQ* out = MSGtbl::queue(OUTPUT_MSGQ);
  MSGQ* in = MSGtbl::queue(INPUT_MSGQ);
  auto inflight = msg(DCA_SWJTAGREAD, 3, 1, 0);
  auto w1 = msg(DCA_SWJTAGREAD, 3, 1, 0), w2 = msg(DCA_SWJTAGREAD, 3, 1, 2),
       w3 = msg(DCA_SWJTAGWRITE, 3, 2, 0);
  w3->hw.id = RECOV_MSGQ;
  in->PutMsg(inflight.get());
  out->PutMsg(w1.get());
  out->PutMsg(w2.get());
  out->PutMsg(w3.get());

  MSG* m = nullptr;
  ASSERT_EQ(MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, nullptr), 0);
  EXPECT_EQ(m, w3.get());
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "TRACE: int MSGtbl::GetSerialMSG (MSG *&, int, int, timeval *)");
  EXPECT_EQ(lines[1], "LOG: MSGQ:GetSerialMSG is waiting to transmit 3 MSGs ");
  EXPECT_EQ(lines[2],
            "LOG: MSGQ:GetSerialMSG SENDING DCA_SWJTAGWRITE for  for RECOV_MSGQ to frame 3 cage 2");

  // Nothing else may leave while frame 3 cage 1 is busy: a timed wait ends.
  timeval t{0, 20000};
  errno = 0;
  EXPECT_EQ(MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, &t), -1);
  EXPECT_TRUE(errno == ETIMEDOUT || errno == ETIME);
  drainTable();
}

TEST(MSGtbl, SecondRequestToOneTargetWaitsUntilTheFirstLeavesFlight) {
  LogCapture log;
  MSGQ* out = MSGtbl::queue(OUTPUT_MSGQ);
  MSGQ* in = MSGtbl::queue(INPUT_MSGQ);
  auto first = msg(BPA_GETFRAME, 5, 0), second = msg(BPA_GETFRAME, 5, 0);
  first->hw.seqnum = 1;
  out->PutMsg(first.get());
  out->PutMsg(second.get());
  MSG* m = nullptr;
  ASSERT_EQ(MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, nullptr), 0);
  ASSERT_EQ(m, first.get());
  in->PutMsg(first.get());  // now in flight

  // The reply takes the first off the in-flight queue and wakes the sender.
  std::thread replier([&] {
    timeval nap{0, 20000};
    MSGQ idle;
    MSG* none;
    idle.GetMsg(none, &nap);
    MSG* answered = nullptr;
    in->GetSeq(answered, 1);
    MSGtbl::MoreSerial(OUTPUT_MSGQ);
  });
  MSG* next = nullptr;
  EXPECT_EQ(MSGtbl::GetSerialMSG(next, OUTPUT_MSGQ, INPUT_MSGQ, nullptr), 0);
  EXPECT_EQ(next, second.get());
  replier.join();
  drainTable();
}

// The selection passes over requests whose frame and cage is in flight,
// whatever their place, and says whether another target's request is ready
// behind the one it took.
TEST(MSGtbl, SerialSelectionSkipsBusyTargetsAndTellsWhetherMoreAreReady) {
  LogCapture log;
  MSGQ* out = MSGtbl::queue(OUTPUT_MSGQ);
  MSGQ* in = MSGtbl::queue(INPUT_MSGQ);
  auto flying = msg(BPA_GETFRAME, 5, 0), busy = msg(BPA_GETFRAME, 5, 0), busyChip = msg(BPA_GETFRAME, 5, 0, 3);
  auto freeA = msg(BPA_GETFRAME, 6, 1), freeA2 = msg(BPA_GETFRAME, 6, 1), freeB = msg(BPA_GETFRAME, 7, 1);
  in->PutMsg(flying.get());
  for (MSG* m : {busy.get(), busyChip.get(), freeA.get(), freeA2.get(), freeB.get()}) out->PutMsg(m);
  struct Step {
    MSG* taken;
    bool more;
  };
  // freeA2 shares freeA's target: it only becomes ready once freeA flies.
  for (const Step& step : {Step{freeA.get(), true}, Step{freeB.get(), false}}) {
    MSG* m = nullptr;
    bool more = !step.more;
    ASSERT_EQ(MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, nullptr, &more), 0);
    EXPECT_EQ(m, step.taken);
    EXPECT_EQ(more, step.more);
    in->PutMsg(m);
  }
  MSG* m = nullptr;
  timeval none = zero();
  EXPECT_EQ(MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, &none), -1);  // every target busy
  EXPECT_EQ(out->CountLocation(loc_id_t::make(5, 0)), 1);
  EXPECT_EQ(out->CountLocation(loc_id_t::make(5, 0, 3)), 1);

  // The in-flight queue's counts follow its takes.
  MSG* answered = nullptr;
  ASSERT_EQ(in->GetTid(answered, 0), 0);  // the first queued: flying
  EXPECT_EQ(answered, flying.get());
  ASSERT_EQ(MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, &none), 0);
  EXPECT_EQ(m, busy.get());
  drainTable();
}

// The serial selection against a plain walk of a model of both queues, over
// a fixed random mix of every change the wait queue's list can see: puts,
// inserts, serial takes (waiting and claimer's), takes by sequence number,
// transaction id, deadline and pointer, front takes, emptying and dropping,
// with the in-flight queue taking the selected requests and giving them up
// again in any order.
TEST(MSGtbl, SerialSelectionMatchesAPlainWalkOverRandomChanges) {
  LogCapture log;
  drainTable();
  MSGQ* out = MSGtbl::queue(OUTPUT_MSGQ);
  MSGQ* in = MSGtbl::queue(INPUT_MSGQ);
  std::vector<std::unique_ptr<MSG>> pool;
  std::vector<MSG*> waiting, flying;  // the model: each queue in order
  std::mt19937 rng(4177);
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  unsigned int nextSeq = 1;
  auto make = [&] {
    const unsigned int types[] = {BPA_GETFRAME, DCA_SWJTAGWRITE, HS_RAW, AD_SWITCHLINKUP, 2};
    auto m = msg(rng() % 50 == 0 ? static_cast<unsigned int>(QV_ORVEXIT) : types[pick(5)], static_cast<std::uint32_t>(pick(8)),
                 static_cast<std::uint32_t>(pick(3)), static_cast<std::uint32_t>(pick(3)));
    m->hw.seqnum = nextSeq++;
    m->tid = static_cast<std::int32_t>(pick(6));
    m->life.tv_sec = static_cast<time_t>(pick(4));
    pool.push_back(std::move(m));
    return pool.back().get();
  };
  auto key = [](const MSG* m) { return std::make_pair(m->hw.loc.frame(), m->hw.loc.uid()); };
  auto busy = [&](const MSG* m) {
    return std::any_of(flying.begin(), flying.end(), [&](const MSG* f) { return key(f) == key(m); });
  };
  // The plain walk: the first waiting request whose target is not in flight,
  // and whether one of another target is free behind it (the mix has fewer
  // targets than the selection looks at behind a taken one).
  auto reference = [&](bool& more) -> std::vector<MSG*>::iterator {
    auto first = std::find_if(waiting.begin(), waiting.end(), [&](MSG* m) { return !busy(m); });
    more = first != waiting.end() && std::any_of(std::next(first), waiting.end(), [&](MSG* m) {
             return key(m) != key(*first) && !busy(m);
           });
    return first;
  };
  auto takeFromModel = [](std::vector<MSG*>& q, MSG* m) {
    auto at = std::find(q.begin(), q.end(), m);
    ASSERT_NE(at, q.end());
    q.erase(at);
  };
  auto firstIn = [](std::vector<MSG*>& q, auto match) -> MSG* {
    auto at = std::find_if(q.begin(), q.end(), match);
    return at == q.end() ? nullptr : *at;
  };

  timeval none = zero();
  int serialTakes = 0, moreSeen = 0;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    // The first steps fill the queue before any selection walks it.
    const std::size_t op = step < 40 ? pick(2) : pick(100);
    MSG* m = nullptr;
    if (op < 28) {
      m = make();
      ASSERT_EQ(out->PutMsg(m), 0);
      waiting.push_back(m);
    } else if (op < 36) {
      m = make();
      ASSERT_EQ(out->InsertMsg(m), 0);
      waiting.insert(waiting.begin(), m);
    } else if (op < 62) {
      const bool claimer = op >= 54;
      bool wantMore = false;
      auto want = reference(wantMore);
      MSG* expected = want == waiting.end() ? nullptr : *want;
      if (claimer && expected != nullptr && expected->hw.msgtype == QV_ORVEXIT) expected = nullptr;
      bool more = !wantMore;
      log.clear();
      const int rc = claimer ? MSGtbl::TakeSerialNow(m, OUTPUT_MSGQ, INPUT_MSGQ, &more)
                             : MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, &none, &more);
      ASSERT_EQ(m, expected);
      ASSERT_EQ(rc, expected == nullptr ? -1 : 0);
      if (expected == nullptr) continue;
      ASSERT_EQ(more, wantMore);
      ASSERT_TRUE(log.contains("is waiting to transmit " + std::to_string(waiting.size()) + " MSGs "));
      ++serialTakes;
      moreSeen += more ? 1 : 0;
      takeFromModel(waiting, m);
      if (m->hw.msgtype != QV_ORVEXIT) {
        ASSERT_EQ(in->PutMsg(m), 0);
        flying.push_back(m);
      }
    } else if (op < 80) {
      // An answer, a time-out or a failed write takes a request out of flight.
      if (flying.empty()) continue;
      MSG* target = flying[pick(flying.size())];
      const std::size_t how = pick(3);
      if (how == 0) {
        ASSERT_EQ(in->GetSeq(m, target->hw.seqnum), 0);
      } else if (how == 1) {
        const int tid = target->tid;
        ASSERT_EQ(in->GetTid(m, tid), 0);
        target = firstIn(flying, [tid](MSG* q) { return q->tid == tid; });
      } else {
        ASSERT_TRUE(in->Unlink(target));
        m = target;
      }
      ASSERT_EQ(m, target);
      takeFromModel(flying, m);
    } else if (op < 98) {
      // Every other take from the wait queue.
      const std::size_t how = pick(5);
      MSG* expected = nullptr;
      int rc = -1;
      if (how == 0) {
        expected = waiting.empty() ? nullptr : waiting.front();
        rc = out->GetMsg(m, &none);
      } else if (how == 1) {
        const unsigned int seq = waiting.empty() || pick(4) == 0 ? nextSeq + 7 : waiting[pick(waiting.size())]->hw.seqnum;
        expected = firstIn(waiting, [seq](MSG* q) { return q->hw.seqnum == seq; });
        rc = out->GetSeq(m, seq);
      } else if (how == 2) {
        const int tid = static_cast<int>(pick(7));
        expected = firstIn(waiting, [tid](MSG* q) { return q->tid == tid; });
        rc = out->GetTid(m, tid);
      } else if (how == 3) {
        expected = firstIn(waiting, [](MSG* q) { return q->life.tv_sec < 2 && q->hw.msgtype != QV_ORVEXIT; });
        rc = out->GetTime(m, timeval{2, 0});
      } else {
        MSG* target = waiting.empty() || pick(4) == 0 ? make() : waiting[pick(waiting.size())];
        expected = std::find(waiting.begin(), waiting.end(), target) == waiting.end() ? nullptr : target;
        rc = out->Unlink(target) ? 0 : -1;
        m = rc == 0 ? target : nullptr;
      }
      ASSERT_EQ(rc, expected == nullptr ? -1 : 0);
      if (expected == nullptr) continue;
      ASSERT_EQ(m, expected);
      takeFromModel(waiting, m);
    } else if (op == 98) {
      out->EmptyMSGQ();
      waiting.clear();
    } else {
      // Dropping deletes: the queue owns what it holds from here on.
      for (MSG* w : waiting)
        for (auto& p : pool)
          if (p.get() == w) p.release();
      ASSERT_EQ(out->DropMsgs(), static_cast<int>(waiting.size()));
      waiting.clear();
    }
    ASSERT_EQ(out->Count(), static_cast<int>(waiting.size()));
    if (!waiting.empty()) {
      const MSG* probe = waiting[pick(waiting.size())];
      const auto sameLoc = std::count_if(waiting.begin(), waiting.end(),
                                         [&](MSG* q) { return q->hw.loc.word == probe->hw.loc.word; });
      ASSERT_EQ(out->CountLocation(probe->hw.loc), sameLoc);
      ASSERT_EQ(in->SerialReady(const_cast<MSG*>(probe)), !busy(probe));
    }
    // The wait queue answers for its own frames and cages as well.
    auto other = msg(HS_RAW, static_cast<std::uint32_t>(pick(8)), static_cast<std::uint32_t>(pick(3)));
    const bool queued = std::any_of(waiting.begin(), waiting.end(), [&](MSG* q) { return key(q) == key(other.get()); });
    ASSERT_EQ(out->SerialReady(other.get()), !queued);
  }
  // The mix reached both answers of `more` many times.
  EXPECT_GT(serialTakes, 500);
  EXPECT_GT(moreSeen, 50);
  EXPECT_LT(moreSeen, serialTakes - 50);
  drainTable();
}

// A thread may hold the idle standing sender's sending: what it puts under
// the hold waits for it. The hold ends with the holder's claim, another
// thread's put or claim, or by itself after its bound; whoever ends it
// sends what was held, and an ended hold puts like PutMsg.
TEST(MSGtbl, AHeldSendingWaitsForItsHolderOrIsTakenOver) {
  LogCapture log;
  MSGQ* out = MSGtbl::queue(OUTPUT_MSGQ);
  Mutex takenLock;
  std::vector<MSG*> taken;  // by the standing sender, in its order
  auto takenNow = [&] {
    Guard g(takenLock);
    return taken;
  };
  std::thread sender([&] {
    for (;;) {
      MSG* m = nullptr;
      if (MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, nullptr, nullptr, true) != 0) return;
      if (m->hw.msgtype == QV_ORVEXIT) return;
      Guard g(takenLock);
      taken.push_back(m);
    }
  });
  auto idle = [] { return orvtest::waitUntil([] { return MSGtbl::SenderWaits(OUTPUT_MSGQ); }); };
  // Long enough that only the ends under test end a hold.
  constexpr long kLong = 60L * 1000 * 1000;
  MSGtbl::SetHoldBound(OUTPUT_MSGQ, kLong);
  std::vector<std::unique_ptr<MSG>> ms;
  for (std::uint32_t f = 1; f <= 8; ++f) ms.push_back(msg(BPA_GETFRAME, f, 0));
  bool held = false;

  // Claimed back by its holder: the standing sender took nothing.
  ASSERT_TRUE(idle());
  const std::uint64_t first = MSGtbl::HoldSending(OUTPUT_MSGQ);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(MSGtbl::HoldSending(OUTPUT_MSGQ), 0u) << "one hold at a time";
  out->PutMsgHeld(ms[0].get(), first, held);
  EXPECT_TRUE(held);
  ASSERT_TRUE(MSGtbl::ClaimHeld(OUTPUT_MSGQ, first));
  EXPECT_FALSE(MSGtbl::ClaimHeld(OUTPUT_MSGQ, first));
  MSG* m = nullptr;
  bool more = false;
  ASSERT_EQ(MSGtbl::TakeSerialNow(m, OUTPUT_MSGQ, INPUT_MSGQ, &more), 0);
  EXPECT_EQ(m, ms[0].get());
  MSGtbl::ReturnSending(OUTPUT_MSGQ, false);
  EXPECT_TRUE(takenNow().empty());

  // Another thread's put: the standing sender takes the held one over,
  // in order, and the holder's later put is an ordinary one.
  ASSERT_TRUE(idle());
  const std::uint64_t second = MSGtbl::HoldSending(OUTPUT_MSGQ);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  out->PutMsgHeld(ms[1].get(), second, held);
  EXPECT_TRUE(held);
  out->PutMsg(ms[2].get());
  ASSERT_TRUE(orvtest::waitUntil([&] { return takenNow().size() == 2; }));
  EXPECT_EQ(takenNow(), (std::vector<MSG*>{ms[1].get(), ms[2].get()}));
  EXPECT_FALSE(MSGtbl::ClaimHeld(OUTPUT_MSGQ, second));
  out->PutMsgHeld(ms[3].get(), second, held);
  EXPECT_FALSE(held);
  ASSERT_TRUE(orvtest::waitUntil([&] { return takenNow().size() == 3; }));

  // Nobody ends it: the standing sender takes it over after the bound.
  ASSERT_TRUE(idle());
  MSGtbl::SetHoldBound(OUTPUT_MSGQ, 1000);
  const std::uint64_t third = MSGtbl::HoldSending(OUTPUT_MSGQ);
  ASSERT_NE(third, 0u);
  out->PutMsgHeld(ms[4].get(), third, held);
  EXPECT_TRUE(held);
  ASSERT_TRUE(orvtest::waitUntil([&] { return takenNow().size() == 4; }));
  EXPECT_EQ(takenNow().back(), ms[4].get());
  EXPECT_FALSE(MSGtbl::ClaimHeld(OUTPUT_MSGQ, third));

  // Another thread's claim takes the hold and its requests over.
  ASSERT_TRUE(idle());
  MSGtbl::SetHoldBound(OUTPUT_MSGQ, kLong);
  const std::uint64_t fourth = MSGtbl::HoldSending(OUTPUT_MSGQ);
  ASSERT_NE(fourth, 0u);
  out->PutMsgHeld(ms[5].get(), fourth, held);
  ASSERT_TRUE(MSGtbl::ClaimSending(OUTPUT_MSGQ));
  EXPECT_FALSE(MSGtbl::ClaimHeld(OUTPUT_MSGQ, fourth));
  out->PutMsgQuietly(ms[6].get());
  for (MSG* want : {ms[5].get(), ms[6].get()}) {
    ASSERT_EQ(MSGtbl::TakeSerialNow(m, OUTPUT_MSGQ, INPUT_MSGQ, &more), 0);
    EXPECT_EQ(m, want);
  }
  MSGtbl::ReturnSending(OUTPUT_MSGQ, false);
  EXPECT_EQ(takenNow().size(), 4u);

  auto exitMsg = msg(QV_ORVEXIT);
  out->InsertMsg(exitMsg.get());
  sender.join();
  MSGtbl::SetHoldBound(OUTPUT_MSGQ, 1000);
  drainTable();
}

TEST(MSGtbl, QueueIdsOutsideTheTableAreRefused) {
  LogCapture log;
  EXPECT_EQ(MSGtbl::queue(9), nullptr);
  EXPECT_EQ(MSGtbl::queue(-1), nullptr);
  EXPECT_TRUE(log.contains("ERROR: "));
  for (int q = 0; q < MAX_MSGQ; ++q) EXPECT_NE(MSGtbl::queue(q), nullptr);

  // Refused: the table deletes what it was handed.
  EXPECT_EQ(MSGtbl::PutMsg(12, msg(HS_RAW).release()), -1);
  EXPECT_EQ(MSGtbl::InsertMsg(255, msg(HS_RAW).release()), -1);
  auto a = msg(HS_RAW);
  MSG* m = nullptr;
  errno = 0;
  EXPECT_EQ(MSGtbl::GetSerialMSG(m, 0, 9, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(MSGtbl::GetSerialMSG(m, 7, 7, nullptr), -1);  // would lock one queue twice
  EXPECT_EQ(errno, EINVAL);
  MSGtbl::MoreSerial(42);  // refused, not indexed

  EXPECT_EQ(MSGtbl::PutMsg(SYS_MSGQ, a.get()), 0);
  timeval t = zero();
  ASSERT_EQ(MSGtbl::queue(SYS_MSGQ)->GetMsg(m, &t), 0);
  EXPECT_EQ(m, a.get());
}
