#include "RecovUnit.h"

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "QelEnv.h"
#include "TimeScale.h"
#include "trace_rec.h"

namespace {

constexpr const char* kPolicyStr[8] = {"IGNORE", "LOG_ONCE", "NOISE", "LINK_DOWN",
                                       "HARDWARE", "SOFTWARE", "uCODE", "LOGIC_ERROR"};

const char* baseName(const char* path) {
  std::string_view p(path);
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? path : path + slash + 1;
}

}  // namespace

const char* policyName(unsigned policy) { return policy < 8 ? kPolicyStr[policy] : ""; }

std::uint32_t recovWindow(std::uint32_t seconds) {
  if (seconds == 0) return 0;
  double scaled = std::ceil(static_cast<double>(seconds) / tuvo::timeScale());
  return scaled < 1.0 ? 1u : static_cast<std::uint32_t>(scaled);
}

RecovUnit::RecovUnit(PktLib& lib) : recovLog(1, qel::qelPath("/var/qel/log/ORV_Recov.log")), pLib(lib) {
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';
}

void RecovUnit::log(unsigned level, const lnk_id_t& at, std::uint64_t tod, const char* file, int line,
                    const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(traceMSG, sizeof traceMSG, fmt, args);
  va_end(args);
  timeval now{};
  ::gettimeofday(&now, nullptr);
  recovLog << traceMSG;
  recovLog.flush();
  recov_tr.Trace(level, qel::TRACE_TYPE_TEXT, "", at.loc_id.word, static_cast<unsigned char>(at.port & 0xFF),
                 cName, baseName(file), kRevision, static_cast<unsigned>(line), host, tod, now, 0, 0, nullptr,
                 "%s", traceMSG);
}

void RecovUnit::timeStamp(timeval t) {
  std::time_t secs = t.tv_sec;
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  RECOV_LOG(*this, kRecovLevel, lnk_id_t{}, 0, "%02d/%02d/%4d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
            tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}
