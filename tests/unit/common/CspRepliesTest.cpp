// Decoding and dumps of the service-processor replies, from the payload
// bytes a service processor sends: field order and byte order, this
// console's replies against other consoles' broadcasts, cage maps, and the
// refusal of short replies and of counts the payload cannot hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CSP_MSG.h"
#include "OrvEndian.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr std::uint32_t kMine = 0x0100007f;
constexpr std::uint32_t kOther = 0x0200007f;

using Bytes = std::vector<std::uint8_t>;

// Writes v most significant byte first and grows b just as far as needed, filling any gap with
// zeros. On an empty vector, offset 4 gives 8 bytes; on a longer one the bytes are overwritten in
// place and the length stays, which lets a test change a count without adding data.
void be32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  orv::putBe32(b.data() + at, v);
}

// The console facts the decodings ask for, as a program installs them.
std::atomic<bool> kestrinPMU{false};
// The hooks are installed as plain function pointers and so cannot capture anything. That is why
// the flag that a test switches lives at namespace scope.
bool isMine(std::uint32_t ip) { return ip == kMine; }
bool kestrinFlag() { return kestrinPMU.load(); }

class CspReplies : public ::testing::Test {
 protected:
  // The hooks go in before a test decodes anything, because the tests depend on which address
  // counts as this console's. The flag starts false so that a test that does not set it gets the
  // normal cage mapping.
  void SetUp() override {
    setCspReplyHooks(&isMine, &kestrinFlag);
    kestrinPMU = false;
  }
  // Takes the hooks out again, so tests of other suites in the same process do not inherit this
  // suite's idea of its own address.
  void TearDown() override {
    kestrinPMU = false;
    setCspReplyHooks(nullptr, nullptr);
  }

  // A reply object of class M carrying `data` after the 8 leading bytes,
  // decoded the way the owning task decodes it.
  template <class M>
  static std::unique_ptr<M> reply(const Bytes& data, std::uint8_t status = 0,
                                  std::uint32_t ip = kMine) {
    // The sender's address and the length are set before Decode, which depends on both. The length
    // includes the 8 leading bytes: a reply with 16 data bytes has length 24. Byte 4 carries the
    // status, and a nonzero value there makes the reply an error. The returned message owns the
    // payload, so pointers that Decode sets into it are valid just as long as the caller keeps the
    // message.
    auto m = std::make_unique<M>();
    m->hw.ip = ip;
    Bytes payload(8, 0);
    payload[0] = 0x80;
    payload[4] = status;
    payload.insert(payload.end(), data.begin(), data.end());
    m->hw.length = static_cast<std::uint16_t>(payload.size());
    m->setPayload(payload.data(), payload.size());
    m->Decode();
    return m;
  }
};

// The fields hold distinct byte patterns, so a swapped pair of fields or a reversed byte order
// shows up as a wrong value. k changes the first three fields, which tells one entry from the
// next.
SmaLinkInfo sampleEntry(std::uint32_t k) {
  SmaLinkInfo e;
  e.smadevice = 0x100 + k;
  e.chipid = 0x200 + k;
  e.mac0a = 0x0102030405060708ull + k;
  e.mac0b = 0x1112131415161718ull;
  e.mac0status = 0x2122232425262728ull;
  e.mac1a = 0x3132333435363738ull;
  e.mac1b = 0x4142434445464748ull;
  e.mac1status = 0x5152535455565758ull;
  e.link0status = 0x61626364;
  e.link1status = 0x71727374;
  e.physid = 0x81828384;
  e.pad1 = 0x91929394;
  return e;
}

// The masks and the number of entries are independent arguments, so a test can make them disagree.
// Two 32-bit masks come first and the entries follow from data byte 8.
Bytes linkInfoData(std::uint32_t present, std::uint32_t functional, std::size_t entries) {
  Bytes b;
  be32(b, 0, present);
  be32(b, 4, functional);
  b.resize(8 + SmaLinkInfo::kWireSize * entries);
  for (std::size_t i = 0; i < entries; ++i)
    sampleEntry(static_cast<std::uint32_t>(i)).toWire(b.data() + 8 + SmaLinkInfo::kWireSize * i);
  return b;
}

