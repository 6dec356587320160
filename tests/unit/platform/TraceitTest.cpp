/*
 * Runs a Traceit client against a collector in the same process and compares the records that
 * arrive with what was traced. A test starts the collector, puts its port into QEL_TRACE_PORT
 * through PortEnv and then builds the client; the last test builds the client first to exercise
 * reconnecting. Records go from Trace, traceLine or sendLine over the client's connection to
 * Collector::read, which hands them out one at a time.
 */
#include "Traceit.h"

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "TraceCollector.h"
#include "TraceLine.h"

namespace {

using Collector = orvtest::TraceCollector;

// Declared before the client in each test, so it is destroyed after it: the variable still names
// the collector while the client shuts down.
struct PortEnv {
  explicit PortEnv(int port) { ::setenv("QEL_TRACE_PORT", std::to_string(port).c_str(), 1); }
  ~PortEnv() { ::unsetenv("QEL_TRACE_PORT"); }
};

TEST(Traceit, SendsWholeRecordsWithEveryField) {
  Collector collector;
  ASSERT_TRUE(collector.listening());
  PortEnv env(collector.port());
  Traceit tr;
  timeval ts{1700000000, 250};
  const char data[] = {1, 2, 3};
  EXPECT_EQ(tr.Trace(4, 1, "main", 0x00112233, 7, "ORV_COMM", "ORV_Glob.cpp", "v1", 42, "console1", 0,
                     ts, 0, sizeof data, data, "value %d", 5),
            0);
  qel::trace_rec_t rec;
  ASSERT_TRUE(collector.read(rec));
  EXPECT_EQ(rec.trace_type, 1);
  EXPECT_STREQ(rec.file_version, "v1");
  EXPECT_EQ(rec.detail_level, 4u);
  EXPECT_STREQ(rec.entity_id, "main");
  EXPECT_EQ(rec.location_id, 0x00112233u);
  EXPECT_STREQ(rec.file_name, "ORV_Glob.cpp");
  EXPECT_STREQ(rec.appl_name, "ORV_COMM");
  EXPECT_EQ(rec.line_number, 42u);
  EXPECT_STREQ(rec.hostname, "console1");
  EXPECT_EQ(rec.appl_ts.tv_sec, 1700000000);
  EXPECT_EQ(rec.appl_ts.tv_usec, 250);
  EXPECT_EQ(rec.data_len, 3u);
  EXPECT_EQ(std::memcmp(rec.data, data, 3), 0);
  EXPECT_STREQ(rec.trace_msg, "value 5");
  EXPECT_EQ(rec.port_number, 7);
}

// The line builder formats into the caller's buffer, cut to its size, and
// stamps the time of day and this machine's host name unless the facade
// names one.
TEST(Traceit, TheLineBuilderFillsTheBufferStampsTheTimeAndTheHost) {
  Collector collector;
  ASSERT_TRUE(collector.listening());
  PortEnv env(collector.port());
  Traceit tr;
  // Room for seven characters and the terminator: "value 12345 of many" is cut to "value 1", in
  // the buffer and in the record alike.
  char text[8];
  timeval before{};
  ::gettimeofday(&before, nullptr);
  qel::traceLine(tr, {.level = 2, .entity = "op", .location = 0x31002013u, .port = 3, .component = "ORV_Diag",
                      .file = qel::baseName("/src/orvd/diag/ORV_Diag.cpp"), .revision = "1.22", .line = 88},
                 text, sizeof text, "value %d of many", 12345);
  EXPECT_STREQ(text, "value 1");
  qel::trace_rec_t rec;
  ASSERT_TRUE(collector.read(rec));
  EXPECT_STREQ(rec.trace_msg, "value 1");
  EXPECT_STREQ(rec.file_name, "ORV_Diag.cpp");
  EXPECT_STREQ(rec.appl_name, "ORV_Diag");
  EXPECT_EQ(rec.location_id, 0x31002013u);
  EXPECT_EQ(rec.port_number, 3);
  EXPECT_EQ(rec.line_number, 88u);
  // The expected name is cut the same way as the field, one character short of its size, so a long
  // machine name does not fail the test.
  EXPECT_STREQ(rec.hostname, std::string(qel::hostName()).substr(0, sizeof rec.hostname - 1).c_str());
  // Only a lower bound can be checked: the stamp is taken at some moment after "before" was read.
  EXPECT_GE(rec.appl_ts.tv_sec, before.tv_sec);

  qel::sendLine(tr, {.host = "console2"}, "ready text");
  ASSERT_TRUE(collector.read(rec));
  EXPECT_STREQ(rec.hostname, "console2");
  EXPECT_STREQ(rec.trace_msg, "ready text");
}

TEST(Traceit, CutsLongTextsAndDataToTheirFields) {
  Collector collector;
  ASSERT_TRUE(collector.listening());
  PortEnv env(collector.port());
  Traceit tr;
  // Both texts are longer than what they go into: 500 characters for the name and message fields,
  // 5000 bytes for data, of which 2048 arrive. The strlen checks also prove that each cut text
  // still ends in a NUL inside its field.
  std::string longText(500, 'q');
  std::string bigData(5000, 'd');
  tr.Trace(64, 4, longText.c_str(), 0, 0, longText.c_str(), longText.c_str(), longText.c_str(), 1,
           longText.c_str(), 0, timeval{}, 0, static_cast<unsigned>(bigData.size()), bigData.data(), "%s",
           longText.c_str());
  qel::trace_rec_t rec;
  ASSERT_TRUE(collector.read(rec));
  EXPECT_EQ(std::strlen(rec.file_version), sizeof rec.file_version - 1);
  EXPECT_EQ(std::strlen(rec.entity_id), sizeof rec.entity_id - 1);
  EXPECT_EQ(std::strlen(rec.file_name), sizeof rec.file_name - 1);
  EXPECT_EQ(std::strlen(rec.hostname), sizeof rec.hostname - 1);
  EXPECT_EQ(std::strlen(rec.trace_msg), sizeof rec.trace_msg - 1);
  EXPECT_EQ(rec.data_len, 2048u);
}

// A collector that stops reading holds no caller: records queue, then are
// dropped whole; once it reads again it gets whole records, each thread's
// in its order, and the records traced after that.
TEST(Traceit, ACollectorThatStopsReadingGetsWholeRecordsInOrderOnceItReads) {
  Collector collector;
  ASSERT_TRUE(collector.listening());
  PortEnv env(collector.port());
  Traceit tr;
  // Both ends must be connected before the flood starts. Without a connection Trace refuses
  // records with -1, and the test would measure that instead of a full queue.
  ASSERT_TRUE(orvtest::waitUntil([&] { return tr.connected() && collector.connected(); }));
  std::vector<std::thread> callers;
  // Four threads trace 3000 records each while nobody reads. With at least 2048 data bytes in a
  // record, 12000 records come to over 24 MB, so the callers can finish only if Trace drops
  // records instead of waiting.
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&tr, t] {
      for (int i = 0; i < 3000; ++i)
        tr.Trace(4, 1, nullptr, 0, 0, "ORV_COMM", "f", "v1", 1, "h", 0, timeval{}, 0, 0, nullptr, "t%d %d", t, i);
    });
  for (auto& c : callers) c.join();
  // The sender may still wait for room: a marker traced until it arrives.
  int last[4] = {-1, -1, -1, -1};
  int whole = 0;
  bool marker = false;
  // A marker may itself be dropped while the queue is full, so each round traces a new one and
  // then reads until the collector has nothing more to give. The number of rounds is bounded so
  // that a stuck sender fails the test instead of hanging it.
  for (int tries = 0; !marker && tries < 100000; ++tries) {
    tr.Trace(4, 1, nullptr, 0, 0, "ORV_COMM", "f", "v1", 1, "h", 0, timeval{}, 0, 0, nullptr, "marker");
    qel::trace_rec_t rec;
    while (!marker && collector.read(rec, 200)) {
      if (std::strcmp(rec.trace_msg, "marker") == 0) {
        marker = true;
        break;
      }
      int t = -1, i = -1;
      // A torn record would shift all later ones in the stream, and their text would no longer
      // parse as thread and number.
      ASSERT_EQ(std::sscanf(rec.trace_msg, "t%d %d", &t, &i), 2) << rec.trace_msg;
      ASSERT_TRUE(t >= 0 && t < 4);
      // Greater, not next: dropped records leave gaps, but a repeated or overtaken record fails.
      // Starting at -1 lets number 0 pass.
      EXPECT_GT(i, last[t]);
      last[t] = i;
      EXPECT_STREQ(rec.appl_name, "ORV_COMM");
      ++whole;
    }
  }
  EXPECT_TRUE(marker);
  EXPECT_GT(whole, 0);
}

