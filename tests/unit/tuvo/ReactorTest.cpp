/*
 * Drives TimerQ, Demux_Table and Reactor through handlers that count their callbacks and can run a
 * test's own code inside them. The TimerQ tests pass elapsed time to expire() by hand, so hours of
 * timer behaviour need no waiting, while the Reactor tests run handle_events() against real time
 * and socket pairs. Where a second thread runs the loop, the tests watch it through atomics and
 * join it before the handlers go away. Several tests also check the exact text the library logged,
 * so changing a log message can break them.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Reactor.h"
#include "TestSupport.h"
#include "TimeScale.h"
#include "TuvoTestEnv.h"

namespace {

// Records the order of its timer expiries in a shared log of names.
class Recorder : public Event_Handler {
 public:
  // The order vector is borrowed and must outlive the recorder; null means that expiries are only
  // counted. The default handle 0 is for recorders that only take timers and are never registered
  // for input.
  Recorder(std::string name, std::vector<std::string>* order, int handle = 0)
      : name_(std::move(name)), order_(order), handle_(handle) {}
  int get_handle() override { return handle_; }
  // The count goes up before onTimeout runs, so a callback that reads fired already sees its own
  // call: 1 on the first expiry. lastAct is stored before the count, so a thread that sees the new
  // count sees the matching act too.
  int handle_timeout(const TimeVal&, const void* act) override {
    lastAct = act;
    fired.fetch_add(1);
    if (order_ != nullptr) {
      std::lock_guard<std::mutex> hold(lock_);
      order_->push_back(name_);
    }
    if (onTimeout) return onTimeout();
    return 0;
  }
  // Nothing is read from the handle here, so waiting data keeps it readable for the next pass
  // unless onInput takes it.
  int handle_input(int) override {
    inputs.fetch_add(1);
    return onInput ? onInput() : 0;
  }

  std::atomic<int> fired{0};
  std::atomic<int> inputs{0};
  std::atomic<const void*> lastAct{nullptr};
  // Both callbacks are plain members without a lock, so set them before another thread starts
  // running the loop. Left empty, the handler returns 0.
  std::function<int()> onTimeout;
  std::function<int()> onInput;

 private:
  std::string name_;
  std::vector<std::string>* order_;
  int handle_;
  std::mutex lock_;
};

// A socket pair whose first end is kept readable: data waits, and no
// handler ever reads it.
struct ReadableSocket {
  int fds[2] = {-1, -1};
  ReadableSocket() {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    ::write(fds[1], "x", 1);
  }
  ~ReadableSocket() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

TEST(TimerQ, ExpiresInSchedulingOrderAndRestartsEachInterval) {
  std::vector<std::string> order;
  Recorder fast("1s", &order), slow("120s", &order);
  TimerQ q;
  ASSERT_EQ(q.schedule(&fast, nullptr, TimeVal(1, 0), TimeVal(1, 0)), 0);
  ASSERT_EQ(q.schedule(&slow, nullptr, TimeVal(120, 0), TimeVal(120, 0)), 0);
  for (int pass = 1; pass <= 240; ++pass) {
    ASSERT_EQ(q.expire(TimeVal(1, 0)), 0);
    // Integer division gives the expected count: 0 up to pass 119, 1 from pass 120 to 239, and 2
    // at pass 240.
    EXPECT_EQ(slow.fired.load(), pass / 120) << pass;
    if (pass == 120) {
      ASSERT_GE(order.size(), 2u);
      // Both timers are due in pass 120. The log then ends with the 120th "1s" followed by the
      // first "120s", the order in which they were scheduled.
      EXPECT_EQ(order[order.size() - 2], "1s");
      EXPECT_EQ(order.back(), "120s");
    }
  }
  EXPECT_EQ(fast.fired.load(), 240);
  // An overshoot does not shift the next expiry: a full interval follows.
  ASSERT_EQ(q.expire(TimeVal(1, 700000)), 0);
  EXPECT_EQ(fast.fired.load(), 241);
  TimeVal left;
  ASSERT_EQ(q.earliest_time(left), 0);
  // The timer had 1 s left and was given 1.7 s. It fired once and has a full 1 s to go, not 0.3 s.
  EXPECT_EQ(left, TimeVal(1, 0));
}

TEST(TimerQ, ZeroIntervalFiresOnceAndTheNextTimerIsStillExamined) {
  std::vector<std::string> order;
  Recorder once("once", &order), every("every", &order);
  int tag = 7;
  TimerQ q;
  q.schedule(&once, &tag, TimeVal(1, 0), TimeVal(0, 0));
  q.schedule(&every, nullptr, TimeVal(1, 0), TimeVal(1, 0));
  ASSERT_EQ(q.expire(TimeVal(1, 0)), 0);
  // The one-shot timer leaves the queue during this walk, and the entry behind it must still get
  // its turn in the same call.
  EXPECT_EQ(order, (std::vector<std::string>{"once", "every"}));
  // The pointer given to schedule() comes back unchanged as act.
  EXPECT_EQ(once.lastAct.load(), &tag);
  EXPECT_EQ(q.size(), 1);
  EXPECT_FALSE(q.has_timer(&once));
  ASSERT_EQ(q.expire(TimeVal(1, 0)), 0);
  EXPECT_EQ(once.fired.load(), 1);
  EXPECT_EQ(every.fired.load(), 2);
}

TEST(TimerQ, OneTimerPerHandler) {
  Recorder h("h", nullptr);
  TimerQ q;
  EXPECT_TRUE(q.isempty());
  TimeVal none;
  // An empty queue is no error: the call gives 0 and a zero time.
  ASSERT_EQ(q.earliest_time(none), 0);
  EXPECT_EQ(none, TimeVal(0, 0));
  EXPECT_EQ(q.schedule(&h, nullptr, TimeVal(5, 0), TimeVal(5, 0)), 0);
  EXPECT_EQ(q.schedule(&h, nullptr, TimeVal(1, 0), TimeVal(1, 0)), 0);  // adds nothing
  EXPECT_EQ(q.size(), 1);
  TimeVal left;
  q.earliest_time(left);
  // The second schedule() returned 0 as well, yet the first 5 s timer stands; 1 s here would mean
  // it had been replaced.
  EXPECT_EQ(left, TimeVal(5, 0));
  EXPECT_EQ(q.cancel(&h), 0);
  EXPECT_EQ(q.cancel(&h), 0);  // nothing left to cancel
  EXPECT_TRUE(q.isempty());
}

TEST(TimerQ, HandlersThatCancelOrRescheduleInTheirCallback) {
  std::vector<std::string> order;
  Recorder self("self", &order), next("next", &order), again("again", &order);
  TimerQ q;
  self.onTimeout = [&] {
    q.cancel(&self);
    return 1;
  };
  again.onTimeout = [&] {  // once: a fresh one-shot timer from inside the walk
    // On the second expiry fired is already 2, so the callback leaves the queue alone and the zero
    // interval lets the timer drop out.
    if (again.fired.load() > 1) return 0;
    q.cancel(&again);
    q.schedule(&again, nullptr, TimeVal(3, 0), TimeVal(0, 0));
    return 1;
  };
  q.schedule(&self, nullptr, TimeVal(1, 0), TimeVal(1, 0));
  q.schedule(&again, nullptr, TimeVal(1, 0), TimeVal(1, 0));
  q.schedule(&next, nullptr, TimeVal(1, 0), TimeVal(1, 0));
  ASSERT_EQ(q.expire(TimeVal(1, 0)), 0);
  // Two entries change the queue under the walk, and "next" is still reached. "again" appears
  // once, so the timer it added is not fired by the same expire().
  EXPECT_EQ(order, (std::vector<std::string>{"self", "again", "next"}));
  EXPECT_FALSE(q.has_timer(&self));
  TimeVal left;
  q.earliest_time(left);
  EXPECT_EQ(left, TimeVal(1, 0));  // "again" waits 3 s, "next" 1 s
  q.expire(TimeVal(3, 0));
  EXPECT_EQ(again.fired.load(), 2);
  EXPECT_FALSE(q.has_timer(&again));
  q.cancel(&next);
}

TEST(Reactor, TimedOutPassFiresTheTimerOnceAndLogsIt) {
  Reactor r;
  Recorder h("h", nullptr);
  ASSERT_EQ(r.schedule_timer(&h, nullptr, TimeVal(1, 0), TimeVal(1, 0)), 0);
  for (int pass = 1; pass <= 3; ++pass) {
    // With no handle registered, each pass ends by its timer running out. That counts as success,
    // 0, although the log line calls it an ERROR.
    EXPECT_EQ(r.handle_events(), 0);
    EXPECT_EQ(h.fired.load(), pass);
  }
  r.cancel_timer(&h);
  std::string log = tuvotest::tuvoLog();
  EXPECT_NE(log.find("\n___Reactor::handle_events - ERROR timeout occured___\n"), std::string::npos);
  const std::regex stamp("\nReactor::schedule_timer \\[(0\\d|1[0-2]):[0-5]\\d:[0-5]\\d\\]\n");
  EXPECT_TRUE(std::regex_search(log, stamp));
  EXPECT_NE(log.find("Reactor::handle_events - max_handle="), std::string::npos);
}

TEST(Reactor, TimersKeepFiringWhileASocketIsContinuouslyReadable) {
  ReadableSocket busy;
  Reactor r;
  Recorder reader("reader", nullptr, busy.fds[0]);
  Recorder ticker("ticker", nullptr);
  ASSERT_EQ(r.register_handler(&reader, READ_MASK), 0);
  ASSERT_EQ(r.schedule_timer(&ticker, nullptr, TimeVal(1, 0), TimeVal(1, 0)), 0);
  // The predicate itself runs the passes. The unread byte ends each wait early, so the timer can
  // only fire if the time spent in such passes is counted too.
  orvtest::waitUntil([&] {
    r.handle_events();
    return ticker.fired.load() >= 3;
  });
  EXPECT_GE(ticker.fired.load(), 3);
  EXPECT_GT(reader.inputs.load(), ticker.fired.load());  // every pass ended on the ready socket
  r.cancel_timer(&ticker);
  r.remove_handler(&reader, READ_MASK);
}

TEST(Reactor, PassWithoutTimersBlocksUntilAHandleIsReady) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Reactor r;
  Recorder reader("reader", nullptr, fds[0]);
  reader.onInput = [&] {
    // Taking the byte gives 0; a failed read gives -1, which would end the pass as an error.
    char c;
    return ::read(fds[0], &c, 1) == 1 ? 0 : -1;
  };
  ASSERT_EQ(r.register_handler(&reader, READ_MASK), 0);
  std::atomic<bool> passed{false};
  std::thread loop([&] {
    r.handle_events();
    passed = true;
  });
  tuvo::scaledSleep(std::chrono::seconds(2));
  // No timer exists and no data was sent, so a pass that had returned by now would have used some
  // default time-out.
  EXPECT_FALSE(passed.load());
  ASSERT_EQ(::write(fds[1], "y", 1), 1);
  loop.join();
  EXPECT_EQ(reader.inputs.load(), 1);
  r.remove_handler(&reader, READ_MASK);
  EXPECT_NE(tuvotest::tuvoLog().find("\nReactor::handle_events - wait forever. ["), std::string::npos);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Reactor, TimerScheduledFromAnotherThreadFiresOnTheReactorThread) {
  ReadableSocket quiet;  // registered but never written again after draining
  char c;
  // This takes the byte the constructor wrote. The other end stays open, so the handle never turns
  // readable and only timers can end a wait.
  ASSERT_EQ(::read(quiet.fds[0], &c, 1), 1);
  Reactor r;
  Recorder idle("idle", nullptr, quiet.fds[0]);
  Recorder comm("comm", nullptr);
  std::atomic<std::thread::id> firedOn{};
  comm.onTimeout = [&] {
    firedOn = std::this_thread::get_id();
    return 0;
  };
  ASSERT_EQ(r.register_handler(&idle, READ_MASK), 0);
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop.load()) r.handle_events();
  });
  // The loop may already be blocked without any timer, so this call has to take effect on a wait
  // in progress.
  ASSERT_EQ(r.schedule_timer(&comm, nullptr, TimeVal(2, 0), TimeVal(2, 0)), 0);
  EXPECT_TRUE(orvtest::waitUntil([&] { return comm.fired.load() >= 2; }));
  // Compared before join(), because a joined thread no longer reports its id.
  EXPECT_EQ(firedOn.load(), loop.get_id());
  r.cancel_timer(&comm);
  // A last short timer ends the loop's current wait.
  stop = true;
  Recorder last("last", nullptr);
  // The stop flag must be set before this timer is scheduled. Otherwise the loop could wake, find
  // the flag still clear and block again with no timer left, and join() would hang.
  r.schedule_timer(&last, nullptr, TimeVal(0, 0), TimeVal(0, 0));
  loop.join();
  // The loop may leave on the flag before the last timer fires, so it can still be queued with a
  // pointer to a local.
  r.cancel_timer(&last);
  r.remove_handler(&idle, READ_MASK);
}

TEST(Reactor, CallbackResultMinusOneEndsThePass) {
  ReadableSocket a, b;
  Reactor r;
  Recorder first("first", nullptr, a.fds[0]), second("second", nullptr, b.fds[0]);
  first.onInput = [] { return -1; };
  r.register_handler(&first, READ_MASK);
  r.register_handler(&second, READ_MASK);
  EXPECT_EQ(r.handle_events(), -1);
  EXPECT_EQ(first.inputs.load(), 1);
  // Both sockets were readable, but the -1 from the first handler stops the pass before the
  // second. Its byte stays unread, so the next pass delivers it.
  EXPECT_EQ(second.inputs.load(), 0);
  first.onInput = nullptr;
  EXPECT_EQ(r.handle_events(), 0);
  EXPECT_EQ(second.inputs.load(), 1);
  r.remove_handler(&first, READ_MASK);
  r.remove_handler(&second, READ_MASK);
  EXPECT_NE(tuvotest::tuvoLog().find("\n___Reactor::handle_events - ERROR rc=-1___ ["), std::string::npos);
}

TEST(Reactor, HandlerRemovedByAnotherCallbackIsNotCalledAndEmptyTableGivesOne) {
  ReadableSocket a, b;
  Reactor r;
  Recorder first("first", nullptr, a.fds[0]), second("second", nullptr, b.fds[0]);
  first.onInput = [&] {
    // The second socket is ready in this same wait, so the pass must notice that its row has gone.
    // Removing both handlers empties the table mid-pass, which gives the result 1.
    r.remove_handler(&second, 0);
    r.remove_handler(&first, 0);
    return 0;
  };
  r.register_handler(&first, READ_MASK);
  r.register_handler(&second, READ_MASK);
  EXPECT_EQ(r.handle_events(), 1);
  EXPECT_EQ(second.inputs.load(), 0);
  EXPECT_NE(tuvotest::tuvoLog().find("\n___Reactor::handle_events - empty, ERROR return 1___ ["), std::string::npos);
}

TEST(Demux_Table, RegistrationLimitsAndRemoval) {
  Reactor r;
  // These handles are just numbers: the test never waits on them, so they need not be open.
  Recorder h("h", nullptr, 3), other("other", nullptr, 4), far("far", nullptr, 5000), none("none", nullptr, -1);
  // A handle that does not fit the wait sets is refused.
  EXPECT_EQ(r.register_handler(&far, READ_MASK), -1);
  EXPECT_EQ(r.register_handler(&none, READ_MASK), -1);
  // A mask other than the registered one still removes the first row.
  ASSERT_EQ(r.register_handler(&h, READ_MASK), 0);
  ASSERT_EQ(r.register_handler(&other, WRITE_MASK), 0);
  ASSERT_EQ(r.register_handler(&h, WRITE_MASK), 0);
  // The rows are h/READ, other/WRITE, h/WRITE. No row of h has EXCEPT_MASK, so its first row goes,
  // leaving other in row 0 and h/WRITE in row 1.
  EXPECT_EQ(r.remove_handler(&h, EXCEPT_MASK), 0);
  ASSERT_EQ(r.demux().size(), 2);
  EXPECT_EQ(r.demux().row(0).event, &other);
  EXPECT_EQ(r.demux().row(1).type, WRITE_MASK);
  EXPECT_EQ(r.remove_handler(&h, 0), 0);
  // -1 means no row for this handler, even though the table still holds one for other.
  EXPECT_EQ(r.remove_handler(&h, 0), -1);
  EXPECT_EQ(r.remove_handler(&other, 0), 0);
  // 1024 rows fit; the 1025th does not.
  for (int i = 0; i < Demux_Table::SETSIZE; ++i) ASSERT_EQ(r.register_handler(&h, READ_MASK), 0) << i;
  // Registering the same handler and mask again takes a new row each time, which is how one
  // recorder fills the table.
  EXPECT_EQ(r.register_handler(&h, READ_MASK), -1);
  std::string log = tuvotest::tuvoLog();
  EXPECT_NE(log.find("\t___Demux_Table::register_ev - ERROR demux_size > SETSIZE___\n"), std::string::npos);
  EXPECT_NE(log.find("\t___Demux_Table::remove_ev - no ev found in event_table\n"), std::string::npos);
  EXPECT_NE(log.find("sock=5000 does not fit the wait sets"), std::string::npos);
}

TEST(Demux_Table, FillsTheWaitSetsByMask) {
  Demux_Table t;
  Recorder rd("rd", nullptr, 3), wr("wr", nullptr, 4), ex("ex", nullptr, 9), acc("acc", nullptr, 6);
  t.register_ev(&rd, READ_MASK);
  t.register_ev(&wr, WRITE_MASK);
  t.register_ev(&ex, EXCEPT_MASK);
  t.register_ev(&acc, ACCEPT_MASK);
  // The sets are passed in uninitialised, so the checks for absent handles also rely on the call
  // clearing them.
  fd_set r, w, e;
  // The result is the highest handle itself, 9, not the count one above it that select() takes.
  // ACCEPT_MASK puts handle 6 in the read set.
  EXPECT_EQ(t.convert_to_fdsets(r, w, e), 9);
  EXPECT_TRUE(FD_ISSET(3, &r) && FD_ISSET(6, &r) && !FD_ISSET(4, &r));
  EXPECT_TRUE(FD_ISSET(4, &w) && !FD_ISSET(3, &w));
  EXPECT_TRUE(FD_ISSET(9, &e) && !FD_ISSET(3, &e));
  Demux_Table empty;
  EXPECT_EQ(empty.convert_to_fdsets(r, w, e), 0);
}

TEST(Reactor, InstanceIsCreatedOnceForAllThreads) {
  Reactor* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the slots are read after the joins, so the array
  // needs no lock.
  for (auto& s : seen) threads.emplace_back([&s] { s = Reactor::instance(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, Reactor::instance());
  std::string log = tuvotest::tuvoLog();
  size_t first = log.find("\nReactor::instance - allocate Reactor=0x");
  EXPECT_NE(first, std::string::npos);
  // Starting 10 characters on skips the beginning of the line just found, so only a second
  // allocation could match.
  EXPECT_EQ(log.find("Reactor::instance - allocate", first + 10), std::string::npos);
}

}  // namespace
