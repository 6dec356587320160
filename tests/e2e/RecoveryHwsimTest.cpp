// The recovery task against hwsim: a generated cluster (two planes of one
// NSB, two CECs) brought to OPERATIONAL by a master console with a backup
// beside it. A switch chip attention is filed and acknowledged once per
// delivery by the master only, a repetition is recognised, an attention of
// a chip that reads all ones is acknowledged unanalysed; an adapter alert
// of a booted CEC is analysed and its notification cleared once per
// delivery; the error files a CEC's service processor keeps are listed,
// read and closed when the CEC reports IPL ready, 23 from a listing, fatal
// before non-fatal, an empty file closed and passed over. A board that
// floods recovery is masked for the link-down minute and restored after
// it, a lost write puts back what the disable had changed, and a port that
// came up forgets its errors unless its board is disabled. A backup that
// missed the master's reads of a link-down learns the link is down when it
// becomes master. The task's exit at SIGINT, and its log present with -c,
// where it never runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EventLogReader.h"
#include "ClusterScenario.h"
#include "QuorrinRun.h"
#include "TestSupport.h"

namespace {

using orvtest::Child;
using orvtest::countOf;
using orvtest::HwsimControl;
using orvtest::TempRoot;
using orvtest::OrvdProcess;

using orvtest::kCommLog;
using orvtest::kEventLog;
using orvtest::kInitLog;
using orvtest::kOperational;
using orvtest::kRecovLog;
using orvtest::kRouteLog;
constexpr std::uint8_t kRecoveryQueue = 2;  // the sender's queue in a request's header
constexpr std::uint8_t kOpenRead = 85, kReadTable = 89, kCloseTable = 91, kListFiles = 88;

// An adapter error file: the attention's fields one byte later than the
// attention record holds them, registers from byte 43.
std::string errorFile(std::uint8_t alert, std::uint32_t adapterId, std::uint32_t prdsig = 0,
                      std::uint8_t cspinfo = 15) {
  std::vector<std::uint8_t> b(60, 0);
  b[12] = alert;
  b[14] = 19;
  b[15] = cspinfo;
  for (int i = 0; i < 4; ++i) b[17 + i] = static_cast<std::uint8_t>(adapterId >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) b[25 + i] = static_cast<std::uint8_t>(prdsig >> (24 - 8 * i));
  b[43] = 0xFF;
  std::string hex;
  char two[3];
  for (std::uint8_t v : b) {
    std::snprintf(two, sizeof two, "%02x", v);
    hex += two;
  }
  return hex;
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text = cluster.generate({.boards = boards, .cecs = 2, .planes = planes});
    ASSERT_EQ(cecs().size(), 2u);
    if (holdFirstCec) {
      // The first CEC stays in its first download window until it is told
      // to report IPL ready: not ready for errors.
      const std::size_t line = text.find("cec " + std::to_string(cecs()[0].frame) + " " + std::to_string(cecs()[0].cage));
      const std::size_t end = text.find('\n', line);
      const std::size_t word = text.rfind(" autoboot", end);
      ASSERT_TRUE(line != std::string::npos && word != std::string::npos && word > line);
      text.erase(word, 9);
      cluster.rewriteCluster(text);
    }
    cluster.startHwsim();
  }

  // A console in `root`: the master's or the backup's.
  OrvdProcess* daemon(const TempRoot& root, std::vector<std::string> options = {}) {
    const orvtest::OrvdOptions o{.args = std::move(options), .scale = scale};
    if (&root != &master) return &cluster.startBackup(o);
    OrvdProcess* d = &cluster.startMaster(o);
    masterExt = d->extPort();
    return d;
  }
  static std::string recovLog(const TempRoot& root) { return orvtest::logOf(root, kRecovLog); }
  void startMaster() {
    first = daemon(master);
    ASSERT_TRUE(orvtest::waitForLog(master, kInitLog, kOperational)) << orvtest::logOf(master, kInitLog);
    ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: Device DB ready.")) << recovLog(master);
    // Each booting CEC's IPL ready can come after OPERATIONAL; it makes the
    // recovery task read the CEC's error files and the bring-up look at the
    // switch ports its adapters reach. Let that pass before a scenario
    // counts requests.
    if (!holdFirstCec) waitForCspChecks(master);
  }
  HwsimControl& ctl() { return cluster.ctl(); }
  std::string dcaAcks(const std::string& board) {
    for (const std::string& l : ctl().command("dca " + board))
      if (l.rfind("acks", 0) == 0) return l;
    return "";
  }
  std::string cspAcks(const orvtest::ClusterCec& c) {
    std::string l = ctl().command("csp " + std::to_string(c.frame) + " " + std::to_string(c.cage)).at(0);
    std::string acks = l.substr(l.find(" acks ") + 6);
    return acks.substr(0, acks.find(' '));
  }
  // The requests of one type the master sent to a CEC since the record was
  // cleared; with `errorFiles`, only those that name an error file (the
  // table id after the CSP header from 0xE0000000 on).
  int requests(std::uint8_t type, const orvtest::ClusterCec& c, bool errorFiles = false) {
    int n = 0;
    for (const HwsimControl::Frame& f : ctl().record()) {
      if (f.major() != 0x40 || f.msgtype() != type || f.frame() != c.frame || f.cage() != c.cage) continue;
      if (f.id() != kRecoveryQueue) continue;  // the bring-up's own requests
      const std::vector<std::uint8_t> p = f.payload();
      if (errorFiles && (p.size() < 12 || p[8] < 0xE0)) continue;
      ++n;
    }
    return n;
  }

  // The adapter entries of a console's event log.
  static std::vector<orvtest::ErrorLogEntry> adapterEntries(const TempRoot& root) {
    return orvtest::entriesNamed(orvtest::readErrorLog(root.path("/var/qel/log/eventlog.txt")), "Adaptr Err");
  }
  // The time-of-day master adapter as the bring-up last listed it.
  bool todMaster(unsigned& frame, unsigned& cage, unsigned& chip) {
    const std::string log = orvtest::logOf(master, kInitLog);
    bool found = false;
    for (std::size_t at = log.find("\tFrame "); at != std::string::npos; at = log.find("\tFrame ", at + 1)) {
      unsigned f = 0, c = 0, ch = 0, id = 0, m = 0;
      if (std::sscanf(log.c_str() + at, "\tFrame %u cage %u chip %u id %u is_master %u", &f, &c, &ch, &id, &m) == 5 &&
          m == 1) {
        frame = f;
        cage = c;
        chip = ch;
        found = true;
      }
    }
    return found;
  }
  // Waits until both error-file checks of the bring-up are done, so later
  // alerts meet a quiet recovery task and files put in place are read by
  // the scenario's own alerts: the second check has begun its non-fatal
  // listing, and the separator that ends a check stands after it.
  void waitForCspChecks(const TempRoot& root) {
    // A backup leaves the files to the master.
    const char* const kCheck = &root == &backup ? "getSMAerrorsFromFile: Error files of f"
                                                : "getSMAerrorsFromFile: Checking for non-fatal errors in CSP";
    ASSERT_TRUE(orvtest::waitForLog(root, kRecovLog, kCheck, 2)) << recovLog(root);
    ASSERT_TRUE(orvtest::waitUntil(
        [&] {
          const std::string log = recovLog(root);
          return log.find("\n-----", log.rfind(kCheck)) != std::string::npos;
        },
        std::chrono::seconds(90)))
        << recovLog(root);
  }

  // The four cabled switch ports come up with their CECs after
  // OPERATIONAL: the scenario begins once their enables are set (the
  // bring-up's mask requests may still be on their way when recovery hears
  // of the link).
  void settle() {
    ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: Link at nwk ", 4)) << recovLog(master);
    auto enables = [&] {
      std::vector<std::string> v;
      for (unsigned c = 0; c < 8; ++c)
        for (unsigned a = 0x23; a <= 0x29; ++a) v.push_back(ctl().command("reg 1 1 " + std::to_string(c) + " " + std::to_string(a)).at(0));
      return v;
    };
    std::vector<std::string> last = enables();
    ASSERT_TRUE(orvtest::waitUntil([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::vector<std::string> now = enables();
      const bool settled = now == last;
      last = std::move(now);
      return settled;
    }));
  }

  // A console's link table through its external interface (the master's
  // by default): each port's status and neighbour, by "frame cage chip
  // port".
  struct LinkRow {
    unsigned status = 0;
    std::string neighbour;  // "" for none
  };
  std::map<std::string, LinkRow> linkTable() { return linkTable(master, masterExt); }
  std::map<std::string, LinkRow> linkTable(const TempRoot& root, int ext) {
    Child q(orvtest::quorrinArgs({"dump", "-l"}), orvtest::quorrinEnv(root.dir(), ext));
    const orvtest::QuorrinOutcome o = orvtest::outcomeOf(q);
    EXPECT_EQ(o.status, 0) << o.err;
    std::map<std::string, LinkRow> rows;
    std::size_t at = 0;
    while (at < o.out.size()) {
      const std::size_t end = o.out.find('\n', at);
      const std::string line = o.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? o.out.size() : end + 1;
      unsigned f, c, chip, port, nport, nchip, nframe, ncage, status;
      int riser;
      if (std::sscanf(line.c_str(), "%u %u %u %u %d %u %u %u %u %u", &f, &c, &chip, &port, &riser, &nport, &nchip,
                      &nframe, &ncage, &status) != 10)
        continue;
      auto key = [](unsigned a, unsigned b, unsigned d, unsigned e) {
        return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d) + " " + std::to_string(e);
      };
      rows[key(f, c, chip, port)] = LinkRow{status, nframe != 0 ? key(nframe, ncage, nchip, nport) : ""};
    }
    return rows;
  }
  static std::map<std::string, unsigned> statusesOf(const std::map<std::string, LinkRow>& rows) {
    std::map<std::string, unsigned> out;
    for (const auto& [k, r] : rows) out[k] = r.status;
    return out;
  }

  bool holdFirstCec = false;
  unsigned boards = 1, planes = 2;  // switch boards per plane, planes
  int masterExt = 0;
  std::string scale = "100";  // the daemons' time scale
  orvtest::ClusterScenario cluster{orvtest::ScenarioOptions{.file = "/recov.cluster", .twoConsoles = true}};
  const TempRoot& master = cluster.root();
  const TempRoot& backup = cluster.backupRoot();
  const std::vector<orvtest::ClusterCec>& cecs() const { return cluster.cecs(); }
  OrvdProcess* first = nullptr;   // the master console
  OrvdProcess* second = nullptr;  // the backup
};

TEST_F(Recovery, ASwitchAttentionIsFiledAndAcknowledgedOncePerDeliveryByTheMasterOnly) {
  startMaster();
  second = daemon(backup);
  ASSERT_TRUE(orvtest::waitForLog(backup, kInitLog, kOperational)) << orvtest::logOf(backup, kInitLog);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "main: Device DB ready."));
  EXPECT_THAT(recovLog(backup), ::testing::HasSubstr("main: Slave orvd. pid: "));

  const std::string board = "1 1";
  ctl().command("reg " + board + " 2 6 0x10");  // Receiver Internal Error, port 3
  ctl().command("dcaasync " + board + " attn 2 seq=0x31");
  const char* const ack = "main: SNM ACKed Switch Chip Attention Packet with 0x0031.\n";
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, ack)) << recovLog(master);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, ack)) << recovLog(backup);
  std::string log = recovLog(master);
  EXPECT_THAT(log, ::testing::HasSubstr("main: Location ID: nwk 1 plane 0 type 0 frame 1 cage 1 chip 2 port 3.\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("WorkArea::addError: Link Frame 1, Cage 1, Link Flood Count = 1/100\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("main: rc = 0.\n"));
  ASSERT_TRUE(orvtest::waitUntil([&] { return dcaAcks(board).find(" 49:1") != std::string::npos; }))
      << dcaAcks(board);

  ctl().command("dcaasync " + board + " repeat");
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, ack, 2));
  EXPECT_THAT(recovLog(master),
              ::testing::HasSubstr("main: AD_SWITCHCHIPATTENTION with sequence num 0x0031 already handled. Will not "
                                   "process.\n"));
  ASSERT_TRUE(orvtest::waitUntil([&] { return dcaAcks(board).find(" 49:2") != std::string::npos; }))
      << dcaAcks(board);
  EXPECT_EQ(countOf(recovLog(master), "main: rc = 0.\n"), 1);

  // A chip that reads all ones (powered off) is acknowledged unanalysed.
  ctl().command("chip " + board + " 3 mute on");
  ctl().command("dcaasync " + board + " attn 3 seq=0x32");
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: SNM ACKed Switch Chip Attention Packet with 0x0032.\n"))
      << recovLog(master);
  ASSERT_TRUE(orvtest::waitUntil([&] { return dcaAcks(board).find(" 50:1") != std::string::npos; }))
      << dcaAcks(board);
  EXPECT_EQ(countOf(recovLog(master), "main: rc = 0.\n"), 1);
  // hwsim counted the master's acknowledgements only.
  EXPECT_EQ(dcaAcks(board).find(" 49:3"), std::string::npos) << dcaAcks(board);
}

