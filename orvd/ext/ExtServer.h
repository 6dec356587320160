// The external interface's request handlers and its socket routines: the
// reads of a request's parts, the reply output of a connection, the two
// checks that answer a request with a short error reply (device database
// not ready: 52; device or link not in it: 51), and the handlers that
// answer at once from the daemon's own state: the device, link and network
// tables, the list of consoles registered with the hardware server and the
// RPM name; the handlers that turn a request into hardware requests (power,
// power environment, LEDs: ExtServerHardware.cpp) and those that pass it on
// to the daemon itself or to another task (exit, internal message, script:
// ExtServerControl.cpp), and the adapter microcode change and level list
// (ExtServerUcode.cpp).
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
//
// Hardware requests are stamped with the connection (stamp()) and released
// to OUTPUT_MSGQ; their replies come back on EXT_MSGQ and the server loop
// writes them. Messages passed on to another task go to its queue with
// ReQueueMsg, which takes them for good. The microcode change holds the
// update records' lock (UcodeUpdate.h) across its read and rewrite; the CEC
// state table takes its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "ConnectionRecord.h"
#include "DeviceDB.h"
#include "SharedTables.h"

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
  // Payload bytes of an identify state request that hold its location code.
  static constexpr std::size_t kLocationCodeMax = 30;
  // A connection with this much output waiting is closed.
  static constexpr std::size_t kOutputLimit = 8u << 20;
  // Output is written in pieces of at least this much while a reply is built.
  static constexpr std::size_t kWriteChunk = 64u << 10;

  // `shared`: the shared tables the external-interface task was handed.
  ExtServer(ExtTrace& tracer, PktLib& pktext, SharedTables& shared);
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

  // EXT_POWER_ON, EXT_POWER_OFF: one boundary power request for the cage of
  // hw.loc; system event 4081 / 4082 as it leaves, whatever its answer.
  void powerOnSwitch(ConnIter c);
  void powerOffSwitch(ConnIter c);
  // EXT_POWER_ENV: five readings of the frame's BPA, each released on its
  // own (volts 2, current 2, volts 1, current 1, environmental); the loop
  // collects their replies into one.
  void powerEnvironment(ConnIter c);
  // DCA_ATTNSUPPORT .. DCA_LEDGETSTATE: once the database is ready and holds
  // the board, one DCA request; the identify state requests name their LED
  // by ledLocationCode().
  void ledCommands(ConnIter c);
  // The LED an identify state request names, from the `length` payload
  // bytes it carried (at most 30 count): the text up to its first zero
  // byte; "DRAWER" is the empty code; a code beginning with 'U' loses
  // everything up to the first '-' that is followed by 'P' or 'E'.
  static std::string ledLocationCode(const std::uint8_t* payload, std::size_t length);

  // EXT_CHANGE_UCODE: the CECs of the payload ("F,C,F,C...|LEVEL|") merged
  // into the microcode update records under their lock, each listed CEC's
  // pending level set and a QV_CHANGE_UCODE posted to the init task, event
  // 4083 per CEC; the header and the word 0 (-1: the records could not be
  // rewritten, nothing posted). A payload that does not parse, a level that
  // is no level name or a CEC without a device in the table: 51, nothing
  // changed.
  void changeAdapterUcode(ConnIter c);
  // EXT_LIST_UCODE: a 16-byte record (frame, cage, 8 characters of the
  // current level) per IPL-ready CEC, at most kMaxUcodeRecords.
  void dumpUcodeLevel(ConnIter c);
  static constexpr std::size_t kMaxUcodeRecords = 4095;  // 16 bytes each in hw.length
  static constexpr std::size_t kUcodeRecordSize = 16;
  // The change payload: CEC ids as decimal pairs (frame 0-4095, cage
  // 0-255) separated by commas (consecutive ones count as one), a '|', the
  // level, a '|'; anything after is ignored. False when it does not parse;
  // the level is not checked here.
  static bool parseUcodeChange(const std::string& text, std::list<ucodeInfo>& cecs, std::string& level);
  // One level record: frame and cage (little-endian), then the level's first
  // 8 characters, zero-padded.
  static void encodeUcodeLevel(const ucodeInfo& cec, std::uint8_t* out);

  // EXT_ORV_EXIT: starts the daemon's shutdown; no reply.
  void orvExit(ConnIter c);
  // QV_INTERNAL: the header reply, then an Orv_MSG with the request's
  // location, port (hw.user2), read/write (hw.user1) and endpoint (hw.vport)
  // to the task queue in hw.id (1-5; any other is discarded, traced).
  void orvInternal(ConnIter c);
  // QV_SYS_SCRIPT: the header reply, then an Orv_MSG to SYS_MSGQ.
  void orvScript(ConnIter c);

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
  template <class List, class Encode>
  void writeTable(ConnectionRecord& c, const char* func, std::uint16_t length, const List& entries,
                  std::size_t count, std::size_t size, Encode encode);
  // A link diagnostic request: the checks, then a `Test` message to
  // DIAGS_MSGQ; `name` goes into the trace.
  template <class Test>
  void forwardTest(ConnIter c, const char* func, const char* name);

  void powerSwitch(ConnIter c, bool on);
  // The request's header with hw.length 0 and returncode 0; false when it
  // could not be queued (traced as a failed write of `func`).
  bool replyEmptyHeader(ConnectionRecord& c, const char* func);

  ExtTrace& tr;
  PktLib& pkt;
  DeviceDB db;
  SharedTables& tables;  // the CEC state table: microcode levels
};
