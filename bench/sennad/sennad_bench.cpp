// Trace collector throughput: clients blast whole trace records over
// loopback TCP; the bench measures the records per second that reach the
// trace file and the collector's peak memory, then sends the same bytes
// through "socat" into a plain file as the ceiling of this machine.
//   sennad_bench <path of sennad> [total records]
// Prints a table; asserts nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TimeScale.h"
#include "trace_rec.h"

namespace {

using Clock = std::chrono::steady_clock;
// Size of one record on the wire. The senders copy whole structs of this size, and the socat run
// divides the output file's size by it to count records.
constexpr std::size_t kRec = sizeof(qel::trace_rec_t);

// Binding with port 0 makes the kernel pick an unused port, which getsockname reads back. The
// socket is closed again so that the spawned collector can bind the same number.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Retries while the child is still starting up: 500 tries with a pause of nominally 10 ms come to
// about 5 s. Each try uses a new socket, since one whose connect failed can't be reused portably.
// The caller owns the returned descriptor; -1 means nobody listened in time.
int connectTo(int port) {
  for (int tries = 0; tries < 500; ++tries) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    tuvo::scaledSleep(std::chrono::milliseconds(10));
  }
  return -1;
}

// The child sends its output to /dev/null so that it can't mix with the table, and exits with 127
// if the program can't be executed. The parent gets the pid at once, before the program is ready,
// so callers wait with connectTo.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // putenv keeps the pointer instead of copying the string; that holds here because `env` stays
    // alive in the child until exec.
    for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

long statusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The key must start the line. atol skips the blanks after it and stops at the unit, so
    // "VmRSS:   1234 kB" gives 1234.
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}

// Resident memory of `root` and all its descendants, in kB. Processes come
// and go while /proc is read: one that ends part-way is left out, never an
// error.
long treeRssKb(pid_t root) {
  long total = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    pid_t pid = std::atoi(name.c_str());
    // Climbs from this process through its parents; meeting `root` on the way makes it a
    // descendant, and its own memory is added once. The climb ends at pid 1 or below.
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        total += statusKb(pid, "VmRSS:");
        break;
      }
      std::ifstream st("/proc/" + std::to_string(p) + "/stat");
      std::string s((std::istreambuf_iterator<char>(st)), {});
      // The command name stands in parentheses and may itself hold blanks or parentheses, so
      // parsing starts after the last one: "12 (a b) S 7" leaves "S 7", state S and parent 7.
      auto close = s.rfind(')');
      if (close == std::string::npos || close + 2 > s.size()) break;  // gone, or cut short
      std::istringstream rest(s.substr(close + 2));
      char state;
      pid_t ppid = 0;
      if (!(rest >> state >> ppid)) break;
      p = ppid;
    }
  }
  return total;
}

qel::trace_rec_t benchRecord(int client, long i) {
  qel::trace_rec_t rec;
  // Clears unset fields and padding too, so no uninitialised bytes are sent.
  std::memset(&rec, 0, sizeof rec);
  rec.trace_type = 1;
  rec.detail_level = 0x04;
  std::strcpy(rec.file_version, "v1");
  std::strcpy(rec.entity_id, "bench");
  std::strcpy(rec.file_name, "sennad_bench.cpp");
  std::strcpy(rec.appl_name, "ORV_Bench");
  std::strcpy(rec.hostname, "benchhost");
  rec.line_number = static_cast<std::uint32_t>(i);
  std::snprintf(rec.trace_msg, sizeof rec.trace_msg, "client %d record %ld of the benchmark", client, i);
  return rec;
}

