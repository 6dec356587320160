// The VPD database files through the writer and readers, in a temporary
// QEL_ROOT: layouts, keys, getters, file rotation, dumps and traces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "TraceCollector.h"
#include "VpdImage.h"
#include "trace_rec.h"
#include "vpdDB.h"

namespace {

// Exactly 28 characters, the length passed to setTimestamp and the width of the timestamp field in
// the files, which leaves no room for a terminator.
const char kStamp[] = "Mon Jan 05 10:11:12 UTC 2026";

// Builds a location word. The expected values below show its make-up in hex digits: 0x2100A035 is
// chip 5, cage 03, frame 00A and type 1 from the right, and the top digit holds the network
// shifted left by one with the plane in its lowest bit, so network 1 and plane 0 give 2.
loc_id_t makeLoc(unsigned type, unsigned frame, unsigned cage, unsigned chip = 0, unsigned network = 0,
                 unsigned plane = 0) {
  loc_id_t l;
  l.setType(type).setFrame(frame).setUid(cage).setChip(chip).setNetwork(network).setPlane(plane);
  return l;
}

// The neighbour, the timestamp and the FRU texts other than the serial number are the same in
// every adapter record made here. Tests therefore tell records apart by serial number, location or
// CEC.
smaVPD makeSma(loc_id_t loc, const char* serial, const mtms& cec = mtms("9118-575", "10ABCDE")) {
  smaVPD r;
  r.setLocid(loc);
  r.setSmafru(fru_stanza("SMA ADAPTER", "12R3456", "H12345", "80P1234", serial, "28E7", "U1.9-P1-C5"));
  r.setCECmtms(cec);
  r.setNeighborid(makeLoc(NSB, 1, 16, 2, 1));
  r.setTimestamp(kStamp, 28);
  return r;
}

// Fills one FRU of each kind and leaves the others at their defaults: BPR slot 0 on the first side
// and BPD slot 2 on the second. The empty slots in between let the offset and dump tests notice a
// swapped side or index.
bpaVPD makeBpa(loc_id_t loc, const mtms& frame) {
  bpaVPD r;
  r.setLocid(loc);
  r.setTimestamp(kStamp, 28);
  r.setMtms(frame);
  r.setBpc1(fru_stanza("BPC", "PN1", "EC1", "FN1", "SN1", "CC1", "P1-X4"));
  r.setBpr1(fru_stanza("BPR", "PN2", "EC2", "FN2", "SN2", "CC2", "P1-V1"), 0);
  r.setBpd2(fru_stanza("BPD", "PN3", "EC3", "FN3", "SN3", "CC3", "P2-X1"), 2);
  return r;
}

// Fills riser slot 0 and leaves the other fifteen at their defaults. Port 2 is -1, so the tests
// also cover a negative port on its way through the file and the dump.
chassisVPD makeChassis(loc_id_t loc, const mtms& sw) {
  chassisVPD r;
  r.setLocid(loc);
  r.setSWmtms(sw);
  r.setSWfru(fru_stanza("SWITCH BOARD", "PN4", "EC4", "FN4", "SN4", "CC4", "P1"));
  r.setDca1(fru_stanza("DCA", "PN5", "EC5", "FN5", "SN5", "CC5", "E1"));
  r.setNeighbor1(makeLoc(SMA, 10, 3, 0), 0);
  r.setPort1(0, 0);
  r.setNeighbor2(makeLoc(SMA, 10, 3, 1), 0);
  r.setPort2(-1, 0);
  r.setRiser(fru_stanza("RISER", "PN6", "EC6", "FN6", "SN6", "CC6", "P1-C1"), 0);
  r.setTimestamp(kStamp, 28);
  return r;
}

// A text with its terminating zero byte.
std::string z(const char* text) { return std::string(text) + '\0'; }

// Spells out the byte order by shifting, so the expected bytes do not depend on the host:
// 0x2100A035 becomes 35 A0 00 21.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// Captures what the code under test writes to std::cout.
class CoutCapture {
 public:
  // The buffer is declared before the saved pointer and so exists when std::cout is switched over
  // to it.
  CoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
  // std::cout has to get its own buffer back before buf_ is destroyed, or later output would go
  // through a dangling pointer. A test that checks several dumps gives each capture a scope of its
  // own.
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::string text() const { return buf_.str(); }

 private:
  std::ostringstream buf_;
  std::streambuf* old_;
};

class VpdDBTest : public ::testing::Test {
 protected:
  // QEL_ROOT has to be set before a test constructs a vpdDB, because it leads the database files
  // into the temporary folder.
  void SetUp() override {
    ::setenv("QEL_ROOT", root_.dir().c_str(), 1);
    // Nothing listens there: trace records are dropped.
    ::setenv("QEL_TRACE_PORT", std::to_string(orvtest::freePort()).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QEL_ROOT");
    ::unsetenv("QEL_TRACE_PORT");
  }

  std::string file(const std::string& name) const { return root_.path("/opt/qel/data/" + name); }
  std::string sma() const { return file("sma_vpd.db"); }
  std::string bpa() const { return file("bpa_vpd.db"); }
  std::string chassis() const { return file("chassis_vpd.db"); }
  // Returns -1 for a file that cannot be examined, so a missing file is not mistaken for an empty
  // one of size 0.
  static off_t sizeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }

