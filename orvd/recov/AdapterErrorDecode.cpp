// AdapterError: decoding an adapter alert by the adapter error table, the
// error file step, the register of an error and the two register actions
// (bit reset, reporting switched off), the summary line and the prints.
#include <cstdio>
#include <iomanip>
#include <memory>
#include <string>

#include "AdapterError.h"
#include "CSP_ASYNC_MSG.h"
#include "CSP_MSG.h"
#include "DeviceDB.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "PktLib.h"
#include "RecovUnit.h"

namespace {

// Distance from an error's register to the one disableErrorReporting writes: for 0x9F060 that is
// 0x9F820.
constexpr std::uint32_t kMaskOffset = 0x7C0;
// Table rows with this event id are treated apart: a masked one is still processed, and a
// recoverable effect does not get a composed id.
constexpr std::uint32_t kNoIdentifier = 0xBB6000FF;
// These alerts are not looked up by signature; their rows are addressed by position. Inserting or
// removing rows ahead of them in errTable means changing these numbers.
constexpr int kCecRecoveredRow = 673;
constexpr int kSmaCheckstopRow = 674;
constexpr int kCecCheckstopRow = 675;

// The chip of an adapter id; 7 for any other id.
unsigned chipOfAdapter(std::uint32_t smaid) {
  // The ids are not contiguous, so a subtraction would not do. An id in a gap, such as 0x74, falls
  // to the default and gets 7.
  switch (smaid) {
    case 0x72: return 0;
    case 0x73: return 1;
    case 0x76: return 2;
    case 0x77: return 3;
    case 0x78: return 4;
    case 0x79: return 5;
    case 0x7C: return 6;
    default: return 7;
  }
}

// The error macro's register base; 0 for a value that names no macro.
std::uint32_t macroBase(std::uint8_t macro) {
  // The 0 result matters to callers: resetError and disableErrorReporting test for it and then
  // touch no register.
  switch (macro) {
    case 0x10: return 0x9F000;
    case 0x20: return 0xB3000;
    case 0x30: return 0xB7000;
    case 0x40: return 0xC3000;
    case 0x50: return 0x2D000;
    case 0x60: return 0x2E000;
    case 0xA0: return 0x22C000;
    case 0xB0: return 0x22D000;
    case 0xC0: return 0xE000;
    case 0xD0: return 0x2F000;
    default: return 0;
  }
}

// A cause or effect code of the information byte; 0 leaves `into` alone.
void fromCode(unsigned code, attnType& into) {
  // The code comes from a two-bit field, so 0 to 3 are the possible values. On 0 the earlier cause
  // or effect stays in force.
  if (code == 1) into = CHECKSTOP;
  else if (code == 2) into = MP_FATAL;
  else if (code == 3) into = RECOVERABLE;
}

const char* causeText(attnType a) {
  return a == CHECKSTOP ? "CHECKSTOP" : a == MP_FATAL ? "MP_FATAL" : "RECOVERABLE";
}

// Indexed directly by the fru number in print(), so the order of the names carries meaning. An
// entry added in the middle would shift the text of those after it. The same holds for kMruNames
// and mru.
constexpr const char* kFruNames[] = {
    "NA_FRU", "ADAPTER", "ADAPTER_CSP", "ADAPTER_HIGH_CPU_LOW", "ADAPTER_SERVER", "CPU_ADAPTER", "CPU_ADAPTER_SW",
    "CSP_SSW_CPU_ADAPTER", "ORV_FRU", "LINK_FRU", "LINK_ADAPTER", "LINK_ADAPTER_ORV_CSP", "LINK_HIGH_ADAPTER_LOW",
    "uCODE_FRU", "uCODE_ADAPTER_FRU", "uCODE_SSW_FRU", "NETWORK_FRU", "NETWORK_ADAPTER", "NETWORK_ORV_FRU",
    "OTHER_ADAPTER", "SERVER_ADAPTER", "SSW_FRU", "SSW_CSP_CPU_FRU", "SSW_CPU_ADAPTER", "SSW_uCODE_CSP_FRU", "SW",
    "SW_uCODE", "UNKNOWN_FRU"};
constexpr const char* kMruNames[] = {
    "NA_MRU", "OSPRIN", "OSPRIN_CSP", "OSPRIN_HIGH_CPU_LOW", "OSPRIN_SERVER", "CPU_HIGH_OSPRIN_LOW",
    "CPU_HIGH_OSPRIN_LOW_SSW_LOW", "CSP_SSW_CPU_OSPRIN", "ORV_MRU", "ORV_CSP", "LINK_OSPRIN", "LINK_OSPRIN_ORV_CSP",
    "LINK_HIGH_OSPRIN_LOW", "LINK_MRU", "uCODE_ADAPTER_MRU", "uCODE_OSPRIN", "uCODE_MRU", "uCODE_SSW_MRU",
    "NETWORK_OSPRIN", "NETWORK_ORV_MRU", "NETWORK_MRU", "SRAM_OSPRIN", "SSW_OSPRIN", "SSW_CSP_OSPRIN", "SSW_CSP_CPU",
    "SSW_CPU", "SSW_CPU_OSPRIN", "SSW_MRU", "SSW_uCODE_CSP_MRU", "SUE_CS", "UNKNOWN_MRU"};

}  // namespace