// A process that forks after its first record (the daemon detaching) goes
// on tracing in the child: the child's records reach the collector, and a
// client destroyed there sends what it queued first.
TEST(Traceit, AForkedChildKeepsTracing) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer does not follow a child that starts threads after a fork";
#else
  Collector collector;
  ASSERT_TRUE(collector.listening());
  PortEnv env(collector.port());
  Traceit tr;
  auto trace = [&tr](const char* text) {
    return tr.Trace(4, 1, nullptr, 0, 0, "ORV_COMM", "f", "v1", 1, "h", 0, timeval{}, 0, 0, nullptr, "%s", text);
  };
  // Connecting before the fork is the point: the child inherits the open connection but none of
  // the client's threads, since fork copies only the calling one.
  ASSERT_TRUE(orvtest::waitUntil([&] { return tr.connected(); }));
  ASSERT_EQ(trace("parent"), 0);
  qel::trace_rec_t rec;
  // Reading the parent's record first makes sure it has left the queue; otherwise the child's copy
  // of the queue could send it a second time.
  ASSERT_TRUE(collector.read(rec));
  EXPECT_STREQ(rec.trace_msg, "parent");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (const char* text : {"child 1", "child 2", "child 3"}) trace(text);
    tr.~Traceit();  // as the child's exit would; _exit skips the scope's own
    ::_exit(0);
  }
  for (const char* want : {"child 1", "child 2", "child 3"}) {
    ASSERT_TRUE(collector.read(rec)) << want;
    EXPECT_STREQ(rec.trace_msg, want);
  }
  // Reaping the child also shows that its destructor neither crashed nor hung.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

