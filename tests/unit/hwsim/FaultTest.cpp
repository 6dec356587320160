// Each fault the control port arms shows on the wire as the daemon expects
// to see it, on the requests it names and no others.

#include "OrvEndian.h"
#include "Dispatch.h"
#include "HwsimControl.h"
#include "RawConsole.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace hwsim;
using hwsimtest::RawConsole;
using hwsimtest::request;
using orvtest::HwsimControl;
using orvtest::HwsimProcess;

namespace {

constexpr std::uint32_t kBpaPort = 0x100;  // first BPA port of the default cluster
constexpr std::uint32_t kCspPort = 0x800;  // first CSP port of the default cluster

class HwsimFaults : public ::testing::Test {
 protected:
  HwsimFaults() : hw_(root_, "", {}, {{"QEL_TIME_SCALE", "10"}}) {}
  HwsimControl& control() { return hw_.control(); }
  int port() { return hw_.port(); }
  const std::string& addr() { return hw_.address(); }

  orvtest::TempRoot root_;
  HwsimProcess hw_;
};

HwFrame bpaRequest(std::uint8_t type, std::uint32_t seq) {
  return request(kMajorBpa, kMinorBpaCommand, type, seq, kBpaPort, {0xEE, 0x00, 0x01});  // no BPC command
}
HwFrame dcaRequest(std::uint32_t seq) {
  return request(kMajorBpa, kMinorBpaCommand, 65, seq, kBpaPort, std::vector<std::uint8_t>(17, 0));
}
HwFrame cspRequest(std::uint32_t seq) {
  return request(kMajorCsp, kMinorCspCommand, 98, seq, kCspPort, {0x80, 0, 0, 0, 0, 1, 1, 2});
}

TEST_F(HwsimFaults, StatusFaultsSetTheStatusByteOfEachFamily) {
  struct Case {
    const char* fault;
    HwFrame req;
    std::size_t byte;
    std::uint8_t value;
  };
  const Case cases[] = {
      {"busy 1 type=20", bpaRequest(20, 1), 0, 'X'},
      {"busy 1 type=65", dcaRequest(2), 0, 'X'},
      {"busy 1 type=98", cspRequest(3), 4, 0xFF},
      {"busy 1 type=98 value=0x0d", cspRequest(4), 4, 0x0D},
      {"status 1 type=20 value=0x41", bpaRequest(20, 5), 0, 0x41},
      {"status 1 type=65", dcaRequest(6), 10, 0x01},
      {"status 1 type=65 byte=11 value=2", dcaRequest(7), 11, 0x02},
      {"status 1 type=98 value=0x22", cspRequest(8), 4, 0x22},
  };
  RawConsole a(addr(), port());
  for (const Case& c : cases) {
    control().fault(c.fault);
    auto answer = a.ask(c.req);
    ASSERT_TRUE(answer) << c.fault;
    EXPECT_EQ(answer->hdr.major, c.req.hdr.major) << c.fault;
    EXPECT_EQ(answer->hdr.minor, replyMinor(c.req.hdr.minor)) << c.fault;
    EXPECT_EQ(answer->hdr.seqnum, c.req.hdr.seqnum) << c.fault;
    ASSERT_GT(answer->payload.size(), c.byte) << c.fault;
    EXPECT_EQ(answer->payload[c.byte], c.value) << c.fault;
  }
  EXPECT_TRUE(control().command("faults").empty());  // each was used up
}

TEST_F(HwsimFaults, ErrorReplyOnTheNextNRequestsOfAKindOnly) {
  control().fault("error 2 type=20 value=77");
  RawConsole a(addr(), port());
  auto other = a.ask(bpaRequest(21, 1));  // another kind: untouched
  ASSERT_TRUE(other);
  EXPECT_EQ(orv::getLe32(other->payload.data()), std::uint32_t{kHsErrUnknownRequest});
  for (std::uint32_t seq : {2u, 3u}) {
    auto e = a.ask(bpaRequest(20, seq));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->hdr.major, kMajorError);
    EXPECT_EQ(e->hdr.seqnum, seq);
    EXPECT_EQ(orv::getLe32(e->payload.data()), 77u);
  }
  auto third = a.ask(bpaRequest(20, 4));
  ASSERT_TRUE(third);
  EXPECT_EQ(orv::getLe32(third->payload.data()), std::uint32_t{kHsErrUnknownRequest});
}

