/*
 * Turns a switch chip attention into a filled-in error record and gives that record its access to
 * the chip's registers. createSwitchError checks the message and settles the location, then
 * errorTableLookup picks one errTable row, whose index yields the SEC register, the bit position
 * and the event ID. IGNORE rows are switched off and cleared one by one, with a new lookup after
 * each. Register reads and writes share jtagAccess, which sends on the master and only waits for
 * replies on a backup; request numbers it gives up on stay in the unit's list for later accesses.
 */
#include "SwitchError.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "DCA_ASYNC_MSG.h"
#include "DeviceDB.h"
#include "MsgTypes.h"
#include "MSG.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PktLib.h"
#include "TimeScale.h"
#include "RecovUnit.h"

// clang-format off
const std::array<SwitchErr, SwitchError::kRows> SwitchError::errTable = {{
    {"LCRC Error", 0x80000000, 0, 0, 1, 1, 1, 1, IGNORE},
    {"LCRC Threshold Error", 0x40000000, 0, 32, 3, 1, 3, 1, NOISE},
    {"ECRC Error", 0x20000000, 0, 0, 1, 1, 1, 1, IGNORE},
    {"ECRC Threshold Error", 0x10000000, 0, 32, 3, 1, 3, 1, NOISE},
    {"Receive Buffer Overflow Error", 0x08000000, 0, 32, 3, 1, 3, 1, LOGIC_ERROR},
    {"TSEQ Number Error", 0x04000000, 0, 0, 1, 1, 1, 1, IGNORE},
    {"Link Synchronization Failure Error", 0x02000000, 0, 32, 1, 1, 9, 60, LINK_DOWN},
    {"Reserve Type Error", 0x01000000, 0, 32, 3, 1, 3, 1, LOGIC_ERROR},
    {"Missing Header Flit Error", 0x00800000, 0, 32, 3, 1, 3, 1, LOGIC_ERROR},
    {"Missing Tail Flit Error", 0x00400000, 0, 32, 3, 5, 10, 5, NOISE},
    {"Receive MC Packet too Long Error", 0x00200000, 0, 32, 1, 1, 1, 1, SOFTWARE},
    {"Receiver Internal Error", 0x00100000, 0, 32, 3, 1440, 3, 1440, HARDWARE},
    {"Invalid Route Error", 0x00080000, 0, 0, 1, 1, 1, 1, IGNORE},
    {"Receiver Init State Machine Error", 0x00040000, 0, 32, 3, 1440, 3, 1440, HARDWARE},
    {"Data on Disabled VL Error", 0x00020000, 0, 0, 1, 1, 1, 1, IGNORE},
    {"Sender Internal Error", 0x00010000, 0, 32, 3, 1440, 3, 1440, HARDWARE},
    {"Sender Hang Detected Error", 0x00008000, 0, 32, 3, 1, 3, 1, LOG_ONCE},
    {"Missing RSEQ Error", 0x00004000, 0, 0, 1, 1, 1, 1, IGNORE},
    {"Retry Count Threshold Error", 0x00002000, 0, 32, 5, 1, 10, 5, NOISE},
    {"RSEQ Number Error", 0x00001000, 0, 32, 5, 1, 5, 1, LOG_ONCE},
    {"ECRC/Parity Error on Data", 0x00000800, 0, 32, 3, 1440, 3, 1440, HARDWARE},
    {"Parity Error on TOD", 0x00000400, 0, 32, 3, 1440, 3, 1440, HARDWARE},
    {"Credit Count Overflow Error", 0x00000200, 0, 32, 3, 1, 3, 1, LOG_ONCE},
    {"Received Invalid Packet Error", 0x00000100, 0, 32, 5, 1, 5, 1, LOG_ONCE},
    {"CQ - Chunk List Parity Error", 0x00000080, 0x80, 16, 3, 1440, 3, 1440, HARDWARE},
    {"CQ - Free Space List Parity Error", 0x00000080, 0x40, 16, 3, 1440, 3, 1440, HARDWARE},
    {"CQ - Repeat Count Array Parity Error", 0x00000080, 0x20, 16, 3, 1440, 3, 1440, HARDWARE},
    {"CQ - Packet List Parity Error", 0x00000080, 0x10, 16, 3, 1440, 3, 1440, HARDWARE},
    {"CQ - Logic Error", 0x00000080, 0x08, 16, 3, 1440, 3, 1440, HARDWARE},
    {"CQ - Reserve Overflow Error", 0x00000080, 0x04, 16, 1, 1, 1, 1, SOFTWARE},
    {"CQ - MultiCast > Reserved Error", 0x00000080, 0x02, 16, 1, 1, 1, 1, SOFTWARE},
    {"CQ - Reserved", 0x00000080, 0x01, 0, 1, 1, 1, 1, IGNORE},
    {"Service - Chip ID Error", 0x00000040, 0x80, 16, 1, 1, 1, 1, SOFTWARE},
    {"Service - Incorrect ECRC/Data Parity on Service Packet Error", 0x00000040, 0x40, 16, 3, 1440, 3, 1440, HARDWARE},
    {"Service - Service Array Overflow Error", 0x00000040, 0x20, 16, 3, 1440, 3, 1440, HARDWARE},
    {"Service - Parity Error on Service Array Input", 0x00000040, 0x10, 16, 3, 1440, 3, 1440, HARDWARE},
    {"Service - Parity Error on Route Table", 0x00000040, 0x08, 16, 3, 1440, 3, 1440, HARDWARE},
    {"Service - Parity Error on Service Array Output", 0x00000040, 0x04, 16, 3, 1440, 3, 1440, HARDWARE},
    {"Service - Undefined Service Command Error", 0x00000040, 0x02, 16, 1, 1, 1, 1, SOFTWARE},
    {"Service - Internal Error", 0x00000040, 0x01, 16, 1, 1, 1, 1, HARDWARE},
    {"TOD - TOD Parity Error", 0x00000020, 0x80, 16, 3, 1440, 3, 1440, HARDWARE},
    {"TOD - TOD Update Missing Error", 0x00000020, 0x40, 0, 1, 1, 1, 1, IGNORE},
    {"TOD - Invalid TOD Load Error", 0x00000020, 0x20, 16, 1, 1, 1, 1, SOFTWARE},
    {"TOD - Lost TOD Pulse Error", 0x00000020, 0x10, 16, 3, 1440, 3, 1440, HARDWARE},
    {"TOD - Invalid TOD Propagate Error", 0x00000020, 0x08, 16, 1, 1, 1, 1, SOFTWARE},
    {"TOD - TOD Ring Parity Error", 0x00000020, 0x04, 16, 3, 1440, 3, 1440, HARDWARE},
}};
// clang-format on

