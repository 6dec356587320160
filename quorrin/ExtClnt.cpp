/*
 * Sends requests to the daemon's external interface, one per TCP connection, and turns the reply
 * into printed text, a list or a result code. A command fills header fields of the shared ext_msg
 * frame, connects, sends the frame image with its payload and reads the reply header back into the
 * same frame. From then on hw.length and returncode are the daemon's, so request fields must be
 * set before the exchange. The command then reads the body its request code calls for. One frame,
 * one descriptor and one deadline serve the whole object, so two commands must not run on it at
 * once.
 */
#include "ExtClnt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstring>

#include "MsgTypes.h"
#include "OrvEndian.h"
#include "QelEnv.h"
#include "TimeScale.h"

namespace {

constexpr const char* kTraceFile = "ExtClnt.cpp";

// The clock starts when connect succeeds, so name lookup and connecting are not counted. Sending
// does not check the deadline, but the time it takes is gone from what readn has left.
constexpr std::chrono::seconds kReceiveTimeout{60};
// Scratch space for gethostbyname_r. The addresses behind host_ptr lie in it, so it has to outlive
// their use.
constexpr std::size_t kHostBuffer = 4096;

// Appends printf-formatted text to `out`.
__attribute__((format(printf, 2, 3))) void appendf(std::string& out, const char* fmt, ...) {
  char line[256];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, so the count is clamped to what
  // the buffer holds: a 300-character result appends its first 255. A negative return appends
  // nothing.
  if (n > 0) out.append(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

// Text of at most `max` bytes, up to the first NUL.
std::string textOf(const std::uint8_t* p, std::size_t max) {
  // The bound is tested before the byte, so a field with no NUL is not read past its end: an
  // 8-byte timestamp filled to the last byte gives 8 characters.
  std::size_t n = 0;
  while (n < max && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

// The starting values of a frame. The payload is not filled here; a command that sends one writes
// it and sets hw.length to match.
XFER_MSG initialExtMsg() {
  XFER_MSG m;
  m.msgstart = static_cast<std::int32_t>(MSG_START);
  m.msgopcode = 1;
  m.msgstate = 0;
  m.tid = 0;
  m.tseq = 0;
  m.tnum = 0;
  m.clientfd = -1;
  m.user1 = 0;
  m.retry = 0;
  m.busytry = 0;
  m.life_sec = 0;
  m.life_usec = 0;
  m.returncode = 0;
  m.hw = HW_HDR{};
  return m;
}

// What the request exchange needs to know of an operation: its trace
// entity, request code and which form of the header failure texts it uses.
struct ExtClnt::Op {
  // Kept as a pointer, so it must name text that outlives the Op; the operations here use string
  // literals. It also fills the %s of the failure texts.
  const char* entity;
  std::uint8_t code;
  bool twoBlanks;  // "header,  errno" rather than "header, errno"
};

// The port is taken once, at construction, and serves every later connection of this client.
ExtClnt::ExtClnt(XFER_MSG& frame, ExtClntTrace& trace, std::FILE* out)
    : ext_msg(frame), trace_(trace), out_(out), extPort_(qel::extPort()), hostBuffer_(kHostBuffer) {}

ExtClnt::~ExtClnt() { closeConnection(); }

// An fd of -1 means no connection. Resetting it makes a second call harmless, so the destructor
// and connectToServer can call this without knowing the state, and a reused descriptor number is
// never closed by mistake.
void ExtClnt::closeConnection() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Drops any earlier connection, then resolves the host and connects. Returns 0, or kCommFailure
// with fd back at -1. The host is remembered even when connecting fails, and commands without a
// host argument go to the one remembered last. They pass hostname itself as the argument, which
// makes the assignment below a harmless self-assignment.
int ExtClnt::connectToServer(const std::string& host) {
  static constexpr const char* kEntity = "ExtClnt::connectToServer";
  closeConnection();
  hostname = host;
  trace_.trace({kEntity, kTraceFile}, "EXTClnt connect to server with hostname %s", hostname.c_str());

  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    trace_.trace({kEntity, kTraceFile}, "%s Failed during socket(), errno = %d", kEntity, errno);
    return kCommFailure;
  }
  int herr = 0;
  host_ptr = nullptr;
  int rc = ::gethostbyname_r(hostname.c_str(), &hostEntry_, hostBuffer_.data(), hostBuffer_.size(), &host_ptr,
                             &herr);
  // An unknown host can come back as rc 0 with a null host_ptr, so both are tested, and the trace
  // shows rc when it is set and the resolver's own error otherwise. The family is checked because
  // the copy below takes exactly an IPv4 address.
  if (rc != 0 || host_ptr == nullptr || host_ptr->h_addrtype != AF_INET || host_ptr->h_addr_list[0] == nullptr) {
    trace_.trace({kEntity, kTraceFile}, "%s Failed during gethostbyname_r, errno = %d", kEntity, rc != 0 ? rc : herr);
    host_ptr = nullptr;
    closeConnection();
    return kCommFailure;
  }
  connect_address = sockaddr_in{};
  connect_address.sin_family = AF_INET;
  connect_address.sin_port = htons(static_cast<std::uint16_t>(extPort_));
  // The resolver gives the address in network byte order already, so it is copied as it is; only
  // the port needs htons.
  std::memcpy(&connect_address.sin_addr, host_ptr->h_addr_list[0], sizeof connect_address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&connect_address), sizeof connect_address) != 0) {
    trace_.trace({kEntity, kTraceFile}, "%s Failed during connect(), errno = %d", kEntity, errno);
    closeConnection();
    return kCommFailure;
  }
  // One deadline for the whole reply of this connection's request: a peer
  // that sends a byte now and then cannot hold the client longer.
  deadline_ = std::chrono::steady_clock::now() + tuvo::scaled(kReceiveTimeout);
  trace_.trace({kEntity, kTraceFile}, "%s:SUCCESS with fd = %d", kEntity, fd);
  return 0;
}

void ExtClnt::traceHex(const char* entity, const std::uint8_t* p, int n) {
  // Two digits a byte and a blank after every fourth, as much as a 256-byte
  // trace text holds.
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[256];
  std::size_t at = 0;
  // The test leaves room for two digits and the final NUL. Four bytes take nine characters, so 112
  // bytes fill 252, one more byte brings it to 254 and the loop stops: at most 113 bytes are shown
  // and the rest are left out. The bytes 01 02 03 04 05 give "01020304 05".
  for (int i = 0; i < n && at + 2 < sizeof text; ++i) {
    text[at++] = kDigits[p[i] >> 4];
    text[at++] = kDigits[p[i] & 0xf];
    if (i % 4 == 3 && at + 1 < sizeof text) text[at++] = ' ';
  }
  text[at] = '\0';
  trace_.trace({entity, kTraceFile}, "%s", text);
}

// Returns n once everything is sent, or -1. A partial send goes on where it stopped: if 50 of 70
// bytes are taken, left is 20 and the next send starts at p + 50.
int ExtClnt::writen(int sock, const void* buf, int n) {
  static constexpr const char* kEntity = "ExtClnt::writen";
  const auto* p = static_cast<const std::uint8_t*>(buf);
  int left = n;
  while (left > 0) {
    // MSG_NOSIGNAL: a daemon that has gone makes the write fail, it must not
    // end the program with SIGPIPE.
    ssize_t put = ::send(sock, p + (n - left), static_cast<std::size_t>(left), MSG_NOSIGNAL);
    if (put <= 0 && errno == EINTR) {
      trace_.trace({kEntity, kTraceFile}, "%s: Got EINTR durling write to server, read again ", kEntity);
      continue;
    }
    if (put <= 0) {
      trace_.trace({kEntity, kTraceFile}, "%s: Failed to write to  server, errno = %d", kEntity, errno);
      return -1;
    }
    left -= static_cast<int>(put);
  }
  trace_.trace({kEntity, kTraceFile}, "%s: the data write to server, fd = %d, length = %d", kEntity, sock, n);
  traceHex(kEntity, p, n);
  return n;
}

// Returns n when the whole block came, a smaller count when the peer closed first, and -1 on an
// error or a passed deadline. Only a result equal to n is success, which is what the callers
// compare with.
int ExtClnt::readn(int sock, void* buf, int n) {
  static constexpr const char* kEntity = "ExtClnt::readn";
  auto* p = static_cast<std::uint8_t*>(buf);
  int got = 0;
  while (got < n) {
    // Worked out again on each pass, so an interrupted wait or a reply in small pieces uses up the
    // same allowance instead of starting a new one.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    pollfd pfd{sock, POLLIN, 0};
    // The cast drops the fraction, so 1 is added to keep poll from waking just before the
    // deadline: 2.7 ms left is polled as 3. With less than a whole millisecond left poll is
    // skipped and the read counts as timed out; a negative timeout would make poll wait without
    // limit.
    const int ready = left.count() > 0 ? ::poll(&pfd, 1, static_cast<int>(left.count()) + 1) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      trace_.trace({kEntity, kTraceFile}, "%s: the reply did not come whole in time, %d of %d bytes", kEntity, got, n);
      // A poll that times out does not set errno, and the callers put errno in their own trace
      // line. It is set after the trace call so that call cannot change it.
      errno = ETIMEDOUT;
      return -1;
    }
    if (ready < 0) {
      trace_.trace({kEntity, kTraceFile}, "%s: Failed to wait for the server, errno = %d", kEntity, errno);
      return -1;
    }
    // Asks for no more than this block still lacks, so the bytes of the next field stay in the
    // socket for the next readn.
    ssize_t r = ::recv(sock, p + got, static_cast<std::size_t>(n - got), 0);
    if (r < 0 && errno == EINTR) {
      trace_.trace({kEntity, kTraceFile}, "%s: Got EINTR durling read from server, read again ", kEntity);
      continue;
    }
    if (r < 0) {
      trace_.trace({kEntity, kTraceFile}, "%s: Failed to read from server, errno = %d", kEntity, errno);
      return -1;
    }
    // The peer closed its side. The short count tells the caller, and looping again would only
    // meet the same end of stream.
    if (r == 0) break;
    got += static_cast<int>(r);
  }
  trace_.trace({kEntity, kTraceFile}, "%s: the data read from server, fd = %d, length = %d", kEntity, sock, got);
  traceHex(kEntity, p, got);
  return got;
}

// Connects to `host` and writes the frame's header and the `hw.length`
// payload bytes that follow it.
int ExtClnt::exchange(const Op& op, const std::string& host) {
  // The header's other fields must be filled by now. The length also says how much of
  // ext_msg.payload is sent: 0 for the commands that carry no payload, 30 for the LED requests
  // with a location code.
  if (connectToServer(host) != 0) return kCommFailure;
  ext_msg.hw.msgtype = op.code;
  const std::size_t length = ext_msg.hw.length;
  assert(length <= XFER_PAYLOAD_SIZE);
  // Header and payload are joined in one buffer so that they leave through a single writen call.
  std::vector<std::uint8_t> frame(MSG_IMAGE_SIZE + length);
  ext_msg.imageToWire(frame.data());
  std::memcpy(frame.data() + MSG_IMAGE_SIZE, ext_msg.payload, length);
  if (writen(fd, frame.data(), static_cast<int>(frame.size())) != static_cast<int>(frame.size())) {
    trace_.trace({op.entity, kTraceFile},
              op.twoBlanks ? "%s Failed during write the header,  errno = %d" : "%s Failed during write the header, errno = %d",
              op.entity, errno);
    return kCommFailure;
  }
  return readHeader(op);
}

// Reads the 70-byte reply header into the frame.
int ExtClnt::readHeader(const Op& op) {
  // Read into a separate image first, so a reply that breaks off leaves the frame as the request
  // set it.
  std::uint8_t image[MSG_IMAGE_SIZE];
  if (readn(fd, image, sizeof image) != static_cast<int>(sizeof image)) {
    trace_.trace({op.entity, kTraceFile},
              op.twoBlanks ? "%s Failed during read the header,  errno = %d" : "%s Failed during read the header, errno = %d",
              op.entity, errno);
    return kCommFailure;
  }
  ext_msg.imageFromWire(image);
  return 0;
}

// Reads exactly `n` bytes; a failure, or a stream that ends first, is
// traced with `failText` (a format of the entity and errno).
bool ExtClnt::readAll(const Op& op, void* buf, std::size_t n, const char* failText) {
  // Nothing to read is a success and does not touch the socket. A list reply shorter than one
  // record ends up here with a size of 0.
  if (n == 0) return true;
  if (readn(fd, buf, static_cast<int>(n)) == static_cast<int>(n)) return true;
  trace_.trace({op.entity, kTraceFile}, failText, op.entity, errno);
  return false;
}

// The word is little-endian and signed: ff ff ff ff gives -1. On failure rc keeps the caller's
// value, and the result here tells only whether the word arrived.
int ExtClnt::readReturnCode(const Op& op, std::int32_t& rc) {
  std::uint8_t word[4];
  const char* failText = op.twoBlanks ? "%s Failed during read the returncodes,  errno = %d"
                                      : "%s Failed during read the msg, errno = %d";
  if (!readAll(op, word, sizeof word, failText)) return kCommFailure;
  rc = static_cast<std::int32_t>(orv::getLe32(word));
  return 0;
}

// The daemon refused a table or level list because its device database is
// not ready: the header says so by `hw.length` 4 and `returncode` 52 (four
// records of a table reply carry `returncode` 0).
bool ExtClnt::notReady() const { return ext_msg.hw.length == 4 && ext_msg.returncode == kNotReady; }

// The rest of that reply, its code as a word: 52, or 50 when it doesn't come.
int ExtClnt::notReadyReply(const Op& op, const char* failText) {
  std::uint8_t word[4];
  if (!readAll(op, word, sizeof word, failText)) return kCommFailure;
  trace_.trace({op.entity, kTraceFile}, "%s The device database is not Ready", op.entity);
  return kNotReady;
}

// The three table dumps: the exchange, the not-ready and empty replies, and
// the records, counted by `hw.length` or (the network table) measured by it
// in bytes. Reads into storage sized by the count; the connection is closed
// once the records are in.
template <class Record>
int ExtClnt::readTable(const Op& op, bool lengthIsBytes, const char* emptyText, Record (*decode)(const std::uint8_t*),
                       std::vector<Record>& records) {
  Closer end{*this};
  trace_.trace({op.entity, kTraceFile}, "%s ", op.entity);
  // The frame still holds the length of the previous reply. Without this reset the request would
  // announce, and send, that many payload bytes.
  ext_msg.hw.length = 0;
  int rc = exchange(op, hostname);
  if (rc != 0) return rc;
  // This has to come before the length is used as a count: a 4 with returncode 52 is a refusal,
  // while a 4 with returncode 0 is four device or link records.
  if (notReady()) return notReadyReply(op, "%s Failed during read the data, errno = %d");
  if (ext_msg.hw.length == 0) {
    trace_.trace({op.entity, kTraceFile}, emptyText, op.entity);
    return kEmpty;
  }
  // For the device and link tables a length of 3 means three records. For the network table it
  // means bytes: 48 gives two 24-byte records, and a trailing part of a record is dropped by the
  // division.
  const std::size_t count = lengthIsBytes ? ext_msg.hw.length / Record::kSize : ext_msg.hw.length;
  std::vector<std::uint8_t> data(count * Record::kSize);
  if (!readAll(op, data.data(), data.size(), "%s Failed during read the data, errno = %d")) return kCommFailure;
  records.reserve(count);
  for (std::size_t at = 0; at < data.size(); at += Record::kSize) records.push_back(decode(data.data() + at));
  return 0;
}

// Written by length and not as a format, so a percent sign in text from the daemon is printed as
// it is.
void ExtClnt::print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), out_); }

