// Diags, part one: the switch-port primitives (diagnostic state, link-sync
// reset, extended data), the test-result entry and the request primers.
#include "Diags.h"

#include <cstring>
#include <memory>

#include "DiagLink.h"
#include "DiagTables.h"
#include "DiagTrace.h"
#include "EventLog.h"
#include "MsgTypes.h"
#include "Orv_MSG.h"
#include "PktLib.h"

using namespace diag;

namespace {

constexpr char kModule[] = "utilities";
constexpr char kRev[] = "1.14";

DiagTrace::Origin at(const char* fn) { return {fn, kModule, kRev}; }

// The & 7 keeps the shift inside the 8-bit mask; chip 3 gives 0x08, so a write addresses that chip
// alone.
std::uint8_t maskOf(const loc_id_t& l) { return static_cast<std::uint8_t>(1u << (l.chip() & 7)); }

// M must have the hw, location_id and port members set here; the message is allocated on the heap
// because it outlives this call in the queue.
template <class M>
int prime(PktLib& pkt, std::uint8_t type) {
  auto* m = new M;
  m->hw.msgtype = type;
  m->location_id = loc_id_t{}.setUid(1).setChip(7);
  m->port = 4;
  return pkt.ReQueueMsg(DIAGS_MSGQ, m);
}

}  // namespace

Diags::Diags(DiagLink& l, DiagTrace& t) : link(l), tr(t) {}

Diags::~Diags() {
  if (DIAGTFP != nullptr) std::fclose(DIAGTFP);
  if (DIAGSFP != nullptr) std::fclose(DIAGSFP);
}

void Diags::mapChipPortToJack(int chip, int port, int& slot, int& riserPort) {
  diag::mapChipPortToJack(chip, port, slot, riserPort);
}

int Diags::primeLC(PktLib& pkt) { return prime<LineContTest_MSG>(pkt, EXT_LINE_TEST); }
int Diags::primeLV(PktLib& pkt) { return prime<LinkVerTest_MSG>(pkt, EXT_LINK_TEST); }

// An adapter's type bits alone make the word nonzero, so they are masked out before the test;
// other types only need a word that is not empty.
bool Diags::present(const loc_id_t& l) {
  if (l.type() == 1) return (l.word & ~(loc_id_t::kTypeMask << loc_id_t::kTypeShift)) != 0;
  return !l.empty();
}

// Slots count from 1 and cards from 0, so slot 5 becomes card 4. A chip or port outside the map
// leaves slot at -1, which gives card 0.
FRU_loc_id_t Diags::switchFru(const loc_id_t& l, int port) {
  int slot = -1, rport = -1;
  diag::mapChipPortToJack(static_cast<int>(l.chip()), port, slot, rport);
  FRU_loc_id_t f;
  f.setNetwork(l.network())
      .setPlane(l.plane())
      .setFrame(l.frame())
      .setCage(l.uid())
      .setCageType(SWITCH_CG)
      .setType(FRU_RISER)
      .setCard(slot > 0 ? static_cast<std::uint32_t>(slot - 1) : 0)
      .setChip(l.chip())
      .setPort(static_cast<std::uint32_t>(port));
  return f;
}

// Writes one register word that carries the high bit and the port's bit: port 2 gives 0x80000000 |
// 0x00200000 = 0x80200000. The port must be a valid shift count. A write that is not sent gives -1
// here, but 9 in resetDiagState.
int Diags::setDiagState(loc_id_t& loc, int port) {
  static const auto o = at("setDiagState");
  DIAG_TRACE(tr, o, loc, port, "setDiagState: Putting Switch component into Diag State");
  const std::vector<tqx_register_t> regs{{R_DIAGSTAT, diagStatWord(static_cast<unsigned>(port))}};
  int written = 0;
  const DiagLink::Step step = link.write(loc, maskOf(loc), regs, written);
  if (step == DiagLink::Step::NotBuilt) {
    DIAG_TRACE(tr, o, loc, port, "Unable to update Software Scratch Pad SwJtagWrite return code=%d", -1);
    return RC_FAIL;
  }
  DIAG_TRACE(tr, o, loc, port, "%s: Waiting for response to jtag write.", "setDiagState");
  if (step == DiagLink::Step::NotAnswered) {
    DIAG_TRACE(tr, o, loc, port, "Unexpected message (%d) originated from ZOV %d.", QV_ORVEXIT, 0);
    return RC_UNEXPECTED;
  }
  if (written != 0) return writeFailed(o, "setDiagState", loc, port, written);
  DIAG_TRACE(tr, o, loc, port, "setDiagState: Switch component is in Diag State");
  return RC_OK;
}

// The link's own code appears only in the trace line; the caller gets 8 whatever it was.
int Diags::writeFailed(const DiagTrace::Origin& o, const char* fn, loc_id_t& loc, int port, int rc) {
  DIAG_TRACE(tr, o, loc, port, "%s: JTag Write operation failed, rc = %d", fn, rc);
  return RC_READ;
}

int Diags::resetDiagState(loc_id_t& loc, int port) {
  static const auto o = at("resetDiagState");
  DIAG_TRACE(tr, o, loc, port, "%s: Taking Switch component out of Diag State", "resetDiagState");
  int written = 0;
  // Zero clears the whole word, the high bit as well as the port's bit, so no port number is
  // needed for the value.
  switch (link.write(loc, maskOf(loc), {{R_DIAGSTAT, 0}}, written)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, port, "Unable to update Software Scratch Pad SwJtagWrite return code=%d", -1);
      return RC_WRITE;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, port, "Unexpected message (%d) originated from ZOV %d.", QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  return written == 0 ? RC_OK : writeFailed(o, "resetDiagState", loc, port, written);
}

