// hwsim: the hardware-server simulator.
//
//   hwsim [--cluster FILE] [--port N] [--control PORT] [--listen ADDR] [--verbose]
//   hwsim --generate [--boards N] [--cecs N] [--planes N] [--bpas 1|2] [--seed N] [--out FILE]
//
// Serves the cluster of FILE (a small default cluster without one) on the
// address this host's name resolves to (or --listen ADDR, 0.0.0.0 for every
// address), port --port, QEL_HWSERVER_PORT or 8877; prints "hwsim
// listening on ADDR:PORT control PORT" when ready.
// --generate writes the standard wiring of a cluster description instead.

#include "ClusterFile.h"
#include "LineWords.h"
#include "QelEnv.h"
#include "SimLog.h"
#include "Simulator.h"
#include "TuvoLogFile.h"
#include "Wiring.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

hwsim::Simulator* running = nullptr;

void onSignal(int) {
  if (running) running->stop();
}

void usage() {
  std::cerr << "usage: hwsim [--cluster FILE] [--port N] [--control PORT] [--listen ADDR] [--verbose]\n"
               "       hwsim --generate [--boards 1-32] [--cecs N] [--planes 1-8] [--bpas 1|2] [--seed N] [--out FILE]\n";
}

// The first IPv4 address of this host's name; loopback when it has none.
std::string hostAddress() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "127.0.0.1";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return "127.0.0.1";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(res);
  return text;
}

// A number of min..max, read as every number of hwsim is (parseNumber).
bool number(const char* text, long min, long max, long& out) {
  try {
    const std::uint64_t v = hwsim::parseNumber(text, static_cast<std::uint64_t>(max), "number");
    if (v < static_cast<std::uint64_t>(min)) return false;
    out = static_cast<long>(v);
    return true;
  } catch (const hwsim::BadLine&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  qel::useTuvoLog();  // the reactor and socket library's log
  std::string clusterPath, outPath, listen;
  bool generate = false, verbose = false;
  long port = -1, control = -1;  // -1: not given
  hwsim::GenerateOptions gen;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::cerr << "hwsim: " << a << " needs " << what << "\n";
        usage();
        std::exit(1);
      }
      return argv[++i];
    };
    auto count = [&](const char* what, long min, long max) -> long {
      const char* v = value(what);
      long n;
      if (!number(v, min, max, n)) {
        std::cerr << "hwsim: " << a << " " << v << ": expected " << what << " " << min << " to " << max << "\n";
        std::exit(1);
      }
      return n;
    };
    if (a == "--cluster") clusterPath = value("a file");
    else if (a == "--port") port = count("a port", 0, 65535);
    else if (a == "--control") control = count("a port", 0, 65535);
    else if (a == "--listen") listen = value("an address");
    else if (a == "--verbose") verbose = true;
    else if (a == "--generate") generate = true;
    else if (a == "--boards") gen.nsbs = static_cast<unsigned>(count("a board count", 1, 32));
    else if (a == "--cecs") gen.cecs = static_cast<unsigned>(count("a CEC count", 0, 512));
    else if (a == "--planes") gen.planes = static_cast<unsigned>(count("a plane count", 1, 8));
    else if (a == "--bpas") gen.bpasPerFrame = static_cast<unsigned>(count("a port count", 1, 2));
    else if (a == "--seed") gen.seed = static_cast<std::uint32_t>(count("a seed", 0, 0x7fffffff));
    else if (a == "--out") outPath = value("a file");
    else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      std::cerr << "hwsim: unknown option " << a << "\n";
      usage();
      return 1;
    }
  }

  if (generate) {
    auto r = hwsim::generateCluster(gen);
    if (auto* e = std::get_if<std::string>(&r)) {
      std::cerr << "hwsim: " << *e << "\n";
      return 1;
    }
    std::string text = hwsim::formatCluster(std::get<hwsim::ClusterModel>(r));
    if (outPath.empty()) {
      std::cout << text;
      return std::cout.good() ? 0 : 1;
    }
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::cerr << "hwsim: cannot write " << outPath << "\n";
      return 1;
    }
    return 0;
  }

  hwsim::ClusterModel model;
  if (clusterPath.empty()) {
    model = std::get<hwsim::ClusterModel>(hwsim::generateCluster(hwsim::GenerateOptions{}));
  } else {
    auto r = hwsim::loadClusterFile(clusterPath);
    if (auto* e = std::get_if<hwsim::LoadError>(&r)) {
      std::cerr << "hwsim: " << e->text << "\n";
      return 1;
    }
    model = std::move(std::get<hwsim::ClusterModel>(r));
  }

  if (std::string why = hwsim::openSimLog(); !why.empty())
    std::cerr << "hwsim: no log file (" << why << "); logging to standard error\n";
  hwsim::Simulator sim(std::move(model));
  sim.setVerbose(verbose);
  std::string address = listen.empty() ? hostAddress() : listen;
  if (port < 0) port = qel::hwServerPort();
  if (std::string why = sim.open(address, static_cast<int>(port), static_cast<int>(control)); !why.empty()) {
    std::cerr << "hwsim: cannot listen: " << why << "\n";
    return 1;
  }
  running = &sim;
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  std::cout << "hwsim listening on " << sim.address() << ":" << sim.port() << " control "
            << (sim.controlPort() ? std::to_string(*sim.controlPort()) : std::string("none")) << std::endl;
  sim.run();
  running = nullptr;
  return 0;
}
