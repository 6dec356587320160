// routeIO, the test input files: hand-made route or path words that an
// engineer puts into fixed files for the manual options to write into an
// adapter. The files lie in a directory anyone may write to, so only a
// regular file owned by root or this process's user, writable by its owner
// alone and not reached through a symbolic link is read.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "QelEnv.h"
#include "QelFile.h"
#include "RouteLogging.h"
#include "routeIO.h"
#include "RouteTrace.h"

using routetrace::kLogOnly;
using routetrace::kResult;

namespace {

}  // namespace

// The file of one reader and its lines.
struct routeIO::FileTexts {
  const char* file;
  const char* cannotOpen;
  const char* refused;
  const char* tooLarge;
  const char* badToken;
  const char* count;
};

namespace {

constexpr routeIO::FileTexts kRoutesFile{
    "/tmp/Routing.routes.in", "getRoutesFromFile. Cannot open %s",
    "getRoutesFromFile. ERROR - %s refused: not a regular file of root or this user, writable by it alone",
    "getRoutesFromFile. ERROR - %s refused: larger than an option can use",
    "getRoutesFromFile. ERROR - not a hexadecimal number: %s, reading ended", "getRoutesFromFile. regs in vector: %d"};
constexpr routeIO::FileTexts kPathsFile{
    "/tmp/Routing.paths.in", "getPathsFromFile. Cannot open %s",
    "getPathsFromFile. ERROR - %s refused: not a regular file of root or this user, writable by it alone",
    "getPathsFromFile. ERROR - %s refused: larger than an option can use",
    "getPathsFromFile. ERROR - not a hexadecimal number: %s, reading ended", "getPathsFromFile. regs in vector: %d"};

// The most either file may hold: the words of a whole table (1,024
// entries of four route words), each written out with room to spare.
constexpr std::size_t kWordsFileBytes = routeIO::kMaxEntries * 4 * 64;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One token as an unsigned 64-bit number: hexadecimal digits, a 0x prefix
// allowed; false for anything else or a value wider than 64 bits.
bool parseHex(const std::string& token, std::uint64_t& value) {
  std::size_t at = 0;
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) at = 2;
  if (at == token.size()) return false;
  std::uint64_t v = 0;
  for (; at < token.size(); ++at) {
    const int d = hexDigit(token[at]);
    if (d < 0 || (v >> 60) != 0) return false;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  value = v;
  return true;
}

}  // namespace

int routeIO::parseWords(const std::string& text, std::vector<std::uint64_t>& words, std::string& badToken) {
  int n = 0;
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && isSpace(text[at])) ++at;
    if (at == text.size()) return n;
    std::size_t end = at;
    while (end < text.size() && !isSpace(text[end])) ++end;
    // A number that runs into the end of the file is not taken.
    if (end == text.size()) return n;
    const std::string token = text.substr(at, end - at);
    std::uint64_t v = 0;
    if (!parseHex(token, v)) {
      badToken = token;
      return n;
    }
    words.push_back(v);
    ++n;
    at = end;
  }
}

int routeIO::getWordsFromFile(const FileTexts& t, std::vector<std::uint64_t>& regs, int& amt) {
  const std::string path = qel::qelPath(t.file);
  const loc_id_t none(0);
  qel::RegularFile f;
  if (f.openRead(path, false) != 0) {
    trace(none, kResult | kLogOnly, errno == qel::kNotRegular ? t.refused : t.cannotOpen, path.c_str(), 0, 0);
    return -1;
  }
  const struct stat& st = f.status();
  if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    trace(none, kResult | kLogOnly, t.refused, path.c_str(), 0, 0);
    return -1;
  }
  std::string text;
  if (f.readAll(text, kWordsFileBytes) != 0) {
    trace(none, kResult | kLogOnly, errno == EFBIG ? t.tooLarge : t.cannotOpen, path.c_str(), 0, 0);
    return -1;
  }
  f.close();
  std::vector<std::uint64_t> words;
  std::string bad;
  const int n = parseWords(text, words, bad);
  if (!bad.empty())
    trace(none, kResult | kLogOnly,
          t.badToken, bad.c_str(), 0, 0);
  regs.insert(regs.end(), words.begin(), words.end());
  amt = n;
  trace(none, kResult | kLogOnly, t.count, n);
  return 0;
}

int routeIO::getRoutesFromFile(std::vector<std::uint64_t>& regs, int& amt) {
  return getWordsFromFile(kRoutesFile, regs, amt);
}

int routeIO::getPathsFromFile(std::vector<std::uint64_t>& regs, int& amt) {
  return getWordsFromFile(kPathsFile, regs, amt);
}
