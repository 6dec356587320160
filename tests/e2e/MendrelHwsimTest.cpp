// mendrel as a whole process against hwsim: the frame list (two-port,
// one-port, boot-mode and PMU frames), the FRU list with expected levels,
// level queries, a DCF file shown, a whole-frame install in its order into hwsim's FEPROMs
// with the last-installed record, and the installs that stop: one BPA, an
// unknown MTMS, a peer BPR not redundant, a failing DCA that skips its type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
using ::testing::MatchesRegex;
using ::testing::Not;

const char* const kCluster =
    "frame 2 bpa 0x102 0x103 level 0x3118\n"
    "fru 2 255 0x80 type 0xf6 level 0x3118\n"
    "fru 2 255 0x88 type 0xfd level 0x2001\n"
    "fru 2 255 0x89 type 0xfd level 0x2001\n"
    "fru 2 255 0x8f type 0x53 level 0x0500\n"
    "fru 2 3 0x90 type 0x46 level 0xe423\n"
    "fru 2 3 0x91 type 0x46 level 0xe423\n"
    "fru 2 3 0x98 type 0x52 level 0x0101\n"
    "fru 2 3 0x99 type 0x52 level 0x0101\n"
    "frame 5 bpa 0x105 level 0x3118\n"
    "fru 5 255 0x80 type 0xf6 level 0x3118\n"
    "frame 6 bpa 0x106 level 0x3000 bootmode\n"
    "fru 6 255 0x80 type 0xf6 level 0x3000\n"
    "frame 7 bpa 0x107 level 0x3118 pmu\n"
    "fru 7 255 0x80 type 0xf6 level 0x3118\n"
    "frame 8 bpa 0x108 level 0x3118 mtms \"               \"\n"
    "fru 8 255 0x80 type 0xf6 level 0x3118\n"
    "frame 9 bpa 0x109 level 0x3118\n"
    "fru 9 255 0x01 eeprom 5a5801ff30302d41303430303030303039\n"
    "fru 9 255 0x80 type 0xf6 level 0x3118\n";

struct Outcome {
  int status = -1;
  std::string out;
};

class Mendrel : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/m.cluster", kCluster);
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/m.cluster"), std::vector<std::string>{},
                                                 std::map<std::string, std::string>{{"QEL_TIME_SCALE", "100"}});
    orvtest::ImageSpec bpc, bpr, mda, dca;
    bpc.level = 0x3119;
    bpc.bigEndian = true;
    bpr.level = 0x2002;
    mda.level = 0x0501;
    dca.level = 0xe523;
    dca.dspLevel = 0x0102;
    orvtest::writeDcfFile(root, "bpc.img", orvtest::packetImage(bpc));
    orvtest::writeDcfFile(root, "bpr.img", orvtest::packetImage(bpr));
    orvtest::writeDcfFile(root, "mdabr.img", orvtest::packetImage(mda));
    orvtest::writeDcfFile(root, "dcaf.img", orvtest::packetImage(dca));
    const std::string dcaRecord = orvtest::dcfRecord(0x46, "dcaf.img", 0xe523, 2);
    orvtest::writeDcfFile(root, "dcf.3119",
                          orvtest::dcfFile(0x3119, {orvtest::dcfRecord(0xf6, "bpc.img", 0x3119, 1),
                                                    orvtest::dcfRecord(0xfd, "bpr.img", 0x2002, 1),
                                                    orvtest::dcfRecord(0x53, "mdabr.img", 0x0501, 2), dcaRecord}));
    orvtest::writeDcfFile(root, "dcf.0046", orvtest::dcfFile(0x46, {dcaRecord}));
  }

  Outcome mendrel(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(180)) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), orvtest::binPath("mendrel"));
    Child c(argv, {{"QEL_ROOT", root.dir()},
                   {"QEL_HWSERVER_PORT", std::to_string(hw->port())},
                   {"QEL_TRACE_PORT", std::to_string(orvtest::freePort())},
                   {"QEL_TIME_SCALE", "100"}});
    Outcome o;
    auto st = c.wait(limit);
    o.status = st ? *st : -1;
    o.out = c.out();
    return o;
  }
  std::string lastInstalled() const {
    return orvtest::readFile(root.path("/var/qel/correctiveservice/frame/last_installed"));
  }
  // The FRU port addresses in the order their first image data reached
  // the sector buffer.
  std::vector<unsigned> downloadOrder() {
    std::vector<unsigned> out;
    for (const auto& f : hw->control().record()) {
      auto p = f.payload();
      if (p.size() >= 6 && p[0] == 0x78 && (p[3] & 0x0F) == 0x04 && p[4] == 0x10 && p[5] == 0x00 &&
          std::find(out.begin(), out.end(), p[2]) == out.end())
        out.push_back(p[2]);
    }
    return out;
  }
  bool anyDownload() { return !downloadOrder().empty(); }

  TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
};

