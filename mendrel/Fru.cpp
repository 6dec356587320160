/*
 * Talks to one FRU through the BPC that reports it: reads its level, type and port address, reads
 * and writes its registers, polls for acknowledgements and checks redundancy. The command builders
 * only assemble bytes; the Fru methods send them, retry, and translate the replies.
 * retriveUcodeLevel has to succeed before register access, because it supplies the fru_port_addr
 * placed in those commands. Replies live in the shared HwServrComm until release, so values are
 * copied out first.
 */
#include "Fru.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "HwServrComm.h"
#include "Pause.h"
#include "TimeScale.h"
#include "UcodeTrace.h"

namespace ucode {

namespace {

void sleepMs(long ms) { ::ucode::pause(ms); }

// Ids 0x98, 0x99, 0xC8 and 0xC9 get the DCA sub type here, although Frame::install handles them as
// a group separate from 0x90 to 0x95.
int subTypeOf(unsigned char id) {
  if (id == 0x80) return SUB_TYPE_BPC;
  if (id >= 0x88 && id <= 0x8A) return SUB_TYPE_BPR;
  if (id == 0x8F) return SUB_TYPE_MDA;
  if ((id >= 0x90 && id <= 0x95) || id == 0x98 || id == 0x99 || id == 0xC8 || id == 0xC9) return SUB_TYPE_DCA;
  return SUB_TYPE_NONE;
}

bool isBitCode(std::uint8_t cmd) {
  switch (cmd) {
    case CMD_OR: case CMD_AND: case CMD_READ: case CMD_READ_OR: case CMD_READ_EXT:
    case CMD_OR_ACK: case CMD_AND_ACK: case CMD_READ_ACK: case CMD_READ_OR_ACK: case CMD_READ_EXT_ACK:
      return true;
    default:
      return false;
  }
}

constexpr int kTries = 3;
constexpr long kRetryPauseMs = 600;
constexpr long kBitPauseMs = 1000;

}  // namespace

// Builds a six-byte head, then the length, page and data the code calls for. Address 0x012345 is
// split into page 0x01 and the bytes 0x23 0x45. The length field is a single byte, so len must
// stay below 256 for codes that carry it.
std::vector<std::uint8_t> registerCommand(std::uint8_t port, std::uint8_t cmd, std::uint32_t addr,
                                          const std::uint8_t* data, std::uint16_t len) {
  const std::uint8_t page = static_cast<std::uint8_t>(addr >> 16);
  std::uint8_t code = cmd;
  // A paged address takes the extended read and write.
  if (page != 0) {
    // Only the low four bits select the operation. The high bits are kept, so an acknowledging
    // read stays one after the change.
    if ((code & 0x0F) == CMD_READ) code = static_cast<std::uint8_t>((code & 0xF0) | CMD_READ_EXT);
    else if ((code & 0x0F) == CMD_WRITE) code = static_cast<std::uint8_t>((code & 0xF0) | CMD_WRITE_EXT);
  }
  std::vector<std::uint8_t> c{0x78, 0x00, port, code, static_cast<std::uint8_t>(addr >> 8),
                              static_cast<std::uint8_t>(addr)};
  // Without data the body is filled with zeros, so the command still has the length it announces.
  auto body = [&] {
    if (data != nullptr) c.insert(c.end(), data, data + len);
    else c.insert(c.end(), len, 0);
  };
  switch (code & 0x0F) {
    case 1: case 2: case 4:
      c.push_back(0x00);
      body();
      break;
    case 3:
      c.push_back(static_cast<std::uint8_t>(len));
      break;
    case 5:
      c.push_back(static_cast<std::uint8_t>(len));
      body();
      break;
    case 6:
      c.push_back(static_cast<std::uint8_t>(len));
      c.push_back(page);
      break;
    case 7:
      c.push_back(static_cast<std::uint8_t>(len));
      c.push_back(page);
      body();
      break;
    default:
      break;
  }
  return c;
}

// Builds a command for a single register byte, hence the fixed length of 1. A code that is not a
// bit operation gives an empty vector, which bitToRegister turns into kBadBitCode.
std::vector<std::uint8_t> bitCommand(std::uint8_t port, std::uint8_t cmd, std::uint32_t addr, std::uint8_t mask) {
  if (!isBitCode(cmd)) return {};
  std::vector<std::uint8_t> c{0x78, 0x00, port, cmd, static_cast<std::uint8_t>(addr >> 8),
                              static_cast<std::uint8_t>(addr), 0x01};
  switch (cmd & 0x0F) {
    case CMD_OR: case CMD_READ_OR: c.push_back(mask); break;
    // Callers name the bits to clear, and the register is ANDed with the inverse: mask 0x04 is
    // sent as 0xFB, which leaves the other bits alone.
    case CMD_AND: c.push_back(static_cast<std::uint8_t>(~mask)); break;
    case CMD_READ_EXT: c.push_back(static_cast<std::uint8_t>(addr >> 16)); break;
    default: break;  // a plain read: 7 bytes
  }
  return c;
}

// Looks for a known code in the record, whose first byte is a count. The first set of codes is
// searched through the whole record before the second, so it wins even when it stands later. Only
// a code from the second set asks for an acknowledgement and changes the record.
SdesVerdict judgeSdes(std::uint8_t* record, std::size_t len) {
  SdesVerdict v;
  if (len == 0) return v;
  // The count byte never reaches past the record.
  const std::size_t n = std::min<std::size_t>(record[0], len);
  for (std::size_t i = 1; i < n; ++i)
    if (record[i] == 0xA2 || record[i] == 0xB1 || record[i] == 0xB2 || record[i] == 0xC2) {
      v.code = record[i];
      return v;
    }
  for (std::size_t i = 1; i < n; ++i)
    if (record[i] == 0x30 || record[i] == 0x31 || record[i] == 0x35 || record[i] == 0x42) {
      v.code = record[i];
      v.acknowledge = true;
      std::size_t count = record[0];
      if (count < 7 && count < len) ++count;
      record[0] = static_cast<std::uint8_t>(count);
      // A count at or beyond the record length puts the mark into the last byte, so the write
      // stays inside the record.
      if (count < len) record[count] = 0xB4;
      else record[len - 1] = 0xB4;
      return v;
    }
  return v;
}

Fru::Fru(unsigned char cage, unsigned char id, unsigned long port, unsigned long peer, HwServrComm* client)
    : cage_id(cage),
      fru_id(id),
      sub_type(subTypeOf(id)),
      bpa_port(static_cast<std::uint32_t>(port)),
      bpa_sec_port(static_cast<std::uint32_t>(peer)),
      hwsrvr_comm(client) {}

// Sends a copy of cmd, so the caller's vector is unchanged and can be sent again on a retry. The
// pointer returned refers to the reply and is read before release.
unsigned char* Fru::send(int& rc, std::uint32_t port, unsigned char target, const std::vector<std::uint8_t>& cmd) {
  rc = 0;
  std::vector<std::uint8_t> bytes = cmd;
  return hwsrvr_comm->retriveBpaPassThruCmd(&rc, port, target, true, bytes.data(),
                                            static_cast<unsigned short>(bytes.size()));
}

void Fru::release() { hwsrvr_comm->deletePayload(); }

// The payload length without two bytes, held at 0 so that a shorter payload does not wrap round to
// a huge value.
unsigned Fru::replyLength() const {
  unsigned n = hwsrvr_comm->payload_length();
  return n > 2 ? n - 2 : 0;
}

// Also resets src and fault_src, even when the answer is false. The overload by cage and id range
// changes nothing.
bool Fru::isDownloadNow(int type, int ord) {
  src = 0;
  fault_src = 0;
  return fru_type == type && order == ord;
}

bool Fru::isDownloadNow(unsigned char cage, unsigned char min_id, unsigned char max_id, int ord) const {
  return cage_id == cage && fru_id >= min_id && fru_id <= max_id && order == ord;
}

// Sends a register command up to three times, waiting 600 ms after each failure. data is both
// source and target: after a success the reply overwrites it, also for a write, so the buffer no
// longer holds what was sent. When data is given it needs room for at least one byte, since an
// empty reply sets data[0] to 0.
int Fru::bytesToFromRegister(unsigned char cmd, unsigned long addr, unsigned char* data, unsigned short len) {
  const std::vector<std::uint8_t> c = registerCommand(fru_port_addr, cmd, static_cast<std::uint32_t>(addr), data, len);
  int rc = 0;
  unsigned char* r = nullptr;
  for (int t = 0; t < kTries; ++t) {
    r = send(rc, bpa_port, cage_id, c);
    if (rc == 0) break;
    sleepMs(kRetryPauseMs);
  }
  if (rc == 0 && data != nullptr) {
    const unsigned got = replyLength();
    const unsigned n = std::min<unsigned>(len, got);
    if (n < 1 || r == nullptr) data[0] = 0;
    else std::memcpy(data, r, n);
  }
  release();
  return rc;
}

// answer is written only after a successful reply and is true if at least one bit of mask is set.
// On failure it keeps its old value, which waitForBitToClear relies on.
int Fru::bitToRegister(unsigned char cmd, unsigned long addr, unsigned char mask, bool* answer) {
  const std::vector<std::uint8_t> c = bitCommand(fru_port_addr, cmd, static_cast<std::uint32_t>(addr), mask);
  if (c.empty()) return kBadBitCode;
  int rc = 0;
  unsigned char* r = nullptr;
  for (int t = 0; t < kTries; ++t) {
    r = send(rc, bpa_port, cage_id, c);
    if (rc == 0) break;
    sleepMs(kRetryPauseMs);
  }
  // This wait follows every command, failed or not. Three failures therefore cost 3 x 600 + 1000 =
  // 2800 ms on top of the commands themselves.
  sleepMs(kBitPauseMs);
  if (rc == 0 && answer != nullptr) {
    if (r == nullptr) {
      release();
      return kNoPayload;
    }
    *answer = (r[0] & mask) != 0;
  }
  if (rc != 0)
    FRAME_TRACE(2, "Fru::bitToRegister: vp=0x%x. reg-addr=0x%lx, reg-mask=0x%x, page=0x%lx. rc=0x%x", bpa_port,
                addr, mask, (addr >> 16) & 0xFF, rc);
  release();
  return rc;
}

int Fru::writeToDspRegister(const unsigned char* data, int len) {
  if (len == 0xFFFF || len < 0) return -1;
  std::vector<std::uint8_t> c{0xAD, 0x00, cage_id, fru_id};
  c.insert(c.end(), data, data + len);
  int rc = 0;
  send(rc, bpa_port, cage_id, c);
  release();
  return rc;
}

// A clock that cannot be read or has moved back before start counts as a timeout, so a polling
// loop cannot hang on it. The limit goes through scaledMicros first, while the elapsed time is
// real.
bool Fru::isTimeout(timeval start, int ms) {
  timeval now{};
  if (::gettimeofday(&now, nullptr) != 0 || now.tv_sec < start.tv_sec) return true;
  // The microsecond part may be negative and is evened out by the seconds: from 10.9 s to 12.1 s
  // it is 2000 - 800 = 1200 ms.
  const long long passed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_usec - start.tv_usec) / 1000;
  return passed > tuvo::scaledMicros(static_cast<std::int64_t>(ms) * 1000) / 1000;
}

