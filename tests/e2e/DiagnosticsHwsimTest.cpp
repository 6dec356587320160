// The link diagnostics through the whole chain: quorrin asks the daemon,
// the external interface passes the request to the diagnostics task, which
// tests the link over hwsim's switch boards and service processors and
// answers. The cluster is generated: one plane of four NSBs and their two
// ISBs, eight CECs, brought up to OPERATIONAL. Link verify: every scenario
// ends with the link's statuses as before and the diagnostic registers
// cleared. Wrap tests: start, tests with the plug in, cancel, and the chip
// left exactly as it was. Line continuity: the pattern run between two
// switch chips and the adapter's own test, both ends left as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClusterScenario.h"
#include "QuorrinRun.h"
#include "SennadProcess.h"
#include "TestSupport.h"

namespace {

using orvtest::Child;
using orvtest::HwsimControl;
using orvtest::TempRoot;
using orvtest::OrvdProcess;
using ::testing::HasSubstr;

using orvtest::kCommLog;
using orvtest::kEventLog;
using orvtest::kInitLog;
using orvtest::kRouteLog;

// One JTAG request of the record: its board, chips, and registers (with the
// values of a write).
struct Jtag {
  unsigned frame = 0, cage = 0;
  std::uint8_t chipmask = 0;
  bool write = false;
  std::vector<std::uint32_t> addrs, values;
};

std::vector<Jtag> jtagRequests(const std::vector<HwsimControl::Frame>& record, std::uint32_t ip) {
  std::vector<Jtag> out;
  for (const HwsimControl::Frame& f : record) {
    if (f.ip() != ip || (f.msgtype() != 65 && f.msgtype() != 66)) continue;
    const std::vector<std::uint8_t> p = f.payload();
    if (p.size() < 15) continue;
    Jtag j;
    j.frame = f.frame();
    j.cage = f.cage();
    j.chipmask = p[8];
    j.write = f.msgtype() == 66;
    const unsigned n = p[10];
    for (unsigned i = 0; i < n && 15 + 2 * i + 1 < p.size(); ++i)
      j.addrs.push_back(static_cast<std::uint32_t>(p[15 + 2 * i] << 8 | p[16 + 2 * i]));
    if (j.write)
      for (unsigned i = 0; i < n; ++i) {
        const std::size_t at = 15 + 2 * n + 4 * i;
        if (at + 3 >= p.size()) break;
        j.values.push_back(static_cast<std::uint32_t>(p[at]) << 24 | static_cast<std::uint32_t>(p[at + 1]) << 16 |
                           static_cast<std::uint32_t>(p[at + 2]) << 8 | p[at + 3]);
      }
    out.push_back(j);
  }
  return out;
}

// The values written to `addr` on chip `chip` of board frame-cage, in order.
std::vector<std::uint32_t> writesOf(const std::vector<Jtag>& js, unsigned frame, unsigned cage, unsigned chip,
                                    std::uint32_t addr) {
  std::vector<std::uint32_t> out;
  for (const Jtag& j : js)
    if (j.write && j.frame == frame && j.cage == cage && (j.chipmask & (1u << chip)))
      for (std::size_t i = 0; i < j.addrs.size() && i < j.values.size(); ++i)
        if (j.addrs[i] == addr) out.push_back(j.values[i]);
  return out;
}

bool readsRegister(const std::vector<Jtag>& js, std::uint32_t addr) {
  for (const Jtag& j : js)
    if (!j.write)
      for (std::uint32_t a : j.addrs)
        if (a == addr) return true;
  return false;
}

class DiagLinkVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    cluster.startHwsim();
    // The collector that writes the diagnostics' trace lines to a file. The
    // daemon's requests live as long as the harness gives them: a loaded
    // machine overruns a shorter life, and a lost reply is still answered
    // well inside the client's minute.
    collector = std::make_unique<orvtest::SennadProcess>(root);
    orvd = &cluster.startMaster({.tracePort = collector->port()});
    extPort = orvd->extPort();
    ASSERT_TRUE(cluster.waitOperational(*orvd)) << orvd->log(kInitLog);
    // The route task has written every board's MLT registers (0x92) and is
    // done with the adapters of every CEC that asked for routes, so it
    // writes no register a scenario presets. A CEC that booted before the
    // check of its adapters asks for none, and a table write timed out on
    // a loaded machine ends its CEC's download with an error; the route
    // task's last tally counts every CEC that asked and no download active.
    ASSERT_TRUE(orvd->waitForLog(kRouteLog, "downloadMLT done.", 6)) << orvd->log(kRouteLog);
    orvtest::LogCounter checked(root.path("/var/qel/log/" + std::string(kInitLog)), "CSPInit::SmaNeedRoutes: f"),
        asked(root.path("/var/qel/log/" + std::string(kInitLog)), " SMAs need routes\n");
    ASSERT_TRUE(orvtest::waitUntil(
        [&] {
          if (checked.count() < static_cast<int>(cluster.cecs().size())) return false;
          if (asked.count() == 0) return true;
          const std::string route = orvd->log(kRouteLog);
          const std::string tally = "SMA download tally for " + std::to_string(asked.count()) + " SMANeedsRoutes";
          const auto last = route.rfind("SMA download tally for ");
          return last != std::string::npos && route.compare(last, tally.size(), tally) == 0 &&
                 route.find("activeDownload: FALSE", last) != std::string::npos;
        },
        std::chrono::seconds(90)))
        << orvd->log(kRouteLog);
    ip = myIp();
    // The tested link's two ends, up and in the table as the bring-up left them.
    ASSERT_TRUE(orvtest::waitUntil(
        [&] {
          initial = ends();
          return orvtest::countOf(initial, "\n") == 2 && endStatus(initial, 0) == kInitialized &&
                 endStatus(initial, 1) == kInitialized;
        },
        std::chrono::seconds(90)))
        << initial;
    // The collector has written out the bring-up's burst of trace lines,
    // so that it has room for the scenario's own.
    ASSERT_TRUE(collector->drained()) << collector->err();
  }

  // Whether the daemon traced `text`: the collector writes a line a moment
  // after the daemon sends it.
  bool traced(const std::string& text) const { return collector->waitForTrace(text); }
  // A client's environment: it waits a minute for its answer (its
  // deadline at time scale 1). A test answered after the client gave up
  // would be sent again and run twice, a fault of the first run missing
  // from the second; a loaded machine takes seconds over some tests.
  std::map<std::string, std::string> clientEnv() const {
    return orvtest::quorrinEnv(root.dir(), extPort, orvtest::freePort(), "1");
  }
  // What a client ended with: waited for past its own deadline.
  static orvtest::QuorrinOutcome outcome(Child& client) {
    return orvtest::outcomeOf(client, std::chrono::minutes(2));
  }
  orvtest::QuorrinOutcome quorrin(const std::vector<std::string>& args) {
    Child child(orvtest::quorrinArgs(args), clientEnv());
    return outcome(child);
  }
  // The link table lines of the tested link's two ends (NSB 1-1 chip 2
  // port 1 and ISB 1-6 chip 4 port 2).
  std::string ends() {
    std::string out;
    for (const std::string& l : lines(quorrin({"dump", "-l"}).out))
      if (l.rfind("1 1 2 1 ", 0) == 0 || l.rfind("1 6 4 2 ", 0) == 0) out += l + "\n";
    return out;
  }
  // Field `field` of line `which` (0: the near end, 1: the far end) of
  // ends(); -1 when there is no such line.
  static int fieldOf(const std::string& twoEnds, int which, int field) {
    const std::vector<std::string> l = lines(twoEnds);
    if (which >= static_cast<int>(l.size())) return -1;
    std::vector<std::string> w;
    std::istringstream in(l[static_cast<std::size_t>(which)]);
    for (std::string word; in >> word;) w.push_back(word);
    return field < static_cast<int>(w.size()) ? std::atoi(w[static_cast<std::size_t>(field)].c_str()) : -1;
  }
  static int endRiser(const std::string& twoEnds, int which) { return fieldOf(twoEnds, which, 4); }
  static int endStatus(const std::string& twoEnds, int which) { return fieldOf(twoEnds, which, 9); }
  static constexpr int kInitialized = 7, kUnknown = 1;  // link end statuses
  // Waits until the two ends' lines satisfy `done`, the daemon having
  // taken in a change the test made to the hardware, and returns them.
  std::string endsOnce(const std::function<bool(const std::string&)>& done) {
    std::string now;
    EXPECT_TRUE(orvtest::waitUntil([&] { return done(now = ends()); }, std::chrono::seconds(90))) << now;
    return now;
  }
  // Waits until the two ends are back as the bring-up left them.
  void endsAsBroughtUp() {
    endsOnce([&](const std::string& e) { return e == initial; });
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      out.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
  // Link verify of frame 1 cage 1 chip `chip` port `port`.
  orvtest::QuorrinOutcome verify(int chip, int port, int test = 0) {
    before = ends();
    return quorrin(diagArgs(chip, port, test));
  }
  static std::vector<std::string> diagArgs(int chip, int port, int test = 0) {
    return {"diag", "-t", std::to_string(test), "-f", "1", "-c", "1", "-h", std::to_string(chip), "-p",
            std::to_string(port)};
  }
  // A client left running while the test goes on, for tests that the
  // hardware answers late.
  std::unique_ptr<Child> patientClient(int chip, int port) {
    return std::make_unique<Child>(orvtest::quorrinArgs(diagArgs(chip, port)), clientEnv());
  }
  HwsimControl& ctl() { return cluster.ctl(); }
  // The requests of the diagnostics since the record was cleared: those
  // addressed back to their queue, 4. The daemon's other tasks read and
  // write the hardware meanwhile (the bring-up's handling of a link coming
  // up, the route task's MLT writes after a link change).
  std::vector<HwsimControl::Frame> diagRequests() { return ctl().requests({.id = 4, .ip = ip}); }
  std::vector<Jtag> diagJtag() { return jtagRequests(diagRequests(), ip); }
  std::uint32_t myIp() {
    auto list = ctl().registrationList();
    return list.empty() ? 0 : 0x7f000001u;
  }
  // The daemon left nothing changed on the link's two ends.
  void expectRestored() {
    EXPECT_EQ(ctl().chipRegister(1, 1, 2, 0x30), 0u);
    EXPECT_EQ(ctl().chipRegister(1, 6, 4, 0x30), 0u);
    EXPECT_EQ(ends(), before);
  }

  orvtest::ClusterScenario cluster{{.boards = 4, .cecs = 8, .planes = 1}, {.file = "/diag.cluster"}};
  const TempRoot& root = cluster.root();
  int extPort = 0;
  std::unique_ptr<orvtest::SennadProcess> collector;
  OrvdProcess* orvd = nullptr;
  std::string initial;  // the two ends' lines as the bring-up left them
  std::string before;   // the two ends' lines before the last test
  std::uint32_t ip = 0;
};

