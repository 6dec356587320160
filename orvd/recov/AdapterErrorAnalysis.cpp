// AdapterError: the analysis of a filed adapter error (device marking, the
// hot window, the register action) and its follow-ups: the time-of-day list
// notice to the init task, the link-down and route parity notices to the
// route task, and the oscillator check.
#include <vector>

#include "AdapterError.h"
#include "DeviceDB.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "RecovUnit.h"
#include "SharedTables.h"

namespace {

// These signatures are compared with PRDsig, which errorTableLookup copies from the matching table
// row.
constexpr std::uint32_t kTodMasterRecv = 0x600010;
constexpr std::uint32_t kOscillator = 0x600011;
// The range is inclusive at both ends, so it covers four signatures. processRoutingError sends the
// offset from the first as the table number: 0x600026 gives 2.
constexpr std::uint32_t kFirstRouteParity = 0x600024;
constexpr std::uint32_t kLastRouteParity = 0x600027;

constexpr std::uint32_t kTodRoleReg = 0x21000;
constexpr std::uint32_t kTodBackupReg = 0x21010;
constexpr std::uint32_t kOscStatusReg = 0x21030;
constexpr std::uint32_t kRouteParityReg = 0x28830;
constexpr std::uint32_t kMpAvailReg = 0x6050;

constexpr std::uint32_t kOscPresent = 0xBB306011u;
constexpr std::uint32_t kOscRedrive = 0xBB3060E0u;

bool routeParity(std::uint32_t sig) { return sig >= kFirstRouteParity && sig <= kLastRouteParity; }

// Works on its own copy, so the caller's location keeps its port. Port 0 becomes 1 and any other
// port becomes 0.
lnk_id_t otherPort(lnk_id_t l) {
  l.port = l.port == 0 ? 1 : 0;
  return l;
}

// A neighbour location that names nothing: zero, or (an adapter's) zero
// apart from its type.
bool noNeighbour(loc_id_t n) {
  loc_id_t bare = n;
  if (bare.type() == SMA) bare.setType(0);
  return bare.empty();
}

}  // namespace

// The format must take a string and then seven ints in exactly this order. The formats passed in
// have no newline, because the text from disabledLine or its equivalent finishes the same log
// line.
void AdapterError::logLinkEnd(const char* fmt, lnk_id_t at) {
  const loc_id_t& l = at.loc_id;
  unit().log({errLoc, tod}, fmt, "updateDeviceDB", static_cast<int>(l.network()), static_cast<int>(l.plane()),
             static_cast<int>(l.type()), static_cast<int>(l.frame()), static_cast<int>(l.uid()),
             static_cast<int>(l.chip()), static_cast<int>(at.port));
}

