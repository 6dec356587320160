#include "ExtTrace.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kComponent[] = "ORV_Ext";
constexpr char kRevision[] = "1.1";

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

ExtTrace::ExtTrace() : host_name_svc{}, trace_msg{} {
  if (::gethostname(host_name_svc, kHostSize - 1) != 0) host_name_svc[0] = '\0';
  host_name_svc[kHostSize - 1] = '\0';  // a cut name is not terminated by gethostname
}

void ExtTrace::line(const char* func, const char* file, unsigned int line, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(trace_msg, sizeof trace_msg, fmt, args);
  va_end(args);
  timeval now{};
  ::gettimeofday(&now, nullptr);
  ExtTR_svc.Trace(1, 1, func, 0, 0, kComponent, baseName(file), kRevision, line, host_name_svc, 0, now, 0, 0,
                  nullptr, "%s", trace_msg);
}

std::string ExtTrace::hexLine(const void* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (out.size() + 3 > kTextSize - 1) break;
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0xf];
    if (i % 4 == 3) out += ' ';
  }
  return out;
}