// NSB 1-1 chip 2 port 1 is cabled to ISB 1-6 chip 4 port 2.

TEST_F(DiagLinkVerify, ACabledLinkPassesAndIsLeftAsItWas) {
  ctl().clearRecord();
  orvtest::QuorrinOutcome o = verify(2, 1);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "0");
  const auto js = diagJtag();
  EXPECT_EQ(writesOf(js, 1, 1, 2, 0x30), (std::vector<std::uint32_t>{0x80400000u, 0}));
  EXPECT_EQ(writesOf(js, 1, 6, 4, 0x30), (std::vector<std::uint32_t>{0x80200000u, 0}));
  expectRestored();
  EXPECT_TRUE(traced("setDiagState: Waiting for response to jtag write."));
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("SystemEvent 4111 LinkVerStart 0 0 1 1 2 1\n"));
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("SystemEvent 4112 LinkVerifEnd 0 0 1 1 2 1 0\n"));
  EXPECT_EQ(orvtest::countOf(orvd->log(kEventLog), "Microcode "), 0);
}

TEST_F(DiagLinkVerify, TheFarChipsBadSelfTestFailsWithOneEntryForTheFarEnd) {
  ctl().setChipRegister(1, 6, 4, 0x36, 0);
  orvtest::QuorrinOutcome o = verify(2, 1);
  EXPECT_EQ(o.out, "22");
  EXPECT_EQ(orvtest::countOf(orvd->log(kEventLog), "Microcode "), 1);
  // Frame 1, cage 6, switch cage, riser, card 14 (slot 15), chip 4, port 2;
  // the block carries the far chip's bad signature (record 0x36 = 0).
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("Microcode 2 61699 flags=0x100 erc=0x0000000010604e42 \"Self Test   \""));
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("3100000000" "3600000000" "0b"));
  ctl().setChipRegister(1, 6, 4, 0x36, 0xd1c4f2ef);
  expectRestored();
}

