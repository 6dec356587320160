// hwsim driven with raw frames over loopback: registration, port lists,
// correlators, broadcasts, asyncs, malformed frames and the control port.

#include "OrvEndian.h"
#include "Dispatch.h"
#include "HwsimControl.h"
#include "RawConsole.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace hwsim;
using hwsimtest::RawConsole;
using hwsimtest::regList;
using hwsimtest::request;
using orvtest::HwsimControl;
using orvtest::HwsimProcess;

namespace {

constexpr std::uint32_t kIpA = 0x7f000001;  // 127.0.0.1
constexpr std::uint32_t kIpB = 0x7f000002;  // 127.0.0.2

const char* kCluster = R"(frame 1 bpa 0x101 0x102
switch 1 1 nsb
switch 1 2 nsb
frame 7 bpa 0x107
cec 7 1 csp 0x201 0x202 mtms "QX40-M16*0000001" model "QX40-M16" loc "U1" name "cec1" present 0x03
cec 7 2 csp 0x203 mtms "QX40-M16*0000002" model "QX40-M16" loc "U2" name "cec2" present 0x03
cable sw:1:1:0:0 sw:1:2:0:0
cable sw:1:1:4:0 sma:7:1:0:0
)";

class HwsimWire : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.write("/cluster.txt", kCluster);
    hw_ = std::make_unique<HwsimProcess>(root_, root_.path("/cluster.txt"));
  }
  HwsimControl& control() { return hw_->control(); }
  int port() { return hw_->port(); }
  const std::string& addr() { return hw_->address(); }

  // The next async of the given minor, skipping others.
  static std::optional<HwFrame> nextAsync(RawConsole& c, std::uint8_t minor,
                                          std::chrono::milliseconds t = std::chrono::seconds(10)) {
    for (;;) {
      auto f = c.receive(t);
      if (!f || (f->hdr.major == kMajorAsync && f->hdr.minor == minor)) return f;
    }
  }

  orvtest::TempRoot root_;
  std::unique_ptr<HwsimProcess> hw_;
};

std::vector<std::uint32_t> ports(const HwFrame& f) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i + 4 <= f.payload.size(); i += 4) out.push_back(orv::getLe32(&f.payload[i]));
  return out;
}

TEST_F(HwsimWire, TwoConsolesRegisterAndEachLearnsTheList) {
  RawConsole a(addr(), port()), b(addr(), port());
  auto ra = a.registerAs(kIpA, 100);
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->hdr.major, kMajorRegister);
  EXPECT_EQ(ra->hdr.minor, 0x41);
  EXPECT_EQ(regList(*ra), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kIpA, 100}}));
  auto change = nextAsync(a, kAsyncRegList);
  ASSERT_TRUE(change);
  EXPECT_EQ(regList(*change).size(), 1u);

  auto rb = b.registerAs(kIpB, 200);
  ASSERT_TRUE(rb);
  auto both = std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kIpA, 100}, {kIpB, 200}};
  EXPECT_EQ(regList(*rb), both);  // the first registered stays the master
  for (RawConsole* c : {&a, &b}) {
    auto async = nextAsync(*c, kAsyncRegList);
    ASSERT_TRUE(async);
    EXPECT_EQ(regList(*async), both);
  }
  auto list = control().registrationList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ip, "127.0.0.1");
  EXPECT_EQ(list[1].sec, 200u);

  // Reordering through the control port makes B the master, on both consoles.
  control().reorderRegistrations({1, 0});
  for (RawConsole* c : {&a, &b}) {
    auto async = nextAsync(*c, kAsyncRegList);
    ASSERT_TRUE(async);
    EXPECT_EQ(regList(*async)[0].first, kIpB);
  }
  // B going away leaves A alone in the list, and A is told.
  b.close();
  auto left = nextAsync(a, kAsyncRegList);
  ASSERT_TRUE(left);
  EXPECT_EQ(regList(*left), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kIpA, 100}}));
}

TEST_F(HwsimWire, ReplacedListIsSentToEveryConsole) {
  RawConsole a(addr(), port());
  a.registerAs(kIpA, 1);
  nextAsync(a, kAsyncRegList);
  control().setRegistrations({{"10.0.0.9", 5, 6, -1}, {"127.0.0.1", 1, 0, -1}});
  auto async = nextAsync(a, kAsyncRegList);
  ASSERT_TRUE(async);
  EXPECT_EQ(regList(*async), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x0a000009, 5}, {kIpA, 1}}));
  control().setRegistrations({});
  async = nextAsync(a, kAsyncRegList);
  ASSERT_TRUE(async);
  EXPECT_EQ(async->hdr.length, 0);
}

