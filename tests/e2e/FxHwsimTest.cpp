// fx as an engineer uses it against the hardware server: typed at its
// prompt through a pseudo-terminal, or given its commands as arguments;
// the switch board's registers, identities and scan ring read and written
// through hwsim, its asyncs acknowledged, BPAs lost and found again.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "HwsimControl.h"
#include "OrvdRun.h"
#include "TestSupport.h"

namespace {

using orvtest::HwsimProcess;
using orvtest::TempRoot;

const std::string kFixtures = ORV_FX_FIXTURES;

// fx on a pseudo-terminal, in a folder of its own.
class FxTerminal {
 public:
  FxTerminal(const std::string& dir, int hwPort, std::vector<std::string> args = {}) {
    // A terminal that neither echoes nor turns "\n" into "\r\n", so the
    // test reads what fx wrote.
    termios tio{};
    ::cfmakeraw(&tio);
    tio.c_lflag |= ICANON;
    tio.c_iflag |= ICRNL;
    pid_ = ::forkpty(&fd_, nullptr, &tio, nullptr);
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(120);
      ::setenv("QEL_HWSERVER_PORT", std::to_string(hwPort).c_str(), 1);
      ::setenv("QEL_TIME_SCALE", "10", 1);
      const std::string fx = orvtest::binPath("fx");
      std::vector<char*> argv{const_cast<char*>(fx.c_str())};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(fx.c_str(), argv.data());
      ::_exit(121);
    }
  }
  ~FxTerminal() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  void type(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(fd_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // Everything fx wrote since the last call that returned, once `text`
  // appeared in it (empty when it did not within the time).
  std::string until(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (buf_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) read(50);
    std::size_t at = buf_.find(text);
    if (at == std::string::npos) return "";
    std::string got = buf_.substr(0, at + text.size());
    buf_.erase(0, at + text.size());
    return got;
  }
  // A type, then what comes up to the next prompt.
  std::string run(const std::string& line) {
    type(line);
    return until("> ");
  }
  std::optional<int> exitStatus(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      read(50);
    }
    return std::nullopt;
  }
  const std::string& pending() const { return buf_; }

 private:
  void read(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char b[4096];
    ssize_t n = ::read(fd_, b, sizeof b);
    if (n > 0) buf_.append(b, static_cast<std::size_t>(n));
  }
  int fd_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string buf_;
};

class FxScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    hw = std::make_unique<HwsimProcess>(root, kFixtures + "/fx.cluster");
    hw->control().command("powerstatus 1 1 0x01");  // the A side's BPA
    dest = "d " + hw->address() + ":1:7";
  }
  TempRoot root;
  std::unique_ptr<HwsimProcess> hw;
  std::string dest;
};

TEST_F(FxScenario, TypedAtThePromptItReadsAndWritesTheBoard) {
  hw->control().setChipRegister(1, 7, 0, 0x1a, 0x1234abcd);
  FxTerminal t(root.dir(), hw->port());
  ASSERT_NE(t.until("> "), "");
  std::string out = t.run(dest);
  // Registered first, so master: the tag fx registered with leads the list.
  auto reg = hw->control().registrationList();
  ASSERT_EQ(reg.size(), 1u);
  out = t.run("q d");
  EXPECT_NE(out.find(":1:7 (00000101) ACTIVE DCA"), std::string::npos) << out;
  EXPECT_NE(out.find(":1:0 (00000101) ACTIVE BPA"), std::string::npos) << out;
  out = t.run("j 0 1a");
  EXPECT_NE(out.find("  0 - 1234abcd "), std::string::npos) << out;
  t.run("J (0:7) (34 4a) (10 fffd)");
  out = t.run("j (0:7) (34 4a)");
  EXPECT_EQ(orvtest::countOf(out, "00000010 0000fffd "), 8) << out;
  EXPECT_EQ(hw->control().chipRegister(1, 7, 5, 0x4a), 0xfffdu);
  out = t.run("I");
  EXPECT_NE(out.find(" 0 21FA9049"), std::string::npos) << out;
  EXPECT_NE(out.find(" 7 21FA9049"), std::string::npos);
  out = t.run("i");
  EXPECT_NE(out.find(" 1: "), std::string::npos) << out;
  out = t.run("foo");
  EXPECT_NE(out.find("Unrecognized fx request.  Enter \"help\" for info.\n"), std::string::npos) << out;
  out = t.run("help read");
  EXPECT_NE(out.find("the last read."), std::string::npos) << out;
  t.type("exit");
  EXPECT_EQ(t.exitStatus(), 137);
}

