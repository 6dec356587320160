// The daemon started for an end-to-end test.
#include "OrvdProcess.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "HwsimControl.h"

namespace orvtest {

void giveRequestsTime(const TempRoot& root, const std::string& scale) {
  if (fileExists(root.path(kDaemonSettings))) return;
  double factor = 1;
  try {
    factor = std::stod(scale);
  } catch (const std::exception&) {
    // not a number: no scale
  }
  if (!(factor > 0)) factor = 1;  // as the daemon reads it: no scale
  // Never shorter than the daemon's own 20 s.
  const long seconds = std::max(20L, std::lround(std::ceil(kRequestLifetimeSeconds * factor)));
  try {
    root.write(kDaemonSettings, "ZOV_APP_TIMEOUT=" + std::to_string(seconds) + "\n");
  } catch (const std::exception&) {
    // A root whose settings folder cannot be made (a test of that) keeps
    // the daemon's defaults.
  }
}

OrvdProcess::OrvdProcess(const TempRoot& root, const HwsimProcess& hw, Options options)
    : OrvdProcess(root, hw.port(), std::move(options)) {}

OrvdProcess::OrvdProcess(const TempRoot& root, int hwPort, Options options)
    : root_(root), extPort_(options.extPort != 0 ? options.extPort : freePort()) {
  std::vector<std::string> argv = std::move(options.args);
  argv.insert(argv.begin(), binPath("orvd"));
  argv.insert(argv.begin(), options.wrap.begin(), options.wrap.end());
  std::map<std::string, std::string> env = {
      {"QEL_ROOT", root.dir()},
      {"QEL_HWSERVER_PORT", std::to_string(hwPort)},
      {"QEL_EXT_PORT", std::to_string(extPort_)},
      {"QEL_TRACE_PORT", std::to_string(options.tracePort != 0 ? options.tracePort : freePort())},
      {"QEL_TIME_SCALE", options.scale}};
  for (auto& [name, value] : options.env) env[name] = value;
  if (!options.daemonDefaults) giveRequestsTime(root, env["QEL_TIME_SCALE"]);
  child_ = std::make_unique<Child>(argv, env);
}

OrvdProcess::~OrvdProcess() { stop(); }

std::optional<int> OrvdProcess::stop(std::chrono::milliseconds timeout) {
  return child_->stop(timeout);  // a daemon still running after it is killed by ~Child
}

std::string logOf(const TempRoot& root, const std::string& name) { return readFile(root.path("/var/qel/log/" + name)); }

bool waitForLog(const TempRoot& root, const std::string& name, const std::string& text, int times,
                std::chrono::milliseconds timeout) {
  return waitUntil([&] { return countOf(logOf(root, name), text) >= times; }, timeout);
}

std::string OrvdProcess::log(const std::string& name) const { return logOf(root_, name); }

bool OrvdProcess::waitForLog(const std::string& name, const std::string& text, int times,
                             std::chrono::milliseconds timeout) const {
  return orvtest::waitForLog(root_, name, text, times, timeout);
}

}  // namespace orvtest
