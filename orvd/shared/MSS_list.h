// The time-of-day master/backup list: the adapters that are the time-of-day
// master or its backups (the members, at most 8), the adapters offered for
// membership (candidates, one per CEC), the adapters to be made slaves
// (stale entries, one per CEC), and the backups' votes for a master while
// the ring's registers are read again (one vote per master id).
//
// One object, in the shared tables (SharedTables.h) that the task set
// builds at start-up and hands to the bring-up and recovery; the lists and
// their lock are its own. The init thread changes the list, the recovery
// thread asks it (inMSSlist). Every public operation holds the list's
// error-checking lock for its whole run; the lock is not re-entrant, so an
// operation calls only the private ...Locked forms of the others. Its log lines go through the shared tables' writer (TableLog.h),
// which the bring-up points at the init log: the init log's lock may be
// taken while the list's is held, never the reverse (README, "Locks"). The
// flag below belongs to the init thread and is used without the lock; the
// bring-up's own counters of the register reads are in its context.
//
// Adapters are matched by frame, cage and chip; CECs by frame and cage.
// Every operation is a linear walk over a handful of entries.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "LocId.h"
#include "Mutex.h"

enum tod_type : std::uint32_t { TOD_SLAVE = 1, TOD_BACKUP = 2, TOD_MASTER = 3 };

struct mss_t {
  enum mss_status_t : std::uint32_t { NONE = 0, HW_READ = 1, BUILT = 2, APPLYING = 3, APPLIED = 4 };
  loc_id_t locid;
  std::uint8_t id = 0;
  mss_status_t status = NONE;
  bool is_master = false;
};

// One master id named during a cycle of register reads: the adapter that
// reported itself master with it (null until one does) and the backups
// that follow it, in arrival order.
struct masterVote_t {
  std::uint8_t master_id = 0;
  loc_id_t master_loc;
  std::vector<loc_id_t> backups;
};

class MSS_list {
 public:
  static constexpr std::uint8_t kNoId = 255;
  static constexpr std::size_t kMaxMembers = 8;

  // --- queries ---
  bool inMSSlist(loc_id_t& loc);
  bool inMSSlist(char id);
  bool CECinMSSlist(loc_id_t& loc);
  bool isMaster(loc_id_t& loc);
  // The id of the member that is this adapter; kNoId when none.
  std::uint8_t getID(loc_id_t& loc);
  // The first member marked master; the null location when none.
  void getMaster(loc_id_t& loc);
  std::uint8_t getMasterid();
  // TOD_SLAVE for an adapter that is no member; else its role, its id in `id`.
  tod_type getPersonality(loc_id_t& loc, std::uint8_t& id);
  // Stale entries wait, or the list has room for a backup.
  bool needsWork();
  // Appends every member in APPLYING, and every backup in HW_READ or
  // APPLIED, in list order.
  void getInitializedBackups(std::list<loc_id_t>& out);
  // 0 with the first id after the master's that no member holds; 5 when
  // there is no master or every id is taken.
  int getNextID(unsigned char& id);
  // The member whose id follows the master's in circular order (the master
  // itself when it is alone); the null location and kNoId when no master.
  void getNextBackup(loc_id_t& loc, unsigned char& id);

  // --- members ---
  // 0 inserted; 9 the adapter already holds that role.
  int addToList(loc_id_t& loc, unsigned char id, tod_type role);
  // Erases every member of the CEC of `loc`.
  void removeFromList(loc_id_t loc);
  void setStatus(loc_id_t loc, mss_t::mss_status_t status);

  // --- candidates and stale entries ---
  void addCandidate(loc_id_t& loc);
  // Erases the first candidate that is this adapter.
  void removeFromCand(loc_id_t loc);
  void addToStale(loc_id_t loc);
  // Moves every stale entry, in order, to the end of `out`.
  void getStaleList(std::list<loc_id_t>& out);

  // --- selection ---
  // Fills the members from the candidates (the first one master with id 1
  // when the list is empty); appends each new member to `added`.
  void MSSselect(std::list<loc_id_t>& added);
  void BuildFromCandidatesList(std::list<loc_id_t>& added);
  void addBackup(std::list<loc_id_t>& added);
  // Where a new member with this id goes: the master first, then the ids
  // after it in circular order; an id outside that range goes first.
  std::size_t findMSSpos(unsigned char id);
  // The seven ids after the master's, wrapping from 15 to 0.
  static bool in_legal_range(unsigned char master_id, unsigned char id);

  // --- votes ---
  void addToMasterList(unsigned char master_id, loc_id_t backup);
  void setMasterVoteID(unsigned char master_id, loc_id_t master);
  // Settles the master of a completed read cycle from the votes (losers
  // and out-of-range backups become stale; a master that did not answer is
  // replaced by its lowest legal backup, setting master_takeover), then
  // drops the votes.
  void checkMasterVoteList();

  // Copies for reports and tests.
  std::vector<mss_t> getMembers();
  std::list<loc_id_t> getCandidates();
  std::vector<masterVote_t> getVotes();

  // --- prints (init log and trace) ---
  void PrintMSSlist();
  void PrintMasterList();

  // Set when a vote resolution promoted a backup; the adapter bring-up
  // reads and clears it.
  bool master_takeover = false;

 private:
  struct Lists {
    std::vector<mss_t> members;
    std::list<loc_id_t> candidates;
    std::list<loc_id_t> stale;
    std::vector<masterVote_t> votes;
  };
  Lists lists;             // guarded by lock
  ErrorCheck_Mutex lock;  // error-checking: a nested take fails instead of hanging

  // The operations the others call, for a caller that holds the lock.
  bool inMSSlistLocked(loc_id_t& loc);
  bool inMSSlistLocked(char id);
  bool CECinMSSlistLocked(loc_id_t& loc);
  std::uint8_t getIDLocked(loc_id_t& loc);
  std::uint8_t getMasteridLocked();
  tod_type getPersonalityLocked(loc_id_t& loc, std::uint8_t& id);
  int getNextIDLocked(unsigned char& id);
  int addToListLocked(loc_id_t& loc, unsigned char id, tod_type role);
  void removeFromListLocked(loc_id_t loc);
  void setStatusLocked(loc_id_t loc, mss_t::mss_status_t status);
  void removeFromCandLocked(loc_id_t loc);
  void addToStaleLocked(loc_id_t loc);
  void BuildFromCandidatesListLocked(std::list<loc_id_t>& added);
  void addBackupLocked(std::list<loc_id_t>& added);
  std::size_t findMSSposLocked(unsigned char id);
  void PrintMSSlistLocked();
  void PrintMasterListLocked();
};