const char* AdapterError::attnName(std::uint32_t a) {
  switch (a) {
    case RECOVERABLE: return "RECOVERABLE";
    case MP_FATAL: return "MP_FATAL";
    case CHECKSTOP: return "CHECKSTOP";
    case ATTN: return "ATTN";
    case RECOVERABLE_SA: return "RECOVERABLE_SA";
    case MASK: return "MASK";
    // An empty string rather than null, because callers pass the result straight to a %s format.
    default: return "";
  }
}

const char* AdapterError::alertName(std::uint32_t a) {
  switch (a) {
    case SMA_ORV_ERROR: return "SMA_ORV_ERROR";
    case SMA_CSP_ERROR: return "SMA_CSP_ERROR";
    case CEC_RECOVERED: return "CEC_RECOVERED";
    case SMA_CHECKSTOP: return "SMA_CHECKSTOP";
    case CEC_CHECKSTOP: return "CEC_CHECKSTOP";
    default: return "";
  }
}

// Returns the table row, or a negative value when there is nothing further to process. That
// includes ignored and masked errors, whose reporting is switched off here before -1 is returned.
// The event argument is set before the lookup, so it is valid even when the row is not found.
int AdapterError::createAdaptError(MSG* m, std::uint8_t& event, bool readFile, timeval received, bool chkCSP) {
  static constexpr const char* kFn = "createAdapterError";
  chkCSPmode = chkCSP;
  eventTime = received;
  if (m == nullptr) return -1;
  loc_id_t word = m->hw.loc;
  // An adapter location with nothing but its type filled in counts as empty, so the type is
  // cleared on this copy before the test.
  if (word.type() == SMA) word.setType(0);
  if (word.empty()) {
    unit().log({errLoc, tod}, "%s: Invalid Location ID in CSP_ASYNC_MSG\n", kFn);
    return -1;
  }
  // A message of another kind gives null here and is refused, since the attention fields exist
  // just in CSP_ASYNC_MSG.
  auto* attn = dynamic_cast<CSP_ASYNC_MSG*>(m);
  if (attn == nullptr) {
    unit().log({errLoc, tod}, "%s: Received NULL CSP_ASYNC_MSG from ORV_Comm\n", kFn);
    return -1;
  }
  // errorTableLookup and readErrorFile take no message argument; they read the attention through
  // this member, so it must be set before the lookup.
  msg = attn;
  loc_id_t l = m->hw.loc;
  // The message location supplies the rest of the address, while the chip is derived from the
  // adapter id: 0x76 gives chip 2. The port is set to 0.
  l.setChip(chipOfAdapter(attn->attn.smaid)).setType(SMA);
  DeviceDB db;
  db.getNetworkPlane(l);
  // Must come before the lookup and the register actions, because file requests and register
  // commands are addressed through errLoc.
  setLocation(lnk_id_t{l, 0});
  unit().log({errLoc, tod}, "\n%s: Location ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d\n", kFn,
             static_cast<int>(l.network()), static_cast<int>(l.plane()), static_cast<int>(l.type()),
             static_cast<int>(l.frame()), static_cast<int>(l.uid()), static_cast<int>(l.chip()), 0);
  unit().log({errLoc, tod}, "\n%s: The CSP_ASYNC_MSG packet:\n", kFn);
  printSMAattn_MSG(attn);
  seqNum = attn->attn.seqnum;
  event = attn->attn.event;

  const int row = errorTableLookup(readFile);
  if (row < 0) return row;
  unit().log({errLoc, tod}, "%s: LEM = %s, bit = %d\n", kFn, macroName(errMacro), static_cast<int>(errBit));
  // getRegister relies on the macro, bit, attention and cause that the lookup has just filled in.
  // The result of the switch-off does not change the return value.
  if (pol == IGNORE || (attention == MASK && eventID != kNoIdentifier)) {
    sma_register_t reg;
    getRegister(reg);
    disableErrorReporting(reg);
    return -1;
  }
  // Composes an event id from log type, macro and bit. Log type 2, macro 0x10 and bit 5 give
  // 0xBB021005. It applies to a recoverable cause with a worse effect not yet reported, or with a
  // recoverable effect whose row has a real id. Otherwise the id from the table stays.
  if (alert == SMA_ORV_ERROR && cause == RECOVERABLE &&
      (((effect == CHECKSTOP || effect == MP_FATAL) && !causePrevReported) ||
       (effect == RECOVERABLE && eventID != kNoIdentifier)))
    eventID = 0xBB000000u + (logType << 16) + (static_cast<std::uint32_t>(errMacro) << 8) + errBit;
  unit().log({errLoc, tod}, "%s: Event ID: %#010x\n\n", kFn, eventID);
  setExtRefCodeLoc(errLoc, ELA::ADAPTER);
  unit().log({errLoc, tod}, "%s: extRefCode: %#018llx\n", kFn, static_cast<unsigned long long>(getLongExtRefCode()));
  return row;
}

