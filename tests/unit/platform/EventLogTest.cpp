#include "EventLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("QEL_ROOT", root.dir().c_str(), 1); }
  void TearDown() override { ::unsetenv("QEL_ROOT"); }

  std::vector<std::string> lines() {
    std::istringstream in(orvtest::readFile(root.path("/var/qel/log/eventlog.txt")));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // The line without its time stamp ("YYYY-MM-DD HH:MM:SS ").
  static std::string body(const std::string& line) { return line.size() > 20 ? line.substr(20) : ""; }

  orvtest::TempRoot root;
};

TEST_F(EventLogTest, SystemEventWithTextAndInteger) {
  const char cmd[] = "orvd -t ";
  int value = -7;
  SNSystemEventLog(4021, "orv.comm", 1, 1, int(sizeof cmd), cmd);
  SNSystemEventLog(4023, "orv.comm");
  SNSystemEventLog(4111, "SwtInitBeg", 2, 3, 4, &value, 1, 6, "a\"b\nc");
  auto got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(body(got[0]), "SystemEvent 4021 orv.comm \"orvd -t \"");
  EXPECT_EQ(body(got[1]), "SystemEvent 4023 orv.comm");
  EXPECT_EQ(body(got[2]), "SystemEvent 4111 SwtInitBeg -7 \"a\\\"b\\x0ac\"");
}

TEST_F(EventLogTest, ErrorEntriesCarryCodesAndData) {
  const unsigned char data[] = {0x0a, 0xff};
  int n = 7;
  SNSwtHWErrLog(2, 1234, 0x100, 0x1234ULL, "Link down", data, sizeof data, 1, 3, 4, &n);
  SNMicrocodeLog(1, 99, 0, 0xfedcba9876543210ULL, "ucode", nullptr, 0);
  // Microcode sections: size, section code, pointer; code 4 is a text.
  const char detail[] = "Bad endpoint number";
  const unsigned char block[] = {0x03, 0x80};
  SNMicrocodeLog(8, 1, 0x100, 0, "ORV_Route", data, sizeof data, 2, int(sizeof detail - 1), 4, detail,
                 int(sizeof block), 0xdf, block);
  auto got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(body(got[0]), "SwtHWErr 2 1234 flags=0x100 erc=0x0000000000001234 \"Link down\" data=0aff 7");
  EXPECT_EQ(body(got[1]), "Microcode 1 99 flags=0x0 erc=0xfedcba9876543210 \"ucode\"");
  EXPECT_EQ(body(got[2]),
            "Microcode 8 1 flags=0x100 erc=0x0000000000000000 \"ORV_Route\" data=0aff \"Bad endpoint number\" 0380");
}

TEST_F(EventLogTest, ThreadsNeverInterleaveWithinALine) {
  std::vector<std::thread> threads;
  const std::string text(300, 'z');
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) SNSystemEventLog(4022, "orv.comm", 1, 1, int(text.size() + 1), text.c_str());
    });
  for (auto& t : threads) t.join();
  auto got = lines();
  ASSERT_EQ(got.size(), 400u);
  for (const auto& l : got) EXPECT_EQ(body(l), "SystemEvent 4022 orv.comm \"" + text + "\"");
}

TEST_F(EventLogTest, UnwritableLogThrowsAnInt) {
  // A folder where the file should be makes the open fail.
  orvtest::writeFile(root.path("/var/qel/log/eventlog.txt/x"), "");
  EXPECT_THROW(SNSystemEventLog(4021, "orv.comm"), int);
}

}  // namespace
