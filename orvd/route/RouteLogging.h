// The one trace sink of routing: route log lines, trace records, error-log
// entries and the bad-path system event.
//
// Every routing unit writes through the logger it was handed
// (routetrace::Logged, RouteTrace.h); the route task creates it when its
// loop starts and it lives for the rest of the process. A line is written only when its flags meet
// the trace mask (0, 1, 3, 7 or 15, from ORV_ROUTE_TRACE_MASK at
// construction, changed by setTraceLevel): first to the route log
// ("/var/qel/log/ORV_Route.log", which the logger is handed when it is
// made), then, unless the flags carry 0x80, to this logger's own trace
// client. A suppressed line costs one AND.
//
// Flags: category 0x01 errors and results, 0x02 progress, 0x04 detail, 0x08
// table dumps; 0x20 location fields before the text (the u64, string and
// two-string forms), 0x40 after it (those, the plain text and the forms that
// end in a u64); 0x80 route log only. Formatted texts are cut to 126 characters, after a line "ERROR -
// Message too long". Integer values are formatted as on the 32-bit console:
// a "%d" or "%x" without "ll" shows the low 32 bits of a 64-bit value.
//
// Threads: the route thread writes through the logger; a second thread (a
// test or bench building tables in-process) may too. One lock, private to
// this file, is held for each line written directly (route log and trace
// client), for a batch's start and end, the route log's opening, its byte
// limit and its size check; a line is never split (its place among the
// daemon's locks: README "Locks"). A batch (below) holds its thread's lines
// until it ends; that thread adds them to the batch without the lock.
// The trace mask is set before other threads trace.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "LocId.h"
#include "LogBatch.h"

class LogFile;
class Traceit;

class RouteLogging {
 public:
  RouteLogging();
  ~RouteLogging();
  RouteLogging(const RouteLogging&) = delete;
  RouteLogging& operator=(const RouteLogging&) = delete;

  // Every form: location, format, values, trace level (handed to the trace
  // client as given), caller's file and line, flags.
  void RouteTrace(loc_id_t loc, const char* text, unsigned level, const char* file, int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, std::uint64_t v, unsigned level, const char* file, int line,
                  int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, const char* s, unsigned level, const char* file, int line,
                  int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, const char* s1, const char* s2, unsigned level,
                  const char* file, int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, int i, std::uint64_t v, unsigned level, const char* file,
                  int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, std::uint64_t v, unsigned level,
                  const char* file, int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, int i3, int i4, unsigned level,
                  const char* file, int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, int i3, int i4, int i5, unsigned level,
                  const char* file, int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, int i3, int i4, int i5, int i6,
                  unsigned level, const char* file, int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, int i3, int i4, int i5, int i6, int i7,
                  unsigned level, const char* file, int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, int i3, int i4, int i5, int i6, int i7,
                  int i8, unsigned level, const char* file, int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, const char* s, int i, unsigned level, const char* file,
                  int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, const char* s, int i1, int i2, unsigned level,
                  const char* file, int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, int i, const char* s, unsigned level, const char* file,
                  int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, int i1, const char* s, int i2, unsigned level,
                  const char* file, int line, int flags);
  void RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, int i3, const char* s, unsigned level,
                  const char* file, int line, int flags);

  // Route-log lines the caller made, each ended by its line break, written
  // as one piece under the route log's lock (nothing while the log is off).
  // For lines of the route log alone (flags with 0x80) whose text the caller
  // keeps: the file gets what one RouteTrace per line would have written.
  void RouteLogLines(std::string_view lines);
  // Appends one formatted line as RouteTrace writes it to the route log:
  // past 126 characters the line "ERROR - Message too long" first and the
  // text cut; then the line break. No location fields.
  static void appendLogLine(std::string& out, std::string_view text);

  // While a thread holds the route log's batch (qel::LogBatch), its
  // route-log lines (RouteTrace and RouteLogLines) are gathered and written
  // as one piece when the batch is closed, in the order they were made;
  // trace records go out as before. Batches of one thread nest; a batch
  // opened while another thread holds one does nothing, and lines of other
  // threads are written directly. The route loop holds one for each message
  // (qel::OpenBatch): one write per message instead of one per line.
  void openBatch();
  void closeBatch();

  // One microcode error-log entry with the text as its detail; an exception
  // of the event log is reported on standard output and swallowed.
  void RouteError(std::uint64_t refcodeExt, const char* detail_data);
  // System event 4061 "BadPath Perm" with the value as its one item.
  void SysEvent(std::uint16_t detail_data);

  // The route log's byte limit, and its size check after a message; under
  // the route log's lock.
  void setByteLimit(int limit);
  void checkLogSize();

  int getTraceMask() const { return routeTraceMask; }
  // 0-4 for the masks 0, 1, 3, 7, 15; -1 for any other mask.
  int getTraceLevel() const;
  // Level 0-4: stores its mask and returns 0; otherwise -1, mask kept.
  int setTraceLevel(int level);

  // The argument of one value, as the formatter takes it.
  struct Arg {
    enum Kind : std::uint8_t { Int, U64, Str } kind;
    union {
      int i;
      std::uint64_t u;
      const char* s;
    };
  };

 private:
  // Writes one line that passed the mask test.
  void emit(loc_id_t loc, const char* fmt, const Arg* args, int nargs, bool formatted, bool before,
            bool after, unsigned level, const char* file, int line, int flags);

  // The route log's batches: no trace copies (records go out at once), the
  // text written in one piece to the route log given (none: dropped).
  struct RouteLog {
    using Copy = qel::NoCopy;
    using Lines = qel::LogLines<qel::NoCopy>;
    static bool keepsCopies() { return false; }
    static void release(Lines& lines, LogFile* file = nullptr);
  };

  // Whether the calling thread holds the batch; under the route log's lock.
  bool batchedHere() const;
  static void compose(std::string& out, std::string_view text, loc_id_t loc, bool formatted, bool before,
                      bool after, int flags);
  // The trace record of a line; under the route log's lock.
  void sendTrace(loc_id_t loc, std::string_view text, unsigned level, const char* file, int line);

  LogFile& file_;  // the route log
  Traceit* tr;
  // The open batch and its text buffer belong to the thread that holds it
  // (batchOwner_, set and cleared by that thread under the route log's
  // lock); the batch's depth and the other threads' buffers are under that
  // lock.
  qel::LogBatch<RouteLog> batch_;
  std::string batchText_;
  std::atomic<std::thread::id> batchOwner_{};
  std::string line_;
  std::string text_;  // a formatted text
  bool routeLogOn;
  int routeTraceMask;
};

// The route log's byte limit, which the route task sets when its loop starts.
inline constexpr int kRouteLogByteLimit = 6000000;

// Opens the route log "/var/qel/log/ORV_Route.log" once (later calls give
// the same file) and registers it among the program's logs
// (qel::registerLog). Part of the daemon's start-up; every logger is made
// with it. The file is written only through a logger.
LogFile& openRouteLog();

// Formats `fmt` with the values as the console's printf would; no cut.
std::string routeFormat(const char* fmt, const RouteLogging::Arg* args, int nargs);
// The same, appended to `out`.
void appendRouteFormat(std::string& out, const char* fmt, const RouteLogging::Arg* args, int nargs);
