// Requests as they arrive on a connection: a header in pieces, a payload,
// requests back to back, kinds without a handler, a peer that closes in
// the middle of a header, a length beyond the request buffer; and the
// access rule: a peer on this console, a registered console (served the
// dumps and what client tools send to other consoles, refused anything
// else with code 5) and any other host (closed at once, without data).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ExtLoop.h"

namespace {

using orvtest::Bytes;
using orvtest::ExtLoop;
namespace wire = orvtest::extwire;

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Changes only the length field and adds no payload, so the header can announce more than has been
// sent.
Bytes withLength(Bytes request, std::uint16_t length) {
  wire::put16(request, wire::kLength, length);
  return request;
}

// Console list entries: this console (127.0.0.1) and 127.0.0.2.
void registerConsoles(bool second) {
  // An entry is three little-endian words, 12 bytes, with the address first.
  Bytes list;
  for (std::uint32_t v : {0x7f000001u, 10u, 20u, 0x7f000002u, 30u, 40u}) {
    // Twelve bytes are exactly the first entry, so the loop stops before the second console's
    // address.
    if (!second && list.size() == 12) break;
    for (int i = 0; i < 4; ++i) list.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  ORV_Glob::SetHsRegLst(list.data(), list.size());
}

TEST_F(ExtLoop, AHeaderArrivingInTwoPiecesIsPutTogetherAndServedOnce) {
  int c = connect();
  Bytes request = wire::request(EXT_LIST_ZOV);
  ASSERT_TRUE(wire::sendAll(c, Bytes(request.begin(), request.begin() + 30)));
  passes(5);
  EXPECT_EQ(last().state, HEADER);
  EXPECT_EQ(last().index, 30);
  ASSERT_TRUE(wire::sendAll(c, Bytes(request.begin() + 30, request.end())));
  // The console list is empty, so the reply is the request's own header with length 0, equal to
  // what was sent.
  EXPECT_EQ(receive(c, 70), request);
}

TEST_F(ExtLoop, APayloadIsReadBeforeTheRequestIsServed) {
  int c = connect();
  Bytes request = cat(wire::request(EXT_RPM_VERSION, 10), Bytes(10, 'p'));
  // These 75 bytes are the whole 70-byte header and half of the ten payload bytes, which must
  // leave the connection waiting in PAYLOAD.
  ASSERT_TRUE(wire::sendAll(c, Bytes(request.begin(), request.begin() + 75)));
  passes(5);
  EXPECT_EQ(last().state, PAYLOAD);
  ASSERT_TRUE(wire::sendAll(c, Bytes(request.begin() + 75, request.end())));
  Bytes got = receive(c, 100);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(wire::get16(got, wire::kLength), 30);
  EXPECT_EQ(got[70], 0) << "no SNM_RPM file: an empty text";
}

TEST_F(ExtLoop, RequestsBackToBackAreServedInOrder) {
  db.createDeviceAndLinkEntries(1, 1, 0);
  int c = connect();
  Bytes two = cat(wire::request(EXT_DEVICE_TABLE), wire::request(EXT_LIST_ZOV));
  // Eight switch chips at 20 bytes a record make 160 bytes, so the second reply's header starts at
  // 70 + 160 = 230.
  Bytes got = exchange(c, two, 70 + 8 * 20 + 70);
  ASSERT_EQ(got.size(), 70u + 160u + 70u);
  EXPECT_EQ(got[wire::kMsgType], EXT_DEVICE_TABLE);
  EXPECT_EQ(wire::get16(got, wire::kLength), 8);
  EXPECT_EQ(got[230 + wire::kMsgType], EXT_LIST_ZOV);
}

TEST_F(ExtLoop, AKindWithoutHandlerGetsNoReplyAndTheNextRequestIsServed) {
  int c = connect();
  for (int type : {int{EXT_HW_INFO}, 7, 250}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(wire::sendAll(c, wire::request(static_cast<std::uint8_t>(type))));
    // Silence cannot be waited for, so the loop gets a fixed number of passes in which a wrong
    // reply could appear.
    passes(30);
    Bytes got;
    take(c, got);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(exchange(c, wire::request(EXT_LIST_ZOV), 70).size(), 70u);
  }
}

TEST_F(ExtLoop, APeerClosingInTheMiddleOfAHeaderIsDroppedWithItsHalfRequest) {
  int c = connect();
  Bytes request = wire::request(EXT_LIST_ZOV);
  ASSERT_TRUE(wire::sendAll(c, Bytes(request.begin(), request.begin() + 10)));
  passes(3);
  ::close(c);
  // The descriptor is already closed and its number may be used again, so it must not stay in the
  // fixture's list.
  clients.clear();
  EXPECT_TRUE(pump([&] { return ext.connections().empty(); }));
}

TEST_F(ExtLoop, ALengthBeyondTheBufferIsRefusedAndItsPayloadPassedOver) {
  int c = connect();
  Bytes big = withLength(wire::request(EXT_LIST_ZOV), 5000);
  // The request after the payload is recognised only if exactly 5000 bytes are skipped; one more
  // or one less would put its header out of step.
  Bytes stream = cat(cat(big, Bytes(5000, 0xee)), wire::request(EXT_LIST_ZOV));
  // The payload comes in pieces.
  ASSERT_TRUE(wire::sendAll(c, Bytes(stream.begin(), stream.begin() + 3000)));
  // So far the server has seen the header and 2930 payload bytes, and must remember that 2070 are
  // still to be skipped.
  passes(5);
  ASSERT_TRUE(wire::sendAll(c, Bytes(stream.begin() + 3000, stream.end())));
  Bytes got = receive(c, 74 + 70);
  ASSERT_EQ(got.size(), 144u);
  Bytes refusal(got.begin(), got.begin() + 74);
  // A refusal is the header with length 4 and a four-byte code behind it, 74 bytes in all. The
  // code stands in the header's return code as well, and both places must agree.
  EXPECT_EQ(wire::get16(refusal, wire::kLength), 4);
  EXPECT_EQ(wire::get32(refusal, wire::kReturnCode), 10u);
  EXPECT_EQ(wire::get32(refusal, 70), 10u);
  EXPECT_EQ(got[74 + wire::kMsgType], EXT_LIST_ZOV);
  EXPECT_EQ(wire::get16(got, 74 + wire::kLength), 0);
}

TEST_F(ExtLoop, AHostThatIsNotRegisteredIsClosedWithoutData) {
  registerConsoles(false);
  int fd = orvtest::connectLoopback(port, "127.0.0.2");
  ASSERT_GE(fd, 0);
  clients.push_back(fd);
  passes(20);
  EXPECT_TRUE(ext.connections().empty());
  EXPECT_TRUE(wire::closedWithoutData(fd, std::chrono::seconds(2)));
}

TEST_F(ExtLoop, ARegisteredConsoleIsServedWhatToolsSendOtherConsolesAndRefusedTheRest) {
  registerConsoles(true);
  int c = connect("127.0.0.2");
  // If this peer counted as local, the refusals below would not be tested.
  ASSERT_FALSE(last().local);
  EXPECT_EQ(wire::get16(exchange(c, wire::request(EXT_LIST_ZOV), 94), wire::kLength), 24);
  EXPECT_EQ(exchange(c, wire::request(EXT_RPM_VERSION), 100).size(), 100u);
  // EXT_HW_INFO has no handler and gets silence on a local connection, but a remote console is
  // told code 5: the access rule answers first.
  for (int type : {int{EXT_POWER_ON}, int{EXT_ORV_EXIT}, int{EXT_HW_INFO}, int{QV_INTERNAL}, int{DCA_LEDLIST}}) {
    SCOPED_TRACE(type);
    Bytes got = exchange(c, wire::request(static_cast<std::uint8_t>(type)), 74);
    ASSERT_EQ(got.size(), 74u);
    EXPECT_EQ(got[wire::kMsgType], type);
    EXPECT_EQ(wire::get32(got, wire::kReturnCode), 5u);
    EXPECT_EQ(wire::get32(got, 70), 5u);
  }
  // These kinds are put to the rule's function directly, and no such request is sent.
  EXPECT_TRUE(OrvExt::servedToRemote(EXT_LINK_TEST) && OrvExt::servedToRemote(EXT_CANCEL_WRAP) &&
              OrvExt::servedToRemote(EXT_CHANGE_UCODE));
}

TEST_F(ExtLoop, APeerOnThisConsoleIsServedWithoutAnyRegisteredConsole) {
  int c = connect();
  EXPECT_TRUE(last().local);
  // Seventy bytes are a header without entries: the list names no console, not even this one, and
  // the peer is served all the same.
  EXPECT_EQ(exchange(c, wire::request(EXT_LIST_ZOV), 70).size(), 70u);
}

}  // namespace
