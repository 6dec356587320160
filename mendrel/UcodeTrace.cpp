#include "UcodeTrace.h"

#include <netdb.h>
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "HwServrComm.h"
#include "Traceit.h"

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
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  timeval now{};
  ::gettimeofday(&now, nullptr);
  const char* base = std::strrchr(file, '/');
  unsigned len = 0;
  const char* data = nullptr;
  if (reply != nullptr) {
    auto* c = const_cast<HwServrComm*>(reply);
    len = c->payload_length();
    data = reinterpret_cast<const char*>(c->getPayload());
  }
  tracer().Trace(level, 1, mtms_.c_str(), 0, 0, component, base ? base + 1 : file, "1.0", lineNo, host_.c_str(), 0,
                 now, 0, data ? len : 0, data, "%s", text);
}

std::string canonicalHostName() {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo("localhost", nullptr, &hints, &found) != 0 || found == nullptr) return "failed retriving";
  std::string name = found->ai_canonname ? found->ai_canonname : "failed retriving";
  ::freeaddrinfo(found);
  return name;
}

}  // namespace ucode