unsigned SwitchError::secRegister(unsigned row) { return row < kPortRows ? 4 + row / 4 : 10; }

// A port row owns one byte of its register, one bit per port: row 6, port 3 lies in register 5 at
// 8 * 2 + 3 = 19. The rows from kPortRows on share register 10 and count up from 0, whatever the
// port.
unsigned SwitchError::secBitPosition(unsigned row, unsigned port) {
  return row < kPortRows ? 8 * (row % 4) + (port & 7) : row - kPortRows;
}

// The register goes in bits 8 and up and the position in the low byte, so row 6, port 3 ends in
// 0x0513. The position stays below 32, so the sums never carry into the next field.
std::uint32_t SwitchError::eventIdentifier(unsigned row, unsigned port) {
  return 0xBB000000u + (errTable[row].logType << 16) + (secRegister(row) << 8) + secBitPosition(row, port);
}

SwitchError::SwitchError(RecovUnit& unit) : Error(unit, "", 1, 1, 1, 1, IGNORE) {
  err = SWITCH_ERROR;
  // The mask for chip 0. createSwitchError calls setChipMask only for other chips and relies on
  // this value.
  chipMask = 1;
  ::gettimeofday(&now, nullptr);
}

void SwitchError::setMsgByte(unsigned i, std::uint8_t v) {
  if (msg != nullptr && i < sizeof msg->attn.b) msg->attn.b[i] = v;
}

