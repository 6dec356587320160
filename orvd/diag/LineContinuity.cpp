// Diags, part eight: the line continuity test. Init saves both ends (the
// device and every port) before changing either and marks them; execution
// runs the riser, error-capture and self-test checks, then the pattern run
// between two switch chips or the adapter's own verify-link-data, then the
// link-sync check; cleanup always runs and restores every saved status.
#include <cstring>
#include <ctime>
#include <memory>

#include "CSP_MSG.h"
#include "DiagLink.h"
#include "DiagTables.h"
#include "DiagTrace.h"
#include "Diags.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "TimeScale.h"

using namespace diag;

namespace {

DiagTrace::Origin lc(const char* fn) { return {fn, "lineContinuity", "1.35"}; }

// Chip mask for a register write, one bit per chip: chip 5 gives 0x20. The & 7 keeps the bit
// inside the byte.
std::uint8_t maskOf(const loc_id_t& l) { return static_cast<std::uint8_t>(1u << (l.chip() & 7)); }

// The upper bound matters beyond the hardware: ports are used later to work out register positions
// and route bytes. The chip number is unsigned, so it needs no lower test.
bool validEnd(const loc_id_t& l, int port) { return l.chip() <= 7 && port >= 0 && port <= 7; }

// The ports an end saves and restores.
int portsOf(const loc_id_t& l) { return Diags::isSwitchEnd(l) ? 8 : 2; }

// Names the card that holds the adapter, for the error log. The uid serves as the cage number, and
// adapters 0, 1, 4 and 5 sit on card 1, the others on card 2, so adapter 6 gives card 2.
FRU_loc_id_t adapterFru(const loc_id_t& l) {
  const unsigned a = l.chip();
  FRU_loc_id_t f;
  f.setNetwork(l.network())
      .setPlane(l.plane())
      .setFrame(l.frame())
      .setCage(l.uid())
      .setCageType(CEC_CG)
      .setType(FRU_ADAPTER)
      .setCard(a == 0 || a == 1 || a == 4 || a == 5 ? 1 : 2);
  return f;
}

// The 19 registers of every read of the run.
const std::vector<std::uint32_t>& runReads() {
  // The order is a contract with runLineContinuity: entries 0-7 (0x03 to 0x0A) are compared before
  // and after the run, and entries 8-14 (0x23 to 0x29) are the values saved for the start and stop
  // writes. Inserting a register among them would shift both groups.
  static const std::vector<std::uint32_t> a{0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x23, 0x24,
                                            0x25, 0x26, 0x27, 0x28, 0x29, 0x0B, 0x0C, 0x0D, 0x0E};
  return a;
}

// Uses the reentrant calls, so no static buffer is shared with other threads. asctime_r needs at
// least 26 bytes, and its text ends in a newline that stays in the trace line. If it fails, the
// result is an empty string.
std::string asciiTime(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  return ::asctime_r(&tm, buf) != nullptr ? std::string(buf) : std::string();
}

}  // namespace

// Fills the 8-byte route: switch port first, 0xF0 second, adapter port last, zeros between. Switch
// port 2 and adapter port 1 give 02 F0 00 00 00 00 00 01.
void Diags::lineRoute(int switchPort, int adapterPort, std::uint8_t (&route)[8]) {
  std::memset(route, 0, sizeof route);
  route[0] = static_cast<std::uint8_t>(switchPort);
  route[1] = 0xF0;
  route[7] = static_cast<std::uint8_t>(adapterPort);
}

