// SwitchError: the analysis of one filed error and its register actions
// (link mask, reporting disable, the chip's error reset), the device
// database statuses, the route notice, the listings and the attention dump.
#include "SwitchError.h"

#include <iomanip>
#include <ostream>

#include "DCA_ASYNC_MSG.h"
#include "DeviceDB.h"
#include "EventLog.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "RecovUnit.h"

namespace {

constexpr std::uint32_t kRegReset = 2;
// resetError fills these three from different bit ranges of FECbits: the first from bits 31-17,
// the second from bits 16-8, the third depending on bits 7-5.
constexpr std::uint32_t kRcvrReset = 0x40, kSndrReset = 0x41, kChipReset = 0x42;
constexpr std::uint32_t kChipEnable = 0x29, kFirstLinkEnable = 0x23;
constexpr unsigned short kErrDisabledEvent = 0x1005;

// The link mask of a port: each register with its NOISE and LINK_DOWN bits
// for port 0 (rows 1 and 3, 6, 9, 18).
struct MaskBits {
  // The bits are those of port 0; linkMask shifts them right by the port number, so 0x800080
  // becomes 0x100010 for port 3.
  std::uint32_t addr, bits;
};
// The entries follow the layout of disabledValue: register 0x23 + row / 4, byte row % 4 counted
// from the top. Row 6 gives register 0x24 and byte 2, hence 0x8000; rows 1 and 3 share 0x23, hence
// two bits in one entry. A change of the table's row order must be carried over here.
constexpr MaskBits kLinkMask[] = {{0x23, 0x800080}, {0x24, 0x8000}, {0x25, 0x800000}, {0x27, 0x8000}};

// A null reply, a chip above 7 and an empty list yield 0 with `found` false. Callers have to test
// `found`, because 0 can also be a real register value.
std::uint32_t firstValue(const SwJtagRead_MSG* r, unsigned chip, bool& found) {
  found = r != nullptr && chip < 8 && !r->regvals[chip].empty();
  return found ? r->regvals[chip].front().value : 0;
}

}  // namespace

// Needs `index` to be a table row and, for a port row, portMask to be set. Row 6 at port 2 clears
// 0x20 << 8 = 0x2000. Chip rows take one bit each from the top down: row 24 clears 0x80000000, row
// 45 clears 0x400.
std::uint32_t SwitchError::disabledValue(std::uint32_t value) const {
  if (index < kPortRows) return value & ~(static_cast<std::uint32_t>(portMask) << (8 * (3 - index % 4)));
  return value & ~(0x80000000u >> (index - kPortRows));
}