// Returns the errTable row found, -1 for a message that is refused or holds no known error, or the
// non-zero code of a failed ignoreRow. The record keeps a pointer to the message, not a copy, so
// the message must stay alive while the record decodes or prints it.
int SwitchError::createSwitchError(MSG* m, timeval received) {
  static constexpr const char* kFn = "createSwitchError";
  eventTime = received;
  now = received;
  const loc_id_t head = m != nullptr ? m->hw.loc : loc_id_t{};
  bool valid = head.word != 0;
  // For an SMA location bits 24 to 27 do not count: a word with nothing set outside them and the
  // type test is as invalid as 0.
  if (head.type() == SMA) valid = (head.word & 0xF0FFFFFFu) != 0;
  if (!valid) {
    unit().log({errLoc, tod, kRecovErrorLevel}, "%s: Invalid Location ID in SwChipAttn_MSG.\n", kFn);
    return -1;
  }
  // The cast gives null both for a null message and for one of another class, so the one test
  // below covers both.
  auto* attn = dynamic_cast<SwChipAttn_MSG*>(m);
  if (attn == nullptr || attn->hw.msgtype != AD_SWITCHCHIPATTENTION) {
    unit().log({errLoc, tod, kRecovErrorLevel}, "%s: Received NULL SwChipAttn_MSG from ORV_Comm.\n", kFn);
    return -1;
  }
  msg = attn;
  seqNum = attn->attn.seqno;
  // A board has chips 0-7: a larger chip field names no device, and is
  // refused before anything reaches the hardware or the device database.
  if ((attn->attn.b[1] & 0xF) > 7) {
    errLoc = lnk_id_t{head, 0};
    unit().log({errLoc, tod, kRecovErrorLevel}, "%s: Invalid Location ID in SwChipAttn_MSG.\n", kFn);
    return -1;
  }
  // The header names the board; the chip comes from the low four bits of attention byte 1, so 0x25
  // there means chip 5.
  loc_id_t loc = head;
  loc.setChip(attn->attn.b[1] & 0xF);
  DeviceDB db;
  db.getNetworkPlane(loc);
  db.DeviceChipExists(loc);  // the driver decides on the answer
  errLoc = lnk_id_t{loc, 0};
  if (loc.chip() != 0) setChipMask(errLoc);
  unit().log({errLoc, tod}, "\n%s: The SwChipAttn_MSG packet:\n", kFn);
  printSwChipAttn_MSG(attn);
  // Entries 1 to 7 are registers 4 to 10, the ones errorTableLookup reads; entry 0 is left out. A
  // missing entry counts as 0, so a short message can pass for all zero but never for all ones.
  bool allZero = true, allOnes = true;
  for (std::size_t i = 1; i <= 7; ++i) {
    const std::uint32_t v = i < attn->regs.size() ? attn->regs[i].value : 0;
    allZero = allZero && v == 0;
    allOnes = allOnes && v == 0xFFFFFFFFu;
  }
  if (allZero) {
    unit().log({errLoc, tod}, "\n%s: Received an async with no SEC bits set.\n", kFn);
    return -1;
  }
  if (allOnes) {
    unit().log({errLoc, tod}, "\n%s: Received an async from a powered off Switch!!\n", kFn);
    unit().log({errLoc, tod}, "%s: Location ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d\n", kFn,
               static_cast<int>(loc.network()), static_cast<int>(loc.plane()), static_cast<int>(loc.type()),
               static_cast<int>(loc.frame()), static_cast<int>(loc.uid()), static_cast<int>(loc.chip()),
               static_cast<int>(errLoc.port));
    return -1;
  }
  int rc = errorTableLookup();
  if (rc < 0 || pol != IGNORE) return rc;
  // IGNORE rows are switched off at first sight. Each one found is
  // disabled and reset, its bit cleared, and decoding goes on: the other
  // errors of the attention are analysed as usual. Only an attention with
  // nothing but IGNORE rows keeps the policy (the driver drops it).
  const unsigned passes = portCount;
  // The limit is taken before the loop because every lookup counts portCount anew; it ends the
  // loop even if a bit stays set. With bits in bytes 23 and 12, the first lookup gives row 17
  // (IGNORE); once that is cleared, the second gives row 6 (LINK_DOWN), which ends the loop and is
  // returned.
  for (unsigned n = 0; n < passes && rc >= 0 && pol == IGNORE; ++n) {
    const int act = ignoreRow();
    if (act != 0) return act;
    clearErrorBit();
    const int ignored = rc;
    rc = errorTableLookup();
    if (rc < 0) {
      // A lookup that finds nothing sets NOISE and returns -1. Here it only means that the IGNORE
      // rows are used up, so the policy is put back and the last ignored row is returned.
      pol = IGNORE;
      return ignored;
    }
  }
  return rc;
}

