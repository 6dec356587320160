// The send schedule: the serial selection over the output and in-flight
// queues, its index, and the standing sender that lends or lets a thread
// hold its sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cerrno>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "MSGQ.h"
#include "Mutex.h"
#include "NewMSG.h"
#include "QueueTestHelpers.h"
#include "SendSchedule.h"
#include "TestSupport.h"
#include "TimeScale.h"
#include "TimeVal.h"

namespace {

using orvtest::drainTable;
using orvtest::msg;
using orvtest::zero;

LinkSettings holdBound(long micros) {
  LinkSettings s;
  s.holdBoundMicros = micros;
  return s;
}

// One schedule per test, on the process's output and in-flight queues,
// with the default bound of a hold.
class SendScheduleTest : public ::testing::Test {
 protected:
  explicit SendScheduleTest(long holdBoundMicros = LinkSettings{}.holdBoundMicros)
      : settings(holdBound(holdBoundMicros)) {}

  const LinkSettings settings;
  SendSchedule sched{*MSGtbl::queue(OUTPUT_MSGQ), *MSGtbl::queue(INPUT_MSGQ), settings};
};

// No hold ends by its age here: only the ends under test end one.
class SendScheduleLongHoldTest : public SendScheduleTest {
 protected:
  SendScheduleLongHoldTest() : SendScheduleTest(600L * 1000 * 1000) {}
};

TEST_F(SendScheduleTest, SerialSelectionSkipsTargetsWithARequestInFlight) {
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
  ASSERT_EQ(sched.GetSerialMSG(m, nullptr), 0);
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
  EXPECT_EQ(sched.GetSerialMSG(m, &t), -1);
  EXPECT_TRUE(errno == ETIMEDOUT || errno == ETIME);
  drainTable();
}

TEST_F(SendScheduleTest, SecondRequestToOneTargetWaitsUntilTheFirstLeavesFlight) {
  LogCapture log;
  MSGQ* out = MSGtbl::queue(OUTPUT_MSGQ);
  MSGQ* in = MSGtbl::queue(INPUT_MSGQ);
  auto first = msg(BPA_GETFRAME, 5, 0), second = msg(BPA_GETFRAME, 5, 0);
  first->hw.seqnum = 1;
  out->PutMsg(first.get());
  out->PutMsg(second.get());
  MSG* m = nullptr;
  ASSERT_EQ(sched.GetSerialMSG(m, nullptr), 0);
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
    sched.MoreSerial();
  });
  MSG* next = nullptr;
  EXPECT_EQ(sched.GetSerialMSG(next, nullptr), 0);
  EXPECT_EQ(next, second.get());
  replier.join();
  drainTable();
}

// The selection passes over requests whose frame and cage is in flight,
// whatever their place, and says whether another target's request is ready
// behind the one it took.
TEST_F(SendScheduleTest, SerialSelectionSkipsBusyTargetsAndTellsWhetherMoreAreReady) {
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
    ASSERT_EQ(sched.GetSerialMSG(m, nullptr, &more), 0);
    EXPECT_EQ(m, step.taken);
    EXPECT_EQ(more, step.more);
    in->PutMsg(m);
  }
  MSG* m = nullptr;
  timeval none = zero();
  EXPECT_EQ(sched.GetSerialMSG(m, &none), -1);  // every target busy
  EXPECT_EQ(out->CountLocation(loc_id_t::make(5, 0)), 1);
  EXPECT_EQ(out->CountLocation(loc_id_t::make(5, 0, 3)), 1);

  // The in-flight queue's counts follow its takes.
  MSG* answered = nullptr;
  ASSERT_EQ(in->GetTid(answered, 0), 0);  // the first queued: flying
  EXPECT_EQ(answered, flying.get());
  ASSERT_EQ(sched.GetSerialMSG(m, &none), 0);
  EXPECT_EQ(m, busy.get());
  drainTable();
}

// The serial selection against a plain walk of a model of both queues, over
// a fixed random mix of every change the wait queue's list can see: puts,
// inserts, serial takes (waiting and claimer's), takes by sequence number,
// transaction id, deadline and pointer, front takes, emptying and dropping,
// with the in-flight queue taking the selected requests and giving them up
// again in any order.
TEST_F(SendScheduleTest, SerialSelectionMatchesAPlainWalkOverRandomChanges) {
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
      const int rc = claimer ? sched.TakeSerialNow(m, &more)
                             : sched.GetSerialMSG(m, &none, &more);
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
      ASSERT_EQ(in->QueuedFrameCage(probe), busy(probe));
    }
    // The wait queue answers for its own frames and cages as well.
    auto other = msg(HS_RAW, static_cast<std::uint32_t>(pick(8)), static_cast<std::uint32_t>(pick(3)));
    const bool queued = std::any_of(waiting.begin(), waiting.end(), [&](MSG* q) { return key(q) == key(other.get()); });
    ASSERT_EQ(out->QueuedFrameCage(other.get()), queued);
  }
  // The mix reached both answers of `more` many times.
  EXPECT_GT(serialTakes, 500);
  EXPECT_GT(moreSeen, 50);
  EXPECT_LT(moreSeen, serialTakes - 50);
  drainTable();
}

