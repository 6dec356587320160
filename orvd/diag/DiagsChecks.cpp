// Diags, part two: the read-only checks of one switch chip (self-test
// signature, first error capture register, link synchronisation).
#include "DiagLink.h"
#include "DiagTables.h"
#include "DiagTrace.h"
#include "Diags.h"
#include "MsgTypes.h"

using namespace diag;

namespace {

// Two origins, because the checks trace under two component names: the self-test and error-capture
// checks as lineContinuity, the link sync check as linkVerify.
DiagTrace::Origin lc(const char* fn) { return {fn, "lineContinuity", "1.35"}; }
DiagTrace::Origin lv(const char* fn) { return {fn, "linkVerify", "1.28"}; }

}  // namespace

// Reads one register and lets goodBist judge the signature. The codes keep the causes apart:
// RC_READ for a request that could not be built or a register that could not be read,
// RC_UNEXPECTED when no answer came, and RC_FAIL for a signature that was read and is bad.
int Diags::checkBIST(loc_id_t& loc) {
  static const auto o = lc("checkBIST");
  const unsigned chip = loc.chip();
  std::vector<std::uint32_t> v;
  bool ok = false;
  switch (link.read(loc, chip, {R_BIST}, v, ok)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, 0, "%s: JTag Read operation failed, rc = (%d)", "checkBIST", RC_READ);
      return RC_READ;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, 0, "%s: Unexpected request (%d) originated from ZOV %d.", "checkBIST", QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  // A reply can still report a failed read, so v[0] is judged only once ok is true.
  if (!ok) {
    DIAG_TRACE(tr, o, loc, 0, "%s: JTag Read operation failed, rc = (%d)", "checkBIST", RC_READ);
    return RC_READ;
  }
  if (goodBist(v[0])) {
    DIAG_TRACE(tr, o, loc, 0, "%s: Good Built-In Self-Test (BIST) signature for chip %u.", "checkBIST", chip);
    return RC_OK;
  }
  DIAG_TRACE(tr, o, loc, 0, "%s: Bad Built-In Self-Test (BIST) signature for chip %u.", "checkBIST", chip);
  return RC_FAIL;
}

// Passes only when the whole register is 0. Any set bit gives RC_FAIL, even one that firstFecError
// has no name for; in that case no error line is traced.
int Diags::checkFECR(loc_id_t& loc) {
  static const auto o = lc("checkFECR");
  const unsigned chip = loc.chip();
  std::vector<std::uint32_t> v;
  bool ok = false;
  switch (link.read(loc, chip, {R_FECR}, v, ok)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, 0, "%s: JTag Read operation failed, rc = (%d)", "checkFECR", RC_READ);
      return RC_READ;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, 0, "%s: Unexpected request (%d) originated from ZOV %d.", "checkFECR", QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  if (!ok) {
    DIAG_TRACE(tr, o, loc, 0, "%s: JTag Read operation failed, rc = (%d)", "checkFECR", RC_READ);
    return RC_READ;
  }
  DIAG_TRACE(tr, o, loc, 0, "%s: Checking First Error Capture Register:", "checkFECR");
  if (v[0] == 0) {
    DIAG_TRACE(tr, o, loc, 0, "%s: No errors set for chip %u.", "checkFECR", chip);
    return RC_OK;
  }
  if (const char* name = firstFecError(v[0])) DIAG_TRACE(tr, o, loc, 0, "Error: %s on chip %u !", name, chip);
  return RC_FAIL;
}

int Diags::testLinkSync(loc_id_t& loc, int port) {
  static const auto o = lv("testLinkSync");
  const unsigned chip = loc.chip();
  // Refused before the cast to unsigned further down, which would turn port -1 into a huge port
  // number.
  if (port < 0 || port > 7) return RC_READ;
  // The order matters twice: kNames[i] labels addrs[i], and linkSyncVerdict takes v[0] to v[3] by
  // position. An address can be moved or added only together with both.
  const std::vector<std::uint32_t> addrs{R_ERRREP_24, R_FECR, R_SECR5, R_ENABLES1F};
  std::vector<std::uint32_t> v;
  bool ok = false;
  switch (link.read(loc, chip, addrs, v, ok)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, port, "JTag Read operation failed, rc = %d", RC_READ);
      return RC_READ;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, port, "Unexpected request (%d) originated from ZOV %d.", QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  static constexpr const char* kNames[] = {"%s: Register 0x024 = 0x%08x", "%s: Register 0x003 = 0x%08x",
                                           "%s: Register 0x005 = 0x%08x", "%s: Register 0x01f = 0x%08x"};
  // After a failed read the values are still traced up to the first one that equals kNoValue,
  // which shows how far the read got. When ok is true the same value counts as ordinary register
  // content.
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (!ok && v[i] == kNoValue) {
      DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation returned 0xdeadbeef", "testLinkSync");
      return RC_READ;
    }
    DIAG_TRACE(tr, o, loc, port, kNames[i], "testLinkSync", v[i]);
  }
  // Reached with ok false when no single value was kNoValue; the read as a whole still counts as
  // failed, so no verdict is formed from it.
  if (!ok) {
    DIAG_TRACE(tr, o, loc, port, "JTag Read operation failed, rc = %d", RC_READ);
    return RC_READ;
  }
  const int verdict = linkSyncVerdict(v[0], v[1], v[2], v[3], static_cast<unsigned>(port));
  if (verdict == RC_LINK_SYNC)
    DIAG_TRACE(tr, o, loc, port, "Link Synchronization Failure Error bit is on for chip %u port %d.", chip, port);
  else if (verdict == RC_LINK_DISABLED)
    DIAG_TRACE(tr, o, loc, port, "Link Enable is OFF for chip %u port %d.", chip, port);
  return verdict;
}
