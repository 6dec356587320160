// The daemon's shutdown against hwsim: a console registered alone clears
// its async registration on every service processor found at start, one of
// several registered consoles sends nothing, and a bad answer from one
// service processor does not stop the others.
//
// The main object runs in this process on a real connection to hwsim; the
// start-up list of ports and the port table are filled the way discovery
// leaves them for CECs whose frame and cage are known.
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DaemonEnvironment.h"
#include "HwsimControl.h"
#include "MSGQ.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "TestSupport.h"
#include "Transport.h"
#include "TransportLink.h"

using ::testing::HasSubstr;
using ::testing::Not;
using orvtest::kCommLog;

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("orvdshutdown", "100");

constexpr std::uint8_t kOrvSetEvent = 116;

vport_info port(std::uint32_t vport, std::uint32_t frame, std::uint32_t cage, bool bpa) {
  vport_info v;
  v.vport = vport;
  v.frame = frame;
  v.cage = cage;
  v.isabpa = bpa;
  return v;
}

class OrvdShutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    hw = std::make_unique<orvtest::HwsimProcess>(root);
    ::setenv("QEL_HWSERVER_PORT", std::to_string(hw->port()).c_str(), 1);
    ::gethostname(ORV_Glob::hostname, sizeof ORV_Glob::hostname - 1);
    ASSERT_EQ(orv.Setup(), 0);
    ASSERT_TRUE(hwserver_up);
    ORV_Glob::setSNM(true);

    // Two CECs with known frame and cage, one CSP port whose frame was
    // never learnt, and a BPA of the first CEC's frame.
    for (auto [vp, frame, cage] : {std::tuple{0x800u, 5, 2}, std::tuple{0x802u, 6, 1}}) {
      orvtest::addCspPort(own, vp, frame, cage);
    }
    ORV_Comm::hwconfig = {port(0x100, 5, 0xff, true), port(0x800, 5, 2, false), port(0x801, 0, 0, false),
                          port(0x802, 6, 1, false)};
  }

  void TearDown() override {
    own.socket().close();
    timeval zero{0, 0};
    for (int q = 0; q <= 8; ++q) {
      MSG* m = nullptr;
      while (MSGtbl::queue(q)->MsgReady() && MSGtbl::queue(q)->GetMsg(m, &zero) == 0 && m != nullptr) delete m;
    }
  }

  // This console first, then `others` more.
  void registered(int others) {
    std::vector<std::uint8_t> p;
    auto put = [&](std::uint32_t ip) {
      std::uint8_t e[12] = {};
      orv::putLe32(e, ip);
      orv::putLe32(e + 4, 1000);
      p.insert(p.end(), e, e + 12);
    };
    put(own.getipaddr());
    for (int i = 0; i < others; ++i) put(0x0a000001u + static_cast<std::uint32_t>(i));
    ORV_Glob::SetHsRegLst(p.data(), p.size());
  }

  std::vector<orvtest::HwsimControl::Frame> setEvents() {
    std::vector<orvtest::HwsimControl::Frame> out;
    for (auto& f : hw->control().record())
      if (f.msgtype() == kOrvSetEvent) out.push_back(f);
    return out;
  }

  orvtest::TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  Transport own;  // this test's transport, on its own socket
  ORV_Comm orv{own};
};

TEST_F(OrvdShutdown, ALoneConsoleClearsItsEventsOnEveryKnownCsp) {
  registered(0);
  hw->control().fault("status 10 major=0x40 value=0");  // good answers
  std::size_t logStart = daemonEnvironment->log(kCommLog).size();
  ASSERT_EQ(orv.Shutdown(), 0);

  auto sent = setEvents();
  ASSERT_EQ(sent.size(), 2u);
  const unsigned want[][3] = {{0x800, 5, 2}, {0x802, 6, 1}};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].vport(), want[i][0]);
    EXPECT_EQ(sent[i].frame(), want[i][1]);
    EXPECT_EQ(sent[i].cage(), want[i][2]);
    EXPECT_EQ(sent[i].major(), 0x40);
    EXPECT_EQ(sent[i].length(), 16);
    // Command 2, resource 1, opcode 0x46, both event words zero.
    std::vector<std::uint8_t> p = sent[i].payload();
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 5, p.end()),
              (std::vector<std::uint8_t>{2, 1, 0x46, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  std::string lines = daemonEnvironment->log(kCommLog).substr(logStart);
  EXPECT_THAT(lines, Not(HasSubstr("Could not de-register")));
  EXPECT_THAT(lines, HasSubstr("ORV closed socket to Calbrun"));
}

TEST_F(OrvdShutdown, ABadAnswerIsLoggedAndTheNextCspIsStillCleared) {
  registered(0);
  hw->control().fault("error 1 major=0x40");  // the first CSP refuses
  hw->control().fault("status 10 major=0x40 value=0");
  std::size_t logStart = daemonEnvironment->log(kCommLog).size();
  ASSERT_EQ(orv.Shutdown(), 0);
  EXPECT_EQ(setEvents().size(), 2u);
  EXPECT_THAT(daemonEnvironment->log(kCommLog).substr(logStart),
              HasSubstr("Could not de-register for asyncs with this CSP"));
}

TEST_F(OrvdShutdown, NothingIsSentWhenOthersAreRegisteredOrTheLinkIsDown) {
  struct Case {
    const char* name;
    int others;
    bool up;
  };
  for (const Case& c : {Case{"one backup registered", 1, true}, Case{"link marked down", 0, false}}) {
    SCOPED_TRACE(c.name);
    if (own.socket().get_handle() < 0) {
      ASSERT_EQ(orv.Setup(), 0);
    }
    registered(c.others);
    hwserver_up = c.up;
    hw->control().clearRecord();
    std::size_t logStart = daemonEnvironment->log(kCommLog).size();
    ASSERT_EQ(orv.Shutdown(), 0);
    EXPECT_TRUE(setEvents().empty());
    EXPECT_THAT(daemonEnvironment->log(kCommLog).substr(logStart), Not(HasSubstr("void ORV_Comm::CspDeregister ()")));
  }
}

}  // namespace
