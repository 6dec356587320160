// The hardware-server simulator: one process, one cluster model, one thread.
//
// A poll loop serves every console connection (one per console, frames read
// back to back), the control connections (line based, loopback only) and the
// timers of delayed answers. Each request is recorded, checked against the
// armed faults, answered through the dispatch table with the request's
// correlator bytes unchanged, and the answer copied as a broadcast to every
// other registered console. The registration list is kept here; each change
// is sent to every registered console as the registration-list async.
//
// Not thread safe: everything, handlers and control commands included, runs
// on the thread that calls run(). stop() alone may be called from a signal
// handler.
#pragma once

#include "ClusterModel.h"
#include "Dispatch.h"
#include "FaultPlan.h"
#include "FrameRecord.h"
#include "HwFrame.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <vector>

namespace hwsim {

// One console in the registration list (12 bytes on the wire: address,
// start seconds, start microseconds, little-endian).
struct RegEntry {
  std::uint32_t ip = 0;
  std::uint32_t sec = 0;
  std::uint32_t usec = 0;
  int console = -1;  // the connection that registered it; -1 none
};

std::string ipText(std::uint32_t ip);  // most significant byte first
std::optional<std::uint32_t> parseIp(const std::string& text);

class Simulator {
 public:
  Simulator(ClusterModel model, const Dispatch& dispatch = Dispatch::standard());
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds the console port on `address` and, when controlPort >= 0, the
  // control port on loopback (0 picks free ports). "" on success, else why.
  std::string open(const std::string& address, int port, int controlPort);
  std::uint16_t port() const { return port_; }
  std::optional<std::uint16_t> controlPort() const { return controlPort_; }
  const std::string& address() const { return address_; }

  void run();         // until stop()
  void stop();        // async-signal-safe
  void setVerbose(bool v) { verbose_ = v; }

  // What handlers and control commands work on.
  ClusterModel& model() { return model_; }
  FaultPlan& faults() { return faults_; }
  FrameRecord& record() { return record_; }
  const std::vector<RegEntry>& registrations() const { return registrations_; }
  // Adds or renews a console's entry; the list async follows the answer.
  void registerConsole(int console, const RegEntry& entry);
  // Replaces the whole list and tells every registered console.
  void setRegistrations(std::vector<RegEntry> list);
  HwFrame registrationAsync() const;
  std::vector<std::uint8_t> registrationPayload() const;

  // Sends an async to every registered console (or every console when
  // `everyone`).
  void sendAsync(const HwFrame& async, bool everyone = false);
  // The same, `after` (already scaled) from now, from the timer loop.
  void sendAsyncAfter(const HwFrame& async, std::chrono::milliseconds after);
  // Sends bytes as they stand, the same way: the control port's raw frames.
  void sendRaw(const std::vector<std::uint8_t>& bytes, bool everyone = false);
  // "" or why not.
  std::string setPortState(std::uint32_t vport, bool up, bool announce);
  std::string setPower(unsigned frame, unsigned cage, bool on, bool announce);

  struct ConsoleInfo {
    int id;
    std::string peer;
    bool registered;
  };
  std::vector<ConsoleInfo> consoles() const;
  std::int64_t nowMicros() const;

 private:
  struct Connection;
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    std::uint64_t order;
    int console;
    std::uint64_t recordIndex;
    HwFrame answer;
    bool broadcast;
    std::vector<HwFrame> asyncs;
    // Set: the rest of an answer whose first piece went out already.
    std::vector<std::uint8_t> tail;
    bool operator>(const Delayed& o) const { return due != o.due ? due > o.due : order > o.order; }
  };

  void accept(int listenFd, bool control);
  void readFrom(Connection& c);
  void readControl(Connection& c);
  void flush(Connection& c);
  void closeConnection(int id, const char* why);
  // `arrived`: the moment the read that brought the frame returned.
  void handleRequest(Connection& c, const HwFrame& request, std::int64_t arrived);
  Answer answerFor(Connection& c, const HwFrame& request, RequestContext& ctx);
  void sendOtherTypes(int console, const HwFrame& request, const Answer& a, const Fault& f);
  void deliver(int console, std::uint64_t recordIndex, const HwFrame& answer, bool broadcast,
               const std::vector<HwFrame>& asyncs);
  // Everything for a console goes out through here, in order; while a
  // split answer's tail is due, what comes for that console waits behind
  // it (Connection::held).
  void queueBytes(Connection& c, const std::vector<std::uint8_t>& bytes);
  // Sends `head` now and `tail` after `pause` (already scaled), nothing
  // else to that console in between; behind another split's tail when one
  // is due, the pause then counting from when the head goes out.
  void startSplit(Connection& c, std::vector<std::uint8_t> head, std::vector<std::uint8_t> tail,
                  std::chrono::steady_clock::duration pause, std::uint64_t recordIndex, std::vector<HwFrame> asyncs);
  // The split's tail out, then what was held behind it.
  void finishSplit(Connection& c, const std::vector<std::uint8_t>& tail);
  // Appends to the console's output and writes what the socket takes.
  void sendNow(Connection& c, const std::vector<std::uint8_t>& bytes);
  void runDueTimers();
  // Sends again each DCA async that waited its board's resend pause
  // unacknowledged; the earliest such moment still ahead.
  void resendDcaAsyncs();
  std::optional<std::chrono::steady_clock::time_point> nextResend() const;
  Connection* connection(int id);

  ClusterModel model_;
  const Dispatch& dispatch_;
  FaultPlan faults_;
  FrameRecord record_;
  std::vector<RegEntry> registrations_;
  std::map<int, std::unique_ptr<Connection>> connections_;
  std::priority_queue<Delayed, std::vector<Delayed>, std::greater<Delayed>> delayed_;
  std::uint64_t delayedOrder_ = 0;
  int nextId_ = 1;
  int listenFd_ = -1;
  int controlFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stopping_{false};  // lock-free: set from signal handlers
  bool verbose_ = false;
  std::uint16_t port_ = 0;
  std::optional<std::uint16_t> controlPort_;
  std::string address_;
  std::uint8_t bpaAsyncSeq_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace hwsim
