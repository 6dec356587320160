// Bring-up time per size class: the daemon started against hwsim on a
// generated cluster of two planes (every node port of each NSB taken by a
// CEC's adapters), from its start until the init task reports OPERATIONAL
// and until every adapter's route, path and MP flag tables are in (the
// route log's completion line of every adapter; should a burst of log
// rotations take some of them away unread, the moment hwsim's MP flags
// tables marked every adapter's routes and paths valid, shown beside it as
// "tables in" in any case); beside
// them the moments the route task received its first and its last CEC's
// adapters, the route phase from the first on, and the CPU time of the
// daemon, of its three busiest threads (the init and the route task's as
// a rule) and of hwsim until every table was in, and the daemon's over
// hwsim's.
//
// The figures to compare with are measured in the same run, from the
// median round trip of one request on the same loopback link to hwsim (a
// plain socket with nothing else in flight) and the rate a plain socket gets
// from hwsim with one request in flight to each of up to 64 CECs; all three
// are lower bounds that no bring-up of the cluster can beat:
//   chain0, the busiest target's requests (hwsim's count per frame and cage)
//     times the round trip: a target's requests go one at a time;
//   all, every request at the plain rate;
//   chain, the serial phase, then the rest: the start-up discovery and the
//     registration go one request at a time across all targets before any
//     task runs (taken from hwsim's record up to the registration's request,
//     so they do not depend on the daemon's speed), as long as a plain
//     socket takes to send those requests again one at a time after the
//     run, each kind of request at its median round trip (at most the
//     daemon's own time for them: round trips after the run are slower
//     than during it when the machine was busier then); after them at least the remaining requests at the plain rate,
//     and at least the busiest target's remaining requests times the round
//     trip. No timed wait lies on this road while nothing fails.
// ratio0 is the time over the larger of chain0 and all, ratio over the
// largest of the three. rate/s is the daemon's requests per second to the
// moment of the row. Beside them the daemon's peak memory (VmHWM) and the
// size of the route tables of the class, as bench/route counts them.
//   bringup_bench [--limit SECONDS] [--repeat N] [--timeline PREFIX]
//                 [--keep-logs DIR] [--wrap "COMMAND ..."] [size...]
//                 (16 ... 512; default all; each phase waited for at most
//                 SECONDS, default 900; with --repeat each class runs N
//                 times and each column of a row is the median of the runs,
//                 the routes-in time and ratios also as min / median / max)
// With --timeline, each class also writes PREFIX-SIZE.txt: every request
// hwsim received (when the read that brought it returned), its answer and
// every async it sent, microseconds from the first request, in time order;
// and it prints where the run had no request in flight: the stretches by
// what ended before them and what the daemon sent next, the longest ones
// alone, and hwsim's clock against CLOCK_MONOTONIC, so that a profile of
// the daemon taken with that clock (--wrap "perf record -k CLOCK_MONOTONIC
// -o FILE --") can be laid beside it. --keep-logs copies the daemon's log
// folder to DIR-SIZE. Under --wrap the daemon's memory and CPU figures are
// the wrapper's.
// The daemon and hwsim run time-scaled (QEL_TIME_SCALE; by default 100, and
// 20 for the 512 class, whose CECs would otherwise see their scaled gaps and
// download windows pass while the daemon, whose own work is not scaled, is
// still busy with the others), so the daemon's own waits shrink and the
// requests remain. Prints a table; asserts nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ClusterScenario.h"
#include "MsgTypes.h"
#include "TestSupport.h"
#include "TimeScale.h"

