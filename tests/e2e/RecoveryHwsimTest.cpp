// The recovery task against hwsim: a generated cluster (two planes of one
// NSB, two CECs) brought to OPERATIONAL by a master console with a backup
// beside it. A switch chip attention is filed and acknowledged once per
// delivery by the master only, a repetition is recognised, an attention of
// a chip that reads all ones is acknowledged unanalysed; an adapter alert
// of a booted CEC is analysed and its notification cleared once per
// delivery; the error files a CEC's service processor keeps are listed,
// read and closed when the CEC reports IPL ready, 23 from a listing, fatal
// before non-fatal, an empty file closed and passed over. The task's exit
// at SIGINT, and its log present with -c, where it never runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HwsimControl.h"
#include "OrvdRun.h"
#include "TestSupport.h"

namespace {

using orvtest::Child;
using orvtest::countOf;
using orvtest::HwsimControl;
using orvtest::TempRoot;

const char* const kOperational = "ORV_Init state change PROCESS_SMAS -> OPERATIONAL";
constexpr std::uint8_t kOpenRead = 85, kReadTable = 89, kCloseTable = 91, kListFiles = 88;

// An adapter error file: the attention's fields one byte later than the
// attention record holds them, registers from byte 43.
std::string errorFile(std::uint8_t alert, std::uint32_t adapterId) {
  std::vector<std::uint8_t> b(60, 0);
  b[12] = alert;
  b[14] = 19;
  b[15] = 15;
  for (int i = 0; i < 4; ++i) b[17 + i] = static_cast<std::uint8_t>(adapterId >> (24 - 8 * i));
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
    Child gen({orvtest::binPath("hwsim"), "--generate", "--boards", "1", "--cecs", "2", "--planes", "2", "--out",
               master.path("/recov.cluster")});
    ASSERT_EQ(gen.wait(), 0) << gen.err();
    std::string text = orvtest::readFile(master.path("/recov.cluster"));
    cecs = orvtest::clusterCecs(text);
    ASSERT_EQ(cecs.size(), 2u);
    if (holdFirstCec) {
      // The first CEC stays in its first download window until it is told
      // to report IPL ready: not ready for errors.
      const std::size_t line = text.find("cec " + std::to_string(cecs[0].frame) + " " + std::to_string(cecs[0].cage));
      const std::size_t end = text.find('\n', line);
      const std::size_t word = text.rfind(" autoboot", end);
      ASSERT_TRUE(line != std::string::npos && word != std::string::npos && word > line);
      text.erase(word, 9);
      orvtest::writeFile(master.path("/recov.cluster"), text);
    }
    hw = std::make_unique<orvtest::HwsimProcess>(master, master.path("/recov.cluster"),
                                                 std::vector<std::string>{"--listen", "0.0.0.0"},
                                                 std::map<std::string, std::string>{{"QEL_TIME_SCALE", "100"}});
  }
  void TearDown() override {
    for (Child* d : {second.get(), first.get()})
      if (d && d->running()) {
        d->signal(SIGINT);
        d->wait(std::chrono::seconds(30));
      }
  }

