/*
 * Adds each positive pause to one process-wide total before scaledSleep runs, so pausedMs already
 * counts a pause still in progress.
 */
#include "Pause.h"

#include <atomic>
#include <chrono>

#include "TimeScale.h"

namespace ucode {

namespace {
std::atomic<std::int64_t>& total() {
  static std::atomic<std::int64_t> t{0};
  return t;
}
}  // namespace

void pause(long ms) {
  if (ms <= 0) return;
  total() += ms;
  tuvo::scaledSleep(std::chrono::milliseconds(ms));
}

std::int64_t pausedMs() { return total().load(); }

}  // namespace ucode
