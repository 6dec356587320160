#include "ReaderHandoff.h"

#include <algorithm>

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
  const std::int64_t now = monoMicros();
  freed_.store(now, std::memory_order_relaxed);
  state_.store(kNoReader, std::memory_order_seq_cst);
  // The input thread may take the socket back once the linger has passed.
  wakeInput(now + tuvo::scaledMicros(linger()));
}

void ReaderHandoff::wakeInput(std::int64_t due) {
  // The move is stored before the look at `sleeping_`, and inputWaits sets
  // it before it looks at the state (both in one total order): either it
  // sees the move, or this sees it asleep. Its lock is held from its look
  // at the state until it waits, so `wakeAt_` read under the lock is the
  // end of the wait the move may have to cut short. A task that reads in
  // turns wakes the input thread at most once a linger.
  if (!sleeping_.load(std::memory_order_seq_cst)) return;
  Guard g(sleepLock_);
  if (wakeAt_ > due) moved_.signal();
}

void ReaderHandoff::inputWaits(std::int64_t mostMicros) {
  const std::int64_t until = monoMicros() + tuvo::scaledMicros(mostMicros);
  Guard g(sleepLock_);
  sleeping_.store(true, std::memory_order_seq_cst);
  for (;;) {
    const int s = state_.load(std::memory_order_seq_cst);
    if (s == kInputReads || lost_.load(std::memory_order_seq_cst) == 1) break;
    std::int64_t end = until;
    if (s == kNoReader) end = std::min(end, freed_.load(std::memory_order_relaxed) + tuvo::scaledMicros(linger()));
    const std::int64_t left = end - monoMicros();
    if (left <= 0) break;
    wakeAt_ = end;
    // The condition scales what it is given: hand it the real rest in the
    // system's own terms.
    const auto unscaled = static_cast<std::int64_t>(static_cast<double>(left) * tuvo::timeScale()) + 1;
    moved_.wait(TimeVal(unscaled / 1000000, unscaled % 1000000));
  }
  sleeping_.store(false, std::memory_order_relaxed);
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
  state_.store(kInputReads, std::memory_order_seq_cst);
  wakeInput(0);
}
