// The time-of-day master/backup list: members, candidates, stale entries,
// votes, selection, prints.
#include "MSS_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "TableLog.h"
#include "Mutex.h"

namespace {

// Holds the list's lock for one public operation. The lock is not
// re-entrant: an operation calls only the ...Locked forms of the others. A
// nested take is a broken invariant and stops the daemon.
class MSSmut {
 public:
  explicit MSSmut(ErrorCheck_Mutex& lock) : lock_(lock) {
    if (lock_.acquire() != 0) {
      std::fprintf(stderr, "MSSmut: lock of the time-of-day list failed (%d)\n", errno);
      std::abort();
    }
  }
  ~MSSmut() { lock_.release(); }
  MSSmut(const MSSmut&) = delete;
  MSSmut& operator=(const MSSmut&) = delete;

 private:
  ErrorCheck_Mutex& lock_;
};

// The same adapter needs frame, cage and chip alike; sameCec leaves the chip out. Which one a
// method uses decides whether it touches one adapter or the whole CEC.
bool sameAdapter(loc_id_t a, loc_id_t b) {
  return a.frame() == b.frame() && a.uid() == b.uid() && a.chip() == b.chip();
}
bool sameCec(loc_id_t a, loc_id_t b) { return a.frame() == b.frame() && a.uid() == b.uid(); }
bool isNull(loc_id_t l) { return l.word == 0; }

constexpr std::uint8_t kIds = 16;
std::uint8_t nextId(unsigned id) { return static_cast<std::uint8_t>((id + 1) % kIds); }

const char* statusName(mss_t::mss_status_t s) {
  static const char* const kNames[] = {"NONE", "HW_READ", "BUILT", "APPLYING", "APPLIED"};
  return s <= mss_t::APPLIED ? kNames[s] : "UNKNOWN";
}

// The trace copies of the list's own lines go at level 4.
constexpr unsigned kTraced = 4;
constexpr unsigned kLogOnly = 0;

}  // namespace

// ---- queries ------------------------------------------------------------------

bool MSS_list::inMSSlistLocked(loc_id_t& loc) {
  return std::any_of(lists.members.begin(), lists.members.end(), [&](const mss_t& m) { return sameAdapter(m.locid, loc); });
}

bool MSS_list::inMSSlistLocked(char id) {
  const auto want = static_cast<std::uint8_t>(id);
  return std::any_of(lists.members.begin(), lists.members.end(), [&](const mss_t& m) { return m.id == want; });
}

bool MSS_list::CECinMSSlistLocked(loc_id_t& loc) {
  return std::any_of(lists.members.begin(), lists.members.end(), [&](const mss_t& m) { return sameCec(m.locid, loc); });
}

bool MSS_list::isMaster(loc_id_t& loc) {
  MSSmut g(lock);
  return std::any_of(lists.members.begin(), lists.members.end(),
                     [&](const mss_t& m) { return m.is_master && sameAdapter(m.locid, loc); });
}

std::uint8_t MSS_list::getIDLocked(loc_id_t& loc) {
  for (const mss_t& m : lists.members)
    if (sameAdapter(m.locid, loc)) return m.id;
  return kNoId;
}

void MSS_list::getMaster(loc_id_t& loc) {
  MSSmut g(lock);
  // Cleared first, so the caller gets a null location when no member is master.
  loc = loc_id_t{};
  for (const mss_t& m : lists.members)
    if (m.is_master) {
      loc = m.locid;
      return;
    }
}

std::uint8_t MSS_list::getMasteridLocked() {
  for (const mss_t& m : lists.members)
    if (m.is_master) return m.id;
  return kNoId;
}

// Writes id only for a member. For TOD_SLAVE the caller's id stays as it was, which
// addToListLocked relies on when the adapter is new.
tod_type MSS_list::getPersonalityLocked(loc_id_t& loc, std::uint8_t& id) {
  for (const mss_t& m : lists.members)
    if (sameAdapter(m.locid, loc)) {
      id = m.id;
      return m.is_master ? TOD_MASTER : TOD_BACKUP;
    }
  return TOD_SLAVE;
}

