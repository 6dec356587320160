// At shutdown the daemon clears its async registration on every service
// processor it knows, but only when it is the one console registered with
// the hardware server: with others registered, the registration stays for
// them. Run with the real daemon against hwsim's default cluster.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ExtWire.h"
#include "HwsimControl.h"
#include "OrvdProcess.h"
#include "TestSupport.h"

namespace {

using orvtest::HwsimProcess;
using orvtest::kCommLog;
using orvtest::OrvdProcess;
using orvtest::TempRoot;

std::vector<std::uint32_t> deregisteredPorts(HwsimProcess& hw) {
  return orvtest::HwsimControl::deregisteredPorts(hw.control().record());
}

// How many consoles the daemon's registration list holds, asked on its
// external interface (the console list, 12 bytes an entry); -1 when no
// answer came.
int consolesKnown(int extPort) {
  namespace wire = orvtest::extwire;
  constexpr std::uint8_t kListZov = 231;
  int fd = orvtest::connectLoopback(extPort);
  if (fd < 0) return -1;
  wire::sendAll(fd, wire::request(kListZov));
  std::vector<std::uint8_t> head = wire::readUpTo(fd, 70, std::chrono::seconds(2));
  int n = -1;
  if (head.size() == 70) n = wire::get16(head, wire::kLength) / 12;
  ::close(fd);
  return n;
}

const char* const kRunning = "SYS Reactor - Input Handler registered - starting packet reception";

TEST(OrvdDeregister, ALoneConsoleClearsItsRegistrationOnEveryCspAtShutdown) {
  TempRoot root;
  HwsimProcess hw(root);
  OrvdProcess orvd(root, hw);
  ASSERT_TRUE(orvd.waitForLog(kCommLog, kRunning, 1, std::chrono::seconds(20))) << orvd.log(kCommLog);
  const int csps = orvtest::countOf(orvd.log(kCommLog), "This ZOV has a CSP vport ");
  ASSERT_GT(csps, 0) << "the default cluster has service processors";
  EXPECT_TRUE(deregisteredPorts(hw).empty()) << "nothing is cleared while the daemon runs";

  ASSERT_EQ(orvd.stop(), 0) << orvd.log(kCommLog);
  EXPECT_EQ(static_cast<int>(deregisteredPorts(hw).size()), csps) << orvd.log(kCommLog);
  EXPECT_THAT(orvd.log(kCommLog), ::testing::Not(::testing::HasSubstr("Could not de-register")));
}

TEST(OrvdDeregister, WithAnotherConsoleRegisteredNothingIsCleared) {
  TempRoot root;
  HwsimProcess hw(root);
  const int extPort = orvtest::freePort();
  OrvdProcess orvd(root, hw, {.extPort = extPort});
  ASSERT_TRUE(orvd.waitForLog(kCommLog, kRunning, 1, std::chrono::seconds(20))) << orvd.log(kCommLog);

  // A second console joins behind this one; the daemon stays master. The
  // list counts once the daemon itself shows both consoles (a log line
  // could still be the answer to its own registration).
  auto list = hw.control().registrationList();
  ASSERT_EQ(list.size(), 1u);
  list.push_back({"10.9.9.9", 1000, 0});
  hw.control().setRegistrations(list);
  ASSERT_TRUE(orvtest::waitUntil([&] { return consolesKnown(extPort) == 2; }, std::chrono::seconds(20)))
      << "the new list reached the daemon";

  ASSERT_EQ(orvd.stop(), 0) << orvd.log(kCommLog);
  EXPECT_TRUE(deregisteredPorts(hw).empty());
}

}  // namespace
