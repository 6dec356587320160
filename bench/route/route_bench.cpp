// Route generation cost per size class: a full generation (the endpoint
// table, the validity check and every adapter's route and path tables) of
// a generated cluster with two full planes, without and with the route
// checks that walk the device database, the walks alone, and a floor
// measured in the same run: writing as many 64-bit words into tables of
// the same shape. At trace mask 0 and 3; each size class runs in a child
// process of its own, whose peak memory is shown beside the tables' size.
// The plain generation and the floor are timed in turn over several rounds
// (the median and the least of each, and the median of the rounds'
// ratios), after a round not counted; the process keeps the memory it
// frees, so every counted round of either writes into pages it already
// has and neither pays the page faults, which on a shared machine move a
// single figure by half. Beside them the first-touch ratio: the floor and
// a generation each in a fresh child onto pages it never had, as a
// daemon's generation gets them (the median of a few pairs). The
// generation with checks and the walks are timed once.
// The route log is written as the daemon writes it, by a writer thread of
// its own; a generation's time includes the writing of its lines.
//   route_bench [size...]     (sizes 16 ... 512; default all; QEL_ROOT must be set)
//   route_bench deltas [size] (default 512)
// The deltas run takes two planes of `size` endpoints with one intermediate
// link marked bad: the repair of each adapter's routes (per adapter and for
// all), the change of every other adapter's row toward one moved adapter,
// and the delta download of either batch of records (requests captured,
// not sent), at trace mask 0 and 3 with the route-log lines they wrote;
// each beside a full generation with and without the route checks of the
// same run, as a ratio.
// Prints a table (gen ms, floor ms and gen/fl: medians; each "min" beside
// them the least, for the ratio the least generation over the least floor;
// "first" the first-touch ratio; "+walks" the generation with checks over
// the floor); asserts nothing.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "LogFile.h"
#include "LogRegistry.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "ORV_Route.h"
#include "ORV_Startup.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "RouteCluster.h"
#include "RouteGeneration.h"
#include "RouteLogging.h"
#include "SharedTables.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

volatile std::uint64_t sink;

// Words a full generation writes: the ideal routes of 2N endpoints (four
// per destination of the plane), four route words and one path word per
// destination of every adapter.
struct Shape {
  int N, adapters;
  double routeWords() const { return 2.0 * N * 4 * N + adapters * 4.0 * 2 * N; }
  double pathWords() const { return adapters * 1024.0; }
  double tableBytes() const {
    return 2.0 * N * 4 * Endpoint::kRoutes * sizeof(RouteWord) + adapters * (4.0 * 1024 + 1024) * 8 +
           adapters * 2.0 * N * 2;
  }
};

// The floor: tables of the same shape, allocated as generation allocates
// them, and the same number of words written into them.
double floorMs(const Shape& s) {
  const auto t0 = Clock::now();
  std::uint64_t x = 1;
  std::vector<std::unique_ptr<std::vector<RouteWord>[]>> eps;
  for (int c = 0; c < 2 * s.N; ++c) {
    auto t = std::make_unique<std::vector<RouteWord>[]>(4);
    for (int k = 0; k < 4; ++k) {
      t[k].resize(Endpoint::kRoutes);
      for (int d = 0; d < s.N; ++d) t[k][static_cast<std::size_t>(d)].route = x++;
    }
    eps.push_back(std::move(t));
  }
  std::vector<std::unique_ptr<std::vector<std::uint64_t>[]>> adapters;
  for (int a = 0; a < s.adapters; ++a) {
    auto t = std::make_unique<std::vector<std::uint64_t>[]>(5);
    for (int k = 0; k < 4; ++k) {
      t[k].assign(1024, 0);
      for (int d = 0; d < 2 * s.N; ++d) t[k][static_cast<std::size_t>(d)] = x++;
    }
    t[4].resize(1024);
    for (int d = 0; d < 1024; ++d) t[4][static_cast<std::size_t>(d)] = x++;
    adapters.push_back(std::move(t));
  }
  const double ms = msSince(t0);
  sink = eps.back()[3][1].route + adapters.back()[4][5];
  return ms;
}

