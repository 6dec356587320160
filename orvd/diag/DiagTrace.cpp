/*
 * Formats a printf-style message into the object's own buffer and sends it as one trace record
 * stamped with its origin, location, port and host. Each call overwrites that buffer, so last()
 * gives the latest text only.
 */
#include "DiagTrace.h"

#include <cstdarg>
#include <ctime>

#include "ORV_Glob.h"
#include "TraceLine.h"

namespace {
constexpr char kComponent[] = "ORV_Diag";
}  // namespace

DiagTrace::DiagTrace() : text{} {}

void DiagTrace::line(const Origin& o, loc_id_t loc, int port, unsigned int line, const char* fmt, ...) {
  const qel::TraceAt at{.level = 2,
                        .entity = o.func,
                        .location = loc.word,
                        .port = static_cast<unsigned char>(port),
                        .component = kComponent,
                        .file = o.module,
                        .revision = o.revision,
                        .line = line,
                        .host = ORV_Glob::hostname};
  va_list args;
  va_start(args, fmt);
  qel::vtraceLine(diagTr, at, text, sizeof text, fmt, args);
  va_end(args);
}

std::string DiagTrace::now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  // asctime_r needs 26 bytes; its failure still yields a newline, as a normal result would end.
  if (::asctime_r(&tm, buf) == nullptr) return "\n";
  return buf;
}
