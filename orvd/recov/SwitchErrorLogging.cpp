// SwitchError: the serviceable error entry of a switch chip error (its
// logging window, the choice of extended data by policy, the entry itself)
// and the data blocks it carries: the primary block naming the FRUs around
// the failing link end, the secondary block describing the error, and the
// hardware or software register data read from the chip.
#include "SwitchError.h"

#include <sys/time.h>

#include <cstdio>
#include <string>

#include "DCA_ASYNC_MSG.h"
#include "DeviceDB.h"
#include "EventLog.h"
#include "RecovUnit.h"

namespace {

// Decides when a switch chip error becomes a log entry and assembles the text for it. logError
// counts the error, reads the registers its policy selects and hands their text to logSwitchError,
// which adds the primary and secondary blocks and submits the entry. When no entry is due, the
// primary block is still built for the reference-code lists it stores. The steps share the error's
// own fields: the primary block may complete errLoc before the secondary block reads it, and
// logThreshReached must be set before the secondary block is built.
constexpr const char* kShortName = "Switch Err";
// An error of this log type gets a primary block for its own port only; other types get one
// covering ports 0 to 3.
constexpr std::uint32_t kPortLogType = 32;
constexpr int kExtendedSection = 0x11, kSecondarySection = 0x12;
constexpr std::uint32_t kFirstTailFlitEvent = 0xBB200608u, kLastTailFlitEvent = 0xBB20060Fu;

// The index must be below 3. The lists hold 15, 16 and 16 addresses, and getExtHardwareData
// repeats these sizes in its message texts, so change both together.
const std::vector<std::uint32_t>& hardwareList(unsigned i) {
  static const std::vector<std::uint32_t> lists[3] = {
      {0x0B, 0x0C, 0x0D, 0x0E, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x37, 0x38, 0x39, 0x3A},
      {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF},
      {0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A, 0x10B, 0x10C, 0x10D, 0x10E, 0x10F, 0x110, 0x111, 0x112,
       0x113},
  };
  return lists[i];
}
const std::vector<std::uint32_t> kSoftwareList = {0x1E, 0x1F, 0x2A, 0x90, 0x91};

// A neighbour word counts as none when it is zero apart from the type SMA.
bool isNeighbor(loc_id_t n) {
  loc_id_t rest = n;
  if (rest.type() == SMA) rest.setType(0);
  return !rest.empty();
}

}  // namespace

// Pads to eight hex digits but does not cut: a wider code prints in full, and the longest 64-bit
// value (16 digits and the terminator) still fits the buffer.
std::string SwitchError::listItem(FRU_loc_id_t f) {
  char b[24];
  std::snprintf(b, sizeof b, "%08llx", static_cast<unsigned long long>(f.extRefCode()));
  return b;
}

// Address 0xB0 with value 1 gives "0b0:00000001". An address wider than three digits is printed
// whole.
std::string SwitchError::registerEntry(std::uint32_t addr, std::uint32_t value) {
  char b[24];
  std::snprintf(b, sizeof b, "%03x:%08x", addr, value);
  return b;
}

// Eight entries joined by spaces, for addresses 003 to 00a. The first comes from FECreg, the
// others from elements 1 to 7 of the message's registers, so i = 7 is labelled 3 + 7 = 00a.
// Without a message, or with a short one, the missing values read as zero, which keeps the run at
// 103 characters.
std::string SwitchError::attentionRun() const {
  char b[16];
  std::snprintf(b, sizeof b, "003:%08x", FECreg);
  std::string run = b;
  for (unsigned i = 1; i <= 7; ++i) {
    const std::uint32_t v = msg != nullptr && i < msg->regs.size() ? msg->regs[i].value : 0;
    run += ' ' + registerEntry(3 + i, v);
  }
  return run;
}