// Returns 0 once the row is recorded as disabled and reset. On the master a failed register step
// returns its code before the device database is touched.
int SwitchError::ignoreRow() {
  tqx_register_t reg;
  if (ORV_Glob::isaSNM()) {
    int rc = getEnableRegister(reg, errLoc);
    if (rc != 0) return rc;
    rc = disableErrorReporting(reg, errLoc);
    if (rc != 0) return rc;
  } else {
    // The master's read comes back here as a copy; record the value the
    // master writes.
    if (getEnableRegister(reg, errLoc) == 0) reg.value = disabledValue(reg.value);
  }
  updateDeviceDB(reg, errLoc, ERROR_DISABLED);
  resetError();
  return 0;
}

// Picks one error per call and overwrites the record's row fields with it. Bytes 6 to 29 stand for
// one port row each, with a bit per port; bytes 30 to 32 hold one row per bit. The scan runs
// downwards, so errors without a port come before port errors, and higher port rows before lower
// ones.
int SwitchError::errorTableLookup() {
  static constexpr const char* kFn = "errorTableLookup";
  static constexpr unsigned kFirst = 6, kLastPort = 29, kLast = 32;
  static constexpr std::uint8_t kRowBits32 = 0xFC;  // bits 1..0 of byte 32 have no row
  if (msg == nullptr) return -1;
  const std::uint8_t* b = msg->attn.b;
  // The count and the scan both use this filter. Unmasked, bits 1 and 0 of byte 32 would give rows
  // 46 and 47, past the last table row, 45.
  auto scanned = [&](unsigned i) -> std::uint8_t { return i == kLast ? b[i] & kRowBits32 : b[i]; };
  portCount = 0;
  for (unsigned i = kFirst; i <= kLast; ++i) portCount = static_cast<std::uint8_t>(portCount + __builtin_popcount(scanned(i)));
  if (portCount > 1) unit().log({errLoc, tod}, "%s: %d errors detected.\n", kFn, portCount);
  auto sec = [&](unsigned reg) -> std::uint32_t {
    const std::size_t at = reg - 3;  // regs: 3, 4..10, ...
    return at < msg->regs.size() ? msg->regs[at].value : 0;
  };
  int row = -1;
  for (unsigned i = kLast; i >= kFirst; --i) {
    attnByte = i;
    const std::uint8_t v = scanned(i);
    if (v == 0) continue;
    if (i <= kLastPort) {
      row = static_cast<int>(i - kFirst);
      SECreg = sec(secRegister(static_cast<unsigned>(row)));
      SECbits = v;
      unit().log({errLoc, tod}, "%s: SEC byte: b[%d]: %#02x", kFn, static_cast<int>(i), v);
      // The highest set bit wins, which is the lowest port: 0x14 has ports 3 and 5 set, 27 leading
      // zeros less 24 gives port 3, and port 5 waits for a later lookup.
      const unsigned port = static_cast<unsigned>(__builtin_clz(v)) - 24;  // bit 7 is port 0
      unit().log({errLoc, tod}, " = port: %d\n", static_cast<int>(port));
      errLoc.port = port;
    } else {
      // The lowest set bit wins, which is the highest row: 0x28 in byte 31 gives k = 3 and row 36,
      // before row 34 for bit 5. The port is left as it was.
      const unsigned k = static_cast<unsigned>(__builtin_ctz(v));
      row = static_cast<int>(i == 30 ? 31 - k : i == 31 ? 39 - k : 47 - k);
      SECreg = sec(10);
      SECbits = 0;
    }
    break;
  }
  if (row < 0) {
    attnByte = kFirst;
    pol = NOISE;
    unit().log({errLoc, tod}, "%s: Error was not found in Switch Error Table", kFn);
    return -1;
  }
  const SwitchErr& r = errTable[static_cast<unsigned>(row)];
  index = static_cast<std::uint32_t>(row);
  name = r.name;
  FECreg = r.FECmask;
  // FECreg holds this row's mask alone, while FECbits gathers those of all lookups on the record:
  // rows 17 and 6 together give 0x02004000.
  FECbits |= r.FECmask;
  logType = r.logType;
  logThresh = r.logThresh;
  logIntvl = r.logIntvl;
  hotThresh = r.hotThresh;
  hotIntvl = r.hotIntvl;
  pol = r.pol;
  setPortMask(errLoc);
  const unsigned pos = secBitPosition(index, errLoc.port);
  unit().log({errLoc, tod}, "%s: index %d, %s at SEC: %#05x\n", kFn, row, r.name, secRegister(index));
  unit().log({errLoc, tod}, "%s: FEC: %#010x, FECbits: %#010x\n", kFn, FECreg, FECbits);
  unit().log({errLoc, tod}, "%s: SEC: %#010x, secBitPos = %#04x\n", kFn, SECreg, pos);
  eventID = eventIdentifier(index, errLoc.port);
  unit().log({errLoc, tod}, "%s: Policy: %s\n", kFn, policyName(pol));
  unit().log({errLoc, tod}, "%s: Event ID = %#010x\n", kFn, eventID);
  if (errLoc.loc_id.network() == 0) {
    DeviceDB db;
    db.getNetworkPlane(errLoc.loc_id);
  }
  const loc_id_t l = errLoc.loc_id;
  unit().log({errLoc, tod}, "%s: Location ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d\n", kFn,
             static_cast<int>(l.network()), static_cast<int>(l.plane()), static_cast<int>(l.type()),
             static_cast<int>(l.frame()), static_cast<int>(l.uid()), static_cast<int>(l.chip()),
             static_cast<int>(errLoc.port));
  if (pol != IGNORE) {
    // The time of day is the eight big-endian bytes from byte 34, right after the SEC bytes. Lines
    // logged before this point still carry the earlier value.
    tod = orv::getBe64(b + 34);
    setExtRefCodeLoc(errLoc, ELA::SWITCH);
    unit().log({errLoc, tod}, "%s: extRefCode: %#010llx\n\n", kFn,
               static_cast<unsigned long long>(getLongExtRefCode()));
  }
  return row;
}

