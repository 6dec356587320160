/*
 * Keeps the counts in two levels: a vector indexed by frame, whose slots stay null until a target
 * of that frame is counted, and under each slot one int per cage. IncQ and DecQ go through
 * entry(), which makes whatever is missing; NumQ goes through find(), which makes nothing, so
 * asking about a target never marks it as counted.
 */
#include "TargetTbl.h"

#include <ostream>

#include "MSG.h"

int& TargetTbl::entry(loc_id_t loc) {
  const std::size_t frame = loc.frame();
  // Frame 5 on an empty table makes six slots, five of them null; growing moves the pointers, not
  // the blocks.
  if (frame >= frames_.size()) frames_.resize(frame + 1);
  std::unique_ptr<Cages>& cages = frames_[frame];
  if (cages == nullptr) {
    cages = std::make_unique<Cages>();
    // make_unique zeroes the block, and zero would make NumQ and Dump show every cage of the frame
    // as counted.
    cages->fill(-1);
  }
  int& count = (*cages)[loc.uid()];
  if (count < 0) count = 0;  // counted from here on
  return count;
}

const int* TargetTbl::find(loc_id_t loc) const {
  const std::size_t frame = loc.frame();
  if (frame >= frames_.size() || frames_[frame] == nullptr) return nullptr;
  const int& count = (*frames_[frame])[loc.uid()];
  return count < 0 ? nullptr : &count;
}

int TargetTbl::IncQ(std::uint8_t major, loc_id_t loc) {
  if (!Counted(major)) return 1;
  return ++entry(loc);
}

void TargetTbl::DecQ(std::uint8_t major, loc_id_t loc) {
  if (!Counted(major)) return;
  int& count = entry(loc);
  if (count > 0) --count;
}

int TargetTbl::NumQ(loc_id_t loc) const {
  const int* count = find(loc);
  return count == nullptr ? -1 : *count;
}

int TargetTbl::IncQ(const MSG* m) { return IncQ(m->hw.major, loc_id_t(m->hw.loc)); }
void TargetTbl::DecQ(const MSG* m) { DecQ(m->hw.major, loc_id_t(m->hw.loc)); }
int TargetTbl::NumQ(const MSG* m) const { return NumQ(loc_id_t(m->hw.loc)); }

void TargetTbl::Dump(std::ostream& out) const {
  out << "-> Target Table <-" << '\n';
  for (std::size_t frame = 0; frame < frames_.size(); ++frame) {
    if (frames_[frame] == nullptr) continue;
    const Cages& cages = *frames_[frame];
    for (std::size_t cage = 0; cage < cages.size(); ++cage)
      if (cages[cage] >= 0)
        out << "[frame " << frame << ", cage " << cage << "] -  " << cages[cage] << ", " << '\n';
  }
  out << '\n';
}
