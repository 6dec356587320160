// The trace collector as a whole process: records sent by several programs
// over loopback TCP reach the trace file, filtered and rotated as its
// configuration says.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "trace_rec.h"

using namespace std::chrono_literals;
using orvtest::binPath;
using orvtest::readFile;
using testing::HasSubstr;

namespace {

// How long the collector may take to show what a test waits for, as long
// as the harness waits for a daemon: a ThreadSanitizer collector on a
// loaded machine reads a flood of records slowly.
constexpr auto kWait = 90s;

// Splits the file text into its complete record lines, leaving out empty lines and '#' header
// lines. The text may be read while the collector is appending, so a tail without a newline is
// dropped: "#h\na\nb" gives only "a".
std::vector<std::string> recordLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // a line still being written
    std::string line = text.substr(pos, nl - pos);
    if (!line.empty() && line[0] != '#') out.push_back(line);
    pos = nl + 1;
  }
  return out;
}

// Looks at the path itself rather than at a link's target. The -1 for a failed lstat can equal no
// permission value, so a missing file fails the mode checks.
int fileMode(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Builds a record that tests send as raw bytes. Zeroing it first gives every unset field and any
// padding a known value, and copying at most size - 1 characters keeps the terminating NUL of both
// strings.
qel::trace_rec_t textRecord(const char* appl, std::uint32_t level, const char* msg) {
  qel::trace_rec_t rec;
  std::memset(&rec, 0, sizeof rec);
  rec.trace_type = 1;
  rec.detail_level = level;
  std::strncpy(rec.appl_name, appl, sizeof rec.appl_name - 1);
  std::strncpy(rec.trace_msg, msg, sizeof rec.trace_msg - 1);
  return rec;
}

class SennadRun : public testing::Test {
 protected:
  // Daemon and senders are started with the same root and port, which is how a sender reaches the
  // collector of its own test.
  std::map<std::string, std::string> env(const char* scale = "100") const {
    return {{"QEL_ROOT", root_.dir()}, {"QEL_TRACE_PORT", std::to_string(port_)}, {"QEL_TIME_SCALE", scale}};
  }
  std::string tracePath() const { return root_.path("/var/qel/log/orvtrace.txt"); }
  // The header shows that the trace file is open and written to, which the mere existence of the
  // file would not.
  bool headerWritten() const { return readFile(tracePath()).find("#__TRACELOG__\n") != std::string::npos; }

  void start() {
    daemon_ = std::make_unique<orvtest::Child>(std::vector<std::string>{binPath("sennad")}, env());
    ASSERT_TRUE(orvtest::waitUntil([&] { return headerWritten(); }, kWait)) << daemon_->err();
  }

  // Runs one sending process to its end.
  void send(int count, const std::string& level, const std::string& appl, const std::string& tag,
            const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{binPath("trace_sender"), std::to_string(count), level, appl, tag};
    argv.insert(argv.end(), extra.begin(), extra.end());
    orvtest::Child sender(argv, env());
    ASSERT_EQ(sender.wait(), 0) << sender.err();
  }

  // Reads the current trace file anew on each call, so a polling caller sees appended records.
  // Records already rotated into the ".old" file are not found here.
  std::vector<std::string> lines() const { return recordLines(readFile(tracePath())); }
  // Matches any part of a line. Callers therefore include the closing quote of the message: "R 1
  // without it would also match "R 12".
  bool hasLine(const std::string& needle) const {
    for (const auto& l : lines()) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  bool waitForLine(const std::string& needle) {
    return orvtest::waitUntil([&] { return hasLine(needle); }, kWait);
  }

  // Sanitizer reports of the daemon land in its redirected error file.
  void TearDown() override {
    // Does nothing in tests that start the daemon through a local Child, but the error file is
    // checked for those too.
    daemon_.reset();
    std::string err = readFile(root_.path("/tmp/sennad.stderr"));
    EXPECT_THAT(err, testing::Not(HasSubstr("Sanitizer")));
    EXPECT_THAT(err, testing::Not(HasSubstr("runtime error")));
  }

  orvtest::TempRoot root_;
  int port_ = orvtest::freePort();
  std::unique_ptr<orvtest::Child> daemon_;
};

}  // namespace

// Four senders run at once, so their records may interleave in any way. Only the order within each
// process is checked, by a running number per sender.
TEST_F(SennadRun, RecordsOfSeveralProcessesAppearInTheLineFormat) {
  start();
  std::vector<std::unique_ptr<orvtest::Child>> senders;
  for (int p = 0; p < 4; ++p) {
    std::string name = "ORV_P" + std::to_string(p);
    senders.push_back(std::make_unique<orvtest::Child>(
        std::vector<std::string>{binPath("trace_sender"), "25", "1", name, "P" + std::to_string(p)}, env()));
  }
  for (auto& s : senders) ASSERT_EQ(s->wait(), 0) << s->err();
  // Sent only after the four senders have ended, so that its line can stand for the end of the
  // input. Once it shows, the file must hold 4 * 25 + 1 = 101 records.
  send(1, "80", "ORV_Recov", "frame", {"4", "0a0b0c0d0e0f"});
  ASSERT_TRUE(waitForLine("\"frame 1\""));

  std::vector<std::string> all = lines();
  ASSERT_EQ(all.size(), 101u);
  const std::regex shape(
      R"re(^-?\d+\.\d+ \d+\.\d+ trace_notify sender 1 1 2 291 69 6 testhost 3 ORV_P(\d) trace_sender\.cpp v1 (\d+) 1a2b 0 "P\d (\d+)" unknown_format 0 \(NULL\) $)re");
  // The next number expected from each sender, indexed by the digit in its application name. The
  // same number must stand in the line field and in the message text.
  int next[4] = {1, 1, 1, 1};
  // Stops before the last line, the frame record, which has a different shape and is checked on
  // its own below.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(all[i], m, shape)) << all[i];
    int p = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[p]) << "each process's records stay in order";
    EXPECT_EQ(m[2], m[3]);
    ++next[p];
  }
  // Only the end of the line is compared because the two leading times vary. The six data bytes
  // are expected in groups of four: 0x0a0b0c0d, then 0e0f.
  EXPECT_THAT(all.back(), testing::EndsWith(" hardware_error sender 1 1 2 291 69 6 testhost 3 ORV_Recov "
                                            "trace_sender.cpp v1 1 1a2b 0 \"frame 1\" hs_packet 6 0x0a0b0c0d 0e0f"));
  EXPECT_EQ(fileMode(tracePath()), 0644);
}