void SwitchError::printEvent() {
  printEventHead("Switch");
  const std::uint32_t fec = msg != nullptr && !msg->regs.empty() ? msg->regs[0].value : 0;
  std::string sec;
  // Bytes 6 to 33 are printed as seven groups of four, and as zeros when there is no message.
  for (unsigned i = 6; i <= 33; ++i) {
    if (i > 6 && (i - 6) % 4 == 0) sec += ' ';
    char two[3];
    std::snprintf(two, sizeof two, "%02x", msg != nullptr ? msg->attn.b[i] : 0);
    sec += two;
  }
  unit().log({errLoc, tod}, ", \"%08x\", \"%s\", \"%016llx\"", fec, sec.c_str(), static_cast<unsigned long long>(tod));
}

namespace {

// The limits of one register access: failure points of silent waits (10
// each), bad return codes, replies of another type.
struct AccessLimits {
  const char* fn;
  const char* what;  // "SwJtagRead" or "SwJtagWrite"
  std::uint8_t type;
  int points, bad, others;
};
// A wait that ends with -1 costs 10 points, any other failed wait 1. A read therefore gives up at
// its third -1 in a row, a write at its first.
constexpr AccessLimits kRead{"readRegister", "SwJtagRead", DCA_SWJTAGREAD, 30, 3, 30};
constexpr AccessLimits kWrite{"writeRegister", "SwJtagWrite", DCA_SWJTAGWRITE, 10, 10, 10};
constexpr int kRegisterWaitSeconds = 30;
constexpr std::size_t kMaxAbandoned = 64;

// Values of `regvals` for the chip: the reply's count for it.
std::size_t valuesFor(MSG* m, unsigned chip) {
  // A chip outside 0-7 or a message of another class counts as no values, so the array is never
  // indexed past its end.
  if (auto* r = dynamic_cast<SwJtagRead_MSG*>(m)) return chip < 8 ? r->regvals[chip].size() : 0;
  if (auto* w = dynamic_cast<SwJtagWrite_MSG*>(m)) return chip < 8 ? w->regvals[chip].size() : 0;
  return 0;
}

void logRegisters(RecovUnit& u, const lnk_id_t& at, std::uint64_t tod, const char* fn, MSG* m) {
  const std::vector<tqx_register_t>* lists = nullptr;
  if (auto* r = dynamic_cast<SwJtagRead_MSG*>(m)) lists = r->regvals;
  else if (auto* w = dynamic_cast<SwJtagWrite_MSG*>(m)) lists = w->regvals;
  if (lists == nullptr) return;
  std::size_t total = 0;
  for (unsigned c = 0; c < 8; ++c) total += lists[c].size();
  u.log({at, tod}, "\n%s: Response size = %d\n", fn, static_cast<int>(total));
  int onLine = 0;
  for (unsigned c = 0; c < 8; ++c)
    for (const tqx_register_t& r : lists[c]) {
      u.log({at, tod}, ++onLine % 4 == 0 ? "%#05x: %#010x\n" : "%#05x: %#010x ", r.addr, r.value);
    }
  if (onLine % 4 != 0) u.log({at, tod}, "\n");
}

}  // namespace

