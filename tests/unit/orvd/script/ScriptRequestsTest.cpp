// Script lines to the requests they send, field by field, with the stand-in
// transport answering each request with its own copy; and the entries files
// of TWRITE.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BPA_MSG.h"
#include "CSP_MSG.h"
#include "DCA_MSG.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "PktTbl.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "ScriptState.h"
#include "ScriptTransport.h"
#include "TableCmds.h"
#include "TestSupport.h"

namespace {

struct ScriptRun {
  std::string out;
  std::vector<std::unique_ptr<MSG>> requests;
};

// As the master console, which sends the writes too.
ScriptRun run(const std::string& script, orvtest::RecordingTables* given = nullptr,
              orvtest::ScriptTransport::Answer answer = {}) {
  ORV_Glob::myip = 0x7f000001;
  ORV_Glob::setSNM(true);
  orvtest::drain(SYS_MSGQ);
  orvtest::writeFile(qel::qelPath(PktTbl::Testfile), script);
  if (!answer) answer = [](const MSG& rq, std::uint32_t) { return std::vector<MSG*>{orvtest::echoReply(rq)}; };
  orvtest::ScriptTransport t(answer);
  ScriptState state;
  orvtest::RecordingTables own;
  PktTbl tbl(state, given ? *given : own, t.link);
  tbl.RunTest();
  t.stop();
  return {orvtest::readFile(qel::qelPath(PktTbl::Outfile)), std::move(t.requests)};
}

const DCA_PKT& dca(const MSG& m) { return static_cast<const DCA_MSG&>(m).dca; }
const std::uint8_t* cspData(const MSG& m) { return m.payloadBytes() + 8; }

TEST(ScriptRequests, SwitchBoardLines) {
  ScriptRun r = run("SET 1 1 5\nJWRITE 1a 3 abcd\nJWRITE 1a 0 1\nJWRITE 1a 8 1\nJWRITE 1a 20 1\nJREAD 1b\nJREAD 1c\n"
              "JMASK 10 ff00 1 2 3 4 5 6 7 8\nJMULTI 1a 1 2 3 4 5 6 7 8 9\nLEDSET 1\n");
  // Chip numbers 8 and 0x20 give the empty mask, which the builder refuses
  // (code 10): nothing goes out for them.
  ASSERT_EQ(r.requests.size(), 7u) << r.out;
  EXPECT_EQ(orvtest::countOf(r.out, "SYS_TASK: Received an error returncode = 10\n"), 2);
  EXPECT_EQ(orvtest::countOf(r.out, "Jtag Write OK\n"), 4);
  EXPECT_EQ(dca(*r.requests[0]).chipmask, 0x08);
  EXPECT_EQ(dca(*r.requests[1]).chipmask, 0x01);
  // JREAD and the others always address all eight chips, whatever SET chose;
  // each JREAD reads its own one address.
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(dca(*r.requests[i]).chipmask, 0xFF);
    EXPECT_EQ(dca(*r.requests[i]).regcnt, 1);
    EXPECT_EQ(dca(*r.requests[i]).b[1], i == 2 ? 0x1b : 0x1c);
  }
  const DCA_PKT& mask = dca(*r.requests[4]);
  EXPECT_EQ(mask.chipmask, 0xFF);
  EXPECT_EQ(mask.b[0], 0x00);
  EXPECT_EQ(mask.b[1], 0x10);
  EXPECT_EQ(std::vector<std::uint8_t>(mask.b + 2, mask.b + 10),
            (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0xff, 0}));  // value 1, then mask ff00
  EXPECT_EQ(r.requests[5]->hw.msgtype, DCA_SWJTAGMULTI);
  EXPECT_EQ(dca(*r.requests[5]).b[2 + 4 * 7 + 3], 8);  // the ninth number is not sent
  EXPECT_NE(r.out.find("Jtag Mask OK\n"), std::string::npos);
  EXPECT_NE(r.out.find("Led Set State OK\n"), std::string::npos);
}

TEST(ScriptRequests, BpaLinesUseTheLowBytes) {
  ScriptRun r = run("SET 2 3\nFRUINFO 101\nENVIRONMENTAL 3\nENVIRONMENTAL 1\nSETBPAFRAME 7 12345\nGETBPAFRAME 1a\n");
  ASSERT_EQ(r.requests.size(), 5u) << r.out;
  auto bpa = [&](int i) { return static_cast<const BPA_MSG&>(*r.requests[i]).bpa; };
  EXPECT_EQ(bpa(0).b[1], 1);  // the FRU, after the cage
  EXPECT_EQ(bpa(1).b[0], 3);
  EXPECT_EQ(bpa(1).b[1], 3);  // version 3 carries the cage
  EXPECT_EQ(r.requests[1]->hw.length, 4);
  EXPECT_EQ(r.requests[2]->hw.length, 3);
  EXPECT_EQ(bpa(3).b[0], 0x23);
  EXPECT_EQ(bpa(3).b[1], 0x45);
  EXPECT_NE(r.out.find("BPA Get Frame Number thru vport 1a OK\n"), std::string::npos) << r.out;
}