// First makes sure a hot window is open, then counts this filing and takes the hot or the normal
// branch. Both log before they touch registers, and a failing step returns at once, so the steps
// after it, including the route notice and the chip reset, do not run for this filing.
int SwitchError::analyzeError() {
  static constexpr const char* kFn = "analyzeError";
  RecovUnit& u = unit();
  // A pass that finds an open window leaves the loop; otherwise it opens one and the next pass
  // tests it again with a fresh time. An expiry of 0 means no window has been opened yet, and the
  // expiry second itself still belongs to the window.
  for (;;) {
    ::gettimeofday(&now, nullptr);
    // With more than one error left in the attention the chip reset further down is held back,
    // since it would act before the remaining errors had been analysed.
    multipleError = portCount > 1;
    const std::uint32_t sec = static_cast<std::uint32_t>(now.tv_sec);
    if (hotTimeIntervalExpires != 0 && sec <= hotTimeIntervalExpires) break;
    if (errorCount != 1) {
      hotCount = 0;
      unit().log({errLoc, tod}, "\n%s: Hot Error Interval expired. Interval reset to ", kFn);
    } else {
      unit().log({errLoc, tod}, "\n%s: Initialize Hot Error Time Interval beginning at ", kFn);
    }
    // hotIntvl is in minutes while the expiry is compared in seconds: an interval of 60 passes
    // 3600 to recovWindow, whose result is the length used.
    const std::uint32_t length = recovWindow(60 * hotIntvl);
    hotTimeIntervalExpires = sec + length;
    u.timeStamp(now);
    unit().log({errLoc, tod}, "\n for %d min. until ", static_cast<int>(hotIntvl));
    timeval end{static_cast<time_t>(hotTimeIntervalExpires), 0};
    u.timeStamp(end);
    unit().log({errLoc, tod}, " (%ld sec. remaining).\n", static_cast<long>(length));
  }
  // The current filing is counted before the comparison, so a threshold of 1 makes the error hot
  // on its first filing.
  ++hotCount;
  const bool master = ORV_Glob::isaSNM();
  int rc = 0;
  if (hotCount >= hotThresh) {
    unit().log({errLoc, tod}, "%s: Hot Error Threshold reached!\n", kFn);
    errorHot = true;
    // Equality, not "at least", limits the log entry and the system event to one filing per
    // window. Later filings in the same window still repeat the register actions below.
    if (hotCount == hotThresh) {
      rc = logError();
      const std::uint32_t word = errLoc.loc_id.word;
      const std::uint32_t port = errLoc.port;
      try {
        // An int thrown by the event log is caught and printed, so that a refused event does not
        // stop the link mask or the disable that follows.
        SNSystemEventLog ev(kErrDisabledEvent, "Err Disabled", 3, 1, static_cast<int>(name.size()), name.c_str(), 3,
                            4, &word, 3, 4, &port);
      } catch (int code) {
        const loc_id_t l = errLoc.loc_id;
        std::printf("Caught exception %d with Error: %s at nwk %d plane %d type %d frame %d cage %d chip %d port %d\n",
                    code, name.c_str(), static_cast<int>(l.network()), static_cast<int>(l.plane()),
                    static_cast<int>(l.type()), static_cast<int>(l.frame()), static_cast<int>(l.uid()),
                    static_cast<int>(l.chip()), static_cast<int>(errLoc.port));
      }
      // Tested only here so that the system event is attempted even when logError failed.
      if (rc != 0) return rc;
    }
    // A link-down error masks bits in four registers through linkMask; other policies switch off
    // just the row's own reporting bit.
    if (pol == LINK_DOWN) {
      if (master) {
        unit().log({errLoc, tod}, "%s: Disabling Noise & LINK_DOWN errors.\n", kFn);
        rc = linkMask();
        if (rc != 0) return rc;
      } else {
        linkMask(false);
      }
      processRoutingError();
    } else {
      // reg.addr has to be 0 at this call, as that is what makes getEnableRegister choose the
      // row's own register.
      tqx_register_t reg;
      rc = getEnableRegister(reg, errLoc);
      if (rc != 0) return rc;
      // With swrecovoption set the enable register is still read, but nothing is disabled and no
      // status is recorded.
      if (!ORV_Glob::swrecovoption) {
        if (master) {
          rc = disableErrorReporting(reg, errLoc);
          if (rc != 0) return rc;
        } else {
          reg.value = disabledValue(reg.value);  // what the master writes
        }
        updateDeviceDB(reg, errLoc, ERROR_THRESHOLD_REACHED);
      }
    }
    // Reset comes after the mask or disable, so the error's reporting is already switched off when
    // the chip's error registers are written.
    if (master && !multipleError) {
      rc = resetError();
      if (rc != 0) return rc;
    }
  } else {
    rc = logError();
    if (rc != 0) return rc;
    if (pol == LINK_DOWN) {
      if (master) {
        unit().log({errLoc, tod}, "%s: Disabling NOISE & LINK_DOWN errors.\n", kFn);
        rc = linkMask();
        if (rc != 0) return rc;
      } else {
        linkMask(false);
      }
      processRoutingError();
    }
    if (master && !multipleError) rc = resetError();
  }
  // Shows what the attention byte will look like once clearErrorBit has run; the message itself is
  // not changed here. For a port error 0x90 with port mask 0x80 shows 0x10; for a chip error b &
  // (b - 1) drops the lowest set bit, so 0x14 also shows 0x10.
  if (multipleError && msg != nullptr) {
    const std::uint8_t b = msg->attn.b[attnByte];
    unit().log({errLoc, tod}, "\n%s: attn byte: %#04x\n", kFn, b);
    if (index < kPortRows) {
      unit().log({errLoc, tod}, "%s: port mask: %#04x\n", kFn, portMask);
      unit().log({errLoc, tod}, "%s: attn byte: %#04x\n\n", kFn, static_cast<unsigned>(b & ~portMask) & 0xFFu);
    } else {
      unit().log({errLoc, tod}, "%s: attn byte: %#04x\n\n", kFn, static_cast<unsigned>(b & (b - 1)) & 0xFFu);
    }
  }
  unit().log({errLoc, tod}, "%s: Count = %d\n", kFn, static_cast<int>(errorCount));
  unit().log({errLoc, tod}, "%s: Hot Count = %d/%d\n", kFn, static_cast<int>(hotCount), static_cast<int>(hotThresh));
  unit().log({errLoc, tod}, "%s: Log Count = %d/%d\n", kFn, static_cast<int>(logCount), static_cast<int>(logThresh));
  if (rc != 0) unit().log({errLoc, tod}, "%s: rc = %d\n", kFn, rc);
  return rc;
}

