// The test scripts' adapter table helpers: the CEC's test file, the table
// writes the writers queue (read back from the output queue as wire
// frames), and the init-log decoders of adapter init table reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "AdapterTableScripts.h"
#include "CSP_MSG.h"
#include "InitCoreFixture.h"
#include "MP_Regs_Cmd_t.h"
#include "MsgTypes.h"
#include "ProcessTransport.h"
#include "Transport.h"

using namespace coretest;

namespace {

using Bytes = std::vector<std::uint8_t>;
// The name of the test file below contains the same frame and cage as f30-2, so the two have to
// change together.
constexpr unsigned kFrame = 30, kCage = 2;
constexpr std::uint32_t kCspPort = 0x3302;

void writeTodInfo(const std::string& text) {
  orvtest::writeFile(qel::qelPath("orvtest.TODinfo.f30-2"), text);
}

// Tests write the CEC's text file, run a script helper and then look at the returned records, the
// queued requests or the log. SetUp makes the CEC known to the transport under its port, frame and
// cage, and removes a test file left by an earlier test.
class ScriptTables : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    orvtest::processTransport().ports().NewCSP(kCspPort);
    orvtest::processTransport().ports().CSPFrame(kCspPort, kFrame);
    orvtest::processTransport().ports().CSPID(kCspPort, kCage);
    std::remove(qel::qelPath("orvtest.TODinfo.f30-2").c_str());
  }

  // One queued CSP request: its type, tag and data bytes (past the command).
  struct Request {
    std::uint8_t type;
    std::uint8_t user1;
    Bytes data;
    // Reads four bytes, high byte first; `at` is a byte offset. In the open and write requests
    // word(0) is the table, word(4) the offset and word(8) the length, with the written bytes
    // starting at 12.
    std::uint32_t word(std::size_t at) const {
      return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 | std::uint32_t(data[at + 2]) << 8 |
             data[at + 3];
    }
  };
  static std::vector<Request> requests() {
    std::vector<Request> out;
    for (const auto& m : queued(OUTPUT_MSGQ)) {
      XFER_MSG x;
      m->toXfer(x);
      // hw.length counts from the start of the payload, command included, so it gives the end of
      // the data while the begin skips 8 bytes.
      out.push_back({m->hw.msgtype, m->hw.user1, Bytes(x.payload + 8, x.payload + x.hw.length)});
    }
    return out;
  }
  std::vector<adaptertables::sma_info> read(int expect) {
    std::vector<adaptertables::sma_info> list;
    EXPECT_EQ(adaptertables::readSMAinfo_from_file(kFrame, kCage, list), expect);
    return list;
  }
};

// ---- the test file ---------------------------------------------------------------

TEST_F(ScriptTables, TheLastPrimaryLineGoesLast) {
  // A line gives chip, physical id, partner id, primary flag and present flag. Chips 0 and 3 are
  // not primary and keep their order; the last place goes to the last primary line, chip 2.
  writeTodInfo("0 5 6 0 1\n1 7 8 1 1\n2 70000 10 1 1\n3 1 2 0 0\n");
  auto l = read(0);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(std::make_tuple(l[0].sma_chip, l[0].physid, l[0].partnerid, l[0].primary_sma, l[0].is_present),
            std::make_tuple(0u, 5, 6, 0u, 1u));
  EXPECT_EQ(l[1].sma_chip, 3u);
  EXPECT_EQ(l[2].sma_chip, 2u);  // chip 1's primary line is lost
  // The id is cut to 16 bits: 70000 becomes 4464.
  EXPECT_EQ(l[2].physid, 70000 & 0xffff);
  EXPECT_NE(l[2].primary_sma, 0u);
}

// The last place is kept for the primary even if no line names one: two lines give three records,
// the last all zero, and an empty file gives one.
TEST_F(ScriptTables, NoPrimaryOrNoLineEndsInAZeroRecord) {
  writeTodInfo("0 1 2 0 1\n1 3 4 0 1\n");
  auto l = read(0);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(std::make_tuple(l[2].sma_chip, l[2].primary_sma, l[2].is_present), std::make_tuple(0u, 0u, 0u));
  writeTodInfo("");
  EXPECT_EQ(read(0).size(), 1u);
}

TEST_F(ScriptTables, ABadLineOrNoFile) {
  // The second line has four fields instead of five, which ends the reading with code 2. The one
  // record read before it stays, and no closing record is added.
  writeTodInfo("0 1 2 0 1\n1 2 3 4\n");
  EXPECT_EQ(read(2).size(), 1u);  // what was read stays
  EXPECT_NE(log().find("Error on line 2\n"), std::string::npos);
  std::remove(qel::qelPath("orvtest.TODinfo.f30-2").c_str());
  EXPECT_TRUE(read(1).empty());
  EXPECT_NE(log().find("Failed to open file "), std::string::npos);
  // The reader's code 1 for a missing file is passed on, and the writer stops before it queues a
  // request.
  EXPECT_EQ(adaptertables::WriteAdapterInitTables(orvtest::processTransport(), kFrame, kCage, TOD_MASTER, 1), 1);
  EXPECT_NE(log().find("readSMAinfo_from_file returned 1, returning\n"), std::string::npos);
  EXPECT_TRUE(requests().empty());
}

