// ORV_Init, part two: the DCA and CSP asyncs. The master acknowledges each
// async first; every console then filters it (stale, repetition, device not
// announced) and hands it to the object of its board or CEC.
#include <string>

#include "AsyncTracker.h"
#include "CSPInit.h"
#include "CSP_ASYNC_MSG.h"
#include "CSP_MSG.h"
#include "CecStates.h"
#include "DCA_ASYNC_MSG.h"
#include "EventLog.h"
#include "InitGlobals.h"
#include "MSS_list.h"
#include "ORV_Glob.h"
#include "ORV_Init.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "SwitchEvent.h"

namespace {

const char* kMain = "ORV_Init::main";

// The switch board of a DCA async: its location without the chip.
loc_id_t frameLoc(const MSG* m) { return loc_id_t(m->hw.loc).setChip(0); }

// The CEC of a CSP async: type SMA, its frame and cage, nothing else.
loc_id_t cecLoc(const MSG* m) { return loc_id_t::make(m->hw.loc.frame(), m->hw.loc.uid(), 0, SMA); }

// Neither this cast nor the one in cspAttn is checked. A handler must use the DCA steps for DCA
// asyncs and the CSP steps for CSP asyncs, or the sequence number is read from the wrong layout.
std::uint16_t dcaSeq(const MSG* m) { return static_cast<const DCA_ASYNC_MSG*>(m)->attn.seqno; }

const CSP_ATTN& cspAttn(const MSG* m) { return static_cast<const CSP_ASYNC_MSG*>(m)->attn; }

}  // namespace

namespace {

// The shared steps of the async handling, in the order they are applied.
struct AsyncSteps {
  // Both members only borrow: an AsyncSteps lives on the handler's stack for one message and must
  // not outlive it.
  ORV_Init& core;
  MSG* m;