TEST_F(HwsimWire, PortListsMatchTheDescription) {
  RawConsole a(addr(), port());
  auto bpas = a.ask(request(kMajorQuery, kMinorQueryBpas, kTypeQueryBpa));
  auto csps = a.ask(request(kMajorQuery, kMinorQueryCsps, kTypeQueryCsp, 2));
  ASSERT_TRUE(bpas && csps);
  EXPECT_EQ(bpas->hdr.minor, 0x1b);
  EXPECT_EQ(ports(*bpas), (std::vector<std::uint32_t>{0x101, 0x102, 0x107}));
  EXPECT_EQ(ports(*csps), (std::vector<std::uint32_t>{0x201, 0x202, 0x203}));

  // A port set down leaves the list, with its down async; up again returns.
  a.registerAs(kIpA, 1);
  control().setPort(0x202, false);
  auto down = nextAsync(a, kAsyncCspDown);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->hdr.vport, 0x202u);
  EXPECT_EQ(down->hdr.loc, makeLoc(7, 1));
  EXPECT_EQ(ports(*a.ask(request(kMajorQuery, kMinorQueryCsps, kTypeQueryCsp, 3))),
            (std::vector<std::uint32_t>{0x201, 0x203}));
  // Requests through a down port get the error reply.
  auto refused = a.ask(request(kMajorCsp, kMinorCspCommand, 98, 4, 0x202, std::vector<std::uint8_t>(8)));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->hdr.major, kMajorError);
  EXPECT_EQ(orv::getLe32(refused->payload.data()), std::uint32_t{kHsErrPortDown});
  control().setPort(0x101, false);
  ASSERT_TRUE(nextAsync(a, kAsyncBpaDown));
  control().setPort(0x101, true);
  auto up = nextAsync(a, kAsyncBpaUp);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->hdr.loc, makeLoc(1, 0));
}

// Every answer carries bytes 14-29 of its request unchanged, whatever they hold.
TEST_F(HwsimWire, CorrelatorComesBackUnchanged) {
  RawConsole a(addr(), port());
  struct Case {
    std::uint8_t major, minor, type;
    std::uint32_t vport;
    std::vector<std::uint8_t> payload;
  };
  std::vector<std::uint8_t> reg(16, 0);
  const Case cases[] = {
      {kMajorRegister, kMinorRegister, 1, 0, reg},
      {kMajorQuery, kMinorQueryBpas, 2, 0, {}},
      {kMajorQuery, kMinorQueryCsps, 3, 0, {}},
      {kMajorBpa, kMinorBpaCommand, 20, 0x101, {0xEE, 0}},      // a BPA request of no handler yet
      {kMajorBpa, kMinorBpaCommand, 65, 0x102, std::vector<std::uint8_t>(21, 0x71)},
      {kMajorCsp, kMinorCspCommand, 98, 0x203, std::vector<std::uint8_t>(8, 0x80)},
      {0x33, 0x01, 200, 0, {}},                                 // an unknown class
      {kMajorBpa, kMinorBpaCommand, 20, 0x999, {}},             // an unknown port
  };
  std::uint32_t seq = 0x01020304;
  for (const Case& c : cases) {
    HwFrame r = request(c.major, c.minor, c.type, seq++, c.vport, c.payload);
    r.hdr.loc = 0xdeadbeef;
    r.hdr.ip = 0xc0a80105;
    r.hdr.id = 5;
    r.hdr.user1 = 0x80;
    r.hdr.user2 = static_cast<std::uint8_t>(seq);
    auto answer = a.ask(r);
    ASSERT_TRUE(answer) << int(c.major) << "/" << int(c.type);
    auto want = r.bytes(), got = answer->bytes();
    EXPECT_TRUE(std::equal(want.begin() + 14, want.begin() + 30, got.begin() + 14))
        << "type " << int(c.type) << ": " << toHex(got);
    EXPECT_EQ(answer->hdr.vport, c.vport);
  }
}

