// ORV_Route, the handlers after the first download: an adapter recabled or
// whose link came up gets full tables while the adapters that hold tables
// get delta routes toward it; a CEC that finished its IPL is asked which
// adapters are ready and its deltas (and repairs) go out; a CEC about to
// download loses its queued deltas; a bad path is repaired and a route
// parity error refreshed from flash, both answered on RECOV_MSGQ; a CSP
// port that went down gives a window use back.
//
// Window requests and table writes go out on the master only; a backup
// keeps its use counts and bookkeeping as the master would.
#include "AdapterRoutes.h"
#include "AsyncTracker.h"
#include "CSP_MSG.h"
#include "CSP_ASYNC_MSG.h"
#include "SharedTables.h"
#include "DBaccess.h"
#include "ORV_Glob.h"
#include "ORV_Route.h"
#include "RouteTrace.h"
#include "Orv_MSG.h"
#include "PathTable.h"
#include "PktLib.h"
#include "RouteGeneration.h"
#include "RouteLogging.h"
#include "routeIO.h"

using routetrace::as;
using routetrace::cageOf;
using routetrace::frameOf;
using routetrace::kProgress;
using routetrace::kResult;
using routetrace::kWithLoc;
using routetrace::trace;

namespace {

constexpr std::uint16_t kLinkWindowSeconds = 1800;
constexpr std::uint32_t kSysInfoMask = 0xE0000000;
// Commit value for a recabled adapter whose CEC is already in a download; a CEC that is still to
// get its window takes kCommitRecable instead.
constexpr std::uint8_t kRecableInWindow = 2;
constexpr std::uint8_t kBadPathReadTag = 0x21;
constexpr int kAdapterChips = 8;
constexpr int kRecovQueue = 2;

// The texts are matched by position: use already held, use taken, window being opened, window
// already open. The first two are formatted with frame, cage and use count, the last two with
// frame and cage only, so their conversions must stay in step with holdCecWindow.
constexpr CecWindowTexts kRecableWindow{
    "SmaRecable - f%d-%d - window use already held, use_count: %d", "SmaRecable - f%d-%d - beginWindow use_count: %d",
    "SmaRecable - Opening DL window for CEC: f%d-%d", "SmaRecable - DL window already open for CEC: f%d-%d"};
constexpr CecWindowTexts kLinkUpWindow{
    "SmaLinkUp - f%d-%d - window use already held, use_count: %d", "SmaLinkUp - f%d-%d - beginWindow use_count: %d",
    "SmaLinkUp - Opening DL window for CEC: f%d-%d", "SmaLinkUp - DL window already open for CEC: f%d-%d"};

void routeError(const char* text) {
  if (logIt != nullptr) logIt->RouteError(0, text);
}

// Begin-download request of a window the caller is the first user of.
void beginRequest(PktLib& pkt, loc_id_t at) {
  // A backup returns here, after its caller has already counted the use. That keeps its count in
  // line with the master's without a second request reaching the CEC.
  if (!ORV_Glob::isaSNM()) return;
  pkt.CspBeginDownload(at, kLinkWindowSeconds, 0, 0);
  pkt.QueueRequests(0);
}

void endRequest(PktLib& pkt, loc_id_t at) {
  // Callers come here only after endWindow has returned 0; while other uses remain the window must
  // stay open.
  if (!ORV_Glob::isaSNM()) return;
  pkt.CspEndDownload(at);
  pkt.QueueRequests(0);
}

// The request answered: a copy on the recovery queue (the queue takes it).
void answer(PktLib& pkt, const Orv_MSG& request) { pkt.ReQueueMsg(kRecovQueue, new Orv_MSG(request)); }

}  // namespace

// ---- common preparation of recabling and link-up ---------------------------

int ORV_Route::linkChangePrep(const LinkTexts& t) {
  // Shared first half of smaRecable and smaLinkUp: topology, then ideal tables, then the check for
  // new routes, each relying on the one before. Returns the count from establishEndPoints, which
  // the callers pass on to getRtTblValid, or -1 after logging why the handler must stop.
  const int nets = establishEndPoints();
  if (nets < 1) {
    trace(loc, kResult, t.noTopology);
    return -1;
  }
  // Tables are generated only when no generator exists yet. The needNewRoutes call below
  // dereferences RtTable, so it depends on GenIdealTables having set it up whenever it reports
  // success.
  if (!RtTable) {
    trace(loc, kResult, t.noGenIdeal);
    if (GenIdealTables() < 0) {
      trace(loc, kResult, t.genIdealFailed);
      return -1;
    }
  }
  if (RtTable->needNewRoutes(nets) < 0) {
    trace(loc_id_t(0), kResult, "\n>-----------------------------------------------<");
    trace(loc_id_t(0), kResult, t.needNewFailed);
    trace(loc_id_t(0), kResult, ">-----------------------------------------------<\n");
    routeError(t.needNewError);
    return -1;
  }
  return nets;
}

