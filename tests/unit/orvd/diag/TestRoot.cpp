// The diagnostics tests' environment: a temporary QEL_ROOT and the daemon's
// start-up call.
#include "DaemonEnvironment.h"

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("orvdiag", "100");

}  // namespace