TEST_F(FxScenario, ArgumentsBecomeTheCommandFile) {
  hw->control().setChipRegister(1, 7, 0, 0x1a, 0x5a5a);
  FxTerminal t(root.dir(), hw->port(), {"-d", hw->address() + ":1:7", "-j", "0", "1a"});
  EXPECT_EQ(t.exitStatus(), 0) << t.pending();
  EXPECT_NE(t.pending().find("  0 - 00005a5a "), std::string::npos) << t.pending();
  EXPECT_EQ(orvtest::readFile(root.dir() + "/fx.args"), "\nd " + hw->address() + ":1:7 \nj 0 1a \n");
}

TEST_F(FxScenario, AsyncsAreKeptAndAcknowledgedOnRequest) {
  FxTerminal t(root.dir(), hw->port());
  ASSERT_NE(t.until("> "), "");
  t.run(dest);
  hw->control().command("dcaasync 1 7 attn 3");
  std::string out;
  ASSERT_TRUE(orvtest::waitUntil([&] {
    out = t.run("q a");
    return out.find("DCA Seq = ") != std::string::npos;
  })) << out;
  out = t.run("a");
  ASSERT_TRUE(orvtest::waitUntil([&] {
    for (const std::string& l : hw->control().command("dca 1 7"))
      if (l.rfind("acks ", 0) == 0 && l.size() > 5) return true;
    return false;
  }));
  out = t.run("a");
  EXPECT_NE(out.find("No acknowledgements are pending\n"), std::string::npos) << out;
}

TEST_F(FxScenario, ABpaLostAndFoundAgainIsAskedAgain) {
  FxTerminal t(root.dir(), hw->port());
  ASSERT_NE(t.until("> "), "");
  t.run(dest);
  hw->control().command("record clear");
  hw->control().setPort(0x101, false);
  ASSERT_NE(t.until("Got a BPA_DOWN for vport 0x00000101"), "");
  std::string out = t.run("q d");
  EXPECT_NE(out.find(":1:7 (00000101) INACTIVE DCA"), std::string::npos) << out;
  EXPECT_NE(out.find(":1:0 (00000101) AVAILABLE BPA"), std::string::npos) << out;
  hw->control().setPort(0x101, true);
  ASSERT_NE(t.until("Got a BPA_UP for vport 0x00000101"), "");
  ASSERT_TRUE(orvtest::waitUntil([&] {
    out = t.run("q d");
    return out.find(":1:7 (00000101) ACTIVE DCA") != std::string::npos;
  })) << out;
}

TEST_F(FxScenario, AnAnswerSplitInTwoIsJoinedAndAScanFillsItsFile) {
  hw->control().setChipRegister(1, 7, 0, 0x1a, 0x77);
  FxTerminal t(root.dir(), hw->port());
  ASSERT_NE(t.until("> "), "");
  t.run(dest);
  hw->control().fault("split 1 major=128 ms=50");
  std::string out = t.run("j 0 1a");
  if (out.find("  0 - 00000077 ") == std::string::npos) out += t.until("00000077 ");
  EXPECT_NE(out.find("00000077"), std::string::npos) << out;
  t.type("S 0");
  ASSERT_NE(t.until("scan complete - 1", std::chrono::seconds(60)), "") << t.pending();
  // The chip's ring is 150823 bits long.
  std::string scan = orvtest::readFile(root.dir() + "/scan_out.chip0.1");
  EXPECT_EQ(scan.size(), (150823u + 7) / 8);
}

// fx's JTAG requests in hwsim's record: DCA pass-throughs carrying its
// program tag.
int fxJtagRequests(orvtest::HwsimControl& c) {
  int n = 0;
  for (const auto& f : c.record()) {
    std::vector<std::uint8_t> p = f.payload();
    if (f.major() == 0x80 && p.size() > 5 && p[0] == 0x71 && p[3] == 'f' && p[4] == 'x') ++n;
  }
  return n;
}

