// `ExtClnt`, the client side of the daemon's external interface.
//
// Each operation opens a TCP connection to the external-interface port of a
// console (9293, or QEL_EXT_PORT), sends one request frame - the 70-byte
// header of `ext_msg` and the payload bytes its `hw.length` counts - reads
// the reply, prints the result on the output stream and closes the
// connection. The reply header is read into the same frame, so a later
// request carries, in the fields it does not set, the values of the
// previous reply. Every step is traced through the trace client (component
// "ORV_Ext").
//
// Results: 0 success; 50 any failure to connect, write or read (a reply
// that has not come whole 60 s, time-scaled, after the connection was
// opened included: one deadline for the whole reply, not for each read);
// a console list is taken up to the 32 consoles a registration list holds; 52 the daemon's
// device database is not ready; 55 the microcode image is missing or
// empty; 56 an empty table or console list; the diagnostic test's own code.
//
// Owner: the program's main, which builds one object with its frame and
// trace client and keeps them for the whole run. Single-threaded: not
// thread safe, one caller at a time. Every operation blocks on the network.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ClientRecords.h"
#include "ExtClntTrace.h"
#include "HW_HDR.h"
#include "LocId.h"

// The frame of a fresh client: msgstart 0x12345678, msgopcode 1, clientfd
// -1, every other field and header byte 0 except the header's start word.
XFER_MSG initialExtMsg();

class ExtClnt {
 public:
  static constexpr int port_number = 9293;  // moved by QEL_EXT_PORT

  // Results, and the daemon's code for a location it doesn't know.
  static constexpr int kCommFailure = 50;
  static constexpr int kUnknownLocation = 51;
  static constexpr int kNotReady = 52;
  static constexpr int kImageMissing = 55;
  static constexpr int kEmpty = 56;

  // `frame` is the one request and reply frame; `out` receives what the
  // operations print. Reads this machine's host name for the traces.
  ExtClnt(XFER_MSG& frame, ExtClntTrace& trace, std::FILE* out = stdout);
  ~ExtClnt();
  ExtClnt(const ExtClnt&) = delete;
  ExtClnt& operator=(const ExtClnt&) = delete;

  // Table dumps to `hostname`: one line per record. 0, 52, 56 or 50.
  int dumpDeviceTable();
  int dumpLinkTable();
  int dumpNetworkTable();
  // The registration list of `hostname`, master first, appended to `list`;
  // prints nothing. 0, 56 or 50.
  int dumpListZOV(std::vector<quorrin::HsRegisterItem>& list);
  // The first line of the daemon's version file on `host`, no line end. 0 or 50.
  int printRPMversion(const std::string& host);
  // Stops the daemon of `hostname`; prints its return code and a line end.
  int orvExit();
  // Boundary power of a switch board: prints the return code, no line end;
  // 0 whatever the code (50 when no reply came).
  int powerOnSwitch(int frame, int cage);
  int powerOffSwitch(int frame, int cage);
  // Three lines of readings, or "51" for a location the daemon doesn't know.
  int powerEnvironment(int frame, int cage);
  // One diagnostic test (`code` 0xe8-0xef) on `host`; prints nothing and
  // returns the test's return code, or 50.
  int diagTests(loc_id_t loc, int port, std::uint8_t code, const std::string& host);
  // Asks the master `host` to change the adapter microcode of the CECs in
  // `ids` to the image named by `timestamp`; the image must exist and not be
  // empty on this machine (else 55, nothing sent). Prints the daemon's
  // return code and a line end. 0, 55 or 50.
  int changeAdapterUcode(const std::string& ids, const std::string& timestamp, const std::string& host);
  // The adapter microcode level of every ready CEC, one line each. 0, 52 or 50.
  int dumpUcodeLevel();
  // An internal message for a daemon queue, and the daemon's test script:
  // print "0" and a line end once the reply header is in. 0 or 50.
  int orvInternal(loc_id_t loc, int port, int queue, int readWrite, int endpoint);
  int orvScript();
  // An attention or identify LED request (`code` 0x31-0x38) for the switch
  // board of frame and cage; prints one line. 0 or 50.
  int ledCommands(std::uint8_t code, int frame, int cage, int ring, int state,
                  const std::string& locationCode);

  // Opens the connection of the next request; 0, or 50 (traced).
  int connectToServer(const std::string& host);
  // Transfer all `n` bytes: the count (short for a read when the stream
  // ended first), or -1 on an error (traced).
  int readn(int fd, void* buf, int n);
  int writen(int fd, const void* buf, int n);

  // The host of the most recent connection ("localhost" at first); the
  // operations without a host argument connect there.
  std::string hostname = "localhost";

  ExtClntTrace& tracer() { return trace_; }

 private:
  struct Op;
  // Closes the operation's connection when the operation ends.
  struct Closer {
    ExtClnt& client;
    ~Closer() { client.closeConnection(); }
  };
  int exchange(const Op& op, const std::string& host);
  int readHeader(const Op& op);
  bool readAll(const Op& op, void* buf, std::size_t n, const char* failText);
  int readReturnCode(const Op& op, std::int32_t& rc);
  bool notReady() const;
  int notReadyReply(const Op& op, const char* failText);
  int power(const Op& op, int frame, int cage);
  template <class Record>
  int readTable(const Op& op, bool lengthIsBytes, const char* emptyText, Record (*decode)(const std::uint8_t*),
                std::vector<Record>& records);
  void print(const std::string& text);
  void closeConnection();
  void traceHex(const char* entity, const std::uint8_t* p, int n);

  XFER_MSG& ext_msg;
  ExtClntTrace& trace_;
  std::FILE* out_;
  int extPort_;

  loc_id_t loc_id;  // not used by the operations
  int fd = -1;      // the socket of the current connection
  std::chrono::steady_clock::time_point deadline_{};  // of the current connection's reply
  hostent hostEntry_{};
  hostent* host_ptr = nullptr;
  std::vector<char> hostBuffer_;
  sockaddr_in connect_address{};
};