namespace {

using Clock = std::chrono::steady_clock;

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

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A plain TCP connection to hwsim's console port; -1 when it fails.
int plainConnect(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The median round trip, in microseconds, of one small request (a CSP poll
// frequency read) sent from a plain socket to hwsim, one at a time.
double medianRoundTripUs(const std::string& address, int port, const Cec& cec) {
  const int fd = plainConnect(address, port);
  if (fd < 0) return 0;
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
  const int fd = plainConnect(address, port);
  if (fd < 0) return 0;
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

using Targets = std::map<std::pair<unsigned, unsigned>, std::uint64_t>;

struct Phase {
  double seconds = -1;
  std::uint64_t requests = 0;
  Targets perTarget;
};

Phase measure(orvtest::HwsimControl& ctl, Clock::time_point t0) {
  Phase p;
  p.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  p.perTarget = ctl.requestsPerTarget();
  for (const auto& [target, n] : p.perTarget) p.requests += n;
  return p;
}

// The start-up discovery and the registration: the daemon's main thread
// makes them one request at a time, across all frames and CECs, before any
// task runs; the registration's request is the last of them. Counted from
// hwsim's record, so the count does not depend on how fast the daemon is.
struct SerialPhase {
  bool found = false;
  std::uint64_t requests = 0;  // every request up to the registration's, queries included
  std::uint64_t targeted = 0;  // those of them hwsim counts per target
  Targets perTarget;
  std::map<std::string, std::uint64_t> kinds;  // by message type name
  std::vector<std::vector<std::uint8_t>> frames;  // the requests' bytes, in order
  double daemon = 0;  // seconds from the first request's arrival to the registration's answer
  double replayWall = 0;  // seconds a plain socket took to make them again
  double replay = 0;      // the same by each kind's median round trip
  double rtt = 0;     // the median round trip, microseconds
};

SerialPhase serialPhase(orvtest::HwsimControl& ctl) {
  SerialPhase sp;
  constexpr std::uint64_t kChunk = 500;  // the requests after the registration may be large
  for (std::uint64_t from = 0;;) {
    std::vector<orvtest::HwsimControl::Frame> rec;
    try {
      rec = ctl.record(from, kChunk);
    } catch (const std::runtime_error&) {
      return SerialPhase{};  // a hwsim that cannot give part of its record: no serial phase counted
    }
    for (const auto& f : rec) {
      ++sp.requests;
      ++sp.kinds[msgTypeName(f.msgtype())];
      sp.frames.push_back(f.bytes);
      // The classes hwsim counts per target: service processor, power
      // controller and DCA requests, by the frame and cage of the location.
      if (f.major() == 0x40 || f.major() == 0x80) {
        ++sp.targeted;
        ++sp.perTarget[{f.frame(), f.cage()}];
      }
      if (sp.requests == 1) sp.daemon = -static_cast<double>(f.received);
      if (f.msgtype() == HS_REGISTRATION) {
        sp.found = true;
        sp.daemon = f.answered < 0 ? 0 : (sp.daemon + static_cast<double>(f.answered)) / 1e6;
        return sp;
      }
    }
    if (rec.size() < kChunk) return SerialPhase{};  // not found: no serial phase counted
    from = rec.back().index + 1;
  }
}

// A plain socket sends the serial phase's requests again, each once its
// predecessor's answer (the frame with its sequence number) is in: the
// whole time in seconds, and the sum over the kinds of request of their
// count times their median round trip, which a preempted round trip does
// not lengthen. Both 0 when hwsim cannot be reached or stops answering.
void replay(const std::string& address, int port, SerialPhase& sp) {
  sp.replayWall = sp.replay = 0;
  const int fd = plainConnect(address, port);
  if (fd < 0) return;
  std::vector<std::uint8_t> in, buf(1 << 16);
  std::map<std::uint8_t, std::vector<double>> byKind;  // message type -> round trips, us
  const auto t0 = Clock::now();
  bool ok = true;
  for (std::size_t i = 0; ok && i < sp.frames.size(); ++i) {
    std::vector<std::uint8_t> f = sp.frames[i];
    if (f.size() < 30) continue;
    const std::uint32_t seq = static_cast<std::uint32_t>(i + 1);
    for (int b = 0; b < 4; ++b) f[14 + b] = static_cast<std::uint8_t>(seq >> (8 * b));
    const auto sent = Clock::now();
    if (::send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) {
      ok = false;
      break;
    }
    for (bool answered = false; !answered;) {
      std::size_t at = 0;
      while (!answered && in.size() - at >= 30) {
        const std::size_t len = 30 + (in[at + 6] | (in[at + 7] << 8));
        if (in.size() - at < len) break;
        const std::uint32_t got = in[at + 14] | (in[at + 15] << 8) | (in[at + 16] << 16) |
                                  (static_cast<std::uint32_t>(in[at + 17]) << 24);
        answered = got == seq && in[at + 4] != 0xA0;  // an async is not the answer
        at += len;
      }
      in.erase(in.begin(), in.begin() + static_cast<long>(at));
      if (answered) {
        byKind[f[26]].push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        break;
      }
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) {
        ok = false;
        break;
      }
      in.insert(in.end(), buf.begin(), buf.begin() + n);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  if (!ok) return;
  sp.replayWall = seconds;
  for (auto& [kind, us] : byKind) sp.replay += median(us) * static_cast<double>(us.size()) / 1e6;
}

// The figures of one phase row: the moment, the requests and the floors.
struct Row {
  bool reached = false;
  double seconds = 0;
  double requests = 0, rate = 0, most = 0, after = 0, rtt = 0, serial = 0, serialS = 0, chain0 = 0, chain = 0,
         plain = 0, all = 0, ratio0 = 0, ratio = 0;
  std::string target;
};

// Floors of a phase. chain0: the busiest target's requests one round trip
// each. all: every request at the plain rate. chain: the serial phase as
// long as a plain socket takes to make its requests again, each kind at its
// median round trip (one rtt each when that could not be measured), at most
// what the daemon took for it; then whichever is longer of the rest of the
// requests at the plain rate and the busiest target's requests after the
// serial phase one rtt each. No timed wait lies on this road when nothing
// fails, so none is added. ratio0 compares with the larger of chain0 and
// all, ratio with the largest of the three.
Row makeRow(const Phase& p, const SerialPhase& sp, double rttUs, double plain) {
  Row r;
  if (p.seconds < 0) return r;
  r.reached = true;
  r.seconds = p.seconds;
  r.requests = static_cast<double>(p.requests);
  r.rate = p.seconds > 0 ? r.requests / p.seconds : 0;
  r.rtt = rttUs;
  r.plain = plain;
  std::pair<unsigned, unsigned> busiest{0, 0};
  std::uint64_t most = 0, mostAfter = 0;
  for (const auto& [target, n] : p.perTarget) {
    if (n > most) {
      most = n;
      busiest = target;
    }
    const auto before = sp.perTarget.find(target);
    const std::uint64_t after = n - (before == sp.perTarget.end() ? 0 : std::min(n, before->second));
    mostAfter = std::max(mostAfter, after);
  }
  char target[32];
  std::snprintf(target, sizeof target, "f%u-%u", busiest.first, busiest.second);
  r.target = target;
  r.most = static_cast<double>(most);
  r.chain0 = r.most * rttUs / 1e6;
  r.all = plain > 0 ? r.requests / plain : 0;
  r.serial = static_cast<double>(sp.requests);
  r.after = static_cast<double>(mostAfter);
  r.serialS = sp.replay > 0 ? sp.replay : r.serial * rttUs / 1e6;
  // Round trips measured after the run are slower than during it when the
  // machine was busier then (idle processors wake late): what the daemon
  // itself took bounds the estimate.
  if (sp.daemon > 0) r.serialS = std::min(r.serialS, sp.daemon);
  const double rest = p.requests > sp.targeted ? static_cast<double>(p.requests - sp.targeted) : 0;
  r.chain = r.serialS + std::max(plain > 0 ? rest / plain : 0, static_cast<double>(mostAfter) * rttUs / 1e6);
  const double floor0 = std::max(r.chain0, r.all);
  const double floor = std::max({floor0, r.chain});
  r.ratio0 = floor0 > 0 ? p.seconds / floor0 : 0;
  r.ratio = floor > 0 ? p.seconds / floor : 0;
  return r;
}

// Seconds with three decimals below one second, two above.
std::string secondsText(double s) {
  char t[32];
  std::snprintf(t, sizeof t, s < 1.0 ? "%.3f" : "%.2f", s);
  return t;
}

void printRow(int size, std::size_t adapters, const char* what, const Row& r, long hwmKb) {
  if (!r.reached) {
    std::printf("%5d %5zu  %-12s %8s\n", size, adapters, what, "not reached");
    return;
  }
  std::printf("%5d %5zu  %-12s %8s %8.0f %7.0f %7.0f %-8s %6.0f %6.1f %6.0f %8s %8s %8s %7.0f %8s %6.1f %6.1f %8.1f "
              "%8.1f\n",
              size, adapters, what, secondsText(r.seconds).c_str(), r.requests, r.rate, r.most, r.target.c_str(),
              r.after, r.rtt, r.serial, secondsText(r.serialS).c_str(), secondsText(r.chain0).c_str(),
              secondsText(r.chain).c_str(), r.plain, secondsText(r.all).c_str(), r.ratio0, r.ratio, hwmKb / 1024.0,
              tableMb(size, static_cast<int>(adapters)));
}

void printHeader() {
  std::printf("%5s %5s  %-12s %8s %8s %7s %7s %-8s %6s %6s %6s %8s %8s %8s %7s %8s %6s %6s %8s %8s\n", "size",
              "SMAs", "reached", "time s", "requests", "rate/s", "busiest", "target", "after", "rtt us", "serial", "serial s",
              "chain0 s", "chain s", "plain/s", "all s", "ratio0", "ratio", "VmHWM MB", "tables MB");
}

// The adapters hwsim's MP flags tables mark as having valid routes and
// paths; nullopt from a hwsim that cannot tell (an older build, for a
// comparison), which is then not asked again.
std::optional<std::size_t> validAdapters(orvtest::HwsimControl& ctl) {
  try {
    return ctl.validAdapters();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// One event of the timeline, from hwsim's frame record: a request received
// ('>'), its answer sent ('<') or an async sent ('!'); microseconds since
// hwsim started.
struct Event {
  std::int64_t at = 0;
  char kind = '>';
  std::string what;  // "CSP 57/118 f1-1" and the like
};

std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string describeFrame(const std::vector<std::uint8_t>& b) {
  if (b.size() < 28) return "short";
  auto le32 = [&](std::size_t i) {
    return static_cast<std::uint32_t>(b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (static_cast<std::uint32_t>(b[i + 3]) << 24));
  };
  const std::uint8_t major = b[4], minor = b[5];
  const std::uint32_t loc = le32(18);
  const char* cls = major == 0x10 ? "QRY" : major == 0x20 ? "REG" : major == 0x40 ? "CSP" : major == 0x80 ? "BPA"
                    : major == 0xA0 ? "ASY" : major == 0xB0 ? "ERR" : "?";
  char text[128];
  if (major == 0xA0)
    std::snprintf(text, sizeof text, "%s:%02x/%u f%u-%u", cls, minor, b.size() > 30 ? b[30] : 0, (loc >> 12) & 0xfff,
                  (loc >> 4) & 0xff);
  else
    std::snprintf(text, sizeof text, "%s:%s f%u-%u", cls, msgTypeName(b[26]), (loc >> 12) & 0xfff, (loc >> 4) & 0xff);
  return text;
}

// Fetches the record, writes the timeline file and prints the stretches of
// the run in which hwsim had no request of the daemon in flight.
void timeline(orvtest::HwsimControl& ctl, const std::string& file, int size) {
  std::vector<Event> ev;
  std::int64_t first = -1;
  for (const std::string& l : ctl.command("record 0")) {
    std::istringstream in(l);
    std::string word, index, console, rx, tx, hex;
    in >> word >> index >> console >> rx >> tx >> hex;
    const std::string what = describeFrame(fromHex(hex));
    const std::int64_t r = std::atoll(rx.c_str());
    if (first < 0 || r < first) first = r;
    ev.push_back({r, '>', what});
    if (tx != "-") ev.push_back({std::atoll(tx.c_str()), '<', what});
  }
  for (const std::string& l : ctl.command("record asyncs")) {
    std::istringstream in(l);
    std::string word, index, at, hex;
    in >> word >> index >> at >> hex;
    ev.push_back({std::atoll(at.c_str()), '!', describeFrame(fromHex(hex))});
  }
  {
    // The record's clock against this host's monotonic clock, so that the
    // timeline can be laid beside a profile of the daemon.
    timespec mono{};
    const std::vector<std::string> c = ctl.command("record clock");
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    if (!c.empty())
      std::printf("%5d timeline: record %s us at CLOCK_MONOTONIC %.6f s; first request at record %lld us\n", size,
                  c.front().c_str(), static_cast<double>(mono.tv_sec) + static_cast<double>(mono.tv_nsec) / 1e9,
                  static_cast<long long>(first));
  }
  std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  std::ofstream out(file);
  int inFlight = 0;
  std::int64_t idleFrom = -1, idleTotal = 0, oneTotal = 0, lastAt = first;
  std::string before = "start";
  struct Gap {
    std::int64_t from, length;
    std::string before, after;
  };
  std::vector<Gap> gaps;
  std::map<std::string, std::pair<int, std::int64_t>> byKind;  // "before -> after" -> count, micros
  for (const Event& e : ev) {
    if (e.at < first) continue;
    if (inFlight == 1) oneTotal += e.at - lastAt;
    lastAt = e.at;
    out << (e.at - first) << " " << e.kind << " " << e.what << "\n";
    if (e.kind == '>') {
      if (inFlight == 0 && idleFrom >= 0) {
        const std::int64_t len = e.at - idleFrom;
        idleTotal += len;
        gaps.push_back({idleFrom - first, len, before, e.what});
        std::string key = before.substr(0, before.rfind(' ')) + " -> " + e.what.substr(0, e.what.find(' '));
        auto& k = byKind[key];
        ++k.first;
        k.second += len;
      }
      ++inFlight;
    } else {
      if (e.kind == '<') --inFlight;
      before = std::string(e.kind == '!' ? "async " : "answer ") + e.what;
      if (inFlight == 0) idleFrom = e.at;
    }
  }
  const std::int64_t span = lastAt - first;
  std::printf("%5d timeline %s: %.1f ms from the first request to the last event; nothing in flight %.1f ms "
              "(%zu stretches), one in flight %.1f ms\n",
              size, file.c_str(), span / 1000.0, idleTotal / 1000.0, gaps.size(), oneTotal / 1000.0);
  std::vector<std::pair<std::string, std::pair<int, std::int64_t>>> kinds(byKind.begin(), byKind.end());
  std::sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
  for (std::size_t i = 0; i < kinds.size() && i < 12; ++i)
    std::printf("%5d   idle %8.1f ms in %5d stretches after %s\n", size, kinds[i].second.second / 1000.0,
                kinds[i].second.first, kinds[i].first.c_str());
  std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.length > b.length; });
  for (std::size_t i = 0; i < gaps.size() && i < 10; ++i)
    std::printf("%5d   longest %7.2f ms at %8.1f ms: after %s, then %s\n", size, gaps[i].length / 1000.0,
                gaps[i].from / 1000.0, gaps[i].before.c_str(), gaps[i].after.c_str());
}

// The tracing options of a run: where the timeline goes, a command the
// daemon is started under (a profiler), where its logs are kept.
struct Tracing {
  std::string timelinePrefix;
  std::vector<std::string> wrap;
  std::string keepLogs;
};

// What one run of a class gave: its phase rows, the other lines of its
// block and the serial phase.
struct RunResult {
  bool ran = false;
  std::size_t adapters = 0;
  long hwmKb = 0;
  Row rows[4];
  std::vector<std::string> extra;
  SerialPhase serial;
};

// The three log counts of a run, kept by a thread of their own that reads
// the logs again whenever a file appears in their folder (a rotation makes
// the new file at once), and at least every two milliseconds: the route
// log rotates many times a second at the largest classes, and a counter
// that looked only between the main loop's other work could find a file
// gone unread.
class LogWatch {
 public:
  explicit LogWatch(const orvtest::TempRoot& root)
      : dir_(root.path("/var/qel/log")),
        operational_(dir_ + "/ORV_Init.log", kOperational),
        done_(dir_ + "/ORV_Route.log", kAdapterDone),
        handed_(dir_ + "/ORV_Route.log", kHandedOver),
        thread_([this] { run(); }) {}
  ~LogWatch() {
    stop_ = true;
    thread_.join();
  }
  int operational() const { return operationalCount_.load(); }
  int done() const { return doneCount_.load(); }
  int handed() const { return handedCount_.load(); }

 private:
  void countAll() {
    operationalCount_ = operational_.count();
    doneCount_ = done_.count();
    handedCount_ = handed_.count();
  }
  void run() {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    bool watching = false;
    char events[4096];
    while (!stop_) {
      if (!watching && fd >= 0) watching = ::inotify_add_watch(fd, dir_.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
      if (watching) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2) > 0)
          while (::read(fd, events, sizeof events) > 0) {
          }
      } else {
        ::usleep(2000);
      }
      countAll();
    }
    countAll();
    if (fd >= 0) ::close(fd);
  }

  const std::string dir_;
  orvtest::LogCounter operational_, done_, handed_;
  std::atomic<int> operationalCount_{0}, doneCount_{0}, handedCount_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const char* const kRowNames[4] = {"OPERATIONAL", "first handed", "all handed", "routes in"};

template <class... A>
std::string format(const char* f, A... a) {
  char text[512];
  std::snprintf(text, sizeof text, f, a...);
  return text;
}

RunResult runSize(int size, const std::string& scale, std::chrono::seconds limit, const Tracing& tracing) {
  RunResult result;
  orvtest::TempRoot root;
  const unsigned nsbs = static_cast<unsigned>(size / 16);
  const std::string cluster = root.path("/bringup.cluster");
  orvtest::ClusterShape shape;
  shape.boards = nsbs;
  shape.cecs = static_cast<unsigned>(size);
  std::string description;
  try {
    description = orvtest::generateCluster(shape, cluster);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bringup_bench: %s (size %d)\n", e.what(), size);
    return result;
  }
  const std::vector<Cec> cecs = orvtest::clusterCecs(description);
  const std::size_t adapters = 2 * cecs.size();
  orvtest::HwsimProcess hw(root, cluster, {}, {{"QEL_TIME_SCALE", scale}});

  orvtest::OrvdOptions options;
  options.wrap = tracing.wrap;
  options.scale = scale;
  options.daemonDefaults = true;
  const auto t0 = Clock::now();
  orvtest::OrvdProcess orvd(root, hw, options);
  LogWatch logs(root);
  Phase up, first, last, routed, tablesIn;
  bool linesLost = false;
  const auto deadline = t0 + limit;
  auto nextAsk = t0;
  bool askHwsim = true;
  while (Clock::now() < deadline && orvd.running()) {
    if (up.seconds < 0 && logs.operational() > 0) up = measure(hw.control(), t0);
    if (first.seconds < 0 && logs.handed() > 0) first = measure(hw.control(), t0);
    if (last.seconds < 0 && logs.handed() >= static_cast<int>(cecs.size())) last = measure(hw.control(), t0);
    if (up.seconds >= 0 && logs.done() >= static_cast<int>(adapters)) {
      routed = measure(hw.control(), t0);
      break;
    }
    // hwsim is asked at most once a millisecond: its one thread serves the
    // daemon too.
    if (up.seconds >= 0 && tablesIn.seconds < 0 && askHwsim && Clock::now() >= nextAsk) {
      nextAsk = Clock::now() + std::chrono::milliseconds(1);
      const std::optional<std::size_t> valid = validAdapters(hw.control());
      askHwsim = valid.has_value();
      if (valid && *valid >= adapters) tablesIn = measure(hw.control(), t0);
    }
    // The daemon logs an adapter's completion soon after the last reply;
    // lines still missing two seconds after the tables are in were lost.
    if (tablesIn.seconds >= 0 &&
        std::chrono::duration<double>(Clock::now() - t0).count() > tablesIn.seconds + 2.0) {
      routed = tablesIn;
      linesLost = true;
      break;
    }
    tuvo::scaledSleep(std::chrono::milliseconds(5));
  }
  const long hwm = statusKb(orvd.pid(), "VmHWM:");
  if (!tracing.timelinePrefix.empty() && routed.seconds >= 0)
    timeline(hw.control(), tracing.timelinePrefix + "-" + std::to_string(size) + ".txt", size);
  const std::vector<double> threads = threadCpuSeconds(orvd.pid());
  const double hwsimCpu = cpuSeconds("/proc/" + std::to_string(hw.child().pid()) + "/stat");
  orvd.stop(std::chrono::seconds(30));
  if (!tracing.keepLogs.empty()) {
    const std::string to = tracing.keepLogs + "-" + std::to_string(size);
    std::error_code ec;
    std::filesystem::remove_all(to, ec);
    std::filesystem::copy(root.path("/var/qel/log"), to, std::filesystem::copy_options::recursive, ec);
    if (ec) std::fprintf(stderr, "bringup_bench: logs not kept in %s: %s\n", to.c_str(), ec.message().c_str());
  }
  result.serial = serialPhase(hw.control());
  const double rtt = cecs.empty() ? 0 : medianRoundTripUs(hw.address(), hw.port(), cecs.front());
  const double rate = cecs.empty() ? 0 : plainRate(hw.address(), hw.port(), cecs);
  replay(hw.address(), hw.port(), result.serial);
  result.serial.rtt = rtt;
  result.ran = true;
  result.adapters = adapters;
  result.hwmKb = hwm;
  const Phase* phases[4] = {&up, &first, &last, &routed};
  for (int i = 0; i < 4; ++i) result.rows[i] = makeRow(*phases[i], result.serial, rtt, rate);
  if (tablesIn.seconds >= 0)
    result.extra.push_back(format("%5d %5zu  %-12s %8s %8llu   (hwsim's MP flags mark every adapter valid)%s", size,
                                  adapters, "tables in", secondsText(tablesIn.seconds).c_str(),
                                  static_cast<unsigned long long>(tablesIn.requests),
                                  linesLost ? format("; routes in: this moment, the route log showed %d of the "
                                                     "adapters' completion lines",
                                                     logs.done())
                                                  .c_str()
                                            : ""));
  double total = 0;
  for (double t : threads) total += t;
  result.extra.push_back(format("%5d %5zu  %-12s %8.2f s, busiest threads %.2f %.2f %.2f s; hwsim %.2f s; orvd/hwsim %.1f",
                                size, adapters, "orvd CPU", total, threads.size() > 0 ? threads[0] : 0.0,
                                threads.size() > 1 ? threads[1] : 0.0, threads.size() > 2 ? threads[2] : 0.0, hwsimCpu,
                                hwsimCpu > 0 ? total / hwsimCpu : 0.0));
  if (first.seconds >= 0 && last.seconds >= 0 && routed.seconds >= 0)
    result.extra.push_back(format("%5d %5zu  %-12s %8s %8llu   (routes in less first handed; less all handed: %s s)",
                                  size, adapters, "route phase", secondsText(routed.seconds - first.seconds).c_str(),
                                  static_cast<unsigned long long>(routed.requests - first.requests),
                                  secondsText(routed.seconds - last.seconds).c_str()));
  if (routed.seconds < 0)
    result.extra.push_back(format("%5s %5s  (%d boards, %zu of %zu adapters downloaded within %lld s)", "", "",
                                  linesStartingWith(description, "switch "), static_cast<std::size_t>(logs.done()),
                                  adapters, static_cast<long long>(limit.count())));
  return result;
}

// Each column of a row the median of the runs that reached it; the target
// is that of the run whose time is nearest the median.
Row medianRow(const std::vector<RunResult>& runs, int i) {
  std::vector<const Row*> reached;
  for (const RunResult& r : runs)
    if (r.ran && r.rows[i].reached) reached.push_back(&r.rows[i]);
  Row m;
  if (reached.empty()) return m;
  auto col = [&](double Row::*f) {
    std::vector<double> v;
    for (const Row* r : reached) v.push_back(r->*f);
    return median(v);
  };
  m.reached = true;
  for (double Row::*f : {&Row::seconds, &Row::requests, &Row::rate, &Row::most, &Row::after, &Row::rtt, &Row::serial,
                         &Row::serialS, &Row::chain0, &Row::chain, &Row::plain, &Row::all, &Row::ratio0, &Row::ratio})
    m.*f = col(f);
  const Row* nearest = reached.front();
  for (const Row* r : reached)
    if (std::abs(r->seconds - m.seconds) < std::abs(nearest->seconds - m.seconds)) nearest = r;
  m.target = nearest->target;
  return m;
}

void printSerialPhase(int size, const SerialPhase& sp) {
  if (!sp.found) {
    std::printf("%5d serial phase: the registration is not in hwsim's record; the chain floor counts no serial "
                "phase\n", size);
    return;
  }
  std::string kinds;
  for (const auto& [name, n] : sp.kinds) kinds += (kinds.empty() ? "" : ", ") + name + " " + std::to_string(n);
  std::printf("%5d serial phase: %llu requests up to the registration (%s); the daemon made them in %s s; a plain "
              "socket again in %s s, by each kind's median round trip %s s (requests x rtt %s s)\n",
              size, static_cast<unsigned long long>(sp.requests), kinds.c_str(), secondsText(sp.daemon).c_str(),
              secondsText(sp.replayWall).c_str(), secondsText(sp.replay).c_str(),
              secondsText(static_cast<double>(sp.requests) * sp.rtt / 1e6).c_str());
}

void printClass(int size, const std::vector<RunResult>& runs) {
  std::vector<const RunResult*> ran;
  for (const RunResult& r : runs)
    if (r.ran) ran.push_back(&r);
  if (ran.empty()) return;
  std::vector<double> hwm;
  for (const RunResult* r : ran) hwm.push_back(static_cast<double>(r->hwmKb));
  for (int i = 0; i < 4; ++i)
    printRow(size, ran.front()->adapters, kRowNames[i], medianRow(runs, i), static_cast<long>(median(hwm)));
  // The other lines of the run whose routes-in time is the median one.
  const RunResult* mid = ran.front();
  if (ran.size() > 1) {
    std::vector<const RunResult*> byTime = ran;
    std::sort(byTime.begin(), byTime.end(), [](const RunResult* a, const RunResult* b) {
      const double ta = a->rows[3].reached ? a->rows[3].seconds : 1e30, tb = b->rows[3].reached ? b->rows[3].seconds : 1e30;
      return ta < tb;
    });
    mid = byTime[(byTime.size() - 1) / 2];
    std::vector<double> t, ratio, ratio0;
    for (const RunResult* r : ran)
      if (r->rows[3].reached) {
        t.push_back(r->rows[3].seconds);
        ratio.push_back(r->rows[3].ratio);
        ratio0.push_back(r->rows[3].ratio0);
      }
    if (!t.empty())
      std::printf("%5d routes in over %zu runs: time %s / %s / %s s, ratio %.1f / %.1f / %.1f, ratio0 %.1f / %.1f / "
                  "%.1f (min / median / max)\n",
                  size, t.size(), secondsText(*std::min_element(t.begin(), t.end())).c_str(),
                  secondsText(median(t)).c_str(), secondsText(*std::max_element(t.begin(), t.end())).c_str(),
                  *std::min_element(ratio.begin(), ratio.end()), median(ratio),
                  *std::max_element(ratio.begin(), ratio.end()), *std::min_element(ratio0.begin(), ratio0.end()),
                  median(ratio0), *std::max_element(ratio0.begin(), ratio0.end()));
  }
  for (const std::string& l : mid->extra) std::printf("%s\n", l.c_str());
  printSerialPhase(size, mid->serial);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  long limit = 900;
  int repeat = 1;
  Tracing tracing;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--limit" && i + 1 < argc)
      limit = std::atol(argv[++i]);
    else if (arg == "--repeat" && i + 1 < argc)
      repeat = std::atoi(argv[++i]);
    else if (arg == "--timeline" && i + 1 < argc)
      tracing.timelinePrefix = argv[++i];
    else if (arg == "--keep-logs" && i + 1 < argc)
      tracing.keepLogs = argv[++i];
    else if (arg == "--wrap" && i + 1 < argc) {
      std::istringstream words(argv[++i]);
      for (std::string w; words >> w;) tracing.wrap.push_back(w);
    } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos)
      sizes.push_back(std::atoi(arg.c_str()));
    else {
      std::fprintf(stderr, "bringup_bench: unknown argument \"%s\"\n", arg.c_str());
      return 2;
    }
  }
  if (repeat < 1 || limit < 1) {
    std::fprintf(stderr, "bringup_bench: --repeat and --limit take a number above 0\n");
    return 2;
  }
  if (sizes.empty()) sizes = {16, 32, 48, 64, 128, 256, 512};
  const char* scaleEnv = std::getenv("QEL_TIME_SCALE");
  const bool scaleGiven = scaleEnv != nullptr && *scaleEnv != '\0';
  std::printf(
      "time from orvd's start, QEL_TIME_SCALE %s%s. rate/s: requests per second to the moment.\n"
      "busiest, target: the most requests one target (frame and cage) received; after: the most after the serial\n"
      "phase. Floors, lower bounds for any bring-up of the cluster against this hwsim on this link, from the median\n"
      "round trip of one request (rtt) and the rate a plain socket gets from hwsim (plain/s):\n"
      "  chain0: busiest x rtt (a target's requests go one at a time);\n"
      "  all:    every request at the plain rate;\n"
      "  chain:  the serial phase (the start-up discovery and the registration, 'serial' requests made one at a\n"
      "          time across all targets before any task runs), as long as a plain socket takes to make them again,\n"
      "          each kind at its median round trip, at most the daemon's own time for them ('serial s'), then\n"
      "          the larger of the remaining requests at the plain rate and after x rtt; no timed wait lies on\n"
      "          this road.\n"
      "ratio0: time / the larger of chain0 and all (the earlier floor); ratio: time / the largest of the three.\n",
      scaleGiven ? scaleEnv : "100 (512: 20)",
      repeat > 1 ? (", each row the median of " + std::to_string(repeat) + " runs").c_str() : "");
  printHeader();
  std::fflush(stdout);
  for (int size : sizes) {
    if (size != 16 && size != 32 && size != 48 && size != 64 && size != 128 && size != 256 && size != 512) {
      std::fprintf(stderr, "bringup_bench: no size class %d\n", size);
      continue;
    }
    std::vector<RunResult> runs;
    for (int n = 0; n < repeat; ++n) {
      // A run that fails ends here, so that its daemon and hwsim are
      // stopped by their owners on the way out, not left running.
      try {
        runs.push_back(runSize(size, scaleGiven ? scaleEnv : size == 512 ? "20" : "100",
                               std::chrono::seconds(limit), tracing));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "bringup_bench: size %d, run %d: %s\n", size, n + 1, e.what());
        break;
      }
      const Row& r = runs.back().rows[3];
      if (repeat > 1 && r.reached)
        std::printf("%5d run %d of %d: routes in %s s, ratio %.1f, ratio0 %.1f\n", size, n + 1, repeat,
                    secondsText(r.seconds).c_str(), r.ratio, r.ratio0);
      std::fflush(stdout);
    }
    printClass(size, runs);
    std::fflush(stdout);
  }
  return 0;
}
