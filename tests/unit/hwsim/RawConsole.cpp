/*
 * A blocking TCP client that writes whole frames and reads answers under a timeout. receive()
 * passes what it reads to parser_ and hands out one frame at a time; ask() and registerAs() are
 * built on it. receiveBytes() bypasses the parser, so bytes taken that way never show up in a
 * later receive(). closed_ records that reading ended, not that close() was called.
 */
#include "RawConsole.h"

#include "OrvEndian.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace hwsimtest {

using namespace hwsim;

RawConsole::RawConsole(const std::string& address, int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  // The address must be a dotted IPv4 number; inet_pton refuses a host name.
  if (fd_ < 0 || ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("cannot connect to hwsim");
}

RawConsole::~RawConsole() { close(); }

void RawConsole::close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 stored, a second close(), such as the destructor's, does nothing.
  fd_ = -1;
}

void RawConsole::sendBytes(const std::vector<std::uint8_t>& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a connection closed
    // by the peer an error return instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send to hwsim failed");
    sent += static_cast<std::size_t>(n);
  }
}

std::optional<HwFrame> RawConsole::receive(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The parser is asked before the socket, since one read can bring several frames, and those
    // that came before a close are still delivered.
    if (auto f = parser_.next()) return f;
    if (closed_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    std::uint8_t b[65536];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) {
      closed_ = true;
      continue;
    }
    parser_.feed(b, static_cast<std::size_t>(n));
  }
}

std::vector<std::uint8_t> RawConsole::receiveBytes(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (closed_ || ::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
  std::vector<std::uint8_t> b(65536);
  ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
  if (n <= 0) {
    closed_ = true;
    return {};
  }
  b.resize(static_cast<std::size_t>(n));
  return b;
}

std::optional<HwFrame> RawConsole::ask(const HwFrame& req) {
  send(req);
  // Asyncs are dropped, and each pass starts a fresh timeout. The correlator is not compared, so
  // an answer still due to an earlier send() would be returned here.
  for (;;) {
    auto f = receive();
    if (!f || f->hdr.major != kMajorAsync) return f;
  }
}

std::optional<HwFrame> RawConsole::registerAs(std::uint32_t ip, std::uint32_t sec, std::uint32_t usec) {
  std::vector<std::uint8_t> p;
  orv::appendLe32(p, ip);
  orv::appendLe32(p, sec);
  orv::appendLe32(p, usec);
  orv::appendLe32(p, 0x77);
  HwFrame r = request(kMajorRegister, kMinorRegister, kTypeRegistration, 1, 0, p);
  // Replaces the loopback address that request() puts in the header, so header and payload name
  // the same console.
  r.hdr.ip = ip;
  return ask(r);
}

HwFrame request(std::uint8_t major, std::uint8_t minor, std::uint8_t msgtype, std::uint32_t seqnum,
                std::uint32_t vport, std::vector<std::uint8_t> payload) {
  HwFrame f;
  f.hdr.major = major;
  f.hdr.minor = minor;
  f.hdr.msgtype = msgtype;
  f.hdr.seqnum = seqnum;
  f.hdr.vport = vport;
  f.hdr.ip = 0x7f000001;
  f.hdr.id = 8;
  f.payload = std::move(payload);
  f.hdr.length = static_cast<std::uint16_t>(f.payload.size());
  return f;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> regList(const HwFrame& f) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  // Entries are 12 bytes and the last 4 are not returned. An incomplete tail is ignored: 30 bytes
  // give two pairs.
  for (std::size_t i = 0; i + 12 <= f.payload.size(); i += 12)
    out.push_back({orv::getLe32(&f.payload[i]), orv::getLe32(&f.payload[i + 4])});
  return out;
}

}  // namespace hwsimtest
