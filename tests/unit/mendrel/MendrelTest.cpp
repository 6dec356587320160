// mendrel's parts that need no hardware: the frame key's equality, the MTMS
// rendering, the info-string entries, the last-installed rewrites and the
// command line's usage answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Dcf.h"
#include "Frame.h"
#include "Mendrel.h"
#include "TestSupport.h"
#include "UCode.h"
#include "UcodeFile.h"
#include "UcodeFixtures.h"

namespace {

using namespace ucode;
using ::testing::MatchesRegex;

// Two comparisons are pinned down here because they differ: equals() serves as a matching rule and
// operator< as an ordering rule. The matching rule isn't transitive: {"", 2} equals
// {"ZX00-A040000002", 2} and would equal any other MTMS with id 2, while two different MTMS never
// match. It therefore can't stand in for the order of a sorted container.
TEST(FrameKey, EqualityIsNotTheMapOrder) {
  struct Case {
    FrameMap a, b;
    bool equal;
  };
  const Case cases[] = {
      {{"ZX00-A040000002", 2}, {"ZX00-A040000002", 9}, true},  // the MTMS decides when both have one
      {{"ZX00-A040000002", 2}, {"ZX00-A040000003", 2}, false},
      {{"", 2}, {"ZX00-A040000002", 2}, true},  // one without MTMS: the ids
      {{"", 2}, {"", 3}, false},
      {{"", 0}, {"", 0}, false},  // no id either: never equal
      {{"ZX00-A040000002", 0}, {"", 0}, false},
  };
  for (const Case& c : cases) {
    // The table lists a pair in one direction, so both directions are checked; the answer must not
    // depend on which side lacks the MTMS.
    EXPECT_EQ(c.a.equals(c.b), c.equal) << c.a.mtms << "/" << c.a.id << " " << c.b.mtms << "/" << c.b.id;
    EXPECT_EQ(c.b.equals(c.a), c.equal);
  }
  // The order compares the MTMS first and uses the id as tie-break: "A" with id 9 sorts before "B"
  // with id 1, though 9 is greater than 1.
  EXPECT_TRUE((FrameMap{"A", 9}) < (FrameMap{"B", 1}));
  EXPECT_TRUE((FrameMap{"A", 1}) < (FrameMap{"A", 2}));
}

TEST(MtmsRendering, PrintableAsIsOthersAsHex) {
  // The array holds 16 bytes with its closing NUL; the length 15 passed below leaves the NUL out
  // of the rendering.
  const unsigned char text[] = "ZX00-A040000002";
  EXPECT_EQ(renderMtms(text, 15), "ZX00-A040000002");
  // Hex digits are written without padding, so the result can be shorter or longer than two
  // characters a byte: 0x00 gives "0", 0x1F gives "1f", 0xAB gives "ab" and 0x7F gives "7f". The
  // nine blanks count as printable and stay, which yields "ZX" + "0" + "1f" + "ab" + nine blanks +
  // "7f".
  const unsigned char odd[15] = {'Z', 'X', 0x00, 0x1F, 0xAB, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0x7F};
  EXPECT_EQ(renderMtms(odd, 15), "ZX01fab         7f");
  const unsigned char blank[15] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  EXPECT_EQ(renderMtms(blank, 15), std::string(15, ' '));
  // Both halves are hexadecimal without leading zeros, so 2 becomes "2" and not "02".
  EXPECT_EQ(fruEntry(0xFF, 0xF6), "ff:f6");
  EXPECT_EQ(fruEntry(2, 0x46), "2:46");
}

// Runs the code under test against a temporary directory tree. QEL_ROOT must be set before the
// first call that resolves a path, and the record is read from disk again at each record() call,
// so a test sees what was really written.
class LastInstalled : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QEL_ROOT", root.dir().c_str(), 1);
    ::setenv("QEL_TRACE_PORT", std::to_string(orvtest::freePort()).c_str(), 1);
  }
  // The root member is destroyed after TearDown, so the variable is gone before the directory it
  // names.
  void TearDown() override { ::unsetenv("QEL_ROOT"); }
  std::string record() const { return orvtest::readFile(root.path(kPath)); }
  static constexpr const char* kPath = "/var/qel/correctiveservice/frame/last_installed";
  orvtest::TempRoot root;
};