TEST_F(HwsimFaults, AfterLetsTheFirstMatchingRequestsThrough) {
  control().fault("error 1 type=20 value=77 after=2");
  EXPECT_EQ(control().command("faults").at(0), "fault error 1 type=20 value=77 after=2");
  RawConsole a(addr(), port());
  EXPECT_EQ(orv::getLe32(a.ask(bpaRequest(21, 1))->payload.data()), std::uint32_t{kHsErrUnknownRequest})
      << "another kind is not counted";
  for (std::uint32_t seq : {2u, 3u, 5u}) {
    auto passed = a.ask(bpaRequest(20, seq));
    ASSERT_TRUE(passed);
    EXPECT_EQ(orv::getLe32(passed->payload.data()), std::uint32_t{kHsErrUnknownRequest}) << seq;
    if (seq == 3) {
      auto hit = a.ask(bpaRequest(20, 4));  // the third of its kind
      ASSERT_TRUE(hit);
      EXPECT_EQ(orv::getLe32(hit->payload.data()), 77u);
    }
  }
  EXPECT_TRUE(control().command("faults").empty());
}

TEST_F(HwsimFaults, TargetFilterPicksTheFrameAndCage) {
  control().fault("error 1 frame=1 cage=2 value=9");
  RawConsole a(addr(), port());
  HwFrame elsewhere = dcaRequest(1);
  elsewhere.hdr.loc = makeLoc(1, 1);
  HwFrame there = dcaRequest(2);
  there.hdr.loc = makeLoc(1, 2);
  EXPECT_NE(orv::getLe32(a.ask(elsewhere)->payload.data()), 9u);
  EXPECT_EQ(orv::getLe32(a.ask(there)->payload.data()), 9u);

  control().fault("error 1 vport=0x101 value=10");
  HwFrame viaOther = bpaRequest(20, 3);
  viaOther.hdr.vport = 0x101;  // the CEC frame's BPA
  EXPECT_NE(orv::getLe32(a.ask(bpaRequest(20, 4))->payload.data()), 10u);
  EXPECT_EQ(orv::getLe32(a.ask(viaOther)->payload.data()), 10u);
}

// The in-flight measure of the test client, on a made-up record.
TEST(InFlight, CountsOverlapPerConsoleAndTarget) {
  auto frame = [](int console, std::uint8_t major, unsigned f, unsigned cage, std::int64_t rx, std::int64_t ans) {
    HwsimControl::Frame r;
    r.console = console;
    r.received = rx;
    r.answered = ans;
    HwFrame h = request(major, 0x54, 20);
    h.hdr.loc = makeLoc(f, cage);
    r.bytes = h.bytes();
    return r;
  };
  struct Case {
    const char* what;
    std::vector<HwsimControl::Frame> rec;
    int want;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"serial", {frame(1, 0x80, 1, 1, 0, 10), frame(1, 0x80, 1, 1, 10, 20), frame(1, 0x80, 1, 1, 25, 30)}, 1},
      {"overlap", {frame(1, 0x80, 1, 1, 0, 10), frame(1, 0x40, 1, 1, 5, 6)}, 2},
      {"other cage", {frame(1, 0x80, 1, 1, 0, 10), frame(1, 0x80, 1, 2, 5, 6)}, 1},
      {"other console", {frame(1, 0x80, 1, 1, 0, 10), frame(2, 0x80, 1, 1, 5, 6)}, 1},
      {"queries do not count", {frame(1, 0x10, 0, 0, 0, 10), frame(1, 0x10, 0, 0, 5, 6)}, 0},
      {"unanswered ends at arrival", {frame(1, 0x80, 1, 1, 0, -1), frame(1, 0x80, 1, 1, 5, 6)}, 1},
      {"three deep", {frame(1, 0x80, 3, 1, 0, 50), frame(1, 0x80, 3, 1, 1, 50), frame(1, 0x80, 3, 1, 2, 3)}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(HwsimControl::maxInFlightPerTarget(c.rec), c.want) << c.what;
}

TEST_F(HwsimFaults, DropGivesNoAnswerAndTheNextIsServed) {
  control().fault("drop 1 type=20");
  RawConsole a(addr(), port());
  a.send(bpaRequest(20, 1));
  auto answer = a.ask(bpaRequest(20, 2));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->hdr.seqnum, 2u);
  auto rec = control().record();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].answered, -1);
  EXPECT_GE(rec[1].answered, 0);
}

