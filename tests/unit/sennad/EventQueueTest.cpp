// The bounded record queue between the listener and the writer.
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventQueue.h"
#include "Sennad.h"

namespace {

// The number travels in line_number, which is how the tests recognize a record when it comes out;
// all other bytes are zero.
qel::trace_rec_t numbered(std::uint32_t n) {
  qel::trace_rec_t rec;
  std::memset(&rec, 0, sizeof rec);
  rec.line_number = n;
  return rec;
}

}  // namespace

TEST(EventQueue, KeepsOrderAndCountsWhatItDropsWhenFull) {
  sennad::EventQueue q(3);
  // With room for three, records 1 to 3 are taken and 4 and 5 refused: a full queue drops the new
  // record and keeps the old ones.
  for (std::uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(q.push(numbered(n)), n <= 3);
  EXPECT_EQ(q.dropped(), 2u);
  EXPECT_EQ(q.size(), 3u);
  for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(q.pop().line_number, n);
  // On an empty queue tryPop returns nothing, where pop would wait.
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
  // The join must come before sum is read. A lost record would leave the writer waiting in pop,
  // and the join would not return.
  writer.join();
  EXPECT_EQ(sum, 50u * 51u / 2u);
}

TEST(EventQueue, DropsAreReportedAtPowersOfTwoAndTheirTotalWhenAsked) {
  sennad::EventQueue q(2);
  q.push(numbered(1));
  q.push(numbered(2));
  std::vector<std::uint64_t> whileDropping;
  // Five drops in a row: the first, second and fourth yield a report, the third and fifth yield 0.
  for (std::uint32_t n = 3; n <= 7; ++n) {
    EXPECT_FALSE(q.push(numbered(n)));
    if (std::uint64_t r = q.takeDropReport(true)) whileDropping.push_back(r);
  }
  EXPECT_EQ(whileDropping, (std::vector<std::uint64_t>{1, 2, 4}));
  // The last drops: reported once, whoever asks first.
  EXPECT_EQ(q.dropsToReport(), 5u);
  // Takes the total because 5 is more than the 4 last reported; dropsToReport only looks and
  // leaves it to be taken.
  EXPECT_EQ(q.takeDropReport(false), 5u);
  EXPECT_EQ(q.dropsToReport(), 0u);
  EXPECT_EQ(q.takeDropReport(false), 0u);
  EXPECT_EQ(q.dropped(), 5u);
}

TEST(EventQueue, TheDaemonReportsTheDropsOnceRecordsAreQueuedAgain) {
  sennad::Sennad daemon;
  std::ostringstream err;
  // The daemon reports on std::cerr, so its buffer is swapped for the test's and put back before
  // the text is compared.
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
  const std::size_t full = daemon.eventq.capacity();
  // Fills the queue and drops five more, which prints the lines for 1, 2 and 4. The next record
  // that fits prints the total of 5. The sixth drop is no power of two, so it stays silent until
  // reportDrops.
  for (std::size_t n = 0; n < full + 5; ++n) daemon.queueRecord(numbered(static_cast<std::uint32_t>(n)));
  ASSERT_TRUE(daemon.eventq.tryPop().has_value());
  daemon.queueRecord(numbered(0));  // room again
  daemon.queueRecord(numbered(0));  // dropped: the sixth
  daemon.reportDrops("in all");
  daemon.reportDrops("in all");  // nothing new
  std::cerr.rdbuf(old);
  EXPECT_EQ(err.str(),
            "Sennad: trace queue full, 1 records dropped so far\n"
            "Sennad: trace queue full, 2 records dropped so far\n"
            "Sennad: trace queue full, 4 records dropped so far\n"
            "Sennad: 5 records dropped so far, the trace queue takes records again\n"
            "Sennad: 6 records dropped in all\n");
}