// Decodes the info byte, finds the row for the alert and copies it into the object. The attention
// from the table is then adjusted by the decoded cause and effect, and the error file may be read
// last. Returns the row, or a negative value if no row matches or the file step fails.
int AdapterError::errorTableLookup(bool readSMAfile) {
  static constexpr const char* kFn = "errorTableLookup";
  if (msg == nullptr) return -1;
  const CSP_ATTN& a = msg->attn;
  alert = a.alert;
  // Layout of the info byte: 0x10 is the previously reported flag, bits 3 and 2 are the cause,
  // bits 1 and 0 the effect. For 0x19 the flag is set, the cause is 2 (MP_FATAL) and the effect is
  // 1 (CHECKSTOP).
  causePrevReported = (a.cspinfo & 0x10) != 0;
  unit().log({errLoc, tod}, "\n%s: CSP info byte: Prev Reported: %s\n", kFn, causePrevReported ? "True" : "False");
  fromCode((a.cspinfo >> 2) & 3, cause);
  fromCode(a.cspinfo & 3, effect);
  unit().log({errLoc, tod}, "%s: Cause: %#02x, Effect: %#02x\n", kFn, a.cspinfo & 0x0C, a.cspinfo & 0x03);
  unit().log({errLoc, tod}, "%s: Cause: %s, ", kFn, causeText(cause));
  unit().log({errLoc, tod}, "Effect: %s\n", causeText(effect));
  // Log lines from here on carry the time of this attention; the ones above still used the earlier
  // value of tod.
  tod = a.tod;

  int row = -1;
  if (alert == SMA_ORV_ERROR || alert == SMA_CSP_ERROR) {
    // A linear search in which the first matching row wins, should a signature occur twice.
    for (std::size_t i = 0; i < MAX_NUM_OF_ERRORS; ++i)
      if (errTable[i].PRDsig == a.prdsig) {
        row = static_cast<int>(i);
        break;
      }
    if (row < 0) {
      unit().log({errLoc, tod}, "\n%s: Adapter Error not found in table\n", kFn);
      return -1;
    }
  } else if (alert == CEC_RECOVERED) {
    row = kCecRecoveredRow;
  } else if (alert == SMA_CHECKSTOP) {
    row = kSmaCheckstopRow;
  } else {
    // This is the fallback as well: an alert value that none of the tests above recognises also
    // takes this row.
    row = kCecCheckstopRow;
  }
  const AdaptErr& r = errTable[row];
  unit().log({errLoc, tod}, "\n%s: Error \"%s\" found in table at index %d\n", kFn, r.name, row);
  errMacro = r.errMacro;
  errBit = r.bit;
  name = r.name;
  PRDsig = r.PRDsig;
  logType = r.logType;
  // A provisional value: createAdaptError may compose another id, and processOscillatorError may
  // choose one later.
  eventID = r.eventID;
  logThresh = r.logThresh;
  logIntvl = r.logIntvl;
  hotThresh = r.hotThresh;
  hotIntvl = r.hotIntvl;
  attention = r.attn;
  unit().log({errLoc, tod}, "%s: Check CSP info: Attn in Table: %s\n", kFn, attnName(r.attn));
  // A MASK attention is left alone because createAdaptError tests for it afterwards. ATTN takes
  // the cause. Another table value gives way just when cause and effect agree: with RECOVERABLE in
  // the table, two CHECKSTOP codes give CHECKSTOP, while MP_FATAL with CHECKSTOP leaves
  // RECOVERABLE.
  if (attention != MASK) {
    if (attention == ATTN) attention = cause;
    else if (cause == effect) attention = cause;
    unit().log({errLoc, tod}, "%s: Attn: %s\n", kFn, attnName(attention));
  }
  pol = r.pol;
  fru = r.f;
  mru = r.m;
  refCode = r.refCode;
  endPointRefCode = r.endPntRefCode;
  riserRefCode = r.riserRefCode;
  index = static_cast<std::uint32_t>(row);
  unit().log({errLoc, tod}, "%s: Policy: %s\n", kFn, policyName(pol));

  // Has to follow the adjustment above, since the attention decides here whether a file is read
  // and in readErrorFile which list is asked for. A file id of 0 means there is no file to fetch.
  if (readSMAfile && a.fileid != 0 && (alert == SMA_ORV_ERROR || attention == MP_FATAL)) return readErrorFile(row);
  return row;
}