// The standing sender on a thread of its own: what it takes, in its order,
// until it takes the exit message (stop).
class StandingSender {
 public:
  explicit StandingSender(SendSchedule& sched) : sched_(sched), thread_([this] { run(); }) {}
  ~StandingSender() { stop(); }

  std::vector<MSG*> taken() {
    Guard g(lock_);
    return taken_;
  }
  bool idle() {
    return orvtest::waitUntil([this] { return sched_.SenderWaits(); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    auto exitMsg = msg(QV_ORVEXIT);
    MSGtbl::queue(OUTPUT_MSGQ)->InsertMsg(exitMsg.get());
    thread_.join();
  }

 private:
  void run() {
    for (;;) {
      MSG* m = nullptr;
      if (sched_.GetSerialMSG(m, nullptr, nullptr, true) != 0) return;
      if (m->hw.msgtype == QV_ORVEXIT) return;
      Guard g(lock_);
      taken_.push_back(m);
    }
  }

  SendSchedule& sched_;
  Mutex lock_;
  std::vector<MSG*> taken_;  // guarded by lock_
  std::thread thread_;
};

// A thread may hold the idle standing sender's sending: what it puts under
// the hold waits for it. The hold ends with the holder's claim, another
// thread's put or claim (here), or by itself after its bound (below);
// whoever ends it sends what was held, and an ended hold puts like PutMsg.
TEST_F(SendScheduleLongHoldTest, AHeldSendingWaitsForItsHolderOrIsTakenOver) {
  LogCapture log;
  MSGQ* out = MSGtbl::queue(OUTPUT_MSGQ);
  std::vector<std::unique_ptr<MSG>> ms;
  for (std::uint32_t f = 1; f <= 6; ++f) ms.push_back(msg(BPA_GETFRAME, f, 0));
  StandingSender sender(sched);
  bool held = false;

  // Claimed back by its holder: the standing sender took nothing.
  ASSERT_TRUE(sender.idle());
  const std::uint64_t first = sched.HoldSending();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(sched.HoldSending(), 0u) << "one hold at a time";
  sched.PutHeld(ms[0].get(), first, held);
  EXPECT_TRUE(held);
  ASSERT_TRUE(sched.ClaimHeld(first));
  EXPECT_FALSE(sched.ClaimHeld(first));
  MSG* m = nullptr;
  bool more = false;
  ASSERT_EQ(sched.TakeSerialNow(m, &more), 0);
  EXPECT_EQ(m, ms[0].get());
  sched.ReturnSending(false);
  EXPECT_TRUE(sender.taken().empty());

  // Another thread's put: the standing sender takes the held one over,
  // in order, and the holder's later put is an ordinary one.
  ASSERT_TRUE(sender.idle());
  const std::uint64_t second = sched.HoldSending();
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  sched.PutHeld(ms[1].get(), second, held);
  EXPECT_TRUE(held);
  out->PutMsg(ms[2].get());
  ASSERT_TRUE(orvtest::waitUntil([&] { return sender.taken().size() == 2; }));
  EXPECT_EQ(sender.taken(), (std::vector<MSG*>{ms[1].get(), ms[2].get()}));
  EXPECT_FALSE(sched.ClaimHeld(second));
  sched.PutHeld(ms[3].get(), second, held);
  EXPECT_FALSE(held);
  ASSERT_TRUE(orvtest::waitUntil([&] { return sender.taken().size() == 3; }));

  // Another thread's claim takes the hold and its requests over.
  ASSERT_TRUE(sender.idle());
  const std::uint64_t third = sched.HoldSending();
  ASSERT_NE(third, 0u);
  sched.PutHeld(ms[4].get(), third, held);
  ASSERT_TRUE(sched.ClaimSending());
  EXPECT_FALSE(sched.ClaimHeld(third));
  sched.PutQuietly(ms[5].get());
  for (MSG* want : {ms[4].get(), ms[5].get()}) {
    ASSERT_EQ(sched.TakeSerialNow(m, &more), 0);
    EXPECT_EQ(m, want);
  }
  sched.ReturnSending(false);
  EXPECT_EQ(sender.taken().size(), 3u);

  sender.stop();
  drainTable();
}

// Nobody ends a hold: the standing sender takes it over after the bound.
TEST_F(SendScheduleTest, AHoldNobodyEndsIsTakenOverAfterItsBound) {
  LogCapture log;
  auto request = msg(BPA_GETFRAME, 1, 0);
  StandingSender sender(sched);
  ASSERT_TRUE(sender.idle());
  const TimeVal before = TimeVal::getMonoTime();
  const std::uint64_t token = sched.HoldSending();
  ASSERT_NE(token, 0u);
  bool held = false;
  sched.PutHeld(request.get(), token, held);
  // Held, unless this thread was kept from the put until the bound had
  // passed: the sender may then have taken the hold over already.
  if (TimeVal::getMonoTime() - before < TimeVal(0, tuvo::scaledMicros(settings.holdBoundMicros))) {
    EXPECT_TRUE(held);
  }
  ASSERT_TRUE(orvtest::waitUntil([&] { return sender.taken().size() == 1; }));
  EXPECT_EQ(sender.taken().back(), request.get());
  EXPECT_FALSE(sched.ClaimHeld(token));
  sender.stop();
  drainTable();
}

}  // namespace

namespace {

// Every move of the standing sender's table, in one run of events against
// a standing sender that waits on an empty queue: each event's answer and
// whether the sender waits idle after it.
TEST_F(SendScheduleLongHoldTest, EveryMoveOfTheStandingSendersTable) {
  LogCapture log;
  drainTable();
  std::atomic<int> taken{0}, cancelled{0};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done) {
      MSG* m = nullptr;
      timeval wait{0, 20000};
      if (sched.GetSerialMSG(m, &wait, nullptr, true) == 0) {
        if (m->hw.msgtype == QV_ORVEXIT) done = true;
        delete m;
        ++taken;
      } else if (errno == ECANCELED) {
        ++cancelled;
      }
    }
  });
  auto idle = [this] { return orvtest::waitUntil([this] { return sched.SenderWaits(); }); };
  ASSERT_TRUE(idle());
  std::uint64_t token = 0;
  struct Step {
    const char* event;
    std::function<bool()> act;
    bool answer;
    bool waitsAfter;
  };
  const std::vector<Step> steps = {
      {"Idle: a thread claims the sending (Lent)", [&] { return sched.ClaimSending(); }, true, false},
      {"Lent: no hold", [&] { return sched.HoldSending() != 0; }, false, false},
      {"Lent: no second claim", [&] { return sched.ClaimSending(); }, false, false},
      {"Lent: given back (Idle)", [&] { sched.ReturnSending(false); return idle(); }, true, true},
      {"Idle: a thread holds it (Held)", [&] { return (token = sched.HoldSending()) != 0; }, true, true},
      {"Held: one hold at a time", [&] { return sched.HoldSending() != 0; }, false, true},
      {"Held: another token is no claim", [&] { return sched.ClaimHeld(token + 1); }, false, true},
      {"Held: its holder claims it (Lent)", [&] { return sched.ClaimHeld(token); }, true, false},
      {"Lent: given back (Idle)", [&] { sched.ReturnSending(false); return idle(); }, true, true},
      {"Held again", [&] { return (token = sched.HoldSending()) != 0; }, true, true},
      {"Held: another thread claims it (Lent)", [&] { return sched.ClaimSending(); }, true, false},
      {"the holder's claim comes too late", [&] { return sched.ClaimHeld(token); }, false, false},
      {"Lent: the claimer's send failed (Failed, then Away: the sender is told)",
       [&] { sched.ReturnSending(true); return orvtest::waitUntil([&] { return cancelled == 1; }); }, true, true},
      {"Held once more", [&] { return (token = sched.HoldSending()) != 0; }, true, true},
      {"Held: a put ends it (Away), the sender takes the request",
       [&] {
         MSGtbl::queue(OUTPUT_MSGQ)->PutMsg(msg(HS_RAW, 1, 1).release());
         return orvtest::waitUntil([&] { return taken == 1; });
       },
       true, true},
      {"the ended hold claims nothing", [&] { return sched.ClaimHeld(token); }, false, true},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.act(), s.answer) << s.event;
    if (s.waitsAfter) EXPECT_TRUE(idle()) << s.event;
    else EXPECT_FALSE(sched.SenderWaits()) << s.event;
  }
  MSGtbl::queue(OUTPUT_MSGQ)->PutMsg(msg(QV_ORVEXIT).release());
  sender.join();
  drainTable();
}

}  // namespace
