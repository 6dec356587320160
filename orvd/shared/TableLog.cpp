// The shared tables' log writer.
#include "TableLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace orvshared {

namespace {
// Constant-initialized, so a line logged during static initialization finds null and is dropped.
constinit std::atomic<TableLogWriter> tableWriter{nullptr};
}  // namespace

void setTableLog(TableLogWriter writer) { tableWriter.store(writer, std::memory_order_release); }

void tableLog(TableLogAt at, const char* fmt, ...) {
  // One load serves both the null test and the call; its acquire pairs with the release store in
  // setTableLog.
  TableLogWriter w = tableWriter.load(std::memory_order_acquire);
  if (!w) return;
  char line[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  w(line, at.level, at.where);
}

}  // namespace orvshared