// Runs the three phases in order and returns the code of the setup or execution phase. A cleanup
// failure is traced but does not change the result, so RC_OK speaks for the link and not for the
// restored statuses.
int Diags::lineContinTest(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2) {
  static const auto o = lc("lineContinTest");
  DIAG_TRACE(tr, o, loc1, port1, "Line Continuity Test starting\n");
  // Chip and port are checked before anything is saved, built or changed.
  if (!validEnd(loc1, port1) || !validEnd(loc2, port2)) {
    DIAG_TRACE(tr, o, loc1, port1, "Line Continuity Test setup failed, return code=%d", RC_READ);
    return RC_READ;
  }
  const int r = lineContinInitPhase(loc1, port1, loc2, port2);
  if (r != 0) {
    DIAG_TRACE(tr, o, loc1, port1, "Line Continuity Test setup failed, return code=%d", r);
    // Setup may have stopped halfway, with one end already marked. Cleanup can restore both ends
    // regardless, because every status was saved before the first change. Its own code is dropped
    // in favour of the setup failure.
    lineContinCleanupPhase(loc1, port1, loc2, port2);
    DIAG_TRACE(tr, o, loc1, port1, "%s: Test exited with return code = %d", "lineContinTest", r);
    return r;
  }
  const int e = lineContinExecPhase(loc1, port1, loc2, port2);
  if (e != 0) DIAG_TRACE(tr, o, loc1, port1, "Line Continuity Test execution failed, return code=%d", e);
  // Runs whatever the execution returned; otherwise the ends would be left marked as under
  // diagnosis.
  const int c = lineContinCleanupPhase(loc1, port1, loc2, port2);
  if (c != 0) DIAG_TRACE(tr, o, loc1, port1, "Line Continuity Test cleanup failed, return code=%d", c);
  DIAG_TRACE(tr, o, loc1, port1, "%s: Test completed with return code = %d", "lineContinTest", e);
  return e;
}

// Works in two passes over both ends. The two ends can be ports of one chip, and with a single
// pass the second end would then save the DIAGNOSTIC mark just set for the first as its original
// status, which cleanup would write back for good.
int Diags::lineContinInitPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2) {
  static const auto o = lc("lineContinInitPhase");
  loc_id_t* ends[2] = {&loc1, &loc2};
  const int ports[2] = {port1, port2};
  for (int s = 0; s < 2; ++s) {
    loc_id_t& l = *ends[s];
    // Saved by side and not by location, so cleanup must be given the two ends in the same order.
    lineSaved[s].device = devDB.getStatus(l);
    for (int p = 0; p < portsOf(l); ++p) {
      lineSaved[s].ports[p] = devDB.getStatus(l, static_cast<unsigned>(p));
      DIAG_TRACE(tr, o, l, p,
                 "%s: Saving device db status: network %u, plane %u, frame %u, uid %u port %d - %d link state, %d %s "
                 "state.",
                 "lineContinInitPhase", l.network(), l.plane(), l.frame(), l.uid(), p, lineSaved[s].ports[p],
                 lineSaved[s].device, isSwitchEnd(l) ? "chip" : "SMA");
    }
  }
  for (int s = 0; s < 2; ++s) {
    loc_id_t& l = *ends[s];
    // Only a switch end goes through setDiagState; for other ends just the database statuses
    // change. It comes before the database marks, so a chip that refuses the state is not marked.
    if (isSwitchEnd(l) && setDiagState(l, ports[s]) != 0) {
      DIAG_TRACE(tr, o, l, ports[s], "%s: Failed to put component into diag state: network %u, plane %u, frame %u, uid %u",
                 "lineContinInitPhase", l.network(), l.plane(), l.frame(), l.uid());
      // Nothing is undone here: an early return leaves the earlier marks in place and relies on
      // lineContinTest to run the cleanup.
      return RC_DIAG_STATE;
    }
    if (devDB.setStatus(l, devdb::DIAGNOSTIC) != 0) {
      DIAG_TRACE(tr, o, l, ports[s],
                 "%s: Failed to put component into diag state: network %u, plane %u, frame %u, uid %u chip %u",
                 "lineContinInitPhase", l.network(), l.plane(), l.frame(), l.uid(), l.chip());
      return RC_DIAG_STATE;
    }
    // The device's mark does not cover its ports: each port has a status of its own, 8 on a switch
    // chip and 2 on other ends.
    for (int p = 0; p < portsOf(l); ++p)
      if (devDB.setStatus(l, static_cast<unsigned>(p), devdb::DIAGNOSTIC) != 0) {
        DIAG_TRACE(tr, o, l, p,
                   "%s: Failed to put component into diag state: network %u plane %u frame %u uid %u chip %u port %d",
                   "lineContinInitPhase", l.network(), l.plane(), l.frame(), l.uid(), l.chip(), p);
        return RC_DIAG_STATE;
      }
  }
  return RC_OK;
}

