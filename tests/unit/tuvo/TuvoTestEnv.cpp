#include "TuvoTestEnv.h"

#include <cstdlib>

#include "TestSupport.h"
#include "TuvoLogFile.h"

namespace tuvotest {
namespace {
struct Root {
  orvtest::TempRoot root;
  Root() {
    ::setenv("QEL_ROOT", root.dir().c_str(), 1);
    ::setenv("QEL_TIME_SCALE", "20", 1);
    qel::useTuvoLog();
  }
};
Root& theRoot() {
  static Root r;
  return r;
}
// Made during static initialisation, before any test uses the library.
const bool made = (theRoot(), true);
}  // namespace

const std::string& rootDir() { return theRoot().root.dir(); }
std::string tuvoLog() { return orvtest::readFile(qel::tuvoLogPath()); }
}  // namespace tuvotest
