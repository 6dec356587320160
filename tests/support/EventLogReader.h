// Reads the serviceable error entries of eventlog.txt back into their
// arguments, so tests compare codes, names and every block byte for byte
// with what the daemon passed to the event log (platform/eventlog).
//
// Plain functions over texts and files; no state, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvtest {

struct ErrorLogSection {
  int number = 0;     // section number (0x11, 0x12, ...)
  std::string bytes;  // exactly the bytes written, as text
};

struct ErrorLogEntry {
  std::string stamp;  // "YYYY-MM-DD HH:MM:SS"
  std::string kind;   // "SwtHWErr" or "Microcode"
  unsigned logType = 0;
  unsigned eventId = 0;
  unsigned flags = 0;
  unsigned long long erc = 0;
  std::string name;  // the short name, unescaped
  bool hasData = false;
  std::string data;  // the primary block
  bool hasSections = false;  // written by the form with numbered sections
  std::vector<ErrorLogSection> sections;
  std::string tail;  // fields of the other forms after the block, as written

  // The section with this number; nullptr when absent.
  const ErrorLogSection* section(int number) const;
};

// One line of eventlog.txt; nullopt for system events and for lines that do
// not parse (a test then sees the entry missing rather than a wrong one).
std::optional<ErrorLogEntry> parseErrorLogLine(const std::string& line);

// The error entries of a log text, in order, from byte `from` on (an offset
// taken from an earlier size of the text).
std::vector<ErrorLogEntry> errorLogEntries(const std::string& text, std::size_t from = 0);

// The same for the file (QEL_ROOT's eventlog.txt when `path` is empty).
std::vector<ErrorLogEntry> readErrorLog(const std::string& path = "", std::size_t from = 0);

// The entries with this short name.
std::vector<ErrorLogEntry> entriesNamed(const std::vector<ErrorLogEntry>& all, const std::string& name);

}  // namespace orvtest
