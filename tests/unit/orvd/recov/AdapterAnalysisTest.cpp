// The adapter error analysis in-process: a decision table over attention,
// CSP-check mode, policy and hot count (statuses, notices on the init and
// route queues, serviceable entries, register accesses), the follow-ups'
// register reads, the device marking cases, the two data blocks and the
// logging window. SCOM requests are answered on the recovery queue from
// hwsim's own adapter register model; the entries are read back from the
// event log file.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "AdapterError.h"
#include "CSP_ASYNC_MSG.h"
#include "CSP_MSG.h"
#include "CspTables.h"
#include "EventLog.h"
#include "EventLogReader.h"
#include "MSS_list.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "OrvEndian.h"
#include "RecovFixture.h"
#include "WorkArea.h"

namespace {

using recovtest::RecovFixture;

// Answers every SCOM request the recovery unit sends, from one register map
// per adapter chip, with hwsim's access rules (the OR port 0x7C0 above an
// error register included), and keeps the accesses in order.
class ScomPeer {
 public:
  struct Access {
    unsigned chip;
    unsigned cmd;
    std::uint32_t addr;
    // The value as it arrived in the request; for a read this is not the register's content, which
    // goes back only in the reply.
    std::uint64_t data;
  };
  // The thread starts answering at once, so a peer must exist before any call that sends a SCOM
  // request and waits for its reply.
  ScomPeer() : thread_([this] { run(); }) {}
  // The loop looks at stop_ again after each bounded wait of 20 ms, so the join ends soon even
  // when the queue is idle.
  ~ScomPeer() {
    stop_ = true;
    thread_.join();
  }
  void set(unsigned chip, std::uint32_t addr, std::uint64_t v) {
    std::lock_guard g(mu_);
    regs_[chip][addr] = v;
  }
  // Indexing creates what it does not find, so a register that was never set reads as 0.
  std::uint64_t get(unsigned chip, std::uint32_t addr) {
    std::lock_guard g(mu_);
    return regs_[chip][addr];
  }
  // Hands over the accesses so far and leaves an empty log. A test can call it once to discard
  // what its preparation caused and again to see only the step under test.
  std::vector<Access> take() {
    std::lock_guard g(mu_);
    return std::exchange(log_, {});
  }
  // Counts request messages, not register accesses: one request for two registers adds 1 here and
  // two records to the access log.
  int requests() const { return requests_; }

 private:
  void run() {
    while (!stop_) {
      // The wait has to be bounded, or the destructor's join would hang on an empty queue. It is
      // built anew on each pass, so a changed timeout value cannot carry over.
      timeval wait{0, 20000};
      MSG* m = nullptr;
      if (MSGtbl::queue(OUTPUT_MSGQ)->GetMsg(m, &wait) != 0 || m == nullptr) continue;
      // Ownership is taken before the type check, so a message of another kind is freed as well;
      // it is dropped without an answer.
      std::unique_ptr<MSG> req(m);
      auto* s = dynamic_cast<SCOMRegister_MSG*>(m);
      if (s == nullptr || m->hw.msgtype != CSP_ACCESSSCOMREG) continue;
      ++requests_;
      const std::size_t n = orv::getBe16(s->csp.b);
      std::vector<std::uint8_t> p(8, 0);
      p[0] = 0x80;
      // The reply is 8 header bytes, a 4-byte count field, then n request records and n result
      // records of 32 bytes each. With n = 2 that makes 140 bytes: requests at 12 and 44, results
      // at 76 and 108.
      p.resize(8 + 4 + 64 * n, 0);
      orv::putBe16(p.data() + 8, static_cast<std::uint16_t>(n));
      {
        // Held for the whole batch, so a set() from the test thread cannot fall between two
        // registers of one request. It is released before the reply is posted.
        std::lock_guard g(mu_);
        for (std::size_t i = 0; i < n; ++i) {
          MP_Regs_Cmd_t r;
          r.fromWire(s->csp.b + 4 + 32 * i);
          // A device id that maps to no chip lands in the bucket of chip 99 rather than throwing
          // in this thread; its accesses still show up in the log.
          const unsigned chip = hwsim::deviceToChip(r.chipID).value_or(99);
          log_.push_back({chip, r.cmd, r.SCOMaddr, r.regval});
          // The request record is written back before regval is overwritten, so the first half of
          // the reply repeats what was asked and the second half holds the outcome.
          r.toWire(p.data() + 12 + 32 * i);
          r.regval = hwsim::scomAccess(regs_[chip], r.cmd, r.SCOMaddr, r.regval, r.dataMask);
          r.toWire(p.data() + 12 + 32 * (n + i));
        }
      }
      auto* reply = new SCOMRegister_MSG;
      // The header is copied from the request so that the reply keeps its identifying fields; the
      // length must then be replaced, because the copy still holds the request's.
      reply->hw = m->hw;
      reply->hw.length = static_cast<std::uint16_t>(p.size());
      reply->setPayload(p.data(), p.size());
      // The access log and the request count are updated before this post, so once the code under
      // test has its reply, the test thread sees both complete.
      MSGtbl::queue(RECOV_MSGQ)->PutMsg(reply);
    }
  }