  std::unique_ptr<Child> daemon(const TempRoot& root, const char* host, std::vector<std::string> options = {}) {
    auto env = orvtest::orvdEnv(root, hw->port(), scale);
    env["QEL_HWSERVER_HOST"] = host;
    return std::make_unique<Child>(orvtest::orvdArgs(std::move(options)), env);
  }
  static std::string logOf(const TempRoot& root, const char* name) {
    return orvtest::readFile(root.path(std::string("/var/qel/log/") + name));
  }
  static std::string recovLog(const TempRoot& root) { return logOf(root, "ORV_Recov.log"); }
  static bool shows(const TempRoot& root, const char* log, const std::string& text, int times = 1) {
    return orvtest::waitUntil([&] { return countOf(logOf(root, log), text) >= times; }, std::chrono::seconds(90));
  }
  void startMaster() {
    first = daemon(master, "127.0.0.1");
    ASSERT_TRUE(shows(master, "ORV_Init.log", kOperational)) << logOf(master, "ORV_Init.log");
    ASSERT_TRUE(shows(master, "ORV_Recov.log", "main: Device DB ready.")) << recovLog(master);
    ASSERT_TRUE(bringUpDone(master)) << logOf(master, "ORV_Init.log");
  }
  // The bring-up goes on after OPERATIONAL: each CEC's IPL ready (all but a
  // held first CEC's) has the init task read and write its CEC and the
  // switch chips behind it. True once every such CEC's object is gone and
  // the init task's last pass left no switch event, so no request of the
  // bring-up reaches hwsim after the test clears its record.
  bool bringUpDone(const TempRoot& root) {
    return orvtest::waitUntil(
        [&] {
          const std::string log = logOf(root, "ORV_Init.log");
          for (std::size_t i = holdFirstCec ? 1 : 0; i < cecs.size(); ++i) {
            const std::string cec = "f" + std::to_string(cecs[i].frame) + "-" + std::to_string(cecs[i].cage);
            if (log.find("deleting CSPInit object for " + cec + " in state IPL_READY") == std::string::npos)
              return false;
          }
          const std::string list = "cleanSwEventList: SwitchEvent list (size is ";
          const std::size_t last = log.rfind(list);
          if (last == std::string::npos) return false;
          const int left = std::atoi(log.c_str() + last + list.size());
          return left == countOf(log.substr(last), "cleanSwEventList: deleting SwitchEvent object for ");
        },
        std::chrono::seconds(90));
  }
  HwsimControl& ctl() { return hw->control(); }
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
      const std::vector<std::uint8_t> p = f.payload();
      if (errorFiles && (p.size() < 12 || p[8] < 0xE0)) continue;
      ++n;
    }
    return n;
  }

  bool holdFirstCec = false;
  std::string scale = "100";  // the daemons' time scale
  TempRoot master, backup;
  std::vector<orvtest::ClusterCec> cecs;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  std::unique_ptr<Child> first, second;
};

