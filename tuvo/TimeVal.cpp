/*
 * Holds times as seconds and microseconds and converts them to and from other forms. Values built
 * from numbers pass through set() and so through normalise(). The operators can therefore work on
 * each field separately and leave the carry or borrow to the result's constructor.
 */
#include "TimeVal.h"

#include "TimeScale.h"

namespace {
constexpr long kMillion = 1000000;
}

TimeVal::TimeVal(long sec, long usec) { set(sec, usec); }

TimeVal::TimeVal(const timeval& tv) { set(tv); }

void TimeVal::set(long sec, long usec) {
  t.tv_sec = sec;
  t.tv_usec = usec;
  normalise();
}

void TimeVal::set(const timeval& tv) { set(tv.tv_sec, tv.tv_usec); }

// Folds any microsecond count into the seconds, so that the invariant holds
// whatever the caller passed (also several seconds' worth of negative µs).
void TimeVal::normalise() {
  if (t.tv_usec >= kMillion || t.tv_usec < 0) {
    long carry = t.tv_usec / kMillion;
    long rest = t.tv_usec % kMillion;
    // Division truncates towards zero, so -1,500,000 µs gives carry -1 and rest -500,000; the
    // correction makes them -2 and 500,000.
    if (rest < 0) {
      rest += kMillion;
      carry -= 1;
    }
    t.tv_sec += carry;
    t.tv_usec = rest;
  }
}

TimeVal TimeVal::getCurTime() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  return TimeVal(now);
}

TimeVal TimeVal::getMonoTime() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return TimeVal(now.tv_sec, now.tv_nsec / 1000);
}

std::int64_t TimeVal::toMicros() const {
  return static_cast<std::int64_t>(t.tv_sec) * kMillion + t.tv_usec;
}

TimeVal TimeVal::fromMicros(std::int64_t micros) {
  // For -1 µs this passes 0 and -1, which normalise to -1 s + 999,999 µs; toMicros() turns that
  // back into -1.
  return TimeVal(static_cast<long>(micros / kMillion), static_cast<long>(micros % kMillion));
}

TimeVal::operator timespec() const {
  timespec ts{};
  ts.tv_sec = t.tv_sec;
  ts.tv_nsec = t.tv_usec * 1000;
  return ts;
}

TimeVal TimeVal::operator+(const TimeVal& other) const {
  return TimeVal(t.tv_sec + other.t.tv_sec, t.tv_usec + other.t.tv_usec);
}

TimeVal TimeVal::operator-(const TimeVal& other) const {
  // 2.1 s - 1.9 s passes 1 and -800,000, which normalise to 0 s + 200,000 µs.
  return TimeVal(t.tv_sec - other.t.tv_sec, t.tv_usec - other.t.tv_usec);
}

namespace tuvo {
TimeVal scaled(const TimeVal& d) { return TimeVal::fromMicros(scaledMicros(d.toMicros())); }
}  // namespace tuvo
