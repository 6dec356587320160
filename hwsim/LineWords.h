// How the simulator reads a line of text, the same for its control commands
// and its cluster description file: the one refusal of a bad line, the one
// number parser, and a walker over the words of a line.
//
// BadLine is thrown by the readers below and by every command or line
// handler; it is caught once where the line is read (the control port
// answers "ERR <text>", the description file fails with "line N: <text>"),
// so a bad line is refused as a whole and changes nothing.
//
// Plain values and functions; each object belongs to the thread reading
// its line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hwsim {

struct BadLine {
  std::string text;
};

// A whole word as an unsigned number: decimal digits, or hexadecimal digits
// after "0x" or "0X"; nothing else (no sign, blank or suffix), at most
// `max`. Throws BadLine "missing <what>" for an empty word, "bad <what>
// \"<word>\"" and "<what> \"<word>\" out of range".
std::uint64_t parseNumber(const std::string& word, std::uint64_t max, const char* what);

// The words of a line in order, read one at a time.
class Words {
 public:
  explicit Words(std::vector<std::string> words) : w_(std::move(words)) {}
  // Split at blanks (spaces, tabs, carriage returns).
  static Words ofLine(const std::string& line);

  bool done() const { return at_ >= w_.size(); }
  std::size_t left() const { return w_.size() - at_; }
  // The next word without taking it; only when !done().
  const std::string& peek() const { return w_[at_]; }
  // Whether the next word starts with a digit (a list of numbers goes on).
  bool nextIsNumber() const { return !done() && !w_[at_].empty() && w_[at_][0] >= '0' && w_[at_][0] <= '9'; }

  // The next word; BadLine "missing <what>" when there is none.
  const std::string& word(const char* what);
  // The next word as a number (parseNumber).
  std::uint64_t number(const char* what, std::uint64_t max = 0xffffffffu) {
    return parseNumber(word(what), max, what);
  }
  // Takes a trailing "key=N" word off the end of the line, if the last word
  // not yet read is one; N is read as by parseNumber with `key` as its name.
  std::optional<std::uint64_t> option(const std::string& key, std::uint64_t max);

 private:
  std::vector<std::string> w_;
  std::size_t at_ = 0;
};

}  // namespace hwsim