// ---- QV_SMARECABLE ---------------------------------------------------------

void ORV_Route::holdCecWindow(loc_id_t at, const CecWindowTexts& t, bool request) {
  // Keeps at most one window use per CEC entry, however many of its adapters are being loaded. If
  // two adapters of one CEC are recabled, the first call raises the count from 0 to 1 and sets
  // windowHeld; the second only logs.
  CECs& entry = cecEntry(at);
  if (entry.windowHeld) {
    trace(at, kProgress, t.held, frameOf(at), cageOf(at), tables.cecs.getWindowUseCount(at));
    return;
  }
  const int use = tables.cecs.beginWindow(at);
  // Records that the entry owns this use. Without the flag a second call would raise the count
  // again, and a single endWindow would no longer bring it back to 0.
  entry.windowHeld = true;
  trace(at, kProgress, t.began, frameOf(at), cageOf(at), use);
  // With request false the use is still counted, but no begin request follows, as the CEC is in
  // its download already.
  if (!request) return;
  // Only the first user asks for the window. A count of 2 or more means another holder took its
  // use earlier, and a second request is not sent.
  if (use == 1) {
    trace(at, kProgress, t.opening, frameOf(at), cageOf(at));
    beginRequest(pkt, at);
  } else {
    trace(at, kProgress, t.alreadyOpen, frameOf(at), cageOf(at));
  }
}

