// The init log's writers and reports: the time stamp, SYSEVENT lines, the
// summary's phrases, the command trace dump's size checks, the scratchpad
// read-back, the SCOM vector print, and whole lines from several threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CSP_MSG.h"
#include "InitCoreFixture.h"
#include "MP_Regs_Cmd_t.h"
#include "ProcessTransport.h"
#include "QelEnv.h"
#include "TraceCollector.h"
#include "trace_rec.h"

namespace {

using coretest::CoreTest;
using orvtest::countOf;

TEST(InitTexts, TimeStampIsMonthDayYearAndTimeWithATrailingBlank) {
  initCoreStartup(orvtest::processTransport());
  char buf[20];
  std::time_t before = std::time(nullptr);
  tstamp(buf);
  std::string s(buf);
  ASSERT_EQ(s.size(), 18u);
  ASSERT_TRUE(std::regex_match(s, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d )"))) << s;
  std::tm t{};
  ::localtime_r(&before, &t);
  char day[40];
  std::snprintf(day, sizeof day, "%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
  EXPECT_EQ(s.substr(0, 8), day);
}

class Texts : public CoreTest {};

TEST_F(Texts, SyseventLinesAreCutAt255Characters) {
  sysevent("");
  EXPECT_EQ(log(), "SYSEVENT: \n");
  logStart += log().size();
  sysevent(std::string(250, 'x').c_str());
  std::string l = log();
  EXPECT_EQ(l.size(), 255u);
  EXPECT_EQ(l, "SYSEVENT: " + std::string(245, 'x'));
  logStart += l.size();
  sysevent("ends in a newline\n");
  EXPECT_EQ(log(), "SYSEVENT: ends in a newline\n\n");
}

TEST_F(Texts, SummaryPhrasesFollowTheCoreState) {
  struct Case {
    ORV_Init::init_state_t state;
    bool recognised;
    int rc;
    const char* stateLine;
    const char* idLine;
  };
  const Case cases[] = {
      {ORV_Init::NONE, false, 4095, "Current Initialization state: NONE\nTopology Recognition has not run\n",
       "\nNetwork Identification has not run\n"},
      {ORV_Init::OPERATIONAL, true, 0, "Current Initialization state: OPERATIONAL\nTopology Recognition has run\n",
       "\nNetwork Identification has run. Last idNetworks() rc: 0\n"},
      // The phrase is cut to 31 characters: the last digit goes.
      {ORV_Init::PROCESS_SMAS, true, -1000, "Topology Recognition has run\n",
       "\nNetwork Identification has run. Last idNetworks() rc: -100\n"},
  };
  for (const Case& c : cases) {
    logStart = orvtest::readFile(coretest::initLogPath()).size();
    core->state = c.state;
    core->TopoRecognized = c.recognised;
    core->idNetworksRC = c.rc;
    core->printSummary = true;
    core->summaryReport();
    EXPECT_FALSE(core->printSummary);
    std::string l = log();
    EXPECT_NE(l.find(c.stateLine), std::string::npos) << l;
    EXPECT_NE(l.find(c.idLine), std::string::npos) << l;
    EXPECT_NE(l.find("Total switch boards: 0\tUninitialized switch boards: 0\tTotal Miswires: 0\n"),
              std::string::npos);
    // No networks: the count line and no blank line after it; no switch
    // section without boards; a CEC section only when the table has CECs.
    std::size_t nd = l.find("Networks defined: 0\n");
    ASSERT_NE(nd, std::string::npos) << l;
    std::string next = l.substr(nd + 20, 2);
    EXPECT_TRUE(next == "--" || next == "\nC") << l;
    EXPECT_EQ(l.find("Switch Link summary"), std::string::npos);
    EXPECT_EQ(l.find("CEC summary") != std::string::npos, tables.cecs.size() != 0);
    EXPECT_EQ(countOf(l, std::string(82, '-') + "\n"), 2);
    EXPECT_NE(l.find("                       Initialization Snapshot\n"), std::string::npos);
  }
}

// A trace log reply carrying `size` in its first two data bytes and
// `dataBytes` data bytes in all, entry bytes numbered from 0.
GetTraceLog_MSG traceReply(unsigned size, unsigned dataBytes) {
  GetTraceLog_MSG m;
  m.csp.b[0] = static_cast<std::uint8_t>(size >> 8);
  m.csp.b[1] = static_cast<std::uint8_t>(size);
  for (unsigned i = 2; i < dataBytes && i < sizeof m.csp.b; ++i) m.csp.b[i] = static_cast<std::uint8_t>(i - 34);
  m.hw.length = static_cast<std::uint16_t>(8 + dataBytes);
  m.hw.msgtype = CSP_GETTRACELOG;
  return m;
}

TEST_F(Texts, CommandTraceDumpChecksTheSizeAgainstWhatCame) {
  struct Case {
    unsigned size, dataBytes;
    const char* heading;  // null: the "Insane value" line alone
    int rows;
  };
  const Case cases[] = {
      {32, 34, "HCA Trace: data size 0, 0 trace entries\n", 0},
      {96, 98, "HCA Trace: data size 64, 4 trace entries\n", 1},
      {100, 102, "HCA Trace: data size 68, 4 trace entries\n", 1},
      {97, 98, nullptr, 0},  // one byte more than came
      {31, 98, nullptr, 0},  // smaller than its own header
  };
  for (const Case& c : cases) {
    logStart = orvtest::readFile(coretest::initLogPath()).size();
    GetTraceLog_MSG m = traceReply(c.size, c.dataBytes);
    core->dumpHcaTrace(&m);
    std::string l = log();
    if (!c.heading) {
      EXPECT_EQ(l, "dumpHcaTrace: Insane value " + std::to_string(c.size) + " for trace data size, packet length is " +
                       std::to_string(c.dataBytes) + "\n");
      continue;
    }
    EXPECT_EQ(l.rfind(c.heading, 0), 0u) << l;
    EXPECT_EQ(countOf(l, "\n"), 1 + c.rows) << l;
    if (c.rows == 1) {
      // Four entries of 32 hexadecimal digits, each followed by a blank.
      std::string row = l.substr(l.find('\n') + 1);
      EXPECT_EQ(row.size(), 4u * 33 + 1);
      EXPECT_EQ(row.substr(0, 33), "000102030405060708090a0b0c0d0e0f ");
      EXPECT_EQ(row.substr(99, 4), "3031");
    }
  }
}

ReadTableEntries_MSG scratchReply(int rc, std::uint32_t bytes) {
  ReadTableEntries_MSG m;
  m.hw.loc = loc_id_t::make(3, 7, 0, SMA);
  m.returncode = rc;
  m.fileid = 7;
  m.bytecount = bytes;
  m.dataoffset = rc == 0 ? m.csp.b + 12 : nullptr;
  // Chip 2: scn 0x0123, epid 0x0045, network 1, valid 1 (least significant byte first).
  std::uint8_t* e = m.csp.b + 12 + 16;
  e[0] = 0x23, e[1] = 0x01, e[2] = 0x45, e[3] = 0x00, e[4] = 1, e[5] = 1;
  return m;
}

TEST_F(Texts, ScratchpadReadBackPrintsOnlyAGoodFullReply) {
  ReadTableEntries_MSG good = scratchReply(0, 64);
  printCSPscratchpad(&good);
  std::string l = log();
  EXPECT_EQ(l.rfind("Read back CSP scratchpad for f3-7\n", 0), 0u) << l;
  EXPECT_EQ(countOf(l, "Chip "), 8);
  EXPECT_NE(l.find("Chip 2: network 1 epid 69 scn 291 valid 1\n"), std::string::npos) << l;
  logStart += l.size();
  ReadTableEntries_MSG shortRead = scratchReply(0, 56);
  ReadTableEntries_MSG failed = scratchReply(7, 0);
  printCSPscratchpad(&shortRead);
  printCSPscratchpad(&failed);
  EXPECT_EQ(log(), "");
}

TEST_F(Texts, ScomVectorPrint) {
  PrintScomVecPlain({});
  EXPECT_EQ(log(), "SCOM vector size  = 0\n");
  logStart += log().size();
  MP_Regs_Cmd_t r;
  r.setAddr(0x23000);
  r.regval = 0x00000abcdef00000ull;
  r.dataMask = 0xffull;
  PrintScomVecPlain({r});
  EXPECT_EQ(log(), "SCOM vector size  = 1\nisValid 01 cmd 00 chipSelectMode 01 chipID 00000000 SCOMaddr 00023000 "
                   "data 00000abcdef00000 dataMask 00000000000000ff\n");
}

TEST_F(Texts, LinesFromTwoThreadsStayWhole) {
  const std::string a(200, 'a'), b(150, 'b');
  auto writer = [](const std::string& text) {
    const std::string line = text + "\n";
    for (int i = 0; i < 2000; ++i) traceit(line.c_str());
  };
  std::thread t1(writer, a), t2(writer, b);
  t1.join();
  t2.join();
  std::string l = log();
  int as = 0, bs = 0;
  std::size_t at = 0;
  while (at < l.size()) {
    std::size_t nl = l.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    std::string line = l.substr(at, nl - at);
    if (line == a) ++as;
    else if (line == b) ++bs;
    else ADD_FAILURE() << "mixed line of " << line.size() << " characters";
    at = nl + 1;
  }
  EXPECT_EQ(as, 2000);
  EXPECT_EQ(bs, 2000);
}

}  // namespace

namespace {

// A batch of lines goes to the init log in one write and to the trace
// collector as one record per line, in order, with each line's level and
// location, as initTrace would send them.
TEST_F(Texts, ABatchWritesItsLinesAndTracesEachOne) {
  orvtest::TraceCollector collector;
  ASSERT_TRUE(collector.listening());
  ::setenv("QEL_TRACE_PORT", std::to_string(collector.port()).c_str(), 1);
  // The init core's client reconnects at most once a second.
  EXPECT_TRUE(orvtest::waitUntil([&] {
    initTrace({}, "probe\n");
    return collector.connected();
  }, std::chrono::seconds(10)));
  {
    InitLogBatch batch;
    batch.add({1, 0x1234}, "one %d\n", 1);
    batch.addLine({4, 0x99}, "two\n");
    batch.add(0, "log only\n");
    batch.addLine({2}, std::string(1100, 'x') + "\n");
    EXPECT_EQ(countOf(log(), "one 1\n"), 0) << "nothing is written before the flush";
  }
  EXPECT_NE(log().find("one 1\ntwo\nlog only\n" + std::string(1023, 'x')), std::string::npos);
  EXPECT_EQ(countOf(log(), std::string(1024, 'x')), 0) << "a line is cut as initTrace cuts it";
  struct Want {
    const char* text;
    unsigned level;
    std::uint32_t loc;
  };
  const Want wants[] = {{"one 1\n", 1, 0x1234}, {"two\n", 4, 0x99}};
  qel::trace_rec_t rec{};
  do {
    ASSERT_TRUE(collector.read(rec));
  } while (std::string(rec.trace_msg) != wants[0].text);
  for (const Want& w : wants) {
    SCOPED_TRACE(w.text);
    EXPECT_EQ(std::string(rec.trace_msg), w.text);
    EXPECT_EQ(rec.detail_level, w.level);
    EXPECT_EQ(rec.location_id, w.loc);
    EXPECT_STREQ(rec.file_name, "InitTextsTest.cpp");
    if (&w != &wants[1]) {
      ASSERT_TRUE(collector.read(rec));
    }
  }
  ASSERT_TRUE(collector.read(rec));
  EXPECT_EQ(std::string(rec.trace_msg).substr(0, 10), std::string(10, 'x')) << "the log-only line has no copy";
  ::setenv("QEL_TRACE_PORT", std::to_string(orvtest::freePort()).c_str(), 1);
}

}  // namespace

namespace {

// The summary keeps each CEC's count of adapters in the endpoint map while
// the wiring and the map stand; a change of either shows at the next one.
TEST_F(Texts, TheSummaryCountsEachCecsMappedAdaptersAfterEveryChange) {
  const loc_id_t cec = loc_id_t::make(41, 1, 0, SMA);
  tables.cecs.addCec(cec);
  devdb::loc_id_t chip0 = cec;
  ASSERT_EQ(devDB.createSMAEntries(chip0), 0);
  ASSERT_EQ(devDB.setNetworkPlane(chip0, 2, 0), 0);
  auto counted = [&] {
    logStart = orvtest::readFile(coretest::initLogPath()).size();
    core->summaryReport();
    const std::string l = log();
    const std::size_t at = l.find("CEC f41-1 state: ");
    if (at == std::string::npos) return std::string("no line");
    const std::size_t from = l.find("in EPmap ", at);
    return l.substr(from + 9, l.find('\n', from) - from - 9);
  };
  EXPECT_EQ(counted(), "0");
  ASSERT_EQ(EPmap.addToMap(loc_id_t(cec).setNetwork(2), 10, 10), 0);
  EXPECT_EQ(counted(), "1") << "an entry added";
  EXPECT_EQ(counted(), "1");
  ASSERT_EQ(devDB.setNetworkPlane(chip0, 0, 0), 0);
  EXPECT_EQ(counted(), "0") << "the CEC's network no longer known";
  ASSERT_EQ(devDB.setNetworkPlane(chip0, 2, 0), 0);
  EXPECT_EQ(counted(), "1");
  EPmap.removeLoc(loc_id_t(cec).setNetwork(2));
  EXPECT_EQ(counted(), "0") << "an entry removed";
}

// The summary's switch lines are kept between summaries: each status
// change the tally reads shows in the next one, and a summary without a
// change repeats the last one.
TEST_F(Texts, TheSummarysSwitchLinesFollowEveryStatusChange) {
  const std::string desc = qel::qelPath("/summary.desc");
  {
    std::ofstream f(desc);
    f << "switch 43 1 nsb 1 plane 1\n"
         "cec 44 1 0 1\n"
         "link 44 1 0 0  43 1 4 0\n";
  }
  ASSERT_EQ(devDB.build_from_file2(desc.c_str()), 0);
  auto switchLines = [&] {
    logStart = orvtest::readFile(coretest::initLogPath()).size();
    core->summaryReport();
    const std::string l = log();
    const std::size_t total = l.find("Total switch boards: ");
    const std::size_t board = l.find("f43-1 Good: ");
    if (total == std::string::npos || board == std::string::npos) return std::string("no lines");
    return l.substr(total, l.find('\n', total) - total + 1) + l.substr(board, l.find('\n', board) - board + 1);
  };
  const std::string before = switchLines();
  EXPECT_NE(before.find("Uninitialized switch boards: 1\t"), std::string::npos) << before;
  EXPECT_NE(before.find("sw-to-sma 0\tBad: s2s 0\tonboard 0\tsw-to-sma 1\t"), std::string::npos) << before;
  EXPECT_EQ(switchLines(), before);
  devdb::loc_id_t chip = loc_id_t::make(43, 1, 4, devdb::NSB);
  ASSERT_EQ(devDB.setStatus(chip, 0, devdb::INITIALIZED), 0);
  const std::string linkUp = switchLines();
  EXPECT_NE(linkUp.find("sw-to-sma 1\tBad: s2s 0\tonboard 0\tsw-to-sma 0\t"), std::string::npos) << linkUp;
  ASSERT_EQ(devDB.setStatus(chip, 0, devdb::MISWIRED), 0);
  EXPECT_NE(switchLines().find("Total Miswires: 1\n"), std::string::npos);
  ASSERT_EQ(devDB.setStatuses(43, 1, devdb::INITIALIZED), 0);
  EXPECT_NE(switchLines().find("Uninitialized switch boards: 0\t"), std::string::npos);
}

// Each CEC's summary lines are kept between summaries and made again when
// the CEC's state, download errors, microcode level or adapter counts
// change.
TEST_F(Texts, TheSummarysCecLinesFollowEveryChangeOfTheirValues) {
  const loc_id_t cec = loc_id_t::make(45, 1, 0, SMA);
  tables.cecs.addCec(cec);
  auto cecLines = [&] {
    logStart = orvtest::readFile(coretest::initLogPath()).size();
    core->summaryReport();
    const std::string l = log();
    const std::size_t at = l.find("CEC f45-1 state: ");
    if (at == std::string::npos) return std::string("no line");
    const std::size_t second = l.find('\n', at) + 1;
    return l.substr(at, l.find('\n', second) - at + 1);
  };
  const std::string first = cecLines();
  EXPECT_EQ(cecLines(), first);
  tables.cecs.changeCecState(cec, CecState::IPL_READY);
  const std::string ready = cecLines();
  EXPECT_NE(ready.find("state: IPL Ready\t"), std::string::npos) << ready;
  tables.cecs.changeUcodeLevel(cec, "level7");
  EXPECT_NE(cecLines().find("Ucode level: level7\n"), std::string::npos);
  tables.cecs.bumpTableDownLoadErrors(cec);
  EXPECT_NE(cecLines().find("Download errors: 1 "), std::string::npos);
  tables.cecs.setTotalSmas(cec, 6);
  EXPECT_NE(cecLines().find("    SMAs total 6\t"), std::string::npos);
}

}  // namespace
