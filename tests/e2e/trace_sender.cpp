// Test helper: sends trace records through the trace client.
//   trace_sender <count> <detail_level (hex)> <appl_name> <tag> [trace_type] [data (hex)]
// Record i (from 1) carries the message "<tag> <i>", line number i and a
// fixed location; a record the client could not send is tried again, so
// every record reaches a listening collector.
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TimeScale.h"
#include "Traceit.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: trace_sender count level appl tag [type] [datahex]\n");
    return 2;
  }
  long count = std::strtol(argv[1], nullptr, 10);
  unsigned level = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 16));
  const char* appl = argv[3];
  const char* tag = argv[4];
  unsigned type = argc > 5 ? static_cast<unsigned>(std::strtoul(argv[5], nullptr, 0)) : 1;
  std::string data;
  if (argc > 6) {
    std::string hex = argv[6];
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      data.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
  }
  // network 1, plane 1, type 2, frame 0x123, uid 0x45, chip 6
  const std::uint32_t loc = (1u << 29) | (1u << 28) | (2u << 24) | (0x123u << 12) | (0x45u << 4) | 6u;
  Traceit tr;
  for (long i = 1; i <= count; ++i) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tr.Trace(level, static_cast<unsigned char>(type), "sender", loc, 3, appl, "trace_sender.cpp", "v1",
                    static_cast<unsigned>(i), "testhost", 0x1a2bull, now, 0, static_cast<unsigned>(data.size()),
                    data.empty() ? nullptr : data.data(), "%s %ld", tag, i) != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "trace_sender: record %ld not sent\n", i);
        return 1;
      }
      tuvo::scaledSleep(std::chrono::milliseconds(10));
    }
  }
  return 0;
}
