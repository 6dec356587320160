// The synchronous start-up exchange: XferLib::GetRequestLoop sends one
// request and reads frames on the same thread until the answer to that
// request arrives. A broadcast of another console's request of the same
// type, an async, or a reply carrying another sequence number must not end
// the wait. The peer is the other end of a socket pair.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BPA_MSG.h"
#include "HW_HDR.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "PktLib.h"
#include "TestSupport.h"
#include "TransportLink.h"
#include "XferLib.h"

namespace {

constexpr std::uint32_t kMe = 0x0a000001;
constexpr std::uint32_t kOther = 0x0a000002;
constexpr std::uint32_t kPort = 0x31;

bool readAll(int fd, std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, buf, n);
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

void writeFrame(int fd, HW_HDR h, const std::vector<std::uint8_t>& payload) {
  h.length = static_cast<std::uint16_t>(payload.size());
  std::uint8_t head[HW_HDR::kSize];
  h.toWire(head);
  ASSERT_EQ(::write(fd, head, sizeof head), static_cast<ssize_t>(sizeof head));
  if (!payload.empty()) {
    ASSERT_EQ(::write(fd, payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
  }
}

TEST(StartUpLoop, EndsOnlyOnTheAnswerWithItsOwnSequenceNumber) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Transport link(kMe);  // this test's transport, on its own socket
  link.socket().set_handle(sv[0]);
  ORV_Glob::setSNM(true);
  orvtest::addBpaPort(link, kPort, 3);

  std::atomic<bool> answerSent{false};
  std::thread peer([&] {
    std::uint8_t head[HW_HDR::kSize];
    if (!readAll(sv[1], head, sizeof head)) return;
    HW_HDR request;
    request.fromWire(head);
    std::vector<std::uint8_t> payload(request.length);
    if (!payload.empty() && !readAll(sv[1], payload.data(), payload.size())) return;

    // Good answers: the request's head, a zero status byte.
    std::vector<std::uint8_t> good = payload;
    if (good.empty()) good.resize(1);
    good[0] = 0;
    HW_HDR answer = request;
    answer.minor = static_cast<std::uint8_t>(request.minor + 1);
    HW_HDR broadcast = answer;  // another console's request of the same type
    broadcast.ip = kOther;
    HW_HDR stranger = answer;  // this console's address, another number
    stranger.seqnum = request.seqnum + 100;
    HW_HDR async = answer;  // a BPC status async from the same port
    async.major = 0xA0;
    async.minor = 0x71;
    writeFrame(sv[1], broadcast, good);
    writeFrame(sv[1], stranger, good);
    writeFrame(sv[1], async, {0x7b, 9, 0x11, 0x00, 0x03, 0xff, 0xff, 1, 2, 3, 4, 5, 0x10, 0x10, 0x20, 0x00});
    // The answer goes only once the loop has taken the three frames before it.
    orvtest::waitUntil([&] {
      int unread = 0;
      return ::ioctl(sv[0], FIONREAD, &unread) == 0 && unread == 0;
    });
    answerSent = true;
    writeFrame(sv[1], answer, good);
  });

  PktLib pkt(COMM_MSGQ, link);
  auto* m = new BPA_MSG;
  pkt.FillHeader(*m, BPA_GETBPASTATUS, 0x80, 0x54, loc_id_t::make(3, 1), 3, 0xff, 4);
  m->bpa.cmd = 0x20;
  pkt.AddRequest(m, false);
  pkt.QueueRequests(0);
  const int before = static_cast<int>(link.LastSeqNum());
  XferLib main(link);
  EXPECT_EQ(main.GetRequestLoop(), 0);
  EXPECT_TRUE(answerSent) << "the wait ended before the answer arrived";
  peer.join();

  // The answer is on the task's queue under the request's own number, with
  // the broadcast and the BPC status async beside it.
  std::vector<std::unique_ptr<MSG>> got;
  timeval zero{0, 0};
  MSG* msg = nullptr;
  while (MSGtbl::queue(COMM_MSGQ)->GetMsg(msg, &zero) == 0 && msg != nullptr) got.emplace_back(msg);
  bool own = false;
  for (const auto& g : got)
    own = own || (+g->hw.seqnum == static_cast<std::uint32_t>(before + 1) && +g->hw.ip == kMe);
  EXPECT_TRUE(own);
  EXPECT_EQ(got.size(), 3u) << "the answer, the broadcast and the async";

  ::close(sv[1]);
  link.socket().close();
}

}  // namespace
