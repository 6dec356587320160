// The daemon unit test programs' environment: a temporary QEL_ROOT and the
// daemon's start-up call before the first test.
#include "DaemonEnvironment.h"

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("orvdunit");

}  // namespace