TEST_F(HwsimWire, UnknownKindGetsTheErrorReply) {
  RawConsole a(addr(), port());
  auto answer = a.ask(request(kMajorBpa, kMinorBpaCommand, 47, 9, 0x101, {0x01}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->hdr.major, kMajorError);
  EXPECT_EQ(answer->hdr.minor, kMinorBpaCommand);
  ASSERT_EQ(answer->payload.size(), 4u);
  EXPECT_EQ(orv::getLe32(answer->payload.data()), std::uint32_t{kHsErrUnknownRequest});
  auto wrongClass = a.ask(request(kMajorBpa, kMinorBpaCommand, 20, 10, 0x201));  // a CSP port
  ASSERT_TRUE(wrongClass);
  EXPECT_EQ(orv::getLe32(wrongClass->payload.data()), std::uint32_t{kHsErrNoPort});
}

TEST_F(HwsimWire, ReplyToOneConsoleIsBroadcastToTheOthers) {
  RawConsole a(addr(), port()), b(addr(), port()), unregistered(addr(), port());
  a.registerAs(kIpA, 1);
  ASSERT_TRUE(nextAsync(a, kAsyncRegList));
  b.registerAs(kIpB, 2);
  // Drain the registration traffic: B's answer copied to A, and the lists.
  ASSERT_TRUE(nextAsync(a, kAsyncRegList));
  ASSERT_TRUE(nextAsync(b, kAsyncRegList));
  HwFrame r = request(kMajorCsp, kMinorCspCommand, 98, 0x55, 0x201, std::vector<std::uint8_t>(8));
  auto answer = a.ask(r);
  ASSERT_TRUE(answer);
  // B sees the same frame, A's address in it.
  for (;;) {
    auto f = b.receive();
    ASSERT_TRUE(f);
    if (f->hdr.major == kMajorAsync) continue;
    EXPECT_EQ(f->bytes(), answer->bytes());
    EXPECT_EQ(f->hdr.ip, r.hdr.ip);
    break;
  }
  // With its copies lost (nocopy) the answer reaches the asker alone.
  control().fault("nocopy 1 type=98");
  ASSERT_TRUE(a.ask(request(kMajorCsp, kMinorCspCommand, 98, 0x57, 0x201, std::vector<std::uint8_t>(8))));
  auto lost = b.receive(std::chrono::milliseconds(200));
  EXPECT_FALSE(lost && lost->hdr.major != kMajorAsync);
  // Neither the asker nor an unregistered console gets a copy; queries are
  // not copied at all.
  a.ask(request(kMajorQuery, kMinorQueryBpas, kTypeQueryBpa, 0x56));
  EXPECT_FALSE(unregistered.receive(std::chrono::milliseconds(200)));
  auto next = b.receive(std::chrono::milliseconds(200));
  EXPECT_FALSE(next && next->hdr.major != kMajorAsync);
}

TEST_F(HwsimWire, InjectedAsyncReachesRegisteredConsoles) {
  RawConsole a(addr(), port()), quiet(addr(), port());
  a.registerAs(kIpA, 1);
  nextAsync(a, kAsyncRegList);
  std::vector<std::uint8_t> attention = {0x7a, 0x01, 'A', 0x02, 0x00, 0x01, 0x00, 0x05};
  control().injectAsync(0x101, kAsyncBpa, attention);
  auto f = nextAsync(a, kAsyncBpa);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->hdr.vport, 0x101u);
  EXPECT_EQ(f->payload, attention);
  EXPECT_FALSE(quiet.receive(std::chrono::milliseconds(200)));
  control().command("async 0x201 0x70 00 all");
  EXPECT_TRUE(nextAsync(quiet, kAsyncCspAlert));

  // The record keeps each async sent, bytes as they went, in order, apart
  // from the requests; a clear drops them too.
  const std::vector<std::string> sent = control().command("record asyncs");
  ASSERT_GE(sent.size(), 3u);  // the list after the registration, the two injected
  EXPECT_EQ(sent[sent.size() - 2].substr(sent[sent.size() - 2].rfind(' ') + 1), toHex(f->bytes()));
  EXPECT_EQ(sent.back().rfind("async " + std::to_string(sent.size() - 1) + " ", 0), 0u) << sent.back();
  control().clearRecord();
  EXPECT_TRUE(control().command("record asyncs").empty());
}

