// External interface server speed, in this process over loopback TCP:
//  - the largest link-table dump (65535 records, 1,835,050 bytes) as a
//    client receives it, beside one plain loopback send of as many bytes
//    (the ceiling of this machine), without a trace collector and with one
//    that reads every trace record;
//  - request latency (the console list, one round trip on a connection of
//    each client's own) at 1, 8 and 64 clients at once.
//   ext_bench [dumps] [requests per level]
// The server runs its own loop on a thread of its own, as in the daemon;
// the device-database stand-in is filled here. Prints a table; asserts
// nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceDB.h"
#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "ORV_Startup.h"
#include "OrvExt.h"
#include "PktLib.h"
#include "Transport.h"

namespace {

using Clock = std::chrono::steady_clock;
// Requests and replies both begin with a header of this size. A request is nothing but the header,
// and a reply adds its body after it.
constexpr std::size_t kHeader = 70;
// Readers wait for exactly this many bytes, so a listing even one 28-byte record shorter would
// leave them blocked in recv() while the connection stays open.
constexpr std::size_t kDumpBytes = kHeader + 65535 * 28;

// sin_port stays 0, so the kernel picks an unused port at bind() and getsockname() reads the
// choice back into port. The caller owns the returned descriptor.
int listenOn(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 128);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// The probing listener is closed before the number is returned, so nothing reserves the port. It
// serves both as a place for the server to listen and as a collector port with nobody behind it.
int freePort() {
  int port = 0;
  ::close(listenOn(port));
  return port;
}

// Returns -1 when the connection is refused. Callers here don't test for it: their first sendAll()
// on -1 fails and takes their error path.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // Without TCP_NODELAY, a small request could be held back until earlier data is acknowledged,
  // and that wait would show up as server latency.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// False means an error or that the peer closed early, with buf only partly filled. A buffer reused
// at the same size is neither reallocated nor cleared again, so only the first read pays for that.
bool readAll(int fd, std::vector<std::uint8_t>& buf, std::size_t n) {
  buf.resize(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, buf.data() + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool sendAll(int fd, const std::uint8_t* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // send() may take only part of a large block, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into a false return instead of a SIGPIPE that would end the process.
    ssize_t w = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

std::vector<std::uint8_t> request(std::uint8_t type) {
  std::vector<std::uint8_t> h(kHeader, 0);
  h[40] = h[41] = h[42] = h[43] = 0xAB;
  h[66] = type;
  return h;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Sorts its own copy, so the caller's samples keep their order. The index is p times the count,
// cut to an integer: 20 samples at 0.5 give index 10, the 11th smallest, and 100 at 0.99 give
// index 99, the largest. v must not be empty, since size() - 1 would wrap round.
template <class T>
T percentile(std::vector<T> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A trace collector that takes every record of every client and keeps none.
class TraceSink {
 public:
  TraceSink() : listen_(listenOn(port_)), thread_([this] { run(); }) {}
  ~TraceSink() {
    // run() notices the flag after at most one 50 ms poll timeout when idle. The listener is
    // closed only after the join because the thread still polls it.
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  void run() {
    std::vector<pollfd> fds{{listen_, POLLIN, 0}};
    std::vector<char> buf(1 << 16);
    while (!stop_) {
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      // Walks backwards so that erasing entry i moves only entries already handled. The listener
      // at index 0 comes last, and a client accepted there waits for the next poll().
      for (std::size_t i = fds.size(); i-- > 0;) {
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        if (i == 0) {
          int c = ::accept(listen_, nullptr, nullptr);
          if (c >= 0) fds.push_back({c, POLLIN, 0});
          continue;
        }
        ssize_t n = ::recv(fds[i].fd, buf.data(), buf.size(), 0);
        if (n > 0) {
          bytes_ += static_cast<std::uint64_t>(n);
        } else {
          ::close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    // Starts at 1 because the listener in entry 0 belongs to the destructor.
    for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
  }
  // Must stay declared before listen_: members are initialised in this order, and listenOn()
  // writes the chosen port here, which a later initialiser would reset to 0.
  int port_ = 0;
  int listen_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
  // Declared last so that the flag and the counter exist before run() starts using them.
  std::thread thread_;
};

// The server on a thread of its own until it takes the exit message.
class Server {
 public:
  Server() : port_(freePort()), ext_(pkt_, tables_) {
    if (ext_.openServer(port_) != 0) {
      std::fprintf(stderr, "ext_bench: cannot listen on %d\n", port_);
      std::exit(1);
    }
    // Started only once the port is open, so clients can connect as soon as the constructor
    // returns. The loop ends when pass() returns false.
    thread_ = std::thread([this] {
      while (ext_.pass()) {
      }
    });
  }
  ~Server() {
    // The exit message goes through the server's own queue, so the loop ends from inside pass().
    // The join must finish before the members the thread uses are destroyed.
    auto* m = new MSG;
    m->hw.msgtype = QV_ORVEXIT;
    m->hw.id = EXT_MSGQ;
    MSGtbl::PutMsg(EXT_MSGQ, m);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int port_;
  Transport link_;  // the server's own, never connected: the dumps send nothing
  PktLib pkt_{EXT_MSGQ, link_};
  SharedTables tables_;
  OrvExt ext_;
  std::thread thread_;
};

struct DumpTimes {
  double best = 0, median = 0;
};

// Sends each request only after the previous dump has been read whole, so a sample covers the
// request, the server's work and the full transfer. dumps must be at least 1, as best and median
// need a sample.
DumpTimes timeDumps(int port, int dumps) {
  int fd = connectTo(port);
  std::vector<double> t;
  std::vector<std::uint8_t> buf;
  const auto req = request(EXT_LINK_TABLE);
  for (int i = 0; i < dumps; ++i) {
    auto start = Clock::now();
    if (!sendAll(fd, req.data(), req.size()) || !readAll(fd, buf, kDumpBytes)) {
      std::fprintf(stderr, "ext_bench: the dump did not arrive whole\n");
      std::exit(1);
    }
    t.push_back(ms(Clock::now() - start));
  }
  ::close(fd);
  return {*std::min_element(t.begin(), t.end()), percentile(t, 0.5)};
}

// One plain loopback send of the dump's bytes, answered to a 70-byte
// request the same way.
DumpTimes timePlainSend(int dumps) {
  int port = 0;
  int lfd = listenOn(port);
  std::thread peer([&] {
    int c = ::accept(lfd, nullptr, nullptr);
    std::vector<std::uint8_t> data(kDumpBytes, 0x5a), req;
    for (int i = 0; i < dumps; ++i) {
      if (!readAll(c, req, kHeader)) break;
      sendAll(c, data.data(), data.size());
    }
    ::close(c);
  });
  // The same client code measures the plain peer and the server, so the rows differ only in who
  // answers. Connecting works even before the peer thread reaches accept(), because the socket is
  // already listening.
  DumpTimes t = timeDumps(port, dumps);
  peer.join();
  ::close(lfd);
  return t;
}

struct Latency {
  double p50 = 0, p99 = 0, perSecond = 0;
};

Latency timeRequests(int port, int clients, int total) {
  // Integer division drops the remainder: 20000 requests over 64 clients are 312 each, 19968 in
  // all.
  const int each = std::max(1, total / clients);
  // Sized before the threads start and never resized, so each client appends to its own inner
  // vector without a lock.
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // The 12 is the length of the console list that main() registers; the two must change together.
  const std::size_t replyBytes = kHeader + 12;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      int fd = connectTo(port);
      const auto req = request(EXT_LIST_ZOV);
      std::vector<std::uint8_t> buf;
      // Each client reports in once its connection attempt is over and then spins on go, so
      // connecting is not timed and all clients start together.
      ++ready;
      while (!go) std::this_thread::yield();
      for (int i = 0; i < each; ++i) {
        auto t0 = Clock::now();
        if (!sendAll(fd, req.data(), req.size()) || !readAll(fd, buf, replyBytes)) break;
        lat[static_cast<std::size_t>(c)].push_back(us(Clock::now() - t0));
      }
      ::close(fd);
    });
  }
  while (ready < clients) std::this_thread::yield();
  start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  // Percentiles are taken over the samples of all clients pooled, not averaged per client. A
  // client that broke off still contributes the requests it finished.
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  if (all.empty()) return {};
  return {percentile(all, 0.5), percentile(all, 0.99), static_cast<double>(all.size()) / seconds};
}

}  // namespace

int main(int argc, char** argv) {
  const int dumps = argc > 1 ? std::atoi(argv[1]) : 20;
  const int requests = argc > 2 ? std::atoi(argv[2]) : 20000;

  char root[] = "/tmp/ext_bench.XXXXXX";
  if (::mkdtemp(root) == nullptr) return 1;
  ::setenv("QEL_ROOT", root, 1);
  ::unsetenv("QEL_TIME_SCALE");
  orvStartup();

  // 1024 switch boards: 65536 link ends, of which a dump carries 65535.
  DeviceDB db;
  // Gives each board its own pair: i / 16 yields 1 to 64 and i % 16 yields 0 to 15, so i = 17
  // becomes (2, 1).
  for (unsigned i = 0; i < 1024; ++i) db.createDeviceAndLinkEntries(1 + i / 16, i % 16, 0);
  std::uint8_t console[12] = {1, 0, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0};
  ORV_Glob::SetHsRegLst(console, sizeof console);

  std::printf("largest link dump: %zu bytes (65535 records), %d times\n", kDumpBytes, dumps);
  std::printf("  %-40s %10s %10s %10s\n", "", "best ms", "median ms", "MB/s");
  // The rate comes from the median, in units of 10^6 bytes: a 2 ms median gives 1.835 / 0.002,
  // about 918 MB/s.
  auto row = [](const char* what, DumpTimes t) {
    std::printf("  %-40s %10.2f %10.2f %10.0f\n", what, t.best, t.median,
                static_cast<double>(kDumpBytes) / 1e6 / (t.median / 1e3));
  };
  row("one plain loopback send of the bytes", timePlainSend(dumps));
  {
    // What the server spends in the device database before it writes.
    std::vector<double> t;
    for (int i = 0; i < dumps; ++i) {
      // A fresh list for each run, created before the clock starts and freed after the sample is
      // taken, so only the filling is timed.
      std::list<LinkTblEntry> links;
      auto start = Clock::now();
      db.ListLinkTblEntry(links);
      t.push_back(ms(Clock::now() - start));
    }
    std::printf("  %-40s %10.2f %10.2f\n", "the stand-in database's listing alone", *std::min_element(t.begin(), t.end()),
                percentile(t, 0.5));
  }
  {
    ::setenv("QEL_TRACE_PORT", std::to_string(freePort()).c_str(), 1);  // nothing listens
    // The block's end stops this server and joins its thread before the next one is built, so only
    // one at a time serves EXT_MSGQ.
    Server server;
    row("server, no trace collector", timeDumps(server.port(), dumps));
  }
  {
    // Declared before the server, hence destroyed after it: the collector keeps reading until the
    // server has stopped.
    TraceSink sink;
    ::setenv("QEL_TRACE_PORT", std::to_string(sink.port()).c_str(), 1);
    Server server;
    DumpTimes t = timeDumps(server.port(), dumps);
    row("server, a collector reading every record", t);
    std::printf("  (the collector took %.1f kB of trace records per dump)\n",
                static_cast<double>(sink.bytes()) / 1e3 / dumps);
  }

  ::setenv("QEL_TRACE_PORT", std::to_string(freePort()).c_str(), 1);
  std::printf("\nrequest latency, console list (82-byte reply), %d requests per level, no collector\n", requests);
  std::printf("  %-10s %10s %10s %12s\n", "clients", "p50 us", "p99 us", "requests/s");
  {
    Server server;
    for (int clients : {1, 8, 64}) {
      Latency l = timeRequests(server.port(), clients, requests);
      std::printf("  %-10d %10.0f %10.0f %12.0f\n", clients, l.p50, l.p99, l.perSecond);
    }
  }
  std::error_code ec;
  // The error_code overload doesn't throw on a file system error, so a failed cleanup leaves the
  // exit status at 0.
  std::filesystem::remove_all(root, ec);
  return 0;
}