// Masks the port's NOISE and LINK_DOWN reporting and marks the link end
// and its neighbour ERROR_DISABLED. A backup (`write` false) follows the
// master's read and records the same statuses and values without writing,
// so that a backup that takes over knows the link is down and routes
// around it; a read it misses costs only its records.
int SwitchError::linkMask(bool write) {
  std::vector<std::uint32_t> addrs;
  for (const MaskBits& m : kLinkMask) addrs.push_back(m.addr);
  SwJtagRead_MSG* reply = nullptr;
  int rc = readRegister(addrs, reply, errLoc);
  if (rc != 0) return rc;
  const unsigned chip = errLoc.loc_id.chip();
  const std::vector<tqx_register_t> none;
  // `got` refers into the reply rather than copying it, so the reply must outlive the loop below.
  // A chip number above 7 gets the empty list and ends up with no mask.
  const std::vector<tqx_register_t>& got = chip < 8 ? reply->regvals[chip] : none;
  std::vector<tqx_register_t> out;
  // Values are matched to addresses by position, so a list shorter than the request is not used at
  // all.
  if (got.size() >= addrs.size()) {
    for (std::size_t i = 0; i < addrs.size(); ++i) {
      const std::uint32_t v = got[i].value & ~(kLinkMask[i].bits >> errLoc.port);
      unit().log({errLoc, tod}, "linkMask: %#05x: %#010x -> %#010x\n", addrs[i], got[i].value, v);
      out.emplace_back(addrs[i], v);
      // The status is recorded before the write and also on a backup; a write that fails
      // afterwards does not take it back. These addresses lie in 0x23-0x27, so updateDeviceDB
      // records one port and its neighbour, not the whole chip.
      updateDeviceDB(out.back(), errLoc, ERROR_DISABLED);
    }
  }
  delete reply;
  if (out.empty() || !write) return 0;  // no values for the chip: the mask is skipped
  rc = writeRegister(out, errLoc);
  if (rc == 0) errorDisabled = true;
  return rc;
}

// Sets just the fields that the mask, the database update and the notice work with. No filing is
// counted and logError is not called, so hot and log windows stay as they were.
int SwitchError::maskDownLink(lnk_id_t at) {
  static constexpr unsigned kLinkSyncRow = 6;
  const SwitchErr& r = errTable[kLinkSyncRow];
  index = kLinkSyncRow;
  name = r.name;
  pol = r.pol;
  errLoc = at;
  setChipMask(at);
  setPortMask(at);
  ::gettimeofday(&now, nullptr);
  unit().log({errLoc, tod}, "%s: Disabling Noise & LINK_DOWN errors.\n", "maskDownLink");
  const int rc = linkMask();
  // The route task is told only after linkMask returned 0, which includes the case where the chip
  // gave no values and the mask was skipped.
  if (rc != 0) return rc;
  processRoutingError();
  return 0;
}

// Must run with `index`, attnByte and portMask as the last lookup left them, since they select the
// bit to remove.
void SwitchError::clearErrorBit() {
  if (msg == nullptr || attnByte >= sizeof msg->attn.b) return;
  std::uint8_t b = msg->attn.b[attnByte];
  if (index < kPortRows && attnByte <= 29) {
    b = static_cast<std::uint8_t>(b & ~portMask);
  } else {
    // The lowest bit that has a row: the one the lookup reported.
    const std::uint8_t rows = attnByte == 32 ? static_cast<std::uint8_t>(b & 0xFC) : b;
    // rows & -rows isolates the lowest set bit. With 0x06 in byte 32, `rows` is 0x04 and the byte
    // becomes 0x02; clearing the lowest bit of the whole byte instead would leave the reported
    // error set, and the next lookup would find it again.
    if (rows != 0) b = static_cast<std::uint8_t>(b & ~(rows & -rows));
  }
  setMsgByte(attnByte, b);
}