// Works in two halves. First the other adapters get delta routes toward the recabled one: those
// with valid tables, then those still pending. After that the recabled adapter's own routes and
// paths are generated, it is entered as pending, and its full route table is sent if the CEC's
// state allows it. A failure while generating stops before the lists are changed, but the deltas
// have gone out by then.
void ORV_Route::smaRecable(MSG* m) {
  auto* o = as<Orv_MSG>(m, "SmaRecable: ERROR dynamic_cast() failed");
  if (o == nullptr) return;
  loc = m->hw.loc;
  if (m->GetRet() != 0) {
    trace(loc, kResult, "SmaRecable: ERROR in QV_SMARECABLE msg");
    return;
  }
  trace(loc, kProgress | kWithLoc, "SmaRecable: ");
  trace(loc, kProgress, "SmaRecable. epid=%d", static_cast<int>(o->epid));
  trace(loc, kProgress, "SmaRecable. old_scn=%d", static_cast<int>(o->old_scn));
  trace(loc, kProgress, "SmaRecable. new_scn=%d", static_cast<int>(o->new_scn));
  static constexpr LinkTexts kTexts{"SmaRecable. ERROR, Could not get Topology.",
                                    "SmaRecable. No GenIdeal, need to generate tables",
                                    "SmaRecable. ERROR in GenIdealTables, discontinuing",
                                    "SmaRecable. ERROR in needNewRoutes, discontinuing",
                                    "SmaRecable. needNewRoutes() failed"};
  const int nets = linkChangePrep(kTexts);
  if (nets < 0) return;
  // loc is a member shared with the rest of the class, so the recabled adapter is kept in a local
  // for the delta half, and loc is set from it again before the full download.
  const loc_id_t moved = loc;

  RtTblValid.clear();
  if (DB->getRtTblValid(nets, RtTblValid) != 0) trace(loc, kProgress, "SmaRecable - No adapter has route tables yet.");
  if (RtTblValid.empty()) {
    trace(loc, kProgress, "SmaRecable. Nothing in RtTblValid list");
  } else {
    trace(loc, kProgress, "\nSmaRecable. Loc's that need deltas (RtTblValid list)");
    for (loc_id_t l : RtTblValid) trace(l, kProgress | kWithLoc, "  ");
  }
  trace(loc, kProgress, "\nSmaRecable - Downloading Delta's.");
  loc_id_t dest = moved;
  // When the database names no adapter with valid tables, the adapters this object has itself
  // loaded successfully stand in for them. The recabled one is skipped in every branch, as it gets
  // a full table below.
  if (RtTblValid.empty()) {
    const routeLocs* last = nullptr;
    for (const routeLocs& f : finishedLocs) {
      if (!f.success || f.sentLoc == moved) continue;
      loc_id_t source = f.sentLoc;
      RtTable->modifyAdapterRoutes(source, dest);
      last = &f;
    }
    if (last != nullptr) trace(last->sentLoc, kProgress | kWithLoc, "\nSmaRecable - Downloading finishedLocs loc:\n  ");
  } else {
    while (!RtTblValid.empty()) {
      // The list is used up as it is walked, so RtTblValid is empty once the deltas are prepared.
      loc_id_t source = RtTblValid.front();
      RtTblValid.pop_front();
      if (!(source == moved)) RtTable->modifyAdapterRoutes(source, dest);
    }
  }
  // Sends the deltas prepared so far before those for the pending adapters are made; that second
  // batch has its own call below.
  deltaProcessing(1, 3);
  if (pendingLocs.empty()) {
    trace(moved, kProgress, "SmaRecable. Nothing in pendingLocs list.");
  } else {
    loc_id_t last = moved;
    // Adapters still waiting to complete get a delta toward the moved one as well. This walk
    // leaves the list as it is, and the recabled adapter joins it only further down.
    for (const routeLocs& p : pendingLocs) {
      if (p.sentLoc == moved) continue;
      loc_id_t source = p.sentLoc;
      RtTable->modifyAdapterRoutes(source, dest);
      last = source;
    }
    trace(last, kProgress | kWithLoc, "\nSmaRecable - Downloading pendingLocs loc:\n  ");
    deltaProcessing(1, 3);
  }
  loc = moved;

  trace(loc, kProgress | kWithLoc, "SmaRecable. Ideal Routes for: ");
  // The tables go by the endpoint id the database holds: the message's
  // may be stale, and another adapter's table would go out.
  std::uint16_t scn = kRouteNone, epId = kRouteNone;
  DB->getEP(loc, scn, epId);
  // The mismatch is reported and the work goes on with the database's id. If the message says 12
  // and the database 15, table 15 is generated, sent and recorded.
  if (epId != o->epid)
    trace(loc, kResult, "SmaRecable - epid %d of the message differs from the database's %d", static_cast<int>(o->epid),
          static_cast<int>(epId));
  loc_id_t adapter = loc;
  if (RtTable->generateAdapterRoutes(adapter) < 0) {
    trace(loc, kResult, "SmaRecable - ERROR. in generateAdapterRoutes");
    return;
  }
  if (RtTable->generatePathTable(epId) < 0) {
    trace(loc, kResult, "SmaRecable - ERROR. in generatePathTable");
    return;
  }
  // The bounds test comes before the indexing, and an id past the end yields an empty pointer that
  // is caught just below. AR keeps hold of the tables while downloadRoutes works from the bare
  // pointer.
  AR = epId < RtTable->adapt_rtbl_ptr.size() ? RtTable->adapt_rtbl_ptr[epId] : nullptr;
  if (!AR) {
    trace(loc, kResult, "SmaRecable - ERROR. AdapterRoutes object not set");
    return;
  }

  // Taken out of the finished list before it is entered as pending, so that an earlier result does
  // not stand beside the download now starting.
  removeFromFinished(loc);
  routeLocs r;
  r.sentLoc = loc;
  // Marks the entry as a recable; internalStatistics picks its recabled list by this value.
  r.whichSmaNeedsRoutes = -2;
  r.epId = epId;
  r.scn = scn;
  pendingLocs.push_back(r);
  trace(loc, kProgress, "SmaRecable - Pending locs pushed. list size=%d\n", static_cast<int>(pendingLocs.size()));
  activeIdealDownLoad = true;
  if (ORV_Glob::isaSNM()) setNewTopology(false, "SmaRecable - setNewTopology - FALSE");
  // In this handler and in smaLinkUp, storeCEC runs before the CEC's entry is used to hold a
  // window use.
  if (storeCEC(loc, 0, 1) != 0) setDeltaReady(loc, 0x17);

  // Starts as UNKNOWN, which belongs to neither group below: a state that is not filled in leads
  // to the refusal line and not to a download.
  CecState::cec_state_t state = CecState::UNKNOWN;
  tables.cecs.getCecState(loc, state);
  trace(loc, kProgress, "SmaRecable - CecState is: %s", tables.cecs.CecStateStr(loc).c_str());
  // A booted CEC, ready or waiting for its window answer, may still need the begin request, so
  // this flag is also what holdCecWindow gets as request. In the two download states the window is
  // taken as open: the use is counted, nothing is requested, and the in-window commit value is
  // used.
  const bool booted = state == CecState::IPL_READY || state == CecState::PENDING_WINDOW_RESPONSE;
  const bool inWindow = state == CecState::DOWNLOAD || state == CecState::IPL_DOWNLOAD;
  if (booted || inWindow) {
    // Held until the adapter's path and MP flag tables are in too.
    holdCecWindow(loc, kRecableWindow, booted);
    IO->downloadRoutes(AR.get(), loc, NumTotalEndPts, booted ? routeIO::kCommitRecable : kRecableInWindow,
                       routeMagic);
  } else {
    trace(loc, kResult, "SmaRecable - Cannot perform downloads on CEC: f%d-%d", frameOf(loc), cageOf(loc));
  }
  trace(loc, kProgress, "SmaRecable - Route table magic number is %d", routeMagic);
  ++numRecable;
}

