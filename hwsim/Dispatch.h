// The request dispatch table: which handler answers a request, chosen by the
// frame's major and minor codes and its message type (byte 26).
//
// Handlers live in files of their own (ManagementHandlers.cpp for the
// hardware server's own requests; BPA, DCA and CSP handler files add theirs)
// and each file enters its handlers into a table from one explicit call
// (addManagementHandlers, addBpaHandlers, addCspHandlers), which
// Dispatch::standard() makes once; a new kind of request is one new handler
// and one line in its file's call. A table
// entry with type kAnyType answers every type of its major and minor that
// has no entry of its own (for handlers that look at the payload instead).
//
// A handler runs on the simulator's thread with a RequestContext: the
// request, the model, and a way to send asyncs after its answer. It returns
// an Answer; the simulator adds the correlator and target fields, sends it,
// copies it to the other registered consoles, and records it.
//
// The standard table is built on first use (nothing at static
// construction) and read-only afterwards.
#pragma once

#include "ClusterModel.h"
#include "HwFrame.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

namespace hwsim {

class Simulator;

// Return codes of the hardware server's error reply (major 0xB0; payload a
// little-endian u32 code).
enum HsError : std::uint32_t {
  kHsErrUnknownRequest = 1,  // no handler for this major, minor and type
  kHsErrBadFrame = 2,        // frame refused (length, payload too short)
  kHsErrNoPort = 3,          // the virtual port is not a port of that kind
  kHsErrPortDown = 4,        // the virtual port is down
  kHsErrInjected = 5,        // fault injected through the control port
};

struct Answer {
  bool none = false;  // no answer at all
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::vector<std::uint8_t> payload;
  std::chrono::microseconds delay{0};  // before scaling

  // The good answer: same class, minor + 1.
  static Answer good(const HwHeader& request, std::vector<std::uint8_t> payload);
  static Answer error(const HwHeader& request, std::uint32_t code);
  static Answer noAnswer();
};

class RequestContext {
 public:
  RequestContext(Simulator& sim, int console, const HwFrame& request) : sim_(sim), console_(console), request_(request) {}

  const HwHeader& header() const { return request_.hdr; }
  const std::vector<std::uint8_t>& payload() const { return request_.payload; }
  int console() const { return console_; }
  Simulator& simulator() { return sim_; }
  ClusterModel& model();

  // The frame whose BPA port the request names (major 0x80), or the CEC
  // whose CSP port it names (major 0x40); null when the port is not one.
  PowerFrame* bpaFrame();
  Cec* cec();

  // Sent to every registered console after the answer.
  void sendAsync(HwFrame async) { asyncs_.push_back(std::move(async)); }
  std::vector<HwFrame>& asyncs() { return asyncs_; }

 private:
  Simulator& sim_;
  int console_;
  const HwFrame& request_;
  std::vector<HwFrame> asyncs_;
};

using Handler = std::function<Answer(RequestContext&)>;

class Dispatch {
 public:
  static constexpr int kAnyType = -1;

  void add(std::uint8_t major, std::uint8_t minor, int msgtype, Handler handler);
  // The handler for a request, or null.
  const Handler* find(const HwHeader& request) const;

  // The table of every handler file's handlers, built on first use.
  static Dispatch& standard();

 private:
  std::map<std::tuple<std::uint8_t, std::uint8_t, int>, Handler> table_;
};

// Each handler file's entries.
void addManagementHandlers(Dispatch& table);
void addBpaHandlers(Dispatch& table);
void addCspHandlers(Dispatch& table);
void addConsoleQueryHandlers(Dispatch& table);

}  // namespace hwsim