TEST_F(Recovery, ASwitchAttentionIsFiledAndAcknowledgedOncePerDeliveryByTheMasterOnly) {
  startMaster();
  second = daemon(backup, "127.0.0.2");
  ASSERT_TRUE(shows(backup, "ORV_Init.log", kOperational)) << logOf(backup, "ORV_Init.log");
  ASSERT_TRUE(shows(backup, "ORV_Recov.log", "main: Device DB ready."));
  EXPECT_THAT(recovLog(backup), ::testing::HasSubstr("main: Slave orvd. pid: "));

  const std::string board = "1 1";
  ctl().command("reg " + board + " 2 6 0x10");  // Receiver Internal Error, port 3
  ctl().command("dcaasync " + board + " attn 2 seq=0x31");
  const char* const ack = "main: SNM ACKed Switch Chip Attention Packet with 0x0031.\n";
  ASSERT_TRUE(shows(master, "ORV_Recov.log", ack)) << recovLog(master);
  ASSERT_TRUE(shows(backup, "ORV_Recov.log", ack)) << recovLog(backup);
  std::string log = recovLog(master);
  EXPECT_THAT(log, ::testing::HasSubstr("main: Location ID: nwk 1 plane 0 type 0 frame 1 cage 1 chip 2 port 3.\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("WorkArea::addError: Link Frame 1, Cage 1, Link Flood Count = 1/100\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("main: rc = 0.\n"));
  ASSERT_TRUE(orvtest::waitUntil([&] { return dcaAcks(board).find(" 49:1") != std::string::npos; }))
      << dcaAcks(board);

  ctl().command("dcaasync " + board + " repeat");
  ASSERT_TRUE(shows(master, "ORV_Recov.log", ack, 2));
  EXPECT_THAT(recovLog(master),
              ::testing::HasSubstr("main: AD_SWITCHCHIPATTENTION with sequence num 0x0031 already handled. Will not "
                                   "process.\n"));
  ASSERT_TRUE(orvtest::waitUntil([&] { return dcaAcks(board).find(" 49:2") != std::string::npos; }))
      << dcaAcks(board);
  EXPECT_EQ(countOf(recovLog(master), "main: rc = 0.\n"), 1);

  // A chip that reads all ones (powered off) is acknowledged unanalysed.
  ctl().command("chip " + board + " 3 mute on");
  ctl().command("dcaasync " + board + " attn 3 seq=0x32");
  ASSERT_TRUE(shows(master, "ORV_Recov.log", "main: SNM ACKed Switch Chip Attention Packet with 0x0032.\n"))
      << recovLog(master);
  ASSERT_TRUE(orvtest::waitUntil([&] { return dcaAcks(board).find(" 50:1") != std::string::npos; }))
      << dcaAcks(board);
  EXPECT_EQ(countOf(recovLog(master), "main: rc = 0.\n"), 1);
  // hwsim counted the master's acknowledgements only.
  EXPECT_EQ(dcaAcks(board).find(" 49:3"), std::string::npos) << dcaAcks(board);
}

// The JTAG requests the consoles sent to one chip of a board since the
// record was cleared, each as a line: "R a b ..." for a read of those
// addresses, "W a=v b=v ..." for a write (hex).
std::vector<std::string> jtagRequests(HwsimControl& ctl, unsigned frame, unsigned cage, unsigned chip) {
  constexpr std::size_t kMajor = 5, kMinor = 6, kMask = 8, kCount = 10, kData = 15;
  std::vector<std::string> out;
  for (const HwsimControl::Frame& f : ctl.record()) {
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

TEST_F(Recovery, SwitchChipErrorsAreAnalysedActedOnAndSummarisedOnTheMasterAndABackup) {
  scale = "10";  // a backup's wait for the master's copies: 3 s each
  startMaster();
  second = daemon(backup, "127.0.0.2");
  ASSERT_TRUE(shows(backup, "ORV_Init.log", kOperational)) << logOf(backup, "ORV_Init.log");
  ASSERT_TRUE(shows(backup, "ORV_Recov.log", "main: Device DB ready."));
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
    ASSERT_TRUE(shows(master, "ORV_Recov.log", ack, acks)) << recovLog(master);
    ASSERT_TRUE(shows(backup, "ORV_Recov.log", ack, acks)) << recovLog(backup);
  };

  // Receiver Internal Error on chip 2 port 3: below its hot threshold, so
  // only the chip's error registers are reset.
  attention(2, {{6, 0x10}});
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 2), (std::vector<std::string>{"R 2", "W 40=00100000 42=00000000"}));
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
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 4), (std::vector<std::string>{"R 25", cleared, "R 2", "W 40=00200000 42=00000000"}));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("Status: nwk 1 plane 0 type 0 frame 1 cage 1 chip 4 port 0 is 19.\n"));
  EXPECT_THAT(recovLog(backup), ::testing::HasSubstr(" frame 1 cage 1 chip 4 port 0 is 19.\n"));
  const std::string events = orvtest::readFile(master.path("/var/qel/log/eventlog.txt"));
  EXPECT_THAT(events, ::testing::HasSubstr("Err Disabled"));
  EXPECT_THAT(events, ::testing::HasSubstr("Receive MC Packet too Long Error"));

  // Link Synchronization Failure Error on chip 3 port 5: the port's noise
  // and link-down reporting masked on the master, the route task told on
  // both consoles.
  auto enable = [&](unsigned addr) {
    const std::string v = ctl().command("reg " + board + " 3 " + std::to_string(addr)).at(0);
    return static_cast<std::uint32_t>(std::stoul(v.substr(v.find(' ') + 1), nullptr, 0));
  };
  char masked[96];
  std::snprintf(masked, sizeof masked, "W 23=%08x 24=%08x 25=%08x 27=%08x", enable(0x23) & ~0x040004u,
                enable(0x24) & ~0x400u, enable(0x25) & ~0x40000u, enable(0x27) & ~0x400u);
  attention(3, {{5, 0x400}});
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 3),
            (std::vector<std::string>{"R 23 24 25 27", masked, "R 2", "W 40=02000000 42=00000000"}));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("Status: nwk 1 plane 0 type 0 frame 1 cage 1 chip 3 port 5 is 13.\n"));
  EXPECT_THAT(recovLog(backup), ::testing::Not(::testing::HasSubstr("chip 3 port 5 is 13.\n")));
  EXPECT_TRUE(shows(master, "ORV_Route.log", "SwitchLinkDown. port=5")) << logOf(master, "ORV_Route.log");
  EXPECT_TRUE(shows(backup, "ORV_Route.log", "SwitchLinkDown. port=5")) << logOf(backup, "ORV_Route.log");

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
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 5), (std::vector<std::string>{"R 2", "W 40=4050ff00 42=00000000"}));

  // Receiver, sender and chip resets of one attention: ECRC Threshold
  // (+0xFF), Retry Count Threshold (+0xFF00) and TOD Parity (register 10 as
  // sent).
  attention(6, {{4, 0x80}, {8, 0x8000}, {10, 0x8000}});
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 6),
            (std::vector<std::string>{"R 2", "W 40=100000ff 41=1000ff00 42=00008000"}));
  const std::string all = recovLog(master);
  const std::size_t tod = all.find("\"TOD - TOD Parity Error\"", all.find("Chip: 6"));
  const std::size_t retry = all.find("\"Retry Count Threshold Error\"", tod);
  EXPECT_NE(all.find("\"ECRC Threshold Error\"", retry), std::string::npos) << all;
}

