/*
 * Checks the event log writers by calling them and comparing the text that lands in the log file.
 * System events, hardware errors and microcode errors each become one line, and the tests compare
 * that line after cutting off its time stamp. Error entries are also parsed back through the
 * reader helpers, so writer and reader are held to the same format. The fixture points the log at
 * a temporary root through an environment variable, which has to be set before the first entry is
 * written. Refused arguments, threads writing at once, vanished folders and a log that cannot be
 * opened are covered as well.
 */
#include "EventLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "EventLogReader.h"
#include "TestSupport.h"

namespace {

// Each test gets its own fixture object and so its own root, which is why the tests can expect
// exact line counts. The root outlives TearDown, so the variable is gone before the folder is.
class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("QEL_ROOT", root.dir().c_str(), 1); }
  void TearDown() override { ::unsetenv("QEL_ROOT"); }

  // Reads the whole file anew on each call, so a test sees what is there now; a line end inside an
  // argument would show up here as an extra line.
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
  // After the name come the number of items and, for each, a kind, a size and a pointer. Kind 1 is
  // a text whose size counts the terminating zero, here 9, though the zero is not printed.
  SNSystemEventLog(4021, "orv.comm", 1, 1, int(sizeof cmd), cmd);
  SNSystemEventLog(4023, "orv.comm");
  // Two items: kind 3 is a four-byte integer passed by address, then a text of 6 bytes with its
  // zero. The quote and the line end in it must come out escaped, or the entry would not stay one
  // readable line.
  SNSystemEventLog(4111, "SwtInitBeg", 2, 3, 4, &value, 1, 6, "a\"b\nc");
  auto got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(body(got[0]), "SystemEvent 4021 orv.comm \"orvd -t \"");
  EXPECT_EQ(body(got[1]), "SystemEvent 4023 orv.comm");
  EXPECT_EQ(body(got[2]), "SystemEvent 4111 SwtInitBeg -7 \"a\\\"b\\x0ac\"");
}

TEST_F(EventLogTest, ErrorEntriesCarryCodesAndData) {
  const unsigned char data[] = {0x0a, 0xff};
  SNSwtHWErrLog(2, 1234, 0x100, 0x1234ULL, "Link down", data, sizeof data);
  SNSwtHWErrLog(2, 1234, 0x100, 0x1234ULL, "No data", nullptr, 0);
  SNMicrocodeLog(1, 99, 0, 0xfedcba9876543210ULL, "ucode", nullptr, 0);
  // Microcode sections: size, section code, pointer; code 4 is a text.
  const char detail[] = "Bad endpoint number";
  const unsigned char block[] = {0x03, 0x80};
  SNMicrocodeLog(8, 1, 0x100, 0, "ORV_Route", data, sizeof data, 2, int(sizeof detail - 1), 4, detail,
                 int(sizeof block), 0xdf, block);
  auto got = lines();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(body(got[0]), "SwtHWErr 2 1234 flags=0x100 erc=0x0000000000001234 \"Link down\" data=0aff");
  // Without data the plain form leaves out the data field altogether.
  EXPECT_EQ(body(got[1]), "SwtHWErr 2 1234 flags=0x100 erc=0x0000000000001234 \"No data\"");
  EXPECT_EQ(body(got[2]), "Microcode 1 99 flags=0x0 erc=0xfedcba9876543210 \"ucode\"");
  // The section with code 4 appears quoted, the one with 0xdf as bare hex.
  EXPECT_EQ(body(got[3]),
            "Microcode 8 1 flags=0x100 erc=0x0000000000000000 \"ORV_Route\" data=0aff \"Bad endpoint number\" 0380");
}