int SwitchError::logError() {
  static constexpr const char* kFn = "logError";
  // The repeated call relies on openLogWindow returning false once the window is open; otherwise
  // the recursion would not end.
  if (openLogWindow()) return logError();  // the window is open now: this call counts
  ++logCount;
  logTime.tv_sec = 0;

  // The entry with hardware or software register data; a read that failed
  // otherwise than at the daemon's exit leaves the data empty.
  auto writeEntry = [&](bool software) {
    std::string data;
    const int rc = software ? getExtSoftwareData(data) : getExtHardwareData(data);
    if (rc == -99) return -99;
    return logSwitchError(data);
  };
  const bool softwareData = pol == SOFTWARE || pol == uCODE;
  if (logCount >= logThresh) {
    unit().log({errLoc, tod}, "%s: Log Count = %d/%d\n", kFn, static_cast<int>(logCount), static_cast<int>(logThresh));
    unit().log({errLoc, tod}, "\n%s: Logging Threshold Reached.\n", kFn);
    // Set before the entry is written, since the secondary block reads this flag to add its
    // threshold line.
    logThreshReached = true;
    return writeEntry(softwareData);
  }
  // Below the threshold only a first error, overall or in the window, is written, and only for the
  // policies listed. With a threshold of 10, the second to ninth counts normally produce no entry.
  // NOISE is not listed, so it reaches the log only through the threshold.
  if (errorCount == 1 || logCount == 1) {
    switch (pol) {
      case HARDWARE:
      case LOGIC_ERROR:
      case LINK_DOWN:
      case SOFTWARE:
      case uCODE:
        return writeEntry(softwareData);
      default:
        break;
    }
  }
  getPrimaryDataBlock();  // its log lines and the error's reference-code lists
  return 0;
}

int SwitchError::logSwitchError(std::string extData) {
  static constexpr const char* kFn = "logSwitchError";
  const lnk_id_t at = errLoc;
  // Built before the neighbour test below, so the reference-code lists are stored even when the
  // entry is then suppressed.
  const std::string primary = getPrimaryDataBlock();
  const std::string secondary = getSecondaryDataBlock();
  ::gettimeofday(&logTime, nullptr);

  DeviceDB db;
  loc_id_t here = at.loc_id;
  loc_id_t nbr;
  unsigned nbrPort = 0;
  db.getNeighbor(here, at.port, nbr, nbrPort);
  // A neighbour that is powered off explains a link-down or noise error, so no entry is made and
  // the result is still 0. Other policies are logged whatever the neighbour's state.
  if ((pol == LINK_DOWN || pol == NOISE) && isNeighbor(nbr) && db.getStatus(nbr, nbrPort) == POWERED_OFF) {
    unit().log({errLoc, tod}, "%s: Error not logged to ELA. Neighboring device is powered off.\n", kFn);
    return 0;
  }
  unit().log({errLoc, tod}, "%s: Error logged to ELA.\n", kFn);
  // Both bounds are included, so eight event IDs get flags 0 and the rest 0x100. The test needs
  // the full ID; the entry receives only the low 16 bits, 0x0608 for 0xBB200608.
  const unsigned flags = eventID >= kFirstTailFlitEvent && eventID <= kLastTailFlitEvent ? 0 : 0x100;
  try {
    // The object is not used after its construction, so the constructor does the submitting.
    // Behind the 2 stand two groups of length, section number and text, and each length must
    // belong to the text in its own group.
    SNSwtHWErrLog entry(static_cast<unsigned char>(logType & 0xFF), static_cast<unsigned short>(eventID & 0xFFFF),
                        flags, getLongExtRefCode(), kShortName, reinterpret_cast<const unsigned char*>(primary.c_str()),
                        static_cast<unsigned>(primary.size()), 2, static_cast<unsigned>(extData.size()),
                        kExtendedSection, extData.c_str(), static_cast<unsigned>(secondary.size()),
                        kSecondarySection, secondary.c_str());
  } catch (int e) {
    // A fixed failure code: the value thrown could read as a stop code
    // (a thrown 99 as -99) and end the recovery thread.
    unit().log({errLoc, tod}, "\n%s: Received an exception of %d while attempting to log the error!!\n", kFn, e);
    return -2;
  }
  return 0;
}