// Fatal and checkstop attentions mark ports at once, without using the hot window. Any other
// attention is counted in that window, which decides whether its bit is reset or its reporting is
// switched off. With chkCSPmode set, logError, the list follow-ups and the hot count are skipped.
int AdapterError::analyzeError() {
  static constexpr const char* kFn = "analyzeError";
  RecovUnit& u = unit();
  const lnk_id_t L = errLoc;
  unit().log({errLoc, tod}, "\n%s: Attn Type: %s\n", kFn, attnName(attention));
  int rc = 0;
  DeviceDB devDB;  // a handle on the process-wide tables
  loc_id_t adapter = L.loc_id;
  // The list is searched by adapter location, but the notice carries the full link including its
  // port. notListed is used as a log format and receives the function name as its one argument.
  auto mssFollowUp = [&](const char* notListed) {
    if (u.tables.todList.inMSSlist(adapter)) {
      unit().log({errLoc, tod}, "%s: Location ID in MSS List.\n", kFn);
      processMSSlistChange(L);
    } else {
      unit().log({errLoc, tod}, notListed, kFn);
    }
  };

  if (attention == MP_FATAL) {
    rc = updateDeviceDB(L);
    // Both ports have to be marked before the follow-up. A negative result from either one ends
    // the analysis with no notice and no logged error.
    if (rc < 0) return rc;
    rc = updateDeviceDB(otherPort(L));
    if (rc < 0) return rc;
    if (!chkCSPmode) {
      mssFollowUp("%s: Location ID not in MSS List.\n");
      logError();
    }
  } else if (attention == CHECKSTOP) {
    std::vector<unsigned> chips;
    // A checkstop covers each chip the tables list for this location, and both ports of each chip.
    // An empty list marks nothing, leaves rc at 0 and still reaches the follow-up and logError.
    devDB.getSMAchips(L.loc_id, chips);
    rc = 0;
    for (unsigned chip : chips) {
      lnk_id_t at = L;
      // Just the low four bits become the chip number, so 0x13 would select chip 3.
      at.loc_id.setChip(chip & 0xF);
      rc = updateDeviceDB(at);
      if (rc < 0) return rc;
      rc = updateDeviceDB(otherPort(at));
      if (rc < 0) return rc;
    }
    if (!chkCSPmode) {
      mssFollowUp("%s: Location ID not in MSS List.\n");
      logError();
    }
  } else {
    ::gettimeofday(&now, nullptr);
    const std::uint32_t sec = static_cast<std::uint32_t>(now.tv_sec);
    // The comparison is strict, so an error arriving in the very second of expiry still counts in
    // the old window.
    if (sec > hotTimeIntervalExpires) {
      if (errorCount == 1) {
        unit().log({errLoc, tod}, "%s: Initialize Hot Error Time Interval beginning at ", kFn);
      } else {
        // Errors counted in the expired window must not push the new one towards the threshold.
        // For the first error there is nothing to discard.
        hotCount = 0;
        unit().log({errLoc, tod}, "%s: Hot Error Interval expired. Interval reset to ", kFn);
      }
      u.timeStamp(now);
      // hotIntvl is in minutes, so 5 passes 300 to recovWindow. The expiry uses the length that
      // comes back, and the log shows it beside the minutes from the table.
      const std::uint32_t length = recovWindow(60 * hotIntvl);
      hotTimeIntervalExpires = sec + length;
      unit().log({errLoc, tod}, "\n\tfor %d min. until ", static_cast<int>(hotIntvl));
      u.timeStamp(timeval{static_cast<time_t>(hotTimeIntervalExpires), 0});
      unit().log({errLoc, tod}, " (%ld sec. remaining).\n", static_cast<long>(length));
      // The second run finds the fresh window open.
      return analyzeError();
    }
    // This stands after the window test, so an error that opens a new window is counted once, by
    // the second run, and not twice.
    if (!chkCSPmode) ++hotCount;
    sma_register_t reg;
    // With hotThresh at 3, the third error in a window switches reporting off further down and a
    // fourth arrives here. It is neither logged through logError nor reset; the switch-off is
    // tried again and the port marked. Link-down errors are excluded and take the ordinary path.
    if (hotCount > hotThresh && pol != LINK_DOWN) {
      unit().log({errLoc, tod}, "%s: Received error that should have been disabled!!!!\n", kFn);
      getRegister(reg);
      rc = disableErrorReporting(reg);
      unit().log({errLoc, tod}, "%s: rc = %d\n", kFn, rc);
      if (rc == 0) rc = updateDeviceDB(L);
      return rc;
    }
    if ((pol == LINK_DOWN && !chkCSPmode) || routeParity(PRDsig)) {
      // The notice goes before the status update, so a port that this
      // error disables still gets its link-down notice.
      processRoutingError();
      if (pol == LINK_DOWN) {
        // Unless errorHot is already set, this records ERROR_DISABLED. If the same error also
        // reaches the threshold, the later call finds errorHot set and records
        // ERROR_THRESHOLD_REACHED instead.
        updateDeviceDB(L);
        errorDisabled = true;
      }
      if (!chkCSPmode) mssFollowUp("%s: Location ID is not in MSS List");
    } else if (PRDsig == kTodMasterRecv && !chkCSPmode) {
      processMSSlistChange(L);
    } else if (PRDsig == kOscillator) {
      // Has to run before logError below, because it may replace the event id taken from the table
      // row.
      processOscillatorError();
    }
    if (!chkCSPmode) logError();
    getRegister(reg);
    // Equality makes this fire on the error that reaches the threshold. errorHot must be set
    // before updateDeviceDB, which reads it to choose the status of a link-down error.
    if (hotCount == hotThresh) {
      errorHot = true;
      errorDisabled = true;
      unit().log({errLoc, tod}, "%s: Hot Error Threshold reached!\n", kFn);
      rc = disableErrorReporting(reg);
      unit().log({errLoc, tod}, "%s: rc = %d\n", kFn, rc);
      if (rc == 0) rc = updateDeviceDB(L);
    } else if (pol == LINK_DOWN && !chkCSPmode) {
      // Below the threshold a link-down error still has its reporting switched off. Its port was
      // already marked above, so the tables are not updated again here.
      rc = disableErrorReporting(reg);
      unit().log({errLoc, tod}, "%s: rc = %d\n", kFn, rc);
    } else {
      // Below the threshold the error stays enabled: just its bit is reset, and reporting is left
      // on.
      rc = resetError(reg);
    }
    unit().log({errLoc, tod}, "\n%s: Count = %d\n", kFn, static_cast<int>(errorCount));
    unit().log({errLoc, tod}, "%s: Hot Count = %d/%d\n", kFn, static_cast<int>(hotCount), static_cast<int>(hotThresh));
    unit().log({errLoc, tod}, "%s: Log Count = %d/%d\n", kFn, static_cast<int>(logCount), static_cast<int>(logThresh));
  }
  if (rc != 0) unit().log({errLoc, tod}, "\n%s: rc = %d\n", kFn, rc);
  return rc;
}

