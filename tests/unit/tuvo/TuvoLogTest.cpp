/*
 * Covers the library log from the time stamp up to the replacement of a full file. Lines are built
 * in temporary LogLine objects and written when the statement ends, so most cases log first and
 * then read the whole file back through the test environment. What is checked is that lines stay
 * whole, separate and in order, and that logging does not disturb its caller.
 */
#include <cerrno>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Reactor.h"
#include "TestSupport.h"
#include "TuvoLog.h"
#include "TuvoLogFile.h"
#include "TuvoTestEnv.h"

namespace {

TEST(TuvoLog, StampIsATwelveHourClock) {
  char buf[16];
  std::string stamp = tuvo::timeStamp(buf);
  EXPECT_TRUE(std::regex_match(stamp, std::regex("(0\\d|1[0-2]):[0-5]\\d:[0-5]\\d"))) << stamp;
  EXPECT_EQ(tuvo::stampSuffix().substr(0, 2), " [");
  EXPECT_TRUE(qel::tuvoLogPath().starts_with(tuvotest::rootDir()));
  EXPECT_TRUE(qel::tuvoLogPath().ends_with("/var/qel/log/ORV_Tuvo.log"));
}

// The remembered conversions answer as localtime_r, whichever of the
// recent seconds is asked again.
TEST(TuvoLog, LocalTimeAnswersAsTheCLibrary) {
  const std::time_t now = ::time(nullptr);
  // Times repeat with others in between, so both fresh and remembered conversions are compared.
  // The one 180 days ahead may fall under a different daylight-saving setting.
  for (std::time_t t : {now, now + 1, now, now - 5 * 3600, now + 1, now, now + 86400 * 180, now - 5 * 3600}) {
    std::tm want{};
    ASSERT_NE(::localtime_r(&t, &want), nullptr);
    std::tm got = tuvo::localTime(t);
    // mktime() reads the local fields and the daylight-saving flag, so getting t back checks them
    // together.
    EXPECT_EQ(std::mktime(&got), t);
    EXPECT_EQ(got.tm_hour, want.tm_hour);
    EXPECT_EQ(got.tm_mday, want.tm_mday);
    EXPECT_EQ(got.tm_isdst, want.tm_isdst);
  }
}

TEST(TuvoLog, LinesFromSeveralThreadsStayWhole) {
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([w] {
      for (int i = 0; i < 200; ++i) tuvo::LogLine() << "\twriter " << w << " line " << i << " end";
    });
  for (auto& t : writers) t.join();
  std::istringstream log(tuvotest::tuvoLog());
  std::string line;
  int whole = 0;
  const std::regex form("\twriter [0-3] line \\d+ end");
  while (std::getline(log, line))
    if (line.find("writer") != std::string::npos) {
      EXPECT_TRUE(std::regex_match(line, form)) << line;
      ++whole;
    }
  // Four writers with 200 lines each; a lost or merged line lowers the count.
  EXPECT_EQ(whole, 800);
}

// A line's format settings end with it, and a line begun while another is
// being built on the same thread is written whole, apart from it.
TEST(TuvoLog, EachLineStartsWithTheDefaultFormatAndANestedLineStaysApart) {
  // Hexadecimal 255 gives ff, and 1 padded to width 4 with stars gives ***1. The next line must
  // show decimal 255 and blank padding again.
  tuvo::LogLine() << "fmt one " << std::hex << 255 << std::setfill('*') << std::setw(4) << 1;
  tuvo::LogLine() << "fmt two " << 255 << std::setw(4) << 1 << ' ' << 0.5;
  auto inner = [] {
    tuvo::LogLine() << "fmt inner";
    return "part";
  };
  // inner() runs while the outer line is already begun. Its own line ends inside the call, so it
  // reaches the file before the outer one.
  tuvo::LogLine() << "fmt outer " << inner();
  const std::string log = tuvotest::tuvoLog();
  EXPECT_NE(log.find("fmt one ff***1\nfmt two 255   1 0.5\nfmt inner\nfmt outer part\n"), std::string::npos) << log;
}

// Callers log between setting errno and returning it.
TEST(TuvoLog, ALineLeavesErrnoAsItWasWhenBegun) {
  auto clobber = [] {
    errno = ENOENT;
    return "text";
  };
  errno = ETIME;
  // clobber() changes errno while the line is being built, so the line has to restore the value it
  // found at its start.
  tuvo::LogLine() << "errno kept " << clobber();
  EXPECT_EQ(errno, ETIME);
}

TEST(TuvoLog, SizeIsCheckedOncePerReactorPass) {
  tuvo::LogLine() << "before the limit";
  tuvo::setLogByteLimit(64);  // smaller than what is written already
  Reactor r;
  Event_Handler h;
  // The timer has zero delay and is due at once, giving this single pass something to do without
  // any handle registered. The size check belongs to the pass, not to the writing of a line.
  r.schedule_timer(&h, nullptr, TimeVal(0, 0), TimeVal(0, 0));
  r.handle_events();
  EXPECT_NE(orvtest::readFile(qel::tuvoLogPath() + ".old").find("before the limit"), std::string::npos);
  EXPECT_EQ(tuvotest::tuvoLog().find("before the limit"), std::string::npos);
  // The limit is shared by the whole process, so it is put back for later tests.
  tuvo::setLogByteLimit(tuvo::kTuvoLogLimit);
}

}  // namespace