// Collects up to three register values from FECbits and writes them in one list. The chip entry is
// added in every case, so the list is not empty even when no receiver or sender bit was collected.
int SwitchError::resetError() {
  static constexpr const char* kFn = "resetError";
  SwJtagRead_MSG* reply = nullptr;
  // The value read is dropped and only the return code counts: a failing read ends the reset
  // before any write, with FECbits kept for a later one.
  int rc = readRegister({kRegReset}, reply, errLoc);
  delete reply;
  if (rc != 0) return rc;
  unit().log({errLoc, tod}, "\n%s: FEC: %#010x\n", kFn, FECbits);
  std::vector<tqx_register_t> regs;
  // The low 17 bits are zero after the mask, so the additions below act like setting bits: FECbits
  // 0x50000000 gives 0x5000FFFF.
  std::uint32_t v = FECbits & 0xFFFE0000u;
  if (v != 0) {
    if (FECbits & 0x40000000u) v += 0xFF00;
    if (FECbits & 0x10000000u) v += 0xFF;
    regs.emplace_back(kRcvrReset, v);
    unit().log({errLoc, tod}, "%s: Receiver result: %#010x\n", kFn, v);
  }
  const std::uint32_t s = FECbits & 0x1FF00u;
  if (s != 0) {
    // Moves bits 16-8 up to 31-23, leaving the low half free for the addition. FECbits 0x2000
    // becomes 0x10000000, and with the extra 0xFF00 the value is 0x1000FF00.
    v = s << 15;
    if (FECbits & 0x2000u) v += 0xFF00;
    regs.emplace_back(kSndrReset, v);
    unit().log({errLoc, tod}, "%s: Sender result:   %#010x\n", kFn, v);
  }
  v = 0;
  // Bits 7-5 select the attention's own copy of SEC register 10, the eighth register of the
  // message; without those bits, or with a shorter message, 0 is written.
  if ((FECbits & 0xE0u) != 0 && msg != nullptr && msg->regs.size() > 7) v = msg->regs[7].value;
  regs.emplace_back(kChipReset, v);
  unit().log({errLoc, tod}, "%s: Chip err result: %#010x\n", kFn, v);
  rc = writeRegister(regs, errLoc);
  // Cleared whatever the write returned, so bits already handled are not mixed into the next
  // collection.
  FECbits = 0;
  return rc;
}

int SwitchError::getEnableRegister(tqx_register_t& reg, lnk_id_t loc) {
  static constexpr const char* kFn = "getEnableRegister";
  // Four port rows share one register, one byte each: rows 4-7 use 0x24. An address set by the
  // caller is kept and only the value is filled in.
  if (reg.addr == 0) reg.addr = index < kPortRows ? kFirstLinkEnable + index / 4 : kChipEnable;
  unit().log({errLoc, tod}, "\n%s: Enable addr: %#05x", kFn, reg.addr);
  SwJtagRead_MSG* reply = nullptr;
  int rc = readRegister({reg.addr}, reply, loc);
  if (rc != 0) return rc;
  bool found = false;
  reg.value = firstValue(reply, loc.loc_id.chip(), found);
  delete reply;
  if (!found) {
    unit().log({errLoc, tod}, "%s: Read Response is NULL. Cannot get enable data\n", kFn);
    return -1;
  }
  return 0;
}

