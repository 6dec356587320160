/*
 * Checks the daemon's shared state and its log writers through ORV_Glob's static members. Payloads
 * built byte by byte go in through SetHsRegLst and are read back with GetHsRegLst or as the text
 * of Dump. What the writers produce is looked up in the log file under the temporary root. Because
 * the state is static, it outlives a test: one test's list stays until the next SetHsRegLst, and
 * the log is searched for lines rather than compared as a whole.
 */
#include "ORV_Glob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <sstream>
#include <vector>

#include "QelEnv.h"
#include "TestSupport.h"

namespace {

// n registration entries as the hardware server sends them (little-endian).
std::vector<std::uint8_t> regPayload(int n, std::size_t extra = 0) {
  std::vector<std::uint8_t> p;
  // Appends the low byte first: 0x7f000001 becomes 01 00 00 7f.
  auto put = [&p](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The three values rise with the index, so an entry read at the wrong offset or in the wrong
  // order shows up.
  for (int i = 0; i < n; ++i) {
    put(0x7f000001u + static_cast<std::uint32_t>(i));
    put(1000u + static_cast<std::uint32_t>(i));
    put(500000u + static_cast<std::uint32_t>(i));
  }
  p.insert(p.end(), extra, 0xee);
  return p;
}

std::string daemonLog() { return orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Comm.log")); }

TEST(DecStringToInt, ReadsLeadingDecimalDigits) {
  struct Case { const char* text; int want; };
  // Leading blanks are skipped and reading stops at the first character that isn't a digit, so
  // "0x10" gives 0 and "45abc" gives 45. A sign isn't accepted. A value above INT_MAX gives -1
  // instead of wrapping.
  const Case cases[] = {
      {"45", 45},          {"  7", 7},      {"45abc", 45},
      {"0x10", 0},         {"", 0},         {"-5", 0},
      {"abc", 0},          {"007", 7},      {"2147483647", INT_MAX},
      {"2147483648", -1},  {"99999999999999999999999", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(DecStringToInt(c.text), c.want) << '"' << c.text << '"';
}

TEST(SetHsRegLst, OneEntryPerTwelveBytesRemainderDropped) {
  struct Case { std::vector<std::uint8_t> payload; std::size_t want; };
  // Three entries and 4 spare bytes are 40 bytes, and 40 / 12 gives 3; 11 bytes alone give no
  // entry. The empty payload follows a list of three and must clear it, since a new list replaces
  // the old one.
  const Case cases[] = {
      {regPayload(3), 3}, {regPayload(3, 4), 3}, {regPayload(0), 0}, {regPayload(0, 11), 0},
  };
  for (const auto& c : cases) {
    ORV_Glob::SetHsRegLst(c.payload.data(), c.payload.size());
    std::vector<HsRegisterItem> list;
    ORV_Glob::GetHsRegLst(list);
    ASSERT_EQ(list.size(), c.want) << c.payload.size() << " bytes";
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].ip, 0x7f000001u + i);
      EXPECT_EQ(list[i].start.tv_sec, static_cast<std::int32_t>(1000 + i));
      EXPECT_EQ(list[i].start.tv_usec, static_cast<std::int32_t>(500000 + i));
    }
  }
}

TEST(SetHsRegLst, LongListIsCutToCapacityWithAnError) {
  auto payload = regPayload(40);
  ORV_Glob::SetHsRegLst(payload.data(), payload.size());
  std::vector<HsRegisterItem> list;
  ORV_Glob::GetHsRegLst(list);
  ASSERT_EQ(list.size(), ORV_Glob::kMaxHsRegEntries);
  // The first 32 entries are kept, so the last one has index 31; the surplus is cut from the end.
  EXPECT_EQ(list.back().ip, 0x7f000001u + 31);
  EXPECT_NE(daemonLog().find("ERROR: "), std::string::npos);
  EXPECT_NE(daemonLog().find("Registration list of 40 consoles cut to 32"), std::string::npos);
}

TEST(Dump, BackupConsoleWithItsRegistrationList) {
  auto payload = regPayload(2);
  ORV_Glob::setSNM(false);
  ORV_Glob::myip = 0x7f000002u;
  ORV_Glob::SetHsRegLst(payload.data(), payload.size());
  std::ostringstream out;
  {
    // Dump reads the shared state without taking the lock itself, so the caller holds it; the
    // inner block releases it right after the call.
    Guard hold(ORV_Glob::lock);
    ORV_Glob::Dump(out);
  }
  // Addresses are printed as decimal numbers: 0x7f000002 is 2130706434.
  std::string want = std::string("ORV_Glob - IP Addr 2130706434, host ") + ORV_Glob::hostname +
                     "is SNM 0\n"
                     "REGLIST: -> Registration List <-\n"
                     "\tORV 0: ip 2130706433, start secs 1000 usecs 500000\n"
                     "\tORV 1: ip 2130706434, start secs 1001 usecs 500001\n";
  EXPECT_EQ(out.str(), want);
  // SetHsRegLst wrote the same dump into the daemon log.
  EXPECT_NE(daemonLog().find(want), std::string::npos);
  // The address is static and would otherwise carry over into later tests.
  ORV_Glob::myip = 0;
}

TEST(Writers, LineFormats) {
  ORV_Glob::Trace("int T::f ()");
  ORV_Glob::Log("a log line");
  ORV_Glob::Err("an error line");
  // Fatal puts the text of errno into its line, so errno is set directly before the call, where no
  // other call can change it.
  errno = ENOENT;
  ORV_Glob::Fatal("a fatal line");
  std::string log = daemonLog();
  // A trace line carries no time stamp, unlike the three kinds below.
  EXPECT_NE(log.find("TRACE: int T::f ()\n"), std::string::npos);
  const char* stamp = "[0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] ";
  EXPECT_THAT(log, ::testing::ContainsRegex(std::string("LOG: ") + stamp + "a log line\n"));
  EXPECT_THAT(log, ::testing::ContainsRegex(std::string("ERROR: ") + stamp + "an error line\n"));
  EXPECT_THAT(log, ::testing::ContainsRegex(std::string("FATAL: ") + stamp +
                                            "errno = No such file or directory\\.  a fatal line\n"));
}

}  // namespace
