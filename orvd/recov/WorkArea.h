// The recovery task's memory of hardware errors: one error list per link
// end at which errors were seen, one flood record (`Link`) per frame and
// cage that produced errors, and the copies of the flood records of
// disabled links that wait for their re-enable.
//
// Owner: the recovery driver (ORV_Recov), one for the life of the recovery
// thread; lists and records are held by value. Thread: the recovery thread
// only; no lock. Every lookup is a linear scan in insertion order.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <vector>

#include "ErrorList.h"

class SwitchError;

enum linkType : std::uint32_t { SWITCH = 0, CEC = 1 };

// The flood record of one frame and cage.
class Link {
 public:
  static constexpr std::uint32_t linkFloodThreshold = 100;  // errors per window
  static constexpr std::uint32_t linkFloodInterval = 300;   // window length, seconds
  static constexpr std::uint32_t linkDownDuration = 60;     // a flooded link stays down, seconds

  std::uint32_t getFrame() const { return frame; }
  void setFrame(std::uint32_t v) { frame = v; }
  std::uint32_t getCage() const { return cage; }
  void setCage(std::uint32_t v) { cage = v; }
  std::uint32_t getFloodCount() const { return floodCount; }
  void setFloodCount(std::uint32_t v) { floodCount = v; }
  void incrementFloodCount() { ++floodCount; }
  // The absolute end (seconds) of the current window, or of the link-down
  // period after a disable.
  std::uint32_t getFloodInterval() const { return linkFloodTimeInterval; }
  void setFloodInterval(std::uint32_t v) { linkFloodTimeInterval = v; }
  linkType getLinkType() const { return serial; }
  void setLinkType(linkType t) { serial = t; }
  bool isDisabled() const { return linksDisabled; }
  void setDisabled(bool v) { linksDisabled = v; }
  static std::uint32_t getThreshold() { return linkFloodThreshold; }
  static std::uint32_t getInterval() { return linkFloodInterval; }
  static std::uint32_t getLinkDownDuration() { return linkDownDuration; }

  void printTitle(RecovUnit& unit) const;
  void print(RecovUnit& unit) const;

 private:
  std::uint32_t frame = 0;
  std::uint32_t cage = 0;
  std::uint32_t floodCount = 0;
  linkType serial = SWITCH;
  std::uint32_t linkFloodTimeInterval = 0;
  bool linksDisabled = false;
};

class WorkArea {
 public:
  explicit WorkArea(RecovUnit& unit) : unit_(&unit) {}
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  // Files the error in the list of its link end, which runs its analysis,
  // and counts it against its frame and cage. The filing's or the
  // analysis's result; -99: the analysis met the daemon's exit.
  int addError(Error& e);
  // Purges the stale errors of every list and removes the lists left
  // empty; the number purged.
  std::uint32_t checkForStaleErrors();
  // Erases list `pos` (below the number of lists): true; false with no lists.
  bool removeErrorList(std::uint32_t pos);
  // Appends the list of a link end that has none yet (the filing builds it
  // as a local value).
  void addErrorList(const ErrorList& l) { locList.push_back(l); }
  bool removeError(Error& e);
  // Position of the list of link end `l`, or -1.
  int containsList(lnk_id_t l);
  // Position of the error's list, or -1; `errPos` the error's position in
  // it, or -1.
  int containsError(Error& e, int& errPos);
  // Appends the record unless one of its frame and cage exists.
  void addLink(Link l);
  // Position of the record of l's frame and cage; -1 absent, -2 no records.
  int containsLink(Link l);
  bool removeLink(std::uint32_t pos);

  std::uint32_t getDisabledCount() const { return linksDisabledCount; }
  void setDisabledCount(std::uint32_t v) { linksDisabledCount = v; }
  void incrementDisabledCount() { ++linksDisabledCount; }
  void decrementDisabledCount() { --linksDisabledCount; }
  bool areLinksDisabled() const { return linksDisabledCount != 0; }

  // Re-enables the disabled links whose time has run out: the number
  // re-enabled.
  int reenableLink();
  // Re-enables the switch link at the error's location and port: 0 when
  // re-enabled.
  int enableSwLink(SwitchError& e);

  void print() const;

  std::size_t listCount() const { return locList.size(); }
  ErrorList& list(std::size_t pos) { return locList[pos]; }
  std::size_t linkCount() const { return linkList.size(); }
  const Link& link(std::size_t pos) const { return linkList[pos]; }

 private:
  RecovUnit* unit_;
  std::vector<ErrorList> locList;
  std::vector<Link> linkList;
  std::uint32_t linksDisabledCount = 0;
  timeval now{};
  std::vector<Link> disabledLinks;
};