std::string SwitchError::getPrimaryDataBlock() {
  static constexpr const char* kFn = "getPrimaryDataBlock";
  DeviceDB db;
  lnk_id_t at = errLoc;
  // A location without a network number is completed from the device database and stored back in
  // errLoc, so later log lines and the secondary block use the completed one.
  if (at.loc_id.network() == 0) {
    db.getNetworkPlane(at.loc_id);
    db.DeviceChipExists(at.loc_id);
    errLoc = at;
  }
  const loc_id_t& l = at.loc_id;
  auto logLoc = [&](const char* fmt, loc_id_t w, unsigned port) {
    unit().log({errLoc, tod}, fmt, static_cast<int>(w.network()), static_cast<int>(w.plane()),
               static_cast<int>(w.type()), static_cast<int>(w.frame()), static_cast<int>(w.uid()),
               static_cast<int>(w.chip()), static_cast<int>(port));
  };
  // The FRU at the far end of a link: an adapter, or a switch chip with
  // the riser of its port 0-3 in `farRiser`.
  auto farEnd = [&](lnk_id_t n, FRU_loc_id_t* farRiser) {
    if (n.loc_id.type() == SMA) {
      unit().log({errLoc, tod}, "%s: Adapter ", kFn);
      return getExtRefCodeLoc(n, ELA::ADAPTER);
    }
    if (n.loc_id.type() == NSB || n.loc_id.type() == ISB) {
      if (n.port <= 3) {
        unit().log({errLoc, tod}, "To ");
        *farRiser = getExtRefCodeLoc(n, ELA::RISER);
      }
      unit().log({errLoc, tod}, "Switch ");
      return getExtRefCodeLoc(n, ELA::SWITCH);
    }
    return FRU_loc_id_t{};
  };

  std::string endpts, risers;
  if (logType == kPortLogType) {
    unit().log({errLoc, tod}, "%s: ", kFn);
    FRU_loc_id_t own;
    // Only ports 0 to 3 have a riser to name. For port 5, say, the riser list stays empty, even if
    // the far end has one.
    const bool haveOwn = at.port <= 3;
    if (haveOwn) {
      unit().log({errLoc, tod}, "\nFrom ");
      own = getExtRefCodeLoc(at, ELA::RISER);
    }
    logLoc("\nLoc: nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", l, at.port);
    loc_id_t here = l;
    loc_id_t n;
    unsigned np = 0;
    const int rc = db.getNeighbor(here, at.port, n, np);
    unit().log({errLoc, tod}, "Neighbor: nwk %d plane %d type %d frame %d cage %d chip %d port %d. rc = %d\n",
               static_cast<int>(n.network()), static_cast<int>(n.plane()), static_cast<int>(n.type()),
               static_cast<int>(n.frame()), static_cast<int>(n.uid()), static_cast<int>(n.chip()), static_cast<int>(np),
               rc);
    if (haveOwn) risers = listItem(own);
    if (isNeighbor(n)) {
      FRU_loc_id_t farRiser;
      endpts = listItem(farEnd(lnk_id_t{n, np}, &farRiser));
      // The far riser is appended only behind an own one, so the list never starts with a comma.
      if (haveOwn && farRiser.word != 0) risers += "," + listItem(farRiser);
    }
    refcodeEndpts = endpts;
    refcodeRisers = risers;
    unit().log({errLoc, tod}, "\nPrimary block: %s",
               ("refcodeExt_endptDevs=" + endpts + "\nrefcodeExt_riserDevs=" + risers).c_str());
  } else {
    FRU_loc_id_t own[4], far[4];
    for (unsigned p = 0; p < 4; ++p) {
      unit().log({errLoc, tod}, p == 0 ? "%s: Port %d\n" : "\n%s: Port %d\n", kFn, static_cast<int>(p));
      unit().log({errLoc, tod}, "From ");
      own[p] = getExtRefCodeLoc(lnk_id_t{l, p}, ELA::RISER);
      logLoc("Loc: nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", l, p);
      loc_id_t here = l;
      loc_id_t n;
      unsigned np = 0;
      db.getNeighbor(here, p, n, np);
      if (isNeighbor(n)) {
        logLoc("Neighbor: nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", n, np);
        // A port without a neighbour adds neither item nor comma, so positions do not identify
        // ports: neighbours on ports 0 and 3 alone give two adjacent items.
        endpts += listItem(farEnd(lnk_id_t{n, np}, &far[p]));
        if (p < 3) endpts += ",";
      } else {
        unit().log({errLoc, tod}, "Neighbor info not available.\n");
      }
      refcodeEndpts = endpts;
    }
    unit().log({errLoc, tod}, "\nPrimary block:\n%s\n", ("refcodeExt_endptDevs=" + endpts).c_str());
    // Unlike the end points, each port contributes its own riser here, directly followed by the
    // far one if found. The list therefore has four to eight items.
    for (unsigned p = 0; p < 4; ++p) {
      risers += listItem(own[p]);
      if (far[p].word != 0) risers += "," + listItem(far[p]);
      if (p < 3) risers += ",";
    }
    refcodeRisers = risers;
    unit().log({errLoc, tod}, "%s", ("refcodeExt_riserDevs=" + risers).c_str());
  }
  std::string text = "refcodeExt_endptDevs=" + endpts + "\nrefcodeExt_riserDevs=" + risers;
  // The leading newline ends the riser line, which was built without one.
  static constexpr const char* kClass = "\nserviceClass=S\n";
  static constexpr const char* kSnap = "snapQVList=N/A\n";
  unit().log({errLoc, tod}, "%s%s", kClass, kSnap);
  return text + kClass + kSnap;
}