TEST_F(LastInstalled, RewritesKeepOthersAndPutTheNewEntryLast) {
  // The time of the call can't be known in advance, so the stamp is matched by its shape, as in
  // 03/05/2003-09:07:01.
  const std::string stamp = "[0-9]{2}/[0-9]{2}/[0-9]{4}-[0-9]{2}:[0-9]{2}:[0-9]{2}";
  // A missing file: the header and the one entry.
  UCode::modifyLastInstallDate(0x2a, "0 0 0 0 0 0");
  EXPECT_THAT(record(), MatchesRegex("Version Last-Installed Return-Information\n2a " + stamp + " 0 0 0 0 0 0\n"));

  // A record with one line of each sort: entries of other versions, a comment, an entry of the
  // version being rewritten, a blank line, an entry with a five-digit version, free text and a
  // line of over 300 characters. The rewrite drops the comment, the blank line and the old 2a
  // entry, and keeps the others in their order.
  root.write(kPath,
             "Version Last-Installed Return-Information\n"
             "29 03/05/2003-09:07:01 0 0 0 0 0 0\n"
             "# a comment\n"
             "2a 03/05/2003-09:08:01 1321 0 0 ff:f6 0 0\n"
             "\n"
             "12345 03/05/2003-09:09:01 0 0 0 0 0 0\n"
             "notes kept as they stand\n" +
                 std::string(300, '7') + " a long line\n");
  UCode::modifyLastInstallDate(0x2a, "\"test update file\"");
  const std::string r = record();
  // MatchesRegex must match the whole text, so a leftover 2a entry or a surviving comment line
  // fails the test as surely as a lost line.
  EXPECT_THAT(r, MatchesRegex("Version Last-Installed Return-Information\n"
                              "29 03/05/2003-09:07:01 0 0 0 0 0 0\n"
                              "12345 03/05/2003-09:09:01 0 0 0 0 0 0\n"
                              "notes kept as they stand\n" +
                              std::string(300, '7') + " a long line\n"
                              "2a " + stamp + " \"test update file\"\n"));
  // A version above 0xffff replaces its own entry too.
  UCode::modifyLastInstallDate(0x12345, "x");
  // One hit means the old 12345 line was removed before the new one was added; two would mean the
  // version was compared in a cut-down form.
  EXPECT_EQ(orvtest::countOf(record(), "12345 "), 1);
  EXPECT_THAT(record(), MatchesRegex("(.|\n)*\n12345 " + stamp + " x\n"));
}

// 0 when `f`, run in a child, throws the int `expected` (1 another, 2 none);
// nullopt when it neither throws nor returns within the time.
std::optional<int> refusedInChild(int expected, const std::function<void()>& f) {
  // An exception can't cross from the child process to the test, so it is turned into a small
  // number that the child hands back. The value 2 keeps a normal return apart from a wrong code.
  return orvtest::inChild([&] {
    try {
      f();
    } catch (int code) {
      return code == expected ? 0 : 1;
    }
    return 2;
  });
}

