/*
 * Places a link end on its FRU, decides when a logging window starts anew, and writes the output
 * that the error kinds have in common. A derived logError calls openLogWindow first and counts the
 * occurrence afterwards; printEventHead then reads the counts and log time left in the record. The
 * FRU location stored by setExtRefCodeLoc supplies the reference code of that summary. The listing
 * of print and printTitle goes straight to the recovery log stream, the rest through the unit's
 * log.
 */
#include "Error.h"

#include <sys/time.h>

#include <iomanip>

#include "DeviceDB.h"
#include "RecovUnit.h"

namespace {

// Riser of a switch chip's link: ports 0-1, ports 2 and above.
constexpr std::uint32_t kRiserLow[8] = {9, 5, 13, 1, 15, 3, 11, 7};
// Both tables are indexed by chip 0-7; getRiser keeps higher chips out.
constexpr std::uint32_t kRiserHigh[8] = {8, 4, 12, 0, 14, 2, 10, 6};

}  // namespace

Error::Error(RecovUnit& unit) : unit_(&unit) {}

Error::Error(RecovUnit& unit, std::string n, std::uint32_t lThresh, std::uint32_t lIntvl, std::uint32_t hThresh,
             std::uint32_t hIntvl, policy p)
    : unit_(&unit),
      name(std::move(n)),
      logThresh(lThresh),
      logIntvl(lIntvl),
      hotThresh(hThresh),
      hotIntvl(hIntvl),
      pol(p) {}

std::string Error::getPolicyString() const { return policyName(pol); }

// Chip 2 gives 13 at port 1 and 12 at port 2. The 0 returned for a chip above 7 is also the riser
// of chip 3 from port 2 up, so the value alone does not tell the two apart.
std::uint32_t Error::getRiser(std::uint64_t chip, std::uint64_t port) const {
  std::uint32_t riser = chip > 7 ? 0 : (port < 2 ? kRiserLow[chip] : kRiserHigh[chip]);
  unit_->log({errLoc, tod}, "Riser: %d\n", static_cast<int>(riser));
  return riser;
}

FRU_loc_id_t Error::fruLocation(lnk_id_t at, ELA::deviceType kind) const {
  const loc_id_t& l = at.loc_id;
  FRU_loc_id_t f;
  f.setNetwork(l.network()).setPlane(l.plane()).setFrame(l.frame()).setCage(l.uid()).setType(kind);
  f.setCageType(kind == ELA::SWITCH || kind == ELA::RISER ? ELA::SWITCH_CG : ELA::CEC);
  f.setChip(kind == ELA::RISER ? 1 : l.chip());
  switch (kind) {
    case ELA::SWITCH:
      f.setCard(1).setPort(at.port & 0xF);
      break;
    case ELA::RISER:
      // Even ports become 1 and odd ones 2: chip 2 port 5 gives card 12, port 2.
      f.setCard(getRiser(l.chip(), at.port & 0xF)).setPort(at.port % 2 == 0 ? 1 : 2);
      break;
    default: {
      unsigned c = l.chip();
      f.setCard(c == 0 || c == 1 || c == 4 || c == 5 ? 1 : 2);
      // The port names the far end: 1 when the link reaches another adapter.
      DeviceDB db;
      loc_id_t here = l;
      loc_id_t nbr;
      unsigned nbrPort = 0;
      db.getNeighbor(here, at.port, nbr, nbrPort);
      // Stays 0 for a neighbour of another type and where there is none.
      f.setPort(nbr.type() == SMA && !nbr.empty() ? 1 : 0);
      break;
    }
  }
  return f;
}

void Error::logFru(const char* prefix, FRU_loc_id_t f) const {
  const char* fmt = "%sFRU Location ID: frame %lld cage %lld cage type %d type %d card %lld chip %lld port %lld\n";
  unit_->log({errLoc, tod}, fmt, prefix, static_cast<long long>(f.frame()), static_cast<long long>(f.cage()),
             static_cast<int>(f.cage_type()), static_cast<int>(f.type()), static_cast<long long>(f.card()),
             static_cast<long long>(f.chip()), static_cast<long long>(f.port()));
}

FRU_loc_id_t Error::getExtRefCodeLoc(lnk_id_t at, ELA::deviceType kind) const {
  FRU_loc_id_t f = fruLocation(at, kind);
  logFru("", f);
  return f;
}

// The stored location is what getLongExtRefCode reads when called without an argument.
void Error::setExtRefCodeLoc(lnk_id_t at, ELA::deviceType kind) {
  fruLocID = fruLocation(at, kind);
  logFru("setExtRefCodeLoc: ", fruLocID);
}