// ---- QV_SMALINKUP ----------------------------------------------------------

void ORV_Route::smaLinkUp(MSG* m) {
  // Runs in the opposite order to smaRecable: the adapter's own tables are generated and sent
  // first, and the deltas of the others toward it follow at the end. A failure in generating its
  // tables therefore returns before any delta is prepared.
  auto* o = as<Orv_MSG>(m, "SmaLinkUp: ERROR dynamic_cast() failed");
  if (o == nullptr) return;
  loc = m->hw.loc;
  if (m->GetRet() != 0) {
    trace(loc, kResult, "SmaLinkUp: ERROR in QV_SMALINKUP msg");
    return;
  }
  trace(loc, kProgress | kWithLoc, "SmaLinkUp: ");
  trace(loc, kProgress, "SmaLinkUp. port=%d", static_cast<int>(o->port));
  static constexpr LinkTexts kTexts{"SmaLinkUp. ERROR, Could not get Topology.",
                                    "SmaLinkUp. No GenIdeal, need to generate tables",
                                    "SmaLinkUp. ERROR in GenIdealTables, discontinuing",
                                    "SmaLinkUp. ERROR in needNewRoutes, discontinuing",
                                    "SmaLinkUp. needNewRoutes() failed"};
  const int nets = linkChangePrep(kTexts);
  if (nets < 0) return;
  const loc_id_t up = loc;

  std::uint16_t scn = kRouteNone, epId = kRouteNone;
  // A failed lookup is only logged. The later steps test their own results, and the range check
  // before AR is set keeps an id outside the table vector from being used as an index.
  if (!endpointKnown(DB->getEP(loc, scn, epId)))
    trace(loc, kResult, "SmaLinkUp: ERROR getEP() failure");
  else
    trace(loc, kProgress, "SmaLinkUp: epId=%d  scn=%d", static_cast<int>(epId), static_cast<int>(scn));
  loc_id_t adapter = loc;
  if (RtTable->generateAdapterRoutes(adapter) < 0) {
    trace(loc, kResult, "SmaLinkUp - ERROR. in generateAdapterRoutes");
    return;
  }
  if (RtTable->generatePathTable(epId) < 0) {
    trace(loc, kResult, "SmaLinkUp - ERROR. in generatePathTable");
    return;
  }
  AR = epId < RtTable->adapt_rtbl_ptr.size() ? RtTable->adapt_rtbl_ptr[epId] : nullptr;
  if (!AR) {
    trace(loc, kResult, "SmaLinkUp - ERROR. AdapterRoutes object not set");
    return;
  }

  CecState::cec_state_t state = CecState::UNKNOWN;
  tables.cecs.getCecState(loc, state);
  trace(loc, kProgress, "SmaLinkUp - CecState is: %s", tables.cecs.CecStateStr(loc).c_str());
  // The window stays open for the adapter's whole download (its path and
  // MP flag tables follow the route replies): a use held by the CEC's
  // entry, taken here or the sender's passed to it. A sender's use goes
  // back at once only when the entry holds one already.
  bool giveSendersUse = false;
  if (state == CecState::IPL_READY) {
    trace(loc, kProgress, "%s - SmaLinkUp - Opening window for CEC: f%d-%d", timeStamp(), frameOf(loc), cageOf(loc));
    if (storeCEC(loc, 0, 1) != 0) setDeltaReady(loc, 0x17);
    holdCecWindow(loc, kLinkUpWindow, true);
  } else if (state == CecState::IPL_DOWNLOAD) {
    trace(loc, kProgress, "%s - SmaLinkUp - Window already open for CEC: f%d-%d", timeStamp(), frameOf(loc),
          cageOf(loc));
    // Read before this handler takes any use of its own, so it shows whether a sender's use came
    // with the message.
    const int use = tables.cecs.getWindowUseCount(loc);
    trace(loc, kProgress, "SmaLinkUp - f%d-%d - getWindowUseCount use_count: %d", frameOf(loc), cageOf(loc), use);
    if (storeCEC(loc, 0, 1) != 0) setDeltaReady(loc, 0x17);
    CECs& entry = cecEntry(loc);
    // Three cases. With count 0 a use is taken as usual. With count 1 and nothing held by the
    // entry, the sender's use is adopted by setting the flag, and the count stays 1. If the entry
    // holds a use already, the sender's is surplus: a count of 2 goes back to 1 after the download
    // has been issued.
    if (use <= 0)
      holdCecWindow(loc, kLinkUpWindow, true);
    else if (!entry.windowHeld)
      entry.windowHeld = true;  // the sender's use, given back with the download's end
    else
      giveSendersUse = true;
  } else {
    trace(loc, kProgress, "%s - SmaLinkUp - Cannot Open window for CEC: f%d-%d", timeStamp(), frameOf(loc),
          cageOf(loc));
  }

  removeFromFinished(loc);
  routeLocs r;
  r.sentLoc = loc;
  // Tells a link-up entry from a recable, which carries -2.
  r.whichSmaNeedsRoutes = -1;
  r.epId = epId;
  r.scn = scn;
  pendingLocs.push_back(r);
  trace(loc, kProgress, "SmaLinkUp - Pending locs pushed. list size=%d\n", static_cast<int>(pendingLocs.size()));
  activeIdealDownLoad = true;
  if (ORV_Glob::isaSNM()) setNewTopology(false, "SmaLinkUp - setNewTopology - FALSE");
  IO->downloadRoutes(AR.get(), loc, NumTotalEndPts, routeIO::kCommitLinkUp, routeMagic);
  trace(loc, kProgress, "SmaLinkUp - Route table magic number is %d", routeMagic);
  // The flag is tested first, so endWindow is not called unless there is a surplus use to return.
  // It comes after downloadRoutes, and the entry's own use normally keeps the count above 0; the
  // end request covers the case where it does reach 0.
  if (giveSendersUse && tables.cecs.endWindow(loc) == 0) {
    trace(loc, kProgress, "%s - SmaLinkUp - Calling CspEnd for f%d-%d", timeStamp(), frameOf(loc), cageOf(loc));
    endRequest(pkt, loc);
  }

  // Read afresh from the database and then used up by the loop below, which skips the adapter that
  // has just been given full tables.
  RtTblValid.clear();
  if (DB->getRtTblValid(nets, RtTblValid) == 0)
    trace(loc, kProgress, "\nSmaLinkUp - Downloading Delta's.");
  else
    trace(loc, kProgress, "SmaLinkUp - No adapter has route tables yet.");
  loc_id_t dest = up;
  while (!RtTblValid.empty()) {
    loc_id_t source = RtTblValid.front();
    RtTblValid.pop_front();
    if (!(source == up)) RtTable->modifyAdapterRoutes(source, dest);
  }
  deltaProcessing(1, 3);
}

