// The external interface's frame as a test client speaks it: request
// headers built byte by byte from the wire layout (the 70-byte header of
// XFER_MSG, little-endian) and the fields a test reads back from a reply
// (the client socket itself: orvtest::connectLoopback, TestSupport.h).
//
// Header only and independent of the daemon's classes, so that the frames
// a test sends and expects are written from the layout, not from the code
// under test. Test thread only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace orvtest {

namespace extwire {

inline constexpr std::size_t kHeader = 70;
// Offsets in the header.
inline constexpr std::size_t kReturnCode = 36, kLength = 46, kVport = 48, kLoc = 58, kMsgType = 66, kId = 67,
                             kUser1 = 68, kUser2 = 69;

inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}
inline std::uint16_t get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// A request header: the start words as a client sets them, the type, the
// payload length and the addressing fields.
inline std::vector<std::uint8_t> request(std::uint8_t type, std::uint16_t length = 0, std::uint32_t loc = 0,
                                         std::uint8_t user1 = 0, std::uint8_t user2 = 0) {
  std::vector<std::uint8_t> h(kHeader, 0);
  put32(h, 0, 0x12345678);
  put32(h, 16, 0xffffffff);  // clientfd -1
  put16(h, 26, 3);           // busytry
  put32(h, 40, 0xABABABAB);
  put16(h, kLength, length);
  put32(h, kLoc, loc);
  h[kMsgType] = type;
  h[kUser1] = user1;
  h[kUser2] = user2;
  return h;
}

inline bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until `n` bytes are in, the peer closes or `wait` passes without
// data: what arrived.
inline std::vector<std::uint8_t> readUpTo(int fd, std::size_t n,
                                          std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) break;
    std::size_t want = std::min(sizeof buf, n - out.size());
    ssize_t got = ::recv(fd, buf, want, 0);
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

// True when the peer closed (or reset) the connection within `wait` with
// no data before it.
inline bool closedWithoutData(int fd, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
  std::uint8_t b;
  return ::recv(fd, &b, 1, 0) <= 0;
}

// The adapter microcode change (type 242) of the CECs `ids` ("F,C,...") to
// `level`, sent on a connection of its own to the daemon's external port:
// the answer's word, or 0xdead when no answer came within `wait`.
inline std::uint32_t changeUcode(int extPort, const std::string& ids, const std::string& level,
                                 std::chrono::milliseconds wait = std::chrono::seconds(20)) {
  constexpr std::uint8_t kChangeUcode = 242;
  const std::string payload = ids + "|" + level + "|";
  auto req = request(kChangeUcode, static_cast<std::uint16_t>(payload.size()));
  req.insert(req.end(), payload.begin(), payload.end());
  const int fd = connectLoopback(extPort);
  if (fd < 0) return 0xdead;
  sendAll(fd, req);
  auto got = readUpTo(fd, kHeader + 4, wait);
  ::close(fd);
  return got.size() == kHeader + 4 ? get32(got, kHeader) : 0xdead;
}

}  // namespace extwire

}  // namespace orvtest
