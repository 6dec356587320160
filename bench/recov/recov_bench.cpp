// A CEC storm: adapter attentions of one CEC sent by hwsim as fast as it
// can, and the rate at which the daemon's recovery task takes them through
// (decoding, filing in the work area, the analysis with its serviceable
// entry and its register reset, the acknowledgement), from the first alert
// sent to the last acknowledgement in ORV_Recov.log. Two runs: alerts
// without an error file, and alerts that each name an error file of 86
// captured registers (list, open, read and close per attention). The storm
// floods the CEC, so its link-down minute and re-enable are in the run.
//   recov_bench [attentions]   (default 500)
// The daemon and hwsim run time-scaled (QEL_TIME_SCALE 100), so their own
// waits shrink and the work remains. Prints a table; asserts nothing.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "ClusterScenario.h"
#include "TestSupport.h"
#include "TimeScale.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kOperational = "ORV_Init state change PROCESS_SMAS -> OPERATIONAL";
const char* const kChecked = "getSMAerrorsFromFile: Checking for non-fatal errors in CSP";
const char* const kAck = "main: SNM ACKed CSP async message";

// An error file of alert 2 for adapter 1 (id 0x73) with the JQ bus parity
// signature and 86 captured registers of 8 bytes.
std::string fileHex() {
  std::vector<std::uint8_t> b(43 + 86 * 12, 0);
  b[12] = 2;
  b[17 + 3] = 0x73;
  b[25 + 1] = 0x10;  // prdsig 0x00100000
  b[43] = 0xE0;
  for (int i = 0; i < 86; ++i) {
    b[43 + 12 * i] = static_cast<std::uint8_t>(i == 0 ? 0xE0 : i);
    b[43 + 12 * i + 1] = 8;
  }
  std::string hex;
  char two[3];
  for (std::uint8_t v : b) {
    std::snprintf(two, sizeof two, "%02x", v);
    hex += two;
  }
  return hex;
}

struct Run {
  double seconds = -1;
  int acked = 0;
};

Run storm(int n, bool files) {
  orvtest::TempRoot root;
  const std::string cluster = root.path("/recov.cluster");
  orvtest::ClusterShape shape;
  shape.boards = 1;
  shape.cecs = 2;
  std::vector<orvtest::ClusterCec> cecs;
  try {
    cecs = orvtest::clusterCecs(orvtest::generateCluster(shape, cluster));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recov_bench: %s\n", e.what());
    return {};
  }
  if (cecs.size() < 2) return {};
  const std::string scale = "100";
  orvtest::HwsimProcess hw(root, cluster, {}, {{"QEL_TIME_SCALE", scale}});
  orvtest::OrvdOptions options;
  options.scale = scale;
  options.daemonDefaults = true;
  orvtest::OrvdProcess orvd(root, hw, options);
  const std::string recov = root.path("/var/qel/log/ORV_Recov.log");
  orvtest::LogCounter up(root.path("/var/qel/log/ORV_Init.log"), kOperational);
  orvtest::LogCounter checked(recov, kChecked);
  orvtest::LogCounter acks(recov, kAck);
  if (!orvtest::waitUntil([&] { return up.count() > 0 && checked.count() >= 2; }, std::chrono::seconds(300))) {
    std::fprintf(stderr, "recov_bench: the daemon did not come up\n");
    return {};
  }
  const orvtest::ClusterCec& c = cecs[1];
  const std::string cec = std::to_string(c.frame) + " " + std::to_string(c.cage);
  const int before = acks.count();
  const std::string hex = files ? fileHex() : "";
  if (files)
    for (int i = 0; i < n; ++i)
      hw.control().command("cspfile " + cec + " " + std::to_string(0xE0000000u + static_cast<unsigned>(i)) + " " +
                           hex + " kind=2");
  const auto t0 = Clock::now();
  if (files) {
    for (int i = 0; i < n; ++i)
      hw.control().command("cspasync " + cec + " 2 adapter=1 prdsig=0x100000 fileid=" +
                           std::to_string(0xE0000000u + static_cast<unsigned>(i)));
  } else {
    hw.control().command("cspasync " + cec + " 2 adapter=1 prdsig=0x100000 count=" + std::to_string(n));
  }
  Run r;
  orvtest::waitUntil([&] { return acks.count() - before >= n || !orvd.running(); }, std::chrono::seconds(600));
  r.acked = acks.count() - before;
  if (r.acked >= n) r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  orvd.stop(std::chrono::seconds(30));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 500;
  if (n <= 0) {
    std::fprintf(stderr, "usage: recov_bench [attentions]\n");
    return 2;
  }
  std::printf("%-28s %8s %10s %14s\n", "CEC storm", "alerts", "seconds", "alerts/s");
  for (bool files : {false, true}) {
    const Run r = storm(n, files);
    const char* what = files ? "with an error file each" : "without error files";
    if (r.seconds < 0) std::printf("%-28s %8d %10s %14s  (%d acknowledged)\n", what, n, "-", "-", r.acked);
    else std::printf("%-28s %8d %10.2f %14.1f\n", what, n, r.seconds, n / r.seconds);
    std::fflush(stdout);
  }
  return 0;
}