// Undoes the setup from lineSaved. It does not stop at a failure: each remaining status is still
// written back, so that one bad restore leaves as little as possible marked. The result tells
// whether anything failed, not how much.
int Diags::lineContinCleanupPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2) {
  static const auto o = lc("lineContinCleanupPhase");
  loc_id_t* ends[2] = {&loc1, &loc2};
  const int ports[2] = {port1, port2};
  int first = RC_OK;
  // Keeps the first failure; later ones are visible in the trace alone.
  auto fail = [&](void) {
    if (first == RC_OK) first = RC_DIAG_STATE;
  };
  for (int s = 0; s < 2; ++s) {
    loc_id_t& l = *ends[s];
    // After a failed setup this also runs for a switch end that the setup did not reach.
    if (isSwitchEnd(l) && resetDiagState(l, ports[s]) != 0) {
      DIAG_TRACE(tr, o, l, ports[s], "%s: Failed to put component into diag state: network %u, plane %u, frame %u, uid %u",
                 "lineContinCleanupPhase", l.network(), l.plane(), l.frame(), l.uid());
      fail();
    }
    // Ports go back before the device, the reverse of the setup order.
    for (int p = 0; p < portsOf(l); ++p) {
      DIAG_TRACE(tr, o, l, p,
                 "%s: Restoring device db state: network %u plane %u frame %u uid %u port %d - to %d link state, %d "
                 "chip state.",
                 "lineContinCleanupPhase", l.network(), l.plane(), l.frame(), l.uid(), p, lineSaved[s].ports[p],
                 lineSaved[s].device);
      if (devDB.setStatus(l, static_cast<unsigned>(p), lineSaved[s].ports[p]) != 0) {
        DIAG_TRACE(tr, o, l, p,
                   "%s: Failed to put component into diag state: network %u plane %u frame %u uid %u chip %u port %d",
                   "lineContinCleanupPhase", l.network(), l.plane(), l.frame(), l.uid(), l.chip(), p);
        fail();
      }
    }
    DIAG_TRACE(tr, o, l, ports[s], "%s: Restoring device db state: network %u plane %u frame %u uid %u - to %d chip state.",
               "lineContinCleanupPhase", l.network(), l.plane(), l.frame(), l.uid(), lineSaved[s].device);
    if (devDB.setStatus(l, lineSaved[s].device) != 0) {
      DIAG_TRACE(tr, o, l, ports[s], "%s: Failed to put component into diag state: network %u plane %u frame %u uid %u chip %u",
                 "lineContinCleanupPhase", l.network(), l.plane(), l.frame(), l.uid(), l.chip());
      fail();
    }
  }
  if (first != RC_OK)
    DIAG_TRACE(tr, o, loc1, port1, "%s: first failing restore, rc = %d", "lineContinCleanupPhase", first);
  return first;
}

