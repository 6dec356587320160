/*
 * Turns nominal waits into real ones: scaledSleep() calls scaledMicros(), which divides by the
 * factor that timeScale() parses from the environment.
 */
#include "TimeScale.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace tuvo {

double timeScale() {
  static const double scale = [] {
    const char* text = std::getenv("QEL_TIME_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // The whole text must be a finite number above zero; "10x", "inf" and "-2" all give 1.0.
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) return 1.0;
    return value;
  }();
  return scale;
}

std::int64_t scaledMicros(std::int64_t micros) {
  if (micros <= 0) return micros;
  double scale = timeScale();
  if (scale == 1.0) return micros;
  double out = static_cast<double>(micros) / scale;
  // At scale 100, 50 µs becomes 0.5, which the cast would cut to 0.
  if (out < 1.0) return 1;
  // A scale below 1 lengthens waits; the limit keeps the cast within the integer's range.
  if (out > 9.0e18) return INT64_MAX;
  return static_cast<std::int64_t>(out);
}

void scaledSleep(std::chrono::microseconds d) {
  std::int64_t us = scaledMicros(d.count());
  if (us <= 0) return;
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
  // An interrupted nanosleep stores the time left in ts, so the loop sleeps only the rest.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace tuvo
