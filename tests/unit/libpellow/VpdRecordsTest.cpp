// Record types: text-field rules, assignment, equality and accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>

#include "vpdRecords.h"

namespace {

// One text field of a record part: its width, setter, getter and raw bytes.
struct TextField {
  const char* name;
  // Counts every byte of the field, the reserved last one included, so a field of width 13 holds
  // at most 12 characters of text.
  std::size_t width;
  std::function<void(const char*, int)> set;
  std::function<std::string()> get;
  // Points into the record the lambdas captured by reference, so that record must outlive the
  // table.
  std::function<const char*()> raw;
};

TEST(TextFields, SettersKeepWidthMinusOneCharactersAndTerminate) {
  fru_stanza f;
  mtms m;
  const std::vector<TextField> fields = {
      {"ds", 31, [&](const char* t, int n) { f.setDS(t, n); }, [&] { return f.getDS(); }, [&] { return f.ds; }},
      {"pn", 13, [&](const char* t, int n) { f.setPN(t, n); }, [&] { return f.getPN(); }, [&] { return f.pn; }},
      {"ec", 13, [&](const char* t, int n) { f.setEC(t, n); }, [&] { return f.getEC(); }, [&] { return f.ec; }},
      {"fn", 13, [&](const char* t, int n) { f.setFN(t, n); }, [&] { return f.getFN(); }, [&] { return f.fn; }},
      {"sn", 13, [&](const char* t, int n) { f.setSN(t, n); }, [&] { return f.getSN(); }, [&] { return f.sn; }},
      {"cc", 5, [&](const char* t, int n) { f.setCC(t, n); }, [&] { return f.getCC(); }, [&] { return f.cc; }},
      {"yl", 16, [&](const char* t, int n) { f.setYL(t, n); }, [&] { return f.getYL(); }, [&] { return f.yl; }},
      {"tm", 9, [&](const char* t, int n) { m.setTM(t, n); }, [&] { return m.getTM(); }, [&] { return m.tm; }},
      {"se", 8, [&](const char* t, int n) { m.setSE(t, n); }, [&] { return m.getSE(); }, [&] { return m.se; }},
  };
  // Longer than the widest field, ds with 31 bytes, so every row of the table has to cut it.
  const std::string longText(40, 'x');
  for (const TextField& field : fields) {
    SCOPED_TRACE(field.name);
    // A text longer than the field, with a length that claims all of it.
    field.set(longText.c_str(), static_cast<int>(longText.size()));
    EXPECT_EQ(field.get(), std::string(field.width - 1, 'x'));
    EXPECT_EQ(field.raw()[field.width - 1], '\0');
    // The length cuts the text; the old contents are cleared behind it.
    field.set("ABCDEF", 2);
    EXPECT_EQ(field.get(), "AB");
    // The long text left 'x' in these bytes, so a setter that only wrote "AB" and one terminator
    // would fail from byte 3 on.
    for (std::size_t i = 2; i < field.width; ++i) EXPECT_EQ(field.raw()[i], '\0') << "byte " << i;
    // A zero byte ends the text before the length does.
    field.set("A\0B", 3);
    EXPECT_EQ(field.get(), "A");
    // The field still holds "A" here, so a null text has to clear it, not just be skipped.
    field.set(nullptr, 5);
    EXPECT_EQ(field.get(), "");
    // The field is already empty, so this shows that a negative length copies nothing.
    field.set("ABC", -1);
    EXPECT_EQ(field.get(), "");
  }
}

TEST(TextFields, GettersStopAtTheLastTextByteOfAnUnterminatedField) {
  mtms m;
  std::memset(m.tm, 'T', sizeof m.tm);  // all nine bytes, ninth included
  std::memset(m.se, 'S', sizeof m.se);
  // No zero byte is left to stop at, so the getter must be bounded by the field: eight of the nine
  // bytes come back.
  EXPECT_EQ(m.getTM(), "TTTTTTTT");
  EXPECT_EQ(m.getSE(), "SSSSSSS");
}

TEST(TextFields, AssignmentCopiesTheTextAndZeroFillsBehindIt) {
  fru_stanza source("short", "PN", "", "FN", "SN", "CC", "YL");
  std::memset(source.pn, 'P', sizeof source.pn);  // unterminated in the source
  fru_stanza target;
  // Fills the target with nonzero bytes, so any byte the assignment fails to write shows up as
  // 'z'.
  std::memset(static_cast<void*>(&target), 'z', sizeof target);
  target = source;
  // Compares six bytes, the five letters and the terminator, which a plain C string comparison
  // would leave out.
  EXPECT_EQ(std::string(target.ds, 6), std::string("short\0", 6));
  for (std::size_t i = 5; i < sizeof target.ds; ++i) EXPECT_EQ(target.ds[i], '\0') << "ds byte " << i;
  // All 13 source bytes are 'P'; 12 arrive as text and byte 12 becomes the terminator.
  EXPECT_EQ(target.getPN(), std::string(12, 'P'));
  EXPECT_EQ(target.pn[12], '\0');
  EXPECT_EQ(target.getEC(), "");
  EXPECT_EQ(target.getYL(), "YL");

  mtms a("9076-555", "ABCDEFGHIJ");
  mtms b;
  std::memset(static_cast<void*>(&b), 'q', sizeof b);
  b = a;
  EXPECT_EQ(b.getTM(), "9076-555");
  // The serial has ten characters and se keeps seven; the type "9076-555" fills its eight exactly.
  EXPECT_EQ(b.getSE(), "ABCDEFG");
  EXPECT_EQ(b.tm[8], '\0');
  EXPECT_EQ(b.se[7], '\0');
}

TEST(TextFields, CopiesOfRecordsWithUnterminatedTextsAreTerminated) {
  // Every byte 'X', as a record read from a damaged file may be.
  smaVPD sma;
  chassisVPD chassis;
  std::memset(static_cast<void*>(&sma), 'X', sizeof sma);
  std::memset(static_cast<void*>(&chassis), 'X', sizeof chassis);
  const smaVPD smaCopy(sma);
  const chassisVPD chassisCopy(chassis);
  // Copies the parts on their own as well, since they must terminate their texts without an
  // enclosing record's copy.
  const fru_stanza fruCopy(sma.sma_fru);
  const mtms mtmsCopy(sma.cec_mtms);
  // Slot 15 is the last riser, so the copy has to treat the array through to its end.
  for (const fru_stanza* f : {&smaCopy.sma_fru, &fruCopy, &chassisCopy.dca2_fru, &chassisCopy.riser[15].riser_fru}) {
    EXPECT_EQ(f->ds[30], '\0');
    EXPECT_EQ(f->pn[12], '\0');
    EXPECT_EQ(f->sn[12], '\0');
    EXPECT_EQ(f->cc[4], '\0');
    EXPECT_EQ(f->yl[15], '\0');
    EXPECT_EQ(f->getPN(), std::string(12, 'X'));
  }
  for (const mtms* m : {&smaCopy.cec_mtms, &mtmsCopy, &chassisCopy.sw_mtms}) {
    EXPECT_EQ(m->tm[8], '\0');
    EXPECT_EQ(m->se[7], '\0');
    EXPECT_EQ(m->getTM(), std::string(8, 'X'));
  }
  // The time stamp has no reserved byte and other fields are no texts.
  EXPECT_EQ(smaCopy.getTimestamp(), std::string(28, 'X'));
  // Numeric fields must arrive bit for bit, with no byte zeroed as if it were a terminator.
  EXPECT_EQ(smaCopy.loc_id.word, sma.loc_id.word);
  EXPECT_EQ(chassisCopy.riser[3].port2, chassis.riser[3].port2);
}

TEST(TextFields, MtmsEqualityComparesEightAndSevenCharacters) {
  struct Case {
    const char *tm1, *se1, *tm2, *se2;
    bool equal;
  } cases[] = {
      {"9076-555", "1234567", "9076-555", "1234567", true},
      {"9076-555", "1234567", "9076-556", "1234567", false},
      {"9076-555", "1234567", "9076-555", "1234568", false},
      {"9076", "12", "9076", "12", true},
      {"9076", "12", "90765", "12", false},
      {"", "", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tm1) + "*" + c.se1 + " vs " + c.tm2 + "*" + c.se2);
    // "9076" against "90765" must differ, so the comparison may not stop at the end of the shorter
    // text.
    EXPECT_EQ(mtms(c.tm1, c.se1) == mtms(c.tm2, c.se2), c.equal);
  }
  // The reserved last byte takes no part.
  mtms a("9076-555", "1234567");
  mtms b = a;
  // Index 8 is the ninth byte of tm and index 7 the eighth of se, both just behind the compared
  // characters.
  b.tm[8] = 'X';
  b.se[7] = 'Y';
  EXPECT_TRUE(a == b);
}