// Rows are gathered in one string and printed at the end, so a table that fails to arrive whole
// prints nothing.
int ExtClnt::dumpDeviceTable() {
  static const Op op{"ExtClnt::dumpDeviceTable", EXT_DEVICE_TABLE, false};
  std::vector<DeviceRecord> records;
  int rc = readTable(op, false, "%s The Device Table is empty", quorrin::decodeDevice, records);
  if (rc != 0) return rc;
  std::string text;
  for (const auto& r : records) {
    const std::uint32_t network = r.dev_id.network();
    // The plane column has two sources: the location word when its network is not 0, otherwise the
    // record's own plane_id.
    appendf(text, "%u %u %s%u 0x%x %u %u %u 0x%x\n", r.dev_id.frame(), r.dev_id.uid(),
            r.dev_id.type() == SMA ? "SMA " : "SW_CHIP ", r.dev_id.chip(), r.pid, network,
            network != 0 ? r.dev_id.plane() : r.plane_id, r.status, r.dev_errbits);
  }
  print(text);
  return 0;
}

// One row per record, in reply order. The near end is printed as frame, uid, chip, port and riser,
// but the neighbor as port, chip, frame, uid, so the two halves of a row do not line up field by
// field.
int ExtClnt::dumpLinkTable() {
  static const Op op{"ExtClnt::dumpLinkTable", EXT_LINK_TABLE, false};
  std::vector<LinkRecord> records;
  int rc = readTable(op, false, "%s The Link Table is empty", quorrin::decodeLink, records);
  if (rc != 0) return rc;
  std::string text;
  for (const auto& r : records)
    appendf(text, "%u %u %u %u %d %u %u %u %u %u 0x%x\n", r.lnk_id.frame(), r.lnk_id.uid(), r.lnk_id.chip(), r.port,
            static_cast<int>(r.riser), r.neighbor_port, r.neighbor_id.chip(), r.neighbor_id.frame(),
            r.neighbor_id.uid(), r.status, r.link_errbits);
  print(text);
  return 0;
}

