/*
 * Gives a test program a temporary daemon root for its whole run, set through environment
 * variables before orvStartup() is called, and reads back the logs below it.
 */
#include "DaemonEnvironment.h"

#include <stdlib.h>

#include <filesystem>
#include <utility>

#include "ORV_Startup.h"
#include "QelEnv.h"
#include "TestSupport.h"

namespace orvtest {

DaemonEnvironment::DaemonEnvironment(std::string prefix, std::string timeScale)
    : prefix_(std::move(prefix)), timeScale_(std::move(timeScale)) {}

void DaemonEnvironment::SetUp() {
  std::string tmpl = "/tmp/" + prefix_ + ".XXXXXX";
  // mkdtemp() replaces the X's inside tmpl, so dir_ takes the finished name. On failure the
  // assertion returns here: dir_ stays empty and orvStartup() is not called.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << "cannot make a folder " << tmpl;
  dir_ = tmpl;
  ::setenv("QEL_ROOT", dir_.c_str(), 1);
  if (!timeScale_.empty()) ::setenv("QEL_TIME_SCALE", timeScale_.c_str(), 1);
  orvStartup();
}

void DaemonEnvironment::TearDown() {
  std::error_code ec;
  // With the error code argument a failed removal is ignored instead of throwing.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string DaemonEnvironment::log(const std::string& name) const {
  return readFile(qel::qelPath("/var/qel/log/" + name));
}

bool DaemonEnvironment::waitForLog(const std::string& name, const std::string& text, int times,
                                   std::chrono::milliseconds timeout) const {
  return waitUntil([&] { return countOf(log(name), text) >= times; }, timeout);
}

DaemonEnvironment* addDaemonEnvironment(const char* prefix, const char* timeScale) {
  auto* environment = new DaemonEnvironment(prefix, timeScale);
  ::testing::AddGlobalTestEnvironment(environment);
  return environment;
}

}  // namespace orvtest
