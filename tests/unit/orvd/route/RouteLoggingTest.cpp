/*
 * Checks how route trace lines get from a call to the log file and the trace client. The
 * environment sets a mask, the flags of a call are tested against it, and what passes is
 * formatted, given its location fields and cut if too long. Each test sets the variables before it
 * builds its own logger, then reads back what was added to the log. Batches are checked with a
 * second thread, the client with a local collector. The last test reads the event log, which the
 * error and event calls write to.
 */
#include "RouteLogging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RouteTestSupport.h"
#include "TestSupport.h"
#include "TraceCollector.h"

namespace {

using routetest::EnvVar;
using routetest::LogTail;

// The trailing make() arguments are plane 0 and network 1, which kFields prints back in another
// order.
const loc_id_t kSma = loc_id_t::make(3, 5, 2, SMA, 0, 1);  // network 1, plane 0, type SMA, frame 3, slot 5, chip 2
const std::string kFields = " nwk 1 plane 0 type 1 frame 3 slot 5 chip 2 ";

// A level n from 0 to 4 becomes the mask 2^n - 1, so "2" gives 3 and "4" gives 15. Levels outside
// that range fall back to 3, the value for an unset variable. Text is read up to its first
// non-digit: "3x" counts as 3 and gives 7, "abc" counts as 0.
TEST(RouteLogging, MaskFromTheEnvironment) {
  const struct {
    const char* value;
    int mask;
  } cases[] = {{nullptr, 3}, {"0", 0}, {"2", 3}, {"4", 15}, {"5", 3}, {"-1", 3}, {"abc", 0}, {"3x", 7}, {" 1", 1}};
  for (const auto& c : cases) {
    EnvVar env("ORV_ROUTE_TRACE_MASK", c.value);
    RouteLogging log;
    EXPECT_EQ(log.getTraceMask(), c.mask) << (c.value ? c.value : "(unset)");
  }
}

// A refused level returns -1 and leaves the old one in force, which the second getTraceLevel()
// confirms. Level and mask are two views of one setting: mask 3 reads back as level 2.
TEST(RouteLogging, TraceLevels) {
  EnvVar env("ORV_ROUTE_TRACE_MASK", "3");
  RouteLogging log;
  EXPECT_EQ(log.getTraceLevel(), 3);
  EXPECT_EQ(log.setTraceLevel(5), -1);
  EXPECT_EQ(log.setTraceLevel(-1), -1);
  EXPECT_EQ(log.getTraceLevel(), 3);
  EXPECT_EQ(log.setTraceLevel(2), 0);
  EXPECT_EQ(log.getTraceMask(), 3);
  EXPECT_EQ(log.getTraceLevel(), 2);
  EXPECT_EQ(log.setTraceLevel(4), 0);
  EXPECT_EQ(log.getTraceMask(), 15);
}

TEST(RouteLogging, LocationFieldsAndTheMask) {
  EnvVar env("ORV_ROUTE_TRACE_MASK", "2");
  RouteLogging log;
  LogTail tail;
  // The low flag bits are the category, tested against mask 3. 0x40 puts the location fields after
  // the text and 0x20 puts them before it.
  log.RouteTrace(kSma, "plain", 4, __FILE__, __LINE__, 0x42);
  log.RouteTrace(kSma, "str %s", "x", 4, __FILE__, __LINE__, 0x22);
  log.RouteTrace(kSma, "both %s", "y", 4, __FILE__, __LINE__, 0x62);  // 0x40 wins
  // The form with four values writes no fields although 0x20 is set.
  log.RouteTrace(kSma, "four %d %d %d %d", 1, 2, 3, 4, 4, __FILE__, __LINE__, 0x22);
  log.RouteTrace(kSma, "plain before", 4, __FILE__, __LINE__, 0x22);  // the plain form has no 0x20
  log.RouteTrace(kSma, "not %d", 1, 2, 3, 4, 4, __FILE__, __LINE__, 0x44);      // category 4: not under 3
  // With no category bit there is nothing for the mask to match, so neither 0x80 nor 0x40 alone
  // gets a line written.
  log.RouteTrace(kSma, "no category", 4, __FILE__, __LINE__, 0x80);
  log.RouteTrace(kSma, "no category", 4, __FILE__, __LINE__, 0x40);
  EXPECT_EQ(tail.lines(), (std::vector<std::string>{"plain" + kFields, kFields + "str x", "both y" + kFields,
                                                   "four 1 2 3 4", "plain before"}));
}

TEST(RouteLogging, LongTextsAreCutAfterAnErrorLine) {
  RouteLogging log;
  LogTail tail;
  const std::string text(200, 'a');
  log.RouteTrace(loc_id_t(0), "%s", text.c_str(), 4, __FILE__, __LINE__, 0x81);
  // 126 characters is the longest formatted text that passes whole, so this one brings no error
  // line.
  const std::string fits(126, 'b');
  log.RouteTrace(loc_id_t(0), "%s", fits.c_str(), 4, __FILE__, __LINE__, 0x81);
  log.RouteTrace(loc_id_t(0), text.c_str(), 4, __FILE__, __LINE__, 0x81);  // a plain text is not cut
  EXPECT_EQ(tail.lines(), (std::vector<std::string>{"ERROR - Message too long", std::string(126, 'a'), fits, text}));
}

// Values are formatted as the 32-bit console formats them: a conversion
// without "ll" reads the low half of a 64-bit value.
TEST(RouteLogging, FormatsAsTheConsoleDoes) {
  using Arg = RouteLogging::Arg;
  // Each helper sets the tag together with the matching union member, since routeFormat has just
  // the tag to tell it which member to read.
  auto I = [](int v) { Arg a{Arg::Int, {}}; a.i = v; return a; };
  auto U = [](std::uint64_t v) { Arg a{Arg::U64, {}}; a.u = v; return a; };
  auto S = [](const char* v) { Arg a{Arg::Str, {}}; a.s = v; return a; };
  const struct {
    const char* fmt;
    std::vector<Arg> args;
    const char* want;
  } cases[] = {
      {"rc=%d", {U(~0ULL)}, "rc=-1"},
      {"scn=%d  epId=%d", {I(5), U(0xFFFF)}, "scn=5  epId=65535"},
      {"  src=%4d dest=%4d  - Route=0x%.16llx", {I(3), I(12), U(0x06140F0000000000ULL)},
       "  src=   3 dest=  12  - Route=0x06140f0000000000"},
      {"  dest=%4d - Path=0x%16.16llx", {I(7), U(0x2F0005112C000000ULL)}, "  dest=   7 - Path=0x2f0005112c000000"},
      {"mlt=0x%x", {U(0x1234567890ABCDEFULL)}, "mlt=0x90abcdef"},
      {"%s and %s", {S("one"), S("two")}, "one and two"},
      {"%d%% left %d", {I(50)}, "50% left "},
      {"%u", {I(-1)}, "4294967295"},
      {"%d %i", {I(-2147483647 - 1), I(-7)}, "-2147483648 -7"},
      {"%x %X", {I(-2), U(0xABCDEF)}, "fffffffe ABCDEF"},
      {"%lld %llu %llx", {U(~0ULL), U(~0ULL), U(0xFEDCBA9876543210ULL)},
       "-1 18446744073709551615 fedcba9876543210"},
      {"%d %o %5d", {U(0x100000005ULL), I(8), I(-3)}, "5 10    -3"},
      {"[%-6s|%6s] %s", {S("ab"), S("cd"), S(nullptr)}, "[ab    |    cd] (null)"},
      {"%+d % d %05d %#x", {I(3), I(4), I(-5), I(255)}, "+3  4 -0005 0xff"},
      {"end %", {}, "end %"},
  };
  // A conversion with no value left prints nothing, as in "50% left ". A 64-bit 0x100000005 under
  // %d gives 5, its low half.
  for (const auto& c : cases)
    EXPECT_EQ(routeFormat(c.fmt, c.args.data(), static_cast<int>(c.args.size())), c.want) << c.fmt;
}

// A batch holds its thread's lines, in their order, until it ends; lines
// of another thread, even one that opens a batch of its own, go out at once.
TEST(RouteLogging, ABatchWritesItsThreadsLinesWhenItEnds) {
  EnvVar env("ORV_ROUTE_TRACE_MASK", "2");
  RouteLogging log;
  LogTail tail;
  const std::string longText(200, 'c');
  {
    RouteLogging::Batch outer(&log);
    log.RouteTrace(kSma, "first %d", std::uint64_t{1}, 4, __FILE__, __LINE__, 0x42);
    {
      // The end of this nested batch writes nothing; its lines stay in the outer batch, in call
      // order.
      RouteLogging::Batch inner(&log);
      log.RouteLogLines("kept a\nkept b\n");
      log.RouteTrace(loc_id_t(0), "%s", longText.c_str(), 4, __FILE__, __LINE__, 0x81);
      // Category 4 is not in mask 3, so the line is dropped rather than held.
      log.RouteTrace(kSma, "masked", 4, __FILE__, __LINE__, 0x04);
    }
    std::thread other([&] {
      RouteLogging::Batch theirs(&log);
      log.RouteTrace(kSma, "other thread", 4, __FILE__, __LINE__, 0x02);
    });
    // After the join the other thread's line must be in the file, while the outer batch still
    // holds its own.
    other.join();
    EXPECT_EQ(tail.lines(), std::vector<std::string>{"other thread"});
    log.RouteTrace(kSma, "str %s", "x", 4, __FILE__, __LINE__, 0x22);
  }
  EXPECT_EQ(tail.lines(), (std::vector<std::string>{"other thread", "first 1" + kFields, "kept a", "kept b",
                                                   "ERROR - Message too long", std::string(126, 'c'),
                                                   kFields + "str x"}));
  // With no batch open on this thread a line is written at once.
  log.RouteTrace(kSma, "after", 4, __FILE__, __LINE__, 0x02);
  EXPECT_EQ(tail.lines().back(), "after");
}

TEST(RouteLogging, TheTraceClientGetsLinesWithout0x80AndNothingUnderMask0) {
  orvtest::TraceCollector collector;
  ASSERT_TRUE(collector.listening());
  EnvVar port("QEL_TRACE_PORT", std::to_string(collector.port()).c_str());
  EnvVar mask("ORV_ROUTE_TRACE_MASK", "2");
  RouteLogging log;
  LogTail tail;
  // 0x80 keeps this line from the client. The first record read below is the later message, which
  // proves that this one was not sent.
  log.RouteTrace(kSma, "log only %d", std::uint64_t{1}, 4, "a.cpp", 10, 0x81);
  log.RouteTrace(kSma, "both %d %s", 7, "x", 64, "b.cpp", 20, 0x01);
  qel::trace_rec_t rec;
  ASSERT_TRUE(collector.read(rec));
  EXPECT_STREQ(rec.trace_msg, "both 7 x");
  EXPECT_EQ(rec.detail_level, 64u);
  EXPECT_EQ(rec.trace_type, 1);
  EXPECT_STREQ(rec.entity_id, "123-1234#1234");
  EXPECT_EQ(rec.location_id, kSma.word);
  EXPECT_STREQ(rec.appl_name, "ORV_Route");
  EXPECT_STREQ(rec.file_name, "b.cpp");
  EXPECT_STREQ(rec.file_version, "1.0");
  EXPECT_EQ(rec.line_number, 20u);

  // Mask 0 shuts out each category, so neither the log nor the client gets a line from the calls
  // below, whatever other flags they carry.
  ASSERT_EQ(log.setTraceLevel(0), 0);
  for (int flags : {0x01, 0x02, 0x04, 0x08, 0x0F, 0x4F})
    log.RouteTrace(kSma, "never", 4, "c.cpp", 30, flags);
  log.RouteTrace(kSma, "never %d", 1, 2, 3, 4, 5, 6, 7, 8, 4, "c.cpp", 31, 0x0F);
  // The read has to run out of time, as there is no record to wait for.
  EXPECT_FALSE(collector.read(rec, 200));
  EXPECT_EQ(tail.lines(), (std::vector<std::string>{"log only 1", "both 7 x"}));
}

TEST(RouteLogging, ErrorEntryAndBadPathEvent) {
  RouteLogging log;
  const std::string path = std::string(std::getenv("QEL_ROOT")) + "/var/qel/log/eventlog.txt";
  // The event log may hold older entries, so its size is taken first and just the part added after
  // it is split into lines.
  const std::size_t before = orvtest::readFile(path).size();
  log.RouteError(0, "Flash Colision");
  log.SysEvent(0xFFFF);
  std::istringstream in(orvtest::readFile(path).substr(before));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Microcode 8 1 flags=0x100 erc=0x0000000000000000 \"ORV_Route\""), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"Flash Colision\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("SystemEvent 4061 BadPath Perm 65535"), std::string::npos) << lines[1];
}

}  // namespace