TEST_F(HwsimWire, RawBytesReachRegisteredConsolesAsTheyStand) {
  RawConsole a(addr(), port());
  a.registerAs(kIpA, 1);
  nextAsync(a, kAsyncRegList);
  HwFrame f;
  f.hdr.major = kMajorCsp;
  f.hdr.minor = 0x58;
  f.hdr.ip = kIpB;
  f.hdr.msgtype = 98;
  f.hdr.id = 5;
  f.payload = {1, 2, 3};
  // Three bytes of junk in front of the frame: the console's parser skips
  // them and finds the frame unchanged.
  control().command("raw 010203" + toHex(f.bytes()));
  auto got = a.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes(), f.bytes());
  EXPECT_EQ(a.parser().refusals().size(), 1u);
  for (const char* bad : {"raw", "raw 0g", "raw 0102 some"})
    EXPECT_THROW(control().command(bad), std::runtime_error) << bad;
}

TEST_F(HwsimWire, PowerOffSendsTheBpcStatusOfTheCage) {
  RawConsole a(addr(), port());
  a.registerAs(kIpA, 1);
  nextAsync(a, kAsyncRegList);
  control().power(1, 2, false);
  auto f = nextAsync(a, kAsyncBpa);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->hdr.vport, 0x101u);
  ASSERT_GE(f->payload.size(), 14u);
  EXPECT_EQ(f->payload[0], 0x7b);                                 // BPC status
  EXPECT_EQ(f->payload[4], 1);                                     // frame, low byte
  EXPECT_EQ(f->payload[12], 2);                                    // the cage
  EXPECT_EQ(f->payload[13] & 0x10, 0);                             // powered off
  control().power(1, 2, true);
  f = nextAsync(a, kAsyncBpa);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload[13] & 0x10, 0x10);
  EXPECT_THROW(control().power(1, 9, false), std::runtime_error);  // no such cage
}

TEST_F(HwsimWire, MalformedFramesAreRefusedAndServingGoesOn) {
  RawConsole a(addr(), port());
  // Junk without a start marker, then a good query: the query is answered.
  std::vector<std::uint8_t> junk(45, 0x5a);
  a.sendBytes(junk);
  auto q = a.ask(request(kMajorQuery, kMinorQueryBpas, kTypeQueryBpa, 31));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->hdr.seqnum, 31u);

  // A length beyond the frame buffer: an error reply with the correlator,
  // the payload skipped, the next frame answered.
  HwFrame big = request(kMajorBpa, kMinorBpaCommand, 20, 32, 0x101, std::vector<std::uint8_t>(kMaxPayload + 10, 0xab));
  auto bytes = big.bytes();
  a.sendBytes(bytes);
  auto refused = a.receive();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->hdr.major, kMajorError);
  EXPECT_EQ(refused->hdr.seqnum, 32u);
  EXPECT_EQ(orv::getLe32(refused->payload.data()), std::uint32_t{kHsErrBadFrame});
  q = a.ask(request(kMajorQuery, kMinorQueryBpas, kTypeQueryBpa, 33));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->hdr.seqnum, 33u);

  // A registration too short to hold an entry.
  auto shortReg = a.ask(request(kMajorRegister, kMinorRegister, 1, 34, 0, {1, 2, 3}));
  ASSERT_TRUE(shortReg);
  EXPECT_EQ(shortReg->hdr.major, kMajorError);
  EXPECT_TRUE(control().registrationList().empty());

  // A console that leaves in the middle of a frame costs nothing.
  {
    RawConsole truncated(addr(), port());
    auto t = request(kMajorQuery, kMinorQueryBpas, kTypeQueryBpa, 35, 0, {1, 2, 3, 4}).bytes();
    t.resize(20);
    truncated.sendBytes(t);
  }
  RawConsole b(addr(), port());
  EXPECT_TRUE(b.ask(request(kMajorQuery, kMinorQueryCsps, kTypeQueryCsp, 36)));
  EXPECT_TRUE(a.ask(request(kMajorQuery, kMinorQueryCsps, kTypeQueryCsp, 37)));
  std::string log = orvtest::readFile(root_.path("/var/qel/log/hwsim.log"));
  EXPECT_NE(log.find("refused frame without start marker"), std::string::npos) << log;
  EXPECT_NE(log.find("bytes of a truncated frame dropped"), std::string::npos) << log;
}

