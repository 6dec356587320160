// The tools' hardware-server client against hwsim: where it connects, its
// return codes (BPC status, the server's refusal, no answer in time), the
// payload it keeps, the server's queries, and that it never registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HwServrComm.h"
#include "HwsimControl.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

class HwClient : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/c.cluster", "frame 3 bpa 0x103 0x104\nswitch 3 1 nsb\n");
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/c.cluster"));
    ::setenv("QEL_HWSERVER_PORT", std::to_string(hw->port()).c_str(), 1);
    ::setenv("QEL_TIME_SCALE", "100", 1);
  }
  void TearDown() override { ::unsetenv("QEL_HWSERVER_PORT"); }

  orvtest::TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
};

TEST_F(HwClient, PassThroughReturnsTheBpcStatusAndTheDataBehindIt) {
  HwServrComm c;
  int rc = -1;
  Bytes frame{0x64, 0x00};
  unsigned char* r = c.retriveBpaPassThruCmd(&rc, 0x104, 0xFF, true, frame.data(), 2);
  ASSERT_EQ(rc, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(c.payload_length(), 4);
  EXPECT_EQ(r, c.getPayload() + 2);
  EXPECT_EQ(r[0] * 256 + r[1], 3);
  c.deletePayload();
  EXPECT_EQ(c.getPayload(), nullptr);
  EXPECT_EQ(c.payload_length(), 0);

  // A BPC refusal is its status byte, with no data.
  Bytes info{0xA2, 0x00, 0x07, 0x99, 0x03};
  r = c.retriveBpaPassThruCmd(&rc, 0x103, 0xFF, true, info.data(), static_cast<unsigned short>(info.size()));
  EXPECT_EQ(rc, 0x22);
  EXPECT_EQ(r, nullptr);
  // A port the server does not know is its own refusal.
  r = c.retriveBpaPassThruCmd(&rc, 0x777, 0xFF, true, frame.data(), 2);
  EXPECT_EQ(rc, kHwServerError + 3);
  EXPECT_EQ(r, nullptr);

  // The request as it crossed: class 0x80, its own sequence number, zero
  // in the fields a daemon reads; the client is no registered console.
  auto rec = hw->control().record();
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(rec[0].major(), 0x80);
  EXPECT_EQ(rec[0].vport(), 0x104u);
  EXPECT_NE(rec[0].seqnum(), 0u);
  EXPECT_EQ(rec[0].ip(), 0u);
  EXPECT_EQ(rec[0].id(), 0u);
  EXPECT_EQ(rec[0].loc(), 0u);
  EXPECT_TRUE(hw->control().registrationList().empty());
}

TEST_F(HwClient, NoAnswerInTimeIsTheTimeOutCode) {
  HwServrComm c;
  c.setReplyWait(std::chrono::milliseconds(2000));  // 20 ms at this scale
  hw->control().fault("drop 1 major=0x80");
  int rc = -1;
  Bytes frame{0x64, 0x00};
  EXPECT_EQ(c.retriveBpaPassThruCmd(&rc, 0x103, 0xFF, true, frame.data(), 2), nullptr);
  EXPECT_EQ(rc, kHwTimeout);
  // The next call is answered as usual; the late answer of nothing is not
  // taken. It may wait as long as a loaded machine needs.
  c.setReplyWait(std::chrono::seconds(600));
  EXPECT_NE(c.retriveBpaPassThruCmd(&rc, 0x103, 0xFF, true, frame.data(), 2), nullptr);
  EXPECT_EQ(rc, 0);
}

TEST_F(HwClient, BpaListAndServerQueries) {
  HwServrComm c;
  int rc = -1;
  unsigned char* list = c.retriveBpaList(&rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(c.payload_length(), 8);
  EXPECT_EQ(list[0] | (list[1] << 8), 0x103);
  EXPECT_EQ(list[4] | (list[5] << 8), 0x104);
  // Nobody registered: an empty console list; an unknown console's BPAs fail.
  c.retriveHSQuery(&rc, 0x26, 0x27, 0x28, nullptr, 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(c.payload_length(), 0);
  unsigned char ip[4] = {1, 2, 3, 4};
  EXPECT_EQ(c.retriveHSQuery(&rc, 0x2C, 0x2D, 0x2E, ip, 4), nullptr);
  EXPECT_EQ(rc, kHwServerError + 3);
}

TEST(HwClientConnect, NoServerThrowsAnInt) {
  ::setenv("QEL_HWSERVER_PORT", std::to_string(orvtest::freePort()).c_str(), 1);
  EXPECT_THROW(HwServrComm c, int);
  ::unsetenv("QEL_HWSERVER_PORT");
}

}  // namespace
