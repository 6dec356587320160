// Diags, part six: the wrap test of a switch-chip port over three requests
// (start, test with the plug in, cancel), the chip port reset, the saving
// and restoring of a wrapped chip's broadcast registers, and the chip's port
// self-test through the plug.
//
// Up to two chips ("sides") can be under a wrap at once; a side holds the
// chip's registers as they were before its first start and every port
// started on it with that port's own link status. A cancel restores every
// side it can and reports the first failure; a side whose plug is still in
// stays as it is, so a later cancel completes it.
#include <chrono>
#include <cstring>

#include "DiagLink.h"
#include "DiagTables.h"
#include "DiagTrace.h"
#include "Diags.h"
#include "MsgTypes.h"
#include "TimeScale.h"

using namespace diag;

namespace {

DiagTrace::Origin wt(const char* fn) { return {fn, "wrapTest", "1.31"}; }

// Write mask with one bit per chip: chip 3 gives 1 << 3 = 0x08. The `& 7` keeps the shift within
// the byte but folds chip 8 onto chip 0's bit (0x01), so callers must refuse chips above 7 first,
// as the phase entry points do.
std::uint8_t maskOf(const loc_id_t& l) { return static_cast<std::uint8_t>(1u << (l.chip() & 7)); }

// Goes through scaledSleep, so the waits in this part follow the program's time scale rather than
// calling the standard sleep directly.
void sleepSeconds(int s) { tuvo::scaledSleep(std::chrono::seconds(s)); }

}  // namespace

// Finds the side that holds this chip. `saved` must be tested as well as the location, because
// enableBroadcast frees a side by clearing that flag alone and leaves the old location in it. The
// pointer leads into `sides`, so it is not owned by the caller.
Diags::WrapSide* Diags::sideOf(const loc_id_t& loc) {
  for (WrapSide& s : sides)
    if (s.saved && s.loc.sameDevice(loc)) return &s;
  return nullptr;
}