  orvtest::TempRoot root_;
};

// ---- files and layout ----

TEST_F(VpdDBTest, WriterStartsThreeEmptyFilesWithMode0664InAFreshRoot) {
  // With a zero umask the mode on disk is the one the writer asks for. A usual mask of 022 would
  // turn 0664 into 0644. The old mask is put back once the files exist.
  mode_t oldMask = ::umask(0);
  {
    vpdDB writer;
  }
  ::umask(oldMask);
  for (const std::string& path : {chassis(), bpa(), sma()}) {
    SCOPED_TRACE(path);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_FALSE(orvtest::fileExists(path + ".old"));
  }
}

TEST_F(VpdDBTest, SecondWriterKeepsThePreviousFilesAsOld) {
  // Plants an .old file before any writer runs. The second writer has to replace it with the first
  // writer's records, so only one earlier generation is kept.
  orvtest::writeFile(sma() + ".old", "older run");
  {
    vpdDB writer;
    smaVPD s = makeSma(makeLoc(SMA, 10, 3, 1), "S1");
    ASSERT_EQ(writer.putVPD(s.loc_id, &s), 0);
    bpaVPD b = makeBpa(makeLoc(BPA, 2, 255), mtms("9458-100", "02XYZ12"));
    ASSERT_EQ(writer.putVPD(b.loc_id, &b), 0);
    chassisVPD c = makeChassis(makeLoc(CHASSIS, 1, 16), mtms("9125-F2A", "SWSER01"));
    ASSERT_EQ(writer.putVPD(c.loc_id, &c), 0);
  }
  const std::string previousSma = orvtest::readFile(sma());
  const std::string previousBpa = orvtest::readFile(bpa());
  const std::string previousChassis = orvtest::readFile(chassis());
  // One record of each kind gives the three record sizes that the offsets in the later tests build
  // on.
  ASSERT_EQ(previousSma.size(), 160u);
  ASSERT_EQ(previousBpa.size(), 1508u);
  ASSERT_EQ(previousChassis.size(), 2284u);

  vpdDB second;
  EXPECT_EQ(orvtest::readFile(sma() + ".old"), previousSma);  // the older copy is replaced
  EXPECT_EQ(orvtest::readFile(bpa() + ".old"), previousBpa);
  EXPECT_EQ(orvtest::readFile(chassis() + ".old"), previousChassis);
  EXPECT_EQ(sizeOf(sma()), 0);
  EXPECT_EQ(sizeOf(bpa()), 0);
  EXPECT_EQ(sizeOf(chassis()), 0);
}

TEST_F(VpdDBTest, SmaRecordBytesFollowTheFileLayout) {
  loc_id_t loc = makeLoc(SMA, 10, 3, 5, 1);
  smaVPD r = makeSma(loc, "YL10A3001234");
  {
    vpdDB writer;
    ASSERT_EQ(writer.putVPD(loc, &r), 0);
  }
  // Starting from zeros makes the comparison cover the unused bytes too: the rest of each text
  // field after its terminator and the padding from 125 to 127, ahead of the aligned neighbour
  // word.
  std::string expected(160, '\0');
  auto put = [&](std::size_t off, const std::string& bytes) { expected.replace(off, bytes.size(), bytes); };
  put(0, le32(0x2100A035u));  // network 1, type SMA, frame 10, cage 3, chip 5
  // The FRU block takes 104 bytes, from 4 to 107, in fields of 31, 13, 13, 13, 13, 5 and 16 bytes.
  // The two CEC texts after it take 9 and 8.
  put(4, "SMA ADAPTER");
  put(35, "12R3456");
  put(48, "H12345");
  put(61, "80P1234");
  put(74, "YL10A3001234");
  put(87, "28E7");
  put(92, "U1.9-P1-C5");
  put(108, "9118-575");
  put(117, "10ABCDE");
  put(128, le32(0x20001102u));  // network 1, type NSB, frame 1, cage 16, chip 2
  put(132, kStamp);             // all 28 bytes, no terminator
  EXPECT_EQ(orvtest::readFile(sma()), expected);
}

TEST_F(VpdDBTest, BpaAndChassisFieldsSitAtTheirOffsets) {
  bpaVPD b = makeBpa(makeLoc(BPA, 2, 255), mtms("9458-100", "02XYZ12"));
  // The extra FRUs sit in the middle and last slots and on the second side, where a wrong slot
  // size or slot order would show.
  b.setBpr1(fru_stanza("BPR2", "", "", "", "", "", ""), 1);
  b.setBpd1(fru_stanza("BPD3", "", "", "", "", "", ""), 2);
  b.setBpc2(fru_stanza("BPC2", "", "", "", "", "", ""));
  chassisVPD c = makeChassis(makeLoc(CHASSIS, 1, 16, 0, 2, 1), mtms("9125-F2A", "SWSER01"));
  c.setDca2(fru_stanza("DCA2", "", "", "", "", "", ""));
  c.setNeighbor1(loc_id_t(0x01234567), 15);
  c.setPort1(-2, 15);
  c.setRiser(fru_stanza("RISER16", "", "", "", "", "", ""), 15);
  {
    vpdDB writer;
    ASSERT_EQ(writer.putVPD(b.loc_id, &b), 0);
    ASSERT_EQ(writer.putVPD(c.loc_id, &c), 0);
  }
  const std::string bb = orvtest::readFile(bpa());
  ASSERT_EQ(bb.size(), 1508u);
  struct At {
    std::size_t off;
    std::string bytes;
  };
  // Fourteen FRUs of 104 bytes follow the 49-byte head: BPC, three BPR and three BPD for one side,
  // then the same for the other. The first side's BPD slot 2 is the seventh, at 49 + 6 * 104 =
  // 673, and the second BPC is at 777. The FRUs end at 1505, and three padding bytes make 1508.
  // The MTMS literal is split after \0 because the digits of "02XYZ12" would otherwise become part
  // of the octal escape.
  for (const At& at : std::vector<At>{{0, le32(0x03002FF0u)},
                                      {4, kStamp},
                                      {32, std::string("9458-100\0" "02XYZ12\0", 17)},
                                      {49, z("BPC")},
                                      {153, z("BPR")},
                                      {257, z("BPR2")},
                                      {673, z("BPD3")},
                                      {777, z("BPC2")},
                                      {1401, z("BPD")},
                                      {1505, std::string(3, '\0')}}) {
    EXPECT_EQ(bb.substr(at.off, at.bytes.size()), at.bytes) << "bpa offset " << at.off;
  }
  const std::string cb = orvtest::readFile(chassis());
  ASSERT_EQ(cb.size(), 2284u);
  // Three FRUs after the 21-byte head end at 333, and padding moves the riser slots to 336. A slot
  // has 120 bytes: neighbour and port twice, then the FRU at its byte 16. Slot 15 therefore starts
  // at 336 + 15 * 120 = 2136 and its FRU at 2152. The timestamp follows the last slot at 2256 and
  // ends at 2284.
  for (const At& at : std::vector<At>{{0, le32(0x55001100u)},  // network 2, plane 1, type 5, f1, c16
                                      {4, std::string("9125-F2A\0" "SWSER01\0", 17)},
                                      {21, z("SWITCH BOARD")},
                                      {125, z("DCA")},
                                      {229, z("DCA2")},
                                      {336, le32(0x0100A030u) + le32(0) + le32(0x0100A031u) + le32(0xFFFFFFFFu)},
                                      {352, z("RISER")},
                                      {2136, le32(0x01234567u) + le32(0xFFFFFFFEu)},
                                      {2152, z("RISER16")},
                                      {2256, kStamp}}) {
    EXPECT_EQ(cb.substr(at.off, at.bytes.size()), at.bytes) << "chassis offset " << at.off;
  }
}

// ---- writing by key ----

TEST_F(VpdDBTest, AKeyWrittenAgainIsReplacedInPlace) {
  vpdDB writer;
  chassisVPD first = makeChassis(makeLoc(CHASSIS, 1, 0), mtms("9125-F2A", "SW00001"));
  chassisVPD second = makeChassis(makeLoc(CHASSIS, 1, 1), mtms("9125-F2A", "SW00002"));
  ASSERT_EQ(writer.putVPD(first.loc_id, &first), 0);
  ASSERT_EQ(writer.putVPD(second.loc_id, &second), 0);
  const std::string before = orvtest::readFile(chassis());

  // Same frame and cage, other network and plane: the same key.
  chassisVPD again = makeChassis(makeLoc(CHASSIS, 1, 0, 0, 3, 1), mtms("9125-F2A", "SW00003"));
  ASSERT_EQ(writer.putVPD(again.loc_id, &again), 0);
  const std::string after = orvtest::readFile(chassis());
  ASSERT_EQ(after.size(), 2u * 2284u);
  // The whole record is rewritten, location word included, so the stored network and plane change
  // although they did not take part in the match.
  EXPECT_EQ(after.substr(0, 4), le32(again.loc_id.word));
  EXPECT_EQ(after.substr(4, 17), std::string("9125-F2A\0" "SW00003\0", 17));
  // From byte 2284 on the file holds the second switch, which must not have moved or changed.
  EXPECT_EQ(after.substr(2284), before.substr(2284));

  // For adapters the chip is part of the key.
  smaVPD chip1 = makeSma(makeLoc(SMA, 10, 3, 1), "S1");
  smaVPD chip2 = makeSma(makeLoc(SMA, 10, 3, 2), "S2");
  ASSERT_EQ(writer.putVPD(chip1.loc_id, &chip1), 0);
  ASSERT_EQ(writer.putVPD(chip2.loc_id, &chip2), 0);
  smaVPD chip1again = makeSma(makeLoc(SMA, 10, 3, 1, 2), "S1B");
  ASSERT_EQ(writer.putVPD(chip1again.loc_id, &chip1again), 0);
  // Three puts leave two records: chip 2 was appended as a new key, and the third put replaced
  // chip 1.
  EXPECT_EQ(sizeOf(sma()), 2 * 160);

  vpdDB reader(1);
  std::list<smaVPD> list;
  // Adapter 1 returns chip 1 and not chip 2, which belongs to the other half, so one record is
  // expected here although the file holds two.
  ASSERT_EQ(reader.getSMAvpd(10, 3, 1, list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().sma_fru.getSN(), "S1B");
  EXPECT_EQ(list.front().loc_id.network(), 2u);
}

TEST_F(VpdDBTest, OnlyTheFirstOfTwoRecordsWithOneKeyIsRewritten) {
  vpdDB writer;
  bpaVPD a = makeBpa(makeLoc(BPA, 4, 255), mtms("9458-100", "AAAAAAA"));
  bpaVPD b = makeBpa(makeLoc(BPA, 5, 255), mtms("9458-100", "BBBBBBB"));
  ASSERT_EQ(writer.putVPD(a.loc_id, &a), 0);
  ASSERT_EQ(writer.putVPD(b.loc_id, &b), 0);
  // Give the second record the first one's key (other network), as no
  // writer of this class would.
  {
    int fd = ::open(bpa().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string word = le32(makeLoc(BPA, 4, 255, 0, 3).word);
    // Offset 1508 is the start of the second record, whose first four bytes are the location word.
    // The rest of that record stays as written, so "BBBBBBB" still identifies it.
    ASSERT_EQ(::pwrite(fd, word.data(), 4, 1508), 4);
    ::close(fd);
  }
  bpaVPD c = makeBpa(makeLoc(BPA, 4, 255), mtms("9458-100", "CCCCCCC"));
  ASSERT_EQ(writer.putVPD(c.loc_id, &c), 0);
  const std::string bytes = orvtest::readFile(bpa());
  ASSERT_EQ(bytes.size(), 2u * 1508u);
  // The MTMS starts at 32 and its type field takes 9 bytes, so the serial number is at 41 within a
  // record.
  EXPECT_EQ(bytes.substr(32 + 9, 7), "CCCCCCC");
  EXPECT_EQ(bytes.substr(1508 + 32 + 9, 7), "BBBBBBB");
}

// The writer knows where its records stand instead of reading its file for
// every record; it must land where a scan of the file would. The scan
// matches the key against each record's own location word, which a caller
// can pass apart from the location it names.
TEST_F(VpdDBTest, TheWriterLandsWhereAScanOfItsFileWould) {
  vpdDB writer;
  const loc_id_t a = makeLoc(SMA, 10, 3, 0), b = makeLoc(SMA, 10, 3, 1), c = makeLoc(SMA, 10, 3, 2);
  // One step of the sequence. The steps share a single writer, so each expected file builds on the
  // one before and the order of the rows matters.
  struct Put {
    loc_id_t named;   // the location passed
    loc_id_t holds;   // the record's own location
    const char* serial;
    std::vector<std::string> file;  // the serials in file order afterwards
  };
  const Put puts[] = {
      {a, a, "A1", {"A1"}},
      {b, a, "X1", {"A1", "X1"}},              // no record holds b: appended, holding a
      {a, a, "A2", {"A2", "X1"}},              // the first record holding a
      {b, b, "B1", {"A2", "X1", "B1"}},        // still none holds b
      {a, c, "C1", {"C1", "X1", "B1"}},        // the first a record now holds c
      {a, a, "A3", {"C1", "A3", "B1"}},        // so a's first record is the second
      {c, c, "C2", {"C2", "A3", "B1"}},
      {makeLoc(SMA, 10, 3, 1, 2, 1), b, "B2", {"C2", "A3", "B2"}},  // network and plane are no part of the key
  };
  // Remembering a position by the location passed in would fail at "A3": location a was first
  // written to record 0, but "C1" has since made that record hold c. The first record holding a is
  // now record 1, the one appended under the name b.
  for (const Put& p : puts) {
    SCOPED_TRACE(p.serial);
    smaVPD r = makeSma(p.holds, p.serial);
    ASSERT_EQ(writer.putVPD(p.named, &r), 0);
    const std::string bytes = orvtest::readFile(sma());
    ASSERT_EQ(bytes.size(), p.file.size() * 160u);
    std::vector<std::string> serials;
    // Decodes the raw file directly instead of using a reader, so the order checked is the order
    // on disk. Both getSMAvpd and its filtering by chip stay out of it.
    for (std::size_t at = 0; at < bytes.size(); at += vpdimage::kSmaSize) {
      std::uint8_t image[vpdimage::kSmaSize];
      std::memcpy(image, bytes.data() + at, sizeof image);
      smaVPD got;
      vpdimage::decode(image, got);
      serials.push_back(got.sma_fru.getSN());
    }
    EXPECT_EQ(serials, p.file);
  }
}

TEST_F(VpdDBTest, RecordsOfOtherTypesAreRefusedAndTouchNoFile) {
  vpdDB writer;
  smaVPD r = makeSma(makeLoc(SMA, 10, 3, 0), "S");
  for (unsigned type : {NSB, ISB, DCA, BOARD, RISER}) {
    SCOPED_TRACE(type);
    // The record itself is a valid adapter. The type in the location passed is what gets it
    // refused.
    EXPECT_EQ(writer.putVPD(makeLoc(type, 10, 3, 0), &r), -1);
  }
  // A null record is refused as well, even with a type that has a table.
  EXPECT_EQ(writer.putVPD(makeLoc(SMA, 10, 3, 0), nullptr), -1);
  EXPECT_EQ(sizeOf(sma()), 0);
  EXPECT_EQ(sizeOf(bpa()), 0);
  EXPECT_EQ(sizeOf(chassis()), 0);
}

TEST_F(VpdDBTest, AFailedWriteIsReportedAndTheNextOneRepairsTheTail) {
  vpdDB writer;
  smaVPD r = makeSma(makeLoc(SMA, 10, 3, 0), "S0");
  // A file-size limit below one record: the write stops short.
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the file-size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write reports the failure to its caller instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowers the soft limit and keeps the hard one, so the process may raise it again. 100 bytes is
  // less than the 160 of one record.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit and the handler are back, so a failed check
  // cannot leave them in place for later tests.
  int rc = writer.putVPD(r.loc_id, &r);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(rc, -1);
  // Left as an upper bound, since whether a first part of the record stays behind is not laid
  // down.
  EXPECT_LT(sizeOf(sma()), 160);

  {
    vpdDB reader(1);
    std::list<smaVPD> list;
    EXPECT_EQ(reader.getSMAvpd(10, 3, 1, list), 4);  // a partial record is not a record
  }
  // The same writer goes on after its failure. A size of exactly 160 shows that the record starts
  // at offset 0 and not behind the remains of the first attempt.
  ASSERT_EQ(writer.putVPD(r.loc_id, &r), 0);
  EXPECT_EQ(sizeOf(sma()), 160);
  vpdDB reader(1);
  std::list<smaVPD> list;
  ASSERT_EQ(reader.getSMAvpd(10, 3, 1, list), 0);
  EXPECT_EQ(list.front().sma_fru.getSN(), "S0");
}

TEST_F(VpdDBTest, ATrailingPartialRecordIsIgnoredAndOverwrittenByTheNextAppend) {
  vpdDB writer;
  smaVPD a = makeSma(makeLoc(SMA, 10, 3, 0), "A");
  smaVPD b = makeSma(makeLoc(SMA, 10, 3, 1), "B");
  ASSERT_EQ(writer.putVPD(a.loc_id, &a), 0);
  ASSERT_EQ(writer.putVPD(b.loc_id, &b), 0);
  {
    int fd = ::open(sma().c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    // Two records end at 320 and the 50 junk bytes reach to 370. The next append has to start at
    // 320, the last record boundary, which gives 480 bytes; appending at the end of the file would
    // give 530.
    const std::string junk(50, '\x7f');
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), 50);
    ::close(fd);
  }
  {
    vpdDB reader(1);
    std::list<smaVPD> list;
    ASSERT_EQ(reader.getSMAvpd(10, 3, 1, list), 0);
    EXPECT_EQ(list.size(), 2u);
  }
  smaVPD c = makeSma(makeLoc(SMA, 10, 3, 4), "C");
  ASSERT_EQ(writer.putVPD(c.loc_id, &c), 0);
  EXPECT_EQ(sizeOf(sma()), 3 * 160);
  vpdDB reader(1);
  std::list<smaVPD> list;
  ASSERT_EQ(reader.getSMAvpd(10, 3, 1, list), 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.back().sma_fru.getSN(), "C");
}

TEST_F(VpdDBTest, AReaderBesideTheWriterSeesOnlyWholeRecords) {
  vpdDB writer;
  constexpr unsigned kRecords = 300;
  std::atomic<bool> done{false};
  std::atomic<int> failedPuts{0};
  // Failures in this thread are counted and checked after the join, so the feeder runs to its end
  // and sets done whatever happens; the reading loop waits for that flag.
  std::thread feeder([&] {
    for (unsigned i = 0; i < kRecords; ++i) {
      // Eight chips go into each frame: record 0 is frame 1 chip 0, and record 299 is frame 38
      // chip 3. The reader's bound (300 + 7) / 8 = 38 rounds up so that this half-filled last
      // frame is read too.
      loc_id_t loc = makeLoc(SMA, 1 + i / 8, 1, i % 8);
      smaVPD r = makeSma(loc, std::to_string(i).c_str());
      // The neighbour lies behind the FRU texts in the record, so a mix of old and new bytes
      // breaks its tie to the location word at the front.
      r.setNeighborid(loc_id_t(loc.word ^ 0x00FFFFFFu));  // tail field tied to the key
      if (writer.putVPD(loc, &r) != 0) ++failedPuts;
    }
    done = true;
  });
  vpdDB reader(1);
  std::size_t seen = 0;
  std::size_t torn = 0;
  bool last = false;
  while (!last) {
    // The flag is read before the scan, so the last pass starts after the final write and has to
    // find all 300 records. Reading it after the scan could end the loop with records missed.
    last = done.load();
    seen = 0;
    for (unsigned frame = 1; frame <= (kRecords + 7) / 8; ++frame) {
      std::list<smaVPD> list;
      // The return codes are ignored because a frame that has not been written yet simply adds
      // nothing. Both halves are read to cover all eight chips.
      reader.getSMAvpd(frame, 1, 1, list);
      reader.getSMAvpd(frame, 1, 2, list);
      for (const smaVPD& r : list) {
        if (r.neighbor_id.word != (r.loc_id.word ^ 0x00FFFFFFu) || r.getTimestamp() != kStamp ||
            r.sma_fru.getYL() != "U1.9-P1-C5") {
          ++torn;
        }
      }
      seen += list.size();
    }
  }
  feeder.join();
  EXPECT_EQ(failedPuts, 0);
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(seen, kRecords);
}

// ---- readers ----

class VpdDBFilled : public VpdDBTest {
 protected:
  // Fills all three tables and closes the writer before the test body runs, so the tests work on
  // finished files. The records differ in frame, cage, network and serial number to let each
  // getter be checked by what it leaves out.
  void SetUp() override {
    // The base has to come first, since it points QEL_ROOT at the temporary folder that the writer
    // then uses.
    VpdDBTest::SetUp();
    vpdDB writer;
    // Two CECs; the first CEC's records are not adjacent.
    for (unsigned chip : {0u, 1u, 2u, 5u}) put(writer, makeSma(makeLoc(SMA, 10, 3, chip, 1), ("A" + std::to_string(chip)).c_str()));
    put(writer, makeSma(makeLoc(SMA, 11, 4, 0, 2), "B0", mtms("9119-595", "20FGHIJ")));
    // Written after the record of the other CEC, so a getter that stopped at the end of the first
    // run of matches would miss it.
    put(writer, makeSma(makeLoc(SMA, 10, 3, 7, 1), "A7"));
    put(writer, makeBpa(makeLoc(BPA, 1, 255, 0, 1), mtms("9458-100", "FRAME01")));
    put(writer, makeBpa(makeLoc(BPA, 2, 255, 0, 2), mtms("9458-100", "FRAME02")));
    put(writer, makeChassis(makeLoc(CHASSIS, 1, 0, 0, 1), mtms("9125-F2A", "SW10")));
    put(writer, makeChassis(makeLoc(CHASSIS, 1, 1, 0, 2), mtms("9125-F2A", "SW11")));
    put(writer, makeChassis(makeLoc(CHASSIS, 2, 0, 0, 1), mtms("9125-F2A", "SW20")));
  }
  template <class Rec>
  static void put(vpdDB& writer, const Rec& r) {
    ASSERT_EQ(writer.putVPD(r.loc_id, &r), 0);
  }
};

TEST_F(VpdDBFilled, AdapterRecordsComeBackByHalfAndByCec) {
  vpdDB reader(1);
  // The expected lists show how chips fall into halves: 0, 1 and 5 answer to adapter 1, and 2 and
  // 7 to adapter 2. Adapter numbers 0 and 3 match nothing and give 4, as does a CEC or half
  // without records.
  struct Case {
    unsigned frame, cage, adapter;
    int rc;
    std::vector<std::string> serials;
  } cases[] = {
      {10, 3, 1, 0, {"A0", "A1", "A5"}},
      {10, 3, 2, 0, {"A2", "A7"}},
      {11, 4, 1, 0, {"B0"}},
      {11, 4, 2, 4, {}},
      {10, 3, 0, 4, {}},
      {10, 3, 3, 4, {}},
      {12, 3, 1, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "f" << c.frame << "-" << c.cage << " adapter " << c.adapter);
    // Starts with one default record. The comparison skips it with std::next, so a getter that
    // cleared the list would lose a result here and fail.
    std::list<smaVPD> list(1);  // appended to, not cleared
    EXPECT_EQ(reader.getSMAvpd(c.frame, c.cage, c.adapter, list), c.rc);
    std::vector<std::string> serials;
    for (auto it = std::next(list.begin()); it != list.end(); ++it) serials.push_back(it->sma_fru.getSN());
    EXPECT_EQ(serials, c.serials);
  }

  std::list<loc_id_t> ids;
  std::list<mtms> cecs;
  ASSERT_EQ(reader.getCECmtms(ids, cecs), 0);
  // Six adapter records give two CECs. The late "A7" must not list its CEC a second time, and each
  // location comes from the first record of its CEC.
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(cecs.size(), 2u);
  EXPECT_EQ(ids.front(), makeLoc(SMA, 10, 3, 0, 1));
  EXPECT_EQ(ids.back(), makeLoc(SMA, 11, 4, 0, 2));
  EXPECT_EQ(cecs.front(), mtms("9118-575", "10ABCDE"));
  EXPECT_EQ(cecs.back(), mtms("9119-595", "20FGHIJ"));
}

TEST_F(VpdDBFilled, FrameRecordsComeBackByLocationMtmsAndNetwork) {
  vpdDB reader(1);
  bpaVPD got;
  ASSERT_EQ(reader.getBPAvpd(2, 255, got), 0);
  EXPECT_EQ(got.frame_mtms.getSE(), "FRAME02");
  EXPECT_EQ(got.getBpd2(2).getYL(), "P2-X1");
  EXPECT_EQ(got.getTimestamp(), kStamp);

  ASSERT_EQ(reader.getBPAvpd(mtms("9458-100", "FRAME01"), got), 0);
  // The location comes back complete with its network, although the search used the MTMS alone.
  EXPECT_EQ(got.loc_id, makeLoc(BPA, 1, 255, 0, 1));

  std::list<bpaVPD> list;
  ASSERT_EQ(reader.getBPAvpdNW(2, list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().loc_id.frame(), 2u);

  // A search without a match returns 4 and leaves the caller's record as it was, so callers must
  // look at the return code before they use the record.
  bpaVPD untouched = makeBpa(makeLoc(BPA, 9, 9), mtms("KEEP", "ME"));
  EXPECT_EQ(reader.getBPAvpd(1, 0, untouched), 4);
  EXPECT_EQ(reader.getBPAvpd(mtms("9458-100", "NOSUCH"), untouched), 4);
  EXPECT_EQ(untouched.frame_mtms.getTM(), "KEEP");
  EXPECT_EQ(reader.getBPAvpdNW(3, list), 4);
  // The list still holds the one record from the search for network 2, so a failed search neither
  // clears it nor adds to it.
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(VpdDBFilled, SwitchRecordsComeBackByLocationFrameMtmsAndNetwork) {
  vpdDB reader(1);
  chassisVPD got;
  ASSERT_EQ(reader.getSwitchvpd(1, 1, got), 0);
  EXPECT_EQ(got.sw_mtms.getSE(), "SW11");
  // The port was stored as 0xFFFFFFFF and has to come back as the signed value -1.
  EXPECT_EQ(got.getRiserStruct(0).port2, -1);
  EXPECT_EQ(got.getRiser(0).getYL(), "P1-C1");

  ASSERT_EQ(reader.getSwitchvpd(mtms("9125-F2A", "SW20"), got), 0);
  EXPECT_EQ(got.loc_id, makeLoc(CHASSIS, 2, 0, 0, 1));

  std::list<chassisVPD> frame1;
  ASSERT_EQ(reader.getSwitchvpd(1, frame1), 0);
  ASSERT_EQ(frame1.size(), 2u);
  EXPECT_EQ(frame1.front().sw_mtms.getSE(), "SW10");
  EXPECT_EQ(frame1.back().sw_mtms.getSE(), "SW11");

  std::list<chassisVPD> network1;
  ASSERT_EQ(reader.getSwitchvpdNW(1, network1), 0);
  ASSERT_EQ(network1.size(), 2u);
  // Network 1 spans two frames: "SW10" is in frame 1 and "SW20" in frame 2, and they come back in
  // file order.
  EXPECT_EQ(network1.back().sw_mtms.getSE(), "SW20");

  std::list<mtms> switches;
  ASSERT_EQ(reader.getSwitchmtms(1, switches), 0);
  EXPECT_EQ(switches, (std::list<mtms>{mtms("9125-F2A", "SW10"), mtms("9125-F2A", "SW11")}));

  chassisVPD untouched = makeChassis(makeLoc(CHASSIS, 9, 9), mtms("KEEP", "ME"));
  EXPECT_EQ(reader.getSwitchvpd(2, 1, untouched), 4);
  EXPECT_EQ(reader.getSwitchvpd(mtms("9125-F2A", "SW99"), untouched), 4);
  EXPECT_EQ(untouched.sw_mtms.getTM(), "KEEP");
  std::list<chassisVPD> none;
  EXPECT_EQ(reader.getSwitchvpd(3, none), 4);
  EXPECT_EQ(reader.getSwitchvpdNW(4, none), 4);
  EXPECT_EQ(reader.getSwitchmtms(3, switches), 4);
  EXPECT_TRUE(none.empty());
  // Both entries are left over from the search in frame 1.
  EXPECT_EQ(switches.size(), 2u);
}

TEST_F(VpdDBTest, AnMtmsHeldTwiceAnswersWithTheFirstRecord) {
  {
    vpdDB writer;
    // Frame 4 is written before frame 3, so the expected answer 4 means first in the file and not
    // lowest frame number.
    for (unsigned frame : {4u, 3u}) {
      bpaVPD b = makeBpa(makeLoc(BPA, frame, 255), mtms("9458-100", "TWICE"));
      ASSERT_EQ(writer.putVPD(b.loc_id, &b), 0);
      chassisVPD c = makeChassis(makeLoc(CHASSIS, frame, 0), mtms("9125-F2A", "TWICE"));
      ASSERT_EQ(writer.putVPD(c.loc_id, &c), 0);
    }
  }
  vpdDB reader(1);
  bpaVPD bpa;
  ASSERT_EQ(reader.getBPAvpd(mtms("9458-100", "TWICE"), bpa), 0);
  EXPECT_EQ(bpa.loc_id.frame(), 4u);
  chassisVPD chassis;
  ASSERT_EQ(reader.getSwitchvpd(mtms("9125-F2A", "TWICE"), chassis), 0);
  EXPECT_EQ(chassis.loc_id.frame(), 4u);
}

TEST_F(VpdDBTest, EmptyFilesAreEmptyTables) {
  { vpdDB writer; }
  vpdDB reader(1);
  std::list<smaVPD> smas;
  std::list<bpaVPD> bpas;
  std::list<chassisVPD> switches;
  std::list<loc_id_t> ids;
  std::list<mtms> mtmsList;
  // Filled with recognisable texts to show at the end that none of the failed searches wrote to
  // them.
  bpaVPD b = makeBpa(makeLoc(BPA, 9, 9), mtms("KEEP", "ME"));
  chassisVPD c = makeChassis(makeLoc(CHASSIS, 9, 9), mtms("KEEP", "ME"));
  // An empty table is a normal "not found" with code 4. It differs from a missing file, for which
  // the constructor throws.
  EXPECT_EQ(reader.getSMAvpd(10, 3, 1, smas), 4);
  EXPECT_EQ(reader.getCECmtms(ids, mtmsList), 4);
  EXPECT_EQ(reader.getBPAvpdNW(0, bpas), 4);
  EXPECT_EQ(reader.getBPAvpd(9, 9, b), 4);
  EXPECT_EQ(reader.getBPAvpd(mtms("KEEP", "ME"), b), 4);
  EXPECT_EQ(reader.getSwitchvpd(9, 9, c), 4);
  EXPECT_EQ(reader.getSwitchvpd(9, switches), 4);
  EXPECT_EQ(reader.getSwitchvpdNW(0, switches), 4);
  EXPECT_EQ(reader.getSwitchvpd(mtms("KEEP", "ME"), c), 4);
  EXPECT_EQ(reader.getSwitchmtms(9, mtmsList), 4);
  EXPECT_TRUE(smas.empty() && bpas.empty() && switches.empty() && ids.empty() && mtmsList.empty());
  EXPECT_EQ(b.frame_mtms.getTM(), "KEEP");
  EXPECT_EQ(c.sw_mtms.getTM(), "KEEP");

  CoutCapture out;
  // The values 0 and 4 select none of the three tables. They print nothing and still return 0, so
  // the return code does not tell whether a table was shown.
  for (table_t t : {SMA_TABLE, CHASSIS_TABLE, BPA_TABLE, static_cast<table_t>(0), static_cast<table_t>(4)}) {
    EXPECT_EQ(reader.showVPD(t), 0);
  }
  EXPECT_EQ(out.text(), "show SMA table:\nshow chassis table:\nshow BPA table:\n");
}

TEST_F(VpdDBTest, ReaderThrowsOneWhenAFileIsMissing) {
  for (const char* name : {"chassis_vpd.db", "bpa_vpd.db", "sma_vpd.db"}) {
    SCOPED_TRACE(name);
    { vpdDB writer; }
    // One file is removed per round while the other two stay, so each of the three has to be
    // checked by itself. The writer at the start of the next round creates the full set again.
    ASSERT_EQ(::unlink(file(name).c_str()), 0);
    int thrown = 0;
    // A try block instead of EXPECT_THROW, because the value of the thrown int matters and not
    // just its type.
    try {
      vpdDB reader(1);
    } catch (int e) {
      thrown = e;
    }
    EXPECT_EQ(thrown, 1);
  }
}

TEST_F(VpdDBTest, ATableThatIsNotARegularFileIsRefused) {
  // A FIFO would hold the open (and a scan) for ever, a device never ends.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"device", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
      {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { vpdDB writer; }
    ASSERT_EQ(::unlink(sma().c_str()), 0);
    c.make(sma());
    // The int has to arrive promptly. An open that blocked on the FIFO would hang the test instead
    // of failing it.
    EXPECT_THROW(vpdDB(1), int);
    if (std::string(c.name) != "folder") {
      // The writer keeps it as the old file and starts a regular one.
      { vpdDB writer; }
      struct stat st{};
      ASSERT_EQ(::stat(sma().c_str(), &st), 0);
      // stat follows symbolic links, so for the device case this also shows that the path no
      // longer leads to /dev/zero.
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_NO_THROW(vpdDB(1));
    }
    ::unlink((sma() + ".old").c_str());
    ::rmdir(sma().c_str());
  }
}

TEST_F(VpdDBTest, RecordsFromADamagedFileComeOutTerminated) {
  { vpdDB writer; }
  // 160 bytes are one whole record by size, so the reader accepts it although no text field
  // contains a zero.
  orvtest::writeFile(sma(), std::string(160, 'X'));  // one record, no text terminated
  vpdDB reader(1);
  std::list<loc_id_t> ids;
  std::list<mtms> found;
  ASSERT_EQ(reader.getCECmtms(ids, found), 0);
  ASSERT_EQ(found.size(), 1u);
  // The type field has 9 bytes and the serial field 8. The last byte of each has to be forced to
  // zero, which leaves eight and seven characters of text; without it getTM would read on into the
  // next field.
  EXPECT_EQ(found.front().tm[8], '\0');
  EXPECT_EQ(found.front().se[7], '\0');
  EXPECT_EQ(found.front().getTM(), "XXXXXXXX");
}

TEST_F(VpdDBTest, WriterThrowsOneWhenItCannotCreateTheFiles) {
  // A plain file where the data folder belongs makes creating files below it fail, and this also
  // works when the tests run as root, unlike taking away permissions.
  orvtest::writeFile(root_.path("/opt/qel/data"), "not a folder");
  int thrown = 0;
  try {
    vpdDB writer;
  } catch (int e) {
    thrown = e;
  }
  EXPECT_EQ(thrown, 1);
}

TEST_F(VpdDBTest, CecTimestampIsTheAdapterFileModificationTime) {
  { vpdDB writer; }
  vpdDB reader(1);
  struct stat st{};
  ASSERT_EQ(::stat(sma().c_str(), &st), 0);
  long t = -5;
  ASSERT_EQ(reader.getCECtimestamp(t), 0);
  EXPECT_EQ(t, static_cast<long>(st.st_mtime));

  ASSERT_EQ(::unlink(sma().c_str()), 0);
  t = -5;
  // The reader was constructed while the file existed, yet it now reports -1, so the time is
  // looked up by path at each call. The caller's value stays as it was.
  EXPECT_EQ(reader.getCECtimestamp(t), -1);
  EXPECT_EQ(t, -5);
}

// ---- dumps ----

TEST_F(VpdDBTest, ShowVpdPrintsEachTableInItsText) {
  {
    vpdDB writer;
    smaVPD s = makeSma(makeLoc(SMA, 10, 3, 5, 1), "YL10A3001234");
    // The lengths are passed separately, so the tab and the control character reach the file
    // unchanged. It is the printing that cuts the text: "12R" remains of the part number and
    // nothing of the EC level, which leaves two blanks in a row in the expected line.
    s.sma_fru.setPN("12R\t456", 7);  // printing stops at the tab
    s.sma_fru.setEC("\x01H12", 4);   // prints as nothing
    ASSERT_EQ(writer.putVPD(s.loc_id, &s), 0);
    bpaVPD b = makeBpa(makeLoc(BPA, 2, 255), mtms("9458-100", "02XYZ12"));
    ASSERT_EQ(writer.putVPD(b.loc_id, &b), 0);
    chassisVPD c = makeChassis(makeLoc(CHASSIS, 1, 16, 0, 2, 1), mtms("9125-F2A", "SWSER01"));
    ASSERT_EQ(writer.putVPD(c.loc_id, &c), 0);
  }
  vpdDB reader(1);
  // Seven empty texts are joined by six blanks.
  const std::string noFru = "      ";  // seven empty keywords
  {
    CoutCapture out;
    reader.showVPD(SMA_TABLE);
    EXPECT_EQ(out.text(),
              "show SMA table:\n"
              "location id:  nwk 1 plane 0 type 1 frame 10 slot 3 chip 5 \n"
              "sma fru:     SMA ADAPTER 12R  80P1234 YL10A3001234 28E7 U1.9-P1-C5\n"
              "CEC_mtms:    9118-575*10ABCDE\n"
              "neighbor_id:  nwk 1 plane 0 type 0 frame 1 slot 16 chip 2 \n"
              "timestamp: Mon Jan 05 10:11:12 UTC 2026\n\n");
  }
  {
    CoutCapture out;
    reader.showVPD(BPA_TABLE);
    // The BPR and BPD lines end with one more blank than the BPC line, so noFru alone would not
    // match them.
    const std::string emptyBpr = "bpr fru:       " + noFru + " \n";
    const std::string emptyBpd = "bpd fru:       " + noFru + " \n";
    // Each side prints its BPC, three BPR and three BPD. The filled BPR comes first on side one
    // and the filled BPD last on side two, matching slots 0 and 2 in makeBpa.
    EXPECT_EQ(out.text(),
              "show BPA table:\n"
              "location id:    nwk 0 plane 0 type 3 frame 2 slot 255 chip 0 \n"
              "frame mtms:    9458-100*02XYZ12\n"
              "bpa1:  \n"
              "bpc fru:       BPC PN1 EC1 FN1 SN1 CC1 P1-X4\n"
              "bpr fru:       BPR PN2 EC2 FN2 SN2 CC2 P1-V1 \n" +
                  emptyBpr + emptyBpr + emptyBpd + emptyBpd + emptyBpd +
                  "bpa2: \n"
                  "bpc fru:      " + noFru + "\n" +
                  emptyBpr + emptyBpr + emptyBpr + emptyBpd + emptyBpd +
                  "bpd fru:       BPD PN3 EC3 FN3 SN3 CC3 P2-X1 \n"
                  "Mon Jan 05 10:11:12 UTC 2026\n\n");
  }
  {
    CoutCapture out;
    reader.showVPD(CHASSIS_TABLE);
    std::string expected =
        "show chassis table:\n"
        "location id:  nwk 2 plane 1 type 5 frame 1 slot 16 chip 0 \n"
        "switch mtms:\n 9125-F2A*SWSER01\n"
        "switch fru: \n SWITCH BOARD PN4 EC4 FN4 SN4 CC4 P1\n"
        "dca1 fru: \n DCA PN5 EC5 FN5 SN5 CC5 E1\n"
        "dca2 fru: \n " + noFru + "\n"
        "riser card data include neighbor info:  \n"
        "\nneighbor1:  nwk 0 plane 0 type 1 frame 10 slot 3 chip 0  port 0"
        "\nneighbor2:  nwk 0 plane 0 type 1 frame 10 slot 3 chip 1  port -1"
        "\nriser fru: RISER PN6 EC6 FN6 SN6 CC6 P1-C1\n";
    // Slots 1 to 15 were left at their defaults and are printed all the same, with zero locations
    // and ports, so a dump has sixteen riser blocks for each switch.
    for (int slot = 1; slot < 16; ++slot) {
      expected +=
          "\nneighbor1:  nwk 0 plane 0 type 0 frame 0 slot 0 chip 0  port 0"
          "\nneighbor2:  nwk 0 plane 0 type 0 frame 0 slot 0 chip 0  port 0"
          "\nriser fru: " + noFru + "\n";
    }
    expected += "Mon Jan 05 10:11:12 UTC 2026\n\n";
    EXPECT_EQ(out.text(), expected);
  }
}

// ---- traces ----

using Collector = orvtest::TraceCollector;

TEST_F(VpdDBTest, TracesReachTheCollectorAsComponentOrvVpd) {
  Collector collector;
  ASSERT_TRUE(collector.listening());
  ::setenv("QEL_TRACE_PORT", std::to_string(collector.port()).c_str(), 1);
  {
    vpdDB writer;
    // The adapter record is built with type ISB, for which putVPD has no table. Each call
    // therefore fails and leaves one trace record, which makes it a harmless call to repeat.
    smaVPD r = makeSma(makeLoc(ISB, 10, 3, 0), "S");
    // The trace client may have given up on another port a moment ago and
    // waits before it connects again: trace until the collector is reached.
    ASSERT_TRUE(orvtest::waitUntil([&] {
      EXPECT_EQ(writer.putVPD(makeLoc(ISB, 10, 3, 0), &r), -1);
      return collector.connected();
    }));
  }
  // With the chassis file gone, constructing a reader gives the second kind of trace, this time
  // from the constructor.
  ASSERT_EQ(::unlink(chassis().c_str()), 0);
  EXPECT_THROW(vpdDB(1), int);

  qel::trace_rec_t rec;
  ASSERT_TRUE(collector.read(rec));
  // The text is compared as it is sent, spelling and line end included. The 2 in it is the numeric
  // value of ISB.
  EXPECT_STREQ(rec.trace_msg, "unknow type, 2\n");
  EXPECT_EQ(rec.detail_level, 1u);
  EXPECT_STREQ(rec.entity_id, "putVPD");
  EXPECT_EQ(rec.location_id, makeLoc(ISB, 10, 3, 0).word);
  EXPECT_STREQ(rec.appl_name, "ORV_VPD");
  EXPECT_STREQ(rec.file_version, "1.3");
  EXPECT_EQ(rec.trace_type, 1);

  // The wait loop may have traced the refused put several times, so repeats are skipped until
  // another message comes. A read that fails ends the test here instead of looping on.
  do {
    ASSERT_TRUE(collector.read(rec));
  } while (std::strcmp(rec.trace_msg, "unknow type, 2\n") == 0);
  EXPECT_STREQ(rec.trace_msg, "Failed to open the chassisTbl");
  EXPECT_EQ(rec.detail_level, 64u);
  EXPECT_STREQ(rec.entity_id, "vpdDB");
  // The constructor has no location to report and sends 0, while putVPD sends the word of the
  // location passed to it.
  EXPECT_EQ(rec.location_id, 0u);
}

}  // namespace