// A link-down policy, a fatal attention or a checkstop marks both ends of the link. Any other
// error marks the given port alone. The status before and after is kept in the object, and the log
// reports the status read back from the tables, not the one requested.
int AdapterError::updateDeviceDB(lnk_id_t at) {
  static constexpr const char* kFn = "updateDeviceDB";
  static constexpr const char* kLoc = "%s: Location ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d";
  DeviceDB devDB;
  loc_id_t l = at.loc_id;
  auto disabledLine = [&](status_t s) {
    if (s == ERROR_DISABLED || s == ERROR_THRESHOLD_REACHED) unit().log({errLoc, tod}, " is now disabled.\n");
    else unit().log({errLoc, tod}, " was NOT disabled. Instead is %d\n", static_cast<int>(s));
  };
  if (pol == LINK_DOWN || attention == MP_FATAL || attention == CHECKSTOP) {
    logLinkEnd(kLoc, at);
    prevStatus = devDB.getStatus(l, at.port);
    // The threshold status needs both a link-down policy and errorHot; a fatal or checkstop error
    // without that policy gets ERROR_DISABLED. The neighbour is given the same status.
    const status_t next = pol == LINK_DOWN && errorHot ? ERROR_THRESHOLD_REACHED : ERROR_DISABLED;
    devDB.setStatus(l, at.port, next);
    currentStatus = devDB.getStatus(l, at.port);
    disabledLine(currentStatus);
    loc_id_t nbr;
    unsigned nbrPort = 0;
    int rc = devDB.getNeighbor(l, at.port, nbr, nbrPort);
    // The port itself is already marked at this point. The caller gets the result of the neighbour
    // lookup, and analyzeError stops on a negative one for fatal and checkstop errors.
    if (noNeighbour(nbr)) {
      unit().log({errLoc, tod}, "%s: Neighbor info not available.\n", kFn);
      return rc;
    }
    logLinkEnd("%s: Neighbor Location ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d",
               lnk_id_t{nbr, nbrPort});
    prevNeighborStatus = devDB.getStatus(nbr, nbrPort);
    rc = devDB.setStatus(nbr, nbrPort, next);
    currentNeighborStatus = devDB.getStatus(nbr, nbrPort);
    disabledLine(currentNeighborStatus);
    return rc;
  }
  prevStatus = devDB.getStatus(l, at.port);
  // A repeated error on a disabled port writes nothing and counts as success.
  if (prevStatus == ERROR_DISABLED) {
    unit().log({errLoc, tod}, "%s: Device already disabled.\n", kFn);
    return 0;
  }
  const int rc = devDB.setStatus(l, at.port, ERROR_DISABLED);
  logLinkEnd(kLoc, at);
  currentStatus = devDB.getStatus(l, at.port);
  if (currentStatus == ERROR_DISABLED) unit().log({errLoc, tod}, " is now disabled.\n");
  else unit().log({errLoc, tod}, " was NOT disabled. Instead is %d\n", static_cast<int>(currentStatus));
  return rc;
}

// False alone does not tell "not available" from "not read"; the caller has to look at rc as well.
// On a backup the answer is false with rc 0.
bool AdapterError::isMPAvail(int& rc) {
  static constexpr const char* kFn = "isMPAvail";
  rc = 0;
  std::vector<MP_Regs_Cmd_t> got;
  rc = scomAll({readCommand(kMpAvailReg)}, got);
  if (rc == -30 || rc == -99 || got.empty()) return false;  // nothing read (a backup reads nothing)
  // Bit 60 counts from the least significant end, so the mask is 0x1000000000000000.
  if (got[0].regval & (std::uint64_t{1} << 60)) {
    unit().log({errLoc, tod}, "%s: Adapter is MP Available.\n", kFn);
    return true;
  }
  unit().log({errLoc, tod}, "%s: Adapter is not MP Available.\n", kFn);
  return false;
}

