#include "EventQueue.h"

namespace sennad {

EventQueue::EventQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

bool EventQueue::push(const qel::trace_rec_t& rec) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (records_.size() >= capacity_) {
      ++dropped_;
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

std::uint64_t EventQueue::dropped() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dropped_;
}

}  // namespace sennad