long Fru::dNow(timeval start) {
  timeval now{};
  if (::gettimeofday(&now, nullptr) != 0 || now.tv_sec < start.tv_sec) return 0;
  return static_cast<long>((now.tv_sec - start.tv_sec) * 1000L + (now.tv_usec - start.tv_usec) / 1000);
}

// Returns false once the bit is clear and true if it is still set at the timeout. bit starts as
// true and a failed read leaves it alone, so errors are never taken for a cleared bit.
bool Fru::waitForBitToClear(unsigned long addr, unsigned char mask, int timeout_ms, int interval_ms) {
  timeval start{};
  ::gettimeofday(&start, nullptr);
  bool bit = true;
  for (;;) {
    sleepMs(interval_ms);
    bitToRegister(CMD_READ_ACK, addr, mask, &bit);
    if (!bit) return false;
    if (isTimeout(start, timeout_ms)) return bit;
  }
}

// Here 0xC4 is the answer waited for and is returned as 0. The loop is left before release, so the
// trace can still show the last reply.
int Fru::waitForResetAck(int timeout_ms, int interval_ms) {
  timeval start{};
  ::gettimeofday(&start, nullptr);
  int rc = 0;
  for (;;) {
    sleepMs(interval_ms);
    send(rc, bpa_port, cage_id, {0xC1, 0x00});
    if (rc == 0xC4 || isTimeout(start, timeout_ms)) break;
    release();
  }
  FRAME_TRACE_REPLY(2, hwsrvr_comm, "Fru::waitForResetAck: vp=0x%x. after=%ld of timeout=%d, interval=%d. rc = %d.",
                    bpa_port, dNow(start), timeout_ms, interval_ms, rc);
  release();
  return rc == 0xC4 ? 0 : rc;
}

