// The reader hand-off: every move of its state table, in one run of
// events, each with the answer it gives and the reader after it; and the
// input thread's sleep while it does not hold the socket.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ReaderHandoff.h"
#include "TimeScale.h"

namespace {

using Reader = ReaderHandoff::Reader;

// Longer than the short linger of the table, scaled or not.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// A hand-off whose linger is `micros`.
LinkSettings lingering(long micros) {
  LinkSettings s;
  s.readerLingerMicros = micros;
  return s;
}

TEST(ReaderHandoff, EveryMoveOfItsTable) {
  struct Step {
    const char* event;
    std::function<bool(ReaderHandoff&)> act;
    bool answer;
    Reader after;
  };
  // Each run on a fresh hand-off: with a linger that never passes here, the
  // moves before it passes; with one that passes at once, those after.
  struct Run {
    const char* linger;
    long micros;
    std::vector<Step> steps;
  };
  const std::vector<Run> runs = {
      {"long", 600L * 1000 * 1000, {
          {"a task asks the input thread", [](ReaderHandoff& h) { return h.take(); }, false, Reader::Input},
          {"the input thread still reads", [](ReaderHandoff& h) { return h.inputReads(); }, true, Reader::Input},
          {"the input thread yields, asked", [](ReaderHandoff& h) { h.inputYields(); return true; }, true, Reader::None},
          {"it yields only once asked", [](ReaderHandoff& h) { h.inputYields(); return true; }, true, Reader::None},
          {"the input thread looks, linger not passed", [](ReaderHandoff& h) { return h.inputReads(); }, false, Reader::None},
          {"a task takes it", [](ReaderHandoff& h) { return h.take(); }, true, Reader::Task},
          {"another task is refused", [](ReaderHandoff& h) { return h.take(); }, false, Reader::Task},
          {"the input thread does not take it from a task", [](ReaderHandoff& h) { return h.inputReads(); }, false, Reader::Task},
          {"the task gives it back", [](ReaderHandoff& h) { h.give(); return true; }, true, Reader::None},
      }},
      {"short", 1, {
          {"a task has read and given it back",
           [](ReaderHandoff& h) { h.take(); h.inputYields(); const bool took = h.take(); h.give(); return took; },
           true, Reader::None},
          {"the linger passes", [](ReaderHandoff&) { settle(); return true; }, true, Reader::None},
          {"the input thread takes it back", [](ReaderHandoff& h) { return h.inputReads(); }, true, Reader::Input},
          {"unasked, the input thread keeps it", [](ReaderHandoff& h) { h.inputYields(); return h.inputReads(); }, true, Reader::Input},
          {"a task reads the link lost", [](ReaderHandoff& h) { h.take(); h.inputYields(); h.take(); h.lost(); return true; }, true, Reader::Task},
          {"the input thread is told once", [](ReaderHandoff& h) { return h.lostSeen(); }, true, Reader::Task},
          {"and only once", [](ReaderHandoff& h) { return h.lostSeen(); }, false, Reader::Task},
          {"the task gives it back", [](ReaderHandoff& h) { h.give(); return true; }, true, Reader::None},
          {"no task takes a lost link", [](ReaderHandoff& h) { return h.take(); }, false, Reader::None},
          {"nor the input thread, linger passed", [](ReaderHandoff& h) { settle(); return h.inputReads(); }, false, Reader::None},
          {"a new connection is the input thread's", [](ReaderHandoff& h) { h.newLink(); return h.inputReads(); }, true, Reader::Input},
          {"and not lost", [](ReaderHandoff& h) { return h.lostSeen(); }, false, Reader::Input},
      }},
  };
  for (const Run& r : runs) {
    const LinkSettings settings = lingering(r.micros);
    ReaderHandoff h(settings);
    for (const Step& s : r.steps) {
      EXPECT_EQ(s.act(h), s.answer) << r.linger << " linger: " << s.event;
      EXPECT_EQ(h.who(), s.after) << r.linger << " linger: " << s.event;
    }
  }
}

// The input thread's sleep while a task holds the socket ends on the move
// that frees it, not on its bound: each case would time out at the bound
// (half a minute) were its wake lost.
TEST(ReaderHandoff, TheInputThreadWakesOnTheMoveThatFreesTheSocket) {
  using Clock = std::chrono::steady_clock;
  constexpr std::int64_t kBound = 30L * 1000 * 1000;
  struct Case {
    const char* move;
    std::function<void(ReaderHandoff&)> act;
    bool told;  // the input thread takes it back (true) or is told the link is lost
  };
  const std::vector<Case> cases = {
      {"the task gives the socket back", [](ReaderHandoff& h) { h.give(); }, true},
      {"the task reads the link lost", [](ReaderHandoff& h) { h.lost(); }, false},
      {"a new connection", [](ReaderHandoff& h) { h.newLink(); }, true},
  };
  const LinkSettings shortLinger = lingering(1);
  for (const Case& c : cases) {
    ReaderHandoff h(shortLinger);
    ASSERT_FALSE(h.take()) << c.move;
    h.inputYields();
    ASSERT_TRUE(h.take()) << c.move;
    std::promise<void> woke;
    std::future<void> done = woke.get_future();
    std::thread input([&] {
      h.inputWaits(kBound);
      woke.set_value();
    });
    // Asleep by now as a rule; a move made before it sleeps must end the
    // wait as well.
    settle();
    c.act(h);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.move;
    input.join();
    settle();
    EXPECT_EQ(c.told ? h.inputReads() : h.lostSeen(), true) << c.move;
  }
  // Given back, the socket is the input thread's again only once the
  // linger has passed: the sleep lasts it out.
  constexpr long kLinger = 50 * 1000;
  const LinkSettings settings = lingering(kLinger);
  ReaderHandoff h(settings);
  h.take();
  h.inputYields();
  ASSERT_TRUE(h.take());
  h.give();
  const Clock::time_point start = Clock::now();
  h.inputWaits(kBound);
  EXPECT_GE(Clock::now() - start, std::chrono::microseconds(tuvo::scaledMicros(kLinger)));
  EXPECT_TRUE(h.inputReads());
}

}  // namespace
