// The record of every frame received: its bytes, the console it came from,
// when it arrived (the read that brought it returned) and when its answer
// went out, so that tests can check exact bytes, sequence numbers, re-sends
// and requests in flight per target.
//
// Times are microseconds of the simulator's steady clock since its start
// (real time, never scaled). Entries are numbered from 0 for the life of the
// process; clear() drops the stored entries but keeps the numbering.
//
// At most kMaxEntries are kept; beyond that the oldest go, so a long demo
// run stays bounded. Beside the entries it counts the requests of the
// service-processor and power-controller classes (major 0x40 and 0x80, the
// DCAs' included) per target, the frame and cage of their location; the
// counts are not bounded by the entries kept and go with clear(). Owned by
// the Simulator; its single thread only. Adding is an append and one map
// update. Beside them it keeps the moments and bytes of the asyncs sent to
// the consoles (at most kMaxEntries, the oldest going first), so that a
// timeline of a run can show what a console was given between requests.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace hwsim {

struct RecordEntry {
  std::uint64_t index = 0;
  int console = 0;
  std::int64_t received = 0;
  std::int64_t answered = -1;  // -1: not (yet) answered
  std::vector<std::uint8_t> bytes;
};

class FrameRecord {
 public:
  static constexpr std::size_t kMaxEntries = 500000;

  std::uint64_t add(int console, std::int64_t micros, std::vector<std::uint8_t> bytes);
  void answered(std::uint64_t index, std::int64_t micros);
  void clear();
  std::uint64_t nextIndex() const { return base_ + entries_.size(); }
  // One text line per entry from `from` on, at most `count` of them:
  // "frame INDEX CONSOLE RECEIVED ANSWERED|- HEX".
  std::vector<std::string> lines(std::uint64_t from, std::uint64_t count = ~0ull) const;
  // One line per target that received requests, by frame then cage:
  // "target FRAME CAGE REQUESTS".
  std::vector<std::string> targetLines() const;
  // An async sent to the consoles at `micros`.
  void async(std::int64_t micros, const std::vector<std::uint8_t>& bytes);
  // One text line per async kept, numbered from 0 like the frames:
  // "async INDEX SENT HEX".
  std::vector<std::string> asyncLines() const;

 private:
  std::deque<RecordEntry> entries_;
  std::uint64_t base_ = 0;  // index of entries_.front()
  std::map<std::pair<unsigned, unsigned>, std::uint64_t> perTarget_;  // (frame, cage) -> requests
  struct SentAsync {
    std::int64_t sent = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<SentAsync> asyncs_;
  std::uint64_t asyncBase_ = 0;  // index of asyncs_.front()
};

}  // namespace hwsim
