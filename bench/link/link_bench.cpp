// Requests per second through the daemon's transport: a task's PktLib
// builds each request, the daemon's own output loop (ORV_Comm::OutputProcess)
// sends it, the daemon's own input task receives the answer and puts it on
// the task's queue, where the task takes it decoded (GetReply) and builds
// the next one for the same target. hwsim answers on loopback, from a
// generated cluster of 64 CECs; 1, 8 and 64 targets (CECs) each keep one
// request in flight, the most the transport allows per target.
//
// Beside it, in the same run, the same frames (taken from hwsim's frame
// record) with the same number in flight from a plain client socket:
// against hwsim, which shows what the simulator itself costs, and against
// a raw loopback echo, the ceiling of this machine; and the daemon's run
// again with its log off, to show what the log costs. Two kinds of request:
// a small read (the poll frequency) and a table write of 1280 bytes, the
// bulk of an adapter's route download.
//   link_bench [seconds per run] [orvd] [read|write] [targets]
// (QEL_ROOT is made here; default 1.5 s.) With "orvd" only the daemon's
// runs are made (the plain columns show 0), for comparing two builds of the
// daemon back to back; a kind and a target count pick one row (for a
// profiler).
// Prints a table; asserts nothing.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "ClusterScenario.h"
#include "Input_Task.h"
#include "LogRegistry.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "ORV_Comm.h"
#include "LogFile.h"
#include "Mutex.h"
#include "ORV_Glob.h"
#include "ORV_Startup.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "TestSupport.h"
#include "TuvoLog.h"
#include "TuvoLogFile.h"
#include "Transport.h"
#include "XferLib.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kTaskQ = ROUTE_MSGQ;
constexpr unsigned kCecs = 64;
constexpr std::uint32_t kTable = 5;  // an adapter's route table
constexpr std::uint32_t kWriteBytes = 1280;
constexpr std::size_t kHeader = 30;

using Cec = orvtest::ClusterCec;

enum class Kind { Small, TableWrite };
const char* kindName(Kind k) { return k == Kind::Small ? "read" : "write 1280"; }

void build(PktLib& pkt, Kind kind, const Cec& c) {
  static const Bytes data(kWriteBytes, 0x5a);
  const loc_id_t adapter = loc_id_t::make(c.frame, c.cage, 0);
  if (kind == Kind::Small)
    pkt.GetPollFreq(loc_id_t::make(c.frame, c.cage));
  else
    pkt.WriteTableEntries(adapter, kTable, 0, kWriteBytes, data.data(), 1, 0);
}

// ---- through the daemon ---------------------------------------------------

struct Rate {
  long done = 0;
  long failed = 0;
  double seconds = 0;
  double perSecond() const { return seconds > 0 ? done / seconds : 0; }
};

// Keeps one request in flight to each of `targets` CECs for `seconds`,
// then lets the last ones come home.
Rate throughDaemon(Kind kind, const std::vector<Cec>& targets, double seconds) {
  PktLib pkt(kTaskQ, orvtest::processTransport());
  std::map<std::pair<unsigned, unsigned>, const Cec*> byPlace;
  for (const Cec& c : targets) {
    byPlace[{c.frame, c.cage}] = &c;
    build(pkt, kind, c);
  }
  pkt.QueueRequests(0);
  Rate r;
  long inFlight = static_cast<long>(targets.size());
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::duration<double>(seconds);
  bool open = true;
  while (inFlight > 0) {
    MSG* m = nullptr;
    timeval wait{30, 0};
    if (pkt.GetReply(m, &wait) != 0 || m == nullptr) {
      std::fprintf(stderr, "link_bench: no answer within 30 s\n");
      break;
    }
    std::unique_ptr<MSG> answer(m);
    --inFlight;
    if (open && Clock::now() >= end) {
      r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      open = false;
    }
    if (!open) continue;
    ++(answer->returncode == 0 ? r.done : r.failed);
    auto it = byPlace.find({answer->hw.loc.frame(), answer->hw.loc.uid()});
    if (it == byPlace.end()) continue;
    build(pkt, kind, *it->second);
    pkt.QueueRequests(0);
    ++inFlight;
  }
  return r;
}

// ---- a plain client socket -------------------------------------------------