// With -x, at a time scale that leaves the flood window 30 s.
TEST_F(Recovery, IgnoreRowsAreSwitchedOffAtDecodingAndAFloodOfOneBoardIsCounted) {
  scale = "10";
  first = daemon(master, "127.0.0.1", {"-x"});
  ASSERT_TRUE(shows(master, "ORV_Init.log", kOperational)) << logOf(master, "ORV_Init.log");
  ASSERT_TRUE(shows(master, "ORV_Recov.log", "main: Device DB ready.")) << recovLog(master);
  ASSERT_TRUE(bringUpDone(master)) << logOf(master, "ORV_Init.log");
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
    ASSERT_TRUE(shows(master, "ORV_Recov.log", "main: SNM ACKed Switch Chip Attention Packet with", acks))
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
  EXPECT_EQ(jtagRequests(ctl(), 1, 1, 2), (std::vector<std::string>{"R 25", "R 2", "W 40=00200000 42=00000000"}));
  EXPECT_THAT(recovLog(master), ::testing::Not(::testing::HasSubstr(" chip 2 port 0 is 19.\n")));

  // Attentions with nothing to analyse touch no register: bits without a
  // row (register 10's low ten bits) and, sent as raw bytes, a chip field 9.
  auto anyJtag = [&] {
    std::string seen;
    for (unsigned c = 0; c < 8; ++c)
      for (const std::string& r : jtagRequests(ctl(), 1, 1, c)) seen += "chip " + std::to_string(c) + ": " + r + "\n";
    return seen;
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
  ASSERT_TRUE(shows(master, "ORV_Recov.log", "main: SNM ACKed Switch Chip Attention Packet with 0x0077.\n"))
      << recovLog(master);
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("createSwitchError: Invalid Location ID in SwChipAttn_MSG.\n"));
  EXPECT_EQ(anyJtag(), "");

  // A hundred attentions of one board inside the window count to 100.
  attention(4, {{4, 0x00800000}}, 100);
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("Cage 1, Link Flood Count = 100/100\n"));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("WorkArea::addError: Link Frame 1, Cage 1 reached its flood threshold.\n"));
}

