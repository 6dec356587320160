#include "FrameRecord.h"

#include "HwFrame.h"

namespace hwsim {

std::uint64_t FrameRecord::add(int console, std::int64_t micros, std::vector<std::uint8_t> bytes) {
  RecordEntry e;
  e.index = nextIndex();
  e.console = console;
  e.received = micros;
  e.bytes = std::move(bytes);
  entries_.push_back(std::move(e));
  if (entries_.size() > kMaxEntries) {
    entries_.pop_front();
    ++base_;
  }
  return entries_.back().index;
}

void FrameRecord::answered(std::uint64_t index, std::int64_t micros) {
  if (index < base_ || index >= nextIndex()) return;  // cleared meanwhile
  entries_[index - base_].answered = micros;
}

void FrameRecord::clear() {
  base_ = nextIndex();
  entries_.clear();
}

std::vector<std::string> FrameRecord::lines(std::uint64_t from) const {
  std::vector<std::string> out;
  for (std::uint64_t i = std::max(from, base_); i < nextIndex(); ++i) {
    const RecordEntry& e = entries_[i - base_];
    out.push_back("frame " + std::to_string(e.index) + " " + std::to_string(e.console) + " " +
                  std::to_string(e.received) + " " + (e.answered < 0 ? "-" : std::to_string(e.answered)) + " " +
                  toHex(e.bytes));
  }
  return out;
}

}  // namespace hwsim