// Asks for the list of waiting files, and if this error's file is in it, opens, reads and closes
// that file. The row is handed back unchanged when the step succeeds or is not needed, so the
// caller can return the result directly.
int AdapterError::readErrorFile(int row) {
  static constexpr const char* kFn = "errorTableLookup";
  const std::uint32_t fileID = msg->attn.fileid;
  // The fatal list holds the files of fatal attentions, the other list the rest.
  const std::uint8_t kind = attention == MP_FATAL ? 1 : 2;
  std::uint16_t bad = 0;
  MSG* reply = nullptr;
  int r = sendAndWait([&] { unit().pLib.GetSmaErrors(errLoc.loc_id, kind); }, false, CSP_GETSMAERRORFILE, reply,
                      bad);
  if (r < 0) return r;
  bool present = false;
  // A reply of another type leaves present false, which ends the file step in the same way as a
  // list without the file.
  if (auto* list = dynamic_cast<GetSmaErrors_MSG*>(reply)) {
    unit().log({errLoc, tod}, "%s: # of CSP errors waiting: %d\n\n", kFn, static_cast<int>(list->fileids.size()));
    for (std::uint32_t id : list->fileids) {
      unit().log({errLoc, tod}, "%s: File ID: %#x\n", kFn, id);
      if (id == fileID) present = true;
    }
  }
  // The reply is freed here; the ids have already been compared, so nothing in it is needed later.
  delete reply;
  // A file missing from the list is not a failure: the error is still processed from its table
  // row.
  if (!present) return row;
  if (!ORV_Glob::isaSNM()) return row;  // a backup reads no file: the master does

  MSG* open = nullptr;
  r = openTable(fileID, errLoc, open);
  if (r < 0) return r;
  // Stays 0 when the open reply is of another type. The read is then skipped, but the file is
  // still closed.
  std::uint32_t size = 0;
  if (auto* o = dynamic_cast<OpenReadTable_MSG*>(open)) {
    unit().log({errLoc, tod}, "\n%s: File ID: %#x\n", kFn, o->fileid);
    size = o->filesize;
  }
  delete open;
  // Holds the row until a failed read replaces it with its error code. A failed close takes
  // precedence over both.
  int result = row;
  if (size != 0) {
    auto filled = std::make_unique<CSP_ASYNC_MSG>();
    CSP_ASYNC_MSG* p = filled.get();
    r = getSMAfile(fileID, size, errLoc, p);
    if (r == -99) return r;
    if (r < 0) result = r;
  }
  // Closed after any successful open, also when the read failed.
  r = closeTable(fileID, errLoc);
  if (r < 0) return r;
  return result;
}