TEST_F(DiagLinkVerify, EachFailedCheckGivesItsCode) {
  // What the daemon makes of a fault and its mend in the link table: a
  // riser's asyncs mark its ports, a cable put back brings the link up
  // again; register writes and refused requests leave the table as it is.
  enum class Table { Same, Riser, Cable };
  struct Case {
    const char* what;
    std::string fault, mend;
    const char* rc;
    const char* entry;  // the entry's event id and label, or null
    Table table = Table::Same;
  };
  // Chip 2 ports 0-1 sit in riser slot 14 (hwsim's riser position 13).
  const Case cases[] = {
      {"riser pulled", "riser 1 1 13 0", "riser 1 1 13 0x80", "21", "61698 flags=0x100 erc=0x0000000010104d21 \"Link Verify\"", Table::Riser},
      {"cable pulled", "uncable sw:1:1:2:1", "cable sw:1:1:2:1 sw:1:6:4:2", "24", "61699 flags=0x100 erc=0x0000000010104d21 \"Link Verify\"", Table::Cable},
      {"link enable off", "reg 1 1 2 0x1f 0xffffbf00", "reg 1 1 2 0x1f 0xffffff00", "27", "61699 flags=0x100 erc=0x0000000010104d21 \"Link Verify\""},
      // The riser inventory answered with a DCA error in its status0 byte
      // (and so its three re-sends).
      {"riser query refused", "fault status 4 type=64 byte=13 value=0x5a", "fault clear", "21", "61698 flags=0x100 erc=0x0000000010104d21 \"Link Verify\""},
  };
  const int riser = endRiser(initial, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctl().command(c.fault);
    // The test starts from the table as the daemon has it after the fault:
    // a pulled riser's ports riserless and of unknown status.
    if (c.table == Table::Riser)
      endsOnce([](const std::string& e) { return endRiser(e, 0) == 0 && endStatus(e, 0) == kUnknown; });
    const int entries = orvtest::countOf(orvd->log(kEventLog), "Microcode ");
    orvtest::QuorrinOutcome o = verify(2, 1);
    EXPECT_EQ(o.out, c.rc);
    EXPECT_EQ(orvtest::countOf(orvd->log(kEventLog), "Microcode "), entries + 1);
    EXPECT_THAT(orvd->log(kEventLog), HasSubstr(c.entry));
    expectRestored();
    ctl().command(c.mend);
    // The riser back in its slot (its ports' status stays unknown until a
    // link event); the link up again as the bring-up left it.
    if (c.table == Table::Riser) endsOnce([&](const std::string& e) { return endRiser(e, 0) == riser; });
    if (c.table == Table::Cable) endsAsBroughtUp();
  }
  EXPECT_TRUE(traced("Error (5a 00 00 ) in msg from frame 1, cage 1"));
}