  // On a console that is not the SNM this does nothing and the handler carries on. Handlers call
  // it ahead of the filters, so a repetition that is dropped afterwards has still been
  // acknowledged.
  void ackDca() {
    if (!ORV_Glob::isaSNM()) return;
    loc_id_t l = m->hw.loc;
    initTrace({}, "SNM acking %s for f%d-%d (seqno %.04x)\n", m->msgtypestr(), l.frame(), l.uid(), dcaSeq(m));
    core.pkt.DcaAsyncAck(m->hw.loc, dcaSeq(m));
    core.pkt.QueueRequests(0);
  }
  // The preDownload flag changes only the trace text; the acknowledgement sent is the same.
  void ackCsp(bool preDownload = false) {
    if (!ORV_Glob::isaSNM()) return;
    loc_id_t l = m->hw.loc;
    const CSP_ATTN& a = cspAttn(m);
    initTrace({},
              preDownload ? "SNM acking %s for f%d-%d (event %x alert %x seqnum 0x%x)\n"
                          : "SNM acking %s for f%d-%d (event %x alert %x seqnum %x)\n",
              m->msgtypestr(), l.frame(), l.uid(), a.event, a.alert, a.seqnum);
    core.pkt.ClearNoteEvent(m->hw.loc, a.seqnum, a.event);
    core.pkt.QueueRequests(0);
  }
  // True: drop. A stale async is not recorded.
  bool stale() {
    // The location is entered before the tracker is asked about it. The key is the CEC, without
    // chip, so all CSP asyncs of one cage are judged against the same record.
    core.CspTracker->addLoc(cecLoc(m));
    if (!core.CspTracker->AsyncIsStale(cecLoc(m), cspAttn(m).seqnum)) return false;
    loc_id_t l = m->hw.loc;
    initTrace({}, "%s: ignore %s for f%d-%d with stale sequence number.\n", kMain, m->msgtypestr(), l.frame(),
              l.uid());
    return true;
  }
  // A repetition is recognised by location, message type and sequence number together, so the same
  // number under another type is judged separately.
  bool dup(AsyncTracker& t, loc_id_t loc, unsigned seq) {
    t.addLoc(loc);
    if (!t.AsyncIsHandled(loc, m->hw.msgtype, seq)) return false;
    initTrace({}, "%s: %s with seq num %x already handled, dropping packet\n", kMain, m->msgtypestr(), seq);
    return true;
  }
  // The caller picks the key: SwitchLinkUpAsync passes the board location, so its chips share one
  // record, while the other DCA handlers pass the location as received.
  bool dupDca(loc_id_t loc) { return dup(*core.DcaTracker, loc, dcaSeq(m)); }
  bool dupCsp() { return dup(*core.CspTracker, cecLoc(m), cspAttn(m).seqnum); }
  bool waitSSP() {
    if (!core.waitForNewSSP(frameLoc(m))) return false;
    initTrace({}, "%s: waiting for NEWSSP, dropping packet\n", kMain);
    return true;
  }
  // True: drop. A DCA async speaks of a switch board; where the device
  // database holds something else at its frame and cage (a CEC whose
  // service processor sent it) it is logged and dropped.
  bool notSwitchBoard() {
    // This has to be a local copy, because the lookup fills in the device type that the next test
    // reads.
    devdb::loc_id_t board = frameLoc(m);
    if (core.devDB.getDevType(board) != 0) return false;  // not announced: the wait filters decide
    if (board.type() == NSB || board.type() == ISB) return false;
    loc_id_t l = m->hw.loc;
    initTrace({}, "%s: %s for f%d-%d, which holds no switch board (device type %d), dropping packet\n", kMain,
              m->msgtypestr(), l.frame(), l.uid(), static_cast<int>(board.type()));
    return true;
  }
  bool waitCSP(loc_id_t cec) {
    if (!core.waitForNewCSP(cec, m)) return false;
    loc_id_t l = m->hw.loc;
    initTrace({}, "%s: dropping %s packet for f%d-%d\n", kMain, m->msgtypestr(), l.frame(), l.uid());
    return true;
  }
  // The CSP asyncs' common start: acknowledgement, stale, repetition, wait.
  bool cspFiltered(loc_id_t waitLoc) {
    // The order matters: the acknowledgement goes out even for an async that is then dropped, a
    // stale one stops before the repetition check can record it, and the wait for the CEC comes
    // last. The first filter that says drop ends the chain.
    ackCsp();
    return stale() || dupCsp() || waitCSP(waitLoc);
  }
  void cecStateDrop(CecState::cec_state_t st) {
    initTrace({}, "%s: cecstate %d, ignoring %s\n", kMain, static_cast<int>(st), m->msgtypestr());
  }
};

}  // namespace

int ORV_Init::PowerOnCompleteAsync(MSG* m) {
  AsyncSteps s{*this, m};
  // While routes of an earlier topology are downloaded the board's power-on
  // waits: not acknowledged, not recorded, so the DCA's resend is taken.
  if (ORV_Glob::isaSNM() && !ORV_Glob::handleNewTopology) {
    initTrace({}, "Route download in progress for prior topology, postpone handling switch power-on\n");
    return 0;
  }
  s.ackDca();
  if (s.dupDca(m->hw.loc)) return 0;
  devdb::loc_id_t board = frameLoc(m);
  // This test precedes notSwitchBoard, which lets an unannounced device through and leaves that
  // case to the caller.
  if (devDB.DeviceExists(board) == DeviceDB::kNotFound) {
    initTrace({}, "NewSSP not received yet, dropping %s for frame %d cage %d\n", m->msgtypestr(), m->hw.loc.frame(),
              m->hw.loc.uid());
    return 0;
  }
  if (s.notSwitchBoard()) return 0;
  // A chip status that cannot be written is logged where it failed; the
  // board stays out of the bring-up and the task goes on.
  if (POSComplete(m) == 3)
    initTrace({}, "%s: switch power-on for f%d-%d not taken, a chip status could not be written\n", kMain,
              m->hw.loc.frame(), m->hw.loc.uid());
  return 0;
}

int ORV_Init::MasterDcaAsync(MSG* m) {
  AsyncSteps s{*this, m};
  s.ackDca();
  // The result is not used: after the acknowledgement and the tracker there is nothing left to do
  // for these asyncs, repeated or not.
  s.dupDca(m->hw.loc);
  return 0;
}