// Sends `perClient` records from each of `clients` threads; returns when all
// are sent.
void blast(int port, int clients, long perClient) {
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // Captures by value, because `c` changes while earlier threads are still running.
    threads.emplace_back([=] {
      int fd = connectTo(port);
      if (fd < 0) return;
      std::vector<char> batch;
      const long kBatch = 16;
      for (long i = 0; i < perClient; i += kBatch) {
        batch.clear();
        // The last batch may be short: 3125 records make 195 batches of 16 and one of 5.
        for (long j = i; j < i + kBatch && j < perClient; ++j) {
          qel::trace_rec_t rec = benchRecord(c, j);
          batch.insert(batch.end(), reinterpret_cast<char*>(&rec), reinterpret_cast<char*>(&rec) + kRec);
        }
        std::size_t done = 0;
        while (done < batch.size()) {
          // send may take only part of the batch, so `done` marks where to resume. MSG_NOSIGNAL
          // turns a closed connection into an error return instead of a SIGPIPE that would end the
          // bench.
          ssize_t n = ::send(fd, batch.data() + done, batch.size() - done, MSG_NOSIGNAL);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
      }
      ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
}

// Waits until `progress` stops growing for half a second (or reaches
// `target`); returns the seconds from `start` to the last growth.
double settle(Clock::time_point start, long target, const std::function<long()>& progress,
              const std::function<void()>& sample) {
  // No count is negative, so the first reading always registers as growth and starts the
  // half-second timer.
  long last = -1;
  auto lastGrowth = Clock::now();
  for (;;) {
    long now = progress();
    sample();
    if (now != last) {
      last = now;
      lastGrowth = Clock::now();
    }
    if (now >= target || Clock::now() - lastGrowth > std::chrono::milliseconds(500)) break;
    tuvo::scaledSleep(std::chrono::milliseconds(5));
  }
  // The idle wait isn't charged to the sink: if growth ends at 2.0 s and the loop gives up after
  // 2.5 s, the result is 2.0.
  return std::chrono::duration<double>(lastGrowth - start).count();
}

// `offset` and `lines` carry over between calls, so each poll reads just the bytes added since the
// last one. A file that doesn't exist yet leaves both unchanged.
long countLines(const std::string& path, long& offset, long& lines) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  char buf[1 << 16];
  // The final, partly filled read fails but still has a gcount, which must be counted before the
  // loop ends.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) lines += buf[i] == '\n';
    offset += in.gcount();
  }
  return lines;
}

// `peakKb` is the kernel's own high-water mark for sennad, but the highest sampled sum over the
// process tree for socat.
struct Result {
  double seconds;
  long written;
  long peakKb;
};

Result runSennad(const std::string& sennad, int clients, long total) {
  // The pid in the name keeps simultaneous runs apart.
  std::string root = std::filesystem::temp_directory_path() / ("sennad-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/opt/qel/data");
  std::ofstream(root + "/opt/qel/data/sennad.config") << "byte_limit=2000000000\n";
  int port = freePort();
  pid_t pid = spawn({sennad}, {"QEL_ROOT=" + root, "QEL_TRACE_PORT=" + std::to_string(port)});
  std::string trace = root + "/var/qel/log/orvtrace.txt";
  ::close(connectTo(port));
  long perClient = total / clients;
  long offset = 0, lines = 0;
  auto start = Clock::now();
  // blast blocks until all is sent, so it runs in its own thread while this one polls the trace
  // file.
  std::thread sender([&] { blast(port, clients, perClient); });
  double secs = settle(
      start, perClient * clients + 2, [&] { return countLines(trace, offset, lines); }, [] {});
  sender.join();
  countLines(trace, offset, lines);
  // Must be read before the kill, as the figures vanish with the process.
  long peak = statusKb(pid, "VmHWM:");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(root);
  return {secs, lines - 2, peak};
}

// Follows the same steps as runSennad. The first connection just waits for the listener and sends
// nothing, so it adds no bytes to the file.
Result runSocat(int clients, long total) {
  std::string file = std::filesystem::temp_directory_path() / ("socat-bench-" + std::to_string(::getpid()));
  std::filesystem::remove(file);
  int port = freePort();
  // With "fork" socat serves each connection in a child process, hence the memory of the whole
  // tree; "append" keeps the children from overwriting each other's data.
  pid_t pid = spawn({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,backlog=128",
                     "OPEN:" + file + ",creat,append"},
                    {});
  ::close(connectTo(port));
  long perClient = total / clients;
  long peak = 0;
  auto start = Clock::now();
  std::thread sender([&] { blast(port, clients, perClient); });
  auto size = [&] {
    struct stat st{};
    // Integer division counts complete records only; a file not yet created counts as 0.
    return ::stat(file.c_str(), &st) == 0 ? static_cast<long>(st.st_size / kRec) : 0L;
  };
  double secs = settle(start, perClient * clients, size, [&] {
    long rss = treeRssKb(pid);
    if (rss > peak) peak = rss;
  });
  sender.join();
  long written = size();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove(file);
  return {secs, written, peak};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sennad_bench <path of sennad> [total records]\n");
    return 2;
  }
  std::string sennad = argv[1];
  long total = argc > 2 ? std::atol(argv[2]) : 200000;
  bool haveSocat = std::system("command -v socat >/dev/null 2>&1") == 0;
  std::printf("%ld records of %zu bytes per run\n", total, kRec);
  std::printf("%-8s %-8s %12s %12s %10s %14s\n", "clients", "sink", "records/s", "written", "dropped",
              "peak mem (kB)");
  for (int clients : {1, 8, 64}) {
    // The total rounded down to what the clients really send, so the remainder isn't shown as
    // dropped: 1000 records over 64 clients are 15 each, 960 in all.
    long sent = (total / clients) * clients;
    Result r = runSennad(sennad, clients, total);
    std::printf("%-8d %-8s %12.0f %12ld %10ld %14ld\n", clients, "sennad", r.written / r.seconds, r.written,
                sent - r.written, r.peakKb);
    if (haveSocat) {
      Result s = runSocat(clients, total);
      std::printf("%-8d %-8s %12.0f %12ld %10ld %14ld\n", clients, "socat", s.written / s.seconds, s.written,
                  sent - s.written, s.peakKb);
    }
    // Shows each pair of rows as soon as it is measured, even when the output is piped.
    std::fflush(stdout);
  }
  if (!haveSocat) std::printf("(socat not found: no ceiling measured)\n");
  return 0;
}
