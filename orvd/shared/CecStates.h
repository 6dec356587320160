// The CEC state table: every CEC the daemon knows, where it stands in its
// boot and table-download cycle, who holds its download window and its
// adapter microcode levels; `CecSum` adds the summary counters of the init
// log's snapshot.
//
// One table, a `CecSum`, in the shared tables (SharedTables.h) that the
// task set builds at start-up and hands to the bring-up, route, recovery and
// external-interface tasks; the entries, counters and lock are its own (a
// test builds a table of its own). Its log lines go through the shared
// tables' writer (TableLog.h), which the bring-up points at the init log.
// Entries are appended in the order CECs are added and never removed, so an
// index stays valid for the table's life. CECs are matched by frame and cage only, through an index kept
// beside the entries.
//
// Threads: init, route, recovery and external-interface threads. Every
// CecStates operation except getCecIndex holds the table's one
// error-checking lock (an ErrorCheck_Mutex) from its lookup to its return,
// log lines included (lock order, README "Locks": the table's lock, then
// the init-log lock). The lock is not
// re-entrant; nothing called under it takes it again. The CecSum operations
// take no lock: only the init thread adds entries and uses the counters.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "LocId.h"
#include "Mutex.h"

class CecState {
 public:
  enum cec_state_t : std::uint32_t {
    UNKNOWN = 0,
    INITIAL = 1,
    SMAS_CONFIGD = 2,
    WINDOW_WAIT = 3,
    DOWNLOAD = 4,
    TABLES_LOCKED = 5,
    IPL_READY = 6,
    PENDING_WINDOW_RESPONSE = 7,
    IPL_DOWNLOAD = 8,
  };
  enum window_state_t : std::uint32_t { WUNKNOWN = 0, WINDOW_OPEN = 1, WINDOW_CLOSED = 2 };

  // The name of `state` ("Unknown" ... "Post-IPL Download Window Open");
  // "" for a value outside the table.
  static const char* CecStateStr(cec_state_t state);
  const char* CecStateStr() const { return CecStateStr(state); }

  loc_id_t locid;
  cec_state_t state = UNKNOWN;
  std::int32_t use_count = 0;
  window_state_t window_state = WUNKNOWN;
  std::string SMAucodeLevel;
  std::string PendingSMAucodeLevel;
};

struct ucodeInfo {
  int frame = 0;
  int cage = 0;
  std::string timestamp;  // the CEC's current microcode level
};

class CecStates {
 public:
  static constexpr int kUnknownCec = -99;
  static constexpr int kUnderflow = -98;

  constexpr CecStates() = default;

  // Adds the CEC (state UNKNOWN, no user, window unknown, no levels) unless
  // one of its frame and cage is there.
  virtual void addCec(loc_id_t loc);
  bool inCecMap(loc_id_t loc);
  // Index of the CEC, or the number of entries; takes no lock.
  std::size_t getCecIndex(loc_id_t loc);
  std::size_t size();

  void changeCecState(loc_id_t loc, CecState::cec_state_t state);
  // UNKNOWN for a CEC not in the table.
  void getCecState(loc_id_t loc, CecState::cec_state_t& state);
  // Whether some CEC's state is `state` or a later one (by number).
  bool anyAtLeast(CecState::cec_state_t state);
  // A count that moves whenever some CEC's state may have changed (or a CEC
  // was added): a caller that saw every state it needs at one count need
  // not ask again while the count stands.
  std::uint64_t stateChangeCount();
  std::string CecStateStr(loc_id_t loc);
  // The entry at `index` as it stands (a copy); for the summary.
  CecState entryAt(std::size_t index);

  void changePendingLevel(loc_id_t loc, const std::string& level);
  void changeUcodeLevel(loc_id_t loc, const std::string& level);
  void changeUcodeLevel(loc_id_t loc);  // the pending level becomes current
  std::string getPendingLevel(loc_id_t loc);
  std::string getUcodeLevel(loc_id_t loc);
  // Appends (frame, cage, level) of every CEC in IPL_READY; 0.
  int listUcodeLevel(std::list<ucodeInfo>& out);

  // One more user of the window; the new use count (-99 unknown CEC).
  int beginWindow(loc_id_t loc);
  // One user fewer; the remaining count (0: none left, the caller ends the
  // window), -98 when it was already 0, -99 unknown CEC.
  int endWindow(loc_id_t loc);
  // Applies a begin-download (111) or end-download (112) reply; the use
  // count, 0 after a refused window, -99 unknown CEC or other type.
  int windowResponse(loc_id_t loc, unsigned int type, std::uint8_t status);
  int getWindowUseCount(loc_id_t loc);
  void resetWindowUseCount(loc_id_t loc);

 protected:
  // Holds the table's lock for a scope; asserts that it got it (a nested
  // take is a bug and must not run unlocked).
  class CecStateMut {
   public:
    explicit CecStateMut(CecStates& table);
    ~CecStateMut();
    CecStateMut(const CecStateMut&) = delete;
    CecStateMut& operator=(const CecStateMut&) = delete;

   private:
    ErrorCheck_Mutex& lock_;
  };
  // The entry's index, or the number of entries.
  std::size_t indexOf(loc_id_t loc) const;
  // The entry of the CEC, or null; the caller holds the lock.
  CecState* find(loc_id_t loc);

  std::vector<CecState> entries;  // guarded by lock
  // Where each frame and cage is in the entries, sorted by frame and cage
  // (entries are only appended); guarded by lock.
  std::vector<std::pair<std::uint32_t, std::size_t>> keyIndex;
  // Moves with every call that may change an entry's state (and with every
  // entry added); guarded by lock.
  std::uint64_t stateChanges = 0;
  // Error-checking: a thread that asks again gets EDEADLK instead of hanging.
  ErrorCheck_Mutex lock;
};

struct CecSumData {
  std::uint32_t tableDownLoadErrors = 0;
  std::uint32_t totalSmas = 0;
};

class CecSum : public CecStates {
 public:
  constexpr CecSum() = default;

  // Adds the CEC as CecStates does and, when it is new, a zeroed record at
  // the same index; a known CEC keeps its counters.
  void addCec(loc_id_t loc) override;
  void bumpTableDownLoadErrors(loc_id_t loc);
  void setTotalSmas(loc_id_t loc, std::uint32_t count);
  void reset(loc_id_t loc);
  // The record at `index` (zero when there is none).
  CecSumData dataAt(std::size_t index);

 private:
  std::vector<CecSumData> sums;  // the init thread's alone
};
