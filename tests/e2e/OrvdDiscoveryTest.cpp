// Start-up discovery as the service staff meets it: the daemon, run with -c
// against a hwsim cluster of two power frames and three CECs, asks the
// hardware one question at a time, writes the hardware file and the two
// test scripts, and leaves its announcements to the init task on INIT_MSGQ
// in order, where the state dump shows them.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HwsimControl.h"
#include "OrvdProcess.h"
#include "ORV_Comm.h"
#include "TestSupport.h"

namespace {

using orvtest::HwsimControl;
using orvtest::HwsimProcess;
using orvtest::TempRoot;
using orvtest::OrvdProcess;

const std::string kFixtures = ORV_DISCOVERY_FIXTURES;

std::string fixture(const std::string& name) { return orvtest::readFile(kFixtures + "/" + name); }

std::string hostName() {
  char host[HOST_NAME_MAX + 1] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// Expected text with its placeholder for the host name filled in.
std::string expected(const std::string& name) {
  return std::regex_replace(fixture(name), std::regex("@HOST@"), hostName());
}

// The start-up block of the hardware file (the communication task appends
// its changes after it) with what varies from run to run replaced: the time
// stamps and the explore times.
std::string normalisedHwFile(std::string text) {
  auto changes = text.find("----------------------- Vport changes below");
  if (changes != std::string::npos) text.resize(changes);
  std::string t = std::regex_replace(text, std::regex("[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"),
                                     "@TIME@");
  return std::regex_replace(t, std::regex("\\*Explore time: +[0-9]+ Sec [0-9]+ ms"), "*Explore time: @EXPLORE@");
}

// The announcements in the INIT_MSGQ section of the state dump, one
// "TYPE frame F slot C" per message, in queue order.
std::vector<std::string> initQueue(const std::string& dump) {
  auto from = dump.find("MSGQ 1");
  auto to = dump.find("MSGQ 2", from);
  std::vector<std::string> out;
  if (from == std::string::npos || to == std::string::npos) return out;
  std::string section = dump.substr(from, to - from);
  std::regex entry("msgtype:[0-9a-f]+-(QV_[A-Z]+),[^\\n]*\\n\\s*loc_id:[^\\n]* frame ([0-9a-f]+) slot ([0-9a-f]+)");
  for (std::sregex_iterator it(section.begin(), section.end(), entry), end; it != end; ++it)
    out.push_back((*it)[1].str() + " frame " + (*it)[2].str() + " slot " + (*it)[3].str());
  return out;
}

struct DiscoveryRun {
  TempRoot root;
  std::unique_ptr<HwsimProcess> hw;
  std::unique_ptr<OrvdProcess> orvd;

  // hwsim on the discovery cluster with `faults` armed, then orvd -c.
  explicit DiscoveryRun(const std::vector<std::string>& faults = {}) {
    hw = std::make_unique<HwsimProcess>(root, kFixtures + "/discovery.cluster");
    for (const std::string& f : faults) hw->control().fault(f);
    orvd = std::make_unique<OrvdProcess>(root, hw->port(), orvtest::OrvdOptions{.args = {"-c"}});
  }
  std::string file(const std::string& path) const { return orvtest::readFile(root.path(path)); }
  // With -c the system thread writes the state dump once it runs.
  std::string dump() const {
    orvtest::waitUntil([&] { return file("/var/qel/log/ORV_Comm.dump").find("REGLIST") != std::string::npos; },
                       std::chrono::seconds(20));
    return file("/var/qel/log/ORV_Comm.dump");
  }
};

// Frame 1's second BPA announces its own FRUs after the frame.
const std::vector<std::string> kAnnouncements = {
    "QV_FRUINFO frame 1 slot 0", "QV_NEWSSP frame 1 slot 1",  "QV_NEWSSP frame 1 slot 3",
    "QV_FRUINFO frame 1 slot 0", "QV_FRUINFO frame 2 slot 0", "QV_NEWCSP frame 2 slot 5",
    "QV_NEWCSP frame 2 slot 9",  "QV_NEWCSP frame 2 slot 0"};
// The same when frame 1's first BPA port stopped: the second announces it.
const std::vector<std::string> kAnnouncementsOneBpa = {
    "QV_FRUINFO frame 1 slot 0", "QV_NEWSSP frame 1 slot 1", "QV_NEWSSP frame 1 slot 3",
    "QV_FRUINFO frame 2 slot 0", "QV_NEWCSP frame 2 slot 5", "QV_NEWCSP frame 2 slot 9",
    "QV_NEWCSP frame 2 slot 0"};

TEST(OrvdDiscovery, WritesHardwareFileScriptsAndAnnouncementsInOrder) {
  DiscoveryRun run;
  std::string dump = run.dump();
  ASSERT_THAT(dump, ::testing::HasSubstr("REGLIST")) << run.orvd->log(orvtest::kCommLog);

  EXPECT_EQ(normalisedHwFile(run.orvd->log(orvtest::kHwFile)), expected("discovery.orvhw.cfg"));
  EXPECT_EQ(run.file("/orvtest." + hostName()), expected("discovery.orvtest.host"));
  // -c leaves the default script alone.
  EXPECT_FALSE(orvtest::fileExists(run.root.path("/orvtest.in")));
  EXPECT_EQ(initQueue(dump), kAnnouncements) << dump;

  // The requests of discovery, in order, each answered before the next.
  std::vector<HwsimControl::Frame> rec = run.hw->control().record();
  std::vector<std::string> asked;
  for (std::size_t i = 0; i < rec.size(); ++i) {
    const HwsimControl::Frame& f = rec[i];
    if (i > 0 && rec[i - 1].msgtype() == 1) break;  // after the registration the threads run
    std::ostringstream s;
    s << std::hex << unsigned(f.msgtype()) << '@' << f.vport() << ':' << f.frame() << '.' << f.cage();
    asked.push_back(s.str());
    if (i > 0) {
      EXPECT_GE(f.received, rec[i - 1].answered) << "request " << i << " overlapped its predecessor";
    }
  }
  std::vector<std::string> want;
  std::istringstream lines(fixture("discovery.requests"));
  for (std::string l; std::getline(lines, l);) {
    if (!l.empty() && l[0] != '#') want.push_back(l);
  }
  std::string joined;
  for (const std::string& a : asked) joined += a + "\n";
  EXPECT_EQ(asked, want) << joined;
}

TEST(OrvdDefaultScript, WrittenWithoutOptionC) {
  TempRoot root;
  HwsimProcess hw(root, kFixtures + "/discovery.cluster");
  OrvdProcess orvd(root, hw.port());
  ASSERT_TRUE(orvtest::waitUntil([&] { return orvtest::readFile(root.path("/orvtest.in")).find("STOP ") != std::string::npos; },
                                 std::chrono::seconds(20)));
  EXPECT_EQ(orvtest::readFile(root.path("/orvtest.in")), expected("discovery.orvtest.in"));
}

// A port that stops part-way is recorded, but its frame or CEC is still
// announced by the next port that gets through.
TEST(OrvdDiscovery, APortStoppedPartWayLeavesTheAnnouncementToTheNextPort) {
  struct Case {
    const char* name;
    std::string fault;
    std::string recorded;  // the stopped port's line in the hardware file
    const std::vector<std::string>* announced;
  };
  for (const Case& c : {Case{"BPA code level", "error 1 type=45 vport=0x101",
                             "BPA at Vport 101 Frame 1 Cage ff Code None\n*Explore", &kAnnouncementsOneBpa},
                        Case{"CSP name and date", "error 1 type=4 frame=2 cage=9",
                             "CSP at Vport 202 Frame 2 Cage 9 Code CSP-level\n", &kAnnouncements}}) {
    SCOPED_TRACE(c.name);
    DiscoveryRun run({c.fault});
    std::string dump = run.dump();
    EXPECT_EQ(initQueue(dump), *c.announced) << dump;
    EXPECT_THAT(run.orvd->log(orvtest::kHwFile), ::testing::HasSubstr(c.recorded));
  }
}

TEST(OrvdDiscovery, AnMtmsErrorFromACspEndsWithStatus4) {
  DiscoveryRun run({"error 1 type=93"});
  EXPECT_EQ(run.orvd->wait(), 4) << run.orvd->log(orvtest::kCommLog);
  EXPECT_THAT(run.orvd->log(orvtest::kCommLog), ::testing::HasSubstr("ORV_Comm:VPortMapping had fatal error in querycsp"));
}

// The script writers' rules that the cluster above does not reach.
TEST(OrvdScripts, EmptyListsHexNumbersAndTheAdapterTable) {
  std::list<vport_info> none;
  EXPECT_EQ(ORV_Comm::HostScriptText(none, "h"), "# testscript for host h\nEXIT \n");
  EXPECT_EQ(ORV_Comm::DefaultScriptText(none, "h"), "# default script for ZOV h\nSTOP \n");

  vport_info csp;
  csp.isabpa = false;
  csp.vport = 0x305;
  csp.frame = 26;
  csp.cage = 10;
  for (unsigned char d : {2, 5, 13, 0x20}) csp.devices.insert(fru_info(d, d));
  std::string host = ORV_Comm::HostScriptText({csp}, "h");
  EXPECT_THAT(host, ::testing::HasSubstr("GETSMAFRAME 305\nSET 1a a\n"));
  EXPECT_THAT(host, ::testing::HasSubstr("SREAD  0 22000 \n"));
  EXPECT_THAT(host, ::testing::HasSubstr("SREAD  7 22000 \n"));
  EXPECT_EQ(std::regex_search(host, std::regex("SREAD  [1-6] ")), false) << host;
  EXPECT_THAT(ORV_Comm::DefaultScriptText({csp}, "h"), ::testing::HasSubstr("SET \t1a a\n"));

  // Only switch boards (device type 0x46) get a switch block, in cage order.
  vport_info bpa;
  bpa.vport = 0x101;
  bpa.frame = 1;
  bpa.devices = {fru_info(9, 0x46), fru_info(2, 0x46), fru_info(4, 0x43)};
  std::string power = ORV_Comm::HostScriptText({bpa}, "h");
  auto two = power.find("SET   1  2\n"), nine = power.find("SET   1  9\n");
  ASSERT_NE(two, std::string::npos);
  ASSERT_NE(nine, std::string::npos);
  EXPECT_LT(two, nine);
  EXPECT_EQ(power.find("SET   1  4"), std::string::npos);
}

}  // namespace