// A write whose request comes back failed fails the test: here the third
// write of R_DIAGSTAT, the near end's mark taken off again, answered with
// a DCA error, with the hardware server's error, or lost, each time it is
// sent. The mark stays on the chip and the answer says so.
TEST_F(DiagLinkVerify, AFailedWriteInTheCleanupFailsTheTest) {
  // Each kind for the write and its three re-sends.
  for (const char* fault : {"status 4 type=66 addr=0x30 after=2", "error 4 type=66 addr=0x30 after=2",
                            "drop 4 type=66 addr=0x30 after=2"}) {
    SCOPED_TRACE(fault);
    ctl().fault(fault);
    before = ends();
    // The client waits out the lost write's four sends.
    Child client(orvtest::quorrinArgs(diagArgs(2, 1)), clientEnv());
    orvtest::QuorrinOutcome o = outcome(client);
    EXPECT_EQ(o.out, "19") << o.err;
    EXPECT_EQ(ctl().chipRegister(1, 1, 2, 0x30), 0x80400000u) << "the mark stayed on";
    ctl().clearFaults();
    ctl().setChipRegister(1, 1, 2, 0x30, 0);
    ctl().setChipRegister(1, 6, 4, 0x30, 0);
    expectRestored();
  }
  EXPECT_TRUE(traced("resetDiagState: JTag Write operation failed, rc = "));
}

TEST_F(DiagLinkVerify, AWrapRiserEndsTheTestWithoutALinkSyncRead) {
  ctl().command("riser 1 1 13 0x83");
  ctl().clearRecord();
  orvtest::QuorrinOutcome o = verify(2, 1);
  EXPECT_EQ(o.out, "0");
  const auto js = diagJtag();
  EXPECT_TRUE(readsRegister(js, 0x36)) << "the self-tests ran";
  EXPECT_FALSE(readsRegister(js, 0x24)) << "no link-sync read";
  expectRestored();
  ctl().command("riser 1 1 13 0x80");
}

TEST_F(DiagLinkVerify, ALineTestWithoutNeighbourIsAnsweredAtOnce) {
  // Chip 4 port 3 of an NSB has no cable and no neighbour.
  orvtest::QuorrinOutcome o = verify(4, 3, 1);
  EXPECT_EQ(o.out, "20");
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("SystemEvent 4113 LineConStart 0 0 1 1 4 3\n"));
  EXPECT_EQ(orvtest::countOf(orvd->log(kEventLog), "SystemEvent 4114"), 0);
}

TEST_F(DiagLinkVerify, ASecondRequestDuringATestGetsItsOwnAnswerAfterIt) {
  // Every JTAG read is answered late, so the first test runs a while.
  before = ends();
  ctl().fault("delay 40 type=65 ms=10000");
  auto first = patientClient(2, 1);
  ASSERT_TRUE(orvd->waitForLog(kEventLog, "SystemEvent 4111"));
  ASSERT_EQ(orvtest::countOf(orvd->log(kEventLog), "SystemEvent 4111"), 1);
  auto later = patientClient(2, 0);
  orvtest::QuorrinOutcome second = outcome(*later);
  orvtest::QuorrinOutcome one = outcome(*first);
  EXPECT_EQ(one.out, "0");
  EXPECT_EQ(second.out, "0");
  const std::string ev = orvd->log(kEventLog);
  const auto firstEnd = ev.find("SystemEvent 4112 LinkVerifEnd 0 0 1 1 2 1 0");
  const auto secondStart = ev.find("SystemEvent 4111 LinkVerStart 0 0 1 1 2 0");
  ASSERT_NE(firstEnd, std::string::npos);
  ASSERT_NE(secondStart, std::string::npos);
  EXPECT_LT(firstEnd, secondStart) << "one test at a time, in arrival order";
  ctl().clearFaults();
  expectRestored();
}

TEST_F(DiagLinkVerify, AnotherConsolesJtagReplyDoesNotEndTheTest) {
  before = ends();
  ctl().fault("delay 40 type=65 ms=10000");
  auto test = patientClient(2, 1);
  ASSERT_TRUE(orvd->waitForLog(kEventLog, "SystemEvent 4111"));
  ASSERT_EQ(orvtest::countOf(orvd->log(kEventLog), "SystemEvent 4111"), 1);
  // A JTAG read reply to a console at 127.0.0.2, addressed to the
  // diagnostics queue as the copies of another console's replies are.
  HwsimControl::RawFrame copy;
  copy.major = 0x80;
  copy.minor = 0x54;
  copy.vport = 1;
  copy.loc = 0x00001012;
  copy.ip = 0x7f000002u;
  copy.msgtype = 65;
  copy.id = 4;
  // The DCA reply as it crosses the wire (behind the pass-through byte):
  // chip 2, register 0x36 read as 0.
  copy.payload = {0, 1, 0, 0, 2, 0x72, 0, 0x04, 3, 1, 0, 0, 0, 0, 0x00, 0x36, 0, 0, 0, 0};
  ctl().injectRaw(copy.bytes());
  orvtest::QuorrinOutcome o = outcome(*test);
  EXPECT_EQ(o.out, "0");
  EXPECT_THAT(orvd->log(kCommLog), HasSubstr("DCA_SWJTAGREAD BROADCAST made for  for DIAGS_MSGQ"))
      << "the copy reached the diagnostics";
  EXPECT_EQ(orvtest::countOf(orvd->log(kEventLog), "Microcode "), 0) << "no check failed on the copy";
  ctl().clearFaults();
  expectRestored();
}

// --- Wrap tests ---------------------------------------------------------------

