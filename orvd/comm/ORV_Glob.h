// What the whole daemon shares: this console's identity, the master flag,
// the hardware server's registration list, the option flags, the trace
// client and the daemon log "/var/qel/log/ORV_Comm.log" with its writers;
// below the class, the text and file helpers every part of the daemon uses
// (free functions, any thread, no shared state).
//
// Never instantiated: every member is static and alive until the process
// ends; none does work during static construction. The start-up call
// orvStartup() (ORV_Startup.h) opens the log; startup() then runs once on
// the main thread before any other thread exists.
//
// Every thread writes the daemon log. The global log lock `lock` is held for
// the whole of one write (tracer call, file line, echo, size check), so lines
// never interleave; it also guards HsRegLst. Below it only the trace
// client's lock and the logs' own (every daemon lock in its order: README
// "Locks"), and it is not recursive: nothing done while holding it may log
// again. The option flags, myip and hostname are written on the main thread
// before the task threads start and read by all without a lock; the master
// flag, handleNewTopology and KestrinPMU are written by one thread and read by
// others, so they are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <limits.h>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "HW_HDR.h"
#include "HexText.h"
#include "HsRegisterItem.h"
#include "LogBatch.h"
#include "LogFile.h"
#include "Mutex.h"
#include "Traceit.h"

class HW_MSG;
struct DaemonLog;
class DaemonLogLines;
struct LinkSettings;
class MSG;

class ORV_Glob {
 public:
  static std::uint32_t myip;             // own address: the transport's, set after connecting
  static char hostname[HOST_NAME_MAX + 1];  // own host name, always NUL-terminated
  static std::vector<HsRegisterItem> HsRegLst;  // guarded by lock; entry 0 is the master
  static Adaptive_Mutex lock;            // the global log lock
  static Traceit tr;                     // the daemon's trace client
  static int filedes[2];                 // pipe; PktLib::ORVExit writes its write end
  static LogFile* logfile;               // the daemon log; null until openLog()

  // Option flags (set by ORV_Comm::GetOptions).
  static bool traceoption;     // -t: echo log lines to standard output
  static bool logoption;       // cleared by -l; not read
  static bool frameoption;     // cleared by -b: frame queries off
  static bool cspoption;       // never changed by an option
  static bool commonlyoption;  // -c: communication layer only
  static bool mpresetoption;   // -m; not read
  static bool swrecovoption;   // -x: switch errors keep their reporting on

  static std::atomic<bool> KestrinPMU;
  static int TODRingSelect[8];
  // Cleared by the route task while it downloads routes for a new topology.
  static std::atomic<bool> handleNewTopology;

  // Most registration entries taken from one reply.
  static constexpr std::size_t kMaxHsRegEntries = 32;
  // Most payload bytes shown by the transfer dump.
  static constexpr std::size_t kXferDumpBytes = 1400;
  // Byte limit of the daemon log.
  static constexpr int kLogByteLimit = 98631680;

  // Opens the daemon log (its path through QEL_ROOT as set at the call),
  // routes the message library's lines to it and registers it among the
  // program's logs (qel::registerLog); later calls do nothing.
  // Made by the start-up call orvStartup(); until then lines go only to the
  // echo.
  static void openLog();
  // From here on the daemon log's lines are written by a thread of the
  // log's own, in their order and with their content, so that a line costs
  // its writer no file system call; the echo to standard output goes the
  // same way. drainLog() returns once every line logged before it is in
  // the file (a fatal line makes it by itself). The daemon's main makes
  // both through the log registry (qel::writeLogsInBackground, drainLogs).
  static void writeLogInBackground();
  static void drainLog();
  // Byte limit, pipe, host name, configuration file (the transport's
  // time-outs into `link`); 0, or -1 at the first failing step (the later
  // steps do not run). After orvStartup().
  static int startup(LinkSettings& link);

  // One line each: "TRACE: " text (no time, not traced), "LOG: ", "ERROR: "
  // and "FATAL: " with a "%D %T " time (also sent to the tracer).
  static void Trace(const std::string& text);
  static void Log(const std::string& text,
                  const std::source_location& where = std::source_location::current());
  static void Err(const std::string& text,
                  const std::source_location& where = std::source_location::current());
  static void Fatal(const std::string& text,
                    const std::source_location& where = std::source_location::current());

  // Transfer dump of one frame sent or received (at most kXferDumpBytes
  // payload bytes shown); the tracer gets the whole frame as data.
  static void LogXfer(const XFER_MSG& m, bool sent);
  // "MSG: ***** " and the message's own dump; the tracer gets its 70-byte
  // image as data.
  static void LogMsg(const MSG* m);

