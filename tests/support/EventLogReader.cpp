/*
 * Turns event log text back into structured error entries. Text is cut into lines, and each line
 * is parsed from left to right by small readers that share one cursor, `at`: a reader that
 * succeeds leaves it just behind what it consumed, and the next one starts there. Any reader that
 * fails makes the whole line fail, and the line is then left out of the result without an error.
 * The readers keep no state between lines.
 */
#include "EventLogReader.h"

#include <cstdlib>
#include <sstream>

#include "EventLog.h"
#include "TestSupport.h"

namespace orvtest {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Only lower-case letters count as hex digits; 'A' to 'F' give -1 and so make the token bad.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads hex pairs up to the next blank or the end; false on odd or bad digits.
bool readHex(const std::string& s, std::size_t& at, std::string& out) {
  out.clear();
  // "0a1f" gives the two bytes 0x0a and 0x1f, while "0a1" fails at the lone last digit. An empty
  // run is valid and gives an empty string.
  while (at < s.size() && s[at] != ' ') {
    if (at + 1 >= s.size()) return false;
    int hi = hexDigit(s[at]), lo = hexDigit(s[at + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    at += 2;
  }
  return true;
}

// A quoted token as the event log writes it: \" \\ and \xNN escapes.
bool readQuoted(const std::string& s, std::size_t& at, std::string& out) {
  out.clear();
  if (at >= s.size() || s[at] != '"') return false;
  for (++at; at < s.size(); ++at) {
    char c = s[at];
    if (c == '"') {
      ++at;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++at >= s.size()) return false;
    // \x41 becomes the one byte 'A'. After any other escaped character the character itself is
    // taken, which covers \" and \\.
    if (s[at] == 'x') {
      if (at + 2 >= s.size()) return false;
      int hi = hexDigit(s[at + 1]), lo = hexDigit(s[at + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      at += 2;
    } else {
      out += s[at];
    }
  }
  // The text ended before a closing quote.
  return false;
}

bool readWord(const std::string& s, std::size_t& at, std::string& out) {
  std::size_t end = s.find(' ', at);
  if (end == std::string::npos) end = s.size();
  if (end == at) return false;
  out = s.substr(at, end - at);
  at = end;
  return true;
}

bool skipBlank(const std::string& s, std::size_t& at) {
  if (at >= s.size() || s[at] != ' ') return false;
  ++at;
  return true;
}

bool readNumber(const std::string& word, const std::string& prefix, int base, unsigned long long& out) {
  // A word that is the prefix alone is refused too, so `digits` has at least one character and
  // digits[0] below is valid. For example, "flags=0x1f" with prefix "flags=0x" and base 16 gives
  // 31.
  if (word.compare(0, prefix.size(), prefix) != 0 || word.size() == prefix.size()) return false;
  const std::string digits = word.substr(prefix.size());
  char* end = nullptr;
  out = std::strtoull(digits.c_str(), &end, base);
  // strtoull() accepts a sign and would turn "-1" into a huge value, hence the sign tests. `end`
  // must have reached the terminator, so "12ab" in base 10 is refused.
  return end != nullptr && *end == '\0' && digits[0] != '-' && digits[0] != '+';
}

bool startsWith(const std::string& s, std::size_t at, const std::string& what) {
  // `at` may equal s.size(), which compares an empty rest; beyond that compare() throws
  // std::out_of_range.
  return s.compare(at, what.size(), what) == 0;
}

}  // namespace

// The first match wins if a number occurs twice. The pointer refers into `sections`, so it lasts
// no longer than the entry.
const ErrorLogSection* ErrorLogEntry::section(int number) const {
  for (const auto& s : sections)
    if (s.number == number) return &s;
  return nullptr;
}

std::optional<ErrorLogEntry> parseErrorLogLine(const std::string& line) {
  ErrorLogEntry e;
  // The stamp takes 19 characters, and a blank must follow it.
  if (line.size() < 20) return std::nullopt;
  e.stamp = line.substr(0, 19);
  std::size_t at = 19;
  std::string word;
  unsigned long long n = 0;
  if (!skipBlank(line, at) || !readWord(line, at, e.kind)) return std::nullopt;
  if (e.kind != "SwtHWErr" && e.kind != "Microcode") return std::nullopt;
  if (!skipBlank(line, at) || !readWord(line, at, word) || !readNumber(word, "", 10, n) || n > 0xff)
    return std::nullopt;
  e.logType = static_cast<unsigned>(n);
  if (!skipBlank(line, at) || !readWord(line, at, word) || !readNumber(word, "", 10, n) || n > 0xffff)
    return std::nullopt;
  e.eventId = static_cast<unsigned>(n);
  if (!skipBlank(line, at) || !readWord(line, at, word) || !readNumber(word, "flags=0x", 16, n) || n > 0xffffffffULL)
    return std::nullopt;
  e.flags = static_cast<unsigned>(n);
  if (!skipBlank(line, at) || !readWord(line, at, word) || !readNumber(word, "erc=0x", 16, e.erc)) return std::nullopt;
  if (!skipBlank(line, at) || !readQuoted(line, at, e.name)) return std::nullopt;
  if (startsWith(line, at, " data=")) {
    at += 6;
    e.hasData = true;
    if (!readHex(line, at, e.data)) return std::nullopt;
  }
  if (startsWith(line, at, " sections=")) {
    at += 10;
    if (!readWord(line, at, word) || !readNumber(word, "", 10, n)) return std::nullopt;
    e.hasSections = true;
    for (unsigned long long i = 0; i < n; ++i) {
      if (!startsWith(line, at, " 0x")) return std::nullopt;
      at += 3;
      std::size_t colon = line.find(':', at);
      if (colon == std::string::npos || colon == at) return std::nullopt;
      unsigned long long number = 0;
      // The limit keeps the cast to int below in range.
      if (!readNumber(line.substr(at, colon - at), "", 16, number) || number > 0x7fffffffULL) return std::nullopt;
      at = colon + 1;
      ErrorLogSection s;
      s.number = static_cast<int>(number);
      if (!readHex(line, at, s.bytes)) return std::nullopt;
      e.sections.push_back(std::move(s));
    }
    // Once the announced number of sections is read, the line must be at its end; leftover text
    // rejects it.
    if (at != line.size()) return std::nullopt;
  } else if (at < line.size()) {
    if (!skipBlank(line, at)) return std::nullopt;
    e.tail = line.substr(at);
  }
  return e;
}

std::vector<ErrorLogEntry> errorLogEntries(const std::string& text, std::size_t from) {
  std::vector<ErrorLogEntry> out;
  // An offset at or past the end gives no entries; the test also keeps substr() from throwing.
  std::istringstream in(from < text.size() ? text.substr(from) : std::string());
  for (std::string line; std::getline(in, line);)
    if (auto e = parseErrorLogLine(line)) out.push_back(std::move(*e));
  return out;
}

std::vector<ErrorLogEntry> readErrorLog(const std::string& path, std::size_t from) {
  return errorLogEntries(readFile(path.empty() ? qel::eventLogPath() : path), from);
}

std::vector<ErrorLogEntry> entriesNamed(const std::vector<ErrorLogEntry>& all, const std::string& name) {
  std::vector<ErrorLogEntry> out;
  for (const auto& e : all)
    if (e.name == name) out.push_back(e);
  return out;
}

}  // namespace orvtest