class DiagWrap : public DiagLinkVerify {
 protected:
  orvtest::QuorrinOutcome diagAt(int frame, int cage, int chip, int port, int test) {
    return quorrin({"diag", "-t", std::to_string(test), "-f", std::to_string(frame), "-c", std::to_string(cage), "-h",
                    std::to_string(chip), "-p", std::to_string(port)});
  }
  // The link table line of one port.
  std::string lineOf(int frame, int cage, int chip, int port) {
    const std::string head = std::to_string(frame) + " " + std::to_string(cage) + " " + std::to_string(chip) + " " +
                             std::to_string(port) + " ";
    for (const std::string& l : lines(quorrin({"dump", "-l"}).out))
      if (l.rfind(head, 0) == 0) return l;
    return "";
  }
  // The status field of a link table line.
  static std::string statusOf(const std::string& line) {
    std::vector<std::string> w;
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t sp = line.find(' ', at);
      if (sp == std::string::npos) sp = line.size();
      w.push_back(line.substr(at, sp - at));
      at = sp + 1;
    }
    return w.size() > 9 ? w[9] : "";
  }
  // Whether the record holds the write of the broadcast registers back:
  // 0x44 and 0x92 with these values in one request to the chip. (The route
  // task writes 0x92 of every chip of a board again after a link change,
  // so the register alone may already hold its value.)
  bool wroteBack(unsigned frame, unsigned cage, unsigned chip, std::uint32_t r44, std::uint32_t r92) {
    for (const Jtag& j : diagJtag())
      if (j.write && j.frame == frame && j.cage == cage && j.chipmask == (1u << chip) &&
          j.addrs == std::vector<std::uint32_t>{0x44, 0x92} && j.values == std::vector<std::uint32_t>{r44, r92})
        return true;
    return false;
  }
  // The console sent a verify-link-data request (type 121) since the record
  // was cleared, and each such request carries `mask` and `pattern`.
  void expectVerifyLinkData(std::uint8_t mask, const std::vector<std::uint8_t>& pattern) {
    const std::vector<HwsimControl::Frame> sent = ctl().requests({.msgtype = 121, .ip = ip});
    EXPECT_FALSE(sent.empty()) << "a verify-link-data request";
    for (const HwsimControl::Frame& f : sent) {
      const std::vector<std::uint8_t> p = f.payload();
      ASSERT_GE(p.size(), 8u + 32u);
      const std::uint8_t* b = p.data() + 8;
      EXPECT_EQ(b[19], mask) << "mask";
      EXPECT_EQ(std::vector<std::uint8_t>(b + 24, b + 32), pattern);
    }
  }
  std::uint32_t reg(unsigned frame, unsigned cage, unsigned chip, std::uint32_t addr) {
    return ctl().chipRegister(frame, cage, chip, addr);
  }
  int entries(const std::string& what) { return orvtest::countOf(orvd->log(kEventLog), what); }
};

// NSB 1-1 chip 3 port 0 is cabled to ISB 1-5 chip 5 port 2; NSB 1-2 chip 3
// port 0 to ISB 1-5 chip 5 port 3.

TEST_F(DiagWrap, StartTestsAndCancelLeaveTheChipExactlyAsItWas) {
  ctl().setChipRegister(1, 1, 3, 0x44, 0x1234ABCDu);
  ctl().setChipRegister(1, 1, 3, 0x92, 0x00005A5Au);
  const std::uint32_t r1f = reg(1, 1, 3, 0x1f), r20 = reg(1, 1, 3, 0x20);
  const std::string before = lineOf(1, 1, 3, 0);

  EXPECT_EQ(diagAt(1, 1, 3, 0, 6).out, "0");
  EXPECT_EQ(reg(1, 1, 3, 0x30), 0x80800000u);
  EXPECT_EQ(reg(1, 1, 3, 0x44), 0x1000ABCDu);
  EXPECT_EQ(reg(1, 1, 3, 0x92), 0x80000000u);
  EXPECT_EQ(statusOf(lineOf(1, 1, 3, 0)), "15") << "DIAGNOSTIC";

  // The cable is replaced by a wrap plug: the tool, cable and riser wraps pass.
  ctl().command("uncable sw:1:1:3:0");
  ctl().command("cable sw:1:1:3:0 wrap");
  for (int test : {2, 3, 5}) EXPECT_EQ(diagAt(1, 1, 3, 0, test).out, "0") << "test " << test;
  EXPECT_EQ(entries("Microcode "), 0);

  // A cancel with the plug still in changes nothing.
  EXPECT_EQ(diagAt(1, 1, 3, 0, 7).out, "28");
  EXPECT_EQ(reg(1, 1, 3, 0x44), 0x1000ABCDu);
  EXPECT_EQ(reg(1, 1, 3, 0x92), 0x80000000u);
  EXPECT_EQ(reg(1, 1, 3, 0x30), 0x80800000u);

  ctl().command("uncable sw:1:1:3:0");
  ctl().clearRecord();
  EXPECT_EQ(diagAt(1, 1, 3, 0, 7).out, "0");
  EXPECT_EQ(reg(1, 1, 3, 0x44), 0x1234ABCDu);
  EXPECT_TRUE(wroteBack(1, 1, 3, 0x1234ABCDu, 0x00005A5Au));
  EXPECT_EQ(reg(1, 1, 3, 0x30), 0u);
  EXPECT_EQ(reg(1, 1, 3, 0x1f) & 0x8000u, r1f & 0x8000u);
  EXPECT_EQ(reg(1, 1, 3, 0x20) & 0x80000000u, r20 & 0x80000000u);
  EXPECT_EQ(statusOf(lineOf(1, 1, 3, 0)), statusOf(before));
}

