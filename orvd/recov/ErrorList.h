// The errors of one link end: one stored copy per error (name and table
// row), in filing order, and what a link disable saves to undo it later
// (switch registers, adapter registers and commands, device statuses).
//
// Filing an occurrence creates the stored entry or merges the occurrence
// into it, and in both cases runs the occurrence's own analysis between the
// merge and the store, so the analysis sees what earlier occurrences left.
// Stored entries are plain `Error` copies (virtual calls reach the base).
//
// Owner: the work area, one list per link end, by value. Thread: the
// recovery thread only; no lock. Lookups are linear scans.
#pragma once

#include <cstdint>
#include <vector>

#include "Error.h"
#include "LocId.h"
#include "DCA_MSG.h"
#include "MP_Regs_Cmd_t.h"

// An adapter register: 32-bit SCOM address and 64-bit value.
struct sma_register_t {
  std::uint32_t address = 0;
  std::uint64_t value = 0;
};

class ErrorList {
 public:
  explicit ErrorList(RecovUnit& unit) : unit_(&unit) {}

  // Files one occurrence: the stored entry's index (0 or more), -99 when
  // the analysis met the daemon's exit, otherwise the failure (the
  // analysis's result for a new error, -1 for a failed update).
  int addError(Error& e);
  // Merges `e` into entry i and analyses it: 0, -99, or -1 (failure or an
  // empty list). The stored count rises even when the analysis fails.
  int updateError(std::uint32_t i, Error& e);
  // Index of the entry with e's name and table row, else -1.
  int contains(const Error& e);
  bool removeError(std::uint32_t i);
  bool removeError(const Error& e);
  // Valid until the list changes; i below getSize().
  Error* getError(std::uint32_t i) { return &list[i]; }
  // Removes the entries whose hot window ended before the current second.
  std::uint32_t checkForStaleErrors();
  void print() const;

  lnk_id_t getLocation() const { return loc_ID; }
  void setLocation(lnk_id_t l) { loc_ID = l; }
  bool getDisabled() const { return linksDisabled; }
  void setDisabled(bool v) { linksDisabled = v; }
  int getSize() const { return static_cast<int>(list.size()); }

  // Saved by the link disable, restored at the re-enable.
  std::vector<tqx_register_t> enableSwRegs;
  std::vector<sma_register_t> enableAdptrRegs;
  std::vector<MP_Regs_Cmd_t> disableAdptrRegs;
  std::vector<status_t> portStatus;

 private:
  // The new-error steps; `full` resets the counts and flags of an earlier
  // pass of a multiple-error attention.
  int addNew(Error& e, bool full);

  RecovUnit* unit_;
  std::vector<Error> list;
  lnk_id_t loc_ID{};
  bool linksDisabled = false;
};
