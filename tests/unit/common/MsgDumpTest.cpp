// The text of the message dumps and of the field printer.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <sstream>

#include "NewMSG.h"
#include "TestSupport.h"

namespace {

// Pins the text that the message classes write through dumpText() and dump(), and what
// dumpfields() prints for a byte record, a format string and a list of names. The dump tests fill
// a message's fields and compare either the full text or its start and end. Decode() comes between
// two dumps in several tests, because it can set the return code or turn fields to host order, and
// both change the text. A return code other than zero puts the base dump in front of what a reply
// class prints.
class MsgDump : public ::testing::Test {
 protected:
  // The LIFE field prints as a time of day, so the expected text holds only in a fixed zone.
  // tzset() makes the C library read the new TZ value. The setting is not undone, so it stays for
  // later tests of the same process.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// The size test has to come first: the sizes are unsigned, so with a tail longer than s the
// subtraction would wrap and compare() would throw.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Follows the status text of a reply dump directly, so it carries its own leading separator and
// the final newline.
const std::string kDashes = " : --------------------------------------------\n";

}  // namespace

TEST_F(MsgDump, BaseDumpOfEveryField) {
  HW_MSG m;
  m.tid = 0x12;
  // Printed in hexadecimal after widening to 32 bits, so -1 shows as ffffffff.
  m.tseq = -1;
  m.msgstate = MSG_REQUEST;
  // The dump shows the return code as its text, not as a number: 2 becomes "MSG Timed out Error".
  m.returncode = 2;
  // 3661 seconds are 1 hour, 1 minute and 1 second, hence 01:01:01 in UTC.
  m.life.tv_sec = 3661;
  m.hw.major = 0x40;
  m.hw.minor = 0x41;
  m.hw.seqnum = 0x1f;
  m.hw.ip = 0x0100007f;
  m.hw.msgtype = HS_QUERYCSP;
  m.hw.id = COMM_MSGQ;
  m.hw.vport = 5;
  m.hw.cageid = 2;
  m.hw.length = 3;
  m.hw.user2 = 0xff;
  // The arguments run frame, slot, chip, type, plane, network, while the dump lists the network
  // first and the chip last.
  m.hw.loc = loc_id_t::make(0x12, 2, 0, BPA, 1, 1);
  m.hs.payload[0] = 1;
  m.hs.payload[1] = 0xa;
  m.hs.payload[2] = 0xff;
  EXPECT_EQ(m.dumpText(),
            "MSG DUMP START: TID:12 Tseq:ffffffff -----------------------------------"
            "\n\tMSG 12345678 msgstate 1 msgopcode 0 retry 0 clientfd ffffffff returncode MSG "
            "Timed out Error"
            "\n\tXFER abababab LIFE:01:01:01  Major:40 Minor:41, seqnum:1f, ip:100007f"
            "\n\tmsgtype:3-HS_QUERYCSP, id:8 for COMM_MSGQ, vport:5, cageid:2, length:3 user1 0 "
            "user2 ff"
            "\n\tloc_id:  nwk 1 plane 1 type 3 frame 12 slot 2 chip 0 "
            "\n\tpayload:[ 1][ a][ff]");
  // The stream is left in decimal.
  std::ostringstream os;
  // The dump itself writes hexadecimal. If it left the caller's stream that way, the 10 that
  // follows would come out as "a".
  m.dump(os);
  os << 10;
  EXPECT_TRUE(endsWith(os.str(), "[ff]10"));
}

TEST_F(MsgDump, PayloadBytesStopAtLengthAt1400AndAtTheRecord) {
  MSG empty;
  empty.hw.length = 0;
  EXPECT_TRUE(endsWith(empty.dumpText(), "\n\tpayload:"));

  HW_MSG big;
  // The record holds 4096 bytes, so here the dump's own limit of 1400 cuts the list and not the
  // record's size.
  big.hw.length = 2000;
  const std::string t = big.dumpText();
  EXPECT_EQ(orvtest::countOf(t, "["), 1400);
  // A line break follows every 25th byte, which makes 1400 / 25 = 56 breaks. As 1400 is a multiple
  // of 25, the text also ends with one.
  EXPECT_EQ(orvtest::countOf(t, "]\n\t"), 1400 / 25);  // after bytes 24, 49, ... 1399
  EXPECT_TRUE(endsWith(t, "[ 0]\n\t"));

  // A length beyond the class's own record prints only that record.
  BPA_MSG bpa;
  bpa.hw.length = 2000;
  // With return code 0 a BPA dump leaves out the base dump and with it the bracketed payload
  // bytes, so an error code is needed to have something to count.
  bpa.returncode = 6;
  EXPECT_EQ(orvtest::countOf(bpa.dumpText(), "["), 258);
  MSG plain;
  // A plain MSG has no payload record, so whatever the length says, no byte follows the label.
  plain.hw.length = 2000;
  EXPECT_TRUE(endsWith(plain.dumpText(), "\n\tpayload:"));
}

TEST_F(MsgDump, FamilyDumps) {
  BPA_MSG bpa;
  EXPECT_EQ(bpa.dumpText(),
            "BPA MSG DUMP START: --------------------------------------------\n"
            "Successful BPA reply" + kDashes);
  // Decode() turns this reply code into the message's return code, which brings in the base dump
  // and the matching error text.
  bpa.bpa.cmd = 0x58;
  bpa.Decode();
  std::string t = bpa.dumpText();
  // rfind() with position 0 can match only at the very start, so this is a starts-with test.
  EXPECT_EQ(t.rfind("MSG DUMP START: ", 0), 0u);
  // hw.length is still 0, so no bytes stand between the payload label and the family's own block.
  EXPECT_TRUE(endsWith(t, "\n\tpayload:BPA MSG DUMP START: --------------------------------------------\n"
                          "BPA Error - BPA buffer full, rety command" + kDashes));

  DCA_MSG dca;
  dca.dca.srcid = 5;
  dca.dca.seqnum = 0x10;
  dca.dca.major = 0x21;
  dca.dca.minor = 2;
  dca.dca.chipmask = 0xff;
  dca.dca.wordcnt = 4;
  dca.dca.regcnt = 2;
  EXPECT_EQ(dca.dumpText(),
            "DCA MSG DUMP START: --------------------------------------------\n"
            "SRC ID   : 05\nSEQ NUM  : 10\nMajor    : 21\nMinor    : 02\nRing     : 00\n"
            "Chip Sel : ff\nWord Cnt : 04\nReg Cnt  : 02\nStatus   : 00000000\n"
            "Good DCA packet" + kDashes);
  // An error reply: the base dump, no field block, the status line.
  dca.dca.status0 = 3;
  dca.Decode();
  t = dca.dumpText();
  EXPECT_EQ(t.rfind("MSG DUMP START: ", 0), 0u);
  EXPECT_EQ(t.find("SRC ID"), std::string::npos);
  EXPECT_EQ(t.find("DCA MSG DUMP START"), std::string::npos);
  EXPECT_TRUE(endsWith(t, "ERROR DCA PACKET!!! Unknown error return code." + kDashes));

  CSP_MSG csp;
  csp.csp.command = 0x33;
  csp.csp.resouce = 1;
  csp.csp.opcode = 0xa;
  EXPECT_EQ(csp.dumpText(),
            "CSP MSG DUMP START: --------------------------------------------\n"
            "Status   : 00\nCommand  : 33\nResource : 01\nopcode   : 0a\n"
            "Successful CSP command successful" + kDashes);
  CSP2_MSG csp2;
  EXPECT_EQ(csp2.dumpText().rfind("CSP LARGE MSG DUMP START: ---------------------------------------\n"
                                  "Status   : 00\n", 0),
            0u);
  csp2.csp.status = 0xFF;
  csp2.Decode();
  // As with DCA, the status line follows the payload label directly on an error, without the block
  // of fields.
  EXPECT_TRUE(endsWith(csp2.dumpText(), "\n\tpayload:COMMAND BUSY - CSP Locked by another ZOV" + kDashes));
}

TEST_F(MsgDump, AsyncDumps) {
  DCA_ASYNC_MSG da;
  const std::uint8_t rec[14] = {'A', 1, 0, 3, 0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8};
  da.setPayload(rec, sizeof(rec));
  // The frame bytes 0, 3 already read as 0003, but the sequence bytes 0x12, 0x34 are taken low
  // byte first and give 3412 until Decode() swaps them.
  EXPECT_EQ(da.dumpText(),
            "DCA ASYNC MSG DUMP START: --------------------------------------------\n"
            "NOTE: Xferlib strips off 7A & bpa seq when it creates a DCA_ASYNC_MSG\n"
            "Type  : 41\nCage  : 01\nFrame : 0003\nSeqno : 3412\nTOD   : 0102030405060708\n"
            "DCA ASYNC END : --------------------------------------------\n");
  da.Decode();  // seqno now in host order: the low-byte-first letter shows it
  EXPECT_NE(da.dumpText().find("Seqno : 1234\n"), std::string::npos);

  // The BPA async shows the base dump even with return code 0.
  BPA_ASYNC_MSG ba;
  const std::uint8_t st[12] = {1, 0, 3, 0x10, 0, 0, 0, 0, 0, 0, 2, 0x10};
  ba.setPayload(st, sizeof(st));
  // The base dump prints as many payload bytes as hw.length says. With 12 the last two are the
  // cage, 2, and the status, 0x10.
  ba.hw.length = 12;
  const std::string t = ba.dumpText();
  EXPECT_EQ(t.rfind("MSG DUMP START: ", 0), 0u);
  EXPECT_TRUE(endsWith(
      t, "[ 2][10]BPA ASYNC MSG DUMP START: --------------------------------------------\n"
         "NOTE: Xferlib strips off 7B & bpa seq when it creates a BPA_ASYNC_MSG\n"
         "Attn#    : 01\nFrame    : 0003\nMask1    : 10\nMask2    : 00\nSRC-Cage : 00\n"
         "SRC-Code : 00\nSRC-LogID: 00\nSRC-Error: 00\nCage     : 02\nStatus   : 10\n"
         "BPA ASYNC END : --------------------------------------------\n"));

  // Fields already turned to host order print with their bytes reversed.
  CSP_ASYNC_MSG ca;
  // Twenty values are given and the last four bytes are zero. The sequence number sits at bytes 8
  // and 9, the event at 10, the alert at 11, the select mode at 12 and the chip id at 16 to 19.
  const std::uint8_t raw[24] = {0x80, 0, 0, 0, 8, 5, 0, 0, 0x01, 0x02, 8, 0x10,
                                1,    0, 0, 0, 0x11, 0x22, 0x33, 0x44};
  ca.setPayload(raw, sizeof(raw));
  std::string before = ca.dumpText();
  EXPECT_EQ(before.rfind("CSP ASYNC MSG DUMP START: --------------------------------------------\n"
                         "Seq Num     : 0102\nEvent       : 08\nAlert       : 10\n"
                         "Select mode : 01\n", 0),
            0u);
  EXPECT_NE(before.find("Chip Id     : 11223344\n"), std::string::npos);
  EXPECT_TRUE(endsWith(before, "TOD         : 0000000000000000\n"
                               "CSP ASYNC END : --------------------------------------------\n"));
  ca.Decode();
  const std::string after = ca.dumpText();
  EXPECT_NE(after.find("Seq Num     : 0201\n"), std::string::npos);
  EXPECT_NE(after.find("Chip Id     : 44332211\n"), std::string::npos);
}

TEST_F(MsgDump, FieldPrinter) {
  const std::uint8_t d[] = {1, 2, 3, 4};
  const char* three[] = {"first", "second", "third"};
  std::ostringstream os;
  // A digit in the format skips that many bytes. It also uses up a name and leaves an empty line:
  // "2" passes over the bytes 2 and 3 and the name "second", so the last "b" prints 04 as "third".
  dumpfields(os, d, "b2b", three);
  EXPECT_EQ(os.str(), "first: 01\n\nthird: 04\n");

  const std::uint8_t r[] = {0x01, 0x02, 0x01, 0x02, 1, 2, 3, 4, 1, 2, 3, 4,
                            1,    2,    3,    4,    5, 6, 7, 8, 'h', 'i', 0, 0xAB};
  const char* names[] = {"s", "S", "i", "I", "H", "x", "B"};
  std::ostringstream all;
  dumpfields(all, r, "sSiIHxB", names, sizeof(r));
  EXPECT_EQ(all.str(),
            "s: 0201\nS: 0102\ni: 04030201\nI: 01020304\nH: 0102030405060708\nx: hi\nB: ab\n");
  all << 255;  // left in hexadecimal with fill '0'
  EXPECT_TRUE(endsWith(all.str(), "ff"));

  // A field that passes the end of the record ends the walk.
  std::ostringstream cut;
  // "b" uses byte 0; "I" would need bytes 1 to 4 of a record of 3, so not even its name is
  // printed.
  dumpfields(cut, r, "bI", names, 3);
  EXPECT_EQ(cut.str(), "s: 01\n");
  // So does a text without its terminating zero inside the record.
  const std::uint8_t text[] = {'a', 'b'};
  std::ostringstream unterminated;
  dumpfields(unterminated, text, "x", names, sizeof(text));
  EXPECT_EQ(unterminated.str(), "");
}
