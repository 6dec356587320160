// ORV_Route, the download bookkeeping: the replies of each adapter's
// route, path and MP flag tables counted against the number of operations
// sent, the next table started when one is complete, the adapter moved
// from pending to finished, and the CEC's download window given back when
// the last adapter of the CEC is done. An adapter is found through its
// list's index (the first entry of its location, all 32 bits), a CEC
// through the CEC list's (frame and cage).
#include "CSP_MSG.h"
#include "SharedTables.h"
#include "DBaccess.h"
#include "ORV_Glob.h"
#include "ORV_Route.h"
#include "RouteTrace.h"
#include "Orv_MSG.h"
#include "PathTable.h"
#include "PktLib.h"
#include "RouteGeneration.h"
#include "routeIO.h"

using routetrace::cageOf;
using routetrace::frameOf;
using routetrace::kDetail;
using routetrace::kProgress;
using routetrace::kResult;
using routetrace::kWithLoc;
using routetrace::trace;

namespace {

// Two flag words, each an open, a write and a close.
constexpr int kMpFlagOperations = 6;
// Correlation tag that, when it comes back with the last MP flag reply, makes pathMPflagsBcast
// also call setMPavail() for the adapter.
constexpr std::uint8_t kLinkUpTag = routeIO::kCommitLinkUp;

}  // namespace

// Returns a pointer into pendingLocs itself, so a caller's increments land in the stored entry.
// The pointer must not be used after removeAck or CEClistCleanUp has erased that entry. Null means
// the adapter is not pending.
routeLocs* ORV_Route::findPending(loc_id_t where) {
  const auto it = pendingLocs.find(where.word);
  return it == pendingLocs.end() ? nullptr : &*it;
}

// Frame and cage alone form the key, so any adapter location of a CEC leads to the same entry.
// Null when the CEC has not been added yet.
CECs* ORV_Route::findCEC(loc_id_t where) {
  const auto it = downloadedCECs.find(cecKey(frameOf(where), cageOf(where)));
  return it == downloadedCECs.end() ? nullptr : &*it;
}

// Finds the CEC's entry or appends one that has just its frame and cage filled in. Unlike storeCEC
// it counts no adapter, so a lookup through it leaves numSMAs and finishSMAs as they were.
CECs& ORV_Route::cecEntry(loc_id_t where) {
  if (CECs* c = findCEC(where)) return *c;
  trace(where, kProgress, "storeCEC - Adding f%d-%d to CEC list\n", frameOf(where), cageOf(where));
  CECs c;
  c.CECframe = frameOf(where);
  c.CECcage = cageOf(where);
  downloadedCECs.push_back(c);
  return downloadedCECs.back();
}

// Writes a flag that is global to the process, not to this object. The callers here test isaSNM()
// first; the method itself does not.
void ORV_Route::setNewTopology(bool value, const char* line) {
  trace(loc, kProgress, line);
  ORV_Glob::handleNewTopology = value;
}

// Counts one good reply for the adapter that sent it. Returns 0 when the sender is pending, -1
// when it is not in the list and -2 when the list is empty; the caller's location is overwritten
// on 0 alone. An unexpected table id raises no counter but still returns 0.
int ORV_Route::incSuccessCnt(MSG* msgBuf, int fileId, loc_id_t& where) {
  if (pendingLocs.empty()) {
    trace(where, kProgress, "incSuccessCnt - Nothing in the pendingLocs list");
    return -2;
  }
  const loc_id_t from = msgBuf->hw.loc;
  routeLocs* r = findPending(from);
  if (r == nullptr) {
    trace(from, kProgress | kWithLoc, "incSuccessCnt - Unknown loc id. Bad loc: ");
    return -1;
  }
  switch (fileId) {
    case kRouteTable:
      // The counter is raised inside the trace argument, here and in the next two cases, so
      // removing the trace call would lose the reply.
      trace(from, kProgress, "incSuccessCnt - Route Table success. Cnt=%d", ++r->routeSuccessCnt);
      break;
    case kPathTable:
      trace(from, kProgress, "incSuccessCnt - Path Table success. Cnt=%d", ++r->pathSuccessCnt);
      break;
    case kMpFlagsTable:
      trace(from, kProgress, "incSuccessCnt - MPflags Table success. Cnt=%d", ++r->MPflagsSuccessCnt);
      break;
    default:
      trace(from, kProgress, "incSuccessCnt - Unexpected table id. id=%d", fileId);
      break;
  }
  where = from;
  return 0;
}