// The JTAG requests the consoles' recovery tasks sent to one chip of a
// board since the record was cleared, each as a line: "R a b ..." for a
// read of those addresses, "W a=v b=v ..." for a write (hex). The
// bring-up's own polling of the board is left out.
std::vector<std::string> jtagRequests(HwsimControl& ctl, unsigned frame, unsigned cage, unsigned chip) {
  constexpr std::size_t kMajor = 5, kMinor = 6, kMask = 8, kCount = 10, kData = 15;
  std::vector<std::string> out;
  for (const HwsimControl::Frame& f : ctl.record()) {
    if (f.id() != kRecoveryQueue) continue;
    const std::vector<std::uint8_t> p = f.payload();
    if (f.frame() != frame || f.cage() != cage || p.size() < kData || p[kMajor] != 2) continue;
    if ((p[kMinor] != 0x72 && p[kMinor] != 0x77) || p[kMask] != (1u << chip)) continue;
    const bool write = p[kMinor] == 0x77;
    const unsigned n = p[kCount];
    auto be = [&](std::size_t at, int bytes) {
      std::uint32_t v = 0;
      for (int i = 0; i < bytes; ++i) v = v << 8 | (at + i < p.size() ? p[at + i] : 0);
      return v;
    };
    std::string line = write ? "W" : "R";
    char item[32];
    for (unsigned i = 0; i < n; ++i) {
      if (write)
        std::snprintf(item, sizeof item, " %x=%08x", be(kData + 2 * i, 2), be(kData + 2 * n + 4 * i, 4));
      else
        std::snprintf(item, sizeof item, " %x", be(kData + 2 * i, 2));
      line += item;
    }
    out.push_back(line);
  }
  return out;
}

// The reads of a serviceable entry's register data, ahead of the requests
// that follow them: three hardware lists, or the software list.
std::vector<std::string> afterHardwareData(std::vector<std::string> rest) {
  std::vector<std::string> out{"R b c d e 13 14 15 16 17 18 19 37 38 39 3a",
                               "R b0 b1 b2 b3 b4 b5 b6 b7 b8 b9 ba bb bc bd be bf",
                               "R 104 105 106 107 108 109 10a 10b 10c 10d 10e 10f 110 111 112 113"};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}
std::vector<std::string> afterSoftwareData(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "R 1e 1f 2a 90 91");
  return rest;
}

TEST_F(Recovery, SwitchChipErrorsAreAnalysedActedOnAndSummarisedOnTheMasterAndABackup) {
  scale = "10";  // a backup's wait for the master's copies: 3 s each
  startMaster();
  second = daemon(backup);
  ASSERT_TRUE(orvtest::waitForLog(backup, kInitLog, kOperational)) << orvtest::logOf(backup, kInitLog);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "main: Device DB ready."));
  const std::string board = "1 1";
  int acks = 0;
  auto attention = [&](unsigned chip, std::vector<std::pair<unsigned, std::uint32_t>> regs) {
    for (unsigned r = 4; r <= 10; ++r) ctl().command("reg " + board + " " + std::to_string(chip) + " " + std::to_string(r) + " 0");
    for (auto [r, v] : regs)
      ctl().command("reg " + board + " " + std::to_string(chip) + " " + std::to_string(r) + " " + std::to_string(v));
    ctl().command("record clear");
    ctl().command("dcaasync " + board + " attn " + std::to_string(chip));
    ++acks;
    const char* const ack = "main: SNM ACKed Switch Chip Attention Packet with";
    ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, ack, acks)) << recovLog(master);
    ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, ack, acks)) << recovLog(backup);
  };

  // Receiver Internal Error on chip 2 port 3: below its hot threshold, so
  // after its entry's register data only the chip's error registers are
  // reset.
  attention(2, {{6, 0x10}});
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 2), afterHardwareData({"R 2", "W 40=00100000 42=00000000"}));
  EXPECT_THAT(recovLog(master),
              ::testing::HasSubstr("\", \"bb20061b\", \"Receiver Internal Error\", \""));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("\", \"00000000 00000000 00000010 00000000 00000000 00000000 "
                                                     "00000000\", \""));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("\nEVTSUM_v1: \"Switch\", \""));

  // Receive MC Packet too Long Error on chip 4 port 0: at its threshold at
  // once, so its reporting bit is turned off and the event sent.
  const std::string before = ctl().command("reg " + board + " 4 0x25").at(0);
  char cleared[32];
  std::snprintf(cleared, sizeof cleared, "W 25=%08x",
                static_cast<std::uint32_t>(std::stoul(before.substr(before.find(' ') + 1), nullptr, 0)) & ~0x8000u);
  attention(4, {{6, 0x8000}});
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 4), afterSoftwareData({"R 25", cleared, "R 2", "W 40=00200000 42=00000000"}));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("Status: nwk 1 plane 0 type 0 frame 1 cage 1 chip 4 port 0 is 19.\n"));
  EXPECT_THAT(recovLog(backup), ::testing::HasSubstr(" frame 1 cage 1 chip 4 port 0 is 19.\n"));
  const std::string events = orvtest::logOf(master, kEventLog);
  EXPECT_THAT(events, ::testing::HasSubstr("Err Disabled"));
  EXPECT_THAT(events, ::testing::HasSubstr("Receive MC Packet too Long Error"));

  // Link Synchronization Failure Error on chip 3 port 5: the port's noise
  // and link-down reporting masked on the master, the link marked down on
  // both consoles (the backup writes nothing), the route task told on both.
  auto enable = [&](unsigned addr) {
    const std::string v = ctl().command("reg " + board + " 3 " + std::to_string(addr)).at(0);
    return static_cast<std::uint32_t>(std::stoul(v.substr(v.find(' ') + 1), nullptr, 0));
  };
  char masked[96];
  std::snprintf(masked, sizeof masked, "W 23=%08x 24=%08x 25=%08x 27=%08x", enable(0x23) & ~0x040004u,
                enable(0x24) & ~0x400u, enable(0x25) & ~0x40000u, enable(0x27) & ~0x400u);
  attention(3, {{5, 0x400}});
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 3), afterHardwareData({"R 23 24 25 27", masked, "R 2", "W 40=02000000 42=00000000"}));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("Status: nwk 1 plane 0 type 0 frame 1 cage 1 chip 3 port 5 is 13.\n"));
  EXPECT_THAT(recovLog(backup), ::testing::HasSubstr("Status: nwk 1 plane 0 type 0 frame 1 cage 1 chip 3 port 5 is 13.\n"));
  EXPECT_TRUE(orvtest::waitForLog(master, kRouteLog, "SwitchLinkDown. port=5")) << orvtest::logOf(master, kRouteLog);
  EXPECT_TRUE(orvtest::waitForLog(backup, kRouteLog, "SwitchLinkDown. port=5")) << orvtest::logOf(backup, kRouteLog);

  // Three error bits in one attention on chip 5: three passes in scan
  // order, one flood count, one reset for all three.
  const int floods = countOf(recovLog(master), "Cage 1, Link Flood Count = ");
  const int summaries = countOf(recovLog(master), "EVTSUM_v1: ");
  attention(5, {{4, 0x00800000}, {6, 0x00400010}});
  const std::string log = recovLog(master);
  EXPECT_EQ(countOf(log, "EVTSUM_v1: "), summaries + 3);
  const std::size_t first = log.find("\"Receiver Internal Error\"", log.find("chip 5"));
  const std::size_t second = log.find("\"Missing Tail Flit Error\"", first);
  const std::size_t third = log.find("\"LCRC Threshold Error\"", second);
  EXPECT_TRUE(first != std::string::npos && second != std::string::npos && third != std::string::npos) << log;
  EXPECT_EQ(countOf(log, "Cage 1, Link Flood Count = "), floods + 1);
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 5), afterHardwareData({"R 2", "W 40=4050ff00 42=00000000"}))
      << "the Receiver Internal Error's entry; the NOISE errors write none yet";

  // Receiver, sender and chip resets of one attention: ECRC Threshold
  // (+0xFF), Retry Count Threshold (+0xFF00) and TOD Parity (register 10 as
  // sent).
  attention(6, {{4, 0x80}, {8, 0x8000}, {10, 0x8000}});
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 6), afterHardwareData({"R 2", "W 40=100000ff 41=1000ff00 42=00008000"}))
      << "the TOD Parity Error's entry";
  const std::string all = recovLog(master);
  const std::size_t tod = all.find("\"TOD - TOD Parity Error\"", all.find("Chip: 6"));
  const std::size_t retry = all.find("\"Retry Count Threshold Error\"", tod);
  EXPECT_NE(all.find("\"ECRC Threshold Error\"", retry), std::string::npos) << all;
}

// With -x, at a time scale that leaves the flood window 30 s.
TEST_F(Recovery, IgnoreRowsAreSwitchedOffAtDecodingAndAFloodOfOneBoardIsCounted) {
  scale = "10";
  first = daemon(master, {"-x"});
  ASSERT_TRUE(orvtest::waitForLog(master, kInitLog, kOperational)) << orvtest::logOf(master, kInitLog);
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: Device DB ready.")) << recovLog(master);
  waitForCspChecks(master);

  settle();
  const std::string board = "1 1";
  auto value = [&](unsigned chip, unsigned addr) {
    const std::string v = ctl().command("reg " + board + " " + std::to_string(chip) + " " + std::to_string(addr)).at(0);
    return static_cast<std::uint32_t>(std::stoul(v.substr(v.find(' ') + 1), nullptr, 0));
  };
  int acks = 0;
  auto attention = [&](unsigned chip, std::vector<std::pair<unsigned, std::uint32_t>> regs, int count = 1) {
    for (unsigned r = 4; r <= 10; ++r) ctl().command("reg " + board + " " + std::to_string(chip) + " " + std::to_string(r) + " 0");
    for (auto [r, v] : regs)
      ctl().command("reg " + board + " " + std::to_string(chip) + " " + std::to_string(r) + " " + std::to_string(v));
    ctl().command("record clear");
    ctl().command("dcaasync " + board + " attn " + std::to_string(chip) + (count > 1 ? " count=" + std::to_string(count) : ""));
    acks += count;
    ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: SNM ACKed Switch Chip Attention Packet with", acks))
        << recovLog(master);
  };

  // Missing RSEQ Error (IGNORE) with LCRC Threshold Error: the IGNORE row is
  // disabled and reset at decoding, then the other error is analysed.
  ctl().command("reg " + board + " 3 0x27 0xffffffff");  // reported, as before a bring-up
  char disabled[32];
  std::snprintf(disabled, sizeof disabled, "W 27=%08x", value(3, 0x27) & ~0x00800000u);
  attention(3, {{8, 0x00800000}, {4, 0x00800000}});
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 3), (std::vector<std::string>{"R 27", disabled, "R 2", "W 41=20000000 42=00000000",
                                                                    "R 2", "W 40=4000ff00 42=00000000"}));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("\"LCRC Threshold Error\""));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr(" frame 1 cage 1 chip 3 port 0 is 13.\n"));
  // Only IGNORE rows: dropped after their actions.
  attention(3, {{8, 0x00800000}});
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("main: Received an error with policy = IGNORE.\n"));

  // With -x an error at its threshold keeps its reporting and status; the
  // chip is still reset.
  attention(2, {{6, 0x8000}});
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 2), afterSoftwareData({"R 25", "R 2", "W 40=00200000 42=00000000"}));
  EXPECT_THAT(recovLog(master), ::testing::Not(::testing::HasSubstr(" chip 2 port 0 is 19.\n")));

  // Attentions with nothing to analyse touch no register: bits without a
  // row (register 10's low ten bits) and, sent as raw bytes, a chip field 9.
  // Recovery's own requests, told by their first register: other tasks
  // read the chips meanwhile.
  auto anyJtag = [&] {
    static const std::set<std::string> firsts{"2", "23", "24", "25", "26", "27", "28", "29", "40", "41", "42",
                                              "b", "b0", "104", "1e"};
    std::string all;
    for (unsigned c = 0; c < 8; ++c)
      for (const std::string& r : jtagRequests(ctl(), 1, 1, c)) {
        const std::string first = r.substr(2, r.find_first_of(" =", 2) - 2);
        if (firsts.count(first)) all += "chip " + std::to_string(c) + ": " + r + "\n";
      }
    return all;
  };
  attention(5, {{10, 0xFF}});
  EXPECT_EQ(anyJtag(), "");
  attention(5, {{10, 0x300}});
  EXPECT_EQ(anyJtag(), "");
  const std::string cluster = orvtest::readFile(master.path("/recov.cluster"));
  const std::size_t bpa = cluster.find("frame 1 bpa ");
  ASSERT_NE(bpa, std::string::npos);
  const std::string vport = cluster.substr(bpa + 12, cluster.find(' ', bpa + 12) - bpa - 12);
  std::string event = "01" "09" "00000000" "00000000" "00000000" "00000010";  // kind, chip 9, FEC, SEC 4-6
  event += std::string(8 * 7, '0');                                           // SEC 7-10, 0x32-0x34
  ctl().command("record clear");
  ctl().command("async " + vport + " 0x71 7a0141010001007700000000000000" + "00" + event + " loc=0x1010");
  ++acks;
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: SNM ACKed Switch Chip Attention Packet with 0x0077.\n"))
      << recovLog(master);
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("createSwitchError: Invalid Location ID in SwChipAttn_MSG.\n"));
  EXPECT_EQ(anyJtag(), "");

  // A hundred attentions of one board inside the window count to 100.
  attention(4, {{4, 0x00800000}}, 100);
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("Cage 1, Link Flood Count = 100/100\n"));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("WorkArea::addError: Link Flooding Threshold reached. Link "
                                                     "disabled for 1 minute(s).\n"));
}

