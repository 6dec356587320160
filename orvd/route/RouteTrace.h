// The route log's trace facade: every trace line of the route controller
// and the table transfer goes through it to the route logger (logIt), with
// the caller's file and line. One set of flags and one level rule: a line
// that names an ERROR goes with trace level 64, any other with 4, unless
// the caller gives the level. Nothing is written while the logger does not
// exist, and a line whose flags miss the trace mask costs one test.
//
// Two forms of values. `trace` hands the values to the logger's RouteTrace
// as they stand (ints, 64-bit values, texts), so the logger's form for them
// decides where a location goes (the route controller's lines). The fixed
// forms of `fixed::trace` pad up to four ints to four (the table
// transfer's lines, which never carry the location's fields).
//
// With them, what the handlers' lines share: the message cast with its
// failure line, and a location's frame and cage as the "f%d-%d" of a line.
// Route thread only, like the logger.
#pragma once

#include <cstdint>
#include <cstring>
#include <source_location>

#include "LocId.h"
#include "MSG.h"
#include "RouteLogging.h"

namespace routetrace {

// Route trace flags: category 1 (errors and results), 2 (progress), 4
// (detail), 8 (entry dumps); 0x40 the location's fields after the text;
// 0x80 route log only.
constexpr int kResult = 0x01, kProgress = 0x02, kDetail = 0x04, kDump = 0x08;
constexpr int kWithLoc = 0x40, kLogOnly = 0x80;

inline unsigned levelOf(const char* text) { return std::strstr(text, "ERROR") != nullptr ? 64u : 4u; }

// Whether a line of these flags is written at all: the mask test comes
// first, so a suppressed line costs nothing more.
inline bool wanted(int flags) { return logIt != nullptr && (logIt->getTraceMask() & flags) != 0; }

// A line's text with where it is written from.
struct Line {
  Line(const char* t, std::source_location a = std::source_location::current()) : text(t), at(a) {}
  const char* text;
  std::source_location at;
};

template <class... A>
void traceLevel(loc_id_t loc, int flags, unsigned level, Line line, A... values) {
  if (!wanted(flags)) return;
  logIt->RouteTrace(loc, line.text, values..., level, line.at.file_name(), static_cast<int>(line.at.line()), flags);
}

template <class... A>
void trace(loc_id_t loc, int flags, Line line, A... values) {
  if (!wanted(flags)) return;
  logIt->RouteTrace(loc, line.text, values..., levelOf(line.text), line.at.file_name(),
                    static_cast<int>(line.at.line()), flags);
}

// The message as the class its handler expects, or null after the
// handler's cast-failure line (written with location 0).
template <class T>
T* as(MSG* m, Line failure) {
  T* t = dynamic_cast<T*>(m);
  if (t == nullptr) trace(loc_id_t(0), kResult, failure);
  return t;
}

inline int frameOf(loc_id_t l) { return static_cast<int>(l.frame()); }
inline int cageOf(loc_id_t l) { return static_cast<int>(l.uid()); }

namespace fixed {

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

}  // namespace fixed

}  // namespace routetrace