TEST_F(SennadRun, FiltersApplyAndAChangedConfigurationTakesEffectAfterThePeriod) {
  root_.write("/opt/qel/data/sennad.config", "detail_level=USER_ERR\nappl_name=MINE\n");
  start();
  // Level 8 is dropped for OTHER but passes for MINE, the configured name. MINEX must be dropped
  // as well, which shows that names are compared whole and not by prefix.
  send(1, "8", "OTHER", "low");
  send(1, "8", "MINE", "mine");
  send(1, "0", "MINE", "zero");
  send(1, "11", "OTHER", "mixed");
  send(1, "8", "MINEX", "prefix");
  send(1, "80", "OTHER", "marker");
  // The marker is sent last, by a sender started after the earlier ones ended. Waiting for it
  // makes the absence of "low" and "prefix" mean filtered, not merely late.
  ASSERT_TRUE(waitForLine("\"marker 1\""));
  EXPECT_FALSE(hasLine("\"low 1\""));
  EXPECT_FALSE(hasLine("\"prefix 1\""));
  EXPECT_TRUE(hasLine("\"mine 1\""));
  EXPECT_TRUE(hasLine("\"zero 1\""));
  EXPECT_TRUE(hasLine("\"mixed 1\""));

  // Lower the threshold; the daemon notices at its next check.
  root_.write("/opt/qel/data/sennad.config", "detail_level=WARNING\n");
  int probe = 0;
  bool seen = orvtest::waitUntil(
      [&] {
        // Each round sends a probe with a new number, since a record dropped under the old
        // configuration never appears later. Level 8 from OTHER is what was refused as "low"
        // above, so the first probe to show proves the new threshold is in force.
        send(1, "8", "OTHER", "probe" + std::to_string(++probe));
        return orvtest::waitUntil([&] { return hasLine("\"probe" + std::to_string(probe) + " 1\""); }, 200ms);
      },
      30s);
  ASSERT_TRUE(seen);
  send(1, "4", "OTHER", "below");
  send(1, "4", "MINE", "still_mine");  // appl_name was kept
  // "still_mine" is sent after "below" and so serves as the marker for its absence.
  ASSERT_TRUE(waitForLine("\"still_mine 1\""));
  EXPECT_FALSE(hasLine("\"below 1\""));
}

