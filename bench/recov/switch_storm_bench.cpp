// Recovery under switch chip attention storms: the daemon runs against
// hwsim on a generated cluster (two planes of four NSBs and two ISBs,
// sixteen CECs) and, once OPERATIONAL, hwsim sends every board the same
// attention N times back to back (count=N gap=0), one storm after another:
//  - a NOISE row (LCRC Threshold Error, chip 4 port 0): every board floods
//    and is masked for its link-down period meanwhile;
//  - a HARDWARE row (Receiver Internal Error, chip 2 port 3);
//  - three error bits per attention (chip 5: three passes, one reset).
// Per storm: the attentions analysed per second by the recovery thread
// (from the first attention sent until hwsim holds none unacknowledged: the
// daemon acknowledges each after its analysis) with the EVTSUM_v1 summary
// lines written meanwhile (one per error bit), the drain time from the
// moment hwsim had sent the last attention, the recovery log's bytes per
// attention, the round trips of quorrin device-table dumps on the external
// interface meanwhile, and the attentions left unacknowledged.
//   recov_switch_bench [attentions per board and storm]   (default 200)
// The daemon and hwsim run at QEL_TIME_SCALE 100, so the recovery windows
// are short and every analysis is real work. Prints a table; asserts
// nothing.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ClusterScenario.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvtest::Child;

const char* const kScale = "100";
const char* const kOperational = "ORV_Init state change PROCESS_SMAS -> OPERATIONAL";

struct Storm {
  const char* name;
  unsigned chip;
  std::vector<std::pair<unsigned, std::uint32_t>> regs;  // SEC register, value
  unsigned bits;                                          // error bits per attention
};

const Storm kStorms[] = {
    {"NOISE", 4, {{4, 0x00800000}}, 1},
    {"HARDWARE", 2, {{6, 0x10}}, 1},
    {"three bits", 5, {{4, 0x00800000}, {6, 0x00400010}}, 3},
};

struct Board {
  unsigned frame, cage;
  std::string id() const { return std::to_string(frame) + " " + std::to_string(cage); }
};

std::vector<Board> boardsOf(const std::string& description) {
  std::vector<Board> out;
  std::size_t at = 0;
  while ((at = description.find("\nswitch ", at)) != std::string::npos) {
    unsigned f = 0, c = 0;
    if (std::sscanf(description.c_str() + at + 8, "%u %u", &f, &c) == 2) out.push_back({f, c});
    ++at;
  }
  return out;
}

// The bytes written to a log that is renamed to ".old" at its byte limit:
// sampled often, a shrinking size adds what the renamed file held.
class LogBytes {
 public:
  explicit LogBytes(std::string path) : path_(std::move(path)) { last_ = size(path_); }
  void sample() {
    const long s = size(path_);
    if (s < last_) {
      const long old = size(path_ + ".old");
      total_ += std::max(0L, (old > 0 ? old : last_) - last_) + s;
    } else {
      total_ += s - last_;
    }
    last_ = s;
  }
  long total() const { return total_; }

 private:
  static long size(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
  }
  std::string path_;
  long last_ = 0, total_ = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int perBoard = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  orvtest::TempRoot root;
  const std::string cluster = root.path("/recov.cluster");
  orvtest::ClusterShape shape;
  shape.boards = 4;
  shape.cecs = 16;
  std::string description;
  try {
    description = "\n" + orvtest::generateCluster(shape, cluster);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recov_switch_bench: %s\n", e.what());
    return 1;
  }
  const std::vector<Board> boards = boardsOf(description);
  orvtest::HwsimProcess hw(root, cluster, {}, {{"QEL_TIME_SCALE", kScale}});
  orvtest::OrvdOptions options;
  options.scale = kScale;
  options.daemonDefaults = true;
  orvtest::OrvdProcess orvd(root, hw, options);
  const int ext = orvd.extPort();
  const std::string recovLog = root.path("/var/qel/log/ORV_Recov.log");
  orvtest::LogCounter operational(root.path("/var/qel/log/ORV_Init.log"), kOperational);
  orvtest::LogCounter ready(recovLog, "main: Device DB ready.");
  if (!orvtest::waitUntil([&] { return operational.count() > 0 && ready.count() > 0; }, std::chrono::seconds(300))) {
    std::fprintf(stderr, "recov_switch_bench: the daemon did not reach OPERATIONAL\n");
    return 1;
  }
  // The cabled switch ports come up with their CECs after OPERATIONAL.
  int cabled = 0;
  for (std::size_t at = 0; (at = description.find("\ncable sma:", at)) != std::string::npos; ++at)
    cabled += description.compare(description.find(' ', at + 7), 4, " sw:") == 0;
  orvtest::LogCounter ups(recovLog, "main: Link at nwk ");
  orvtest::waitUntil([&] { return ups.count() >= cabled; }, std::chrono::seconds(120));