  std::mutex mu_;
  std::map<unsigned, std::map<std::uint32_t, std::uint64_t>> regs_;
  std::vector<Access> log_;
  // Atomic because the test thread reads it without taking the lock.
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  // Declared last on purpose: members are constructed in this order, so the lock, the maps and the
  // flags exist before the thread that uses them starts.
  std::thread thread_;
};

// The adapter's entries of the event log, read back whole.
std::vector<orvtest::ErrorLogEntry> entries() { return orvtest::entriesNamed(orvtest::readErrorLog(), "Adaptr Err"); }

// Each test gets a recorded cluster, a ScomPeer that answers in the background and the master
// role. Most tests decode an alert into an AdapterError, call one of its methods and then compare
// database statuses, drained notices, log entries and the peer's accesses.
class AdapterAnalysis : public RecovFixture {
 protected:
  void SetUp() override {
    RecovFixture::SetUp();
    // The default role is master; the tests for a backup switch it off themselves.
    ORV_Glob::setSNM(true);
    recordCluster();
    fresh();
  }
  void TearDown() override {
    // Joins the answering thread first, so nothing takes from or posts to the queues while the
    // rest is torn down.
    peer.reset();
    for (int q : {INIT_MSGQ, ROUTE_MSGQ}) orvtest::drain(q);
    // The role is global state, so it is put back here too, where a failed ASSERT in the test body
    // cannot skip it.
    ORV_Glob::setSNM(true);
    RecovFixture::TearDown();
  }
  // A clean device database, time-of-day list, event log and queues.
  void fresh() {
    // The old peer has to stop before the queues are drained; otherwise it could still post a
    // reply to the recovery queue afterwards. The new one starts with all registers at 0 and no
    // accesses.
    peer.reset();
    recordCluster();
    tables.emplace();
    std::remove(qel::eventLogPath().c_str());
    for (int q : {INIT_MSGQ, ROUTE_MSGQ, RECOV_MSGQ, OUTPUT_MSGQ}) orvtest::drain(q);
    peer = std::make_unique<ScomPeer>();
  }
  // The adapter chip of the first CEC whose port 0 is cabled to a switch.
  unsigned cabledChip() {
    for (unsigned c = 0; c < 8; ++c) {
      loc_id_t l = orvtest::adapterLoc(cec.frame, cec.cage, c), n;
      unsigned p = 0;
      // A neighbour counts only if the lookup succeeds and yields a location that is neither empty
      // nor another adapter. If no chip qualifies, the result is 0, the same as for a cabled chip
      // 0.
      if (db.getNeighbor(l, 0, n, p) == 0 && n.type() != SMA && !n.empty()) return c;
    }
    return 0;
  }
  // An alert of the first CEC decoded into `e` as the driver decodes it.
  void decode(AdapterError& e, std::uint8_t alert, std::uint32_t prdsig, std::uint8_t cspinfo, unsigned chip,
              bool chk = false) {
    // The message is rebuilt from nothing on each call, so no field of an earlier alert remains.
    // An alert outside the four tested below is sent as AC_CECCHECKSTOP.
    m = CSP_ASYNC_MSG{};
    m.hw.msgtype = alert == SMA_ORV_ERROR   ? AC_SMAORVERROR
                   : alert == SMA_CSP_ERROR ? AC_SMACSPERROR
                   : alert == CEC_RECOVERED ? AC_CECRECOVERED
                   : alert == SMA_CHECKSTOP ? AC_SMACHECKSTOP
                                            : AC_CECCHECKSTOP;
    m.hw.loc = orvtest::adapterLoc(cec.frame, cec.cage, 0);
    m.hw.loc.setType(0);
    m.attn.alert = alert;
    m.attn.prdsig = prdsig;
    m.attn.cspinfo = cspinfo;
    // The failing chip travels here and not in the location, which always names chip 0. Chip 1
    // becomes 0x73, the value the secondary block test looks for.
    m.attn.smaid = 0x70u | MSG::ChipToDev(chip);
    m.attn.seqnum = 0x77;
    m.attn.tod = 0x0102030405060708ull;
    std::uint8_t event = 0;
    // A failed ASSERT leaves only this helper; the calling test goes on with an error that was not
    // decoded.
    ASSERT_GE(e.createAdaptError(&m, event, false, timeval{1000, 0}, chk), 0);
  }
  status_t status(unsigned chip, unsigned port) {
    loc_id_t l = orvtest::adapterLoc(cec.frame, cec.cage, chip);
    return db.getStatus(l, port);
  }
  status_t neighbourStatus(unsigned chip, unsigned port) {
    loc_id_t l = orvtest::adapterLoc(cec.frame, cec.cage, chip), n;
    unsigned p = 0;
    db.getNeighbor(l, port, n, p);
    // UNKNOWN_DEVICE stands for a port without a neighbour, so callers can tell that apart from a
    // neighbour's real status.
    return n.empty() ? UNKNOWN_DEVICE : db.getStatus(n, p);
  }
  static std::vector<std::unique_ptr<MSG>> notices(int q) { return orvtest::drain(q); }

