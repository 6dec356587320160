/*
 * Checks how the root path, the ports and the hardware server's host follow from environment
 * variables. Each case sets or clears one variable through a scoped EnvVar, calls the function and
 * lets the destructor clear the variable again. Because several values are tried in one process,
 * qelPath and hwServerHost have to look at the environment on each call.
 */
#include "QelEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct EnvVar {
  EnvVar(const char* name, const char* value) : name_(name) {
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  // Unsets rather than restores, so a value set before the test run is gone afterwards.
  ~EnvVar() { ::unsetenv(name_); }
  const char* name_;
};

TEST(QelPath, RootPrefixesEveryPath) {
  struct Case { const char* root; const char* path; const char* want; };
  const Case cases[] = {
      {nullptr, "/var/qel/log/ORV_Comm.log", "/var/qel/log/ORV_Comm.log"},
      {"", "/var/qel/log/ORV_Comm.log", "/var/qel/log/ORV_Comm.log"},
      {"/tmp/r", "/var/qel/log/ORV_Comm.log", "/tmp/r/var/qel/log/ORV_Comm.log"},
      {"/tmp/r/", "/opt/qel/data/zovconfig.def", "/tmp/r/opt/qel/data/zovconfig.def"},
  };
  for (const auto& c : cases) {
    EnvVar root("QEL_ROOT", c.root);
    EXPECT_EQ(qel::qelPath(c.path), c.want) << (c.root ? c.root : "(unset)");
  }
}

TEST(QelPorts, DefaultsAndOverrides) {
  {
    EnvVar a("QEL_HWSERVER_PORT", nullptr);
    EXPECT_EQ(qel::hwServerPort(), 8877);
  }
  {
    EnvVar a("QEL_EXT_PORT", "12345");
    EXPECT_EQ(qel::extPort(), 12345);
  }
  // Letters, zero, a number above 65535, trailing characters and a negative number all give the
  // default; "12x" must not pass as 12.
  for (const char* bad : {"abc", "0", "70000", "12x", "-5"}) {
    EnvVar a("QEL_TRACE_PORT", bad);
    EXPECT_EQ(qel::tracePort(), 5555) << bad;
  }
}

TEST(QelHost, TheHardwareServerIsReachedOnTheOwnNameUnlessNamedOtherwise) {
  {
    EnvVar a("QEL_HWSERVER_HOST", nullptr);
    EXPECT_EQ(qel::hwServerHost("vm1"), "vm1");
  }
  {
    EnvVar a("QEL_HWSERVER_HOST", "");
    EXPECT_EQ(qel::hwServerHost("vm1"), "vm1");
  }
  EnvVar a("QEL_HWSERVER_HOST", "127.0.0.2");
  EXPECT_EQ(qel::hwServerHost("vm1"), "127.0.0.2");
}

}  // namespace