TEST_F(SennadRun, TraceFileRotatesAtTheLimitWithHeaders) {
  root_.write("/opt/qel/data/sennad.config", "byte_limit=2000\n");
  start();
  std::string data(200, 'a');  // 100 bytes of 0xaa
  // Twelve records with 200 hex digits each make at least 2400 bytes of text, past the limit of
  // 2000, so the file has to rotate at least once.
  send(12, "1", "ORV_Route", "R", {"1", data});
  ASSERT_TRUE(waitForLine("\"R 12\""));

  std::string header = "#__TRACELOG__\n# invocation_time(sec.usec) | log_time(sec.usec) | ";
  std::string now = readFile(tracePath());
  std::string old = readFile(tracePath() + ".old");
  // rfind with position 0 tests whether the text starts with the header.
  EXPECT_EQ(now.rfind(header, 0), 0u);
  ASSERT_EQ(old.rfind(header, 0), 0u);
  // Rotation comes only once the limit is reached, so the old file is never shorter than it.
  EXPECT_GE(old.size(), 2000u);
  EXPECT_EQ(orvtest::countOf(old, "#__TRACELOG__"), 1);
  EXPECT_EQ(orvtest::countOf(now, "#__TRACELOG__"), 1);
  // The old file ends with the record just before the first of the new one.
  std::vector<std::string> oldLines = recordLines(old), nowLines = recordLines(now);
  ASSERT_FALSE(oldLines.empty());
  ASSERT_FALSE(nowLines.empty());
  std::smatch a, b;
  const std::regex num("\"R (\\d+)\"");
  ASSERT_TRUE(std::regex_search(oldLines.back(), a, num));
  ASSERT_TRUE(std::regex_search(nowLines.front(), b, num));
  // Consecutive numbers across the two files, such as 6 and then 7, show that rotation neither
  // loses nor repeats a record.
  EXPECT_EQ(std::stoi(a[1]) + 1, std::stoi(b[1]));
  EXPECT_EQ(fileMode(tracePath()), 0644);
  EXPECT_EQ(fileMode(tracePath() + ".old"), 0644);
}

TEST_F(SennadRun, ClientStallingInAHalfRecordDelaysNobody) {
  start();
  int stalled = orvtest::connectLoopback(port_, "127.0.0.1");
  ASSERT_GE(stalled, 0);
  qel::trace_rec_t rec = textRecord("ORV_Diag", 1, "stalled");
  const char* bytes = reinterpret_cast<const char*>(&rec);
  // The record must be larger than 1000 bytes for this to be a partial one; the rest is computed
  // below as sizeof rec - 1000.
  ASSERT_EQ(::write(stalled, bytes, 1000), 1000);

  send(5, "1", "ORV_Init", "free");
  ASSERT_TRUE(waitForLine("\"free 5\""));
  EXPECT_FALSE(hasLine("\"stalled\""));

  // The line can only appear if the collector kept the first 1000 bytes for this connection while
  // it served the other client.
  ASSERT_EQ(::write(stalled, bytes + 1000, sizeof rec - 1000), static_cast<ssize_t>(sizeof rec - 1000));
  EXPECT_TRUE(waitForLine("\"stalled\""));
  ::close(stalled);

  // A client that goes away inside a record leaves nothing behind.
  int half = orvtest::connectLoopback(port_, "127.0.0.1");
  ASSERT_GE(half, 0);
  qel::trace_rec_t cut = textRecord("ORV_Diag", 1, "half");
  ASSERT_EQ(::write(half, &cut, sizeof cut / 2), static_cast<ssize_t>(sizeof cut / 2));
  ::close(half);
  send(1, "1", "ORV_Init", "after");
  ASSERT_TRUE(waitForLine("\"after 1\""));
  EXPECT_FALSE(hasLine("\"half\""));
  EXPECT_TRUE(daemon_->running());
}