// Works out the address and bit that resetError and disableErrorReporting use. Macro 0x10, a
// recoverable attention and bit 5 give address 0x9F060 and value 0x0400000000000000.
void AdapterError::getRegister(sma_register_t& reg) {
  static constexpr const char* kFn = "getRegister";
  std::uint32_t addr = macroBase(errMacro);
  // Attention and cause are both looked at, and CHECKSTOP in either one wins over RECOVERABLE in
  // the other. The order of these tests therefore matters.
  if (attention == CHECKSTOP || cause == CHECKSTOP) addr += 0x50;
  else if (attention == RECOVERABLE || cause == RECOVERABLE) addr += 0x60;
  else addr += 0x70;
  reg.address = addr;
  // errBit counts from the most significant end, so bit 0 is the top bit. From 64 upwards the
  // shift count would be negative, which is undefined, so the value is 0 instead.
  reg.value = errBit < 64 ? (std::uint64_t{1} << (63 - errBit)) : 0;
  unit().log({errLoc, tod}, "%s: %#07x: %#018llx\n", kFn, reg.address, static_cast<unsigned long long>(reg.value));
}

// A wrapper for callers that want one result. On failure, or on a backup, out is left as it was;
// null means the caller does not need the answer.
int AdapterError::scom(const std::vector<MP_Regs_Cmd_t>& list, MP_Regs_Cmd_t* out) {
  std::vector<MP_Regs_Cmd_t> got;
  const int r = scomAll(list, got);
  if (r == 0 && out != nullptr && !got.empty()) *out = got[0];
  return r;
}

// Sends the commands and waits for the reply. A return of 0 does not prove that out holds results,
// because on a backup it is 0 with an empty list. Callers that use the values must check both.
int AdapterError::scomAll(const std::vector<MP_Regs_Cmd_t>& list, std::vector<MP_Regs_Cmd_t>& out) {
  out.clear();
  if (!ORV_Glob::isaSNM()) return 0;  // a backup sends nothing and waits for nothing
  std::uint16_t bad = 0;
  MSG* reply = nullptr;
  const int r =
      sendAndWait([&] { unit().pLib.AccessSCOMRegister(errLoc.loc_id, list, 0, 0); }, true, CSP_ACCESSSCOMREG,
                  reply, bad);
  if (r != 0) return r;
  auto* s = dynamic_cast<SCOMRegister_MSG*>(reply);
  // One result per record asked (a shorter reply arrives with a bad
  // return code and was sent again).
  const bool whole = s != nullptr && s->scomlist.size() >= list.size();
  // The results are copied out before the reply that holds them is deleted. A reply of the wrong
  // type or with too few results yields -30 and leaves out empty.
  if (whole) out.assign(s->scomlist.begin(), s->scomlist.end());
  delete reply;
  return whole ? 0 : -30;
}

