// dunmarl as a whole process against hwsim: its command line, the port,
// FRU and version listings, the install check and the install into hwsim's
// FEPROMs (minlic on and off around it), a BPC in boot mode reloaded before
// its frame, and the failures of a download and of the check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HwsimControl.h"
#include "TestSupport.h"
#include "UcodeFixtures.h"

namespace {

using orvtest::Child;
using orvtest::TempRoot;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Frame 2: two BPA ports; the BPC, two BPRs, two DCA-Fs with their MDAs in
// cage 3. Frame 6: a BPC in boot mode whose MTMS field is blank, two DCA-Fs.
const char* const kCluster =
    "frame 2 bpa 0x102 0x103 level 0x3118\n"
    "fru 2 255 0x80 type 0xf6 level 0x3118\n"
    "fru 2 255 0x88 type 0xfd level 0x2001\n"
    "fru 2 255 0x89 type 0xfd level 0x2001\n"
    "fru 2 3 0x90 type 0x46 level 0xe423\n"
    "fru 2 3 0x91 type 0x46 level 0xe423\n"
    "fru 2 3 0x98 type 0x52 level 0x0101\n"
    "fru 2 3 0x99 type 0x52 level 0x0101\n"
    "frame 6 bpa 0x106 level 0x3000 bootmode\n"
    "fru 6 255 0x80 type 0xf6 level 0x3000\n"
    "fru 6 1 0x90 type 0x46 level 0xe423\n"
    "fru 6 1 0x91 type 0x46 level 0xe423\n"
    "fru 6 1 0x98 type 0x52 level 0x0101\n"
    "fru 6 1 0x99 type 0x52 level 0x0101\n";

// Each test gets its own temporary root, its own hwsim and freshly written images and DCF files,
// so an install or a fault in one test can't reach the next. dunmarl() runs the program against
// that hwsim and hands back what it printed, while fru() asks hwsim directly, so a result can be
// checked apart from what dunmarl claims.
class Dunmarl : public ::testing::Test {
 protected:
  // The order matters: the cluster file must exist before hwsim is started with its path, and the
  // levels must be set before packetImage() builds the images from the specs.
  void SetUp() override {
    root.write("/d.cluster", kCluster);
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/d.cluster"), std::vector<std::string>{},
                                                 std::map<std::string, std::string>{{"QEL_TIME_SCALE", "100"}});
    // The cluster text can't express the blank MTMS field of frame 6, so it is set by command once
    // hwsim runs; the listing test depends on it.
    hw->control().command("mtmsblank 6 on");
    // Both levels lie above those in the cluster (0xe523 over 0xe423, 0x3119 over 0x3118 and
    // 0x3000), so an install is needed. The records of dcf.2533 below repeat these numbers and
    // must change with them.
    dca.level = 0xe523;
    bpc.level = 0x3119;
    bpc.bigEndian = true;
    orvtest::writeDcfFile(root, "dcaf.img", orvtest::packetImage(dca));
    orvtest::writeDcfFile(root, "bpc.img", orvtest::packetImage(bpc));
    // Only types 0x46 and 0xf6 have a record here. A whole-frame install therefore leaves the 0x52
    // and 0xfd FRUs out of its count.
    orvtest::writeDcfFile(root, "dcf.2533",
                          orvtest::dcfFile(0x2533, {orvtest::dcfRecord(0x46, "dcaf.img", 0xe523, 2),
                                                    orvtest::dcfRecord(0xf6, "bpc.img", 0x3119, 1)}));
    // The name says 2535 but the content says 0x2536: -lv still lists it, while a check against it
    // must report the version mismatch.
    orvtest::writeDcfFile(root, "dcf.2535", orvtest::dcfFile(0x2536, {}));
  }

