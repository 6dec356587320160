// A session: anything fx talks to. The command source (standard input or a
// command file), the TCP connection to the hardware server (the socket
// session), and the destinations reached through it: one BPA per virtual
// port, one DCA per switch cage, CEC cages only recorded.
//
// Sessions are owned by the program's Fx object and never freed before it
// ends (an ended session is INACTIVE); one thread.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "JMessage.h"

namespace fx {

enum SessionTypes : std::uint32_t { NO_SELECT = 0, SWITCH_SOCKET = 1, NODE_SOCKET = 2, FILE_READ = 3 };
enum SessionStates : std::uint32_t { STARTING = 0, AVAILABLE = 1, DEFINED = 2, ACTIVE = 3, SUSPENDED = 4, INACTIVE = 5 };
enum DestTypes : std::uint32_t { BPA = 1, DCA = 2, CSP = 3 };
enum ServerTypes : std::uint32_t { UNKNOWN = 1, TOVRICK = 2, CALBRUN = 3 };
enum ResponseStates : std::uint32_t {
  NO_RESPONSE_PENDING = 0,
  REGISTRATION_PENDING = 1,
  READ_PENDING = 2,
  WRITE_PENDING = 3,
  CONTROL_OP_PENDING = 4,
  SEND_DCA_PENDING = 5,
  BPC_PASSTHROUGH_PENDING = 6,
  HS_QUERY_PENDING = 7,
  ECHO_PENDING = 8,
};
enum AckStates : std::uint32_t { NO_ACK_REQUIRED = 0, DCA_ACK_REQUIRED = 1, BPA_ACK_REQUIRED = 2 };
enum ScanStates : std::uint32_t { GET_JTAG_ID = 1, UPDATE_IR = 2, DR_SHIFT_BYPASS_BITS = 3, DR_GET_FIRST = 4, DR_GET_NEXT = 5 };

const char* destTypeName(std::uint32_t t);       // "dummy", "BPA", "DCA", "CSP"
const char* sessionStateName(std::uint32_t s);   // "STARTING" ... "INACTIVE"
const char* responseStateName(std::uint32_t s);  // "NO_RESPONSE_PENDING" ...

struct PerfStat {
  std::uint32_t response_ct = 0;
  timeval send_stamp[16] = {};
  timeval recv_stamp[16] = {};
  std::uint32_t msgs_sent = 0, msgs_received = 0, bytes_sent = 0, bytes_received = 0;
};

struct ScanControl {
  std::uint32_t state = 0;
  std::uint32_t chip = 0;
  int bits_to_scan = 0;
  int bits_read = 0;
  int chunk = 0;  // bits of the data step in flight
  std::vector<std::uint8_t> buffer;
};

struct Session {
  char EyeCatcher[4] = {'S', 'S', 'N', 'B'};
  Session* bpa_ssnp = nullptr;
  Session* socket_ssnp = nullptr;
  std::uint32_t session_type = NO_SELECT;
  std::uint32_t session_state = STARTING;
  std::uint32_t dest_type = 0;
  std::uint32_t session_number = 0;
  bool numbered = false;  // entered in the open-session table
  std::string host_and_port;
  std::uint32_t cage = 0;
  int f_desc = -1;
  std::FILE* f_stream = nullptr;  // command input, or a scan's output file
  std::uint32_t server_type = UNKNOWN;
  std::uint32_t vport = 0;
  // Bytes of a frame that a read split (on the socket session).
  std::vector<std::uint8_t> fragment;
  std::function<int(Session&)> read_callback;
  std::function<void(Session&)> prompt_callback;
  std::function<void(Session&, const timeval&)> timer_callback;
  std::function<void(Session&, const std::uint8_t*, std::size_t, bool)> scan_callback;
  std::uint32_t response_state = NO_RESPONSE_PENDING;
  std::uint32_t responses_expected = 0;
  std::function<void(Session&)> barrier_sync_callback;
  std::uint32_t ack_state = NO_ACK_REQUIRED;
  timeval response_timeout = {};
  std::uint32_t timeout_count = 0;
  JCorrelator corr;
  std::deque<std::vector<std::uint8_t>> xmit_q;  // whole frames waiting behind the pending reply
  PerfStat perf;
  int echo_count = 0;
  std::uint32_t echo_length = 0;
  std::vector<std::uint8_t> last_asynch;  // at most 130 bytes
  bool has_asynch = false;
  std::uint8_t bpc_cmd_sent = 0;
  std::uint8_t bpa_location = 0;
  std::uint8_t cage_type = 0;
  std::uint8_t mtms[16] = {};
  ScanControl scan;
};

}  // namespace fx
