/*
 * Builds frames byte by byte and serves them from a small TCP server with one thread of its own.
 * That thread accepts a connection, reads one request, records it, picks the reply by request
 * type, sends it and watches for the client's close. The test's thread sets up replies and reads
 * the records; mutex_ guards these shared tables, and the thread polls in short steps so that it
 * notices stop_. Replies have to be set before the client sends its request, because the choice is
 * made as soon as the request has been read.
 */
#include "ExtPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "TestSupport.h"

namespace orvtest {

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

namespace extwire {

Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
Bytes be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// Each argument is masked to its field's width, so a value too large loses its high bits instead
// of spilling into the next field. loc(1, 2, 3) is 3 | 2 << 4 | 1 << 12 = 0x1023.
std::uint32_t loc(unsigned frame, unsigned cage, unsigned chip, unsigned type, unsigned plane, unsigned network) {
  return (chip & 0xfu) | (cage & 0xffu) << 4 | (frame & 0xfffu) << 12 | (type & 0xfu) << 24 | (plane & 1u) << 28 |
         (network & 7u) << 29;
}

// `length` is taken as given and not checked against what is appended later; the caller keeps the
// two in agreement.
Bytes clientFrame(std::uint8_t msgtype, std::uint16_t length, std::int32_t returncode) {
  Bytes h(kHeader, 0);
  put32(h, 0, 0x12345678u);  // msgstart
  put16(h, 4, 1);            // msgopcode
  put32(h, 16, 0xffffffffu);  // clientfd -1
  put32(h, kReturnCode, static_cast<std::uint32_t>(returncode));
  put32(h, 40, 0xababababu);  // the header's start word
  put16(h, kLength, length);
  h[kMsgType] = msgtype;
  return h;
}

Bytes device(std::uint32_t loc, std::uint32_t pid, std::uint32_t status, std::uint32_t errbits, std::uint32_t plane) {
  return le32(loc) + le32(pid) + le32(status) + le32(errbits) + le32(plane);
}

Bytes link(std::uint32_t loc, std::uint32_t port, std::uint32_t neighbor, std::uint32_t neighborPort,
           std::uint8_t riser, std::uint32_t status, std::uint32_t errbits) {
  // The riser is one byte, followed by three zero bytes that keep the status on a four-byte
  // boundary; the record is 28 bytes long.
  return le32(loc) + le32(port) + le32(neighbor) + le32(neighborPort) + Bytes{riser, 0, 0, 0} + le32(status) +
         le32(errbits);
}

Bytes network(std::uint32_t network, std::uint32_t planes, std::uint32_t plane, std::uint32_t isbs,
              std::uint32_t nsbs, std::uint32_t endpoints) {
  return le32(network) + le32(planes) + le32(plane) + le32(isbs) + le32(nsbs) + le32(endpoints);
}

Bytes console(std::uint32_t ip, std::uint32_t sec, std::uint32_t usec) { return le32(ip) + le32(sec) + le32(usec); }

Bytes ucodeLevel(std::int32_t frame, std::int32_t cage, const std::string& timestamp) {
  Bytes stamp(8, 0);
  // A timestamp longer than 8 characters is cut, a shorter one leaves zeros behind it.
  for (std::size_t i = 0; i < timestamp.size() && i < stamp.size(); ++i) stamp[i] = static_cast<std::uint8_t>(timestamp[i]);
  return le32(static_cast<std::uint32_t>(frame)) + le32(static_cast<std::uint32_t>(cage)) + stamp;
}

}  // namespace extwire

std::uint16_t ExtPeer::Request::length() const {
  // Low byte first: the bytes 0x02 0x01 give 0x0102, which is 258.
  return static_cast<std::uint16_t>(header[extwire::kLength] | header[extwire::kLength + 1] << 8);
}

std::uint32_t ExtPeer::Request::u32(std::size_t at) const {
  // The bytes are widened to unsigned before the shift; as a plain int, a high byte of 0x80 or
  // more would be shifted into the sign bit.
  return static_cast<std::uint32_t>(header[at]) | static_cast<std::uint32_t>(header[at + 1]) << 8 |
         static_cast<std::uint32_t>(header[at + 2]) << 16 | static_cast<std::uint32_t>(header[at + 3]) << 24;
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads exactly n bytes within `limit`; false on a close, an error or the time.
bool readFully(int fd, std::uint8_t* p, std::size_t n, std::chrono::milliseconds limit) {
  // One deadline covers all n bytes, so a client that sends slowly cannot extend it. With n = 0
  // the loop is skipped and the result is true.
  const auto until = Clock::now() + limit;
  std::size_t got = 0;
  while (got < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t r = ::recv(fd, p + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool writeFully(int fd, const Bytes& b) {
  std::size_t put = 0;
  while (put < b.size()) {
    // MSG_NOSIGNAL makes a send to a closed connection return an error; otherwise SIGPIPE could
    // end the test program. send() may take fewer bytes than asked, hence the loop.
    ssize_t w = ::send(fd, b.data() + put, b.size() - put, MSG_NOSIGNAL);
    if (w <= 0) return false;
    put += static_cast<std::size_t>(w);
  }
  return true;
}

// True when the client closes its end within `limit` (bytes it still sends
// are read and dropped).
bool closedWithin(int fd, std::chrono::milliseconds limit, const std::atomic<bool>& stop) {
  const auto until = Clock::now() + limit;
  std::uint8_t sink[512];
  while (!stop && Clock::now() < until) {
    pollfd pfd{fd, POLLIN, 0};
    // Waiting in slices of 20 ms lets the loop notice `stop` soon after it is set.
    if (::poll(&pfd, 1, 20) <= 0) continue;
    ssize_t r = ::recv(fd, sink, sizeof sink, 0);
    if (r <= 0) return true;
  }
  return false;
}

}  // namespace

ExtPeer::ExtPeer() {
  // The kernel picks the port, out of the range freePort() deals from: a
  // port another test chose to find nobody on is never this peer's.
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  // The port in `a` is still 0, which asks the kernel for a free one; getsockname() then reads
  // back which it was.
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    ::close(listen_);
    throw std::runtime_error("ExtPeer: cannot listen on loopback");
  }
  port_ = ntohs(a.sin_port);
  // Started last, because serve() uses listen_ at once.
  thread_ = std::thread([this] { serve(); });
}

ExtPeer::~ExtPeer() {
  stop_ = true;
  // The thread must have ended before the socket closes, since serve() polls and accepts on it.
  thread_.join();
  ::close(listen_);
}

void ExtPeer::answer(std::uint8_t type, std::vector<Bytes> replies) {
  std::vector<Responder> list;
  for (auto& r : replies) list.push_back([r](const Request&) { return r; });
  std::lock_guard<std::mutex> hold(mutex_);
  responders_[type] = std::move(list);
  // New replies start from the first one again, even if requests of this type were served before.
  used_[type] = 0;
}

void ExtPeer::respond(std::uint8_t type, Responder responder) {
  std::lock_guard<std::mutex> hold(mutex_);
  responders_[type] = {std::move(responder)};
  used_[type] = 0;
}

void ExtPeer::hold(std::uint8_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.insert(type);
}

void ExtPeer::trickle(std::uint8_t type, std::chrono::milliseconds gap) {
  std::lock_guard<std::mutex> lock(mutex_);
  trickled_[type] = gap;
}

std::vector<ExtPeer::Request> ExtPeer::requests() {
  // Let the connection in hand, and any still waiting to be accepted, finish.
  waitUntil(
      [&] {
        // The backlog is looked at before busy_. serve() sets busy_ before it accepts, so a
        // connection that has just left the backlog is already covered by busy_ and cannot slip
        // between the two tests.
        pollfd pfd{listen_, POLLIN, 0};
        if (::poll(&pfd, 1, 0) > 0) return false;
        std::lock_guard<std::mutex> hold(mutex_);
        return !busy_;
      },
      std::chrono::seconds(10));
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

int ExtPeer::connections() {
  // Called for its wait alone. It has released the mutex by the time it returns, so the lock below
  // does not deadlock.
  requests();
  std::lock_guard<std::mutex> hold(mutex_);
  return connections_;
}

void ExtPeer::serve() {
  while (!stop_) {
    pollfd pfd{listen_, POLLIN, 0};
    if (::poll(&pfd, 1, 20) <= 0) continue;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      busy_ = true;
    }
    int fd = ::accept(listen_, nullptr, nullptr);
    if (fd >= 0) {
      serveOne(fd);
      ::close(fd);
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // The count and busy_ change under one lock, so whoever sees the peer idle also sees the
    // finished connection counted. A connection without a complete request counts as well.
    if (fd >= 0) ++connections_;
    busy_ = false;
  }
}

void ExtPeer::serveOne(int fd) {
  Request req;
  req.header.resize(extwire::kHeader);
  if (!readFully(fd, req.header.data(), req.header.size(), std::chrono::seconds(10))) return;
  req.payload.resize(req.length());
  if (!readFully(fd, req.payload.data(), req.payload.size(), std::chrono::seconds(10))) return;

  Responder responder;
  bool held = false;
  std::optional<std::chrono::milliseconds> gap;
  std::size_t index = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The position is kept for the note on the client's close at the end; entries are not removed,
    // so it stays valid.
    index = requests_.size();
    requests_.push_back(req);
    held = held_.count(req.type()) != 0;
    if (auto t = trickled_.find(req.type()); t != trickled_.end()) gap = t->second;
    auto it = responders_.find(req.type());
    if (it != responders_.end() && !it->second.empty()) {
      std::size_t& n = used_[req.type()];
      // The index stops at the last reply: with two replies, three requests get numbers 0, 1 and
      // 1.
      responder = it->second[std::min(n, it->second.size() - 1)];
      ++n;
    }
  }
  bool closed = false;
  if (held) {
    closed = closedWithin(fd, std::chrono::seconds(120), stop_);
  } else {
    // The responder is a copy and runs without the mutex, so the test's thread is not blocked
    // meanwhile.
    Bytes reply = responder ? responder(req) : Bytes{};
    if (reply.empty()) return;  // no answer: the connection is closed at once
    if (gap) {
      // The pause after each byte doubles as the watch for the client's close, which ends the
      // sending early.
      for (std::size_t i = 0; i < reply.size() && !closed && !stop_; ++i)
        closed = !writeFully(fd, Bytes{reply[i]}) || closedWithin(fd, *gap, stop_);
      if (!closed) closed = closedWithin(fd, std::chrono::seconds(5), stop_);
    } else if (writeFully(fd, reply)) {
      closed = closedWithin(fd, std::chrono::seconds(5), stop_);
    }
  }
  std::lock_guard<std::mutex> hold(mutex_);
  requests_[index].clientClosed = closed;
}

}  // namespace orvtest