// Entries with sections keep every argument: the line holds each block as
// hex of exactly its length, and the reader gives the arguments back.
TEST_F(EventLogTest, SectionedErrorEntriesReadBackByteForByte) {
  const std::string primary = "refcodeExt_endptDevs=00310000\nrefcodeExt_riserDevs=\nserviceClass=S\nsnapQVList=N/A\n";
  // Bytes a line could lose: blanks, quotes, a zero, a high byte, a line end.
  const char extBytes[] = "003:00800000 004:0000 \"x\"\0\xff\n";
  // The length is given because the bytes hold a zero, where a plain C string would end; the minus
  // 1 drops the literal's own terminator.
  const std::string ext(extBytes, sizeof extBytes - 1);
  const std::string secondary = "line 1\nline 2\n";
  SNSwtHWErrLog(0x60, 0x060b, 0x100, 0x0123456789abcdefULL, "Switch Err",
                reinterpret_cast<const unsigned char*>(primary.c_str()), unsigned(primary.size()), 2,
                unsigned(ext.size()), 0x11, ext.c_str(), unsigned(secondary.size()), 0x12, secondary.c_str());
  // Empty blocks stay present; a single section; no sections at all.
  SNSwtHWErrLog(0x61, 0xffff, 0, 0, "Adaptr Err", nullptr, 0, 1, 0u, 0x11, "");
  // A section count of 0 still selects the sectioned form, so the line ends in "sections=0",
  // unlike a call that gives no count.
  SNSwtHWErrLog(0x61, 16, 0x100, 1, "Adaptr Err", reinterpret_cast<const unsigned char*>("ab"), 2, 0);

  auto got = lines();
  ASSERT_EQ(got.size(), 3u);
  // The sectioned form writes "data=" even for a null block of length 0, and an empty section as
  // its number with nothing after the colon.
  EXPECT_EQ(body(got[1]), "SwtHWErr 97 65535 flags=0x0 erc=0x0000000000000000 \"Adaptr Err\" data= sections=1 0x11:");
  EXPECT_EQ(body(got[2]), "SwtHWErr 97 16 flags=0x100 erc=0x0000000000000001 \"Adaptr Err\" data=6162 sections=0");

  auto entries = orvtest::readErrorLog();
  ASSERT_EQ(entries.size(), 3u);
  const auto& e = entries[0];
  EXPECT_EQ(e.kind, "SwtHWErr");
  EXPECT_EQ(e.logType, 0x60u);
  EXPECT_EQ(e.eventId, 0x060bu);
  EXPECT_EQ(e.flags, 0x100u);
  EXPECT_EQ(e.erc, 0x0123456789abcdefULL);
  EXPECT_EQ(e.name, "Switch Err");
  EXPECT_TRUE(e.hasData);
  EXPECT_EQ(e.data, primary);
  ASSERT_TRUE(e.hasSections);
  ASSERT_EQ(e.sections.size(), 2u);
  EXPECT_EQ(e.sections[0].number, 0x11);
  EXPECT_EQ(e.sections[0].bytes, ext);
  EXPECT_EQ(e.sections[1].number, 0x12);
  EXPECT_EQ(e.sections[1].bytes, secondary);
  ASSERT_NE(e.section(0x12), nullptr);
  EXPECT_EQ(e.section(0x13), nullptr);

  EXPECT_TRUE(entries[1].hasData);
  EXPECT_EQ(entries[1].data, "");
  ASSERT_EQ(entries[1].sections.size(), 1u);
  EXPECT_EQ(entries[1].sections[0].bytes, "");
  EXPECT_TRUE(entries[2].hasSections);
  EXPECT_TRUE(entries[2].sections.empty());
  EXPECT_EQ(orvtest::entriesNamed(entries, "Adaptr Err").size(), 2u);
}

