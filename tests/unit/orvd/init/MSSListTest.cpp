// The time-of-day master/backup list: the legal id range, selection from
// candidates, the insertion order of new ids, the next free id and next
// backup, vote resolution, and the lock shared with a reading thread.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "InitGlobals.h"
#include "MSS_list.h"
#include "ProcessTransport.h"
#include "QelEnv.h"
#include "TestSupport.h"

namespace {

loc_id_t sma(unsigned frame, unsigned cage, unsigned chip) { return loc_id_t::make(frame, cage, chip, SMA); }
// Chip 1 of CEC f1-<n>: one adapter per CEC.
loc_id_t cec(unsigned n, unsigned chip = 1) { return sma(1, n, chip); }

// Tests work on a list held directly in the fixture, mostly filled by members(), and then compare
// its order, its stale list and its log text. The process starts once for the suite, so its log
// file keeps growing across tests; SetUp notes the length at the start and log() returns what came
// after it.
class MSSListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initCoreStartup(orvtest::processTransport()); }
  void SetUp() override {
    logStart = orvtest::readFile(logPath()).size();
  }
  static std::string logPath() { return qel::qelPath("/var/qel/log/ORV_Init.log"); }
  std::string log() const { return orvtest::readFile(logPath()).substr(logStart); }

  // Keeps the order getMembers() returns, so comparing the result checks the position of a member
  // as well as its presence.
  std::vector<unsigned> ids() {
    std::vector<unsigned> out;
    for (const mss_t& m : todList->getMembers()) out.push_back(m.id);
    return out;
  }
  // A master with id `master` on CEC 1, then backups with `backups` on
  // CECs 2, 3, ...; members in the order the list keeps them.
  void members(unsigned master, const std::vector<unsigned>& backups) {
    loc_id_t m = cec(1);
    // An ASSERT in a helper returns from the helper, not from the test that called it: after a
    // failure here the test goes on with a partly filled list.
    ASSERT_EQ(todList->addToList(m, static_cast<unsigned char>(master), TOD_MASTER), 0);
    unsigned n = 2;
    // The CEC follows from the place in `backups`, not from the id: members(14, {3, 0}) puts id 3
    // on CEC 2 and id 0 on CEC 3, whatever order the list then keeps them in.
    for (unsigned id : backups) {
      loc_id_t b = cec(n++);
      ASSERT_EQ(todList->addToList(b, static_cast<unsigned char>(id), TOD_BACKUP), 0);
    }
  }
  // getStaleList() takes the entries out of the list, so asking about one location would lose the
  // others. Putting each back lets a test ask about several locations in turn.
  bool stale(loc_id_t l) {
    std::list<loc_id_t> s;
    todList->getStaleList(s);
    bool found = false;
    for (const loc_id_t& x : s) {
      // There is no early exit on a match: leaving the loop there would skip the addToStale() of
      // the remaining entries and drop them.
      found = found || x == l;
      todList->addToStale(x);  // put back, in order
    }
    return found;
  }
  // Each test's own list; emplace() starts a fresh one.
  std::optional<MSS_list> todList{std::in_place};
  // Byte length of the log when the test began; log() cuts the file there.
  std::size_t logStart = 0;
};

