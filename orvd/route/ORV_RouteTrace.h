// The trace lines of the route task, written through the route logger with
// the caller's file and line: a line that names an ERROR goes with trace
// level 64, any other with 4, unless the caller gives the level. The values
// are handed to the logger's RouteTrace as they stand (ints, 64-bit values,
// texts), so the logger's form for them decides where a location goes.
// Nothing is written while the logger does not exist, and a line whose
// flags miss the trace mask costs one test. With them, what the handlers'
// lines share: the message cast with its failure line, and a location's
// frame and cage as the "f%d-%d" of a line. Route thread only.
#pragma once

#include <cstring>
#include <source_location>

#include "LocId.h"
#include "MSG.h"
#include "RouteLogging.h"

namespace routetask {

// Route trace flags: category 1 (errors and results), 2 (progress), 4
// (detail); 0x40 the location's fields after the text; 0x80 route log only.
constexpr int kResult = 0x01, kProgress = 0x02, kDetail = 0x04;
constexpr int kWithLoc = 0x40, kLogOnly = 0x80;

// A line's text with where it is written from.
struct Line {
  Line(const char* t, std::source_location a = std::source_location::current()) : text(t), at(a) {}
  const char* text;
  std::source_location at;
};

inline bool wanted(int flags) { return logIt != nullptr && (logIt->getTraceMask() & flags) != 0; }

template <class... A>
void traceLevel(loc_id_t loc, int flags, unsigned level, Line line, A... values) {
  if (!wanted(flags)) return;
  logIt->RouteTrace(loc, line.text, values..., level, line.at.file_name(), static_cast<int>(line.at.line()), flags);
}

template <class... A>
void trace(loc_id_t loc, int flags, Line line, A... values) {
  if (!wanted(flags)) return;
  const unsigned level = std::strstr(line.text, "ERROR") != nullptr ? 64u : 4u;
  logIt->RouteTrace(loc, line.text, values..., level, line.at.file_name(), static_cast<int>(line.at.line()), flags);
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

}  // namespace routetask
