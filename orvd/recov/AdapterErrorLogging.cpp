// AdapterError: the serviceable entries of an analysed adapter error (the
// logging window and count, informational or for error log analysis, the
// effect entry of a cause/effect pair) and the two text blocks every entry
// carries.
#include <cinttypes>
#include <cstdio>
#include <list>
#include <sstream>
#include <vector>

#include "AdapterError.h"
#include "CSP_ASYNC_MSG.h"
#include "DeviceDB.h"
#include "EventLog.h"
#include "RecovUnit.h"

namespace {

// Title text passed with each entry that writeEntry files.
constexpr const char* kShortName = "Adaptr Err";
// Flag word for an entry that goes to error log analysis; an informational entry passes 0 instead.
constexpr std::uint32_t kToEla = 0x100;
constexpr std::uint16_t kCheckstopEffect = 0x0010;
constexpr std::uint16_t kMpFatalEffect = 0x0020;
constexpr int kSecondarySection = 0x11;

// Entries that inform only: the hardware test (for every policy but
// SOFTWARE and uCODE) and the software test.
bool hardwareTest(std::uint32_t id, attnType a) {
  // An ATTN attention informs whatever its event ID; with another attention only these four IDs
  // do.
  return id == 0xBB600030u || id == 0xBB40D00Au || id == 0xBB40D02Au || id == 0xBB6000FFu || a == ATTN;
}
// The attention plays no part here: an ATTN event under SOFTWARE or uCODE still goes to analysis
// unless it has this ID.
bool softwareTest(std::uint32_t id) { return id == 0xBB600030u; }

const char* endPointName(std::uint32_t c) {
  switch (c) {
    case AdapterError::NA_RCEP: return "NA_RCEP";
    case AdapterError::ALL_CEC_LINKS: return "ALL_CEC_LINKS";
    case AdapterError::ALL_CHIP_LINKS: return "ALL_CHIP_LINKS";
    case AdapterError::LINK: return "LINK";
    default: return "";
  }
}

// Clears the SMA type on a copy before the empty test, so that the type alone does not pass for a
// neighbour.
bool noNeighbour(loc_id_t n) {
  loc_id_t bare = n;
  if (bare.type() == SMA) bare.setType(0);
  return bare.empty();
}

// Pads to at least eight hex digits and never cuts: 0x1234 gives 00001234, while a 40-bit code
// such as 0x1200000001 keeps its ten digits. Sixteen digits and the terminator still fit the
// buffer.
std::string item(std::uint64_t code) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08" PRIx64, code);
  return buf;
}

}  // namespace

// Constructing the SNSwtHWErrLog object is the whole write. The reference code comes from the
// stored FRU location, which must therefore be set before. Only a thrown int is caught and traced,
// which lets logError carry on; an exception of another type passes through.
void AdapterError::writeEntry(std::uint16_t event, std::uint32_t flags, const std::string& primary,
                              const std::string& secondary) {
  try {
    SNSwtHWErrLog entry(static_cast<unsigned char>(logType & 0xFF), event, flags, getLongExtRefCode(), kShortName,
                        reinterpret_cast<const unsigned char*>(primary.c_str()),
                        static_cast<unsigned int>(primary.size()), 1, static_cast<unsigned int>(secondary.size()),
                        kSecondarySection, secondary.c_str());
  } catch (int code) {
    unit().log({errLoc, tod}, "%s: Received an exception of %d while attempting to log the error!!\n", "logError",
               code);
  }
}

