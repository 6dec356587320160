// The test scripts' adapter table helpers against hwsim: the adapter init
// table and MP flags written from a CEC's test file, then both cleared. The
// helpers queue their requests for the init task's queue; the test runs the
// daemon's transport, takes the answers off that queue and reads the CSP
// tables back from hwsim's control port.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DaemonEnvironment.h"
#include "HwsimControl.h"
#include "InitGlobals.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "AdapterTableScripts.h"
#include "ProcessTransport.h"
#include "QelEnv.h"
#include "TestSupport.h"
#include "TransportLink.h"
#include "XferLib.h"

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("adaptertables", "20");

constexpr std::uint32_t kCspPort = 0x201;
constexpr unsigned kFrame = 7, kCage = 3;

const char* kCluster = R"(frame 1 bpa 0x101
switch 1 1 nsb
frame 7 bpa 0x107
cec 7 3 csp 0x201 mtms "ZX00-A02*00ABCDE" loc "U7.5-P1" present 0x03 functional 0x03
cable sw:1:1:4:2 sma:7:3:0:0
cable sma:7:3:0:1 sma:7:3:1:1
)";

using Bytes = std::vector<std::uint8_t>;

class AdapterTables : public ::testing::Test {
 protected:
  void SetUp() override {
    initCoreStartup(orvtest::processTransport());
    root.write("/cluster.txt", kCluster);
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/cluster.txt"));
    ASSERT_TRUE(link.connect(hw->port()));
    ORV_Glob::setSNM(true);
    link.addCspPort(kCspPort, kFrame, kCage);
    link.start();
  }
  void TearDown() override { link.disconnect(); }

  // The answers of `n` requests on the init task's queue; their codes.
  static std::vector<int> answers(std::size_t n) {
    std::vector<int> codes;
    while (codes.size() < n) {
      timeval wait{30, 0};
      MSG* m = nullptr;
      if (MSGtbl::queue(INIT_MSGQ)->GetMsg(m, &wait) != 0 || m == nullptr) break;
      codes.push_back(m->returncode);
      delete m;
    }
    return codes;
  }
  Bytes table(unsigned id, std::size_t offset, std::size_t length) {
    return hw->control().cspTable(kFrame, kCage, id, offset, length);
  }

  orvtest::TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  orvtest::TransportLink link;
};

TEST_F(AdapterTables, WrittenFromTheTestFileThenCleared) {
  orvtest::writeFile(qel::qelPath("orvtest.TODinfo.f7-3"), "0 1 2 0 1\n1 2 1 1 1\n");
  ASSERT_EQ(adaptertables::WriteAdapterInitTables(link.transport, kFrame, kCage, TOD_MASTER, 1), 0);
  EXPECT_EQ(answers(13), std::vector<int>(13, 0));
  Bytes fresh(32, 0);
  fresh[0] = 1;
  fresh[3] = 1;
  const Bytes t4 = table(4, 32, 4160);
  ASSERT_EQ(t4.size(), 4160u);
  for (std::size_t r = 0; r < 130; ++r)
    EXPECT_EQ(Bytes(t4.begin() + static_cast<long>(32 * r), t4.begin() + static_cast<long>(32 * r + 32)), fresh) << r;
  Bytes flags(104, 0);
  flags[3] = 1;
  flags[7] = 1;
  EXPECT_EQ(table(3, 32, 104), flags);

  ASSERT_EQ(adaptertables::ZeroLIDs(link.transport, kFrame, kCage), 0);
  EXPECT_EQ(answers(15), std::vector<int>(15, 0));
  EXPECT_EQ(table(4, 32, 5120), Bytes(5120, 0));
  EXPECT_EQ(table(3, 32, 104), Bytes(104, 0));
}

}  // namespace
