#include "DaemonEnvironment.h"

#include <stdlib.h>

#include <filesystem>
#include <utility>

#include "ORV_Startup.h"

namespace orvtest {

DaemonEnvironment::DaemonEnvironment(std::string prefix, std::string timeScale)
    : prefix_(std::move(prefix)), timeScale_(std::move(timeScale)) {}

void DaemonEnvironment::SetUp() {
  std::string tmpl = "/tmp/" + prefix_ + ".XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << "cannot make a folder " << tmpl;
  dir_ = tmpl;
  ::setenv("QEL_ROOT", dir_.c_str(), 1);
  if (!timeScale_.empty()) ::setenv("QEL_TIME_SCALE", timeScale_.c_str(), 1);
  orvStartup();
}

void DaemonEnvironment::TearDown() {
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

DaemonEnvironment* addDaemonEnvironment(const char* prefix, const char* timeScale) {
  auto* environment = new DaemonEnvironment(prefix, timeScale);
  ::testing::AddGlobalTestEnvironment(environment);
  return environment;
}

}  // namespace orvtest
