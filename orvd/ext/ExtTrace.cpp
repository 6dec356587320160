/*
 * Formats the external interface's trace texts into the object's one buffer and hands them to the
 * collector with the caller's operation, source file and line.
 */
#include "ExtTrace.h"

#include <cstdarg>

#include "TraceLine.h"

namespace {

constexpr char kComponent[] = "ORV_Ext";
constexpr char kRevision[] = "1.1";

}  // namespace

ExtTrace::ExtTrace() : trace_msg{} {}

const char* ExtTrace::host() const { return qel::hostName(); }

void ExtTrace::line(qel::TraceFrom from, const char* fmt, ...) {
  const qel::TraceAt at{.entity = from.entity,
                        .component = kComponent,
                        .file = qel::baseName(from.where.file_name()),
                        .revision = kRevision,
                        .line = from.where.line()};
  va_list args;
  va_start(args, fmt);
  qel::vtraceLine(ExtTR_svc, at, trace_msg, sizeof trace_msg, fmt, args);
  va_end(args);
}

std::string ExtTrace::hexLine(const void* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // Three characters are the most one byte adds, and one place is kept for the terminator. 112
    // bytes take 252 characters, one more makes 254, and there the loop stops.
    if (out.size() + 3 > kTextSize - 1) break;
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0xf];
    if (i % 4 == 3) out += ' ';
  }
  return out;
}
