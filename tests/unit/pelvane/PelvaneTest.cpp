// pelvane's parts in this process over VPD files written through libpellow
// in a temporary root: location codes and cage translation, the text rules
// of its lines and stanzas, the switch list of a device table listing, and
// the modes of its command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LocCode.h"
#include "Pelvane.h"
#include "TestSupport.h"
#include "VpdFiles.h"

namespace {

using namespace pelvane;
using orvtest::vpdFru;
using orvtest::vpdLoc;
using ::testing::HasSubstr;

// The switch board at frame 5 cage 2 and the CEC at frame 6 cage 1; expected texts below repeat
// these values.
const mtms kSwitch52("ZX00-S01", "0000502");
const mtms kCec("WXYZ-123", "SER0001");

// Frames 5 and 6 of model ZX00-A04, 7 of ZX00-A05, frame 8 without BPA
// record; switch boards 5:2 and 5:3; adapters in CEC 6:1 and 7:1.
class PelvaneVpd : public ::testing::Test {
 protected:
  void SetUp() override {
    chassisVPD sw = orvtest::switchRecord(5, 2, kSwitch52);
    // Riser indexes start at 0 and slot names at 1: index 0 is P1-C1 and index 15 is P1-C16.
    sw.setRiser(vpdFru("Riser", "55P1000", "55P1001", "WK60", "P1-C1"), 0);
    sw.setNeighbor1(vpdLoc(SMA, 6, 1, 5), 0);
    sw.setPort1(0, 0);
    // Neighbor 1 and neighbor 2 belong to the two connectors of one riser, written as T1 and T2 in
    // a location code.
    sw.setNeighbor2(vpdLoc(BPA, 5, 255), 0);
    sw.setRiser(vpdFru("Riser", "55P1000", "", "WK60", "P1-C4"), 3);  // no FRU number
    sw.setRiser(vpdFru("Riser", "55P1000", "55P1001", "WK60", "P1-C16"), 15);
    sw.setNeighbor1(vpdLoc(NSB, 5, 3, 1), 15);
    sw.setPort1(2, 15);
    // The adapters of 6:1 are stored out of chip order (5, 0, 3), and chip 3 is cabled to board
    // 5:9, which has no switch record; the mode table needs that gap for its missing neighbour.
    orvtest::writeVpdDatabase(
        root, {sw, orvtest::switchRecord(5, 3, mtms("ZX00-S01", "0000503"))},
        {orvtest::frameRecord(5, mtms("ZX00-A04", "ABC1234")), orvtest::frameRecord(6, mtms("ZX00-A04", "CEC0006")),
         orvtest::frameRecord(7, mtms("ZX00-A05", "DEF5678"))},
        {orvtest::adapterRecord(6, 1, 5, kCec, vpdLoc(NSB, 5, 2, 0)),
         orvtest::adapterRecord(6, 1, 0, kCec, vpdLoc(NSB, 5, 2, 1)),
         orvtest::adapterRecord(6, 1, 3, kCec, vpdLoc(NSB, 5, 9, 1)),
         orvtest::adapterRecord(7, 1, 3, mtms("QQQQ-999", "SER0007"), vpdLoc(NSB, 5, 3, 0))});
    ::setenv("QEL_ROOT", root.dir().c_str(), 1);
    ::setenv("QEL_TRACE_PORT", std::to_string(orvtest::freePort()).c_str(), 1);
  }
  // The variable outlives the fixture, so without this a later test in the process would look for
  // its files in a root that is gone.
  void TearDown() override { ::unsetenv("QEL_ROOT"); }

  // Status stays -1 until run() has an answer, a value that differs from the expected exit codes.
  struct Run {
    int status = -1;
    std::string out;
  };
  // pelvane's command line in this process.
  Run run(std::vector<std::string> args) {
    // Parsing starts after the program name, so the callers list just the options.
    args.insert(args.begin(), "pelvane");
    // argv points into the strings of args, which must therefore not be resized or destroyed until
    // the parse and the processing are over. The null pointer at the end is not part of the count
    // passed on.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::ostringstream out;
    Pelvane p(out);
    Run r;
    try {
      // There are two ways to a status: a normal end leaves it in prc, and an early exit throws
      // PelvaneExit with the code. A false answer from parse skips the processing and keeps prc.
      if (p.parse(static_cast<int>(args.size()), argv.data())) p.processFlags();
      r.status = p.prc;
    } catch (const PelvaneExit& e) {
      r.status = e.code;
    }
    r.out = out.str();
    return r;
  }

