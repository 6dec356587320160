// One accepted client connection of the external interface: its socket,
// the state of the request being read, the request buffer in which the
// handlers also build their replies, and the reply bytes that the socket
// has not taken yet.
//
// Owned by the server object's connection list (OrvExt), in accept order,
// and used by the external-interface thread alone; no lock. A record lives
// from the accept to the close of its socket.
//
// Stamp: every record gets a serial number of its own when it is accepted.
// A request built or passed on for the connection carries the socket in
// MSG::clientfd and the serial in MSG::user1 (PktLib::SetExtInfo), and its
// reply is written only to the record that has both: a late reply to a
// closed connection never reaches a newer one that was given the same
// descriptor number.
//
// Output: reply bytes are written at once as far as the socket takes them;
// the rest waits here, in order, and is written when the socket has room
// again (the poll watches for it). So a reply is never cut by a full socket
// and other clients are served meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "HW_HDR.h"

enum ConnectionState_t {
  START = 0,    // between requests
  HEADER = 1,   // reading the 70-byte header
  PAYLOAD = 2,  // reading the payload
  SKIP = 3,     // passing over the payload of a refused request
};

// Reply bytes waiting for the client.
class PendingOutput {
 public:
  using Clock = std::chrono::steady_clock;

  std::size_t size() const { return buf.size() - head; }
  bool empty() const { return size() == 0; }
  const std::uint8_t* data() const { return buf.data() + head; }
  // Room for n more bytes at the end: where they go (valid until the next
  // change). The wait starts when nothing was pending.
  std::uint8_t* extend(std::size_t n);
  void append(const void* bytes, std::size_t n);
  // The first n bytes were taken by the socket at `now`.
  void consume(std::size_t n, Clock::time_point now);
  void clear();
  // Since when the client has taken nothing of what is pending.
  Clock::time_point waitingSince() const { return since; }

 private:
  std::vector<std::uint8_t> buf;
  std::size_t head = 0;  // bytes of buf already written
  Clock::time_point since{};
};

struct ConnectionRecord {
  ConnectionRecord(int socket, std::uint32_t stamp, bool onThisConsole)
      : fd(socket), serial(stamp), local(onThisConsole) {}

  int fd;                   // the client socket (non-blocking)
  ConnectionState_t state = START;
  XFER_MSG x;               // the request as read; the handlers' replies are built in it
  std::uint8_t head[MSG_IMAGE_SIZE] = {};  // header bytes as they arrive
  int bytes_remaining = 0;  // bytes still missing of the part being read
  int index = 0;            // bytes of that part already in
  std::uint32_t serial;     // the connection's stamp (MSG::user1)
  bool local;               // the peer is on this console; else a registered console

  PendingOutput out;
  bool waitingForRoom = false;  // the socket was full: write again when poll says so
  int writeError = 0;           // errno of a failed write; the rest of the output is dropped
  bool closing = false;         // to be closed by the loop (output over its limit)
};

using ConnectionList = std::list<ConnectionRecord>;
using ConnIter = ConnectionList::iterator;
