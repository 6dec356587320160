// Asyncs and broadcasts through the transport's receive operation: frames
// written into one end of a socket pair are read by XferLib::ReceiveMsg,
// made into their message classes, given their port's location and put on
// the task queues their types name.
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BPA_MSG.h"
#include "CSP_ASYNC_MSG.h"
#include "DCA_ASYNC_MSG.h"
#include "DCA_MSG.h"
#include "HW_MSG.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "TestSupport.h"
#include "TransportLink.h"
#include "TimeVal.h"
#include "XferLib.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;

// The address in a frame's header tells whether it belongs to this console or is a broadcast of
// another console's traffic.
constexpr std::uint32_t kMe = 0x0a000001;
constexpr std::uint32_t kOther = 0x0a000002;

// Ports of the table: BPA of frame 0x1a, CSP of frame 3 cage 0x20 (both
// up), a CSP that went down, a CSP whose cage is being asked, a new BPA.
constexpr std::uint32_t kBpaUp = 0x100, kBpaNew = 0x101;
constexpr std::uint32_t kCspUp = 0x200, kCspDown = 0x201, kCspGettingCage = 0x202;
// This port is left out of the table on purpose.
constexpr std::uint32_t kUnknown = 0x999;

using orvtest::drain;

std::string daemonLog() { return orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Comm.log")); }

// A CSP alert record with its alert number at byte 11.
Bytes cspAlert(std::uint8_t alert, std::size_t size = 44) {
  // The buffer is first made at least 12 bytes long so that the alert number can be stored, then
  // cut to the size asked for. With size 11 the alert number is lost again, which is the case of a
  // record that ends too early.
  Bytes b(std::max<std::size_t>(size, 12), 0);
  b[0] = 0x80;
  b[4] = 8;
  b[5] = 5;
  b[11] = alert;
  b.resize(size);
  return b;
}

// A DCA async as the BPC forwards it: 0x7A, its sequence, then the record.
Bytes dcaAsync(char letter, std::uint8_t cage, std::size_t eventBytes) {
  Bytes b = {0x7a, 1, static_cast<std::uint8_t>(letter), cage, 0, 0x1a, 0x00, 0x05};
  // Two forwarding bytes, a 14-byte record head and the event data. For letter A with 46 bytes of
  // event data that makes 62, the length named in the log when one byte is missing.
  b.resize(2 + 14 + eventBytes, 0);
  return b;
}

// A transport of its own on a socket pair, with a table of ports in the states that matter to
// routing. The test writes into sv[1] and the transport reads from sv[0]. The queues belong to the
// process and not to the fixture, so they are emptied before and after each test.
class AsyncRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    orvtest::addBpaPort(link, kBpaUp, 0x1a);
    link.ports().NewBPA(kBpaNew);
    orvtest::addCspPort(link, kCspUp, 3, 0x20);
    orvtest::addCspPort(link, kCspDown, 4, 0x10);
    // The port was up first, so its frame and cage are known; it differs from the next port, which
    // has a frame but no cage yet.
    link.ports().Down(kCspDown);
    link.ports().NewCSP(kCspGettingCage);
    link.ports().CSPFrame(kCspGettingCage, 4);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // From here on the transport's socket closes sv[0]; the test closes just sv[1].
    link.socket().set_handle(sv[0]);
    drainAll();
  }
  void TearDown() override {
    drainAll();
    ::close(sv[1]);
    link.socket().close();
  }
  static void drainAll() {
    for (int q = 0; q <= COMM_MSGQ; ++q) drain(q);
  }

  // Writes one frame and lets the transport read and dispatch it; returns
  // the message ReceiveMsg reports (a reference only).
  MSG* receive(std::uint8_t major, std::uint8_t minor, std::uint32_t vport, const Bytes& payload,
               std::uint32_t ip = kMe, std::uint8_t type = 0, std::uint8_t id = 0,
               loc_id_t loc = loc_id_t()) {
    // The length is taken from the payload, so a frame built here always agrees with its header.
    // Cases of short records are therefore short inside a well-formed frame, and the stream stays
    // in step for the next one.
    HW_HDR h;
    h.major = major;
    h.minor = minor;
    h.length = static_cast<std::uint16_t>(payload.size());
    h.vport = vport;
    h.ip = ip;
    h.msgtype = type;
    h.id = id;
    h.loc = loc;
    // A fixed value that the broadcast test looks for in the finished message.
    h.seqnum = 0x77;
    std::uint8_t head[HW_HDR::kSize];
    h.toWire(head);
    EXPECT_EQ(::write(sv[1], head, sizeof head), static_cast<ssize_t>(sizeof head));
    if (!payload.empty()) {
      EXPECT_EQ(::write(sv[1], payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    }
    MSG* m = nullptr;
    TimeVal wait(5, 0);
    // The result is 0 even when no message was made; the pointer, still null then, tells the
    // difference. The wait of five seconds keeps a lost frame from hanging the test.
    EXPECT_EQ(input.ReceiveMsg(m, &wait), 0);
    return m;
  }
  MSG* async(std::uint8_t minor, std::uint32_t vport, const Bytes& payload) {
    // Major code 0xA0 marks an async; the minor code tells its source.
    return receive(0xA0, minor, vport, payload);
  }

  // The queues holding a message, by id.
  static std::vector<int> queuesHolding() {
    // Looks without taking anything out, so a test can check the queues first and drain them
    // afterwards.
    std::vector<int> out;
    for (int q = 0; q <= COMM_MSGQ; ++q)
      if (MSGtbl::queue(q)->MsgReady()) out.push_back(q);
    return out;
  }

  int sv[2] = {-1, -1};
  // Declared before input, which refers to it: members are built in this order and destroyed in
  // reverse.
  Transport link{kMe};  // this test's transport, on its own socket
  XferLib input{link};
};

TEST_F(AsyncRouting, BpaStatusGoesToCommWithTheFrameOfItsPort) {
  // 16 bytes as sent. The message's length leaves out the first two, giving 14, and its data bytes
  // start after the 12-byte head, at the value 0x10.
  Bytes b = {0x7b, 9, 0x11, 0x00, 0x1a, 0xff, 0xff, 1, 2, 3, 4, 5, 0x10, 0x10, 0x20, 0x00};
  async(0x71, kBpaUp, b);
  auto comm = drain(COMM_MSGQ);
  ASSERT_EQ(comm.size(), 1u);
  // Checked after draining COMM_MSGQ, so an additional copy in any other queue would be seen.
  EXPECT_TRUE(queuesHolding().empty());
  auto* m = dynamic_cast<BPA_ASYNC_MSG*>(comm[0].get());
  ASSERT_NE(m, nullptr);
  // The unary plus turns the header field into a plain int, which is printed as a number rather
  // than a character when the check fails.
  EXPECT_EQ(+m->hw.msgtype, AB_STATUSASYNC);
  const loc_id_t loc = m->hw.loc;
  EXPECT_EQ(loc.frame(), 0x1au);
  // The port of a BPA stands for the whole frame, so the location has a frame number and a uid of
  // 0.
  EXPECT_EQ(loc.uid(), 0u);
  EXPECT_EQ(+m->hw.length, b.size() - 2);
  EXPECT_EQ(m->async.asyncseq, 0x11);
  EXPECT_EQ(m->async.b[0], 0x10);
  EXPECT_EQ(m->async.b[3], 0x00);
  EXPECT_THAT(daemonLog(), HasSubstr("AB_STATUSASYNCAsync being sent to default COMM_MSGQ."));
}

TEST_F(AsyncRouting, DcaAsyncsByLetter) {
  struct Case {
    char letter;
    std::size_t event;
    std::uint8_t type;
    int queue;
    const char* line;
  };
  // The event sizes are what the record of each letter needs; the failing cases of the next test
  // show that one byte less for letter A makes no message.
  const Case cases[] = {
      {'A', 46, AD_SWITCHCHIPATTENTION, RECOV_MSGQ, "AD_SWITCHCHIPATTENTIONAsync sent to RECOV_MSGQ."},
      {'R', 32, AD_RISERUNPLUG, INIT_MSGQ, "AD_RISERUNPLUGAsync sent to INIT_MSGQ."},
      {'L', 16, AD_SWITCHLINKUP, INIT_MSGQ, "AD_SWITCHLINKUPAsync sent to INIT_MSGQ."},
      {'P', 8, AD_POWERONSEQUENCECOMPLETE, INIT_MSGQ, "AD_POWERONSEQUENCECOMPLETEAsync sent to INIT_MSGQ."},
      {'M', 0, AD_MASTERDCAACTIVATED, INIT_MSGQ, "AD_MASTERDCAACTIVATEDAsync sent to INIT_MSGQ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    const Bytes b = dcaAsync(c.letter, 5, c.event);
    async(0x71, kBpaUp, b);
    EXPECT_EQ(queuesHolding(), std::vector<int>{c.queue});
    auto got = drain(c.queue);
    ASSERT_EQ(got.size(), 1u);
    auto* m = dynamic_cast<DCA_ASYNC_MSG*>(got[0].get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(+m->hw.msgtype, c.type);
    // The location is put together from two sources: the frame comes from the port's table entry,
    // the uid from the cage byte in the record.
    const loc_id_t loc = m->hw.loc;
    EXPECT_EQ(loc.frame(), 0x1au);
    EXPECT_EQ(loc.uid(), 5u);
    EXPECT_EQ(+m->hw.length, b.size() - 2);
    EXPECT_EQ(m->attn.type, static_cast<std::uint8_t>(c.letter));
    // Multi-byte fields keep their wire order until Decode: the bytes 00 05 become 5. The one-byte
    // letter can be read before that.
    m->Decode();
    EXPECT_EQ(+m->attn.seqno, 0x0005);
    EXPECT_THAT(daemonLog(), HasSubstr(c.line));
  }
}

TEST_F(AsyncRouting, AsyncsThatMakeNothing) {
  struct Case {
    const char* name;
    std::uint8_t minor;
    std::uint32_t vport;
    Bytes payload;
    const char* line;  // besides "Unknown ASYNC received"
  };
  // Three reasons to make nothing: a letter, alert or minor code without a message class, a port
  // whose location isn't known yet, and a record too short for what its class reads. None of them
  // may leave a message in a queue.
  const Case cases[] = {
      {"DCA letter B", 0x71, kBpaUp, dcaAsync('B', 5, 46), nullptr},
      {"DCA letter Z", 0x71, kBpaUp, dcaAsync('Z', 5, 46), nullptr},
      {"CSP alert 9", 0x70, kCspUp, cspAlert(9), nullptr},
      {"CSP alert 0x41", 0x70, kCspUp, cspAlert(0x41), nullptr},
      {"minor 0x77", 0x77, kCspUp, {}, nullptr},
      {"BPA port with no frame yet", 0x71, kBpaNew, dcaAsync('A', 5, 46),
       "XferLib::MapVport vport map getting BPA frame - no Async made"},
      {"CSP whose cage is being asked", 0x70, kCspGettingCage, cspAlert(1),
       "XferLib::MapVport vport map getting CSP's cage - no Async made"},
      {"port unknown to the table", 0x70, kUnknown, cspAlert(1),
       "XferLib::MapVport vport has no map (unknown to calbrun) - no Async made"},
      {"DCA attention shorter than its event data", 0x71, kBpaUp, dcaAsync('A', 5, 45),
       "is shorter than its 62 bytes"},
      {"q frame of two bytes", 0x71, kBpaUp, {0x7a, 1}, "carries no async letter"},
      {"empty q frame", 0x71, kBpaUp, {}, "carries no async letter"},
      {"BPA status without its head", 0x71, kBpaUp, {0x7b, 1, 2, 3}, "shorter than its 12-byte head"},
      {"CSP alert without its alert number", 0x70, kCspUp, cspAlert(1, 11), "carries no alert number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one connection, so a refused frame must also be read to its end; otherwise
    // the next case would start in the middle of it.
    EXPECT_EQ(async(c.minor, c.vport, c.payload), nullptr);
    EXPECT_TRUE(queuesHolding().empty());
    const std::string log = daemonLog();
    EXPECT_THAT(log, HasSubstr("Unknown ASYNC received - no message made!"));
    if (c.line) {
      EXPECT_THAT(log, HasSubstr(c.line));
    }
  }
  // An unknown port logs both mapping lines.
  EXPECT_THAT(daemonLog(), HasSubstr("XferLib::MapVport vport has no map"));
}

TEST_F(AsyncRouting, CspAlertsByNumber) {
  struct Case {
    std::uint8_t alert;
    std::uint8_t type;
    std::vector<int> queues;
  };
  // The alerts with two queues are the ones of which the route task gets a copy next to the init
  // task's message. Alert 4 goes to the route task alone.
  const Case cases[] = {
      {1, AC_SMACONFIGURED, {INIT_MSGQ}},       {2, AC_SMAORVERROR, {RECOV_MSGQ}},
      {3, AC_SMACSPERROR, {RECOV_MSGQ}},        {4, AC_SMAINITIALIZED, {ROUTE_MSGQ}},
      {5, AC_DOWNLOADBEGIN, {INIT_MSGQ}},       {6, AC_DOWNLOADEND, {INIT_MSGQ, ROUTE_MSGQ}},
      {7, AC_IPLREADY, {INIT_MSGQ, ROUTE_MSGQ}}, {8, AC_PREDOWNLOAD, {INIT_MSGQ, ROUTE_MSGQ}},
      {0x10, AC_CECRECOVERED, {RECOV_MSGQ}},    {0x11, AC_SMACHECKSTOP, {RECOV_MSGQ}},
      {0x12, AC_CECCHECKSTOP, {RECOV_MSGQ}},    {0x13, AC_CECMPFATAL, {RECOV_MSGQ}},
      {0x40, AC_SERVICEPACKETATTN, {DIAGS_MSGQ}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.alert));
    async(0x70, kCspUp, cspAlert(c.alert));
    // Compares the complete list of queues in ascending id, so a missing copy and a surplus one
    // both fail.
    EXPECT_EQ(queuesHolding(), c.queues);
    for (int q : c.queues) {
      auto got = drain(q);
      // Where an alert has two queues, each must hold one full message with type and location set,
      // not a partly filled copy.
      ASSERT_EQ(got.size(), 1u);
      auto* m = dynamic_cast<CSP_ASYNC_MSG*>(got[0].get());
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(+m->hw.msgtype, c.type);
      const loc_id_t loc = m->hw.loc;
      EXPECT_EQ(loc.frame(), 3u);
      EXPECT_EQ(loc.uid(), 0x20u);
      EXPECT_EQ(m->attn.alert, c.alert);
    }
  }
  EXPECT_THAT(daemonLog(), HasSubstr("AC_IPLREADYAsync sent to INIT_MSGQ."));
  EXPECT_THAT(daemonLog(), HasSubstr("Xferlib::CopyNeeded for ROUTE_MSGQ"));
  EXPECT_THAT(daemonLog(), HasSubstr("AC_SERVICEPACKETATTNAsync sent to DIAGS_MSGQ."));
}

// The four routing tests by type, over every code of the table: the
// initialized alert answers both the route task's test and the init
// task's, and routing sends it to the route task (the earlier test).
TEST(AsyncRoutingTests, EachTestHoldsForTheTypesItNames) {
  // Both ends of a range belong to it. The ranges rely on the numeric order of the message types,
  // so a type inserted in between would be covered by them without notice.
  auto in = [](unsigned t, std::initializer_list<std::pair<unsigned, unsigned>> ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [t](auto r) { return t >= r.first && t <= r.second; });
  };
  // Goes through the gaps in the table as well, where the four tests must all say no.
  for (unsigned t = 0; t < MAX_MSG_TYPES; ++t) {
    SCOPED_TRACE(msgTypeName(t));
    HW_MSG m;
    m.hw.msgtype = static_cast<std::uint8_t>(t);
    EXPECT_EQ(XferLib::IsForDiags(&m), t == AC_SERVICEPACKETATTN);
    EXPECT_EQ(XferLib::IsForRecov(&m),
              in(t, {{AD_SWITCHCHIPATTENTION, AD_SWITCHCHIPATTENTION}, {AC_SMAORVERROR, AC_CECMPFATAL}}));
    // Download end, IPL ready and pre-download reach the route queue too, but not through this
    // test: they pass the init test and are copied in a separate step.
    EXPECT_EQ(XferLib::IsForRoute(&m), t == AC_SMAINITIALIZED);
    // The initialized alert lies inside the last range as well, so the route test has to be asked
    // before this one for the alert to reach the route task.
    EXPECT_EQ(XferLib::IsForInit(&m),
              in(t, {{AD_RISERUNPLUG, AD_MASTERDCAACTIVATED}, {AC_SMACONFIGURED, AC_SMACONFIGURED},
                     {AC_SMAINITIALIZED, AC_PREDOWNLOAD}}));
  }
}

TEST_F(AsyncRouting, RouteCopyIsASeparateMessage) {
  Bytes b = cspAlert(6);
  // An unusual value in the first byte of the id makes the byte order visible: ab 00 00 00 reads
  // as 0xab on a little-endian host and as 0xab000000 once decoded.
  b[16] = 0xab;  // adapter id, high byte
  async(0x70, kCspUp, b);
  auto init = drain(INIT_MSGQ);
  auto route = drain(ROUTE_MSGQ);
  ASSERT_EQ(init.size(), 1u);
  ASSERT_EQ(route.size(), 1u);
  ASSERT_NE(init[0].get(), route[0].get());
  auto* copy = dynamic_cast<CspDownloadEnd_MSG*>(route[0].get());
  ASSERT_NE(copy, nullptr);
  // Decoding changes a message in place, and the task that takes it also deletes it. If the two
  // queues shared an object or its data, the copy would show decoded bytes or freed memory below.
  init[0]->Decode();  // the first is decoded and deleted; the copy is untouched
  init.clear();
  const std::uint32_t raw = copy->attn.smaid;
  EXPECT_EQ(raw & 0xff, 0xabu) << "still in wire order, not decoded";
  copy->Decode();
  const std::uint32_t decoded = copy->attn.smaid;
  EXPECT_EQ(decoded, 0xab000000u);
  EXPECT_EQ(+copy->hw.length, 44);
}

TEST_F(AsyncRouting, CspAlertFromADownPortGoesToCommCopyIncluded) {
  async(0x70, kCspDown, cspAlert(7));
  // Only the init task's share is redirected to the communication task; the route task's copy
  // still goes to its own queue. The copy is left there for TearDown to drain.
  EXPECT_EQ(queuesHolding(), (std::vector<int>{ROUTE_MSGQ, COMM_MSGQ}));
  auto comm = drain(COMM_MSGQ);
  ASSERT_EQ(comm.size(), 1u);
  EXPECT_EQ(+comm[0]->hw.msgtype, AC_IPLREADY);
  EXPECT_THAT(daemonLog(), HasSubstr("XferLib::MapVport CSP vport is not up, route Async to COMM_TASK"));
}

TEST_F(AsyncRouting, PortAndRegistrationEventsGoToComm) {
  struct Case {
    std::uint8_t minor;
    std::uint8_t type;
  };
  // Two minor codes, 0x76 and 0x20, lead to the same registration type.
  const Case cases[] = {{0x72, HS_BPAUP}, {0x73, HS_BPADOWN}, {0x74, HS_CSPUP},
                        {0x75, HS_CSPDOWN}, {0x76, HS_REGISTRATION}, {0x20, HS_REGISTRATION}};
  const Bytes reg = {10, 0, 0, 1, 5, 0, 0, 0, 6, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.minor));
    // The unknown port made a CSP alert fail in an earlier test; here it doesn't matter, because
    // these events aren't looked up in the port table. A port-up event has to get through before
    // its port can be known.
    async(c.minor, kUnknown, reg);  // whatever the port's state
    auto comm = drain(COMM_MSGQ);
    ASSERT_EQ(comm.size(), 1u);
    EXPECT_TRUE(queuesHolding().empty());
    auto* m = dynamic_cast<HW_MSG*>(comm[0].get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(+m->hw.msgtype, c.type);
    // The frame was sent with id 0; the receiver fills in the queue.
    EXPECT_EQ(+m->hw.id, COMM_MSGQ);
    EXPECT_EQ(+m->hw.length, reg.size());
    // The payload is stored as it arrived, without any conversion of its numbers.
    EXPECT_EQ(Bytes(m->hs.payload, m->hs.payload + reg.size()), reg);
  }
}

TEST_F(AsyncRouting, AsyncLongerThanItsRecordIsClipped) {
  // 60 bytes for a record of 44: the surplus is dropped, the length is corrected to 44, and the
  // message is still delivered with return code 0. Too long is tolerated where too short is
  // refused.
  async(0x70, kCspUp, cspAlert(1, 60));
  auto init = drain(INIT_MSGQ);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(+init[0]->hw.length, 44);
  EXPECT_EQ(init[0]->returncode, 0);
  EXPECT_THAT(daemonLog(), HasSubstr("exceeds its 44-byte record; clipped"));
}

TEST_F(AsyncRouting, BroadcastsOfOtherConsolesReplies) {
  // In a broadcast the location comes from the sender's header, unlike an async, which gets it
  // from its port.
  const loc_id_t board = loc_id_t::make(0x1a, 5);
  // A good BPA reply for the other console's recovery task.
  receive(0x80, 0x54, kBpaUp, {0, 1, 0x00, 0x1a}, kOther, BPA_GETFRAME, RECOV_MSGQ, board);
  auto recov = drain(RECOV_MSGQ);
  ASSERT_EQ(recov.size(), 1u);
  auto* frame = dynamic_cast<GetFrame_MSG*>(recov[0].get());
  ASSERT_NE(frame, nullptr);
  // The state marks a message that no task of this console asked for, so nobody here waits for a
  // reply to it.
  EXPECT_EQ(frame->msgstate, MSG_INTERNAL);
  EXPECT_EQ(+frame->hw.seqnum, 0x77u);
  frame->Decode();
  // The leading 0 is a good status; the last two bytes, 00 1a, are the frame number.
  EXPECT_EQ(frame->returncode, 0);
  EXPECT_EQ(frame->frame, 0x1a);
  // The reply isn't matched against this console's own outstanding requests.
  EXPECT_TRUE(link.activeQueue().MsgReady() == false);

  // A DCA reply is stored behind the 0x71 byte, as an own reply would be.
  const Bytes dca = {0, 5, 0, 0, 2, 0x72, 0, 0x01, 3, 1, 0, 0, 0, 0, 0x00, 0x30, 0x12, 0x34, 0x56, 0x78};
  receive(0x80, 0x54, kBpaUp, dca, kOther, DCA_SWJTAGREAD, INIT_MSGQ, board);
  auto init = drain(INIT_MSGQ);
  ASSERT_EQ(init.size(), 1u);
  auto* read = dynamic_cast<SwJtagRead_MSG*>(init[0].get());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->dca.cmd, 0x71);
  // The length stays at the 20 bytes received; the 0x71 byte put in front isn't counted.
  EXPECT_EQ(+read->hw.length, dca.size());
  read->Decode();
  EXPECT_EQ(read->returncode, 0);
  // The last six bytes hold one register: address 00 30, then the value 12 34 56 78, both with the
  // high byte first.
  EXPECT_EQ(read->regvals[0], (std::vector<tqx_register_t>{{0x30, 0x12345678}}));

  // A raw service-processor command of the other console's start-up: made,
  // for the communication task, which takes no broadcast.
  receive(0x40, 0x58, kBpaUp, {0x80, 0, 0, 0, 0, 1, 1, 2, 'c', 'e', 'c', '1', 0}, kOther, HS_RAW, COMM_MSGQ, board);
  auto raw = drain(COMM_MSGQ);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(+raw[0]->hw.msgtype, HS_RAW);
  // This searches the whole log file, so a test that provokes an "Unknown Broadcast" line belongs
  // after this one, as the next test does.
  EXPECT_THAT(daemonLog(), Not(HasSubstr("Unknown Broadcast")));

  // Registration reply to the other console: type 1 for the communication task.
  receive(0x20, 0x40, 0, {10, 0, 0, 2, 1, 0, 0, 0, 2, 0, 0, 0}, kOther, HS_REGISTRATION, 3);
  auto comm = drain(COMM_MSGQ);
  ASSERT_EQ(comm.size(), 1u);
  EXPECT_EQ(+comm[0]->hw.msgtype, HS_REGISTRATION);
  EXPECT_EQ(+comm[0]->hw.id, COMM_MSGQ);
  EXPECT_TRUE(queuesHolding().empty());
}