class RecoveryHeldCec : public Recovery {
 protected:
  RecoveryHeldCec() { holdFirstCec = true; }
};

TEST_F(RecoveryHeldCec, AnAdapterAlertIsAnalysedOnceItsCecIsIplReadyAndClearedOncePerDelivery) {
  startMaster();
  const orvtest::ClusterCec& c = cecs.at(0);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  const std::string where = "f" + std::to_string(c.frame) + "-" + std::to_string(c.cage);
  // Its window ends once its tables are written; it then waits, tables
  // locked, for its IPL ready.
  ASSERT_TRUE(shows(master, "ORV_Init.log", "CecStates::windowResponse: " + where + "  state on exit Tables Locked"))
      << logOf(master, "ORV_Init.log");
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
  ASSERT_TRUE(shows(master, "ORV_Recov.log", ackLine(early))) << recovLog(master);
  EXPECT_THAT(recovLog(master),
              ::testing::HasSubstr("main: Adapter is not IPL_READY state but instead is 5. Will not process error.\n"));
  ASSERT_TRUE(orvtest::waitUntil([&] { return cspAcks(c).find(early + ":1") != std::string::npos; })) << cspAcks(c);

  // IPL ready: the next alert is analysed.
  const int checks = countOf(recovLog(master), "message type QV_CHKCSPERR received");
  ctl().command("cspasync " + cec + " 7");
  ASSERT_TRUE(shows(master, "ORV_Recov.log", "message type QV_CHKCSPERR received", checks + 1)) << recovLog(master);
  const std::string n = alert();
  ASSERT_TRUE(shows(master, "ORV_Recov.log", ackLine(n))) << recovLog(master);
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("main: CSP Attention Packet AC_SMAORVERROR received.\n"));
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("type 1 frame " + std::to_string(c.frame) + " cage " +
                                                     std::to_string(c.cage) + " chip 1 port 0.\n"));
  EXPECT_EQ(countOf(recovLog(master), "main: rc = 0.\n"), 1) << recovLog(master);
  ASSERT_TRUE(orvtest::waitUntil([&] { return cspAcks(c).find(n + ":1") != std::string::npos; })) << cspAcks(c);

  // The same alert again: acknowledged twice, analysed once.
  ctl().command("cspasync " + cec + " repeat");
  ASSERT_TRUE(shows(master, "ORV_Recov.log", ackLine(n), 2)) << recovLog(master);
  ASSERT_TRUE(orvtest::waitUntil([&] { return cspAcks(c).find(n + ":2") != std::string::npos; })) << cspAcks(c);
  EXPECT_EQ(countOf(recovLog(master), "main: rc = 0.\n"), 1) << "analysed once";
  EXPECT_THAT(recovLog(master), ::testing::HasSubstr("already handled. Will not process.\n"));
}