// Advances one adapter after a reply: route table complete starts the path table, path table
// complete starts the MP flags, MP flags complete finishes the adapter. The test is for equality
// with the expected count, so the reply that reaches it triggers the next step. Returns -1 when no
// path table can be sent, otherwise 0.
int ORV_Route::pathMPflagsBcast(loc_id_t where, int fileId, std::uint8_t corr) {
  switch (fileId) {
    case kRouteTable: {
      const int count = returnSuccCnt(where, kRouteTable);
      if (count != routeMagic) {
        trace(where, kProgress, "pathMPflagsBcast - route operation count is %d", count);
        // Successes alone fall short, but failed replies may make up the rest. With a routeMagic
        // of 10, nine successes and one CSP error end the adapter here as failed, and no path
        // table is sent.
        isLocDlComplete(where, kRouteTable);
        return 0;
      }
      trace(where, kProgress, "pathMPflagsBcast - Reached route magic. Sending Path table");
      std::uint16_t scn = kRouteNone, epId = kRouteNone;
      if (!endpointKnown(DB->getEP(where, scn, epId))) {
        trace(where, kResult, "pathMPflagsBcast: ERROR getEP() failure");
        // The path table cannot be sent: the adapter ends here, failed.
        saveError(where, 1);
        // The error has to be saved before this call: saveError finds the adapter in pendingLocs,
        // and removeAck copies the entry with its error counts to finishedLocs. finishCEC follows
        // so that the CEC does not wait for an adapter that gets no more replies.
        removeAck(where, 2);
        finishCEC(where);
        return -1;
      }
      trace(where, kProgress, "pathMPflagsBcast: epId=%d  scn=%d", static_cast<int>(epId), static_cast<int>(scn));
      std::shared_ptr<PathTable> paths;
      // Both a missing route table and an endpoint id beyond the vector leave the pointer empty,
      // which the next test treats as a failure of this adapter.
      if (RtTable && epId < RtTable->path_tbl_ptr.size()) paths = RtTable->path_tbl_ptr[epId];
      if (!paths) {
        trace(where, kResult, "pathMPflagsBcast: ERROR no path table for epId=%d", static_cast<int>(epId));
        saveError(where, 1);
        removeAck(where, 2);
        finishCEC(where);
        return -1;
      }
      // The member takes a share in the table, so the table handed on as a raw pointer stays alive
      // after this method returns, until PT is set again.
      PT = std::move(paths);
      IO->downloadPaths(PT.get(), where, NumTotalEndPts, corr, pathMagic);
      trace(where, kProgress, "pathMPflagsBcast - Path table magic number is %d", pathMagic);
      return 0;
    }
    case kPathTable: {
      const int count = returnSuccCnt(where, kPathTable);
      // pathMagic is one value for the whole object, not one per adapter, so path replies of every
      // pending adapter are measured against the same number.
      if (count != pathMagic) {
        trace(where, kProgress, "pathMPflagsBcast - path operation count is %d", count);
        isLocDlComplete(where, kPathTable);
        return 0;
      }
      trace(where, kProgress, "pathMPflagsBcast - Reached path magic. Sending MP Flags, corr=0x%x",
            static_cast<int>(corr));
      // Flag words 0 and 1 go out one after the other. At three operations each they produce the
      // six replies that kMpFlagOperations expects.
      IO->downloadMPflags(where, static_cast<int>(topology), 0, corr);
      IO->downloadMPflags(where, static_cast<int>(topology), 1, corr);
      return 0;
    }
    case kMpFlagsTable: {
      const int count = returnSuccCnt(where, kMpFlagsTable);
      if (count != kMpFlagOperations) {
        trace(where, kProgress, "pathMPflagsBcast - MPflags operation count is %d", count);
        isLocDlComplete(where, kMpFlagsTable);
        return 0;
      }
      // Flag 0 records success. The count was read before this call, since returnSuccCnt gives -1
      // once the adapter has left pendingLocs.
      removeAck(where, 0);
      trace(where, kProgress, "pathMPflagsBcast - pendingLoc popped. size: %d", static_cast<int>(pendingLocs.size()));
      DB->routeSuccess(where);
      if (corr == kLinkUpTag) {
        trace(where, kProgress | kWithLoc, "Calling setMPavail() for loc:\n   ");
        IO->setMPavail(where);
      }
      trace(where, kResult, "pathMPflagsBcast - DOWNLOAD COMPLETED.");
      // Comes last because it may give the CEC's window back, and setMPavail() above is to be
      // called before that.
      finishCEC(where);
      return 0;
    }
    default:
      return 0;
  }
}

