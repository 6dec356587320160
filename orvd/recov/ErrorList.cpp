/*
 * Keeps one entry per distinct error and folds repeats into it. A new error is analysed and then
 * appended; a repeat first takes over the stored counts, flags and window ends, is analysed with
 * them, and is copied back over its entry. The caller's object is changed on both paths, while the
 * list holds copies of its base part. Removing an entry shifts those behind it, so an index from
 * addError is good only until the next removal.
 */
#include "ErrorList.h"

#include "RecovUnit.h"

// Returns the entry's index on success; otherwise -99 at shutdown, -1 for a failed update, or the
// analysis's own code for a new error that was not stored.
int ErrorList::addError(Error& e) {
  static constexpr const char* kFn = "ErrorList::addError";
  if (list.empty()) return addNew(e, false);
  int i = contains(e);
  if (i >= 0) {
    int rc = updateError(static_cast<std::uint32_t>(i), e);
    if (rc == 0) return i;
    if (rc == -99) return -99;
    unit_->log({e.getLocation(), e.getTOD()}, "%s: Error \"%s\" not updated in list.\n", kFn, e.getName().c_str());
    return rc;
  }
  unit_->log({e.getLocation(), e.getTOD()}, "%s: i = %d\n", kFn, -1);
  return addNew(e, true);
}

int ErrorList::addNew(Error& e, bool full) {
  static constexpr const char* kFn = "ErrorList::addError";
  timeval now{};
  ::gettimeofday(&now, nullptr);
  e.setTime(now);
  if (e.isMultipleErrors()) {
    // One error object is filed once per error bit of an attention: clear
    // what the previous pass left.
    if (full) {
      e.setCount(1);
      e.setLogThreshReached(false);
      e.setErrorHot(false);
      e.setErrorDisabled(false);
    }
    e.setLogCount(0);
    // An end of 0 makes openLogWindow start a fresh window for this error bit and not continue the
    // previous one's.
    e.setTimeLogIntervalExpires(0);
    e.setHotCount(0);
    e.setTimeHotIntervalExpires(0);
  }
  // Has to succeed before the event is printed or stored; on failure the list stays as it was.
  int rc = e.analyzeError();
  if (rc != 0) {
    unit_->log({e.getLocation(), e.getTOD()}, "%s: Error \"%s\" not added to list.\n", kFn, e.getName().c_str());
    return rc;
  }
  unit_->log({e.getLocation(), e.getTOD()},
             full ? "%s: Error \"%s\" added to list successfully.\n\n" : "%s: Error \"%s\" added to list successfully.\n",
             kFn, e.getName().c_str());
  e.printEvent();
  if (e.getErrorType() == SWITCH_ERROR) e.clearErrorBit();
  // Both counts are reset after printEvent, so the summary still shows the values reached while
  // the stored copy starts again from 0.
  if (e.isErrorHot()) e.setHotCount(0);
  if (e.isLogThreshReached()) e.setLogCount(0);
  list.push_back(e);  // the base part only
  return static_cast<int>(list.size()) - 1;
}

// Expects an index from contains, as only an empty list is caught here. The stored count goes up
// before the analysis and stays up if that fails.
int ErrorList::updateError(std::uint32_t i, Error& e) {
  static constexpr const char* kFn = "updateError";
  if (list.empty()) {
    unit_->log({e.getLocation(), e.getTOD()}, "%s: No errors to update", kFn);
    return -1;
  }
  Error& s = list[i];
  s.incrementCount();
  e.setCount(s.getCount());
  e.setHotCount(s.getHotCount());
  e.setLogCount(s.getLogCount());
  e.setTimeHotIntervalExpires(s.getTimeHotIntervalExpires());
  e.setErrorHot(s.isErrorHot());
  e.setErrorDisabled(s.isErrorDisabled());
  // Without this a repeat would bring its own window end, and the 0 of a fresh object would open a
  // new window and restart the log count each time.
  e.setTimeLogIntervalExpires(s.getTimeLogIntervalExpires());
  e.setLogThreshReached(s.isLogThreshReached());
  const loc_id_t l = s.getLocation().loc_id;
  const unsigned port = s.getLocation().port;
  int rc = e.analyzeError();
  if (rc == -99) return -99;
  const char* outcome = rc == 0 ? "updated" : "NOT updated";
  // The analysis may have run while other lists changed; `s` is re-read.
  Error& stored = list[i];
  unit_->log({e.getLocation(), e.getTOD()}, "\n%s: Error \"%s\" at\n\t", kFn, stored.getName().c_str());
  unit_->log({e.getLocation(), e.getTOD()}, "nwk %d plane %d type %d frame %x cage %d chip %d port %d %s.\n",
             static_cast<int>(l.network()), static_cast<int>(l.plane()), static_cast<int>(l.type()), l.frame(),
             static_cast<int>(l.uid()), static_cast<int>(l.chip()), static_cast<int>(port), outcome);
  if (rc != 0) return -1;
  // Hands the counts and window ends moved by the analysis on to the next occurrence; a failed
  // analysis returns before this.
  stored = static_cast<const Error&>(e);
  e.printEvent();
  if (e.getErrorType() == SWITCH_ERROR) e.clearErrorBit();
  return 0;
}

