// The collector's record queue: trace records travel by value from the
// listener thread to the writer thread.
//
// The queue is bounded: when it holds `capacity` records, a new record is
// dropped and counted instead of growing the process without end; the
// listener never waits for the writer. One object, owned by the daemon
// object (a local of main); the listener pushes, the single writer pops.
// One internal mutex guards the records and the count of records not yet
// taken; no other lock is ever taken while it is held. The drop counter
// and the count last reported are atomics, read without the lock (a
// signal handler reads them at exit).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "trace_rec.h"

namespace sennad {

class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Appends a copy; false (and one more drop counted) when the queue is full.
  // Wakes the writer when the queue was empty.
  bool push(const qel::trace_rec_t& rec);

  // Takes the record at the head, waiting while the queue is empty.
  qel::trace_rec_t pop();

  // Moves up to `max` records from the head into `out` (appended), waiting
  // while the queue is empty; one lock for the lot.
  void popSome(std::vector<qel::trace_rec_t>& out, std::size_t max);

  // Takes the head if there is one; never waits.
  std::optional<qel::trace_rec_t> tryPop();

  std::size_t size() const;
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::size_t capacity() const { return capacity_; }

  // Drop reports. The total dropped when it grew since the last report,
  // else 0; async-signal-safe.
  std::uint64_t dropsToReport() const;
  // The same, and the total then counts as reported (by one caller only,
  // whatever the threads). `whileDropping`: only the first drop and every
  // power of two, so a long overload shows without flooding.
  std::uint64_t takeDropReport(bool whileDropping);

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<qel::trace_rec_t> records_;
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> reported_{0};
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace sennad