// ---- the writers ---------------------------------------------------------------------

// Table 4: its 4160 bytes of default records in writes of at most 640
// bytes, none past the end; table 3: both flags 1, the rest zero up to the
// end of the opened range.
TEST_F(ScriptTables, WriteAdapterInitTablesQueuesBothTables) {
  writeTodInfo("0 1 2 0 1\n1 2 1 1 1\n");
  ASSERT_EQ(adaptertables::WriteAdapterInitTables(orvtest::processTransport(), kFrame, kCage, TOD_MASTER, 1), 0);
  auto rs = requests();
  // Table 4 takes an open, seven writes and a close, table 3 an open, two writes and a close: 13
  // requests. 4160 bytes are six writes of 640 and a last one of 320 at offset 3840, which is
  // 0xf00.
  ASSERT_EQ(rs.size(), 1u + 7 + 1 + 1 + 2 + 1);
  for (const Request& r : rs) EXPECT_EQ(r.user1, 0x20);
  EXPECT_EQ(rs[0].type, CSP_OPENWRITETABLE);
  EXPECT_EQ(std::make_tuple(rs[0].word(0), rs[0].word(4), rs[0].word(8), rs[0].data[12]),
            std::make_tuple(4u, 32u, 4160u, std::uint8_t{0x81}));
  Bytes table;
  for (int i = 1; i <= 7; ++i) {
    const Request& w = rs[static_cast<std::size_t>(i)];
    ASSERT_EQ(w.type, CSP_WRITETBL);
    EXPECT_EQ(w.word(0), 4u);
    // The offset has to equal the bytes collected so far, which rules out gaps and overlaps
    // between writes.
    EXPECT_EQ(w.word(4), table.size());
    EXPECT_LE(w.word(8), 640u);
    table.insert(table.end(), w.data.begin() + 12, w.data.end());
  }
  ASSERT_EQ(table.size(), 4160u);
  Bytes fresh(32, 0);
  fresh[0] = 1;
  fresh[3] = 1;
  // 130 records of 32 bytes make up the 4160, and each is compared with the default record.
  for (std::size_t r = 0; r < 130; ++r)
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), table.begin() + static_cast<long>(32 * r))) << "record " << r;
  EXPECT_EQ(rs[8].type, CSP_CLOSETBL);
  // Table 3 is opened for 104 bytes: 8 for the two flags and 96 of zeros, written from offset 8.
  EXPECT_EQ(std::make_tuple(rs[9].type, rs[9].word(0), rs[9].word(8)),
            std::make_tuple(std::uint8_t{CSP_OPENWRITETABLE}, 3u, 104u));
  EXPECT_EQ(rs[10].word(4), 0u);
  EXPECT_EQ(Bytes(rs[10].data.begin() + 12, rs[10].data.end()), (Bytes{0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(std::make_tuple(rs[11].word(4), rs[11].word(8)), std::make_tuple(8u, 96u));
  EXPECT_EQ(Bytes(rs[11].data.begin() + 12, rs[11].data.end()), Bytes(96, 0));
  EXPECT_EQ(rs[12].type, CSP_CLOSETBL);
  EXPECT_NE(log().find("SMA chip 1 physid 02 is_primary 1 is_present 1\n"), std::string::npos);
  EXPECT_NE(log().find("WriteAdapterInitTables: writing 320 bytes to fileid 4 at offset 0xf00"), std::string::npos);
}

TEST_F(ScriptTables, ZeroLIDsClearsBothTablesInAWindow) {
  EXPECT_EQ(adaptertables::ZeroLIDs(orvtest::processTransport(), kFrame, kCage), 0);
  auto rs = requests();
  // The window's begin and end enclose open, write and close for table 3, then open, eight writes
  // and close for table 4, 15 requests in all. Table 3 is cleared first, the reverse of the order
  // in WriteAdapterInitTables().
  ASSERT_EQ(rs.size(), 1u + 3 + 1 + 8 + 1 + 1);
  EXPECT_EQ(rs.front().type, CSP_BEGINDOWNLOAD);
  EXPECT_EQ(rs.front().user1, 0);
  EXPECT_EQ(rs.back().type, CSP_ENDDOWNLOAD);
  EXPECT_EQ(std::make_tuple(rs[1].word(0), rs[1].word(8)), std::make_tuple(3u, 104u));
  EXPECT_EQ(Bytes(rs[2].data.begin() + 12, rs[2].data.end()), Bytes(104, 0));
  // Table 4 is opened for 5120 bytes here, eight full writes of 640, against 4160 when the
  // defaults are written.
  EXPECT_EQ(std::make_tuple(rs[4].word(0), rs[4].word(8)), std::make_tuple(4u, 5120u));
  for (int k = 0; k < 8; ++k) {
    const Request& w = rs[5 + static_cast<std::size_t>(k)];
    EXPECT_EQ(std::make_tuple(w.type, w.word(4), w.word(8)), std::make_tuple(std::uint8_t{CSP_WRITETBL}, 640u * k, 640u));
    EXPECT_EQ(Bytes(w.data.begin() + 12, w.data.end()), Bytes(640, 0));
  }
}

// ---- the decoders ---------------------------------------------------------------------------

Bytes record(std::uint32_t addr, std::uint64_t value) {
  // Builds one record in wire form. The chip is the same in all of them, so the decoder prints
  // chip id 6 for each; the address decides how the value is read.
  MP_Regs_Cmd_t r;
  r.setAddr(addr);
  r.setChipID(loc_id_t::make(1, 1, 2));
  r.regval = value;
  r.dataMask = 0xff00;
  Bytes b(32);
  r.toWire(b.data());
  return b;
}

TEST_F(ScriptTables, PrintTableDecodesEachRegister) {
  loc_id_t mac = loc_id_t::make(5, 3, 1, SMA, 1, 2);
  // `locrec` and `phys` are never sent themselves: their setters pack the location and the network
  // with its endpoint id into regval, which is then used as the value of a record.
  MP_Regs_Cmd_t locrec;
  locrec.setLocid(mac);
  MP_Regs_Cmd_t phys;
  phys.setPhysNetwork(2);
  phys.setPhysEPid(37);
  Bytes data;
  for (const Bytes& r : {record(0x23000, locrec.regval), record(0x2b000, phys.regval), record(0x21020, 7),
                         record(0x225010, 0x1234), record(0x20000, 0xabc)})
    data.insert(data.end(), r.begin(), r.end());
  ReadTableEntries_MSG m;
  m.hw.loc = loc_id_t::make(5, 3, 0, SMA);
  m.fileid = 4;
  m.dataoffset = data.data();
  // 100 / 32 gives 3 whole records, and the four bytes left over are ignored. The third has
  // address 0x21020, printed in decimal as 135200 because no decoder knows it.
  m.bytecount = 100;  // three records and four bytes
  adaptertables::PrintTable(&m, 8);
  const std::string l = log();
  EXPECT_NE(l.find("\nPrintTable: data from ReadTableEntries_MSG:\n"
                   "MP_Regs LID entry for frame 5 cage 3. Computed num_elements = 3\n"),
            std::string::npos);
  EXPECT_NE(l.find(" nw 02 plane 01 type 01 frame 0005 cage 0003 chip 01\n"), std::string::npos);
  EXPECT_NE(l.find(" nw 02 epid 0037\n"), std::string::npos);
  EXPECT_NE(l.find("Unknown register 135200\n"), std::string::npos);
  EXPECT_EQ(l.find("Partner Adapter logical id"), std::string::npos);  // the fourth record is not shown
  EXPECT_NE(l.find("             isValid 01 cmd 00 chipSelectMode 01 chipID 00000006 SCOMaddr 00023000 dataMask "
                   "000000000000ff00\n"),
            std::string::npos);
  EXPECT_EQ(data[16 + 32 * 3], record(0x225010, 0x1234)[16]);  // records not shown stay as read

  // PrintTable() converts the records in place, in the caller's buffer. The first three are
  // already converted and must not be passed again, so this starts at 3 * 32 = 96.
  m.dataoffset = data.data() + 96;  // the two records not converted yet
  m.bytecount = 64;
  adaptertables::PrintTable(&m, 0);
  EXPECT_NE(log().find("MP_Regs LID entry 0 for frame 5 cage 3. Computed num_elements = 2\n"), std::string::npos);
  EXPECT_NE(log().find("Partner Adapter logical id 4660\n"), std::string::npos);
  EXPECT_NE(log().find("TOD Value: 0000000000000abc\n"), std::string::npos);
}

// Two conditions guard the decoders: the read must be of table 4 and its return code zero.
// PrintTable() is tried with each broken in turn, PrintOscEntries() with the bad code.
TEST_F(ScriptTables, DecodersTakeOnlyGoodReadsOfTheirTable) {
  Bytes data = record(0x21030, 0x55);
  ReadTableEntries_MSG m;
  m.fileid = 3;
  m.dataoffset = data.data();
  m.bytecount = 32;
  adaptertables::PrintTable(&m, 8);
  EXPECT_EQ(log().find("PrintTable"), std::string::npos);
  m.fileid = 4;
  m.returncode = 7;
  adaptertables::PrintTable(&m, 8);
  adaptertables::PrintOscEntries(&m);
  EXPECT_EQ(log().find("TOD general reg"), std::string::npos);
  // The refused calls must leave the buffer in wire form, or the good read below would convert it
  // a second time.
  EXPECT_EQ(data, record(0x21030, 0x55));  // nothing converted
  m.returncode = 0;
  adaptertables::PrintOscEntries(&m);  // one record, though eight are asked for
  EXPECT_NE(log().find("\nPrintOscEntries: data from ReadTableEntries_MSG:\nTOD general reg 0000000000000055\n"),
            std::string::npos);
}

}  // namespace
