// Hops per second of the start-up discovery: the daemon's own discovery
// (ORV_Comm::VPortMapping: the BPA and CSP enumerations, every frame's FRU
// inventory and every CEC's CSP questions, one synchronous step at a time
// on the calling thread) run again and again against hwsim on loopback,
// from a generated cluster, with the daemon log written in the background
// as the daemon writes it. Beside it, in the same run, the very frames the
// discovery sent (taken from hwsim's record) sent one at a time from a
// plain client socket, each waiting for its answer: what the peer and the
// socket cost per hop, so that the rest is the daemon's own. The plain
// client waits once sleeping in its receive ("plain") and once looking
// for the answer without sleeping ("spin"): on a virtual machine the
// wake-up of a sleeping thread is a large part of a hop. The daemon's
// discovery runs on two transports, each on a connection of its own: one
// with the settings as built, one whose start-up loop sleeps at once.
//   step_bench [seconds] [cecs]     (default 2 s a row, 64 CECs)
// Prints one table; asserts nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "ClusterScenario.h"
#include "LogRegistry.h"
#include "MSGQ.h"
#include "Mutex.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "ORV_Startup.h"
#include "TestSupport.h"
#include "TuvoLog.h"
#include "TuvoLogFile.h"
#include "Transport.h"
#include "XferLib.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kHeader = 30;

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Sends each frame and reads until one whole answer frame came back; the
// number of frames answered, or -1 when the connection failed.
long plainHops(int port, const std::vector<Bytes>& frames, double seconds, double& took, bool spin) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  long hops = 0;
  Bytes in;
  std::vector<std::uint8_t> buf(1 << 16);
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    for (const Bytes& f : frames) {
      if (::send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) {
        ::close(fd);
        return -1;
      }
      for (;;) {
        if (in.size() >= kHeader) {
          const std::size_t len = kHeader + (in[6] | (in[7] << 8));
          if (in.size() >= len) {
            in.erase(in.begin(), in.begin() + static_cast<long>(len));
            break;
          }
        }
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), spin ? MSG_DONTWAIT : 0);
        if (n < 0 && spin && errno == EAGAIN) continue;
        if (n <= 0) {
          ::close(fd);
          return -1;
        }
        in.insert(in.end(), buf.begin(), buf.begin() + n);
      }
      ++hops;
    }
  }
  took = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  return hops;
}

// Each run as the daemon's one discovery: no hardware records, latency
// records or sequence numbers of earlier runs, so that the statistics
// dumps fall where and as large as they do at the daemon's start.
void freshStart(Transport& t) {
  ORV_Comm::hwtbl = HardwareTbl();
  t.FreshCounters();
}

