/*
 * Turns the words of a line into checked unsigned numbers. Words are taken from both ends: word()
 * moves an index forward from the front and option() pops from the back, so the unread words lie
 * between the two.
 */
#include "LineWords.h"

#include <sstream>

namespace hwsim {

std::uint64_t parseNumber(const std::string& word, std::uint64_t max, const char* what) {
  if (word.empty()) throw BadLine{std::string("missing ") + what};
  std::uint64_t base = 10;
  std::size_t at = 0;
  // A bare "0x" has two characters, so it stays decimal and is refused at the 'x'.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    at = 2;
  }
  std::uint64_t v = 0;
  for (; at < word.size(); ++at) {
    const char c = word[at];
    std::uint64_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint64_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<std::uint64_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<std::uint64_t>(c - 'A' + 10);
    else throw BadLine{std::string("bad ") + what + " \"" + word + "\""};
    // v * base + d > max, asked without overflowing.
    if (d > max || v > (max - d) / base) throw BadLine{std::string(what) + " \"" + word + "\" out of range"};
    // With max 255, "256" stops at its last digit: v is 25, and (255 - 6) / 10 is 24.
    v = v * base + d;
  }
  return v;
}

Words Words::ofLine(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream s(line);
  for (std::string w; s >> w;) words.push_back(w);
  return Words(std::move(words));
}

const std::string& Words::word(const char* what) {
  if (done()) throw BadLine{std::string("missing ") + what};
  return w_[at_++];
}

std::optional<std::uint64_t> Words::option(const std::string& key, std::uint64_t max) {
  // done() comes first so that a word already read is not taken again as an option. "key=" passes
  // here and fails in parseNumber as missing.
  if (done() || w_.back().size() <= key.size() || w_.back().compare(0, key.size(), key) != 0 ||
      w_.back()[key.size()] != '=')
    return std::nullopt;
  std::string value = w_.back().substr(key.size() + 1);
  w_.pop_back();
  return parseNumber(value, max, key.c_str());
}

}  // namespace hwsim
