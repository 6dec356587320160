#include "ReaderHandoff.h"

#include "TimeScale.h"
#include "TimeVal.h"

namespace {

std::int64_t monoMicros() {
  const TimeVal now = TimeVal::getMonoTime();
  return static_cast<std::int64_t>(now.sec()) * 1000000 + now.usec();
}

}  // namespace

ReaderHandoff::Reader ReaderHandoff::who() const {
  const int s = state_.load(std::memory_order_acquire);
  return s == kInputReads ? Reader::Input : s == kTaskReads ? Reader::Task : Reader::None;
}

bool ReaderHandoff::take() {
  if (lost_.load(std::memory_order_acquire) != 0) return false;
  int expect = kNoReader;
  if (state_.compare_exchange_strong(expect, kTaskReads, std::memory_order_acq_rel)) return true;
  if (expect == kInputReads && !wanted_.load(std::memory_order_relaxed))
    wanted_.store(true, std::memory_order_relaxed);
  return false;
}

void ReaderHandoff::give() {
  freed_.store(monoMicros(), std::memory_order_relaxed);
  state_.store(kNoReader, std::memory_order_release);
}

bool ReaderHandoff::inputReads() {
  const int s = state_.load(std::memory_order_acquire);
  if (s == kInputReads) return true;
  if (s != kNoReader || lost_.load(std::memory_order_acquire) != 0) return false;
  if (monoMicros() - freed_.load(std::memory_order_relaxed) < tuvo::scaledMicros(linger())) return false;
  int expect = kNoReader;
  return state_.compare_exchange_strong(expect, kInputReads, std::memory_order_acq_rel);
}

void ReaderHandoff::inputYields() {
  if (!wanted_.load(std::memory_order_relaxed) || state_.load(std::memory_order_relaxed) != kInputReads) return;
  wanted_.store(false, std::memory_order_relaxed);
  freed_.store(monoMicros(), std::memory_order_relaxed);
  state_.store(kNoReader, std::memory_order_release);
}

bool ReaderHandoff::lostSeen() {
  int expect = 1;
  return lost_.compare_exchange_strong(expect, 2, std::memory_order_acq_rel);
}

void ReaderHandoff::newLink() {
  wanted_.store(false, std::memory_order_relaxed);
  lost_.store(0, std::memory_order_relaxed);
  state_.store(kInputReads, std::memory_order_release);
}