TEST_F(FxScenario, BesideTheMasterDaemonNothingGoesOutUntilMaster) {
  orvtest::Child orvd(orvtest::orvdArgs({"-c"}), orvtest::orvdEnv(root, hw->port()));
  ASSERT_TRUE(orvtest::waitUntil([&] { return hw->control().registrationList().size() == 1; }));
  FxTerminal t(root.dir(), hw->port());
  ASSERT_NE(t.until("> "), "");
  t.run(dest);
  ASSERT_TRUE(orvtest::waitUntil([&] { return hw->control().registrationList().size() == 2; }));
  std::string out = t.run("j 0 1a");
  // Not the master: the request stays pending and runs into its deadline.
  ASSERT_TRUE(orvtest::waitUntil([&] {
    return orvtest::readFile(root.dir() + "/fx.log").find("Timeout on session") != std::string::npos;
  }));
  EXPECT_EQ(fxJtagRequests(hw->control()), 0);
  t.run("master");
  out = t.run("j 0 1a");
  if (out.find("  0 - ") == std::string::npos) out += t.until("  0 - ");
  EXPECT_NE(out.find("  0 - 00000000 "), std::string::npos) << out;
  EXPECT_EQ(fxJtagRequests(hw->control()), 1);
}

TEST_F(FxScenario, FourLostRepliesInARowBreakTheSession) {
  FxTerminal t(root.dir(), hw->port());
  ASSERT_NE(t.until("> "), "");
  t.run(dest);
  // Only the first BPA's replies are lost: the second BPA's answer to the
  // session's start may still be on its way.
  hw->control().fault("drop 4 major=128 vport=0x101");
  for (int i = 0; i < 3; ++i) {
    t.type("j 0 1a");
    ASSERT_NE(t.until("Timeout from host"), "") << i << t.pending();
  }
  t.type("j 0 1a");
  ASSERT_NE(t.until("Too many timeouts from port"), "") << t.pending();
  std::string out = t.run("q d");
  EXPECT_NE(out.find(":1:0 (00000101) INACTIVE BPA"), std::string::npos) << out;
}

}  // namespace

namespace {

std::string dcaLine(HwsimProcess& hw, const std::string& key) {
  for (const std::string& l : hw.control().command("dca 1 7"))
    if (l.rfind(key + " ", 0) == 0) return l;
  return "";
}

}  // namespace

TEST_F(FxScenario, EngineeringCommandsReachTheBpcAndTheDca) {
  FxTerminal t(root.dir(), hw->port());
  ASSERT_NE(t.until("> "), "");
  t.run(dest);
  // What the commands print ends in "Send2BPC --> ", so each step waits
  // for its own text rather than for the prompt.
  t.type("g 6400");
  ASSERT_NE(t.until("Frame Number: 1, 0x1."), "") << t.pending();
  // The network manager's 32-byte area: written, read back, and held by the DCA.
  const std::string area = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
  t.type("N " + area);
  t.type("n");
  ASSERT_NE(t.until("ORV Memory Area:\n"), "") << t.pending();
  EXPECT_NE(t.until("1D1E 1F20\n").find("0102 0304 0506 0708\n                090A"), std::string::npos);
  EXPECT_NE(dcaLine(*hw, "fsm").find("0102030405060708"), std::string::npos) << dcaLine(*hw, "fsm");
  // Operand errors send nothing and say why.
  t.type("N 010");
  EXPECT_NE(t.until(" Error in Hex Array: '010'\n"), "");
  t.type("fn 4096");
  EXPECT_NE(t.until("Frame number must be < 4096 and > 0.\n"), "");
  t.type("AA 10000");
  EXPECT_NE(t.until("Sequence number must be <= 0xFFFF.\n"), "");
  // The frame takes number 7 and reads it back; hwsim's board moves with it.
  t.type("fn 7");
  EXPECT_NE(t.until("Send2BPC --> 0x63000007\n"), "");
  t.type("fn");
  EXPECT_NE(t.until("Frame Number: 7, 0x7."), "") << t.pending();
  bool moved = false;
  for (const std::string& l : hw->control().command("dca 7 7")) moved = moved || l.rfind("power ", 0) == 0;
  EXPECT_TRUE(moved);
  t.type("exit");
  EXPECT_EQ(t.exitStatus(), 137);
}