// ---- AC_IPLREADY and the system information --------------------------------

void ORV_Route::iplReadyAsync(MSG* m) {
  // Asks a CEC that finished its IPL for its system information and sends any waiting deltas.
  // Which adapters are ready is settled later, when sysInfoReply handles the answer.
  auto* a = as<CspIplReady_MSG>(m, "AC_IplReady async: ERROR dynamic_cast() failed");
  if (a == nullptr) return;
  const loc_id_t at = m->hw.loc;
  // The location is registered with the tracker before it is asked about the sequence number. An
  // event delivered twice with the same number is then acted on once, and the repeat returns
  // before loc is changed.
  CspAsyncTracker->addLoc(at);
  if (CspAsyncTracker->AsyncIsHandled(at, AC_IPLREADY, a->attn.seqnum)) {
    trace(at, kProgress, "IplReady f%d-%d: AC_IPLREADY already handled", frameOf(at), cageOf(at));
    return;
  }
  loc = at;
  // An error code on the event is logged but does not end the handling: the system information is
  // requested either way.
  if (m->GetRet() == 0)
    trace(at, kProgress, "AC_IplReady async f%d-%d: Received AC_IPLREADY success", frameOf(at), cageOf(at));
  else
    trace(at, kResult, "AC_IplReady async f%d-%d: ERROR on AC_IPLREADY: %d  seqnum: 0x%x", frameOf(at), cageOf(at),
          m->GetRet(), static_cast<int>(a->attn.seqnum));
  pkt.GetCspSysInfo(at, kSysInfoMask);
  pkt.QueueRequests(0);
  if (RtTable && !RtTable->DeltaRoutes.empty())
    deltaProcessing(1, 3);
  else
    trace(at, kProgress, "IplReady async. Nothing in DeltaRoutes list");
}