// A board's enable registers 0x23-0x29 of every chip, as hwsim holds them.
using BoardEnables = std::map<unsigned, std::vector<std::uint32_t>>;
BoardEnables boardEnables(HwsimControl& ctl, const std::string& board) {
  BoardEnables out;
  for (unsigned c = 0; c < 8; ++c)
    for (unsigned a = 0x23; a <= 0x29; ++a) {
      const std::string v = ctl.command("reg " + board + " " + std::to_string(c) + " " + std::to_string(a)).at(0);
      out[c].push_back(static_cast<std::uint32_t>(std::stoul(v.substr(v.find(' ') + 1), nullptr, 0)));
    }
  return out;
}

// The board-wide enable-register requests of a chip: those of 0x23 and on
// (the analysis's own reads of one register left out).
std::vector<std::string> enableRequests(HwsimControl& ctl, unsigned chip) {
  std::vector<std::string> out;
  for (const std::string& l : jtagRequests(ctl, 1, 1, chip))
    if (l.rfind("R 23 24", 0) == 0 || l.rfind("W 23=", 0) == 0) out.push_back(l);
  return out;
}

std::string enableWrite(const std::vector<std::uint32_t>& v, bool masked) {
  static constexpr std::uint32_t kNoise[7] = {0x00FF00FF, 0, 0x00FF0000, 0, 0x0000FF00, 0, 0};
  std::string line = "W";
  char item[16];
  for (unsigned i = 0; i < 7; ++i) {
    std::snprintf(item, sizeof item, " %x=%08x", 0x23 + i, masked ? v[i] & ~kNoise[i] : v[i]);
    line += item;
  }
  return line;
}

// With -x (the analysis leaves reporting alone), so that only the disable
// and its restore touch the enable registers.
class RecoveryFlood : public Recovery {
 protected:
  void start() {
    first = daemon(master, {"-x"});
    ASSERT_TRUE(orvtest::waitForLog(master, kInitLog, kOperational)) << orvtest::logOf(master, kInitLog);
    ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: Device DB ready.")) << recovLog(master);
    settle();
  }
  // `count` attentions of one error on a chip of board 1 1, acknowledged.
  void attentions(unsigned chip, unsigned secReg, std::uint32_t bits, int count) {
    for (unsigned r = 4; r <= 10; ++r) ctl().command("reg 1 1 " + std::to_string(chip) + " " + std::to_string(r) + " 0");
    ctl().command("reg 1 1 " + std::to_string(chip) + " " + std::to_string(secReg) + " " + std::to_string(bits));
    ctl().command("dcaasync 1 1 attn " + std::to_string(chip) + (count > 1 ? " count=" + std::to_string(count) : ""));
    acks += count;
    ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: SNM ACKed Switch Chip Attention Packet with", acks))
        << recovLog(master);
  }
  int acks = 0;
  static constexpr const char* kDisabled =
      "WorkArea::addError: Link Flooding Threshold reached. Link disabled for 1 minute(s).\n";
  static constexpr const char* kReenabled = "reenableLink: Reenabling Link: Frame 1 Cage 1.\n";
};

TEST_F(RecoveryFlood, AFloodedBoardIsMaskedForTheLinkDownMinuteAndRestoredAfterIt) {
  scale = "5";  // the link-down minute 12 s, the flood window 60 s
  start();
  // A backup beside it disables and restores the same board.
  second = daemon(backup, {"-x"});
  ASSERT_TRUE(orvtest::waitForLog(backup, kInitLog, kOperational)) << orvtest::logOf(backup, kInitLog);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "main: Device DB ready.")) << recovLog(backup);
  const BoardEnables before = boardEnables(ctl(), "1 1");
  const auto links = linkTable();
  const auto statusesBefore = statusesOf(links);

  // A hundred LCRC Threshold Errors of chip 4 port 0 inside the window.
  ctl().command("record clear");
  attentions(4, 4, 0x00800000, 100);
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, kDisabled)) << recovLog(master);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, kDisabled)) << recovLog(backup);
  for (unsigned c = 0; c < 8; ++c)
    EXPECT_EQ(enableRequests(ctl(), c),
              (std::vector<std::string>{"R 23 24 25 26 27 28 29", enableWrite(before.at(c), true)}))
        << "chip " << c;
  // Every port of the board and every neighbour port: 19.
  int ports = 0;
  const auto masked = linkTable();
  for (const auto& [key, row] : masked) {
    if (key.rfind("1 1 ", 0) != 0) continue;
    ++ports;
    EXPECT_EQ(row.status, 19u) << key;
    if (const auto nbr = masked.find(row.neighbour); nbr != masked.end()) {
      EXPECT_EQ(nbr->second.status, 19u) << row.neighbour;
    }
  }
  EXPECT_EQ(ports, 64);

  // A further flood inside the link-down minute: refused, nothing changes.
  ctl().command("record clear");
  attentions(4, 4, 0x00800000, 100);
  const std::string during = recovLog(master);
  ASSERT_THAT(during, ::testing::HasSubstr("disableLink: Frame 1 Cage 1 already disabled.\n"));
  ASSERT_THAT(during, ::testing::Not(::testing::HasSubstr(kReenabled))) << "the second flood came too late";
  EXPECT_EQ(countOf(during, kDisabled), 1);
  for (unsigned c = 0; c < 8; ++c) EXPECT_TRUE(enableRequests(ctl(), c).empty()) << "chip " << c;

  // After the minute: what was read is written back, the statuses are
  // those before, and a new window of 300 s (60 s scaled) starts.
  ctl().command("record clear");
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, kReenabled)) << recovLog(master);
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: 1 links were reenabled.\n")) << recovLog(master);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "main: 1 links were reenabled.\n")) << recovLog(backup);
  const std::string log = recovLog(master);
  const std::size_t down = log.find(kDisabled), up = log.find(kReenabled);
  EXPECT_NE(log.find("checkForStaleErrors: ", down), std::string::npos) << "a purge ran in the minute";
  EXPECT_LT(log.find("checkForStaleErrors: ", down), up);
  EXPECT_NE(log.find("\nreenableLink: (60 sec. remaining).\n", up), std::string::npos);
  for (unsigned c = 0; c < 8; ++c)
    EXPECT_EQ(enableRequests(ctl(), c), (std::vector<std::string>{enableWrite(before.at(c), false)})) << "chip " << c;
  EXPECT_EQ(boardEnables(ctl(), "1 1"), before);
  EXPECT_EQ(statusesOf(linkTable()), statusesBefore);

  // The next attention counts from 1.
  attentions(4, 4, 0x00800000, 1);
  EXPECT_NE(recovLog(master).find("Frame 1, Cage 1, Link Flood Count = 1/100\n", up), std::string::npos);
}

TEST_F(RecoveryFlood, AWriteLostDuringTheDisablePutsBackWhatItHadChanged) {
  scale = "10";
  // The daemon's own request lifetime (2 s here): the transport's time-out
  // and its copy come before the recovery's 3 s wait for the answer.
  master.write(orvtest::kDaemonSettings, "");
  start();
  const BoardEnables before = boardEnables(ctl(), "1 1");
  const auto statusesBefore = statusesOf(linkTable());
  attentions(4, 4, 0x00800000, 99);
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "Cage 1, Link Flood Count = 99/100\n")) << recovLog(master);
  // The hundredth attention's reset is the first write, the chips' masks
  // follow: the fifth of those (chip 4) is lost, and so is the copy the
  // transport sends again after its time-out.
  ctl().command("record clear");
  ctl().fault("drop 2 type=66 frame=1 cage=1 after=5");
  attentions(4, 4, 0x00800000, 1);
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "disableLink: Frame 1 Cage 1 not disabled, rc = -1.\n"))
      << recovLog(master);
  const std::string log = recovLog(master);
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(kDisabled)));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("Checking for disabled links.")));
  for (unsigned c = 0; c < 5; ++c) {
    const std::vector<std::string> r = enableRequests(ctl(), c);
    // Chip 4: its lost mask shows once per copy sent.
    ASSERT_GE(r.size(), 3u) << "chip " << c;
    if (c < 4) {
      EXPECT_EQ(r.size(), 3u) << "chip " << c;
    }
    EXPECT_EQ(r[0], "R 23 24 25 26 27 28 29");
    EXPECT_EQ(r[1], enableWrite(before.at(c), true));
    EXPECT_EQ(r.back(), enableWrite(before.at(c), false)) << "chip " << c << " put back";
  }
  for (unsigned c = 5; c < 8; ++c) EXPECT_TRUE(enableRequests(ctl(), c).empty()) << "chip " << c;
  EXPECT_EQ(boardEnables(ctl(), "1 1"), before);
  EXPECT_EQ(statusesOf(linkTable()), statusesBefore);
}

TEST_F(RecoveryFlood, APortThatCameUpForgetsItsErrorsAndItsNeighboursUnlessItsBoardIsDisabled) {
  scale = "10";
  start();
  const std::string alerts = "main: SNM ACKed CSP async message";
  // Errors at chip 4 port 1 and at the adapter its cable reaches.
  auto errorsAtBothEnds = [&] {
    attentions(4, 4, 0x00400000, 1);
    const int before = countOf(recovLog(master), alerts);
    ctl().command("cspasync 2 2 2 adapter=0 prdsig=0xD00004 cspinfo=0x0F");
    ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, alerts, before + 1)) << recovLog(master);
  };
  auto replug = [&](int ups) {
    ctl().command("uncable sw:1:1:4:1");
    ctl().command("cable sma:2:2:0:0 sw:1:1:4:1");
    ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "message type QV_SWITCHLINKUP received", ups)) << recovLog(master);
  };
  int ups = countOf(recovLog(master), "message type QV_SWITCHLINKUP received");

  // The port came up again: its list and its neighbour's go.
  errorsAtBothEnds();
  ASSERT_THAT(recovLog(master), ::testing::HasSubstr("type 1 frame 2 cage 2 chip 0 port 0.\n"));
  replug(++ups);
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "enableSwLink: Erasing Neighbor ID ")) << recovLog(master);
  std::string log = recovLog(master);
  const std::size_t own = log.find("\nenableSwLink: Erasing Loc ID ");
  ASSERT_NE(own, std::string::npos);
  EXPECT_EQ(log.find("\n", own + 1), log.find(" type 0 frame 1 cage 1 chip 4 port 1.\n", own) + 37);
  EXPECT_NE(log.find("type 1 frame 2 cage 2 chip 0 port 0.\n", log.find("Erasing Neighbor ID ")), std::string::npos);
  const int erased = countOf(log, "enableSwLink: Erasing ");

  // While the board is disabled the port keeps its history.
  errorsAtBothEnds();
  attentions(4, 4, 0x00800000, 100);
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, kDisabled)) << recovLog(master);
  replug(++ups);
  log = recovLog(master);
  ASSERT_THAT(log, ::testing::Not(::testing::HasSubstr(kReenabled))) << "the replug came too late";
  EXPECT_THAT(log, ::testing::HasSubstr("enableSwLink: Frame 1 Cage 1 link is disabled. Will not reset errors.\n"));
  EXPECT_EQ(countOf(log, "enableSwLink: Erasing "), erased);
}