// Runs the checks from the riser towards the link and stops at the first one that rules out a
// useful run. Failures are logged against the replaceable part of the end concerned and mapped to
// a code of this phase, so the caller does not see the inner checks' own codes for them.
int Diags::lineContinExecPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2) {
  static const auto o = lc("lineContinExecPhase");
  // Gathers what the steps need to know of one end. loc refers to the caller's object and is not a
  // copy; slot and rport stay -1 until the mapping below, and sw is worked out once and used
  // throughout.
  struct End {
    loc_id_t& loc;
    int port;
    int slot, rport;
    FRU_loc_id_t fru;
    bool sw;
  };
  End ends[2] = {{loc1, port1, -1, -1, {}, isSwitchEnd(loc1)}, {loc2, port2, -1, -1, {}, isSwitchEnd(loc2)}};
  // The jack mapping is done for both ends, but slot and rport are used further on for switch ends
  // only.
  for (End& e : ends) {
    diag::mapChipPortToJack(static_cast<int>(e.loc.chip()), e.port, e.slot, e.rport);
    e.fru = e.sw ? switchFru(e.loc, e.port) : adapterFru(e.loc);
  }
  for (int s = 0; s < 2; ++s) {
    End& e = ends[s];
    const char* head = s == 0 ? "lineContinExecPhase: Line Continuity Test being started on the link from: " : "to:";
    // Ports 0 to 3 of a switch chip lead to a riser and are named by riser slot and riser port;
    // ports 4 to 7 are named by chip and port. An adapter's port is traced as 0.
    if (!e.sw)
      DIAG_TRACE(tr, o, e.loc, e.port, "%s network %u, plane %u, frame %u, uid %u, card %u, port 0", head,
                 e.loc.network(), e.loc.plane(), e.loc.frame(), e.loc.uid(), e.loc.chip());
    else if (e.port <= 3)
      DIAG_TRACE(tr, o, e.loc, e.port, "%s network %u, plane %u, frame %u, uid %u, riser card %d, riser port %d", head,
                 e.loc.network(), e.loc.plane(), e.loc.frame(), e.loc.uid(), e.slot, e.rport);
    else
      DIAG_TRACE(tr, o, e.loc, e.port, "%s network %u, plane %u, frame %u, uid %u, chip %u, port %d", head,
                 e.loc.network(), e.loc.plane(), e.loc.frame(), e.loc.uid(), e.loc.chip(), e.port);
  }
  // A switch-to-adapter link needs a route byte for each end: a switch
  // port 0-3 and an adapter port 0-1; anything else is refused before any
  // request is sent.
  const bool adapterLink = isAdapterEnd(loc1) || isAdapterEnd(loc2);
  if (adapterLink) {
    // Either argument may be the adapter, so the ends are sorted by role here and not by position.
    const End& sma = isAdapterEnd(loc1) ? ends[0] : ends[1];
    const End& sw = isAdapterEnd(loc1) ? ends[1] : ends[0];
    if (sma.port > 1 || sw.port > 3) {
      DIAG_TRACE(tr, o, sma.loc, sma.port, "%s: No route for switch port %d and adapter port %d", "lineContinExecPhase",
                 sw.port, sma.port);
      return RC_READ;
    }
  }
  for (End& e : ends) {
    // Ports 4 to 7 have no riser behind them, so there is nothing to look for.
    if (!e.sw || e.port > 3) continue;
    // Only a missing riser ends the test. A wrap card, or any other type the query returns, lets
    // it go on.
    if (queryRiserType(e.loc, e.port) == RC_NO_RISER) {
      DIAG_TRACE(tr, o, e.loc, e.port,
                 "%s: Riser card is not installed in: network %u, plane %u, frame %u, uid %u, riser slot %d",
                 "lineContinExecPhase", e.loc.network(), e.loc.plane(), e.loc.frame(), e.loc.uid(), e.slot);
      logTestResult(e.loc, e.port, 0xF202, "Reseat Riser", kElaData, e.fru);
      return RC_RISER_MISSING;
    }
  }
  for (End& e : ends) {
    // A nonzero result is logged but does not stop the test: the register holds errors captured
    // earlier, and the pattern run compares its own readings from before and after.
    if (!e.sw || checkFECR(e.loc) == 0) continue;
    DIAG_TRACE(tr, o, e.loc, e.port,
               "%s: First Error Capture Reg. has errors reported for: network %u, plane %u, frame %u, uid %u, chip %u "
               "(riser slot %d, port %d)",
               "lineContinExecPhase", e.loc.network(), e.loc.plane(), e.loc.frame(), e.loc.uid(), e.loc.chip(), e.slot,
               e.rport);
    logTestResult(e.loc, e.port, 0xF203, "Errors Set  ", kElaData, e.fru);
  }
  for (End& e : ends) {
    // Unlike the error-capture check, this one ends the test, since a chip that does not pass its
    // self-test can't vouch for the link.
    if (!e.sw || checkBIST(e.loc) == 0) continue;
    DIAG_TRACE(tr, o, e.loc, e.port,
               "%s: Built-In Self-Test Failure: network %u, plane %u, frame %u, uid %u, chip %u (riser slot %d, port %d)",
               "lineContinExecPhase", e.loc.network(), e.loc.plane(), e.loc.frame(), e.loc.uid(), e.loc.chip(), e.slot,
               e.rport);
    logTestResult(e.loc, e.port, 0xF203, kLabelSelfTest, kElaData, e.fru);
    return RC_LINE;
  }
  // Both outcomes return from this block, so two switch ends don't reach the sync check at the
  // end; that is done when at least one end is not a switch.
  if (ends[0].sw && ends[1].sw) {
    // Side 1 is the sender of the pattern. Any nonzero code, be it a failed verdict or a failed
    // read or write, becomes RC_LINE and is logged once, against the part of side 1.
    if (runLineContinuity(loc1, port1, loc2, port2) == 0) return RC_OK;
    DIAG_TRACE(tr, o, loc1, port1,
               "%s: Hardware Port Self Test Failed on the link from: network %u, plane %u, frame %u, uid %u, riser slot "
               "%d, riser port %d to: network %u, plane %u, frame %u, uid %u, riser slot %d, riser port %d",
               "lineContinExecPhase", loc1.network(), loc1.plane(), loc1.frame(), loc1.uid(), ends[0].slot,
               ends[0].rport, loc2.network(), loc2.plane(), loc2.frame(), loc2.uid(), ends[1].slot, ends[1].rport);
    logTestResult(loc1, port1, 0xF203, "Line Contin.", kElaData, ends[0].fru);
    return RC_LINE;
  }
  if (adapterLink) {
    End& sma = isAdapterEnd(loc1) ? ends[0] : ends[1];
    End& sw = isAdapterEnd(loc1) ? ends[1] : ends[0];
    // The helper takes the ends by role, adapter first, together with the part of side 1 for its
    // error log. Its code is passed on as it is.
    const int rc = lineAdapterSteps(sma.loc, sma.port, sw.loc, sw.port, ends[0].fru);
    if (rc != 0) return rc;
  }
  for (End& e : ends) {
    if (!e.sw) continue;
    DIAG_TRACE(tr, o, e.loc, e.port, "Looking for FEC indicates Link Sync.");
    const int r = testLinkSync(e.loc, e.port);
    // Just these two verdicts end the test. With any other code the loop moves on to the next end.
    if (r != RC_LINK_SYNC && r != RC_LINK_DISABLED) continue;
    logTestResult(e.loc, e.port, 0xF203, "Line Contin", kElaData, e.fru);
    // Turns the verdict into this phase's own code: RC_LINK_SYNC becomes RC_SYNC_FAILURE, and
    // RC_LINK_DISABLED becomes RC_NOT_ENABLED.
    if (r == RC_LINK_SYNC) {
      DIAG_TRACE(tr, o, e.loc, e.port,
                 "Link Synchronization Failure: network %u, plane %u, frame %u, uid %u, chip %u (riser slot %d, port %d)",
                 e.loc.network(), e.loc.plane(), e.loc.frame(), e.loc.uid(), e.loc.chip(), e.slot, e.rport);
      return RC_SYNC_FAILURE;
    }
    DIAG_TRACE(tr, o, e.loc, e.port,
               "Link is not enabled: network %u, plane %u, frame %u, uid %u, chip %u (riser slot %d, port %d)",
               e.loc.network(), e.loc.plane(), e.loc.frame(), e.loc.uid(), e.loc.chip(), e.slot, e.rport);
    return RC_NOT_ENABLED;
  }
  return RC_OK;
}

