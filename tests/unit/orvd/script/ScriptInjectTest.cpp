// The injected asyncs byte for byte as the recovery task takes them off
// RECOV_MSGQ, and the lines the commands write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CSP_ASYNC_MSG.h"
#include "DCA_ASYNC_MSG.h"
#include "DaemonEnvironment.h"
#include "InjectCmds.h"
#include "MsgTypes.h"
#include "PktTbl.h"
#include "ProcessTransport.h"
#include "ScriptTransport.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "ScriptState.h"
#include "TestSupport.h"

namespace {


// Runs one script with fresh state and returns the text of the output file. Injected messages stay
// on RECOV_MSGQ for the caller to drain, and since no state carries over, each script needs its
// own SET.
std::string run(const std::string& script) {
  orvtest::writeFile(qel::qelPath(PktTbl::Testfile), script);
  ScriptState state;
  orvtest::RecordingTables tables;
  PktTbl tbl(state, tables, orvtest::processTransport());
  tbl.RunTest();
  return orvtest::readFile(qel::qelPath(PktTbl::Outfile));
}

// Shifts give the most significant byte first whatever the host's byte order, so 0xabcd becomes 00
// 00 AB CD.
std::vector<std::uint8_t> be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

TEST(ScriptInject, SwitchAttentionPayloadAndLine) {
  // Messages left on the queue by an earlier test would upset the count below.
  orvtest::drain(RECOV_MSGQ);
  // SET supplies the frame and uid that the messages carry. The SWATTN numbers are chip, FECR,
  // register and value, read as hexadecimal: 0b is register 11.
  std::string out = run("SET 5 2\nSWATTN 12 1234 3 55\nSWATTN 2 abcd 0b 99\nSWATTN 4 1 6 f00d\nSWATTN 1 2 3\n");
  EXPECT_NE(out.find("SwAttn chip12fecr1234 reg # 3:55\n"), std::string::npos) << out;
  auto got = orvtest::drain(RECOV_MSGQ);
  ASSERT_EQ(got.size(), 3u);  // three numbers inject nothing
  for (auto& m : got) {
    EXPECT_EQ(m->hw.msgtype, AD_SWITCHCHIPATTENTION);
    EXPECT_EQ(m->hw.length, 45);
    EXPECT_EQ(m->hw.loc.frame(), 5u);
    EXPECT_EQ(m->hw.loc.uid(), 2u);
    ASSERT_NE(dynamic_cast<SwChipAttn_MSG*>(m.get()), nullptr);
  }
  auto bytes = [](const MSG& m) { return orvtest::payloadOf(m); };
  // Chip 0x12: the location keeps the low 4 bits, byte 1 of the event data
  // the low byte; register 3 replaces the FECR word.
  std::vector<std::uint8_t> first = bytes(*got[0]);
  EXPECT_EQ(got[0]->hw.loc.chip(), 2u);
  std::vector<std::uint8_t> head{0x41, 2, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0, 0x12};
  EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.begin() + 16), head);
  EXPECT_EQ(std::vector<std::uint8_t>(first.begin() + 16, first.begin() + 20), be32(0x55));
  // Register 11 adds nothing: only the FECR.
  std::vector<std::uint8_t> second = bytes(*got[1]);
  EXPECT_EQ(std::vector<std::uint8_t>(second.begin() + 16, second.begin() + 20), be32(0xabcd));
  // The value 99 given for register 11 must not turn up anywhere in the rest of the payload.
  for (std::size_t i = 20; i < 45; ++i) EXPECT_EQ(second[i], 0) << i;
  // Register 6 is the fourth word.
  std::vector<std::uint8_t> third = bytes(*got[2]);
  // Register words start at byte 16 with register 3, so register 6 lies at 16 + 3 * 4 = 28.
  EXPECT_EQ(std::vector<std::uint8_t>(third.begin() + 28, third.begin() + 32), be32(0xf00d));
  // Decoded as the recovery task decodes it.
  got[0]->Decode();
  auto& regs = static_cast<SwChipAttn_MSG&>(*got[0]).regs;
  // Stops the test before regs[0] is read from an empty list.
  ASSERT_FALSE(regs.empty());
  EXPECT_EQ(regs[0].addr, 3u);
  EXPECT_EQ(regs[0].value, 0x55u);
}

