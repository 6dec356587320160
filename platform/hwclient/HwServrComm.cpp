/*
 * Exchanges binary frames with the hardware server over one TCP socket, one request at a time. The
 * public queries hand class, minor code and data to transact, which builds the frame, sends it
 * through sendAll and reads frames through readExact until one carries the request's sequence
 * number. The answer's body then becomes payload_, and the query turns its class and codes into rc
 * and a pointer into that buffer. Once the connection is lost the socket is closed and every later
 * exchange fails; reconnecting takes a new object.
 */
#include "HwServrComm.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "QelEnv.h"
#include "TimeScale.h"

namespace {

constexpr std::uint32_t kFrameStart = 0xABABABABu;
constexpr std::size_t kHeaderSize = 30;
constexpr std::size_t kMaxPayload = 4096;
constexpr std::uint8_t kMajorQuery = 0x10;
constexpr std::uint8_t kMajorBpa = 0x80;
constexpr std::uint8_t kMajorError = 0xB0;
constexpr std::uint8_t kMinorQueryBpas = 0x1A;
constexpr std::uint8_t kMinorBpaCommand = 0x54;
constexpr std::uint8_t kTypeQueryBpa = 2;

void putLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void putLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t getLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t getLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The server's error code an error answer carries, as a return code.
int serverError(const std::vector<unsigned char>& payload) {
  // The mask keeps the result between 0x100 and 0x1ff, below kHwTimeout: a code of 5 gives 0x105.
  // A payload too short for a code gives plain 0x100.
  return kHwServerError + (payload.size() >= 4 ? static_cast<int>(getLe32(payload.data()) & 0xff) : 0);
}

int connectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

}  // namespace

HwServrComm::HwServrComm() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) throw kHwConnectFailed;
  fd_ = connectTo(qel::hwServerHost(name), qel::hwServerPort());
  if (fd_ < 0) throw kHwConnectFailed;
}

HwServrComm::~HwServrComm() {
  if (fd_ >= 0) ::close(fd_);
}

bool HwServrComm::sendAll(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a closed peer an error return here instead of a SIGPIPE that would by
    // default end the process.
    ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int HwServrComm::readExact(std::uint8_t* p, std::size_t n, std::chrono::steady_clock::time_point deadline) {
  while (n > 0) {
    // Worked out anew on every pass, so interrupted polls and partial reads do not stretch the
    // wait. Less than a full millisecond left counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kHwTimeout;
    pollfd pfd{fd_, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return kHwConnectionLost;
    if (r == 0) return kHwTimeout;
    ssize_t got = ::recv(fd_, p, n, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return kHwConnectionLost;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return 0;
}

int HwServrComm::transact(std::uint8_t major, std::uint8_t minor, std::uint8_t msgtype, std::uint32_t vport,
                          std::uint8_t cage, const unsigned char* data, std::size_t length, bool wait,
                          Reply& reply) {
  payload_.clear();
  if (fd_ < 0) return kHwConnectionLost;
  if (length > kMaxPayload) return kHwServerError;
  const std::uint32_t seq = ++seq_;
  std::vector<std::uint8_t> frame(kHeaderSize + length, 0);
  putLe32(&frame[0], kFrameStart);
  frame[4] = major;
  frame[5] = minor;
  putLe16(&frame[6], static_cast<std::uint16_t>(length));
  putLe32(&frame[8], vport);
  frame[12] = cage;
  putLe32(&frame[14], seq);  // location, address, type and queue stay 0
  frame[26] = msgtype;
  if (length > 0) std::memcpy(&frame[kHeaderSize], data, length);
  // Part of the frame may be out already, and the server would take the next frame for the rest of
  // it, so the socket cannot be used again.
  if (!sendAll(frame.data(), frame.size())) {
    ::close(fd_);
    fd_ = -1;
    return kHwConnectionLost;
  }
  if (!wait) return 0;
  // One deadline covers the header, the body and all skipped frames, so unrelated traffic cannot
  // prolong the call.
  const auto deadline = std::chrono::steady_clock::now() + tuvo::scaled(replyWait_);
  for (;;) {
    std::uint8_t hdr[kHeaderSize];
    int rc = readExact(hdr, kHeaderSize, deadline);
    if (rc == 0 && getLe32(hdr) != kFrameStart) rc = kHwConnectionLost;  // out of step
    std::size_t len = rc == 0 ? getLe16(&hdr[6]) : 0;
    // The body is read even when the frame turns out foreign, or the next header would start in
    // the middle of it.
    std::vector<unsigned char> body(len);
    if (rc == 0 && len > 0) rc = readExact(body.data(), len, deadline);
    if (rc != 0) {
      // A timeout keeps the socket open. An answer that arrives whole later has an old sequence
      // number, and the next waiting call skips it.
      if (rc == kHwConnectionLost) {
        ::close(fd_);
        fd_ = -1;
      }
      return rc;
    }
    // Asyncs and answers of other requests are not ours.
    if (getLe32(&hdr[14]) != seq || hdr[4] == 0xA0) continue;
    reply.major = hdr[4];
    reply.minor = hdr[5];
    payload_ = std::move(body);
    return 0;
  }
}

unsigned char* HwServrComm::retriveBpaList(int* rc) {
  Reply r;
  int code = transact(kMajorQuery, kMinorQueryBpas, kTypeQueryBpa, 0, 0, nullptr, 0, true, r);
  if (code == 0 && r.major == kMajorError) code = serverError(payload_);
  // An empty list also answers null; only rc tells it from a failure.
  if (rc) *rc = code;
  if (code != 0) return nullptr;
  return getPayload();
}

unsigned char* HwServrComm::retriveBpaPassThruCmd(int* rc, unsigned long bpa, unsigned char target, bool wait,
                                                  unsigned char* cmd, unsigned short count) {
  Reply r;
  int code = count == 0 || cmd == nullptr
                 ? kHwServerError
                 : transact(kMajorBpa, kMinorBpaCommand, 0, static_cast<std::uint32_t>(bpa),
                            target, cmd, count, wait, r);
  if (code == 0 && wait) {
    if (r.major == kMajorError) code = serverError(payload_);
    else if (payload_.size() < 2) code = kHwServerError;  // no BPC status byte
    else code = payload_[0];
  }
  if (rc) *rc = code;
  // A nonzero status from the BPC does not hide the data; an error answer does, as its payload is
  // the server's code. A payload of 53 07 12 34 gives rc 0x53 and a pointer to 12 34.
  if (!wait || payload_.size() <= 2 || (code != 0 && r.major == kMajorError)) return nullptr;
  return payload_.data() + 2;
}

unsigned char* HwServrComm::retriveHSQuery(int* rc, unsigned char code1, unsigned char code2, unsigned char code3,
                                           unsigned char* data, unsigned short length) {
  Reply r;
  int code = transact(kMajorQuery, code1, 0, 0, 0, data, data ? length : 0, true, r);
  if (code == 0) {
    // code3 is tested before code2, so it wins if both are the same. An answer that fits neither
    // gives plain kHwServerError.
    if (r.major == kMajorError || (r.major == kMajorQuery && r.minor == code3)) code = serverError(payload_);
    else if (r.major != kMajorQuery || r.minor != code2) code = kHwServerError;
  }
  if (rc) *rc = code;
  if (code != 0) {
    // Drops the error payload, so getPayload() finds nothing after a failure; the two BPA calls
    // leave theirs in place.
    payload_.clear();
    return nullptr;
  }
  return getPayload();
}
