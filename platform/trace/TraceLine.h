// The one builder of a trace line: every facade that sends text lines to
// the trace collector (the daemon's tasks, the client tool, the frame
// microcode programs) formats and stamps its line here and sends it
// through its own Traceit.
//
// The text is formatted into the caller's buffer (cut to its size), the
// time of day is taken once per line and the host name is this machine's,
// read once for the process. Safe from any thread; the buffer is the
// caller's.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <source_location>

#include "Traceit.h"

namespace qel {

// What a line carries besides its text and the time of day.
struct TraceAt {
  unsigned level = 1;
  unsigned char type = 1;  // TRACE_TYPE_TEXT
  const char* entity = "";
  std::uint32_t location = 0;
  unsigned char port = 0;
  const char* component = "";
  const char* file = "";  // as given: a facade that sends base names passes one
  const char* revision = "";
  unsigned line = 0;
  const char* host = nullptr;  // null: this machine's host name
  unsigned long long tod = 0;
  unsigned dataLen = 0;
  const char* data = nullptr;
};

// Where a facade's trace line is written from: the entity (an operation's
// name) and the caller's source line, taken by itself, with the file's
// name as the facade gives it or else the base name of the caller's file:
//   tracer.line("ExtServer::send", "fmt %d", n);
struct TraceFrom {
  TraceFrom(const char* entity, const char* file = nullptr,
            std::source_location where = std::source_location::current())
      : entity(entity), file(file), where(where) {}
  const char* entity;
  const char* file;
  std::source_location where;
};

// This machine's host name (gethostname, cut to 255 characters), read on
// the first call; empty when it cannot be read.
const char* hostName();

// The part of a path after its last '/'.
const char* baseName(const char* path);

// Stamps the time of day on a ready text and sends one record through
// `sink`. The result is Traceit::Trace's.
int sendLine(Traceit& sink, const TraceAt& at, const char* text);

// Formats `fmt` into `text` (at most `size` bytes with the end), stamps
// the time of day and sends one record through `sink`. The result is
// Traceit::Trace's.
int vtraceLine(Traceit& sink, const TraceAt& at, char* text, std::size_t size, const char* fmt, std::va_list args);
int traceLine(Traceit& sink, const TraceAt& at, char* text, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace qel
