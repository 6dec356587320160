// The link diagnostics' trace lines: each one trace record for the trace
// collector, with level 2, the byte 1, the operation's name, the location
// and port the line concerns (the port cut to 8 bits), component
// "ORV_Diag", the source name and revision, the source line, the console's
// host name and the time of day. The text is formatted into one 256-byte
// buffer, so a longer text is cut. The diagnostics write no daemon-log lines
// of their own.
//
// One object per diagnostics thread: Diags_Task::svc builds it and lends it
// to the classes that work for the task. That thread alone uses it (the
// buffer is not shared). Sending never blocks for long (Traceit drops
// records while no collector listens).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "LocId.h"
#include "Traceit.h"

class DiagTrace {
 public:
  static constexpr std::size_t kTextSize = 256;

  // Where a line comes from: the operation, the source module and its
  // revision.
  struct Origin {
    const char* func;
    const char* module;
    const char* revision;
  };

  DiagTrace();
  DiagTrace(const DiagTrace&) = delete;
  DiagTrace& operator=(const DiagTrace&) = delete;

  // One trace line about `loc` and `port`, at source line `line`.
  void line(const Origin& o, loc_id_t loc, int port, unsigned int line, const char* fmt, ...)
      __attribute__((format(printf, 6, 7)));

  // The local time as the C library's asctime writes it (with its newline).
  static std::string now();

  // The text of the last line (for the tests of this module's users).
  const char* last() const { return text; }

 private:
  Traceit diagTr;
  char text[kTextSize];
};

// One trace line naming the calling source line.
#define DIAG_TRACE(tracer, origin, loc, port, ...) (tracer).line((origin), (loc), (port), __LINE__, __VA_ARGS__)
