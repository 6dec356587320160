// A stand-in for the daemon's external interface, at the level of its
// frames: a TCP server on a free loopback port that reads each request (the
// 70-byte header and the `hw.length` payload bytes it counts), records it
// and answers with the bytes the test gave for its request type. The
// frame's layout is written here from the interface's description, not
// taken from the client under test, so the two check each other:
//
//   ExtPeer peer;
//   peer.answer(0xe0, extwire::clientFrame(0xe0, 1) + extwire::device(loc, 0x10, 3, 0x40, 1));
//   ... run quorrin with QEL_EXT_PORT=peer.port() ...
//   auto r = peer.requests();          // r[0].type() == 0xe0
//
// One connection is served at a time, on the peer's own thread: after the
// reply the peer waits (a few seconds at most) for the client to close and
// notes whether it did. Requests of a type without answers are recorded and
// their connection closed at once; `hold` keeps it open without a reply;
// `trickle` sends the reply one byte at a time, a pause between bytes.
// The test's thread configures and reads the peer; an internal mutex guards
// what both threads touch. Destruction stops and joins the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExtWire.h"

namespace orvtest {

using Bytes = std::vector<std::uint8_t>;

// Concatenation, for building replies.
Bytes operator+(Bytes a, const Bytes& b);

namespace extwire {

// Little- and big-endian words.
Bytes le16(std::uint16_t v);
Bytes le32(std::uint32_t v);
Bytes be16(std::uint16_t v);
Bytes be32(std::uint32_t v);

// The location word: chip 4 bits, cage 8, frame 12, type 4, plane 1,
// network 3, from the least significant bit.
std::uint32_t loc(unsigned frame, unsigned cage, unsigned chip = 0, unsigned type = 0, unsigned plane = 0,
                  unsigned network = 0);

// The 70 bytes of the client tool's fresh frame (msgstart 0x12345678,
// msgopcode 1, clientfd -1, start word 0xABABABAB, all else 0) with the
// type, the length and the return code set: the header of a reply, or of
// the first request a client sends.
Bytes clientFrame(std::uint8_t msgtype, std::uint16_t length, std::int32_t returncode = 0);

// Header offsets besides ExtWire.h's.
inline constexpr std::size_t kSeqnum = 54, kIp = 62;

// Records that follow a reply header.
Bytes device(std::uint32_t loc, std::uint32_t pid, std::uint32_t status, std::uint32_t errbits, std::uint32_t plane);
Bytes link(std::uint32_t loc, std::uint32_t port, std::uint32_t neighbor, std::uint32_t neighborPort,
           std::uint8_t riser, std::uint32_t status, std::uint32_t errbits);
Bytes network(std::uint32_t network, std::uint32_t planes, std::uint32_t plane, std::uint32_t isbs,
              std::uint32_t nsbs, std::uint32_t endpoints);
Bytes console(std::uint32_t ip, std::uint32_t sec, std::uint32_t usec);
Bytes ucodeLevel(std::int32_t frame, std::int32_t cage, const std::string& timestamp);  // 8 bytes, zero-padded

}  // namespace extwire

class ExtPeer {
 public:
  struct Request {
    Bytes header;  // 70 bytes
    Bytes payload;
    bool clientClosed = false;  // the client closed the connection after the reply

    std::uint8_t type() const { return header[extwire::kMsgType]; }
    std::uint16_t length() const;
    std::uint32_t loc() const { return u32(extwire::kLoc); }
    std::uint32_t vport() const { return u32(extwire::kVport); }
    std::uint8_t id() const { return header[extwire::kId]; }
    std::uint8_t user1() const { return header[extwire::kUser1]; }
    std::uint8_t user2() const { return header[extwire::kUser2]; }
    std::uint32_t u32(std::size_t at) const;
  };
  // Builds the reply to a request; an empty one closes the connection
  // without a reply.
  using Responder = std::function<Bytes(const Request&)>;

  ExtPeer();  // listening when constructed
  ~ExtPeer();
  ExtPeer(const ExtPeer&) = delete;
  ExtPeer& operator=(const ExtPeer&) = delete;

  int port() const { return port_; }

  // Requests of `type` take these replies in turn; the last one repeats.
  void answer(std::uint8_t type, std::vector<Bytes> replies);
  void answer(std::uint8_t type, Bytes reply) { answer(type, std::vector<Bytes>{std::move(reply)}); }
  void respond(std::uint8_t type, Responder responder);
  // Requests of `type` get no reply; the connection stays open until the
  // client closes it.
  void hold(std::uint8_t type);
  // Replies to requests of `type` go out one byte every `gap`, until the
  // whole reply is out or the client closes.
  void trickle(std::uint8_t type, std::chrono::milliseconds gap);

  // What was received so far, in order. Waits until the connection being
  // served (if any) is done, at most a few seconds.
  std::vector<Request> requests();
  int connections();

 private:
  void serve();
  void serveOne(int fd);

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::uint8_t, std::vector<Responder>> responders_;
  std::map<std::uint8_t, std::size_t> used_;
  std::set<std::uint8_t> held_;
  std::map<std::uint8_t, std::chrono::milliseconds> trickled_;
  std::vector<Request> requests_;
  int connections_ = 0;
  bool busy_ = false;
  std::thread thread_;
};

}  // namespace orvtest
