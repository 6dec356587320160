/*
 * A bounded first-in, first-out queue of trace records: push refuses and counts a record when full
 * instead of waiting, while pop and popSome block until one arrives. One mutex guards the records;
 * the drop counters are atomics, so reporting drops takes no lock.
 */
#include "EventQueue.h"

namespace sennad {

// Capacity 0 becomes 1, since otherwise every push would be refused and pop would wait forever.
EventQueue::EventQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

bool EventQueue::push(const qel::trace_rec_t& rec) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (records_.size() >= capacity_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    wasEmpty = records_.empty();
    records_.push_back(rec);
  }
  // Signal after unlocking so the writer does not wake into a held mutex.
  if (wasEmpty) ready_.notify_one();
  return true;
}

qel::trace_rec_t EventQueue::pop() {
  std::unique_lock<std::mutex> hold(mutex_);
  ready_.wait(hold, [this] { return !records_.empty(); });
  qel::trace_rec_t rec = records_.front();
  records_.pop_front();
  return rec;
}

// Waits only for the first record, so a batch may be shorter than max; out is appended to, not
// cleared.
void EventQueue::popSome(std::vector<qel::trace_rec_t>& out, std::size_t max) {
  std::unique_lock<std::mutex> hold(mutex_);
  ready_.wait(hold, [this] { return !records_.empty(); });
  for (std::size_t n = 0; n < max && !records_.empty(); ++n) {
    out.push_back(records_.front());
    records_.pop_front();
  }
}

std::optional<qel::trace_rec_t> EventQueue::tryPop() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (records_.empty()) return std::nullopt;
  qel::trace_rec_t rec = records_.front();
  records_.pop_front();
  return rec;
}

std::size_t EventQueue::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return records_.size();
}

std::uint64_t EventQueue::dropsToReport() const {
  const std::uint64_t total = dropped_.load(std::memory_order_relaxed);
  return total != reported_.load(std::memory_order_relaxed) ? total : 0;
}

std::uint64_t EventQueue::takeDropReport(bool whileDropping) {
  const std::uint64_t total = dropped_.load(std::memory_order_relaxed);
  std::uint64_t last = reported_.load(std::memory_order_relaxed);
  if (total == last) return 0;
  // While drops continue, only power-of-two totals are reported: 6 & 5 is 4, so 6 is held back; 8
  // & 7 is 0, so 8 passes.
  if (whileDropping && (total & (total - 1)) != 0) return 0;
  // Another thread that reported in between has the report.
  if (!reported_.compare_exchange_strong(last, total, std::memory_order_relaxed)) return 0;
  return total;
}

}  // namespace sennad