// Gives the first match or -1. The link end is not compared.
int ErrorList::contains(const Error& e) {
  static constexpr const char* kFn = "contains";
  if (list.empty()) {
    unit_->log({e.getLocation(), e.getTOD()}, "%s: No errors found\n", kFn);
    return -1;
  }
  // Name and table row: rows that share a name at one link end (the two
  // MACs, for one) keep their own counts and windows.
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].getName() == e.getName() && list[i].getIndex() == e.getIndex()) return static_cast<int>(i);
  unit_->log({e.getLocation(), e.getTOD()}, "%s: Error \"%s\" not found\n", kFn, e.getName().c_str());
  return -1;
}

bool ErrorList::removeError(std::uint32_t i) {
  static constexpr const char* kFn = "removeError";
  if (list.empty() || i >= list.size()) {
    unit_->log({loc_ID, 0}, "%s: No errors to remove\n", kFn);
    return false;
  }
  const Error& s = list[i];
  const loc_id_t l = s.getLocation().loc_id;
  unit_->log({s.getLocation(), s.getTOD()}, "%s: \"%s\"", kFn, s.getName().c_str());
  unit_->log({s.getLocation(), s.getTOD()},
             " at nwk %d plane %d type %d frame %d cage %d chip %d port %d removed from list.\n",
             static_cast<int>(l.network()), static_cast<int>(l.plane()), static_cast<int>(l.type()),
             static_cast<int>(l.frame()), static_cast<int>(l.uid()), static_cast<int>(l.chip()),
             static_cast<int>(s.getLocation().port));
  // Comes last because the trace above reads through a reference into the list. Entries behind
  // this one move down by one.
  list.erase(list.begin() + i);
  return true;
}

bool ErrorList::removeError(const Error& e) {
  static constexpr const char* kFn = "removeError";
  if (list.empty()) {
    unit_->log({e.getLocation(), e.getTOD()}, "%s: No errors to remove\n", kFn);
    return false;
  }
  int i = contains(e);
  if (i == -1) {
    unit_->log({e.getLocation(), e.getTOD()}, "Could not remove error from ErrorList at %d", -1);
    return false;
  }
  if (!removeError(static_cast<std::uint32_t>(i))) {
    unit_->log({e.getLocation(), e.getTOD()}, "%s: Error \"%s\" was not removed from %d\n", kFn, e.getName().c_str(),
               i);
    return false;
  }
  return true;
}

std::uint32_t ErrorList::checkForStaleErrors() {
  std::uint32_t removed = 0;
  for (std::size_t i = 0; i < list.size();) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // An entry goes only once its end has passed, so it survives the end second itself; one whose
    // end is still 0 goes at the first check.
    if (static_cast<std::uint32_t>(now.tv_sec) > list[i].getTimeHotIntervalExpires()) {
      // No step forward here, as the next entry has moved into place i. If the first two of three
      // entries have expired, i stays 0 for both removals and the third is tested there.
      removeError(static_cast<std::uint32_t>(i));
      ++removed;
    } else {
      ++i;
    }
  }
  return removed;
}

void ErrorList::print() const {
  // The entries are base copies, so this runs Error::print; no heading is written.
  for (const Error& e : list) e.print();
}
