#include "ExtClntTrace.h"

#include <cstdarg>

#include "TraceLine.h"

namespace {
constexpr const char* kRevision = "1.0";
}

const char* ExtClntTrace::host() const { return qel::hostName(); }

void ExtClntTrace::trace(const char* entity, const char* file, unsigned int line, const char* fmt, ...) {
  const qel::TraceAt at{.entity = entity, .component = "ORV_Ext", .file = file, .revision = kRevision, .line = line};
  char text[256];
  va_list args;
  va_start(args, fmt);
  qel::vtraceLine(ExtTR_clnt, at, text, sizeof text, fmt, args);
  va_end(args);
}
