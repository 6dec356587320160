// The trace lines of routeIO, written through the route logger: the level
// is 64 for a line that names an ERROR and 4 for any other, the file and
// line are the caller's. Nothing is written while the route logger does not
// exist yet. Route thread only, like the logger.
#pragma once

#include <cstdint>
#include <cstring>
#include <source_location>

#include "LocId.h"
#include "RouteLogging.h"

namespace routeio {

// Route trace flags: category 1 (results), 2 (progress), 4 (detail), 8
// (entry dumps); 0x80 keeps the line in the route log only.
constexpr int kResult = 0x01, kProgress = 0x02, kDetail = 0x04, kDump = 0x08;
constexpr int kLogOnly = 0x80;

inline unsigned levelOf(const char* text) { return std::strstr(text, "ERROR") != nullptr ? 64 : 4; }

// Whether a line of these flags is written at all: the mask test comes
// first, so a suppressed line costs nothing more.
inline bool wanted(int flags) { return logIt != nullptr && (logIt->getTraceMask() & flags) != 0; }

// A plain text.
inline void trace(loc_id_t loc, int flags, const char* text,
                  std::source_location at = std::source_location::current()) {
  if (wanted(flags))
    logIt->RouteTrace(loc, text, levelOf(text), at.file_name(), static_cast<int>(at.line()), flags);
}

// Up to four int values.
inline void trace(loc_id_t loc, int flags, const char* format, int a, int b = 0, int c = 0, int d = 0,
                  std::source_location at = std::source_location::current()) {
  if (wanted(flags))
    logIt->RouteTrace(loc, format, a, b, c, d, levelOf(format), at.file_name(), static_cast<int>(at.line()),
                      flags);
}

// One 64-bit value.
inline void trace(loc_id_t loc, int flags, const char* format, std::uint64_t v,
                  std::source_location at = std::source_location::current()) {
  if (wanted(flags))
    logIt->RouteTrace(loc, format, v, levelOf(format), at.file_name(), static_cast<int>(at.line()), flags);
}

// Two ints and a 64-bit value (an entry dump).
inline void trace(loc_id_t loc, int flags, const char* format, int a, int b, std::uint64_t v,
                  std::source_location at = std::source_location::current()) {
  if (wanted(flags))
    logIt->RouteTrace(loc, format, a, b, v, levelOf(format), at.file_name(), static_cast<int>(at.line()), flags);
}

// A text and two ints.
inline void trace(loc_id_t loc, int flags, const char* format, const char* s, int a, int b,
                  std::source_location at = std::source_location::current()) {
  if (wanted(flags))
    logIt->RouteTrace(loc, format, s, a, b, levelOf(format), at.file_name(), static_cast<int>(at.line()), flags);
}

// An int and a 64-bit value.
inline void trace(loc_id_t loc, int flags, const char* format, int a, std::uint64_t v,
                  std::source_location at = std::source_location::current()) {
  if (wanted(flags))
    logIt->RouteTrace(loc, format, a, v, levelOf(format), at.file_name(), static_cast<int>(at.line()), flags);
}

}  // namespace routeio