int ExtClnt::dumpNetworkTable() {
  static const Op op{"ExtClnt::dumpNetworkTable", EXT_NETWORK_TABLE, false};
  std::vector<NetworkRecord> records;
  int rc = readTable(op, true, "%s The Network Table is empty", quorrin::decodeNetwork, records);
  if (rc != 0) return rc;
  // One line per network, in order of first appearance: the first record
  // whole, then the plane fields of each later record of that network.
  // Quadratic in the records; a reply holds at most 2730 of them.
  std::vector<bool> printed(records.size(), false);
  std::string text;
  // For records of networks 1, 2, 1 the first pass prints record 0 whole and adds the plane fields
  // of record 2 to the same line. The second pass prints record 1, and the third skips record 2,
  // which is already marked.
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (printed[i]) continue;
    const auto& first = records[i];
    appendf(text, "%u %u %u %u %u %u ", first.network, first.num_planes, first.plane_id, first.num_ISBs,
            first.num_NSBs, first.num_endpoints);
    // Starting after i is enough: an earlier record of the same network would have taken this one
    // into its own line. Record i needs no mark, as neither loop returns to it.
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      if (printed[j] || records[j].network != first.network) continue;
      const auto& r = records[j];
      appendf(text, "%u %u %u %u ", r.plane_id, r.num_ISBs, r.num_NSBs, r.num_endpoints);
      printed[j] = true;
    }
    text += '\n';
  }
  print(text);
  return 0;
}

