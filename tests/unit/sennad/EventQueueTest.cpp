// The bounded record queue between the listener and the writer.
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "EventQueue.h"

namespace {

qel::trace_rec_t numbered(std::uint32_t n) {
  qel::trace_rec_t rec;
  std::memset(&rec, 0, sizeof rec);
  rec.line_number = n;
  return rec;
}

}  // namespace

TEST(EventQueue, KeepsOrderAndCountsWhatItDropsWhenFull) {
  sennad::EventQueue q(3);
  for (std::uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(q.push(numbered(n)), n <= 3);
  EXPECT_EQ(q.dropped(), 2u);
  EXPECT_EQ(q.size(), 3u);
  for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(q.pop().line_number, n);
  EXPECT_FALSE(q.tryPop().has_value());
  EXPECT_TRUE(q.push(numbered(9)));  // room again
  EXPECT_EQ(q.dropped(), 2u);
}

TEST(EventQueue, WriterWaitsForTheListener) {
  sennad::EventQueue q(100);
  std::uint32_t sum = 0;
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) sum += q.pop().line_number;
  });
  for (std::uint32_t n = 1; n <= 50; ++n) {
    while (!q.push(numbered(n))) std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(sum, 50u * 51u / 2u);
}