TEST(ScriptInject, AdapterAlertPayloadsAndLines) {
  orvtest::drain(RECOV_MSGQ);
  // The second number is the character code of the cspinfo letter, 41 being A. The last MPFATAL
  // has only two numbers and injects nothing, which leaves seven messages from eight commands.
  std::string out = run("SET 3 1\nSMAORV 3 41 77\nSMAORV 9 41 1\nSMACSP 0 42 5\nNONSMA 6 43 9\n"
                        "SMASTOP 1 44 12345\nCHKSTOP 2 45 6\nMPFATAL 7 46 abc\nMPFATAL 1 2\n");
  EXPECT_NE(out.find("SMA Error for ORV - Sma3 cspinfo A PRD-ORV 77\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Non-SMA Recovered - Sma6 cspinfo C PRD-ORV 9\n"), std::string::npos);
  EXPECT_NE(out.find("Non-SMA Recoverable w/ Mp-Fatal - Sma7 cspinfo F PRD-ORV abc\n"), std::string::npos);
  auto got = orvtest::drain(RECOV_MSGQ);
  ASSERT_EQ(got.size(), 7u);
  // The five words are expected results, four of them at payload bytes 16, 20, 24 and 28. For
  // SMAORV 3 41 77, adapter 3 gives smaid 0x77 and prdchip 7, and the value moves up 16 bits to
  // make prdsig 0x770000. SMASTOP and MPFATAL instead put their value straight into prdchip, while
  // NONSMA puts 12 there, from adapter id 0x7C. In each row length is datasize plus 21.
  struct Want {
    std::uint8_t type, alert, datasize;
    std::uint16_t length;
    std::uint32_t smaid, prdchip, prdsig, fileid, chip;
  } want[] = {
      {AC_SMAORVERROR, 2, 19, 40, 0x77, 7, 0x770000, 0xFF, 3},
      {AC_SMAORVERROR, 2, 19, 40, 0xFF, 0xFF, 0x10000, 0xFF, 9},
      {AC_SMACSPERROR, 3, 9, 30, 0x72, 2, 0x50000, 0, 0},
      {AC_CECRECOVERED, 16, 7, 28, 0x7C, 12, 0, 0, 6},
      {AC_CECCHECKSTOP, 17, 7, 28, 0x73, 0x12345, 0, 0, 1},
      {AC_SMACHECKSTOP, 18, 7, 28, 0x76, 6, 0, 0, 2},
      {AC_CECCHECKSTOP, 19, 7, 28, 0x7D, 0xabc, 0, 0, 7},
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    auto* m = dynamic_cast<CSP_ASYNC_MSG*>(got[i].get());
    ASSERT_NE(m, nullptr);
    const Want& w = want[i];
    EXPECT_EQ(m->hw.msgtype, w.type) << i;
    EXPECT_EQ(m->hw.length, w.length) << i;
    EXPECT_EQ(m->hw.loc.frame(), 3u);
    EXPECT_EQ(m->hw.loc.chip(), w.chip) << i;
    std::vector<std::uint8_t> p = orvtest::payloadOf(*m);
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[4], 8);
    EXPECT_EQ(p[5], 5);
    EXPECT_EQ(p[10], 8);
    EXPECT_EQ(p[11], w.alert) << i;
    EXPECT_EQ(p[12], 1);
    EXPECT_EQ(p[13], w.datasize) << i;
    // The first two commands both use letter 41, so from the second message on the letter trails
    // the index by one: message 2 has 0x42 and message 6 has 0x46.
    EXPECT_EQ(p[14], 0x41 + i - (i > 0 ? 1 : 0)) << i;
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 16, p.begin() + 20), be32(w.smaid)) << i;
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 20, p.begin() + 24), be32(w.prdchip)) << i;
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 24, p.begin() + 28), be32(w.prdsig)) << i;
    // The fileid word ends at byte 32, so the 28 and 30 byte messages have no room for it and
    // their zero in the table is not compared.
    if (w.length >= 32) {
      EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 28, p.begin() + 32), be32(w.fileid)) << i;
    }
  }
}

TEST(ScriptInject, AdapterIdsAsTheAnalysisReadsThem) {
  // The ids are not consecutive: 0x79 for adapter 5 is followed by 0x7C for adapter 6, so an id
  // cannot be computed by adding the number to a base.
  const std::uint32_t ids[] = {0x72, 0x73, 0x76, 0x77, 0x78, 0x79, 0x7C, 0x7D};
  for (std::uint32_t c = 0; c < 8; ++c) EXPECT_EQ(smaAdapterId(c), ids[c]) << c;
  // Numbers 8 to 15 have no id and give 0xFF, the value the SMAORV 9 row above expects in both
  // smaid and prdchip.
  for (std::uint32_t c = 8; c < 16; ++c) EXPECT_EQ(smaAdapterId(c), 0xFFu) << c;
  // 0x13 wraps to adapter 3, whose id 0x77 has the low digit 7.
  EXPECT_EQ(smaDeviceNumber(0x13), 7u);  // modulo 16
}

}  // namespace
