// Soak of a running cluster: the daemon brings a generated cluster up
// against hwsim (two planes; by default four NSBs with their ISBs and eight
// CECs), then one switch-to-switch cable is pulled and plugged back again
// and again. Each pull sets the NSB chip's Link Synchronization Failure bit
// for the port and raises the board's attention; each replug makes hwsim
// send the board's link-up async. Each half of a cycle ends when the
// daemon's own logs show the end of its handling (the recovery task's
// acknowledgement of the attention and the route task's link-down line;
// the recovery task's re-enabling of both ends), and the link table read
// through quorrin shows the port down, then both ends as before; each
// waited for with a generous bound.
//
// At every tenth cycle the daemon's resident memory (VmRSS), its peak
// (VmHWM) and its open descriptors (/proc/PID/fd) are printed; the last
// line is the verdict: the figures of the last cycle within 5 % of those of
// cycle 10.
//   soak_bench [--cycles N] [--boards N] [--cecs N] [--every N] [--keep DIR]
// (--keep: the daemon's and hwsim's logs copied to DIR at the end)
// Exit status 0 when the figures stay flat, 1 when they grow, 2 when a
// cycle's handling did not end in time or the cluster did not come up.
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "ClusterScenario.h"
#include "OrvdProcess.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvtest::Child;

const char* const kOperational = "ORV_Init state change PROCESS_SMAS -> OPERATIONAL";
const char* const kAdapterDone = "pathMPflagsBcast - DOWNLOAD COMPLETED.";
const auto kBound = std::chrono::seconds(120);

