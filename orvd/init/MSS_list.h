// The time-of-day master/backup list: the adapters that are the time-of-day
// master or its backups (at most 8 members), the candidates offered for
// membership, the adapters to be made slaves, and the backups' votes for a
// master while the ring is read again.
//
// One process-wide object, `MSSlist`, built by MSS_list::startup() (from
// initCoreStartup) before the threads start. The init thread changes it, the
// recovery thread asks it; every operation holds the list's re-entrant lock
// (list operations call one another), taken before the init-log lock.
//
// Until the time-of-day work lands the list stays empty: members are never
// added, so every adapter reads as a slave and no CEC is in the list.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "LocId.h"

enum tod_type : std::uint32_t { TOD_SLAVE = 1, TOD_BACKUP = 2, TOD_MASTER = 3 };

struct mss_t {
  enum mss_status_t : std::uint32_t { NONE = 0, HW_READ = 1, BUILT = 2, APPLYING = 3, APPLIED = 4 };
  loc_id_t locid;
  std::uint8_t id = 0;
  mss_status_t status = NONE;
  bool is_master = false;
};

class MSS_list {
 public:
  static constexpr std::uint8_t kNoId = 255;

  static void startup();

  // TOD_SLAVE for an adapter that is no member; else its role, its id in `id`.
  tod_type getPersonality(loc_id_t& loc, std::uint8_t& id);
  bool inMSSlist(loc_id_t& loc);
  // The id of the member that is this adapter; kNoId when none.
  std::uint8_t getID(loc_id_t& loc);
  // Some member belongs to the CEC (frame and cage) of `loc`.
  bool CECinMSSlist(loc_id_t& loc);
  // 0 inserted, 9 the adapter already holds that role.
  int addToList(loc_id_t& loc, std::uint8_t id, tod_type role);
  void removeFromList(loc_id_t loc);
  void addToStale(loc_id_t loc);
  void removeFromCand(loc_id_t loc);
  void setStatus(loc_id_t loc, mss_t::mss_status_t status);
  void addToMasterList(std::uint8_t id, loc_id_t loc);
  void setMasterVoteID(std::uint8_t id, loc_id_t loc);
  void checkMasterVoteList();
  // The master, or location 0.
  void getMaster(loc_id_t& loc);
  // The member whose id follows the master's (15 wraps to 0); location 0
  // and id 255 when there is none.
  void getNextBackup(loc_id_t& loc, std::uint8_t& id);

  // Used directly on the init thread.
  bool master_takeover = false;
  int IPL_CEC_counts = 0;
  int numInvalidTODs = 0;

 private:
  static std::recursive_mutex& mss_mut();
  static std::vector<mss_t>& mss_list();
};

extern MSS_list MSSlist;
