/*
 * Formats each recovery line once and sends it to both the trace and the log file, and fits the
 * recovery windows to the daemon's time scale. timeStamp() goes through log() as well, and the
 * text is built in the single traceMSG buffer, so two calls must not overlap.
 */
#include "RecovUnit.h"

#include <cmath>
#include <cstdarg>
#include <ctime>

#include "QelEnv.h"
#include "TimeScale.h"
#include "TraceLine.h"
#include "trace_rec.h"

namespace {

constexpr const char* kPolicyStr[8] = {"IGNORE", "LOG_ONCE", "NOISE", "LINK_DOWN",
                                       "HARDWARE", "SOFTWARE", "uCODE", "LOGIC_ERROR"};

}  // namespace

const char* policyName(unsigned policy) { return policy < 8 ? kPolicyStr[policy] : ""; }

std::uint32_t recovWindow(std::uint32_t seconds) {
  if (seconds == 0) return 0;
  // With a scale of 8, 60 seconds become 7.5 and are rounded up to 8; a window of 0 has already
  // returned as 0.
  double scaled = std::ceil(static_cast<double>(seconds) / tuvo::timeScale());
  return scaled < 1.0 ? 1u : static_cast<std::uint32_t>(scaled);
}

RecovUnit::RecovUnit(PktLib& lib, SharedTables& shared)
    : recovLog(1, qel::qelPath("/var/qel/log/ORV_Recov.log")), pLib(lib), tables(shared) {}

void RecovUnit::log(const RecovAt& at, const char* fmt, ...) {
  const qel::TraceAt where{.level = at.level,
                           .type = qel::TRACE_TYPE_TEXT,
                           .location = at.link.loc_id.word,
                           .port = static_cast<unsigned char>(at.link.port & 0xFF),
                           .component = cName,
                           .file = qel::baseName(at.src.file_name()),
                           .revision = kRevision,
                           .line = at.src.line(),
                           .tod = at.tod};
  va_list args;
  va_start(args, fmt);
  qel::vtraceLine(recov_tr, where, traceMSG, sizeof traceMSG, fmt, args);
  va_end(args);
  // vtraceLine has left the formatted text in traceMSG, so the trace step has to come before this
  // one.
  recovLog << traceMSG;
  recovLog.flush();
}

void RecovUnit::timeStamp(timeval t) {
  std::time_t secs = t.tv_sec;
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  log({lnk_id_t{}, 0}, "%02d/%02d/%4d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
      tm.tm_min, tm.tm_sec);
}