  CSP_ASYNC_MSG m;
  std::unique_ptr<ScomPeer> peer;
};

// ---- the decision table ----

TEST_F(AdapterAnalysis, TheDecisionTable) {
  // A cabled chip is needed because the rows also check the status of the device at the far end of
  // port 0.
  const unsigned chip = cabledChip();
  struct Case {
    const char* what;
    std::uint8_t alert;
    std::uint32_t prdsig;
    std::uint8_t cspinfo;
    bool chk;
    std::uint32_t hotBefore;  // hot count the filing carried in
    bool listed;              // the adapter is in the time-of-day list
    status_t port0, port1, nbr0;
    std::vector<std::uint8_t> init, route;  // notice types
    std::size_t entries;
    std::vector<unsigned> cmds;  // SCOM commands in order (0 read, 1 write)
    int rc;
  };
  constexpr status_t I = INITIALIZED, D = ERROR_DISABLED, T = ERROR_THRESHOLD_REACHED;
  // Read before the first row. Each row records the cluster again, so this is the value port 1
  // must still have wherever a row expects it untouched.
  const status_t U = status(chip, 1);  // port 1 as recorded
  // The hot count leaves out the error at hand: 8 makes this the ninth Link Sync Fail, which marks
  // ERROR_THRESHOLD_REACHED instead of ERROR_DISABLED. For the overflow, 4 is the point where port
  // 0 goes down and one entry is written; with 5 the port goes down without an entry. Where
  // registers are accessed at all, the write comes last.
  const Case cases[] = {
      {"MP_FATAL, listed", 2, 0x200017, 0x0E, false, 0, true, D, D, D, {QV_MSSLISTCHANGE}, {}, 1, {}, 0},
      {"MP_FATAL at a CSP check", 2, 0x200017, 0x0E, true, 0, true, D, D, D, {}, {}, 0, {}, 0},
      {"Link Sync Fail", 2, 0xD00007, 0, false, 0, false, D, U, D, {}, {QV_SMALINKDOWN}, 1, {0, 1}, 0},
      {"Link Sync Fail, listed", 2, 0xD00007, 0, false, 0, true, D, U, D, {QV_MSSLISTCHANGE}, {QV_SMALINKDOWN}, 1,
       {0, 1}, 0},
      {"Link Sync Fail, ninth", 2, 0xD00007, 0, false, 8, false, T, U, T, {}, {QV_SMALINKDOWN}, 1, {0, 1}, 0},
      {"Link Sync Fail at a CSP check", 2, 0xD00007, 0, true, 0, false, I, U, I, {}, {}, 0, {1}, 0},
      {"Receive Buffer Overflow, below", 2, 0xD00004, 0x0F, false, 0, false, I, U, I, {}, {}, 1, {1}, 0},
      {"Receive Buffer Overflow, at the threshold", 2, 0xD00004, 0x0F, false, 4, false, D, U, I, {}, {}, 1, {0, 1},
       0},
      {"Receive Buffer Overflow, beyond", 2, 0xD00004, 0x0F, false, 5, false, D, U, I, {}, {}, 0, {0, 1}, 0},
      {"Receive Buffer Overflow at a CSP check", 2, 0xD00004, 0x0F, true, 4, false, I, U, I, {}, {}, 0, {1}, 0},
      {"Route parity", 2, 0x600024, 0, false, 0, false, I, U, I, {}, {QV_SMAROUTEPARITYERR}, 1, {0, 1}, 0},
      {"TOD master receive", 2, 0x600010, 0, false, 0, false, I, U, I, {QV_MSSLISTCHANGE}, {}, 1, {0, 0, 1}, 0},
      {"TOD master receive at a CSP check", 2, 0x600010, 0, true, 0, false, I, U, I, {}, {}, 0, {1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, statuses, list entries and log entries of one row would decide the outcome of
    // the next.
    fresh();
    if (c.listed) {
      loc_id_t a = orvtest::adapterLoc(cec.frame, cec.cage, chip);
      ASSERT_EQ(tables->todList.addToList(a, 1, TOD_MASTER), 0);
    }
    AdapterError e(*unit);
    decode(e, c.alert, c.prdsig, c.cspinfo, chip, c.chk);
    // Must follow the decoding and precede analyzeError, whose choice of status and logging
    // depends on it.
    e.setHotCount(c.hotBefore);
    EXPECT_EQ(e.analyzeError(), c.rc);
    EXPECT_EQ(status(chip, 0), c.port0);
    EXPECT_EQ(status(chip, 1), c.port1);
    EXPECT_EQ(neighbourStatus(chip, 0), c.nbr0);
    std::vector<std::uint8_t> types;
    for (auto& n : notices(INIT_MSGQ)) types.push_back(n->hw.msgtype);
    // Comparing whole vectors checks the number and order of the notices as well as their types;
    // an empty list demands that none was posted.
    EXPECT_EQ(types, c.init);
    types.clear();
    for (auto& n : notices(ROUTE_MSGQ)) types.push_back(n->hw.msgtype);
    EXPECT_EQ(types, c.route);
    EXPECT_EQ(entries().size(), c.entries);
    std::vector<unsigned> cmds;
    for (const ScomPeer::Access& a : peer->take()) cmds.push_back(a.cmd);
    EXPECT_EQ(cmds, c.cmds);
  }
}

// The alert names chip 1, but the marking must reach every chip the database lists for the CEC,
// along with the neighbours on port 0 where there are any.
TEST_F(AdapterAnalysis, ACheckstopTakesDownBothPortsOfEveryAdapterOfTheCec) {
  AdapterError e(*unit);
  decode(e, SMA_CHECKSTOP, 0, 0x05, 1);  // cause and effect CHECKSTOP
  EXPECT_EQ(e.getAttnType(), CHECKSTOP);
  EXPECT_EQ(e.analyzeError(), 0);
  std::vector<unsigned> chips;
  db.getSMAchips(orvtest::adapterLoc(cec.frame, cec.cage, 0), chips);
  ASSERT_FALSE(chips.empty());
  std::string log = logText();
  std::size_t at = 0;
  for (unsigned c : chips) {
    EXPECT_EQ(status(c, 0), ERROR_DISABLED) << c;
    EXPECT_EQ(status(c, 1), ERROR_DISABLED) << c;
    if (neighbourStatus(c, 0) != UNKNOWN_DEVICE) {
      EXPECT_EQ(neighbourStatus(c, 0), ERROR_DISABLED) << c;
    }
    // In the database's order.
    const std::size_t next = log.find("updateDeviceDB: Location ID: nwk", at);
    ASSERT_NE(next, std::string::npos);
    EXPECT_NE(log.find(" chip " + std::to_string(c) + " port 0", next), std::string::npos);
    // The next search starts past this match, so each chip needs a later log line of its own; this
    // is what ties the log to the order of getSMAchips.
    at = next + 1;
  }
  EXPECT_EQ(peer->requests(), 0) << "a checkstop writes no register";
  // One entry covers the whole CEC, however many adapters were marked.
  EXPECT_EQ(entries().size(), 1u);
}

// ---- follow-ups ----

TEST_F(AdapterAnalysis, FollowUpsReadTheirRegistersAndFillTheirNotices) {
  const unsigned chip = cabledChip();
  {  // the parity index from bits 63-54, the table from the signature
    struct P {
      std::uint32_t sig;
      std::uint64_t reg;
      std::uint32_t index, table;
    };
    // The index is the top ten bits moved down: 1 << 54 gives 1 and all ones give 1023. The
    // signatures 0x600024 and 0x600027 give tables 0 and 3.
    for (const P& p : {P{0x600024, 1ull << 54, 1, 0}, P{0x600027, ~0ull, 1023, 3}}) {
      fresh();
      peer->set(chip, 0x28830, p.reg);
      AdapterError e(*unit);
      decode(e, 2, p.sig, 0, chip);
      // The follow-up is called directly, so the notice seen below cannot come from another step
      // of analyzeError.
      EXPECT_EQ(e.processRoutingError(), 0);
      auto got = notices(ROUTE_MSGQ);
      ASSERT_EQ(got.size(), 1u);
      auto* n = dynamic_cast<Orv_MSG*>(got[0].get());
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->hw.msgtype, QV_SMAROUTEPARITYERR);
      EXPECT_EQ(n->index, p.index);
      EXPECT_EQ(n->table, p.table);
      EXPECT_FALSE(n->err_enable);
    }
  }
  {  // the TOD master receive error: both role registers in one request
    fresh();
    // Only the second role register has its top bit set, the first stays 0, and this combination
    // must be reported as a TOD backup.
    peer->set(chip, 0x21010, 1ull << 63);
    AdapterError e(*unit);
    decode(e, 2, 0x600010, 0, chip);
    lnk_id_t at = e.getLocation();
    // The notice has to carry the port of the location passed in, so that location is changed here
    // and the port is checked at the end.
    at.port = 1;
    EXPECT_EQ(e.processMSSlistChange(at), 0);
    const auto acc = peer->take();
    ASSERT_EQ(acc.size(), 2u);
    EXPECT_EQ(acc[0].addr, 0x21000u);
    EXPECT_EQ(acc[1].addr, 0x21010u);
    EXPECT_EQ(peer->requests(), 1);
    EXPECT_NE(logText().find("processMSSlistChange: Chip " + std::to_string(chip) + " is a TOD backup.\n"),
              std::string::npos);
    auto got = notices(INIT_MSGQ);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(dynamic_cast<Orv_MSG&>(*got[0]).port, 1u);
  }
  {  // the oscillator's event id, set and clear
    for (bool set : {true, false}) {
      fresh();
      peer->set(chip, 0x21030, set ? 1ull << 39 : 0);
      AdapterError e(*unit);
      decode(e, 2, 0x600011, 0, chip);
      EXPECT_EQ(e.analyzeError(), 0);
      const auto got = entries();
      ASSERT_EQ(got.size(), 1u);
      // With bit 39 set the entry keeps 0x6011; with the bit clear the event id is replaced by
      // 0x60e0.
      EXPECT_EQ(got[0].eventId, set ? 0x6011u : 0x60e0u);
    }
  }
  {  // a port already disabled gets no link-down notice; one at 19 does
    for (status_t s : {ERROR_DISABLED, ERROR_THRESHOLD_REACHED}) {
      fresh();
      loc_id_t l = orvtest::adapterLoc(cec.frame, cec.cage, chip);
      db.setStatus(l, 0, s);
      AdapterError e(*unit);
      decode(e, 2, 0xD00007, 0, chip);
      // The return value is 0 in both cases, so only the number of notices tells them apart.
      EXPECT_EQ(e.processRoutingError(), 0);
      EXPECT_EQ(notices(ROUTE_MSGQ).size(), s == ERROR_DISABLED ? 0u : 1u);
    }
  }
  {  // the microprocessor's availability bit
    fresh();
    peer->set(chip, 0x6050, 1ull << 60);
    AdapterError e(*unit);
    decode(e, 2, 0xD00004, 0, chip);
    // Starts at -1 so that the 0 checked below proves the call has set it.
    int rc = -1;
    EXPECT_TRUE(e.isMPAvail(rc));
    EXPECT_EQ(rc, 0);
    // The same error object is asked again after the register changed, so the answer must come
    // from a new read and not from a kept value.
    peer->set(chip, 0x6050, 0);
    EXPECT_FALSE(e.isMPAvail(rc));
  }
}

TEST_F(AdapterAnalysis, ABackupReadsNothingPostsNoRouteNoticeAndKeepsTheRowsEventId) {
  ORV_Glob::setSNM(false);
  const unsigned chip = cabledChip();
  // On a master this clear register would turn the event id into 0x60e0. Seeing 0x6011 at the end
  // shows that a backup does not consult it.
  peer->set(chip, 0x21030, 0);
  AdapterError osc(*unit);
  decode(osc, 2, 0x600011, 0, chip);
  EXPECT_EQ(osc.analyzeError(), 0);
  AdapterError parity(*unit);
  decode(parity, 2, 0x600024, 0, chip);
  EXPECT_EQ(parity.analyzeError(), 0);
  AdapterError tod(*unit);
  decode(tod, 2, 0x600010, 0, chip);
  EXPECT_EQ(tod.analyzeError(), 0);
  // Covers all three analyses above: a backup sends neither the follow-up reads nor the register
  // write a master makes.
  EXPECT_EQ(peer->requests(), 0);
  EXPECT_TRUE(notices(ROUTE_MSGQ).empty());
  EXPECT_EQ(notices(INIT_MSGQ).size(), 1u) << "the time-of-day notice goes out on every console";
  ASSERT_GE(entries().size(), 1u);
  EXPECT_EQ(entries()[0].eventId, 0x6011u);
}

// ---- device marking ----

TEST_F(AdapterAnalysis, MarkingWithoutANeighbourAndOfAPortAlreadyDisabled) {
  const unsigned chip = cabledChip();
  loc_id_t l = orvtest::adapterLoc(cec.frame, cec.cage, chip);
  {
    AdapterError e(*unit);
    decode(e, 2, 0xD00007, 0, chip);  // LINK_DOWN: the neighbour too
    loc_id_t none;
    // An empty location removes the cabling of port 1. The port itself must still be marked, with
    // only a log line about the missing neighbour.
    db.setNeighbor(l, 1, none, 0);
    lnk_id_t port1{l, 1};
    e.updateDeviceDB(port1);
    EXPECT_EQ(status(chip, 1), ERROR_DISABLED);
    EXPECT_NE(logText().find("updateDeviceDB: Neighbor info not available.\n"), std::string::npos);
  }
  {
    AdapterError e(*unit);
    decode(e, 2, 0xD00004, 0x0F, chip);  // HARDWARE: the link end only
    // Set straight in the database, which leaves the neighbour as it was; the call below must then
    // return 0 and change neither end.
    db.setStatus(l, 0, ERROR_DISABLED);
    const status_t nbr = neighbourStatus(chip, 0);
    EXPECT_EQ(e.updateDeviceDB(lnk_id_t{l, 0}), 0);
    EXPECT_NE(logText().find("updateDeviceDB: Device already disabled.\n"), std::string::npos);
    EXPECT_EQ(neighbourStatus(chip, 0), nbr);
  }
}

// ---- data blocks ----

TEST_F(AdapterAnalysis, ThePrimaryBlockListsTheNeighboursOfTheChipPair) {
  // Builds the text expected for one chip: the extended reference code of whatever is cabled to
  // its port 0, in at least eight hex digits.
  auto itemOf = [&](const AdapterError& e, unsigned c, ELA::deviceType kind) {
    loc_id_t l = orvtest::adapterLoc(cec.frame, cec.cage, c), n;
    unsigned p = 0;
    db.getNeighbor(l, 0, n, p);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08llx",
                  static_cast<unsigned long long>(Error::getLongExtRefCode(e.getExtRefCodeLoc(lnk_id_t{n, p}, kind))));
    return std::string(buf);
  };
  // The generated CECs hold adapters 0 and 1, each cabled to a switch.
  AdapterError one(*unit);
  decode(one, 2, 0x200017, 0x0E, 1);  // ALL_CHIP_LINKS, RISERCARD
  ASSERT_EQ(one.getEndPointRefCode(), AdapterError::ALL_CHIP_LINKS);
  ASSERT_EQ(one.getRiserRefCode(), AdapterError::RISERCARD);
  // Chip 0 comes first although the error is on chip 1: the list follows chip order, not the
  // failing chip.
  const std::string pair = itemOf(one, 0, ELA::SWITCH) + "," + itemOf(one, 1, ELA::SWITCH);
  const std::string risers = itemOf(one, 0, ELA::RISER) + "," + itemOf(one, 1, ELA::RISER);
  // If the two items were equal, the comparisons below could not detect a wrong order.
  EXPECT_NE(itemOf(one, 0, ELA::SWITCH), itemOf(one, 1, ELA::SWITCH));
  EXPECT_EQ(one.getPrimaryDataBlock(),
            "refcodeExt_endptDevs=" + pair + "\nrefcodeExt_riserDevs=" + risers + "\nserviceClass=S\nsnapQVList=N/A");
  EXPECT_EQ(one.getRefcodeEndpts(), pair);
  EXPECT_EQ(one.getRefcodeRisers(), risers);
  AdapterError zero(*unit);
  decode(zero, 2, 0x200017, 0x0E, 0);
  // Called for its side effect: building the block fills the two lists that the getters return.
  zero.getPrimaryDataBlock();
  EXPECT_EQ(zero.getRefcodeEndpts(), pair) << "chip 0 names the same pair";

  // Chip 5 and chip 4 both name chips 4 and 5 (absent here: empty lists).
  for (unsigned c : {5u, 4u}) {
    // The log grows across both passes, so the search is limited to what this pass adds; otherwise
    // chip 4 would match the lines of chip 5.
    const std::size_t from = logText().size();
    AdapterError e(*unit);
    decode(e, 2, 0x200017, 0x0E, c);
    e.getPrimaryDataBlock();
    const std::string log = logText().substr(from);
    const std::size_t four = log.find(" chip 4 port 0 is connected to");
    const std::size_t five = log.find(" chip 5 port 0 is connected to");
    EXPECT_NE(four, std::string::npos) << c;
    EXPECT_NE(five, std::string::npos) << c;
    EXPECT_LT(four, five) << c;
    EXPECT_TRUE(e.getRefcodeEndpts().empty()) << c;
  }

  // Chip 0 without a neighbour: one item, no comma, in both lists.
  loc_id_t c0 = orvtest::adapterLoc(cec.frame, cec.cage, 0), none;
  const std::string keptSwitch = itemOf(one, 1, ELA::SWITCH), keptRiser = itemOf(one, 1, ELA::RISER);
  db.setNeighbor(c0, 0, none, 0);
  // The same object builds its block a second time, so this also shows that the lists are replaced
  // and not appended to.
  one.getPrimaryDataBlock();
  EXPECT_EQ(one.getRefcodeEndpts(), keptSwitch);
  EXPECT_EQ(one.getRefcodeRisers(), keptRiser);

  // Alerts other than 2: no service class.
  AdapterError cecLevel(*unit);
  decode(cecLevel, CEC_RECOVERED, 0, 0, 1);
  EXPECT_NE(cecLevel.getPrimaryDataBlock().find("\nserviceClass=N/A\nsnapQVList=N/A"), std::string::npos);
}

TEST_F(AdapterAnalysis, TheSecondaryBlockHasItsElevenLines) {
  struct Case {
    std::uint8_t alert;
    status_t st;
    const char* chipLine;
    const char* prdLine;
    const char* statusLine;
  };
  // Alert 2 uses the labels with a chip id, the other three those with implicated SMAs. A status
  // of 12 is expected as a bare number, ERROR_DISABLED by its name.
  const Case cases[] = {
      {2, ERROR_DISABLED, "Chip ID: 0000000073", "PRD Chip ID: 0000000000", "Device DB status: ERROR_DISABLED"},
      {16, static_cast<status_t>(12), "SMAs Implicated: 0000000073", "Internal PRD Error Signature: 0000000000",
       "Device DB status: 12"},
      {17, ERROR_DISABLED, "SMAs Implicated: 0000000073", "Internal PRD Error Signature: 0000000000",
       "Device DB status: ERROR_DISABLED"},
      {18, static_cast<status_t>(12), "SMAs Implicated: 0000000073", "Internal PRD Error Signature: 0000000000",
       "Device DB status: 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.alert));
    AdapterError e(*unit);
    decode(e, c.alert, c.alert == 2 ? 0xD00004 : 0, c.alert == 2 ? 0x0F : 0, 1);
    loc_id_t l = e.getLocation().loc_id;
    // Planted at the error's own chip and port, since that is the status the last line of the
    // block must show.
    db.setStatus(l, e.getLocation().port, c.st);
    e.setErrorHot(true);
    std::vector<std::string> lines;
    std::istringstream in(e.getSecondaryDataBlock());
    for (std::string s; std::getline(in, s);) lines.push_back(s);
    ASSERT_EQ(lines.size(), 10u) << "hot, not at the logging threshold";
    EXPECT_EQ(lines[0], "Error Name: " + e.getName());
    // rfind with position 0 tests for a prefix; the rest of this line is left unchecked.
    EXPECT_EQ(lines[1].rfind("LEM: ", 0), 0u);
    EXPECT_EQ(lines[2], "TOD: 0102030405060708");
    EXPECT_EQ(lines[3], c.alert == 2 ? "CSP Event Info: 000f" : "CSP Event Info: 0000");
    EXPECT_EQ(lines[4], c.chipLine);
    EXPECT_EQ(lines[5], c.prdLine);
    EXPECT_EQ(lines[6].rfind("PRD-ORV Signature: ", 0), 0u);
    EXPECT_EQ(lines[7], "Hot Error Threshold reached.");
    EXPECT_EQ(lines[8], "Policy: " + e.getPolicyString());
    EXPECT_EQ(lines[9], c.statusLine);
  }
}

// ---- the logging window ----

TEST_F(AdapterAnalysis, TheLoggingWindowDecidesTheEntries) {
  const unsigned chip = cabledChip();
  {  // threshold 1: every call of the window writes one entry, no effect entry
    AdapterError e(*unit);
    decode(e, 2, 0xD00004, 0x0F, chip);
    e.logError();
    e.logError();
    const auto got = entries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].eventId, 0xd004u);
    EXPECT_EQ(got[0].flags, 0x100u);
    EXPECT_EQ(got[0].logType, 64u);
    // The reference code and both blocks are computed again after logging, so the comparison also
    // relies on them giving the same text each time.
    EXPECT_EQ(got[0].erc, e.getLongExtRefCode());
    EXPECT_EQ(got[0].data, e.getPrimaryDataBlock());
    ASSERT_EQ(got[0].sections.size(), 1u);
    EXPECT_EQ(got[0].sections[0].number, 0x11);
    EXPECT_EQ(got[0].sections[0].bytes, e.getSecondaryDataBlock());
  }
  {  // NOISE with threshold 3: nothing, nothing, then the entry
    std::remove(qel::eventLogPath().c_str());
    AdapterError e(*unit);
    decode(e, 2, 0xD00001, 0, chip);
    e.setLogThreshold(3);
    // Of the three calls only the last may write: the log count has to reach the threshold of 3
    // first.
    e.logError();
    e.setCount(2);
    e.logError();
    EXPECT_TRUE(entries().empty());
    e.logError();
    ASSERT_EQ(entries().size(), 1u);
  }
  {  // the hardware and software tests
    struct T {
      policy pol;
      std::uint32_t id;
      attnType attn;
      unsigned flags;
    };
    // Only the first row keeps flag 0x100. It differs from the second in policy alone and from the
    // fourth in event id alone, so each of the two is enough to clear the flag.
    for (const T& t : {T{SOFTWARE, 0xBB6000FF, RECOVERABLE, 0x100}, T{HARDWARE, 0xBB6000FF, RECOVERABLE, 0},
                       T{HARDWARE, 0xBB600030, RECOVERABLE, 0}, T{SOFTWARE, 0xBB600030, RECOVERABLE, 0},
                       T{HARDWARE, 0xBB40D004, ATTN, 0}, T{LINK_DOWN, 0xBB40D02A, RECOVERABLE, 0}}) {
      std::remove(qel::eventLogPath().c_str());
      AdapterError e(*unit);
      decode(e, 2, 0xD00004, 0x0F, chip);
      // The setters must come after the decoding, which fills in the same fields from the alert.
      e.setPolicy(t.pol);
      e.setEventID(t.id);
      e.setAttnType(t.attn);
      e.logError();
      const auto got = entries();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].flags, t.flags) << t.id;
    }
  }
  {  // a first NOISE error: only the effect entry, without blocks
    std::remove(qel::eventLogPath().c_str());
    AdapterError e(*unit);
    decode(e, 3, 0xD00001, 0, chip);
    e.setLogThreshold(3);
    e.setCauseAttn(RECOVERABLE);
    // A cause of RECOVERABLE with an effect of CHECKSTOP asks for the effect entry, which is
    // written although the error itself is still below its threshold.
    e.setEffectAttn(CHECKSTOP);
    e.logError();
    const auto got = entries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].eventId, 0x0010u);
    EXPECT_EQ(got[0].flags, 0x100u);
    EXPECT_TRUE(got[0].data.empty());
    ASSERT_EQ(got[0].sections.size(), 1u);
    EXPECT_EQ(got[0].sections[0].number, 0x11);
    // The section is present in the effect entry but holds no bytes.
    EXPECT_TRUE(got[0].sections[0].bytes.empty());
  }
  {  // an expired window with count 2 and log count 5 starts again at 1
    std::remove(qel::eventLogPath().c_str());
    AdapterError e(*unit);
    decode(e, 2, 0xD00001, 0, chip);
    e.setLogThreshold(3);
    e.setCount(2);
    e.setLogCount(5);
    e.setTimeLogIntervalExpires(1);
    e.logError();
    // The kept count of 5 was already past the threshold of 3; starting again at 1 puts it below,
    // so this call writes nothing.
    EXPECT_EQ(e.getLogCount(), 1u);
    EXPECT_TRUE(entries().empty());
  }
}

