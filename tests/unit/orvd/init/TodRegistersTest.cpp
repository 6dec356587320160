// The CEC object's time-of-day registers: the SCOM vectors of the three
// role writes (laid out by hand from the register rules), the reads, and
// the SCOM reply's judgements of what the adapters say.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "AdapterFixture.h"
#include "CSPInit.h"
#include "MP_Regs_Cmd_t.h"
#include "MSS_list.h"
#include "QelEnv.h"
#include "TestSupport.h"

using orvtest::countOf;

namespace {

using namespace adaptertest;

// One SCOM record as the vector must hold it: device number, command,
// address, value, mask.
struct Rec {
  std::uint32_t dev;
  unsigned cmd;
  std::uint32_t addr;
  std::uint64_t value;
  std::uint64_t mask;
  bool operator==(const Rec&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rec& r) {
  char b[96];
  std::snprintf(b, sizeof b, "{dev %u cmd %u 0x%x %016llx/%016llx}", r.dev, r.cmd, r.addr,
                static_cast<unsigned long long>(r.value), static_cast<unsigned long long>(r.mask));
  return o << b;
}

constexpr std::uint64_t kOnes = ~0ull;
// The most significant bit holds the yes/no answers used here: master select, backup enable and
// the valid mark of the time. Used as a mask, it limits a write to that one bit.
constexpr std::uint64_t kB63 = 0x8000000000000000ull;

// The error-enable group of device `d`, in order.
std::vector<Rec> errorEnables(std::uint32_t d) {
  return {{d, 1, 0x2e040, 0xFFFF5FFFFFFFFFFFull, kOnes}, {d, 1, 0x2e060, 0xFFFF5FFFFFFFFFFFull, kOnes},
          {d, 1, 0x2e820, 0x00000000001F0000ull, kOnes}, {d, 1, 0x2f040, 0x0C183FFF0C183FFFull, kOnes},
          {d, 1, 0x2f060, 0xAE1F3FFFAE1F3FFFull, kOnes}};
}
std::vector<Rec> reads(std::uint32_t d, std::vector<std::uint32_t> addrs) {
  std::vector<Rec> v;
  for (std::uint32_t a : addrs) v.push_back({d, 0, a, 0, 0});
  return v;
}
std::vector<Rec> cat(std::vector<std::vector<Rec>> parts) {
  std::vector<Rec> v;
  for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

class TodRegisters : public AdapterTest {
 protected:
  // The log file outlives a single test, so its length is noted here and log() returns only what
  // was added since. substr throws if the file has become shorter than that, so nothing may
  // truncate the log during a test.
  void SetUp() override {
    AdapterTest::SetUp();
    logStart = orvtest::readFile(logPath()).size();
  }
  static std::string logPath() { return qel::qelPath("/var/qel/log/ORV_Init.log"); }
  std::string log() const { return orvtest::readFile(logPath()).substr(logStart); }

  CSPInit cec(unsigned cage = 1) {
    tables.cecs.addCec(sma(9, cage, 0));
    return CSPInit(context, 0, 0, SMA, 9, cage);
  }
  struct Sent {
    std::uint32_t loc;
    unsigned user1;
    int retry;
    std::vector<Rec> recs;
  };
  // Each call takes the messages queued since the previous one, and later tests rely on this when
  // they index s[0] again or expect an empty result. Messages of other kinds are dropped on the
  // way and cannot be looked at afterwards.
  static std::vector<Sent> scoms() {
    std::vector<Sent> out;
    for (auto& m : sent()) {
      auto* s = dynamic_cast<SCOMRegister_MSG*>(m.get());
      if (!s) continue;
      Sent x{s->hw.loc.word, s->hw.user1, s->retry, {}};
      for (const MP_Regs_Cmd_t& r : s->scomlist) x.recs.push_back({r.chipID, r.cmd, r.SCOMaddr, r.regval, r.dataMask});
      out.push_back(x);
    }
    return out;
  }

  // A read-back of readChipTODregs for `chip` of f9-1: status, value,
  // backup enable, master select, master id, configuration.
  static SCOMRegister_MSG readBack(unsigned chip, bool statusGood, bool valid, bool backup, bool master,
                                   unsigned followed, unsigned id, bool own = true) {
    auto m = reply<SCOMRegister_MSG>(sma(9, 1, 0), 0x21);
    if (!own) m.hw.ip = ORV_Glob::myip + 1;
    const std::uint32_t d = MSG::ChipToDev(chip);
    auto rec = [&](std::uint32_t addr, std::uint64_t v) {
      MP_Regs_Cmd_t r;
      r.chipID = d;
      r.setCmd(0);
      r.setAddr(addr);
      r.regval = v;
      m.scomlist.push_back(r);
    };
    rec(0x24030, statusGood ? 0 : 0x0100000000000000ull);
    rec(0x20000, valid ? kB63 | (123ull << 27) : 0);
    rec(0x21010, backup ? kB63 : 0);
    rec(0x21000, master ? kB63 : 0);
    rec(0x21040, static_cast<std::uint64_t>(followed) << 60);
    rec(0x21030, static_cast<std::uint64_t>(id) << 60 | 0x0070E00000000000ull);
    return m;
  }
  // The reply to a role write: its records back with the given read values.
  static SCOMRegister_MSG roleReply(const Sent& s, std::uint64_t readValue) {
    auto m = reply<SCOMRegister_MSG>(loc_id_t(s.loc), 0);
    for (const Rec& r : s.recs) {
      MP_Regs_Cmd_t c;
      c.chipID = r.dev;
      c.setCmd(static_cast<unsigned char>(r.cmd));
      c.setAddr(r.addr);
      // The reads of one reply share a single value: kB63 means a valid time and a set flag
      // together, and 0 turns both off. A test that needs an invalid time with the flag on has to
      // patch the records afterwards.
      c.regval = r.cmd == 0 ? readValue : r.value;
      c.dataMask = r.mask;
      m.scomlist.push_back(c);
    }
    return m;
  }
  std::size_t logStart = 0;
};

TEST_F(TodRegisters, TheSlaveAndBackupWritesAreOneVectorEach) {
  CSPInit c = cec();
  c.writeTODslaveRegs(sma(9, 1, 2));
  c.writeTODbackupRegs(sma(9, 1, 3), 5);
  const auto s = scoms();
  ASSERT_EQ(s.size(), 2u);
  const std::uint32_t d2 = 6, d3 = 7;
  // The two roles are written in different orders. A slave loses its backup and master flags
  // before its configuration changes. A backup gets its enable last, after the error enables and
  // the configuration, so it is switched on only once the rest is written; six reads then fetch
  // the outcome. Its id 5 is the top nibble of 0x5070E00000000000.
  EXPECT_EQ(s[0].recs, cat({{{d2, 2, 0x21010, 0, kB63},
                             {d2, 2, 0x21000, 0, kB63},
                             {d2, 2, 0x21030, 0x0070E00000000000ull, 0xF0F8F88000000000ull}},
                            errorEnables(d2)}));
  EXPECT_EQ(s[1].recs, cat({errorEnables(d3),
                            {{d3, 2, 0x21000, 0, kB63},
                             {d3, 2, 0x21030, 0x5070E00000000000ull, 0xF0F8F88000000000ull},
                             {d3, 2, 0x21010, kB63, kB63}},
                            reads(d3, {0x2e000, 0x2f000, 0x2e020, 0x2f020, 0x20000, 0x21010})}));
  for (const Sent& x : s) {
    EXPECT_EQ(x.user1, 0u);
    EXPECT_EQ(x.retry, 1);
    EXPECT_EQ(loc_id_t(x.loc).uid(), 1u);
  }
  // Of the two writes only the backup's counts as pending, because the slave's vector has no reads
  // whose result must be judged.
  EXPECT_EQ(c.TODBackupInitPending, 1u);
  // Every record is an expected reply of its kind.
  EXPECT_TRUE(c.findACK(SMAEvent::SCOM_WRITE, 0x2e820));
  EXPECT_TRUE(c.findACK(SMAEvent::SCOM_READ, 0x2f020));
  auto back = roleReply(s[1], 0);
  c.SCOMregResp(&back);
  auto slave = roleReply(s[0], 0);
  c.SCOMregResp(&slave);
  EXPECT_FALSE(c.OutstandingAcks());
}

TEST_F(TodRegisters, AMastersTwoVectorsSetTheOscillatorOnTheChipsAheadOfItThenClearIt) {
  struct Case {
    unsigned chip;
    std::vector<unsigned> present;  // the CEC's adapters in the device database, added up case by case
    std::vector<unsigned> ahead;    // in ring order
  };
  // Only the adapters the CEC has are written: one plane has adapter 0 alone.
  const std::vector<unsigned> all{0, 1, 2, 3, 4, 5, 6, 7};
  // The device database is not cleared between rows, so the adapters add up: 0, then 0, 3 and 4,
  // then all eight. The lists follow the ring 1, 0, 4, 5, 3, 2, 6, 7 up to the master, less the
  // absent chips. For master 4 that is {0} while chip 1 is missing and {1, 0} once it is present;
  // chip 3 comes after 4 and is left out.
  for (const Case& k : {Case{0, {0}, {}}, Case{4, {0, 3, 4}, {0}}, Case{1, all, {}}, Case{4, all, {1, 0}},
                        Case{7, all, {1, 0, 4, 5, 3, 2, 6}}}) {
    SCOPED_TRACE("master on chip " + std::to_string(k.chip));
    for (unsigned a : k.present) {
      devdb::loc_id_t l = sma(9, 1, a);
      devDB.createSMAEntries(l);
    }
    // Nonzero start values make the zeros checked below prove a reset: the good and bad counts
    // start afresh with a new master.
    context.TODGood = 3;
    context.TODBad = 2;
    CSPInit c = cec();
    // The code under test reads the clock itself, so the seconds can only be bounded by a reading
    // before and one after the call. This is also why the time record is compared apart from the
    // others.
    const std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr));
    c.writeTODmasterRegs(sma(9, 1, k.chip), 2);
    const std::uint64_t after = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_TRUE(c.TODMasterInitPending);
    EXPECT_EQ(context.TODGood, 0);
    EXPECT_EQ(context.TODBad, 0);
    const auto s = scoms();
    ASSERT_EQ(s.size(), 2u);
    const std::uint32_t d = MSG::ChipToDev(k.chip);
    std::vector<Rec> first{{d, 2, 0x21010, 0, kB63}};
    for (unsigned a : k.ahead)
      first.push_back({MSG::ChipToDev(a), 2, 0x21030, 0x0000008000000000ull, 0x0000008000000000ull});
    // Master id 2 in the top nibble is joined with the oscillator bit: 0x2070E00000000000 |
    // 0x0000008000000000. The second vector clears that bit again in the same chip order, with the
    // master last.
    first.push_back({d, 2, 0x21030, 0x2070E08000000000ull, 0xF0F8F88000000000ull});
    first.push_back({d, 2, 0x21000, kB63, kB63});
    ASSERT_EQ(s[0].recs.size(), first.size() + 1);
    const Rec time = s[0].recs.back();
    EXPECT_EQ(std::vector<Rec>(s[0].recs.begin(), s[0].recs.end() - 1), first);
    // The time in whole seconds, shifted by 27, valid.
    EXPECT_EQ(time.dev, d);
    EXPECT_EQ(time.cmd, 1u);
    EXPECT_EQ(time.addr, 0x20000u);
    EXPECT_EQ(time.mask, kOnes);
    EXPECT_EQ(time.value & kB63, kB63);
    EXPECT_EQ(time.value & ((1ull << 27) - 1), 0u);
    const std::uint64_t secs = (time.value & ~kB63) >> 27;
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, after);