int ORV_Init::SwitchLinkUpAsync(MSG* m) {
  AsyncSteps s{*this, m};
  s.ackDca();
  // The repetition check, the wait for NewSSP and the board type are tried in this order, and the
  // first that drops the packet skips the rest.
  if (s.dupDca(frameLoc(m)) || s.waitSSP() || s.notSwitchBoard()) return 0;
  loc_id_t l = m->hw.loc;
  devdb::loc_id_t board = frameLoc(m);
  if (devDB.getStatus(board) == devdb::INITIALIZATION_FAILED) {
    initTrace({}, "%s: initialization failed for switch in f%d-%d, ignoring LinkUp msg\n", kMain, l.frame(), l.uid());
    return 0;
  }
  std::uint8_t number = 0;
  // The returned position is not used, so a new SwitchEvent is appended whether or not the
  // location already has one.
  locateSwEvent(l, number);
  SwEventList.emplace_back(ctx, l, number, 1u);
  initTrace({}, "%s: Switch Link Up - event %d for f%d-%d\n", kMain, number, l.frame(), l.uid());
  // The work is done on the listed object, not on a copy, so what SwitchLinkUp records in it is
  // still there once this handler has returned.
  SwitchEvent& ev = SwEventList.back();
  ev.SwitchLinkUp(static_cast<SwLinkStatChg_MSG*>(m));
  if (!ev.SwEnableUpdates.empty()) {
    if (ev.sendEnableLinkType == 1) enableAdapterErrors(ev.SwEnableUpdates.swList);
    // Runs for each nonempty update list, whatever the link type; only enabling the adapter errors
    // depends on type 1. The second argument differs by caller: 2 here, 3 in IplReadyAsync, 5 and
    // 6 in CspGetSmaLinkInfoReply.
    checkSwitchUpdates(ev.SwEnableUpdates.swList, 2);
  }
  return 0;
}

int ORV_Init::RiserUnplugAsync(MSG* m) {
  AsyncSteps s{*this, m};
  s.ackDca();
  if (s.dupDca(m->hw.loc) || s.waitSSP() || s.notSwitchBoard()) return 0;
  loc_id_t l = m->hw.loc;
  std::uint8_t number = 0;
  // Unlike a link-up, this event is a local that never enters SwEventList, so nothing can find it
  // after the handler returns.
  SwitchEvent temp(ctx, l, number, 4u);
  initTrace({}, "%s: Riser Status Change - event %d for f%d-%d\n", kMain, 0, l.frame(), l.uid());
  temp.RiserStatusChange(static_cast<RiserStatChg_MSG*>(m));
  // The same message then goes to the VPD side, where a cage without a VPD job is simply ignored.
  RiserVPDChange(m);
  return 0;
}

int ORV_Init::SmaConfiguredAsync(MSG* m) {
  AsyncSteps s{*this, m};
  loc_id_t cec = cecLoc(m);
  if (s.cspFiltered(cec)) return 0;
  CecState::cec_state_t st;
  tables.cecs.getCecState(cec, st);
  // The comparison relies on the order of the enumerators: a state placed after INITIAL in
  // CecState means the CEC is already further on, and the async is dropped.
  if (st > CecState::INITIAL) {
    s.cecStateDrop(st);
    return 0;
  }
  // Sent before the list is searched, so a CEC that already has its CSPInit still receives the
  // delay.
  pkt.SetIplDelay(m->hw.loc, IplDelay);
  pkt.QueueRequests(0);
  // SMAConfigured always appends, so without this test a CEC could end up with two CSPInit objects
  // and its replies would have two candidates.
  if (locateCSPInit(m->hw.loc) != CSPInitList.end()) return 0;
  SMAConfigured(cec);
  return 0;
}