  // Runs dunmarl to its end and returns its standard output; standard error shows up only in the
  // failure message. Exit status 0 is expected of every run, including usage errors and failed
  // installs, so those are told apart by their text alone. A run that outlasts the limit fails the
  // same expectation.
  std::string dunmarl(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), orvtest::binPath("dunmarl"));
    Child c(argv, {{"QEL_ROOT", root.dir()},
                   {"QEL_HWSERVER_PORT", std::to_string(hw->port())},
                   {"QEL_TRACE_PORT", std::to_string(orvtest::freePort())},
                   {"QEL_TIME_SCALE", "100"}});
    auto st = c.wait(limit);
    EXPECT_EQ(st, std::optional<int>(0)) << c.out() << c.err();
    return c.out();
  }
  // Turns the first line of hwsim's answer, read as alternating keys and values, into a map. The
  // numbers go out in decimal. A key hwsim didn't send reads as an empty string through
  // operator[], so the comparison fails instead of the test crashing.
  std::map<std::string, std::string> fru(unsigned frame, unsigned cage, unsigned id) {
    auto l = hw->control().command("fru " + std::to_string(frame) + " " + std::to_string(cage) + " " +
                                   std::to_string(id));
    std::map<std::string, std::string> out;
    std::istringstream in(l.at(0));
    for (std::string k, v; in >> k >> v;) out[k] = v;
    return out;
  }
  // Lower case and without leading zeros, because the result is compared as text with hwsim's
  // values.
  static std::string hex(std::uint32_t v) {
    std::ostringstream o;
    o << "0x" << std::hex << v;
    return o.str();
  }

  // Declared before hw so that it is destroyed after it: the hwsim handle goes first, then the
  // directory it was started in.
  TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  // Kept as members so that the tests compute the expected checksums from the same specs the image
  // files were built from.
  orvtest::ImageSpec dca, bpc;
};

TEST_F(Dunmarl, CommandLine) {
  EXPECT_THAT(dunmarl({}), StartsWith("Usage: dunmarl --h | --i | -lp"));
  std::string o = dunmarl({"-v"});
  EXPECT_THAT(o, StartsWith("Missing argument.\nUsage: dunmarl"));
  // -a asks for the whole frame while -t picks one type, so the two can't be combined.
  o = dunmarl({"-d", "-v", "2533", "-a", "-t", "46", "-p", "102"});
  EXPECT_THAT(o, StartsWith("Conflicting parameters. Giveup.\nUsage: dunmarl"));
  EXPECT_THAT(dunmarl({"-x", "1"}), StartsWith("Unknown argument: -x.\nUsage:"));
  // Version and port are given, but neither a type nor -a says what to check.
  EXPECT_THAT(dunmarl({"-ld", "-v", "2533", "-p", "102"}), StartsWith("Missing argument.\n"));
  EXPECT_THAT(dunmarl({"-lf"}), StartsWith("Missing port argument.\n"));
  o = dunmarl({"--h"});
  EXPECT_THAT(o, HasSubstr("Commands:\n\t--h:\thelp. \n\t--i:\tinstall instructions. \n\t-lp:\t"));
  EXPECT_THAT(o, HasSubstr("\t<fru-id>:\t(hex) Which FRU in the frame to install.\n"));
  EXPECT_THAT(o, HasSubstr("\t\t\tExamples: BPA is in cage=0xff\n"));
  EXPECT_THAT(dunmarl({"--i"}), StartsWith("For usage: \n\tdunmarl --h\nFor install instructions: \n"));
}

TEST_F(Dunmarl, Listings) {
  // The boot-mode BPC's MTMS through the register path, from the old
  // location since its field is blank.
  std::string o = dunmarl({"-lp"});
  EXPECT_THAT(o, HasSubstr("\n found 3 BPCs (on 2 frames) 0x:\t102 (frame: id=2, mtms=ZX00-A040000002), "
                           "103 (frame: id=2, mtms=ZX00-A040000002), 106 (frame: id=ffffffff, mtms=ZX00-A040000006)\n"))
      << o;
  o = dunmarl({"-lf", "-p", "102"});
  // Frame 2 has seven fru lines in the cluster, and the running number follows their order: 0x80
  // is 0, then 0x88 and 0x89, so 0x90 is 3.
  EXPECT_THAT(o, HasSubstr("\n found 7 FRUs:\n\tid\ttype\tcage\tucode\n"));
  EXPECT_THAT(o, HasSubstr("0. id: 0x80\ttype: 0xf6\tcage: 0xff\tucode: 0x3118\n"));
  EXPECT_THAT(o, HasSubstr("3. id: 0x90\ttype: 0x46\tcage: 0x3\tucode: 0xe423\n"));
  o = dunmarl({"-lv"});
  EXPECT_EQ(o, "Found Version: 2533.\nFound Version: 2535.\n");
}