TEST_F(AsyncRouting, BroadcastsThatMakeNothing) {
  struct Case {
    const char* name;
    std::uint8_t major;
    std::uint8_t type;
    std::uint8_t id;
    Bytes payload;
    const char* line;
  };
  // The groups are a reply that reports an error, a queue that takes no broadcasts, and a type
  // that doesn't fit the major code. The first case differs from the good reply above mainly in
  // its status byte: 'X' instead of 0.
  const Case cases[] = {
      {"busy BPA reply", 0x80, BPA_GETFRAME, RECOV_MSGQ, {'X', 1, 0, 0},
       "NewBroadcast: Broadcast packet received with errrors - message deleted!"},
      {"DCA error", 0x80, DCA_RESET, INIT_MSGQ, {0, 5, 0, 0, 2, 0x54, 0, 0, 0, 0, 4, 0, 0, 0},
       "NewBroadcast: Broadcast packet received with errrors - message deleted!"},
      {"for OUTPUT_MSGQ", 0x80, BPA_GETFRAME, OUTPUT_MSGQ, {0, 1, 0, 0},
       "NewBroadcast: packet destined to OUTPUT or unknown MSGQ received - no message made!"},
      {"for queue 9", 0x40, 98, 9, Bytes(8, 0),
       "NewBroadcast: packet destined to OUTPUT or unknown MSGQ received - no message made!"},
      {"for INPUT_MSGQ", 0x80, BPA_GETBPASTATUS, INPUT_MSGQ, {0, 1, 0, 0},
       "NewBroadcast: packet destined to OUTPUT or unknown MSGQ received - no message made!"},
      {"query class", 0x10, HS_QUERYBPA, COMM_MSGQ, {}, "NewBroadcast: Unknown Broadcast received - no message made!"},
      {"type without a class", 0x80, 57, INIT_MSGQ, {0, 1}, nullptr},
      // Internal types and the hardware server's own never come as a
      // device reply.
      {"exit for the external task", 0x40, QV_ORVEXIT, EXT_MSGQ, Bytes(8, 0),
       "NewBroadcast: Unknown Broadcast received - no message made!"},
      {"exit for the communication task", 0x80, QV_ORVEXIT, COMM_MSGQ, Bytes(8, 0),
       "NewBroadcast: Unknown Broadcast received - no message made!"},
      {"registration list as a CSP reply", 0x40, HS_REGISTRATION, COMM_MSGQ, Bytes(12, 0),
       "NewBroadcast: Unknown Broadcast received - no message made!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As with asyncs, a refused broadcast gives no message and isn't a receive error.
    EXPECT_EQ(receive(c.major, 0x54, kBpaUp, c.payload, kOther, c.type, c.id), nullptr);
    EXPECT_TRUE(queuesHolding().empty());
    if (c.line) {
      EXPECT_THAT(daemonLog(), HasSubstr(c.line));
    }
  }
}

// The left side is taken by value, so the junk bytes of the table stay as they are and their size
// can be checked later.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The bytes of a frame as the hardware server sends it.
Bytes wireFrame(std::uint8_t major, std::uint8_t minor, std::uint32_t vport, const Bytes& payload) {
  HW_HDR h;
  h.major = major;
  h.minor = minor;
  h.length = static_cast<std::uint16_t>(payload.size());
  h.vport = vport;
  // The header is written straight into the front of the buffer, which must have its full size
  // before toWire runs.
  Bytes b(HW_HDR::kSize);
  h.toWire(b.data());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

TEST_F(AsyncRouting, BytesInFrontOfAStartMarkerAreSkipped) {
  struct Case {
    const char* name;
    Bytes junk;
  };
  // The marker is four 0xab bytes, so junk that ends in 0xab makes a longer run. For {0x11, 0xab}
  // the first four in a row start at offset 1, but the frame starts at offset 2; the reader has to
  // take the last four of the run. The run of six must likewise give 6 skipped bytes and not 0.
  const Case cases[] = {
      {"no marker byte", {0x01, 0x02, 0x03}},
      {"part of a marker", {0x00, 0xab, 0xab, 0xab, 0x00}},
      {"ending in a marker byte", {0x11, 0xab}},
      {"a run of marker bytes", {0xab, 0xab, 0xab, 0xab, 0xab, 0xab}},
      {"longer than a header", Bytes(70, 0x5a)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.junk + wireFrame(0xA0, 0x74, kCspUp, {1, 2, 3});  // CSP port up
    // Junk and frame go out in one write, so a single receive call has to skip the one and deliver
    // the other.
    ASSERT_EQ(::write(sv[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    MSG* m = nullptr;
    TimeVal wait(5, 0);
    ASSERT_EQ(input.ReceiveMsg(m, &wait), 0);
    auto comm = drain(COMM_MSGQ);
    ASSERT_EQ(comm.size(), 1u);
    EXPECT_EQ(comm[0]->hw.msgtype, HS_CSPUP);
    EXPECT_EQ(+comm[0]->hw.vport, kCspUp);
    // The logged count must be exactly the junk's size: a smaller or larger one would mean that
    // the header was read from the wrong place.
    EXPECT_THAT(daemonLog(), HasSubstr("XferLib::ReceiveMsg - " + std::to_string(c.junk.size()) +
                                       " bytes skipped to the next start marker"));
  }
  EXPECT_THAT(daemonLog(), HasSubstr("header without the start marker ABABABAB from the Hardware Server refused"));
}

TEST_F(AsyncRouting, AFrameInPiecesIsFinishedByWhicheverObjectReadsNext) {
  const Bytes bytes = wireFrame(0xA0, 0x74, kCspUp, Bytes(40, 7));
  MSG* m = nullptr;
  // The header and part of the payload: read, nothing made, no waiting.
  ASSERT_EQ(::write(sv[1], bytes.data(), 33), 33);
  // Without a wait time the call returns at once with 0 and no message, which to the caller looks
  // the same as having nothing to read.
  EXPECT_EQ(input.ReceiveMsg(m, nullptr), 0);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(input.ReceiveMsg(m, nullptr), 0);  // nothing more there
  EXPECT_TRUE(queuesHolding().empty());
  ASSERT_EQ(::write(sv[1], bytes.data() + 33, bytes.size() - 33), static_cast<ssize_t>(bytes.size() - 33));
  // A second object on the same transport completes the frame, so the bytes read so far must be
  // kept in the transport and not in the XferLib that read them.
  XferLib other(link);
  EXPECT_EQ(other.ReceiveMsg(m, nullptr), 0);
  ASSERT_NE(m, nullptr);
  auto comm = drain(COMM_MSGQ);
  ASSERT_EQ(comm.size(), 1u);
  // The 40 payload bytes arrive whole, with nothing lost or doubled where the two pieces meet.
  EXPECT_EQ(orvtest::payloadOf(*comm[0]), Bytes(40, 7));
}

TEST_F(AsyncRouting, DiagnosticsFilterTakesEveryAsync) {
  // Without the filter, alert 2 would go to the recovery task and the port event to the
  // communication task. While it is on, both go to the diagnostics queue, and they remain there
  // after it is stopped.
  input.DiagStartFilter();
  async(0x70, kCspUp, cspAlert(2));
  async(0x72, kUnknown, {});
  input.DiagStopFilter();
  EXPECT_EQ(drain(DIAGS_MSGQ).size(), 2u);
  EXPECT_TRUE(queuesHolding().empty());
}

}  // namespace
