// The recovery unit: the objects that every part of recovery shares (the
// recovery log "/var/qel/log/ORV_Recov.log", the recovery trace client,
// the 128-byte line buffer, the component name, the packet
// library on RECOV_MSGQ, the shared tables the recovery task was handed)
// and the one logging step that every recovery line goes through.
//
// Owner: the recovery task object (Recov_Task::startup makes it at the
// daemon's start-up, so the log exists even when the recovery thread never
// runs); the driver, the work area, the error lists and the error records
// are handed it by reference. Thread: after start-up only the recovery
// thread uses it; nothing here is locked. The packet library is the
// recovery task's own `pkt` (its queue, RECOV_MSGQ, has its own lock); the
// shared tables are the task set's and carry their own locks.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <source_location>
#include <vector>

#include "LocId.h"
#include "LogFile.h"
#include "Traceit.h"

class MSG;
class PktLib;
struct SharedTables;

// Trace levels of recovery lines.
inline constexpr unsigned kRecovLevel = 4;       // ordinary lines
inline constexpr unsigned kRecovErrorLevel = 64; // error lines
inline constexpr unsigned kRecovExitLevel = 2;   // the thread's exit line

// The recovery log's byte limit, set by the driver.
inline constexpr int kRecovLogByteLimit = 10000000;

// Names of the policies 0-7 (IGNORE ... LOGIC_ERROR); "" for any other value.
const char* policyName(unsigned policy);

// A recovery window (hot, log, flood, link-down) of `seconds`, as the
// number of seconds to add to the current second: divided by the time
// scale (QEL_TIME_SCALE), rounded up, at least 1.
std::uint32_t recovWindow(std::uint32_t seconds);

// What a recovery line concerns and where it is written from: the link
// (location and port), the time of day of the error, the trace level and
// the source line, which is the caller's: `unit.log({errLoc, tod}, ...)`.
struct RecovAt {
  RecovAt(const lnk_id_t& l, std::uint64_t t, unsigned lv = kRecovLevel,
          std::source_location s = std::source_location::current())
      : link(l), tod(t), level(lv), src(s) {}
  lnk_id_t link;
  std::uint64_t tod;
  unsigned level;
  std::source_location src;
};

class RecovUnit {
 public:
  static constexpr const char* cName = "ORV_Recov";
  static constexpr const char* kRevision = "1.56";

  // Opens the recovery log (its path through QEL_ROOT).
  RecovUnit(PktLib& lib, SharedTables& shared);
  RecovUnit(const RecovUnit&) = delete;
  RecovUnit& operator=(const RecovUnit&) = delete;

  // The logging step: `fmt` formatted into traceMSG (cut to 127
  // characters), sent as one trace record with the level, the location
  // word and the low byte of the port of the link, the time of day and the
  // source line of `at`, and written to the log as it stands and flushed.
  void log(const RecovAt& at, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  // "%02d/%02d/%4d %02d:%02d:%02d" of `t` in local time, with no line end,
  // to the log and as a trace record without location or time of day.
  void timeStamp(timeval t);

  LogFile recovLog;
  Traceit recov_tr;
  // This console's register requests that were sent again before their
  // answer came, by their message numbers (MSG::serial): their late answers
  // are dropped, not taken for the answer to a later attempt. A number is
  // never given twice, so a request deleted meanwhile (its send failed)
  // never makes another message look late. An entry leaves when its answer
  // arrives, or as the oldest once the list is full.
  std::vector<std::uint64_t> abandonedRequests;
  char traceMSG[128] = {};
  PktLib& pLib;
  SharedTables& tables;
};