// Returns 0 on every path, a caught write failure included. At or over the threshold it writes an
// entry; below it, only the first occurrence of the error or of the window can. With logThresh 3
// under HARDWARE, the first is written, the second only refreshes the lists, and the third is
// written as the threshold case.
int AdapterError::logError() {
  static constexpr const char* kFn = "logError";
  if (openLogWindow()) {
    // The second pass counts this occurrence inside the window just opened, and normally gets past
    // the test because the window's end has moved ahead. Without it the occurrence would go
    // uncounted and unwritten.
    logError();
    return 0;
  }
  ++logCount;
  // Zero makes printEventHead show N/A as the log time; the branches that write a main entry stamp
  // it again.
  logTime.tv_sec = 0;
  const bool softwareRule = pol == SOFTWARE || pol == uCODE;
  // Applies to every policy and returns before the cause and effect test, so this path writes no
  // effect entry. A threshold of 0 or 1 is met by the first occurrence.
  if (logCount >= logThresh) {
    unit().log({errLoc, tod}, "\n%s: Logging Threshold Reached.\n", kFn);
    const std::string primary = getPrimaryDataBlock();
    const std::string secondary = getSecondaryDataBlock();
    unit().log({errLoc, tod}, "%s: Error logged to ELA.\n", kFn);
    ::gettimeofday(&logTime, nullptr);
    const bool inform = softwareRule ? softwareTest(eventID) : hardwareTest(eventID, attention);
    writeEntry(static_cast<std::uint16_t>(eventID & 0xFFFF), inform ? 0 : kToEla, primary, secondary);
    return 0;
  }
  // No entry for a repeat inside the window, but the block is still built because it stores the
  // end point and riser lists that the event summary prints.
  if (errorCount != 1 && logCount != 1) {
    getPrimaryDataBlock();
    return 0;
  }
  std::string primary;
  std::string secondary;
  if (pol == HARDWARE || pol == LOGIC_ERROR || pol == LINK_DOWN) {
    primary = getPrimaryDataBlock();
    secondary = getSecondaryDataBlock();
    ::gettimeofday(&logTime, nullptr);
    const bool inform = hardwareTest(eventID, attention);
    unit().log({errLoc, tod}, inform ? "%s: Error logged as INFORMATIONAL.\n" : "%s: Error logged to ELA.\n", kFn);
    writeEntry(static_cast<std::uint16_t>(eventID & 0xFFFF), inform ? 0 : kToEla, primary, secondary);
  } else if (softwareRule) {
    primary = getPrimaryDataBlock();
    secondary = getSecondaryDataBlock();
    unit().log({errLoc, tod}, "%s: Error logged to ELA.\n", kFn);
    ::gettimeofday(&logTime, nullptr);
    writeEntry(static_cast<std::uint16_t>(eventID & 0xFFFF), softwareTest(eventID) ? 0 : kToEla, primary,
               secondary);
  } else {
    getPrimaryDataBlock();  // refreshes the lists; the effect entry carries no blocks
  }
  // The effect entry comes on top of the main one, reuses its blocks and always goes to analysis.
  // A RECOVERABLE cause with a CHECKSTOP effect writes 0x0010, with an MP_FATAL effect 0x0020;
  // equal cause and effect write none.
  if (alert == SMA_ORV_ERROR || alert == SMA_CSP_ERROR) {
    if (effect == CHECKSTOP && (cause == MP_FATAL || cause == RECOVERABLE))
      writeEntry(kCheckstopEffect, kToEla, primary, secondary);
    else if (cause == RECOVERABLE && effect == MP_FATAL)
      writeEntry(kMpFatalEffect, kToEla, primary, secondary);
  }
  return 0;
}

