// WorkArea: the lists of link ends, the flood records, the stale purge.
// The filing step (addError) stands in WorkAreaFiling.cpp, the link
// disable and re-enable in WorkAreaLinks.cpp.
#include "WorkArea.h"

#include "RecovUnit.h"

// Keeps the per-link-end error lists and the per-frame-and-cage flood records as vectors searched
// from the front. Lookups return positions, which hold only until the next removal, since erasing
// shifts later elements down. A list is dropped as soon as a removal or the stale purge leaves it
// empty. The purge walks by index and skips links listed as disabled; its result counts purged
// errors, while its log line gives the number of lists that remain.
std::uint32_t WorkArea::checkForStaleErrors() {
  static constexpr const char* kFn = "checkForStaleErrors";
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < locList.size();) {
    // A disabled link's lists hold its saved state until the re-enable.
    const loc_id_t at = locList[i].getLocation().loc_id;
    if (isListed(at.frame(), at.uid())) {
      ++i;
      continue;
    }
    total += locList[i].checkForStaleErrors();
    // The index stays put after a removal because the next list has moved into this position;
    // advancing would skip it.
    if (locList[i].getSize() == 0) removeErrorList(static_cast<std::uint32_t>(i));
    else ++i;
  }
  unit_->log({lnk_id_t{}, 0}, "%s: %d Location IDs found.\n", kFn, static_cast<int>(locList.size()));
  return total;
}

// The position is unsigned, so a -1 from a failed lookup, once converted, is out of range and is
// refused. Success invalidates references to the removed list and those behind it.
bool WorkArea::removeErrorList(std::uint32_t pos) {
  static constexpr const char* kFn = "removeErrorList";
  if (locList.empty() || pos >= locList.size()) {
    unit_->log({lnk_id_t{}, 0}, "%s: No error list to remove\n", kFn);
    return false;
  }
  locList.erase(locList.begin() + pos);
  unit_->log({lnk_id_t{}, 0}, "%s: Error list removed.\n", kFn);
  return true;
}

// True means the error is gone and, if it was the last one, its list too. containsError reports
// the list even when the error is not in it, so the list's own removeError has the final say.
bool WorkArea::removeError(Error& e) {
  static constexpr const char* kFn = "removeError";
  int errPos = -1;
  int pos = locList.empty() ? -1 : containsError(e, errPos);
  if (pos < 0) {
    unit_->log({lnk_id_t{}, 0}, "%s: No error list to remove\n", kFn);
    return false;
  }
  ErrorList& l = locList[static_cast<std::size_t>(pos)];
  if (!l.removeError(e)) {
    unit_->log({lnk_id_t{}, 0}, "%s: Could not remove error from WorkArea\n", kFn);
    return false;
  }
  if (l.getSize() != 0) return true;
  // The location is taken from the error, since l no longer refers to this list once it is erased.
  const loc_id_t loc = e.getLocation().loc_id;
  bool removed = removeErrorList(static_cast<std::uint32_t>(pos));
  unit_->log({lnk_id_t{}, 0},
             removed ? "%s: Error list at nwk %d plane %d type %d frame %d cage %d chip %d port %d removed\n"
                     : "%s: Error list at nwk %d plane %d type %d frame %d cage %d chip %d port %d not removed\n",
             kFn, static_cast<int>(loc.network()), static_cast<int>(loc.plane()), static_cast<int>(loc.type()),
             static_cast<int>(loc.frame()), static_cast<int>(loc.uid()), static_cast<int>(loc.chip()),
             static_cast<int>(e.getLocation().port));
  return removed;
}

// The whole link end must match, port included, so two ports of one chip have separate lists.
int WorkArea::containsList(lnk_id_t l) {
  for (std::size_t i = 0; i < locList.size(); ++i)
    if (locList[i].getLocation() == l) return static_cast<int>(i);
  unit_->log({lnk_id_t{}, 0}, "%s: Error list not found\n", "containsList");
  return -1;
}

// The result and errPos answer separate questions: a list position with errPos -1 means the link
// end has a list but not this error. The search stops at the first list of the link end.
int WorkArea::containsError(Error& e, int& errPos) {
  static constexpr const char* kFn = "containsError";
  for (std::size_t i = 0; i < locList.size(); ++i) {
    if (!(locList[i].getLocation() == e.getLocation())) continue;
    errPos = locList[i].contains(e);
    if (errPos < 0) {
      unit_->log({lnk_id_t{}, 0}, "%s: Error \"%s\" not found\n", kFn, e.getName().c_str());
      errPos = -1;
    }
    return static_cast<int>(i);
  }
  unit_->log({lnk_id_t{}, 0}, "%s: Error list not found\n", kFn);
  errPos = -1;
  return -1;
}

// An existing record is left untouched, so its flood count, window end and disabled state survive
// a repeated add.
void WorkArea::addLink(Link l) {
  static constexpr const char* kFn = "addLink";
  for (const Link& k : linkList) {
    if (k.getFrame() == l.getFrame() && k.getCage() == l.getCage()) {
      unit_->log({lnk_id_t{}, 0}, "%s: Link Frame %d, Cage %d already exists\n", kFn, static_cast<int>(l.getFrame()),
                 static_cast<int>(l.getCage()));
      return;
    }
  }
  linkList.push_back(l);
  unit_->log({lnk_id_t{}, 0}, "%s: There are now %d link(s)\n", kFn, static_cast<int>(linkList.size()));
}

// Both failure codes are negative, so a caller must test for below zero before using the result as
// an index.
int WorkArea::containsLink(Link l) {
  static constexpr const char* kFn = "containsLink";
  if (linkList.empty()) {
    unit_->log({lnk_id_t{}, 0}, "%s: No links found\n", kFn);
    return -2;
  }
  for (std::size_t i = 0; i < linkList.size(); ++i)
    if (linkList[i].getFrame() == l.getFrame() && linkList[i].getCage() == l.getCage()) return static_cast<int>(i);
  unit_->log({lnk_id_t{}, 0}, "%s: Link Frame %d, Cage %d not found\n", kFn, static_cast<int>(l.getFrame()),
             static_cast<int>(l.getCage()));
  return -1;
}

// Records behind the removed one move down by one, so positions obtained earlier must be looked up
// again.
bool WorkArea::removeLink(std::uint32_t pos) {
  if (linkList.empty() || pos >= linkList.size()) {
    unit_->log({lnk_id_t{}, 0}, "%s: No links found\n", "removeLink");
    return false;
  }
  linkList.erase(linkList.begin() + pos);
  return true;
}

// Prints the error lists only; the flood records have their own print.
void WorkArea::print() const {
  for (const ErrorList& l : locList) l.print();
}

void Link::printTitle(RecovUnit& unit) const {
  unit.log({lnk_id_t{}, 0}, "Frame  Cage   Count   Time Interval Expires Disabled\n");
  unit.log({lnk_id_t{}, 0}, "-----  ----   -----   --------------------- --------\n");
}

// The values follow the column order of printTitle, so the two must change together. The window
// end is printed as raw seconds and the disabled state as 1 or 0.
void Link::print(RecovUnit& unit) const {
  unit.log({lnk_id_t{}, 0}, "%d  %d  %d  %u  %d\n", static_cast<int>(frame), static_cast<int>(cage),
           static_cast<int>(floodCount), linkFloodTimeInterval, linksDisabled ? 1 : 0);
}
