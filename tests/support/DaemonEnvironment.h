// The daemon's environment for a test program that links the daemon's code:
// before the first test, a fresh folder under /tmp becomes QEL_ROOT, the
// time scale is set, and then the daemon's start-up call orvStartup() runs,
// so the daemon log opens inside that root; after the last test the folder
// is removed. This is the one way tests make the start-up call.
//
// Each such test program registers one, with one line at namespace scope of
// one of its files:
//
//   const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("xferlib", "20");
//
// GoogleTest owns the environment; its SetUp runs on the main thread before
// any test starts a thread. The tests read the daemon logs their code writes
// through it:
//
//   EXPECT_THAT(daemonEnvironment->log(orvtest::kCommLog), HasSubstr("..."));
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "OrvdProcess.h"  // the log names

namespace orvtest {

class DaemonEnvironment : public ::testing::Environment {
 public:
  // `prefix` names the temporary folder; an empty `timeScale` leaves
  // QEL_TIME_SCALE as it is.
  DaemonEnvironment(std::string prefix, std::string timeScale);
  void SetUp() override;
  void TearDown() override;

  const std::string& dir() const { return dir_; }

  // A daemon log of this process by file name (kCommLog, ...): the text of
  // "/var/qel/log/<name>" in the root, "" while it does not exist; and the
  // wait until `text` occurs `times` times in it (false when the time ran
  // out first).
  std::string log(const std::string& name) const;
  bool waitForLog(const std::string& name, const std::string& text, int times = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(90)) const;

 private:
  std::string prefix_;
  std::string timeScale_;
  std::string dir_;
};

// Registers a DaemonEnvironment with GoogleTest and returns it.
DaemonEnvironment* addDaemonEnvironment(const char* prefix, const char* timeScale = "");

}  // namespace orvtest