TEST_F(HwsimFaults, DelayHoldsOneAnswerWhileOthersAreServed) {
  // 2000 ms at time scale 10: 200 ms of real time.
  control().fault("delay 1 type=65 ms=2000");
  RawConsole a(addr(), port());
  HwFrame other = bpaRequest(20, 2);
  other.hdr.loc = makeLoc(2, 0);  // another target
  a.send(dcaRequest(1));
  a.send(other);
  auto first = a.receive();
  auto second = a.receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->hdr.seqnum, 2u);  // the other target is not held up
  EXPECT_EQ(second->hdr.seqnum, 1u);
  EXPECT_EQ(HwsimControl::maxInFlightPerTarget(control().record()), 1);

  // A second request to the held target shows as two in flight.
  control().clearRecord();
  control().fault("delay 1 type=65 ms=2000");
  a.send(dcaRequest(3));
  a.send(dcaRequest(4));
  auto early = a.receive();
  auto late = a.receive();
  ASSERT_TRUE(early && late);
  EXPECT_EQ(early->hdr.seqnum, 4u);
  EXPECT_EQ(late->hdr.seqnum, 3u);
  EXPECT_EQ(HwsimControl::maxInFlightPerTarget(control().record()), 2);
}

// A split answer reaches the console in two reads, its head and, after the
// pause, its tail; what is queued for the console meanwhile (another
// answer, another split) follows the tail whole, in its order.
TEST_F(HwsimFaults, SplitSendsOneFrameInTwoReadsWithNothingBetween) {
  RawConsole a(addr(), port());
  struct Case {
    const char* fault;
    std::vector<HwFrame> sent;           // in one write
    std::vector<std::uint32_t> answers;  // their correlators, in the order they must come
  };
  // 20000 ms at time scale 10: each tail two seconds after its head, long
  // enough for the first read to take the head alone on a loaded machine.
  const Case cases[] = {
      {"split 1 type=20 ms=20000", {bpaRequest(20, 1), bpaRequest(21, 2)}, {1, 2}},
      {"split 2 type=20 ms=20000", {bpaRequest(20, 3), bpaRequest(21, 4), bpaRequest(20, 5)}, {3, 4, 5}},
  };
  for (const Case& c : cases) {
    control().fault(c.fault);
    std::vector<std::uint8_t> out;
    for (const HwFrame& f : c.sent) {
      std::vector<std::uint8_t> b = f.bytes();
      out.insert(out.end(), b.begin(), b.end());
    }
    a.sendBytes(out);
    // The first read holds the head of the first answer and nothing else.
    std::vector<std::uint8_t> stream = a.receiveBytes();
    const std::size_t firstRead = stream.size();
    FrameParser parser;
    std::vector<HwFrame> got;
    while (got.size() < c.answers.size()) {
      std::vector<std::uint8_t> more = a.receiveBytes();
      ASSERT_FALSE(more.empty()) << c.fault << ": " << got.size() << " frames";
      stream.insert(stream.end(), more.begin(), more.end());
      got.clear();
      parser = FrameParser();
      parser.feed(stream.data(), stream.size());
      while (auto f = parser.next()) got.push_back(*f);
      ASSERT_TRUE(parser.refusals().empty()) << c.fault << ": a frame cut by another";
    }
    ASSERT_EQ(got.size(), c.answers.size()) << c.fault;
    EXPECT_EQ(parser.pendingBytes(), 0u) << c.fault;
    EXPECT_EQ(firstRead, got[0].bytes().size() / 2) << c.fault;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].hdr.seqnum, c.answers[i]) << c.fault << " " << i;
  }
  // The console is in step: an answer after the splits comes whole at once.
  auto next = a.ask(bpaRequest(20, 6));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->hdr.seqnum, 6u);
}