// One JTAG access under the re-send rules; `send` queues the request.
static int jtagAccess(SwitchError& e, RecovUnit& u, const AccessLimits& lim, std::uint8_t mask, std::uint8_t corr,
                      unsigned chip, std::size_t wantValues, const std::function<void()>& send, MSG*& reply,
                      timeval& now) {
  // The callers have put the target in errLoc, so the lines logged here name it. The loop below
  // ends only by returning: 0 with a reply, -99 for the exit message, or -1 when one of the three
  // limits is reached.
  const lnk_id_t at = e.getLocation();
  int points = 0, bad = 0, others = 0;
  bool resend = true;
  // The master's attempt in flight: an answer to an earlier attempt of this
  // or another access carries the same correlator, but it is not the answer
  // to this one.
  // Attempts are known by their message numbers, 0 for none.
  std::vector<std::uint64_t>& abandoned = u.abandonedRequests;
  std::uint64_t inFlight = 0;
  // Moves the number in flight to the unit's list, dropping the oldest entry when it is full.
  // Without this a late answer could be taken for the answer to a later access with the same mask
  // and correlator.
  auto abandon = [&] {
    if (inFlight == 0) return;
    if (abandoned.size() >= kMaxAbandoned) abandoned.erase(abandoned.begin());
    abandoned.push_back(inFlight);
    inFlight = 0;
  };
  for (;;) {
    // A backup never sends; it goes on waiting, and its inFlight stays 0.
    if (resend && ORV_Glob::isaSNM()) {
      abandon();
      send();
      // A request the builder could not queue is already on our queue with
      // its return code; it is taken as this attempt's answer like any other.
      const MSG* sent = u.pLib.LastPending();
      inFlight = sent != nullptr ? sent->serial.value() : 0;
      u.pLib.QueueRequests(0);
    }
    resend = false;
    MSG* m = nullptr;
    timeval wait{kRegisterWaitSeconds, 0};
    const int rc = u.pLib.GetReply(m, &wait);
    if (rc == 0 && m != nullptr) {
      if (m->hw.msgtype == QV_ORVEXIT) {
        delete m;
        abandon();
        return -99;
      }
      if (m->serial.value() == inFlight) {
        inFlight = 0;
      } else if (auto late = std::find(abandoned.begin(), abandoned.end(), m->serial.value());
                 late != abandoned.end()) {
        abandoned.erase(late);
        u.log({at, e.getTOD()}, "%s: %s dropped a late reply to an earlier attempt.\n", lim.fn, lim.what);
        delete m;
        continue;
      }
      // Such a reply costs no points and causes no new send; the wait simply starts again.
      if (m->hw.user1 != mask || m->hw.user2 != corr) {  // another access's reply
        delete m;
        continue;
      }
    }
    ::gettimeofday(&now, nullptr);
    if (rc != 0 || m == nullptr) {
      points += rc == -1 ? 10 : 1;
      u.log({at, e.getTOD()}, "%s: %s Reply %d rc = %d\n", lim.fn, lim.what, points, rc);
      if (points >= lim.points) {
        u.log({at, e.getTOD(), kRecovErrorLevel}, "Bad %s rc = %d received\n", lim.what, rc);
        abandon();
        return -1;
      }
      resend = true;
      continue;
    }
    // A reply of the right type that lacks values for the chip failed too.
    int ret = m->GetRet();
    // Only the lowest chip of the mask is checked. Writes ask for 0 values, so this never fails
    // them.
    if (ret == 0 && m->hw.msgtype == lim.type && valuesFor(m, chip) < wantValues) ret = MSG_DECODE_ERR;
    if (ret != 0) {
      ++bad;
      u.log({at, e.getTOD()}, "%s: %s received %d bad return code(s): %d. Will retry...\n", lim.fn, lim.what, bad, ret);
      delete m;
      if (bad >= lim.bad) return -1;
      tuvo::scaledSleep(std::chrono::seconds(1));
      resend = true;
      continue;
    }
    if (m->hw.msgtype != lim.type) {
      // The request may still be answered, so resend stays false and the loop only waits on.
      ++others;
      u.log({at, e.getTOD()}, "%s: %s received %d incorrect msg(s): %s. Will retry...\n", lim.fn, lim.what, others,
            m->msgtypestr());
      delete m;
      if (others >= lim.others) {
        abandon();
        return -1;
      }
      tuvo::scaledSleep(std::chrono::seconds(1));
      continue;
    }
    logRegisters(u, at, e.getTOD(), lim.fn, m);
    // Ownership of the reply passes to the caller.
    reply = m;
    return 0;
  }
}