TEST_F(CspReplies, LinkInfoTakesOneEntryPerFunctionalAdapter) {
  // 0xf0000000 has four bits set and 0x30000000 has two. Two entries are sent and two are
  // expected, so the number follows the functional mask and not the present mask.
  auto m = reply<GetSmaLinkInfo_MSG>(linkInfoData(0xf0000000, 0x30000000, 2));
  EXPECT_EQ(m->returncode, MSG_GOOD);
  EXPECT_EQ(m->SMApresent, 0xf0000000u);
  EXPECT_EQ(m->SMAfunctional, 0x30000000u);
  ASSERT_EQ(m->smainfo.size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const SmaLinkInfo& e = m->smainfo[i];
    EXPECT_EQ(e.smadevice, 0x100 + i);
    EXPECT_EQ(e.chipid, 0x200 + i);
    EXPECT_EQ(e.mac0a, 0x0102030405060708ull + i);
    EXPECT_EQ(e.mac1status, 0x5152535455565758ull);
    EXPECT_EQ(e.link1status, 0x71727374u);
    EXPECT_EQ(e.physid, 0x81828384u);
    EXPECT_EQ(e.pad1, 0x91929394u);
  }
  const std::string d = m->dumpText();
  EXPECT_THAT(d, HasSubstr("SMA present 0xf0000000 - SMA functional 0x30000000\n"));
  EXPECT_THAT(d, HasSubstr("mac1stat:  0x5152535455565758\n"));
  EXPECT_THAT(d, HasSubstr("physid:    0x81828384\n"));
  EXPECT_THAT(d, Not(HasSubstr("0x91929394"))) << "pad1 is not written";

  auto present = reply<GetSmaLinkInfo_MSG>(linkInfoData(0xffffffff, 0, 0));
  EXPECT_EQ(present->returncode, MSG_GOOD);
  EXPECT_TRUE(present->smainfo.empty()) << "a present mask alone adds no entry";
}

TEST_F(CspReplies, LinkInfoClipsEntriesThePayloadCannotHold) {
  // 20 functional bits in a full payload: only 19 entries fit in 1,400 bytes.
  auto full = reply<GetSmaLinkInfo_MSG>(linkInfoData(0, 0xfffff000, 19));
  // An entry has six 64-bit and six 32-bit fields, 72 bytes. 8 + 19 * 72 = 1376 fits in the 1,400
  // data bytes, while a twentieth entry would end at 1448. The entries that fit are still
  // delivered, so a caller must look at the return code to learn that the list is incomplete.
  EXPECT_EQ(full->returncode, MSG_DECODE_ERR);
  EXPECT_EQ(full->smainfo.size(), 19u);

  // Two functional bits, one entry sent.
  auto shortReply = reply<GetSmaLinkInfo_MSG>(linkInfoData(0, 0x30000000, 1));
  EXPECT_EQ(shortReply->returncode, MSG_DECODE_ERR);
  ASSERT_EQ(shortReply->smainfo.size(), 1u);
  EXPECT_EQ(shortReply->smainfo[0].smadevice, 0x100u);

  // Three bytes do not even hold the first mask, so both masks keep their initial zero.
  auto noMasks = reply<GetSmaLinkInfo_MSG>(Bytes{0, 0, 0});
  EXPECT_EQ(noMasks->returncode, MSG_DECODE_ERR);
  EXPECT_EQ(noMasks->SMAfunctional, 0u);
}

TEST_F(CspReplies, ErrorStatusDecodesNothing) {
  // The data is the same well-formed reply as in the first link test; the nonzero status alone
  // stops the decoding. The dump must then leave out the decoded fields too, or it would show
  // zeros as if the service processor had sent them.
  auto m = reply<GetSmaLinkInfo_MSG>(linkInfoData(0xf0000000, 0x30000000, 2), 0x21);
  EXPECT_EQ(m->returncode, MSG_CSP_ERR);
  EXPECT_EQ(m->SMAfunctional, 0u);
  EXPECT_TRUE(m->smainfo.empty());
  EXPECT_THAT(m->dumpText(), Not(HasSubstr("SMA present")));

  // A complete read reply: file id 5, offset 0, count 1 and one data byte. With status 3 the data
  // pointer has to stay null, although there is a byte it could point at.
  Bytes rd;
  be32(rd, 0, 5);
  be32(rd, 4, 0);
  be32(rd, 8, 1);
  rd.push_back('Z');
  auto r = reply<ReadTableEntries_MSG>(rd, 3);
  EXPECT_EQ(r->returncode, MSG_CSP_ERR);
  EXPECT_EQ(r->dataoffset, nullptr);
  EXPECT_THAT(r->dumpText(), Not(HasSubstr("dataoffset")));
}