TEST(Traceit, DropsWhileNoCollectorListensAndReconnectsLater) {
  // Nobody listens on this port, so the first record is refused with -1 and not kept for later.
  int port = orvtest::freePort();
  PortEnv env(port);
  Traceit tr;
  EXPECT_EQ(tr.Trace(4, 1, nullptr, 0, 0, "ORV_COMM", "f", "v1", 1, "h", 0, timeval{}, 0, 0, nullptr, "lost"),
            -1);
  // Retries are at most once a second; a collector that appears is found.
  Collector collector;
  ASSERT_TRUE(collector.listening());
  // The client was built under the first port and has to find this one, so the port must be looked
  // up again when it reconnects.
  PortEnv env2(collector.port());
  // Each poll traces a record and so gives the client a chance to retry; five seconds leave room
  // for several attempts. Polling stops at the first accepted record, and "lost" must not turn up
  // before it.
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return tr.Trace(4, 1, nullptr, 0, 0, "ORV_COMM", "f", "v1", 1, "h", 0, timeval{}, 0, 0, nullptr,
                            "found") == 0; },
      std::chrono::seconds(5)));
  qel::trace_rec_t rec;
  ASSERT_TRUE(collector.read(rec));
  EXPECT_STREQ(rec.trace_msg, "found");
}

}  // namespace