    std::vector<Rec> second;
    for (unsigned a : k.ahead) second.push_back({MSG::ChipToDev(a), 2, 0x21030, 0, 0x0000008000000000ull});
    second.push_back({d, 2, 0x21030, 0, 0x0000008000000000ull});
    second = cat({second, errorEnables(d), reads(d, {0x2e000, 0x2f000, 0x2e020, 0x2f020, 0x21000})});
    EXPECT_EQ(s[1].recs, second);
    for (const Sent& x : s) EXPECT_EQ(x.user1, 0u);
  }
}

TEST_F(TodRegisters, EachAdapterOfTheCecGetsItsListRoleAndACecWithoutAdaptersNone) {
  CSPInit c = cec();
  c.setAdapterTODregs(true);
  c.writeAdapterTODregs();
  // With no adapter in the database nothing is sent, yet the request is used up: the update flag
  // is off afterwards.
  EXPECT_TRUE(scoms().empty());
  EXPECT_FALSE(c.updateAdapterTODregs());

  for (unsigned chip : {0u, 1u, 4u}) devDB.createSMAEntries(sma(9, 1, chip));
  loc_id_t m = sma(9, 1, 1), b = sma(9, 1, 4);
  tables.todList.addToList(m, 1, TOD_MASTER);
  tables.todList.addToList(b, 3, TOD_BACKUP);
  c.setAdapterTODregs(true);
  c.writeAdapterTODregs();
  const auto s = scoms();
  // Chip 0 a slave, chip 1 the master (two vectors), chip 4 a backup.
  ASSERT_EQ(s.size(), 4u);
  // An adapter missing from the list is written as a slave. The lengths tell the roles apart: 3 +
  // 5 = 8 records for a slave, 5 + 3 + 6 = 14 for a backup.
  EXPECT_EQ(s[0].recs.size(), 8u);
  EXPECT_EQ(s[0].recs[0].dev, 2u);
  EXPECT_EQ(s[1].recs[0].dev, 3u);
  EXPECT_EQ(s[3].recs.size(), 14u);
  EXPECT_EQ(s[3].recs[0].dev, 8u);
  for (const mss_t& e : tables.todList.getMembers()) EXPECT_EQ(e.status, mss_t::APPLYING);
  EXPECT_FALSE(c.updateAdapterTODregs());
}

