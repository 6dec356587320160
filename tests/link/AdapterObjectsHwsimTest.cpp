// The adapter and CEC objects in-process against hwsim over the real
// transport: the test hands each CSP reply to the init core's
// service-processor handlers (as the init loop's dispatch does) and reads
// hwsim's registers. An adapter object's error enables land in the
// adapter's four registers and the object waits for their reply; a CEC
// object taking over a download the former master left open counts its
// takeover reads down to 0, also when one of them fails.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "CSPInit.h"
#include "CSP_MSG.h"
#include "CecStates.h"
#include "DaemonEnvironment.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "HwsimControl.h"
#include "InitContext.h"
#include "InitGlobals.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "ORV_Init.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "QueueDrain.h"
#include "TestSupport.h"
#include "TransportLink.h"
#include "XferLib.h"

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("adapterobj", "20");

constexpr std::uint32_t kCspPort = 0x201;
constexpr unsigned kFrame = 7, kCage = 3;

const char* kCluster = R"(frame 1 bpa 0x101
switch 1 1 nsb
frame 7 bpa 0x107
cec 7 3 csp 0x201 mtms "ZX00-A02*00ABCDE" loc "U7.5-P1" present 0x03 functional 0x03
cable sw:1:1:4:2 sma:7:3:0:0
cable sma:7:3:0:1 sma:7:3:1:1
)";

class AdapterObjects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initCoreStartup(orvtest::processTransport()); }
  void SetUp() override {
    root.write("/cluster.txt", kCluster);
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/cluster.txt"));
    ASSERT_TRUE(link.connect(hw->port()));
    ORV_Glob::setSNM(true);
    link.addCspPort(kCspPort, kFrame, kCage);
    link.start();
    init = std::make_unique<ORV_Init>(context);
  }
  void TearDown() override { link.disconnect(); }

  // Takes the next reply off the init task's queue and hands it to its
  // handler; false when none came in time.
  bool handleOne() {
    timeval wait{60, 0};
    MSG* m = nullptr;
    if (pkt.GetReply(m, &wait) != 0 || m == nullptr) return false;
    std::unique_ptr<MSG> owned(m);
    switch (m->hw.msgtype) {
      case CSP_OPENREADTABLE: init->CspOpenReadTableReply(m); break;
      case CSP_OPENWRITETABLE: init->CspOpenWriteTableReply(m); break;
      case CSP_READTBL: init->CspReadTblReply(m); break;
      case CSP_WRITETBL: init->CspWriteTblReply(m); break;
      case CSP_CLOSETBL: init->CspCloseTblReply(m); break;
      case CSP_ACCESSSCOMREG: init->CspAccessScomRegReply(m); break;
      case CSP_BEGINDOWNLOAD: init->CspBeginDownloadReply(m); break;
      case CSP_ENDDOWNLOAD: init->CspEndDownloadReply(m); break;
      case CSP_GETTRACELOG: init->CspGetTraceLogReply(m); break;
      default: ADD_FAILURE() << "unexpected " << m->msgtypestr();
    }
    return true;
  }
  // Handles replies until `done` holds (at most `most` replies).
  bool handleUntil(const std::function<bool()>& done, int most = 32) {
    for (int i = 0; i < most && !done(); ++i)
      if (!handleOne()) return false;
    return done();
  }

  orvtest::TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  orvtest::TransportLink link;
  InitContext context{InitContext::Fresh{}, link.transport};
  PktLib& pkt = context.pkt;
  DeviceDB& devDB = context.devDB;
  SharedTables& tables = context.tables;
  std::unique_ptr<ORV_Init> init;
};

TEST_F(AdapterObjects, ErrorEnablesLandInTheAdaptersRegistersAndTheObjectWaitsForThem) {
  init->SMAEventList.emplace_back(context, loc_id_t::make(kFrame, kCage, 1, SMA));
  SMAEvent& e = init->SMAEventList.back();
  e.enableSmaErrors();
  EXPECT_TRUE(e.OutstandingAcks());
  EXPECT_EQ(init->cleanSMAEventList(), 0);
  ASSERT_EQ(init->SMAEventList.size(), 1u) << "kept while its reply is outstanding";
  ASSERT_TRUE(handleOne());
  EXPECT_FALSE(init->SMAEventList.back().OutstandingAcks());
  init->cleanSMAEventList();
  EXPECT_TRUE(init->SMAEventList.empty());
  EXPECT_EQ(hw->control().scom(kFrame, kCage, 1, 0x2e040), 0xffff5fffffffffffull);
  EXPECT_EQ(hw->control().scom(kFrame, kCage, 1, 0x2e060), 0xffff5fffffffffffull);
  EXPECT_EQ(hw->control().scom(kFrame, kCage, 1, 0x2f040), 0x0c183fff0c183fffull);
  EXPECT_EQ(hw->control().scom(kFrame, kCage, 1, 0x2f060), 0xae1f3fffae1f3fffull);
}

// A CEC object tracking the former master's download: 3 reads outstanding
// after the takeover request, 6 once the window is granted, 0 after all six
// replies, whether they succeed or one fails.
TEST_F(AdapterObjects, TakeoverReadsAreCountedDownAlsoWhenOneFails) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "one read fails" : "all succeed");
    hw->control().command("csp 7 3 window=closed");
    if (fail) hw->control().fault("status 1 type=89 value=3 byte=4");
    const loc_id_t cec = loc_id_t::make(kFrame, kCage, 0, SMA);
    tables.cecs.addCec(cec);
    tables.cecs.changeCecState(cec, CecState::DOWNLOAD);
    const std::uint32_t errorsBefore = tables.cecs.dataAt(tables.cecs.getCecIndex(cec)).tableDownLoadErrors;
    init->CSPInitList.clear();
    init->CSPInitList.emplace_back(context, 0, 0, SMA, kFrame, kCage);
    CSPInit& c = init->CSPInitList.back();
    c.state = CSPInit::CSP_INIT_IN_PROGRESS;
    c.ReadTakeoverData();
    EXPECT_EQ(c.TakeOverDataOutstanding, 3);
    EXPECT_TRUE(c.takeOverInProgress());
    ASSERT_TRUE(handleOne());  // the window's grant, tag 2
    EXPECT_EQ(c.TakeOverDataOutstanding, 6) << "the MP flags are read with the takeover's tag";
    ASSERT_TRUE(handleUntil([&] { return !c.OutstandingAcks(); })) << c.TakeOverDataOutstanding;
    EXPECT_EQ(c.TakeOverDataOutstanding, 0);
    EXPECT_FALSE(c.isTakeOverDataOutstanding());
    EXPECT_EQ(tables.cecs.dataAt(tables.cecs.getCecIndex(cec)).tableDownLoadErrors, errorsBefore + (fail ? 1 : 0));
    orvtest::drain(INIT_MSGQ);
  }
}

}  // namespace
