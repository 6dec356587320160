// The recovery tests' environment: a temporary QEL_ROOT, the daemon's
// start-up call, and waits twenty times shorter (a 30 s reply wait is
// 1.5 s, a 60 s window 3 s).
#include "DaemonEnvironment.h"

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("orvrecov", "20");

}  // namespace
