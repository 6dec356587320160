// The time-of-day master/backup list (members, role look-ups). The list
// stays empty until the time-of-day role work fills it.
#include "MSS_list.h"

#include "InitGlobals.h"

namespace {

// Both objects are constant-initialized, so no static constructor runs for them; startup() has to
// build them before anything reaches the mutex or the vector.
constinit StartupObject<std::recursive_mutex> mutexObject;
constinit StartupObject<std::vector<mss_t>> listObject;

// Compares frame, cage and chip and leaves the location's type out, so two locations that differ
// just in type count as one adapter.
bool sameAdapter(loc_id_t a, loc_id_t b) {
  return a.frame() == b.frame() && a.uid() == b.uid() && a.chip() == b.chip();
}

}  // namespace

constinit MSS_list MSSlist;

void MSS_list::startup() {
  mutexObject.build();
  listObject.build();
}

std::recursive_mutex& MSS_list::mss_mut() { return mutexObject.obj; }
std::vector<mss_t>& MSS_list::mss_list() { return listObject.obj; }

bool MSS_list::inMSSlist(loc_id_t& loc) {
  std::lock_guard<std::recursive_mutex> g(mss_mut());
  for (const mss_t& m : mss_list())
    if (sameAdapter(m.locid, loc)) return true;
  return false;
}

std::uint8_t MSS_list::getID(loc_id_t& loc) {
  std::lock_guard<std::recursive_mutex> g(mss_mut());
  for (const mss_t& m : mss_list())
    if (sameAdapter(m.locid, loc)) return m.id;
  return kNoId;
}

// The chip is left out here: a member at frame 3, cage 5, chip 0 also answers for a location at
// frame 3, cage 5, chip 2.
bool MSS_list::CECinMSSlist(loc_id_t& loc) {
  std::lock_guard<std::recursive_mutex> g(mss_mut());
  for (const mss_t& m : mss_list())
    if (m.locid.frame() == loc.frame() && m.locid.uid() == loc.uid()) return true;
  return false;
}

// For an adapter that is no member `id` keeps the caller's value, so look at the returned role
// before using it.
tod_type MSS_list::getPersonality(loc_id_t& loc, std::uint8_t& id) {
  std::lock_guard<std::recursive_mutex> g(mss_mut());
  for (const mss_t& m : mss_list())
    if (sameAdapter(m.locid, loc)) {
      id = m.id;
      return m.is_master ? TOD_MASTER : TOD_BACKUP;
    }
  return TOD_SLAVE;
}

void MSS_list::getMaster(loc_id_t& loc) {
  std::lock_guard<std::recursive_mutex> g(mss_mut());
  // Cleared before the search, so without a master the caller gets a default location and not its
  // own input back.
  loc = loc_id_t{};
  for (const mss_t& m : mss_list())
    if (m.is_master) {
      loc = m.locid;
      return;
    }
}

void MSS_list::getNextBackup(loc_id_t& loc, std::uint8_t& id) {
  std::lock_guard<std::recursive_mutex> g(mss_mut());
  loc = loc_id_t{};
  id = kNoId;
}

int MSS_list::addToList(loc_id_t&, std::uint8_t, tod_type) { return 0; }
void MSS_list::removeFromList(loc_id_t) {}
void MSS_list::addToStale(loc_id_t) {}
void MSS_list::removeFromCand(loc_id_t) {}
void MSS_list::setStatus(loc_id_t, mss_t::mss_status_t) {}
void MSS_list::addToMasterList(std::uint8_t, loc_id_t) {}
void MSS_list::setMasterVoteID(std::uint8_t, loc_id_t) {}
void MSS_list::checkMasterVoteList() {}