// One full generation; the tables stay in `rg`.
double generate(RouteGeneration& rg, const orvtest::RouteCluster& cluster, bool checks) {
  const auto t0 = Clock::now();
  rg.setRouteChecks(checks);
  rg.generateEndpointRtTbl();
  rg.needNewRoutes(1);
  for (const orvtest::RouteCluster::Adapter& a : cluster.adapters()) {
    loc_id_t loc = a.loc;
    rg.generateAdapterRoutes(loc);
    rg.generatePathTable(a.epid);
  }
  // The route log's lines are in the file: their writing counts.
  qel::drainLogs();
  return msSince(t0);
}

// checkRoutes of every adapter to every destination: the walks alone.
double walks(RouteGeneration& rg, const orvtest::RouteCluster& cluster, long& count) {
  const auto t0 = Clock::now();
  const int total = static_cast<int>(cluster.adapters().size());
  int failed = 0;
  for (const orvtest::RouteCluster::Adapter& a : cluster.adapters()) {
    AdapterRoutes& t = *rg.adapt_rtbl_ptr[a.epid];
    for (int d = 0; d < total; ++d) failed += t.checkRoutes(d) != 0;
  }
  count = 4L * total * total;
  if (failed) std::fprintf(stderr, "route checks failed for %d destinations\n", failed);
  return msSince(t0);
}

// Counted rounds of the plain generation and the floor, and pairs of
// first-touch runs.
constexpr int kRounds = 7;
constexpr int kFirstTouchPairs = 3;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// What every measure of a size class starts from: the cluster, its shape
// and the route log written as the daemon writes it, by the log's own
// writer thread.
struct SizeClass {
  explicit SizeClass(int size)
      : size(size), cluster(options(size)), shape{size, static_cast<int>(cluster.adapters().size())} {
    qel::writeLogsInBackground();
  }
  SizeClass(const SizeClass&) = delete;
  SizeClass& operator=(const SizeClass&) = delete;

  static orvtest::RouteClusterOptions options(int size) {
    orvtest::RouteClusterOptions o;
    o.nsbs = static_cast<unsigned>(size / 16);
    return o;
  }
  double generation(bool checks) {
    RouteGeneration rg(Topology_t(size / 16), &logger);
    return generate(rg, cluster, checks);
  }

  int size;
  orvtest::RouteCluster cluster;
  Shape shape;
  RouteLogging logger;
};

