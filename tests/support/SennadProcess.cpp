// The trace collector started for an end-to-end test.
#include "SennadProcess.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

namespace orvtest {

namespace {

// A port taken before the collector binds it costs one try; more than a few
// in a row would mean something other than chance.
constexpr int kTries = 5;

}  // namespace

SennadProcess::SennadProcess(const TempRoot& root, const std::string& scale, std::chrono::milliseconds timeout)
    : root_(root) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string errors;
  for (int i = 0; i < kTries; ++i) {
    port_ = freePort();
    child_ = std::make_unique<Child>(
        std::vector<std::string>{binPath("sennad")},
        std::map<std::string, std::string>{
            {"QEL_ROOT", root.dir()}, {"QEL_TRACE_PORT", std::to_string(port_)}, {"QEL_TIME_SCALE", scale}});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Listening, or ended (its bind failed): whichever comes first.
    waitUntil([&] { return fileExists(root.path(kTracePath)) || !child_->running(); },
              std::max(left, std::chrono::milliseconds(0)));
    if (fileExists(root.path(kTracePath))) return;
    errors += err();
    if (child_->running()) break;  // out of time
  }
  throw std::runtime_error("sennad did not listen: " + errors);
}

std::string SennadProcess::err() const { return readFile(root_.path("/tmp/sennad.stderr")); }

}  // namespace orvtest
