// The log sink of the message model and the queues.
//
// The messages and queues write "TRACE: ", "LOG: ", "ERROR: " and "FATAL: "
// lines through the daemon log, which lives with the daemon; this library is
// also linked by the client tool, so it only knows a settable writer. The
// daemon installs its writer at start-up with setOrvLogWriter (routing each
// level to its own log writer); until then, and in programs that install
// none, lines go to standard error with their prefix.
//
// Thread safety: any thread may log; the writer pointer is atomic. The
// writer itself must serialise its output (the daemon log takes its global
// lock, the innermost lock of the process: callers may hold queue locks).
#pragma once

#include <string>

enum class OrvLogLevel { Trace, Log, Error, Fatal };

// Receives one line's text without prefix, time or line break.
using OrvLogWriter = void (*)(OrvLogLevel level, const std::string& text);

// Installs a writer (null restores the standard-error writer); returns the
// writer that was in force.
OrvLogWriter setOrvLogWriter(OrvLogWriter writer);

// A broken internal invariant, a condition that only this program's own
// code can make false (outside input is refused with an error line
// instead): ORV_ASSERT writes a "FATAL: " line naming it (through the writer and
// on standard error) and aborts, in
// every build (the standard assert is compiled out of optimised ones).
[[noreturn]] void orvInvariantFailed(const std::string& text);
#define ORV_ASSERT(cond, text)                                                   \
  do {                                                                           \
    if (!(cond)) orvInvariantFailed(std::string("broken invariant (" #cond "): ") + (text)); \
  } while (0)

void orvTrace(const std::string& text);
void orvLog(const std::string& text);
void orvError(const std::string& text);
void orvFatal(const std::string& text);