// Prints nothing and appends to the caller's list without clearing it. The list is touched only
// after the reply has been read, so on failure it is unchanged.
int ExtClnt::dumpListZOV(std::vector<quorrin::HsRegisterItem>& list) {
  static const Op op{"ExtClnt::dumpListZOV", EXT_LIST_ZOV, false};
  Closer end{*this};
  trace_.trace({op.entity, kTraceFile}, "%s ", op.entity);
  ext_msg.hw.length = 0;
  int rc = exchange(op, hostname);
  if (rc != 0) return rc;
  if (ext_msg.hw.length == 0) {
    trace_.trace({op.entity, kTraceFile}, "%s ZOVs list is empty", op.entity);
    return kEmpty;
  }
  // The length is in bytes here and is rounded down to whole 12-byte entries: 30 gives 24.
  std::vector<std::uint8_t> data(ext_msg.hw.length / quorrin::HsRegisterItem::kSize * quorrin::HsRegisterItem::kSize);
  if (!readAll(op, data.data(), data.size(), "%s Failed during read the msg, errno = %d")) return kCommFailure;
  if (data.size() > quorrin::HsRegisterItem::kMaxEntries * quorrin::HsRegisterItem::kSize) {
    trace_.trace({op.entity, kTraceFile}, "%s list of %zu consoles, the first %zu taken", op.entity,
              data.size() / quorrin::HsRegisterItem::kSize, quorrin::HsRegisterItem::kMaxEntries);
    // A reply of 40 consoles is read as 480 bytes and cut to 384, the first 32 entries. The
    // master, being first in the list, is kept.
    data.resize(quorrin::HsRegisterItem::kMaxEntries * quorrin::HsRegisterItem::kSize);
  }
  for (std::size_t at = 0; at < data.size(); at += quorrin::HsRegisterItem::kSize)
    list.push_back(quorrin::HsRegisterItem::decode(data.data() + at));
  return 0;
}

