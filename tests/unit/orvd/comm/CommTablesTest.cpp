// The target, virtual-port and hardware tables, and the text they write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "BPA_MSG.h"
#include "HW_MSG.h"
#include "HardwareTbl.h"
#include "ORV_Glob.h"
#include "TargetTbl.h"
#include "VPortTbl.h"

using ::testing::HasSubstr;

namespace {

// The caller owns the returned message. The same class serves for every major value, because these
// tests vary only the header's major and location.
MSG* request(std::uint8_t major, unsigned frame, unsigned cage, unsigned chip = 0) {
  auto* m = new BPA_MSG;
  m->hw.major = major;
  m->hw.loc = loc_id_t::make(frame, cage, chip);
  return m;
}

TEST(TargetTbl, CountsOnlyDeviceRequestsPerFrameAndCage) {
  TargetTbl t;
  std::unique_ptr<MSG> query(request(0x10, 1, 5)), reg(request(0x20, 1, 5));
  // IncQ returns 1 for these although nothing is stored, so its result alone does not show that a
  // request was counted. NumQ gives -1 for them.
  EXPECT_EQ(t.IncQ(query.get()), 1);
  EXPECT_EQ(t.IncQ(reg.get()), 1);
  EXPECT_EQ(t.NumQ(query.get()), -1) << "queries and registration are never counted";

  // Majors 0x80 and 0x40 share one counter per frame and cage: the first two messages both fall on
  // frame 1, cage 5, and bring it to 2.
  std::unique_ptr<MSG> a(request(0x80, 1, 5, 0)), a2(request(0x40, 1, 5, 3)), b(request(0x80, 2, 3));
  EXPECT_EQ(t.IncQ(a.get()), 1);
  EXPECT_EQ(t.IncQ(a2.get()), 2) << "chip bits do not split a target";
  EXPECT_EQ(t.IncQ(b.get()), 1);
  EXPECT_EQ(t.NumQ(b.get()), 1);

  t.DecQ(b.get());
  t.DecQ(b.get());
  EXPECT_EQ(t.NumQ(b.get()), 0) << "a count never goes below zero";
  std::unique_ptr<MSG> fresh(request(0x40, 7, 7));
  t.DecQ(fresh.get());
  // A result of 0, not -1, shows that the entry now exists, which is why frame 7 also appears in
  // the dump below.
  EXPECT_EQ(t.NumQ(fresh.get()), 0) << "DecQ of an unknown target makes it at 0";

  std::ostringstream out;
  t.Dump(out);
  // Frame 1, cage 5 shows 2 and not 4, since the query and the registration for the same place
  // left no trace.
  EXPECT_EQ(out.str(),
            "-> Target Table <-\n"
            "[frame 1, cage 5] -  2, \n"
            "[frame 2, cage 3] -  0, \n"
            "[frame 7, cage 7] -  0, \n\n");
}

// A CSP port needs its frame first and then its cage before it is up, while a BPA port becomes
// ACTIVE with the frame alone. Each call depends on the state left by the ones before it, so their
// order matters.
TEST(VPortTbl, StateTransitions) {
  VPortTbl vt;
  ASSERT_EQ(vt.NewCSP(0x11), 0);
  ASSERT_EQ(vt.NewBPA(0x22), 0);
  vstate v;
  // Until it is told, a CSP port has -1 for both frame and cage, whereas a BPA port starts with
  // cage 0.
  ASSERT_EQ(vt.GetElement(0x11, v), 0);
  EXPECT_EQ(v.type, 1);
  EXPECT_EQ(v.frame, -1);
  EXPECT_EQ(v.cage, -1);
  ASSERT_EQ(vt.GetElement(0x22, v), 0);
  EXPECT_EQ(v.type, 0);
  EXPECT_EQ(v.cage, 0);

  EXPECT_EQ(vt.CSPID(0x11, 4), -1) << "no cage before the frame";
  EXPECT_EQ(vt.CSPFrame(0x11, 9), 0);
  EXPECT_FALSE(vt.IsUp(0x11));
  EXPECT_EQ(vt.CSPID(0x11, 4), 0);
  EXPECT_TRUE(vt.IsUp(0x11));
  EXPECT_EQ(vt.CSPFrame(0x11, 9), -1) << "an ACTIVE port takes no frame";

  EXPECT_EQ(vt.BPAFrame(0x22, 9), 0);
  EXPECT_EQ(vt.GetElement(0x22, v), 0);
  // Setting the frame also gives the BPA port cage 255, the value a lookup by frame and cage must
  // use to find it, as with GetVPort(9, 255) below.
  EXPECT_EQ(v.cage, 255);
  EXPECT_EQ(v.state, VPORT_ACTIVE);

  // Announced again: one entry, BACK AGAIN, old frame and cage kept.
  EXPECT_EQ(vt.NewCSP(0x11), 0);
  ASSERT_EQ(vt.GetElement(0x11, v), 0);
  EXPECT_EQ(v.state, VPORT_BACK);
  EXPECT_EQ(v.frame, 9);
  EXPECT_EQ(v.cage, 4);

  EXPECT_EQ(vt.Down(0x11), 0);
  EXPECT_EQ(vt.GetVPort(9, 4), 0x11u) << "a DOWN port is still found";
  EXPECT_EQ(vt.Crash(0x22), 0);
  EXPECT_EQ(vt.GetVPort(9, 255), 0x22u) << "a CRASH port is still found";
  EXPECT_EQ(vt.GetVPort(9, 5), VPortTbl::kNoVPort);
  EXPECT_EQ(vt.Down(0x99), -1);
  EXPECT_EQ(vt.GetFrame(0x99), -1);
  EXPECT_FALSE(vt.IsUp(0x99));

  // The vector starts with unrelated entries to show that the list calls replace its contents and
  // do not append. Port 0x11 is DOWN, not CRASH, so the CSP list comes out empty.
  std::vector<unsigned> crashed{7, 8};
  vt.ListCrashBPA(crashed);
  EXPECT_EQ(crashed, std::vector<unsigned>{0x22});
  vt.ListCrashCSP(crashed);
  EXPECT_TRUE(crashed.empty());
}

TEST(VPortTbl, OlderEntryWinsAndDumpFormat) {
  VPortTbl vt;
  vt.NewBPA(0x30);
  vt.NewBPA(0x31);
  vt.BPAFrame(0x30, 0x1a);
  vt.BPAFrame(0x31, 0x1a);
  // Both ports hold frame 0x1a and cage 255, and the lookup returns the one added first.
  EXPECT_EQ(vt.GetVPort(0x1a, 255), 0x30u);
  vt.NewCSP(5);
  std::ostringstream out;
  out << vt;
  // Ports, frames and cages are written in hex, so the unset -1 of the new CSP port appears as
  // ffffffff.
  EXPECT_EQ(out.str(),
            "VPORT: -> VPortTbl contents start <-\n"
            "\tType BPA vport 30 frame 1a cage ff state ACTIVE\n"
            "\tType BPA vport 31 frame 1a cage ff state ACTIVE\n"
            "\tType CSP vport 5 frame ffffffff cage ffffffff state NEW VPORT\n"
            "--> VPortTbl contents end <--\n\n");
  EXPECT_STREQ(VPortStateName(9), "ILLEGAL STATE!");
}

TEST(HardwareTbl, RecordsByVport) {
  HardwareTbl t;
  vport_info a;
  a.NewBpa(3, 0x10);
  t.NewVPort(a);
  vport_info got;
  ASSERT_TRUE(t.GetVPortInfo(3, got));
  // Kept aside because got is overwritten by the later lookups.
  const TimeVal first = got.bootime;
  EXPECT_NE(first.sec(), 0) << "a new record is stamped with the time it was made";

  a.codelevel = "BPC 2.1";
  a.bootime = TimeVal(5, 0);
  // Storing a BPA record for a known BPA port takes over the new code level but not the offered
  // time of 5 seconds.
  t.NewVPort(a);
  ASSERT_TRUE(t.GetVPortInfo(3, got));
  EXPECT_EQ(got.codelevel, "BPC 2.1");
  EXPECT_EQ(got.bootime, first) << "a replaced record keeps its bootime";

  t.AddFru(3, fru_info(2, 'F'));
  t.AddFru(3, fru_info(2, 'F'));
  ASSERT_TRUE(t.GetVPortInfo(3, got));
  EXPECT_EQ(got.devices.size(), 1u);
  // These lookups go by frame and cage, not by port. The FRU of type 'F' in cage 2 is what makes
  // HasSw true there, and the 3 in the next calls is a cage that has no entry.
  EXPECT_TRUE(t.HasBpa(0x10));
  EXPECT_TRUE(t.HasSw(0x10, 2));
  EXPECT_FALSE(t.HasSw(0x10, 3));
  EXPECT_FALSE(t.HasCsp(0x10, 3));

  t.NewCsp(3);  // a second record of the same vport
  t.DownVPort(3);
  EXPECT_TRUE(t.GetVPortInfo(3, got)) << "DownVPort removes one record only";
  // The record left is the CSP one, so the BPA record added earlier was the one removed. The
  // second DownVPort then clears the port.
  EXPECT_FALSE(got.isabpa);
  t.DownVPort(3);
  EXPECT_FALSE(t.GetVPortInfo(3, got));
  // Unlike NewVPort, SetVPortInfo does not add a record for an unknown port.
  EXPECT_FALSE(t.SetVPortInfo(3, a));
  t.AddFru(3, fru_info(1, 1));  // unknown vport: nothing
  EXPECT_TRUE(t.records().empty());
}

TEST(HardwareTbl, EmptyTableWritesThreeLines) {
  std::snprintf(ORV_Glob::hostname, sizeof ORV_Glob::hostname, "%s", "zov7");
  HardwareTbl t;
  std::ostringstream out;
  t.DumpTbl(out);
  const std::string s = out.str();
  // Each dot matches one character, so the date and time may vary but their width may not.
  EXPECT_THAT(s, ::testing::MatchesRegex("STARTUP HARDWARE: ../../.. ..:..:.. \n"
                                         "--- List of 4GB switch hardware on zov7 ---\n"
                                         "NO hardware is attached to this ZOV via serial ports.\n"));
}

TEST(HardwareTbl, EntryBlocks) {
  vport_info bpa;
  bpa.NewBpa(0x2a, 0x11);
  bpa.codelevel = "lvl";
  // The microseconds are cut, not rounded: 345678 is written as 345 ms.
  bpa.bootime = TimeVal(2, 345678);
  bpa.devices.insert(fru_info(5, 'F'));
  bpa.devices.insert(fru_info(0xff, 'A'));
  bpa.devices.insert(fru_info(3, 'G'));
  std::ostringstream out;
  orvhw::EntryBlock(out, bpa);
  // Devices come out ordered by cage, 3, 5, ff, although they were inserted as 5, ff, 3. A type
  // without a name is written as its hex code, so 'A' becomes 41.
  EXPECT_EQ(out.str(),
            "*Explore time:   2 Sec 345 ms\n"
            "BPA at Vport 2a Frame 11 Cage ff Code lvl\n"
            "\tDevice I/O        at cage 3 Code level 0\n"
            "\tDevice 4GB Switch at cage 5 Code level 0\n"
            "\tDevice Id = 41 at cage ff Code level 0\n");

  // The code level and the time are left unset here, which gives the "Not accessible" text and 0
  // Sec 0 ms. The poll frequency is in hex, so 10 is written as a.
  vport_info csp;
  csp.NewCsp(7, 2, 1);
  csp.mycsp.orvreg = 0x1f;
  csp.mycsp.freq = 10;
  csp.mycsp.stat = 1;
  csp.devices.insert(fru_info(3, 3));
  std::ostringstream c;
  orvhw::EntryBlock(c, csp);
  EXPECT_EQ(c.str(),
            "*Explore time:   0 Sec 0 ms\n"
            "CSP at Vport 7 Frame 2 Cage 1 Code ?? Not accessible ??\n"
            "\tORV Event 1f, Event Note 0. Poll Freq a, Timeout 0, Connect Status 1\n"
            "\tSma device number 3\n");

  HardwareTbl t;
  t.NewVPort(csp);
  std::ostringstream d;
  t.Dump(d, 7);
  // NewVPort stamps the record with the current time, so only the fixed parts of the text can be
  // compared.
  EXPECT_THAT(d.str(), ::testing::StartsWith("New explore: "));
  EXPECT_THAT(d.str(), HasSubstr(" *Explore time: "));
  std::ostringstream none;
  t.Dump(none, 8);
  EXPECT_EQ(none.str(), "");
}

TEST(HardwareTbl, AppendedLines) {
  EXPECT_EQ(orvhw::ChangesHeading().size(), 71u);
  EXPECT_THAT(orvhw::VPortUp(true, 0x1c), ::testing::MatchesRegex("VPORT_UP: .* CSP 1c came UP"));
  // The pattern must match the whole string, so the line ends with 71 dashes, as wide as the
  // heading, and no newline follows them.
  EXPECT_THAT(orvhw::VPortDown(false, 3),
              ::testing::MatchesRegex("VPORT_DOWN: .* BPA 3 went DOWN\n-{71}"));
}

}  // namespace