// A hundred adapter attentions of one CEC inside the flood window: every
// adapter's enables are saved and masked for the link-down minute, its
// port and neighbour at 19; after the minute each register holds exactly
// what was saved and the statuses are back.
TEST_F(Recovery, AFloodingCecIsDisabledForItsMinuteAndPutBackAsItWas) {
  scale = "10";  // the flood window 30 s, the link-down minute 6 s
  startMaster();
  waitForCspChecks(master);
  const orvtest::ClusterCec& c = cecs().at(1);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  ctl().clearRecord();
  // The JQ bus parity error keeps its bit in 0x9F060, away from the enables.
  ctl().command("cspasync " + cec + " 2 adapter=1 prdsig=0x100000 count=100");
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "Link Flooding Threshold reached. Link disabled for 1 minute(s).\n"))
      << recovLog(master);
  std::string log = recovLog(master);
  // Each adapter: its enables read, then set through the OR port.
  std::vector<std::uint64_t> saved;
  for (std::size_t at = log.find("disableLink: Read address: 0x2f060, value: "); at != std::string::npos;
       at = log.find("disableLink: Read address: 0x2f060, value: ", at + 1))
    saved.push_back(std::stoull(log.substr(at + 43, 18), nullptr, 16));
  ASSERT_EQ(saved.size(), 2u) << log;
  EXPECT_EQ(countOf(log, "disableLink: RWM address: 0x2f060, value: "), 2);
  EXPECT_EQ(countOf(log, "disableLink: Wrote address: 0x2f820, value: "), 2);
  int reads = 0, sets = 0;
  for (const HwsimControl::Frame& f : ctl().record()) {
    if (f.major() != 0x40 || f.msgtype() != 92 || f.id() != kRecoveryQueue || f.frame() != c.frame) continue;
    const std::vector<std::uint8_t> p = f.payload();
    if (p.size() < 8 + 4 + 32) continue;
    const std::uint8_t* rec = p.data() + 12;
    const std::uint32_t addr = (std::uint32_t{rec[8]} << 24) | (rec[9] << 16) | (rec[10] << 8) | rec[11];
    reads += rec[1] == 0 && addr == 0x2F060;
    sets += rec[1] == 2 && addr == 0x2F820;
  }
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(sets, 2);
  for (unsigned chip = 0; chip < 2; ++chip) {
    const std::string v = ctl().command("scom " + cec + " " + std::to_string(chip) + " 0x2F060").at(0);
    EXPECT_EQ(std::stoull(v.substr(6), nullptr, 16), saved[chip] | 0xFEFFFFFFFEFFFFFFull) << chip;
  }
  EXPECT_EQ(countOf(log, "Neighbor's chip"), 2) << "both adapters' ports have a switch beside them";
  // The minute over: written back as saved, statuses back.
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: 1 links were reenabled.\n")) << recovLog(master);
  log = recovLog(master);
  EXPECT_EQ(countOf(log, "reenableLink: Wrote address: 0x2f060, value: "), 2);
  for (unsigned chip = 0; chip < 2; ++chip) {
    const std::string v = ctl().command("scom " + cec + " " + std::to_string(chip) + " 0x2F060").at(0);
    EXPECT_EQ(std::stoull(v.substr(6), nullptr, 16), saved[chip]) << chip;
  }
  const std::size_t restored = log.find("reenableLink: port 0 status = ");
  ASSERT_NE(restored, std::string::npos);
  EXPECT_EQ(log.find("reenableLink: port 0 status = 19"), std::string::npos) << "no status left at 19";
}

// Two switch boards of one plane, cabled port to port on chips 0-3: a
// switch error's entries against the hardware, read back from the event
// log whole.
class RecoveryEntries : public Recovery {
 protected:
  RecoveryEntries() {
    boards = 2;
    planes = 1;
    scale = "10";  // a one-minute logging window: 6 s
  }
  void SetUp() override {
    Recovery::SetUp();
    startMaster();
    // Register data the entries carry: every register of the hardware and
    // software lists of chips 0-5 of board f1-1 holds a value of its own.
    for (unsigned chip = 0; chip < 6; ++chip)
      for (unsigned a : registers()) set(chip, a, 0xA0000000u | chip << 16 | a);
  }
  static std::vector<unsigned> registers() {
    std::vector<unsigned> r{0x0B, 0x0C, 0x0D, 0x0E, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x37, 0x38, 0x39, 0x3A};
    for (unsigned a = 0xB0; a <= 0xBF; ++a) r.push_back(a);
    for (unsigned a = 0x104; a <= 0x113; ++a) r.push_back(a);
    for (unsigned a : {0x1E, 0x1F, 0x2A, 0x90, 0x91}) r.push_back(a);
    return r;
  }
  void set(unsigned chip, unsigned addr, std::uint32_t v) {
    ctl().command("reg " + board + " " + std::to_string(chip) + " " + std::to_string(addr) + " " + std::to_string(v));
  }
  std::uint32_t value(unsigned chip, unsigned addr) {
    const std::string v = ctl().command("reg " + board + " " + std::to_string(chip) + " " + std::to_string(addr)).at(0);
    return static_cast<std::uint32_t>(std::stoul(v.substr(v.find(' ') + 1), nullptr, 0));
  }
  // One attention of `chip` with these SEC registers (the others 0); waits
  // for its acknowledgement. The Switch Err entries it wrote.
  std::vector<orvtest::ErrorLogEntry> attention(unsigned chip, std::vector<std::pair<unsigned, std::uint32_t>> regs) {
    const std::size_t from = orvtest::readFile(eventLog()).size();
    for (unsigned r = 4; r <= 10; ++r) set(chip, r, 0);
    for (auto [r, v] : regs) set(chip, r, v);
    ctl().command("record clear");
    ctl().command("dcaasync " + board + " attn " + std::to_string(chip));
    ++acks;
    EXPECT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: SNM ACKed Switch Chip Attention Packet with", acks))
        << recovLog(master);
    return orvtest::entriesNamed(orvtest::readErrorLog(eventLog(), from), "Switch Err");
  }
  std::string eventLog() const { return master.path("/var/qel/log/eventlog.txt"); }
  // The register entries of lists read from a chip, each with its blank.
  std::string entries(unsigned chip, std::vector<unsigned> addrs) {
    std::string out;
    char e[24];
    for (unsigned a : addrs) {
      std::snprintf(e, sizeof e, "%03x:%08x ", a, value(chip, a));
      out += e;
    }
    return out;
  }
  std::string hardwareData(unsigned chip) {
    std::vector<unsigned> r = registers();
    r.resize(47);
    return entries(chip, r);
  }
  static std::string primary(const std::string& endpts, const std::string& risers) {
    return "refcodeExt_endptDevs=" + endpts + "\nrefcodeExt_riserDevs=" + risers + "\nserviceClass=S\nsnapQVList=N/A\n";
  }

  const std::string board = "1 1";
  int acks = 0;
};

// Link Synchronization Failure Error on chip 0 port 2 of f1-1, cabled to
// port 2 of chip 0 of f1-2 (riser ports both): items of frame 1, 8 digits.
TEST_F(RecoveryEntries, ALinkDownErrorWritesAnEntryAtEveryOccurrenceWithItsBlocksAndRegisterData) {
  const std::string run = "003:02000000 004:00000000 005:00002000 006:00000000 007:00000000 008:00000000 009:00000000 "
                          "00a:00000000";
  for (int occurrence = 1; occurrence <= 2; ++occurrence) {
    SCOPED_TRACE(occurrence);
    auto got = attention(0, {{5, 0x00002000}});
    ASSERT_EQ(got.size(), 1u);
    const orvtest::ErrorLogEntry& e = got[0];
    EXPECT_EQ(e.logType, 32u);
    EXPECT_EQ(e.eventId, 0x0512u);  // register 5, bit 18
    EXPECT_EQ(e.flags, 0x100u);
    EXPECT_EQ(e.erc, 0x10103102u);  // the failing switch port
    EXPECT_EQ(e.data, primary("10203102", "10104811,10204811"));
    ASSERT_EQ(e.sections.size(), 2u);
    EXPECT_EQ(e.sections[0].number, 0x11);
    EXPECT_EQ(e.sections[0].bytes, hardwareData(0) + run);
    EXPECT_EQ(e.sections[1].number, 0x12);
    EXPECT_THAT(e.sections[1].bytes,
                ::testing::MatchesRegex("Error Name: Link Synchronization Failure Error\nFEC: 02000000\n"
                                        "SEC 0x005: 00002000\nTOD: [0-9a-f]{16}\nLogging Threshold reached.\n"
                                        "Policy: LINK_DOWN\nDevice DB status: [0-9]+\n"));
  }
  const std::string log = recovLog(master);
  EXPECT_EQ(countOf(log, "logError: Logging Threshold Reached.\n"), 2);
  EXPECT_EQ(countOf(log, "logSwitchError: Error logged to ELA.\n"), 2);
  EXPECT_THAT(log, ::testing::HasSubstr("\"10103102\", \"10203102\", \"10104811,10204811\", \"LINK_DOWN\""))
      << "the summary line carries the two lists";
}

// Which calls write an entry, by policy and log threshold.
TEST_F(RecoveryEntries, EntriesFollowTheLoggingWindowOfEachPolicy) {
  // Receiver Internal Error (HARDWARE, 3 a day) on chip 1 port 3: the first
  // call and the third.
  std::vector<std::size_t> written;
  for (int i = 0; i < 3; ++i) written.push_back(attention(1, {{6, 0x10}}).size());
  EXPECT_EQ(written, (std::vector<std::size_t>{1, 0, 1}));
  // Sender Hang Detected Error (LOG_ONCE, 3 a minute) on chip 3 port 0:
  // from the third call on.
  written.clear();
  for (int i = 0; i < 3; ++i) written.push_back(attention(3, {{8, 0x80000000u}}).size());
  EXPECT_EQ(written, (std::vector<std::size_t>{0, 0, 1}));
  // Receive MC Packet too Long Error (SOFTWARE, 1) on chip 4 port 0: the
  // five software registers and the attention's registers twice.
  auto mc = attention(4, {{6, 0x8000}});
  ASSERT_EQ(mc.size(), 1u);
  ASSERT_EQ(mc[0].sections.size(), 2u);
  const std::string run = "003:00200000 004:00000000 005:00000000 006:00008000 007:00000000 008:00000000 009:00000000 "
                          "00a:00000000";
  EXPECT_EQ(mc[0].sections[0].bytes, entries(4, {0x1E, 0x1F, 0x2A, 0x90, 0x91}) + run + " " + run);
  EXPECT_EQ(mc[0].flags, 0x100u);
  // Missing Tail Flit Error (NOISE, 3 in five minutes) on chip 5 port 0:
  // the third call, with flags 0.
  written.clear();
  std::vector<orvtest::ErrorLogEntry> tail;
  for (int i = 0; i < 3; ++i) {
    auto got = attention(5, {{6, 0x00800000}});
    written.push_back(got.size());
    tail.insert(tail.end(), got.begin(), got.end());
  }
  EXPECT_EQ(written, (std::vector<std::size_t>{0, 0, 1}));
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].eventId, 0x0608u);
  EXPECT_EQ(tail[0].flags, 0u);
}

// With the neighbouring board powered off a link error writes no entry.
// The driver passes over an attention whose first error is such a link
// error; behind a chip error in one attention it is analysed, and its
// entry is skipped.
TEST_F(RecoveryEntries, ALinkErrorFacingAPoweredOffBoardWritesNoEntry) {
  ctl().command("power 1 2 off");
  const char* const passedOver = "is powered off. Will not process...\n";
  // Until the power-off is recorded such an attention is still analysed.
  // The probe is a Missing Tail Flit Error on the port: below its hot
  // threshold it records no status over the neighbour's.
  for (int i = 0; i < 8; ++i) {
    attention(0, {{6, 0x00200000}});
    if (orvtest::waitForLog(master, kRecovLog, passedOver, 1, std::chrono::seconds(3))) break;
  }
  ASSERT_GT(countOf(recovLog(master), passedOver), 0) << "the board's links were recorded powered off";
  // TOD - TOD Parity Error (HARDWARE, below its hot threshold: no status
  // written over the neighbours') with the Link Synchronization Failure
  // Error on port 2.
  auto got = attention(0, {{10, 0x00008000}, {5, 0x00002000}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].eventId, 0x0A10u) << "the chip error's entry only";
  EXPECT_THAT(recovLog(master),
              ::testing::HasSubstr("logSwitchError: Error not logged to ELA. Neighboring device is powered off.\n"));
}

