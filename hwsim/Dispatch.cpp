/*
 * Builds the replies that handlers return, resolves a request's port to its model object, and
 * keeps the table that picks the handler. Entries go in while the standard table is built; lookups
 * then return pointers into it.
 */
#include "Dispatch.h"

#include "OrvEndian.h"
#include "Simulator.h"

#include <cassert>

namespace hwsim {

Answer Answer::good(const HwHeader& request, std::vector<std::uint8_t> payload) {
  Answer a;
  a.major = request.major;
  a.minor = replyMinor(request.minor);
  a.payload = std::move(payload);
  return a;
}

Answer Answer::error(const HwHeader& request, std::uint32_t code) {
  Answer a;
  a.major = kMajorError;
  a.minor = request.minor;
  orv::appendLe32(a.payload, code);
  return a;
}

Answer Answer::noAnswer() {
  Answer a;
  a.none = true;
  return a;
}

ClusterModel& RequestContext::model() { return sim_.model(); }

PowerFrame* RequestContext::bpaFrame() {
  // A request with another major gives null without its port being looked up.
  return request_.hdr.major == kMajorBpa ? model().frameOfBpaPort(request_.hdr.vport) : nullptr;
}

Cec* RequestContext::cec() {
  return request_.hdr.major == kMajorCsp ? model().cecOfCspPort(request_.hdr.vport) : nullptr;
}

void Dispatch::add(std::uint8_t major, std::uint8_t minor, int msgtype, Handler handler) {
  // emplace keeps an existing entry, so in a build without asserts the first handler registered
  // stays and the duplicate is dropped.
  bool fresh = table_.emplace(std::make_tuple(major, minor, msgtype), std::move(handler)).second;
  assert(fresh && "two handlers registered for one request kind");
  (void)fresh;
}

const Handler* Dispatch::find(const HwHeader& request) const {
  auto it = table_.find({request.major, request.minor, static_cast<int>(request.msgtype)});
  // The exact type wins; the kAnyType entry is tried only after it misses.
  if (it == table_.end()) it = table_.find({request.major, request.minor, kAnyType});
  return it == table_.end() ? nullptr : &it->second;
}

Dispatch& Dispatch::standard() {
  static Dispatch table = [] {
    Dispatch t;
    addManagementHandlers(t);
    addBpaHandlers(t);
    addCspHandlers(t);
    addConsoleQueryHandlers(t);
    return t;
  }();
  return table;
}

}  // namespace hwsim
