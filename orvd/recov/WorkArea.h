// The recovery task's memory of hardware errors: one error list per link
// end at which errors were seen, one flood record (`Link`) per frame and
// cage that produced errors, and the copies of the flood records of
// disabled links that wait for their re-enable.
//
// A flooded link (a switch board, or a CEC with its adapters) is disabled
// for the link-down period: its noise reporting is masked and what the
// disable changes is saved in the flooding error's list, which the stale
// purge keeps while the link is listed. The disable and the restore share
// the bookkeeping (the listing, the flood record, the saved state) and
// dispatch the hardware work by the kind of device: the switch board path
// stands in WorkAreaLinks.cpp, the CEC path beside it.
//
// Owner: the recovery driver (ORV_Recov), one for the life of the recovery
// thread; lists and records are held by value. Thread: the recovery thread
// only; no lock. Every lookup is a linear scan in insertion order.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <span>
#include <vector>

#include "ErrorList.h"

class AdapterError;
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

  // What a disable request came to when its code is 0.
  enum class DisableOutcome { Disabled, AlreadyDisabled, NoList };
  // Disables the link of flood record `pos` for the link-down period: masks
  // the noise reporting of the error's board (or CEC), saves the registers
  // and statuses it changes in the error's list and lists the link. 0
  // (`outcome` tells whether it was disabled now), or the code of the
  // failing register access (-1, -30, -99); a failed disable has put back
  // what it changed and saved nothing.
  int disableLink(int pos, Error& e, DisableOutcome& outcome);
  // Re-enables the listed links whose link-down period is over: the saved
  // registers and statuses go back and a new flood window starts. The
  // number re-enabled; -99 the daemon's exit was met; the negative result
  // of containsLink when a listed link has no flood record. A link whose
  // restore write failed stays listed with its saved state, for the next
  // call. A CEC restore that writes no register does not count: a backup
  // puts back the statuses only (its registers are the master's, and are
  // kept for putBackAtTakeover), and saved state short of the CEC's
  // adapters restores nothing. A put-back of the takeover that failed is
  // tried again here, and counts once written.
  int reenableLink();
  // On a console that has just become master: the error enables of the
  // CECs it put back as a backup, which it could not write, are read and
  // their masked bits written back as the bring-up set them. A CEC whose
  // put-back failed stays pending for the next re-enable pass. The number
  // of CECs written; -99 the daemon's exit was met.
  int putBackAtTakeover();
  // A master has put-backs of the takeover left to write: the re-enable
  // pass has work even with no link disabled.
  bool arePutBacksOwed() const;
  // Forgets the errors of a switch port that came up (its list, and for
  // ports 0-3 its neighbour's), unless its board is disabled. Always 0.
  int enableSwLink(SwitchError& e);
  // The frame and cage are disabled now (listed for a re-enable).
  bool isListed(std::uint32_t frame, std::uint32_t cage) const;

  void print() const;

  std::size_t listCount() const { return locList.size(); }
  ErrorList& list(std::size_t pos) { return locList[pos]; }
  std::size_t linkCount() const { return linkList.size(); }
  const Link& link(std::size_t pos) const { return linkList[pos]; }
  Link& link(std::size_t pos) { return linkList[pos]; }
  std::size_t disabledLinkCount() const { return disabledLinks.size(); }
  Link& disabledLink(std::size_t pos) { return disabledLinks[pos]; }

 private:
  // Sizes of a list's saved state before a disable appended to it.
  struct SavedMark {
    std::size_t swRegs = 0, adptrRegs = 0, statuses = 0;
  };
  static SavedMark markOf(const ErrorList& l);
  // Drops what was saved after the mark.
  static void dropSince(ErrorList& l, const SavedMark& m);

  // The switch board path: all eight chips masked and saved, or on a
  // failure the chips already touched put back (0 or the access's code).
  int disableSwitchBoard(ErrorList& l, std::size_t listPos, SwitchError& e, const SavedMark& m);
  // Puts back the registers of the first `read` chips and every status
  // saved since the mark; `rc`, or -99 when a write met the daemon's exit.
  int rollbackSwitchBoard(ErrorList& l, SwitchError& sw, lnk_id_t base, unsigned read, const SavedMark& m, int rc);
  // One chip: its reporting registers recorded and its statuses (ports and
  // neighbours) set from the saved ones, then, with `write`, the registers
  // written back; the write's code.
  int restoreSwitchChip(SwitchError& sw, lnk_id_t at, std::span<const tqx_register_t> regs,
                        std::span<const status_t> statuses, bool write, const char* fn);
  // The whole board from the front of the saved state; 0 when all eight
  // chips were written (the saved registers are then consumed).
  int restoreSwitchBoard(ErrorList& l, lnk_id_t at);
  // The CEC path stands beside these, in the same shape: its disable saves
  // into enableAdptrRegs and portStatus behind the mark and puts back what
  // it changed on a failure; its restore consumes enableAdptrRegs only once
  // every adapter is written (portStatus is emptied by noteReenabled).

  // The CEC path: for every adapter of the CEC (its port-0 entry) the
  // statuses of port 0 and its neighbour saved and set to 19, register
  // 0x2F060 saved and its noise bits set through the OR port (a backup
  // saves and sets the statuses only); on a failure what was changed is
  // put back (0 or the access's code).
  int disableCec(ErrorList& l, AdapterError& e, const SavedMark& m);
  // Puts back the statuses and registers saved from the mark for the first
  // `handled` adapters of `ends` (registers for the first `read`); `rc`, or
  // -99 when a write met the daemon's exit.
  int rollbackCec(ErrorList& l, AdapterError& e, const std::vector<lnk_id_t>& ends, std::size_t handled,
                  std::size_t read, const SavedMark& m, int rc);
  // The whole CEC from the front of the saved state; 0 when every saved
  // register was written back (the saved registers are then consumed). A
  // master restoring a disable it made as a backup, which saved no
  // register, reads 0x2F060 and writes its masked bits back as the
  // bring-up set them; a backup writes nothing. `wrote`: a register was
  // written back.
  int restoreCec(ErrorList& l, lnk_id_t at, bool& wrote);
  // Register 0x2F060 of the adapter at `end` read and its masked bits
  // written back as the bring-up set them: 0, -30, -99.
  int putBackEnables(AdapterError& e, lnk_id_t end, const char* fn);
  // Every pending CEC not disabled now gets its enables; a CEC with a
  // failed adapter stays pending. The number written, or -99.
  int putBackPending();
  // The CEC of `at` is no longer pending.
  void forgetPending(lnk_id_t at);

  // The common steps of a disable and of a re-enable.
  void noteDisabled(int pos);
  void noteReenabled(std::size_t entry, ErrorList* l);
  void logDisabled(int from);

  RecovUnit* unit_;
  std::vector<ErrorList> locList;
  std::vector<Link> linkList;
  std::uint32_t linksDisabledCount = 0;
  timeval now{};
  std::vector<Link> disabledLinks;
  std::vector<lnk_id_t> unwrittenCecs;  // put back as a backup, registers left to the master
  bool putBacksOwed = false;            // the takeover has run: what stays in unwrittenCecs is owed
};