bool MSS_list::needsWork() {
  MSSmut g(lock);
  return !lists.stale.empty() || lists.members.size() < kMaxMembers;
}

void MSS_list::getInitializedBackups(std::list<loc_id_t>& out) {
  MSSmut g(lock);
  // An APPLYING member is listed even when it is master; APPLIED and HW_READ count for backups
  // only. A BUILT one is left out.
  for (const mss_t& m : lists.members)
    if (m.status == mss_t::APPLYING || (!m.is_master && (m.status == mss_t::APPLIED || m.status == mss_t::HW_READ)))
      out.push_back(m.locid);
}

int MSS_list::getNextIDLocked(unsigned char& id) {
  // Ids are handed out relative to the master's, so without a master the result is 5 and id is not
  // set. With master 14 and a member at 15, the id given is 0.
  const std::uint8_t master = getMasteridLocked();
  if (master == kNoId) return 5;
  // The fifteen ids after the master's; with every one taken there is none.
  std::uint8_t candidate = nextId(master);
  for (unsigned tried = 1; tried < kIds; ++tried, candidate = nextId(candidate)) {
    if (!inMSSlistLocked(static_cast<char>(candidate))) {
      id = candidate;
      return 0;
    }
  }
  return 5;
}

void MSS_list::getNextBackup(loc_id_t& loc, unsigned char& id) {
  MSSmut g(lock);
  loc = loc_id_t{};
  id = kNoId;
  const std::uint8_t master = getMasteridLocked();
  if (master == kNoId) return;
  std::uint8_t candidate = nextId(master);
  // Sixteen steps take in the master's own id last, so a master alone in the list is itself
  // returned.
  for (unsigned tried = 0; tried < kIds; ++tried, candidate = nextId(candidate))
    for (const mss_t& m : lists.members)
      if (m.id == candidate) {
        loc = m.locid;
        id = m.id;
        return;
      }
}

// ---- members ------------------------------------------------------------------

int MSS_list::addToListLocked(loc_id_t& loc, unsigned char id, tod_type role) {
  // Enters the adapter with the given role and returns 0, or returns 9 when a member of its CEC
  // holds the id and the adapter already has the role. Otherwise an adapter that is in the list is
  // taken out and entered again, so its status starts over.
  orvshared::tableLog({kTraced}, "%s: add f%d-%d chip %d id %d to mss list\n", "addToList", loc.frame(), loc.uid(),
            loc.chip(), id);
  // A member of the CEC holding this id: the adapter's present role decides
  // (and, when the adapter is a member, its own id is used from here on).
  for (std::size_t i = 0; i < lists.members.size(); ++i) {
    const mss_t& m = lists.members[i];
    if (!sameCec(m.locid, loc) || m.id != id) continue;
    if (getPersonalityLocked(loc, id) == role) return 9;
  }
  if (inMSSlistLocked(loc)) {
    orvshared::tableLog({kTraced}, "%s: loc id already in the list, replace with f%d-%d chip %d id %d\n", "addToList",
              loc.frame(), loc.uid(), loc.chip(), id);
    removeFromListLocked(loc);
    removeFromCandLocked(loc);
  }
  mss_t entry;
  entry.locid = loc;
  entry.id = id;
  entry.is_master = role == TOD_MASTER;
  // Worked out after the removal above, which shifts the positions. When no master is left in the
  // list, a new master gets place 0.
  const std::size_t at = findMSSposLocked(id);
  lists.members.insert(lists.members.begin() + static_cast<std::ptrdiff_t>(at), entry);
  return 0;
}

