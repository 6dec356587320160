/*
 * Every level goes through one atomic writer pointer, which starts at the standard-error writer.
 */
#include "OrvLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

void stderrWriter(OrvLogLevel level, const std::string& text) {
  const char* prefix = "LOG: ";
  switch (level) {
    case OrvLogLevel::Trace: prefix = "TRACE: "; break;
    case OrvLogLevel::Log: prefix = "LOG: "; break;
    case OrvLogLevel::Error: prefix = "ERROR: "; break;
    case OrvLogLevel::Fatal: prefix = "FATAL: "; break;
  }
  // The line is joined first so that it goes out in a single fwrite.
  std::string line = prefix + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::atomic<OrvLogWriter> gWriter{&stderrWriter};

void write(OrvLogLevel level, const std::string& text) { gWriter.load()(level, text); }

}  // namespace

OrvLogWriter setOrvLogWriter(OrvLogWriter writer) {
  // Null is swapped for the default, so the pointer is never null and write can call it unchecked.
  return gWriter.exchange(writer ? writer : &stderrWriter);
}

void orvInvariantFailed(const std::string& text) {
  // Loaded once, so the call and the comparison below see the same writer even if another thread
  // installs a new one.
  const OrvLogWriter writer = gWriter.load();
  writer(OrvLogLevel::Fatal, text);
  // The process ends here: say why on standard error as well.
  if (writer != &stderrWriter) stderrWriter(OrvLogLevel::Fatal, text);
  std::abort();
}

void orvTrace(const std::string& text) { write(OrvLogLevel::Trace, text); }
void orvLog(const std::string& text) { write(OrvLogLevel::Log, text); }
void orvError(const std::string& text) { write(OrvLogLevel::Error, text); }
void orvFatal(const std::string& text) { write(OrvLogLevel::Fatal, text); }