// A chip that answers the second hardware list without its values: once,
// the read is sent again and the entry is whole; three times, the read
// gives up and the entry is written without register data. An event log
// that cannot be written is reported and the next attention analysed. The
// daemon's exit during the reads ends the analysis without an entry.
TEST_F(RecoveryEntries, FailingReadsARefusedEntryAndTheExitDuringTheReads) {
  const std::string run = "003:02000000 004:00000000 005:00002000 006:00000000 007:00000000 008:00000000 009:00000000 "
                          "00a:00000000";
  ctl().fault("nolist 1 addr=0xb0");
  auto once = attention(0, {{5, 0x00002000}});
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once[0].sections.at(0).bytes, hardwareData(0) + run);

  ctl().fault("nolist 3 addr=0xb0");
  auto thrice = attention(0, {{5, 0x00002000}});
  ASSERT_EQ(thrice.size(), 1u);
  EXPECT_EQ(thrice[0].sections.at(0).bytes, "");
  EXPECT_EQ(thrice[0].data, primary("10203102", "10104811,10204811"));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("readRegister: SwJtagRead received 3 bad return code(s): 9."));

  // The event log's place taken by a folder.
  const std::string log = eventLog();
  ASSERT_EQ(std::rename(log.c_str(), (log + ".kept").c_str()), 0);
  orvtest::writeFile(log + "/x", "");
  attention(4, {{6, 0x8000}});
  EXPECT_THAT(recovLog(master),
              ::testing::HasSubstr("logSwitchError: Received an exception of 21 while attempting to log the error!!\n"));
  std::remove((log + "/x").c_str());
  std::remove(log.c_str());
  ASSERT_EQ(std::rename((log + ".kept").c_str(), log.c_str()), 0);
  EXPECT_EQ(attention(2, {{6, 0x8000}}).size(), 1u) << "the next attention is analysed and logged";

  // The exit while the second list goes unanswered (three silent waits
  // before the read would give up).
  ctl().fault("drop 3 addr=0xb0");
  for (unsigned r = 4; r <= 10; ++r) set(1, r, 0);
  set(1, 5, 0x00002000);
  ctl().command("record clear");
  const std::size_t from = orvtest::readFile(log).size();
  ctl().command("dcaasync " + board + " attn 1");
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        auto sent = jtagRequests(ctl(), 1, 1, 1);
        return sent.size() >= 2 && sent[1].rfind("R b0 ", 0) == 0;
      },
      std::chrono::seconds(60)));
  ASSERT_TRUE(first->stop(std::chrono::seconds(60)).has_value());
  EXPECT_TRUE(orvtest::entriesNamed(orvtest::readErrorLog(log, from), "Switch Err").empty());
  for (const std::string& r : jtagRequests(ctl(), 1, 1, 1))
    EXPECT_TRUE(r.rfind("R b ", 0) == 0 || r.rfind("R b0 ", 0) == 0) << r << ": nothing else read or written";
}

// Two boards cabled to each other, a master and a backup.
class RecoveryTakeover : public Recovery {
 protected:
  RecoveryTakeover() {
    boards = 2;
    planes = 1;
  }
};

// A backup that missed the copies of the master's reads in a link-down
// analysis still holds the link good. Once it becomes master it reads the
// receiver states of the switch-to-switch links it holds good, masks the
// pulled one's reporting at the first end it meets and marks both ends
// down; every other link stays as it was.
TEST_F(RecoveryTakeover, ABackupThatBecomesMasterLearnsTheLinkItMissedGoingDown) {
  startMaster();
  second = daemon(backup);
  const int backupExt = second->extPort();
  ASSERT_TRUE(orvtest::waitForLog(backup, kInitLog, kOperational)) << orvtest::logOf(backup, kInitLog);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "main: Device DB ready."));
  waitForCspChecks(backup);
  const std::string near = "1 1 0 2", far = "1 2 0 2";  // sw:1:1:0:2 cabled to sw:1:2:0:2
  const auto before = statusesOf(linkTable(backup, backupExt));
  ASSERT_EQ(before.at(near), 7u);
  ASSERT_EQ(before.at(far), 7u);

  // The cable pulled and its attention analysed, while no answer to a
  // read of board f1-1 is copied to the backup.
  const char* const ack = "main: SNM ACKed Switch Chip Attention Packet with";
  const int acksMaster = countOf(recovLog(master), ack), acksBackup = countOf(recovLog(backup), ack);
  ctl().fault("nocopy 1000000 type=65 frame=1 cage=1");
  for (unsigned r = 4; r <= 10; ++r) ctl().command("reg 1 1 0 " + std::to_string(r) + " 0");
  ctl().command("reg 1 1 0 5 0x2000");
  ctl().command("uncable sw:1:1:0:2");
  ctl().command("dcaasync 1 1 attn 0");
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, ack, acksMaster + 1)) << recovLog(master);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, ack, acksBackup + 1)) << recovLog(backup);
  const auto onMaster = linkTable();
  EXPECT_EQ(onMaster.at(near).status, 13u);
  EXPECT_EQ(onMaster.at(far).status, 13u);
  ASSERT_EQ(statusesOf(linkTable(backup, backupExt)), before) << "the backup missed the master's reads";

  // The master stopped: the backup takes over and checks what it holds good.
  ctl().fault("clear");
  ctl().clearRecord();
  ASSERT_TRUE(first->stop().has_value());
  auto expected = before;
  expected[near] = expected[far] = 13;
  EXPECT_TRUE(orvtest::waitUntil([&] { return statusesOf(linkTable(backup, backupExt)) == expected; },
                                 std::chrono::seconds(90)))
      << recovLog(backup);
  EXPECT_THAT(recovLog(backup),
              ::testing::HasSubstr("changeToSnm: f1-1 chip 0 port 2 is recorded good but its receiver state is 0000.\n"));
  EXPECT_THAT(recovLog(backup), ::testing::HasSubstr("changeToSnm: 1 link(s) recorded good were down.\n"));
  char masked[96];
  auto value = [&](unsigned addr) {
    const std::string v = ctl().command("reg 1 1 0 " + std::to_string(addr)).at(0);
    return static_cast<std::uint32_t>(std::stoul(v.substr(v.find(' ') + 1), nullptr, 0));
  };
  std::snprintf(masked, sizeof masked, "W 23=%08x 24=%08x 25=%08x 27=%08x", value(0x23), value(0x24), value(0x25),
                value(0x27));
  EXPECT_EQ(value(0x24) & 0x2000u, 0u) << "the port's link-down reporting is masked";
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 0), (std::vector<std::string>{"R 23 24 25 27", masked}));
  EXPECT_EQ(jtagRequests(ctl(), 1, 2, 0), std::vector<std::string>{}) << "the far end is marked, not masked";
  EXPECT_TRUE(orvtest::waitForLog(backup, kRouteLog, "SwitchLinkDown. port=2", 2)) << orvtest::logOf(backup, kRouteLog);
}

class RecoveryHeldCec : public Recovery {
 protected:
  RecoveryHeldCec() { holdFirstCec = true; }
};

TEST_F(RecoveryHeldCec, AnAdapterAlertIsAnalysedOnceItsCecIsIplReadyAndClearedOncePerDelivery) {
  startMaster();
  const orvtest::ClusterCec& c = cecs().at(0);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  const std::string where = "f" + std::to_string(c.frame) + "-" + std::to_string(c.cage);
  // Its window ends once its tables are written, at a time the test cannot
  // know: it is looked at once it waits, tables locked, for its IPL ready.
  ASSERT_TRUE(orvtest::waitForLog(master, kInitLog, "CecStates::windowResponse: " + where + "  state on exit Tables Locked"))
      << orvtest::logOf(master, kInitLog);
  auto alert = [&] {
    std::string seq = ctl().command("cspasync " + cec + " 2 adapter=1 prdsig=0xD00004 cspinfo=0x0F").at(0);
    EXPECT_EQ(seq.rfind("seq ", 0), 0u) << seq;
    return seq.substr(4);
  };
  auto ackLine = [](const std::string& n) {
    char ack[80];
    std::snprintf(ack, sizeof ack, "main: SNM ACKed CSP async message with %#06x.\n", std::stoi(n));
    return std::string(ack);
  };

  // Not IPL ready: not ready for errors, acknowledged all the same.
  const std::string early = alert();
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, ackLine(early))) << recovLog(master);
  EXPECT_THAT(recovLog(master),
              ::testing::HasSubstr("main: Adapter is not IPL_READY state but instead is 5. Will not process error.\n"));
  ASSERT_TRUE(orvtest::waitUntil([&] { return cspAcks(c).find(early + ":1") != std::string::npos; })) << cspAcks(c);

  // IPL ready: the next alert is analysed.
  const int checks = countOf(recovLog(master), "message type QV_CHKCSPERR received");
  ctl().command("cspasync " + cec + " 7");
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "message type QV_CHKCSPERR received", checks + 1)) << recovLog(master);
  const std::string n = alert();
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, ackLine(n))) << recovLog(master);
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("main: CSP Attention Packet AC_SMAORVERROR received.\n"));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("type 1 frame " + std::to_string(c.frame) + " cage " +
                                                     std::to_string(c.cage) + " chip 1 port 0.\n"));
  EXPECT_EQ(countOf(recovLog(master), "main: rc = 0.\n"), 1) << recovLog(master);
  ASSERT_TRUE(orvtest::waitUntil([&] { return cspAcks(c).find(n + ":1") != std::string::npos; })) << cspAcks(c);

  // The same alert again: acknowledged twice, analysed once.
  ctl().command("cspasync " + cec + " repeat");
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, ackLine(n), 2)) << recovLog(master);
  ASSERT_TRUE(orvtest::waitUntil([&] { return cspAcks(c).find(n + ":2") != std::string::npos; })) << cspAcks(c);
  EXPECT_EQ(countOf(recovLog(master), "main: rc = 0.\n"), 1) << "analysed once";
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("already handled. Will not process.\n"));
}

