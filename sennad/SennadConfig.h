// The collector's configuration "/opt/qel/data/sennad.config": which records
// reach the trace file (level threshold, application name) and the trace
// file's byte limit.
//
// Text lines "key=value"; the keys are "detail_level" (one of the level
// keywords TRACE_NOTIFY ... HARDWARE_ERR), "appl_name" and "byte_limit" (a
// positive decimal number). Keys match exactly, with no blanks around them;
// other keys are ignored, a bad value is reported and leaves the previous
// value in force, and the last occurrence of a key wins.
//
// SennadConfig is used by the configuration thread alone and takes no lock;
// the values it returns are handed to the daemon under the daemon's mutex.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string>

#include "trace_rec.h"

namespace sennad {

struct TraceFilter {
  std::string filtered_appl;  // passes at every level
  int filtered_level = 1;     // threshold of detail_level (unsigned compare)
  int byte_limit = 6000000;   // rotation size of the trace file

  bool operator==(const TraceFilter&) const = default;
};

// The values of a console without a configuration file.
TraceFilter defaultFilter();

// Whether a record goes into the trace file: its application is the filtered
// one (whole name, case-sensitive), or its level is at least the threshold.
bool passesFilter(const qel::trace_rec_t& rec, const TraceFilter& filter);

// The level value of a configuration keyword ("WARNING" -> 0x08), 0 if none.
int levelOfKeyword(const std::string& word);

// Applies one line of the file to `values`; complaints about bad values go
// to `complaints`.
void applyConfigLine(const std::string& line, TraceFilter& values, std::ostream& complaints);

// Applies the whole text, line by line, each read taking at most 127
// characters (a longer line counts as several).
void applyConfigText(const std::string& text, TraceFilter& values, std::ostream& complaints);

class SennadConfig {
 public:
  // The console's file (through the QEL root), or the file at `path`.
  SennadConfig();
  explicit SennadConfig(std::string path);

  // Reads the file again when it changed since the last reading and returns
  // the values in force: the defaults while the file is missing or cannot be
  // read. Before the first reading the level and limit are the defaults and
  // the application name is empty.
  TraceFilter check(std::ostream& complaints);

  const std::string& path() const { return path_; }

 private:
  struct Stamp {
    std::int64_t mtimeSec = 0;
    long mtimeNsec = 0;
    off_t size = -1;
    ino_t ino = 0;
    dev_t dev = 0;
    bool operator==(const Stamp&) const = default;
  };

  std::string path_;
  TraceFilter current_;
  bool haveStamp_ = false;
  Stamp last_;
};

}  // namespace sennad