// Type 1 counts a database error and type 2 a CSP error; other types change neither. Returns 1 if
// the adapter was pending and 0 if not. The CEC's own error count goes up in both cases, provided
// the CEC is listed.
int ORV_Route::saveError(loc_id_t where, int type) {
  int pending = 0;
  if (const auto it = pendingLocs.find(where.word); it != pendingLocs.end()) {
    // The entry is changed through the container's update call rather than through the iterator.
    pendingLocs.update(it, [type](routeLocs& r) {
      if (type == 1) ++r.dlErrors.DBerrors;
      else if (type == 2) ++r.dlErrors.CSPerrors;
    });
    pending = 1;
  } else {
    trace(where, kProgress | kWithLoc, "saveError - loc NOT in pendingLocs list:\n  ");
  }
  if (CECs* c = findCEC(where)) ++c->errors;
  return pending;
}

// Ends an adapter as failed once its replies are all in but not all good. For the MP flags, four
// successes and two CSP errors add up to six and close it; four and one leave it pending.
void ORV_Route::isLocDlComplete(loc_id_t where, int fileId) {
  int expected = 0;
  switch (fileId) {
    case kRouteTable: expected = routeMagic; break;
    case kPathTable: expected = pathMagic; break;
    case kMpFlagsTable: expected = kMpFlagOperations; break;
    default:
      trace(where, kProgress, "isLocDlComplete - Unexpected table id. id=%d", fileId);
      return;
  }
  // An adapter that is not pending yields -1 from both calls, so the sum is -2 and does not match
  // a real operation count.
  if (returnSuccCnt(where, fileId) + returnFailCnt(where) != expected) return;
  removeAck(where, 2);
  finishCEC(where);
}

// Moves the first pending entry of this location to finishedLocs; a failureFlag of 0 means
// success, anything else failure. The CEC's counters are not touched, so callers follow up with
// finishCEC or storeCEC.
void ORV_Route::removeAck(loc_id_t where, int failureFlag) {
  if (const auto it = pendingLocs.find(where.word); it != pendingLocs.end()) {
    trace(where, kProgress | kWithLoc, "removeAck - Removing from pending list, adding to finished list:\n  ");
    // A copy, because the entry is erased from pendingLocs below.
    routeLocs done = *it;
    done.success = failureFlag == 0;
    finishedLocs.push_back(done);
    pendingLocs.erase(it);
    return;
  }
  trace(where, kResult | kWithLoc, "removeAck - ERROR. Not found in pendingLocs list:\n  ");
}

// Returns -1 for an empty list, an unknown adapter or an unexpected table id, which keeps these
// cases apart from a genuine count of 0.
int ORV_Route::returnSuccCnt(loc_id_t where, int fileId) {
  if (pendingLocs.empty()) {
    trace(where, kDetail, "returnSuccCnt - Nothing in the pendingLocs list");
    return -1;
  }
  const routeLocs* r = findPending(where);
  if (r == nullptr) {
    trace(where, kDetail | kWithLoc, "returnSuccCnt - This loc not found:   ");
    return -1;
  }
  switch (fileId) {
    case kRouteTable: return r->routeSuccessCnt;
    case kPathTable: return r->pathSuccessCnt;
    case kMpFlagsTable: return r->MPflagsSuccessCnt;
    default: return -1;
  }
}