// The body is read as a fixed 30-byte block and printed up to its first NUL, with no line end
// added. The host given here also becomes the one later commands use.
int ExtClnt::printRPMversion(const std::string& host) {
  static const Op op{"ExtClnt::printRPMversion", EXT_RPM_VERSION, true};
  Closer end{*this};
  trace_.trace({op.entity, kTraceFile}, "%s for hostname %s", op.entity, host.c_str());
  ext_msg.hw.length = 0;
  int rc = exchange(op, host);
  if (rc != 0) return rc;
  std::uint8_t text[quorrin::kRpmVersionSize];
  if (!readAll(op, text, sizeof text, "%s Failed during read the returncodes,  errno = %d")) return kCommFailure;
  const std::string version = textOf(text, sizeof text);
  print(version);
  return 0;
}

// The daemon's code is printed, not returned; a result of 0 means only that the exchange went
// through.
int ExtClnt::orvExit() {
  static const Op op{"ExtClnt::orvExit", EXT_ORV_EXIT, true};
  Closer end{*this};
  trace_.trace({op.entity, kTraceFile}, "%s ", op.entity);
  ext_msg.hw.length = 0;
  int rc = exchange(op, hostname);
  if (rc != 0) return rc;
  std::int32_t code = 0;
  if (readReturnCode(op, code) != 0) return kCommFailure;
  std::fprintf(out_, "%d\n", code);
  return 0;
}

namespace {

// The cage goes into the uid part of the location word. The word is taken from the header, changed
// as a local copy and stored back, so it starts from what the header held and not from an empty
// location.
void placeFrameAndCage(HW_HDR& hw, int frame, int cage) {
  loc_id_t loc = hw.loc;
  loc.setFrame(static_cast<std::uint32_t>(frame)).setUid(static_cast<std::uint32_t>(cage));
  hw.loc = loc;
}

}  // namespace

