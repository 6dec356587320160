// The collector's configuration file and the record filter.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SennadConfig.h"
#include "TestSupport.h"

using sennad::TraceFilter;

namespace {

// Starts from values that differ from the built-in defaults, so a key that was ignored shows up as
// "BASE", 0x02 or 777 left in place. Complaints are handed back only when the caller asks for
// them.
TraceFilter applyText(const std::string& text, std::string* complaints = nullptr) {
  TraceFilter values{"BASE", 0x02, 777};
  std::ostringstream err;
  sennad::applyConfigText(text, values, err);
  if (complaints) *complaints = err.str();
  return values;
}

// Sets access and modification time to a whole second, so two versions of a file can be given
// exactly the same time stamp.
void setMtime(const std::string& path, long sec) {
  timeval times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

}  // namespace

TEST(SennadConfigText, KeysValuesAndTheirMistakes) {
  // Each text is applied to the values of applyText, so a row shows only what its own lines
  // changed. A rejected limit keeps 777: that holds for 99999999999 too, which is beyond a 32-bit
  // integer and must not be cut down to one.
  struct Case {
    const char* text;
    TraceFilter expect;
  } cases[] = {
      {"detail_level=USER_ERR\n", {"BASE", 0x10, 777}},
      {"detail_level=HARDWARE_ERR\nappl_name=ORV_Init\nbyte_limit=4096\n", {"ORV_Init", 0x80, 4096}},
      {"detail_level=user_err\n", {"BASE", 0x02, 777}},         // keywords are upper case
      {"detail_level = WARNING\n", {"BASE", 0x02, 777}},        // no blanks around the key
      {"detail_level=WARNING \n", {"BASE", 0x02, 777}},         // nor after the value
      {"==detail_level=WARNING\n", {"BASE", 0x08, 777}},        // leading "=" skipped
      {"appl_name=a=b\n", {"a=b", 0x02, 777}},                  // further "=" belong to the value
      {"appl_name=\n", {"BASE", 0x02, 777}},                    // a key without value
      {"appl_name\n", {"BASE", 0x02, 777}},
      {"colour=blue\n", {"BASE", 0x02, 777}},                   // other keys
      {"byte_limit=abc\n", {"BASE", 0x02, 777}},                // no number: ignored
      {"byte_limit=0\n", {"BASE", 0x02, 777}},
      {"byte_limit=-5\n", {"BASE", 0x02, 777}},
      {"byte_limit=99999999999\n", {"BASE", 0x02, 777}},
      {"byte_limit=1200kb\n", {"BASE", 0x02, 1200}},            // a leading number counts
      {"appl_name=A\nappl_name=B", {"B", 0x02, 777}},           // the last one wins, no final line end
  };
  for (const auto& c : cases) EXPECT_EQ(applyText(c.text), c.expect) << c.text;
}

// A complaint quotes the offending value, so the user can find it in the file.
TEST(SennadConfigText, BadValuesAreReported) {
  std::string err;
  applyText("byte_limit=abc\ndetail_level=LOUD\n", &err);
  EXPECT_THAT(err, testing::HasSubstr("byte_limit \"abc\" is not a positive number"));
  EXPECT_THAT(err, testing::HasSubstr("unknown detail_level \"LOUD\""));
}

TEST(SennadConfigText, LongLinesAreReadInPiecesOf127) {
  // "appl_name=" takes 10 characters, so the filler is 127 - 10 - 1 = 116 long and the "Z" is the
  // 127th. The next piece then starts exactly at "detail_level=", which is why that key is
  // recognized although no line end comes before it.
  std::string filler(127 - std::strlen("appl_name=") - 1, 'x');
  // The first piece ends one character short of its line end; the rest of
  // the line is read as a line of its own.
  TraceFilter got = applyText("appl_name=" + filler + "Zdetail_level=COMMENTS\n");
  EXPECT_EQ(got.filtered_appl, filler + "Z");
  EXPECT_EQ(got.filtered_level, 0x04);
}

TEST(SennadFilter, ApplicationPassesAtEveryLevelOthersByThreshold) {
  // The threshold is compared as a number, not as a mask: 0x80 shares no bit with 0x10 and still
  // passes. The top bit must count as large, so the comparison has to be unsigned. Names must
  // match in full and in case, as "ORV_Ini" and "orv_init" show.
  TraceFilter filter{"ORV_Init", 0x10, 1};
  struct Case {
    const char* appl;
    std::uint32_t level;
    bool pass;
  } cases[] = {{"ORV_Init", 0, true},   {"ORV_Init", 0x08, true}, {"orv_init", 0x08, false},
               {"ORV_Ini", 0x08, false}, {"Other", 0x08, false},  {"Other", 0x10, true},
               {"Other", 0x11, true},    {"Other", 0x80, true},   {"Other", 0x80000000u, true}};
  for (const auto& c : cases) {
    qel::trace_rec_t rec;
    std::memset(&rec, 0, sizeof rec);
    std::snprintf(rec.appl_name, sizeof rec.appl_name, "%s", c.appl);
    rec.detail_level = c.level;
    EXPECT_EQ(sennad::passesFilter(rec, filter), c.pass) << c.appl << " " << c.level;
  }
}

TEST(SennadFilter, DefaultsPassEveryLevelAndTheOrvApplication) {
  TraceFilter filter = sennad::defaultFilter();
  EXPECT_EQ(filter, (TraceFilter{"ORV", 1, 6000000}));
  qel::trace_rec_t rec;
  std::memset(&rec, 0, sizeof rec);
  std::strcpy(rec.appl_name, "X");
  // The record's level is 0, one below the default threshold of 1, so only the application name
  // can let it through.
  EXPECT_FALSE(sennad::passesFilter(rec, filter));
  std::strcpy(rec.appl_name, "ORV");
  EXPECT_TRUE(sennad::passesFilter(rec, filter));
}

class SennadConfigFile : public testing::Test {
 protected:
  // The order of these members matters: path_ is built from root_, and config_ from path_, and
  // members are initialized in the order they are declared.
  orvtest::TempRoot root_;
  std::string path_ = root_.path("/opt/qel/data/sennad.config");
  sennad::SennadConfig config_{path_};
  std::ostringstream err_;
};

TEST_F(SennadConfigFile, MissingFileGivesTheDefaults) {
  EXPECT_EQ(config_.check(err_), sennad::defaultFilter());
}

TEST_F(SennadConfigFile, FileWithoutSomeKeysKeepsTheirDefaults) {
  orvtest::writeFile(path_, "appl_name=ORV_Route\n");
  EXPECT_EQ(config_.check(err_), (TraceFilter{"ORV_Route", 1, 6000000}));
  orvtest::writeFile(path_, "detail_level=WARNING\n");
  // The second file does not name the application, yet ORV_Route stays: a changed file is applied
  // on top of the values in force, not on fresh defaults. Only a missing file brings the defaults
  // back.
  EXPECT_EQ(config_.check(err_), (TraceFilter{"ORV_Route", 0x08, 6000000}));
}

TEST_F(SennadConfigFile, ChangeWithinTheSameSecondIsSeen) {
  orvtest::writeFile(path_, "detail_level=WARNING\n");
  setMtime(path_, 1000);
  EXPECT_EQ(config_.check(err_).filtered_level, 0x08);
  orvtest::writeFile(path_, "detail_level=HARDWARE_ERR\n");
  // The modification time is the same as before, so the change has to be noticed by something
  // else, such as the size, which goes from 21 to 26 bytes.
  setMtime(path_, 1000);
  EXPECT_EQ(config_.check(err_).filtered_level, 0x80);
}

TEST_F(SennadConfigFile, RemovalRestoresDefaultsAndReturnIsReadAgain) {
  orvtest::writeFile(path_, "detail_level=CONFIG_ERR\nappl_name=Frame_Ucode\nbyte_limit=100000\n");
  setMtime(path_, 2000);
  EXPECT_EQ(config_.check(err_), (TraceFilter{"Frame_Ucode", 0x20, 100000}));
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  // Noticing the removal must also forget what was remembered about the file. Otherwise the
  // identical file below would count as unchanged and the defaults would stay in force.
  EXPECT_EQ(config_.check(err_), sennad::defaultFilter());
  // The same file with the same time stamp comes back: it is read again.
  orvtest::writeFile(path_, "detail_level=CONFIG_ERR\nappl_name=Frame_Ucode\nbyte_limit=100000\n");
  setMtime(path_, 2000);
  EXPECT_EQ(config_.check(err_), (TraceFilter{"Frame_Ucode", 0x20, 100000}));
}

TEST_F(SennadConfigFile, UnchangedFileIsNotReadAgain) {
  // The bad value serves as a counter of reads, since each time the file is read it is complained
  // about once more. Equal first and last positions of the key mean the text holds no second
  // complaint.
  orvtest::writeFile(path_, "byte_limit=abc\n");
  config_.check(err_);
  config_.check(err_);
  std::string text = err_.str();
  // One complaint: the second check did not read the file.
  EXPECT_EQ(text.find("byte_limit"), text.rfind("byte_limit"));
}