void MSS_list::removeFromListLocked(loc_id_t loc) {
  auto& v = lists.members;
  for (auto it = v.begin(); it != v.end();) {
    // Matches by CEC, so members on other chips of the CEC go too; the log line names the chip
    // that was asked for, not the one erased.
    if (!sameCec(it->locid, loc)) {
      ++it;
      continue;
    }
    orvshared::tableLog({kLogOnly}, "removeFromList: remove from mss_list f%d-%d-%d\n", loc.frame(), loc.uid(), loc.chip());
    it = v.erase(it);
  }
}

void MSS_list::setStatusLocked(loc_id_t loc, mss_t::mss_status_t status) {
  for (mss_t& m : lists.members)
    if (sameAdapter(m.locid, loc)) m.status = status;
}

// ---- candidates and stale entries ----------------------------------------------

void MSS_list::addCandidate(loc_id_t& loc) {
  MSSmut g(lock);
  for (const loc_id_t& c : lists.candidates)
    if (sameCec(c, loc)) {
      orvshared::tableLog({kTraced}, "%s: Error.  Frame %d cage %d already in candidate list\n", "addCandidate",
                loc.frame(), loc.uid());
      return;
    }
  lists.candidates.push_back(loc);
}

void MSS_list::removeFromCandLocked(loc_id_t loc) {
  orvshared::tableLog({kLogOnly}, "removeFromCandidate list f%d-%d chip %d\n", loc.frame(), loc.uid(), loc.chip());
  auto& c = lists.candidates;
  // One match is enough, as addCandidate lets in one adapter per CEC. A candidate on another chip
  // of the CEC stays.
  auto it = std::find_if(c.begin(), c.end(), [&](const loc_id_t& x) { return sameAdapter(x, loc); });
  if (it != c.end()) c.erase(it);
}

void MSS_list::addToStaleLocked(loc_id_t loc) {
  for (const loc_id_t& s : lists.stale)
    if (sameCec(s, loc)) return;
  orvshared::tableLog({kLogOnly}, "add to stale list f%d-%d-%d \n", loc.frame(), loc.uid(), loc.chip());
  lists.stale.push_back(loc);
}

void MSS_list::getStaleList(std::list<loc_id_t>& out) {
  MSSmut g(lock);
  // splice moves the entries out and leaves the stale list empty, so each is handed over once and
  // needsWork no longer counts them.
  out.splice(out.end(), lists.stale);
}

// ---- selection ------------------------------------------------------------------

void MSS_list::MSSselect(std::list<loc_id_t>& added) {
  MSSmut g(lock);
  orvshared::tableLog({kLogOnly}, "MSSselect: mss list size %d candidate list size %d\n", static_cast<int>(lists.members.size()),
            static_cast<int>(lists.candidates.size()));
  // With no candidates the list stays as it is. A full list is also left alone, and its candidates
  // wait for a later call.
  if (lists.candidates.empty()) return;
  if (lists.members.empty()) {
    orvshared::tableLog({kLogOnly}, "MSSselect: build mss_list from candidates list\n");
    BuildFromCandidatesListLocked(added);
  } else if (lists.members.size() < kMaxMembers) {
    addBackupLocked(added);
  }
}

void MSS_list::BuildFromCandidatesListLocked(std::list<loc_id_t>& added) {
  if (lists.candidates.empty()) return;
  // The longest-waiting candidate becomes master with id 1. A copy is used because the entry may
  // leave the candidates list before c is last needed.
  loc_id_t c = lists.candidates.front();
  if (addToListLocked(c, 1, TOD_MASTER) != 0) return;
  setStatusLocked(c, mss_t::BUILT);
  added.push_back(c);
  // addToList may have dropped this very candidate already.
  if (!lists.candidates.empty() && sameAdapter(lists.candidates.front(), c)) lists.candidates.pop_front();
  addBackupLocked(added);
}