TEST(Timestamp, HoldsTwentyEightCharactersWithoutTerminator) {
  const std::string stamp = "Mon Jan 05 10:11:12 UTC 2026";  // exactly 28
  ASSERT_EQ(stamp.size(), 28u);
  smaVPD r;
  // Passes 32 characters with a length of 32, so the setter itself must stop at 28 and drop
  // "TAIL".
  r.setTimestamp((stamp + "TAIL").c_str(), static_cast<int>(stamp.size()) + 4);
  // Compares by count because no zero byte follows the text; a string function would read on past
  // the field.
  EXPECT_EQ(std::memcmp(r.timestamp, stamp.data(), 28), 0);
  EXPECT_EQ(r.getTimestamp(), stamp);

  chassisVPD c;
  c.setTimestamp("Mon", 3);
  EXPECT_EQ(c.getTimestamp(), "Mon");
  EXPECT_EQ(c.timestamp[3], '\0');

  bpaVPD b;
  // Without arguments the setter supplies the stamp itself, so only its shape can be checked:
  // weekday, month, two-digit day and time. What follows the time is left open.
  b.setTimestamp();
  EXPECT_TRUE(std::regex_search(b.getTimestamp(),
                                std::regex("^[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ")))
      << b.getTimestamp();
}

TEST(RecordAccessors, IndexesOutsideTheirRangeAreIgnored) {
  fru_stanza riserCard("RISER", "PN1", "EC1", "FN1", "SN1", "CC1", "P1-C1");
  chassisVPD c;
  c.setRiser(riserCard, 15);
  c.setNeighbor1(loc_id_t(0x1234), 15);
  // A negative port has to come back unchanged, so the field must stay signed.
  c.setPort1(-2, 15);
  c.setPort2(3, 15);
  // Slots run from 0 to 15, so 16 and -1 lie just outside either end.
  c.setRiser(riserCard, 16);
  c.setRiser(riserCard, -1);
  c.setPort1(9, 16);
  EXPECT_EQ(c.getRiser(15).getDS(), "RISER");
  EXPECT_EQ(c.getRiserStruct(15).nbr1.word, 0x1234u);
  EXPECT_EQ(c.getRiserStruct(15).port1, -2);
  EXPECT_EQ(c.getRiserStruct(15).port2, 3);
  // Reading outside the range yields an empty record, and below a zero port, instead of touching
  // memory beside the array.
  EXPECT_EQ(c.getRiser(16).getDS(), "");
  EXPECT_EQ(c.getRiserStruct(-1).port1, 0);
  // Shows that the ignored writes were not redirected into another slot either.
  for (int r = 0; r < 15; ++r) EXPECT_EQ(c.getRiser(r).getDS(), "") << "slot " << r;

  bpaVPD b;
  b.setBpd2(riserCard, 2);
  // Here the valid indexes are 0 to 2: the write to 2 above is kept, this one to 3 is dropped.
  b.setBpr1(riserCard, 3);
  EXPECT_EQ(b.getBpd2(2).getYL(), "P1-C1");
  EXPECT_EQ(b.getBpr1(3).getDS(), "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.getBpr1(i).getDS(), "") << "bpr " << i;
}

}  // namespace