TEST_F(Recovery, TheErrorFilesOfACecAreReadWhenItReportsIplReady) {
  startMaster();
  const orvtest::ClusterCec& c = cecs().at(1);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  for (std::uint32_t i = 1; i <= 30; ++i)
    ctl().command("cspfile " + cec + " " + std::to_string(0xE0000000u + i) + " " + errorFile(2, 0x73) + " kind=1");
  ctl().command("cspfile " + cec + " 0xE0000100 - kind=2");  // empty
  ctl().command("cspfile " + cec + " 0xE0000101 " + errorFile(3, 0x72) + " kind=2");
  ctl().command("cspfile " + cec + " 0xE0000102 " + errorFile(16, 0x72) + " kind=2");
  ctl().clearRecord();
  const int checksBefore = countOf(recovLog(master), "getSMAerrorsFromFile: Checking for non-fatal errors in CSP");
  ctl().command("cspasync " + cec + " 7");  // IPL ready: the bring-up asks recovery to check
  // The check ends with an empty listing of each kind, after the last file.
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        return countOf(recovLog(master), "getSMAerrorsFromFile: Checking for non-fatal errors in CSP") > checksBefore &&
               ctl().command("cspfile " + cec).empty() && requests(kListFiles, c) >= 5;
      },
      std::chrono::seconds(60)))
      << recovLog(master);
  EXPECT_TRUE(ctl().command("cspfile " + cec).empty()) << "every file read and discarded";
  EXPECT_EQ(requests(kOpenRead, c, true), 33);
  EXPECT_EQ(requests(kReadTable, c, true), 32) << "the empty file is not read";
  EXPECT_EQ(requests(kCloseTable, c, true), 33);
  // Fatal: 30, then 7, then none; non-fatal: 3, then none.
  EXPECT_EQ(requests(kListFiles, c), 5);
  const std::string log = recovLog(master);
  EXPECT_THAT(log, ::testing::HasSubstr("getSMAerrorsFromFile: # of CSP errors waiting: 30\n\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("getSMAerrorsFromFile: # of CSP errors waiting: 7\n\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("getSMAerrorsFromFile: File size = 0\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("\ncloseTable: File 0xe0000102 closed successfully\n"));
}

// One file of each kind waiting at a CSP check: the fatal one, then the
// other, each read, decoded and filed in CSP-check mode (statuses only: no
// entry, no notice), and closed.
TEST_F(Recovery, ACspCheckFilesOneErrorFileOfEachKindInCspCheckMode) {
  startMaster();
  waitForCspChecks(master);
  const orvtest::ClusterCec& c = cecs().at(1);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  ctl().command("cspfile " + cec + " 0xE0000200 " + errorFile(2, 0x73, 0x200017, 0x0E) + " kind=1");
  ctl().command("cspfile " + cec + " 0xE0000201 " + errorFile(2, 0x73, 0xD00004, 0x0F) + " kind=2");
  ctl().command("cspfile " + cec + " 0xE0000202 " + errorFile(0x20, 0x72, 0, 0) + " kind=2");
  ctl().clearRecord();
  const std::size_t from = recovLog(master).size();
  const std::size_t entriesBefore = adapterEntries(master).size();
  const int checks = countOf(recovLog(master), "getSMAerrorsFromFile: Checking for non-fatal errors in CSP");
  ctl().command("cspasync " + cec + " 7");
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        return countOf(recovLog(master), "getSMAerrorsFromFile: Checking for non-fatal errors in CSP") > checks &&
               ctl().command("cspfile " + cec).empty() &&
               countOf(recovLog(master).substr(from), "analyzeError: Attn Type: ") >= 3 &&
               // The third file's lookup: the first two log three attention types.
               countOf(recovLog(master).substr(from), "found in table at index 675\n") > 0;
      },
      std::chrono::seconds(60)))
      << recovLog(master);
  const std::string log = recovLog(master).substr(from);
  const std::size_t fatal = log.find("analyzeError: Attn Type: MP_FATAL\n");
  const std::size_t other = log.find("\"Receive Buffer Overflow\" found in table");
  ASSERT_NE(fatal, std::string::npos) << log;
  ASSERT_NE(other, std::string::npos) << log;
  // Each found in the listing of its kind (a check lists kind 1, then 2).
  const std::string kFatal = "Checking for fatal errors in CSP", kOther = "Checking for non-fatal errors in CSP";
  auto listedIn = [&](std::size_t at) {
    const std::size_t f = log.rfind(kFatal, at), o = log.rfind(kOther, at);
    return f == std::string::npos ? 2 : (o == std::string::npos || o < f) ? 1 : 2;
  };
  EXPECT_EQ(listedIn(fatal), 1) << log;
  EXPECT_EQ(listedIn(other), 2) << log;
  EXPECT_THAT(log, ::testing::HasSubstr("chip 1 port 0 is now disabled.\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("chip 1 port 1 is now disabled.\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("closeTable: File 0xe0000200 closed successfully\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("closeTable: File 0xe0000201 closed successfully\n"));
  // A file of alert 0x20 reads back as type 148, the table's last row.
  EXPECT_THAT(log, ::testing::HasSubstr("found in table at index 675\n"));
  EXPECT_EQ(countOf(log, "analyzeError: Location ID in MSS List"), 0) << "no time-of-day notice";
  EXPECT_EQ(adapterEntries(master).size(), entriesBefore) << "no entry in CSP-check mode";
  EXPECT_EQ(requests(kReadTable, c, true), 3);
  EXPECT_EQ(requests(kCloseTable, c, true), 3);
}

// A checkstop takes down both ports of every adapter of its CEC, and their
// neighbours, in the device database's order; nothing is written to the
// adapters.
TEST_F(Recovery, ACheckstopTakesDownEveryAdapterOfItsCec) {
  startMaster();
  waitForCspChecks(master);
  const orvtest::ClusterCec& c = cecs().at(0);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  const std::size_t from = recovLog(master).size();
  const int acks = countOf(recovLog(master), "main: SNM ACKed CSP async message");
  ctl().clearRecord();
  ctl().command("cspasync " + cec + " 17 smaid=0x72 cspinfo=0x05");
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: SNM ACKed CSP async message", acks + 1)) << recovLog(master);
  const std::string log = recovLog(master).substr(from);
  EXPECT_THAT(log, ::testing::HasSubstr("analyzeError: Attn Type: CHECKSTOP\n"));
  std::vector<std::string> order;
  for (std::size_t at = log.find(" is now disabled.\n"); at != std::string::npos;
       at = log.find(" is now disabled.\n", at + 1)) {
    const std::size_t line = log.rfind("Location ID: nwk", at);
    order.push_back(log.substr(line, at - line));
  }
  ASSERT_EQ(order.size(), 8u) << log;  // two adapters, two ports, each with its neighbour
  for (std::size_t i = 0; i < order.size(); i += 2) {
    EXPECT_THAT(order[i], ::testing::HasSubstr(" type 1 ")) << "an adapter port";
    EXPECT_THAT(order[i], ::testing::HasSubstr("chip " + std::to_string(i / 4) + " port " + std::to_string(i / 2 % 2)));
  }
  EXPECT_EQ(requests(92, c), 0);
  EXPECT_EQ(adapterEntries(master).size(), 1u);
}

// Adapter alerts decoded by the adapter error table against hwsim: the row
// chosen, the event identifier, and the register actions of the rows that
// are only switched off.
TEST_F(Recovery, AdapterAlertsAreDecodedByTheTableAndMaskedBitsAreSwitchedOffInTheAdapter) {
  startMaster();
  waitForCspChecks(master);  // both CECs ready for errors
  const orvtest::ClusterCec& c = cecs().at(1);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  constexpr std::uint8_t kScom = 92;
  auto analysed = [&](int n) {
    return orvtest::waitForLog(master, kRecovLog, "main: SNM ACKed CSP async message", n);
  };
  const int acks = countOf(recovLog(master), "main: SNM ACKed CSP async message");
  ctl().clearRecord();

  // A recoverable receive buffer overflow on adapter 1.
  ctl().command("cspasync " + cec + " 2 adapter=1 prdsig=0xD00004 cspinfo=0x0F tod=0x0102030405060708");
  ASSERT_TRUE(analysed(acks + 1)) << recovLog(master);
  std::string log = recovLog(master);
  EXPECT_THAT(log, ::testing::HasSubstr("errorTableLookup: Error \"Receive Buffer Overflow\" found in table at index 610\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("createAdapterError: Event ID: 0xbb40d004\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("createAdapterError: Location ID: nwk"));
  EXPECT_THAT(log, ::testing::HasSubstr("chip 1 port 0\n"));
  // Filed below its hot threshold: summarised, its bit reset.
  EXPECT_THAT(log, ::testing::HasSubstr("\nEVTSUM_v1: \"Adapter\", \""));
  EXPECT_THAT(log, ::testing::HasSubstr("\"bb40d004\", \"Receive Buffer Overflow\""));
  EXPECT_THAT(log, ::testing::HasSubstr("\", \"0f\", \"00000073\", \"00000000\", \"00d00004\", \"00000000\", "
                                        "\"0102030405060708\""));
  EXPECT_EQ(requests(kScom, c), 1) << "decoding reads nothing; the analysis resets the bit";

  // "LCRC Error" is IGNORE: its register is read, its bit written 0x7C0 above.
  ctl().clearRecord();
  ctl().command("cspasync " + cec + " 2 adapter=1 prdsig=0xD00000");
  ASSERT_TRUE(analysed(acks + 2)) << recovLog(master);
  log = recovLog(master);
  EXPECT_THAT(log, ::testing::HasSubstr("disableErrorReporting: Read  0x2f060: "));
  EXPECT_THAT(log, ::testing::HasSubstr("disableErrorReporting: Wrote 0x2f820: 0x"));
  EXPECT_EQ(requests(kScom, c), 2) << "one read, one write";
  EXPECT_EQ(countOf(log, "EVTSUM_v1"), 1) << "a switched-off bit leaves no summary line";
  // The write went to the OR port: the register now has the bit, whatever
  // else the reset and the bring-up left in it.
  const std::string reg = ctl().command("scom " + cec + " 1 0x2F060").at(0);
  EXPECT_TRUE(std::stoull(reg.substr(6), nullptr, 16) & 0x8000000000000000ull) << reg;

  // The CEC-level alerts take their rows by alert and name no register.
  ctl().clearRecord();
  ctl().command("cspasync " + cec + " 16 smaid=0x72");
  ctl().command("cspasync " + cec + " 17 smaid=0x72");
  ASSERT_TRUE(analysed(acks + 4)) << recovLog(master);
  log = recovLog(master);
  EXPECT_THAT(log, ::testing::HasSubstr("found in table at index 673\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("found in table at index 674\n"));
  EXPECT_EQ(requests(kScom, c), 0);
}

// An adapter's microprocessor fails on the time-of-day master: both its
// ports and their neighbours go down, the init task is told, one entry is
// written, and no register is written.
TEST_F(Recovery, AnMpFatalErrorOnTheTimeOfDayMasterTakesTheAdapterDownAndTellsTheInitTask) {
  startMaster();
  waitForCspChecks(master);
  unsigned frame = 0, cage = 0, chip = 0;
  ASSERT_TRUE(orvtest::waitUntil([&] { return todMaster(frame, cage, chip); }, std::chrono::seconds(60)))
      << orvtest::logOf(master, kInitLog);
  const orvtest::ClusterCec* c = nullptr;
  for (const orvtest::ClusterCec& k : cecs())
    if (k.frame == frame && k.cage == cage) c = &k;
  ASSERT_NE(c, nullptr);
  const std::string cec = std::to_string(frame) + " " + std::to_string(cage);
  const std::size_t from = recovLog(master).size();
  const int acks = countOf(recovLog(master), "main: SNM ACKed CSP async message");
  ctl().clearRecord();
  ctl().command("cspasync " + cec + " 2 adapter=" + std::to_string(chip) + " prdsig=0x200017 cspinfo=0x0E");
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: SNM ACKed CSP async message", acks + 1)) << recovLog(master);
  const std::string log = recovLog(master).substr(from);
  EXPECT_THAT(log, ::testing::HasSubstr("analyzeError: Attn Type: MP_FATAL\n"));
  for (unsigned port : {0u, 1u})
    EXPECT_THAT(log, ::testing::HasSubstr("chip " + std::to_string(chip) + " port " + std::to_string(port) +
                                          " is now disabled.\n"));
  EXPECT_GE(countOf(log, "updateDeviceDB: Neighbor Location ID:"), 2) << log;
  EXPECT_THAT(log, ::testing::HasSubstr("analyzeError: Location ID in MSS List.\n"));
  EXPECT_TRUE(orvtest::waitForLog(master, kInitLog, "chip " + std::to_string(chip) + " reason SMA_DOWN, Reading current TOD configuration"))
      << orvtest::logOf(master, kInitLog);
  const auto entries = adapterEntries(master);
  ASSERT_EQ(entries.size(), 1u);
  const orvtest::ErrorLogEntry& e = entries[0];
  EXPECT_EQ(e.eventId, 0x2017u);
  EXPECT_EQ(e.logType, 96u);
  // The chip pair's two switch ports, then its two risers.
  EXPECT_TRUE(std::regex_search(e.data, std::regex("^refcodeExt_endptDevs=[0-9a-f]{8,10},[0-9a-f]{8,10}\n"
                                                   "refcodeExt_riserDevs=[0-9a-f]{8,10},[0-9a-f]{8,10}\n"
                                                   "serviceClass=S\nsnapQVList=N/A$")))
      << e.data;
  const orvtest::ErrorLogSection* second = e.section(0x11);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->bytes.rfind("Error Name: Send Buffer pointer parity error\nLEM: FTM5, bit: 23\n"
                                "TOD: ", 0), 0u) << second->bytes;
  EXPECT_THAT(second->bytes, ::testing::HasSubstr("\nCSP Event Info: 000e\nChip ID: "));
  EXPECT_THAT(second->bytes, ::testing::HasSubstr("\nPRD-ORV Signature: 0000200017\nPolicy: HARDWARE\n"
                                                  "Device DB status: ERROR_DISABLED\n"));
  EXPECT_EQ(requests(92, *c), 0) << "no register is read or written";
}

// A link-down error: the route task hears of it from the master only, the
// port and its neighbour are disabled, a port already disabled gets no
// second notice, and the ninth in the window puts both at the threshold
// status. A backup beside the master files and summarises the same errors
// but sends nothing, and goes straight on to a switch attention.
TEST_F(Recovery, LinkDownErrorsOfAnAdapterOnTheMasterAndABackup) {
  scale = "10";
  startMaster();
  second = daemon(backup);
  ASSERT_TRUE(orvtest::waitForLog(backup, kInitLog, kOperational)) << orvtest::logOf(backup, kInitLog);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "main: Device DB ready."));
  waitForCspChecks(master);
  waitForCspChecks(backup);
  const orvtest::ClusterCec& c = cecs().at(1);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  constexpr const char* kDone = "analyzeError: Log Count = ";
  const int doneM = countOf(recovLog(master), kDone), doneB = countOf(recovLog(backup), kDone);
  ctl().clearRecord();
  ctl().command("cspasync " + cec + " 2 adapter=1 prdsig=0xD00007");
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, kDone, doneM + 1)) << recovLog(master);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, kDone, doneB + 1)) << recovLog(backup);
  EXPECT_TRUE(orvtest::waitForLog(master, kRouteLog, "SmaLinkDown. port=0")) << orvtest::logOf(master, kRouteLog);
  EXPECT_EQ(countOf(orvtest::logOf(backup, kRouteLog), "SmaLinkDown."), 0) << "the backup tells no route task";
  for (const TempRoot* r : {&master, &backup}) {
    const std::string log = recovLog(*r);
    EXPECT_THAT(log, ::testing::HasSubstr("chip 1 port 0 is now disabled.\n"));
    EXPECT_GE(countOf(log, "updateDeviceDB: Neighbor Location ID:"), 1);
    EXPECT_THAT(log, ::testing::HasSubstr("\nEVTSUM_v1: \"Adapter\", \""));
    EXPECT_THAT(log, ::testing::HasSubstr("\"bb40d007\", \"Link Sync Fail\""));
    EXPECT_EQ(adapterEntries(*r).size(), 1u);
  }
  EXPECT_EQ(requests(92, c), 2) << "the master's read and write of the error's bit; nothing from the backup";
  EXPECT_EQ(requests(kListFiles, c), 0);

  // A switch attention right after: the backup handles it at once.
  ctl().command("reg 1 1 2 6 0x10");
  ctl().command("dcaasync 1 1 attn 2");
  EXPECT_TRUE(orvtest::waitForLog(backup, kRecovLog, "\"bb20061b\", \"Receiver Internal Error\"")) << recovLog(backup);

  // Nine more in the window: no second notice while the port reads 13; the
  // ninth in all reaches the threshold (19), so the tenth is told again.
  ctl().command("cspasync " + cec + " 2 adapter=1 prdsig=0xD00007 count=9 gap=200");
  // The master's analysis of the switch attention ends with the same line:
  // wait for the tenth adapter error's own entry too.
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, kDone, doneM + 10)) << recovLog(master);
  ASSERT_TRUE(orvtest::waitUntil([&] { return adapterEntries(master).size() >= 10; }, std::chrono::seconds(90)))
      << recovLog(master);
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("analyzeError: Hot Error Threshold reached!\n"));
  EXPECT_TRUE(orvtest::waitForLog(master, kRouteLog, "SmaLinkDown. port=0", 2));
  EXPECT_EQ(countOf(orvtest::logOf(master, kRouteLog), "SmaLinkDown. port=0"), 2);
  const auto entries = adapterEntries(master);
  ASSERT_EQ(entries.size(), 10u);
  const orvtest::ErrorLogSection* last = entries.back().section(0x11);
  ASSERT_NE(last, nullptr);
  EXPECT_THAT(last->bytes, ::testing::HasSubstr("Hot Error Threshold reached.\n"));
  EXPECT_THAT(last->bytes, ::testing::HasSubstr("Device DB status: 19\n"));
}

