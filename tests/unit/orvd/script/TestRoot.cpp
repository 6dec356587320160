// The script tests' environment: one temporary QEL_ROOT, the daemon's
// start-up call, and waits a hundred times shorter (the reply wait's 30 s
// take 0.3 s).
#include "DaemonEnvironment.h"

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("orvscript", "100");

}  // namespace
