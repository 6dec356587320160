// The diagnostics' request path over the task's own queue, in this process:
// a step takes only the reply to its own request; a diagnostic request that
// arrives meanwhile is held for the loop, another console's copy, an older
// reply and an attention are dropped, and the exit message ends every wait.
// A stand-in for the hardware server hands every request released to the
// test's transport back to DIAGS_MSGQ as its own timed-out answer (code 2).
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <memory>
#include <thread>

#include "DiagLink.h"
#include "DiagTrace.h"
#include "Diags.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "QueueDrain.h"
#include "Transport.h"

namespace {

constexpr std::uint32_t kMyIp = 0x7f000001u;

class DiagLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_Glob::myip = kMyIp;
    ORV_Glob::setSNM(true);
    orvtest::drain(DIAGS_MSGQ);
    orvtest::drain(own.waitQueue());
    transport = std::thread([this] {
      while (!stop) {
        timeval wait{0, 20000};
        MSG* m = nullptr;
        if (own.waitQueue().GetMsg(m, &wait) != 0 || m == nullptr) continue;
        ++sent;
        m->returncode = 2;
        MSGtbl::queue(DIAGS_MSGQ)->PutMsg(m);
      }
    });
  }
  void TearDown() override {
    stop = true;
    transport.join();
    orvtest::drain(DIAGS_MSGQ);
    orvtest::drain(own.waitQueue());
  }
  // A message of `type` on DIAGS_MSGQ as if from the hardware or a client.
  template <class M = MSG>
  void arrive(std::uint8_t type, std::uint32_t ip = kMyIp, std::uint16_t tag = 0) {
    auto* m = new M;
    m->hw.msgtype = type;
    m->hw.ip = ip;
    m->hw.user1 = static_cast<std::uint8_t>(tag >> 8);
    m->hw.user2 = static_cast<std::uint8_t>(tag);
    ASSERT_EQ(MSGtbl::queue(DIAGS_MSGQ)->PutMsg(m), 0);
  }

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread transport;
  Transport own{kMyIp};  // this console's: the requests carry its address
  PktLib pkt{DIAGS_MSGQ, own};
  DiagTrace tr;
  DiagLink link{pkt, tr};
  loc_id_t chip2 = loc_id_t::make(1, 1, 2);
};

TEST_F(DiagLinkTest, AStepTakesItsOwnReplyAndHoldsARequestThatCameMeanwhile) {
  arrive<LinkVerTest_MSG>(EXT_LINK_TEST);
  arrive<SwJtagRead_MSG>(DCA_SWJTAGREAD, 0x7f000002u, 1);  // another console's copy with our tag
  arrive<SwJtagRead_MSG>(DCA_SWJTAGREAD, kMyIp, 0x4242);  // a reply to an older read
  arrive(AC_SERVICEPACKETATTN);
  arrive<LineContTest_MSG>(EXT_LINE_TEST);

  std::vector<std::uint32_t> values;
  bool ok = true;
  EXPECT_EQ(link.read(chip2, 2, {0x36}, values, ok), DiagLink::Step::Reply);
  EXPECT_FALSE(ok) << "a timed-out read is a failed read";
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(link.held(), 2u);
  EXPECT_TRUE(orvtest::drain(DIAGS_MSGQ).empty()) << "everything else was taken and dropped";

  // The loop gets the held requests in arrival order, then the queue again.
  auto first = link.next();
  auto second = link.next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->hw.msgtype, EXT_LINK_TEST);
  EXPECT_EQ(second->hw.msgtype, EXT_LINE_TEST);
  EXPECT_EQ(link.held(), 0u);
}

TEST_F(DiagLinkTest, TheExitMessageEndsTheWaitAndNoLaterStepWaits) {
  arrive<WrapTest_MSG>(EXT_START_WRAP);
  arrive(QV_ORVEXIT, 0);
  std::vector<std::uint32_t> values;
  bool ok = true;
  EXPECT_EQ(link.read(chip2, 2, {0x36}, values, ok), DiagLink::Step::NotAnswered);
  EXPECT_TRUE(link.exiting());
  // The cleanup's write still goes out, without a wait.
  int written = -1;
  EXPECT_EQ(link.write(chip2, 0x04, {{0x30, 0}}, written), DiagLink::Step::NotAnswered);
  auto a = link.next();
  auto b = link.next();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->hw.msgtype, EXT_START_WRAP);
  EXPECT_EQ(b->hw.msgtype, QV_ORVEXIT);
}

TEST_F(DiagLinkTest, ABackupConsoleSendsNoJtagRequestAndWaitsForNone) {
  ORV_Glob::setSNM(false);
  Diags diags(link, tr);
  loc_id_t l = chip2;
  EXPECT_EQ(diags.setDiagState(l, 1), -1);
  EXPECT_EQ(diags.resetDiagState(l, 1), 9);
  EXPECT_EQ(diags.checkBIST(l), 8);
  EXPECT_EQ(diags.testLinkSync(l, 1), 8);
  unsigned char block[70];
  std::memset(block, 0xAA, sizeof block);
  EXPECT_EQ(diags.getExtSoftwareData(l, 1, block), 8);
  for (unsigned char b : block) EXPECT_EQ(b, 0) << "a failed read leaves zeros";
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(orvtest::drain(DIAGS_MSGQ).empty());
  ORV_Glob::setSNM(true);
}

TEST_F(DiagLinkTest, AChipOrPortOutOfRangeEndsLinkVerifyBeforeAnythingIsSent) {
  Diags diags(link, tr);
  loc_id_t bad = loc_id_t::make(1, 1, 9), good = chip2, none;
  EXPECT_EQ(diags.linkVerifyTest(bad, 1, none, 0), 8);
  EXPECT_EQ(diags.linkVerifyTest(good, 8, none, 0), 8);
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(orvtest::drain(DIAGS_MSGQ).empty());
}

}  // namespace