TEST_F(TodRegisters, AReadIsSixRecordsTaggedAndCounted) {
  CSPInit c = cec();
  // Chips count from the high bit of a 16-bit mask: 0x1000 | 0x0200 selects chips 3 and 6, which
  // are devices 7 and 12. Each gets its own message and raises IPL_CEC_counts by one; the replies
  // bring the count down again.
  c.sma_present_mask = 0x8000 >> 3 | 0x8000 >> 6;
  c.TODMasterNeedsCheckFlag = true;
  c.sendTODreads();
  const auto s = scoms();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].recs, reads(7, {0x24030, 0x20000, 0x21010, 0x21000, 0x21040, 0x21030}));
  EXPECT_EQ(s[1].recs[0].dev, 12u);
  EXPECT_EQ(s[0].user1, 0x21u);
  EXPECT_EQ(s[0].retry, 1);
  EXPECT_EQ(context.IPL_CEC_counts, 2);
  EXPECT_FALSE(c.TODMasterNeedsCheckFlag);
  EXPECT_TRUE(c.findACK(SMAEvent::SCOM_READ, 0x20000));
}

// A read-back of one chip and what the list holds afterwards; each case on
// a bring-up (and a list) of its own.
struct ReadBackCase {
  const char* what;
  bool statusGood, valid, backup, master;
  bool firstPass;
  tod_type listed;  // the chip's role in the list afterwards
  bool stale;
  int invalidCount;
};
void PrintTo(const ReadBackCase& k, std::ostream* o) { *o << k.what; }
// The pass matters for a backup with an invalid time: in the first pass it becomes stale at once,
// while later it is only counted in numInvalidTODs. A bad status makes a backup stale after the
// first pass as well.
const ReadBackCase kReadBacks[] = {
    {"good backup", true, true, true, false, true, TOD_BACKUP, false, 0},
    {"backup with bad status", false, true, true, false, false, TOD_SLAVE, true, 0},
    {"invalid backup in the first pass", true, false, true, false, true, TOD_SLAVE, true, 0},
    {"invalid backup after it", true, false, true, false, false, TOD_SLAVE, false, 1},
    {"good master", true, true, false, true, true, TOD_MASTER, false, 0},
    {"master with invalid time", true, false, false, true, true, TOD_SLAVE, true, 0},
    {"slave", true, true, false, false, true, TOD_SLAVE, false, 0},
};

