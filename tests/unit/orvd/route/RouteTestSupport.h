// Helpers of the routing tests: an environment variable for one scope, the
// lines the route log gained, a route logger to hand to the objects a test
// makes, and the sister forms of a route built from the route word
// operations.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RouteLogging.h"
#include "RouteWord.h"
#include "TestSupport.h"

namespace routetest {

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string routeLogPath() { return std::string(std::getenv("QEL_ROOT")) + "/var/qel/log/ORV_Route.log"; }

// The lines the route log gained since the mark.
class LogTail {
 public:
  LogTail() { mark(); }
  void mark() { mark_ = orvtest::readFile(routeLogPath()).size(); }
  std::vector<std::string> lines() const {
    std::istringstream in(orvtest::readFile(routeLogPath()).substr(mark_));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Lines that begin with `prefix`.
  std::size_t count(const std::string& prefix) const {
    auto l = lines();
    return static_cast<std::size_t>(
        std::count_if(l.begin(), l.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
  }

 private:
  std::size_t mark_ = 0;
};

// A route logger for one scope, at a trace level (0-4), to hand to the
// routing objects a test makes.
class ScopedLogger {
 public:
  explicit ScopedLogger(int level = 4) : logger_(std::make_unique<RouteLogging>()) { logger_->setTraceLevel(level); }
  RouteLogging& get() { return *logger_; }
  RouteLogging* log() { return logger_.get(); }

 private:
  std::unique_ptr<RouteLogging> logger_;
};

// Leave through the adapter's sister; arrive through the destination's
// sister; both.
inline std::uint64_t s1(RouteWord w) {
  w.insertRouteNibble(0);
  w.setRouteNibble(15, 1);
  return w.route;
}
inline std::uint64_t s2(RouteWord w) {
  w.insertRouteNibble(1);
  return w.route;
}
inline std::uint64_t s3(RouteWord w) {
  w.insertRouteNibble(0);
  w.insertRouteNibble(1);
  w.setRouteNibble(15, 1);
  return w.route;
}

}  // namespace routetest
