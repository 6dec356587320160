#include "DiagTrace.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "ORV_Glob.h"

namespace {
constexpr char kComponent[] = "ORV_Diag";
}  // namespace

DiagTrace::DiagTrace() : text{} {}

void DiagTrace::line(const Origin& o, loc_id_t loc, int port, unsigned int line, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  timeval tod{};
  ::gettimeofday(&tod, nullptr);
  diagTr.Trace(2, 1, o.func, loc.word, static_cast<unsigned char>(port), kComponent, o.module, o.revision, line,
               ORV_Glob::hostname, 0, tod, 0, 0, nullptr, "%s", text);
}

std::string DiagTrace::now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  if (::asctime_r(&tm, buf) == nullptr) return "\n";
  return buf;
}
