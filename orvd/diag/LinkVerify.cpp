// Diags, part four: the link verify test. Init saves both ends' link
// statuses and marks the switch-chip ends as under diagnosis; execution
// checks every switch-chip end's self-test, riser and link synchronisation;
// cleanup takes the marks off and writes the saved statuses back.
#include "DiagLink.h"
#include "DiagTables.h"
#include "DiagTrace.h"
#include "Diags.h"

using namespace diag;

namespace {

DiagTrace::Origin lv(const char* fn) { return {fn, "linkVerify", "1.28"}; }

// Accepts chips 0 to 7 and ports 0 to 7. The port is signed, so its lower bound is tested too:
// init and cleanup cast it to unsigned for the database calls, where -1 would turn into a huge
// port number.
bool validEnd(const loc_id_t& l, int port) { return l.chip() <= 7 && port >= 0 && port <= 7; }

}  // namespace

// Runs init, exec and cleanup in that order and folds their results into one code. When present()
// rejects loc2, the test covers the first end alone. The saved statuses live in port1Status and
// port2Status, one pair per Diags object, so a second test started on the same object before
// cleanup would overwrite them.
int Diags::linkVerifyTest(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2) {
  static const auto o = lv("linkVerifyTest");
  DIAG_TRACE(tr, o, loc1, port1, "Link Verify started");
  // Chip and port are checked before anything is built or changed.
  if (!validEnd(loc1, port1) || (present(loc2) && !validEnd(loc2, port2))) {
    DIAG_TRACE(tr, o, loc1, port1, "Link Verify setup failed, return code= %d", RC_READ);
    return RC_READ;
  }
  // On failure init takes back the steps it had finished, which is why this path returns without
  // the cleanup phase.
  int rc = linkVerifyInitPhase(loc1, port1, loc2, port2);
  if (rc != 0) {
    DIAG_TRACE(tr, o, loc1, port1, "Link Verify setup failed, return code= %d", rc);
    return rc;
  }
  const int exec = linkVerifyExecPhase(loc1, port1, loc2, port2);
  // Cleanup runs whatever exec returned, since the marks and the DIAGNOSTIC status are set by now.
  // Its error is traced but returned only when exec gave 0: exec RC_BIST with cleanup RC_DEVDB
  // yields RC_BIST, while exec 0 with cleanup RC_DEVDB yields RC_DEVDB.
  const int cleanup = linkVerifyCleanupPhase(loc1, port1, loc2, port2);
  if (cleanup != 0) {
    DIAG_TRACE(tr, o, loc1, port1, "Link Verify cleanup failed, return code= %d", cleanup);
    if (exec == 0) return cleanup;
  }
  DIAG_TRACE(tr, o, loc1, port1, "Link Verify Test completed, return code = %d", exec);
  return exec;
}

