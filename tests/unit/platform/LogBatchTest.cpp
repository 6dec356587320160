#include "LogBatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogFile.h"
#include "LogRegistry.h"
#include "TestSupport.h"

namespace {

// A log that records what each release wrote and copied.
struct Released {
  std::string text;
  std::vector<std::string> lines;
  std::vector<std::string> copies;  // "level:text"
};
std::vector<Released> releases;
bool copiesWanted = true;

struct TestLog {
  using Copy = int;
  using Lines = qel::LogLines<int>;
  static bool keepsCopies() { return copiesWanted; }
  static void release(Lines& lines, const char* why = "end") {
    if (lines.empty()) return;
    Released r{lines.text(), {}, {}};
    lines.forEachLine([&](std::string_view l) { r.lines.emplace_back(l); });
    lines.forEachCopy([&](int level, std::string_view t) { r.copies.push_back(std::to_string(level) + ":" + std::string(t)); });
    r.copies.push_back(why);
    releases.push_back(std::move(r));
  }
};
using Batch = qel::LogBatch<TestLog>;

struct LogBatchTest : ::testing::Test {
  void SetUp() override {
    releases.clear();
    copiesWanted = true;
  }
};

}  // namespace

// A batch's lines leave together, in their order, once: at release() or at
// its end; a copy's text is the line's or its own, appended lines keep theirs.
TEST_F(LogBatchTest, ItsLinesLeaveTogetherInOneReleaseWithTheirCopiesInOrder) {
  qel::LogLines<int> kept;
  kept.addLine(7, "kept\n");
  {
    Batch b;
    b.addLine(1, "one\n");
    b.addLine("plain\n");
    b.addLine(2, "LOG: two", "two");
    b.append(kept);
    b.makeLine(3, "made", [](std::string& out) { out += "in place\n"; });
    EXPECT_TRUE(releases.empty()) << "nothing leaves before the release";
    b.release("asked");
    b.addLine(4, "last\n");
  }
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].text, "one\nplain\nLOG: twokept\nin place\n");
  EXPECT_EQ(releases[0].lines, (std::vector<std::string>{"one\n", "plain\n", "LOG: two", "kept\n", "in place\n"}));
  EXPECT_EQ(releases[0].copies, (std::vector<std::string>{"1:one\n", "2:two", "7:kept\n", "3:made", "asked"}));
  EXPECT_EQ(releases[1].text, "last\n");
  EXPECT_EQ(releases[1].copies, (std::vector<std::string>{"4:last\n", "end"}));
}

// Without a listener a batch keeps no copies; a batch over a spare's lines
// hands them back emptied with their room kept; an opened batch leaves at
// the outermost close only.
TEST_F(LogBatchTest, CopiesOffSpareBuffersAndNesting) {
  copiesWanted = false;
  qel::LogLines<int> spare;
  {
    Batch b(spare);
    b.addLine(1, std::string(4000, 'x'));
  }
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].copies, std::vector<std::string>{"end"});
  EXPECT_TRUE(spare.empty());
  EXPECT_GE(spare.text().capacity(), 4000u);

  copiesWanted = true;
  Batch b;
  b.open();
  b.open();
  b.addLine(1, "inner\n");
  EXPECT_FALSE(b.close());
  EXPECT_EQ(releases.size(), 1u);
  EXPECT_TRUE(b.close());
  EXPECT_FALSE(b.isOpen());
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[1].text, "inner\n");
}

namespace {

// A log file as a registered log.
struct FileEntry final : qel::BackgroundLog {
  explicit FileEntry(const std::string& path) : file(1, path) {}
  void writeInBackground() override { file.writeInBackground(); }
  void drain() override { file.drain(); }
  LogFile file;
};

}  // namespace

// Every registered log goes into the background, one registered later at
// once, and a drain leaves every line of every log in its file.
TEST(LogRegistry, StartsEveryLogInTheBackgroundAndDrainsThemAll) {
  orvtest::TempRoot root;
  FileEntry first(root.path("/var/qel/log/first.log"));
  qel::registerLog(first);
  qel::registerLog(first);  // once only
  qel::writeLogsInBackground();
  EXPECT_TRUE(first.file.inBackground());
  FileEntry late(root.path("/var/qel/log/late.log"));
  qel::registerLog(late);
  EXPECT_TRUE(late.file.inBackground());
  for (int i = 0; i < 2000; ++i) {
    first.file.writeLine("first " + std::to_string(i));
    late.file.writeLine("late " + std::to_string(i));
  }
  qel::drainLogs();
  EXPECT_EQ(orvtest::countOf(orvtest::readFile(root.path("/var/qel/log/first.log")), "first "), 2000);
  EXPECT_EQ(orvtest::countOf(orvtest::readFile(root.path("/var/qel/log/late.log")), "late "), 2000);
  qel::unregisterLog(late);
  qel::unregisterLog(first);
  qel::drainLogs();  // nothing of them is left to drain
}
