// The reader hand-off: every move of its state table, in one run of
// events, each with the answer it gives and the reader after it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ReaderHandoff.h"

namespace {

using Reader = ReaderHandoff::Reader;

// Longer than the short linger of the table, scaled or not.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

TEST(ReaderHandoff, EveryMoveOfItsTable) {
  constexpr long kLong = 600L * 1000 * 1000;  // a linger that never passes here
  ReaderHandoff h(kLong);
  struct Step {
    const char* event;
    std::function<bool()> act;
    bool answer;
    Reader after;
  };
  const std::vector<Step> steps = {
      {"a task asks the input thread", [&] { return h.take(); }, false, Reader::Input},
      {"the input thread still reads", [&] { return h.inputReads(); }, true, Reader::Input},
      {"the input thread yields, asked", [&] { h.inputYields(); return true; }, true, Reader::None},
      {"it yields only once asked", [&] { h.inputYields(); return true; }, true, Reader::None},
      {"the input thread looks, linger not passed", [&] { return h.inputReads(); }, false, Reader::None},
      {"a task takes it", [&] { return h.take(); }, true, Reader::Task},
      {"another task is refused", [&] { return h.take(); }, false, Reader::Task},
      {"the input thread does not take it from a task", [&] { return h.inputReads(); }, false, Reader::Task},
      {"the task gives it back", [&] { h.give(); return true; }, true, Reader::None},
      {"the linger passes", [&] { h.setLinger(1); pause(); return true; }, true, Reader::None},
      {"the input thread takes it back", [&] { return h.inputReads(); }, true, Reader::Input},
      {"unasked, the input thread keeps it", [&] { h.inputYields(); return h.inputReads(); }, true, Reader::Input},
      {"a task reads the link lost", [&] { h.setLinger(kLong); h.take(); h.inputYields(); h.take(); h.lost(); return true; }, true, Reader::Task},
      {"the input thread is told once", [&] { return h.lostSeen(); }, true, Reader::Task},
      {"and only once", [&] { return h.lostSeen(); }, false, Reader::Task},
      {"the task gives it back", [&] { h.give(); return true; }, true, Reader::None},
      {"no task takes a lost link", [&] { return h.take(); }, false, Reader::None},
      {"nor the input thread, linger passed", [&] { h.setLinger(1); pause(); return h.inputReads(); }, false, Reader::None},
      {"a new connection is the input thread's", [&] { h.newLink(); return h.inputReads(); }, true, Reader::Input},
      {"and not lost", [&] { return h.lostSeen(); }, false, Reader::Input},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.act(), s.answer) << s.event;
    EXPECT_EQ(h.who(), s.after) << s.event;
  }
}

}  // namespace