// An end that is not a switch end gets no mark, but its status is still set to DIAGNOSTIC and
// restored later. The result names the kind of step that failed, RC_DIAG_STATE or RC_DEVDB; the
// lower-level rc goes to the trace only.
int Diags::linkVerifyInitPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2) {
  static const auto o = lv("linkVerifyInitPhase");
  const bool nbr = present(loc2);
  const auto p1 = static_cast<unsigned>(port1), p2 = static_cast<unsigned>(port2);
  // Must come before the setStatus calls below. Read after them, the saved value would be
  // DIAGNOSTIC, and cleanup would write that back as the old status.
  port1Status = devDB.getStatus(loc1, p1);
  DIAG_TRACE(tr, o, loc1, port1,
             "%s: Saving the device db status: network %u, plane %u, frame %u, uid %u - saving %d state.",
             "linkVerifyInitPhase", loc1.network(), loc1.plane(), loc1.frame(), loc1.uid(), port1Status);
  if (nbr) {
    port2Status = devDB.getStatus(loc2, p2);
    DIAG_TRACE(tr, o, loc2, port2,
               "%s: Saving the device db status: network %u, plane %u, frame %u, uid %u - saving %d state.",
               "linkVerifyInitPhase", loc2.network(), loc2.plane(), loc2.frame(), loc2.uid(), port2Status);
  }
  // What has been set so far, undone when a later step fails.
  bool marked1 = false, marked2 = false, status1 = false;
  // Takes back finished steps in reverse order and passes the given code through. The flags are
  // captured by reference, so they are read at call time. With two switch ends and a failed status
  // write for loc2, all three are true: loc1 gets its old status back, then loc2 and loc1 lose
  // their marks.
  auto undo = [&](int code) {
    if (status1) devDB.setStatus(loc1, p1, port1Status);
    if (marked2) resetDiagState(loc2, port2);
    if (marked1) resetDiagState(loc1, port1);
    return code;
  };
  if (isSwitchEnd(loc1)) {
    int rc = setDiagState(loc1, port1);
    if (rc != 0) {
      DIAG_TRACE(tr, o, loc1, port1, "Failed to set DIAG state in device DB, rc = %d", rc);
      return undo(RC_DIAG_STATE);
    }
    // Raised only after setDiagState succeeded, so undo does not reset an end that this call
    // failed to mark.
    marked1 = true;
  }
  if (nbr && isSwitchEnd(loc2)) {
    int rc = setDiagState(loc2, port2);
    if (rc != 0) {
      DIAG_TRACE(tr, o, loc2, port2, "Failed to set DIAG state in device DB, rc = %d", rc);
      return undo(RC_DIAG_STATE);
    }
    marked2 = true;
  }
  DIAG_TRACE(tr, o, loc1, port1, "Setting device state in database.");
  int rc = devDB.setStatus(loc1, p1, devdb::DIAGNOSTIC);
  if (rc != 0) {
    DIAG_TRACE(tr, o, loc1, port1, "Device Database could not be updated, rc = %d", rc);
    return undo(RC_DEVDB);
  }
  status1 = true;
  if (nbr) {
    DIAG_TRACE(tr, o, loc2, port2, "Setting device state in database.");
    rc = devDB.setStatus(loc2, p2, devdb::DIAGNOSTIC);
    if (rc != 0) {
      DIAG_TRACE(tr, o, loc2, port2, "Device Database could not be updated, rc = %d", rc);
      return undo(RC_DEVDB);
    }
  }
  return RC_OK;
}