// ---- a CEC's link disable and re-enable ----

TEST_F(AdapterAnalysis, ACecDisableMasksEveryAdapterAndTheReenablePutsBackExactlyWhatItSaved) {
  for (bool master : {true, false}) {
    SCOPED_TRACE(master ? "master" : "backup");
    fresh();
    ORV_Glob::setSNM(master);
    WorkArea wa(*unit);
    AdapterError e(*unit);
    decode(e, 2, 0x100000, 0, 1);  // its bit lives in 0x9F060
    ASSERT_GE(wa.addError(e), 0);
    // Two different patterns, so a value saved for one adapter and put back on the other would be
    // noticed.
    const std::uint64_t old[2] = {0x0123456789abcdefull, 0x00ff00ff00ff00ffull};
    status_t before[2][2];
    for (unsigned c = 0; c < 2; ++c) {
      peer->set(c, 0x2F060, old[c]);
      before[c][0] = status(c, 0);
      before[c][1] = neighbourStatus(c, 0);
    }
    // Drops whatever has been accessed so far, so the next take() shows the disable alone.
    peer->take();
    WorkArea::DisableOutcome outcome{};
    ASSERT_EQ(wa.disableLink(0, e, outcome), 0);
    EXPECT_EQ(outcome, WorkArea::DisableOutcome::Disabled);
    EXPECT_EQ(e.getLocation().loc_id.chip(), 1u) << "the error's location is put back";
    const auto acc = peer->take();
    if (master) {
      ASSERT_EQ(acc.size(), 4u);
      // The accesses come in pairs per adapter: first the read that saves the old value, then the
      // write that masks. Entries 0 and 1 belong to chip 0, entries 2 and 3 to chip 1.
      for (unsigned c = 0; c < 2; ++c) {
        EXPECT_EQ(acc[2 * c].chip, c);
        EXPECT_EQ(acc[2 * c].cmd, 0u);
        EXPECT_EQ(acc[2 * c].addr, 0x2F060u);
        EXPECT_EQ(acc[2 * c + 1].cmd, 2u);
        // The write goes to the OR port, 0x2F060 + 0x7C0 = 0x2F820, not to the register that was
        // read.
        EXPECT_EQ(acc[2 * c + 1].addr, 0x2F820u);
        // The mask sets all bits except 56 and 24, which keep their old state. The first pattern
        // has both set and ends as all ones; the second has both clear and ends as the mask
        // itself.
        EXPECT_EQ(acc[2 * c + 1].data, old[c] | 0xFEFFFFFFFEFFFFFFull);
        EXPECT_EQ(peer->get(c, 0x2F060), old[c] | 0xFEFFFFFFFEFFFFFFull);
      }
    } else {
      EXPECT_TRUE(acc.empty()) << "a backup sets statuses only";
    }
    for (unsigned c = 0; c < 2; ++c) {
      EXPECT_EQ(status(c, 0), ERROR_THRESHOLD_REACHED) << c;
      EXPECT_EQ(neighbourStatus(c, 0), ERROR_THRESHOLD_REACHED) << c;
    }
    ASSERT_EQ(wa.disabledLinkCount(), 1u);
    wa.disabledLink(0).setFloodInterval(1);  // its minute is over
    // A backup puts the statuses back and leaves the registers to the
    // master: no re-enable of its own.
    EXPECT_EQ(wa.reenableLink(), master ? 1 : 0);
    EXPECT_EQ(wa.disabledLinkCount(), 0u);
    const auto back = peer->take();
    // One write per adapter and no read, because the values saved at the disable are used.
    EXPECT_EQ(back.size(), master ? 2u : 0u);
    for (unsigned c = 0; c < 2; ++c) {
      // The exact old value must return, so bits set by the mask are cleared again and bits set
      // before stay. On a backup the register was never touched.
      EXPECT_EQ(peer->get(c, 0x2F060), old[c]) << c;
      EXPECT_EQ(status(c, 0), before[c][0]) << c;
      EXPECT_EQ(neighbourStatus(c, 0), before[c][1]) << c;
    }
    // The saved registers and statuses must be gone after the re-enable, so a later disable starts
    // with nothing left from this one.
    EXPECT_TRUE(wa.list(0).enableAdptrRegs.empty());
    EXPECT_TRUE(wa.list(0).portStatus.empty());
  }
  ORV_Glob::setSNM(true);
}

}  // namespace