void MSS_list::addBackupLocked(std::list<loc_id_t>& added) {
  auto& cand = lists.candidates;
  // Each pass either takes the front candidate off the list or returns, so the loop ends. Behind a
  // lone master with id 1, the first backup gets id 2 and the next, if there is room, 3.
  while (!cand.empty() && lists.members.size() < kMaxMembers) {
    loc_id_t c = cand.front();
    // A CEC gets one place in the list by this route, so a further adapter of it is dropped.
    if (CECinMSSlistLocked(c)) {
      cand.pop_front();
      continue;
    }
    orvshared::tableLog({kLogOnly}, "addBackup: add to mss list for f%d-%d, chip %d\n", c.frame(), c.uid(), c.chip());
    unsigned char id = 0;
    if (getNextIDLocked(id) != 0) return;  // no id to give: the candidates wait
    if (addToListLocked(c, id, TOD_BACKUP) == 0) {
      setStatusLocked(c, mss_t::BUILT);
      added.push_back(c);
    }
    if (!cand.empty() && sameAdapter(cand.front(), c)) cand.pop_front();
  }
  // Reached when the list is full or no candidate is left; whatever remains is discarded, unlike
  // at the early return above, which keeps it.
  cand.clear();
}

// Tells whether a backup's id may follow this master's. Up to master 8, the ids above it will do,
// to 15. Beyond 8 the range also wraps: master 12 allows 13 to 15 and 0 to 3, as 12 - 8 = 4.
bool MSS_list::in_legal_range(unsigned char master_id, unsigned char id) {
  if (master_id >= kIds || id >= kIds || id == master_id) return false;
  if (master_id <= 8) return id > master_id;
  return id > master_id || id < master_id - 8;
}

// Keeps the members in ring order behind the master: ids above the master's rising, then the
// wrapped ones rising. With 12 (master), 14, 1 in the list, id 13 goes to position 1, 15 to 2 and
// 3 to 3. Without a master, or with an id out of its range, the place is the front.
std::size_t MSS_list::findMSSposLocked(unsigned char id) {
  const auto& v = lists.members;
  const std::uint8_t m = getMasteridLocked();
  if (m == kNoId || !in_legal_range(m, id)) return 0;
  std::size_t p = 0;
  while (p < v.size() && v[p].id != m) ++p;
  std::size_t i = p + 1;
  if (id > m) {
    while (i < v.size() && !(v[i].id > id || v[i].id < m)) ++i;
    return std::min(i, v.size());
  }
  while (i < v.size() && v[i].id > m) ++i;
  while (i < v.size() && v[i].id < id) ++i;
  return std::min(i, v.size());
}

// ---- votes --------------------------------------------------------------------

void MSS_list::addToMasterList(unsigned char master_id, loc_id_t backup) {
  MSSmut g(lock);
  orvshared::tableLog({kTraced}, "add backup f%d-%d chip %d  to master list with master id %d\n", backup.frame(),
            backup.uid(), backup.chip(), master_id);
  // One record per master id. A backup that reports before its master is known creates the record
  // with a null location, which setMasterVoteID can fill in later.
  for (masterVote_t& v : lists.votes) {
    if (v.master_id != master_id) continue;
    if (std::none_of(v.backups.begin(), v.backups.end(), [&](const loc_id_t& b) { return sameAdapter(b, backup); }))
      v.backups.push_back(backup);
    return;
  }
  lists.votes.push_back(masterVote_t{master_id, loc_id_t{}, {backup}});
}

void MSS_list::setMasterVoteID(unsigned char master_id, loc_id_t master) {
  MSSmut g(lock);
  PrintMasterListLocked();
  orvshared::tableLog({kTraced}, "set Master loc id f%d-%d chip %d to master list: %d\n", master.frame(),
            master.uid(), master.chip(), master_id);
  for (masterVote_t& v : lists.votes)
    if (v.master_id == master_id) {
      v.master_loc = master;
      return;
    }
  lists.votes.push_back(masterVote_t{master_id, master, {}});
}