void ORV_Route::sysInfoReply(MSG* m) {
  // Turns the CEC's answer into one ready or not-ready mark for its deltas and, if a reroute was
  // asked for with manual option 23, repairs the routes of each ready adapter. A communication
  // error returns early and leaves the mark as it was.
  auto* r = as<GetCspSysInfo_MSG>(m, "GetSysInfo reply: ERROR dynamic_cast() failed");
  if (r == nullptr) return;
  const loc_id_t at = m->hw.loc;
  loc = at;
  const int rc = m->GetRet();
  if (rc != 0) {
    trace(at, kResult, "Reply - ERROR from GetCspSysInfo() f%d-%d: Comm error: %d  %s", frameOf(at), cageOf(at), rc,
          commLayerErr(rc));
    CSPLayerErr(r->csp.status);
    return;
  }
  // Zero planes means the topology has not been established yet, so it is done here before the
  // adapters are looked at.
  if (Num_Planes == 0) {
    trace(at, kProgress, "GetSysInfo reply: Num_Planes not set");
    establishEndPoints();
  }
  trace(at, kProgress, r->adapters_ready() ? "GetSysInfo reply: Adapters configured"
                                          : "GetSysInfo reply: Adapters NOT configured");
  trace(at, kProgress,
        r->csp_table_access() ? "GetSysInfo reply f%d-%d: CSP ready for download"
                              : "GetSysInfo reply f%d-%d: CSP NOT ready for download",
        frameOf(at), cageOf(at));
  trace(at, kProgress,
        r->past_download_window() ? "GetSysInfo reply f%d-%d: Download window over"
                                  : "GetSysInfo reply f%d-%d: NOT past Download window",
        frameOf(at), cageOf(at));
  // Without a generator there is nothing to re-route yet.
  const bool reroute = activeReroute && RtTable;
  // Runs ahead of the repairs because they depend on it. On failure the handler returns before
  // setDeltaReady, so the CEC keeps its earlier mark.
  if (reroute && RtTable->needNewRoutes(1) < 0) {
    trace(loc_id_t(0), kResult, "\n>-----------------------------------------------<");
    trace(loc_id_t(0), kResult, "Reroute. ERROR in needNewRoutes, discontinuing");
    trace(loc_id_t(0), kResult, ">-----------------------------------------------<\n");
    routeError("Reroute. needNewRoutes() failed");
    return;
  }
  bool anyReady = false;
  // Goes through all eight chip positions. A chip that is not ready is logged and skipped; a ready
  // one counts toward the CEC's mark even when no reroute is wanted.
  for (int c = 0; c < kAdapterChips; ++c) {
    if (!r->isReady(static_cast<unsigned>(c))) {
      trace(at, kProgress, "GetSysInfo reply f%d-%d: %d is NOT ready for deltas", frameOf(at), cageOf(at), c);
      continue;
    }
    trace(at, kProgress, "GetSysInfo reply f%d-%d: %d is ready for deltas", frameOf(at), cageOf(at), c);
    anyReady = true;
    if (!reroute) continue;
    // The answer speaks for the whole CEC, so each adapter's location is put together from the
    // CEC's frame and uid, the chip number and the type SMA.
    loc_id_t adapter = loc_id_t::make(at.frame(), at.uid(), static_cast<std::uint32_t>(c), SMA);
    DB->getNetworkPlane(adapter);
    RtTable->repairAdapterRoutes(adapter);
  }
  // One ready adapter is enough: with only chip 3 ready the CEC gets 0x17, with none it gets 0x18.
  // preDownloadAsync sets the same 0x18 when a download is about to start.
  setDeltaReady(at, anyReady ? 0x17 : 0x18);
  showTally(locsPer);
  // Sent once, after the loop, so the repairs of all ready adapters go out together.
  if (reroute) deltaProcessing(2, 2);
}

// ---- AC_PREDOWNLOAD --------------------------------------------------------

void ORV_Route::preDownloadAsync(MSG* m) {
  // Marks the CEC as not ready for deltas and then drops those queued for it. As with AC_IPLREADY,
  // a repeated sequence number is ignored, and an error code on the event is logged without
  // stopping the two steps.
  auto* a = as<PreDownload_MSG>(m, "AC_PreDownLoad async: ERROR dynamic_cast() failed");
  if (a == nullptr) return;
  const loc_id_t at = m->hw.loc;
  CspAsyncTracker->addLoc(at);
  if (CspAsyncTracker->AsyncIsHandled(at, AC_PREDOWNLOAD, a->attn.seqnum)) {
    trace(at, kProgress, "PreDownLoad f%d-%d: AC_PREDOWNLOAD already handled", frameOf(at), cageOf(at));
    return;
  }
  if (m->GetRet() == 0)
    trace(at, kProgress, "AC_PreDownLoad async f%d-%d: Received AC_PREDOWNLOAD success", frameOf(at), cageOf(at));
  else
    trace(at, kResult, "AC_PreDownLoad async f%d-%d: ERROR on AC_PREDOWNLOAD: %d  seqnum: 0x%x", frameOf(at),
          cageOf(at), m->GetRet(), static_cast<int>(a->attn.seqnum));
  setDeltaReady(at, 0x18);
  removeDeltas(at);
}

// ---- QV_SMAPATHERR ---------------------------------------------------------