  // Replaces the registration list from a registration reply (or the
  // registration-change async).
  static void SetHsRegLst(const HW_MSG* m);
  // Replaces the registration list from a registration reply's payload
  // (12 bytes per entry, a remainder ignored, at most kMaxHsRegEntries) and
  // writes the state dump into the daemon log.
  static void SetHsRegLst(const std::uint8_t* payload, std::size_t length);
  static void GetHsRegLst(std::vector<HsRegisterItem>& out);

  static bool isaSNM() { return isSNM.load(std::memory_order_relaxed); }
  static void setSNM(bool snm) { isSNM.store(snm, std::memory_order_relaxed); }
  static bool isMyIp(std::uint32_t ip) { return ip == myip; }

  // The state dump: identity, master flag, registration list. The caller
  // holds `lock` when other threads may replace the list.
  static void Dump(std::ostream& out);

  // Reads configuration lines ("KEY=value"); sets the transport's
  // time-out unit and CSP busy delay from ZOV_APP_TIMEOUT and
  // CSP_HDWR_BUSY_TIMEOUT.
  static void readConfig(std::istream& in, LinkSettings& link);

 private:
  friend struct DaemonLog;
  friend class DaemonLogLines;
  ORV_Glob() = delete;
  ~ORV_Glob() = delete;

  // Appends the transfer dump's text to `out` and the frame's wire bytes to
  // `frame`.
  static void appendXferText(std::string& out, std::string& frame, const XFER_MSG& m, bool sent);
  // The trace record of a frame, with the lock already held.
  static void traceFrameLocked(std::string_view frame);
  // The trace record of a message's image, with the lock already held.
  static void traceMsgLocked(const std::uint8_t* image);

  // Writes one line, given in parts, with the lock already held: tracer
  // (level 0: none), file, echo, size check.
  static void writeLocked(std::initializer_list<std::string_view> line, unsigned int level,
                          const std::string& text, const std::source_location& where);
  // The tracer's copy of a text line (level 0: none), with the lock held.
  static void traceTextLocked(unsigned int level, std::string_view text, const std::source_location& where);
  // Writes a dump (several lines, one piece; given in parts) with the lock
  // already held: file, echo, size check.
  static void writeDumpLocked(std::initializer_list<std::string_view> dump);

  static std::atomic<bool> isSNM;
};

// The daemon log's batch (qel::LogBatch): records made by one thread and
// written later, in their order, under one take of the daemon log lock.
// Each record's text (its time stamp included) is made when it is added, so
// a record reads as if it had been written then. A thread uses a batch for
// the records of one step that it makes while it holds a lock the other
// threads need (the transfer lock): they are added cheaply under it and
// written after it. release(guard) gives that guard back once the log lock
// is held: the lines are written after the guarded section yet before
// anything another thread logs after entering it. Owned by one thread.
//
// A record's trace copy: the tracer's level and the caller's source line,
// or a frame's bytes as data.
struct DaemonCopy {
  unsigned int level;
  bool frame;
  std::source_location where;
};

// The records of a daemon log batch, as ORV_Glob::Log, Err, Trace and LogXfer
// make them.
class DaemonLogLines : public qel::LogLines<DaemonCopy> {
 public:
  void Log(std::string_view text, const std::source_location& where = std::source_location::current());
  void Err(std::string_view text, const std::source_location& where = std::source_location::current());
  void Trace(std::string_view text);
  void Xfer(const XFER_MSG& m, bool sent);
};

struct DaemonLog {
  using Copy = DaemonCopy;
  using Lines = DaemonLogLines;
  // A batch keeps its copies: whether the tracer listens is asked once the
  // lock is held.
  static bool keepsCopies() { return true; }
  // The trace copies first, then the lines in one piece, under the lock.
  static void release(DaemonLogLines& lines, Guard* releaseOnceLocked = nullptr);
};

using DaemonLogBatch = qel::LogBatch<DaemonLog>;

// Reads a decimal number from the start of `text`: leading white space is
// skipped, reading stops at the first character that is not a digit, no
// digits give 0. A number too large for an int gives -1.
int DecStringToInt(const std::string& text);

// Local time as "%D %T " (e.g. "03/07/26 14:05:09 "), the stamp of log
// lines and of the hardware file's entries.
std::string LocalTimeText();


// Writes `text` to the file at `path` (already through qel::qelPath),
// appended or replacing it (a new file renamed over the old one, which a
// failed write leaves whole); the file is created 0664 with any missing
// folders above it. 0, or -1 when it cannot be created or written.
int WriteTextFile(const std::string& path, const std::string& text, bool append);
