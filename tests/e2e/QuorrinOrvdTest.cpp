// quorrin against the running daemon and hwsim: a cluster without switch
// boards, so the daemon's tables stay empty. The console list is hwsim's
// registration list with the daemon's version text; the table dumps end
// with 56 and print nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ExtWire.h"
#include "HwsimControl.h"
#include "OrvdProcess.h"
#include "QuorrinRun.h"
#include "TestSupport.h"

namespace {

using orvtest::Child;
using orvtest::HwsimProcess;
using orvtest::TempRoot;
using orvtest::OrvdProcess;

const char* const kNoBoards = "frame 1 bpa 0x101 level 0x00020001\n";

class QuorrinOrvdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/noboards.cluster", kNoBoards);
    root.write("/opt/qel/data/SNM_RPM", "orvd-4.2.0-1.i386\n");
    hw = std::make_unique<HwsimProcess>(root, root.path("/noboards.cluster"));
    orvd = std::make_unique<OrvdProcess>(root, hw->port(), orvtest::OrvdOptions{.extPort = extPort});
    // Serving once a connection is taken (the probe's own is closed at once).
    ASSERT_TRUE(orvtest::waitUntil(
        [&] {
          int fd = orvtest::connectLoopback(extPort);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        },
        std::chrono::seconds(20)))
        << orvd->out() << orvd->err();
  }
  orvtest::QuorrinOutcome quorrin(const std::vector<std::string>& args) {
    Child child(orvtest::quorrinArgs(args), orvtest::quorrinEnv(root.dir(), extPort));
    return orvtest::outcomeOf(child);
  }

  TempRoot root;
  int extPort = orvtest::freePort();
  std::unique_ptr<HwsimProcess> hw;
  std::unique_ptr<OrvdProcess> orvd;
};

TEST_F(QuorrinOrvdTest, ConsoleListIsHwsimsRegistrationWithTheVersionText) {
  auto list = hw->control().registrationList();
  ASSERT_EQ(list.size(), 1u);
  in_addr addr{};
  ASSERT_EQ(::inet_pton(AF_INET, list[0].ip.c_str(), &addr), 1);
  const std::string expected = std::to_string(ntohl(addr.s_addr)) + " " + std::to_string(list[0].sec) + " " +
                               std::to_string(list[0].usec) + " orvd-4.2.0-1.i386\n";
  orvtest::QuorrinOutcome o = quorrin({"dump", "-H"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, expected);
}

TEST_F(QuorrinOrvdTest, EmptyTablesEndWith56AndPrintNothing) {
  for (const char* option : {"-d", "-l", "-n"}) {
    orvtest::QuorrinOutcome o = quorrin({"dump", option});
    EXPECT_EQ(o.status, 56) << option;
    EXPECT_EQ(o.out, "") << option;
  }
}

}  // namespace
