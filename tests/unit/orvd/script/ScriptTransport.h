// A stand-in for the hardware server in the script tests, on a transport
// of its own (`link`, its own queues and this console's address, handed to
// the script's table): it takes each request off the transport's output
// queue, numbers it as the main thread would, keeps it, and posts to
// SYS_MSGQ what the test's answer gives for it. Its own thread; the kept
// requests are read after it stopped (the destructor joins it).
// Beside it, a stand-in for the bring-up's adapter-table routines that
// records its calls (system thread only).
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "Mutex.h"
#include "ScriptTables.h"
#include "Transport.h"

namespace orvtest {

class ScriptTransport {
 public:
  using Answer = std::function<std::vector<MSG*>(const MSG& request, std::uint32_t seq)>;
  explicit ScriptTransport(Answer a, std::uint32_t address = 0x7f000001)
      : link(address), answer(std::move(a)), thread([this] { loop(); }) {}
  ~ScriptTransport() { stop(); }
  void stop() {
    done = true;
    if (thread.joinable()) thread.join();
  }
  Transport link;
  // Every request taken, in order (read after stop()).
  std::vector<std::unique_ptr<MSG>> requests;

 private:
  void loop() {
    while (!done) {
      timeval wait{0, 20000};
      MSG* m = nullptr;
      if (link.waitQueue().GetMsg(m, &wait) != 0 || m == nullptr) continue;
      const std::uint32_t seq = link.TakeSeqNum();
      m->hw.seqnum = seq;
      for (MSG* r : answer(*m, seq)) MSGtbl::PutMsg(SYS_MSGQ, r);
      requests.emplace_back(m);
    }
  }
  Answer answer;
  std::atomic<bool> done{false};
  std::thread thread;
};

class RecordingTables : public ScriptTables {
 public:
  int zeroLids(unsigned int frame, unsigned int cage) override {
    calls.push_back("zero " + std::to_string(frame) + " " + std::to_string(cage));
    return 0;
  }
  int writeMasterInitTables(unsigned int frame, unsigned int cage) override {
    calls.push_back("write " + std::to_string(frame) + " " + std::to_string(cage));
    return writeResult;
  }
  void printOscEntries(ReadTableEntries_MSG&) override { calls.push_back("osc"); }
  void printTable(ReadTableEntries_MSG&, unsigned int entry) override {
    calls.push_back("table " + std::to_string(entry));
  }
  std::vector<std::string> calls;
  int writeResult = 0;
};

// The reply each request gets: a copy of its own header and payload, type
// unchanged, return code 0.
MSG* echoReply(const MSG& request);

}  // namespace orvtest