// Ready means that the register can be read at all; the bytes are not looked at. Each round may
// itself make three tries, so a failing round lasts about 1800 ms longer than interval_ms.
int Fru::waitForSdesAck(int timeout_ms, int interval_ms, unsigned long addr, unsigned short len) {
  timeval start{};
  ::gettimeofday(&start, nullptr);
  for (;;) {
    sleepMs(interval_ms);
    int rc = bytesToFromRegister(CMD_READ_ACK, addr, nullptr, len);
    if (rc == 0) return 0;
    if (isTimeout(start, timeout_ms)) return rc;
  }
}

// Reads at most 8 bytes, judges them and writes the marked record back when an acknowledgement is
// due. The result is either the rc of a failed read or the code found; a failed write is only
// traced.
int Fru::checkSDES(unsigned long addr, unsigned long len) {
  std::uint8_t record[8] = {};
  const unsigned short n = static_cast<unsigned short>(std::min<unsigned long>(len, sizeof record));
  int rc = bytesToFromRegister(CMD_READ, addr, record, n);
  if (rc != 0) return rc;
  SdesVerdict v = judgeSdes(record, n);
  if (v.acknowledge) {
    rc = bytesToFromRegister(CMD_WRITE, addr, record, n);
    FRAME_TRACE_REPLY(2, hwsrvr_comm, "Fru::checkSDES: vp=0x%x. write 0xb4 to SDES rc=0x%x. return 0x%x", bpa_port,
                      rc, v.code);
  }
  return v.code;
}

