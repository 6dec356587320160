// The trace file: line format, header, rotation, and recovery when the file
// is removed, cannot be rotated or is a symbolic link.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TraceMgr.h"

using sennad::TraceMgr;
using testing::HasSubstr;

namespace {

// Fills a text field; a text as wide as the field leaves it unterminated.
template <std::size_t N>
void put(char (&field)[N], const char* text) {
  // Clearing first ends a shorter text with a NUL and removes what an earlier text left in the
  // field.
  std::memset(field, 0, N);
  std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// The record most tests start from, each then changing the one field it is about. Its texts and
// numbers are repeated in tail and in the expected lines, so a change here has to be made there
// too.
qel::trace_rec_t sampleRecord() {
  qel::trace_rec_t rec;
  std::memset(&rec, 0, sizeof rec);
  rec.trace_type = 1;
  put(rec.file_version, "v1");
  rec.detail_level = 0x04;
  put(rec.entity_id, "initSwitch");
  // network 1, plane 1, type 2, frame 0x123, uid 0x45, chip 6
  rec.location_id = (1u << 29) | (1u << 28) | (2u << 24) | (0x123u << 12) | (0x45u << 4) | 6u;
  put(rec.file_name, "Switch.cpp");
  put(rec.appl_name, "ORV_Init");
  rec.line_number = 321;
  put(rec.hostname, "cons1");
  rec.TOD = 0xABCDEF0123ull;
  rec.appl_ts = {12, 5};
  rec.BPA_ts = 0x10;
  put(rec.trace_msg, "switch up");
  rec.port_number = 7;
  return rec;
}

const timeval kLogTime{1700000000, 42};

// The part of a line after "formatted_message".
std::string tail(const qel::trace_rec_t& rec) {
  // Looks for the part of the line that sampleRecord fixes and returns what follows it. If that
  // part is not found the whole line is returned, so a failing comparison shows what was really
  // written.
  std::string line = TraceMgr::formatLine(rec, kLogTime);
  std::string head = "cons1 7 ORV_Init Switch.cpp v1 321 abcdef0123 10 ";
  auto at = line.find(head);
  return at == std::string::npos ? line : line.substr(at + head.size());
}

// Drops header lines, which start with '#', and empty ones. A last line without a line end still
// counts: substr then simply stops at the end of the text.
std::vector<std::string> recordLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    if (!line.empty() && line[0] != '#') out.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

int fileMode(const std::string& path) {
  // lstat looks at the name itself, so a link is not mistaken for the file it points to. A missing
  // file gives -1, which equals no mode.
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace

TEST(TraceLine, FixedPartCarriesEveryField) {
  // Times are seconds and microseconds joined without padding, so 42 microseconds print as ".42".
  // The location is split into decimal fields: 0x123 becomes 291 and 0x45 becomes 69. TOD and
  // BPA_ts stay hexadecimal without a prefix.
  EXPECT_EQ(TraceMgr::formatLine(sampleRecord(), kLogTime),
            "12.5 1700000000.42 comments initSwitch 1 1 2 291 69 6 cons1 7 ORV_Init Switch.cpp v1 321 "
            "abcdef0123 10 \"switch up\" unknown_format 0 (NULL) \n");
}

TEST(TraceLine, LowestLevelBitNamesTheLevel) {
  // 0x18 has the bits 0x08 and 0x10, and the lower one gives "warning"; in the same way 0x180
  // gives the word of 0x80. Levels without a named bit leave the word empty, which shows as two
  // blanks in a row.
  struct Case {
    std::uint32_t level;
    const char* word;
  } cases[] = {{0x01, "trace_notify"},   {0x02, "status_report"}, {0x08, "warning"},
               {0x18, "warning"},        {0x10, "user_error"},    {0x20, "config_error"},
               {0x40, "software_error"}, {0x80, "hardware_error"}, {0x180, "hardware_error"},
               {0x100, ""},              {0, ""}};
  for (const auto& c : cases) {
    qel::trace_rec_t rec = sampleRecord();
    rec.detail_level = c.level;
    std::string expect = std::string("1700000000.42 ") + c.word + " initSwitch ";
    EXPECT_THAT(TraceMgr::formatLine(rec, kLogTime), HasSubstr(expect)) << std::hex << c.level;
  }
}

TEST(TraceLine, DataTypeFollowsBitTwoOfTheType) {
  // 4 is binary 100 and 6 is 110, so both have the bit of value 4, whatever else is set; 0 to 3
  // lack it.
  for (int type : {4, 6, 0xFF}) {
    qel::trace_rec_t rec = sampleRecord();
    rec.trace_type = static_cast<std::uint8_t>(type);
    EXPECT_THAT(tail(rec), HasSubstr("\" hs_packet ")) << type;
  }
  for (int type : {0, 1, 2, 3}) {
    qel::trace_rec_t rec = sampleRecord();
    rec.trace_type = static_cast<std::uint8_t>(type);
    EXPECT_THAT(tail(rec), HasSubstr("\" unknown_format ")) << type;
  }
}

TEST(TraceLine, MessageAndDataDumps) {
  const unsigned char bytes[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  // Bytes are dumped in groups of four with a blank after each full group, so four bytes end in a
  // blank and six do not. An empty message prints as (NULL) without quotes.
  struct Case {
    const char* msg;
    std::uint32_t len;
    bool zeroFirst;
    const char* expect;
  } cases[] = {
      {"m", 6, false, "\"m\" unknown_format 6 0x0a0b0c0d 0e0f\n"},
      {"m", 4, false, "\"m\" unknown_format 4 0x0a0b0c0d \n"},
      {"m", 0, false, "\"m\" unknown_format 0 0x\n"},
      {"m", 5, true, "\"m\" unknown_format 0 (NULL) \n"},
      {"", 6, false, "(NULL) unknown_format 6 0x0a0b0c0d 0e0f\n"},
  };
  for (const auto& c : cases) {
    qel::trace_rec_t rec = sampleRecord();
    put(rec.trace_msg, c.msg);
    std::memcpy(rec.data, bytes, sizeof bytes);
    // A first data byte of zero counts as no data at all: the line then shows length 0 and (NULL),
    // although data_len says 5. That differs from a length of 0 with a non-zero first byte, which
    // prints a bare "0x".
    if (c.zeroFirst) rec.data[0] = 0;
    rec.data_len = c.len;
    EXPECT_EQ(tail(rec), c.expect);
  }
}

TEST(TraceLine, UnterminatedFieldsAndHugeLengthsStayInsideTheRecord) {
  qel::trace_rec_t rec = sampleRecord();
  std::memset(rec.appl_name, 'A', sizeof rec.appl_name);  // no NUL
  std::memset(rec.trace_msg, 'M', sizeof rec.trace_msg);
  std::memset(rec.data, 0x11, sizeof rec.data);
  // The length is printed as it was received, but the dump must stop at the 2048 bytes the field
  // holds.
  rec.data_len = 0xFFFFFFFF;
  std::string line = TraceMgr::formatLine(rec, kLogTime);
  EXPECT_THAT(line, HasSubstr(" " + std::string(32, 'A') + " Switch.cpp "));
  EXPECT_THAT(line, HasSubstr("\"" + std::string(128, 'M') + "\" "));
  auto data = line.find("4294967295 0x");
  ASSERT_NE(data, std::string::npos);
  // Skips the 13 characters of "4294967295 0x". What remains is 4096 digits, 512 blanks and the
  // line end, 4609 in all.
  std::string dump = line.substr(data + 13);
  EXPECT_EQ(dump.size(), 2048u * 2 + 512 + 1);  // two digits a byte, a blank every four, line end
}

class TraceFile : public testing::Test {
 protected:
  void SetUp() override {
    // The expected mode 0644 depends on the umask, so it is fixed here and put back in TearDown.
    oldMask_ = ::umask(022);
    path_ = root_.path("/var/qel/log/orvtrace.txt");
  }
  void TearDown() override { ::umask(oldMask_); }

  orvtest::TempRoot root_;
  std::string path_;
  mode_t oldMask_ = 0;
};

TEST_F(TraceFile, EveryOpeningWritesTheHeader) {
  { TraceMgr mgr(path_); mgr.writeTrace(sampleRecord()); }
  { TraceMgr mgr(path_); mgr.writeTrace(sampleRecord()); }
  std::string header(TraceMgr::headerText());
  std::string text = orvtest::readFile(path_);
  ASSERT_EQ(text.substr(0, header.size()), header);
  EXPECT_THAT(header, HasSubstr("| formatted_message | data_type | data_len | data\n"));
  // The second manager appended to the existing file: the first header and its record are still
  // there, followed by another header and record.
  auto second = text.find(header, header.size());
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(recordLines(text.substr(0, second)).size(), 1u);
  EXPECT_EQ(recordLines(text.substr(second)).size(), 1u);
  EXPECT_EQ(fileMode(path_), 0644);
}

TEST_F(TraceFile, RotatesWhenTheFileReachedTheLimit) {
  // Record by record and as one batch, the same records rotate the file.
  for (bool batched : {false, true}) {
    // Each pass starts without the log folder, so the manager has to create it and no .old file is
    // left from the pass before.
    std::filesystem::remove_all(root_.path("/var"));
    {
      TraceMgr mgr(path_);
      mgr.setByteLimit(100);  // the header alone passes it
      qel::trace_rec_t rec = sampleRecord();
      for (int i = 1; i <= 3; ++i) {
        std::snprintf(rec.trace_msg, sizeof rec.trace_msg, "record %d", i);
        if (batched) {
          // append may hold records back until flush, yet the limit has to be applied between the
          // records of a batch, not just once for all of it.
          mgr.append(rec);
        } else {
          mgr.writeTrace(rec);
        }
      }
      mgr.flush();
    }
    std::string header(TraceMgr::headerText());
    std::string now = orvtest::readFile(path_);
    // The size is checked before a record is written. Record 2 therefore moves the file with
    // record 1 to .old, and record 3 moves the one with record 2 over it. Only one old file is
    // kept, so record 1 is gone.
    std::string old = orvtest::readFile(path_ + ".old");
    ASSERT_EQ(now.substr(0, header.size()), header) << batched;
    ASSERT_EQ(old.substr(0, header.size()), header) << batched;
    ASSERT_EQ(recordLines(now).size(), 1u) << batched;
    EXPECT_THAT(recordLines(now)[0], HasSubstr("\"record 3\""));
    ASSERT_EQ(recordLines(old).size(), 1u) << batched;
    EXPECT_THAT(recordLines(old)[0], HasSubstr("\"record 2\""));
    EXPECT_EQ(fileMode(path_), 0644);
  }
}

TEST_F(TraceFile, LimitThatIsNotPositiveIsIgnored) {
  TraceMgr mgr(path_);
  mgr.setByteLimit(5000);
  mgr.setByteLimit(0);
  mgr.setByteLimit(-1);
  EXPECT_EQ(mgr.byteLimit(), 5000);
  mgr.writeTrace(sampleRecord());
  mgr.writeTrace(sampleRecord());
  // Had 0 or -1 been taken as the limit, the second record would have rotated the file.
  EXPECT_FALSE(orvtest::fileExists(path_ + ".old"));
  EXPECT_EQ(recordLines(orvtest::readFile(path_)).size(), 2u);
}

TEST_F(TraceFile, RemovedFileIsStartedAgainOnTheNextRecord) {
  TraceMgr mgr(path_);
  mgr.writeTrace(sampleRecord());
  // The manager still has the file open, and writing to it would succeed without anyone seeing the
  // record. It must therefore check before each record whether the name still leads to its file.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  mgr.writeTrace(sampleRecord());
  std::string text = orvtest::readFile(path_);
  std::string header(TraceMgr::headerText());
  EXPECT_EQ(text.substr(0, header.size()), header);
  EXPECT_EQ(recordLines(text).size(), 1u);
}

TEST_F(TraceFile, FailedRotationKeepsRecordsAndRotatesLater) {
  TraceMgr mgr(path_);
  mgr.setByteLimit(100);
  // A non-empty folder where the old file should go makes the rename fail.
  root_.write("/var/qel/log/orvtrace.txt.old/blocker", "x");
  testing::internal::CaptureStderr();
  mgr.writeTrace(sampleRecord());
  mgr.writeTrace(sampleRecord());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("rename(" + path_ + ") to .old failed, errno: "));
  EXPECT_THAT(err, HasSubstr("Error in log file checking"));
  // Both records went into the file although it was over the limit: a failed rotation is reported
  // but costs no record.
  EXPECT_EQ(recordLines(orvtest::readFile(path_)).size(), 2u);

  std::filesystem::remove_all(path_ + ".old");
  // The rotation is tried again with this record. The two kept ones move to .old together, and the
  // new file holds just this one.
  mgr.writeTrace(sampleRecord());
  EXPECT_EQ(recordLines(orvtest::readFile(path_ + ".old")).size(), 2u);
  EXPECT_EQ(recordLines(orvtest::readFile(path_)).size(), 1u);
}

TEST_F(TraceFile, SymbolicLinkIsNotFollowed) {
  std::string target = root_.path("/elsewhere");
  orvtest::writeFile(target, "keep\n");
  // A link can only be made in a folder that exists; writing the file and removing it again leaves
  // that folder behind.
  orvtest::writeFile(path_, "");
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);

  testing::internal::CaptureStderr();
  // The failed opening is reported but does not leave the constructor as an exception, so the
  // manager can be used and tries again later.
  TraceMgr mgr(path_);
  EXPECT_FALSE(mgr.isOpen());
  mgr.writeTrace(sampleRecord());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Error opening log file " + path_ + ", errno "));
  EXPECT_THAT(err, HasSubstr("caught exception opening trace file"));
  EXPECT_EQ(orvtest::readFile(target), "keep\n");

  // Once the link is gone the next record starts a real file.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  mgr.writeTrace(sampleRecord());
  EXPECT_TRUE(mgr.isOpen());
  // One record, not two: the one traced while the link stood there was dropped, not kept for
  // later.
  EXPECT_EQ(recordLines(orvtest::readFile(path_)).size(), 1u);
  EXPECT_EQ(orvtest::readFile(target), "keep\n");
}