TEST_F(MSSListTest, TheLegalRangeIsTheSevenIdsAfterTheMastersWrappingAt15) {
  struct Case {
    unsigned master;
    std::vector<unsigned> legal;
  };
  // From master 8 upwards a valid master has seven legal ids: 9 takes 10 to 15, which is six, and
  // the seventh wraps to 0. Masters 0 and 1 accept every higher id up to 15 and do not wrap. 16
  // and 255 are no valid master ids and have no legal backup.
  const std::vector<Case> cases = {
      {1, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {8, {9, 10, 11, 12, 13, 14, 15}},
      {9, {0, 10, 11, 12, 13, 14, 15}},
      {15, {0, 1, 2, 3, 4, 5, 6}},
      {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {16, {}},
      {255, {}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned> got;
    // Tries each value an unsigned char can hold, so ids from 16 to 255 are shown to be illegal
    // too. The scan ascends, which is why a wrapped 0 stands first in the expected lists although
    // it comes last in the circle.
    for (unsigned id = 0; id < 256; ++id)
      if (MSS_list::in_legal_range(static_cast<unsigned char>(c.master), static_cast<unsigned char>(id)))
        got.push_back(id);
    EXPECT_EQ(got, c.legal) << "master " << c.master;
  }
}

TEST_F(MSSListTest, AnEmptyListSelectsAMasterWithId1ThenBackupsInCandidateOrder) {
  // The cages are added out of numeric order, so the checks can tell "first added" from "lowest
  // cage": CEC 3 becomes master, with id 1.
  for (unsigned n : {3u, 1u, 2u}) {
    loc_id_t c = cec(n);
    todList->addCandidate(c);
  }
  std::list<loc_id_t> added;
  todList->MSSselect(added);
  EXPECT_EQ(added, (std::list<loc_id_t>{cec(3), cec(1), cec(2)}));
  const auto m = todList->getMembers();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].locid, cec(3));
  EXPECT_TRUE(m[0].is_master);
  EXPECT_EQ(ids(), (std::vector<unsigned>{1, 2, 3}));
  for (const mss_t& e : m) EXPECT_EQ(e.status, mss_t::BUILT);
  EXPECT_TRUE(todList->getCandidates().empty());
  EXPECT_NE(log().find("MSSselect: build mss_list from candidates list\n"), std::string::npos);
}

TEST_F(MSSListTest, TenCandidatesFillEightPlacesAndTheRestAreDropped) {
  for (unsigned n = 1; n <= 10; ++n) {
    loc_id_t c = cec(n);
    todList->addCandidate(c);
  }
  std::list<loc_id_t> added;
  todList->MSSselect(added);
  EXPECT_EQ(added.size(), 8u);
  EXPECT_EQ(ids(), (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(todList->getCandidates().empty());
  // With the candidates used up there is nothing left to do. The stale entry added next is enough
  // by itself to make needsWork() true again.
  EXPECT_FALSE(todList->needsWork());
  todList->addToStale(cec(9));
  EXPECT_TRUE(todList->needsWork());
}

TEST_F(MSSListTest, ACandidateOfAMembersCecIsDroppedAndASecondOfOneCecRefused) {
  members(1, {});
  loc_id_t other = cec(1, 0);  // the master's CEC
  loc_id_t fresh = cec(2, 1);
  loc_id_t sameCec = cec(2, 0);
  todList->addCandidate(other);
  todList->addCandidate(fresh);
  todList->addCandidate(sameCec);
  // Read before MSSselect() runs, so the second chip of cage 2 is refused while it is being added,
  // not during the selection.
  EXPECT_NE(log().find("addCandidate: Error.  Frame 1 cage 2 already in candidate list\n"), std::string::npos);
  std::list<loc_id_t> added;
  todList->MSSselect(added);
  EXPECT_EQ(added, std::list<loc_id_t>{fresh});
  EXPECT_EQ(todList->getMembers().size(), 2u);
  EXPECT_EQ(todList->getID(fresh), 2);
  // The master sits on the same CEC with chip 1, yet chip 0 has no id: getID() compares more than
  // frame and cage, unlike removeFromList(), which goes by CEC.
  EXPECT_EQ(todList->getID(other), MSS_list::kNoId);
}

TEST_F(MSSListTest, NewIdsGoAfterTheMasterInCircularOrder) {
  struct Case {
    unsigned master;
    std::vector<unsigned> backups;
    unsigned id;
    std::vector<unsigned> after;
  };
  // Legal ids stand by their distance from the master, counted modulo 16. With master 12, ids 13,
  // 14, 15, 0 and 1 are 1, 2, 3, 4 and 5 steps away, so 14 goes between 13 and 15, and 1 goes
  // behind 0.
  const std::vector<Case> cases = {
      {12, {13, 15, 0}, 14, {12, 13, 14, 15, 0}},
      {12, {13, 15, 0}, 1, {12, 13, 15, 0, 1}},
      {14, {0, 1}, 15, {14, 15, 0, 1}},
      {3, {5, 9}, 4, {3, 4, 5, 9}},
      {3, {5}, 1, {1, 3, 5}},  // out of the master's range: in front
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("master " + std::to_string(c.master) + " new " + std::to_string(c.id));
    // members() starts again at CEC 1 for every case, so it needs a list without the members of
    // the case before.
    todList.emplace();
    members(c.master, c.backups);
    // members() uses CECs 1 to 4 at most in these cases, so CEC 9 is a location the list does not
    // hold yet.
    loc_id_t n = cec(9);
    ASSERT_EQ(todList->addToList(n, static_cast<unsigned char>(c.id), TOD_BACKUP), 0);
    EXPECT_EQ(ids(), c.after);
  }
}

TEST_F(MSSListTest, TheNextIdFollowsTheMasterAndGivesUpWhenEveryIdIsTaken) {
  unsigned char id = 0;
  // The code 5 stands for "no id to give" in three situations: an empty list, a list without a
  // master, and one where all sixteen ids are used.
  EXPECT_EQ(todList->getNextID(id), 5) << "empty";
  loc_id_t b = cec(2);
  todList->addToList(b, 4, TOD_BACKUP);
  EXPECT_EQ(todList->getNextID(id), 5) << "no master";

  todList.emplace();
  // After 15 the search wraps to 0, which the backup holds, so the next free id is 1.
  members(15, {0});
  ASSERT_EQ(todList->getNextID(id), 0);
  EXPECT_EQ(id, 1);

  // Members read from the hardware may hold every id: no id is left, and
  // the search ends.
  todList.emplace();
  std::vector<unsigned> rest;
  for (unsigned i = 1; i < 16; ++i) rest.push_back(i);
  members(0, rest);
  // addToList() accepts sixteen members; the limit of eight seen with ten candidates belongs to
  // MSSselect().
  ASSERT_EQ(todList->getMembers().size(), 16u);
  EXPECT_EQ(todList->getNextID(id), 5);
}

TEST_F(MSSListTest, TheNextBackupIsTheMemberWhoseIdFollowsTheMasters) {
  loc_id_t l;
  unsigned char id = 0;
  // An empty list still writes the id: it goes from 0, itself a valid id, to kNoId, so a caller
  // can tell the two apart.
  todList->getNextBackup(l, id);
  EXPECT_EQ(l.word, 0u);
  EXPECT_EQ(id, MSS_list::kNoId);

  // Id 0 is two steps after 14 and id 3 is five, so 0 follows although 3 was added first.
  // members() put id 0 on CEC 3.
  members(14, {3, 0});
  todList->getNextBackup(l, id);
  EXPECT_EQ(l, cec(3));
  EXPECT_EQ(id, 0);

  todList.emplace();
  members(6, {});
  todList->getNextBackup(l, id);
  EXPECT_EQ(l, cec(1)) << "alone, the master follows itself";
  EXPECT_EQ(id, 6);
}

TEST_F(MSSListTest, MembersAreAddedReplacedAndRemovedByCec) {
  members(1, {2});
  loc_id_t b = cec(2);
  EXPECT_EQ(todList->addToList(b, 2, TOD_BACKUP), 9) << "already a backup with that id";
  EXPECT_EQ(todList->getMembers().size(), 2u);

  // The master leaves (its CEC, by another chip); the backup made master
  // replaces its entry, in front, with the id given.
  loc_id_t m = cec(1, 0);
  todList->removeFromList(m);
  ASSERT_EQ(todList->getMembers().size(), 1u);
  loc_id_t b3 = cec(3);
  todList->addToList(b3, 3, TOD_BACKUP);
  // The same location returned 9 above as a backup with an unchanged id. Asked for as master with
  // id 7 it is replaced instead, so the list stays at two members.
  EXPECT_EQ(todList->addToList(b, 7, TOD_MASTER), 0);
  const auto v = todList->getMembers();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].locid, b);
  EXPECT_TRUE(v[0].is_master);
  EXPECT_EQ(v[0].id, 7);
  EXPECT_NE(log().find("addToList: loc id already in the list, replace with f1-2 chip 1 id 7\n"), std::string::npos);
  // Clears CEC 3, so that the two chips added next are its sole members and their removal can be
  // read from the size.
  todList->removeFromList(b3);

  // Two members of one CEC (read from hardware) both leave with it.
  loc_id_t b0 = cec(3, 0), b1 = cec(3, 1);
  todList->addToList(b0, 3, TOD_BACKUP);
  todList->addToList(b1, 4, TOD_BACKUP);
  todList->removeFromList(b1);
  EXPECT_EQ(todList->getMembers().size(), 1u);
  EXPECT_NE(log().find("removeFromList: remove from mss_list f1-3-1\n"), std::string::npos);
}

TEST_F(MSSListTest, InitialisedBackupsAreThoseApplyingAppliedOrReadFromHardware) {
  members(1, {2, 3, 4, 5});
  todList->setStatus(cec(1), mss_t::APPLIED);   // a master: left out
  todList->setStatus(cec(2), mss_t::APPLYING);
  todList->setStatus(cec(3), mss_t::HW_READ);
  todList->setStatus(cec(4), mss_t::BUILT);
  todList->setStatus(cec(5), mss_t::APPLIED);
  // The list starts with an entry that is no member, to show that the call appends to what the
  // caller passes in and does not clear it.
  std::list<loc_id_t> out{cec(9)};
  todList->getInitializedBackups(out);
  EXPECT_EQ(out, (std::list<loc_id_t>{cec(9), cec(2), cec(3), cec(5)}));
  // For a master the status APPLYING counts and APPLIED does not, while a backup counts with
  // either.
  todList->setStatus(cec(1), mss_t::APPLYING);
  out.clear();
  todList->getInitializedBackups(out);
  EXPECT_EQ(out.front(), cec(1)) << "a master being applied counts";
}

TEST_F(MSSListTest, StaleEntriesAreOnePerCecAndTakenInOrder) {
  todList->addToStale(cec(2));
  todList->addToStale(cec(2, 0));
  todList->addToStale(cec(1));
  std::list<loc_id_t> s{cec(7)};
  todList->getStaleList(s);
  EXPECT_EQ(s, (std::list<loc_id_t>{cec(7), cec(2), cec(1)}));
  // The first call emptied the stale list, so a second one has nothing to hand over.
  std::list<loc_id_t> again;
  todList->getStaleList(again);
  EXPECT_TRUE(again.empty());
}

// Votes: {master id, master location or none, backups with their ids}.
TEST_F(MSSListTest, TheVoteWithMostBackupsWinsAndTheLosersBecomeStale) {
  // The list holds two groups. Ids 9, 10 and 11 belong to the vote for master 9; ids 4 and 5
  // follow master id 3, whose own location is reported in a vote but is not a member.
  members(9, {10, 11});
  loc_id_t other = cec(5), o1 = cec(6), o2 = cec(7);
  todList->addToList(o1, 4, TOD_BACKUP);
  todList->addToList(o2, 5, TOD_BACKUP);
  todList->setMasterVoteID(3, other);
  todList->addToMasterList(3, o1);
  todList->addToMasterList(3, o2);
  todList->setMasterVoteID(9, cec(1));
  todList->addToMasterList(9, cec(2));
  todList->addToMasterList(9, cec(3));
  todList->addToMasterList(9, cec(3));  // counted once
  ASSERT_EQ(todList->getVotes().size(), 2u);
  todList->checkMasterVoteList();
  EXPECT_NE(log().find("There is 2 master\nvote master id as 9, master size 2\n"), std::string::npos) << log();
  // `other` was never in the list and still becomes stale: the losing vote's master is taken from
  // the vote, its backups from the vote's backup list.
  for (loc_id_t l : {other, o1, o2}) {
    EXPECT_TRUE(stale(l));
    EXPECT_FALSE(todList->inMSSlist(l));
  }
  EXPECT_EQ(ids(), (std::vector<unsigned>{9, 10, 11}));
  EXPECT_FALSE(todList->master_takeover);
  EXPECT_TRUE(todList->getVotes().empty());
}

TEST_F(MSSListTest, AMasterThatDidNotAnswerIsReplacedByItsLowestLegalBackup) {
  // Backups with ids 9, 7, 3 follow master id 5, which nobody reported.
  loc_id_t b9 = cec(2), b7 = cec(3), b3 = cec(4);
  todList->addToList(b9, 9, TOD_BACKUP);
  todList->addToList(b7, 7, TOD_BACKUP);
  todList->addToList(b3, 3, TOD_BACKUP);
  // No setMasterVoteID() call is made for id 5, so the vote has backups but no master location;
  // the log shows it as 0-0-0. Of the backups, 7 and 9 are legal after 5 and 3 is not, so 7 is
  // promoted and keeps its id.
  for (loc_id_t b : {b9, b7, b3}) todList->addToMasterList(5, b);
  todList->checkMasterVoteList();
  EXPECT_TRUE(stale(b3));
  EXPECT_FALSE(todList->inMSSlist(b3));
  EXPECT_TRUE(todList->isMaster(b7));
  EXPECT_EQ(todList->getMasterid(), 7);
  EXPECT_TRUE(todList->master_takeover);
  EXPECT_NE(log().find("backup loc 1-4-1, id 3  master loc 0-0-0 , id is 5, \n"), std::string::npos);

  // All out of range: every one stale, none promoted.
  todList.emplace();
  // Ids 1 and 2 lie below master id 3 and outside its range, so nobody is left to promote and
  // master_takeover stays false.
  todList->addToList(b9, 1, TOD_BACKUP);
  todList->addToList(b7, 2, TOD_BACKUP);
  todList->addToMasterList(3, b9);
  todList->addToMasterList(3, b7);
  todList->checkMasterVoteList();
  EXPECT_TRUE(todList->getMembers().empty());
  EXPECT_TRUE(stale(b9) && stale(b7));
  EXPECT_FALSE(todList->master_takeover);
  EXPECT_TRUE(todList->getVotes().empty());
}

TEST_F(MSSListTest, VotesWithoutAnyReportedMasterEmptyTheList) {
  members(1, {2});
  todList->addToMasterList(1, cec(2));
  todList->addToMasterList(6, cec(3));
  todList->checkMasterVoteList();
  // 16 lies just past the highest id, 15, and here marks that no vote won. The size 2 counts the
  // votes, as each of them names a single backup.
  EXPECT_NE(log().find("vote master id as 16, master size 2\nthere don't have good master, clean up\n"),
            std::string::npos);
  EXPECT_TRUE(todList->getMembers().empty());
  // CEC 1 is named by no vote, but as a member it goes with the rest when the list is emptied.
  EXPECT_TRUE(stale(cec(1)) && stale(cec(2)));
  EXPECT_TRUE(todList->getVotes().empty());
}

TEST_F(MSSListTest, PrintsNameEveryMemberAndVote) {
  members(1, {2});
  todList->setStatus(cec(2), mss_t::APPLYING);
  todList->PrintMSSlist();
  // The vote gets no master location, which is why the print below shows its master as f0-0, chip
  // 0.
  todList->addToMasterList(1, cec(2));
  todList->PrintMasterList();
  const std::string l = log();
  EXPECT_NE(l.find("PrintMSSlist: MSS list (size 2):\n\tFrame 1 cage 1 chip 1 id 1 is_master 1 status NONE\n"
                   "\tFrame 1 cage 2 chip 1 id 2 is_master 0 status APPLYING\n"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("Size of MSS Master Votes list: 1\nthe master f0-0, chip 0 id 1 size of backup 1, have backup:  "
                   "<f1-2-1>  \n \n"),
            std::string::npos)
      << l;
}

// The recovery thread asks while the init thread changes the list.
TEST_F(MSSListTest, AReaderOnAnotherThreadSeesWholeChanges) {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    loc_id_t b = cec(2);
    while (!done) {
      todList->inMSSlist(b);
      // Every copy is a list the init thread had: ids 1-3 in order.
      unsigned last = 0;
      for (const mss_t& e : todList->getMembers()) {
        // Ids must rise strictly and end at 3 or lower. Partial lists such as {1, 3} or {3} occur
        // between the removals and pass, as does an empty one; a repeated, misplaced or foreign id
        // counts as torn.
        if (e.id <= last || e.id > 3) ++torn;
        last = e.id;
      }
    }
  });
  // A round removes all three members again, so members() finds an empty list in the next one. The
  // master leaves before the last backup, which lets the reader meet a list without a master.
  for (int i = 0; i < 2000; ++i) {
    members(1, {2, 3});
    loc_id_t b = cec(2);
    todList->removeFromList(b);
    todList->removeFromList(cec(1));
    todList->removeFromList(cec(3));
  }
  // Must come before join(): the reader loops until it sees the flag.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
