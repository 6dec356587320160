// Bring-up time per size class: the daemon started against hwsim on a
// generated cluster of two planes (every node port of each NSB taken by a
// CEC's adapters), from its start until the init task reports OPERATIONAL
// and until every adapter's route, path and MP flag tables are in; beside
// them the moments the route task received its first and its last CEC's
// adapters, the route phase from the first on, and the CPU time of the
// daemon, of its three busiest threads (the init and the route task's as
// a rule) and of hwsim until every table was in.
//
// The figures to compare with are measured in the same run: the serial-
// per-target floor (the longest chain of waits: the most requests that any
// one frame and cage received until that moment, from hwsim's count per
// target, times the median round trip of one request on the same loopback
// link to hwsim, from a plain socket with nothing else in flight; the
// transport sends one request per target at a time, so no bring-up can beat
// it), and every request at the rate a plain socket gets from hwsim with
// one request in flight to each of 64 CECs. Beside them the daemon's
// peak memory (VmHWM) and the size of the route tables of the class, as
// bench/route counts them.
//   bringup_bench [--limit SECONDS] [size...]   (16 ... 512; default all;
//                                                each phase waited for at most
//                                                SECONDS, default 900)
// The daemon and hwsim run time-scaled (QEL_TIME_SCALE; by default 100, and
// 20 for the 512 class, whose CECs would otherwise see their scaled gaps and
// download windows pass while the daemon, whose own work is not scaled, is
// still busy with the others), so the daemon's own waits shrink and the
// requests remain. Prints a table; asserts nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HwsimControl.h"
#include "TestSupport.h"
#include "TimeScale.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvtest::Child;

const char* const kOperational = "ORV_Init state change PROCESS_SMAS -> OPERATIONAL";
const char* const kAdapterDone = "pathMPflagsBcast - DOWNLOAD COMPLETED.";
const char* const kHandedOver = "Routing received cmd: QV_SMANEEDSROUTES";

long statusKb(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

// Route tables of a class as bench/route counts them: the ideal routes of
// 2N endpoints (four tables of 512 words of 16 bytes each), and per adapter
// four route tables and a path table of 1024 words of 8 bytes and its
// connection map.
double tableMb(int size, int adapters) {
  const double n = size;
  return (2.0 * n * 4 * 512 * 16 + adapters * (4.0 * 1024 + 1024) * 8 + adapters * 2.0 * n * 2) / (1024.0 * 1024.0);
}

using Cec = orvtest::ClusterCec;

// User plus system CPU seconds of the process or thread whose stat file
// this is, 0 when it cannot be read.
double cpuSeconds(const std::string& statPath) {
  std::ifstream in(statPath);
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; fields >> f && i <= 15; ++i)
    if (i == 14 || i == 15) ticks += std::atof(f.c_str());
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds of each thread of a process, the busiest first.
std::vector<double> threadCpuSeconds(int pid) {
  std::vector<double> out;
  std::error_code ec;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& e : std::filesystem::directory_iterator(task, ec))
    out.push_back(cpuSeconds(e.path().string() + "/stat"));
  std::sort(out.rbegin(), out.rend());
  return out;
}

// How many lines of `text` begin with `word`.
int linesStartingWith(const std::string& text, const std::string& word) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.rfind(word, 0) == 0;
  return n;
}

// The median round trip, in microseconds, of one small request (a CSP poll
// frequency read) sent from a plain socket to hwsim, one at a time.
double medianRoundTripUs(const std::string& address, int port, const Cec& cec) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  orvtest::HwsimControl::RawFrame f;
  f.major = 0x40;
  f.minor = 0x57;
  f.vport = cec.vport;
  f.loc = (cec.frame << 12) | (cec.cage << 4);
  f.msgtype = 118;  // the poll frequency read
  f.id = 8;
  f.payload = {0, 0, 0, 0, 0, 1, 1, 0x23};
  std::vector<double> us;
  std::vector<std::uint8_t> buf(8192);
  for (int i = 0; i < 201; ++i) {
    f.seqnum = static_cast<std::uint32_t>(i + 1);
    const std::vector<std::uint8_t> bytes = f.bytes();
    const auto t0 = Clock::now();
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) break;
    std::size_t have = 0, want = 30;
    while (have < want) {
      ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
      if (have >= 30) want = 30 + (buf[6] | (buf[7] << 8));
    }
    if (have < want) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::close(fd);
  if (us.empty()) return 0;
  std::nth_element(us.begin(), us.begin() + static_cast<long>(us.size() / 2), us.end());
  return us[us.size() / 2];
}