// Gives the CSP errors alone; database errors are left out because they do not stand for a reply.
// The number is kept per adapter, not per table.
int ORV_Route::returnFailCnt(loc_id_t where) {
  if (pendingLocs.empty()) {
    trace(where, kDetail, "returnFailCnt - Nothing in the pendingLocs list");
    return -1;
  }
  const routeLocs* r = findPending(where);
  if (r == nullptr) {
    trace(where, kDetail | kWithLoc, "returnFailCnt - This loc not found:   ");
    return -1;
  }
  return r->dlErrors.CSPerrors;
}

// Counts one more adapter for a listed CEC and returns 0, or adds the CEC and returns 1. addFlag
// matters for a new entry only: 1 counts the adapter, 2 marks the CEC delta ready without an
// adapter, and other values add it with no adapter.
int ORV_Route::storeCEC(loc_id_t where, int dbError, int addFlag) {
  if (CECs* c = findCEC(where)) {
    ++c->numSMAs;
    if (dbError != 0) {
      // An adapter with a database error gets no download, so it counts as finished at once;
      // otherwise finishSMAs could not catch up with numSMAs.
      ++c->finishSMAs;
      ++c->errors;
    }
    trace(where, kProgress, "storeCEC - Increasing SMA count for CEC: f%d-%d to %d\n", c->CECframe, c->CECcage,
          c->numSMAs);
    return 0;
  }
  trace(where, kProgress, "storeCEC - Adding f%d-%d to CEC list\n", frameOf(where), cageOf(where));
  CECs c;
  c.CECframe = frameOf(where);
  c.CECcage = cageOf(where);
  c.numSMAs = addFlag == 1 ? 1 : 0;
  // With dbError 1 and addFlag 1 the new entry reads numSMAs 1, finishSMAs 1, errors 1, so this
  // CEC does not hold up checkAllFinished.
  c.finishSMAs = c.errors = dbError != 0 ? 1 : 0;
  c.deltaDlReady = addFlag == 2 ? 1 : 0;
  downloadedCECs.push_back(c);
  return 1;
}

// Counts one adapter of the CEC as finished, whether it succeeded or failed, and gives the window
// back when that was the last one. The overall check runs even if the CEC is not listed.
void ORV_Route::finishCEC(loc_id_t where) {
  if (CECs* c = findCEC(where)) {
    ++c->finishSMAs;
    trace(where, kProgress, "finishCEC - Adding to CEC: f%d-%d  finishSMAs: %d", c->CECframe, c->CECcage,
          c->finishSMAs);
    if (c->finishSMAs == c->numSMAs) giveWindowBack(*c, where);
  } else {
    trace(where, kProgress, "finishCEC - Didn't find this CEC number: f%d-%d in list.", frameOf(where),
          cageOf(where));
  }
  checkAllFinished();
}

// The route task's use of the CEC's window goes back; the window's end is
// requested when no other user holds it.
void ORV_Route::giveWindowBack(CECs& c, loc_id_t where) {
  trace(where, kProgress, "finishCEC - finishSMAs: %d  equal  numSMAs: %d", c.finishSMAs, c.numSMAs);
  // The held flag makes sure the use goes back once. A second endWindow() would take away a use
  // that belongs to someone else, such as delta processing.
  if (!c.windowHeld) {
    trace(where, kProgress, "finishCEC - f%d-%d - no window use held", c.CECframe, c.CECcage);
    return;
  }
  c.windowHeld = false;
  // The result is the number of uses left. If delta work still holds one, it is 1 and the end
  // request is left to deltaWindowEnd.
  const int uses = tables.cecs.endWindow(where);
  if (uses == 0 && ORV_Glob::isaSNM()) {
    trace(where, kResult, "%s - finishCEC - Calling CspEndDownload() for CEC: f%d-%d", timeStamp(), c.CECframe,
          c.CECcage);
    pkt.CspEndDownload(where);
    pkt.QueueRequests(0);
  } else if (uses == 0) {
    trace(where, kResult, "finishCEC - Not SNM, no CspEndDownload() for CEC: f%d-%d", c.CECframe, c.CECcage);
  } else {
    trace(where, kProgress, "%s - finishCEC - CEC: f%d-%d still in use.", timeStamp(), c.CECframe, c.CECcage);
  }
  trace(where, kProgress, "finishCEC - f%d-%d - endWindow use_count: %d", c.CECframe, c.CECcage, uses);
}