// Has the adapter's service processor run verify-link-data along the route and judges its reply.
// It is a part of the execution phase and traces under that phase's name.
int Diags::lineAdapterSteps(loc_id_t& sma, int smaPort, loc_id_t& sw, int swPort, const FRU_loc_id_t& side1Fru) {
  static const auto o = lc("lineContinExecPhase");
  std::uint8_t route[8];
  lineRoute(swPort, smaPort, route);
  std::uint8_t data[24] = {};
  // Taken before the request goes out, so the seconds traced further down include the wait for the
  // reply.
  const std::time_t t0 = std::time(nullptr);
  DIAG_TRACE(tr, o, sma, smaPort,
             "%s: Calling VerifyLinkData(loc_id, test =%d, count =%d, mask =%d, port =%d, route =0x%02x%02x%02x%02x "
             "%02x%02x%02x%02x , data =%d)",
             asciiTime(t0).c_str(), 2, 3, 10, smaPort, route[0], route[1], route[2], route[3], route[4], route[5],
             route[6], route[7], 0);
  std::unique_ptr<MSG> reply;
  // Sent on every console: the service processor runs the test itself.
  const DiagLink::Step step = link.exchange(
      CSP_VERIFYLINKDATA, false, true,
      [&](std::uint8_t u1, std::uint8_t u2) {
        // The values 2, 3 and 10 are also written out in the trace above and must be changed in
        // both places. u1 and u2 come from exchange and are passed through unchanged.
        return link.packets().VerifyLinkData(sma, 2, 3, 10, static_cast<std::uint8_t>(smaPort), route, data, u1, u2);
      },
      reply);
  if (step == DiagLink::Step::NotBuilt) {
    DIAG_TRACE(tr, o, sma, smaPort, "%s: Verify Link operation failed, rc = %d", "lineContinExecPhase", RC_READ);
    return RC_READ;
  }
  DIAG_TRACE(tr, o, sma, smaPort, "%s: Waiting for response to VerifyLinkData().", "lineContinExecPhase");
  if (step == DiagLink::Step::NotAnswered) {
    DIAG_TRACE(tr, o, sma, smaPort, "%s: Unexpected message (%d) received, from ZOV %d.", "lineContinExecPhase",
               QV_ORVEXIT, 0);
    return RC_UNEXPECTED;
  }
  const std::time_t t1 = std::time(nullptr);
  DIAG_TRACE(tr, o, sma, smaPort, "Checking the results received from the CSP. The command ended at %s. It took %f seconds",
             asciiTime(t1).c_str(), std::difftime(t1, t0));
  auto* r = dynamic_cast<VerifyLinkData_MSG*>(reply.get());
  // Starts as a failure. A null reply, a reply of another type (the cast gives null for both) or a
  // nonzero message code leaves it at 0xFFFFFFFF, so success needs a proper reply with a zero code
  // in it.
  std::uint32_t code = 0xFFFFFFFFu;
  if (r != nullptr && r->GetRet() == 0) {
    const std::uint8_t* b = r->csp.b;
    DIAG_TRACE(tr, o, sma, smaPort,
               "%s: CSP Returned values: Select Mode 0x%02x, Chip Id 0x%02x%02x%02x%02x, Test type 0x%02x%02x%02x%02x",
               "lineContinExecPhase", b[0], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11]);
    DIAG_TRACE(tr, o, sma, smaPort,
               "%s: Override Route 0x%02x%02x%02x%02x %02x%02x%02x%02x, Times Executed 0x%02x%02x%02x%02x",
               "lineContinExecPhase", b[24], b[25], b[26], b[27], b[28], b[29], b[30], b[31], b[56], b[57], b[58],
               b[59]);
    DIAG_TRACE(tr, o, sma, smaPort, "%s: Return Code 0x%02x%02x%02x%02x", "lineContinExecPhase", b[84], b[85], b[86],
               b[87]);
    // The code is sent high byte first: 00 00 01 02 reads as 258. The casts come before the shifts
    // because a byte of 0x80 or more, shifted by 24 as a plain int, would run into the sign bit.
    code = static_cast<std::uint32_t>(b[84]) << 24 | static_cast<std::uint32_t>(b[85]) << 16 |
           static_cast<std::uint32_t>(b[86]) << 8 | b[87];
  }
  DIAG_TRACE(tr, o, sma, smaPort, "%s: Completed with a return code = %d.", "lineContinExecPhase",
             reply ? reply->GetRet() : -1);
  // Both the message's code and the adapter's own code must be 0.
  if (code == 0) return RC_OK;
  // The jack is looked up here because only the failure trace names the riser.
  int slot = -1, rport = -1;
  diag::mapChipPortToJack(static_cast<int>(sw.chip()), swPort, slot, rport);
  DIAG_TRACE(tr, o, sma, smaPort,
             "VerifyLinkData Failed from: frame %u, cage %u, adapter %u, to: frame %u, uid %u, riser slot %d, riser port %d",
             sma.frame(), sma.uid(), sma.chip(), sw.frame(), sw.uid(), slot, rport);
  logTestResult(sma, smaPort, 0xF203, "Line Contin.", kElaData, side1Fru);
  return RC_LINE;
}