// Typed as a shell would: the usage texts, the wrong option, the statuses.
TEST_F(Mendrel, CommandLineAsAProcess) {
  Outcome o = mendrel({});
  EXPECT_EQ(o.status, 0);
  EXPECT_THAT(o.out, ::testing::StartsWith("Usage: mendrel <option> [ <parameters> ]\n"));
  EXPECT_EQ(mendrel({"help", "all"}).out, o.out);
  o = mendrel({"help", "querylevel"});
  EXPECT_EQ(o.out, "Usage: mendrel querylevel -m <frame MTMS>\n\t\tquery requested frame for its ucode level. Return "
                   "error message on failure.\n");
  o = mendrel({"installframe", "2533"});
  EXPECT_EQ(o.status, 255);
  EXPECT_THAT(o.out, ::testing::StartsWith("Usage: mendrel installframe"));
  o = mendrel({"displaylastinstall"});
  EXPECT_EQ(o.status, 255);
  EXPECT_EQ(o.out, "Wrong option: " + orvtest::binPath("mendrel") + ", displaylastinstall\n");
  o = mendrel({"installfru", "2533", "46"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Non-Documented option for 10/02.\n1321\n");
}

// The service command that shows a DCF file: its version, FRU count and
// each record; a file that is not there answers the reader's code.
TEST_F(Mendrel, DisplaysADcfFile) {
  Outcome o = mendrel({"displaydcf", orvtest::dcfDir(root) + "dcf.0046"});
  EXPECT_EQ(o.status, 0);
  EXPECT_THAT(o.out, ::testing::StartsWith("Non-Documented option for 10/02.\nDcf Version: 46 (FRU number=1)\n1.\n"
                                           "Type=46, Ucode file=dcaf.img, Ucode level=e523, feprom type=2, "
                                           "sector buffer address=1000, feprom pgm reg=204,"));
  o = mendrel({"displaydcf", orvtest::dcfDir(root) + "dcf.3119"});
  EXPECT_THAT(o.out, HasSubstr("Dcf Version: 3119 (FRU number=4)\n"));
  EXPECT_THAT(o.out, HasSubstr("\n4.\nType="));
  for (const std::string& missing : {std::string("default"), root.path("/no.dcf")}) {
    o = mendrel({"displaydcf", missing});
    EXPECT_EQ(o.status, 0) << missing;
    EXPECT_EQ(o.out, "Non-Documented option for 10/02.\n1301\n") << missing;
  }
  o = mendrel({"displaydcf"});
  EXPECT_EQ(o.status, 255);
  EXPECT_THAT(o.out, ::testing::StartsWith("Usage: mendrel displaydcf ( <install-version(hex)> | default )"));
  EXPECT_TRUE(hw->control().record().empty()) << "nothing of it needs the hardware";
}

TEST_F(Mendrel, ListsFramesAndFrus) {
  Outcome o = mendrel({"listframes"});
  EXPECT_EQ(o.status, 0);
  // The PMU frame is left out; the boot-mode BPC listed through its
  // register path; a blank MTMS as a dash, unprintable bytes in hex.
  EXPECT_EQ(o.out,
            "Frame-MTMS Frame-ID Installed-Version Status Port-Numbers\n"
            "-               8 3118 3 108\n"
            "ZX00-A040000002 2 3118 3 102,103\n"
            "ZX00-A040000005 5 3118 3 105\n"
            "ZX00-A040000006 65535 ffffffff 5 106\n"
            "ZX1ff00-A0400000 9 3118 3 109\n");
  o = mendrel({"listfrus", "-p", "102", "-e", "3119"});
  EXPECT_THAT(o.out, HasSubstr("Non-Documented option for 10/02.\n"
                               "Fru_Id Fru_Type Fru_Cage Fru_Bpa_Addr Fru_Ucode_Level Expected_Ucode_Level\n"
                               "90 46 3 90 e423 e523\n"));
  EXPECT_THAT(o.out, HasSubstr("98 52 3 98 101 0\n"));
  EXPECT_THAT(o.out, HasSubstr("80 f6 ff 0 3118 3119\n"));
  o = mendrel({"listfrus", "-m", "ZX00-A040000005"});
  EXPECT_THAT(o.out, HasSubstr("Frame ZX00-A040000005 Ucode-level 0x3118 Status 3\n"
                               "Fru_Id Fru_Type Fru_Cage Fru_Bpa_Addr Fru_Ucode_Level Expected_Ucode_Level\n"
                               "80 f6 ff 0 3118 ffffffff\n"));
  // No BPA known: nothing at all.
  for (unsigned p : {0x102u, 0x103u, 0x105u, 0x106u, 0x107u, 0x108u, 0x109u}) hw->control().setPort(p, false);
  o = mendrel({"listframes"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
}

// The boot-mode BPC's MTMS read whose trigger keeps answering with bit 0x40
// set (the boot-mode status itself, busy, 0x4a, 0xc4, a refusal by the
// server) is given up after its bounded retries: the frame is left out and
// the listing ends.
TEST_F(Mendrel, ABootModeReadThatStaysBusyIsGivenUp) {
  for (const char* answer : {"status 100000 value=0x53", "busy 100000", "status 100000 value=0x4a",
                             "status 100000 value=0xc4", "error 100000 value=0x40"}) {
    SCOPED_TRACE(answer);
    hw->control().clearFaults();
    // The MTMS query and the first two register commands pass; the
    // trigger read and everything after it get the answer.
    hw->control().fault(std::string(answer) + " vport=0x106 after=3");
    Outcome o = mendrel({"listframes"}, std::chrono::seconds(60));
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.out, HasSubstr("ZX00-A040000005 5 3118 3 105\n"));
    EXPECT_THAT(o.out, Not(HasSubstr(" 106\n")));
  }
}

// A description file that is no regular file is the file's error, as one
// that is not there: the listing is the same.
TEST_F(Mendrel, ADcfThatIsAFifoOrEndlessDoesNotStopTheListing) {
  Outcome good = mendrel({"listframes"});
  for (const char* kind : {"fifo", "zero"}) {
    SCOPED_TRACE(kind);
    const std::string p = orvtest::dcfDir(root) + "dcf.3118";
    std::filesystem::remove_all(p);
    if (std::string(kind) == "fifo") ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
    else ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0);
    Outcome o = mendrel({"listframes"}, std::chrono::seconds(60));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, good.out);
  }
}

// The frame status by the DCF of the installed level, a higher DCF and
// minlic mode (set on a BPC by hand).
TEST_F(Mendrel, FrameStatusFollowsTheDcfsAndMinlic) {
  auto status = [&] {
    std::string out = mendrel({"listframes"}).out;
    std::size_t at = out.find("ZX00-A040000002 2 3118 ");
    return at == std::string::npos ? -1 : out[at + 23] - '0';
  };
  EXPECT_EQ(status(), 3);  // no dcf.3118
  orvtest::writeDcfFile(root, "dcf.3118", orvtest::dcfFile(0x3118, {orvtest::dcfRecord(0xfd, "bpr.img", 0x2002, 1)}));
  EXPECT_EQ(status(), 1);  // a BPR differs from dcf.3118
  orvtest::writeDcfFile(root, "dcf.3118", orvtest::dcfFile(0x3118, {orvtest::dcfRecord(0xf6, "bpc.img", 0x3118, 1)}));
  EXPECT_EQ(status(), 2);  // all match, dcf.3119 is higher
  hw->control().command("minlic 2 0x102 on");
  EXPECT_EQ(status(), 6);
  ::unlink(orvtest::dcfDir(root).append("dcf.3119").c_str());
  EXPECT_EQ(status(), 4);  // 4 also in minlic mode
  orvtest::writeDcfFile(root, "dcf.3118", orvtest::dcfFile(0x3118, {orvtest::dcfRecord(0xfd, "bpr.img", 0x2002, 1)}));
  EXPECT_EQ(status(), 5);
  ::unlink(orvtest::dcfDir(root).append("dcf.3118").c_str());
  EXPECT_EQ(status(), 7);
}

TEST_F(Mendrel, InstallsAFrameInOrderAndRecordsIt) {
  hw->control().clearRecord();
  Outcome o = mendrel({"installframe", "3119", "-m", "ZX00-A040000002"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "0 0 0 0 0 0\n");
  // The BPC, the BPRs, the MDA-BR, then the cage cards.
  EXPECT_EQ(downloadOrder(), (std::vector<unsigned>{0x00, 0x88, 0x89, 0x8f, 0x90, 0x91}));
  EXPECT_EQ(hw->control().command("minlic 2"), (std::vector<std::string>{"minlic 0x102 0", "minlic 0x103 0"}));
  EXPECT_EQ(mendrel({"querylevel", "-m", "ZX00-A040000002"}).out, "0x3119\n");
  EXPECT_THAT(lastInstalled(), MatchesRegex("Version Last-Installed Return-Information\n3119 [0-9/:-]+ 0 0 0 0 0 0\n"));
  EXPECT_THAT(mendrel({"listframes"}).out, HasSubstr("ZX00-A040000002 2 3119 4 102,103\n"));
}

TEST_F(Mendrel, InstallsThatStop) {
  Outcome o = mendrel({"installframe", "3119", "-m", "ZX00-A040000005"});
  EXPECT_EQ(o.out, "1321 0 0 ff:f6 0 0\n");
  o = mendrel({"installframe", "3119", "-m", "ZX00-A04XXXXXXX"});
  EXPECT_EQ(o.out, "1307 0 0 0 0 0\n");
  EXPECT_EQ(mendrel({"querylevel", "-m", "ZX00-A04XXXXXXX"}).out, "0xffffffff\n");
  // Only the one-BPA answer is recorded; the unknown MTMS touches nothing.
  EXPECT_EQ(orvtest::countOf(lastInstalled(), "\n"), 2);
  hw->control().clearRecord();
  o = mendrel({"installframe", "3119", "-m", "ZX00-A040000005"});
  EXPECT_FALSE(anyDownload());

  // A peer BPR not redundant: nothing downloaded, minlic off on both BPCs.
  hw->control().command("fru 2 255 137 redundant off");
  hw->control().clearRecord();
  o = mendrel({"installframe", "3119", "-m", "ZX00-A040000002"});
  EXPECT_EQ(o.out, "1322 0 0 ff:f6:102 0 0\n");
  EXPECT_FALSE(anyDownload());
  EXPECT_EQ(hw->control().command("minlic 2"), (std::vector<std::string>{"minlic 0x102 0", "minlic 0x103 0"}));
}

TEST_F(Mendrel, AFailingDcaSkipsItsTypeInTheCage) {
  hw->control().command("fru 2 3 144 stuck 0x204");
  Outcome o = mendrel({"installframe", "46", "-m", "ZX00-A040000002"});
  EXPECT_EQ(o.out, "1334 0 3:46 0 3:46 0\n");
  EXPECT_EQ(downloadOrder(), (std::vector<unsigned>{0x90}));
}

}  // namespace
