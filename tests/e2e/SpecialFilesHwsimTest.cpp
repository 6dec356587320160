// Special files where the daemon opens a file because it was asked to: a
// FIFO, a link to /dev/zero, a directory, a sparse file larger than the
// machine's memory. For every such file (the script file, its output file,
// the script's entries and test files, the microcode record file, an
// adapter microcode image, the route option files) the request ends at
// once with its error, the thread that serves it serves the next request,
// and the daemon stays small.
//
// One daemon on a generated cluster brought up to OPERATIONAL serves every
// case; each case removes what it put in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ExtWire.h"
#include "ClusterScenario.h"
#include "OrvdProcess.h"
#include "QelFile.h"
#include "QuorrinRun.h"
#include "TestSupport.h"

namespace {

using orvtest::Child;
using orvtest::HwsimProcess;
using orvtest::OrvdProcess;
using orvtest::TempRoot;

constexpr const char* kUcodeFolder = "/var/qel/correctiveservice/adapter/";

enum class Kind { Fifo, DevZero, Directory, Sparse };
struct KindCase {
  Kind kind;
  const char* name;
};
constexpr KindCase kKinds[] = {{Kind::Fifo, "a FIFO"},
                               {Kind::DevZero, "a link to /dev/zero"},
                               {Kind::Directory, "a directory"},
                               {Kind::Sparse, "a sparse file of 64 GiB"}};

// Puts the special file at `path` (mode 0644 for a sparse one).
void place(Kind kind, const std::string& path) {
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  switch (kind) {
    case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
    case Kind::DevZero: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); break;
    case Kind::Directory: ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); break;
    case Kind::Sparse: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
      ::fchmod(fd, 0644);
      ::close(fd);
      break;
    }
  }
}

// The resident size of a process in KiB.
long residentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
    in.ignore(1 << 20, '\n');
  }
  return -1;
}

class SpecialFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new TempRoot;
    cecs = orvtest::clusterCecs(orvtest::generateCluster({.boards = 1, .cecs = 2, .planes = 1}, root->path("/cluster.txt")));
    hw = new HwsimProcess(*root, root->path("/cluster.txt"), {}, {{"QEL_TIME_SCALE", "100"}});
    extPort = orvtest::freePort();
    // At a scale of 10 a script's reply wait is 3 s: a loaded machine
    // answers inside it.
    orvd = new OrvdProcess(*root, hw->port(), orvtest::OrvdOptions{.scale = "10", .extPort = extPort});
    ASSERT_TRUE(orvd->waitForLog(orvtest::kInitLog, orvtest::kOperational, 1, std::chrono::seconds(120))) << initLog();
    startKiB = residentKiB(orvd->pid());
  }
  static void TearDownTestSuite() {
    if (orvd != nullptr) orvd->stop();
    delete orvd;
    delete hw;
    delete root;
    orvd = nullptr;
    hw = nullptr;
    root = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(orvd, nullptr);
    ASSERT_TRUE(orvd->running()) << "the daemon ended";
    ASSERT_GE(cecs.size(), 2u);
  }
  void TearDown() override {
    // Whatever the cases read, the daemon stays small (a file read whole
    // would cost gigabytes).
    EXPECT_LT(residentKiB(orvd->pid()), startKiB + 256 * 1024);
  }

  static std::string log(const char* name) { return orvd->log(name); }
  static std::string initLog() { return orvd->log("ORV_Init.log"); }
  static std::string commLog() { return orvd->log("ORV_Comm.log"); }

  static orvtest::QuorrinOutcome quorrin(const std::vector<std::string>& args) {
    Child child(orvtest::quorrinArgs(args), orvtest::quorrinEnv(root->dir(), extPort));
    return orvtest::outcomeOf(child);
  }
  // Runs the script of the working directory through a client and waits
  // for its end; the output file's text.
  static std::string runScript() {
    const int runs = orvtest::countOf(commLog(), ">>> PktTbl finished command execution <<<");
    const int refused = orvtest::countOf(commLog(), "the script is not run");
    EXPECT_EQ(quorrin({"orv", "-s"}).status, 0);
    EXPECT_TRUE(orvtest::waitUntil(
        [&] {
          return orvtest::countOf(commLog(), ">>> PktTbl finished command execution <<<") > runs ||
                 orvtest::countOf(commLog(), "the script is not run") > refused;
        },
        std::chrono::seconds(60)))
        << "the system thread is stuck";
    std::string out;
    std::error_code ec;
    if (std::filesystem::is_regular_file(root->path("/orvtest.out"), ec) &&
        std::filesystem::file_size(root->path("/orvtest.out"), ec) < (1u << 20))
      out = orvtest::readFile(root->path("/orvtest.out"));
    return out;
  }
  // A microcode change for the CECs of `ids` ("F,C,...") to `level`, sent
  // as a frame of its own (the client looks at the image first): the
  // answer's word, or 0xdead when no answer came.
  static std::uint32_t changeUcode(const std::string& ids, const std::string& level) {
    return orvtest::extwire::changeUcode(extPort, ids, level);
  }
  static std::string cecIds(const orvtest::ClusterCec& c) {
    return std::to_string(c.frame) + "," + std::to_string(c.cage);
  }

  static TempRoot* root;
  static HwsimProcess* hw;
  static OrvdProcess* orvd;
  static int extPort;
  static long startKiB;
  static std::vector<orvtest::ClusterCec> cecs;
};