// The block and the recovery log show the same facts in different formats: an FECreg of 0x1a is
// "0000001a" in the block and "0x0000001a" in the log.
std::string SwitchError::getSecondaryDataBlock() {
  static constexpr const char* kFn = "getSecondaryDataBlock";
  DeviceDB db;
  char b[64];
  std::string text = "Error Name: " + name + "\n";
  unit().log({errLoc, tod}, "\n%s:\nName = %s\n", kFn, name.c_str());
  std::snprintf(b, sizeof b, "FEC: %08x\n", FECreg);
  text += b;
  unit().log({errLoc, tod}, "FEC = %#010x\n", FECreg);
  std::snprintf(b, sizeof b, "SEC 0x%03x: %08x\n", secRegister(index), SECreg);
  text += b;
  unit().log({errLoc, tod}, "SEC = %#010x\n", SECreg);
  std::snprintf(b, sizeof b, "TOD: %016llx\n", static_cast<unsigned long long>(tod));
  text += b;
  unit().log({errLoc, tod}, "TOD = %#018llx\n", static_cast<unsigned long long>(tod));
  if (errorHot) {
    text += "Hot Error Threshold reached!\n";
    unit().log({errLoc, tod}, "Hot Error Threshold reached!\n");
  }
  if (logThreshReached) {
    text += "Logging Threshold reached.\n";
    unit().log({errLoc, tod}, "Logging Threshold reached.\n");
  }
  text += "Policy: " + getPolicyString() + "\n";
  unit().log({errLoc, tod}, "Policy = %s\n", getPolicyString().c_str());
  loc_id_t here = errLoc.loc_id;
  const int status = static_cast<int>(db.getStatus(here, errLoc.port));
  text += "Device DB status: " + std::to_string(status) + "\n";
  unit().log({errLoc, tod}, "Device DB status = %d\n\n", status);
  return text;
}

// On failure the code is returned and part is left alone. An absent or empty reply is no failure:
// part becomes empty and the result is 0. countLine is used as a format and must contain exactly
// one %d.
int SwitchError::readList(const std::vector<std::uint32_t>& addrs, std::string& part, const char* countLine) {
  SwJtagRead_MSG* reply = nullptr;
  const int rc = readRegister(addrs, reply, errLoc);
  if (rc != 0) {
    // The reply belongs to this method once readRegister returns, so both the failure path and the
    // normal path delete it; deleting null is harmless.
    delete reply;
    return rc;
  }
  const unsigned chip = errLoc.loc_id.chip();
  part.clear();
  // The chip number is checked before it indexes the per-chip results.
  if (reply == nullptr || chip >= 8 || reply->regvals[chip].empty()) {
    unit().log({errLoc, tod}, countLine, 0);
  } else {
    // Each entry ends with a space, so further lists and the attention run can be appended
    // directly.
    for (const tqx_register_t& r : reply->regvals[chip]) part += registerEntry(r.addr, r.value) + " ";
  }
  delete reply;
  return 0;
}

int SwitchError::getExtHardwareData(std::string& text) {
  static constexpr const char* kFn = "getExtHardwareData";
  unit().log({errLoc, tod}, "\n%s:", kFn);
  std::string data;
  for (unsigned i = 0; i < 3; ++i) {
    std::string part;
    const int rc = readList(hardwareList(i), part,
                            i == 0 ? "The Number of returned registers, %d, does not equal number sent, 15.\n"
                                   : "The Number of returned registers, %d, does not equal number sent, 16.");
    // One failed list discards what the earlier ones gathered, because text is assigned only after
    // all three reads.
    if (rc != 0) return rc;
    data += part;
  }
  const std::string run = attentionRun();
  text = data + run;
  unit().log({errLoc, tod}, "\n%s: %s\n\n", kFn, run.c_str());
  return 0;
}

int SwitchError::getExtSoftwareData(std::string& text) {
  static constexpr const char* kFn = "getExtSoftwareData";
  unit().log({errLoc, tod}, "\n%s:", kFn);
  std::string part;
  const int rc = readList(kSoftwareList, part, "The Number of returned registers, %d, does not equal number sent, 5.");
  if (rc != 0) return rc;
  const std::string run = attentionRun();
  // With registers returned, the text is their entries, the run, a space and the run again.
  // Without them it is just a space and one run.
  if (!part.empty()) part += run;
  const std::string second = " " + run;
  text = part + second;
  unit().log({errLoc, tod}, "\n%s: %s\n", kFn, second.c_str());
  return 0;
}