// The boot-mode MTMS read whose trigger keeps answering with bit 0x40 set
// is given up after its bounded retries: the port is listed with the dash.
TEST_F(Dunmarl, ABootModeReadThatStaysBusyIsGivenUp) {
  // The values 0x53 (0101 0011) and 0xc4 (1100 0100) both contain bit 0x40 among other bits. The
  // count of 100000 is there to outlast the retries, so the read can't succeed late.
  for (const char* answer : {"status 100000 value=0x53", "busy 100000", "status 100000 value=0xc4",
                             "error 100000 value=0x40"}) {
    SCOPED_TRACE(answer);
    // The previous answer's fault still has most of its count left and would otherwise act on this
    // run too.
    hw->control().clearFaults();
    // The frame number, the VPD MTMS (boot mode) and the first two
    // register commands pass; the trigger read and all after it don't.
    hw->control().fault(std::string(answer) + " vport=0x106 after=4");
    // The shorter limit turns endless retrying into a failed exit status check.
    EXPECT_THAT(dunmarl({"-lp"}, std::chrono::seconds(60)),
                HasSubstr("106 (frame: id=ffffffff, mtms=-               )\n"));
  }
}

// Without its directory (missing, or a file in its place) -lv says so.
TEST_F(Dunmarl, VersionsWithoutTheDirectory) {
  const std::string dir = root.path("/var/qel/correctiveservice/frame");
  const std::string text = "No dcf files found in directory: /var/qel/correctiveservice/frame. Try install Hardware rpm.\n";
  // Takes away the DCF files that SetUp wrote as well.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(dunmarl({"-lv"}), text);
  root.write("/var/qel/correctiveservice/frame", "not a directory");
  EXPECT_EQ(dunmarl({"-lv"}), text);
  // The plain file has to go first, since a directory can't be created where it stands.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  EXPECT_EQ(dunmarl({"-lv"}), "No versions available on your ZOV. Install desired dravick*.rpm, and try again.\n");
}

TEST_F(Dunmarl, CheckThenInstallTheDcas) {
  std::string o = dunmarl({"-ld", "-v", "2533", "-t", "46", "-p", "102"});
  EXPECT_EQ(orvtest::countOf(o, " ---> ucode level: current=0xe423, requested=0xe523--------> needs-install=1"), 2);
  EXPECT_THAT(o, HasSubstr(" From 2 frus found in frame vp=102(with requested id/type/cage): 2 were found in DCF and "
                           "are in need of update.\n"));
  EXPECT_THAT(o, HasSubstr("\n Proceed to install Fru.\n"));

  // Drops the frames of the check, so the minlic frames collected below come from the install
  // alone.
  hw->control().clearRecord();
  o = dunmarl({"-d", "-v", "2533", "-t", "46", "-p", "102"});
  // An id or cage that was not given is printed as 0xffffffff.
  EXPECT_THAT(o, StartsWith("Install requeset of dcf-version=0x2533,  on fru-type=0x46, fru-id=0xffffffff, "
                            "fru-cage=0xffffffff, virtual-port=102, all-frame=0\n"));
  EXPECT_THAT(o, HasSubstr(" 2 Fru(s) installed successfully.\n")) << o;
  for (unsigned id : {0x90u, 0x91u}) {
    auto s = fru(2, 3, id);
    EXPECT_EQ(s["checksum"], hex(orvtest::imageChecksum(dca)));
    EXPECT_EQ(s["level"], "0xe523");
  }
  // Minlic set before the first FRU and cleared after the last.
  std::vector<std::vector<std::uint8_t>> minlic;
  for (const auto& f : hw->control().record())
    if (f.payload().size() >= 2 && f.payload()[0] == 0x12) minlic.push_back(f.payload());
  // One pair for the whole run, not one for each of the two FRUs: the last byte is 1 to set and 0
  // to clear.
  EXPECT_EQ(minlic, (std::vector<std::vector<std::uint8_t>>{{0x12, 0, 1}, {0x12, 0, 0}}));
  EXPECT_EQ(hw->control().command("minlic 2")[0], "minlic 0x102 0");
  o = dunmarl({"-lf", "-p", "102"});
  EXPECT_THAT(o, HasSubstr("3. id: 0x90\ttype: 0x46\tcage: 0x3\tucode: 0xe523\n"));
  // The same check as at the start now finds current and requested level equal.
  o = dunmarl({"-ld", "-v", "2533", "-t", "46", "-p", "102"});
  EXPECT_THAT(o, HasSubstr("\n Not an error. Install not needed, requested level already installed on requested FRU.\n"));
}