// Requests per second that a plain socket gets from hwsim: one small
// request (the poll frequency read) kept in flight to each of up to 64
// CECs at once for a quarter of a second, the requests due after one read
// sent in one write.
double plainRate(const std::string& address, int port, const std::vector<Cec>& cecs) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  const std::size_t n = std::min<std::size_t>(cecs.size(), 64);
  std::vector<std::vector<std::uint8_t>> frames;
  std::map<std::uint32_t, std::size_t> byLoc;
  for (std::size_t i = 0; i < n; ++i) {
    orvtest::HwsimControl::RawFrame f;
    f.major = 0x40;
    f.minor = 0x57;
    f.vport = cecs[i].vport;
    f.loc = (cecs[i].frame << 12) | (cecs[i].cage << 4);
    f.msgtype = 118;
    f.id = 8;
    f.seqnum = static_cast<std::uint32_t>(i + 1);
    f.payload = {0, 0, 0, 0, 0, 1, 1, 0x23};
    byLoc[f.loc] = i;
    frames.push_back(f.bytes());
  }
  std::vector<std::uint8_t> out, in, buf(1 << 16);
  for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
  long done = 0, inFlight = static_cast<long>(n);
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::milliseconds(250);
  bool open = true;
  double seconds = 0;
  while (inFlight > 0) {
    if (!out.empty() && ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) break;
    out.clear();
    ssize_t got = ::recv(fd, buf.data(), buf.size(), 0);
    if (got <= 0) break;
    in.insert(in.end(), buf.begin(), buf.begin() + got);
    std::size_t at = 0;
    while (in.size() - at >= 30) {
      const std::size_t len = 30 + (in[at + 6] | (in[at + 7] << 8));
      if (in.size() - at < len) break;
      const std::uint32_t loc = in[at + 18] | (in[at + 19] << 8) | (in[at + 20] << 16) |
                                (static_cast<std::uint32_t>(in[at + 21]) << 24);
      at += len;
      --inFlight;
      if (open && Clock::now() >= end) {
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        open = false;
      }
      if (!open) continue;
      ++done;
      auto it = byLoc.find(loc);
      if (it == byLoc.end()) continue;
      out.insert(out.end(), frames[it->second].begin(), frames[it->second].end());
      ++inFlight;
    }
    in.erase(in.begin(), in.begin() + static_cast<long>(at));
  }
  ::close(fd);
  return seconds > 0 ? done / seconds : 0;
}

struct Phase {
  double seconds = -1;
  std::uint64_t requests = 0, most = 0;
  std::pair<unsigned, unsigned> busiest{0, 0};
};

Phase measure(orvtest::HwsimControl& ctl, Clock::time_point t0) {
  Phase p;
  p.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (const auto& [target, n] : ctl.requestsPerTarget()) {
    p.requests += n;
    if (n > p.most) {
      p.most = n;
      p.busiest = target;
    }
  }
  return p;
}

void printPhase(int size, std::size_t adapters, const char* what, const Phase& p, double rttUs, double rate,
                long hwmKb) {
  if (p.seconds < 0) {
    std::printf("%5d %5zu  %-12s %9s\n", size, adapters, what, "not reached");
    return;
  }
  const double chain = static_cast<double>(p.most) * rttUs / 1e6;
  const double all = rate > 0 ? static_cast<double>(p.requests) / rate : 0;
  const double floor = std::max(chain, all);
  char target[32];
  std::snprintf(target, sizeof target, "f%u-%u", p.busiest.first, p.busiest.second);
  std::printf("%5d %5zu  %-12s %9.2f %9llu %9llu %-8s %8.1f %8.3f %8.0f %8.3f %7.1f %9.1f %9.1f\n", size, adapters,
              what, p.seconds, static_cast<unsigned long long>(p.requests), static_cast<unsigned long long>(p.most),
              target, rttUs, chain, rate, all, floor > 0 ? p.seconds / floor : 0.0, hwmKb / 1024.0,
              tableMb(size, static_cast<int>(adapters)));
}

