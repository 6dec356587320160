/*
 * Records the message library's log lines for a test by installing a capturing writer while a
 * LogCapture lives. The lines and their mutex are file-wide, so every LogCapture shares one store,
 * and constructing another empties it.
 */
#include "LogCapture.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::vector<std::string> gLines;

void capture(OrvLogLevel level, const std::string& text) {
  const char* prefix = "LOG: ";
  switch (level) {
    case OrvLogLevel::Trace: prefix = "TRACE: "; break;
    case OrvLogLevel::Log: prefix = "LOG: "; break;
    case OrvLogLevel::Error: prefix = "ERROR: "; break;
    case OrvLogLevel::Fatal: prefix = "FATAL: "; break;
  }
  std::lock_guard<std::mutex> g(gMutex);
  gLines.push_back(prefix + text);
}
}  // namespace

LogCapture::LogCapture() {
  // Clearing precedes installation, so a line logged just after the writer changes is kept.
  clear();
  previous_ = setOrvLogWriter(&capture);
}

LogCapture::~LogCapture() { setOrvLogWriter(previous_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> g(gMutex);
  return gLines;
}

// Searches a copy from lines(), so the mutex is not held during the search.
bool LogCapture::contains(const std::string& part) const {
  for (const std::string& l : lines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> g(gMutex);
  gLines.clear();
}