void ORV_Route::smaPathErr(MSG* m) {
  // Failures clear moveOn instead of returning, because two things must happen on every path after
  // the cast: the requester is answered, and the path entry is read back from the adapter. moveOn
  // only decides whether the repair is tried and its deltas are sent.
  auto* o = as<Orv_MSG>(m, "SmaPathErr: ERROR dynamic_cast() failed");
  if (o == nullptr) return;
  loc = m->hw.loc;
  // Kept apart from the member loc, so that the read-back at the end still goes to the reporting
  // adapter after deltaProcessing has run.
  loc_id_t source = loc;
  bool moveOn = true;
  if (m->GetRet() != 0) {
    trace(loc, kResult | kWithLoc, "SmaPathErr: ERROR in QV_SMAPATHERR msg: ");
    moveOn = false;
  } else {
    trace(loc, kProgress | kWithLoc, "SmaPathErr: ");
  }
  if (moveOn && !RtTable) {
    moveOn = false;
    trace(loc, kResult, "SmaPathErr: Not ready to handle bad path error yet.");
  }
  trace(loc, kProgress, "SmaPathErr. index=%d", static_cast<int>(o->index));
  // The low 16 bits of the index are the destination's endpoint id: 0x00010005 gives 5.
  const auto dest_id = static_cast<std::uint16_t>(o->index & 0xFFFF);
  trace(loc, kProgress, "SmaPathErr. dest_id=%d", static_cast<int>(dest_id));
  loc_id_t dest;
  // moveOn is tested first, so after an earlier failure the database is not asked, and dest is not
  // used further down either.
  if (moveOn && DB->getSMAloc(dest_id, dest) != 0) {
    trace(loc, kResult, "SmaPathErr: ERROR in getSMAloc.");
    moveOn = false;
  }
  if (moveOn) {
    // Result 0 means there are new routes to send. -1 is an error and -2 or -3 mean nothing new
    // was generated; these three also raise a system event for the destination. 1 means the path
    // from source to destination is not at fault, so the reverse direction is tried.
    const int rc = RtTable->handleBadPath(source, dest);
    if (rc == -1) {
      trace(loc, kResult, "SmaPathErr: ERROR in handleBadPath.");
      if (logIt != nullptr) logIt->SysEvent(dest_id);
      moveOn = false;
    } else if (rc == -2 || rc == -3) {
      trace(loc, kResult, "SmaPathErr: No new routes generated by handleBadPath.");
      if (logIt != nullptr) logIt->SysEvent(dest_id);
      moveOn = false;
    } else if (rc == 1) {
      trace(loc, kProgress, "SmaPathErr - The forward path is not faulty.");
      const int back = RtTable->handleBadPath(dest, source);
      if (back == 1) trace(loc, kProgress, "SmaPathErr - The reverse path is also not faulty.");
      // Anything but 0 for the reverse path leaves nothing to send. If the forward call gives 1
      // and this one gives 0, the deltas still go out, now for the way back.
      if (back != 0) moveOn = false;
    }
  }
  trace(loc, kProgress, "SmaPathErr. Requeuing msg");
  // Cleared before answer copies the message, so the requester sees it switched off in the reply.
  o->err_enable = false;
  answer(pkt, *o);
  if (moveOn) {
    trace(loc, kProgress, "SmaPathErr - Sending Delta Routes:");
    deltaProcessing(2, 2);
  }
  // Reads back one entry of the path table (table 1) for the destination. It follows the delta
  // step, so the request is issued after any repair has been handed on.
  IO->uploadDeltas(source, dest_id, 1, 0, 1, kBadPathReadTag);
}

// ---- QV_SMAROUTEPARITYERR --------------------------------------------------