// Turns the three outcomes of a register read into return codes. RC_OK means only that a reply
// came; whether its values can be used is left in `ok` and in the values themselves, which the
// caller has to check before it relies on them.
int Diags::wrapRead(const char* fn, loc_id_t& loc, int port, unsigned chip, const std::vector<std::uint32_t>& addrs,
                    std::vector<std::uint32_t>& v, bool& ok) {
  const DiagTrace::Origin o = wt(fn);
  switch (link.read(loc, chip, addrs, v, ok)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation failed, rc = %d", fn, RC_READ);
      return RC_READ;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, port, "%s: Request (%d) originated from ZOV %d.", fn, QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  return RC_OK;
}

// `failure` selects nothing but the trace text for a request that could not be built. When a reply
// did come, `written` decides the result: zero is success, anything else is handed to writeFailed,
// whose code is returned. It is therefore not a count of registers written.
int Diags::wrapWrite(const char* fn, loc_id_t& loc, int port, const std::vector<tqx_register_t>& regs,
                     WriteFailure failure) {
  const DiagTrace::Origin o = wt(fn);
  int written = 0;
  switch (link.write(loc, maskOf(loc), regs, written)) {
    case DiagLink::Step::NotBuilt:
      switch (failure) {
        case WriteFailure::PortReset:
          DIAG_TRACE(tr, o, loc, port, "Unable to reset chip port - SwJtagWrite() return code=%d", RC_WRITE);
          break;
        case WriteFailure::PortResetCodeOnNextLine:
          DIAG_TRACE(tr, o, loc, port, "Unable to reset chip port - SwJtagWrite() return code\n=%d", RC_WRITE);
          break;
        case WriteFailure::SelfTestEnable:
          DIAG_TRACE(tr, o, loc, port, "Unable to update Port Self test Enable - SwJtagWrite() return code=%d",
                     RC_WRITE);
          break;
      }
      return RC_WRITE;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, port, "Unexpected message (%d) originated from ZOV %d\n", QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  return written == 0 ? RC_OK : writeFailed(o, fn, loc, port, written);
}

// --- Chip port reset -------------------------------------------------------

int Diags::resetChipPort(loc_id_t& loc, int port) {
  static const auto o = wt("resetChipPort");
  // Chip and port are checked before any register traffic: the chip feeds maskOf, and the port
  // selects the bits to change.
  if (loc.chip() > 7 || port < 0 || port > 7) return RC_READ;
  const unsigned chip = loc.chip(), p = static_cast<unsigned>(port);
  const std::vector<std::uint32_t> reads{R_ENABLES1F, R_REG_20, 0x32, 0x33};
  DIAG_TRACE(tr, o, loc, port, "%s: Reading Regs 0x1f and 0x20 from chip %u.", "resetChipPort", chip);
  std::vector<std::uint32_t> v;
  bool ok = false;
  // Until the first write goes out a plain return is enough, as the port has not been touched.
  // After it, failures are kept in `rc` so that the port is still brought up.
  if (int rc = wrapRead("resetChipPort", loc, port, chip, reads, v, ok); rc != RC_OK) return rc;
  if (v[0] == kNoValue || v[1] == kNoValue) {
    DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation returned 0xdeadbeef", "resetChipPort");
    return RC_READ;
  }
  const std::uint32_t r1f = v[0], r20 = v[1];
  DIAG_TRACE(tr, o, loc, port, "%s: Register 0x1f rc = 0x%08x", "resetChipPort", r1f);
  DIAG_TRACE(tr, o, loc, port, "%s: Register 0x20 rc = 0x%08x", "resetChipPort", r20);
  const std::uint32_t b1f = linkEnableBit(p), b20 = fullDisableBit(p);
  // The up list undoes the down list in reverse order: link enable is cleared before full disable
  // is set, and full disable is cleared before link enable is set. If the enable bit were 0x4 and
  // r1f 0x7, down would write 0x3 and up 0x7. With r1f at 0x3, up would still write 0x7, so the
  // port ends enabled whatever its earlier state.
  const std::vector<tqx_register_t> down{{R_ENABLES1F, r1f & ~b1f}, {R_REG_20, r20 | b20}};
  const std::vector<tqx_register_t> up{{R_REG_20, r20 & ~b20}, {R_ENABLES1F, r1f | b1f}};
  DIAG_TRACE(tr, o, loc, port, "%s: Turning off Link Enable bit in register 0x1f 0x%08x", "resetChipPort",
             down[0].value);
  DIAG_TRACE(tr, o, loc, port, "%s: Turning on  Full Link Disable bit in register 0x20 0x%08x", "resetChipPort",
             down[1].value);
  int rc = RC_OK, written = 0;
  // Written out here instead of through wrapWrite because the outcomes part ways: a request that
  // was not built leaves at once, while an unanswered or refused one may have changed the port and
  // must go on to the up list.
  switch (link.write(loc, maskOf(loc), down, written)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, port, "Unable to reset chip port - SwJtagWrite() return code=%d", RC_WRITE);
      return RC_WRITE;
    case DiagLink::Step::NotAnswered:
      rc = RC_UNEXPECTED;
      break;
    case DiagLink::Step::Reply:
      if (written != 0) rc = writeFailed(o, "resetChipPort", loc, port, written);
      break;
  }
  // The values of this read are not looked at; it only requires that the chip answers after the
  // port went down. The pause that follows is skipped once something has failed.
  if (rc == RC_OK && link.read(loc, chip, reads, v, ok) != DiagLink::Step::Reply) rc = RC_UNEXPECTED;
  if (rc == RC_OK) sleepSeconds(1);
  // The port comes up again even when a step above failed.
  DIAG_TRACE(tr, o, loc, port, "%s: Turning off Full Link Disable bit in register 0x20 0x%08x", "resetChipPort",
             up[0].value);
  DIAG_TRACE(tr, o, loc, port, "%s: Turning on  Link Enable bit in register 0x1f 0x%08x", "resetChipPort",
             up[1].value);
  // The earliest failure wins: a failed up write gives its own code only when the down part had
  // none.
  if (int w = wrapWrite("resetChipPort", loc, port, up); w != RC_OK) return rc != RC_OK ? rc : w;
  if (rc != RC_OK) return rc;
  // As after the down write, only the reply counts here, followed by a one-second pause before the
  // caller uses the port.
  if (link.read(loc, chip, reads, v, ok) != DiagLink::Step::Reply) return RC_UNEXPECTED;
  sleepSeconds(1);
  return RC_OK;
}

// --- Broadcast save and restore ---------------------------------------------

int Diags::readBroadcast(loc_id_t& loc, int port, const char* fn, std::uint32_t& r44, std::uint32_t& r92) {
  const DiagTrace::Origin o = wt(fn);
  std::vector<std::uint32_t> v;
  bool ok = false;
  if (int rc = wrapRead(fn, loc, port, loc.chip(), {0x44, 0x92}, v, ok); rc != RC_OK) return rc;
  if (!ok || v[0] == kNoValue || v[1] == kNoValue) {
    DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation returned 0xdeadbeef", fn);
    return RC_READ;
  }
  r44 = v[0];
  r92 = v[1];
  return RC_OK;
}

// Brings a port under the wrap. The first port started on a chip takes a free side, saves the two
// broadcast registers and switches broadcast off; further ports on that chip are only added to the
// list, since reading the registers again would save the switched-off values. Starting the same
// port twice changes nothing.
int Diags::disableBroadcast(loc_id_t& loc, int port) {
  static const auto o = wt("disableBroadcast");
  if (WrapSide* s = sideOf(loc)) {
    // The chip's registers were saved by its first start: only the port joins.
    for (const WrapPort& wp : s->ports)
      if (wp.port == port) return RC_OK;
    // `known` is false because the port's link status is not read here; wrapTestInitPhase fills it
    // in afterwards.
    s->ports.push_back({port, status_t{}, false});
    return RC_OK;
  }
  // The lower side is preferred. With both in use the start is refused, as there is no place to
  // keep a third chip's registers.
  WrapSide* slot = !sides[0].saved ? &sides[0] : !sides[1].saved ? &sides[1] : nullptr;
  if (slot == nullptr) return RC_DIAG_STATE;
  const int n = slot == &sides[0] ? 1 : 2;
  DIAG_TRACE(tr, o, loc, port, "%s: Reading Regs 0x44 and 0x92 from chip %u.", "disableBroadcast", loc.chip());
  std::uint32_t r44 = 0, r92 = 0;
  if (int rc = readBroadcast(loc, port, "disableBroadcast", r44, r92); rc != 0) return rc;
  DIAG_TRACE(tr, o, loc, port, "%s: Register 0x44 = 0x%08x", "disableBroadcast", r44);
  DIAG_TRACE(tr, o, loc, port, "%s: Register 0x92 = 0x%08x", "disableBroadcast", r92);
  // Register 0x44 may be written in either of two ways. If it has broadcast bits set, it is
  // written alone and read back before 0x92 is touched; the list is then emptied so that it is not
  // sent twice. If it has none, its entry stays in the list and goes out in one request with 0x92.
  std::vector<tqx_register_t> wlist{{0x44, clearBroadcast(r44)}};
  if ((r44 & kBroadcastBits) != 0) {
    if (int rc = wrapWrite("disableBroadcast", loc, port, wlist); rc != RC_OK) return rc;
    wlist.clear();
    std::uint32_t back44 = 0, back92 = 0;
    if (int rc = readBroadcast(loc, port, "disableBroadcast", back44, back92); rc != 0) return rc;
    DIAG_TRACE(tr, o, loc, port, "%s: Register 0x44 = 0x%08x", "disableBroadcast", back44);
    DIAG_TRACE(tr, o, loc, port, "%s: Reg 0x92 = 0x%08x", "disableBroadcast", back92);
  }
  wlist.push_back({0x92, kBroadcastOff});
  if (int rc = wrapWrite("disableBroadcast", loc, port, wlist, WriteFailure::PortResetCodeOnNextLine); rc != RC_OK)
    return rc;
  // The side keeps both registers as they were before the first write, so
  // the cancel restores them exactly.
  *slot = WrapSide{true, loc, r44, r92, {{port, status_t{}, false}}};
  DIAG_TRACE(tr, o, loc, port, "%s: Reg 0x92 has been saved (0x%08x) for side %d.", "disableBroadcast", r92, n);
  return RC_OK;
}

// Writes back both registers saved by disableBroadcast and frees the side. A chip without a side
// has nothing to restore and counts as success. On any failure the side stays saved, so a later
// cancel can try again with the same values.
int Diags::enableBroadcast(loc_id_t& loc, int port) {
  static const auto o = wt("enableBroadcast");
  WrapSide* s = sideOf(loc);
  if (s == nullptr) return RC_OK;
  const int n = s == &sides[0] ? 1 : 2;
  DIAG_TRACE(tr, o, loc, port, "%s: Restore Broadcast Routes in register 0x92 0x%08x to side %d", "enableBroadcast",
             s->reg92, n);
  if (int rc = wrapWrite("enableBroadcast", loc, port, {{0x44, s->reg44}, {0x92, s->reg92}}); rc != RC_OK) return rc;
  std::uint32_t r44 = 0, r92 = 0;
  if (int rc = readBroadcast(loc, port, "enableBroadcast", r44, r92); rc != 0) return rc;
  DIAG_TRACE(tr, o, loc, port, "%s: Register 0x44 = 0x%08x", "enableBroadcast", r44);
  DIAG_TRACE(tr, o, loc, port, "%s: Reg 0x92 = 0x%08x", "enableBroadcast", r92);
  // The verdict rests on register 0x92 alone; 0x44 is read back for the trace but not compared.
  if (r92 != s->reg92) {
    DIAG_TRACE(tr, o, loc, port, "%s: Reg 0x92 has not been restored properly.", "enableBroadcast");
    return RC_WRAP;
  }
  DIAG_TRACE(tr, o, loc, port, "%s: Reg 0x92 has been restored properly to side %d.", "enableBroadcast", n);
  // Clearing the flag is what releases the side: sideOf no longer finds it and the next
  // disableBroadcast may overwrite it. It must come after the check above, or the saved values
  // could be lost before they are known to be back.
  s->saved = false;
  return RC_OK;
}

// --- Chip port self-test ----------------------------------------------------

int Diags::wrapTestFromChip(loc_id_t& loc, int port) {
  if (loc.chip() > 7 || port < 0 || port > 7) return RC_READ;
  // A port reset that failed is the first failure, though the test runs on.
  const int reset = resetChipPort(loc, port);
  resetLinkSync(loc, port);
  const int rc = portSelfTest(loc, port);
  return reset != RC_OK ? reset : rc;
}

// Reads the error registers, starts the self-test, lets it run, reads them again and judges the
// two readings. It traces under the name of its caller, wrapTestFromChip.
int Diags::portSelfTest(loc_id_t& loc, int port) {
  static const auto o = wt("wrapTestFromChip");
  const unsigned chip = loc.chip(), p = static_cast<unsigned>(port);
  int slot = -1, rport = -1;
  diag::mapChipPortToJack(static_cast<int>(chip), port, slot, rport);
  const ChipWrapPort c = chipWrapPort(p);
  DIAG_TRACE(tr, o, loc, port, "%s: Reading FECR and SECRs.", "wrapTestFromChip");
  DIAG_TRACE(tr, o, loc, port, "%s: Reading FEC and SECs for chip %u, port %d.", "wrapTestFromChip", chip, port);
  // The code relies on the order of these addresses. Values 0-7 are the error registers compared
  // before and after, 8-14 the seven error enables put back at the end, 15 the receiver state, 16
  // the chip's own location id and 17 the id seen from the neighbour.
  const std::vector<std::uint32_t> addrs = chipWrapReads(p);
  std::vector<std::uint32_t> v;
  bool ok = false;
  if (int rc = wrapRead("wrapTestFromChip", loc, port, chip, addrs, v, ok); rc != RC_OK) return rc;
  if (!ok) {
    DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation failed, rc = %d", "wrapTestFromChip", RC_READ);
    return RC_READ;
  }
  DIAG_TRACE(tr, o, loc, port, "%s: Saving FECR and SECRs for later.", "wrapTestFromChip");
  std::uint32_t before[8], errEn[7];
  for (int i = 0; i < 8; ++i) before[i] = v[static_cast<std::size_t>(i)];
  for (int i = 0; i < 7; ++i) errEn[i] = v[static_cast<std::size_t>(8 + i)];
  DIAG_TRACE(tr, o, loc, port, "%s: Checking First Error Capture Register:", "wrapTestFromChip");
  // Errors already present are traced but do not fail the test; they serve as the baseline for the
  // comparison later.
  if (before[0] != 0)
    if (const char* name = firstFecError(before[0])) DIAG_TRACE(tr, o, loc, port, "Error: %s on chip %u !", name, chip);
  const std::uint32_t recv_state = v[15], locid = v[16], neighbor_locid = v[17];
  DIAG_TRACE(tr, o, loc, port, "Chip location id = 0x%08x, neighbor location id = 0x%08x, recv state = 0x%08x",
             locid, neighbor_locid, recv_state);
  // A wrap plug leads the port back to itself, so the chip sees its own id as its neighbour's.
  // Equal ids alone are not enough: the receiver must also show one of its timed bits. This check
  // comes before the start list, so an unplugged port is never put into self-test.
  if ((recv_state & c.timedMask) == 0 || locid != neighbor_locid) {
    DIAG_TRACE(tr, o, loc, port, "The wrap plug has NOT been installed to chip %u, port %d  riser slot %d, riser port %d.",
               chip, port, slot, rport);
    return RC_NOT_PLUGGED;
  }
  DIAG_TRACE(tr, o, loc, port, "%s: Enabling Port Self Test for chip %u, port %d.", "wrapTestFromChip", chip, port);
  // Both lists are built before anything is written, from the enables just read, so that stopping
  // needs no further read.
  const std::vector<tqx_register_t> wlist = selfTestStartList(p, errEn, true);
  const std::vector<tqx_register_t> w2list = selfTestStopList(p, errEn);
  // Stops the self-test and gives the error reporting back; used on every
  // way out once the start list went out.
  auto stop = [&]() -> int {
    DIAG_TRACE(tr, o, loc, port, "%s: Disabling Port Self Test for the link on chip %u, port %d.\n",
               "wrapTestFromChip", chip, port);
    int written = 0;
    switch (link.write(loc, maskOf(loc), w2list, written)) {
      case DiagLink::Step::NotBuilt:
        DIAG_TRACE(tr, o, loc, port, "Unable to update Port Self test Enable - SwJtagWrite() return code=%d", RC_WRITE);
        return RC_WRITE;
      case DiagLink::Step::NotAnswered:
        return RC_UNEXPECTED;
      case DiagLink::Step::Reply:
        break;
    }
    return written == 0 ? RC_OK : writeFailed(o, "wrapTestFromChip", loc, port, written);
  };
  if (int rc = wrapWrite("wrapTestFromChip", loc, port, wlist, WriteFailure::SelfTestEnable); rc != RC_OK) {
    // Without a reply the chip may have taken the start list all the same, so the self-test is
    // stopped before leaving. The result of stop() is dropped in favour of the failure that came
    // first.
    if (rc == RC_UNEXPECTED) stop();
    return rc;
  }
  DIAG_TRACE(tr, o, loc, port, "%s: Sleeping to give test time to run.", "wrapTestFromChip");
  // The self-test runs on the chip by itself; this wait is its running time, and reading sooner
  // would shorten the test.
  sleepSeconds(5);
  DIAG_TRACE(tr, o, loc, port, "%s: Reading FECR and SECRs to see if any errors occurred.", "wrapTestFromChip");
  const DiagLink::Step second = link.read(loc, chip, addrs, v, ok);
  // `v` is used only after this check, since it still belongs to the first reading if the second
  // failed. The self-test is running by now and has to be stopped on this way out too.
  if (second != DiagLink::Step::Reply || !ok) {
    DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation failed, rc = (%d)", "wrapTestFromChip", RC_READ);
    stop();
    return second == DiagLink::Step::NotAnswered ? RC_UNEXPECTED : RC_READ;
  }
  std::uint32_t after[8];
  for (int i = 0; i < 8; ++i) after[i] = v[static_cast<std::size_t>(i)];
  DIAG_TRACE(tr, o, loc, port, "%s: Checking First Error Capture Register:", "wrapTestFromChip");
  if (after[0] != 0)
    if (const char* name = firstFecError(after[0])) DIAG_TRACE(tr, o, loc, port, "Error: %s on chip %u !", name, chip);
  DIAG_TRACE(tr, o, loc, port,
             "%s: Comparing FECR and SECRs against earlier values to see if any new errors occurred.",
             "wrapTestFromChip");
  const int test_rc = wrapVerdict(before, after);
  if (test_rc == RC_OK)
    DIAG_TRACE(tr, o, loc, port, "Wrap Test from the link on chip %u, port %d  riser slot %d, riser port %d  PASSED.",
               chip, port, slot, rport);
  else
    DIAG_TRACE(tr, o, loc, port, "Wrap Test for the link on chip %u, port %d  riser slot %d, riser port %d FAILED.",
               chip, port, slot, rport);
  // A failed stop overrides the verdict: a test traced as PASSED still returns the stop's code,
  // because the port may not have left self-test.
  if (int rc = stop(); rc != RC_OK) return rc;
  if (link.read(loc, chip, addrs, v, ok) != DiagLink::Step::Reply) return RC_UNEXPECTED;
  DIAG_TRACE(tr, o, loc, port, "%s: Checking FECR and SECRs after the test has been stopped.", "wrapTestFromChip");
  DIAG_TRACE(tr, o, loc, port, "%s: Completed with a return code = %d.", "wrapTestFromChip", test_rc);
  return test_rc;
}

// --- The three phases --------------------------------------------------------

int Diags::wrapTestInitPhase(loc_id_t& loc, int port) {
  static const auto o = wt("wrapTestInitPhase");
  DIAG_TRACE(tr, o, loc, port, "%s: Putting component into diag state: network %u, plane %u, frame %u, uid %u",
             "wrapTestInitPhase", loc.network(), loc.plane(), loc.frame(), loc.uid());
  const bool sw = isSwitchEnd(loc);
  if (loc.chip() > 7 || port < 0 || port > 7) return RC_READ;
  // A start that would need a third side is refused before anything changes.
  if (sw && sideOf(loc) == nullptr && sides[0].saved && sides[1].saved) {
    DIAG_TRACE(tr, o, loc, port, "Unable to disable broadcast from chips, rc = %d", RC_DIAG_STATE);
    return RC_DIAG_STATE;
  }
  if (sw) {
    int rc = setDiagState(loc, port);
    if (rc != 0) {
      DIAG_TRACE(tr, o, loc, port, "Switch Network Component, rc = %d", rc);
      return RC_DIAG_STATE;
    }
    rc = disableBroadcast(loc, port);
    if (rc != 0) {
      DIAG_TRACE(tr, o, loc, port, "Unable to disable broadcast from chips, rc = %d", rc);
      return RC_DIAG_STATE;
    }
  }
  int rc = devDB.setSwitchDiagState(loc, 1);
  if (rc != 0) {
    DIAG_TRACE(tr, o, loc, port, "Device Database could not be updated, rc = %d", rc);
    return RC_DEVDB;
  }
  // Each port keeps the status it had at its first start.
  const status_t now = devDB.getStatus(loc, static_cast<unsigned>(port));
  if (WrapSide* s = sw ? sideOf(loc) : nullptr) {
    for (WrapPort& wp : s->ports)
      if (wp.port == port && !wp.known) {
        wp.status = now;
        wp.known = true;
      }
  } else if (!sw) {
    bool known = false;
    // An adapter end has no side, as no broadcast registers are saved for it; its status is kept
    // in a list by device and port instead.
    for (const AdapterWrap& a : adapterWraps) known = known || (a.loc.sameDevice(loc) && a.wp.port == port);
    if (!known) adapterWraps.push_back({loc, {port, now, true}});
  }
  rc = devDB.setStatus(loc, static_cast<unsigned>(port), devdb::DIAGNOSTIC);
  if (rc != 0) {
    DIAG_TRACE(tr, o, loc, port, "Device Database could not be updated, rc = %d", rc);
    return RC_DEVDB;
  }
  return RC_OK;
}

int Diags::wrapTest(loc_id_t& loc, int port) {
  static const auto o = wt("wrapTest");
  const int rc = wrapTestExecPhase(loc, port);
  if (rc != 0)
    DIAG_TRACE(tr, o, loc, port, "Wrap Test execution failed, return code = %d\n", rc);
  else
    DIAG_TRACE(tr, o, loc, port, "Wrap Test execution completed successfully");
  return rc;
}

// Runs the checks from the outside in: riser present, first errors, built-in self-test, then the
// test through the plug. Failures are logged against the riser described by `fru`. Past the range
// check the caller sees only RC_OK or RC_WRAP.
int Diags::wrapTestExecPhase(loc_id_t& loc, int port) {
  static const auto o = wt("wrapTestExecPhase");
  if (loc.chip() > 7 || port < 0 || port > 7) return RC_READ;
  int slot = -1, rport = -1;
  diag::mapChipPortToJack(static_cast<int>(loc.chip()), port, slot, rport);
  FRU_loc_id_t fru;
  fru.setPort(static_cast<std::uint32_t>(port))
      .setChip(loc.chip())
      .setCard(0)
      .setType(FRU_RISER)
      .setCageType(SWITCH_CG)
      .setCage(loc.uid())
      .setFrame(loc.frame())
      .setPlane(loc.plane())
      .setNetwork(loc.network());
  // The riser is looked for on ports 0-3 alone; ports 4-7 go straight to the register checks.
  if (port <= 3 && queryRiserType(loc, port) == RC_NO_RISER) {
    DIAG_TRACE(tr, o, loc, port,
               "%s: Riser card is not installed in: network %u, plane %u, frame %u, uid %u, riser slot %d riser port %d",
               "wrapTestExecPhase", loc.network(), loc.plane(), loc.frame(), loc.uid(), slot, rport);
    logTestResult(loc, port, 0xF302, "Reseat Riser", kWrapData, fru);
    return RC_WRAP;
  }
  // Captured errors are logged but do not end the test, unlike a failure of the built-in self-test
  // below.
  if (checkFECR(loc) != 0) {
    DIAG_TRACE(tr, o, loc, port,
               "%s: First Error Capture Reg. has errors reported for: network %u, plane %u, frame %u, uid %u, riser "
               "slot %d, riser port %d",
               "wrapTestExecPhase", loc.network(), loc.plane(), loc.frame(), loc.uid(), slot, rport);
    logTestResult(loc, port, 0xF303, "Errors Set  ", kWrapData, fru);
  }
  if (checkBIST(loc) != 0) {
    DIAG_TRACE(tr, o, loc, port,
               "%s: Built-In Self-Test Failure: network %u, plane %u, frame %u, uid %u,  riser slot %d, riser port %d",
               "wrapTestExecPhase", loc.network(), loc.plane(), loc.frame(), loc.uid(), slot, rport);
    logTestResult(loc, port, 0xF303, kLabelSelfTest, kWrapData, fru);
    return RC_WRAP;
  }
  // The detailed code, such as RC_NOT_PLUGGED for a missing plug, survives only in the trace.
  const int r = wrapTestFromChip(loc, port);
  if (r != 0) {
    DIAG_TRACE(tr, o, loc, port,
               "%s: wrapTestFromChip Failure: network %u plane %u frame %u uid %u  riser slot %d riser port %d, return "
               "code = %d",
               "wrapTestExecPhase", loc.network(), loc.plane(), loc.frame(), loc.uid(), slot, rport, r);
    logTestResult(loc, port, 0xF303, "Wrap Test   ", kWrapData, fru);
    return RC_WRAP;
  }
  return RC_OK;
}

// Takes every port it can out of the wrap and, once none is left, restores the chip. The first
// failure is returned, but later steps still run where they can. `loc` is overwritten with the
// side's location, so the caller's value changes too.
int Diags::cleanupSide(WrapSide& side, loc_id_t& loc) {
  static const auto o = wt("wrapTestCleanupPhase");
  int first = RC_OK;
  auto fail = [&](int code) {
    if (first == RC_OK) first = code;
  };
  loc = side.loc;
  const unsigned chip = loc.chip();
  // The index moves on only when a port stays, since erasing shifts the next one into its place.
  // With ports 2, 5, 6 and the plug still in 5: port 2 is erased at index 0, port 5 stays and the
  // index becomes 1, port 6 is erased there, and the list ends as just 5.
  for (std::size_t i = 0; i < side.ports.size();) {
    const WrapPort wp = side.ports[i];
    const int port = wp.port;
    int slot = -1, rport = -1;
    diag::mapChipPortToJack(static_cast<int>(chip), port, slot, rport);
    // A failed reset is reported; the port's restore goes on.
    fail(resetChipPort(loc, port));
    DIAG_TRACE(tr, o, loc, port, "%s: Reading FEC and SECs for chip %u, port %d.", "wrapTestCleanupPhase", chip, port);
    const ChipWrapPort c = chipWrapPort(static_cast<unsigned>(port));
    std::vector<std::uint32_t> v;
    bool ok = false;
    const DiagLink::Step step = link.read(loc, chip, {c.rcvrReg, R_LOCID, c.nbrReg}, v, ok);
    if (step != DiagLink::Step::Reply || !ok) {
      // Without the ids the plug cannot be known to be out: the port stays.
      DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation failed, rc = %d", "wrapTestCleanupPhase", RC_READ);
      fail(step == DiagLink::Step::NotAnswered ? RC_UNEXPECTED : RC_READ);
      ++i;
      continue;
    }
    DIAG_TRACE(tr, o, loc, port, "%s: Checking the location IDs.", "wrapTestCleanupPhase");
    // Value 1 is the chip's own id and value 2 the neighbour's; while they are equal the port
    // still sees itself through the plug. Its saved status is then left alone for a later cancel.
    if (v[1] == v[2]) {
      DIAG_TRACE(tr, o, loc, port, "The wrap plug has NOT been removed from chip %u, port %d  riser slot %d, riser port %d.",
                 chip, port, slot, rport);
      fail(RC_PLUG_IN);
      ++i;
      continue;
    }
    resetLinkSync(loc, port);
    if (devDB.setStatus(loc, static_cast<unsigned>(port), wp.status) != 0) {
      DIAG_TRACE(tr, o, loc, port, "Device Database could not be updated, rc = %d", -1);
      fail(RC_FAIL);
    }
    side.ports.erase(side.ports.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Broadcast belongs to the whole chip, so it stays off while even one port is still under the
  // wrap.
  if (!side.ports.empty()) return first;
  // The chip's last port is out of the wrap: its registers and marks go back.
  const int port = 0;
  // If this fails, the side remains saved with an empty port list. The next cancel then passes
  // over the loop above and comes straight back to this restore.
  int rc = enableBroadcast(loc, port);
  if (rc != 0) {
    DIAG_TRACE(tr, o, loc, port, "Unable to enable broadcast from chips, rc = %d", rc);
    fail(RC_DIAG_STATE);
    return first;
  }
  rc = resetDiagState(loc, port);
  if (rc != 0) {
    DIAG_TRACE(tr, o, loc, port, "Switch Network Component, rc = %d", rc);
    fail(RC_FAIL);
  }
  rc = devDB.setSwitchDiagState(loc, 0);
  if (rc != 0) {
    DIAG_TRACE(tr, o, loc, port, "setSwitchDiagState, rc = %d", rc);
    fail(RC_FAIL);
  }
  return first;
}

// Cancels more than the link it is given: besides the adapter end named by `loc` and `port`, it
// works through both sides, whichever chip they hold.
int Diags::wrapTestCleanupPhase(loc_id_t& loc, int port) {
  static const auto o = wt("wrapTestCleanupPhase");
  DIAG_TRACE(tr, o, loc, port, "%s: Device database status for this link is set to %d", "wrapTestCleanupPhase",
             devDB.getStatus(loc, static_cast<unsigned>(port)));
  int first = RC_OK;
  auto fail = [&](int code) {
    if (first == RC_OK && code != RC_OK) first = code;
  };
  // This has to be decided before the loop over the sides, because cleanupSide replaces `loc`. An
  // adapter port without a saved entry gets its device mark cleared but its status left as it is.
  if (isAdapterEnd(loc)) {
    if (devDB.setSwitchDiagState(loc, 0) != 0) {
      DIAG_TRACE(tr, o, loc, port, "setSwitchDiagState, rc = %d", -1);
      fail(RC_FAIL);
    }
    for (auto it = adapterWraps.begin(); it != adapterWraps.end();) {
      if (it->loc.sameDevice(loc) && it->wp.port == port) {
        if (devDB.setStatus(loc, static_cast<unsigned>(port), it->wp.status) != 0) {
          DIAG_TRACE(tr, o, loc, port, "Device Database could not be updated, rc = %d", -1);
          fail(RC_FAIL);
        }
        it = adapterWraps.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Each side is tried even if the one before it failed, and `fail` keeps the first code: if side
  // 1 gives RC_PLUG_IN and side 2 succeeds, RC_PLUG_IN is returned while side 2 is restored.
  for (WrapSide& side : sides)
    if (side.saved && isSwitchEnd(side.loc)) fail(cleanupSide(side, loc));
  return first;
}
