// The daemon's own files where the machine works against it: its logs at
// names where something other than a regular file stands, and a file-size
// limit on its process. Each case brings a generated cluster up against
// hwsim and tells by hwsim's tables (not by the logs, which the cases take
// away) that the daemon did its work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ClusterScenario.h"
#include "ExtWire.h"
#include "OrvdProcess.h"
#include "TestSupport.h"

namespace {

using orvtest::ClusterScenario;
using orvtest::OrvdProcess;

constexpr orvtest::ClusterShape kShape{.boards = 1, .cecs = 2, .planes = 1};
constexpr std::size_t kAdapters = 2;  // one a CEC on the one plane
constexpr auto kBringUp = std::chrono::seconds(120);

bool broughtUp(ClusterScenario& s) {
  return orvtest::waitUntil([&] { return s.ctl().validAdapters() >= kAdapters; }, kBringUp);
}

enum class Kind { LonelyFifo, ReadFifo, Link, Folder };
struct KindCase {
  Kind kind;
  const char* name;
};
// A FIFO with no reader would hold a blocking open for good; one with a
// reader would take the lines; a link would send them to what it names. A
// folder is the name a log cannot be opened at.
constexpr KindCase kKinds[] = {{Kind::LonelyFifo, "a FIFO without a reader"},
                               {Kind::ReadFifo, "a FIFO with a reader"},
                               {Kind::Link, "a link to a file"},
                               {Kind::Folder, "a folder"}};

// Puts `kind` at each of `logs` in the root; the readers held open.
class LogNames {
 public:
  LogNames(const orvtest::TempRoot& root, Kind kind, std::vector<std::string> logs)
      : root_(root), kind_(kind), logs_(std::move(logs)) {
    for (const std::string& log : logs_) {
      const std::string path = at(log);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      switch (kind_) {
        case Kind::Link:
          root_.write("/elsewhere/" + log, "not a log\n");
          EXPECT_EQ(::symlink(root_.path("/elsewhere/" + log).c_str(), path.c_str()), 0);
          break;
        case Kind::Folder: std::filesystem::create_directory(path); break;
        case Kind::LonelyFifo:
        case Kind::ReadFifo:
          EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
          if (kind_ == Kind::ReadFifo) readers_.push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
          break;
      }
    }
  }
  ~LogNames() {
    for (int fd : readers_) ::close(fd);
  }
  LogNames(const LogNames&) = delete;
  LogNames& operator=(const LogNames&) = delete;

  // Each name holds what was put there, and nothing was written into it.
  void expectUntouched() const {
    for (const std::string& log : logs_) {
      SCOPED_TRACE(log);
      struct stat st {};
      ASSERT_EQ(::lstat(at(log).c_str(), &st), 0);
      switch (kind_) {
        case Kind::Link:
          EXPECT_TRUE(S_ISLNK(st.st_mode));
          EXPECT_EQ(orvtest::readFile(root_.path("/elsewhere/" + log)).size(), 10u) << "written through the link";
          break;
        case Kind::Folder: EXPECT_TRUE(S_ISDIR(st.st_mode)); break;
        case Kind::LonelyFifo:
        case Kind::ReadFifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
      }
    }
    for (int fd : readers_) {
      char b;
      EXPECT_EQ(::read(fd, &b, 1), 0) << "the daemon wrote into a FIFO";
    }
  }

 private:
  std::string at(const std::string& log) const { return root_.path("/var/qel/log/" + log); }
  const orvtest::TempRoot& root_;
  Kind kind_;
  std::vector<std::string> logs_;
  std::vector<int> readers_;
};

// A log refused at its name is a log that cannot be opened, and where the
// daemon cannot do without its log it ends at once, as it does for a
// folder at the name, though hwsim is there to be reached: without the
// daemon log its start-up ends before the host name is read, and it cannot
// reach the hardware server (status 2); without the event log the
// registration's system event cannot be written (status 3).
TEST(DaemonFiles, ALogNameHoldingNoRegularFileEndsTheDaemonAsAnUnopenableOne) {
  struct LogCase {
    const char* log;
    int status;
  };
  for (const LogCase& l : {LogCase{orvtest::kCommLog, 2}, LogCase{orvtest::kEventLog, 3}}) {
    for (const KindCase& k : kKinds) {
      SCOPED_TRACE(std::string(l.log) + " as " + k.name);
      ClusterScenario s(kShape);
      LogNames names(s.root(), k.kind, {l.log});
      s.startHwsim();
      OrvdProcess& orvd = s.startMaster();
      EXPECT_EQ(orvd.wait(std::chrono::seconds(60)), l.status) << "the daemon did not end by itself";
      names.expectUntouched();
    }
  }
}

// The init, route and recovery logs refused at their names: the daemon
// neither waits nor writes through them, brings the cluster up without
// them and ends normally.
TEST(DaemonFiles, TheTaskLogNamesHoldingNoRegularFileAreRefusedAndTheDaemonRunsOn) {
  for (const KindCase& k : kKinds) {
    if (k.kind == Kind::Folder) continue;  // as ever: nothing to open
    SCOPED_TRACE(k.name);
    ClusterScenario s(kShape);
    LogNames names(s.root(), k.kind, {orvtest::kInitLog, orvtest::kRouteLog, orvtest::kRecovLog});
    s.startHwsim();
    OrvdProcess& orvd = s.startMaster();
    EXPECT_TRUE(broughtUp(s)) << "the daemon " << (orvd.running() ? "is stuck" : "ended");
    EXPECT_EQ(orvd.stop(), 0);
    names.expectUntouched();
  }
}

// Under a file-size limit (set on the daemon's own process before it runs)
// a write past it fails as on a full disk: the logs stop at the limit, and
// a microcode change whose record file would pass it is answered -1 with
// the old records whole and nothing left beside them; the daemon runs on
// and ends normally.
TEST(DaemonFiles, AWritePastTheFileSizeLimitFailsAndTheDaemonRunsOn) {
  constexpr std::size_t kLimit = 64 * 1024;
  ClusterScenario s(kShape);
  const orvtest::TempRoot& root = s.root();
  const std::string folder = root.path("/var/qel/correctiveservice/adapter");
  const std::string records = folder + "/ucode.updates";
  // Records of CECs of no cluster, more of them than the limit holds.
  std::string old;
  for (int i = 0; old.size() <= kLimit; ++i)
    old += std::to_string(3000 + i / 256) + " " + std::to_string(i % 256) + " LVLOLD\n";
  orvtest::writeFile(records, old);
  ASSERT_EQ(::chmod(records.c_str(), 0640), 0);

  s.startHwsim();
  OrvdProcess& orvd = s.startMaster({.wrap = {"/usr/bin/prlimit", "--fsize=" + std::to_string(kLimit)}});
  ASSERT_TRUE(broughtUp(s)) << "the daemon " << (orvd.running() ? "is stuck" : "ended");
  ASSERT_TRUE(orvd.running());

  const auto& cec = s.cecs().at(0);
  EXPECT_EQ(orvtest::extwire::changeUcode(orvd.extPort(), std::to_string(cec.frame) + "," + std::to_string(cec.cage),
                                          "LVLNEW"),
            0xffffffffu);
  EXPECT_EQ(orvtest::readFile(records), old);
  struct stat st {};
  ASSERT_EQ(::stat(records.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::vector<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(folder)) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"ucode.updates"});
  EXPECT_LE(std::filesystem::file_size(root.path("/var/qel/log/ORV_Comm.log")), kLimit);

  EXPECT_TRUE(orvd.running());
  EXPECT_EQ(orvd.stop(), 0);
}

}  // namespace