TEST_F(SennadRun, ConnectionFromAnotherAddressIsClosedUnread) {
  start();
  int foreign = orvtest::connectLoopback(port_, "127.0.0.2");
  if (foreign < 0) GTEST_SKIP() << "no second loopback address here";
  qel::trace_rec_t rec = textRecord("ORV", 1, "foreign");
  (void)::send(foreign, &rec, sizeof rec, MSG_NOSIGNAL);
  // A close by the peer also makes the socket readable, so poll returns 1 without any data having
  // come.
  pollfd p{foreign, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  char c;
  // Both 0 and -1 count as closed: closing a socket with unread data can reset the connection, and
  // then recv fails instead of reporting an orderly end.
  EXPECT_LE(::recv(foreign, &c, 1, 0), 0);  // closed by the collector
  ::close(foreign);

  send(1, "1", "ORV", "local");
  ASSERT_TRUE(waitForLine("\"local 1\""));
  EXPECT_FALSE(hasLine("\"foreign\""));
}

TEST_F(SennadRun, ClientBeyondTheTableIsTurnedAwayOthersGoOn) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // This process holds 1025 client sockets besides its other files. The soft limit is raised, at
  // most to the hard one, before start() so that the daemon inherits it.
  if (files.rlim_cur < 1200) {
    files.rlim_cur = files.rlim_max < 1200 ? files.rlim_max : 1200;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < 1200) GTEST_SKIP() << "too few descriptors for 1025 clients";
  start();
  std::vector<int> clients;
  // These connections fill the table; the one opened after them is the first that must be refused.
  for (int i = 0; i < 1024; ++i) {
    int fd = orvtest::connectLoopback(port_, "127.0.0.1");
    ASSERT_GE(fd, 0) << i;
    clients.push_back(fd);
  }
  int extra = orvtest::connectLoopback(port_, "127.0.0.1");
  ASSERT_GE(extra, 0);
  pollfd p{extra, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 20000), 1);
  char c;
  // Nothing was sent on this connection, so an orderly end, exactly 0, is expected here.
  EXPECT_EQ(::recv(extra, &c, 1, 0), 0);
  EXPECT_THAT(readFile(root_.path("/tmp/sennad.stdout")), HasSubstr("Sennad: Too many clients\n"));

  // The last client to get an entry must still be served after the refusal.
  qel::trace_rec_t rec = textRecord("ORV", 1, "from the last one");
  ASSERT_EQ(::write(clients.back(), &rec, sizeof rec), static_cast<ssize_t>(sizeof rec));
  EXPECT_TRUE(waitForLine("\"from the last one\""));
  for (int fd : clients) ::close(fd);
  ::close(extra);
  // The freed entries take new clients again.
  send(1, "1", "ORV", "again");
  EXPECT_TRUE(waitForLine("\"again 1\""));
}

TEST_F(SennadRun, BusyPortEndsTheDaemonAfterTenRetries) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);

  // Started directly because start() would wait for a header that never comes when the port is
  // taken. The larger time scale shortens the waits between retries.
  orvtest::Child daemon({binPath("sennad")}, env("1000"));
  EXPECT_EQ(daemon.wait(60s), 253);
  ::close(holder);
  std::string err = readFile(root_.path("/tmp/sennad.stderr"));
  // Ten messages, counted from "retried 0 times" to "retried 9 times".
  EXPECT_EQ(orvtest::countOf(err, "Could not bind local address, errno "), 10);
  EXPECT_THAT(err, HasSubstr(" retried 0 times\n"));
  EXPECT_THAT(err, HasSubstr(" retried 9 times\n"));
  EXPECT_EQ(readFile(root_.path("/tmp/sennad.stdout")), "redirected stdout and stderr\n");
}

