// The daemon's settings open the daemon log during static construction, so
// QEL_ROOT must name a temporary folder before any other static object of
// the test program is built: this one is constructed first and removes the
// folder at exit.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct TestRoot {
  TestRoot() {
    char tmpl[] = "/tmp/orvdunit.XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) {
      dir = tmpl;
      ::setenv("QEL_ROOT", tmpl, 1);
    }
  }
  ~TestRoot() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

__attribute__((init_priority(101))) TestRoot testRoot;

}  // namespace
