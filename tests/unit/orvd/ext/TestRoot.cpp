// The external interface tests' environment: a temporary QEL_ROOT, the
// daemon's start-up call, and waits a hundred times shorter (a minute of a
// stalled client is 0.6 s, the readiness polls 20 ms apart).
#include "DaemonEnvironment.h"

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("orvext", "100");

}  // namespace