// Arguments that cannot make an entry are refused with an int and nothing
// is written.
TEST_F(EventLogTest, SectionedEntriesRefuseArgumentsThatCannotBeWritten) {
  // In turn: a null block with a length of 3, a negative section count, a null section of 4 bytes,
  // and a negative section number.
  EXPECT_THROW(SNSwtHWErrLog(1, 1, 0, 0, "x", nullptr, 3, 0), int);
  EXPECT_THROW(SNSwtHWErrLog(1, 1, 0, 0, "x", nullptr, 0, -1), int);
  EXPECT_THROW(SNSwtHWErrLog(1, 1, 0, 0, "x", nullptr, 0, 1, 4u, 0x11, static_cast<const char*>(nullptr)), int);
  EXPECT_THROW(SNSwtHWErrLog(1, 1, 0, 0, "x", nullptr, 0, 1, 0u, -1, ""), int);
  EXPECT_TRUE(lines().empty());
}

// The reader takes the other error forms too and skips what it cannot read.
TEST(EventLogReaderTest, ReadsEveryErrorFormAndSkipsTheRest) {
  const std::string text =
      "2026-12-21 15:40:07 SystemEvent 4021 orv.comm \"orvd -t \"\n"
      "2026-12-21 15:40:09 SwtHWErr 2 1234 flags=0x100 erc=0x0000000000001234 \"Link \\\"down\\\"\\x0a\" data=0aff\n"
      "2026-12-21 15:40:09 Microcode 8 1 flags=0x100 erc=0x0000000000000000 \"ORV_Route\" data=0aff \"Bad\" 0380\n"
      "2026-12-21 15:40:10 SwtHWErr 2 1234 flags=0x100 erc=0x0000000000001234 \"Cut\" data=0af\n"
      "2026-12-21 15:40:10 SwtHWErr 2 1234 flags=0x100 erc=0x0000000000001234 \"Short\" data= sections=2 0x11:00\n"
      "2026-12-21 15:40:10 SwtHWErr 2 70000 flags=0x100 erc=0x0000000000001234 \"Wide\"\n";
  auto entries = orvtest::errorLogEntries(text);
  // Four of the six lines drop out: the system event, the odd number of hex digits in "0af", the
  // two promised sections with only one present, and the event id 70000, which does not fit 16
  // bits.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].stamp, "2026-12-21 15:40:09");
  EXPECT_EQ(entries[0].name, "Link \"down\"\n");
  EXPECT_EQ(entries[0].data, "\x0a\xff");
  EXPECT_FALSE(entries[0].hasSections);
  EXPECT_EQ(entries[1].kind, "Microcode");
  EXPECT_EQ(entries[1].tail, "\"Bad\" 0380");
  // From an offset: only what was added after it.
  EXPECT_EQ(orvtest::errorLogEntries(text, text.find("2026-12-21 15:40:09 Microcode")).size(), 1u);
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
  // 8 threads with 50 entries each make 400 lines; a torn or merged line would change the count or
  // fail the comparison below.
  ASSERT_EQ(got.size(), 400u);
  for (const auto& l : got) EXPECT_EQ(body(l), "SystemEvent 4022 orv.comm \"" + text + "\"");
}

// The folders are made when missing, also when they go away between entries.
TEST_F(EventLogTest, MissingFoldersAreMadeAgainAtTheNextEntry) {
  SNSystemEventLog(4021, "orv.comm");
  ASSERT_EQ(lines().size(), 1u);
  std::filesystem::remove_all(root.path("/var/qel"));
  SNSystemEventLog(4022, "orv.comm");
  // One line, not two: the first entry went away with the removed folder.
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(body(lines()[0]), "SystemEvent 4022 orv.comm");
}

TEST_F(EventLogTest, UnwritableLogThrowsAnInt) {
  // A folder where the file should be makes the open fail.
  orvtest::writeFile(root.path("/var/qel/log/eventlog.txt/x"), "");
  EXPECT_THROW(SNSystemEventLog(4021, "orv.comm"), int);
  EXPECT_THROW(SNSwtHWErrLog(1, 1, 0, 0, "x", nullptr, 0, 1, 1u, 0x11, "a"), int);
}

}  // namespace