// Covers a CEC whose adapters finished without passing through finishCEC, as happens when
// failAdapter counts them by way of storeCEC. The window would otherwise stay held with no reply
// left to release it.
void ORV_Route::releaseWindowIfDone(loc_id_t where) {
  CECs* c = findCEC(where);
  if (c == nullptr || c->finishSMAs != c->numSMAs || !c->windowHeld) return;
  giveWindowBack(*c, where);
  checkAllFinished();
}

// One CEC with unfinished adapters stops the check. Entries without adapters (0 of 0) pass, and so
// does an empty list.
void ORV_Route::checkAllFinished() {
  for (const CECs& c : downloadedCECs)
    if (c.finishSMAs != c.numSMAs) return;
  activeIdealDownLoad = false;
  if (ORV_Glob::isaSNM()) setNewTopology(true, "finishCEC - setNewTopology - TRUE");
}

// removeAck files the adapter as failed, and storeCEC then counts it as both assigned and
// finished. The window is not given back here; releaseWindowIfDone can do that afterwards.
void ORV_Route::failAdapter(loc_id_t where) {
  removeAck(where, 2);
  storeCEC(where, 1, 1);
}

// Clears the traces of an earlier download before the listed adapters are handled again. The
// counters are zeroed for the CEC of the last adapter removed, so the list is taken to belong to
// one CEC.
void ORV_Route::CEClistCleanUp(SmaNeedRoutes_MSG* SMAs) {
  bool removed = false;
  loc_id_t last;
  for (loc_id_t l : SMAs->sma_list) {
    // The search is repeated after each erase, which removes duplicates and avoids using an erased
    // iterator.
    for (auto it = finishedLocs.find(l.word); it != finishedLocs.end(); it = finishedLocs.find(l.word)) {
      trace(l, kProgress | kWithLoc, "CEClistCleanUp - Removing this loc from finishedLocs list:\n  ");
      last = l;
      removed = true;
      finishedLocs.erase(it);
    }
    // An adapter handed over again while its last download is still
    // pending (nothing was sent on a backup, or its replies never came)
    // starts afresh: its old entry would catch the new replies and never
    // finish.
    for (auto it = pendingLocs.find(l.word); it != pendingLocs.end(); it = pendingLocs.find(l.word)) {
      trace(l, kProgress | kWithLoc, "CEClistCleanUp - Removing this loc from pendingLocs list:\n  ");
      last = l;
      removed = true;
      pendingLocs.erase(it);
    }
  }
  if (removed) {
    trace(last, kProgress, "CEClistCleanUp - We processed this CEC before: f%d-%d", frameOf(last), cageOf(last));
    if (CECs* c = findCEC(last)) {
      // Delta readiness is dropped along with the counters, so isCECDeltaReady answers 0 for this
      // CEC until setDeltaReady marks it again.
      c->numSMAs = c->finishSMAs = c->deltaDlReady = c->errors = 0;
      trace(last, kProgress, "CEClistCleanUp - Zeroing the counters for this CEC: f%d-%d", c->CECframe, c->CECcage);
    }
  } else if (!SMAs->sma_list.empty()) {
    const loc_id_t first = SMAs->sma_list.front();
    trace(first, kProgress, "CEClistCleanUp - First time for this CEC: f%d-%d", frameOf(first), cageOf(first));
  }
  ++numSmaNeedsRoutes;
}

// Removes one entry at most, whereas CEClistCleanUp removes every entry of a location.
void ORV_Route::removeFromFinished(loc_id_t where) {
  if (const auto it = finishedLocs.find(where.word); it != finishedLocs.end()) {
    trace(where, kProgress | kWithLoc, "removeFromFinished - Removing this loc from finishedLocs list:\n  ");
    finishedLocs.erase(it);
    return;
  }
  trace(where, kProgress | kWithLoc, "removeFromFinished - First time for this loc:\n  ");
}