int connectTo(const std::string& address, int port, bool noDelay) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  if (noDelay) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool sendAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Keeps each frame of `frames` in flight once over one connection (socket
// options as the daemon's: none), sending a frame again as soon as the
// answer with its location came back; answers are told apart by the
// location word, which every answer carries back unchanged. The frames
// due after one read go out in one send, or each in its own send as the
// daemon's output loop sends them (`framePerSend`).
Rate plainClient(const std::string& address, int port, const std::vector<Bytes>& frames, double seconds,
                 bool framePerSend = false) {
  Rate r;
  int fd = connectTo(address, port, false);
  if (fd < 0) return r;
  std::map<std::uint32_t, const Bytes*> byLoc;
  Bytes out;
  for (const Bytes& f : frames) {
    byLoc[le32(f.data() + 18)] = &f;
    out.insert(out.end(), f.begin(), f.end());
  }
  if (!sendAll(fd, out.data(), out.size())) return r;
  long inFlight = static_cast<long>(frames.size());
  Bytes in;
  std::vector<std::uint8_t> buf(1 << 16);
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::duration<double>(seconds);
  bool open = true;
  while (inFlight > 0) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    in.insert(in.end(), buf.begin(), buf.begin() + n);
    out.clear();
    std::size_t at = 0;
    while (in.size() - at >= kHeader) {
      const std::size_t len = kHeader + (in[at + 6] | (in[at + 7] << 8));
      if (in.size() - at < len) break;
      const std::uint32_t loc = le32(&in[at + 18]);
      at += len;
      --inFlight;
      if (open && Clock::now() >= end) {
        r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        open = false;
      }
      if (!open) continue;
      ++r.done;
      auto it = byLoc.find(loc);
      if (it == byLoc.end()) continue;
      if (framePerSend && !sendAll(fd, it->second->data(), it->second->size())) break;
      if (!framePerSend) out.insert(out.end(), it->second->begin(), it->second->end());
      ++inFlight;
    }
    in.erase(in.begin(), in.begin() + static_cast<long>(at));
    if (!out.empty() && !sendAll(fd, out.data(), out.size())) break;
  }
  ::close(fd);
  return r;
}

// A raw loopback echo: every byte read is written back, one connection at
// a time, on a thread of its own.
class Echo {
 public:
  Echo() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Echo() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    int poke = connectTo("127.0.0.1", port_, false);  // wakes accept() if shutdown did not
    if (poke >= 0) ::close(poke);
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    std::vector<std::uint8_t> buf(1 << 16);
    while (!stop_) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // as hwsim's
      for (;;) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0 || !sendAll(fd, buf.data(), static_cast<std::size_t>(n))) break;
      }
      ::close(fd);
    }
  }
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- the daemon's transport, set up as the daemon sets it up ---------------

class DaemonLink {
 public:
  bool start(int hwsimPort, const std::vector<Cec>& cecs) {
    ::setenv("QEL_HWSERVER_PORT", std::to_string(hwsimPort).c_str(), 1);
    ::gethostname(ORV_Glob::hostname, sizeof ORV_Glob::hostname - 1);
    if (comm_.Setup() != 0) return false;
    ORV_Glob::setSNM(true);
    for (const Cec& c : cecs) {
      link_.ports().NewCSP(c.vport);
      link_.ports().CSPFrame(c.vport, static_cast<int>(c.frame));
      link_.ports().CSPID(c.vport, static_cast<int>(c.cage));
    }
    output_ = std::thread([this] { comm_.OutputProcess(); });
    input_ = std::make_unique<Input_Task>(link_);
    return input_->open(nullptr) == 0;
  }
  void stop() {
    // The output loop first: an exit message parked on the in-flight queue
    // would hold back the output loop's own, which has the same (empty)
    // target.
    for (int q : {OUTPUT_MSGQ, INPUT_MSGQ}) {
      auto* exitMsg = new MSG;
      exitMsg->hw.msgtype = QV_ORVEXIT;
      MSGtbl::queue(q)->InsertMsg(exitMsg);
      if (q == OUTPUT_MSGQ) output_.join();
    }
    orvtest::waitUntil([] { return ORV_Task::RunningThreads() == 0; });
    link_.socket().close();
  }

 private:
  // The daemon's transport as the daemon runs it: on the process's queues.
  Transport& link_ = orvtest::processTransport();
  ORV_Comm comm_{link_};
  std::thread output_;
  std::unique_ptr<Input_Task> input_;  // its detached thread may outlive stop(): never destroyed early
};

// Switches the daemon log off for a run, or back on, under the log lock
// that every writer holds: the difference shows what the log's
// line-by-line writes cost the transport.
void daemonLog(bool on) {
  static LogFile* saved = nullptr;
  Guard hold(ORV_Glob::lock);
  if (!on && ORV_Glob::logfile != nullptr) std::swap(saved, ORV_Glob::logfile);
  if (on && saved != nullptr) std::swap(saved, ORV_Glob::logfile);
}

