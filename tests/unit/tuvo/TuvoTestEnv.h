// Every tuvo test process writes below a temporary QEL_ROOT of its own,
// set before the first test runs, and runs its waits twenty times faster.
#pragma once

#include <string>

namespace tuvotest {
// The test process's QEL_ROOT.
const std::string& rootDir();
// The current content of the library log.
std::string tuvoLog();
}  // namespace tuvotest
