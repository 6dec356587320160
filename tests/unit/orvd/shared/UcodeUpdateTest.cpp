// The adapter microcode update records: reading a file of records, lines
// without their end and lines that do not parse, a missing file; pruning a
// CEC's records down to the file's removal; the rewrite, its mode, and the
// lock held by one caller across its own read and write.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "UcodeUpdate.h"

namespace {

// Holds the three fields of a record that the tests compare; level takes the timestamp of
// ucodeInfo. The defaulted operator compares them member by member.
struct Rec {
  int frame, cage;
  std::string level;
  bool operator==(const Rec&) const = default;
};

// Keeps the list's order, so comparing the result also checks the order of the records.
std::vector<Rec> flat(const std::list<ucodeInfo>& l) {
  std::vector<Rec> out;
  for (const ucodeInfo& r : l) out.push_back({r.frame, r.cage, r.timestamp});
  return out;
}

class UcodeUpdateTest : public ::testing::Test {
 protected:
  // The folder must exist before a test can write the record file, and a file left by an earlier
  // run would otherwise be read as this test's records.
  void SetUp() override {
    std::filesystem::create_directories(std::filesystem::path(UcodeUpdate::recordFile()).parent_path());
    UcodeUpdate::removeUcodeFile();
  }
  // remove_all also takes away a directory, which the write test leaves at the path of the record
  // file.
  void TearDown() override {
    std::filesystem::remove_all(UcodeUpdate::recordFile());
  }
  // With a text, file() writes the record file directly, past the code under test; without one it
  // reads the file back whole.
  static void file(const std::string& text) { orvtest::writeFile(UcodeUpdate::recordFile(), text); }
  static std::string file() { return orvtest::readFile(UcodeUpdate::recordFile()); }
  static bool exists() { return orvtest::fileExists(UcodeUpdate::recordFile()); }
};

TEST_F(UcodeUpdateTest, ReadAppendsTheRecordsThatEndTheirLine) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Rec> records;
  };
  for (const Case& k : {
           // The fields stand in the order frame, cage, level. A record counts once its newline
           // has been read, so a last line without one is dropped even if it is otherwise
           // complete.
           Case{"two lines", "12 3 T1\n5 1 T2\n", {{12, 3, "T1"}, {5, 1, "T2"}}},
           Case{"two records of one CEC", "12 3 T1\n12 3 T2\n", {{12, 3, "T1"}, {12, 3, "T2"}}},
           Case{"no line end at the end", "12 3 T1\n5 1 T2", {{12, 3, "T1"}}},
           Case{"a line that does not parse ends the reading", "12 3 T1\nx 1 T2\n5 1 T3\n", {{12, 3, "T1"}}},
           Case{"a record cut short", "12 3\n", {}},
           Case{"empty", "", {}},
       }) {
    SCOPED_TRACE(k.what);
    file(k.text);
    // The seeded entry shows whether reading clears or reorders what the caller's list already
    // holds.
    std::list<ucodeInfo> l{{7, 7, "KEPT"}};
    EXPECT_EQ(UcodeUpdate::ucodeRead(l), 0);
    std::vector<Rec> want{{7, 7, "KEPT"}};  // appended to, never cleared
    want.insert(want.end(), k.records.begin(), k.records.end());
    EXPECT_EQ(flat(l), want);
  }
  // An empty file answers 0 and a missing one -1, so a caller can tell the two apart; the list is
  // untouched in both cases.
  UcodeUpdate::removeUcodeFile();
  std::list<ucodeInfo> l{{7, 7, "KEPT"}};
  EXPECT_EQ(UcodeUpdate::ucodeRead(l), -1) << "a missing file";
  EXPECT_EQ(l.size(), 1u);
}

TEST_F(UcodeUpdateTest, UpdateRemovesEveryRecordOfTheCecAndTheFileWithTheLast) {
  EXPECT_EQ(UcodeUpdate::ucodeUpdate(12, 3), -1) << "no file: nothing to change";
  EXPECT_FALSE(exists());

  // The records of 12:3 stand on both sides of the one for 5:1, so an update that stopped at its
  // first match would leave T3 behind.
  file("12 3 T1\n5 1 T2\n12 3 T3\n");
  EXPECT_EQ(UcodeUpdate::ucodeUpdate(12, 3), 0);
  EXPECT_EQ(file(), "5 1 T2\n");
  // Finding nothing to remove still answers 0; the -1 above is for the missing file.
  EXPECT_EQ(UcodeUpdate::ucodeUpdate(9, 9), 0);
  EXPECT_EQ(file(), "5 1 T2\n") << "a CEC without records leaves the file as it was";
  EXPECT_EQ(UcodeUpdate::ucodeUpdate(5, 1), 0);
  EXPECT_FALSE(exists()) << "the last record removed takes the file with it";

  file("");
  EXPECT_EQ(UcodeUpdate::ucodeUpdate(5, 1), 0);
  EXPECT_FALSE(exists()) << "a file without records is removed";
}

