// The bring-up's process-wide objects and the init log's writers.
//
// Nothing here is built at static construction. initCoreStartup() builds,
// once, on the main thread before the task threads start (or in a test
// before it touches them), the objects an outside library knows by name or
// that every thread writes: the init task's packet library (the daemon's
// bring-up context is built on it, InitContext.h), the init log and the
// init core's trace client. From then on they live until the process ends
// and are never destroyed, since detached task threads may still use them
// while the process exits. Everything else of the bring-up lives in the
// init task's bring-up context.
//
// Threads: the packet library belongs to the init thread. The init log is
// written only through traceit() (or a batch of lines, one write, below),
// from any thread: one lock, held for one write, keeps lines whole. It is the innermost lock of the bring-up: the
// CEC state table's and the time-of-day list's locks may be held when it is
// taken, never the reverse, and nothing is called while it is held.
//
// Exported from the daemon for an outside library that calls back into it,
// under names that stay: the packet library as `pkt`, the init log as
// `initLog` (both defined in InitGlobals.cpp, declared in no header), and
// the writer traceit(char*).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LocId.h"
#include "LogBatch.h"

class PktLib;
class Transport;
struct MP_Regs_Cmd_t;

// Builds the bring-up's process-wide objects, the init task's packet
// library over `link` (the daemon's transport); later calls do nothing.
// Every process-wide object of orvd/init is built here, in one place. The
// init log is registered among the program's logs (qel::registerLog): the
// daemon's main has its text written by a thread of the log's own after
// start-up and drained before the process ends.
void initCoreStartup(Transport& link);

// The init task's packet library on INIT_MSGQ (built by initCoreStartup).
PktLib& initTaskPkt();
// Sets the init log's byte limit.
void setInitLogLimit(int bytes);

// Writes `text` unchanged (no time stamp, no newline added) to the init log
// and flushes it (or queues it, once the log is written in the background).
// Any thread.
void traceit(const char* text);
// The same for the outside libraries, which pass a plain char pointer.
void traceit(char* text);
// Applies the init log's byte limit (under the init log's lock).
void checkInitLogSize();
// Writes "SYSEVENT: <text>\n" through traceit (at most 255 characters).
void sysevent(const char* text);
// "mm/dd/yy hh:mm:ss " of the local time into `buf` (at least 20 bytes).
void tstamp(char* buf);
// The records of a SCOM vector, init log only.
void PrintScomVecPlain(const std::vector<MP_Regs_Cmd_t>& vec);

// Where and how a line is copied to the trace client: the trace level (0: no
// copy), the location word of the record, and the caller's source line.
struct TraceCopy {
  TraceCopy(unsigned level = 1, std::uint32_t loc = 0,
            std::source_location where = std::source_location::current())
      : level(level), loc(loc), where(where) {}
  unsigned level;
  std::uint32_t loc;
  std::source_location where;
};

// Formats one line (printf; at most 1023 characters), writes it to the init
// log through traceit and copies it to the trace client as `copy` says:
//   initTrace({}, "%s: text %d\n", "ORV_Init::main", n);     // level 1
//   initTrace({4, loc.word}, "...");                         // level 4, located
//   initTrace(0, "...");                                     // no trace copy
void initTrace(TraceCopy copy, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void initTraceV(const TraceCopy& copy, const char* fmt, va_list args);
// Copies a finished line to the trace client only (the text is data, never
// a format).
void initTraceCopy(const TraceCopy& copy, const char* line);

// Init-log lines with their trace copies, in order, not yet written: what
// initTrace would write and copy, line by line. A line is cut to 1023
// characters (and at a NUL), as initTrace cuts it; a line of level 0 has no
// trace copy.
class InitLogLines : public qel::LogLines<TraceCopy> {
 public:
  void add(TraceCopy copy, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // A finished line (the text is data, never a format).
  void addLine(const TraceCopy& copy, std::string_view line);
};

// The init log's batch (qel::LogBatch): lines gathered for one write of the
// init log. A walk that logs a line or more per object (the list dumps
// after every message) adds them here and they go out together at release()
// or at the batch's end: one write of the init log holding every line in
// its order, then each line's trace copy in the same order. The trace
// client is asked once, when the batch is made, whether a collector
// listens; without one the batch keeps no copies. Init thread; one batch,
// one user.
struct InitLog {
  using Copy = TraceCopy;
  using Lines = InitLogLines;
  static bool keepsCopies();
  static void release(InitLogLines& lines);
};
using InitLogBatch = qel::LogBatch<InitLog>;
