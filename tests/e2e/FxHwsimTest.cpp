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
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "HwsimControl.h"
#include "OrvdProcess.h"
#include "TestSupport.h"

namespace {

using orvtest::HwsimProcess;
using orvtest::TempRoot;
using orvtest::OrvdProcess;

const std::string kFixtures = ORV_FX_FIXTURES;

// Waits for what fx shows or hwsim records, with room for a loaded machine.
bool eventually(const std::function<bool()>& cond) { return orvtest::waitUntil(cond, std::chrono::seconds(60)); }

// fx on a pseudo-terminal, in a folder of its own.
class FxTerminal {
 public:
  // `scale`: fx's time scale (at 10 its reply deadline is 314 ms).
  FxTerminal(const std::string& dir, int hwPort, std::vector<std::string> args = {}, const char* scale = "10") {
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
      ::setenv("QEL_TIME_SCALE", scale, 1);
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
  // Gives fx the destination and waits until it takes commands again: its
  // prompt can come while it still registers and asks the BPAs, so a
  // listing of the sessions, which it prints only once that is done, marks
  // the point from which hwsim's events find their sessions.
  void giveDestination(FxTerminal& t) {
    t.type(dest);
    std::string out;
    ASSERT_TRUE(orvtest::waitUntil([&] {
      out = t.run("q d");
      return out.find(":1:7 (00000101) ACTIVE DCA") != std::string::npos;
    })) << out << t.pending();
  }
  TempRoot root;
  std::unique_ptr<HwsimProcess> hw;
  std::string dest;
};

TEST_F(FxScenario, TypedAtThePromptItReadsAndWritesTheBoard) {
  hw->control().setChipRegister(1, 7, 0, 0x1a, 0x1234abcd);
  FxTerminal t(root.dir(), hw->port());
  ASSERT_NE(t.until("> "), "");
  ASSERT_NO_FATAL_FAILURE(giveDestination(t));
  std::string out;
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
  // Replies can come after a prompt that was owed to an earlier command.
  out = t.run("I");
  if (out.find(" 7 21FA9049") == std::string::npos) out += t.until(" 7 21FA9049");
  EXPECT_NE(out.find(" 0 21FA9049"), std::string::npos) << out;
  EXPECT_NE(out.find(" 7 21FA9049"), std::string::npos);
  out = t.run("i");
  if (out.find(" 1: ") == std::string::npos) out += t.until(" 1: ");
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

// At the end of the command file fx waits for the replies of what it sent,
// prints them all, then ends. The file's last line is slow (a shell
// command), so the first reply is in and the DCA idle while the other
// fifteen still wait in the BPA's queue when the file ends.
TEST_F(FxScenario, AtTheEndOfTheFileEveryQueuedReplyIsPrinted) {
  std::vector<std::string> args{"-d", hw->address() + ":1:7"};
  for (unsigned r = 0x10; r < 0x20; ++r) {
    hw->control().setChipRegister(1, 7, 0, r, 0xabc00 + r);
    char reg[8];
    std::snprintf(reg, sizeof reg, "%x", r);
    args.insert(args.end(), {"-j", "0", reg});
  }
  args.insert(args.end(), {"-!", "sleep", "1"});
  FxTerminal t(root.dir(), hw->port(), args);
  EXPECT_EQ(t.exitStatus(), 0) << t.pending();
  for (unsigned r = 0x10; r < 0x20; ++r) {
    char value[16];
    std::snprintf(value, sizeof value, "%08x", 0xabc00 + r);
    EXPECT_NE(t.pending().find(value), std::string::npos) << value << "\n" << t.pending();
  }
}

// The reply to the file's last request is lost: its deadline closes the
// session as a reply would, and fx ends.
TEST_F(FxScenario, ALostLastReplyEndsAtItsDeadline) {
  hw->control().setChipRegister(1, 7, 0, 0x1a, 0x5a5a);
  // Through: the two discovery queries and the first read.
  hw->control().fault("drop 1 major=128 vport=0x101 after=3");
  FxTerminal t(root.dir(), hw->port(), {"-d", hw->address() + ":1:7", "-j", "0", "1a", "-j", "0", "1b"});
  EXPECT_EQ(t.exitStatus(), 0) << t.pending();
  EXPECT_NE(t.pending().find("  0 - 00005a5a "), std::string::npos) << t.pending();
}

// Two names of one hardware server are two connections: each asks its own
// BPAs at its start and counts their answers, both answer the read, and at
// the end of the file both close and fx ends.
TEST_F(FxScenario, TwoNamesOfOneServerAreTwoConnectionsThatBothEnd) {
  hw->control().setChipRegister(1, 7, 0, 0x1a, 0x5a5a);
  // The host's own name resolves to the address hwsim listens on.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  ASSERT_NE(std::string(host), hw->address());
  // At full time, so that no answer of a loaded machine passes its deadline.
  FxTerminal t(root.dir(), hw->port(), {"-d", hw->address(), "-d", host, "-j", "0", "1a"}, "1");
  EXPECT_EQ(t.exitStatus(), 0) << t.pending();
  EXPECT_EQ(orvtest::countOf(t.pending(), "  0 - 00005a5a "), 2) << t.pending();
  EXPECT_EQ(t.pending().find("did not complete"), std::string::npos) << t.pending();
  // Each connection sent the MTMS and the power query once to each of the
  // server's two BPAs, and nothing to the other connection's.
  std::map<int, std::multiset<std::pair<std::uint8_t, std::uint32_t>>> queries;
  for (const auto& f : hw->control().record()) {
    std::vector<std::uint8_t> p = f.payload();
    if (f.major() == 0x80 && !p.empty() && (p[0] == 0x9C || p[0] == 0x97)) queries[f.console].insert({p[0], f.vport()});
  }
  const std::multiset<std::pair<std::uint8_t, std::uint32_t>> each{
      {0x97, 0x101}, {0x97, 0x102}, {0x9C, 0x101}, {0x9C, 0x102}};
  ASSERT_EQ(queries.size(), 2u);
  for (const auto& [console, asked] : queries) EXPECT_EQ(asked, each) << "console " << console;
}

TEST_F(FxScenario, AsyncsAreKeptAndAcknowledgedOnRequest) {
  FxTerminal t(root.dir(), hw->port());
  ASSERT_NE(t.until("> "), "");
  ASSERT_NO_FATAL_FAILURE(giveDestination(t));
  hw->control().command("dcaasync 1 7 attn 3");
  std::string out;
  ASSERT_TRUE(eventually([&] {
    out = t.run("q a");
    return out.find("DCA Seq = ") != std::string::npos;
  })) << out;
  out = t.run("a");
  ASSERT_TRUE(eventually([&] {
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
  ASSERT_NO_FATAL_FAILURE(giveDestination(t));
  hw->control().command("record clear");
  hw->control().setPort(0x101, false);
  ASSERT_NE(t.until("Got a BPA_DOWN for vport 0x00000101"), "");
  // A prompt still owed to an earlier command can come first: the listing
  // is asked for until it shows.
  std::string out;
  EXPECT_TRUE(orvtest::waitUntil([&] {
    out = t.run("q d");
    return out.find(":1:7 (00000101) INACTIVE DCA") != std::string::npos;
  })) << out;
  EXPECT_NE(out.find(":1:0 (00000101) AVAILABLE BPA"), std::string::npos) << out;
  hw->control().setPort(0x101, true);
  ASSERT_NE(t.until("Got a BPA_UP for vport 0x00000101"), "");
  ASSERT_TRUE(eventually([&] {
    out = t.run("q d");
    return out.find(":1:7 (00000101) ACTIVE DCA") != std::string::npos;
  })) << out;
}

TEST_F(FxScenario, AnAnswerSplitInTwoIsJoinedAndAScanFillsItsFile) {
  hw->control().setChipRegister(1, 7, 0, 0x1a, 0x77);
  FxTerminal t(root.dir(), hw->port());
  ASSERT_NE(t.until("> "), "");
  ASSERT_NO_FATAL_FAILURE(giveDestination(t));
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
  OrvdProcess orvd(root, hw->port(), {.args = {"-c"}});
  ASSERT_TRUE(eventually([&] { return hw->control().registrationList().size() == 1; }));
  FxTerminal t(root.dir(), hw->port());
  ASSERT_NE(t.until("> "), "");
  ASSERT_NO_FATAL_FAILURE(giveDestination(t));
  ASSERT_TRUE(eventually([&] { return hw->control().registrationList().size() == 2; }));
  std::string out = t.run("j 0 1a");
  // Not the master: the request stays pending and runs into its deadline.
  ASSERT_TRUE(eventually([&] {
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
  // At full time: every time-out fx counts is a lost reply, not a slow one
  // on a loaded machine (the deadline is 3.14 s).
  FxTerminal t(root.dir(), hw->port(), {}, "1");
  ASSERT_NE(t.until("> "), "");
  ASSERT_NO_FATAL_FAILURE(giveDestination(t));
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
  ASSERT_NO_FATAL_FAILURE(giveDestination(t));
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

namespace {

// fx at its prompt with the destination given, for the engineering
// commands; `line(key)` is the first line of hwsim's `dca 1 7` beginning
// with that key.
class FxEngineering : public FxScenario {
 protected:
  void SetUp() override {
    FxScenario::SetUp();
    t = std::make_unique<FxTerminal>(root.dir(), hw->port());
    ASSERT_NE(t->until("> "), "");
    ASSERT_NO_FATAL_FAILURE(giveDestination(*t));
  }
  std::string line(const std::string& key) { return dcaLine(*hw, key); }
  // Types `cmd` (none when empty) and waits for `text` in what fx prints.
  std::string expect(const std::string& cmd, const std::string& text) {
    if (!cmd.empty()) t->type(cmd);
    std::string got = t->until(text);
    EXPECT_NE(got, "") << cmd << " did not print \"" << text << "\"; printed:\n" << t->pending();
    return got;
  }
  // Waits for the board's unacknowledged async, for fx to list it by its
  // number, then acknowledges it and waits for the board to hear it.
  void acknowledgeNextDcaAsync(const std::string& what) {
    std::string seq;
    ASSERT_TRUE(orvtest::waitUntil([&] {
      seq = line("unacked");
      return !seq.empty();
    })) << what;
    const std::string listed = "DCA Seq = " + seq.substr(std::string("unacked ").size()) + ":";
    std::string out;
    ASSERT_TRUE(orvtest::waitUntil([&] {
      out = t->run("q a");
      return out.find(listed) != std::string::npos;
    })) << what << " " << listed << "\n" << out;
    t->run("a");
    // An empty list is the bare word, which line() does not match.
    ASSERT_TRUE(orvtest::waitUntil([&] { return line("unacked").empty(); })) << what << " " << line("unacked");
  }
  std::unique_ptr<FxTerminal> t;
};

TEST_F(FxEngineering, MemoryAndI2cRegistersOfTheDca) {
  // The DCA's memory behind its port address, through the BPC's 0x78.
  expect("M 1000 a1b2c3d4", "Write Memory to Port:12, Address:0x1000\n");
  t->until("0x78 Command Response Received\n");
  expect("m 1000 10", "Read Memory from Port:12, Address:0x1000, 10 bytes\n");
  expect("", "0x78 Command Response Received\n");
  std::string got = t->until("\n");
  got += t->until("\n");
  EXPECT_NE(got.find("00 00 a1b2c3d4 00000000 0000"), std::string::npos) << got;
  EXPECT_EQ(line("mem"), "mem 0x1000 a1b2c3d4");
  // The switch board's registers from hwsim's model, bit by bit: risers
  // plugged in every slot, chips out of reset.
  expect("IS", "Dump Switch I2C Registers\n");
  got = t->until("Addr 0x4C, Index 36\n");
  EXPECT_NE(got.find("Switch POR/Attn,          Addr 0x40, Index 32\n  0xFF00\n\n  1 : -Chip 7 Power On Reset\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("Switch Riser Plug Detect, Addr 0x44, Index 34\n  0x0000\n\n  0 : -Riser Slot  8 Plug Detect\n"),
            std::string::npos)
      << got;
  // A generic write to riser slot 1's register 0x40 and its read back.
  expect("Iw 1 40 55aa", " Channel: 1, Address: 0x40, Bytes: 2\n Data: 0x55AA\n");
  expect("Ir 1 40 2", " Channel: 1, Address: 0x40, Bytes: 2\n");
  expect("", " Data: 0x55AA");
  EXPECT_EQ(line("i2c 1 0x40"), "i2c 1 0x40 55aa");
  // The same register by its index, and a write through the index.
  expect("Id 0", "Read I2C DIO Index (2 Bytes)\n");
  expect("", " Data: 0x55AA\n");
  expect("ID 3 0180", " Index: 3, Character data: 0x0180\n");
  // The whole dump shows both: slot 1 written, slot 2's cable word.
  expect("IA", "Dump All I2C Registers\n");
  got = t->until("Riser Slot 16           , Addr 0x40, Index 30\n");
  EXPECT_NE(got.find("Riser Slot  1           , Addr 0x40, Index  0\n  LDC Riser Card: 0x55AA\n"), std::string::npos)
      << got;
  EXPECT_NE(got.find("Riser Slot  2           , Addr 0x40, Index  2\n  LDC Riser Card: 0x8000\n"), std::string::npos)
      << got;
  // A riser pulled answers no more.
  hw->control().command("dcaasync 1 7 riser 4 off");
  expect("Ir 5 40 2", "0x71 Command Response Received\n");
  got = t->until("\n");
  got += t->until("\n");
  EXPECT_NE(got.find("RC = 02000002"), std::string::npos) << got;
  expect("IA", "Riser Slot  5           , Addr 0x40, Index  8\n -- Card Not Installed --\n");
  // A cage without a memory port: nothing is sent.
  t->run("d " + hw->address() + ":1:18");
  expect("m 1000", "Cage 18 has no DCA memory port; nothing sent.");
}

TEST_F(FxEngineering, LedsLampTestAndGeneratedAsyncs) {
  expect("l P1-C1 on", "LED Command 'P1-C1' 'on'\n");
  expect("", " LED Command Response: \n");
  EXPECT_EQ(line("led P1-C1"), "led P1-C1 1");
  EXPECT_EQ(line("i2c 0 0x4c"), "i2c 0 0x4c feff");  // the slot's LED bit, active low
  expect("l P1-C1", "LED Command 'P1-C1' ''\n");
  std::string got = expect("", " LED Command Response: \n");
  got = t->until("\n");
  EXPECT_NE(got.find(" Data: 0x0001"), std::string::npos) << got;
  expect("l Drawer", "Drawer\n");
  expect("", " LED Command Response: \n");
  expect("L", "Running Lamp Test...\n");
  ASSERT_TRUE(eventually([&] { return line("lamptests") == "lamptests 1"; })) << line("lamptests");

  // Each generator brings its async back; fx keeps it until acknowledged.
  // The terminal's reads lag behind what was typed (a prompt can stand for
  // several lines), so fx is asked until it shows this async's own number,
  // not just any: an earlier listing would let "a" come before the async.
  const char* generators[] = {"EA 3", "EU", "EM", "EP", "ER"};
  for (const char* g : generators) {
    t->type(g);
    ASSERT_NO_FATAL_FAILURE(acknowledgeNextDcaAsync(g));
  }
  EXPECT_EQ(line("acks"), "acks 1:1 2:1 3:1 4:1 5:1");
  // A BPC async is acknowledged with its own number.
  hw->control().command("bpaasync 1 7");
  std::string out;
  ASSERT_TRUE(eventually([&] {
    out = t->run("q a");
    return out.find("BPA Seq = ") != std::string::npos;
  })) << out;
  const std::size_t at = out.find("BPA Seq = ") + 10;
  const std::string number = out.substr(at, out.find(':', at) - at);
  t->run("a");
  ASSERT_TRUE(eventually([&] { return line("bpcacks") == "bpcacks " + number + ":1"; })) << line("bpcacks");
  // The attention names its chip.
  expect("EA 9", " Chip number must be >= 0 and <= 7.\n");
  expect("EL", "Poll Tessaly Switch Link Status\n");
  ASSERT_TRUE(eventually([&] { return line("linkpolls") == "linkpolls 1"; }));
}

// An async that comes ahead of its board's reply, acknowledged while the
// reply is still awaited: the acknowledgement waits behind the reply and
// goes out when it comes (well within fx's reply deadline) or when the
// deadline gives up on it (a reply held for seconds).
TEST_F(FxEngineering, AnAcknowledgementTypedWhileAReplyIsAwaitedReachesTheBoard) {
  for (const int heldMs : {100, 2000}) {
    SCOPED_TRACE(heldMs);
    const std::string polls = line("linkpolls");
    hw->control().command("fault delay 1 major=0x80 ms=" + std::to_string(heldMs));
    t->type("EL");
    ASSERT_TRUE(orvtest::waitUntil([&] { return line("linkpolls") != polls; }));
    hw->control().command("dcaasync 1 7 attn 3");
    ASSERT_NO_FATAL_FAILURE(acknowledgeNextDcaAsync("attn"));
  }
}

TEST_F(FxEngineering, StatusPacketsFansAndBias) {
  expect("s", "Dump Status Packet\n");
  expect("", "          Power Status: 0x91\n");
  expect("ES", "Dump Engineering Status Packet\n");
  std::string got = t->until("           (");
  EXPECT_NE(got.find("Packet Version   : 0x04\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Cage Number1     : 0x07  ,   7\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Frame Number     : 0x0001,   1\n"), std::string::npos) << got;
  EXPECT_NE(got.find("   3.3V Voltage A : 0x0A91,  2705,  3.300 Volts\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("missmatch"), std::string::npos);
  expect("Es", "Dump Engineering Status Packet Version 2\n");
  got = t->until("External Temp T2");
  EXPECT_NE(got.find("Packet Version   : 0x05\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Code Version     : 0x0001\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("missmatch"), std::string::npos);
  // A DCA whose second packet carries version 1 gets the warning.
  hw->control().command("dca 1 7 packets 4 1");
  expect("Es", "***** DCA Packet Version Number: 0x01, fx Version Number: 0x05\n");
  expect("", "***** Please Update the DCA microcode!!");

  expect("Ef", "Send2BPC --> 0x24000706\n");
  expect("", "Blower Speed: 3600 RPM and 3550 RPM.\n");
  expect("EF 1200 L", "Locking Fan Speed\n");
  ASSERT_TRUE(eventually([&] { return line("fans") == "fans 1200 1200 locked"; })) << line("fans");
  expect("Ef", "Blower Speed: 1200 RPM and 1200 RPM.\n");
  expect("EF 2000", "Set FAN Speed to 2000 RPM\n");
  ASSERT_TRUE(eventually([&] { return line("fans") == "fans 2000 2000 unlocked"; })) << line("fans");

  // The 3.3 V supply biased 5 % up, and what the DCA then reads.
  expect("B 3 +5.0", "Bias 3.3V Supply 5.0%\n");
  ASSERT_TRUE(eventually([&] { return line("bias") == "bias on 0 50"; })) << line("bias");
  expect("ES", "   3.3V Voltage A : 0x0B18,  2840,  3.465 Volts\n");
  expect("B 1 -2.5", "Send2BPC --> 0x2000070002FF0019\n");
  ASSERT_TRUE(eventually([&] { return line("bias") == "bias on -25 50"; })) << line("bias");
  expect("B 3", "Go to NOMINAL\n");
  ASSERT_TRUE(eventually([&] { return line("bias") == "bias off 0 0"; })) << line("bias");
}

TEST_F(FxEngineering, VpdChassisVpdAndJtagDebug) {
  // The DCA's FRU VPD read, written from a file and read back.
  expect("v 90", " FRU ID: 90, (144 decimal)\n");
  expect("", "0x31 Command (Read VPD) Response Received\n");
  std::string image(256, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i);
  orvtest::writeFile(root.dir() + "/vpd.bin", image);
  expect("V 90 vpd.bin", " VPD Data File: 'vpd.bin'\n");
  ASSERT_TRUE(eventually([&] {
    auto l = hw->control().command("fru 1 7 0x90 vpd");
    return !l.empty() && l[0].rfind("vpd 000102030405", 0) == 0;
  }));
  expect("v 90", "0x31 Command (Read VPD) Response Received\n");
  expect("", "00000000 [00010203 04050607 08090A0B 0C0D0E0F]");

  // Chassis VPD: one copy read; copy 2 written, then written with bad parity.
  expect("Cv 0", "Chassis VPD:\n");
  expect("", "[ZX00-A04");
  expect("CV 2 \"ABCDEFGHIJKLMNO\"", "Write Chassis VPD\n");
  ASSERT_TRUE(eventually([&] { return line("cvpd 2") == "cvpd 2 4142434445464748494a4b4c4d4e4f40 good"; }))
      << line("cvpd 2");
  expect("Cv 2", "[ABCDEFGHIJKLMNO@]\n");  // the check byte, 0x40
  expect("CV 102 \"ABCDEFGHIJKLMNO\"", "Write Chassis VPD\n");
  ASSERT_TRUE(eventually([&] { return line("cvpd 2").find(" badparity") != std::string::npos; }));
  expect("Cv 2", "0x70 CMD RC = 0x04, 4.\n");

  // JTAG debug: a register written and read, a line set on ring 1.
  expect("jdb start", "JTAG Debug 'start' ''\n");
  expect("jdb tcr 1234", " Data = 0x1234\n");
  expect("jdb tcr", "Return Data:  0x1234\n");
  expect("jdb tdo1 1", "Selecting new jtag Ring.  0x");
  ASSERT_TRUE(eventually([&] { return line("jtag").find(" tdo 0 1 ") != std::string::npos; })) << line("jtag");
  // Ring 1's reset line held (set to 0), then let go.
  expect("jdb trst1 0", "Enableing (setting to 0) jtag Reset line.  0xD1\n");
  ASSERT_TRUE(eventually([&] { return line("jtag").find(" trst 1 0") != std::string::npos; })) << line("jtag");
  expect("jdb trst1 1", "Disableing (setting to 1) jtag Reset line.  0xF1\n");
  ASSERT_TRUE(eventually([&] { return line("jtag").find(" trst 1 1") != std::string::npos; })) << line("jtag");
  expect("jdb end", "JTAG Debug 'end' ''\n");
}

TEST_F(FxEngineering, ShortRepliesPrintWhatCame) {
  // A status packet cut to 20 bytes of data.
  hw->control().fault("cut 1 major=128 value=34");
  expect("ES", "short reply: 20 bytes where 54 were expected\n");
  EXPECT_EQ(t->pending().find("Packet Version"), std::string::npos);
  // The fan reply shaped by a status fault: the request's four bytes back.
  hw->control().fault("status 1 major=128 byte=0 value=0");
  expect("Ef", "short reply: 4 bytes where 7 were expected\n");
  // An I2C dump cut short.
  hw->control().fault("cut 1 major=128 value=54");
  expect("IA", "short reply: 40 bytes where 106 were expected\n");
}

// The BPC requests hwsim received since the record was cleared, as hex
// bytes separated by blanks.
std::vector<std::string> bpcRequests(orvtest::HwsimControl& c) {
  std::vector<std::string> out;
  for (const auto& f : c.record()) {
    if (f.major() != 0x80) continue;
    std::string h;
    char b[4];
    for (std::uint8_t x : f.payload()) {
      std::snprintf(b, sizeof b, "%s%02x", h.empty() ? "" : " ", x);
      h += b;
    }
    out.push_back(h);
  }
  return out;
}

// Whether `got` is `want` with "??" standing for any byte (the commands'
// own sequence numbers).
bool sameBytes(const std::string& got, const std::string& want) {
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (want[i] != '?' && want[i] != got[i]) return false;
  return true;
}

TEST_F(FxEngineering, CommandBytesAsSent) {
  struct Case {
    const char* cmd;
    std::vector<std::string> sent;  // the BPC requests, in order
    const char* printed = "";       // a line that must come
  };
  const Case cases[] = {
      // Operand errors send nothing.
      {"m 1f00 256", {}, "Count greater than max of 255 bytes.  Count=256.\n"},
      {"B 1 2.55", {}, " Only one decimal place may be specified.\n"},
      {"B 2", {}, "  Voltage level must be '1' for 1.8V or '3' for 3.3V\n"},
      {"l SA 2", {}, "Invalid argument: '2'\n"},
      {"fn 0", {}, "Frame number must be < 4096 and > 0.\n"},
      {"N 0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021", {},
       "Error: Hex string too long. Max digits = 64\n"},
      // Three bytes take two words.
      {"N 010203", {"71 00 07 ef ?? 02 4d 00 00 02 00 00 00 00 00 01 02 03 00"}},
      {"l P1-C1 on", {"71 00 07 ef ?? 06 07 00 00 04 00 00 00 00 00 00 01 50 31 2d 43 31 00"}},
      {"l IDList 3", {"71 00 07 ef ?? 06 06 03 00 00 00 00 00 00 00"}},
      {"l isSA", {"71 00 07 ef ?? 06 01 00 00 00 00 00 00 00 00"}},
      {"EA 3", {"71 00 07 ef ?? 45 41 00 08 00 00 00 00 00 00"}},
      {"fn 4095", {"63 00 0f ff"}},
      {"B 3 -2.5", {"bb 00 07 04 01", "20 00 07 00 01 ff 00 19"}},
      {"m 1f00", {"78 00 12 03 1f 00 10"}},
      {"CV 101 4142434445464748494a4b4c4d4e4f",
       {"70 00 07 ef ?? 45 02 00 cc 08 65 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 00"}},
      // Ring 1 is selected once: the second time the line sequence starts at once.
      {"jdb tdo1 1",
       {"70 00 07 ef ?? 03 44 00 cc 01 00 f1 00", "70 00 07 ef ?? 03 43 00 cc 01 00 00 00",
        "70 00 07 ef ?? 03 41 00 cc 01 00 ff ff", "70 00 07 ef ?? 03 45 00 cc 01 00 0f 00",
        "70 00 07 ef ?? 03 43 00 cc 01 00 a0 00", "70 00 07 ef ?? 03 43 00 cc 01 00 00 00"}},
      {"jdb tdo1 1",
       {"70 00 07 ef ?? 03 43 00 cc 01 00 00 00", "70 00 07 ef ?? 03 41 00 cc 01 00 ff ff",
        "70 00 07 ef ?? 03 45 00 cc 01 00 0f 00", "70 00 07 ef ?? 03 43 00 cc 01 00 a0 00",
        "70 00 07 ef ?? 03 43 00 cc 01 00 00 00"}},
  };
  for (const Case& c : cases) {
    hw->control().clearRecord();
    if (*c.printed) {
      // (A message may hold "> " itself, so it is waited for first.)
      expect(c.cmd, c.printed);
      t->until("> ");
    } else {
      t->run(c.cmd);
    }
    std::vector<std::string> got;
    ASSERT_TRUE(eventually([&] {
      got = bpcRequests(hw->control());
      return got.size() >= c.sent.size();
    })) << c.cmd;
    // Each request is answered before the next case begins.
    ASSERT_TRUE(eventually([&] {
      for (const auto& f : hw->control().record())
        if (f.answered < 0) return false;
      return true;
    })) << c.cmd;
    got = bpcRequests(hw->control());
    ASSERT_EQ(got.size(), c.sent.size()) << c.cmd;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(sameBytes(got[i], c.sent[i])) << c.cmd << ": " << got[i];
  }
}

}  // namespace
