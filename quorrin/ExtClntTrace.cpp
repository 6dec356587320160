/*
 * Turns a caller's entity, source position and printf-style arguments into one trace record for
 * the trace client.
 */
#include "ExtClntTrace.h"

#include <cstdarg>

#include "TraceLine.h"

namespace {
constexpr const char* kRevision = "1.0";
}

const char* ExtClntTrace::host() const { return qel::hostName(); }

void ExtClntTrace::trace(qel::TraceFrom from, const char* fmt, ...) {
  // A null from.file falls back to the base name of the path in from.where.
  const qel::TraceAt at{.entity = from.entity,
                        .component = "ORV_Ext",
                        .file = from.file != nullptr ? from.file : qel::baseName(from.where.file_name()),
                        .revision = kRevision,
                        .line = from.where.line()};
  char text[256];
  va_list args;
  va_start(args, fmt);
  qel::vtraceLine(ExtTR_clnt, at, text, sizeof text, fmt, args);
  va_end(args);
}