// Expects reg.value to hold the register's current contents, as getEnableRegister leaves them,
// because the other ports' bits are written back from it. On return it holds the reduced value,
// which the caller records in the device database.
int SwitchError::disableErrorReporting(tqx_register_t& reg, lnk_id_t loc) {
  static constexpr const char* kFn = "disableErrorReporting";
  const std::uint32_t old = reg.value;
  if (index < kPortRows) {
    const std::uint32_t mask = static_cast<std::uint32_t>(portMask) << (8 * (3 - index % 4));
    unit().log({errLoc, tod}, " Port: %#04x\n", portMask);
    unit().log({errLoc, tod}, "%s: Mask:  %#010x\n", kFn, mask);
  }
  reg.value = disabledValue(old);
  if (index < kPortRows) unit().log({errLoc, tod}, "%s: Data:  %#010x\n", kFn, reg.value);
  // The bits were already clear: this counts as success, but errorDisabled is not set because this
  // call disabled nothing.
  if (reg.value == old) {
    unit().log({errLoc, tod}, "%s: Data to write matches value on register, write aborted.\n\n", kFn);
    return 0;
  }
  int rc = writeRegister({reg}, loc);
  if (rc == 0) errorDisabled = true;
  return rc;
}

// Unlike the single-register form this one neither clears bits nor compares with the old contents;
// the caller supplies finished values.
int SwitchError::disableErrorReporting(const std::vector<tqx_register_t>& regs, lnk_id_t loc) {
  int rc = writeRegister(regs, loc);
  if (rc == 0) errorDisabled = true;
  return rc;
}

int SwitchError::enableErrorReporting(const std::vector<tqx_register_t>& regs, lnk_id_t loc) {
  return writeRegister(regs, loc);
}

int SwitchError::updateDeviceDB(tqx_register_t reg, lnk_id_t loc, status_t status) {
  static constexpr const char* kFn = "updateDeviceDB";
  DeviceDB db;
  // Network 0 is taken as an incomplete location. The database is consulted for it and the result
  // replaces errLoc, so later steps such as the route notice use the updated location.
  if (loc.loc_id.network() == 0) {
    db.getNetworkPlane(loc.loc_id);
    db.DeviceChipExists(loc.loc_id);
    errLoc = loc;
  }
  // Reads the old status before overwriting it. The previous and current status members hold one
  // port only, so after the chip form they describe the last port handled, not the whole chip.
  auto one = [&](unsigned port) {
    loc_id_t here = loc.loc_id;
    prevStatus = db.getStatus(here, port);
    db.setStatus(here, port, status);
    currentStatus = status;
    unit().log({errLoc, tod}, "Status: nwk %d plane %d type %d frame %d cage %d chip %d port %d is %d.\n",
               static_cast<int>(here.network()), static_cast<int>(here.plane()), static_cast<int>(here.type()),
               static_cast<int>(here.frame()), static_cast<int>(here.uid()), static_cast<int>(here.chip()),
               static_cast<int>(port), static_cast<int>(db.getStatus(here, port)));
    loc_id_t nbr;
    unsigned nbrPort = 0;
    db.getNeighbor(here, port, nbr, nbrPort);
    loc_id_t rest = nbr;
    // Works on a copy with the adapter type removed, so a neighbour that consists of nothing but
    // that type counts as unknown, while a real adapter is still updated through the unchanged
    // `nbr`.
    if (rest.type() == ADAPTER) rest.setType(0);
    if (rest.word == 0) {
      unit().log({errLoc, tod}, "Neighbor info not available.\n");
      return;
    }
    prevNeighborStatus = db.getStatus(nbr, nbrPort);
    db.setStatus(nbr, nbrPort, status);
    currentNeighborStatus = status;
    unit().log({errLoc, tod}, "Neighbor Status: nwk %d plane %d type %d frame %d cage %d chip %d port %d is %d.\n",
               static_cast<int>(nbr.network()), static_cast<int>(nbr.plane()), static_cast<int>(nbr.type()),
               static_cast<int>(nbr.frame()), static_cast<int>(nbr.uid()), static_cast<int>(nbr.chip()),
               static_cast<int>(nbrPort), static_cast<int>(db.getStatus(nbr, nbrPort)));
  };
  // An enable register is recorded by its address (0x23-0x28 link
  // reporting, 0x29 chip reporting), whatever error asks; others by row.
  const bool chipForm =
      reg.addr >= kFirstLinkEnable && reg.addr <= kChipEnable ? reg.addr == kChipEnable : index >= kPortRows;
  // Register 0x24 takes the port form even for a chip row, and 0x29 takes the chip form even for a
  // port row.
  if (!chipForm) {
    one(loc.port);
    db.updateLinkReporting(loc.loc_id, devdb::tqx_register_t{reg.addr, reg.value});
    unit().log({errLoc, tod}, "%s: Enable reg: %#05x: %#010x\n", kFn, reg.addr, reg.value);
  } else {
    for (unsigned p = 0; p < 8; ++p) one(p);
    db.updateChipReporting(loc.loc_id, reg.value);
    DeviceTblEntry entry;
    db.getDeviceEntry(loc.loc_id, entry);
    unit().log({errLoc, tod}, "%s: chip entry: %#010x\n", kFn, entry.chip_reporting_mask);
  }
  return 0;
}