// Makes three passes over the ends: self-test, riser, link sync. Each pass covers both ends before
// the next starts, so if loc1 lacks a riser and the chip at loc2 fails its self-test, the result
// is RC_BIST. The first failure ends the phase. When neither end is a switch end, the passes skip
// both and the result is RC_OK.
int Diags::linkVerifyExecPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2) {
  static const auto o = lv("linkVerifyExecPhase");
  const bool nbr = present(loc2);
  int slot1 = -1, rport1 = -1, slot2 = -1, rport2 = -1;
  diag::mapChipPortToJack(static_cast<int>(loc1.chip()), port1, slot1, rport1);
  diag::mapChipPortToJack(static_cast<int>(loc2.chip()), port2, slot2, rport2);
  const FRU_loc_id_t fromFruloc = switchFru(loc1, port1), toFruloc = switchFru(loc2, port2);

  if (isAdapterEnd(loc1))
    DIAG_TRACE(tr, o, loc1, port1,
               "Link Verify Test being started on the link from: network %u, plane %u, frame %u, uid %u, card %u to:",
               loc1.network(), loc1.plane(), loc1.frame(), loc1.uid(), loc1.chip());
  else if (port1 <= 3)
    DIAG_TRACE(tr, o, loc1, port1,
               "Link Verify Test being started on the link from: network %u, plane %u, frame %u, uid %u, riser slot "
               "%d, riser port %d to:",
               loc1.network(), loc1.plane(), loc1.frame(), loc1.uid(), slot1, rport1);
  else
    DIAG_TRACE(tr, o, loc1, port1,
               "Link Verify Test being started on the link from: network %u, plane %u, frame %u, uid %u, chip %u, "
               "port %d to:",
               loc1.network(), loc1.plane(), loc1.frame(), loc1.uid(), loc1.chip(), port1);
  if (nbr) {
    if (isAdapterEnd(loc2))
      DIAG_TRACE(tr, o, loc2, port2, " network %u, plane %u, frame %u, uid %u, card %u ", loc2.network(),
                 loc2.plane(), loc2.frame(), loc2.uid(), loc2.chip());
    else if (port2 <= 3)
      DIAG_TRACE(tr, o, loc2, port2, " network %u, plane %u, frame %u, uid %u, riser card %d, riser port %d",
                 loc2.network(), loc2.plane(), loc2.frame(), loc2.uid(), slot2, rport2);
    else
      DIAG_TRACE(tr, o, loc2, port2, " network %u, plane %u, frame %u, uid %u, chip %u, port %d", loc2.network(),
                 loc2.plane(), loc2.frame(), loc2.uid(), loc2.chip(), port2);
  }

  // Bundles one end so that the loops treat both alike. The location and FRU members are
  // references, so the locals they bind to must outlive the array.
  struct End {
    loc_id_t& loc;
    int port;
    int slot, rport;
    const FRU_loc_id_t& fru;
  };
  const bool sw2 = nbr && isSwitchEnd(loc2);
  End ends[2] = {{loc1, port1, slot1, rport1, fromFruloc}, {loc2, port2, slot2, rport2, toFruloc}};
  // With loc2 absent its entry is false, so the jack and FRU values worked out for it above are
  // not reported.
  const bool tested[2] = {isSwitchEnd(loc1), sw2};

  for (int i = 0; i < 2; ++i) {
    if (!tested[i]) continue;
    End& e = ends[i];
    if (checkBIST(e.loc) != 0) {
      DIAG_TRACE(tr, o, e.loc, e.port,
                 "%s: Built-In Self-Test Failure: network %u, plane %u, frame %u, uid %u, chip %u (riser slot %d, "
                 "port %d)",
                 "linkVerifyExecPhase", e.loc.network(), e.loc.plane(), e.loc.frame(), e.loc.uid(), e.loc.chip(),
                 e.slot, e.rport);
      logTestResult(e.loc, e.port, kLvFailure, kLabelSelfTest, kElaData, e.fru);
      return RC_BIST;
    }
  }
  for (int i = 0; i < 2; ++i) {
    End& e = ends[i];
    if (!tested[i] || e.port > 3) continue;
    DIAG_TRACE(tr, o, e.loc, e.port, "Testing if riser seated properly");
    const int r = queryRiserType(e.loc, e.port);
    if (r == RC_NO_RISER) {
      DIAG_TRACE(tr, o, e.loc, e.port,
                 "Riser card is not installed in: network %u, plane %u, frame %u, uid %u, riser slot %d",
                 e.loc.network(), e.loc.plane(), e.loc.frame(), e.loc.uid(), e.slot);
      logTestResult(e.loc, e.port, kLvRiser, kLabelLinkVerify, kElaData, e.fru);
      return RC_RISER_MISSING;
    }
    // A wrap card ends the whole phase with success, not just the work on this end: a riser query
    // still to come for the other end and the sync pass for both are skipped.
    if (r == RC_WRAP_CARD) {
      DIAG_TRACE(tr, o, e.loc, e.port, "Completed execute phase with rc = 0");
      return RC_OK;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (!tested[i]) continue;
    End& e = ends[i];
    DIAG_TRACE(tr, o, e.loc, e.port, "Looking for FEC indicates Link Sync.");
    const int r = testLinkSync(e.loc, e.port);
    // Both results log the same failure record. Only the trace text and the return code tell a
    // link out of sync, RC_SYNC_FAILURE, from a disabled one, RC_NOT_ENABLED.
    if (r == RC_LINK_SYNC || r == RC_LINK_DISABLED) {
      logTestResult(e.loc, e.port, kLvFailure, kLabelLinkVerify, kElaData, e.fru);
      if (r == RC_LINK_SYNC) {
        DIAG_TRACE(tr, o, e.loc, e.port,
                   "Link Synchronization Failure: network %u, plane %u, frame %u, uid %u, chip %u (riser slot %d, "
                   "port %d)",
                   e.loc.network(), e.loc.plane(), e.loc.frame(), e.loc.uid(), e.loc.chip(), e.slot, e.rport);
        return RC_SYNC_FAILURE;
      }
      DIAG_TRACE(tr, o, e.loc, e.port,
                 "Link is not enabled: network %u, plane %u, frame %u, uid %u, chip %u (riser slot %d, port %d)",
                 e.loc.network(), e.loc.plane(), e.loc.frame(), e.loc.uid(), e.loc.chip(), e.slot, e.rport);
      return RC_NOT_ENABLED;
    }
    if (r != 0) {
      // A link-sync check that could not read its registers proves nothing.
      DIAG_TRACE(tr, o, e.loc, e.port, "Link sync registers not read, rc = %d", r);
      return RC_READ;
    }
  }
  DIAG_TRACE(tr, o, loc1, port1, "Completed execute phase with rc = 0");
  return RC_OK;
}

// Relies on the statuses saved by init, so it must follow a successful init on the same object
// with the same ends. Each step is tried even when an earlier one failed, so that an error on one
// end does not keep the other from being restored.
int Diags::linkVerifyCleanupPhase(loc_id_t& loc1, int port1, loc_id_t& loc2, int port2) {
  static const auto o = lv("linkVerifyCleanupPhase");
  const bool nbr = present(loc2);
  int first = RC_OK;
  // Keeps the first error only. If the mark reset for loc1 fails and then the status write for
  // loc2 fails, the phase returns RC_DIAG_STATE, and the later error shows in the trace alone.
  auto fail = [&](int code) {
    if (first == RC_OK) first = code;
  };
  DIAG_TRACE(tr, o, loc1, port1, "Starting cleanup phase.");
  if (isSwitchEnd(loc1)) {
    DIAG_TRACE(tr, o, loc1, port1, "Resetting diag mode in SW scratchpad..");
    int rc = resetDiagState(loc1, port1);
    if (rc != 0) {
      DIAG_TRACE(tr, o, loc1, port1, "Switch Network Component, rc = %d", rc);
      fail(RC_DIAG_STATE);
    }
  }
  if (nbr && isSwitchEnd(loc2)) {
    DIAG_TRACE(tr, o, loc2, port2, "Resetting diag mode in SW scratchpad..");
    int rc = resetDiagState(loc2, port2);
    if (rc != 0) {
      DIAG_TRACE(tr, o, loc2, port2, "Switch Network Component, rc = %d", rc);
      fail(RC_DIAG_STATE);
    }
  }
  DIAG_TRACE(tr, o, loc1, port1, "%s: Restoring device db status: network %u plane %u frame %u uid %u port %d - %d state.",
             "linkVerifyCleanupPhase", loc1.network(), loc1.plane(), loc1.frame(), loc1.uid(), port1, port1Status);
  int rc = devDB.setStatus(loc1, static_cast<unsigned>(port1), port1Status);
  if (rc != 0) {
    DIAG_TRACE(tr, o, loc1, port1, "Device Database could not be updated, rc = %d", rc);
    fail(RC_DEVDB);
  }
  if (nbr) {
    DIAG_TRACE(tr, o, loc2, port2,
               "%s: Restoring device db status: network %u plane %u frame %u uid %u port %d - %d state.",
               "linkVerifyCleanupPhase", loc2.network(), loc2.plane(), loc2.frame(), loc2.uid(), port2, port2Status);
    rc = devDB.setStatus(loc2, static_cast<unsigned>(port2), port2Status);
    if (rc != 0) {
      DIAG_TRACE(tr, o, loc2, port2, "Device Database could not be updated, rc = %d", rc);
      fail(RC_DEVDB);
    }
  }
  return first;
}