// A SCOM reply: count, two unread bytes, the echoed request records, then
// the results.
Bytes scomData(std::uint16_t n, std::size_t results) {
  // The count travels high byte first and sets the number of echoed records, while the number of
  // results is given separately. A test can thus claim results that do not follow. With n = 2 the
  // results start at 4 + 2 * 32 = 68.
  Bytes b(4, 0);
  b[0] = static_cast<std::uint8_t>(n >> 8);
  b[1] = static_cast<std::uint8_t>(n);
  b.resize(4 + 32 * std::size_t{n}, 0xee);  // echoes: must not be read
  for (std::size_t i = 0; i < results; ++i) {
    MP_Regs_Cmd_t r;
    r.setCmd(1);
    r.chipID = 7;
    r.setAddr(0x1000 + static_cast<std::uint32_t>(i));
    // The low digits follow the index, so a result taken from the wrong slot has the wrong value
    // as well as the wrong address.
    r.regval = 0xa0a0a0a000000000ull + i;
    r.dataMask = ~0ull;
    const std::size_t at = b.size();
    b.resize(at + 32);
    r.toWire(b.data() + at);
  }
  return b;
}

TEST_F(CspReplies, ScomReplyTakesTheResultsAfterTheEchoedRecords) {
  const Bytes data = scomData(2, 2);
  auto m = reply<SCOMRegister_MSG>(data);
  EXPECT_EQ(m->returncode, MSG_GOOD);
  ASSERT_EQ(m->scomlist.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    MP_Regs_Cmd_t expected;
    // The expected value is parsed from the raw bytes behind both echoes. A decoder that started
    // at data byte 4 would read the 0xee filler and fail on the address already.
    expected.fromWire(data.data() + 68 + 32 * i);  // b[68] and b[100]
    EXPECT_EQ(m->scomlist[i].SCOMaddr, 0x1000 + i);
    EXPECT_EQ(m->scomlist[i].regval, expected.regval);
    EXPECT_EQ(+m->scomlist[i].cmd, 1);
    EXPECT_EQ(m->scomlist[i].chipID, 7u);
  }
  const std::string d = m->dumpText();
  EXPECT_THAT(d, HasSubstr("SCOM Address : 00001001\n"));
  EXPECT_THAT(d, HasSubstr("Data         : a0a0a0a000000001\n"));
  EXPECT_THAT(d, HasSubstr("chip id      : 00000007\n"));
}

TEST_F(CspReplies, ScomReplyClipsCountsBeyondThePayload) {
  // 21 records and their results fill 1,348 of the 1,400 bytes.
  auto max = reply<SCOMRegister_MSG>(scomData(21, 21));
  EXPECT_EQ(max->returncode, MSG_GOOD);
  EXPECT_EQ(max->scomlist.size(), 21u);

  // 22 claimed: the results start at b[708]; 21 fit before the end.
  Bytes over = scomData(22, 0);
  over.resize(1400, 0);
  // The 692 bytes from 708 to 1400 hold 21 whole records of 32 bytes, with 20 bytes left over. A
  // partial record is not delivered.
  auto m = reply<SCOMRegister_MSG>(over);
  EXPECT_EQ(m->returncode, MSG_DECODE_ERR);
  EXPECT_EQ(m->scomlist.size(), 21u);

  // A count of 65535 puts the results at 4 + 65535 * 32 = 2,097,124, far beyond the four bytes
  // sent. The bounds check has to stand up to such an offset without wrapping to a small number.
  auto huge = reply<SCOMRegister_MSG>(Bytes{0xff, 0xff, 0, 0});
  EXPECT_EQ(huge->returncode, MSG_DECODE_ERR);
  EXPECT_TRUE(huge->scomlist.empty());

  // One echoed record ends at byte 36, which is also where the data ends, so there is no room for
  // its result and the list stays empty.
  auto missingResult = reply<SCOMRegister_MSG>(scomData(1, 0));
  EXPECT_EQ(missingResult->returncode, MSG_DECODE_ERR);
  EXPECT_TRUE(missingResult->scomlist.empty());
}