int ExtClnt::powerOnSwitch(int frame, int cage) {
  static const Op op{"ExtClnt::powerOnSwitch", EXT_POWER_ON, true};
  return power(op, frame, cage);
}

int ExtClnt::powerOffSwitch(int frame, int cage) {
  static const Op op{"ExtClnt::powerOffSwitch", EXT_POWER_OFF, true};
  return power(op, frame, cage);
}

// Power on and off: the return code is printed without a line end and the
// result is 0 whatever it says.
int ExtClnt::power(const Op& op, int frame, int cage) {
  Closer end{*this};
  trace_.trace({op.entity, kTraceFile}, "%s for frame %d, cage %d", op.entity, frame, cage);
  placeFrameAndCage(ext_msg.hw, frame, cage);
  ext_msg.hw.length = 0;
  int rc = exchange(op, hostname);
  if (rc != 0) return rc;
  std::int32_t code = 0;
  if (readReturnCode(op, code) != 0) return kCommFailure;
  std::fprintf(out_, "%d", code);
  return 0;
}

int ExtClnt::powerEnvironment(int frame, int cage) {
  static const Op op{"ExtClnt::powerEnvironment", EXT_POWER_ENV, false};
  Closer end{*this};
  trace_.trace({op.entity, kTraceFile}, "%s for frame %d, cage %d", op.entity, frame, cage);
  placeFrameAndCage(ext_msg.hw, frame, cage);
  ext_msg.hw.length = 0;
  int rc = exchange(op, hostname);
  if (rc != 0) return rc;
  // This short reply must be caught before the 22-byte read below, which would otherwise wait for
  // bytes that are not coming. The code is already known from the header, so the body is left
  // unread.
  if (ext_msg.hw.length == 4 && ext_msg.returncode == kUnknownLocation) {
    std::fprintf(out_, "%d", kUnknownLocation);
    return 0;
  }
  std::uint8_t b[quorrin::kPowerEnvSize];
  if (readn(fd, b, sizeof b) != static_cast<int>(sizeof b)) {
    trace_.trace({op.entity, kTraceFile}, "%s Failed during read the power environment buffer,  errno = %d", op.entity, errno);
    return kCommFailure;
  }
  using orv::getBe16;
  // The print order is not the wire order: this line takes the readings at offsets 0, 8, 4 and 12,
  // and the next line those two bytes further on. Each is big-endian, so 01 2c prints as 300. The
  // last line has no line end.
  std::fprintf(out_, "%u %u %u %u %u\n", getBe16(b + 0), getBe16(b + 8), getBe16(b + 4), getBe16(b + 12), b[16]);
  std::fprintf(out_, "%u %u %u %u %u\n", getBe16(b + 2), getBe16(b + 10), getBe16(b + 6), getBe16(b + 14), b[17]);
  std::fprintf(out_, "%u %u %u %u", b[18], b[19], b[20], b[21]);
  return 0;
}

int ExtClnt::diagTests(loc_id_t loc, int port, std::uint8_t code, const std::string& host) {
  static constexpr const char* kEntity = "ExtClnt::diagTests";
  // Not static, unlike the Op of the fixed commands: the request code comes from the caller, and a
  // static would keep the code of the first call.
  const Op op{kEntity, code, false};
  Closer end{*this};
  trace_.trace({kEntity, kTraceFile}, "%s for frame %d, cage %d, chip %d, port %d, msg_type %d and host %s", kEntity,
            static_cast<int>(loc.frame()), static_cast<int>(loc.uid()), static_cast<int>(loc.chip()), port, code,
            host.c_str());
  ext_msg.hw.loc = loc;
  ext_msg.hw.user2 = static_cast<std::uint8_t>(port);
  ext_msg.hw.length = 0;
  int rc = exchange(op, host);
  if (rc != 0) return rc;
  std::int32_t result = 0;
  if (readReturnCode(op, result) != 0) return kCommFailure;
  // The daemon's result goes back to the caller and is not printed, so it shares the return value
  // with kCommFailure from the steps above.
  return result;
}

