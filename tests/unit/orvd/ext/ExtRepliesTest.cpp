// Replies that reach the server on EXT_MSGQ, written to the client stamped
// in them: the reply table by message type (the message's own header with
// hw.length, then the return code and the type's fields), the collection of
// the five power-environment readings into one reply per client and frame,
// other consoles' copies and replies whose client has gone, and the exit
// message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BPA_MSG.h"
#include "DCA_MSG.h"
#include "Ext_Task.h"
#include "ExtLoop.h"
#include "NewMSG.h"
#include "ProcessTransport.h"
#include "QelEnv.h"

namespace {

using orvtest::Bytes;
using orvtest::ExtLoop;
namespace wire = orvtest::extwire;

// Low byte first, whatever the host's byte order: le32(2) is 02 00 00 00, the form in which a
// return code follows the header.
Bytes le32(std::uint32_t v) {
  Bytes b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The header takes 70 bytes. A reply no longer than that gives an empty tail, so a short reply
// fails the comparison instead of forming iterators past its end.
Bytes tailOf(const Bytes& reply) { return reply.size() > 70 ? Bytes(reply.begin() + 70, reply.end()) : Bytes{}; }

struct ReplyCase {
  const char* what;
  std::uint8_t type;
  std::function<void(MSG&)> fill;  // the reply as the hardware left it
  std::int32_t rc;                 // its return code once decoded
  Bytes tail;                      // what follows the header; empty: nothing is written
};

// The cast is to a reference, so a message of another class throws std::bad_cast and fails the
// case rather than being written through the wrong type.
DCA_MSG& dca(MSG& m) { return dynamic_cast<DCA_MSG&>(m); }

const std::string kTen = "0123456789";
const std::string kLong(200, 'L');

std::vector<ReplyCase> replyCases() {
  return {
      {"power off refused by a time-out", BPA_POWEROFFBOUNDRY, [](MSG& m) { m.returncode = 2; }, 2, le32(2)},
      {"power on", BPA_POWERONBOUNDRY, [](MSG&) {}, 0, le32(0)},
      {"an adapter wrap test's result", EXT_ADAPTER_TEST, [](MSG& m) { m.returncode = 7; }, 7, le32(7)},
      {"attention support, status3 set", DCA_ATTNSUPPORT, [](MSG& m) { dca(m).dca.status3 = 0x11; }, 0,
       cat({le32(0), {0x11, 0, 0, 0}})},
      {"attention list, an error in status0", DCA_ATTNLIST, [](MSG& m) { dca(m).dca.status0 = 5; }, 8,
       cat({le32(8), {0, 0, 0, 5}})},
      {"attention state", DCA_ATTNGETSTATE,
       [](MSG& m) {
         // The length counts two data bytes over the 14, which brings b[1] inside it. Only b[1] is
         // expected back, after the return code and four status bytes: 4 + 4 + 1 = 9 bytes.
         m.hw.length = 14 + 2;
         dca(m).dca.b[1] = 3;
       },
       0, cat({le32(0), {0, 0, 0, 0}, {3}})},
      {"identify list of ten characters", DCA_LEDLIST,
       [](MSG& m) {
         // Eleven is the ten characters and their terminating zero. The reply's list field is 116
         // bytes wide, so 106 zeros follow the characters.
         m.hw.length = 14 + 11;
         std::memcpy(dca(m).dca.b, kTen.c_str(), 11);
       },
       0, cat({le32(0), {0, 0, 0, 0}, Bytes(kTen.begin(), kTen.end()), Bytes(106, 0)})},
      {"identify list of 200 characters", DCA_LEDLIST,
       [](MSG& m) {
         m.returncode = 2;  // not decoded again
         // This text goes into the message's string member, not the data bytes. It is longer than
         // the 116-byte field, so the reply holds its first 116 characters and no zero byte.
         dynamic_cast<LedList_MSG&>(m).locations = kLong;
       },
       2, cat({le32(2), {0, 0, 0, 0}, Bytes(116, 'L')})},
      {"a single power reading", BPA_READVOLTAGEVOLTS, [](MSG& m) { m.hw.user1 = 2; }, 0, {}},
      {"a type without a reply", CSP_GETPOLLFREQ, [](MSG&) {}, 0, {}},
  };
}

// All the cases share one connection, so bytes left over from one case would spoil the next one's
// exact size check.
TEST_F(ExtLoop, EachRepliedTypeIsWrittenWithItsLengthReturnCodeAndFields) {
  int c = connect();
  for (const ReplyCase& rc : replyCases()) {
    SCOPED_TRACE(rc.what);
    MSG* m = NewMSG(rc.type);
    ASSERT_NE(m, nullptr);
    m->hw.loc = loc_id_t::make(3, 2);
    // The case's changes must be made before the post, which hands the message to the queue.
    rc.fill(*m);
    post(m, &last());
    settle();
    Bytes got;
    take(c, got);
    // Not even a header may arrive here. With no byte count to wait for, the test relies on
    // settle() having run the passes in which a reply would have been written.
    if (rc.tail.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // This one stops the test on failure because the checks below read at fixed offsets. The
    // length field counts only what follows the header: 124 for an identify list, in a reply of
    // 194 bytes.
    ASSERT_EQ(got.size(), 70 + rc.tail.size());
    EXPECT_EQ(wire::get16(got, wire::kLength), rc.tail.size());
    EXPECT_EQ(wire::get32(got, wire::kReturnCode), static_cast<std::uint32_t>(rc.rc));
    EXPECT_EQ(got[wire::kMsgType], rc.type);
    EXPECT_EQ(wire::get32(got, wire::kLoc), loc_id_t::make(3, 2).word);
    EXPECT_EQ(tailOf(got), rc.tail);
  }
}

TEST_F(ExtLoop, ARequestBuiltForAClientComesBackToItWithItsCode) {
  int c = connect();
  // The stamp has to come before the request is built: nothing later in this test names the
  // client, so the reply finds its way back only by what the request took from here.
  ext.server().stamp(last());
  pkt.PowerOffBoundry(loc_id_t::make(12, 3));
  pkt.QueueRequests(0);
  auto sent = orvtest::drain(OUTPUT_MSGQ);
  ASSERT_EQ(sent.size(), 1u);
  // As the transport returns a request whose deadline passed.
  sent[0]->returncode = 2;
  // release() gives up the test's ownership as the queue takes the message; otherwise it would be
  // freed here as well.
  ASSERT_EQ(MSGtbl::PutMsg(EXT_MSGQ, sent[0].release()), 0);
  Bytes got = receive(c, 74);
  ASSERT_EQ(got.size(), 74u);
  EXPECT_EQ(got[wire::kMsgType], BPA_POWEROFFBOUNDRY);
  EXPECT_EQ(wire::get16(got, wire::kLength), 4);
  EXPECT_EQ(wire::get32(got, wire::kReturnCode), 2u);
  EXPECT_EQ(tailOf(got), le32(2));
}

// One power-environment reading of frame `frame` for client `c`: data
// `fill` in every data byte.
MSG* reading(std::uint8_t type, std::uint8_t tag, unsigned frame, std::uint8_t fill, std::int32_t rc = 0) {
  auto* m = dynamic_cast<BPA_MSG*>(NewMSG(type));
  m->hw.user1 = tag;
  m->hw.loc = loc_id_t::make(frame, 0xff);
  // Four readings of 4 bytes and an environmental one of 6 make the 22 data bytes of a collected
  // reply.
  const std::size_t n = type == BPA_GETENVIRONMENTAL ? 6 : 4;
  m->hw.length = static_cast<std::uint16_t>(2 + n);
  std::memset(m->bpa.b, fill, n);
  m->returncode = rc;
  return m;
}

struct Reading {
  // The tag tells apart the two readings that share a type. The fills all differ, so a reading put
  // in another's place shows in the reply.
  std::uint8_t type, tag, fill;
};
// Volts 2, current 2, volts 1, current 1, environmental: the order the
// handler sends them; each fills its own bytes.
const std::array<Reading, 5> kReadings = {{{BPA_READVOLTAGEVOLTS, 2, 0xa1},
                                           {BPA_READVOLTAGECURRENT, 2, 0xb2},
                                           {BPA_READVOLTAGEVOLTS, 1, 0xc3},
                                           {BPA_READVOLTAGECURRENT, 1, 0xd4},
                                           {BPA_GETENVIRONMENTAL, 0, 0xe5}}};

// The reply has its own fixed order, both currents before both voltages and number 2 before number
// 1, which is not the order in which the readings are sent.
Bytes block(std::uint8_t cur2, std::uint8_t cur1, std::uint8_t volt2, std::uint8_t volt1, std::uint8_t env) {
  return cat({Bytes(4, cur2), Bytes(4, cur1), Bytes(4, volt2), Bytes(4, volt1), Bytes(6, env)});
}
const Bytes kBlock = block(0xb2, 0xd4, 0xa1, 0xc3, 0xe5);

// The parameter lists indices into kReadings in order of arrival.
class PowerEnvOrder : public ExtLoop, public ::testing::WithParamInterface<std::array<int, 5>> {};

TEST_P(PowerEnvOrder, FiveReadingsInAnyOrderMakeOneReplyWithTheLastOnesHeader) {
  int c = connect();
  for (int i : GetParam()) post(reading(kReadings[i].type, kReadings[i].tag, 7, kReadings[i].fill), &last());
  settle();
  Bytes got;
  take(c, got);
  ASSERT_EQ(got.size(), 92u);
  EXPECT_EQ(wire::get16(got, wire::kLength), 22);
  EXPECT_EQ(wire::get32(got, wire::kReturnCode), 0u);
  // For the order 2, 4, 0, 3, 1 the last reading is index 1, so the reply carries the type
  // BPA_READVOLTAGECURRENT.
  EXPECT_EQ(got[wire::kMsgType], kReadings[GetParam().back()].type);
  EXPECT_EQ(tailOf(got), kBlock);
  EXPECT_EQ(ext.openCollections(), 0u);
}

// The three orders end on an environmental, a voltage and a current reading, so each type supplies
// the header once.
INSTANTIATE_TEST_SUITE_P(Orders, PowerEnvOrder,
                         ::testing::Values(std::array<int, 5>{0, 1, 2, 3, 4}, std::array<int, 5>{4, 3, 2, 1, 0},
                                           std::array<int, 5>{2, 4, 0, 3, 1}));

TEST_F(ExtLoop, AFailedReadingIsSentAsZerosWithItsCode) {
  int c = connect();
  for (std::size_t i = 0; i < kReadings.size(); ++i)
    post(reading(kReadings[i].type, kReadings[i].tag, 7, kReadings[i].fill, i == 1 ? 2 : 0), &last());
  settle();
  Bytes got;
  take(c, got);
  ASSERT_EQ(got.size(), 92u);
  // The failure was the second reading of five, so its code must outlast the three good ones after
  // it. Its bytes were filled with 0xb2 but go out as zeros.
  EXPECT_EQ(wire::get32(got, wire::kReturnCode), 2u);
  EXPECT_EQ(tailOf(got), block(0, 0xd4, 0xa1, 0xc3, 0xe5));
}

TEST_F(ExtLoop, TwoClientsReadingsInterleavedMakeOneReplyEach) {
  int a = connect();
  // This pointer is used after the second client connects, so the first record must stay at its
  // address when another is added.
  const ConnectionRecord* ra = &last();
  int b = connect();
  const ConnectionRecord* rb = &last();
  for (const Reading& r : kReadings) {
    post(reading(r.type, r.tag, 7, r.fill), ra);
    // Both clients read frame 7, so only the connection separates the collections. Inverting the
    // fill (0xb2 becomes 0x4d) makes every byte differ from the other client's.
    post(reading(r.type, r.tag, 7, static_cast<std::uint8_t>(r.fill ^ 0xff)), rb);
  }
  settle();
  Bytes gotA, gotB;
  take(a, gotA);
  take(b, gotB);
  ASSERT_EQ(gotA.size(), 92u);
  ASSERT_EQ(gotB.size(), 92u);
  EXPECT_EQ(tailOf(gotA), kBlock);
  EXPECT_EQ(tailOf(gotB), block(0xb2 ^ 0xff, 0xd4 ^ 0xff, 0xa1 ^ 0xff, 0xc3 ^ 0xff, 0xe5 ^ 0xff));
}

TEST_F(ExtLoop, OtherConsolesCopiesAreWrittenNowhereAndCollectNothing) {
  int c = connect();
  for (const Reading& r : kReadings) post(reading(r.type, r.tag, 7, r.fill), nullptr);
  post(NewMSG(BPA_POWEROFFBOUNDRY), nullptr);
  // This console's own readings of the same frame are not completed by them.
  for (std::size_t i = 0; i < 4; ++i) post(reading(kReadings[i].type, kReadings[i].tag, 7, kReadings[i].fill), &last());
  settle();
  Bytes got;
  take(c, got);
  EXPECT_TRUE(got.empty());
  // The one open collection is this client's four readings. A copy counted towards it would have
  // completed it, and copies collected on their own would raise the number.
  EXPECT_EQ(ext.openCollections(), 1u);
}

TEST_F(ExtLoop, AReplyForAClosedConnectionNeverReachesTheOneThatGotItsDescriptor) {
  int first = connect();
  const int oldFd = last().fd;
  // Descriptor and serial are copied now because the record disappears when the server notices the
  // close.
  const std::uint32_t oldSerial = last().serial;
  for (std::size_t i = 0; i < 4; ++i) post(reading(kReadings[i].type, kReadings[i].tag, 7, 0x11), &last());
  settle();
  ::close(first);
  // TearDown closes whatever is still listed, and by then this number may belong to the second
  // client.
  clients.erase(std::find(clients.begin(), clients.end(), first));
  ASSERT_TRUE(pump([&] { return ext.connections().empty(); }));
  // Four readings were waiting for their fifth; they go with their connection.
  EXPECT_EQ(ext.openCollections(), 0u);

  // New sockets take the lowest free descriptors. With both ends of the first connection closed,
  // the server's new end is expected to get the old number, and the next check confirms it.
  int second = connect();
  ASSERT_EQ(last().fd, oldFd) << "the new connection did not get the old descriptor";
  ConnectionRecord stale(oldFd, oldSerial, true);
  post(NewMSG(BPA_POWERONBOUNDRY), &stale);
  // This is the fifth reading the closed connection lacked. It must neither complete the old
  // collection nor start a new one.
  post(reading(kReadings[4].type, kReadings[4].tag, 7, 0x11), &stale);
  settle();
  Bytes got;
  take(second, got);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(ext.openCollections(), 0u);

  // The same message type with the live serial does arrive, so the silence above came from the
  // stale serial and not from a dead connection.
  post(NewMSG(BPA_POWERONBOUNDRY), &last());
  EXPECT_EQ(receive(second, 74).size(), 74u);
}

TEST_F(ExtLoop, TheExitMessageIsAnsweredToItsClientAndEndsTheLoop) {
  int c = connect();
  MSG* m = new MSG;
  m->hw.msgtype = QV_ORVEXIT;
  post(m, &last());
  bool ended = false;
  // A false return from pass() marks the end of the loop. The limit of 1000 makes a loop that
  // never ends fail instead of hanging the test.
  for (int i = 0; i < 1000 && !ended; ++i) ended = !ext.pass();
  EXPECT_TRUE(ended);
  Bytes got;
  // No pass runs after the one that ended the loop, so the answer must have been written by then.
  take(c, got);
  ASSERT_EQ(got.size(), 74u);
  EXPECT_EQ(got[wire::kMsgType], QV_ORVEXIT);
  EXPECT_EQ(tailOf(got), le32(0));
}

TEST(ExtTask, TheExitMessageWithoutAClientEndsTheThreadAndClosesTheListeningSocket) {
  const int port = orvtest::freePort();
  ::setenv("QEL_EXT_PORT", std::to_string(port).c_str(), 1);
  // Never destroyed: its thread is detached.
  static Ext_Task* task = new Ext_Task(*new SharedTables, orvtest::processTransport());
  ASSERT_EQ(task->open(nullptr), 0);
  int probe = -1;
  // The server runs on its own thread and may not be listening yet, so the connection is retried
  // until it succeeds.
  ASSERT_TRUE(orvtest::waitUntil([&] { return (probe = orvtest::connectLoopback(port)) >= 0; }));
  ::close(probe);
  MSG* m = new MSG;
  m->hw.msgtype = QV_ORVEXIT;
  m->hw.id = EXT_MSGQ;
  ASSERT_EQ(MSGtbl::PutMsg(EXT_MSGQ, m), 0);
  // The count covers the tasks of the whole process, so no other task may be running during this
  // test. Waiting for it first also keeps the refused connection below from racing the thread's
  // shutdown.
  ASSERT_TRUE(orvtest::waitUntil([] { return ORV_Task::RunningThreads() == 0; }));
  EXPECT_LT(orvtest::connectLoopback(port), 0);
  ::unsetenv("QEL_EXT_PORT");
}

}  // namespace