void Error::printTitle() const {
  std::ostream& os = unit_->recovLog;
  os << '\n' << std::left << std::setw(16) << "Time" << std::setw(32) << "Error Name" << std::setw(8) << "Count"
     << std::setw(16) << "Log Threshold" << std::setw(8) << "Policy" << '\n'
     << std::setw(16) << "----" << std::setw(32) << "----------" << std::setw(8) << "-----" << std::setw(16)
     << "---------" << std::setw(8) << "------" << std::right;
  os.flush();
}

void Error::print() const {
  std::ostream& os = unit_->recovLog;
  // The length is tested before subtracting, so a name of 35 characters or more gives width 0,
  // meaning no padding, and not a negative one.
  int countWidth = name.size() >= 35 ? 0 : 35 - static_cast<int>(name.size());
  const char* label = logIntvl <= 59 ? " (min.)\t" : (logIntvl < 1440 ? " (hour)\t" : " (day)\t");
  os << '\n' << std::left << std::setw(16) << now.tv_sec << std::setw(32) << name << std::right
     << std::setw(countWidth) << errorCount << std::setw(7) << logThresh << "/" << logIntvl << label
     << std::setw(16) << policyName(pol);
  os.flush();
}

bool Error::openLogWindow() {
  static constexpr const char* kFn = "logError";
  RecovUnit& u = unit();
  ::gettimeofday(&now, nullptr);
  const std::uint32_t sec = static_cast<std::uint32_t>(now.tv_sec);
  // The last second still belongs to the old window: with its end at 4600, a call at 4600 returns
  // false and one at 4601 opens the next. The end of 0 in a new record lets the first call open
  // one.
  if (sec <= logTimeIntervalExpires) return false;
  // A first occurrence keeps its logCount; a later one restarts it, so that the threshold is
  // measured per window.
  if (errorCount == 1) {
    u.log({errLoc, tod}, "\n%s: Initialize Logging Time Interval beginning at ", kFn);
  } else {
    logCount = 0;
    u.log({errLoc, tod}, "\n%s: Logging Interval expired. Interval reset to ", kFn);
  }
  // logIntvl counts minutes and the window seconds; the end is set from what recovWindow returns,
  // not from the plain product.
  const std::uint32_t length = recovWindow(60 * logIntvl);
  logTimeIntervalExpires = sec + length;
  u.timeStamp(now);
  u.log({errLoc, tod}, "\n\tfor %d min. until ", static_cast<int>(logIntvl));
  u.timeStamp(timeval{static_cast<time_t>(logTimeIntervalExpires), 0});
  u.log({errLoc, tod}, " (%ld sec. remaining).\n", static_cast<long>(length));
  return true;
}

// Writes one record in pieces, so the calls must keep their order: a piece ends on an open quote
// where timeStamp supplies the value, and the next piece closes it. No newline follows, which
// leaves room for the derived kind's fields.
void Error::printEventHead(const char* kind) {
  ::gettimeofday(&now, nullptr);
  RecovUnit& u = unit();
  auto status = [](status_t st) { return st == UNKNOWN ? std::string("N/A") : std::to_string(static_cast<int>(st)); };
  unit().log({errLoc, tod}, "\nEVTSUM_v1: \"%s\", \"", kind);
  u.timeStamp(eventTime);
  unit().log({errLoc, tod}, "\", \"%08x\", \"%s\"", eventID, name.c_str());
  unit().log({errLoc, tod}, ", \"%08llx\", \"%s\"", static_cast<unsigned long long>(getLongExtRefCode()),
             refcodeEndpts.c_str());
  unit().log({errLoc, tod}, ", \"%s\", \"%s\", \"%d/%d\", \"", refcodeRisers.c_str(), policyName(pol),
             static_cast<int>(logCount), static_cast<int>(logThresh));
  // AdapterError::logError zeroes this time before it decides, so N/A marks an occurrence that
  // wrote no main entry.
  if (logTime.tv_sec == 0) unit().log({errLoc, tod}, "N/A");
  else u.timeStamp(logTime);
  unit().log({errLoc, tod}, "\", \"%d/%d\", \"%d\", \"%s\", \"%s\"", static_cast<int>(hotCount),
             static_cast<int>(hotThresh), errorDisabled ? 1 : 0, status(prevStatus).c_str(),
             status(currentStatus).c_str());
  unit().log({errLoc, tod}, ", \"%s\", \"%s\"", status(prevNeighborStatus).c_str(),
             status(currentNeighborStatus).c_str());
}