int ExtClnt::changeAdapterUcode(const std::string& ids, const std::string& timestamp, const std::string& host) {
  static const Op op{"ExtClnt::changeAdapterUcode", EXT_CHANGE_UCODE, true};
  Closer end{*this};
  trace_.trace({op.entity, kTraceFile}, "%s ", op.entity);
  // Connects by itself instead of through exchange, because the image is checked between
  // connecting and sending. An unreachable host is therefore reported as kCommFailure even when
  // the image is missing too.
  if (connectToServer(host) != 0) return kCommFailure;

  const std::string image = qel::qelPath("/var/qel/correctiveservice/adapter/" + timestamp + ".ucode");
  // Opened only to learn that it is a readable regular file and, from st, its size; the contents
  // are not sent. Checking the open descriptor makes sure the answer is about the file that was
  // opened.
  int file = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  const bool opened = file >= 0 && ::fstat(file, &st) == 0 && S_ISREG(st.st_mode);
  if (file >= 0) ::close(file);
  if (!opened) {
    trace_.trace({op.entity, kTraceFile}, "%s: the ucode file with timestamp %s is not exist ", op.entity, timestamp.c_str());
    return kImageMissing;
  }
  if (st.st_size == 0) {
    trace_.trace({op.entity, kTraceFile}, "%s: the ucode file with timestamp %s is empty", op.entity, timestamp.c_str());
    return kImageMissing;
  }

  // Both parts end with a bar: ids "A" and timestamp "T" give the four bytes "A|T|". No NUL is
  // sent, as hw.length marks the end.
  const std::string payload = ids + "|" + timestamp + "|";
  // Keeps the copy below inside ext_msg.payload.
  if (payload.size() > XFER_PAYLOAD_SIZE) return kCommFailure;  // the caller checks the size first
  std::memcpy(ext_msg.payload, payload.data(), payload.size());
  ext_msg.hw.length = static_cast<std::uint16_t>(payload.size());
  ext_msg.hw.msgtype = op.code;
  trace_.trace({op.entity, kTraceFile}, "%s: write %s to server", op.entity, payload.c_str());
  std::vector<std::uint8_t> frame(MSG_IMAGE_SIZE + payload.size());
  ext_msg.imageToWire(frame.data());
  std::memcpy(frame.data() + MSG_IMAGE_SIZE, payload.data(), payload.size());
  if (writen(fd, frame.data(), static_cast<int>(frame.size())) != static_cast<int>(frame.size())) {
    trace_.trace({op.entity, kTraceFile}, "%s Failed during write the header,  errno = %d", op.entity, errno);
    return kCommFailure;
  }
  if (readHeader(op) != 0) return kCommFailure;
  std::int32_t code = 0;
  if (readReturnCode(op, code) != 0) return kCommFailure;
  std::fprintf(out_, "%d\n", code);
  return 0;
}

// Lists one line per CEC with frame, cage and timestamp. Unlike the table dumps, an empty list
// gives 0 and not kEmpty.
int ExtClnt::dumpUcodeLevel() {
  static const Op op{"dumpUcodeLevel", EXT_LIST_UCODE, true};
  Closer end{*this};
  trace_.trace({op.entity, kTraceFile}, "%s ", op.entity);
  ext_msg.hw.length = 0;
  int rc = exchange(op, hostname);
  if (rc != 0) return rc;
  if (notReady()) return notReadyReply(op, "%s Failed during read the returncodes,  errno = %d");
  if (ext_msg.hw.length == 0) {
    trace_.trace({op.entity, kTraceFile},
              "%s: the list is empty for the adapter microcode for each CEC in the cluster at the IPL ready state",
              op.entity);
    return 0;
  }
  // The length is in bytes: 48 means three 16-byte records, each read below as two 4-byte integers
  // and an 8-byte text. Printing waits until the last one is in, so a reply that breaks off prints
  // nothing.
  std::vector<quorrin::ucodeInfo> levels(ext_msg.hw.length / quorrin::ucodeInfo::kSize);
  for (auto& level : levels) {
    std::uint8_t where[8];
    std::uint8_t stamp[quorrin::ucodeInfo::kTimestampSize];
    if (!readAll(op, where, sizeof where, "%s Failed during read the data (frame+cage),  errno = %d")) return kCommFailure;
    if (!readAll(op, stamp, sizeof stamp, "%s Failed during read the data (timestamp),  errno = %d")) return kCommFailure;
    level.frame = static_cast<std::int32_t>(orv::getLe32(where));
    level.cage = static_cast<std::int32_t>(orv::getLe32(where + 4));
    level.timestamp = textOf(stamp, sizeof stamp);
  }
  std::string text;
  for (const auto& level : levels) appendf(text, "%d %d %s\n", level.frame, level.cage, level.timestamp.c_str());
  print(text);
  return 0;
}