TEST(ScriptRequests, AdapterLinesAddressTheirChip) {
  ScriptRun r = run("SET 4 5 1\nVERIFYLINK 2 0\nVERIFYLINK 5 0\nTXSERVICEPACKET 2 1\nSMAVPD 13\nSWRITE 1 2b000 ffffffff\n"
              "SWRITE 1 2b000 1 80000000\nSMASK 1 2b000 1 2 3 4\nSMASK 1 2b000 1 2 3\n");
  // The last SMASK has five numbers: nothing sent, the script stops.
  ASSERT_EQ(r.requests.size(), 7u) << r.out;
  const std::uint8_t* v = cspData(*r.requests[0]);
  EXPECT_EQ(r.requests[0]->hw.loc.chip(), 2u);
  EXPECT_EQ(v[14], 3);  // mask: route and data carried
  EXPECT_EQ(std::vector<std::uint8_t>(v + 16, v + 24), (std::vector<std::uint8_t>{2, 0xF0, 0, 0, 0, 0, 0, 0}));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(v[24 + i], i);
  EXPECT_EQ(std::vector<std::uint8_t>(cspData(*r.requests[1]) + 16, cspData(*r.requests[1]) + 18),
            (std::vector<std::uint8_t>{0, 0xF0}));
  EXPECT_EQ(r.requests[3]->hw.loc.chip(), 3u);  // SMAVPD 13: chip 3
  EXPECT_EQ(cspData(*r.requests[3])[7], 7);    // its SCOM device id
  auto scomValue = [&](int i) {
    const std::uint8_t* d = cspData(*r.requests[i]) + 4 + 16;  // count and pads, then the entry's value
    std::uint64_t x = 0;
    for (int k = 0; k < 8; ++k) x = x << 8 | d[k];
    return x;
  };
  EXPECT_EQ(scomValue(4), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(scomValue(5), 0x0000000180000000ull);
  EXPECT_EQ(scomValue(6), 0x0000000100000002ull);
  EXPECT_NE(r.out.find("SMASK: the numbers do not make a chip, address, value and mask; nothing sent\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("SYS_TASK: PktTbl will stop running command and close orvtest.in"), std::string::npos);
}

std::vector<std::uint64_t> writtenEntries(const MSG& m, std::size_t n) {
  const std::uint8_t* d = cspData(m) + 12;  // file id, offset, size
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x = 0;
    for (int k = 0; k < 8; ++k) x = x << 8 | d[8 * i + k];
    out.push_back(x);
  }
  return out;
}

TEST(ScriptRequests, RouteEntriesFileBySection) {
  orvtest::writeFile(qel::qelPath(TWriteCmd::Routefile), "1 2\nS 1\n3 4\n");
  ScriptRun r = run("SET 4 5\nTWRITE 5 40 10 1\nTWRITE 5 40 10 0\nTWRITE 5 40 10\n");
  ASSERT_EQ(r.requests.size(), 3u) << r.out;
  EXPECT_EQ(writtenEntries(*r.requests[0], 2), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(writtenEntries(*r.requests[1], 2), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(writtenEntries(*r.requests[2], 2), (std::vector<std::uint64_t>{1, 2}));  // the subtable in force
  EXPECT_NE(r.out.find("Route subtable=1\nSaw a S fudge=1 new offset=8192\nFirst route=0x3\nNumber of routes=2\n"
                       "Real Offset=8192\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("First route=0x1\nSaw a S fudge=1 new offset=8192\nNumber of routes=2\nReal Offset=0\n"),
            std::string::npos);
}

TEST(ScriptRequests, EntriesFileLimitsAndAbsence) {
  std::string many;
  for (int i = 1; i <= 129; ++i) many += std::to_string(i) + "\n";
  orvtest::writeFile(qel::qelPath(TWriteCmd::Pathfile), "");
  orvtest::writeFile(qel::qelPath(TWriteCmd::Routefile), many);
  ScriptRun r = run("SET 4 5\nTWRITE 6 0 10\nTWRITE 5 0 400 0\nTWRITE 5 0 401 0\nTWRITE 3 20 8 7\n");
  // The empty path file writes zeros; 129 entries are refused, nothing sent
  // for them or for a size over 1024 bytes.
  ASSERT_EQ(r.requests.size(), 2u) << r.out;
  EXPECT_NE(r.out.find("Number of paths=0\n"), std::string::npos);
  EXPECT_EQ(writtenEntries(*r.requests[0], 2), (std::vector<std::uint64_t>{0, 0}));
  EXPECT_NE(r.out.find("TWRITE: more than 128 entries for one write; nothing sent\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TWRITE: a write holds at most 1024 bytes; nothing sent\n"), std::string::npos);
  EXPECT_NE(r.out.find("Not Route or Path. id=3\n"), std::string::npos);
  const std::uint8_t* fill = cspData(*r.requests[1]) + 12;
  EXPECT_EQ(std::vector<std::uint8_t>(fill, fill + 8), (std::vector<std::uint8_t>{7, 0, 0, 0, 7, 0, 0, 0}));

  ::unlink(qel::qelPath(TWriteCmd::Routefile).c_str());
  ScriptRun missing = run("SET 4 5\nTWRITE 5 0 8 0\nSET 1 1\n");
  EXPECT_TRUE(missing.requests.empty());
  EXPECT_NE(missing.out.find("Cannot open orvtest.routes.in\n"), std::string::npos);
  EXPECT_EQ(missing.out.find("Frame - 1"), std::string::npos);  // the script stopped
}

// A table read answered with as many zero bytes as it asked for: the
// request's file id, offset and count stand where the reply's go.
MSG* tableReadReply(const MSG& rq) {
  MSG* m = orvtest::echoReply(rq);
  const std::uint8_t* c = cspData(rq) + 8;
  const std::size_t count = std::size_t{c[0]} << 24 | std::size_t{c[1]} << 16 | std::size_t{c[2]} << 8 | c[3];
  m->hw.length = static_cast<std::uint16_t>(8 + 12 + count);
  return m;
}

// CLEARLIDS and WRITESMA hand SET's frame and cage to the bring-up's
// routines and send nothing of their own; READSMA reads the adapter init
// table nine times at chip 0 of that CEC, and each good read is printed.
TEST(ScriptRequests, AdapterInitTableLines) {
  orvtest::RecordingTables tables;
  tables.writeResult = 1;  // the test file can't be read: the script goes on
  ScriptRun r = run("SET 7 3 2\nCLEARLIDS 5\nWRITESMA\nREADSMA 1 2\n", &tables,
                    [](const MSG& rq, std::uint32_t) { return std::vector<MSG*>{tableReadReply(rq)}; });
  std::vector<std::string> want = {"zero 7 3", "write 7 3", "osc"};
  for (int k = 0; k < 8; ++k) want.push_back("table 8");
  EXPECT_EQ(tables.calls, want) << r.out;
  ASSERT_EQ(r.requests.size(), 9u) << r.out;
  for (std::size_t i = 0; i < 9; ++i) {
    const MSG& rq = *r.requests[i];
    EXPECT_EQ(rq.hw.msgtype, CSP_READTBL);
    EXPECT_EQ(rq.hw.loc.frame(), 7u);
    EXPECT_EQ(rq.hw.loc.uid(), 3u);
    EXPECT_EQ(rq.hw.loc.chip(), 0u);  // not SET's chip 2
    EXPECT_EQ(rq.hw.loc.type(), static_cast<std::uint32_t>(SMA));
    auto be32 = [&](int at) {
      const std::uint8_t* d = cspData(rq) + at;
      return std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | d[3];
    };
    EXPECT_EQ(be32(0), 4u);
    EXPECT_EQ(be32(4), i == 0 ? 0x20u : 0x120u + 0x1c0u * (i - 1)) << i;
    EXPECT_EQ(be32(8), i == 0 ? 0x100u : 0x1c0u) << i;
  }
  EXPECT_EQ(orvtest::countOf(r.out, "\n\nCSP Table return code good, see ORV_Init.log for data\n\n"), 9) << r.out;
  EXPECT_EQ(orvtest::countOf(r.out, "CSP MSG DUMP START") + orvtest::countOf(r.out, "CSP LARGE MSG DUMP START"), 9);
}

TEST(ScriptRequests, AdapterInitTableFailures) {
  // No table storage: WRITESMA stops the script.
  orvtest::RecordingTables tables;
  tables.writeResult = -1;
  ScriptRun stopped = run("SET 7 3\nWRITESMA\nREADSMA\n", &tables);
  EXPECT_EQ(tables.calls, (std::vector<std::string>{"write 7 3"}));
  EXPECT_TRUE(stopped.requests.empty());
  EXPECT_NE(stopped.out.find("SYS_TASK: PktTbl will stop running command and close orvtest.in"), std::string::npos);

  // A read the CSP refuses gets its return-code line and dump, nothing
  // printed; READSMA goes on with the next read.
  orvtest::RecordingTables printed;
  ScriptRun refused = run("SET 7 3\nREADSMA\n", &printed, [n = 0](const MSG& rq, std::uint32_t) mutable {
    MSG* m = tableReadReply(rq);
    if (n++ % 2 == 0) m->returncode = 5;  // the first, third, ... read
    return std::vector<MSG*>{m};
  });
  EXPECT_EQ(refused.requests.size(), 9u);
  EXPECT_EQ(orvtest::countOf(refused.out, "SYS_TASK: Received an error returncode = 5\n"), 5) << refused.out;
  EXPECT_EQ(orvtest::countOf(refused.out, "CSP Table return code good"), 4);
  EXPECT_EQ(printed.calls.size(), 4u);
}

}  // namespace