TEST_F(UcodeUpdateTest, WriteReplacesTheFileWithMode0664LessTheMask) {
  file("1 1 OLD\n2 2 OLD\n3 3 OLD\n");
  // The old file is removed first so that the mode checked below comes from this write and not
  // from the helper that made the file.
  UcodeUpdate::removeUcodeFile();
  // Mask 027 takes group write and the rights of others from 0664, which leaves 0640. The mask
  // belongs to the whole process, so it is put back right after the write.
  const mode_t before = ::umask(027);
  EXPECT_EQ(UcodeUpdate::ucodeWrite({{12, 3, "T"}, {14, 3, "T"}}), 0);
  ::umask(before);
  EXPECT_EQ(file(), "12 3 T\n14 3 T\n");
  struct stat st {};
  ASSERT_EQ(::stat(UcodeUpdate::recordFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Six bytes replace fourteen, so anything left over from the longer text would show up in the
  // comparison.
  EXPECT_EQ(UcodeUpdate::ucodeWrite({{1, 2, "X"}}), 0);
  EXPECT_EQ(file(), "1 2 X\n") << "rewritten from the start";

  // One hold across a read and a write, as a merge does.
  {
    // The overloads that take the held lock do not acquire it again. Between the read and the
    // write no other holder can change the file, so the added record cannot overwrite someone
    // else's; the end of the block releases the lock.
    UcodeUpdate::UcodeFilemut held;
    std::list<ucodeInfo> l;
    EXPECT_EQ(UcodeUpdate::ucodeRead(held, l), 0);
    l.push_back({3, 4, "Y"});
    EXPECT_EQ(UcodeUpdate::ucodeWrite(held, l), 0);
    // The attempt comes from the thread that already holds the lock and is still refused, so the
    // lock does not nest.
    EXPECT_EQ(UcodeUpdate::ucode_mut.try_acquire(), 0) << "held for the whole step";
    EXPECT_EQ(UcodeUpdate::ucode_mut.result(), EBUSY);
  }
  EXPECT_EQ(file(), "1 2 X\n3 4 Y\n");

  // A record file that cannot be written.
  UcodeUpdate::removeUcodeFile();
  // A directory at the file's path makes the write fail even for root, which a read-only file
  // would not.
  std::filesystem::create_directories(UcodeUpdate::recordFile());
  EXPECT_EQ(UcodeUpdate::ucodeWrite({{1, 2, "X"}}), -1);
}

// A rewrite that cannot be written whole (here a file-size limit, as a
// full disk would) answers -1 and leaves every record the file held, and
// nothing beside it.
TEST_F(UcodeUpdateTest, ARewriteThatFailsLeavesTheOldRecordsWhole) {
  const std::string old = "12 3 T1\n5 1 T2\n7 7 T3\n";
  file(old);
  const auto folder = std::filesystem::path(UcodeUpdate::recordFile()).parent_path();
  // Counts what lies in the record folder, so a temporary file left after the failed write shows
  // as one more entry.
  const auto entries = [&] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
  };
  const int before = entries();
  std::list<ucodeInfo> longer;
  // The 40 records come to about 830 bytes, far above the limit set below.
  for (int f = 0; f < 40; ++f) longer.push_back({f, 1, "LEVEL0000000001"});
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // The old text is 22 bytes, so the limit is 38: the first new record of 20 bytes fits and the
  // second is cut, which makes the write fail part way. The hard limit stays, so the soft one can
  // be raised again without privilege.
  small.rlim_cur = old.size() + 16;
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that
  // ucodeWrite can report.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit holds for the whole process, test output to a file included, so the result is kept
  // and checked after the limit and the signal handling are restored.
  const int rc = UcodeUpdate::ucodeWrite(longer);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(file(), old);
  EXPECT_EQ(entries(), before) << "a new file left beside the old one";
}

TEST(UcodeLevel, ALevelNamesAnImageFile) {
  // The last good name has 32 characters, the longest accepted; the bad list has one of 33. Single
  // dots are fine, but two in a row are refused even inside a name, as are a slash, a blank and a
  // line end.
  for (const char* good : {"LVL00001", "a", "v1.2_3-4", "12345678901234567890123456789012"})
    EXPECT_TRUE(UcodeUpdate::validLevel(good)) << good;
  for (const char* bad : {"", "../x", "a..b", "a/b", "a b", "123456789012345678901234567890123", "x\n"})
    EXPECT_FALSE(UcodeUpdate::validLevel(bad)) << bad;
}

}  // namespace