TEST_F(DiagWrap, EachWayAWrapFailsLeavesItsEntry) {
  ASSERT_EQ(diagAt(1, 1, 3, 0, 6).out, "0");
  // No plug: the port still has its cable to the ISB.
  EXPECT_EQ(diagAt(1, 1, 3, 0, 2).out, "25");
  EXPECT_EQ(entries("Microcode "), 1);
  // Frame 1, cage 1, switch cage, riser, card 0, chip 3, port 0.
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("Microcode 2 62211 flags=0x100 erc=0x0000000010104030 \"Wrap Test   \""));

  ctl().command("uncable sw:1:1:3:0");
  ctl().command("cable sw:1:1:3:0 wrap");
  ctl().command("line sw:1:1:3:0 faulty");
  EXPECT_EQ(diagAt(1, 1, 3, 0, 2).out, "25") << "a faulty plug";
  EXPECT_EQ(entries("\"Wrap Test   \""), 2);
  ctl().command("line sw:1:1:3:0 whole");

  // Chip 3 ports 0-1 sit in riser slot 2 (hwsim's riser position 1).
  ctl().command("riser 1 1 1 0");
  EXPECT_EQ(diagAt(1, 1, 3, 0, 2).out, "25");
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("Microcode 2 62210 flags=0x100 erc=0x0000000010104030 \"Reseat Riser\""));
  ctl().command("riser 1 1 1 0x80");

  // An error captured before the test alone: an entry, and the wrap passes.
  ctl().setChipRegister(1, 1, 3, 0x03, 0x80000000u);
  EXPECT_EQ(diagAt(1, 1, 3, 0, 2).out, "0");
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("Microcode 2 62211 flags=0x100 erc=0x0000000010104030 \"Errors Set  \""));

  ctl().command("uncable sw:1:1:3:0");
  ctl().command("cable sw:1:1:3:0 sw:1:5:5:2");
  EXPECT_EQ(diagAt(1, 1, 3, 0, 7).out, "0");
  EXPECT_EQ(reg(1, 1, 3, 0x30), 0u);
  EXPECT_EQ(reg(1, 1, 3, 0x11e), 0u) << "the self-test is stopped";
}

// The port reset's write that brings the port up again (its list starts
// with 0x20) comes back failed: the chip's self-test and the cancel report
// it, and the cancel still restores the rest.
TEST_F(DiagWrap, AFailedPortResetIsReported) {
  const std::uint32_t r1f = reg(1, 1, 3, 0x1f), r20 = reg(1, 1, 3, 0x20);
  ASSERT_EQ(diagAt(1, 1, 3, 0, 6).out, "0");
  ctl().command("uncable sw:1:1:3:0");
  ctl().command("cable sw:1:1:3:0 wrap");
  ctl().fault("status 4 type=66 addr=0x20");
  EXPECT_EQ(diagAt(1, 1, 3, 0, 2).out, "25");
  EXPECT_TRUE(traced("wrapTestFromChip Failure: "));
  const std::string diagLog = collector->trace();
  const auto failure = diagLog.find("wrapTestFromChip Failure: ");
  ASSERT_NE(failure, std::string::npos) << diagLog;
  EXPECT_THAT(diagLog.substr(failure, diagLog.find('\n', failure) - failure), HasSubstr("return code = 8\""));
  ctl().setChipRegister(1, 1, 3, 0x1f, r1f);
  ctl().setChipRegister(1, 1, 3, 0x20, r20);

  ctl().command("uncable sw:1:1:3:0");
  ctl().fault("status 4 type=66 addr=0x20");
  EXPECT_EQ(diagAt(1, 1, 3, 0, 7).out, "8");
  EXPECT_EQ(reg(1, 1, 3, 0x1f) & 0x8000u, 0u) << "link enable left off";
  EXPECT_EQ(reg(1, 1, 3, 0x30), 0u) << "the mark taken off all the same";
  ctl().setChipRegister(1, 1, 3, 0x1f, r1f);
  ctl().setChipRegister(1, 1, 3, 0x20, r20);
  ctl().command("cable sw:1:1:3:0 sw:1:5:5:2");
}