  orvtest::HwsimControl& ctl = hw.control();
  orvtest::LogCounter summaries(recovLog, "EVTSUM_v1: ");
  summaries.count();
  std::printf("%zu boards, %d attentions per board and storm, QEL_TIME_SCALE %s\n", boards.size(), perBoard, kScale);
  std::printf("%-11s %6s %6s %8s %9s %9s %8s %9s %7s %8s %8s %8s\n", "storm", "attns", "lines", "time s", "attn/s",
              "lines/s", "drain s", "log B/at", "dumps", "p50 ms", "max ms", "unacked");
  int seenLines = 0;
  for (const Storm& s : kStorms) {
    for (const Board& b : boards) {
      const std::string chip = b.id() + " " + std::to_string(s.chip) + " ";
      for (unsigned r = 4; r <= 10; ++r) ctl.command("reg " + chip + std::to_string(r) + " 0");
      for (auto [r, v] : s.regs) ctl.command("reg " + chip + std::to_string(r) + " " + std::to_string(v));
    }
    const int attentions = perBoard * static_cast<int>(boards.size());
    const int lines = attentions * static_cast<int>(s.bits);
    LogBytes bytes(recovLog);

    // Table dumps on the external interface while the storm runs.
    std::atomic<bool> stop{false};
    std::vector<double> dumps;
    std::thread client([&] {
      while (!stop.load()) {
        const auto t = Clock::now();
        Child q({orvtest::binPath("quorrin"), "dump", "-d"}, {{"QEL_ROOT", root.dir()},
                                                              {"QEL_EXT_PORT", std::to_string(ext)},
                                                              {"QEL_TRACE_PORT", std::to_string(orvtest::freePort())},
                                                              {"QEL_TIME_SCALE", kScale}});
        const auto rc = q.wait(std::chrono::seconds(60));
        if (rc && *rc == 0) dumps.push_back(since(t) * 1000);
      }
    });

    // Drained: every board's attentions acknowledged (the daemon answers
    // each after its analysis), its last one among them.
    std::vector<std::string> lastSeq;
    const auto t0 = Clock::now();
    for (const Board& b : boards) {
      const auto answer = ctl.command("dcaasync " + b.id() + " attn " + std::to_string(s.chip) +
                                      " count=" + std::to_string(perBoard) + " gap=0");
      lastSeq.push_back(answer.empty() ? "" : " " + answer.front().substr(answer.front().find(' ') + 1) + ":");
    }
    const auto sent = Clock::now();
    auto unackedNow = [&](bool all) {
      int n = 0;
      for (std::size_t i = 0; i < boards.size(); ++i)
        for (const std::string& l : ctl.command("dca " + boards[i].id())) {
          if (l.rfind("unacked", 0) == 0) n += static_cast<int>(std::count(l.begin(), l.end(), ' '));
          if (l.rfind("acks", 0) == 0 && (l + " ").find(lastSeq[i]) == std::string::npos) n += all ? 0 : 1;
        }
      return n;
    };
    double last = -1;
    const auto limit = t0 + std::chrono::seconds(600);
    while (Clock::now() < limit && orvd.running()) {
      // Read often: the log is renamed at its byte limit, and only the
      // last renamed file is kept.
      bytes.sample();
      summaries.count();
      if (unackedNow(false) == 0) {
        last = since(t0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double drain = last < 0 ? -1 : last - std::chrono::duration<double>(sent - t0).count();
    bytes.sample();
    stop = true;
    client.join();
    // A summary line that spans a renaming of the log is not counted.
    const int linesSeen = summaries.count() - seenLines;
    seenLines += linesSeen;
    const int unacked = unackedNow(true);
    const double t = last > 0 ? last : since(t0);
    std::printf("%-11s %6d %6d %8.2f %9.0f %9.0f %8.2f %9.0f %7zu %8.1f %8.1f %8d\n", s.name, attentions, linesSeen, t,
                attentions / t, linesSeen / t, drain, static_cast<double>(bytes.total()) / attentions, dumps.size(),
                percentile(dumps, 0.5), percentile(dumps, 1.0), unacked);
    if (last < 0) std::printf("%-11s (not drained within 600 s: %d of %d lines)\n", "", linesSeen, lines);
    std::fflush(stdout);
  }
  orvd.stop(std::chrono::seconds(30));
  return 0;
}
