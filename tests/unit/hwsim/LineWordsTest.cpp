// The one number reader of the control commands and the description file:
// which words it takes, which it refuses and with what reason; and both
// readers refusing the same words.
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
