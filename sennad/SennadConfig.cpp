/*
 * Turns the configuration text into the values that decide which records reach the trace file.
 * SennadConfig::check() stats the file and, when its stamp differs from the last one read, runs
 * the whole text through applyConfigText() and applyConfigLine() into current_. Those values
 * persist between calls, so a key that is absent from a newer text keeps its earlier value until
 * the file goes missing or cannot be opened.
 */
#include "SennadConfig.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

#include "QelEnv.h"

namespace sennad {

TraceFilter defaultFilter() { return TraceFilter{"ORV", 1, 6000000}; }

bool passesFilter(const qel::trace_rec_t& rec, const TraceFilter& filter) {
  // The name may fill its field without a closing NUL, so its length is bounded by the field
  // width.
  std::string appl(rec.appl_name, ::strnlen(rec.appl_name, sizeof rec.appl_name));
  if (appl == filter.filtered_appl) return true;
  // Each keyword level is a single bit, so a plain numeric compare ranks them: with threshold
  // 0x08, level 0x10 passes and 0x04 does not.
  return rec.detail_level >= static_cast<std::uint32_t>(filter.filtered_level);
}

int levelOfKeyword(const std::string& word) {
  static const char* const names[8] = {"TRACE_NOTIFY", "STATUS_REPORT", "COMMENTS",     "WARNING",
                                       "USER_ERR",     "CONFIG_ERR",    "SOFTWARE_ERR", "HARDWARE_ERR"};
  // The position in the table is the bit number, so the order matters: "CONFIG_ERR" at index 5
  // gives 0x20.
  for (int bit = 0; bit < 8; ++bit) {
    if (word == names[bit]) return 1 << bit;
  }
  return 0;
}

void applyConfigLine(const std::string& line, TraceFilter& values, std::ostream& complaints) {
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // Leading '=' signs are skipped, and the first one after the key ends it, so the value may
  // contain more: "appl_name=A=B" sets "A=B".
  std::size_t start = text.find_first_not_of('=');
  if (start == std::string::npos) return;
  std::size_t eq = text.find('=', start);
  if (eq == std::string::npos) return;
  std::string key = text.substr(start, eq - start);
  std::string value = text.substr(eq + 1);
  if (value.empty()) return;

  if (key == "detail_level") {
    int level = levelOfKeyword(value);
    if (level == 0) {
      complaints << "sennad.config: unknown detail_level \"" << value << "\" ignored" << std::endl;
      return;
    }
    values.filtered_level = level;
  } else if (key == "appl_name") {
    values.filtered_appl = value;
  } else if (key == "byte_limit") {
    // A leading decimal number; a limit that is not positive would rotate
    // the trace file before every record, so it is refused.
    const char* begin = value.c_str();
    char* end = nullptr;
    errno = 0;
    long limit = std::strtol(begin, &end, 10);
    // Text after the digits is accepted, so "5000k" gives 5000. The INT_MAX test keeps the cast
    // below from changing the value.
    if (end == begin || errno == ERANGE || limit <= 0 || limit > INT_MAX) {
      complaints << "sennad.config: byte_limit \"" << value << "\" is not a positive number, ignored"
                 << std::endl;
      return;
    }
    values.byte_limit = static_cast<int>(limit);
  }
}

void applyConfigText(const std::string& text, TraceFilter& values, std::ostream& complaints) {
  constexpr std::size_t kMaxRead = 127;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t lineEnd = nl == std::string::npos ? text.size() : nl + 1;
    // The newline counts towards the 127: a line of 200 characters is applied as pieces of 127 and
    // 73, the second parsed as a line of its own.
    std::size_t take = lineEnd - pos < kMaxRead ? lineEnd - pos : kMaxRead;
    applyConfigLine(text.substr(pos, take), values, complaints);
    pos += take;
  }
}

SennadConfig::SennadConfig() : SennadConfig(qel::qelPath("/opt/qel/data/sennad.config")) {}

SennadConfig::SennadConfig(std::string path) : path_(std::move(path)) {
  TraceFilter d = defaultFilter();
  current_.filtered_level = d.filtered_level;
  current_.byte_limit = d.byte_limit;
}

TraceFilter SennadConfig::check(std::ostream& complaints) {
  struct stat st{};
  if (::stat(path_.c_str(), &st) != 0) {
    // Missing: the defaults hold, and a file that comes back is read again
    // whatever its time stamp.
    haveStamp_ = false;
    current_ = defaultFilter();
    return current_;
  }
  // Taken before the file is read: if the file changes in between, the older stamp is kept and the
  // next check reads it again.
  Stamp now{static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec, st.st_size, st.st_ino, st.st_dev};
  if (haveStamp_ && now == last_) return current_;

  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    haveStamp_ = false;
    current_ = defaultFilter();
    return current_;
  }
  std::ostringstream body;
  body << in.rdbuf();
  haveStamp_ = true;
  last_ = now;
  applyConfigText(body.str(), current_, complaints);
  return current_;
}

}  // namespace sennad
