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

bool SennadProcess::waitForTrace(const std::string& text, std::chrono::milliseconds timeout) const {
  // The current file first, then the renamed one: a line renamed away in
  // between is in the latter, one renamed later the counter reads to its
  // end through the file it holds.
  LogCounter current(root_.path(kTracePath), text);
  if (current.count() > 0 || readFile(root_.path(std::string(kTracePath) + ".old")).find(text) != std::string::npos)
    return true;
  return waitUntil([&] { return current.count() > 0; }, timeout);
}

bool SennadProcess::drained(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string tag = "collector drained, marker " + std::to_string(++markers_);
    Child sender({binPath("trace_sender"), "1", "2", "test", tag},
                 {{"QEL_ROOT", root_.dir()}, {"QEL_TRACE_PORT", std::to_string(port_)}});
    sender.wait();
    // A marker the collector took is written within moments of the records
    // ahead of it; one it dropped never is, and the next one goes.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (waitForTrace("\"" + tag + " 1\"",
                     std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(10000))))
      return true;
  }
  return false;
}

std::string SennadProcess::trace() const {
  return readFile(root_.path(std::string(kTracePath) + ".old")) + readFile(root_.path(kTracePath));
}

std::string SennadProcess::err() const { return readFile(root_.path("/tmp/sennad.stderr")); }

}  // namespace orvtest