TEST_F(Recovery, TheErrorFilesOfACecAreReadWhenItReportsIplReady) {
  startMaster();
  const orvtest::ClusterCec& c = cecs.at(1);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  for (std::uint32_t i = 1; i <= 30; ++i)
    ctl().command("cspfile " + cec + " " + std::to_string(0xE0000000u + i) + " " + errorFile(2, 0x73) + " kind=1");
  ctl().command("cspfile " + cec + " 0xE0000100 - kind=2");  // empty
  ctl().command("cspfile " + cec + " 0xE0000101 " + errorFile(3, 0x72) + " kind=2");
  ctl().command("cspfile " + cec + " 0xE0000102 " + errorFile(16, 0x72) + " kind=2");
  ctl().clearRecord();
  const int checksBefore = countOf(recovLog(master), "getSMAerrorsFromFile: Checking for non-fatal errors in CSP");
  ctl().command("cspasync " + cec + " 7");  // IPL ready: the bring-up asks recovery to check
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        return countOf(recovLog(master), "getSMAerrorsFromFile: Checking for non-fatal errors in CSP") > checksBefore &&
               countOf(recovLog(master), "--------------------------------------------------") > 0 &&
               ctl().command("cspfile " + cec).empty();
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

// Adapter alerts decoded by the adapter error table against hwsim: the row
// chosen, the event identifier, and the register actions of the rows that
// are only switched off.
TEST_F(Recovery, AdapterAlertsAreDecodedByTheTableAndMaskedBitsAreSwitchedOffInTheAdapter) {
  startMaster();
  const orvtest::ClusterCec& c = cecs.at(1);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  constexpr std::uint8_t kScom = 92;
  auto analysed = [&](int n) {
    return shows(master, "ORV_Recov.log", "main: SNM ACKed CSP async message", n);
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
  EXPECT_EQ(requests(kScom, c), 0) << "a filed error reads no register while it is decoded";

  // "LCRC Error" is IGNORE: its register is read, its bit written 0x7C0 above.
  // The bring-up left its own enables in the register; it starts clear here.
  ctl().command("scom " + cec + " 1 0x2F060 0");
  const int summaries = countOf(recovLog(master), "EVTSUM_v1");
  ctl().command("cspasync " + cec + " 2 adapter=1 prdsig=0xD00000");
  ASSERT_TRUE(analysed(acks + 2)) << recovLog(master);
  log = recovLog(master);
  EXPECT_THAT(log, ::testing::HasSubstr("disableErrorReporting: Read  0x2f060: 000000000000000000\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("disableErrorReporting: Wrote 0x2f820: 0x8000000000000000\n"));
  EXPECT_EQ(requests(kScom, c), 2) << "one read, one write";
  EXPECT_EQ(countOf(log, "EVTSUM_v1"), summaries) << "a switched-off bit leaves no summary line";
  EXPECT_EQ(ctl().command("scom " + cec + " 1 0x2F060").at(0), "value 0x8000000000000000");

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

// An error file with 86 captured registers, named by a live alert.
TEST_F(Recovery, AnAlertsErrorFileIsListedOpenedReadAndClosedAndItsRegistersLogged) {
  startMaster();
  // Each CEC's IPL ready makes the recovery task read the CEC's error files
  // once, and it can come after OPERATIONAL: let both checks pass before
  // the files are put in place, so the alerts alone read them.
  ASSERT_TRUE(shows(master, "ORV_Recov.log", "getSMAerrorsFromFile: Checking for non-fatal errors in CSP", 2))
      << recovLog(master);
  const orvtest::ClusterCec& c = cecs.at(1);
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
    EXPECT_TRUE(shows(master, "ORV_Recov.log", "main: SNM ACKed CSP async message", acks + n)) << recovLog(master);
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
  first->signal(SIGINT);
  ASSERT_EQ(first->wait(std::chrono::seconds(30)), 0);
  const std::string log = recovLog(master);
  EXPECT_THAT(log, ::testing::HasSubstr("main: Received message that daemon is shutting down. ORV_Recovery Exiting "
                                        "Now.\n\n"));
  EXPECT_THAT(log, ::testing::EndsWith("Thread exiting with return code = 0"));
}

TEST_F(Recovery, WithOnlyTheCommunicationLayerTheRecoveryLogStandsEmpty) {
  first = daemon(master, "127.0.0.1", {"-c"});
  ASSERT_TRUE(orvtest::waitUntil([&] { return orvtest::fileExists(master.path("/var/qel/log/ORV_Recov.log")); }));
  ASSERT_TRUE(shows(master, "ORV_Comm.log", "Comm_Task::svc")) << logOf(master, "ORV_Comm.log");
  first->signal(SIGINT);
  first->wait(std::chrono::seconds(30));
  EXPECT_EQ(recovLog(master), "");
}

}  // namespace