// Besides building the text, stores the lists in refcodeEndpts and refcodeRisers for
// printEventHead, which is why logError calls it even where it drops the result. A code that
// selects no list gives an empty value in the text and leaves the stored string as it was.
std::string AdapterError::getPrimaryDataBlock() {
  static constexpr const char* kFn = "getPrimaryDataBlock";
  DeviceDB db;
  const lnk_id_t L = errLoc;
  unit().log({errLoc, tod}, "\n%s: End pt. Refcode: %s\n", kFn, endPointName(endPointRefCode));

  // The items of the candidates' neighbours, asked as `kind`; candidates
  // without a neighbour add nothing.
  enum class Form { Plain, Pair, Named };
  auto items = [&](const std::vector<lnk_id_t>& cands, ELA::deviceType kind, Form form) {
    std::string out;
    for (std::size_t i = 0; i < cands.size(); ++i) {
      lnk_id_t c = cands[i];
      loc_id_t nbr;
      unsigned nbrPort = 0;
      db.getNeighbor(c.loc_id, c.port, nbr, nbrPort);
      const loc_id_t& l = c.loc_id;
      if (form == Form::Pair) unit().log({errLoc, tod}, "Port %d\n", static_cast<int>(i));
      const char* locFmt = form == Form::Named
                               ? "%s: Location ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d is connected to\n"
                               : "%sLocation ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d is connected to\n";
      unit().log({errLoc, tod}, locFmt, form == Form::Named ? kFn : "", static_cast<int>(l.network()),
                 static_cast<int>(l.plane()), static_cast<int>(l.type()), static_cast<int>(l.frame()),
                 static_cast<int>(l.uid()), static_cast<int>(l.chip()), static_cast<int>(c.port));
      unit().log({errLoc, tod},
                 form == Form::Named ? "%s: Neighbor: nwk %d plane %d type %d frame %d cage %d chip %d port %d\n"
                               : "%sNeighbor: nwk %d plane %d type %d frame %d cage %d chip %d port %d\n",
                 form == Form::Named ? kFn : "", static_cast<int>(nbr.network()), static_cast<int>(nbr.plane()),
                 static_cast<int>(nbr.type()), static_cast<int>(nbr.frame()), static_cast<int>(nbr.uid()),
                 static_cast<int>(nbr.chip()), static_cast<int>(nbrPort));
      if (noNeighbour(nbr)) continue;
      const std::string it = item(getLongExtRefCode(getExtRefCodeLoc(lnk_id_t{nbr, nbrPort}, kind)));
      // Looks at the text, not at the index: if the first of three candidates is skipped, the
      // result is still two codes with one comma between them.
      if (!out.empty()) out += ',';
      out += it;
    }
    return out;
  };
  auto cecLinks = [&] {
    std::list<lnk_id_t> all;
    db.getCECsma(L.loc_id, all);
    unit().log({errLoc, tod}, "%s: # of adapters: %d\n", kFn, static_cast<int>(all.size()));
    std::vector<lnk_id_t> out;
    for (const lnk_id_t& a : all)
      if (a.port == 0) out.push_back(a);
    return out;
  };
  auto chipPair = [&] {
    lnk_id_t a{L.loc_id, 0};
    // Clearing the low bit finds the even chip of the pair: chips 4 and 5 both give base 4, hence
    // link ends on chips 4 and 5, each at port 0.
    const unsigned base = L.loc_id.chip() & ~1u;
    a.loc_id.setChip(base);
    lnk_id_t b = a;
    b.loc_id.setChip(base + 1);
    return std::vector<lnk_id_t>{a, b};
  };

  std::string endpoints;
  switch (endPointRefCode) {
    case ALL_CEC_LINKS:
      endpoints = items(cecLinks(), ELA::SWITCH, Form::Plain);
      refcodeEndpts = endpoints;
      break;
    case ALL_CHIP_LINKS:
      endpoints = items(chipPair(), ELA::SWITCH, Form::Pair);
      refcodeEndpts = endpoints;
      break;
    case LINK:
      endpoints = items({lnk_id_t{L.loc_id, 0}}, ELA::SWITCH, Form::Named);
      refcodeEndpts = endpoints;
      break;
    default:
      break;
  }
  std::string risers;
  switch (riserRefCode) {
    case ALL_CEC_RISERCARDS:
      risers = items(cecLinks(), ELA::RISER, Form::Plain);
      refcodeRisers = risers;
      break;
    case RISERCARD:
      // The risers follow the end point choice, so that both lists cover the same links: the chip
      // pair, or port 0 of the error's own chip.
      risers = endPointRefCode == ALL_CHIP_LINKS ? items(chipPair(), ELA::RISER, Form::Pair)
                                                 : items({lnk_id_t{L.loc_id, 0}}, ELA::RISER, Form::Named);
      refcodeRisers = risers;
      break;
    default:
      break;
  }
  const std::string first = "refcodeExt_endptDevs=" + endpoints;
  const std::string second = "\nrefcodeExt_riserDevs=" + risers;
  const std::string tail =
      std::string(alert == SMA_ORV_ERROR ? "\nserviceClass=S\n" : "\nserviceClass=N/A\n") + "snapQVList=N/A";
  unit().log({errLoc, tod}, "Primary block: \n%s", first.c_str());
  unit().log({errLoc, tod}, "%s", second.c_str());
  unit().log({errLoc, tod}, "%s", tail.c_str());
  return first + second + tail;
}

