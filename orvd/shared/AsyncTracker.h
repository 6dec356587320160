// The async filter: per frame and cage, and per tracked async type, the
// sequence number of the last async of that type that was accepted, so that
// a repetition is recognised and dropped; one type may be the stale
// detector, against which an async older than its last number is stale.
//
// A plain copyable value with no lock: each task that filters asyncs keeps
// its own trackers and uses them on its own thread. Records are never
// removed; lookups are linear walks of the records and of the type list.
//
// Sequence numbers are the asyncs' own 16-bit numbers. A slot starts unset,
// so the first async of a type is taken whatever its number (0 included);
// "older" is 16-bit serial order, so a number that wrapped past 0xffff is
// newer, not stale. An operation on a frame and cage not yet added adds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LocId.h"

class AsyncSeq {
 public:
  // Read from a slot that does not exist.
  static constexpr std::uint32_t kBadSlot = 0xBAD00BAD;
  // A slot with no async recorded yet: no 16-bit number equals it.
  static constexpr std::uint32_t kUnset = 0xFFFFFFFF;

  AsyncSeq(loc_id_t loc, unsigned int slots) : loc(loc), asyncSeqNums(slots, kUnset) {}

  // An index at or beyond the slot count is ignored.
  void setSeqNum(unsigned int index, unsigned int value);
  // kBadSlot for an index at or beyond the slot count.
  unsigned int getSeqNum(unsigned int index) const;
  unsigned int getFrame() const { return loc.frame(); }
  unsigned int getCage() const { return loc.uid(); }

  loc_id_t loc;
  std::vector<std::uint32_t> asyncSeqNums;
};

class AsyncTracker {
 public:
  // No stale detector.
  static constexpr std::uint32_t kNoStaleIndex = 77777;

  explicit AsyncTracker(const std::vector<std::uint32_t>& types);

  // Makes `type` the stale detector; an untracked type changes nothing.
  void setStaleDetector(unsigned int type);
  // Adds a record for the frame and cage unless there is one.
  void addLoc(loc_id_t loc);
  // True when the async repeats the last accepted one of its type (nothing
  // changes); else records its number and returns false. An untracked type
  // is never a repetition and records nothing.
  bool AsyncIsHandled(loc_id_t loc, unsigned int type, unsigned int seqnum);
  // True when the stale detector's slot holds a number newer than `seqnum`
  // in 16-bit serial order; false without a detector or an unset slot.
  // Records nothing.
  bool AsyncIsStale(loc_id_t loc, unsigned int seqnum);
  // Every slot of the frame and cage becomes `seqnum`.
  void resetSeqNums(loc_id_t loc, unsigned int seqnum);

  // Index of the frame and cage's record, or the record count.
  std::size_t locateEntry(loc_id_t loc) const;
  // Position of the type in the type list, or the list's length.
  std::size_t getTypeIndex(unsigned int type) const;

  unsigned int numAsyncs() const { return numAsyncs_; }
  unsigned int staleIndex() const { return staleIndex_; }
  const std::vector<AsyncSeq>& currentAsyncs() const { return currentAsyncs_; }

 private:
  AsyncSeq& record(loc_id_t loc);

  unsigned int numAsyncs_;
  unsigned int staleIndex_ = kNoStaleIndex;
  std::vector<AsyncSeq> currentAsyncs_;
  std::vector<std::uint32_t> typeMap_;
};
