// The async filter.
#include "AsyncTracker.h"

void AsyncSeq::setSeqNum(unsigned int index, unsigned int value) {
  if (index < asyncSeqNums.size()) asyncSeqNums[index] = value;
}

unsigned int AsyncSeq::getSeqNum(unsigned int index) const {
  return index < asyncSeqNums.size() ? asyncSeqNums[index] : kBadSlot;
}

AsyncTracker::AsyncTracker(const std::vector<std::uint32_t>& types)
    : numAsyncs_(static_cast<unsigned int>(types.size())), typeMap_(types) {}

void AsyncTracker::setStaleDetector(unsigned int type) {
  std::size_t i = getTypeIndex(type);
  if (i < typeMap_.size()) staleIndex_ = static_cast<unsigned int>(i);
}

std::size_t AsyncTracker::locateEntry(loc_id_t loc) const {
  for (std::size_t i = 0; i < currentAsyncs_.size(); ++i)
    if (currentAsyncs_[i].getFrame() == loc.frame() && currentAsyncs_[i].getCage() == loc.uid())
      return i;
  return currentAsyncs_.size();
}

std::size_t AsyncTracker::getTypeIndex(unsigned int type) const {
  for (std::size_t i = 0; i < typeMap_.size(); ++i)
    if (typeMap_[i] == type) return i;
  return typeMap_.size();
}

void AsyncTracker::addLoc(loc_id_t loc) {
  if (locateEntry(loc) == currentAsyncs_.size()) currentAsyncs_.emplace_back(loc, numAsyncs_);
}

// The reference points into currentAsyncs_, so it holds only until another frame and cage is
// added.
AsyncSeq& AsyncTracker::record(loc_id_t loc) {
  addLoc(loc);
  return currentAsyncs_[locateEntry(loc)];
}

bool AsyncTracker::AsyncIsHandled(loc_id_t loc, unsigned int type, unsigned int seqnum) {
  AsyncSeq& r = record(loc);
  auto slot = static_cast<unsigned int>(getTypeIndex(type));
  // An untracked type gets the slot past the last; it reads as kBadSlot, which no 16-bit number
  // equals, and the store below is ignored.
  if (r.getSeqNum(slot) == seqnum) return true;
  r.setSeqNum(slot, seqnum);
  return false;
}

bool AsyncTracker::AsyncIsStale(loc_id_t loc, unsigned int seqnum) {
  // Leaving here keeps a tracker without a detector from adding a record.
  if (staleIndex_ == kNoStaleIndex) return false;
  std::uint32_t last = record(loc).getSeqNum(staleIndex_);
  if (last == AsyncSeq::kUnset || last == AsyncSeq::kBadSlot) return false;
  // Serial order: newer when the 16-bit distance forward is below half the
  // number space.
  auto back = static_cast<std::uint16_t>(last - seqnum);
  // With last 0x0002 and seqnum 0xFFFF, back is 3 and the async is stale; the other way round it
  // is 0xFFFD, so not stale. An equal number gives 0 and is not stale.
  return back != 0 && back < 0x8000;
}

void AsyncTracker::resetSeqNums(loc_id_t loc, unsigned int seqnum) {
  // Afterwards AsyncIsHandled takes an async numbered seqnum as a repetition for each tracked
  // type.
  for (std::uint32_t& s : record(loc).asyncSeqNums) s = seqnum;
}