TEST_F(CspReplies, TableRepliesKeepTheRequestIdsUnlessAnotherConsoleAsked) {
  Bytes open;
  be32(open, 0, 0x77);
  be32(open, 4, 0x4000);
  // These messages are built by hand because reply() creates a fresh object, and here the file id
  // must be in place before Decode runs.
  for (std::uint32_t ip : {kMine, kOther}) {
    auto m = std::make_unique<OpenReadTable_MSG>();
    m->fileid = 5;  // as the builder stores it
    m->hw.ip = ip;
    Bytes payload(8, 0);
    payload.insert(payload.end(), open.begin(), open.end());
    m->hw.length = static_cast<std::uint16_t>(payload.size());
    m->setPayload(payload.data(), payload.size());
    m->Decode();
    EXPECT_EQ(m->returncode, MSG_GOOD);
    EXPECT_EQ(m->filesize, 0x4000u);
    // A reply to this console leaves the id the request stored, 5, although 0x77 came back. For
    // another console's broadcast there is no request here to take it from, so the id comes from
    // the reply. The file size is taken in both cases.
    EXPECT_EQ(m->fileid, ip == kMine ? 5u : 0x77u);
    EXPECT_THAT(m->dumpText(), HasSubstr("File size 4000\n"));
  }

  auto w = reply<WriteTableEntries_MSG>(open, 0, kOther);
  EXPECT_EQ(w->fileid, 0x77u);
  // The bytes carry id 0x77, but the reply counts as this console's own, so the fresh object's
  // zero stays. The broadcast after it differs in the address and shows the id being read.
  auto own = reply<CloseTableEntries_MSG>(Bytes{0, 0, 0, 0x77, 1, 0});
  EXPECT_EQ(own->fileid, 0u);
  auto c = reply<CloseTableEntries_MSG>(Bytes{0, 0, 0, 0x77, 1, 9}, 0, kOther);
  EXPECT_EQ(c->fileid, 0x77u);
  const std::string d = c->dumpText();
  EXPECT_THAT(d, HasSubstr("Disposition         : 01\n"));
  EXPECT_THAT(d, HasSubstr("Extended Error Code : 09\n"));
}

