// Where the tables shared between tasks write their log lines. The tables
// live below the task folders and know no log of their own: the bring-up
// sets one writer at its start-up (the init log and its trace client), and
// every line of the CEC state table and the switch state table goes through
// it. Until a writer is set, lines go nowhere.
//
// Threads: setTableLog once, before the task threads start; tableLog from
// any thread (the writer keeps its own lock; a caller may hold a table's
// lock, which comes before the writer's in the daemon's lock order).
#pragma once

#include <source_location>

namespace orvshared {

// Writes one finished line. `traceLevel` 0 writes the log only; a higher
// level also copies the line to the trace client at that level, located at
// `where`.
using TableLogWriter = void (*)(const char* line, unsigned traceLevel, std::source_location where);

void setTableLog(TableLogWriter writer);

// Where a line is written from and at what trace level.
struct TableLogAt {
  TableLogAt(unsigned level = 1, std::source_location where = std::source_location::current())
      : level(level), where(where) {}
  unsigned level;
  std::source_location where;
};

// Formats one line (printf; at most 1023 characters) and hands it to the
// writer.
void tableLog(TableLogAt at, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace orvshared
