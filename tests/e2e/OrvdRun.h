// The daemon binary as an end-to-end test starts it: its command line and
// the environment of a daemon in a temporary root (the hardware-server port,
// an external-interface port of its own, so that daemons of tests running
// in parallel never meet, a trace port nothing listens on, a time scale).
// Test thread only. New tests start the daemon through orvtest::OrvdProcess
// (tests/support/OrvdProcess.h), which sets the same environment; this is
// left for the scenario that still builds a bare Child.
// orvdEnv also gives the root the settings file of giveRequestsTime
// (OrvdProcess.h) unless it has one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "OrvdProcess.h"
#include "TestSupport.h"

namespace orvtest {

inline std::map<std::string, std::string> orvdEnv(const TempRoot& root, int hwPort,
                                                  const std::string& scale = "100",
                                                  int tracePort = freePort(), int extPort = freePort()) {
  giveRequestsTime(root, scale);
  return {{"QEL_ROOT", root.dir()},
          {"QEL_HWSERVER_PORT", std::to_string(hwPort)},
          {"QEL_EXT_PORT", std::to_string(extPort)},
          {"QEL_TRACE_PORT", std::to_string(tracePort)},
          {"QEL_TIME_SCALE", scale}};
}

// The daemon's path followed by `options`.
inline std::vector<std::string> orvdArgs(std::vector<std::string> options = {}) {
  options.insert(options.begin(), binPath("orvd"));
  return options;
}

}  // namespace orvtest