// Posts the list-change notice to the init task. For the TOD signature the master first reads two
// registers, but their contents just go into the log and do not alter the notice.
int AdapterError::processMSSlistChange(lnk_id_t at) {
  static constexpr const char* kFn = "processMSSlistChange";
  if (PRDsig == kTodMasterRecv && ORV_Glob::isaSNM()) {
    std::vector<MP_Regs_Cmd_t> got;
    const int r = scomAll({readCommand(kTodRoleReg), readCommand(kTodBackupReg)}, got);
    // These two results cancel the notice. After another failure the result list is empty, so the
    // role lines are skipped and the notice still goes out.
    if (r == -30 || r == -99) return r;
    const int chip = static_cast<int>(at.loc_id.chip());
    // Results are taken in the order of the commands: the role register first, the backup register
    // second.
    if (got.size() >= 2) {
      if (got[0].isTODmaster()) unit().log({errLoc, tod}, "%s: Chip %d is TOD Master.\n", kFn, chip);
      else if (got[1].isTODbackup()) unit().log({errLoc, tod}, "%s: Chip %d is a TOD backup.\n", kFn, chip);
      else unit().log({errLoc, tod}, "%s: Chip %d is a TOD Slave.\n", kFn, chip);
    }
  }
  auto m = Notice(QV_MSSLISTCHANGE, at.loc_id);
  m->port = at.port;
  // The link-down policy outranks the attention, so a fatal error with that policy is sent as
  // SMA_LINK_DOWN. If no case matches, the reason stays as Notice left it.
  if (pol == LINK_DOWN) m->reason = SMA_LINK_DOWN;
  else if (attention == MP_FATAL) m->reason = SMA_DOWN;
  else if (attention == CHECKSTOP) m->reason = CEC_DOWN;
  // rtgMsg merely borrows the message that m owns. It is cleared after the hand-over so that it
  // does not point at a message belonging to another task.
  rtgMsg = m.get();
  unit().pLib.ReQueueMsg(INIT_MSGQ, std::move(m));  // the init task's from here on
  rtgMsg = nullptr;
  return 0;
}

int AdapterError::processRoutingError() {
  static constexpr const char* kFn = "processRoutingError";
  DeviceDB devDB;
  loc_id_t l = errLoc.loc_id;
  // A port already marked disabled gets no further notice. This is why analyzeError calls here
  // before updateDeviceDB.
  if (devDB.getStatus(l, errLoc.port) == ERROR_DISABLED) return 0;
  const bool master = ORV_Glob::isaSNM();
  auto m = Notice(QV_SMALINKDOWN, errLoc.loc_id);
  m->port = errLoc.port;
  rtgMsg = m.get();
  if (routeParity(PRDsig)) {
    if (!master) {  // reads nothing and posts nothing
      rtgMsg = nullptr;
      return 0;
    }
    std::vector<MP_Regs_Cmd_t> got;
    const int r = scomAll({readCommand(kRouteParityReg)}, got);
    if (r != 0 || got.empty()) {
      // m is destroyed on return, so the borrowed pointer has to be cleared on this path too.
      rtgMsg = nullptr;
      return r;
    }
    const std::uint64_t v = got[0].regval;
    // The shift keeps the top ten bits, so the index lies between 0 and 1023. A value of
    // 0x0140000000000000 gives 5.
    m->index = static_cast<std::uint32_t>(v >> 54);
    unit().log({errLoc, tod}, "%s: value: %#018llx\n", kFn, static_cast<unsigned long long>(v));
    unit().log({errLoc, tod}, "%s: index: %#010x\n", kFn, m->index);
    // The notice was created as a link-down message; the same object is turned into a route parity
    // message here.
    m->hw.msgtype = QV_SMAROUTEPARITYERR;
    // Route k of the path table; the answer is not awaited.
    m->table = PRDsig - kFirstRouteParity;
    m->err_enable = false;
  } else {
    unit().log({errLoc, tod}, "This is an QV_SMALINKDOWN\n");
  }
  // On a backup the link-down notice is built but not posted, and it is freed when m goes out of
  // scope.
  if (master) unit().pLib.ReQueueMsg(ROUTE_MSGQ, std::move(m));  // the route task's from here on
  rtgMsg = nullptr;
  return 0;
}

int AdapterError::processOscillatorError() {
  static constexpr const char* kFn = "processOscillatorError";
  std::vector<MP_Regs_Cmd_t> got;
  const int r = scomAll({readCommand(kOscStatusReg)}, got);
  if (r != 0 || got.empty()) return r;  // a backup keeps the row's event id
  const std::uint64_t v = got[0].regval;
  unit().log({errLoc, tod}, "%s:  value: %#018llx\n", kFn, static_cast<unsigned long long>(v));
  // Bit 39 is the mask 0x8000000000. Set, it selects kOscPresent; clear, it selects kOscRedrive.
  // Either one replaces the event id from the table.
  eventID = (v & (std::uint64_t{1} << 39)) ? kOscPresent : kOscRedrive;
  return 0;
}