// Runs in three steps: a read of 0x02, the reset writes, then a read back of the two capture
// registers. The resets use whole-register values rather than the port's bit, so they act on the
// chip; port only labels the trace lines.
int Diags::resetLinkSync(loc_id_t& loc, int port) {
  static const auto o = at("resetLinkSync");
  const unsigned chip = loc.chip();
  DIAG_TRACE(tr, o, loc, port,
             "%s: Resetting the First Error Capture reg and Second Error Capture reg 5 on chip %u, port %d.",
             "resetLinkSync", chip, port);
  std::vector<std::uint32_t> values;
  bool ok = false;
  // The value read is not used and ok is not tested; only a read that was not sent or not answered
  // stops the reset.
  switch (link.read(loc, chip, {R_ERRCAP_02}, values, ok)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation failed, rc = (%d)", "resetLinkSync", RC_READ);
      return RC_READ;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, port, "%s: Unexpected request (%d) originated from ZOV %d.", "resetLinkSync",
                 QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  // The order matters for 0x42: it gets 0xFFFFFF00 first and 0 last, so the zero must stay the
  // final entry.
  const std::vector<tqx_register_t> resets{
      {R_RESET_40, 0xFFFFFFFFu}, {R_RESET_41, 0xFFFFFFFFu}, {R_RESET_42, 0xFFFFFF00u}, {R_RESET_42, 0}};
  DIAG_TRACE(tr, o, loc, port, "%s: Reset FECR and SECR link sync regs", "resetLinkSync");
  int written = 0;
  switch (link.write(loc, maskOf(loc), resets, written)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, port, "Unable to update FECR and SECRs, SwJtagWrite return code=%d", RC_WRITE);
      return RC_WRITE;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, port, "Unexpected message (%d) originated from ZOV %d.", QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  if (written != 0) return writeFailed(o, "resetLinkSync", loc, port, written);
  DIAG_TRACE(tr, o, loc, port, "%s: Checking FECR and SECR link sync regs", "resetLinkSync");
  // Here an unanswered read also gives 8, where the first read gives 7. Both conditions must hold
  // before values[0] and values[1] are used below.
  if (link.read(loc, chip, {R_FECR, R_SECR5}, values, ok) != DiagLink::Step::Reply || !ok) {
    DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation failed, rc = %d", "resetLinkSync", RC_READ);
    return RC_READ;
  }
  DIAG_TRACE(tr, o, loc, port,
             "%s: Chip %u First Error Capture reg = 0x%08x Second Error Capture reg 5 = 0x%08x AFTER reset.",
             "resetLinkSync", chip, values[0], values[1]);
  // OR-ing a mask into the value leaves it unchanged exactly when that bit is already set:
  // 0x02000000 matches row 6 alone, since 0x80000000 >> 6 is 0x02000000. Rows 27 and up hold
  // placeholders and are left out.
  DIAG_TRACE(tr, o, loc, port, "%s: Checking First Error Capture Register:", "resetLinkSync");
  if (values[0] != 0)
    for (std::size_t r = 0; r < kNamedFecRows; ++r)
      if ((values[0] | FEC[r].mask) == values[0]) DIAG_TRACE(tr, o, loc, port, "Error: %s on chip %u !", FEC[r].name, chip);
  // Bits still set after the reset are traced but do not change the result, so 0 means the steps
  // ran, not that the registers read zero.
  return RC_OK;
}

// The caller's block must have room for 70 bytes, 14 records of one address byte and four value
// bytes. It is cleared before the read, so the early returns leave zeros rather than old contents.
int Diags::getExtSoftwareData(loc_id_t& loc, int port, unsigned char* block) {
  static const auto o = at("getExtSoftwareData");
  std::memset(block, 0, kExtDataSize);
  const std::vector<std::uint32_t> addrs(std::begin(kExtDataRead), std::end(kExtDataRead));
  std::vector<std::uint32_t> values;
  bool ok = false;
  switch (link.read(loc, loc.chip(), addrs, values, ok)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation failed, rc = %d", "getExtSoftwareData", RC_READ);
      return RC_READ;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, port, "%s: Unexpected request (%d) originated from ZOV %d.", "getExtSoftwareData",
                 QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  // packExtData takes a reference to an array of exactly 70 bytes, which the block pointer cannot
  // bind to, hence the local copy.
  std::uint8_t out[kExtDataSize];
  packExtData(values, out);
  std::memcpy(block, out, kExtDataSize);
  // A reply with ok false has still been packed, so the block can hold usable records although the
  // result is 8.
  return ok ? RC_OK : RC_READ;
}

void Diags::logTestResult(loc_id_t& loc, int port, std::uint16_t eventId, const char* label, const char* descr,
                          const FRU_loc_id_t& fru) {
  static const auto o = at("logTestResult");
  unsigned char block[kExtDataSize];
  // The result is ignored on purpose: a failed read leaves zeros in the block, and the test result
  // is still logged.
  getExtSoftwareData(loc, port, block);
  // The length leaves out the terminating null.
  const auto len = static_cast<unsigned int>(std::strlen(descr));
  // Constructing the entry does the logging; the object is not used afterwards. An int thrown by
  // it is traced and goes no further, so the calling test carries on.
  try {
    SNMicrocodeLog entry(2, eventId, 0x100, fru.extRefCode(), label, reinterpret_cast<const unsigned char*>(descr),
                         len, 1, static_cast<unsigned int>(kExtDataSize), 0xDFu, block);
    (void)entry;
  } catch (int e) {
    DIAG_TRACE(tr, o, loc, port, "Test result entry 0x%04x not written (%d)", eventId, e);
  }
}