long statusKb(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

int openDescriptors(int pid) {
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

struct End {
  unsigned frame = 0, cage = 0, chip = 0, port = 0;
  std::string text() const {
    return "sw:" + std::to_string(frame) + ":" + std::to_string(cage) + ":" + std::to_string(chip) + ":" +
           std::to_string(port);
  }
  std::string key() const {
    return std::to_string(frame) + " " + std::to_string(cage) + " " + std::to_string(chip) + " " + std::to_string(port);
  }
};

// The first switch-to-switch cable of the description, NSB end first.
bool firstSwitchCable(const std::string& description, End& nsb, End& isb) {
  std::istringstream in(description);
  for (std::string line; std::getline(in, line);) {
    End a, b;
    if (std::sscanf(line.c_str(), "cable sw:%u:%u:%u:%u sw:%u:%u:%u:%u", &a.frame, &a.cage, &a.chip, &a.port, &b.frame,
                    &b.cage, &b.chip, &b.port) == 8 &&
        (a.frame != b.frame || a.cage != b.cage)) {
      nsb = b;
      isb = a;
      return true;
    }
  }
  return false;
}

struct Sample {
  int cycle = 0;
  long rss = 0, hwm = 0;
  int fds = 0;
};

bool within5(double first, double last) { return first > 0 && last <= first * 1.05 && last >= first * 0.95; }

class Soak {
 public:
  Soak(int boards, int cecs, std::string keep) : boards_(boards), cecs_(cecs), keep_(std::move(keep)) {}
  ~Soak() {
    if (keep_.empty()) return;
    std::error_code ec;
    std::filesystem::copy(root_.dir(), keep_, std::filesystem::copy_options::recursive, ec);
    if (ec) std::fprintf(stderr, "soak_bench: cannot keep the logs in %s: %s\n", keep_.c_str(), ec.message().c_str());
  }

  int run(int cycles, int every) {
    const std::string cluster = root_.path("/soak.cluster");
    orvtest::ClusterShape shape;
    shape.boards = static_cast<unsigned>(boards_);
    shape.cecs = static_cast<unsigned>(cecs_);
    std::string description;
    try {
      description = orvtest::generateCluster(shape, cluster);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "soak_bench: %s\n", e.what());
      return 2;
    }
    const std::size_t adapters = 2 * orvtest::clusterCecs(description).size();
    if (!firstSwitchCable(description, nsb_, isb_)) {
      std::fprintf(stderr, "soak_bench: the cluster has no switch-to-switch cable\n");
      return 2;
    }
    orvtest::HwsimProcess hw(root_, cluster, {}, {{"QEL_TIME_SCALE", "100"}});
    hw_ = &hw;
    orvtest::OrvdProcess orvd(root_, hw);
    orvd_ = &orvd;
    const auto t0 = Clock::now();
    if (!orvd.waitForLog("ORV_Init.log", kOperational, 1, kBound) ||
        !orvd.waitForLog("ORV_Route.log", kAdapterDone, static_cast<int>(adapters), kBound) ||
        !orvd.waitForLog("ORV_Recov.log", "main: Device DB ready.", 1, kBound)) {
      std::fprintf(stderr, "soak_bench: the cluster did not come up\n");
      return 2;
    }
    const auto table = linkTable();
    if (!table.count(nsb_.key()) || !table.count(isb_.key())) {
      std::fprintf(stderr, "soak_bench: %s or %s not in the link table\n", nsb_.text().c_str(), isb_.text().c_str());
      return 2;
    }
    nsbStatus_ = statusOf(table.at(nsb_.key()));
    isbStatus_ = statusOf(table.at(isb_.key()));
    std::printf("%d NSBs, %d CECs, %zu adapters up in %.1f s; cable %s %s pulled and replugged %d times\n", boards_,
                cecs_, adapters, std::chrono::duration<double>(Clock::now() - t0).count(), nsb_.text().c_str(),
                isb_.text().c_str(), cycles);
    std::printf("%6s %10s %10s %6s %8s\n", "cycle", "VmRSS kB", "VmHWM kB", "fds", "cycle s");
    std::fflush(stdout);

    // The end lines counted from here on: what bring-up logged is not a cycle's.
    for (const auto& [log, text] : endLines()) {
      auto& [counter, count] = counters_[std::string(log) + "\n" + text];
      counter = std::make_unique<orvtest::LogCounter>(root_.path(std::string("/var/qel/log/") + log), text);
      count = counter->count();
    }
    std::vector<Sample> samples;
    const int pid = orvd.child().pid();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
      const auto c0 = Clock::now();
      if (!pull() || !replug()) {
        std::printf("VERDICT: cycle %d's handling did not end within %lld s\n", cycle,
                    static_cast<long long>(kBound.count()));
        return 2;
      }
      if (cycle % every == 0) {
        samples.push_back({cycle, statusKb(pid, "VmRSS:"), statusKb(pid, "VmHWM:"), openDescriptors(pid)});
        const Sample& s = samples.back();
        std::printf("%6d %10ld %10ld %6d %8.2f\n", s.cycle, s.rss, s.hwm, s.fds,
                    std::chrono::duration<double>(Clock::now() - c0).count());
        std::fflush(stdout);
      }
    }
    if (samples.size() < 2) {
      std::printf("VERDICT: fewer than two samples\n");
      return 2;
    }
    const Sample& a = samples.front();
    const Sample& b = samples.back();
    const bool flat = within5(static_cast<double>(a.rss), static_cast<double>(b.rss)) &&
                      within5(static_cast<double>(a.hwm), static_cast<double>(b.hwm)) && within5(a.fds, b.fds);
    std::printf("VERDICT: %s: cycle %d against cycle %d: VmRSS %+.1f %%, VmHWM %+.1f %%, descriptors %d -> %d\n",
                flat ? "flat" : "GROWS", b.cycle, a.cycle, 100.0 * (b.rss - a.rss) / a.rss,
                100.0 * (b.hwm - a.hwm) / a.hwm, a.fds, b.fds);
    orvd.stop();
    return flat ? 0 : 1;
  }

 private:
  std::string command(const std::string& line) {
    std::string out;
    for (const std::string& l : hw_->control().command(line)) out += l + "\n";
    return out;
  }
  std::string board() const { return std::to_string(nsb_.frame) + " " + std::to_string(nsb_.cage); }

  // The cable out, with the Link Synchronization Failure attention of the
  // NSB chip's port (row 6, register 5, bit 16 + port counted from the
  // top). The daemon's handling ends with the recovery task's acknowledgement
  // of the attention and the route task's link-down line; the link table
  // then marks the port down (status 13).
  bool pull() {
    const std::string chip = std::to_string(nsb_.chip);
    for (unsigned r = 4; r <= 10; ++r) command("reg " + board() + " " + chip + " " + std::to_string(r) + " 0");
    command("reg " + board() + " " + chip + " 5 " + std::to_string(1u << (15 - nsb_.port)));
    command("uncable " + nsb_.text());
    command("dcaasync " + board() + " attn " + chip);
    return seen(endLines()[0]) && seen(endLines()[1]) &&
           orvtest::waitUntil(
               [&] {
                 const auto t = linkTable();
                 return t.count(nsb_.key()) && statusOf(t.at(nsb_.key())) == 13;
               },
               kBound);
  }
  // The cable back: hwsim's link-up async. The handling ends with the
  // recovery task re-enabling both ends; the link table then shows both
  // ends with their status of before.
  bool replug() {
    command("cable " + nsb_.text() + " " + isb_.text());
    return seen(endLines()[2]) && seen(endLines()[3]) &&
           orvtest::waitUntil(
               [&] {
                 const auto t = linkTable();
                 return t.count(nsb_.key()) && t.count(isb_.key()) && statusOf(t.at(nsb_.key())) == nsbStatus_ &&
                        statusOf(t.at(isb_.key())) == isbStatus_;
               },
               kBound);
  }

  // The daemon's log lines that end the handling of a pull (the first two)
  // and of a replug (the last two), with their logs.
  std::vector<std::pair<const char*, std::string>> endLines() const {
    return {{"ORV_Recov.log", "main: SNM ACKed Switch Chip Attention Packet"},
            {"ORV_Route.log", "SwitchLinkDown. port=" + std::to_string(nsb_.port)},
            {"ORV_Recov.log", reenabled(nsb_)},
            {"ORV_Recov.log", reenabled(isb_)}};
  }
  static std::string reenabled(const End& e) {
    return " frame " + std::to_string(e.frame) + " cage " + std::to_string(e.cage) + " chip " + std::to_string(e.chip) +
           " port " + std::to_string(e.port) + " is reenabled";
  }
  // Waits until `text` occurs in the log once more than it did when last
  // waited for (counted by a LogCounter, which follows the log over its
  // renaming at its byte limit).
  bool seen(const std::pair<const char*, std::string>& line) {
    const auto& [log, text] = line;
    auto& [counter, count] = counters_[std::string(log) + "\n" + text];
    const int want = count + 1;
    if (!orvtest::waitUntil([&] { return counter->count() >= want; }, kBound)) {
      std::fprintf(stderr, "soak_bench: no further \"%s\" in %s\n", text.c_str(), log);
      return false;
    }
    count = want;
    return true;
  }

  // The daemon's link table through quorrin: each port's line by
  // "frame cage chip port".
  std::map<std::string, std::string> linkTable() {
    Child q({orvtest::binPath("quorrin"), "dump", "-l"},
            {{"QEL_ROOT", root_.dir()},
             {"QEL_EXT_PORT", std::to_string(orvd_->extPort())},
             {"QEL_TRACE_PORT", std::to_string(orvtest::freePort())},
             {"QEL_TIME_SCALE", "100"}});
    q.wait(std::chrono::seconds(60));
    return orvtest::linkTableRows(q.out());
  }
  // The status word of a link table line (its tenth field).
  static int statusOf(const std::string& line) { return orvtest::linkStatusOf(line); }

  int boards_, cecs_;
  std::string keep_;
  orvtest::TempRoot root_;
  orvtest::HwsimProcess* hw_ = nullptr;
  orvtest::OrvdProcess* orvd_ = nullptr;
  End nsb_, isb_;
  int nsbStatus_ = 0, isbStatus_ = 0;
  std::map<std::string, std::pair<std::unique_ptr<orvtest::LogCounter>, int>> counters_;
};

}  // namespace

int main(int argc, char** argv) {
  int cycles = 100, boards = 4, cecs = 8, every = 10;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || i + 1 >= argc) {
      std::fprintf(stderr, "usage: soak_bench [--cycles N] [--boards N] [--cecs N] [--every N] [--keep DIR]\n");
      return a == "--help" ? 0 : 2;
    }
    if (a == "--keep") {
      keep = argv[++i];
      continue;
    }
    const int v = std::atoi(argv[++i]);
    if (a == "--cycles") cycles = v;
    else if (a == "--boards") boards = v;
    else if (a == "--cecs") cecs = v;
    else if (a == "--every") every = v;
    else {
      std::fprintf(stderr, "soak_bench: unknown option %s\n", a.c_str());
      return 2;
    }
    if (v <= 0) {
      std::fprintf(stderr, "soak_bench: %s needs a positive number\n", a.c_str());
      return 2;
    }
  }
  Soak soak(boards, cecs, keep);
  return soak.run(cycles, every);
}
