/*
 * Turns a text, or a format with its arguments, into one trace record; the formatting calls end in
 * sendLine, which takes the time after the text is ready.
 */
#include "TraceLine.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace qel {

const char* hostName() {
  // Built once, on the first call, even when threads race for it; a later change of the host name
  // goes unseen.
  static const struct Name {
    char text[256] = {};
    Name() {
      // gethostname does not promise an end when the name fills the buffer:
      // the last byte stays 0 whatever it writes.
      if (::gethostname(text, sizeof text - 1) != 0) text[0] = '\0';
    }
  } name;
  return name.text;
}

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // Points into `path` itself: "a/b.cpp" gives "b.cpp", "a/" an empty text.
  return slash != nullptr ? slash + 1 : path;
}

int sendLine(Traceit& sink, const TraceAt& at, const char* text) {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  // Passed through "%s" so that a percent sign in the text is not read as a format.
  return sink.Trace(at.level, at.type, at.entity, at.location, at.port, at.component, at.file, at.revision, at.line,
                    at.host != nullptr ? at.host : hostName(), at.tod, now, 0, at.dataLen, at.data, "%s", text);
}

int vtraceLine(Traceit& sink, const TraceAt& at, char* text, std::size_t size, const char* fmt, std::va_list args) {
  // `size` must be at least 1: with 0 not even the end that sendLine relies on is written.
  std::vsnprintf(text, size, fmt, args);
  return sendLine(sink, at, text);
}

int traceLine(Traceit& sink, const TraceAt& at, char* text, std::size_t size, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  const int rc = vtraceLine(sink, at, text, size, fmt, args);
  va_end(args);
  return rc;
}

}  // namespace qel