// Settles the votes in two steps. Several masters are cut down to one, and the losers with their
// backups become stale. Then the remaining master's backups are checked against the id range, and
// the lowest takes over if no master location was given. The votes are used up at the end, so the
// next round starts empty.
void MSS_list::checkMasterVoteList() {
  MSSmut g(lock);
  auto& votes = lists.votes;
  if (votes.empty()) return;
  // Drops an adapter that lost: it becomes stale and leaves the list.
  auto reject = [this](loc_id_t l) {
    addToStaleLocked(l);
    removeFromListLocked(l);
    removeFromCandLocked(l);
  };
  if (votes.size() >= 2) {
    orvshared::tableLog({kLogOnly}, "There is %d master\n", static_cast<int>(votes.size()));
    const masterVote_t* win = nullptr;
    for (const masterVote_t& v : votes) {
      if (isNull(v.master_loc)) continue;
      // Among votes with a known master, most backups wins and the higher id breaks a tie: id 5
      // with two backups beats id 1 with two, but loses to id 1 with three.
      if (!win || v.backups.size() > win->backups.size() ||
          (v.backups.size() == win->backups.size() && v.master_id > win->master_id))
        win = &v;
    }
    orvshared::tableLog({kLogOnly}, "vote master id as %d, master size %d\n", win ? win->master_id : kIds,
              static_cast<int>(votes.size()));
    // No vote names a master location, so no winner can be chosen: each member turns stale and the
    // list is emptied, leaving the next MSSselect to build it from the candidates.
    if (!win) {
      orvshared::tableLog({kLogOnly}, "there don't have good master, clean up\n");
      std::vector<mss_t> members = lists.members;
      for (const mss_t& m : members) {
        addToStaleLocked(m.locid);
        removeFromCandLocked(m.locid);
      }
      lists.members.clear();
      votes.clear();
      return;
    }
    // A copy, because win points into votes, which the assign below rewrites.
    masterVote_t winner = *win;
    std::vector<masterVote_t> losers;
    for (const masterVote_t& v : votes)
      if (v.master_id != winner.master_id) losers.push_back(v);
    for (const masterVote_t& v : losers) {
      for (const loc_id_t& b : v.backups) reject(b);
      if (!isNull(v.master_loc)) reject(v.master_loc);
    }
    votes.assign(1, winner);
  }

  const masterVote_t vote = votes.front();
  PrintMSSlistLocked();
  const loc_id_t& ml = vote.master_loc;
  loc_id_t lowest;
  std::uint8_t lowestId = kNoId;
  for (loc_id_t b : vote.backups) {
    const std::uint8_t id = getIDLocked(b);
    orvshared::tableLog({kLogOnly}, "backup loc %d-%d-%d, id %d  master loc %d-%d-%d , id is %d, \n", b.frame(), b.uid(),
              b.chip(), id, ml.frame(), ml.uid(), ml.chip(), vote.master_id);
    if (in_legal_range(vote.master_id, id)) {
      if (lowestId == kNoId || id < lowestId) {
        lowest = b;
        lowestId = id;
      }
    } else {
      reject(b);
    }
  }
  // Only a lone vote can come here without a master location, since the winner of several has one.
  // A chosen member listed as backup keeps its id: its role differs from TOD_MASTER, so
  // addToListLocked takes it out and enters it again as master.
  if (isNull(ml) && lowestId != kNoId) {
    master_takeover = true;
    addToListLocked(lowest, lowestId, TOD_MASTER);
  }
  votes.clear();
}

std::vector<mss_t> MSS_list::getMembers() {
  // Returned by value under the lock, so the caller can walk the result while other threads change
  // the list.
  MSSmut g(lock);
  return lists.members;
}

std::list<loc_id_t> MSS_list::getCandidates() {
  MSSmut g(lock);
  return lists.candidates;
}

std::vector<masterVote_t> MSS_list::getVotes() {
  MSSmut g(lock);
  return lists.votes;
}

// ---- prints -------------------------------------------------------------------

