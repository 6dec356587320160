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
    auto env = orvtest::orvdEnv(root, hw->port());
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
  ctl().command("dcaasync " + board + " attn 2 seq=0x31");
  const char* const ack = "main: SNM ACKed Switch Chip Attention Packet with 0x0031.\n";
  ASSERT_TRUE(shows(master, "ORV_Recov.log", ack)) << recovLog(master);
  ASSERT_TRUE(shows(backup, "ORV_Recov.log", ack)) << recovLog(backup);
  std::string log = recovLog(master);
  EXPECT_THAT(log, ::testing::HasSubstr("main: Location ID: nwk 1 plane 0 type 0 frame 1 cage 1 chip 2 port 0.\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("WorkArea::addError: \"\" at nwk 1 plane 0 type 0 frame 1 cage 1 chip 2"));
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

class RecoveryHeldCec : public Recovery {
 protected:
  RecoveryHeldCec() { holdFirstCec = true; }
};

TEST_F(RecoveryHeldCec, AnAdapterAlertIsAnalysedOnceItsCecIsIplReadyAndClearedOncePerDelivery) {
  startMaster();
  const orvtest::ClusterCec& c = cecs.at(0);
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  const std::string where = "f" + std::to_string(c.frame) + "-" + std::to_string(c.cage);
  ASSERT_TRUE(shows(master, "ORV_Init.log", where + ": state CSP_WAIT_FOR_READY acks 0 CecState DOWNLOAD"))
      << logOf(master, "ORV_Init.log");
  auto alert = [&] {
    std::string seq = ctl().command("cspasync " + cec + " 2 adapter=1").at(0);
    EXPECT_EQ(seq.rfind("seq ", 0), 0u) << seq;
    return seq.substr(4);
  };
  auto ackLine = [](const std::string& n) {
    char ack[80];
    std::snprintf(ack, sizeof ack, "main: SNM ACKed CSP async message with %#06x.\n", std::stoi(n));
    return std::string(ack);
  };

  // Inside its download window: not ready for errors, acknowledged all the same.
  const std::string early = alert();
  ASSERT_TRUE(shows(master, "ORV_Recov.log", ackLine(early))) << recovLog(master);
  EXPECT_THAT(recovLog(master),
              ::testing::HasSubstr("main: Adapter is not IPL_READY state but instead is 4. Will not process error.\n"));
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