// The start-up loop sleeps at once in each wait for its answer.
LinkSettings sleepAtOnce() {
  LinkSettings s;
  s.syncSpinMicros = 0;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const int cecs = argc > 2 ? std::atoi(argv[2]) : 64;
  orvtest::TempRoot root;
  ::setenv("QEL_ROOT", root.dir().c_str(), 1);
  // The generated test scripts go to the working directory.
  if (::chdir(root.dir().c_str()) != 0) return 1;
  qel::useTuvoLog();
  orvStartup();
  qel::writeLogsInBackground();

  const std::string cluster = root.path("/cluster.txt");
  orvtest::ClusterShape shape;
  shape.boards = static_cast<unsigned>(cecs / 16 > 0 ? cecs / 16 : 1);
  shape.cecs = static_cast<unsigned>(cecs);
  try {
    orvtest::generateCluster(shape, cluster);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "step_bench: %s\n", e.what());
    return 1;
  }
  orvtest::HwsimProcess hw(root, cluster);
  ::setenv("QEL_HWSERVER_PORT", std::to_string(hw.port()).c_str(), 1);
  ::gethostname(ORV_Glob::hostname, sizeof ORV_Glob::hostname - 1);
  // The loop as built and the loop that sleeps at once, each on a
  // transport of its own (with its own queues) and its own connection.
  struct Side {
    Transport transport;
    ORV_Comm comm;
    long runs = 0, hops = 0;
    double took = 0;
    std::vector<double> perHop;  // us per hop of each run
    explicit Side(const LinkSettings& settings) : transport(0, settings), comm(transport) {}
  };
  Side side[2] = {Side(LinkSettings{}), Side(sleepAtOnce())};
  for (Side& s : side) {
    if (s.comm.Setup() != 0) {
      std::fprintf(stderr, "step_bench: no connection to hwsim\n");
      return 1;
    }
  }
  ORV_Glob::setSNM(true);

  // One discovery on each to take its frames for the plain client (the
  // first's) and to find each side's virtual ports.
  long perRun = 0;
  std::vector<Bytes> frames;
  for (Side& s : side) {
    hw.control().clearRecord();
    freshStart(s.transport);
    const std::uint32_t first = s.transport.LastSeqNum();
    if (s.comm.VPortMapping() != 0) {
      std::fprintf(stderr, "step_bench: the discovery failed\n");
      return 1;
    }
    if (frames.empty()) {
      perRun = static_cast<long>(s.transport.LastSeqNum() - first);
      for (auto& f : hw.control().record()) frames.push_back(f.bytes);
    }
    MSGtbl::queue(INIT_MSGQ)->DropMsgs();
    freshStart(s.transport);
  }
  hw.control().clearRecord();

  // Runs alternate between the two sides, so that both meet the same load.
  const double cpu0 = cpuSeconds();
  const auto end = Clock::now() + std::chrono::duration<double>(2 * seconds);
  for (int i = 0; Clock::now() < end; ++i) {
    Side& s = side[i % 2];
    const std::uint32_t seq0 = s.transport.LastSeqNum();
    const auto t0 = Clock::now();
    if (s.comm.VPortMapping() != 0) {
      std::fprintf(stderr, "step_bench: a discovery failed\n");
      return 1;
    }
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const long hops = static_cast<long>(s.transport.LastSeqNum() - seq0);
    MSGtbl::queue(INIT_MSGQ)->DropMsgs();
    freshStart(s.transport);
    ++s.runs;
    s.hops += hops;
    s.took += took;
    s.perHop.push_back(1e6 * took / static_cast<double>(hops));
  }
  const double cpu = cpuSeconds() - cpu0;

  double plainTook = 0;
  const long plain = plainHops(hw.port(), frames, seconds, plainTook, false);
  double spinTook = 0;
  const long spun = plainHops(hw.port(), frames, seconds, spinTook, true);

  std::printf("discovery of %d CECs: %ld requests a run, %zu frames kept for the plain client\n", cecs, perRun,
              frames.size());
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::printf("%-10s %6s %8s %10s %8s %10s %10s\n", "", "runs", "hops", "hops/s", "us/hop", "median", "run ms");
  const char* names[2] = {"orvd", "orvd,sleep"};
  for (int k = 0; k < 2; ++k)
    std::printf("%-10s %6ld %8ld %10.0f %8.1f %10.1f %10.2f\n", names[k], side[k].runs, side[k].hops,
                side[k].hops / side[k].took, 1e6 * side[k].took / side[k].hops, median(side[k].perHop),
                1e3 * side[k].took / side[k].runs);
  std::printf("orvd CPU (all threads, both rows): %.1f us per hop\n", 1e6 * cpu / (side[0].hops + side[1].hops));
  if (plain > 0)
    std::printf("%-10s %6s %8ld %10.0f %8.1f %10s %10.2f\n", "plain", "", plain, plain / plainTook,
                1e6 * plainTook / plain, "", 1e3 * plainTook / plain * perRun);
  if (spun > 0)
    std::printf("%-10s %6s %8ld %10.0f %8.1f %10s %10.2f\n", "plain,spin", "", spun, spun / spinTook,
                1e6 * spinTook / spun, "", 1e3 * spinTook / spun * perRun);
  std::fflush(stdout);
  std::_Exit(0);  // the log writers and the socket need no orderly end here
}