MP_Regs_Cmd_t AdapterError::readCommand(std::uint32_t addr) const { return command(0, addr, 0, 0); }

// Access 0 is used for reads and 1 for writes. The chip comes from errLoc, so the location must be
// set before a command is built.
MP_Regs_Cmd_t AdapterError::command(std::uint8_t access, std::uint32_t addr, std::uint64_t value,
                                    std::uint64_t mask) const {
  MP_Regs_Cmd_t c;
  c.setCmd(access);
  c.setChipID(errLoc.loc_id);
  c.setAddr(addr);
  c.regval = value;
  c.dataMask = mask;
  return c;
}

// Writes the complement of the error's bit, a word whose one zero is at that bit. For bit 5 the
// value is 0xFBFFFFFFFFFFFFFF.
int AdapterError::resetError(sma_register_t& reg) {
  static constexpr const char* kFn = "resetError";
  if (macroBase(errMacro) == 0) return 0;  // the row names no register
  unit().log({errLoc, tod}, "%s: mask:     %#018llx\n", kFn, static_cast<unsigned long long>(~reg.value));
  MP_Regs_Cmd_t c;
  c.setCmd(1);
  c.setChipID(errLoc.loc_id);
  c.setAddr(reg.address);
  c.regval = ~reg.value;
  c.dataMask = 0;
  return scom({c}, nullptr);
}

// Reads the error register for the log and then writes the error's bit to the register kMaskOffset
// above it. A failed read stops the write. The early returns give 0 without setting errorDisabled,
// so 0 does not by itself mean that a register was written.
int AdapterError::disableErrorReporting(sma_register_t& reg) {
  static constexpr const char* kFn = "disableErrorReporting";
  if (macroBase(errMacro) == 0) return 0;  // the row names no register
  if (!ORV_Glob::isaSNM()) return 0;        // the master switches it off
  MP_Regs_Cmd_t rd;
  rd.setCmd(0);
  rd.setChipID(errLoc.loc_id);
  rd.setAddr(reg.address);
  unit().log({errLoc, tod}, "%s: %#07x\n", kFn, reg.address);
  MP_Regs_Cmd_t got;
  int r = scom({rd}, &got);
  if (r != 0) return r;
  unit().log({errLoc, tod}, "%s: Read  %#07x: %#018llx\n", kFn, got.SCOMaddr,
             static_cast<unsigned long long>(got.regval));
  MP_Regs_Cmd_t wr;
  wr.setCmd(1);
  wr.setChipID(errLoc.loc_id);
  wr.setAddr(reg.address + kMaskOffset);
  // The bit itself is written here, not its complement as in resetError.
  wr.regval = reg.value;
  wr.dataMask = 0;
  r = scom({wr}, &got);
  if (r != 0) return r;
  // Set after the write has succeeded, so a failed attempt does not leave the error flagged as
  // disabled.
  errorDisabled = true;
  unit().log({errLoc, tod}, "%s: Wrote %#07x: %#018llx\n", kFn, got.SCOMaddr,
             static_cast<unsigned long long>(got.regval));
  return 0;
}

void AdapterError::printEvent() {
  printEventHead("Adapter");
  // Without a message the fields are printed from a zeroed attention, so the record keeps the same
  // number of columns.
  const CSP_ATTN empty{};
  const CSP_ATTN& a = msg != nullptr ? msg->attn : empty;
  unit().log({errLoc, tod}, ", \"%s\", \"%04x\", \"%02x\", \"%08x\"", alertName(alert), seqNum, a.cspinfo, a.smaid);
  unit().log({errLoc, tod}, ", \"%08x\", \"%08x\", \"%08x\", \"%016llx\"", a.prdchip, a.prdsig, a.fileid,
             static_cast<unsigned long long>(a.tod));
}

void AdapterError::printTitle() const { Error::printTitle(); }

