// Recovery's switch register access against hwsim, in-process over the
// daemon's real transport: silent waits, bad return codes, frames of
// another type that carry the access's correlator, the exit message, and
// a late answer to an attempt that was given up. hwsim's faults shape what
// comes back; the transport's own re-sends of DCA errors stay in place.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <thread>
#include <string>
#include <vector>

#include "DCA_MSG.h"
#include "DaemonEnvironment.h"
#include "HwsimControl.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "RecovUnit.h"
#include "SharedTables.h"
#include "SwitchError.h"
#include "TestSupport.h"
#include "TransportLink.h"
#include "XferLib.h"

namespace {

// Waits twenty times shorter: an access's 30 s wait is 1.5 s.
const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("recovaccess", "20");

const char* const kCluster = "frame 1 bpa 0x101\nswitch 1 1 nsb risers 0xffff\n";

class RecoveryRegisterAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/cluster.txt", kCluster);
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/cluster.txt"));
    ASSERT_TRUE(link.connect(hw->port()));
    link.addBpaPort(0x101, 1);
    ORV_Glob::setSNM(true);
    link.start();
    unit = std::make_unique<RecovUnit>(pkt, tables);
    hw->control().command("reg 1 1 2 0x30 0x12345678");
  }
  void TearDown() override {
    unit.reset();
    link.disconnect();
  }

  // The recovery log as far as the unit has written it. The unit flushes
  // each line it logs, and the log belongs to the thread that runs the
  // access, so the test only reads the file.
  std::string log() { return daemonEnvironment->log(orvtest::kRecovLog); }
  // JTAG requests of one kind that reached hwsim since the last clear.
  int sent(std::uint8_t type) {
    int n = 0;
    for (const auto& f : hw->control().record()) n += f.msgtype() == type;
    return n;
  }
  int read(std::uint32_t& value) {
    SwitchError e(*unit);
    SwJtagRead_MSG* r = nullptr;
    const int rc = e.readRegister({0x30}, r, at);
    value = rc == 0 && r != nullptr && !r->regvals[2].empty() ? r->regvals[2][0].value : 0;
    delete r;
    return rc;
  }
  int write() {
    SwitchError e(*unit);
    return e.writeRegister({{0x30, 0x00000030}}, at);
  }

  orvtest::TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  orvtest::TransportLink link;
  SharedTables tables;
  PktLib pkt{RECOV_MSGQ, link.transport};
  std::unique_ptr<RecovUnit> unit;
  const lnk_id_t at{loc_id_t::make(1, 1, 2, NSB), 0};  // chip 2: mask 0x04, correlator 0x30
};

struct Limit {
  const char* fault;  // armed before the access
  bool isWrite;
  int rc;
  int attempts;       // requests of recovery's own; the transport re-sends DCA errors besides
  const char* line;   // in the recovery log
};

void PrintTo(const Limit& l, std::ostream* os) { *os << l.fault; }

// One case per fixture: what a case leaves in flight never meets the next.
class RegisterAccessLimits : public RecoveryRegisterAccess, public ::testing::WithParamInterface<Limit> {};

TEST_P(RegisterAccessLimits, EndAsTheReadAndTheWriteRulesSay) {
  const Limit& c = GetParam();
  hw->control().fault(c.fault);
  hw->control().clearRecord();
  std::uint32_t value = 0;
  EXPECT_EQ(c.isWrite ? write() : read(value), c.rc);
  if (!c.isWrite && c.rc == 0) {
    EXPECT_EQ(value, 0x12345678u);
  }
  EXPECT_GE(sent(c.isWrite ? DCA_SWJTAGWRITE : DCA_SWJTAGREAD), c.attempts);
  EXPECT_NE(log().find(c.line), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegisterAccessLimits,
    ::testing::Values(
        // Nothing answers: the transport's own re-sends go unanswered too.
        Limit{"drop 1000 type=65", false, -1, 3, "Bad SwJtagRead rc = -1 received\n"},
        Limit{"drop 1000 type=66", true, -1, 1, "Bad SwJtagWrite rc = -1 received\n"},
        Limit{"status 100 type=65 value=1", false, -1, 3, "SwJtagRead received 3 bad return code(s)"},
        Limit{"status 100 type=66 value=1", true, -1, 10, "SwJtagWrite received 10 bad return code(s)"},
        Limit{"othertype 1 type=65 value=29", false, 0, 1, "SwJtagRead received 29 incorrect msg(s): DCA_SWJTAGWRITE"},
        Limit{"othertype 1 type=65 value=30", false, -1, 1, "SwJtagRead received 30 incorrect msg(s): DCA_SWJTAGWRITE"},
        Limit{"othertype 1 type=66 value=9", true, 0, 1, "SwJtagWrite received 9 incorrect msg(s): DCA_SWJTAGREAD"},
        Limit{"othertype 1 type=66 value=10", true, -1, 1, "SwJtagWrite received 10 incorrect msg(s): DCA_SWJTAGREAD"}),
    [](const ::testing::TestParamInfo<Limit>& p) {
      std::string name;
      for (const char* c = p.param.fault; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name;
    });

// Two silent waits, then hwsim answers again: the third request is taken.
TEST_F(RecoveryRegisterAccess, AReadIsAnsweredAfterTwoSilentWaits) {
  hw->control().fault("drop 1000 type=65");
  std::uint32_t value = 0;
  int rc = 1;
  std::thread access([&] { rc = read(value); });
  const bool twice = orvtest::waitUntil([&] { return log().find("SwJtagRead Reply 20 rc = -1\n") != std::string::npos; },
                                        std::chrono::seconds(60));
  hw->control().command("fault clear");
  access.join();
  ASSERT_TRUE(twice) << log();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(value, 0x12345678u);
  EXPECT_EQ(log().find("Bad SwJtagRead rc"), std::string::npos);
}

// The exit message ends a wait and is consumed; the answer of that attempt
// comes late and the next access drops it rather than take its value.
TEST_F(RecoveryRegisterAccess, TheExitEndsAWaitAndTheLateAnswerIsDroppedByTheNextAccess) {
  hw->control().fault("delay 1 type=65 ms=200");
  auto* bye = new Orv_MSG;
  bye->hw.msgtype = QV_ORVEXIT;
  MSGtbl::queue(RECOV_MSGQ)->PutMsg(bye);
  std::uint32_t value = 0;
  EXPECT_EQ(read(value), -99);
  EXPECT_EQ(unit->abandonedRequests.size(), 1u);
  ASSERT_TRUE(orvtest::waitUntil([] { return MSGtbl::queue(RECOV_MSGQ)->ReplyReady(); }))
      << "the late answer is waiting on the queue";

  hw->control().command("reg 1 1 2 0x30 0x0badcafe");
  EXPECT_EQ(read(value), 0);
  EXPECT_EQ(value, 0x0badcafeu) << "the answer to this access, not the late one";
  EXPECT_NE(log().find("readRegister: SwJtagRead dropped a late reply to an earlier attempt.\n"), std::string::npos);
  EXPECT_TRUE(unit->abandonedRequests.empty());
}

}  // namespace