// Reads both sides, starts the self-test on both, lets it run, reads again, stops it and compares.
// Before the first enabling write a failure may simply return; from then until both sides are
// switched off, each exit has to go through endEarly, or a port would be left in self-test.
int Diags::runLineContinuity(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2) {
  static const auto o = lc("runLineContinuity");
  loc_id_t* locs[2] = {&loc1, &loc2};
  const int ports[2] = {port1, port2};
  // Indexed by side, then by register: eight values each from before and after the run, and the
  // seven saved registers that the start and stop lists are built from.
  std::uint32_t before[2][8] = {}, after[2][8] = {}, saved[2][7] = {};
  // Marks the sides that may be in self-test and so need switching off.
  bool enabled[2] = {false, false};

  // Reads one side's 19 registers: 0, or the step's failure (7, 8).
  auto readSide = [&](int s, std::vector<std::uint32_t>& v) -> int {
    bool ok = false;
    switch (link.read(*locs[s], locs[s]->chip(), runReads(), v, ok)) {
      case DiagLink::Step::NotBuilt:
        DIAG_TRACE(tr, o, *locs[s], ports[s], "%s: JTag Read operation failed, rc = (%d)", "runLineContinuity", RC_READ);
        return RC_READ;
      case DiagLink::Step::NotAnswered:
        DIAG_TRACE(tr, o, *locs[s], ports[s], "%s: Request (%d) originated from ZOV %d.", "runLineContinuity",
                   QV_ORVEXIT, 0);
        return RC_UNEXPECTED;
      case DiagLink::Step::Reply:
        break;
    }
    // A register that could not be read is never "unchanged".
    return ok ? RC_OK : RC_READ;
  };
  // Names every listed error, where checkFECR names one. Or-ing the mask in changes nothing when
  // its bits are already set: with fec 0x6, mask 0x2 matches, while mask 0x8 gives 0xE and does
  // not.
  auto traceFec = [&](int s, std::uint32_t fec) {
    DIAG_TRACE(tr, o, *locs[s], ports[s], "%s: Checking First Error Capture Register:", "runLineContinuity");
    if (fec != 0)
      for (std::size_t r = 0; r < kNamedFecRows; ++r)
        if ((fec | FEC[r].mask) == fec)
          DIAG_TRACE(tr, o, *locs[s], ports[s], "Error: %s on chip %u !", FEC[r].name, locs[s]->chip());
  };
  // Self-test off, the reset bit, error reporting back as first read.
  auto disable = [&](int s) -> int {
    const std::vector<tqx_register_t> w = selfTestStopList(static_cast<unsigned>(ports[s]), saved[s]);
    DIAG_TRACE(tr, o, *locs[s], ports[s], "%s: Disabling Line Continuity Test for the link from frame %u, cage %u, chip %u, port %d.",
               "runLineContinuity", locs[s]->frame(), locs[s]->uid(), locs[s]->chip(), ports[s]);
    int written = 0;
    switch (link.write(*locs[s], maskOf(*locs[s]), w, written)) {
      case DiagLink::Step::NotBuilt:
        DIAG_TRACE(tr, o, *locs[s], ports[s], "Unable to update Line Continuity test Enable - SwJtagWrite() return code=%d",
                   RC_WRITE);
        return RC_WRITE;
      case DiagLink::Step::NotAnswered:
        return RC_UNEXPECTED;
      case DiagLink::Step::Reply:
        break;
    }
    if (written != 0) return writeFailed(o, "runLineContinuity", *locs[s], ports[s], written);
    // Cleared only after a confirmed write. A side whose stop failed stays marked, so endEarly
    // tries it once more.
    enabled[s] = false;
    return RC_OK;
  };
  // An early end once an enabling write went out: both sides are switched
  // back (only their replies are awaited) and their link sync is reset.
  auto endEarly = [&](int code) {
    // Failures of these stop writes are ignored, because the code that led here is the one to
    // report.
    for (int s = 0; s < 2; ++s)
      if (enabled[s]) disable(s);
    resetLinkSync(loc1, port1);
    resetLinkSync(loc2, port2);
    return code;
  };

  resetLinkSync(loc1, port1);
  resetLinkSync(loc2, port2);
  std::vector<std::uint32_t> v;
  for (int s = 0; s < 2; ++s) {
    DIAG_TRACE(tr, o, *locs[s], ports[s], "%s: Reading FEC and SECs for chip %u, port %d.", "runLineContinuity",
               locs[s]->chip(), ports[s]);
    // Nothing has been enabled yet, so a plain return leaves nothing to switch off.
    if (int rc = readSide(s, v); rc != RC_OK) return rc;
    DIAG_TRACE(tr, o, *locs[s], ports[s], "%s: Checking FEC and SECs values - chip %u port %d.", "runLineContinuity",
               locs[s]->chip(), ports[s]);
    // Splits the readings by their position in runReads: 0-7 into before, 8-14 into saved.
    for (int i = 0; i < 8; ++i) before[s][i] = v[static_cast<std::size_t>(i)];
    for (int i = 0; i < 7; ++i) saved[s][i] = v[static_cast<std::size_t>(8 + i)];
    traceFec(s, before[s][0]);
  }
  // Both sides are started before either is checked. saved must already be filled for both, as the
  // start lists are built from it.
  for (int s = 0; s < 2; ++s) {
    // Side 1 sends the pattern; side 2 only receives.
    const std::vector<tqx_register_t> w = selfTestStartList(static_cast<unsigned>(ports[s]), saved[s], s == 0);
    DIAG_TRACE(tr, o, *locs[s], ports[s], "%s: Enabling Line Continuity Test for the %s chip %u, port %d.",
               "runLineContinuity", s == 0 ? "first" : "second", locs[s]->chip(), ports[s]);
    int written = 0;
    switch (link.write(*locs[s], maskOf(*locs[s]), w, written)) {
      case DiagLink::Step::NotBuilt:
        DIAG_TRACE(tr, o, *locs[s], ports[s], "Unable to update Line Continuity test Enable - SwJtagWrite() return code=%d",
                   RC_WRITE);
        // This side is not marked as enabled, so endEarly switches back just the other one, if it
        // was started. The code differs by side: RC_FAIL for the first, RC_WRITE for the second.
        return endEarly(s == 0 ? RC_FAIL : RC_WRITE);
      case DiagLink::Step::NotAnswered:
        // Without an answer it is unknown whether the write took effect, so the side is marked and
        // will be switched back.
        enabled[s] = true;
        DIAG_TRACE(tr, o, *locs[s], ports[s], "Unexpected message (%d) originated from ZOV %d", QV_ORVEXIT, 0);
        return endEarly(RC_UNEXPECTED);
      case DiagLink::Step::Reply:
        // A failed write may still have reached the chip: it is switched back.
        enabled[s] = true;
        break;
    }
    if (written != 0) return endEarly(writeFailed(o, "runLineContinuity", *locs[s], ports[s], written));
  }
  DIAG_TRACE(tr, o, loc1, port1, "%s: Checking Line Continuity Test for the first chip %u, port %d.", "runLineContinuity",
             loc1.chip(), port1);
  // The self-test runs for 2 seconds, both link syncs are reset while it is running, and 3 more
  // seconds pass before the registers are read. These are nominal times that scaledSleep may
  // scale.
  tuvo::scaledSleep(std::chrono::seconds(2));
  resetLinkSync(loc1, port1);
  resetLinkSync(loc2, port2);
  tuvo::scaledSleep(std::chrono::seconds(3));
  for (int s = 0; s < 2; ++s) {
    if (s == 1)
      DIAG_TRACE(tr, o, loc2, port2, "%s: Checking FECR and SECRs for the second chip %u, port %d.", "runLineContinuity",
                 loc2.chip(), port2);
    // Both sides are in self-test by now, so a failed read has to switch them off before it
    // returns.
    if (int rc = readSide(s, v); rc != RC_OK) return endEarly(rc);
    for (int i = 0; i < 8; ++i) after[s][i] = v[static_cast<std::size_t>(i)];
    traceFec(s, after[s][0]);
  }
  // Both directions count: each side's registers are compared with its own earlier readings, and
  // one bad side fails the link.
  const int test_rc = wrapVerdict(before[0], after[0]) == RC_OK && wrapVerdict(before[1], after[1]) == RC_OK ? RC_OK
                                                                                                                : RC_LINE;
  DIAG_TRACE(tr, o, loc1, port1,
             "%s: Line Continuity Test for the link from frame %u, cage %u, chip %u, port %d to frame %u, cage %u, chip "
             "%u, port %d, %s.",
             "runLineContinuity", loc1.frame(), loc1.uid(), loc1.chip(), port1, loc2.frame(), loc2.uid(), loc2.chip(),
             port2, test_rc == RC_OK ? "passed" : "failed");
  // A failed stop replaces the verdict, even that of a passed test. If side 1 stops and side 2
  // does not, endEarly repeats the stop for side 2 only, as side 1 is no longer marked.
  for (int s = 0; s < 2; ++s)
    if (int rc = disable(s); rc != RC_OK) return endEarly(rc);
  resetLinkSync(loc1, port1);
  resetLinkSync(loc2, port2);
  for (int s = 0; s < 2; ++s) {
    DIAG_TRACE(tr, o, *locs[s], ports[s], "%s: Reading FEC and SECs for chip %u, port %d.", "runLineContinuity",
               locs[s]->chip(), ports[s]);
    // The verdict is settled by now. A failed read here leaves it as it is and only RC_UNEXPECTED
    // replaces it; with both sides already off, a plain return is enough.
    if (int rc = readSide(s, v); rc == RC_UNEXPECTED) return rc;
    DIAG_TRACE(tr, o, *locs[s], ports[s], "%s: Checking FEC and SECs values - chip %u port %d after the test has been stopped.",
               "runLineContinuity", locs[s]->chip(), ports[s]);
  }
  DIAG_TRACE(tr, o, loc1, port1, "%s: Returning - rc = %d.", "runLineContinuity", test_rc);
  return test_rc;
}
