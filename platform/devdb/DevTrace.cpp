/*
 * Hands each trace line to one process-wide writer held in an atomic pointer, and drops it while
 * none is set.
 */
#include "DevTrace.h"

#include <atomic>

namespace devdb {

namespace {
constinit std::atomic<DevTraceWriter> devWriter{nullptr};
}  // namespace

void setDevTrace(DevTraceWriter writer) { devWriter.store(writer, std::memory_order_release); }

void devTrace(const std::string& text) {
  if (DevTraceWriter w = devWriter.load(std::memory_order_acquire)) w(text.c_str());
}

}  // namespace devdb