void runSize(int size, const std::string& scale, std::chrono::seconds limit) {
  orvtest::TempRoot root;
  const unsigned nsbs = static_cast<unsigned>(size / 16);
  const std::string cluster = root.path("/bringup.cluster");
  {
    Child gen({orvtest::binPath("hwsim"), "--generate", "--boards", std::to_string(nsbs), "--cecs",
               std::to_string(size), "--planes", "2", "--out", cluster});
    if (gen.wait() != 0) {
      std::fprintf(stderr, "bringup_bench: hwsim --generate failed for %d: %s\n", size, gen.err().c_str());
      return;
    }
  }
  const std::string description = orvtest::readFile(cluster);
  const std::vector<Cec> cecs = orvtest::clusterCecs(description);
  const std::size_t adapters = 2 * cecs.size();
  orvtest::HwsimProcess hw(root, cluster, {}, {{"QEL_TIME_SCALE", scale}});

  const auto t0 = Clock::now();
  Child orvd({orvtest::binPath("orvd")}, {{"QEL_ROOT", root.dir()},
                                         {"QEL_HWSERVER_PORT", std::to_string(hw.port())},
                                         {"QEL_TRACE_PORT", std::to_string(orvtest::freePort())},
                                         {"QEL_EXT_PORT", std::to_string(orvtest::freePort())},
                                         {"QEL_TIME_SCALE", scale}});
  orvtest::LogCounter operational(root.path("/var/qel/log/ORV_Init.log"), kOperational);
  orvtest::LogCounter done(root.path("/var/qel/log/ORV_Route.log"), kAdapterDone);
  orvtest::LogCounter handed(root.path("/var/qel/log/ORV_Route.log"), kHandedOver);
  Phase up, first, last, routed;
  const auto deadline = t0 + limit;
  while (Clock::now() < deadline && orvd.running()) {
    if (up.seconds < 0 && operational.count() > 0) up = measure(hw.control(), t0);
    if (first.seconds < 0 && handed.count() > 0) first = measure(hw.control(), t0);
    if (last.seconds < 0 && handed.count() >= static_cast<int>(cecs.size())) last = measure(hw.control(), t0);
    if (up.seconds >= 0 && done.count() >= static_cast<int>(adapters)) {
      routed = measure(hw.control(), t0);
      break;
    }
    tuvo::scaledSleep(std::chrono::milliseconds(5));
  }
  const long hwm = statusKb(orvd.pid(), "VmHWM:");
  const std::vector<double> threads = threadCpuSeconds(orvd.pid());
  const double hwsimCpu = cpuSeconds("/proc/" + std::to_string(hw.child().pid()) + "/stat");
  orvd.signal(SIGINT);
  orvd.wait(std::chrono::seconds(30));
  const double rtt = cecs.empty() ? 0 : medianRoundTripUs(hw.address(), hw.port(), cecs.front());
  const double rate = cecs.empty() ? 0 : plainRate(hw.address(), hw.port(), cecs);
  printPhase(size, adapters, "OPERATIONAL", up, rtt, rate, hwm);
  printPhase(size, adapters, "first handed", first, rtt, rate, hwm);
  printPhase(size, adapters, "all handed", last, rtt, rate, hwm);
  printPhase(size, adapters, "routes in", routed, rtt, rate, hwm);
  double total = 0;
  for (double t : threads) total += t;
  std::printf("%5d %5zu  %-12s %9.2f s, busiest threads %.2f %.2f %.2f s; hwsim %.2f s\n", size, adapters,
              "orvd CPU", total, threads.size() > 0 ? threads[0] : 0.0, threads.size() > 1 ? threads[1] : 0.0,
              threads.size() > 2 ? threads[2] : 0.0, hwsimCpu);
  if (first.seconds >= 0 && last.seconds >= 0 && routed.seconds >= 0)
    std::printf("%5d %5zu  %-12s %9.2f %9llu   (routes in less first handed; less all handed: %.2f s)\n", size,
                adapters, "route phase", routed.seconds - first.seconds,
                static_cast<unsigned long long>(routed.requests - first.requests), routed.seconds - last.seconds);
  if (routed.seconds < 0)
    std::printf("%5s %5s  (%d boards, %zu of %zu adapters downloaded within %lld s)\n", "", "",
                linesStartingWith(description, "switch "), static_cast<std::size_t>(done.count()), adapters,
                static_cast<long long>(limit.count()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  long limit = 900;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--limit" && i + 1 < argc)
      limit = std::atol(argv[++i]);
    else
      sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) sizes = {16, 32, 48, 64, 128, 256, 512};
  const char* scaleEnv = std::getenv("QEL_TIME_SCALE");
  const bool scaleGiven = scaleEnv != nullptr && *scaleEnv != '\0';
  std::printf("time from orvd's start, QEL_TIME_SCALE %s; two floors: chain, the busiest target's requests\n"
              "x the median round trip of one request to hwsim (its requests go one at a time); all, every\n"
              "request at the rate a plain socket gets from hwsim (req/s); ratio: time / the larger floor\n",
              scaleGiven ? scaleEnv : "100 (512: 20)");
  std::printf("%5s %5s  %-12s %9s %9s %9s %-8s %8s %8s %8s %8s %7s %9s %9s\n", "size", "SMAs", "reached", "time s",
              "requests", "busiest", "target", "rtt us", "chain s", "req/s", "all s", "ratio", "VmHWM MB",
              "tables MB");
  for (int size : sizes) {
    if (size != 16 && size != 32 && size != 48 && size != 64 && size != 128 && size != 256 && size != 512) {
      std::fprintf(stderr, "bringup_bench: no size class %d\n", size);
      continue;
    }
    runSize(size, scaleGiven ? scaleEnv : size == 512 ? "20" : "100", std::chrono::seconds(limit));
  }
  return 0;
}
