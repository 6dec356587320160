// Records and bytes per second through the daemon's log paths, from the
// caller's call to the bytes in the file: the logs are written in the
// background as the daemon writes them, and a row's time ends once its
// records are in their files (drained). Rows:
//   log      ORV_Glob::Log of a typical line ("LOG: " stamp text)
//   xfer     ORV_Glob::LogXfer of a small request's transfer dump
//   msg      ORV_Glob::LogMsg of a small request's message dump
//   batch    a reply's lines as the input thread writes them: a LogBatch
//            of two lines and a dump, written under one take
//   text     a background log file's text lines under their owner's lock
//            (the route and init logs' way)
//   tuvo     a library log line with its time stamp
//   traced   the "log" row with a trace collector listening (a thread that
//            reads and drops the records): each line also sends its copy
// each from one thread and from four at once (each thread its own records).
// The CPU column is the process's CPU time per record, writer threads
// included. Until the last row no trace collector listens, as in the
// benches of the daemon.
//   log_bench [seconds per row] [row]
// Prints a table; asserts nothing.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HW_HDR.h"
#include "HW_MSG.h"
#include "trace_rec.h"
#include "LogFile.h"
#include "Mutex.h"
#include "ORV_Glob.h"
#include "ORV_Startup.h"
#include "TestSupport.h"
#include "TuvoLog.h"
#include "TuvoLogFile.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long long fileBytes(const std::string& path) {
  struct stat st{};
  long long total = 0;
  if (::stat(path.c_str(), &st) == 0) total += st.st_size;
  if (::stat((path + ".old").c_str(), &st) == 0) total += st.st_size;
  return total;
}

struct Row {
  const char* name;
  std::string file;                   // the file its records go to
  std::function<void(int)> record;    // one record (the argument: a counter)
  std::function<void()> drain;
  int recordsPerCall = 1;
};

struct Result {
  double recsPerSec = 0, bytesPerSec = 0, cpuNsPerRec = 0;
};

// Bytes per record: one call's growth of the file (no rotation is near).
long long bytesPerCall(const Row& row) {
  row.drain();
  const long long before = fileBytes(row.file);
  row.record(0);
  row.drain();
  return fileBytes(row.file) - before;
}

Result run(const Row& row, int threads, double seconds) {
  const long long perCall = bytesPerCall(row);
  std::atomic<long long> calls{0};
  std::atomic<bool> go{false};
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> pool;
  const double cpu0 = cpuSeconds();
  const auto t0 = Clock::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      long long n = 0;
      for (;;) {
        for (int i = 0; i < 256; ++i) row.record(static_cast<int>(n + i));
        n += 256;
        if (Clock::now() >= until) break;
      }
      calls += n;
    });
  go = true;
  for (auto& th : pool) th.join();
  row.drain();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpuSeconds() - cpu0;
  const double recs = static_cast<double>(calls.load()) * row.recordsPerCall;
  Result r;
  r.recsPerSec = recs / wall;
  r.bytesPerSec = static_cast<double>(calls.load()) * static_cast<double>(perCall) / wall;
  r.cpuNsPerRec = cpu * 1e9 / recs;
  return r;
}

XFER_MSG smallRequest() {
  XFER_MSG m;
  m.hw.start = 0x12345678;
  m.hw.major = 0x20;
  m.hw.minor = 0x11;
  m.hw.seqnum = 0x1a2b;
  m.hw.ip = 0x7f000001;
  m.hw.msgtype = 0x30;
  m.hw.id = 3;
  m.hw.vport = 12;
  m.hw.length = 8;
  for (int i = 0; i < 8; ++i) m.payload[i] = static_cast<std::uint8_t>(i * 17);
  m.life_sec = 1700000000;
  return m;
}

