/*
 * Builds one trace record from the stored host and MTMS, the caller's source position and an
 * optional reply payload, then formats it through a single shared tracer. The host lookup stands
 * apart: its result reaches the records only once passed to setHost.
 */
#include "UcodeTrace.h"

#include <netdb.h>

#include <cstdarg>

#include "HwServrComm.h"
#include "TraceLine.h"

namespace ucode {

namespace {
Traceit& tracer() {
  static Traceit t;
  return t;
}
}  // namespace

UcodeTrace& UcodeTrace::instance() {
  static UcodeTrace t;
  return t;
}

void UcodeTrace::line(const char* component, unsigned level, const char* file, unsigned lineNo,
                      const HwServrComm* reply, const char* fmt, ...) {
  // The record borrows the strings' buffers, which stay unchanged until the call below returns.
  qel::TraceAt at{.level = level,
                  .entity = mtms_.c_str(),
                  .component = component,
                  .file = qel::baseName(file),
                  .revision = "1.0",
                  .line = lineNo,
                  .host = host_.c_str()};
  if (reply != nullptr) {
    auto* c = const_cast<HwServrComm*>(reply);
    at.data = reinterpret_cast<const char*>(c->getPayload());
    if (at.data != nullptr) at.dataLen = c->payload_length();
  }
  char text[512];
  va_list args;
  va_start(args, fmt);
  qel::vtraceLine(tracer(), at, text, sizeof text, fmt, args);
  va_end(args);
}

std::string canonicalHostName() {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo("localhost", nullptr, &hints, &found) != 0 || found == nullptr) return "failed retriving";
  // The name is copied out before freeaddrinfo releases the list that holds it.
  std::string name = found->ai_canonname ? found->ai_canonname : "failed retriving";
  ::freeaddrinfo(found);
  return name;
}

}  // namespace ucode