// The route parity, time-of-day receive and oscillator errors read their
// adapter registers and tell the route and init tasks or choose the
// entry's event id.
TEST_F(Recovery, FollowUpsReadTheAdaptersRegisters) {
  startMaster();
  waitForCspChecks(master);
  const orvtest::ClusterCec& c = cecs().at(1);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  // An alert is analysed when its own acknowledgement is logged.
  auto alert = [&](const std::string& options) {
    const std::string seq = ctl().command("cspasync " + cec + " 2 adapter=1 " + options).at(0).substr(4);
    char ack[80];
    std::snprintf(ack, sizeof ack, "main: SNM ACKed CSP async message with %#06x.\n", std::stoi(seq));
    EXPECT_TRUE(orvtest::waitForLog(master, kRecovLog, ack)) << recovLog(master);
  };

  ctl().command("scom " + cec + " 1 0x28830 0x0040000000000000");
  alert("prdsig=0x600024");
  EXPECT_TRUE(orvtest::waitForLog(master, kRouteLog, "SmaRouteParityErr - Route Parity Error. Index=1"))
      << orvtest::logOf(master, kRouteLog);
  EXPECT_THAT(orvtest::logOf(master, kRouteLog), ::testing::HasSubstr("SmaRouteParityErr - Route Parity Error. table=0"));
  const std::string log = recovLog(master);
  const std::size_t index = log.find("processRoutingError: index: 0x00000001\n");
  EXPECT_NE(index, std::string::npos);
  EXPECT_NE(log.find("resetError: mask:", index), std::string::npos) << "the bit is reset after the notice";

  // The oscillator cases before the list change: the change sets the
  // bring-up reconfiguring the time of day, which rewrites 0x21030; so does
  // the bring-up's own time-of-day set-up, which may still be under way.
  // Each CEC's adapters get their roles in turn, and a role write sets the
  // id and role bits of 0x21030 and clears the oscillator select: the
  // scenario begins once this adapter's own role (master or backup) is in
  // place, whatever the other CEC's adapters are doing.
  const std::string role = "f" + std::to_string(c.frame) + "-" + std::to_string(c.cage) + " chip 1";
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        const std::string init = orvtest::logOf(master, kInitLog);
        return init.find("CSPInit::TODMasterInitComplete: " + role + "\n") != std::string::npos ||
               init.find("CSPInit::TODBackupInitComplete: " + role + " time ") != std::string::npos;
      },
      std::chrono::seconds(90)))
      << orvtest::logOf(master, kInitLog);
  const std::string config = ctl().command("scom " + cec + " 1 0x21030").at(0).substr(6);
  const std::uint64_t v = std::stoull(config, nullptr, 16);
  char set[32], clear[32];
  std::snprintf(set, sizeof set, "%#llx", static_cast<unsigned long long>(v | (1ull << 39)));
  std::snprintf(clear, sizeof clear, "%#llx", static_cast<unsigned long long>(v & ~(1ull << 39)));
  const std::size_t before = adapterEntries(master).size();
  ctl().command("scom " + cec + " 1 0x21030 " + set);
  alert("prdsig=0x600011");
  ctl().command("scom " + cec + " 1 0x21030 " + clear);
  alert("prdsig=0x600011");
  const auto entries = adapterEntries(master);
  ASSERT_EQ(entries.size(), before + 2);
  EXPECT_EQ(entries[before].eventId, 0x6011u);
  EXPECT_EQ(entries[before + 1].eventId, 0x60e0u);

  alert("prdsig=0x600010");
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("processMSSlistChange: Chip 1 is a TOD"));
  EXPECT_TRUE(orvtest::waitForLog(master, kInitLog, "chip 1 reason MASTER_TAKEOVER, Reading current TOD configuration"))
      << "the port (0) in the reason's place";
}

// An error file with 86 captured registers, named by a live alert.
TEST_F(Recovery, AnAlertsErrorFileIsListedOpenedReadAndClosedAndItsRegistersLogged) {
  startMaster();
  const orvtest::ClusterCec& c = cecs().at(1);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  std::vector<std::uint8_t> b(43 + 86 * 12, 0);
  b[12] = 2;
  b[43] = 0xE0;
  for (int i = 0; i < 86; ++i) {
    std::uint8_t* e = &b[43 + 12 * i];
    if (i > 0) e[0] = static_cast<std::uint8_t>(i);
    e[1] = 8;
    e[2] = 0xAB;
    e[9] = static_cast<std::uint8_t>(i);
  }
  std::string hex;
  char two[3];
  for (std::uint8_t v : b) {
    std::snprintf(two, sizeof two, "%02x", v);
    hex += two;
  }
  ctl().command("cspfile " + cec + " 0xE0000042 " + hex + " kind=2");
  ctl().command("cspfile " + cec + " 0x1234 " + errorFile(2, 0x73) + " kind=2");
  const int acks = countOf(recovLog(master), "main: SNM ACKed CSP async message");
  auto alertNaming = [&](const char* id, int n) {
    ctl().clearRecord();
    ctl().command("cspasync " + cec + " 2 adapter=1 prdsig=0xD00004 cspinfo=0x0F fileid=" + id);
    EXPECT_TRUE(orvtest::waitForLog(master, kRecovLog, "main: SNM ACKed CSP async message", acks + n)) << recovLog(master);
    // The list requests, and the file requests that name this file (the
    // bring-up reads its own tables meanwhile).
    const std::uint32_t want = static_cast<std::uint32_t>(std::stoul(id, nullptr, 16));
    std::vector<int> types;
    for (const HwsimControl::Frame& f : ctl().record()) {
      if (f.major() != 0x40 || f.frame() != c.frame || f.cage() != c.cage) continue;
      const std::vector<std::uint8_t> p = f.payload();
      const std::uint32_t table = p.size() >= 12 ? (std::uint32_t{p[8]} << 24) | (p[9] << 16) | (p[10] << 8) | p[11] : 0;
      if (f.msgtype() == kListFiles && types.empty()) types.push_back(kListFiles);
      else if ((f.msgtype() == kOpenRead || f.msgtype() == kReadTable || f.msgtype() == kCloseTable) && table == want)
        types.push_back(f.msgtype());
    }
    return types;
  };

  EXPECT_EQ(alertNaming("0xE0000042", 1), (std::vector<int>{kListFiles, kOpenRead, kReadTable, kCloseTable}));
  EXPECT_EQ(countOf(recovLog(master), ": 0xab000000000000"), 86) << recovLog(master);
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("closeTable: File 0xe0000042 closed successfully\n"));
  EXPECT_EQ(alertNaming("0xE0000099", 2), (std::vector<int>{kListFiles})) << "a file not listed is left alone";
  EXPECT_EQ(alertNaming("0x1234", 3), (std::vector<int>{kListFiles, kOpenRead, kReadTable}))
      << "an id below the file handles is not closed";
  const std::vector<std::string> left = ctl().command("cspfile " + cec);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("file 0x1234 ", 0), 0u) << left[0];
}

TEST_F(Recovery, TheTaskLogsItsExitAtSigint) {
  startMaster();
  ASSERT_EQ(first->stop(std::chrono::seconds(30)), 0);
  const std::string log = recovLog(master);
  EXPECT_THAT(log, ::testing::HasSubstr("main: Received message that daemon is shutting down. ORV_Recovery Exiting "
                                        "Now.\n\n"));
  EXPECT_THAT(log, ::testing::EndsWith("Thread exiting with return code = 0"));
}

TEST_F(Recovery, WithOnlyTheCommunicationLayerTheRecoveryLogStandsEmpty) {
  first = daemon(master, {"-c"});
  ASSERT_TRUE(orvtest::waitUntil([&] { return orvtest::fileExists(master.path("/var/qel/log/ORV_Recov.log")); }));
  ASSERT_TRUE(orvtest::waitForLog(master, kCommLog, "Comm_Task::svc")) << orvtest::logOf(master, kCommLog);
  first->stop(std::chrono::seconds(30));
  EXPECT_EQ(recovLog(master), "");
}

// ---- recovery across a master change, and error files of any size ----

constexpr std::uint32_t kBackupIp = 0x7f000002;

std::string hexOf(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%#x", v);
  return b;
}

// Files longer than one read's answer can carry are read in pieces of at
// most 1380 bytes, each whole, analysed and discarded.
TEST_F(Recovery, ErrorFilesOfAnySizeAreReadWholeInPiecesThatFitTheReply) {
  startMaster();
  const orvtest::ClusterCec& c = cecs().at(1);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  const std::map<std::uint32_t, std::uint32_t> sizes = {{0xE0000400, 1380}, {0xE0000401, 1381}, {0xE0000402, 3000}};
  for (const auto& [id, size] : sizes) {
    std::string hex = errorFile(2, 0x73, 0x200017, 0x0E);
    hex.resize(2 * size, '0');
    ctl().command("cspfile " + cec + " " + hexOf(id) + " " + hex + " kind=2");
  }
  ctl().clearRecord();
  const std::size_t from = recovLog(master).size();
  ctl().command("cspasync " + cec + " 7");
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        return ctl().command("cspfile " + cec).empty() &&
               countOf(recovLog(master).substr(from), " closed successfully\n") >= 3;
      },
      std::chrono::seconds(60)))
      << recovLog(master).substr(from);
  // The reads of each file: (offset, count), in order.
  std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> reads;
  for (const HwsimControl::Frame& f : ctl().record()) {
    const std::vector<std::uint8_t> p = f.payload();
    if (f.major() != 0x40 || f.msgtype() != kReadTable || f.id() != kRecoveryQueue || p.size() < 20) continue;
    auto be = [&](std::size_t at) {
      return std::uint32_t{p[at]} << 24 | std::uint32_t{p[at + 1]} << 16 | std::uint32_t{p[at + 2]} << 8 | p[at + 3];
    };
    reads[be(8)].emplace_back(be(12), be(16));
  }
  using Pieces = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(reads[0xE0000400], (Pieces{{0, 1380}}));
  EXPECT_EQ(reads[0xE0000401], (Pieces{{0, 1380}, {1380, 1}}));
  EXPECT_EQ(reads[0xE0000402], (Pieces{{0, 1380}, {1380, 1380}, {2760, 240}}));
  const std::string log = recovLog(master).substr(from);
  EXPECT_EQ(countOf(log, "bad return code"), 0) << log;
  for (const auto& [id, size] : sizes) {
    EXPECT_THAT(log, ::testing::HasSubstr("File ID: " + hexOf(id) + "\n")) << size;
    EXPECT_THAT(log, ::testing::HasSubstr("closeTable: File " + hexOf(id) + " closed successfully\n")) << size;
  }
  EXPECT_EQ(countOf(log, "analyzeError: Attn Type: MP_FATAL\n"), 3) << log;
}