int ORV_Init::DownloadBeginAsync(MSG* m) {
  AsyncSteps s{*this, m};
  loc_id_t cec = cecLoc(m);
  if (s.cspFiltered(cec)) return 0;
  CecState::cec_state_t st;
  tables.cecs.getCecState(cec, st);
  // DOWNLOAD itself is accepted because CspBeginDownloadReply may already have moved a backup's
  // table entry there when the master's window was granted.
  if (st != CecState::UNKNOWN && st != CecState::SMAS_CONFIGD && st != CecState::DOWNLOAD) {
    s.cecStateDrop(st);
    return 0;
  }
  auto it = locateCSPInit(m->hw.loc);
  if (it == CSPInitList.end()) {
    initTrace({}, "Dropping the AC_DOWNLOADBEGIN async for CEC f%d-%d\n", cec.frame(), cec.uid());
    return 0;
  }
  if (checkCSPInit(it, m) != 0) return 0;
  it->BeginDownload(static_cast<CspDownloadBegin_MSG*>(m));
  return 0;
}

int ORV_Init::DownloadEndAsync(MSG* m) {
  AsyncSteps s{*this, m};
  loc_id_t cec = cecLoc(m);
  if (s.cspFiltered(m->hw.loc)) return 0;
  auto it = locateCSPInit(m->hw.loc);
  // The end test must stay first, as it guards the dereference. The gate is the state in the
  // CSPInit object, not the one in the CEC table that DownloadBeginAsync reads.
  if (it == CSPInitList.end() || it->cec_state != CSPInit::DOWNLOAD) {
    initTrace({}, "Dropping AC_DOWNLOADEND for f%d-%d\n", cec.frame(), cec.uid());
    return 0;
  }
  it->EndDownload(static_cast<CspDownloadEnd_MSG*>(m));
  printSummary = true;
  return 0;
}

int ORV_Init::IplReadyAsync(MSG* m) {
  AsyncSteps s{*this, m};
  loc_id_t cec = cecLoc(m);
  if (s.cspFiltered(cec)) return 0;
  // The table is updated before the CSPInit lookup, so a CEC without an object still becomes
  // IPL_READY and still gets its error check queued.
  tables.cecs.changeCecState(cec, CecState::IPL_READY);
  auto chk = Notice(QV_CHKCSPERR, cec);
  // The notice is handed over to the queue by the move and must not be used afterwards.
  pkt.ReQueueMsg(RECOV_MSGQ, std::move(chk));
  initTrace({}, "%s: Enqueue QV_CHKCSPERR for f%d-%d\n", kMain, cec.frame(), cec.uid());

  // The counts walk every device: taken again only after a change they
  // read (the database's count is read before the walk).
  const auto& counts = activeEndpoints.get(devDB.statusChangeCount(), [&](std::vector<std::pair<int, int>>& found) {
    std::list<int> ids;
    devDB.listNetworkIds(ids);
    // The vector may hold the counts of the previous walk; without clearing it, each refill would
    // add the networks again.
    found.clear();
    for (int id : ids) found.emplace_back(id, devDB.ListActiveEndpoints(id));
  });
  if (counts.empty()) {
    initTrace({}, "SYSEVENT: There is no valid (either zero or empty) network ids\n");
  } else {
    for (auto [id, count] : counts) {
      // The binding copies each pair, so the addresses passed to the event log below point at this
      // turn's copies and not into the cached counts.
      initTrace({}, "SYSEVENT: network %d has currently has %d endpoints activeBegin Log system event for "
                "ACT_EP_IN_NETWORK\n", id, count);
      // A failed log entry is traced and swallowed, so the remaining networks and the IPL handling
      // below still run.
      try {
        SNSystemEventLog ev(4037, "ActEPInNet", 2, 3, 4, &id, 3, 4, &count);
      } catch (...) {
        initTrace({}, "SYSEVENT: Got System Event exception for ACT_EP_IN_NETWORK\n");
      }
      initTrace({}, "%s:Finish Log system event for ACT_EP_IN_NETWORK\n", kMain);
    }
  }

  auto it = locateCSPInit(m->hw.loc);
  // Must come before the dereference: with no CSPInit the handler ends here, after the table
  // change, the queued check and the endpoint events have taken place.
  if (checkCSPInit(it, m) != 0) return 0;
  it->IPL_Ready(static_cast<CspIplReady_MSG*>(m));
  if (!it->switchUpdates.empty()) PrintSwitchEventList();
  checkSwitchUpdates(it->switchUpdates.swList, 3);
  printSummary = true;
  return 0;
}