// A table write holds its words apart until its answer replaces them: a
// short answer lets them go, a long one is kept whole; the head reads the
// same from `csp` either way.
TEST_F(CspReplies, ATableWriteKeepsItsWordsUntilItsAnswerReplacesThem) {
  Bytes words(600);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint8_t>(i);
  WriteTableEntries_MSG w;
  w.csp.command = 6;
  // The length covers the 20 bytes in front of the words as well: 20 + 600 = 620. It is set before
  // setData, and the capacity checked below comes out at the same figure.
  w.hw.length = static_cast<std::uint16_t>(20 + words.size());
  w.setData(words.data(), words.size());
  ASSERT_TRUE(w.holdsLongRecord());
  EXPECT_EQ(w.payloadCapacity(), 620u) << "a request's record is as long as its payload";
  EXPECT_EQ(w.payloadBytes()[5], 6);
  EXPECT_EQ(Bytes(w.payloadBytes() + 20, w.payloadBytes() + 620), words);
  // The copy is taken while the long record is still held. The answer stored in w further down
  // must not change or release the words that the copy reads.
  WriteTableEntries_MSG copy(w);
  EXPECT_EQ(Bytes(copy.payloadBytes() + 20, copy.payloadBytes() + 620), words);

  const Bytes refused{0x80, 0, 0, 0, 0x0b, 6, 8, 0x19, 0, 0, 0, 5};
  // The length is reduced to the answer's 12 bytes before setAnswer and Decode, since the
  // request's 620 would no longer describe what the record holds.
  w.hw.length = static_cast<std::uint16_t>(refused.size());
  EXPECT_EQ(w.setAnswer(refused.data(), refused.size()), 0);
  EXPECT_FALSE(w.holdsLongRecord());
  w.Decode();
  EXPECT_EQ(w.returncode, MSG_CSP_ERR);
  EXPECT_EQ(+w.csp.status, 0x0b);
  EXPECT_TRUE(copy.holdsLongRecord()) << "the copy keeps its own words";

  Bytes longAnswer(300, 0x44);
  // The filler 0x44 would otherwise also be read as an error status and as part of the file id.
  // Byte 4 is cleared to make the answer good, and bytes 8 to 11 are set to read as 0x77.
  longAnswer[4] = 0;
  longAnswer[8] = longAnswer[9] = longAnswer[10] = 0;
  longAnswer[11] = 0x77;
  WriteTableEntries_MSG other;
  other.hw.ip = kOther;
  other.hw.length = static_cast<std::uint16_t>(longAnswer.size());
  EXPECT_EQ(other.setAnswer(longAnswer.data(), longAnswer.size()), 0);
  ASSERT_TRUE(other.holdsLongRecord());
  EXPECT_EQ(other.payloadCapacity(), sizeof(CSP2_PKT)) << "an answer may be as long as a long record";
  EXPECT_EQ(other.payloadBytes()[299], 0x44);
  other.Decode();
  EXPECT_EQ(other.returncode, MSG_GOOD);
  EXPECT_EQ(other.fileid, 0x77u);
}

TEST_F(CspReplies, ReadReplyPointsAtItsDataAndBoundsItsCount) {
  Bytes rd;
  // The file id, the offset and the byte count take 12 bytes, and the data starts right behind
  // them.
  be32(rd, 0, 6);
  be32(rd, 4, 0x2000);
  be32(rd, 8, 3);
  for (char ch : std::string("ABC")) rd.push_back(static_cast<std::uint8_t>(ch));
  auto mine = reply<ReadTableEntries_MSG>(rd);
  EXPECT_EQ(mine->returncode, MSG_GOOD);
  EXPECT_EQ(mine->bytecount, 3u);
  ASSERT_NE(mine->dataoffset, nullptr);
  // dataoffset points into the message and no terminator is promised, so the string is built with
  // an explicit length of 3.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mine->dataoffset), 3), "ABC");
  EXPECT_EQ(mine->realoffset, 0u) << "this console's request keeps its own offset";
  EXPECT_THAT(mine->dumpText(), HasSubstr(" dataoffsetA"));

  auto other = reply<ReadTableEntries_MSG>(rd, 0, kOther);
  EXPECT_EQ(other->fileid, 6u);
  EXPECT_EQ(other->realoffset, 0x2000u);

  // Overwrites the count in place, so the data still ends at byte 15. The claimed 1000 is cut to
  // 15 - 12 = 3, which keeps a caller that trusts bytecount inside the reply.
  be32(rd, 8, 1000);  // claims more than came
  auto clipped = reply<ReadTableEntries_MSG>(rd);
  EXPECT_EQ(clipped->returncode, MSG_DECODE_ERR);
  EXPECT_EQ(clipped->bytecount, 3u);

  // Before Decode the data pointer is not set, so the dump has to print a notice in place of the
  // data.
  ReadTableEntries_MSG fresh;
  EXPECT_THAT(fresh.dumpText(), HasSubstr(" dataoffset not set yet, m->decode not called."));
}

