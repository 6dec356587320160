/*
 * Keeps the update lists free of duplicates by searching before each insertion. A look-up that
 * finds nothing returns the vector's size, which addCecLoc and includeUpdate take as the signal to
 * append.
 */
#include "SwitchUpdate.h"

namespace {
bool sameCage(loc_id_t a, loc_id_t b) { return a.frame() == b.frame() && a.uid() == b.uid(); }
bool sameChip(loc_id_t a, loc_id_t b) { return sameCage(a, b) && a.chip() == b.chip(); }
}  // namespace

unsigned swUpdate::locateCec(loc_id_t cec) const {
  unsigned i = 0;
  for (; i < CecLocs.size(); ++i)
    if (sameCage(CecLocs[i], cec)) break;
  return i;
}

void swUpdate::addCecLoc(loc_id_t cec) {
  if (locateCec(cec) == CecLocs.size()) CecLocs.push_back(cec);
}

unsigned swUpdateList::locateSw(loc_id_t chip) const {
  unsigned i = 0;
  for (; i < swList.size(); ++i)
    if (sameChip(swList[i].loc, chip)) break;
  return i;
}

unsigned swUpdateList::includeUpdate(swUpdate u) {
  const unsigned i = locateSw(u.loc);
  if (i == swList.size()) {
    // The new entry lands at the old size, so `i` is its index too.
    swList.push_back(std::move(u));
  } else {
    swList[i].addToPortmask(u.portMask);
  }
  return i;
}
