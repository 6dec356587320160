/*
 * Keeps a bounded log of received frames and sent asyncs, with a count of frames per target, and
 * prints them as text lines. Entries are numbered by running indexes; base_ and asyncBase_ hold
 * the index of the oldest one kept, so dropping or clearing entries does not renumber the rest.
 * The index add() returns is what answered() later needs to fill in the reply time.
 */
#include "FrameRecord.h"

#include "HwFrame.h"

namespace hwsim {

std::uint64_t FrameRecord::add(int console, std::int64_t micros, std::vector<std::uint8_t> bytes) {
  if (bytes.size() >= kHeaderSize && (bytes[4] == kMajorCsp || bytes[4] == kMajorBpa)) {
    // The location is stored low byte first; the top byte is widened before its shift to stay
    // clear of the sign bit.
    const std::uint32_t loc = bytes[18] | (bytes[19] << 8) | (bytes[20] << 16) | (static_cast<std::uint32_t>(bytes[21]) << 24);
    // A location of 0x12340 counts for frame 0x12, cage 0x34.
    ++perTarget_[{(loc >> 12) & 0xfff, (loc >> 4) & 0xff}];
  }
  RecordEntry e;
  e.index = nextIndex();
  e.console = console;
  e.received = micros;
  e.bytes = std::move(bytes);
  entries_.push_back(std::move(e));
  // base_ moves with each dropped entry, which keeps entries_[index - base_] correct.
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
  // Numbering goes on after a clear, so an index handed out earlier lies below base_ and
  // answered() ignores it.
  base_ = nextIndex();
  entries_.clear();
  perTarget_.clear();
  // The size must be added before the list is emptied.
  asyncBase_ += asyncs_.size();
  asyncs_.clear();
}

void FrameRecord::async(std::int64_t micros, const std::vector<std::uint8_t>& bytes) {
  asyncs_.push_back(SentAsync{micros, bytes});
  if (asyncs_.size() > kMaxEntries) {
    asyncs_.pop_front();
    ++asyncBase_;
  }
}

std::vector<std::string> FrameRecord::asyncLines() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < asyncs_.size(); ++i)
    out.push_back("async " + std::to_string(asyncBase_ + i) + " " + std::to_string(asyncs_[i].sent) + " " +
                  toHex(asyncs_[i].bytes));
  return out;
}

std::vector<std::string> FrameRecord::targetLines() const {
  std::vector<std::string> out;
  for (const auto& [target, n] : perTarget_)
    out.push_back("target " + std::to_string(target.first) + " " + std::to_string(target.second) + " " +
                  std::to_string(n));
  return out;
}

std::vector<std::string> FrameRecord::lines(std::uint64_t from, std::uint64_t count) const {
  std::vector<std::string> out;
  const std::uint64_t first = std::max(from, base_);
  if (first >= nextIndex()) return out;
  // Comparing the distance avoids overflow in first + count when count is huge. From 10 with next
  // index 15, a count of 3 ends at 13 and a count of 8 at 15.
  const std::uint64_t end = nextIndex() - first > count ? first + count : nextIndex();
  for (std::uint64_t i = first; i < end; ++i) {
    const RecordEntry& e = entries_[i - base_];
    out.push_back("frame " + std::to_string(e.index) + " " + std::to_string(e.console) + " " +
                  std::to_string(e.received) + " " + (e.answered < 0 ? "-" : std::to_string(e.answered)) + " " +
                  toHex(e.bytes));
  }
  return out;
}

}  // namespace hwsim