TEST_F(HwsimFaults, CloseDropsTheConsoleAndTellsTheOthers) {
  RawConsole a(addr(), port()), b(addr(), port());
  a.registerAs(0x7f000001, 1);
  b.registerAs(0x7f000002, 2);
  control().fault("close 1 type=20");
  a.send(bpaRequest(20, 1));
  while (a.receive(std::chrono::seconds(5))) {
  }
  EXPECT_TRUE(a.closed());
  // B learns the list without A.
  for (;;) {
    auto f = b.receive();
    ASSERT_TRUE(f);
    if (f->hdr.major == kMajorAsync && f->hdr.minor == kAsyncRegList && f->payload.size() == 12) break;
  }
  EXPECT_EQ(control().registrationList().size(), 1u);
  EXPECT_TRUE(b.ask(bpaRequest(20, 2)));
}

TEST_F(HwsimFaults, OversizedLengthIsSentWithItsBytes) {
  control().fault("oversize 1 type=20");
  RawConsole a(addr(), port());
  a.send(bpaRequest(20, 1));
  // The raw stream: a header announcing 4097 bytes, then those bytes.
  auto next = a.ask(bpaRequest(20, 2));
  ASSERT_TRUE(next);  // the stream stays in step behind the skipped bytes
  ASSERT_EQ(a.parser().refusals().size(), 1u);
  ASSERT_TRUE(a.parser().refusals().front().header);
  EXPECT_EQ(a.parser().refusals().front().header->length, kMaxPayload + 1);
  EXPECT_EQ(a.parser().refusals().front().header->seqnum, 1u);
  EXPECT_EQ(next->hdr.seqnum, 2u);
  control().fault("oversize 1 type=20 value=300");
  auto fits = a.ask(bpaRequest(20, 3));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->hdr.length, 300);
  EXPECT_EQ(fits->payload.size(), 300u);
}

TEST_F(HwsimFaults, CutKeepsTheFirstBytesOfTheTrueAnswer) {
  RawConsole a(addr(), port());
  auto frameNumber = [](std::uint32_t seq) {
    return request(kMajorBpa, kMinorBpaCommand, 46, seq, kBpaPort, {0x64, 0x00});
  };
  auto whole = a.ask(frameNumber(1));
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->payload.size(), 4u);
  control().fault("cut 1 major=0x80 value=3");
  auto cut = a.ask(frameNumber(2));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->hdr.length, 3);
  EXPECT_EQ(cut->payload, std::vector<std::uint8_t>(whole->payload.begin(), whole->payload.begin() + 3));
  control().fault("cut 1 major=0x80");  // half by default
  cut = a.ask(frameNumber(3));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->payload.size(), 2u);
  auto after = a.ask(frameNumber(4));  // the fault is used up
  ASSERT_TRUE(after);
  EXPECT_EQ(after->payload, whole->payload);
}

TEST_F(HwsimFaults, FaultsListAndClear) {
  control().fault("busy 3 type=20");
  control().fault("delay 2 major=0x40 ms=5");
  auto armed = control().command("faults");
  ASSERT_EQ(armed.size(), 2u);
  EXPECT_EQ(armed[0], "fault busy 3 type=20");
  EXPECT_EQ(armed[1], "fault delay 2 major=64 ms=5");
  control().clearFaults();
  EXPECT_TRUE(control().command("faults").empty());
}

}  // namespace