// Writes each value to the returned text and to the trace, in formats that differ: a smaid of
// 0x1234 reads 0000001234 in the text and 0x00001234 in the trace. Unlike the primary block it
// stores nothing.
std::string AdapterError::getSecondaryDataBlock() const {
  static constexpr const char* kFn = "getSecondaryDataBlock";
  RecovUnit& u = unit();
  // Without a message the four fields read 0 and their lines are still written, so the text keeps
  // its layout.
  const std::uint32_t info = msg != nullptr ? msg->attn.cspinfo : 0;
  const std::uint32_t smaid = msg != nullptr ? msg->attn.smaid : 0;
  const std::uint32_t prdchip = msg != nullptr ? msg->attn.prdchip : 0;
  const std::uint32_t prdsig = msg != nullptr ? msg->attn.prdsig : 0;
  const bool fromCsp = alert == SMA_ORV_ERROR || alert == SMA_CSP_ERROR;
  DeviceDB db;
  loc_id_t l = errLoc.loc_id;
  const status_t st = db.getStatus(l, errLoc.port);
  char buf[96];
  std::ostringstream os;
  // Cuts a line at 95 characters. The fixed labels with their numbers fit; the error name, which
  // has no set length, goes straight to the stream instead.
  auto line = [&](const char* fmt, auto... v) {
    std::snprintf(buf, sizeof buf, fmt, v...);
    os << buf << '\n';
  };
  os << "Error Name: " << name << '\n';
  u.log({errLoc, tod}, "\n%s:\nName = %s\n", kFn, name.c_str());
  os << "LEM: " << macroName(errMacro) << ", bit: " << errBit << '\n';
  u.log({errLoc, tod}, "LEM = %s, bit = %d\n", macroName(errMacro), static_cast<int>(errBit));
  line("TOD: %016llx", static_cast<unsigned long long>(tod));
  u.log({errLoc, tod}, "TOD = %#016llx\n", static_cast<unsigned long long>(tod));
  line("CSP Event Info: %04x", info);
  u.log({errLoc, tod}, "CSP Event Info = %#04x\n", info);
  line(fromCsp ? "Chip ID: %010x" : "SMAs Implicated: %010x", smaid);
  u.log({errLoc, tod}, fromCsp ? "Chip ID = %#010x\n" : "SMAs Implicated = %#010x\n", smaid);
  line(fromCsp ? "PRD Chip ID: %010x" : "Internal PRD Error Signature: %010x", prdchip);
  u.log({errLoc, tod}, fromCsp ? "PRD Chip ID = %#010x\n" : "Internal PRD Error Signature = %#010x\n", prdchip);
  line("PRD-ORV Signature: %010x", prdsig);
  u.log({errLoc, tod}, "PRD-ORV Signature = %#010x\n", prdsig);
  if (errorHot) {
    os << "Hot Error Threshold reached.\n";
    u.log({errLoc, tod}, "Hot Error Threshold reached.\n");
  }
  if (logThreshReached) {
    os << "Logging Threshold reached.\n";
    u.log({errLoc, tod}, "Logging Threshold reached.\n");
  }
  os << "Policy: " << policyName(pol) << '\n';
  u.log({errLoc, tod}, "Policy = %s\n", policyName(pol));
  // Only ERROR_DISABLED is spelled out in the text; the trace gives the number in either case.
  if (st == ERROR_DISABLED) os << "Device DB status: ERROR_DISABLED\n";
  else os << "Device DB status: " << static_cast<int>(st) << '\n';
  u.log({errLoc, tod}, "Device DB status = %d\n\n", static_cast<int>(st));
  return os.str();
}