TempRoot* SpecialFiles::root = nullptr;
HwsimProcess* SpecialFiles::hw = nullptr;
OrvdProcess* SpecialFiles::orvd = nullptr;
int SpecialFiles::extPort = 0;
long SpecialFiles::startKiB = 0;
std::vector<orvtest::ClusterCec> SpecialFiles::cecs;

std::string hexText(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// What a file refused for its kind says, after `what`.
std::string refusal(Kind k) { return k == Kind::Sparse ? "larger than it may be" : "not a regular file"; }

// The script's own files, read and written on the system thread: each
// run ends with its error, and the next run is served.
TEST_F(SpecialFiles, TheScriptsFilesEndTheRunWithTheirError) {
  const auto& c = cecs[0];
  const std::string set = "SET " + hexText(c.frame) + " " + hexText(c.cage) + "\n";
  const std::string todInfo = "/orvtest.TODinfo.f" + std::to_string(c.frame) + "-" + std::to_string(c.cage);
  struct FileCase {
    std::string file;
    std::string script;  // the script, when the special file is not the script itself
    // What says so, in the output file or a daemon log, per kind.
    std::function<std::string(Kind)> says;
  };
  const std::vector<FileCase> files = {
      {"/orvtest.in", "",
       [](Kind k) {
         return k == Kind::Sparse ? "SYS_TASK: PktTbl could not read orvtest.in (larger than it may be)"
                                  : "SYS_TASK: PktTbl cannot read orvtest.in: not a regular file";
       }},
      // A sparse output file is a regular file: emptied and written.
      {"/orvtest.out", "STOP\n",
       [](Kind k) {
         return k == Kind::Sparse    ? std::string("STOP commands, but keep ORV Daemon running.")
                : k == Kind::DevZero ? std::string("will not write orvtest.out: a symbolic link; the script is not run")
                                     : std::string("will not write orvtest.out: ");
       }},
      {"/orvtest.routes.in", set + "TWRITE 5 0 8 0\nSTOP\n",
       [](Kind k) { return "Cannot open orvtest.routes.in: " + refusal(k); }},
      {"/orvtest.paths.in", set + "TWRITE 6 0 8\nSTOP\n",
       [](Kind k) { return "Cannot open orvtest.paths.in: " + refusal(k); }},
      {todInfo, set + "WRITESMA\nSTOP\n", [&](Kind k) {
         return "Failed to open file " + root->path(todInfo) + ", errno " +
                std::to_string(k == Kind::Sparse ? EFBIG : qel::kNotRegular) + " - " + refusal(k);
       }},
  };
  for (const FileCase& f : files) {
    for (const KindCase& k : kKinds) {
      SCOPED_TRACE(f.file + " as " + k.name);
      const std::string path = root->path(f.file);
      std::filesystem::remove_all(root->path("/orvtest.out"));
      if (!f.script.empty()) orvtest::writeFile(root->path("/orvtest.in"), f.script);
      const int before = orvtest::countOf(commLog() + initLog(), f.says(k.kind));
      place(k.kind, path);
      const std::string out = runScript();
      // The daemon's logs are written out in the background: the line can
      // reach its file after the script's output.
      EXPECT_TRUE(orvtest::waitUntil(
          [&] { return orvtest::countOf(out + commLog() + initLog(), f.says(k.kind)) > before; },
          std::chrono::seconds(90)))
          << f.says(k.kind) << "\n" << out;
      std::filesystem::remove_all(path);
    }
  }
  // The next script is served as ever.
  orvtest::writeFile(root->path("/orvtest.in"), "STOP\n");
  EXPECT_NE(runScript().find("STOP commands, but keep ORV Daemon running."), std::string::npos);
}

// The microcode record file, read by the external interface on a change
// request: the request is answered -1 at once, nothing is written over the
// file, and the next request is served.
TEST_F(SpecialFiles, TheMicrocodeRecordFileFailsTheChangeAndLeavesItAsItWas) {
  const std::string records = root->path(std::string(kUcodeFolder) + "ucode.updates");
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    place(k.kind, records);
    struct stat before {};
    ASSERT_EQ(::lstat(records.c_str(), &before), 0);
    EXPECT_EQ(changeUcode(cecIds(cecs[0]), "LVLSPEC1"), 0xffffffffu);
    struct stat after {};
    ASSERT_EQ(::lstat(records.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written over";
    EXPECT_EQ(after.st_mode, before.st_mode);
    std::filesystem::remove_all(records);
  }
  // The next request is served: no file, so a record is made (and taken
  // out again: no image stands behind it).
  EXPECT_EQ(quorrin({"adptucode", "-P"}).status, 0);
  EXPECT_EQ(changeUcode(cecIds(cecs[0]), "LVLSPEC1"), 0u);
  std::filesystem::remove_all(records);
}

// An adapter microcode image, read by the init thread when a change comes:
// the change fails with its trace, and the next change is handled. (A
// sparse image is a regular file of which only the image's bytes are
// read: it is not among the cases.)
TEST_F(SpecialFiles, AnAdapterMicrocodeImageFailsItsDownloadAndTheInitThreadGoesOn) {
  const std::string records = root->path(std::string(kUcodeFolder) + "ucode.updates");
  int level = 0;
  for (const KindCase& k : kKinds) {
    if (k.kind == Kind::Sparse) continue;
    SCOPED_TRACE(k.name);
    const std::string name = "LVLSPEC" + std::to_string(++level);
    const std::string image = root->path(std::string(kUcodeFolder) + name + ".ucode");
    place(k.kind, image);
    ASSERT_EQ(changeUcode(cecIds(cecs[0]), name), 0u);
    const std::string failed = "microcode image " + image + " does not exist, is not a file of 131672 bytes or more";
    EXPECT_TRUE(orvtest::waitUntil([&] { return orvtest::countOf(initLog(), failed) >= 1; },
                                   std::chrono::seconds(60)))
        << "the init thread is stuck";
    // The init thread takes the next change: a level without an image.
    const std::string next = "LVLNONE" + std::to_string(level);
    ASSERT_EQ(changeUcode(cecIds(cecs[1]), next), 0u);
    const std::string missing = root->path(std::string(kUcodeFolder) + next + ".ucode") + " does not exist";
    EXPECT_TRUE(orvtest::waitUntil([&] { return orvtest::countOf(initLog(), missing) >= 1; },
                                   std::chrono::seconds(60)))
        << initLog().substr(initLog().size() > 4000 ? initLog().size() - 4000 : 0);
    std::filesystem::remove_all(image);
    std::filesystem::remove_all(records);
  }
}

// The route option files, read by the route thread: refused with their
// line (a link is not followed), and the next option is served.
TEST_F(SpecialFiles, TheRouteOptionFilesAreRefusedAndTheNextOptionIsServed) {
  const auto& c = cecs[0];
  auto option = [&](int opt, int value) {
    orvtest::QuorrinOutcome o = quorrin({"orv", "-I", "-q", "3", "-r", std::to_string(opt), "-i",
                                         std::to_string(value), "-w", "1", "-e", "0", "-y", "1", "-f",
                                         std::to_string(c.frame), "-c", std::to_string(c.cage), "-h", "0"});
    EXPECT_EQ(o.status, 0) << opt;
  };
  struct FileCase {
    const char* file;
    const char* reader;
    int option;
  };
  for (const FileCase& f : {FileCase{"/tmp/Routing.routes.in", "getRoutesFromFile", 3},
                            FileCase{"/tmp/Routing.paths.in", "getPathsFromFile", 5}}) {
    for (const KindCase& k : kKinds) {
      SCOPED_TRACE(std::string(f.file) + " as " + k.name);
      const std::string path = root->path(f.file);
      place(k.kind, path);
      const std::string says =
          k.kind == Kind::DevZero ? std::string(f.reader) + ". Cannot open " + path
          : k.kind == Kind::Sparse ? std::string(f.reader) + ". ERROR - " + path + " refused: larger than an option can use"
                                   : std::string(f.reader) + ". ERROR - " + path + " refused: not a regular file";
      const int before = orvtest::countOf(log("ORV_Route.log"), says);
      option(f.option, 0);
      EXPECT_TRUE(orvtest::waitUntil([&] { return orvtest::countOf(log("ORV_Route.log"), says) > before; },
                                     std::chrono::seconds(60)))
          << says;
      std::filesystem::remove_all(path);
    }
  }
  // The next option is served: the statistics menu.
  const int menus = orvtest::countOf(log("ORV_Route.log"), "0. Statistics\n");
  option(0, 0);
  EXPECT_TRUE(orvtest::waitUntil([&] { return orvtest::countOf(log("ORV_Route.log"), "0. Statistics\n") > menus; }));
}

}  // namespace