TEST_F(CspReplies, ErrorFileIdsAppendAndStayInsideThePayload) {
  auto none = reply<GetSmaErrors_MSG>(Bytes{0, 0, 0, 0});
  EXPECT_EQ(none->returncode, MSG_GOOD);
  EXPECT_TRUE(none->fileids.empty());

  // The count is the first two bytes, high byte first, and the 32-bit ids start at data byte 4.
  Bytes two{0, 2, 0, 0};
  be32(two, 4, 0x11);
  be32(two, 8, 0x22);
  auto m = std::make_unique<GetSmaErrors_MSG>();
  m->fileids.push_back(0x99);  // the list is not emptied first
  Bytes payload(8, 0);
  payload.insert(payload.end(), two.begin(), two.end());
  m->hw.length = static_cast<std::uint16_t>(payload.size());
  m->setPayload(payload.data(), payload.size());
  m->Decode();
  EXPECT_EQ(m->fileids, (std::list<std::uint32_t>{0x99, 0x11, 0x22}));
  EXPECT_THAT(m->dumpText(), HasSubstr("Retrieved file id 22\n"));

  Bytes many(256, 0);
  many[1] = 100;  // 63 ids fit in the 256 data bytes
  // (256 - 4) / 4 = 63, so 63 of the claimed 100 ids are read and the code reports the shortage.
  auto clipped = reply<GetSmaErrors_MSG>(many);
  EXPECT_EQ(clipped->returncode, MSG_DECODE_ERR);
  EXPECT_EQ(clipped->fileids.size(), 63u);
}

Bytes text(const std::string& s, bool terminate = true) {
  Bytes b(s.begin(), s.end());
  if (terminate) b.push_back(0);
  return b;
}

TEST_F(CspReplies, LocationCodeCageByFrameVariant) {
  // The cage comes from the digits after the first dot, read as decimal up to the first other
  // character: "018" is 18, and "U9.5.13" uses 5, not 13. The same number maps differently under
  // the flag, as 13 does with 7 and 6. 255 is the answer when the number has no cage in that
  // mapping, when no digit follows the dot, or when the number is far too large.
  const struct {
    const char* code;
    int normal;
    int kestrin;
  } cases[] = {
      {"U787A.018.10ABCDE", 0, 255},  {"U787A.13.x", 7, 6},     {"U787A.1", 1, 255},
      {"U787A.11", 255, 2},           {"U787A.24-P1", 12, 8},   {"U787A.32", 0, 255},
      {"U787A.274", 0, 255},  // 274 mod 256 = 18
      {"U787A.", 255, 255},           {"U787A.x5", 255, 255},   {"U9.5.13", 3, 255},
      {"U787A.99999999999999999999", 255, 255},
  };
  for (const auto& c : cases) {
    for (bool kestrin : {false, true}) {
      // The flag must be set before reply(), because reply() decodes the message and the cage is
      // settled by then.
      kestrinPMU = kestrin;
      auto m = reply<GetCECLocationCode_MSG>(text(c.code));
      EXPECT_EQ(m->returncode, MSG_GOOD) << c.code;
      ASSERT_NE(m->locode, nullptr);
      EXPECT_STREQ(m->locode, c.code);
      EXPECT_EQ(+m->cage, kestrin ? c.kestrin : c.normal) << c.code << " kestrin " << kestrin;
    }
  }
}

TEST_F(CspReplies, LocationCodeWithoutDotOrTerminatorStaysInsideTheRecord) {
  auto noDot = reply<GetCECLocationCode_MSG>(text("U787A001"));
  EXPECT_EQ(+noDot->cage, 255);
  EXPECT_STREQ(noDot->locode, "U787A001");
  EXPECT_THAT(noDot->dumpText(), HasSubstr("Location Code U787A001 Cage ff\n"));

  // Unterminated: the text ends where the reply's data ends.
  auto open = reply<GetCECLocationCode_MSG>(text("U787A.13", false));
  EXPECT_STREQ(open->locode, "U787A.13");
  EXPECT_EQ(+open->cage, 7);

  // All 256 bytes are text, so the last one gives way to the terminator and 255 characters remain.
  auto full = reply<GetCECLocationCode_MSG>(Bytes(256, 'A'));
  EXPECT_EQ(std::strlen(full->locode), 255u);

  auto empty = reply<GetCECLocationCode_MSG>(Bytes{});
  EXPECT_EQ(empty->returncode, MSG_DECODE_ERR);
}