TEST_F(DiagWrap, TwoChipsOneCancelAndNoThirdSide) {
  ctl().setChipRegister(1, 1, 3, 0x44, 0x11110000u);
  ctl().setChipRegister(1, 1, 3, 0x92, 0x00000111u);
  ctl().setChipRegister(1, 2, 3, 0x44, 0x22220000u);
  ctl().setChipRegister(1, 2, 3, 0x92, 0x00000222u);
  const std::string status1 = statusOf(lineOf(1, 1, 3, 0)), status2 = statusOf(lineOf(1, 2, 3, 0));
  ASSERT_EQ(diagAt(1, 1, 3, 0, 6).out, "0");
  ASSERT_EQ(diagAt(1, 2, 3, 0, 6).out, "0");
  ctl().clearRecord();
  EXPECT_EQ(diagAt(1, 3, 3, 0, 6).out, "19");
  for (const Jtag& j : diagJtag())
    EXPECT_FALSE(j.write) << "a refused start writes nothing (f" << j.frame << "-" << j.cage << ")";
  EXPECT_EQ(reg(1, 3, 3, 0x30), 0u);

  ctl().clearRecord();
  EXPECT_EQ(diagAt(1, 1, 3, 0, 7).out, "0");
  EXPECT_EQ(reg(1, 1, 3, 0x44), 0x11110000u);
  EXPECT_EQ(reg(1, 2, 3, 0x44), 0x22220000u);
  EXPECT_TRUE(wroteBack(1, 1, 3, 0x11110000u, 0x00000111u));
  EXPECT_TRUE(wroteBack(1, 2, 3, 0x22220000u, 0x00000222u));
  EXPECT_EQ(reg(1, 1, 3, 0x30), 0u);
  EXPECT_EQ(reg(1, 2, 3, 0x30), 0u);
  EXPECT_EQ(statusOf(lineOf(1, 1, 3, 0)), status1);
  EXPECT_EQ(statusOf(lineOf(1, 2, 3, 0)), status2);
}

// CEC 2-1's adapter 0: port 0 is cabled to NSB 1-1, port 1 is free.
TEST_F(DiagWrap, AdapterWrapRunsTheAdaptersOwnTest) {
  ctl().command("cable sma:2:1:0:1 wrap");
  ctl().clearRecord();
  EXPECT_EQ(diagAt(2, 1, 0, 1, 4).out, "0");
  expectVerifyLinkData(0x0E, {0x0F, 0, 0, 0, 0, 0, 0, 1});

  ctl().command("uncable sma:2:1:0:1");
  EXPECT_EQ(diagAt(2, 1, 0, 1, 4).out, "25");
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("Microcode 2 61955 flags=0x100 erc=0x0000000020104001 \"Wrap Test   \""));

  ctl().command("cable sma:2:1:0:1 wrap");
  ctl().fault("drop 10 type=121");
  Child late(orvtest::quorrinArgs({"diag", "-t", "4", "-f", "2", "-c", "1", "-h", "0", "-p", "1"}),
             clientEnv());
  EXPECT_EQ(outcome(late).out, "25") << "a timed-out request";
  ctl().clearFaults();
}

// --- Line continuity -----------------------------------------------------------

class DiagLine : public DiagWrap {
 protected:
  // A line test waits five (scaled) seconds and more, inside the client's
  // deadline.
  orvtest::QuorrinOutcome line(int frame, int cage, int chip, int port) {
    return quorrin({"diag", "-t", "1", "-f", std::to_string(frame), "-c", std::to_string(cage), "-h",
                    std::to_string(chip), "-p", std::to_string(port)});
  }
  // Every port line of a chip in the link table.
  std::string chipLines(int frame, int cage, int chip) {
    std::string out;
    for (int p = 0; p < 8; ++p) out += lineOf(frame, cage, chip, p) + "\n";
    return out;
  }
  std::vector<std::uint32_t> errorEnables(unsigned frame, unsigned cage, unsigned chip) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t a = 0x23; a <= 0x29; ++a) v.push_back(reg(frame, cage, chip, a));
    return v;
  }
};

// NSB 1-1 chip 2 port 1 is cabled to ISB 1-6 chip 4 port 2.

TEST_F(DiagLine, ASwitchToSwitchLinePassesAndIsLeftAsItWas) {
  const auto en1 = errorEnables(1, 1, 2), en2 = errorEnables(1, 6, 4);
  const std::string ports1 = chipLines(1, 1, 2), ports2 = chipLines(1, 6, 4);
  EXPECT_EQ(line(1, 1, 2, 1).out, "0");
  EXPECT_EQ(reg(1, 1, 2, 0x11e), 0u);
  EXPECT_EQ(reg(1, 6, 4, 0x11e), 0u);
  EXPECT_EQ(errorEnables(1, 1, 2), en1);
  EXPECT_EQ(errorEnables(1, 6, 4), en2);
  EXPECT_EQ(chipLines(1, 1, 2), ports1);
  EXPECT_EQ(chipLines(1, 6, 4), ports2);
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("SystemEvent 4113 LineConStart 0 0 1 1 2 1\n"));
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("SystemEvent 4114 LineContEnd 0 0 1 1 2 1 0\n"));
}