// The data files of the microcode classes as something other than a short
// regular file: each reader refuses it at once, as a file it can't open,
// and the last-installed record is left as it stands.
TEST_F(LastInstalled, SpecialFilesAreTheFilesError) {
  const std::string dir = orvtest::dcfDir(root);
  struct Kind {
    const char* name;
    // The ASSERT in a maker leaves just the lambda, not the test that calls it.
    std::function<void(const std::string&)> make;
  };
  // Each kind defeats a plain open-and-read in its own way: a fifo without a writer blocks the
  // open, /dev/zero has no end, a directory can't be read as a file, and the sparse file claims 64
  // GiB while using almost no disk space.
  const Kind kinds[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"link to /dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
      {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }},
      {"huge sparse file",
       [](const std::string& p) {
         // truncate() works on an existing file, so an empty one is made first.
         std::ofstream(p).close();
         ASSERT_EQ(::truncate(p.c_str(), 64ll << 30), 0);
       }},
  };
  std::filesystem::create_directories(dir);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    for (const char* f : {"dcf.2533", "bpc.img", "last_installed"}) {
      // remove_all copes with what the previous round left, directories included, and removes a
      // symbolic link itself rather than its target.
      std::filesystem::remove_all(dir + f);
      k.make(dir + f);
    }
    // Each reader in a child of its own: one that blocks or reads without
    // end is killed after the time and fails the case.
    EXPECT_EQ(refusedInChild(kDcfNotFound, [] { Dcf d(0x2533); }), std::optional<int>(0));
    // A DCF can be opened by version or by path; both ways must end in the same code.
    EXPECT_EQ(refusedInChild(kDcfNotFound, [&] { Dcf d(dir + "dcf.2533"); }), std::optional<int>(0));
    EXPECT_EQ(refusedInChild(kImageOpenFailed, [&] { UcodeFile u(dir + "bpc.img", 0x3119); }), std::optional<int>(0));
    // lstat looks at the entry itself. With stat the link case would compare /dev/zero with itself
    // and miss a replaced link.
    struct stat before{};
    ASSERT_EQ(::lstat(root.path(kPath).c_str(), &before), 0);
    // The child's 0 shows that the update came back without blocking or throwing; the refusal is
    // silent to the caller.
    EXPECT_EQ(orvtest::inChild([] {
                UCode::modifyLastInstallDate(0x2533, "0 0 0 0 0 0");
                return 0;
              }),
              std::optional<int>(0));
    struct stat after{};
    ASSERT_EQ(::lstat(root.path(kPath).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the record was replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// A token or record line without end is the file's error too.
TEST_F(LastInstalled, EndlessTokensAndLinesAreRefused) {
  orvtest::writeDcfFile(root, "dcf.2533", "dcf 2533 x\n46 " + std::string(100000, 'a') + " e523\n");
  EXPECT_EQ(refusedInChild(kDcfNotFound, [] { Dcf d(0x2533); }), std::optional<int>(0));
  // The long line here has 100000 digits, against 300 in the rewrite test, where the line is kept.
  // The refused update must leave the file byte for byte as it was, without adding the 2a entry.
  const std::string old = "Version Last-Installed Return-Information\n29 " + std::string(100000, '7') + "\n";
  root.write(kPath, old);
  UCode::modifyLastInstallDate(0x2a, "0 0 0 0 0 0");
  EXPECT_EQ(record(), old);
}

// Calls the program's entry point in process, with the output going to a string stream. Asking for
// help, or giving no option, is status 0; a malformed or unknown option is -1, with the usage text
// or the "Wrong option" line as its answer.
TEST(MendrelCommandLine, UsageAnswersAndExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string start;
  };
  const Case cases[] = {
      {{}, 0, "Usage: mendrel <option> [ <parameters> ]\n\tOptions: [ help* | listframes | installframe | querylevel | "
              "displaydcf* | modifylastinstall* | installfru* | listfrus* ]\n\n\t * - not part of CLI.\n"},
      {{"help", "all"}, 0, "Usage: mendrel <option> [ <parameters> ]\n"},
      {{"help", "querylevel"}, 0,
       "Usage: mendrel querylevel -m <frame MTMS>\n\t\tquery requested frame for its ucode level. Return error message "
       "on failure.\n"},
      {{"installframe", "2533"}, -1, "Usage: mendrel installframe <install-version(hex)> ( -m <frame MTMS> ] )\n"},
      {{"installframe", "2533", "-x", "M"}, -1, "Usage: mendrel installframe"},
      {{"querylevel", "-m"}, -1, "Usage: mendrel querylevel"},
      {{"displaylastinstall"}, -1, "Wrong option: mendrel, displaylastinstall\n"},
      {{"installfru", "2533", "46"}, 0, "Non-Documented option for 10/02.\n1321\n"},
      {{"installfru", "2533", "46", "-p", "258", "-f"}, -1, "Usage: mendrel installfru"},
      {{"listfrus", "-p", "102", "-p", "103"}, -1, "Usage: mendrel listfrus"},
      {{"modifylastinstall"}, -1, "Usage: mendrel <option>"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "mendrel");
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change or grow until the call is
    // over. The list has no closing null pointer, so argc alone tells its length.
    for (std::string& s : args) argv.push_back(s.data());
    std::ostringstream out;
    EXPECT_EQ(mendrelMain(static_cast<int>(argv.size()), argv.data(), out), c.status) << args.back();
    // Just the beginning is compared, which lets a case give the first line of a longer text.
    EXPECT_EQ(out.str().substr(0, c.start.size()), c.start) << args.back();
  }
  std::ostringstream out;
  printUsage("", out);
  // An empty option name prints the full listing, checked by its number of lines.
  EXPECT_EQ(orvtest::countOf(out.str(), "\n"), 20);
}

}  // namespace