int Fru::testCodeLevel(unsigned long addr, unsigned short level) {
  std::uint8_t b[2] = {};
  int rc = bytesToFromRegister(CMD_READ, addr, b, 2);
  // A BPC gives the high byte first, the other FRUs the low byte: 12 34 is read as 0x1234 from a
  // BPC and as 0x3412 otherwise.
  const unsigned short read = sub_type == SUB_TYPE_BPC ? static_cast<unsigned short>((b[0] << 8) | b[1])
                                                       : static_cast<unsigned short>((b[1] << 8) | b[0]);
  FRAME_TRACE(2, "Fru::testCodeLevel: vp=0x%x. level=0x%x, dcf-level=0x%x.", bpa_port, read, level);
  if (rc == 0 && read != level) return kLevelDiffers;
  return rc;
}

// Asks the FRU's own BPC and, if that fails, the peer BPC when there is one. Level, type and port
// address are set together from a reply of exactly 9 bytes; on any other outcome they keep their
// earlier values.
int Fru::retriveUcodeLevel() {
  if (bpa_port == NO_BPC_PORT) {
    FRAME_TRACE(1, "Fru::retriveUcodeLevel: vp=0x%x. fruid=0x%x, type=0x%x, cage=0x%x. No bpc_port assigned to this FRU.",
                bpa_port, fru_id, fru_type, cage_id);
    return kNoLevel;
  }
  int rc = 0;
  const std::vector<std::uint8_t> c{0xA2, 0x00, cage_id, fru_id, 0x03};
  unsigned char* r = send(rc, bpa_port, cage_id, c);
  if (rc != 0 && bpa_sec_port != NO_BPC_PORT) {
    release();
    r = send(rc, bpa_sec_port, cage_id, c);
  }
  if (rc == 0) {
    if (r == nullptr || replyLength() != 9) {
      rc = kNoLevel;
    } else {
      ucode_level = (static_cast<std::uint32_t>(r[0]) << 24) | (static_cast<std::uint32_t>(r[1]) << 16) |
                    (static_cast<std::uint32_t>(r[2]) << 8) | r[3];
      fru_type = r[5];
      fru_port_addr = r[6];
      FRAME_TRACE_REPLY(1, hwsrvr_comm,
                        "Fru::retriveUcodeLevel: vp=0x%x. fruid=0x%x, type=0x%x, cage=0x%x, fru-port=0x%x, ucode-level=0x%x.",
                        bpa_port, fru_id, fru_type, cage_id, fru_port_addr, ucode_level);
    }
  }
  release();
  return rc;
}