TEST_F(HwsimWire, RecordHoldsExactBytesAndAnswerTimes) {
  control().clearRecord();
  RawConsole a(addr(), port());
  HwFrame r1 = request(kMajorQuery, kMinorQueryBpas, kTypeQueryBpa, 41);
  HwFrame r2 = request(kMajorCsp, kMinorCspCommand, 98, 42, 0x201, {1, 2, 3});
  // Both frames in one write: they are read back to back.
  auto both = r1.bytes(), second = r2.bytes();
  both.insert(both.end(), second.begin(), second.end());
  a.sendBytes(both);
  auto x1 = a.receive(), x2 = a.receive();
  ASSERT_TRUE(x1 && x2);
  EXPECT_EQ(x1->hdr.seqnum, 41u);
  EXPECT_EQ(x2->hdr.seqnum, 42u);
  auto rec = control().record();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].bytes, r1.bytes());
  EXPECT_EQ(rec[1].bytes, r2.bytes());
  EXPECT_EQ(rec[1].seqnum(), 42u);
  EXPECT_EQ(rec[1].payload(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(rec[0].console, rec[1].console);
  for (const auto& f : rec) {
    EXPECT_GE(f.answered, f.received);
  }
  // Frames of one read arrived together, however long the first took.
  EXPECT_EQ(rec[0].received, rec[1].received);
  const std::vector<std::string> clock = control().command("record clock");
  ASSERT_EQ(clock.size(), 1u);
  EXPECT_GE(std::stoll(clock[0].substr(clock[0].find(' ') + 1)), rec[1].answered);
  EXPECT_EQ(control().record(rec[1].index).size(), 1u);
  // A count cuts the lines short; beyond the end there is nothing.
  const auto firstOnly = control().record(rec[0].index, 1);
  ASSERT_EQ(firstOnly.size(), 1u);
  EXPECT_EQ(firstOnly[0].bytes, r1.bytes());
  EXPECT_EQ(control().record(rec[0].index, 5).size(), 2u);
  EXPECT_TRUE(control().record(rec[1].index + 1, 5).empty());
  EXPECT_TRUE(control().record(rec[1].index + 100, 5).empty());
  EXPECT_TRUE(control().record(rec[1].index + 100).empty());
  EXPECT_EQ(HwsimControl::maxInFlightPerTarget(rec), 1);

  // Requests per target: the service-processor and power-controller
  // classes by the frame and cage of their location, the query not at all;
  // the counts go with the record.
  HwFrame toCec = request(kMajorCsp, kMinorCspCommand, 98, 43, 0x201, {1, 2, 3});
  toCec.hdr.loc = (7u << 12) | (1u << 4) | 2;  // frame 7, cage 1, chip 2
  ASSERT_TRUE(a.ask(toCec));
  toCec.hdr.seqnum = 44;
  ASSERT_TRUE(a.ask(toCec));
  using Targets = std::map<std::pair<unsigned, unsigned>, std::uint64_t>;
  EXPECT_EQ(control().requestsPerTarget(), (Targets{{{0, 0}, 1}, {{7, 1}, 2}}));
  control().clearRecord();
  EXPECT_TRUE(control().requestsPerTarget().empty());
}

TEST_F(HwsimWire, ControlPortReadsAndWritesHardwareState) {
  control().setChipRegister(1, 2, 5, 0x34, 0x12345678);
  EXPECT_EQ(control().chipRegister(1, 2, 5, 0x34), 0x12345678u);
  EXPECT_EQ(control().chipRegister(1, 2, 4, 0x34), 0x1024u);  // unwritten: the chip's own location
  control().command("scom 7 1 1 0x2000 0x1122334455667788");
  EXPECT_EQ(control().scom(7, 1, 1, 0x2000), 0x1122334455667788ull);
  EXPECT_THROW(control().cspTable(7, 1, 5, 0, 16), std::runtime_error);  // never written

  // Bad commands are refused with a reason, and the port keeps serving.
  for (const char* bad : {"", "bogus", "reg 1 9 0 0x34", "reg 1 1 8 0x34", "fault sneeze 1", "fault busy 0",
                          "fault delay 1", "reglist order 5", "port 0x999 down", "async 0x101 0x71 abc",
                          "power 1 1 sideways", "reg +1 1 0 0x34", "reg -1 1 0 0x34", "scom 7 1 1 0x2000 -1"}) {
    std::string answer;
    try {
      control().command(bad);
    } catch (const std::runtime_error& e) {
      answer = e.what();
    }
    EXPECT_NE(answer.find("ERR"), std::string::npos) << bad;
  }
  EXPECT_TRUE(control().command("ping").empty());
}

}  // namespace
