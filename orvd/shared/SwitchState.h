// The switch state table: every switch board the daemon has met, with two
// flags that outlive the short-lived board objects: whether the reset of
// the board's chip error registers has been answered (so its hardware
// attentions may be handled), and whether the board still waits for its
// first enable. Boards are matched by frame and cage; entries are never
// removed.
//
// One table, in the shared tables (SharedTables.h) that the task set builds
// at start-up and hands to the bring-up and recovery; the entries and their
// lock are its own. The init thread adds boards and sets
// the flags; the recovery thread asks handleErrors for every switch chip
// attention. The operations marked "locked" hold the table's error-checking
// mutex (an ErrorCheck_Mutex; lock order: README "Locks") for their whole run and take no other lock under it; none may be
// called from within another (a nested lock is a broken invariant and stops
// the daemon). SwitchDataSize, getLoc and PrintSwitchStates read without the
// lock and are for the init thread alone. Searches are linear walks.
#pragma once

#include <cstdint>
#include <vector>

#include "LocId.h"
#include "Mutex.h"

class SwitchState {
 public:
  loc_id_t locid;             // the board as first added
  bool ErrorsReset = false;   // the error reset was answered: attentions are handled
  bool InitialEnable = true;  // the board has not had its first enable yet

  explicit SwitchState(loc_id_t loc) : locid(loc) {}
  loc_id_t getLoc() const { return locid; }
  bool handleErrors() const { return ErrorsReset; }
  bool IsInitialEnable() const { return InitialEnable; }
  void setErrorsReset(bool v) { ErrorsReset = v; }
  void setInitialEnable(bool v) { InitialEnable = v; }
};

class SwitchStates {
 public:
  friend class SwitchStateMut;

  constexpr SwitchStates() : init_done(true) {}

  // Appends the board unless its frame and cage are there (locked).
  virtual void addSwitch(loc_id_t loc);

  // Index of the board's entry, or the count when there is none; the
  // caller holds the lock.
  std::uint32_t getSwitchIndex(loc_id_t loc) const;
  bool inSwitchMap(loc_id_t loc) const;                 // locked
  void setErrorHandling(loc_id_t loc, bool handled);    // locked; nothing for an unknown board
  void setInitialEnable(loc_id_t loc, bool initial);    // locked; nothing for an unknown board
  bool handleErrors(loc_id_t loc) const;                // locked; false for an unknown board
  bool IsInitialEnable(loc_id_t loc) const;             // locked; false for an unknown board

  std::uint32_t SwitchDataSize() const;
  loc_id_t getLoc(std::uint32_t index) const;  // index below the size
  // "SwitchStates contains N entries" and one line per board, init log.
  void PrintSwitchStates() const;

  bool initDone() const { return init_done; }

 private:
  std::vector<SwitchState> entries;  // guarded by lock (see above for the unlocked reads)
  mutable ErrorCheck_Mutex lock;
  bool init_done;
};

// Holds the table's mutex for the life of a block.
class SwitchStateMut {
 public:
  explicit SwitchStateMut(const SwitchStates& table);
  ~SwitchStateMut();
  SwitchStateMut(const SwitchStateMut&) = delete;
  SwitchStateMut& operator=(const SwitchStateMut&) = delete;

 private:
  ErrorCheck_Mutex& lock_;
};