class TodReadBacks : public TodRegisters, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(TodReadBacks, RecordBackupsMastersAndStaleAdapters) {
  const ReadBackCase& k = GetParam();
  context.initTODreads = k.firstPass;
  context.numInvalidTODs = 0;
  CSPInit c = cec();
  // Another read outstanding: the pass is not over.
  context.IPL_CEC_counts = 2;
  auto m = readBack(2, k.statusGood, k.valid, k.backup, k.master, 1, 6);
  c.SCOMregResp(&m);
  EXPECT_EQ(context.IPL_CEC_counts, 1);
  loc_id_t chip = sma(9, 1, 2);
  std::uint8_t id = 0;
  EXPECT_EQ(tables.todList.getPersonality(chip, id), k.listed);
  // An unlisted chip is also reported as TOD_SLAVE, so for those rows there is no list entry whose
  // id or status could be checked.
  if (k.listed != TOD_SLAVE) {
    EXPECT_EQ(id, 6);
    EXPECT_EQ(tables.todList.getMembers().at(0).status, mss_t::HW_READ);
  }
  std::list<loc_id_t> stale;
  tables.todList.getStaleList(stale);
  EXPECT_EQ(!stale.empty(), k.stale);
  EXPECT_EQ(context.numInvalidTODs, k.invalidCount);
  // A good backup votes for the master it follows; a good master for itself.
  const auto votes = tables.todList.getVotes();
  if (k.listed == TOD_BACKUP) {
    ASSERT_EQ(votes.size(), 1u);
    EXPECT_EQ(votes[0].master_id, 1);
    EXPECT_EQ(votes[0].backups, std::vector<loc_id_t>{chip});
  } else if (k.listed == TOD_MASTER) {
    ASSERT_EQ(votes.size(), 1u);
    EXPECT_EQ(votes[0].master_id, 6);
    EXPECT_EQ(votes[0].master_loc, chip);
  } else {
    EXPECT_TRUE(votes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(TodRegisters, TodReadBacks, ::testing::ValuesIn(kReadBacks));

TEST_F(TodRegisters, OnlyOwnReadsAreCountedOffAndErrorsChangeNothing) {
  CSPInit c = cec();
  context.IPL_CEC_counts = 1;
  auto other = readBack(0, true, true, true, false, 1, 2, false);
  c.SCOMregResp(&other);
  // Ownership decides the counting, not the recording: this reply leaves the count at 1, but the
  // backup it describes is the single list member found further down.
  EXPECT_EQ(context.IPL_CEC_counts, 1) << "another console's read answers none of ours";

  c.readChipTODregs(0);
  scoms();
  EXPECT_EQ(context.IPL_CEC_counts, 2);
  auto failed = readBack(0, true, true, true, false, 1, 2);
  // A failed read must still be counted off, here from 2 to 1, and its expected replies removed,
  // or the pass would go on waiting for it. Its register values are ignored.
  failed.returncode = MSG_CSP_ERR;
  c.SCOMregResp(&failed);
  EXPECT_EQ(context.IPL_CEC_counts, 1);
  EXPECT_FALSE(c.findACK(SMAEvent::SCOM_READ, 0x21030));
  EXPECT_TRUE(tables.todList.getMembers().size() == 1u) << "only the other console's read entered the backup";

  context.IPL_CEC_counts = 0;
  auto late = readBack(0, true, true, true, false, 1, 2);
  c.SCOMregResp(&late);
  EXPECT_EQ(context.IPL_CEC_counts, 0) << "never below 0";
}

TEST_F(TodRegisters, TwoInvalidBackupsInOnePassReplaceTheMasterByTheNextBackup) {
  // Outside the first pass an invalid backup is counted instead of being made stale, which lets
  // two of them add up. The first reply leaves the master alone; the second triggers the change
  // and sets the count back to 0.
  context.initTODreads = false;
  loc_id_t master = sma(9, 2, 1), next = sma(9, 3, 1), b4 = sma(9, 1, 4), b5 = sma(9, 1, 5);
  tables.todList.addToList(master, 1, TOD_MASTER);
  tables.todList.addToList(next, 2, TOD_BACKUP);
  tables.todList.addToList(b4, 3, TOD_BACKUP);
  tables.todList.addToList(b5, 4, TOD_BACKUP);
  CSPInit c = cec();
  context.IPL_CEC_counts = 2;
  auto r4 = readBack(4, true, false, true, false, 1, 3);
  c.SCOMregResp(&r4);
  EXPECT_FALSE(c.TODMasterReWriteFlag);
  auto r5 = readBack(5, true, false, true, false, 1, 4);
  c.SCOMregResp(&r5);
  EXPECT_NE(log().find("CSPInit::SCOMregResp: Invalid TODs =2, bring next backup as master\n"), std::string::npos);
  EXPECT_TRUE(c.TODMasterReWriteFlag);
  EXPECT_TRUE(tables.todList.isMaster(next));
  EXPECT_FALSE(tables.todList.inMSSlist(master));
  EXPECT_EQ(context.numInvalidTODs, 0);
  EXPECT_FALSE(context.initTODreads);
  // The old master is written as a slave on its own CEC; this object does
  // not wait for that CEC's reply.
  const auto s = scoms();
  // The single message is the old master's slave write. The new master is not written in this
  // call; TODMasterReWriteFlag records that this is still to be done.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(loc_id_t(s[0].loc).uid(), 2u);
  EXPECT_EQ(s[0].recs.size(), 8u);
  EXPECT_EQ(s[0].recs[0].addr, 0x21010u);
  EXPECT_FALSE(c.OutstandingAcks());
}

TEST_F(TodRegisters, AListedMasterOrBackupWhoseFlagIsOffLeavesTheList) {
  // Each pass leaves the chip out of the list and no stale entry behind.
  for (tod_type role : {TOD_MASTER, TOD_BACKUP}) {
    loc_id_t chip = sma(9, 1, 3);
    tables.todList.addToList(chip, 4, role);
    CSPInit c = cec();
    context.IPL_CEC_counts = 2;
    // Status and time are good, so the missing flag alone costs the chip its listed role. An
    // unlisted chip with both flags off is an ordinary slave and does not become stale, as the
    // read-back table shows.
    auto m = readBack(3, true, true, false, false, 0, 4);
    c.SCOMregResp(&m);
    EXPECT_FALSE(tables.todList.inMSSlist(chip));
    std::list<loc_id_t> stale;
    tables.todList.getStaleList(stale);
    EXPECT_EQ(stale, std::list<loc_id_t>{chip});
  }
  EXPECT_NE(log().find("CSPInit::SCOMregResp: Error.  Expected TOD Master flag is off for f9-1-3.\n"),
            std::string::npos);
  EXPECT_NE(log().find("CSPInit::SCOMregResp: Error.  Expected TOD backup flag is off for f9-1-3.\n"),
            std::string::npos);
}

TEST_F(TodRegisters, TheMastersReadBackCompletesItAndAsksForTheBackupsCheck) {
  loc_id_t chip = sma(9, 1, 1);
  tables.todList.addToList(chip, 1, TOD_MASTER);
  CSPInit c = cec();
  c.writeTODmasterRegs(chip, 1);
  const auto s = scoms();
  auto first = roleReply(s[0], 0);
  c.SCOMregResp(&first);
  // The first vector contains no reads, so its reply cannot complete the master. That waits for
  // the second, whose reads include the master flag at 0x21000.
  EXPECT_TRUE(c.TODMasterInitPending);
  auto second = roleReply(s[1], kB63);
  c.SCOMregResp(&second);
  EXPECT_FALSE(c.TODMasterInitPending);
  EXPECT_TRUE(c.TODMasterNeedsCheckFlag);
  EXPECT_TRUE(context.TODMasterInitialized);
  EXPECT_EQ(tables.todList.getMembers().at(0).status, mss_t::APPLIED);
  EXPECT_TRUE(tables.todList.isMaster(chip)) << "the master flag read back on";
  EXPECT_FALSE(c.OutstandingAcks());
}

TEST_F(TodRegisters, ABackupsReadBackCountsGoodOrIsReadAgainOnceTheMasterIsUp) {
  loc_id_t chip = sma(9, 1, 2);
  tables.todList.addToList(chip, 2, TOD_BACKUP);
  CSPInit c = cec();
  c.writeTODbackupRegs(chip, 2);
  auto s = scoms();
  // Valid: good and applied.
  auto good = roleReply(s[0], kB63);
  c.SCOMregResp(&good);
  EXPECT_EQ(context.TODGood, 1);
  EXPECT_EQ(c.TODBackupInitPending, 0u);
  EXPECT_EQ(tables.todList.getMembers().at(0).status, mss_t::APPLIED);

  // Invalid before the master is up: nothing more; after: read again.
  c.writeTODbackupRegs(chip, 2);
  s = scoms();
  auto early = roleReply(s[0], 0);
  // With 0 for each read the backup flag would be off as well, which is a different finding.
  // Turning 0x21010 back on leaves just the invalid time. The loop also reaches the write record
  // at that address, but it already holds this value.
  for (MP_Regs_Cmd_t& r : early.scomlist)
    if (r.SCOMaddr == 0x21010) r.regval = kB63;
  c.SCOMregResp(&early);
  EXPECT_TRUE(scoms().empty());
  EXPECT_EQ(c.TODVerifyPending, 0u);

  context.TODMasterInitialized = true;
  c.writeTODbackupRegs(chip, 2);
  s = scoms();
  auto late = roleReply(s[0], 0);
  for (MP_Regs_Cmd_t& r : late.scomlist)
    if (r.SCOMaddr == 0x21010) r.regval = kB63;
  c.SCOMregResp(&late);
  // With a master running, the invalid time is checked once more: a read with the usual tag 0x21
  // goes out, and TODVerifyPending notes that its result is awaited.
  EXPECT_EQ(c.TODVerifyPending, 1u);
  const auto again = scoms();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].user1, 0x21u);
}

TEST_F(TodRegisters, TwoBadVerificationsWithNoGoodOneCallForANewMasterOnce) {
  loc_id_t chip = sma(9, 1, 2);
  CSPInit c = cec();
  // Set by hand to match the three calls below, each of which takes one off. Three bad results
  // without a good one log a single replacement, while the bad count still runs on to 3.
  c.TODVerifyPending = 3;
  c.TODVerifyComplete(false, chip);
  c.TODVerifyComplete(false, chip);
  c.TODVerifyComplete(false, chip);
  const std::string l = log();
  EXPECT_EQ(countOf(l, "CSPInit::TODVerifyComplete: Too many TOD backups with invalid TOD. Replacing master\n"),
            1);
  EXPECT_NE(l.find("CSPInit::TODVerifyComplete: TOD invalid at backup. Good TODs: 0, Bad TODs: 1\n"),
            std::string::npos);
  EXPECT_NE(l.find("CSPInit::TODVerifyComplete: TOD invalid at backup. Good TODs: 0, Bad TODs: 3\n"),
            std::string::npos);
  EXPECT_EQ(c.TODVerifyPending, 0u);
}

}  // namespace