// The operands travel in header fields, port, queue and readWrite cut to 8 bits each. No return
// code is read: the printed 0 says that a reply header came, not what the daemon did.
int ExtClnt::orvInternal(loc_id_t loc, int port, int queue, int readWrite, int endpoint) {
  static const Op op{"ExtClnt::orvInternal", QV_INTERNAL, true};
  Closer end{*this};
  trace_.trace({op.entity, kTraceFile}, "%s ", op.entity);
  ext_msg.hw.loc = loc;
  ext_msg.hw.user2 = static_cast<std::uint8_t>(port);
  ext_msg.hw.id = static_cast<std::uint8_t>(queue);
  ext_msg.hw.user1 = static_cast<std::uint8_t>(readWrite);
  ext_msg.hw.vport = static_cast<std::uint32_t>(endpoint);
  ext_msg.hw.length = 0;
  int rc = exchange(op, hostname);
  if (rc != 0) return rc;
  std::fprintf(out_, "0\n");
  return 0;
}

// Like orvInternal, takes the arrival of the reply header as the answer and prints a fixed 0.
int ExtClnt::orvScript() {
  static const Op op{"ExtClnt::orvScript", QV_SYS_SCRIPT, true};
  Closer end{*this};
  trace_.trace({op.entity, kTraceFile}, "%s ", op.entity);
  ext_msg.hw.length = 0;
  int rc = exchange(op, hostname);
  if (rc != 0) return rc;
  std::fprintf(out_, "0\n");
  return 0;
}

int ExtClnt::ledCommands(std::uint8_t code, int frame, int cage, int ring, int state,
                         const std::string& locationCode) {
  static constexpr const char* kEntity = "ExtClnt::ledCommands";
  const Op op{kEntity, code, true};
  Closer end{*this};
  trace_.trace({kEntity, kTraceFile}, "%s ", kEntity);
  placeFrameAndCage(ext_msg.hw, frame, cage);
  ext_msg.hw.length = 0;
  // Places only the arguments the request code uses. Setting an LED needs both the state and the
  // location code, so that case falls through into the one that fills the payload.
  switch (code) {
    case DCA_ATTNSETSTATE:
      ext_msg.hw.user1 = static_cast<std::uint8_t>(state);
      break;
    case DCA_LEDLIST:
      ext_msg.hw.user2 = static_cast<std::uint8_t>(ring);
      break;
    case DCA_LEDSETSTATE:
      ext_msg.hw.user1 = static_cast<std::uint8_t>(state);
      [[fallthrough]];
    case DCA_LEDGETSTATE:
      // The payload may hold bytes of an earlier request, so the field is cleared first. A
      // 10-character code goes out with 20 zero bytes after it, while one of 30 or more fills the
      // field with no NUL.
      std::memset(ext_msg.payload, 0, quorrin::kLedLocationCodeSize);
      std::memcpy(ext_msg.payload, locationCode.data(), std::min(locationCode.size(), quorrin::kLedLocationCodeSize));
      ext_msg.hw.length = quorrin::kLedLocationCodeSize;
      break;
    default:
      break;
  }
  int rc = exchange(op, hostname);
  if (rc != 0) return rc;
  std::int32_t result = 0;
  if (readReturnCode(op, result) != 0) return kCommFailure;
  // A nonzero result is the whole answer: it is printed alone, and the status word and what
  // follows it are read only after a 0.
  if (result != 0) {
    std::fprintf(out_, "%d\n", result);
    return 0;
  }
  std::uint8_t word[4];
  if (!readAll(op, word, sizeof word, "%s Failed during read the status,  errno = %d")) return kCommFailure;
  std::string line;
  // The status is big-endian, although the return code before it is little-endian: 00 00 00 02
  // prints as "2".
  appendf(line, "%x", orv::getBe32(word));
  // What follows the colon depends on the request. The support and attention list requests get a
  // fixed digit with no further read, the LED list a text of up to 116 characters, and the
  // remaining codes one byte from the daemon in hex: status 0 and LED state 1 give "0:1".
  switch (code) {
    case DCA_ATTNSUPPORT:
    case DCA_LEDSUPPORT:
      line += ":2";
      break;
    case DCA_ATTNLIST:
      line += ":0";
      break;
    case DCA_LEDLIST: {
      std::uint8_t list[quorrin::kLedLocationListSize];
      if (!readAll(op, list, sizeof list, "%s Failed during read the location code list,  errno = %d")) return kCommFailure;
      line += ":" + textOf(list, sizeof list);
      break;
    }
    default: {
      std::uint8_t ledState = 0;
      if (!readAll(op, &ledState, 1, "%s Failed during read the led state,  errno = %d")) return kCommFailure;
      appendf(line, ":%x", ledState);
      break;
    }
  }
  line += '\n';
  // Reached only when every part has arrived, so a failed read above leaves no half line in the
  // output.
  print(line);
  return 0;
}