void ORV_Route::smaRouteParityErr(MSG* m) {
  // Rewrites one route entry of the adapter from flash. For a ready or IPL-downloading CEC it
  // takes a window use around the write and returns it itself; in other states the write is issued
  // without one. The request is answered last.
  auto* o = as<Orv_MSG>(m, "SmaRouteParityErr: ERROR dynamic_cast() failed");
  if (o == nullptr) return;
  loc = m->hw.loc;
  if (m->GetRet() != 0) {
    trace(loc, kResult, "SmaRouteParityErr: ERROR in QV_SMAROUTEPARITYERR msg");
    return;
  }
  trace(loc, kProgress, "SmaRouteParityErr.");
  trace(loc, kProgress, "SmaRouteParityErr - Route Parity Error. Index=%d", static_cast<int>(o->index));
  trace(loc, kProgress, "SmaRouteParityErr - Route Parity Error. table=%d", static_cast<int>(o->table));
  if (o->index > static_cast<std::uint32_t>(NumTotalEndPts)) {
    routetrace::traceLevel(loc, kResult, 64, "SmaRouteParityErr - index: %d greater than NumTotalEndPts: %d",
                          static_cast<int>(o->index), NumTotalEndPts);
    return;
  }
  // Raised for the time of the refresh and lowered near the end, together with the topology flag
  // on the master. There is no return between the two places; one added there would leave both in
  // their in-progress state.
  activeDeltaDownLoad = true;
  if (ORV_Glob::isaSNM()) setNewTopology(false, "SmaRouteParityErr - setNewTopology - FALSE");
  CecState::cec_state_t state = CecState::UNKNOWN;
  tables.cecs.getCecState(loc, state);
  trace(loc, kProgress, "SmaRouteParityErr - CecState is: %s", tables.cecs.CecStateStr(loc).c_str());
  // Only a use taken here is given back: in a download the window's uses
  // are its opener's.
  const bool ownUse = state == CecState::IPL_READY || state == CecState::IPL_DOWNLOAD;
  if (ownUse) {
    const int use = tables.cecs.beginWindow(loc);
    trace(loc, kProgress, "SmaRouteParityErr - f%d-%d - beginWindow use_count: %d", frameOf(loc), cageOf(loc), use);
    // Only the first user sends the begin request, and the matching end request below depends on
    // the count falling back to 0.
    if (use == 1) {
      trace(loc, kProgress, "SmaRouteParityErr - Opening DL window for CEC: f%d-%d", frameOf(loc), cageOf(loc));
      beginRequest(pkt, loc);
    } else {
      trace(loc, kProgress, "SmaRouteParityErr - DL window already open for CEC: f%d-%d", frameOf(loc), cageOf(loc));
    }
  }
  static constexpr const char* kUpdating[4] = {
      "SmaRouteParityErr - updating subtable 0 from Flash", "SmaRouteParityErr - updating subtable 1 from Flash",
      "SmaRouteParityErr - updating subtable 2 from Flash", "SmaRouteParityErr - updating subtable 3 from Flash"};
  // The test also guards the index into the four texts. An unknown table is logged, and the window
  // is still given back and the request still answered.
  if (o->table <= 3) {
    trace(loc, kProgress, kUpdating[o->table]);
    // Flash holds the four subtables one behind the other, 1024 entries each: index 5 of table 2
    // is entry 5 + 1024 * 2 = 2053. One entry is refreshed, in the routes (table 0).
    IO->updateHWfromFlash(loc, 0, static_cast<int>(o->index + routeIO::kMaxEntries * o->table), 1);
  } else {
    trace(loc, kResult, "SmaRouteParityErr - Unknown Table");
  }
  if (ownUse) {
    // A nonzero count means someone else still needs the window, so the end request is left to the
    // last holder.
    if (tables.cecs.endWindow(loc) == 0) {
      trace(loc, kProgress, "%s - SmaRouteParityErr - Calling CspEnd for f%d-%d", timeStamp(), frameOf(loc),
            cageOf(loc));
      endRequest(pkt, loc);
    } else {
      trace(loc, kProgress, "%s - SmaRouteParityErr - f%d-%d still in use.", timeStamp(), frameOf(loc), cageOf(loc));
    }
  }
  activeDeltaDownLoad = false;
  if (ORV_Glob::isaSNM()) setNewTopology(true, "SmaRouteParityErr - setNewTopology - TRUE");
  trace(loc, kProgress, "SmaRouteParityErr. Requeuing msg");
  answer(pkt, *o);
}

// ---- QV_VPORTDOWN ----------------------------------------------------------

void ORV_Route::vportDown(MSG* m) {
  // Gives back one window use of a CEC whose CSP port went down. An error code returns before the
  // count is touched, and so does a BPA location.
  const loc_id_t at = m->hw.loc;
  const int rc = m->GetRet();
  if (rc != 0) {
    trace(at, kResult, "VportDown reply f%d-%d: ERROR on QV_VPORTDOWN: comm error: %d  %s", frameOf(at), cageOf(at),
          rc, commLayerErr(rc));
    return;
  }
  trace(at, kProgress, "VportDown reply f%d-%d: Received QV_VPORTDOWN success", frameOf(at), cageOf(at));
  if (at.type() == BPA) {
    trace(at, kProgress, "VportDown is BPA - No action");
    return;
  }
  const int use = tables.cecs.getWindowUseCount(at);
  // Without this test a port going down outside any download would give back a use that nobody
  // took.
  if (use < 1) {
    trace(at, kProgress, "VportDown is CSP - Not in DL window, use_count is: %d", use);
    return;
  }
  // endWindow is called from within the trace arguments, so this line is what lowers the count. No
  // end-download request follows, even when the count reaches 0.
  trace(at, kProgress, "VportDown is CSP - New CEC use_count is: %d", tables.cecs.endWindow(at));
}