int SwitchError::readRegister(std::vector<std::uint32_t> addrs, SwJtagRead_MSG*& reply, lnk_id_t at) {
  return readRegister(std::move(addrs), getChipMask(at), reply, at);
}

int SwitchError::readRegister(std::vector<std::uint32_t> addrs, std::uint8_t chips, SwJtagRead_MSG*& reply,
                              lnk_id_t at) {
  // The reply stays null on every failure; on 0 the caller must delete it.
  reply = nullptr;
  // An empty list has no front() for the correlator, and with no chip bit set the search for the
  // first chip would not end.
  if (addrs.empty() || chips == 0) return -1;
  const std::uint8_t mask = chips;
  const std::uint8_t corr = static_cast<std::uint8_t>(addrs.front() & 0xFF);
  unsigned first = 0;
  while ((mask & (1u << first)) == 0) ++first;
  // errLoc is lent to the access for its log lines and put back afterwards, so the record keeps
  // the location of its own error.
  const lnk_id_t held = errLoc;
  errLoc = at;
  MSG* m = nullptr;
  const int rc = jtagAccess(*this, unit(), kRead, mask, corr, first, addrs.size(),
                            [&] { unit().pLib.SwJtagRead(at.loc_id, mask, addrs, mask, corr); }, m, now);
  errLoc = held;
  // The cast holds because jtagAccess returns 0 only for a reply of the type named in kRead.
  if (rc == 0) reply = static_cast<SwJtagRead_MSG*>(m);
  return rc;
}

int SwitchError::writeRegister(std::vector<tqx_register_t> regs, lnk_id_t at) {
  if (regs.empty()) return -1;
  const std::uint8_t mask = getChipMask(at);
  const std::uint8_t corr = static_cast<std::uint8_t>(regs.front().value & 0xFF);
  const lnk_id_t held = errLoc;
  errLoc = at;
  MSG* m = nullptr;
  const int rc = jtagAccess(*this, unit(), kWrite, mask, corr, at.loc_id.chip(), 0,
                            [&] { unit().pLib.SwJtagWrite(at.loc_id, mask, regs, mask, corr); }, m, now);
  errLoc = held;
  // Only the return code matters to the caller, so the reply is freed here; after a failure m is
  // still null and the delete does nothing.
  delete m;
  return rc;
}