int ORV_Init::PreDownloadAsync(MSG* m) {
  AsyncSteps s{*this, m};
  loc_id_t cec = cecLoc(m);
  s.ackCsp(true);
  // The common CSP filter is not used here: there is no stale check, and the sequence numbers are
  // reset from this async further down, before the wait filter can drop it.
  if (s.dupCsp()) return 0;
  loc_id_t l = m->hw.loc;
  // Placed ahead of the wait filter, so the list change is announced even if the packet is dropped
  // there.
  if (tables.todList.CECinMSSlist(l)) {
    auto change = Notice(QV_MSSLISTCHANGE, m->hw.loc);
    change->reason = CEC_DOWN;
    pkt.ReQueueMsg(INIT_MSGQ, std::move(change));
  }
  CspTracker->resetSeqNums(cec, cspAttn(m).seqnum);
  if (s.waitCSP(cec)) return 0;
  CecState::cec_state_t st;
  tables.cecs.getCecState(cec, st);
  // The old state has to be read before the table is set to INITIAL below; a CEC still at INITIAL
  // does not have its switch error reporting disabled again.
  if (st != CecState::INITIAL) disableSwitchErrorReporting(cec);
  tables.cecs.changeCecState(cec, CecState::INITIAL);
  tables.cecs.resetWindowUseCount(cec);
  devdb::loc_id_t db = cec;
  devDB.setStatuses(db, devdb::UNKNOWN);
  auto it = locateCSPInit(m->hw.loc);
  // An existing object is not erased, only moved to CSP_INIT_ERRORS, so locateCSPInit can still
  // find it.
  if (it != CSPInitList.end()) it->changeState(kMain, CSPInit::CSP_INIT_ERRORS);
  return 0;
}

// Callers may dereference the iterator only after a 0. With no entry the result is always nonzero:
// a packet error of 4 comes back as 4, and a good packet, whose code is 0, gives 6.
int ORV_Init::checkCSPInit(std::list<CSPInit>::iterator it, MSG* m) {
  if (it != CSPInitList.end()) return 0;
  loc_id_t l = m->hw.loc;
  initTrace(64, "Error: %s msg for f%d-%d has no CSPInit entry\n", m->msgtypestr(), l.frame(), l.uid());
  int rc = CSPpktError(m);
  return rc != 0 ? rc : 6;
}

// Reports a packet's error by its return code and hands that code back unchanged, 0 included;
// checkCSPInit depends on this to tell a good packet from a failed one.
int ORV_Init::CSPpktError(MSG* m) {
  const char* who = "ORV_Init::CSPpktError";
  int rc = m->GetRet();
  loc_id_t l = m->hw.loc;
  if (rc == 7 || rc == 5) {
    std::uint8_t status = SMAEvent::cspStatus(m);
    initTrace({}, "%s: CSP table access remote error for f%d-%d (status %02x)\n", who, l.frame(), l.uid(), status);
    // Only this status adds a log entry; other statuses under codes 5 and 7 are just traced.
    if (status == 0x1D) {
      initTrace({}, "%s: Conflicting flash accesses on CSP!! and begin Log error for CSP_RESET_WARN at line %d\n",
                who, __LINE__);
      try {
        SNMicrocodeLog entry(0x10, 0xF0F6, 256, 0, "Reset warning from CSP", nullptr, 0);
      } catch (int e) {
        initTrace({}, "%s: SNMicrocodeLog exception %d for CSP_RESET_WARN.\n", who, e);
      }
      initTrace({}, "%s:Finish Log error for CSP_RESET_WARN at line %d\n", who, __LINE__);
    }
  } else if (rc == 1) {
    initTrace({}, "%s: Hardware Server Error\n", who);
  } else if (rc == 4) {
    initTrace({}, "%s: Frame Down Error for frame %d. Updating Device DB\n", who, l.frame());
    devdb::loc_id_t db = l;
    // NewSSP looks for this same status when a frame it already has entries for is announced
    // again.
    devDB.setStatuses(db, devdb::UNREACHABLE_ON_SERVICE_NETWORK);
  }
  return rc;
}