// Returns 0 when the BPC confirms redundancy. Minlic can make the query fail, so the first failure
// checks both ports for it, switches it off and asks once more.
int Fru::retriveRedundancy() {
  int rc = 0;
  const std::vector<std::uint8_t> query{0x9B, 0x00, cage_id, fru_id};
  send(rc, bpa_port, cage_id, query);
  if (rc != 0) {
    FRAME_TRACE_REPLY(1, hwsrvr_comm, "Fru::retriveRedundancy: Failed. vp=0x%x. id=%x:cg=%x. frc=0x%x, len=%d.",
                      bpa_port, fru_id, cage_id, rc, hwsrvr_comm->payload_length());
    release();
    // The minlic check is made once in the life of this object. Later failures are returned
    // directly, without more commands to both BPCs.
    if (!minlic_checked_) {
      minlic_checked_ = true;
      bool cleared = false;
      for (std::uint32_t port : {bpa_port, bpa_sec_port}) {
        if (port == NO_BPC_PORT) continue;
        int q = 0;
        send(q, port, cage_id, {0x12, 0x00});
        release();
        if (q != 0) {
          FRAME_TRACE(1, "Fru::retriveRedundancy: vp=0x%x. id=%x:cg=%x. Minlic ON on port=0x%x. Clear it.", bpa_port,
                      fru_id, cage_id, port);
          send(q, port, cage_id, {0x12, 0x00, 0x00});
          release();
          cleared = true;
        }
      }
      if (cleared) {
        send(rc, bpa_port, cage_id, query);
        if (rc != 0)
          FRAME_TRACE_REPLY(1, hwsrvr_comm, "Fru::retriveRedundancy: Failed. vp=0x%x. id=%x:cg=%x. frc=0x%x, len=%d.",
                            bpa_port, fru_id, cage_id, rc, hwsrvr_comm->payload_length());
      }
    }
  }
  release();
  return rc;
}

int Fru::checkRedundancy() {
  int rc = 0;
  // For a FRU in a cage the BPC answers for that FRU directly. The BPA's own FRUs are judged below
  // from the state of both sides.
  if (sub_type == SUB_TYPE_DCA || cage_id != 0xFF) {
    send(rc, bpa_port, 0xFF, {0x9B, 0x00, cage_id, fru_id});
    if (rc != 0) {
      FRAME_TRACE_REPLY(2, hwsrvr_comm, "Fru::checkRedundancy: DCA cg=0x%x, id=0x%x not redundant. (vp=0x%x). rc=%d (0x%x).",
                        cage_id, fru_id, bpa_port, rc, rc);
      release();
      return kNotRedundant;
    }
    release();
    return 0;
  }
  if (bpa_sec_port == NO_BPC_PORT) {
    FRAME_TRACE(2, "Fru::checkRedundancy: connection to only one bpa - not redundant.");
    return kNotRedundant;
  }
  unsigned char* r = send(rc, bpa_port, 0xFF, {0x90, 0x00});
  if (rc != 0 || r == nullptr) {
    FRAME_TRACE(2, "Fru::checkRedundancy: vp=0x%x. Failed redundant check (0x90), rc=%u(0x%x). return %d (0x%x).",
                bpa_port, rc, rc, kNotRedundant, kNotRedundant);
    release();
    return kNotRedundant;
  }
  // Copied out because the reply is released before the other side is asked.
  const std::uint8_t s = r[0];
  release();
  std::uint8_t p = 0;
  bool answered = false;
  for (int t = 0; t < kTries && !answered; ++t) {
    r = send(rc, bpa_sec_port, 0xFF, {0x97, 0x00});
    if (rc == 0 && r != nullptr && replyLength() >= 2) {
      p = r[1];
      answered = true;
    } else {
      // A side that does not answer gets 5000 ms before the next try, so three failures add up to
      // 15 seconds.
      sleepMs(5000);
    }
    release();
  }
  if (!answered) {
    FRAME_TRACE(2, "Fru::checkRedundancy: vp=0x%x. Failed redundant check (0x97), rc=%u(0x%x). return %d (0x%x)",
                bpa_port, rc, rc, kNotRedundant, kNotRedundant);
    return kNotRedundant;
  }
  // Redundant if this side has 0x40 clear, or if the other side has 0x80, 0x10 and 0x01 set and
  // 0x40 clear. 0x9F & 0xD1 is 0x91 and passes, while 0xD1 keeps its 0x40 and fails.
  if ((s & 0x40) == 0 || (p & 0xD1) == 0x91) return 0;
  FRAME_TRACE(2, "Fru::checkRedundancy: vp=0x%x. Failed redundant check. this-side=0x%x, other-side=0x%x.", bpa_port,
              s, p);
  return kNotRedundant;
}

}  // namespace ucode