void SwitchError::processRoutingError() {
  auto m = Notice(QV_SWITCHLINKDOWN, errLoc.loc_id);
  // The port is set separately because the notice is built from the location id alone. After the
  // move into the queue `m` must not be used any more.
  m->port = errLoc.port;
  unit().pLib.ReQueueMsg(ROUTE_MSGQ, std::move(m));
}

// Ends without a line end, since print starts its row with one. The final std::right undoes the
// left alignment on the shared log stream.
void SwitchError::printTitle() const {
  std::ostream& os = unit().recovLog;
  os << std::left << std::setw(16) << "\nTime" << std::setw(36) << "Error Name" << std::setw(8) << "Count"
     << std::setw(16) << "Log Threshold" << std::setw(12) << "Policy" << std::setw(16) << "FEC Register" << '\n'
     << std::setw(16) << "----" << std::setw(36) << "----------" << std::setw(8) << "-----" << std::setw(16)
     << "-------------" << std::setw(12) << "------" << std::setw(16) << "------------" << std::right;
  os.flush();
}

void SwitchError::print() const {
  std::ostream& os = unit().recovLog;
  // The count column narrows as the name grows: a name of 30 characters leaves a width of 9. From
  // 39 on the width is 0, which prints the count unpadded and keeps the subtraction from going
  // negative.
  const int countWidth = name.size() >= 39 ? 0 : 39 - static_cast<int>(name.size());
  const char* label = logIntvl <= 59 ? " (min.)\t" : (logIntvl < 1440 ? " (hour)\t" : " (day)\t");
  os << '\n' << std::left << std::setw(16) << now.tv_sec << std::setw(36) << name << std::right
     << std::setw(countWidth) << errorCount << std::setw(12) << logThresh << "/";
  // For exactly one hour or one day the unit alone is printed, as in "5/ (hour)"; an interval of
  // 30 gives "5/30 (min.)".
  if (logIntvl != 60 && logIntvl != 1440) os << logIntvl;
  // Base prefix and hex are switched back after the FEC value, as they would otherwise stick to
  // the stream and change later output.
  os << label << std::setw(16) << policyName(pol) << std::setw(16) << std::showbase << std::hex << FECreg
     << std::noshowbase << std::dec;
  os.flush();
}

void SwitchError::printSwChipAttn_MSG(const SwChipAttn_MSG* m) {
  if (m == nullptr) return;
  // A message with fewer registers than the listing expects shows 0 for the absent ones instead of
  // reading past the end.
  auto reg = [&](std::size_t i) { return i < m->regs.size() ? m->regs[i].value : 0u; };
  unit().log({errLoc, tod}, "Cage: %x, Frame: %04x %04x\n", m->attn.cage, m->attn.framemsb, m->attn.framelsb);
  unit().log({errLoc, tod}, "Sequence #: %#06x\n", m->attn.seqno);
  unit().log({errLoc, tod}, "Attn status: %#04x   Chip: %x\n\n", m->attn.b[0], m->attn.b[1]);
  static constexpr const char* kLabels[] = {"FEC:   ", "SECs:\n0x004: ", "0x005: ", "0x006: ", "0x007: ",
                                            "0x008: ", "0x009: ", "0x00A: "};
  for (std::size_t i = 0; i < 8; ++i) {
    unit().log({errLoc, tod}, "%s", kLabels[i]);
    unit().log({errLoc, tod}, "%#010x\n", reg(i));
  }
  unit().log({errLoc, tod}, "TOD: ");
  // The two halves print as one 16-digit number, so only the first carries the 0x prefix.
  unit().log({errLoc, tod}, "  %#010x%08x\n", reg(8), reg(9));
}
