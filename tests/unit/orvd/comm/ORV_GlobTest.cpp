/*
 * Drives ORV_Glob through its static calls and checks what they leave behind: the registration
 * list read back with GetHsRegLst, and the text found in the daemon log. The address, the SNM
 * flag, the list and the log file are shared state, so a test sets what its expected text depends
 * on before it calls a writer, and those that change myip set it back to 0. Log checks read the
 * file straight after the call, so a writer must have its text in the file when it returns. One
 * test also listens as a trace collector and compares the order there with the order in the file.
 */
#include "ORV_Glob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "HW_MSG.h"
#include "QelEnv.h"
#include "TestSupport.h"
#include "TraceCollector.h"

namespace {

// n registration entries as the hardware server sends them (little-endian).
std::vector<std::uint8_t> regPayload(int n, std::size_t extra = 0) {
  std::vector<std::uint8_t> p;
  // Writes the low byte first whatever the host's byte order: 0x7f000001 becomes 01 00 00 7f.
  auto put = [&p](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (int i = 0; i < n; ++i) {
    // Address, seconds and microseconds make one 12-byte entry. Each field grows with i, so a
    // swapped field or a shifted entry shows up in the comparisons.
    put(0x7f000001u + static_cast<std::uint32_t>(i));
    put(1000u + static_cast<std::uint32_t>(i));
    put(500000u + static_cast<std::uint32_t>(i));
  }
  p.insert(p.end(), extra, 0xee);
  return p;
}

std::string daemonLog() { return orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Comm.log")); }

// Blanks before the number are skipped and the first non-digit ends it, so "0x10" stops at the x
// and gives 0. A sign is no digit, hence 0 for "-5". A value above INT_MAX gives -1, while text
// without digits gives 0, which a caller can't tell from a real zero.
TEST(DecStringToInt, ReadsLeadingDecimalDigits) {
  struct Case { const char* text; int want; };
  const Case cases[] = {
      {"45", 45},          {"  7", 7},      {"45abc", 45},
      {"0x10", 0},         {"", 0},         {"-5", 0},
      {"abc", 0},          {"007", 7},      {"2147483647", INT_MAX},
      {"2147483648", -1},  {"99999999999999999999999", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(DecStringToInt(c.text), c.want) << '"' << c.text << '"';
}

TEST(SetHsRegLst, OneEntryPerTwelveBytesRemainderDropped) {
  struct Case { std::vector<std::uint8_t> payload; std::size_t want; };
  // The sizes are 36, 40, 0 and 11 bytes; 40 / 12 leaves 3 entries and 4 spare bytes. The order
  // matters too: the empty payload follows a list of three, so a call that appended or kept the
  // old list would fail.
  const Case cases[] = {
      {regPayload(3), 3}, {regPayload(3, 4), 3}, {regPayload(0), 0}, {regPayload(0, 11), 0},
  };
  for (const auto& c : cases) {
    ORV_Glob::SetHsRegLst(c.payload.data(), c.payload.size());
    std::vector<HsRegisterItem> list;
    ORV_Glob::GetHsRegLst(list);
    ASSERT_EQ(list.size(), c.want) << c.payload.size() << " bytes";
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].ip, 0x7f000001u + i);
      EXPECT_EQ(list[i].start.tv_sec, static_cast<std::int32_t>(1000 + i));
      EXPECT_EQ(list[i].start.tv_usec, static_cast<std::int32_t>(500000 + i));
    }
  }
}

TEST(SetHsRegLst, FromARegistrationReply) {
  struct Case { std::size_t length; std::size_t want; };
  // A length beyond the payload record reads no further than the record.
  for (const Case& c : {Case{36, 3}, Case{40, 3}, Case{65535, ORV_Glob::kMaxHsRegEntries}}) {
    auto msg = std::make_unique<HW_MSG>();
    auto payload = regPayload(3);
    std::copy(payload.begin(), payload.end(), msg->hs.payload);
    // The length field, not the number of bytes copied above, sets how many entries are taken: 36
    // / 12 = 3, and 40 still gives 3.
    msg->hw.length = static_cast<std::uint16_t>(c.length);
    ORV_Glob::SetHsRegLst(msg.get());
    std::vector<HsRegisterItem> list;
    ORV_Glob::GetHsRegLst(list);
    ASSERT_EQ(list.size(), c.want) << c.length;
    // Index 2 is the last entry filled in for all three lengths; what follows it in the 65535 case
    // is not from regPayload, so it is not compared.
    EXPECT_EQ(list[2].ip, 0x7f000003u);
  }
}

TEST(SetHsRegLst, LongListIsCutToCapacityWithAnError) {
  auto payload = regPayload(40);
  ORV_Glob::SetHsRegLst(payload.data(), payload.size());
  std::vector<HsRegisterItem> list;
  ORV_Glob::GetHsRegLst(list);
  ASSERT_EQ(list.size(), ORV_Glob::kMaxHsRegEntries);
  // The front of the list is kept: index 31 is the last survivor and entries 32 to 39 are dropped.
  EXPECT_EQ(list.back().ip, 0x7f000001u + 31);
  EXPECT_NE(daemonLog().find("ERROR: "), std::string::npos);
  EXPECT_NE(daemonLog().find("Registration list of 40 consoles cut to 32"), std::string::npos);
}

TEST(Dump, BackupConsoleWithItsRegistrationList) {
  auto payload = regPayload(2);
  // The flag and the address must be set before SetHsRegLst, because that call logs a dump
  // containing both, and the log is compared with the same text as Dump's output.
  ORV_Glob::setSNM(false);
  ORV_Glob::myip = 0x7f000002u;
  ORV_Glob::SetHsRegLst(payload.data(), payload.size());
  std::ostringstream out;
  {
    // The caller holds the lock around Dump, whereas SetHsRegLst above is called without it. The
    // block releases it before the log is examined.
    Guard hold(ORV_Glob::lock);
    ORV_Glob::Dump(out);
  }
  // Addresses are printed as unsigned decimals: 0x7f000002 is 2130706434.
  std::string want = std::string("ORV_Glob - IP Addr 2130706434, host ") + ORV_Glob::hostname +
                     "is SNM 0\n"
                     "REGLIST: -> Registration List <-\n"
                     "\tORV 0: ip 2130706433, start secs 1000 usecs 500000\n"
                     "\tORV 1: ip 2130706434, start secs 1001 usecs 500001\n";
  EXPECT_EQ(out.str(), want);
  // SetHsRegLst wrote the same dump into the daemon log.
  EXPECT_NE(daemonLog().find(want), std::string::npos);
  ORV_Glob::myip = 0;
}

TEST(Writers, LineFormats) {
  ORV_Glob::Trace("int T::f ()");
  ORV_Glob::Log("a log line");
  ORV_Glob::Err("an error line");
  // Set directly before Fatal, whose line carries the text for errno; an earlier writer could have
  // changed the value. Fatal returns to its caller, or the checks below would not run.
  errno = ENOENT;
  ORV_Glob::Fatal("a fatal line");
  std::string log = daemonLog();
  // A trace line has no time stamp, unlike the other three kinds.
  EXPECT_NE(log.find("TRACE: int T::f ()\n"), std::string::npos);
  const char* stamp = "[0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] ";
  EXPECT_THAT(log, ::testing::ContainsRegex(std::string("LOG: ") + stamp + "a log line\n"));
  EXPECT_THAT(log, ::testing::ContainsRegex(std::string("ERROR: ") + stamp + "an error line\n"));
  EXPECT_THAT(log, ::testing::ContainsRegex(std::string("FATAL: ") + stamp +
                                            "errno = No such file or directory\\.  a fatal line\n"));
}

// With a collector listening, a batch's lines reach the file together and
// in order, and its trace copies reach the collector in the same order (a
// "TRACE: " line has none); a single line's copy follows them.
TEST(Writers, ABatchKeepsItsOrderInTheFileAndAtTheCollector) {
  orvtest::TraceCollector collector;
  ASSERT_TRUE(collector.listening());
  ::setenv("QEL_TRACE_PORT", std::to_string(collector.port()).c_str(), 1);
  // The client tries again at most once a second.
  ASSERT_TRUE(orvtest::waitUntil([] { return ORV_Glob::tr.connected(); }, std::chrono::seconds(10)));
  XFER_MSG x;
  x.hw.length = 3;
  x.payload[0] = 0xa1;
  DaemonLogBatch batch;
  batch.Log("batch first");
  batch.Xfer(x, true);
  batch.Trace("batch untraced");
  batch.Err("batch last");
  // The single line is logged after the release, so its place behind the whole batch can be
  // checked in both outputs.
  batch.release();
  ORV_Glob::Log("after the batch");
  ::unsetenv("QEL_TRACE_PORT");

  qel::trace_rec_t rec;
  ASSERT_TRUE(collector.read(rec));
  EXPECT_STREQ(rec.trace_msg, "batch first");
  EXPECT_EQ(rec.detail_level, qel::COMMENTS);
  ASSERT_TRUE(collector.read(rec));
  EXPECT_EQ(rec.trace_type, qel::TRACE_TYPE_HS_PACKET);
  // The frame's record holds the header followed by the 3 payload bytes that hw.length announces,
  // so the first payload byte lies at kSize.
  EXPECT_EQ(rec.data_len, HW_HDR::kSize + 3);
  EXPECT_EQ(static_cast<std::uint8_t>(rec.data[HW_HDR::kSize]), 0xa1);
  ASSERT_TRUE(collector.read(rec));
  EXPECT_STREQ(rec.trace_msg, "batch last");
  EXPECT_EQ(rec.detail_level, qel::SOFTWARE_ERR);
  ASSERT_TRUE(collector.read(rec));
  EXPECT_STREQ(rec.trace_msg, "after the batch");

  const char* stamp = "[0-9/]{8} [0-9:]{8} ";
  // One pattern spans the batch and the line after it, so a foreign line between them would break
  // the match. The tab-indented part stands for the frame's dump.
  EXPECT_THAT(daemonLog(), ::testing::ContainsRegex(std::string("(^|\n)LOG: ") + stamp +
                                                    "batch first\nXFER: ===== [^\n]*Packet Sent ====\n"
                                                    "(\t[^\n]*\n)+TRACE: batch untraced\nERROR: " +
                                                    stamp + "batch last\nLOG: " + stamp + "after the batch\n"));
}

XFER_MSG xferFrame(std::uint32_t ip, std::uint8_t major, std::uint8_t id, std::uint16_t length) {
  XFER_MSG x;
  x.hw.major = major;
  x.hw.minor = 0x54;
  x.hw.length = length;
  x.hw.vport = 0x1f;
  x.hw.cageid = 0xff;
  x.hw.seqnum = 0x102;
  // The arguments are frame, slot, chip, type, plane and nwk, as the expected dump in DumpOfAFrame
  // shows.
  x.hw.loc = loc_id_t::make(0x12, 3, 5, 4, 1, 2);
  x.hw.ip = ip;
  x.hw.msgtype = 0x2d;
  x.hw.id = id;
  x.hw.user1 = 7;
  x.hw.user2 = 0xa;
  // Fills the whole array, whatever length says, so byte i shows as i modulo 256 and a dump's last
  // byte tells where it stopped.
  for (std::size_t i = 0; i < sizeof x.payload; ++i) x.payload[i] = static_cast<std::uint8_t>(i);
  return x;
}

TEST(LogXfer, DumpOfAFrame) {
  ORV_Glob::myip = 0x7f000001u;
  // 27 bytes are just enough to show the line break: 25 bytes, 00 to 18 in hex, fill the first
  // line, and 19 and 1a go to the second.
  XFER_MSG x = xferFrame(0x7f000001u, 0x80, 3, 27);
  ORV_Glob::LogXfer(x, true);
  const char* want =
      "Dump Request Packet Sent ====\n"
      "\tXFERMSG abababab LIFE:[0-9:]{8}  Major:80 Minor:54, seqnum:102, ip:7f000001\n"
      "\tmsgtype:2d, id:3, vport:1f, cage:ff, length:1b user1 7 user2 a\n"
      "\tloc_id:  nwk 2 plane 1 type 4 frame 12 slot 3 chip 5 \n"
      "\tpayload:\\[00\\]\\[01\\].*\\[17\\]\\[18\\]\n\t\\[19\\]\\[1a\\]\n";
  EXPECT_THAT(daemonLog(), ::testing::ContainsRegex(want));
  ORV_Glob::myip = 0;
}

TEST(LogXfer, ClassOfTheFrame) {
  ORV_Glob::myip = 0x7f000001u;
  struct Case { std::uint32_t ip; std::uint8_t major; std::uint8_t id; const char* want; };
  // A frame with this console's own address is a request. For another address, major and id
  // together decide: major 0x40 is accepted with id 2 but rejected with id 9.
  const Case cases[] = {
      {0x7f000001u, 0x10, 1, "Dump Request Packet Received ===="},
      {0x0a000001u, 0x80, 8, "Dump Broadcast Accepted Packet Received ===="},
      {0x0a000001u, 0x40, 2, "Dump Broadcast Accepted Packet Received ===="},
      {0x0a000001u, 0x40, 9, "Dump Broadcast Rejected Packet Received ===="},
      {0x0a000001u, 0x20, 1, "Dump Broadcast Rejected Packet Received ===="},
  };
  for (const auto& c : cases) {
    XFER_MSG x = xferFrame(c.ip, c.major, c.id, 0);
    x.hw.seqnum = 0xbeef00u + c.id + c.major;
    ORV_Glob::LogXfer(x, false);
    std::string log = daemonLog();
    // The log still holds the frames of earlier cases, so the search runs from the end to find the
    // one just written.
    auto at = log.rfind("XFER: ===== ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_THAT(log.substr(at, 120), ::testing::HasSubstr(c.want)) << c.want;
  }
  ORV_Glob::myip = 0;
}

TEST(LogXfer, PayloadShownUpTo1400BytesWhateverTheLengthSays) {
  // 65535 bytes announced, 4096 held: the dump stops at 1400 bytes.
  XFER_MSG x = xferFrame(0, 0x80, 1, 65535);
  ORV_Glob::LogXfer(x, false);
  std::string log = daemonLog();
  std::string dump = log.substr(log.rfind("\tpayload:"));
  // Each dumped byte is printed in its own brackets, so counting '[' counts bytes.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '['), 1400);
  // 1400 bytes are exactly 56 lines of 25, and the break with its tab is written after a full line
  // even when no byte follows; hence the lone tab before the final newline.
  EXPECT_EQ(dump.substr(dump.rfind('[')), "[77]\n\t\n");  // byte 1399 (0x577) is the last
}

TEST(LogMsg, MessageDumpLine) {
  HW_MSG m;
  m.hw.msgtype = 1;
  m.hw.id = 8;
  ORV_Glob::LogMsg(&m);
  // The body is compared with the message's own dumpText, so this checks the prefix and the line
  // end, not the wording of the dump.
  EXPECT_THAT(daemonLog(), ::testing::HasSubstr("MSG: ***** " + m.dumpText() + "\n"));
}

}  // namespace