void AdapterError::print() const {
  std::ostream& os = unit().recovLog;
  const char* label = logIntvl <= 59 ? " (min.)\t" : (logIntvl < 1440 ? " (hour)\t" : " (day)\t");
  os << "Time                     Error Name               PRD signature      Count    Log Threshold\n";
  // Hex, fill and alignment stay set on a stream until changed, and recovLog is shared with other
  // output. They are therefore put back right after the signature; the width applies to the next
  // item alone.
  os << now.tv_sec << std::setw(32) << name << std::showbase << std::internal << std::hex << std::setfill('0')
     << std::setw(16) << PRDsig << std::setfill(' ') << std::dec << std::noshowbase << std::right << std::setw(8)
     << errorCount << std::setw(8) << logThresh << "/" << logIntvl << label << "/" << label << '\n';
  os << "\n\tAttention   Alert Type   Policy          FRU           MRU\n";
  // The bound comes from the array itself, so a number past the last name prints as unknown
  // instead of reading beyond the table.
  const char* f = fru < sizeof kFruNames / sizeof kFruNames[0] ? kFruNames[fru] : "UNKNOWN_FRU";
  const char* m = mru < sizeof kMruNames / sizeof kMruNames[0] ? kMruNames[mru] : "UNKNOWN_MRU";
  os << attnName(attention) << std::showbase << std::internal << std::hex << std::setfill('0') << std::setw(8)
     << alert << std::setfill(' ') << std::dec << std::noshowbase << std::right << '\t' << policyName(pol) << '\t'
     << f << "\t   " << m << "\n\n";
  os.flush();
}

void AdapterError::printSMAattn_MSG(const CSP_ASYNC_MSG* m) {
  if (m == nullptr) return;
  const CSP_ATTN& a = m->attn;
  unit().log({errLoc, tod}, "Status: %#02x", a.status);
  unit().log({errLoc, tod}, "\tType: %#02x\n", a.type);
  unit().log({errLoc, tod}, "Sequence #: %#06x", a.seqnum);
  unit().log({errLoc, tod}, "\tEvent: %#02x\n", a.event);
  unit().log({errLoc, tod}, "Alert: %#02x\n", a.alert);
  unit().log({errLoc, tod}, "Select Mode: %#02x\n", a.selectmode);
  unit().log({errLoc, tod}, "Data size: %#02x\n", a.datasize);
  unit().log({errLoc, tod}, "CSP Info: %#02x\n", a.cspinfo);
  // The same two fields are labelled differently by alert: one adapter and its chip for the two
  // adapter error alerts, the implicated adapters and an internal signature for the rest.
  if (a.alert == SMA_ORV_ERROR || a.alert == SMA_CSP_ERROR) {
    unit().log({errLoc, tod}, "Chip ID: %#08x\n", a.smaid);
    unit().log({errLoc, tod}, "PRD Chip ID: %#08x\n", a.prdchip);
  } else {
    unit().log({errLoc, tod}, "SMAs Implicated: %#08x\n", a.smaid);
    unit().log({errLoc, tod}, "Internal PRD Error Signature: %#08x\n", a.prdchip);
  }
  unit().log({errLoc, tod}, "PRD Error Signature: %#08x\n", a.prdsig);
  unit().log({errLoc, tod}, "File ID: %#08x\n", a.fileid);
  unit().log({errLoc, tod}, "TOD: %#016llx\n", static_cast<unsigned long long>(a.tod));
  // Repeats the attention as raw hex, including the pad bytes that the lines above leave out. The
  // first three groups combine smaller fields into eight digits each.
  unit().log({errLoc, tod}, "%02x%02x%02x%02x %04x%02x%02x %02x%02x%02x%02x %08x %08x %08x %08x %016llx\n", a.status,
             a.type, a.pad3, a.pad4, a.seqnum, a.event, a.alert, a.selectmode, a.datasize, a.cspinfo, a.pad5, a.smaid,
             a.prdchip, a.prdsig, a.fileid, static_cast<unsigned long long>(a.tod));
}
