/*
 * Reads the hexadecimal numbers of a script line: readNumbers repeats readNumber, each call
 * starting where the last one stopped.
 */
#include "ScriptNumbers.h"

namespace script {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool readNumber(const std::string& text, std::size_t& pos, unsigned int& value) {
  std::size_t i = pos;
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // A sign without a digit fails too, with pos still before it.
  if (i >= text.size() || hexDigit(text[i]) < 0) return false;
  unsigned int v = 0;
  // Only the last eight digits count: 123456789 gives 23456789. No blank is needed before a sign:
  // "12-3" is 12 and -3.
  for (; i < text.size() && hexDigit(text[i]) >= 0; ++i) v = (v << 4) | static_cast<unsigned int>(hexDigit(text[i]));
  value = negative ? 0u - v : v;
  pos = i;
  return true;
}

std::vector<int> readNumbers(const std::string& text, std::size_t pos) {
  std::vector<int> out;
  unsigned int v = 0;
  while (readNumber(text, pos, v)) out.push_back(static_cast<int>(v));
  return out;
}

}  // namespace script
