// The route log's trace facade: every trace line of routing goes through
// it to the route logger its unit was handed (Logged), with the caller's
// file and line. One set of flags and one level rule: a line
// that names an ERROR goes with trace level 64, any other with 4, unless
// the caller gives the level. Nothing is written while the logger does not
// exist, and a line whose flags miss the trace mask costs one test.
//
// Two forms of values. Traced's `trace` hands the values to the logger's
// RouteTrace as they stand (ints, 64-bit values, texts), so the logger's
// form for them decides where a location goes (the route controller's
// lines). The fixed forms of a FixedTracer pad up to four ints to
// four (the table transfer's lines, which never carry the location's
// fields). The other units write the logger's own forms (`routeTrace`).
//
// With them, what the handlers' lines share: the message cast with its
// failure line, and a location's frame and cage as the "f%d-%d" of a line.
// Route thread only, like the logger.
#pragma once

#include <cstdint>
#include <cstring>
#include <source_location>
#include <utility>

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

// A line's text with where it is written from.
struct Line {
  Line(const char* t, std::source_location a = std::source_location::current()) : text(t), at(a) {}
  const char* text;
  std::source_location at;
};

inline int frameOf(loc_id_t l) { return static_cast<int>(l.frame()); }
inline int cageOf(loc_id_t l) { return static_cast<int>(l.uid()); }

// What a routing unit that writes route-log lines is handed: the route
// task's logger (none: the unit writes nothing, as in a tool or a test
// that does not look at the log). The route task makes the logger when its
// loop starts and hands it to every unit it makes; a unit hands it on to
// the units it makes.
class Logged {
 public:
  explicit Logged(RouteLogging* log = nullptr) : log_(log) {}
  RouteLogging* routeLogger() const { return log_; }

 protected:
  // Whether a line of these flags is written at all: the mask test comes
  // first, so a suppressed line costs nothing more.
  bool wanted(int flags) const { return (traceMask() & flags) != 0; }
  // The trace mask, or 0 without a logger (a walk tests several flags).
  int traceMask() const { return log_ != nullptr ? log_->getTraceMask() : 0; }
  // The logger's own RouteTrace, when there is a logger.
  template <class... A>
  void routeTrace(A&&... a) const {
    if (log_ != nullptr) log_->RouteTrace(std::forward<A>(a)...);
  }
  void handRouteLogger(RouteLogging* log) { log_ = log; }

 private:
  RouteLogging* log_;
};

// The route controller's forms (`trace`): the values as they stand.
class Traced : public Logged {
 public:
  using Logged::Logged;

 protected:
  template <class... A>
  void traceLevel(loc_id_t loc, int flags, unsigned level, Line line, A... values) const {
    if (!wanted(flags)) return;
    routeLogger()->RouteTrace(loc, line.text, values..., level, line.at.file_name(), static_cast<int>(line.at.line()),
                              flags);
  }

  template <class... A>
  void trace(loc_id_t loc, int flags, Line line, A... values) const {
    if (!wanted(flags)) return;
    routeLogger()->RouteTrace(loc, line.text, values..., levelOf(line.text), line.at.file_name(),
                              static_cast<int>(line.at.line()), flags);
  }

  // The message as the class its handler expects, or null after the
  // handler's cast-failure line (written with location 0).
  template <class T>
  T* as(MSG* m, Line failure) const {
    T* t = dynamic_cast<T*>(m);
    if (t == nullptr) trace(loc_id_t(0), kResult, failure);
    return t;
  }
};

// The table transfer's fixed forms: up to four ints padded to four. A unit
// holds one as its `trace`; a helper of its own is handed it by reference.
class FixedTracer {
 public:
  explicit FixedTracer(RouteLogging* log = nullptr) : log_(log) {}
  bool wanted(int flags) const { return log_ != nullptr && (log_->getTraceMask() & flags) != 0; }

  // A plain text.
  void operator()(loc_id_t loc, int flags, const char* text,
             std::source_location at = std::source_location::current()) const {
    if (wanted(flags))
      log_->RouteTrace(loc, text, levelOf(text), at.file_name(), static_cast<int>(at.line()), flags);
  }

  // Up to four int values.
  void operator()(loc_id_t loc, int flags, const char* format, int a, int b = 0, int c = 0, int d = 0,
             std::source_location at = std::source_location::current()) const {
    if (wanted(flags))
      log_->RouteTrace(loc, format, a, b, c, d, levelOf(format), at.file_name(),
                                static_cast<int>(at.line()), flags);
  }

  // One 64-bit value.
  void operator()(loc_id_t loc, int flags, const char* format, std::uint64_t v,
             std::source_location at = std::source_location::current()) const {
    if (wanted(flags))
      log_->RouteTrace(loc, format, v, levelOf(format), at.file_name(), static_cast<int>(at.line()), flags);
  }

  // Two ints and a 64-bit value (an entry dump).
  void operator()(loc_id_t loc, int flags, const char* format, int a, int b, std::uint64_t v,
             std::source_location at = std::source_location::current()) const {
    if (wanted(flags))
      log_->RouteTrace(loc, format, a, b, v, levelOf(format), at.file_name(), static_cast<int>(at.line()),
                                flags);
  }

  // A text and two ints.
  void operator()(loc_id_t loc, int flags, const char* format, const char* s, int a, int b,
             std::source_location at = std::source_location::current()) const {
    if (wanted(flags))
      log_->RouteTrace(loc, format, s, a, b, levelOf(format), at.file_name(), static_cast<int>(at.line()),
                                flags);
  }

  // An int and a 64-bit value.
  void operator()(loc_id_t loc, int flags, const char* format, int a, std::uint64_t v,
             std::source_location at = std::source_location::current()) const {
    if (wanted(flags))
      log_->RouteTrace(loc, format, a, v, levelOf(format), at.file_name(), static_cast<int>(at.line()),
                                flags);
  }
 private:
  RouteLogging* log_;
};

}  // namespace routetrace