TEST_F(DiagLine, ABrokenLineFailsAndBothSelfTestsEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> fault, mend;
  };
  const Case cases[] = {
      {"faulty cable", {"line sw:1:1:2:1 faulty"}, {"line sw:1:1:2:1 whole"}},
      // The cable moved to a free port; the cabling plan still names the old far end.
      {"miswire", {"recable sw:1:6:4:2 sw:1:1:4:3"}, {"recable sw:1:1:4:3 sw:1:6:4:2"}},
      {"wrap plug in place of the cable",
       {"uncable sw:1:1:2:1", "cable sw:1:1:2:1 wrap"},
       {"uncable sw:1:1:2:1", "cable sw:1:1:2:1 sw:1:6:4:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : c.fault) ctl().command(f);
    EXPECT_EQ(line(1, 1, 2, 1).out, "23");
    EXPECT_EQ(reg(1, 1, 2, 0x11e), 0u);
    EXPECT_EQ(reg(1, 6, 4, 0x11e), 0u);
    for (const std::string& m : c.mend) ctl().command(m);
  }
  EXPECT_EQ(entries("\"Line Contin.\""), 3);
}

TEST_F(DiagLine, TheChecksBeforeTheRunGiveTheirCodes) {
  // Side 1's riser (slot 14, hwsim's position 13) pulled: side 2's riser is
  // not asked for.
  ctl().command("riser 1 1 13 0");
  ctl().clearRecord();
  EXPECT_EQ(line(1, 1, 2, 1).out, "21");
  for (const HwsimControl::Frame& f : diagRequests())
    if (f.msgtype() == 64) {
      EXPECT_EQ(f.cage(), 1u) << "a riser query of f" << f.frame() << "-" << f.cage();
    }
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("Microcode 2 61954 flags=0x100 erc=0x0000000010104d21 \"Reseat Riser\""));
  ctl().command("riser 1 1 13 0x80");

  // The far chip's self-test is bad: the entry names side 2.
  ctl().setChipRegister(1, 6, 4, 0x36, 0);
  EXPECT_EQ(line(1, 1, 2, 1).out, "23");
  EXPECT_THAT(orvd->log(kEventLog), HasSubstr("Microcode 2 61955 flags=0x100 erc=0x0000000010604e42 \"Self Test   \""));
  ctl().setChipRegister(1, 6, 4, 0x36, 0xd1c4f2ef);
}

// NSB 1-1 chip 4 port 0 is cabled to adapter 0 port 0 of CEC 2-1.
TEST_F(DiagLine, ASwitchToAdapterLineAsksTheAdapter) {
  // Link enable off at the switch end (first: a link coming up again has
  // the bring-up write the enables anew).
  // The bring-up turns the adapter ports' link enables on once the
  // adapters are up; the scenario starts from there.
  ASSERT_TRUE(orvtest::waitUntil([&] { return (reg(1, 1, 4, 0x1f) & 0x8000u) != 0; }));
  const std::uint32_t enables = reg(1, 1, 4, 0x1f);
  ctl().setChipRegister(1, 1, 4, 0x1f, enables & ~0x8000u);
  EXPECT_EQ(line(1, 1, 4, 0).out, "27");
  ctl().setChipRegister(1, 1, 4, 0x1f, enables);

  ctl().clearRecord();
  EXPECT_EQ(line(1, 1, 4, 0).out, "0");
  expectVerifyLinkData(10, {0, 0xF0, 0, 0, 0, 0, 0, 0});

  ctl().command("adapter 2 1 0 functional=0");
  EXPECT_EQ(line(1, 1, 4, 0).out, "23") << "adapter failed";
  ctl().command("adapter 2 1 0 functional=1");
  ctl().command("uncable sma:2:1:0:0");
  EXPECT_EQ(line(1, 1, 4, 0).out, "23") << "cable pulled";
  ctl().command("cable sma:2:1:0:0 sw:1:1:4:0");

}

// Two consoles: the master at 127.0.0.1, a backup at 127.0.0.2, each with
// an external interface of its own. The backup sends no JTAG request, so
// its link verify ends at once (the diagnostic mark cannot be set: 19);
// the master's answers as always.
TEST(DiagTwoConsoles, TheBackupAnswersAtOnceAndTheMastersCodeStands) {
  orvtest::ClusterScenario cluster({.boards = 4, .cecs = 8, .planes = 1}, {.file = "/diag.cluster", .twoConsoles = true});
  cluster.startHwsim();
  const TempRoot &masterRoot = cluster.root(), &backupRoot = cluster.backupRoot();
  // Each console's port is drawn as it starts, not before the other's
  // bring-up, where another test may take it meanwhile.
  const int masterExt = cluster.startMaster().extPort();
  ASSERT_TRUE(cluster.waitOperational(cluster.master()));
  const int backupExt = cluster.startBackup().extPort();
  ASSERT_TRUE(cluster.waitOperational(cluster.backup()));
  HwsimControl& ctl = cluster.ctl();
  ASSERT_EQ(ctl.registrationList().size(), 2u);

  auto diag = [&](const TempRoot& root, int ext) {
    Child c(orvtest::quorrinArgs({"diag", "-t", "0", "-f", "1", "-c", "1", "-h", "2", "-p", "1"}),
            orvtest::quorrinEnv(root.dir(), ext, orvtest::freePort(), "1"));
    return orvtest::outcomeOf(c, std::chrono::minutes(2));
  };
  ctl.clearRecord();
  orvtest::QuorrinOutcome fromBackup = diag(backupRoot, backupExt);
  EXPECT_EQ(fromBackup.out, "19") << fromBackup.err;
  // (The backup's other tasks read the hardware; the diagnostics' requests
  // are those addressed back to their queue, 4.)
  for (const HwsimControl::Frame& f : ctl.requests({.id = 4, .ip = orvtest::kBackupIp}))
    if (f.msgtype() == 65 || f.msgtype() == 66)
      ADD_FAILURE() << "the backup's diagnostics sent a JTAG request to f" << f.frame() << "-" << f.cage();
  EXPECT_EQ(ctl.chipRegister(1, 1, 2, 0x30), 0u);

  orvtest::QuorrinOutcome fromMaster = diag(masterRoot, masterExt);
  EXPECT_EQ(fromMaster.out, "0") << fromMaster.err;
}

}  // namespace