// A collector that reads every record and drops it.
class DropCollector {
 public:
  DropCollector() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    reader_ = std::thread([this] {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      char buf[65536];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes_ += n;
      ::close(fd);
    });
  }
  ~DropCollector() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    if (reader_.joinable()) reader_.detach();  // ends when the daemon's client closes
  }
  int port() const { return port_; }
  long long records() const { return bytes_.load() / static_cast<long long>(sizeof(qel::trace_rec_t)); }

 private:
  std::atomic<long long> bytes_{0};
  int listen_ = -1;
  int port_ = 0;
  std::thread reader_;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const std::string only = argc > 2 ? argv[2] : "";
  orvtest::TempRoot root;
  ::setenv("QEL_ROOT", root.dir().c_str(), 1);
  qel::useTuvoLog();
  orvStartup();
  ORV_Glob::logfile->setByteLimit(ORV_Glob::kLogByteLimit);
  ORV_Glob::writeLogInBackground();
  tuvo::setLogByteLimit(tuvo::kTuvoLogLimit);
  tuvo::writeLogInBackground();

  LogFile text(1, root.path("/var/qel/log/ORV_Text.log"));
  text.setByteLimit(100 * 1024 * 1024);
  text.writeInBackground();
  Mutex textLock;

  const std::string comm = root.path("/var/qel/log/ORV_Comm.log");
  const XFER_MSG xfer = smallRequest();
  std::vector<Row> rows;
  rows.push_back({"log", comm,
                  [](int n) {
                    ORV_Glob::Log("SendMsg has message seqnum " + std::to_string(n & 0xffff) +
                                  " for vport 12, msgtype 0x300 on the output queue");
                  },
                  [] { ORV_Glob::drainLog(); }});
  rows.push_back({"xfer", comm, [&xfer](int) { ORV_Glob::LogXfer(xfer, true); },
                  [] { ORV_Glob::drainLog(); }});
  HW_MSG msg;
  msg.hw.msgtype = 1;
  msg.hw.length = 40;
  for (int i = 0; i < 40; ++i) msg.hs.payload[i] = static_cast<std::uint8_t>(i * 7);
  msg.life.tv_sec = ::time(nullptr);
  rows.push_back({"msg", comm, [&msg](int) { ORV_Glob::LogMsg(&msg); }, [] { ORV_Glob::drainLog(); }});
  rows.push_back({"batch", comm,
                  [&xfer](int n) {
                    LogBatch b;
                    b.Log("GetSeq found seqnum " + std::to_string(n & 0xffff) + " in the in-flight table");
                    b.Log("valid reply for vport 12, msgtype 0x300");
                    b.Xfer(xfer, false);
                    b.write();
                  },
                  [] { ORV_Glob::drainLog(); }, 3});
  rows.push_back({"text", text.path(),
                  [&](int n) {
                    char line[128];
                    std::snprintf(line, sizeof line,
                                  "  route %d from chip 3 port %d to endpoint 0x%04x: hops 4 via plane 0\n", n & 63,
                                  n & 7, n & 0xffff);
                    Guard hold(textLock);
                    text.writeText(line);
                  },
                  [&] { text.drain(); }});
  rows.push_back({"tuvo", qel::tuvoLogPath(),
                  [](int) { tuvo::LogLine() << "\nReactor::schedule_timer" << tuvo::stampSuffix(); },
                  [] { tuvo::drainLog(); }});

  Row traced = rows.front();
  traced.name = "traced";
  rows.push_back(traced);
  std::unique_ptr<DropCollector> collector;

  std::printf("%-6s %7s %12s %10s %12s\n", "row", "threads", "records/s", "MB/s", "CPU ns/rec");
  for (const Row& row : rows) {
    if (!only.empty() && only != row.name) continue;
    if (std::string(row.name) == "traced") {
      collector = std::make_unique<DropCollector>();
      ::setenv("QEL_TRACE_PORT", std::to_string(collector->port()).c_str(), 1);
      // The client tries again at most once a second.
      const auto until = Clock::now() + std::chrono::seconds(5);
      while (!ORV_Glob::tr.connected() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!ORV_Glob::tr.connected()) {
        std::printf("traced: no connection to the collector\n");
        continue;
      }
    }
    for (int threads : {1, 4}) {
      const long long collected = collector ? collector->records() : 0;
      const auto t0 = Clock::now();
      const Result r = run(row, threads, seconds);
      std::printf("%-6s %7d %12.0f %10.1f %12.0f", row.name, threads, r.recsPerSec, r.bytesPerSec / 1e6,
                  r.cpuNsPerRec);
      if (collector) {
        // What reached the collector meanwhile (the rest was dropped).
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("   collector %.0f records/s", static_cast<double>(collector->records() - collected) / wall);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  ::unsetenv("QEL_TRACE_PORT");
  collector.reset();
  return 0;
}