TEST_F(Dunmarl, BootModeBpcIsRecoveredAndTheFrameFollows) {
  // A check only reports that the BPC needs recovering; the reload happens with -d below.
  std::string o = dunmarl({"-ld", "-a", "-v", "2533", "-p", "106"});
  EXPECT_THAT(o, HasSubstr("\n BPC needs recovering. install BPC (-t f6) or all frame (-a).\n"));
  o = dunmarl({"-d", "-a", "-v", "2533", "-p", "106"});
  EXPECT_THAT(o, HasSubstr("\n Continue to recover BPC.\n"));
  EXPECT_THAT(o, HasSubstr("installFru: About to install type: 0xf6 id: 0x80 cage: 0xff loop=0\n"));
  EXPECT_EQ(fru(6, 255, 0x80)["level"], "0x3119");
  EXPECT_EQ(fru(6, 255, 0x80)["checksum"], hex(orvtest::imageChecksum(bpc)));
  // Then the rest of the frame.
  EXPECT_EQ(fru(6, 1, 0x90)["level"], "0xe523") << o;
  EXPECT_EQ(fru(6, 1, 0x91)["level"], "0xe523");
  // The two are the DCAs 0x90 and 0x91: the recovered BPC is not in this count, and the 0x52 FRUs
  // have no record in the DCF.
  EXPECT_THAT(o, HasSubstr(" 2 Fru(s) installed successfully.\n"));
}

TEST_F(Dunmarl, FailuresAndTheirMessages) {
  // hwsim takes the id in decimal here: 144 is the 0x90 that dunmarl is given as -i 90.
  hw->control().command("fru 2 3 144 stuck 0x204");
  std::string o = dunmarl({"-d", "-v", "2533", "-t", "46", "-i", "90", "-p", "102"});
  EXPECT_THAT(o, HasSubstr("\n One Fru failed to install. rc=1334.\n"));
  EXPECT_THAT(o, HasSubstr(" Fru: type 0x46, id 0x90, cage 0x3---> install returned 1334\n"));
  // The failed install leaves its mark in hwsim too, not just in dunmarl's text.
  EXPECT_EQ(fru(2, 3, 0x90)["badrom"], "1");
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"-ld", "-v", "2533", "-t", "46", "-p", "999"}, "\n Invalid Vport.\n"},
      {{"-ld", "-v", "2533", "-t", "46", "-p", "106"}, "\n Invalid Vport.\n"},  // boot mode: only the BPC or all
      {{"-ld", "-v", "2533", "-t", "47", "-p", "102"}, "\n Invalid Fru. No such Fru on frame.\n"},
      {{"-ld", "-v", "2540", "-t", "46", "-p", "102"}, "\n dcf.2540 was not found.\n"},
      {{"-ld", "-v", "2535", "-t", "46", "-p", "102"}, "\n Fault in dcf.2535: file version mismatch.\n"},
  };
  // The failure message shows the type and the port by position, so each case needs at least seven
  // arguments in this order.
  for (const auto& [args, text] : cases) EXPECT_THAT(dunmarl(args), HasSubstr(text)) << args[4] << " " << args[6];
}

}  // namespace