// One first-touch figure, in a child of its own (forked while the bench has
// no thread): the floor or a plain generation onto pages the process never
// had, as a daemon's generation gets them; 0 when the child gave nothing.
double firstTouchMs(int size, int level, bool floor) {
  int fd[2];
  if (::pipe(fd) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fd[0]);
    SizeClass c(size);
    c.logger.setTraceLevel(level);
    const double ms = floor ? floorMs(c.shape) : c.generation(false);
    const ssize_t n = ::write(fd[1], &ms, sizeof ms);
    ::_exit(n == sizeof ms ? 0 : 1);
  }
  ::close(fd[1]);
  double ms = 0;
  if (pid < 0 || ::read(fd[0], &ms, sizeof ms) != sizeof ms) ms = 0;
  ::close(fd[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return ms;
}

// The median ratio of generation to floor over pairs of first-touch runs.
double firstTouchRatio(int size, int level) {
  std::vector<double> ratios;
  for (int r = 0; r < kFirstTouchPairs; ++r) {
    const double floor = firstTouchMs(size, level, true);
    const double gen = firstTouchMs(size, level, false);
    ratios.push_back(floor > 0 ? gen / floor : 0);
  }
  return median(ratios);
}

void runSize(int size, const double (&firstTouch)[2]) {
  // Freed memory stays with the process: no round pays for pages again.
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  SizeClass c(size);
  const Shape& shape = c.shape;
  // The round not counted: the heap grows to what either needs.
  floorMs(shape);
  c.generation(false);
  for (int l = 0; l < 2; ++l) {
    c.logger.setTraceLevel(2 * l);
    std::vector<double> plain, floors, ratios;
    double walked = 0;
    long count = 0;
    for (int r = 0; r < kRounds; ++r) {
      floors.push_back(floorMs(shape));
      RouteGeneration rg(Topology_t(size / 16), &c.logger);
      plain.push_back(generate(rg, c.cluster, false));
      ratios.push_back(plain.back() / floors.back());
      if (r == 0) walked = walks(rg, c.cluster, count);
    }
    const double checked = c.generation(true);
    const double gen = median(plain), floor = median(floors);
    const double genMin = *std::min_element(plain.begin(), plain.end());
    const double floorMin = *std::min_element(floors.begin(), floors.end());
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("%5d %5d %4d %8.1f %6.1f %8.2f %9.1f %8.0f %8.1f %6.1f %7.2f %6.2f %6.2f %7.2f %9.1f %9.1f\n", size,
                shape.adapters, c.logger.getTraceMask(), gen, genMin,
                gen * 1e6 / (shape.routeWords() + shape.pathWords()), walked,
                walked * 1e6 / static_cast<double>(count), floor, floorMin, median(ratios), genMin / floorMin,
                firstTouch[l], checked / floor, static_cast<double>(ru.ru_maxrss) / 1024.0,
                shape.tableBytes() / (1024.0 * 1024.0));
    std::fflush(stdout);
  }
}

std::size_t routeLogLines() {
  std::FILE* f = std::fopen(qel::qelPath("/var/qel/log/ORV_Route.log").c_str(), "r");
  if (f == nullptr) return 0;
  std::size_t n = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
  std::fclose(f);
  return n;
}

// One delta download of everything queued; the requests it built.
double download(ORV_Route& route, std::uint8_t srcBuf, std::uint8_t dest, std::size_t& requests,
                std::size_t& lines) {
  const std::size_t before = routeLogLines();
  const auto t0 = Clock::now();
  route.deltaProcessing(srcBuf, dest);
  const double ms = msSince(t0);
  requests = orvtest::drain(OUTPUT_MSGQ).size();
  lines = routeLogLines() - before;
  return ms;
}

int changedWords(const std::list<deltaRoutes>& q) {
  int n = 0;
  for (const deltaRoutes& r : q)
    for (bool f : r.VR.validUpdate) n += f ? 1 : 0;
  return n;
}

void runDeltas(int size) {
  orvtest::RouteClusterOptions o;
  o.nsbs = static_cast<unsigned>(size / 16);
  o.cecs = size - 1;  // one node port free per plane, for the move
  orvtest::RouteCluster cluster(o);
  const int adapters = static_cast<int>(cluster.adapters().size());
  ORV_Glob::setSNM(true);
  PktLib pkt(ROUTE_MSGQ, orvtest::processTransport());
  SharedTables tables;
  ORV_Route route(pkt, tables);
  route.start();
  for (const hwsim::Cec& c : cluster.model().cecs) tables.cecs.addCec(loc_id_t::make(c.frame, c.cage));
  const hwsim::Cable* isb = nullptr;
  for (const hwsim::Cable& k : cluster.model().cables) {
    const hwsim::SwitchBoard* a = cluster.model().switchAt(k.a.frame, k.a.cage);
    const hwsim::SwitchBoard* b = cluster.model().switchAt(k.b.frame, k.b.cage);
    if (a && b && a != b && (a->kind == hwsim::BoardKind::ISB) != (b->kind == hwsim::BoardKind::ISB)) {
      isb = &k;
      break;
    }
  }
  if (isb == nullptr) {
    std::fprintf(stderr, "route_bench: no intermediate link in size %d\n", size);
    return;
  }
  const hwsim::Cable pulled = *isb;
  std::printf("%5s %5s %4s %-28s %10s %8s %8s %9s %8s %8s %8s\n", "size", "SMAs", "mask", "operation", "ms",
              "records", "words", "requests", "lines", "/gen", "/gen+chk");
  for (int level : {0, 2}) {
    RouteLogging& logger = *route.routeLogger();
    logger.setTraceLevel(level);
    const int mask = logger.getTraceMask();
    double plain = 0, checked = 0;
    {
      RouteGeneration rg(Topology_t(size / 16), &logger);
      checked = generate(rg, cluster, true);
    }
    route.RtTable = std::make_unique<RouteGeneration>(Topology_t(size / 16), &logger);
    plain = generate(*route.RtTable, cluster, false);
    for (const hwsim::Cec& c : cluster.model().cecs) route.setDeltaReady(loc_id_t::make(c.frame, c.cage), 0x17);
    const auto row = [&](const char* what, double ms, std::size_t records, int words, std::size_t requests,
                         std::size_t lines) {
      std::printf("%5d %5d %4d %-28s %10.2f %8zu %8d %9zu %8zu %8.4f %8.4f\n", size, adapters, mask, what, ms, records,
                  words, requests, lines, ms / plain, ms / checked);
      std::fflush(stdout);
    };
    row("full generation", plain, 0, 0, 0, 0);
    row("full generation + checks", checked, 0, 0, 0, 0);

    cluster.pullSwitchCable(pulled);
    const auto r0 = Clock::now();
    for (const orvtest::RouteCluster::Adapter& a : cluster.adapters()) {
      loc_id_t l = a.loc;
      route.RtTable->repairAdapterRoutes(l);
    }
    const double repairMs = msSince(r0);
    const std::size_t records = route.RtTable->DeltaRoutes.size();
    const int words = changedWords(route.RtTable->DeltaRoutes);
    row("repair, all adapters", repairMs, records, words, 0, 0);
    row("repair, per adapter", repairMs / adapters, records / static_cast<std::size_t>(adapters), words / adapters, 0, 0);
    std::size_t requests = 0, lines = 0;
    double ms = download(route, 2, 2, requests, lines);
    row("deltaProcessing (2, 2)", ms, records, words, requests, lines);
    cluster.plugSwitchCable(pulled);

    // One adapter moves to the first free connection of its plane.
    std::vector<bool> used(2u * static_cast<unsigned>(size), false);
    for (const orvtest::RouteCluster::Adapter& a : cluster.adapters()) used[a.scn] = true;
    const orvtest::RouteCluster::Adapter moved = cluster.adapters().front();
    unsigned to = moved.scn < static_cast<unsigned>(size) ? 0 : static_cast<unsigned>(size);
    while (to < used.size() && used[to]) ++to;
    if (to < used.size()) {
      cluster.moveAdapter(moved.cec, moved.chip, to);
      route.RtTable->needNewRoutes(1);
      const auto m0 = Clock::now();
      loc_id_t dest = moved.loc;
      for (const orvtest::RouteCluster::Adapter& a : cluster.adapters()) {
        if (a.loc == moved.loc) continue;
        loc_id_t src = a.loc;
        route.RtTable->modifyAdapterRoutes(src, dest);
      }
      const double modifyMs = msSince(m0);
      const std::size_t changes = route.RtTable->DeltaRoutes.size();
      const int changed = changedWords(route.RtTable->DeltaRoutes);
      row("modify, all toward one", modifyMs, changes, changed, 0, 0);
      ms = download(route, 1, 3, requests, lines);
      row("deltaProcessing (1, 3)", ms, changes, changed, requests, lines);
      cluster.moveAdapter(moved.cec, moved.chip, moved.scn);
    }
    route.deltaLocList.clear();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QEL_ROOT") == nullptr) {
    std::fprintf(stderr, "route_bench: set QEL_ROOT to a scratch folder (the route log goes there)\n");
    return 2;
  }
  if (argc > 1 && std::string(argv[1]) == "deltas") {
    orvStartup();
    runDeltas(argc > 2 ? std::atoi(argv[2]) : 512);
    return 0;
  }
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {16, 32, 48, 64, 128, 256, 512};
  std::printf("%5s %5s %4s %8s %6s %8s %9s %8s %8s %6s %7s %6s %6s %7s %9s %9s\n", "size", "SMAs", "mask",
              "gen ms", "min", "ns/word", "walks ms", "ns/walk", "floor ms", "min", "gen/fl", "min", "first",
              "+walks", "peak MB", "tables MB");
  for (int size : sizes) {
    if (size != 16 && size != 32 && size != 48 && size != 64 && size != 128 && size != 256 && size != 512) {
      std::fprintf(stderr, "route_bench: no size class %d\n", size);
      continue;
    }
    std::fflush(stdout);
    const double firstTouch[2] = {firstTouchRatio(size, 0), firstTouchRatio(size, 2)};
    const pid_t pid = ::fork();
    if (pid == 0) {
      runSize(size, firstTouch);
      std::fflush(stdout);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return 0;
}
