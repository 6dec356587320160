#include "ExtClntTrace.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace {
constexpr const char* kRevision = "1.0";
}

ExtClntTrace::ExtClntTrace() {
  if (::gethostname(host_, sizeof host_ - 1) != 0) host_[0] = '\0';
  host_[sizeof host_ - 1] = '\0';
}

void ExtClntTrace::trace(const char* entity, const char* file, unsigned int line, const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  timeval now{};
  ::gettimeofday(&now, nullptr);
  ExtTR_clnt.Trace(1, 1, entity, 0, 0, "ORV_Ext", file, kRevision, line, host_, 0, now, 0, 0, nullptr,
                   "%s", text);
}