TEST_F(SennadRun, OutputFileThroughASymbolicLinkIsRefused) {
  root_.write("/victim", "keep\n");
  // symlink() creates no directories, so a file is written into the directory first.
  root_.write("/tmp/placeholder", "");
  ASSERT_EQ(::symlink(root_.path("/victim").c_str(), root_.path("/tmp/sennad.stdout").c_str()), 0);
  orvtest::Child daemon({binPath("sennad")}, env());
  // The exit status is the errno itself, ELOOP, which is 40 on Linux and matches the message
  // below. That message is looked for in the Child's own error output, as the redirection did not
  // succeed.
  EXPECT_EQ(daemon.wait(), ELOOP);
  EXPECT_THAT(daemon.err(), HasSubstr("freopen of stdout or stderr failed, errno 40 - "));
  // The link's target must be neither truncated nor written to.
  EXPECT_EQ(readFile(root_.path("/victim")), "keep\n");
}

namespace {

// The process running `program` with this QEL_ROOT in its environment.
int findProcess(const std::string& program, const std::string& root) {
  // Searches /proc for a process whose executable and QEL_ROOT both match. The root is needed
  // because other tests may be running the same program. Returns -1 if there is none.
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  int found = -1;
  std::string want = "QEL_ROOT=" + root;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string base = std::string("/proc/") + e->d_name;
    char exe[4096];
    ssize_t n = ::readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
    // The link cannot be read for processes that have ended, for kernel threads or without
    // permission; these are passed over.
    if (n <= 0) continue;
    // readlink does not terminate its result; the size passed above leaves room for this NUL.
    exe[n] = '\0';
    if (std::string(exe) != program) continue;
    std::string environ = readFile(base + "/environ");
    std::size_t pos = 0;
    // The entries of environ are separated by NUL bytes. Each is compared whole, so a root
    // "/tmp/a" does not match a process with "/tmp/ab".
    while (pos < environ.size() && found < 0) {
      std::size_t end = environ.find('\0', pos);
      if (end == std::string::npos) end = environ.size();
      if (environ.compare(pos, end - pos, want) == 0) found = std::atoi(e->d_name);
      pos = end + 1;
    }
    if (found > 0) break;
  }
  ::closedir(proc);
  return found;
}

