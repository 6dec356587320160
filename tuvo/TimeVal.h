// A time value of seconds and microseconds.
//
// Stands for a moment (getCurTime) or a duration (a time-out, the time left
// on a timer). Always normalised: microseconds lie in 0..999,999 and the sign
// is carried by the seconds, so -0.5 s is -1 s + 500,000 µs. Comparison is
// by (seconds, microseconds).
//
// A plain value without shared state; each object belongs to its user.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <compare>
#include <cstdint>

class TimeVal {
 public:
  TimeVal() : TimeVal(0, 0) {}
  TimeVal(long sec, long usec);
  TimeVal(const timeval& tv);  // NOLINT: converts like the system value
  TimeVal(const TimeVal&) = default;
  TimeVal& operator=(const TimeVal&) = default;

  void set(long sec, long usec);
  void set(const timeval& tv);

  long sec() const { return t.tv_sec; }
  long usec() const { return t.tv_usec; }

  // The current time of day (wall clock, for moments and deadlines).
  static TimeVal getCurTime();
  // A monotonic clock reading, for measuring elapsed time.
  static TimeVal getMonoTime();

  // The whole value in microseconds, and back.
  std::int64_t toMicros() const;
  static TimeVal fromMicros(std::int64_t micros);

  operator timeval() const { return t; }
  operator timespec() const;

  TimeVal operator+(const TimeVal& other) const;
  TimeVal operator-(const TimeVal& other) const;
  TimeVal& operator+=(const TimeVal& other) { return *this = *this + other; }
  TimeVal& operator-=(const TimeVal& other) { return *this = *this - other; }

  bool operator==(const TimeVal& other) const {
    return t.tv_sec == other.t.tv_sec && t.tv_usec == other.t.tv_usec;
  }
  std::strong_ordering operator<=>(const TimeVal& other) const {
    if (auto c = t.tv_sec <=> other.t.tv_sec; c != 0) return c;
    return t.tv_usec <=> other.t.tv_usec;
  }

 private:
  void normalise();
  timeval t;
};

namespace tuvo {
// A duration divided by the time scale (QEL_TIME_SCALE); a positive
// duration never scales to zero; zero and negative values stay as they are.
TimeVal scaled(const TimeVal& d);
}  // namespace tuvo