TEST_F(CspReplies, MachineTypeAndSerialPointIntoThePayload) {
  // "9125-F2A" and its terminator take 9 bytes and the serial number takes the other 7, which
  // makes 16 with no terminator behind the serial. It can still be compared as a string because
  // the message has a zero byte after the data.
  Bytes b = text("9125-F2A");
  for (char ch : std::string("1234567")) b.push_back(static_cast<std::uint8_t>(ch));
  auto m = reply<GetCECMTMS_MSG>(b);
  EXPECT_EQ(m->returncode, MSG_GOOD);
  EXPECT_STREQ(m->machine, "9125-F2A");
  EXPECT_STREQ(m->sn, "1234567");
  EXPECT_EQ(std::memcmp(m->mtms, b.data(), 16), 0);
  // The strings are not copies: sn is byte 9 of the message's own data, so it must not be used
  // after the message is gone.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(m->sn), m->csp.b + 9);
  EXPECT_THAT(m->dumpText(), HasSubstr("MTMS - Machine 9125-F2A Serial No. 1234567\n"));

  auto blank = reply<GetCECMTMS_MSG>(Bytes(16, 0));
  EXPECT_THAT(blank->dumpText(), Not(HasSubstr("MTMS - Machine")));
}

TEST_F(CspReplies, SystemInformationAndSmallReplies) {
  Bytes si(16, 0);
  si[8] = 0xa0;
  // Bits count from the most significant one, so 0x20000000 is bit 2. It makes adapter 0 ready and
  // leaves adapter 1 not ready.
  be32(si, 12, 0x20000000);  // device 2: chip 0
  auto s = reply<GetCspSysInfo_MSG>(si);
  EXPECT_EQ(+s->stateInfo, 0xa0);
  EXPECT_EQ(s->adapter_ready, 0x20000000u);
  EXPECT_TRUE(s->adapters_ready());
  EXPECT_TRUE(s->csp_table_access());
  const std::string d = s->dumpText();
  EXPECT_THAT(d, HasSubstr("State Info:     : a0\n"));
  EXPECT_THAT(d, HasSubstr("adapter ready : : 20000000\n"));
  EXPECT_THAT(d, HasSubstr("Adapter 0 isReady 1\n"));
  EXPECT_THAT(d, HasSubstr("Adapter 1 isReady 0\n"));

  // 0x012c is 300. The timeout and state bytes follow, then the name as terminated text from byte
  // 4.
  Bytes pf{0x01, 0x2c, 30, 1};
  for (std::uint8_t ch : text("zov1")) pf.push_back(ch);
  auto p = reply<GetPollFreq_MSG>(pf);
  EXPECT_EQ(p->freq, 300u);
  EXPECT_EQ(+p->timeout, 30);
  EXPECT_EQ(+p->stat, 1);
  EXPECT_STREQ(p->qelname, "zov1");
  EXPECT_THAT(p->dumpText(), HasSubstr("Qel Name        : zov1\n"));

  // The year is two bytes, high byte first: 0x07ea is 2026. The month comes right after it and the
  // seconds are last.
  auto t = reply<GetCECTOD_MSG>(Bytes{0x07, 0xea, 12, 21, 15, 54, 2});
  EXPECT_EQ(t->year, 2026u);
  EXPECT_EQ(+t->month, 12);
  EXPECT_EQ(+t->sec, 2);
  EXPECT_THAT(t->dumpText(), HasSubstr("Year : 07ea\n"));

  auto f = reply<GetFrameNumber_MSG>(Bytes{0x01, 0x02});
  EXPECT_EQ(f->frame, 0x102u);
  auto tl = reply<GetTraceLog_MSG>(Bytes{0x12, 0x34});
  EXPECT_EQ(tl->size, 0x1234u);
  EXPECT_THAT(tl->dumpText(), HasSubstr("Command Trace Log size :1234"));

  Bytes ev;
  be32(ev, 0, 0xc0000000);
  be32(ev, 4, 0x0a0b0c0d);
  auto e = reply<GetEventNote_MSG>(ev);
  EXPECT_EQ(e->events, 0xc0000000u);
  EXPECT_EQ(e->handler, 0x0a0b0c0du);
  auto o = reply<OrvGetEvent_MSG>(ev);
  EXPECT_EQ(o->handler, 0x0a0b0c0du);
  EXPECT_THAT(o->dumpText(), HasSubstr("Handler : 0a0b0c0d\n"));

  Bytes vpd(256);
  for (std::size_t i = 0; i < vpd.size(); ++i) vpd[i] = static_cast<std::uint8_t>(i);
  auto v = reply<GetSmaVpd_MSG>(vpd);
  EXPECT_EQ(std::memcmp(v->VPData, vpd.data(), 256), 0);
  EXPECT_THAT(v->dumpText(), HasSubstr("VPD DATA - [00][01][02]"));
}