// Sends one request to each target and waits for the answers; false when
// one failed.
bool exchangeOnce(const std::function<void(PktLib&, const Cec&)>& make, const std::vector<Cec>& targets) {
  PktLib pkt(kTaskQ, orvtest::processTransport());
  for (const Cec& c : targets) make(pkt, c);
  pkt.QueueRequests(0);
  bool good = true;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    MSG* m = nullptr;
    timeval wait{30, 0};
    if (pkt.GetReply(m, &wait) != 0 || m == nullptr) return false;
    good = good && m->returncode == 0;
    delete m;
  }
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.5;
  const bool daemonOnly = argc > 2 && std::string(argv[2]) == "orvd";
  const std::string onlyKind = argc > 3 ? argv[3] : "";
  const std::size_t onlyTargets = argc > 4 ? static_cast<std::size_t>(std::atoi(argv[4])) : 0;
  orvtest::TempRoot root;
  ::setenv("QEL_ROOT", root.dir().c_str(), 1);
  qel::useTuvoLog();
  orvStartup();
  // As the daemon writes its logs.
  qel::writeLogsInBackground();

  const std::string clusterFile = root.path("/cluster.txt");
  orvtest::ClusterShape shape;
  shape.cecs = kCecs;
  std::vector<Cec> cecs;
  try {
    cecs = orvtest::clusterCecs(orvtest::generateCluster(shape, clusterFile));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "link_bench: %s\n", e.what());
    return 1;
  }
  if (cecs.size() < kCecs) {
    std::fprintf(stderr, "link_bench: the generated cluster has %zu CECs\n", cecs.size());
    return 1;
  }
  orvtest::HwsimProcess hw(root, clusterFile);
  DaemonLink link;
  if (!link.start(hw.port(), cecs)) {
    std::fprintf(stderr, "link_bench: the transport did not start\n");
    return 1;
  }
  // The table writes go into a route-table slice opened once per CEC.
  if (!exchangeOnce([](PktLib& p, const Cec& c) {
        p.OpenWriteTable(loc_id_t::make(c.frame, c.cage, 0), kTable, 0, kWriteBytes, 0, 1, 0);
      }, cecs)) {
    std::fprintf(stderr, "link_bench: the tables did not open\n");
    link.stop();
    return 1;
  }
  Echo echo;

  std::printf("requests per second, %.1f s per run, one request in flight per target\n", seconds);
  std::printf("%-10s %7s %10s %10s %11s %10s %10s %7s\n", "request", "targets", "orvd", "orvd,nolog",
              "plain+hwsim", "plain+echo", "echo,1/snd", "ratio");
  for (Kind kind : {Kind::Small, Kind::TableWrite}) {
    if (!onlyKind.empty() && onlyKind != (kind == Kind::Small ? "read" : "write")) continue;
    for (std::size_t n : {std::size_t{1}, std::size_t{8}, std::size_t{64}}) {
      if (onlyTargets != 0 && n != onlyTargets) continue;
      const std::vector<Cec> targets(cecs.begin(), cecs.begin() + static_cast<long>(n));
      // The frames the transport sends, as hwsim received them.
      hw.control().clearRecord();
      if (!exchangeOnce([kind](PktLib& p, const Cec& c) { build(p, kind, c); }, targets)) {
        std::fprintf(stderr, "link_bench: a %s request failed\n", kindName(kind));
        link.stop();
        return 1;
      }
      std::vector<Bytes> frames;
      for (auto& f : hw.control().record()) frames.push_back(f.bytes);
      hw.control().clearRecord();

      const Rate daemon = throughDaemon(kind, targets, seconds);
      daemonLog(false);
      const Rate quiet = throughDaemon(kind, targets, seconds);
      daemonLog(true);
      hw.control().clearRecord();
      Rate plainHwsim, plainEcho, singleEcho;
      if (!daemonOnly) {
        plainHwsim = plainClient(hw.address(), hw.port(), frames, seconds);
        hw.control().clearRecord();
        plainEcho = plainClient("127.0.0.1", echo.port(), frames, seconds);
        singleEcho = plainClient("127.0.0.1", echo.port(), frames, seconds, true);
      }
      std::printf("%-10s %7zu %10.0f %10.0f %11.0f %10.0f %10.0f %7.1f%s\n", kindName(kind), n, daemon.perSecond(),
                  quiet.perSecond(), plainHwsim.perSecond(), plainEcho.perSecond(), singleEcho.perSecond(),
                  daemon.perSecond() > 0 ? plainEcho.perSecond() / daemon.perSecond() : 0.0,
                  daemon.failed + quiet.failed > 0 ? "  (some answers failed)" : "");
      std::fflush(stdout);
    }
  }
  std::printf(
      "orvd: PktLib, output loop and input task against hwsim; orvd,nolog: the same with the daemon\n"
      "log off; plain+hwsim, plain+echo: the same frames from a plain socket to hwsim and to a raw\n"
      "echo, the frames due after one read in one send; echo,1/snd: each frame in its own send, as\n"
      "the output loop sends; ratio: plain+echo / orvd\n");
  link.stop();
  return 0;
}