// A master and a backup on one cluster; the master is stopped in the
// middle of recovery's work and the backup carries it on.
class RecoveryMasterChange : public Recovery {
 protected:
  void startBoth() {
    startMaster();
    second = daemon(backup);
    backupExt = second->extPort();
    ASSERT_TRUE(orvtest::waitForLog(backup, kInitLog, kOperational)) << orvtest::logOf(backup, kInitLog);
    ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "main: Device DB ready.")) << recovLog(backup);
    waitForCspChecks(backup);
  }
  void stopMaster() {
    ASSERT_TRUE(first->stop().has_value());
    ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "message type QV_CHANGETOSNM received")) << recovLog(backup);
  }
  std::uint64_t scom(const std::string& cec, unsigned chip, std::uint32_t addr) {
    const std::string v = ctl().command("scom " + cec + " " + std::to_string(chip) + " " + hexOf(addr)).at(0);
    return std::stoull(v.substr(6), nullptr, 16);
  }
  // The second CEC flooded with adapter attentions until both consoles
  // have disabled it: its "frame cage" and its adapters' error enables
  // before the flood.
  void floodCec(std::string& cec, std::uint64_t (&before)[2]) {
    const orvtest::ClusterCec& c = cecs().at(1);
    cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
    for (unsigned chip = 0; chip < 2; ++chip) before[chip] = scom(cec, chip, 0x2F060);
    const char* const kDisabled = "Link Flooding Threshold reached. Link disabled for 1 minute(s).\n";
    ctl().command("cspasync " + cec + " 2 adapter=1 prdsig=0x100000 count=100");
    ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, kDisabled)) << recovLog(master);
    ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, kDisabled)) << recovLog(backup);
  }
  int backupExt = 0;
};

// The flooded CEC's enables are masked by the master; the master stops
// inside the link-down minute, and the new master puts them back as they
// were before the flood.
TEST_F(RecoveryMasterChange, ACecFloodedBeforeTheTakeoverIsPutBackByTheNewMaster) {
  scale = "5";  // the flood window 60 s, the link-down minute 12 s
  startBoth();
  const orvtest::ClusterCec& c = cecs().at(1);
  std::string cec;
  std::uint64_t before[2] = {};
  ASSERT_NO_FATAL_FAILURE(floodCec(cec, before));
  for (unsigned chip = 0; chip < 2; ++chip)
    ASSERT_EQ(scom(cec, chip, 0x2F060), before[chip] | 0xFEFFFFFFFEFFFFFFull) << chip;
  ASSERT_EQ(countOf(recovLog(master), "main: 1 links were reenabled.\n"), 0) << "the master stops inside the minute";
  stopMaster();
  // Whether the takeover reaches it inside its minute or after it, the new
  // master writes the enables back.
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "reenableLink: Wrote address: 0x2f060, value: ", 2)) << recovLog(backup);
  const std::string log = recovLog(backup);
  EXPECT_EQ(countOf(log, "1 links were reenabled.\n"), 1);
  const std::size_t restored = log.rfind("reenableLink: Reenabling Link: Frame " + std::to_string(c.frame));
  ASSERT_NE(restored, std::string::npos);
  EXPECT_GT(restored, log.find("message type QV_CHANGETOSNM received")) << "written once master";
  for (unsigned chip = 0; chip < 2; ++chip) EXPECT_EQ(scom(cec, chip, 0x2F060), before[chip]) << chip;
}

// The CEC's minute ends on both consoles while its SCOM requests are
// answered with an error: the master cannot write the enables back, the
// backup puts back its statuses and leaves the registers to the master.
// The master stops; the new master's put-back fails for a while and is
// tried again at its re-enable passes until the enables are written.
TEST_F(RecoveryMasterChange, APutBackThatFailsAtTheTakeoverIsTriedAgainUntilWritten) {
  scale = "5";  // the link-down minute 12 s
  startBoth();
  const orvtest::ClusterCec& c = cecs().at(1);
  std::string cec;
  std::uint64_t before[2] = {};
  ASSERT_NO_FATAL_FAILURE(floodCec(cec, before));
  // Only a master sends SCOM requests: from here on every one to the CEC fails.
  ctl().fault("error 1000000 type=92 frame=" + std::to_string(c.frame) + " cage=" + std::to_string(c.cage));
  const std::string wherePrefix = "Frame " + std::to_string(c.frame) + " Cage " + std::to_string(c.cage);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog,
                                  "reenableLink: " + wherePrefix + ": statuses put back; its registers are the master's.\n"))
      << recovLog(backup);
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "Will retry at the next pass.\n")) << recovLog(master);
  for (unsigned chip = 0; chip < 2; ++chip)
    ASSERT_EQ(scom(cec, chip, 0x2F060), before[chip] | 0xFEFFFFFFFEFFFFFFull) << chip;
  stopMaster();

  // The takeover's put-back and a later pass's both fail (two adapters each).
  const char* const kNotPutBack = "not put back, rc = ";
  auto sinceTakeover = [&] {
    const std::string log = recovLog(backup);
    return log.substr(log.find("message type QV_CHANGETOSNM received"));
  };
  ASSERT_TRUE(orvtest::waitUntil([&] { return countOf(sinceTakeover(), kNotPutBack) >= 4; }, std::chrono::seconds(90)))
      << sinceTakeover();
  EXPECT_EQ(countOf(sinceTakeover(), " 1 links were reenabled.\n"), 0) << "nothing counted before it is written";
  ctl().fault("clear");
  EXPECT_TRUE(orvtest::waitUntil(
      [&] { return scom(cec, 0, 0x2F060) == before[0] && scom(cec, 1, 0x2F060) == before[1]; },
      std::chrono::seconds(60)))
      << sinceTakeover();
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "main: 1 links were reenabled.\n")) << sinceTakeover();
  const std::string log = sinceTakeover();
  EXPECT_EQ(countOf(log, "1 links were reenabled.\n"), 1) << log;
  EXPECT_THAT(log, ::testing::HasSubstr("reenableLink: " + wherePrefix + " not put back. Will retry at the next pass.\n"));
}

// A CEC reports IPL ready with an error file: the master reads it, the
// backup reads nothing and sets the statuses from the copies of the
// master's reads. A file the master could not read before it stopped is
// read by the new master.
TEST_F(RecoveryMasterChange, ErrorFilesAreTheMastersAndTheNewMasterReadsWhatWasLeft) {
  startBoth();
  const orvtest::ClusterCec& c = cecs().at(1);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  const std::string where = std::to_string(c.frame) + " " + std::to_string(c.cage) + " ";
  ctl().command("cspfile " + cec + " 0xE0000300 " + errorFile(2, 0x73, 0x200017, 0x0E) + " kind=1");
  const std::size_t from = recovLog(backup).size();
  ctl().command("cspasync " + cec + " 7");
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "Filing the master's read of file 0xe0000300")) << recovLog(backup);
  ASSERT_TRUE(orvtest::waitUntil([&] { return ctl().command("cspfile " + cec).empty(); }));
  // Its own check may come after the copies.
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return countOf(recovLog(backup).substr(from), "are the master's to read.\n") > 0; }))
      << recovLog(backup).substr(from);
  std::string log = recovLog(backup).substr(from);
  EXPECT_EQ(countOf(log, "closed successfully"), 0) << log;
  EXPECT_EQ(countOf(log, "File size = 0"), 0) << log;
  const auto onMaster = statusesOf(linkTable());
  ASSERT_EQ(onMaster.at(where + "1 0"), 13u);
  ASSERT_EQ(onMaster.at(where + "1 1"), 13u);
  EXPECT_TRUE(orvtest::waitUntil([&] { return statusesOf(linkTable(backup, backupExt)) == onMaster; }))
      << recovLog(backup);

  // A file an alert names is read within that alert's analysis: the backup
  // files no copy of it on its own.
  const char* const kCloseCopy = "message type CSP_CLOSETBL received";
  const int closes = countOf(recovLog(backup), kCloseCopy);
  ctl().command("cspfile " + cec + " 0xE0000310 " + errorFile(2, 0x73) + " kind=2");
  ctl().command("cspasync " + cec + " 2 adapter=1 prdsig=0xD00004 cspinfo=0x0F fileid=0xE0000310");
  ASSERT_TRUE(orvtest::waitForLog(master, kRecovLog, "closeTable: File 0xe0000310 closed successfully\n"))
      << recovLog(master);
  // A busy backup can drop the copies inside a reply wait of its own: give
  // it the time to file them if it would, without requiring that it sees them.
  orvtest::waitForLog(backup, kRecovLog, kCloseCopy, closes + 1, std::chrono::seconds(10));
  EXPECT_EQ(countOf(recovLog(backup), "Filing the master's read of file 0xe0000310"), 0);

  // The master's reads of the next file are lost; it stops while it tries.
  ctl().command("cspfile " + cec + " 0xE0000301 " + errorFile(2, 0x72, 0x200017, 0x0E) + " kind=1");
  ctl().fault("drop 1000000 type=89 frame=" + std::to_string(c.frame) + " cage=" + std::to_string(c.cage));
  ctl().clearRecord();
  ctl().command("cspasync " + cec + " 7");
  ASSERT_TRUE(orvtest::waitUntil([&] { return requests(kReadTable, c, true) > 0; }, std::chrono::seconds(60)));
  stopMaster();
  ctl().fault("clear");
  ASSERT_TRUE(orvtest::waitUntil([&] { return ctl().command("cspfile " + cec).empty(); }, std::chrono::seconds(60)))
      << recovLog(backup);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "closeTable: File 0xe0000301 closed successfully\n")) << recovLog(backup);
  const auto statuses = statusesOf(linkTable(backup, backupExt));
  EXPECT_EQ(statuses.at(where + "0 0"), 13u);
  EXPECT_EQ(statuses.at(where + "0 1"), 13u);
}

// Six boards of one plane, three of them silent at the takeover.
class RecoverySilentBoards : public RecoveryMasterChange {
 protected:
  RecoverySilentBoards() {
    boards = 4;
    planes = 1;
    scale = "5";  // a request lifetime of 4 s
  }
  int jtagReads(unsigned cage) {
    int n = 0;
    for (const HwsimControl::Frame& f : ctl().record())
      n += f.ip() == kBackupIp && f.major() == 0x80 && f.msgtype() == 65 && f.frame() == 1 && f.cage() == cage;
    return n;
  }
};

TEST_F(RecoverySilentBoards, ATakeoverCheckWithSilentBoardsHoldsNoAttentionBack) {
  startBoth();
  const std::vector<unsigned> silent = {3, 4, 6}, answering = {1, 2, 5};
  for (unsigned cage : silent) ctl().fault("drop 1000000 type=65 frame=1 cage=" + std::to_string(cage));
  ctl().clearRecord();
  const char* const ack = "main: SNM ACKed Switch Chip Attention Packet with";
  ASSERT_TRUE(first->stop().has_value());
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "changeToSnm: Now the master: reading the receiver states of 6"))
      << recovLog(backup);
  const int acks = countOf(recovLog(backup), ack);
  for (unsigned r = 4; r <= 10; ++r) ctl().command("reg 1 1 0 " + std::to_string(r) + " 0");
  ctl().command("dcaasync 1 1 attn 0");
  // Acknowledged within two request lifetimes.
  EXPECT_TRUE(orvtest::waitUntil([&] { return countOf(recovLog(backup), ack) > acks; }, std::chrono::seconds(8)))
      << recovLog(backup);
  ASSERT_TRUE(orvtest::waitForLog(backup, kRecovLog, "changeToSnm: 0 link(s) recorded good were down.\n")) << recovLog(backup);
  const std::string log = recovLog(backup);
  for (unsigned cage : silent)
    EXPECT_THAT(log, ::testing::HasSubstr("changeToSnm: f1-" + std::to_string(cage) +
                                          " did not answer; its links are checked at its next attention.\n"));
  for (unsigned cage : answering) {
    EXPECT_EQ(jtagReads(cage), 1) << "f1-" << cage;
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("f1-" + std::to_string(cage) + " did not answer")));
  }
  // A silent board is read at its next attention.
  ctl().fault("clear");
  for (unsigned r = 4; r <= 10; ++r) ctl().command("reg 1 3 0 " + std::to_string(r) + " 0");
  ctl().command("dcaasync 1 3 attn 0");
  EXPECT_TRUE(orvtest::waitForLog(backup, kRecovLog, "changeToSnm: f1-3 answers again: reading the receiver states"))
      << recovLog(backup);
}

}  // namespace
