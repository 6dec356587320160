// The external interface's request handlers and its socket routines: the
// reads of a request's parts, the reply output of a connection, the two
// checks that answer a request with a short error reply (device database
// not ready: 52; device or link not in it: 51), and the handlers that
// answer at once from the daemon's own state: the device, link and network
// tables, the list of consoles registered with the hardware server and the
// RPM name.
//
// One object, held by the server object (OrvExt) and used by the
// external-interface thread alone. It keeps no request state: every handler
// gets the client's connection record, reads the request in its buffer `x`,
// builds the reply there (so every header field it does not set goes back
// as the client sent it) and queues it on the connection's output before it
// returns. The device database is its own handle `db` (the tables are
// process-wide, with their own lock); the registration list is copied under
// ORV_Glob::lock and written after the lock is released.
//
// Replies: a table reply is the header with the record count (devices,
// links) or byte count (networks, consoles) in hw.length, then the records;
// no return-code word. hw.length is 16 bits wide, so a table is cut to the
// records that it can count (traced). An error reply is the request's
// header with hw.length 4 and the code in `returncode`, then the code as a
// u32.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ConnectionRecord.h"
#include "DeviceDB.h"

class ExtTrace;
class PktLib;

class ExtServer {
 public:
  static constexpr int MAX_RETRY_COUNT = 3;    // polls of the ready flag
  static constexpr int kReadyPollSeconds = 2;  // between them (through the time scale)
  static constexpr std::uint32_t kRcRemote = 5;      // a kind not served to another console
  static constexpr std::uint32_t kRcParameter = 10;  // a request longer than the buffer
  static constexpr std::uint32_t kRcNotInDb = 51;
  static constexpr std::uint32_t kRcDbNotReady = 52;
  // A connection with this much output waiting is closed.
  static constexpr std::size_t kOutputLimit = 8u << 20;
  // Output is written in pieces of at least this much while a reply is built.
  static constexpr std::size_t kWriteChunk = 64u << 10;

  ExtServer(ExtTrace& tracer, PktLib& pktext);
  ExtServer(const ExtServer&) = delete;
  ExtServer& operator=(const ExtServer&) = delete;

  // Reads until `n` bytes are in, the peer closes or the socket has no more
  // for now: the count read (less than n after a close, or when a read would
  // block after some bytes arrived; 0 at once for n <= 0), or -1 on an error
  // other than EINTR, a read that would block before any byte included
  // (errno as the read left it: EAGAIN tells the caller to wait).
  int readn(int fd, void* buf, int n);
  // Writes as much of the `n` bytes as the socket takes now, without a
  // broken-pipe signal: the count written (less than n when the socket
  // filled up), or -1 on an error other than EINTR, a full socket before any
  // byte included (errno as the write left it).
  int writen(int fd, const void* buf, int n);

  // Queues `n` reply bytes for the connection, written at once as far as
  // its socket takes them (from kWriteChunk on); n, or -1 (errno set) when
  // the connection can take no more: a write to it failed, or its output
  // would pass kOutputLimit (the connection is then marked for closing).
  int reply(ConnectionRecord& c, const void* buf, int n);
  // The same for a reply part built in place: room for `n` bytes at the end
  // of the connection's output, or null (errno set) as reply() fails. The
  // caller fills all of it, then calls replied().
  std::uint8_t* replySpace(ConnectionRecord& c, std::size_t n);
  void replied(ConnectionRecord& c);
  // The request header as it stands in `x`.
  int replyHeader(ConnectionRecord& c);
  // Writes what waits for the connection, as far as its socket takes it.
  void flush(ConnectionRecord& c);
  // The error reply with `code`: the header (hw.length 4, returncode code),
  // then the code; each write tried. The result of the last write.
  // `func` names the caller in the trace of a failed write.
  int refuse(ConnectionRecord& c, std::uint32_t code, const char* func);

  // Stamps the requests that the hardware-request handlers build next with
  // the connection (socket and serial), so that their replies find it.
  void stamp(const ConnectionRecord& c);

  // 0 when the database is ready; else, after MAX_RETRY_COUNT polls 2 s
  // apart (the thread blocks meanwhile), the 52 reply and 52.
  int checkDBready(ConnIter c);
  // 0 when the database holds the link end (types 232-239: hw.loc, port
  // hw.user2) or the device (any other type: hw.loc); else the 51 reply and
  // the result of its last write (4, or -1).
  int checkDBexists(ConnIter c);

  // EXT_DEVICE_TABLE.
  void dumpDeviceTable(ConnIter c);
  // EXT_LINK_TABLE.
  void dumpLinkTable(ConnIter c);
  // EXT_NETWORK_TABLE, with one more record for the switch boards that no
  // network accounts for.
  void dumpNetworkTable(ConnIter c);
  // EXT_LIST_ZOV: the registration list, master first.
  void dumpListZOV(ConnIter c);
  // EXT_RPM_VERSION: the first line of "/opt/qel/data/SNM_RPM".
  void getRPMname(ConnIter c);

  // The link diagnostics (ExtDiagRequests.cpp): after both checks, the
  // request goes to DIAGS_MSGQ as a test message stamped with the client;
  // the diagnostics task hands it back to EXT_MSGQ with its return code.
  // EXT_LINK_TEST.
  void verifyLinkTest(ConnIter c);
  // EXT_LINE_TEST.
  void lineTest(ConnIter c);
  // EXT_TOOL_TEST .. EXT_CANCEL_WRAP.
  void wrapTest(ConnIter c);

 private:
  // The header with hw.length `length`, then the first `count` entries of
  // `entries` as records of `size` bytes, each encoded by encode(entry,
  // out); ends at the first failed write.
  template <class Test>
  void forwardTest(ConnIter c, const char* func, const char* name);

  template <class List, class Encode>
  void writeTable(ConnectionRecord& c, const char* func, std::uint16_t length, const List& entries,
                  std::size_t count, std::size_t size, Encode encode);

  ExtTrace& tr;
  PktLib& pkt;
  DeviceDB db;
};
