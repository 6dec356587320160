// WorkArea: filing an error in the list of its link end, one pass per
// error bit of a switch attention, and counting it against the flood
// record of its frame and cage, which asks for the link's disable at the
// flood threshold (the disable and re-enable stand in WorkAreaLinks.cpp).
#include "SwitchError.h"
#include "RecovUnit.h"
#include "WorkArea.h"

namespace {

constexpr const char* kFn = "WorkArea::addError";

// Chooses how the flood count is compared with the threshold. Errors at a link end that already
// has a list use AtLeast, the first error at a new end uses Exactly. If the threshold were 10, a
// count of 11 would ask for a disable under AtLeast but not under Exactly.
enum class FloodRule { AtLeast, Exactly };

}  // namespace

// Returns the error's position from the filing, or the row of the last table lookup when that
// ended the loop. A -99 from a callee goes straight up and skips the rest of the pass, and a
// nonzero code from disableLink is passed on too. Other negative filing results only mark the pass
// as not analysed.
int WorkArea::addError(Error& e) {
  auto* sw = e.getErrorType() == SWITCH_ERROR ? dynamic_cast<SwitchError*>(&e) : nullptr;
  const loc_id_t where = e.getLocation().loc_id;
  // Serves both as the search key for containsLink and, when no record is found, as the record
  // that gets stored.
  Link local;
  local.setFrame(where.frame());
  local.setCage(where.uid());
  // One pass per error bit counted at decoding, at least one: a pass whose
  // analysis failed clears its bit all the same, so nothing can loop.
  const unsigned bound = sw != nullptr && sw->getPortCount() > 1 ? sw->getPortCount() : 1;
  int result = 0;
  for (unsigned pass = 0; pass < bound; ++pass) {
    ::gettimeofday(&now, nullptr);
    // Fixed for the whole pass, while the shared member now moves on when noteDisabled reads the
    // clock again.
    const std::uint32_t sec = static_cast<std::uint32_t>(now.tv_sec);
    bool analysed = true;
    // Index into linkList. Cases A, B and C set it before the flood step uses it; case D leaves it
    // at -1 and switches that step off.
    int k = -1;
    FloodRule rule = FloodRule::AtLeast;
    bool flood = true;
    if (locList.empty()) {
      // Case D: the first list of all.
      local.setFloodInterval(sec + recovWindow(Link::getInterval()));
      // The type travels with the record into disabledLinks, where reenableLink uses it to choose
      // between restoreCec and restoreSwitchBoard.
      if (e.getErrorType() == ADAPTER_ERROR) local.setLinkType(CEC);
      local.setFloodCount(1);
      unit_->log({e.getLocation(), e.getTOD()}, "%s: Link Frame %d, Cage %d, Link Flood Count = %d/%d\n", kFn,
                 static_cast<int>(local.getFrame()), static_cast<int>(local.getCage()), 1,
                 static_cast<int>(Link::getThreshold()));
      unit_->log({e.getLocation(), e.getTOD()}, "%s: Initialize Link Flooding Interval beginning at \n\t", kFn);
      unit_->timeStamp(now);
      unit_->log({e.getLocation(), e.getTOD()}, " for %d min. until ", static_cast<int>(Link::getInterval() / 60));
      unit_->timeStamp(timeval{static_cast<time_t>(local.getFloodInterval()), 0});
      unit_->log({e.getLocation(), e.getTOD()}, " (%ld sec. remaining).\n",
                 static_cast<long>(local.getFloodInterval() - sec));
      addLink(local);
      ErrorList fresh(*unit_);
      fresh.setLocation(e.getLocation());
      result = fresh.addError(e);
      if (result == -99) return -99;
      // The list is stored only once the error is in it, so a failed filing leaves no empty list
      // behind.
      if (result >= 0) locList.push_back(fresh);
      analysed = result >= 0;
      // The new record already starts at a count of 1; the flood step would count this pass a
      // second time.
      flood = false;
    } else {
      int errPos = -1;
      // Two results pick the case: a negative list position means C, a list with errPos at 0 or
      // above means A, and a list with errPos still negative means B.
      const int listPos = containsError(e, errPos);
      if (listPos >= 0) {
        k = containsLink(local);
        if (k < 0) {
          // An end time of 0 is already past, so the flood step below treats the window as
          // expired, opens a new one and sets the count to 1.
          local.setFloodInterval(0);
          linkList.push_back(local);
          k = static_cast<int>(linkList.size()) - 1;
        }
        ErrorList& l = locList[static_cast<std::size_t>(listPos)];
        if (errPos >= 0) {
          // Case A: a known error at a known link end.
          result = errPos;
          const int rc = l.updateError(static_cast<std::uint32_t>(errPos), e);
          if (rc == -99) return -99;
          if (rc != 0) unit_->log({e.getLocation(), e.getTOD()}, "%s: Error \"%s\" not updated.\n", kFn,
                                  e.getName().c_str());
          analysed = rc == 0;
        } else {
          // Case B: a new error at a known link end.
          result = l.addError(e);
          if (result == -99) return -99;
          analysed = result >= 0;
        }
      } else {
        // Case C: the first error at this link end.
        unit_->log({e.getLocation(), e.getTOD()}, "%s: Error List does not exist for this location\n", kFn);
        // Flood records are per frame and cage, lists per link end. Another end of the same cage
        // may therefore have made the record already, and its window and count then carry on
        // unchanged.
        k = containsLink(local);
        if (k < 0) {
          local.setFloodInterval(sec + recovWindow(Link::getInterval()));
          if (e.getErrorType() == ADAPTER_ERROR) local.setLinkType(CEC);
          linkList.push_back(local);
          k = static_cast<int>(linkList.size()) - 1;
        }
        unit_->log({e.getLocation(), e.getTOD()}, "%s: Creating a new Error List\n", kFn);
        ErrorList fresh(*unit_);
        fresh.setLocation(e.getLocation());
        result = fresh.addError(e);
        if (result == -99) return -99;
        if (result >= 0) locList.push_back(fresh);
        analysed = result >= 0;
        rule = FloodRule::Exactly;
      }
    }
    // The flood step: an attention with several errors counts once, in its
    // last pass.
    if (flood && !e.isMultipleErrors()) {
      Link& r = linkList[static_cast<std::size_t>(k)];
      r.incrementFloodCount();
      if (rule == FloodRule::AtLeast)
        unit_->log({e.getLocation(), e.getTOD()}, "%s: Link %d. Frame %d, Cage %d, Link Flood Count = %d/%d\n", kFn, k,
                   static_cast<int>(r.getFrame()), static_cast<int>(r.getCage()), static_cast<int>(r.getFloodCount()),
                   static_cast<int>(Link::getThreshold()));
      else
        unit_->log({e.getLocation(), e.getTOD()}, "%s: Link Frame %d, Cage %d, Link Flood Count = %d/%d\n", kFn,
                   static_cast<int>(r.getFrame()), static_cast<int>(r.getCage()), static_cast<int>(r.getFloodCount()),
                   static_cast<int>(Link::getThreshold()));
      // The end second itself counts as expired: with an end of 1000, an error at 1000 opens a new
      // window. This error becomes the first of that window, so a count just raised from 7 to 8
      // drops to 1, and no disable is asked for in this pass.
      if (sec >= r.getFloodInterval()) {
        r.setFloodInterval(sec + recovWindow(Link::getInterval()));
        r.setFloodCount(1);
        unit_->log({e.getLocation(), e.getTOD()},
                   rule == FloodRule::AtLeast
                       ? "%s: Link Frame %d, Cage %d Flooding Interval expired. Link Flood Count = %d/%d\n"
                       : "%s: Link Frame %d, Cage %d interval expired. Link Flood Count = %d/%d\n",
                   kFn, static_cast<int>(r.getFrame()), static_cast<int>(r.getCage()), 1,
                   static_cast<int>(Link::getThreshold()));
      } else {
        unit_->log({e.getLocation(), e.getTOD()}, "%s: Link Flooding Interval expires at \n\t", kFn);
        unit_->timeStamp(timeval{static_cast<time_t>(r.getFloodInterval()), 0});
        unit_->log({e.getLocation(), e.getTOD()}, " (%ld sec. remaining).\n",
                   static_cast<long>(r.getFloodInterval() - sec));
        const bool reached = rule == FloodRule::AtLeast ? r.getFloodCount() >= Link::getThreshold()
                                                         : r.getFloodCount() == Link::getThreshold();
        if (reached) {
          DisableOutcome outcome = DisableOutcome::NoList;
          const int rc = disableLink(k, e, outcome);
          // A failed disable leaves the count and window as they are, so the next known error
          // within the window is at or over the threshold and asks again.
          if (rc != 0) return rc;
          Link& f = linkList[static_cast<std::size_t>(k)];
          // By now noteDisabled has set the count to 0 and refreshed now. The re-enable time comes
          // from the copy in disabledLinks, so changing the window here does not move it.
          if (outcome == DisableOutcome::Disabled) {
            // The record's window is the link-down period now.
            f.setFloodInterval(static_cast<std::uint32_t>(now.tv_sec) + recovWindow(Link::getLinkDownDuration()));
            unit_->log({e.getLocation(), e.getTOD()}, "%s: Link Flooding Interval expires %ld.\n", kFn,
                       static_cast<long>(f.getFloodInterval()));
            unit_->log({e.getLocation(), e.getTOD()},
                       "%s: Link Flooding Threshold reached. Link disabled for %d minute(s).\n", kFn,
                       static_cast<int>(Link::getLinkDownDuration() / 60));
          } else {
            unit_->log({e.getLocation(), e.getTOD()},
                       outcome == DisableOutcome::AlreadyDisabled
                           ? "%s: Link Frame %d, Cage %d is already disabled. Flooding Interval unchanged.\n"
                           : "%s: Link Frame %d, Cage %d has no error list. Link not disabled.\n",
                       kFn, static_cast<int>(f.getFrame()), static_cast<int>(f.getCage()));
          }
        }
      }
    }
    // The end of the pass.
    if (e.getErrorType() == ADAPTER_ERROR || sw == nullptr) {
      e.setMultipleErrors(false);
      return result;
    }
    // The flag is read after the filing. When it is false this was the attention's last pass, the
    // one in which the flood step could run.
    if (!e.isMultipleErrors()) {
      unit_->log({e.getLocation(), e.getTOD()}, "Multiple Errors = False.\n");
      return result;
    }
    unit_->log({e.getLocation(), e.getTOD()}, "Multiple Errors = True.\n");
    unit_->log({e.getLocation(), e.getTOD()}, "--------------------------------------------------\n");
    if (!analysed) sw->clearErrorBit();  // the failed pass's bit is done with
    // Finds the row for the next pass. A negative row ends the loop and is returned as the result;
    // otherwise the next pass files the error and normally replaces this value.
    const int row = e.errorTableLookup();
    if (row == -99) return -99;
    result = row;
    if (row < 0) {
      e.setMultipleErrors(false);
      return result;
    }
  }
  // Reached when the bound runs out with further errors still flagged, for example after three
  // passes for a port count of 3. The result is then the last lookup's row, not a position in a
  // list.
  e.setMultipleErrors(false);
  return result;
}