void MSS_list::PrintMSSlistLocked() {
  orvshared::tableLog({kTraced}, "%s: MSS list (size %d):\n", "PrintMSSlist", static_cast<int>(lists.members.size()));
  for (const mss_t& m : lists.members)
    orvshared::tableLog({kTraced}, "\tFrame %d cage %d chip %d id %d is_master %d status %s\n", m.locid.frame(),
              m.locid.uid(), m.locid.chip(), m.id, m.is_master ? 1 : 0, statusName(m.status));
}

void MSS_list::PrintMasterListLocked() {
  orvshared::tableLog({kTraced}, "Size of MSS Master Votes list: %d\n", static_cast<int>(lists.votes.size()));
  for (const masterVote_t& v : lists.votes) {
    const loc_id_t& l = v.master_loc;
    orvshared::tableLog({kTraced}, "the master f%d-%d, chip %d id %d size of backup %d, have backup: ", l.frame(), l.uid(),
              l.chip(), v.master_id, static_cast<int>(v.backups.size()));
    for (const loc_id_t& b : v.backups) orvshared::tableLog({kTraced}, " <f%d-%d-%d> ", b.frame(), b.uid(), b.chip());
    orvshared::tableLog({kTraced}, " \n");
  }
  orvshared::tableLog({kTraced}, " \n");
}

// ---- the locked entry points of the operations the others call ---------------

bool MSS_list::inMSSlist(loc_id_t& loc) {
  MSSmut g(lock);
  return inMSSlistLocked(loc);
}

bool MSS_list::inMSSlist(char id) {
  MSSmut g(lock);
  return inMSSlistLocked(id);
}

bool MSS_list::CECinMSSlist(loc_id_t& loc) {
  MSSmut g(lock);
  return CECinMSSlistLocked(loc);
}

std::uint8_t MSS_list::getID(loc_id_t& loc) {
  MSSmut g(lock);
  return getIDLocked(loc);
}

std::uint8_t MSS_list::getMasterid() {
  MSSmut g(lock);
  return getMasteridLocked();
}

tod_type MSS_list::getPersonality(loc_id_t& loc, std::uint8_t& id) {
  MSSmut g(lock);
  return getPersonalityLocked(loc, id);
}

int MSS_list::getNextID(unsigned char& id) {
  // The id is looked up, not reserved: it stays free for other callers until addToList enters it.
  MSSmut g(lock);
  return getNextIDLocked(id);
}

int MSS_list::addToList(loc_id_t& loc, unsigned char id, tod_type role) {
  MSSmut g(lock);
  return addToListLocked(loc, id, role);
}

void MSS_list::removeFromList(loc_id_t loc) {
  MSSmut g(lock);
  removeFromListLocked(loc);
}

void MSS_list::setStatus(loc_id_t loc, mss_t::mss_status_t status) {
  MSSmut g(lock);
  setStatusLocked(loc, status);
}

void MSS_list::removeFromCand(loc_id_t loc) {
  MSSmut g(lock);
  removeFromCandLocked(loc);
}

void MSS_list::addToStale(loc_id_t loc) {
  MSSmut g(lock);
  addToStaleLocked(loc);
}

void MSS_list::BuildFromCandidatesList(std::list<loc_id_t>& added) {
  MSSmut g(lock);
  // Unlike MSSselect, this does not look whether the list is empty, so the caller must know that
  // it needs a new master.
  BuildFromCandidatesListLocked(added);
}

void MSS_list::addBackup(std::list<loc_id_t>& added) {
  MSSmut g(lock);
  // Without a master no id can be given, and candidates from new CECs then wait.
  addBackupLocked(added);
}

std::size_t MSS_list::findMSSpos(unsigned char id) {
  MSSmut g(lock);
  // The position holds only until the list next changes.
  return findMSSposLocked(id);
}

void MSS_list::PrintMSSlist() {
  MSSmut g(lock);
  PrintMSSlistLocked();
}

void MSS_list::PrintMasterList() {
  MSSmut g(lock);
  PrintMasterListLocked();
}