// A zombie counts as gone, since a detached daemon is not this process's child and cannot be
// reaped here. The state follows the last ')', because the command name may itself contain one: in
// "12 (sennad) Z 1" the ')' is at 10 and the state at 12.
bool processGone(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

TEST_F(SennadRun, DropsAreReportedToTheirLastAtExit) {
  // A trace file that is a FIFO nobody reads holds the writer in its open:
  // the queue fills and every further record is dropped.
  orvtest::writeFile(root_.path("/var/qel/log/placeholder"), "");
  // Opening a FIFO for writing blocks until someone opens it for reading, and this test never
  // does.
  ASSERT_EQ(::mkfifo(tracePath().c_str(), 0600), 0);
  // Real time: no report of the configuration period comes in between.
  daemon_ = std::make_unique<orvtest::Child>(std::vector<std::string>{binPath("sennad")}, env("1"));
  const std::string errFile = root_.path("/tmp/sennad.stderr");
  ASSERT_TRUE(orvtest::waitUntil([&] { return orvtest::fileExists(errFile); }, kWait));
  // No header comes to show it started: the flood is sent once it listens.
  ASSERT_TRUE(orvtest::waitUntil([&] { return orvtest::listensOn(port_); }, kWait)) << readFile(errFile);
  // Written whole, however slowly the collector reads: the trace client
  // would drop records a slow collector has no room for.
  int flood = orvtest::connectLoopback(port_);
  ASSERT_GE(flood, 0);
  const qel::trace_rec_t rec = textRecord("ORV_Comm", 1, "flood");
  // With 8192 records held back, the 100 beyond them are the most that can be dropped. That is
  // more than 64 and less than 128, so the last doubling report is the one for 64.
  for (int i = 0; i < 8192 + 100; ++i) {
    const char* bytes = reinterpret_cast<const char*>(&rec);
    // send may accept only part of a record, so the loop goes on from the byte reached.
    for (std::size_t sent = 0; sent < sizeof rec;) {
      const ssize_t n = ::send(flood, bytes + sent, sizeof rec - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << "record " << i;
      sent += static_cast<std::size_t>(n);
    }
  }
  ::shutdown(flood, SHUT_WR);
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return readFile(errFile).find("trace queue full, 64 records dropped so far") != std::string::npos; },
      kWait))
      << readFile(errFile);
  // The rest of the flood is read once the collector closes the connection.
  EXPECT_TRUE(orvtest::waitUntil(
      [&] {
        // Polls without blocking. An end of stream or an error on this side means the collector
        // has closed the connection; stopping it earlier could leave records unread and the final
        // count too low.
        pollfd p{flood, POLLIN, 0};
        char b;
        return ::poll(&p, 1, 0) == 1 && ::recv(flood, &b, 1, MSG_DONTWAIT) <= 0;
      },
      kWait));
  ::close(flood);
  // The daemon is expected to end with 128 plus the signal number, which is 130 for SIGINT.
  EXPECT_EQ(daemon_->stop(), 128 + SIGINT);
  const std::string err = readFile(errFile);
  EXPECT_THAT(err, HasSubstr("Sennad: trace queue full, 1 records dropped so far\n"));
  EXPECT_EQ(orvtest::countOf(err, "records dropped so far"), 7) << err;  // 1, 2, 4 ... 64
  // The drops after the 64th, never a power of two, at exit.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("Sennad: ([0-9]+) records dropped in all\n"))) << err;
  EXPECT_GT(std::stoi(m[1]), 64);
  EXPECT_LE(std::stoi(m[1]), 100);
}

TEST_F(SennadRun, DaemonOptionDetachesAndSigtermEndsIt) {
  // The daemon inherits a mask of 0, so the 0022 mask and the 0644 file modes checked below must
  // come from the daemon itself.
  mode_t oldMask = ::umask(0);
  orvtest::Child parent({binPath("sennad"), "--make_daemon", "extra", "--make_daemon"}, env());
  ::umask(oldMask);
  ASSERT_EQ(parent.wait(), 0);
  int pid = -1;
  // The started process exits after detaching, so its Child no longer leads to the daemon, and the
  // pid has to be found through /proc.
  ASSERT_TRUE(orvtest::waitUntil([&] { return (pid = findProcess(binPath("sennad"), root_.dir())) > 0; }, kWait));
  // A failing ASSERT returns from the test at once; this destructor then ends the detached daemon,
  // which no Child object would stop.
  struct Killer {
    int pid;
    ~Killer() {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  } killer{pid};

  ASSERT_TRUE(orvtest::waitUntil([&] { return headerWritten(); }, kWait));
  send(2, "1", "ORV_Ext", "bg");
  ASSERT_TRUE(waitForLine("\"bg 2\""));
  EXPECT_THAT(readFile("/proc/" + std::to_string(pid) + "/status"), HasSubstr("Umask:\t0022"));
  EXPECT_EQ(readFile(root_.path("/tmp/sennad.stdout")), "redirected stdout and stderr\n");
  for (const char* f : {"/tmp/sennad.stdout", "/tmp/sennad.stderr", "/var/qel/log/orvtrace.txt"}) {
    EXPECT_EQ(fileMode(root_.path(f)), 0644) << f;
  }

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(orvtest::waitUntil([&] { return processGone(pid); }, kWait));
  // Disarms the guard, so that a pid since given to another process is not killed.
  killer.pid = -1;
}
