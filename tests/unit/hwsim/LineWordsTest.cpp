// The one number reader of the control commands and the description file
// (which words it takes, which it refuses and with what reason; both
// readers refusing the same words), and the word walker's trailing key=N
// option.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include "ClusterFile.h"
#include "LineWords.h"

namespace hwsim {
namespace {

TEST(LineWords, NumbersAreDecimalOrHexDigitsWithinTheirLimit) {
  const struct {
    const char* word;
    std::uint64_t max;
    std::uint64_t value;  // when taken
    const char* refusal;  // part of the reason, or null
  } cases[] = {
      {"0", 0xff, 0, nullptr},
      {"255", 0xff, 255, nullptr},
      {"0x1F", 0xff, 31, nullptr},
      {"0Xff", 0xff, 255, nullptr},
      {"007", 0xff, 7, nullptr},
      {"18446744073709551615", ~0ull, ~0ull, nullptr},
      {"0xffffffffffffffff", ~0ull, ~0ull, nullptr},
      {"256", 0xff, 0, "out of range"},
      {"18446744073709551616", ~0ull, 0, "out of range"},
      {"0x10000000000000000", ~0ull, 0, "out of range"},
      {"5", 0, 0, "out of range"},
      {"-1", 0xff, 0, "bad frame \"-1\""},
      {"+5", 0xff, 0, "bad frame \"+5\""},
      {"0x", 0xff, 0, "bad frame"},
      {"12ab", 0xff, 0, "bad frame"},
      {"0x1g", 0xff, 0, "bad frame"},
      {"", 0xff, 0, "missing frame"},
  };
  for (const auto& c : cases) {
    if (c.refusal == nullptr) {
      EXPECT_EQ(parseNumber(c.word, c.max, "frame"), c.value) << c.word;
      continue;
    }
    try {
      parseNumber(c.word, c.max, "frame");
      ADD_FAILURE() << c.word << " taken";
    } catch (const BadLine& e) {
      EXPECT_NE(e.text.find(c.refusal), std::string::npos) << c.word << ": " << e.text;
    }
  }
}

// A trailing key=N word is taken off the end of the line, whatever stands
// before it; a last word of another key, or none left, leaves the line as
// it is; a bad value is refused under the key's name.
TEST(LineWords, ATrailingOptionIsTakenOffTheEnd) {
  Words w = Words::ofLine("dcaasync 1 2 link 3 4 seq=0x10");
  EXPECT_EQ(w.option("seq", 0xffff), 16u);
  EXPECT_EQ(w.left(), 6u);
  EXPECT_FALSE(w.option("seq", 0xffff).has_value());
  EXPECT_EQ(w.word("command"), "dcaasync");
  EXPECT_FALSE(Words::ofLine("power seqx=1").option("seq", 9).has_value());
  EXPECT_FALSE(Words::ofLine("power sequence").option("seq", 9).has_value());
  Words done = Words::ofLine("seq=1");
  done.word("command");
  EXPECT_FALSE(done.option("seq", 9).has_value()) << "a word already read is not an option";
  for (const char* line : {"x seq=", "x seq=10", "x seq=-1"}) {
    Words bad = Words::ofLine(line);
    try {
      bad.option("seq", 9);
      ADD_FAILURE() << line << " taken";
    } catch (const BadLine& e) {
      EXPECT_NE(e.text.find("seq"), std::string::npos) << line << ": " << e.text;
    }
  }
}

TEST(LineWords, TheDescriptionFileRefusesSignedNumbersAsTheControlPortDoes) {
  for (const char* frame : {"-1", "+5"}) {
    auto r = parseCluster(std::string("frame ") + frame + " bpa 1\n");
    ASSERT_TRUE(std::holds_alternative<LoadError>(r)) << frame;
    EXPECT_NE(std::get<LoadError>(r).text.find("line 1: bad frame number"), std::string::npos)
        << std::get<LoadError>(r).text;
  }
}

}  // namespace
}  // namespace hwsim
