// The daemon's start-up as a user meets it: the banner, the single-instance
// lock, the configuration file, the event log, the trace collector and the
// connection attempts to the hardware server, each run with the real orvd in
// a temporary QEL_ROOT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "OrvdProcess.h"
#include "TestSupport.h"
#include "trace_rec.h"

namespace {

using orvtest::OrvdProcess;
using orvtest::TempRoot;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Regex fragment for the date and time that follow a log line's level, with the closing space. It
// checks the shape only, so 99/99/99 would match as well.
const char* const kStamp = "[0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] ";

// A TCP listener on a port the kernel picked, on every local address (the
// daemon connects to its own host name, whatever address that resolves to).
class Listener {
 public:
  // A constructor returns no value, so ASSERT macros cannot be used here. A failure is recorded
  // with ADD_FAILURE and the test runs on; if the bind failed, port() gives 0.
  Listener() {
    // Close-on-exec keeps the socket out of programs the test starts by exec, which could
    // otherwise hold the port open after the listener is gone.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing leaves sin_port at 0, which makes bind choose a free port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    // The order matters: getsockname can report the chosen port only after bind. Once listen has
    // succeeded, the kernel completes connections by itself, so a peer can connect, write and exit
    // before accept() is called.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "listener: " << std::strerror(errno);
    port_ = ntohs(addr.sin_port);
  }
  // Both descriptors start at -1, so a listener that never accepted, or never got a socket, closes
  // nothing it does not own.
  ~Listener() {
    if (conn_ >= 0) ::close(conn_);
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

  // Accepts one connection, waiting at most `ms`; false when none came.
  bool accept(int ms = 10000) {
    // Polling first puts a bound on the wait, as a plain accept would block for as long as nobody
    // connects. A time-out (0) and an error (-1) both return false.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    // conn_ holds a single descriptor, the one readAll() reads and the destructor closes, so a
    // listener serves one connection.
    conn_ = ::accept(fd_, nullptr, nullptr);
    return conn_ >= 0;
  }
  // Everything the accepted peer sent until it closed.
  std::string readAll() {
    std::string data;
    char buf[8192];
    for (;;) {
      // The 10 s limit applies to each wait for more data, not to the whole read. When it runs
      // out, the bytes received so far are returned, so a caller cannot tell a silent peer from
      // one that closed.
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) break;
      ssize_t n = ::read(conn_, buf, sizeof buf);
      // Zero is the peer's orderly close and a negative value an error; both end the read and keep
      // what came before.
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
  }

 private:
  int fd_ = -1;
  int conn_ = -1;
  int port_ = 0;
};

// Trailing newlines are dropped first, so "a\nb\n" gives "b" and not an empty string. Text without
// a newline comes back whole, and empty text stays empty.
std::string lastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}


// The lock lies inside the temporary root, so only daemons given the same root compete for it.
std::string lockPath(const TempRoot& root) { return root.path("/var/qel/log/orvlock.lck"); }

// The exact content of the lock file: 11 characters of label, the pid padded to at least five, and
// a NUL. Pid 123 gives "orvd pid =   123" and the NUL, 17 bytes in all.
std::string lockText(int pid) {
  char text[32];
  std::snprintf(text, sizeof text, "orvd pid = %5d", pid);
  // Building the string from the buffer stops at the terminator, so the NUL that belongs to the
  // file has to be added back.
  return std::string(text) + '\0';
}

TEST(OrvdStartup, VersionPrintsTheBannerAndTakesNoLock) {
  TempRoot root;
  OrvdProcess orvd(root, orvtest::freePort(), {.args = {"-v", "-t"}});
  ASSERT_EQ(orvd.wait(), 0) << orvd.err();
  // The day is matched by [ 0-9][0-9] because a one-digit day is padded with a space. The banner
  // repeats the command line as given, so -t appears although it is not acted on.
  std::string want = std::string("LOG: ") + kStamp +
                     "orvd - development release build date [A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} "
                     "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] startup options " +
                     orvtest::binPath("orvd") + " -v -t \n";
  EXPECT_THAT(orvd.out(), ContainsRegex(want));
  // Options after -v are not looked at, and nothing tried to connect.
  EXPECT_THAT(orvtest::logOf(root, orvtest::kCommLog), Not(HasSubstr("Could not connect")));
  EXPECT_FALSE(orvtest::fileExists(lockPath(root)));
}

TEST(OrvdStartup, SecondDaemonStopsWithStatusOneAndFirstKeepsItsLock) {
  TempRoot root;
  int port = orvtest::freePort();
  // The first daemon finds no hardware server and waits 30 s before retrying.
  OrvdProcess first(root, port, {.args = {}, .scale = "1"});
  // 16 bytes is the shortest complete text without its NUL. Waiting for it ensures that the first
  // daemon has written its lock before the second one starts.
  ASSERT_TRUE(orvtest::waitUntil([&] { return orvtest::readFile(lockPath(root)).size() >= 16; }));
  EXPECT_EQ(orvtest::readFile(lockPath(root)), lockText(first.pid()));

  // Sharing the root is what makes the two daemons collide. Scale 1 keeps the first in its 30 s
  // wait, and so alive, while the second runs.
  OrvdProcess second(root, port, {.args = {"-t"}, .scale = "1"});
  ASSERT_EQ(second.wait(), 1) << second.out() << second.err();
  std::string out = second.out();
  EXPECT_THAT(out, ContainsRegex(std::string("FATAL: ") + kStamp +
                                 "errno = .*\\.  Another instance of orvd running! orvd halted\n"));
  EXPECT_THAT(out, HasSubstr("Multiple orvds not allowed! orvd halted\n"));
  EXPECT_THAT(out, HasSubstr("Failed getting some command line options.\n"));
  EXPECT_THAT(lastLine(out), HasSubstr("main thread exit with bad status - return 1;"));
  EXPECT_THAT(out, Not(HasSubstr("Could not connect")));

  EXPECT_TRUE(first.running());
  // The refused daemon must neither remove the lock nor write its own pid into it.
  EXPECT_EQ(orvtest::readFile(lockPath(root)), lockText(first.pid()));
}

TEST(OrvdStartup, NoHardwareServerMeansThreeAttemptsAndStatusTwo) {
  TempRoot root;
  OrvdProcess orvd(root, orvtest::freePort(), {.args = {"-t"}});
  ASSERT_EQ(orvd.wait(), 2) << orvd.out() << orvd.err();
  std::string out = orvd.out();
  EXPECT_EQ(orvtest::countOf(out, "TRACE: int ORV_Comm::Setup ()\n"), 3);
  EXPECT_EQ(orvtest::countOf(out, "Could not connect to the Hardware Server\n"), 3);
  // One fewer than the attempts: the retry message follows the first two failures, and the third
  // ends in the FATAL line instead.
  EXPECT_EQ(orvtest::countOf(out, "Failed to connected to the Hardware Server, will retry in 30 secs.\n"), 2);
  EXPECT_THAT(out, ContainsRegex("FATAL: .*Failed all retries to Connected to the Hardware Server\\.\n"));
  // The ^ and $ anchors need a single line, which is why lastLine() is applied first.
  EXPECT_THAT(lastLine(out), ContainsRegex(std::string("^LOG: ") + kStamp +
                                           "main thread exit on failure to open calbrun socket - "
                                           "return 2;$"));
  // What standard output showed is what the daemon log holds.
  EXPECT_THAT(orvtest::logOf(root, orvtest::kCommLog), HasSubstr("main thread exit on failure to open calbrun socket - return 2;"));
  // The lock text is still there after the daemon has ended, so the file's presence alone does not
  // mean that a daemon is running.
  EXPECT_EQ(orvtest::readFile(lockPath(root)), lockText(orvd.pid()));
}

TEST(OrvdStartup, OptionsAreLoggedAndUnknownLettersDoNotStopIt) {
  TempRoot root;
  OrvdProcess orvd(root, orvtest::freePort(),
                   {.args = {"-t", "-r", "-q", "-e", "-c", "-s", "-x", "-b", "-l", "-m"}, .scale = "1000"});
  // Status 2 is the failure to connect, which shows that start-up went on past the unknown
  // letters.
  ASSERT_EQ(orvd.wait(), 2) << orvd.out() << orvd.err();
  std::string out = orvd.out();
  EXPECT_EQ(orvtest::countOf(out, "Unknown option added to command line\n"), 2);
  EXPECT_THAT(out, HasSubstr("TOD EC option de-selected\n"));
  EXPECT_THAT(out, HasSubstr("orvd - Running only ORV_Comm for communication testing.\n"));
  EXPECT_THAT(out, HasSubstr("startup options " + orvtest::binPath("orvd") +
                             " -t -r -q -e -c -s -x -b -l -m \n"));
  EXPECT_THAT(out, HasSubstr("orvd daemon operation started with file lockout\n"));
}

TEST(OrvdStartup, DetachedDaemonRecordsItsOwnProcessId) {
  TempRoot root;
  OrvdProcess orvd(root, orvtest::freePort(), {.args = {"-d"}});
  // With -d the started process exits with 0 at once while the detached one carries on, so this
  // status says nothing about the connection attempts.
  ASSERT_EQ(orvd.wait(), 0) << orvd.err();
  // The detached daemon is not the process wait() watches, so its end is recognised by its last
  // log line.
  ASSERT_TRUE(orvtest::waitForLog(root, orvtest::kCommLog, "open calbrun socket - return 2;", 1, std::chrono::seconds(10)));
  std::string log = orvtest::logOf(root, orvtest::kCommLog);
  EXPECT_THAT(log, HasSubstr("Daemonize option selected\n"));
  std::string lock = orvtest::readFile(lockPath(root));
  // The test does not know the detached daemon's pid. It checks the label here, then that the
  // content differs from what the started process would have written.
  ASSERT_EQ(lock.rfind("orvd pid = ", 0), 0u) << lock;
  EXPECT_NE(lock, lockText(orvd.pid()));
}

TEST(OrvdStartup, ConfigurationValues) {
  // The expected application time-out and busy delay, in the order of the log line; 20 and 30 are
  // the defaults.
  struct Case { const char* file; int timeout; int busy; };
  const std::string longLine(100000, 'a');
  // A value counts when the key starts the line, "=" follows directly and a positive number comes
  // next; text after the digits is ignored. The last accepted value wins, and a refused one leaves
  // the earlier in place: 45 then 50 gives 50, 45 then 0 gives 45.
  const std::vector<Case> cases = {
      {"ZOV_APP_TIMEOUT=45\n", 45, 30},
      {"ZOV_APP_TIMEOUT = 45\n", 20, 30},
      {"ZOV_APP_TIMEOUT =45\n", 20, 30},
      {"ZOV_APP_TIMEOUT= 45\n", 20, 30},
      {"ZOV_APP_TIMEOUT=0\n", 20, 30},
      {"ZOV_APP_TIMEOUT=-5\n", 20, 30},
      {"#ZOV_APP_TIMEOUT=45\n", 20, 30},
      {"ZOV_APP_TIMEOUT=45s\n", 45, 30},
      {"ZOV_APP_TIMEOUT=45 # seconds\n", 45, 30},
      {"ZOV_APP_TIMEOUT=0x10\n", 20, 30},
      {"zov_app_timeout=45\n", 20, 30},
      {"ZOV_APP_TIMEOUT\n", 20, 30},
      {"\n\nCSP_HDWR_BUSY_TIMEOUT=7\n\n", 20, 7},
      {"CSP_HDWR_BUSY_TIMEOUT=12", 20, 12},  // no newline at the end
      {"ZOV_APP_TIMEOUT=45\nZOV_APP_TIMEOUT=50\n", 50, 30},
      {"ZOV_APP_TIMEOUT=45\nZOV_APP_TIMEOUT=0\n", 45, 30},
      // The largest values that leave room for the 30 s added to adapter
      // requests, and one more.
      {"ZOV_APP_TIMEOUT=2147483617\n", INT_MAX - 30, 30},
      {"CSP_HDWR_BUSY_TIMEOUT=2147483617\n", 20, INT_MAX - 30},
      {"ZOV_APP_TIMEOUT=2147483618\n", 20, 30},
      {"CSP_HDWR_BUSY_TIMEOUT=2147483618\n", 20, 30},
      {"ZOV_APP_TIMEOUT=2147483647\n", 20, 30},
      {"ZOV_APP_TIMEOUT=99999999999\nCSP_HDWR_BUSY_TIMEOUT=5\n", 20, 5},
      {"OTHER=1\nZOV_APP_TIMEOUT=33\nCSP_HDWR_BUSY_TIMEOUT=44\n", 33, 44},
  };
  // An ASSERT that fails in here returns from the lambda only, so the remaining cases still run.
  auto check = [](const std::string& file, bool write, int timeout, int busy) {
    TempRoot root;
    if (write) root.write("/opt/qel/data/zovconfig.def", file);
    // With -v the daemon logs both values and exits without a hardware server. daemonDefaults is
    // set just for the case that needs the file to be absent.
    OrvdProcess orvd(root, orvtest::freePort(), {.args = {"-v"}, .daemonDefaults = !write});
    ASSERT_EQ(orvd.wait(), 0) << orvd.err();
    std::string want = "XferLib::XFER_TIMEOUT = " + std::to_string(timeout) +
                       "  XferLib::BUSY_DELAY = " + std::to_string(busy) + "\n";
    // Cutting the text at 80 characters keeps the 100000-character cases from flooding a failure
    // message.
    EXPECT_THAT(orvtest::logOf(root, orvtest::kCommLog), HasSubstr(want)) << "file:\n" << file.substr(0, 80);
  };
  for (const auto& c : cases) check(c.file, true, c.timeout, c.busy);
  // A line far longer than any buffer, and a missing file, keep the defaults.
  check("ZOV_APP_TIMEOUT=" + longLine + "\n" + longLine + "\n", true, 20, 30);
  check("", false, 20, 30);
  // Lines of up to 4096 bytes are read; a longer one is refused whole and
  // the next line still read.
  const std::string at = "ZOV_APP_TIMEOUT=45 ";
  // The prefix is 19 characters, so 4077 fillers make exactly 4096, newline not counted, and the
  // 45 is taken.
  check(at + std::string(4096 - at.size(), 'x') + "\n", true, 45, 30);
  // One filler more makes 4097: the time-out stays at 20, while the 9 on the following line is
  // still read.
  check(at + std::string(4097 - at.size(), 'x') + "\nCSP_HDWR_BUSY_TIMEOUT=9\n", true, 20, 9);
}

TEST(OrvdStartup, ConfigurationThatIsNotARegularFileIsRefused) {
  // A FIFO would hold the start for ever, a device fill the memory.
  struct Case {
    const char* name;
    // Creates the object at the given path and returns 0 on success, like the system calls it
    // wraps. Lambdas without captures convert to this pointer type.
    int (*make)(const char* path);
  };
  const Case cases[] = {
      {"fifo", [](const char* p) { return ::mkfifo(p, 0600); }},
      {"device", [](const char* p) { return ::symlink("/dev/zero", p); }},
      {"folder", [](const char* p) { return ::mkdir(p, 0700); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // Writing a neighbour file creates the folder, which the make functions need but do not create
    // themselves.
    root.write("/opt/qel/data/placeholder", "");
    ASSERT_EQ(c.make(root.path("/opt/qel/data/zovconfig.def").c_str()), 0);
    OrvdProcess orvd(root, orvtest::freePort(), {.args = {"-v"}});
    // The explicit limit matters for the FIFO, where a blocking open for reading waits until some
    // writer appears, and here none does.
    ASSERT_EQ(orvd.wait(std::chrono::seconds(20)), 0) << orvd.err();
    const std::string log = orvtest::logOf(root, orvtest::kCommLog);
    EXPECT_THAT(log, ContainsRegex(std::string("ERROR: ") + kStamp +
                                   "ZOV CONFIGURATION FILE is not a regular file, using defaults\n"));
    EXPECT_THAT(log, HasSubstr("XferLib::XFER_TIMEOUT = 20  XferLib::BUSY_DELAY = 30\n"));
  }
}

TEST(OrvdStartup, ConfigurationRefusalsAreLogged) {
  TempRoot root;
  root.write("/opt/qel/data/zovconfig.def", "ZOV_APP_TIMEOUT=99999999999\n");
  OrvdProcess orvd(root, orvtest::freePort(), {.args = {"-v"}});
  ASSERT_EQ(orvd.wait(), 0) << orvd.err();
  // Only the level, the time and the key name are required, so the wording of the refusal may
  // change.
  EXPECT_THAT(orvtest::logOf(root, orvtest::kCommLog), ContainsRegex(std::string("ERROR: ") + kStamp + ".*ZOV_APP_TIMEOUT"));

  TempRoot overlong;
  overlong.write("/opt/qel/data/zovconfig.def", "# first\n" + std::string(5000, 'a') + "\n");
  OrvdProcess third(overlong, orvtest::freePort(), {.args = {"-v"}});
  ASSERT_EQ(third.wait(), 0) << third.err();
  EXPECT_THAT(orvtest::logOf(overlong, orvtest::kCommLog), ContainsRegex(std::string("ERROR: ") + kStamp +
                                               "ZOV CONFIGURATION FILE line 2 is longer than 4096 bytes, ignored\n"));

  TempRoot bare;
  OrvdProcess again(bare, orvtest::freePort(), {.args = {"-v"}, .daemonDefaults = true});
  ASSERT_EQ(again.wait(), 0) << again.err();
  EXPECT_THAT(orvtest::logOf(bare, orvtest::kCommLog), ContainsRegex(std::string("ERROR: ") + kStamp +
                                           "Failed to open ZOV CONFIGURATION FILE, using defaults\n"));
}

TEST(OrvdStartup, CommandLineIsRecordedAsEvent4021) {
  TempRoot root;
  OrvdProcess orvd(root, orvtest::freePort(), {.args = {"-x", "-v"}});
  ASSERT_EQ(orvd.wait(), 0) << orvd.err();
  std::string events = orvtest::logOf(root, orvtest::kEventLog);
  // The space before the closing quote is part of the record, as each option is followed by one.
  EXPECT_THAT(events, HasSubstr("4021 orv.comm \"" + orvtest::binPath("orvd") + " -x -v \""));
}

TEST(OrvdStartup, LogLinesReachTheTraceCollectorAsWholeRecords) {
  TempRoot root;
  // It must be listening before the daemon starts, because its port is passed in the daemon's
  // options.
  Listener collector;
  // The array is zeroed and gethostname gets one byte less than its size, so the name stays
  // terminated even if it is cut.
  char host[HOST_NAME_MAX + 1] = {};
  ::gethostname(host, sizeof host - 1);

  OrvdProcess orvd(root, orvtest::freePort(),
                   {.args = {"-v"}, .scale = "100", .tracePort = collector.port(), .daemonDefaults = true});
  // The daemon may finish before accept() is called: the connection waits in the listen queue with
  // its data, and the daemon's exit gives readAll() its end of file.
  ASSERT_EQ(orvd.wait(), 0) << orvd.err();
  ASSERT_TRUE(collector.accept());
  std::string bytes = collector.readAll();
  ASSERT_GT(bytes.size(), 0u);
  // A remainder would mean a partly sent record, and every record after it would be read at the
  // wrong offset.
  ASSERT_EQ(bytes.size() % sizeof(qel::trace_rec_t), 0u) << bytes.size();

  std::vector<qel::trace_rec_t> recs(bytes.size() / sizeof(qel::trace_rec_t));
  // Copying into a vector of records gives them proper alignment, which a cast of the string's
  // bytes would not guarantee.
  std::memcpy(recs.data(), bytes.data(), bytes.size());
  // Returns the first record whose text begins with the prefix, or null. The pointer refers into
  // recs, which must not change while it is in use.
  auto find = [&](const std::string& prefix) -> const qel::trace_rec_t* {
    for (const auto& r : recs)
      if (std::string(r.trace_msg).rfind(prefix, 0) == 0) return &r;
    return nullptr;
  };
  // The first line is written before the host name is known.
  struct Want { const char* text; std::uint32_t level; const char* host; };
  for (const Want& w : {Want{"Starting tracing to ORV_Comm.log @ ", qel::COMMENTS, ""},
                        Want{"Failed to open ZOV CONFIGURATION FILE, using defaults", qel::SOFTWARE_ERR, host},
                        Want{"orvd - development release build date ", qel::COMMENTS, host}}) {
    const qel::trace_rec_t* r = find(w.text);
    // Has to be an ASSERT, since the checks below dereference r.
    ASSERT_NE(r, nullptr) << w.text;
    EXPECT_EQ(r->detail_level, w.level) << w.text;
    EXPECT_EQ(r->trace_type, qel::TRACE_TYPE_TEXT);
    EXPECT_STREQ(r->appl_name, "ORV_COMM");
    EXPECT_STREQ(r->file_version, "v1");
    EXPECT_STREQ(r->hostname, w.host);
    EXPECT_GT(std::strlen(r->file_name), 0u);
    EXPECT_GT(r->line_number, 0u);
    EXPECT_EQ(r->data_len, 0u);
    EXPECT_EQ(r->TOD, 0u);
    EXPECT_GT(r->appl_ts.tv_sec, 0);
  }
  // "TRACE: " lines stay in the file.
  EXPECT_EQ(find("int main (int, char **)"), nullptr);
}

TEST(OrvdStartup, ConnectsToTheHardwareServerOnItsOwnHostName) {
  TempRoot root;
  // Declared before orvd and so destroyed after it, which keeps the socket open for the daemon's
  // whole life.
  Listener hwserver;
  OrvdProcess orvd(root, hwserver.port(), {.args = {"-t"}});
  ASSERT_TRUE(hwserver.accept()) << orvd.out();
  // accept() can return before the daemon has printed its message, so the output is polled instead
  // of read once.
  ASSERT_TRUE(orvtest::waitUntil(
      [&] { return orvd.out().find("Connected to Hardware Sever.\n") != std::string::npos; }));
  // A single Setup line shows that the first attempt succeeded, without a retry.
  EXPECT_EQ(orvtest::countOf(orvd.out(), "TRACE: int ORV_Comm::Setup ()\n"), 1);
  EXPECT_THAT(orvd.out(), Not(HasSubstr("Could not connect")));
}

}  // namespace
