// Time scale of every wait of the system.
//
// Each sleep, timed wait and timer passes its duration through scaled(),
// which divides it by the environment variable QEL_TIME_SCALE when that is a
// positive number (default 1). Only the speed changes: tests run the waits of
// 30 s, 120 s or an hour in a fraction of a second. Wall-clock time stamps
// are never scaled. The scale is read once, on first use.
#pragma once

#include <chrono>
#include <cstdint>

namespace tuvo {

// The divisor in force (>= 1.0 unless QEL_TIME_SCALE asks for a slower clock).
double timeScale();

// A duration in microseconds, divided by the scale; a positive duration
// never scales down to zero.
std::int64_t scaledMicros(std::int64_t micros);

template <class Rep, class Period>
std::chrono::microseconds scaled(std::chrono::duration<Rep, Period> d) {
  return std::chrono::microseconds(
      scaledMicros(std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
}

// Sleeps for the scaled duration (restarting after signals).
void scaledSleep(std::chrono::microseconds d);

}  // namespace tuvo
