// quorrin as an end-to-end test runs it: its command line and the
// environment of a client in a temporary root (the external-interface port,
// a trace port nothing listens on unless a test collects, waits ten times
// shorter unless the test says otherwise). Test thread only.
#pragma once

#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace orvtest {

// `scale`: the client's one deadline for a whole reply shrinks with it. At
// the default of 10 it is 6 s, a bound a loaded daemon's answer stays well
// inside; a shorter one makes a slow answer a failed try, and the client's
// next try sends the request again.
inline std::map<std::string, std::string> quorrinEnv(const std::string& root, int extPort,
                                                     int tracePort = freePort(), const std::string& scale = "10") {
  return {{"QEL_ROOT", root},
          {"QEL_EXT_PORT", std::to_string(extPort)},
          {"QEL_TRACE_PORT", std::to_string(tracePort)},
          {"QEL_TIME_SCALE", scale}};
}

// The scale at which the client waits a minute for its answer (its
// deadline at scale 1), and how long a test waits for such a client. A
// request answered after the client gave up is sent again and done twice;
// a loaded machine's daemon takes seconds over some answers.
inline constexpr const char* kClientMinute = "1";
inline constexpr std::chrono::minutes kClientMinuteWait{2};

// The client's path followed by `args`.
inline std::vector<std::string> quorrinArgs(std::vector<std::string> args) {
  args.insert(args.begin(), binPath("quorrin"));
  return args;
}

struct QuorrinOutcome {
  int status = -1;  // -1: still running after a minute
  std::string out;
  std::string err;
};

// What an ended client left: its status and output.
inline QuorrinOutcome outcomeOf(Child& child, std::chrono::milliseconds wait = std::chrono::seconds(60)) {
  QuorrinOutcome o;
  auto status = child.wait(wait);
  o.status = status ? *status : -1;
  o.out = child.out();
  o.err = child.err();
  return o;
}

// The built client installed at its path below the root, where the tools
// that ask the daemon through it (pelvane) look for it.
inline bool installQuorrin(const TempRoot& root) {
  root.write("/opt/qel/bin/.keep", "");
  return ::symlink(binPath("quorrin").c_str(), root.path("/opt/qel/bin/quorrin").c_str()) == 0;
}

}  // namespace orvtest