// Each decoding refuses a reply too short for the fields it reads and
// leaves its fields as they were.
TEST_F(CspReplies, ShortRepliesAreRefused) {
  // The lambdas hide the different message classes behind one signature, so a single loop can test
  // both sides of each class's minimum length.
  struct Case {
    const char* name;
    std::size_t needed;
    std::function<std::int32_t(const Bytes&)> decode;
  };
  // Takes the message by value, so it is still alive while its code is read and is released
  // afterwards.
  auto rc = [](auto m) { return m->returncode; };
  const Case cases[] = {
      {"open read", 8, [&](const Bytes& b) { return rc(reply<OpenReadTable_MSG>(b)); }},
      {"read", 12, [&](const Bytes& b) { return rc(reply<ReadTableEntries_MSG>(b)); }},
      {"errors", 2, [&](const Bytes& b) { return rc(reply<GetSmaErrors_MSG>(b)); }},
      {"vpd", 256, [&](const Bytes& b) { return rc(reply<GetSmaVpd_MSG>(b)); }},
      {"mtms", 16, [&](const Bytes& b) { return rc(reply<GetCECMTMS_MSG>(b)); }},
      {"sysinfo", 16, [&](const Bytes& b) { return rc(reply<GetCspSysInfo_MSG>(b)); }},
      {"pollfreq", 4, [&](const Bytes& b) { return rc(reply<GetPollFreq_MSG>(b)); }},
      {"tracelog", 2, [&](const Bytes& b) { return rc(reply<GetTraceLog_MSG>(b)); }},
      {"tod", 7, [&](const Bytes& b) { return rc(reply<GetCECTOD_MSG>(b)); }},
      {"frame", 2, [&](const Bytes& b) { return rc(reply<GetFrameNumber_MSG>(b)); }},
      {"eventnote", 8, [&](const Bytes& b) { return rc(reply<GetEventNote_MSG>(b)); }},
      {"orvgetevent", 8, [&](const Bytes& b) { return rc(reply<OrvGetEvent_MSG>(b)); }},
      {"scom", 2, [&](const Bytes& b) { return rc(reply<SCOMRegister_MSG>(b)); }},
      {"linkinfo", 8, [&](const Bytes& b) { return rc(reply<GetSmaLinkInfo_MSG>(b)); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.decode(Bytes(c.needed - 1, 0)), MSG_DECODE_ERR) << c.name;
    // Zero-filled data of exactly the needed length must pass. For the replies with a count, a
    // zero count asks for nothing further, which is why 2 bytes are enough for "errors" and
    // "scom".
    EXPECT_EQ(c.decode(Bytes(c.needed, 0)), MSG_GOOD) << c.name;
  }
  // Half of a two-byte field must not be used: a decoder that took the single byte as the high
  // half would report frame 0x100.
  auto f = reply<GetFrameNumber_MSG>(Bytes{0x01});
  EXPECT_EQ(f->frame, 0u);
}

TEST_F(CspReplies, ACodeGivenBeforeDecodingLeavesTheFieldsAlone) {
  // A request that never left (code 3) still carries its request bytes.
  auto m = std::make_unique<SCOMRegister_MSG>();
  m->returncode = MSG_NOT_SNM;
  const Bytes data = scomData(1, 1);
  m->hw.length = static_cast<std::uint16_t>(8 + data.size());
  // The last argument is the offset at which the data is stored, behind the 8 leading bytes. The
  // 68 bytes form a valid one-record reply, so the empty list is due to the code set beforehand
  // and not to the data.
  m->setPayload(data.data(), data.size(), 8);
  m->Decode();
  EXPECT_EQ(m->returncode, MSG_NOT_SNM);
  EXPECT_TRUE(m->scomlist.empty());
}

}  // namespace