  // Constructed before SetUp runs, so the database has its folder, and destroyed after TearDown.
  orvtest::TempRoot root;
};

TEST_F(PelvaneVpd, LocationCodes) {
  struct Case {
    loc_id_t loc;
    int port;
    int format;
    const char* text;
  };
  // The number after the frame is the translated cage: cage 2 of frame 5 is written U5.5, cage 1
  // of frame 6 is U6.9, and frame 9, which has no record, gives -1. A switch port without a
  // connector, such as 7, leaves T without its number. In the MTMS form the switch's ZX00-S01
  // becomes ZX00.S01, while the adapter's WXYZ-123 keeps its dash. A null location gives an empty
  // text, a BPA gives error.
  const Case cases[] = {
      {vpdLoc(NSB, 5, 2, 0), 0, kFormatFrameCage, "U5.5-P1-C9-T1"},
      {vpdLoc(ISB, 5, 2, 0), 3, kFormatFrameCage, "U5.5-P1-C10-T2"},
      {vpdLoc(NSB, 5, 2, 4), 2, kFormatFrameCage, "U5.5-P1-C16-T1"},
      {vpdLoc(NSB, 5, 2, 0), 7, kFormatFrameCage, "U5.5-P1-C9-T"},
      {vpdLoc(NSB, 5, 2, 0), 0, kFormatMtms, "UZX00.S01.0000502-P1-C9-T1"},
      {vpdLoc(NSB, 5, 2, 9), 0, kFormatFrameCage, "error"},  // chips 8-15 have no riser
      {vpdLoc(NSB, 9, 1, 0), 0, kFormatFrameCage, "U9.-1-P1-C9-T1"},
      {vpdLoc(SMA, 6, 1, 5), 0, kFormatFrameCage, "U6.9-P1-H1-Q2"},
      {vpdLoc(SMA, 6, 1, 5), 0, kFormatMtms, "UWXYZ-123.SER0001-P1-H1-Q2"},
      {vpdLoc(SMA, 7, 1, 3), 0, kFormatFrameCage, "U7.1-P1-H4-Q"},
      {vpdLoc(SMA, 7, 1, 0), 0, kFormatFrameCage, "U7.1-P1-H1-Q1"},
      {loc_id_t(), 0, kFormatMtms, ""},
      {vpdLoc(BPA, 5, 255), 0, kFormatMtms, "error"},
  };
  for (const Case& c : cases) EXPECT_EQ(createLocCode(c.loc, c.port, c.format), c.text) << c.text;
  // With the last argument true the code stops after frame and cage, so chip and port do not
  // matter. Cage 18 has no translation in frame 7, hence the -1.
  EXPECT_EQ(createLocCode(vpdLoc(15, 7, 18, 15), -1, kFormatFrameCage, true), "U7.-1");
  EXPECT_EQ(createLocCode(vpdLoc(15, 5, 2, 15), -1, kFormatFrameCage, true), "U5.5");
  // Slots 1 to 16 become text; 0 and 17, just outside, give an empty string and not a number.
  EXPECT_EQ(riseritoa(0), "");
  EXPECT_EQ(riseritoa(17), "");
  EXPECT_EQ(riseritoa(16), "16");
  EXPECT_EQ(riseritoa(9), "9");
}

TEST_F(PelvaneVpd, CageTranslationByFrameModel) {
  // Each row is frame, logical cage and physical cage. Frame 5 maps 0 to 18 and 9 to 19 but has
  // nothing for 10; frame 7 of the other model maps 16 to 32 and 31 to 3, with a gap at 18. Frame
  // 8 has no record and so no translation.
  const int cases[][3] = {{5, 0, 18}, {5, 9, 19}, {5, 10, -1}, {7, 1, 1}, {7, 16, 32}, {7, 18, -1},
                          {7, 31, 3}, {7, 0, -1}, {8, 1, -1}};
  for (const auto& c : cases) {
    // Starting from 99 shows a call that leaves its output untouched. The return value is 0 even
    // where there is no translation, so a caller has to look for -1 in the output.
    int physical = 99;
    EXPECT_EQ(cageTranslation(c[0], c[1], physical), 0);
    EXPECT_EQ(physical, c[2]) << "frame " << c[0] << " cage " << c[1];
  }
}

TEST_F(PelvaneVpd, OneLineAnswers) {
  std::ostringstream out;
  Pelvane p(out);
  // A null location prints nothing and sets prc to 1. A later success does not have to clear prc,
  // so the test sets it back by hand before the next call.
  p.outputmtms(kSwitch52, loc_id_t());
  EXPECT_EQ(p.prc, 1);
  EXPECT_EQ(out.str(), "");
  p.prc = 0;
  // The literal is split because the hex escape would otherwise take the following 1 as another
  // digit.
  p.outputmtms(mtms("ZX00-S\x01" "1", "0000502"), vpdLoc(CHASSIS, 12, 4));
  EXPECT_EQ(out.str(), "12 4 ZX00-S*0000502\n");  // cut at the unprintable character
  out.str("");
  // A missing part number leaves its place empty, which shows as two blanks, and the line is still
  // printed because the serial number is there. With both missing, as in the next call, there is
  // no line and prc becomes 1.
  p.outputpnsn(kSwitch52, "", "YL10", "WK31");
  EXPECT_EQ(out.str(), "ZX00-S01*0000502  YL10 WK31\n");
  out.str("");
  p.outputpnsn(kSwitch52, "", "", "WK31");
  EXPECT_EQ(p.prc, 1);
  EXPECT_EQ(out.str(), "");
}

TEST_F(PelvaneVpd, StanzaRules) {
  std::ostringstream out;
  Pelvane p(out);
  // Empty FRU number: no stanza.
  EXPECT_EQ(p.outputfruSW(vpdFru("Riser", "55P1000", "", "WK60", "P1-C4"), kSwitch52), 1);
  EXPECT_EQ(out.str(), "");
  // The DCA description by its whole card id; blanks left out of the runs.
  EXPECT_EQ(p.outputfruSW(vpdFru("DCA card", "44P 2000", "44P2001", "WK31", "E 1"), kSwitch52), 0);
  EXPECT_EQ(out.str(),
            "*FC ????????\n*DS Dist Conv Asm QLN\n*PN 44P2000\n*EC H81234\n*FN 44P2001\n*SN YL10SN000001\n"
            "*YL UZX00.S01.0000502-E1\n*CC WK31\n");
  out.str("");
  // WK3 is just the beginning of the known id WK31, so it does not match and the FRU's own
  // description is printed.
  p.outputfruSW(vpdFru("DCA card", "44P2000", "44P2001", "WK3", "E1"), mtms("WXYZ", "1"));
  EXPECT_THAT(out.str(), HasSubstr("*DS DCA card\n"));
  EXPECT_THAT(out.str(), HasSubstr("*YL UWXYZ.1-E1\n"));  // four characters: no dot
  out.str("");
  // The BPA stanza has its own order of lines and no *PN. Its location starts with U1.35 whatever
  // MTMS is passed, here that of a switch. The description again hangs on the whole id: WK52 is
  // known, WK5 below is not.
  p.outputfruBPA(vpdFru("Bulk", "11P5000", "11P5001", "WK52", "P2-X1"), kSwitch52);
  EXPECT_EQ(out.str(),
            "*FC ????????\n*DS Bulk Pwr Reg  2e\n*YL U1.35-P2-X1\n*SN YL10SN000001\n*CC WK52\n*FN 11P5001\n"
            "*VK TW4P\n");
  out.str("");
  p.outputfruBPA(vpdFru("Bulk", "11P5000", "11P5001", "WK5", "P2-X1"), kSwitch52);
  EXPECT_THAT(out.str(), HasSubstr("*DS Bulk\n"));
}

TEST_F(PelvaneVpd, SwitchStanzaCarriesConsolesRisersAndCables) {
  std::ostringstream out;
  Pelvane p(out);
  zov_info_t z;
  z.zovmtms = mtms("7315-C03", "1234567");
  // Consoles are matched to a frame by MTMS. These two entries carry that of frame 5 under
  // different numbers, so its *V1 line is expected twice; the empty MTMS further down matches
  // nothing.
  z.bpa.push_back({0x105, mtms("ZX00-A04", "ABC1234")});
  z.bpa.push_back({0x106, mtms("ZX00-A04", "ABC1234")});
  z.bpa.push_back({0x107, mtms()});  // its MTMS read failed
  // The console list must be filled before the stanza is written, since the *V1 lines are taken
  // from it.
  p.zov.push_back(z);
  // A record built here, with one riser and one cable, replaces the one from SetUp so that the
  // stanzas can be counted exactly.
  chassisVPD sw = orvtest::switchRecord(5, 2, kSwitch52);
  sw.setRiser(vpdFru("Riser", "55P1000", "55P1001", "WK60", "P1-C16"), 15);
  sw.setNeighbor1(vpdLoc(SMA, 6, 1, 5), 15);
  p.outputnetvpdSW(sw, orvtest::frameRecord(5, mtms("ZX00-A04", "ABC1234")));
  const std::string s = out.str();
  EXPECT_THAT(s, HasSubstr("*FC ????????\n*DS 4 GB Switch\n*YL UZX00.S01.0000502\n*SE 0000502\n*TM ZX00-S01\n"
                           "*MN Varnel\n*N2 Sun Dec 27 07:00:00 UTC 2026\n"
                           "*V1 \"7315-C03\" \"1234567\"\n*V1 \"7315-C03\" \"1234567\"\n"
                           "*RD \"ZX00-A04\" \"ABC1234\"\n*FC ????????\n*DS Switch Planar\n"));
  // A riser gets one *CB line for each of its two connectors, and an uncabled one has an empty far
  // end. The CEC's MTMS at the other end is not in sw; it comes from the adapter records in the
  // database.
  EXPECT_THAT(s, HasSubstr("*CB \"UZX00.S01.0000502-P1-C16-T1\" \"UWXYZ-123.SER0001-P1-H1-Q2\"\n"
                           "*CB \"UZX00.S01.0000502-P1-C16-T2\" \"\"\n"));
  EXPECT_EQ(orvtest::countOf(s, "*FC "), 5);  // chassis, planar, two DCAs, one riser

  // No console for the frame: no *V1 line, the *RD line still.
  out.str("");
  p.outputnetvpdSW(sw, orvtest::frameRecord(6, mtms("ZX00-A04", "CEC0006")));
  EXPECT_EQ(orvtest::countOf(out.str(), "*V1 "), 0);
  EXPECT_THAT(out.str(), HasSubstr("*RD \"ZX00-A04\" \"CEC0006\"\n"));

  out.str("");
  p.outputnetvpdBPA(orvtest::frameRecord(5, mtms("ZX00-A04", "ABC1234")));
  EXPECT_THAT(out.str(), HasSubstr("*FC ????????\n*VC 5.0\n*DS MT/M Serial VPD\n*YK BPA\n*YL U1.35\n*SE ABC1234\n"
                                   "*TM ZX00-A04\n*VK TW4P\n*FC ????????\n*DS Bulk Pwr Cont 0e\n*YL U1.35-P1-X4\n"));
  EXPECT_EQ(orvtest::countOf(out.str(), "*FC "), 4);  // the BPA and its three FRUs
}

TEST(SwitchList, ListingRowsGiveEachBoardOnceInListingOrder) {
  std::string listing;
  // Eight chips of one board give eight rows that name the same pair, of which just the first may
  // be reported.
  for (int chip = 0; chip < 8; ++chip) listing += "5 2 SW_CHIP " + std::to_string(chip) + " 0x1 0 1 0 0x0\n";
  listing += "6 1 SMA 0 0x2 0 1 0 0x0\n";       // an adapter
  listing += "5 4 SW_CHIP 0 0x3 1 1 0 0x0\n";   // another network
  listing += "5 3 SW_CHIP 0\n";                 // too few tokens
  listing += "5 3 SW_CHIP 0 0x3 0 1 0 0x0\n";
  // Leading and repeated blanks are skipped, and a type that merely begins with SW_CHIP is
  // accepted.
  listing += "  7   1  SW_CHIP_X 2 0x4 0 2 0 0x0\n";
  // The caller supplies both arrays, each with room for kSwitchPairs numbers.
  auto frames = std::make_unique<int[]>(kSwitchPairs);
  auto cages = std::make_unique<int[]>(kSwitchPairs);
  // The second argument is the network to keep, compared with the sixth token of a row; the row
  // for 5:4 has 1 there and is left out.
  switchListOf(listing, 0, frames.get(), cages.get());
  std::vector<std::pair<int, int>> got;
  for (int i = 0; i < 12; ++i) got.emplace_back(frames[i], cages[i]);
  // A repeated board uses up a slot and leaves it as zeros, so chips 1 to 7 of 5:2 fill slots 1 to
  // 7 and 5:3 lands in slot 8. Rows that were rejected take no slot. A reader of the list must
  // therefore skip zero pairs and not stop at the first.
  std::vector<std::pair<int, int>> want = {{5, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
                                           {5, 3}, {7, 1}, {0, 0}, {0, 0}};
  EXPECT_EQ(got, want);

  // The tables keep 2048 rows, duplicates counted; later rows are dropped.
  std::string many;
  // Frames run from 1 to 2053, so the last slot has to hold 2048 and the five rows after it must
  // not be written past the arrays.
  for (int i = 0; i < kSwitchPairs + 5; ++i) many += std::to_string(1 + i) + " 1 SW_CHIP 0 0x1 0 1 0 0x0\n";
  switchListOf(many, 0, frames.get(), cages.get());
  EXPECT_EQ(frames[kSwitchPairs - 1], kSwitchPairs);

  // A row longer than the 128-byte buffer is read in pieces.
  std::string longRow = "5 2 SW_CHIP 0 0x1 0 1 0 0x0" + std::string(200, ' ') + "9 9 SW_CHIP 0 0x1 0\n";
  switchListOf(longRow, 0, frames.get(), cages.get());
  EXPECT_EQ(frames[0], 5);
  EXPECT_EQ(frames[1], 9);
}

TEST_F(PelvaneVpd, ModesAnswerAndExit) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
  };
  // Status 2 stands for arguments that do not fit together, 1 for a record or part that was asked
  // for and not found. Status 0 does not promise output: DCA 3 and CEC 9:1 print nothing, and a
  // physical location that cannot be built prints error. Part numbers after -h count from 0 for
  // risers, so 15 is the last one and 16 fails. For adapter 1 of CEC 6:1 two chips lead to the
  // same board, and its line comes twice. The -m value may join model and serial with a star or a
  // blank.
  const Case cases[] = {
      {{"-y"}, 2, ""},
      {{"-y", "switch", "-f", "5", "-c", "2"}, 0, "5 2 ZX00-S01*0000502\n"},
      {{"-y", "switchboard", "-f", "5", "-c", "9"}, 1, ""},
      {{"-y", "sw", "-f", "5", "-c", "2"}, 2, ""},
      {{"-x", "1", "-y", "switch", "-f", "5", "-c", "2"}, 0, "0\n5 2 ZX00-S01*0000502\n"},
      {{"-y", "physical", "-f", "5", "-c", "2"}, 0, "U5.5\n"},
      {{"-y", "physical", "-f", "5", "-c", "2", "-i", "0"}, 0, "error\n"},
      {{"-y", "physical", "-f", "5", "-c", "2", "-i", "0", "-d", "0", "-p", "0"}, 0, "U5.5-P1-C9-T1\n"},
      {{"-y", "physical", "-f", "5"}, 2, ""},
      {{"-y", "switch", "-f", "5", "-c", "2", "-r", "riser", "-h", "16"}, 1, ""},
      {{"-y", "switch", "-f", "5", "-c", "2", "-r", "riser", "-h", "15"}, 0,
       "ZX00-S01*0000502 55P1000 YL10SN000001 WK60\n"},
      {{"-y", "switch", "-f", "5", "-c", "2", "-r", "dca", "-h", "2"}, 0,
       "ZX00-S01*0000502 44P2000 YL10SN000001 WK31\n"},
      {{"-y", "switch", "-f", "5", "-c", "2", "-r", "dca", "-h", "3"}, 0, ""},
      {{"-y", "switch", "-f", "5", "-c", "2", "-r", "planar"}, 0, "ZX00-S01*0000502 44P1234 YL10SN000001 WK30\n"},
      {{"-y", "switch", "-f", "5", "-c", "2", "-r", "planar", "-h", "1"}, 2, ""},
      {{"-y", "switch", "-f", "6", "-c", "1", "-r", "adapter", "-h", "1"}, 0,
       "5 2 ZX00-S01*0000502\n5 2 ZX00-S01*0000502\n"},
      {{"-y", "switch", "-f", "6", "-c", "1", "-r", "adapter", "-h", "2"}, 1, ""},  // its neighbour 5:9 is missing
      {{"-y", "bpa", "-f", "5", "-c", "255", "-a", "1", "-r", "ibf", "-h", "0"}, 0, ""},
      {{"-y", "bpa", "-f", "5", "-c", "255", "-a", "2", "-r", "bpd", "-h", "2"}, 0,
       "ZX00-A04*ABC1234 11P5000 YL10SN000001 WK42\n"},
      {{"-y", "bpa", "-f", "5", "-c", "255", "-a", "2", "-r", "bpd", "-h", "3"}, 1, ""},
      {{"-y", "bpa", "-f", "5", "-c", "255", "-a", "1", "-r", "bpc"}, 0,
       "ZX00-A04*ABC1234 11P3000 YL10SN000001 WK41\n"},
      {{"-y", "bpa", "-f", "5", "-c", "255", "-a", "1", "-r", "epo_sw"}, 0, ""},
      {{"-y", "cec", "-f", "6", "-c", "1", "-r", "adapter", "-h", "5"}, 1, ""},  // the third of half 1: none
      {{"-y", "cec", "-f", "6", "-c", "1", "-r", "adapter", "-h", "1"}, 0,
       "WXYZ-123*SER0001 12R3456 YL10SN000001 28E7\n"},
      {{"-y", "cec", "-f", "6", "-c", "1", "-r", "adapter", "-h", "8"}, 1, ""},
      {{"-y", "cec", "-f", "6", "-c", "1"}, 0, "6 1 WXYZ-123*SER0001\n"},
      {{"-y", "cec", "-f", "9", "-c", "1"}, 0, ""},
      {{"-y", "bpa", "-f", "7", "-c", "255"}, 0, "7 255 ZX00-A05*DEF5678\n"},
      {{"-y", "switch", "-f", "5"}, 0, "5 2 ZX00-S01*0000502\n5 3 ZX00-S01*0000503\n"},
      {{"-y", "switch", "-f", "6"}, 1, ""},
      {{"-y", "bpa", "-m", "ZX00-A05*DEF5678"}, 0, "7 255 ZX00-A05*DEF5678\n"},
      {{"-y", "switch", "-m", "ZX00-S01 0000503"}, 0, "5 3 ZX00-S01*0000503\n"},
      {{"-y", "bpa", "-m", "ZX00-A0"}, 1, ""},  // under nine characters: no serial, no record
      {{"-y", "cec", "-t", "2000000000"}, 0, "NoChange\n"},
      {{"-y", "bpa", "-t", "0"}, 2, ""},
      {{"-y", "bpa", "-n", "0"}, 4, ""},  // no quorrin below the root
  };
  for (const Case& c : cases) {
    // Each case gets a new Pelvane inside run(), so a status left in prc cannot reach the next
    // one.
    Run r = run(c.args);
    // The joined arguments are there to name the failing case in the message.
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, c.status) << line;
    EXPECT_EQ(r.out, c.out) << line;
  }
  // The CEC VPD changed since time 1: the file's time, then each CEC once.
  Run r = run({"-y", "cec", "-t", "1"});
  EXPECT_EQ(r.status, 0);
  // The first line is the time of a file written during this test, so just its form can be
  // checked. CEC 6:1 has three adapter records and still gets one line. The expression must match
  // the whole output, and the stars are escaped because they are literal.
  EXPECT_THAT(r.out, ::testing::MatchesRegex("[0-9]+\n6 1 WXYZ-123\\*SER0001\n7 1 QQQQ-999\\*SER0007\n"));
}

TEST(PelvaneNoDatabase, ExitsThreeAndPrintsNothing) {
  // This root stays empty, with no VPD files written below it, and that is what leads to exit code
  // 3.
  orvtest::TempRoot root;
  ::setenv("QEL_ROOT", root.dir().c_str(), 1);
  std::ostringstream out;
  Pelvane p(out);
  std::vector<std::string> args = {"pelvane", "-y", "switch", "-f", "5", "-c", "2"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // If no PelvaneExit is thrown the status stays -1 and the test fails, so the exit has to come
  // from the exception and not from prc.
  int status = -1;
  try {
    p.parse(static_cast<int>(args.size()), argv.data());
    p.processFlags();
  } catch (const PelvaneExit& e) {
    status = e.code;
  }
  ::unsetenv("QEL_ROOT");
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
