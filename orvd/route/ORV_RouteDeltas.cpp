// ORV_Route, delta processing: the queued delta records of the generator
// downloaded adapter by adapter, one CEC after another, inside the CECs'
// download windows (one per CEC, or one per adapter when the work would
// exceed the cut-off); the count of each batch's replies; and whether each
// CEC may take deltas at all.
#include "SharedTables.h"
#include "ORV_Glob.h"
#include "ORV_Route.h"
#include "RouteTrace.h"
#include "PktLib.h"
#include "RouteGeneration.h"
#include "routeIO.h"

using routetrace::cageOf;
using routetrace::frameOf;
using routetrace::kProgress;
using routetrace::kResult;
using routetrace::kWithLoc;
using routetrace::trace;

namespace {

// One hour, passed as the length of the window when deltaWindowBegin requests it.
constexpr std::uint16_t kDeltaWindowSeconds = 3600;
constexpr int kMismatchDelta = 1;
constexpr int kRerouteDelta = 2;

// Compares frame and uid and ignores the rest of the location, so two adapters of one CEC count as
// equal.
bool sameCecOf(loc_id_t a, loc_id_t b) { return a.frame() == b.frame() && a.uid() == b.uid(); }

// Number of routes in the record that are marked as valid updates; it feeds the I/O estimate in
// deltaProcessing.
int trueFlags(const deltaRoutes& r) {
  int n = 0;
  for (bool f : r.VR.validUpdate) n += f ? 1 : 0;
  return n;
}

}  // namespace

// Returns 1 when the CEC may take deltas, 0 when it is listed but not ready, and -1 when the list
// is empty or the CEC was unknown and its state does not allow deltas. deltaProcessing goes ahead
// on 1 alone.
int ORV_Route::isCECDeltaReady(loc_id_t where) {
  if (downloadedCECs.empty()) {
    trace(where, kProgress, "isCECDeltaReady - There are no CECs in downloaded list");
    return -1;
  }
  if (CECs* c = findCEC(where)) {
    if (c->deltaDlReady != 0) {
      trace(where, kProgress, "isCECDeltaReady - This CEC: f%d-%d is delta Ready", c->CECframe, c->CECcage);
      return 1;
    }
    trace(where, kProgress, "isCECDeltaReady - This CEC: f%d-%d is NOT delta Ready", c->CECframe, c->CECcage);
    return 0;
  }
  // The unknown CEC is listed without an adapter, so its 0 of 0 does not block checkAllFinished.
  // From now on it is found above, and a later call answers 0 or 1 from deltaDlReady without
  // asking for the state again.
  storeCEC(where, 0, 3);
  // Starting from UNKNOWN means the CEC counts as not ready if the call below leaves the variable
  // alone.
  CecState::cec_state_t state = CecState::UNKNOWN;
  tables.cecs.getCecState(where, state);
  if (state == CecState::IPL_READY || state == CecState::IPL_DOWNLOAD) {
    setDeltaReady(where, 0x17);
    return 1;
  }
  trace(where, kResult, "isCECDeltaReady - ERROR. Didn't find this CEC number: f%d-%d in list.", frameOf(where),
        cageOf(where));
  return -1;
}

// Flags 7 and 0x29 count a delta, 0x17 marks the CEC ready and 0x18 takes the mark away. Other
// values change nothing.
void ORV_Route::setDeltaReady(loc_id_t where, std::uint8_t flag) {
  if (downloadedCECs.empty()) trace(where, kProgress, "setDeltaReady - There are no CECs in downloaded list");
  CECs* c = findCEC(where);
  if (c == nullptr) {
    trace(where, kProgress, "setDeltaReady - Didn't find this CEC number: f%d-%d in list.", frameOf(where),
          cageOf(where));
    // An unlisted CEC is added for 0x17 alone, and storeCEC with addFlag 2 creates it already
    // marked ready. For the other flags there is no entry to change and the call ends here.
    if (flag == 0x17) {
      trace(where, kProgress, "setDeltaReady - SETREADY, adding cec to list.");
      storeCEC(where, 0, 2);
    }
    return;
  }
  switch (flag) {
    case 7:
    case 0x29:
      // The increment is part of the trace argument, so the count depends on this call staying.
      trace(where, kProgress, "setDeltaReady - Increasing numDeltas to: %d", ++c->numDeltas);
      break;
    case 0x17:
      c->deltaDlReady = 1;
      trace(where, kProgress, "setDeltaReady - Setting deltaDlReady to: %d", c->deltaDlReady);
      break;
    case 0x18:
      c->deltaDlReady = 0;
      // The delta count starts over with the next ready period.
      c->numDeltas = 0;
      trace(where, kProgress, "setDeltaReady - Setting deltaDlReady to: %d", c->deltaDlReady);
      break;
    default:
      break;
  }
}

// Counts one reply for a delta batch that deltaProcessing recorded. Error 1 is a database error, 2
// a CSP error, and other values a good reply.
void ORV_Route::trackDeltas(loc_id_t where, int error) {
  if (deltaLocList.empty()) {
    trace(where, kProgress, "trackDeltas - Nothing in the deltaLocList list");
    return;
  }
  // The batch that still waits for replies; when every batch of the
  // location has finished, its last (a second batch's replies must not be
  // counted into the first).
  deltaLocs* record = nullptr;
  for (deltaLocs& d : deltaLocList) {
    if (!(d.sentLoc == where)) continue;
    // Remembered before the finished test, so the loop leaves the last batch of the location in
    // record if it finds none open. With batch one finished and batch two open, the reply goes to
    // batch two.
    record = &d;
    if (!d.finished) break;
  }
  if (record == nullptr) {
    trace(where, kProgress | kWithLoc, "trackDeltas - Did not find this loc:\n   ");
    return;
  }
  // Failed replies count too, so a batch with errors still reaches its magic and finishes; success
  // then stays false.
  ++record->cnt;
  if (error == 2) {
    ++record->dlErrors.CSPerrors;
    record->success = false;
  } else if (error == 1) {
    ++record->dlErrors.DBerrors;
    record->success = false;
  }
  trace(where, kProgress, "trackDeltas - operation count: %d  errors: %d", record->cnt, record->dlErrors.CSPerrors);
  if (record->cnt == record->magic) {
    record->finished = true;
    trace(where, kProgress | kWithLoc, "trackDeltas - This loc is finished with delta's:\n   ");
  }
}

// Forgets all delta work of one CEC: the records still queued in the route table and the batches
// waiting for replies. A reply that arrives afterwards finds no batch in trackDeltas and is just
// traced.
void ORV_Route::removeDeltas(loc_id_t where) {
  int removed = 0;
  if (RtTable && !RtTable->DeltaRoutes.empty()) {
    for (auto it = RtTable->DeltaRoutes.begin(); it != RtTable->DeltaRoutes.end();) {
      if (sameCecOf(it->deltaLoc, where)) {
        trace(it->deltaLoc, kProgress, "removeDeltas - Removing this delta index: %d", it->index);
        // erase() hands back the next element, so the iterator is advanced in the other branch
        // only.
        it = RtTable->DeltaRoutes.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
  } else {
    trace(where, kProgress, "removeDeltas - Nothing in the DeltaRoutes list");
  }
  if (removed == 0) trace(where, kProgress, "removeDeltas - No DeltaRoutes for f%d-%d", frameOf(where), cageOf(where));

  if (deltaLocList.empty()) {
    trace(where, kProgress, "removeDeltas - Nothing in the deltaLocList list");
    trace(where, kProgress, "removeDeltas - No deltaLocList for f%d-%d", frameOf(where), cageOf(where));
    return;
  }
  // Reused for the second list, so it must start from zero for the message below to be right.
  removed = 0;
  for (auto it = deltaLocList.begin(); it != deltaLocList.end();) {
    if (sameCecOf(it->sentLoc, where)) {
      trace(it->sentLoc, kProgress, "removeDeltas - Removing loc with this magic: %d", it->magic);
      it = deltaLocList.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed == 0) trace(where, kProgress, "removeDeltas - No deltaLocList for f%d-%d", frameOf(where), cageOf(where));
}

// One use of the CEC's window for delta work; the begin request when it is
// the first. A backup counts its use but sends nothing.
void ORV_Route::deltaWindowBegin(loc_id_t cec, int perSMA) {
  trace(cec, kProgress, "deltaProcessing - CecState is: %s", tables.cecs.CecStateStr(cec).c_str());
  // The use count includes this use, so 1 means that nobody held the window before and it has to
  // be requested. At 2 or more the CEC already has one, for instance from the route download.
  const int use = tables.cecs.beginWindow(cec);
  trace(cec, kProgress, "deltaProcessing - f%d-%d - beginWindow use_count: %d  I/O cutoff: %d", frameOf(cec),
        cageOf(cec), use, perSMA);
  if (use != 1 || !ORV_Glob::isaSNM()) return;
  trace(cec, kProgress, "deltaProcessing - Calling CspBegin for f%d-%d", frameOf(cec), cageOf(cec));
  pkt.CspBeginDownload(cec, kDeltaWindowSeconds, 0, 0);
  pkt.QueueRequests(0);
}

// The use goes back; the end request when nobody else holds the window.
void ORV_Route::deltaWindowEnd(loc_id_t cec, const char* endLine) {
  const int use = tables.cecs.endWindow(cec);
  if (use == 0 && ORV_Glob::isaSNM()) {
    // endLine is used as the format string, so a caller's text must take a string for the time and
    // then two integers for frame and cage.
    trace(cec, kProgress, endLine, timeStamp(), frameOf(cec), cageOf(cec));
    pkt.CspEndDownload(cec);
    pkt.QueueRequests(0);
  } else if (use != 0) {
    trace(cec, kProgress, "%s - deltaProcessing - f%d-%d still in use.", timeStamp(), frameOf(cec), cageOf(cec));
  }
  trace(cec, kProgress, "deltaProcessing - f%d-%d - endWindow use_count: %d", frameOf(cec), cageOf(cec), use);
}

// Each pass takes the adapter at the front of the queue, gathers its records into one batch, sorts
// the others into three lists, downloads the batch and notes its expected replies for trackDeltas.
// The sorted lists then refill the queue. Records of CECs that are not ready stay aside until the
// end.
void ORV_Route::deltaProcessing(std::uint8_t srcBuf, std::uint8_t dest) {
  int perSMA = perSMAwindow;
  int loopCnt = 0, validCnt = 0;
  bool windowFlag = false;
  bool haveLast = false;  // a batch was downloaded: lastCec names its CEC
  loc_id_t lastCec;
  loc_id_t currentLoc;
  std::list<deltaRoutes> nextLocDeltas, nextCECDeltas, notReadyDeltas;
  std::list<deltaRoutes> none;
  // Without a route table the queue is an empty local list, so the loop and the final splice need
  // no null test.
  std::list<deltaRoutes>& queue = RtTable ? RtTable->DeltaRoutes : none;

  while (!queue.empty()) {
    trace(loc, kProgress, "\n>-----------------------------------------------<");
    trace(loc, kProgress, "%s - deltaProcessing - %d loc's need deltas", timeStamp(), static_cast<int>(queue.size()));
    const loc_id_t first = queue.front().deltaLoc;
    const int ready = isCECDeltaReady(first);
    if (ready != 1) {
      if (ready == 0) trace(first, kProgress | kWithLoc, "deltaProcessing -  Cannot download delta's to:\n   ");
      // Set aside rather than put back at the end of the queue, as the loop would otherwise meet
      // the same record again and never run out.
      notReadyDeltas.splice(notReadyDeltas.end(), queue, queue.begin());
      continue;
    }
    deltaRoutes r = std::move(queue.front());
    queue.pop_front();
    if (r.deltaType == kMismatchDelta)
      trace(first, kProgress, "This is a MISMATCH delta (%d)", kMismatchDelta);
    else
      trace(first, kProgress, "This is a REROUTE delta (%d)", r.deltaType);
    // Marked active, with topology handling switched off on the SNM, before any window is opened
    // or delta sent.
    activeDeltaDownLoad = true;
    if (ORV_Glob::isaSNM()) setNewTopology(false, "deltaProcessing - setNewTopology - FALSE");

    currentLoc = r.deltaLoc;
    const int currentDeltaType = r.deltaType;
    trace(currentLoc, kProgress | kWithLoc, "  Loc: ");
    std::vector<int> indices;
    std::vector<std::uint64_t> deltas;
    std::vector<bool> validFlag;
    // Appends one record to the batch. Routes and valid flags of successive indices are laid end
    // to end, so the order of indices must match the order of their blocks in the other two
    // vectors.
    const auto take = [&](const deltaRoutes& d) {
      indices.push_back(d.index);
      trace(d.deltaLoc, kProgress, "Adding this index to list: %d", d.index);
      deltas.insert(deltas.end(), d.VR.routes.begin(), d.VR.routes.end());
      validFlag.insert(validFlag.end(), d.VR.validUpdate.begin(), d.VR.validUpdate.end());
      if (loopCnt == 0) validCnt += trueFlags(d);
    };
    take(r);
    // Runs until the queue is empty, so records of the current adapter are gathered wherever they
    // stand. Testing the location before the CEC matters, because an equal location would pass the
    // CEC test too.
    while (!queue.empty()) {
      deltaRoutes& q = queue.front();
      if (q.deltaLoc == currentLoc) {
        take(q);
        queue.pop_front();
      } else if (sameCecOf(q.deltaLoc, currentLoc)) {
        // With the counting in take(), the first pass adds up the valid updates for the whole CEC,
        // not just for the current adapter.
        if (loopCnt == 0) validCnt += trueFlags(q);
        nextLocDeltas.splice(nextLocDeltas.end(), queue, queue.begin());
      } else if (isCECDeltaReady(q.deltaLoc) == 1) {
        nextCECDeltas.splice(nextCECDeltas.end(), queue, queue.begin());
      } else {
        notReadyDeltas.splice(notReadyDeltas.end(), queue, queue.begin());
      }
    }

    // The estimate is made on the first pass alone, and the choice between a window per CEC and
    // one per adapter then holds for the rest of the run.
    if (loopCnt == 0) {
      int estimate = 0;
      if (currentDeltaType == kRerouteDelta) {
        perSMA = 2 * perSMAwindow;
        // Three operations for each valid update: 40 valid updates give 120, compared with twice
        // perSMAwindow.
        estimate = 3 * validCnt;
      } else {
        const int n = static_cast<int>(indices.size());
        const int m = static_cast<int>(nextLocDeltas.size());
        // Estimates the adapters of the CEC by assuming the others have as many records as this
        // one. With n=2 and m=6 that is 6/2+1 = 4 adapters at 12*2+2 = 26 operations, so 104. n is
        // at least 1, because take(r) has already run.
        estimate = (m / n + 1) * (12 * n + 2);
      }
      if (estimate > perSMA) {
        trace(currentLoc, kProgress, " %d I/O opers max per CEC. Open window per SMA", estimate);
        windowFlag = true;
      } else {
        trace(currentLoc, kProgress, " %d I/O opers max per CEC. Open window per CEC", estimate);
      }
    }

    // The first batch counts as a new CEC, since lastCec names nothing yet.
    const bool newCec = !haveLast || !sameCecOf(currentLoc, lastCec);
    if (newCec || windowFlag) deltaWindowBegin(currentLoc, perSMA);

    int magic = 0;
    if (currentDeltaType == kRerouteDelta)
      magic = IO->dlValidAdapDeltas(currentLoc, deltas, indices, validFlag);
    else
      magic = IO->dlValidDeltaRoutes(currentLoc, deltas, indices, validFlag, srcBuf, dest);
    trace(currentLoc, kProgress | kWithLoc, "deltaProcessing - magic number: %d for ", magic);

    deltaLocs record;
    record.sentLoc = currentLoc;
    // The number of operations sent; trackDeltas marks the batch finished when its reply count
    // equals it.
    record.magic = magic;
    record.indices = indices;
    record.success = true;
    deltaLocList.push_back(std::move(record));

    // With one window per adapter, the window just opened is closed again. With one per CEC,
    // moving to a new CEC closes the previous one, after the new window was opened and its first
    // batch sent.
    if (windowFlag || (newCec && haveLast)) {
      const loc_id_t closing = loc_id_t::make(windowFlag ? currentLoc.frame() : lastCec.frame(),
                                              windowFlag ? currentLoc.uid() : lastCec.uid(), 0, SMA);
      deltaWindowEnd(closing, "%s - deltaProcessing - Closing CspEnd for f%d-%d");
    }
    lastCec = currentLoc;
    haveLast = true;

    trace(loc, kProgress, ">-----------------------------------------------<\n");
    activeDeltaDownLoad = false;
    // Topology handling stays off while a full route download is still active; checkAllFinished
    // turns it on when that ends.
    if (!activeIdealDownLoad && ORV_Glob::isaSNM()) setNewTopology(true, "deltaProcessing - setNewTopology - TRUE");
    // The current CEC's other adapters go first, so its batches follow one another and one window
    // serves them. A queue of A1, B1, A2, A1 is sent as A1 (two records), A2, B1.
    queue.splice(queue.end(), nextLocDeltas);
    queue.splice(queue.end(), nextCECDeltas);
    ++loopCnt;
  }

  // In the loop a CEC's window is closed when the next CEC comes up, so the last one is still open
  // here. With a window per adapter there is nothing left to close.
  if (haveLast && !windowFlag) deltaWindowEnd(currentLoc, "%s - deltaProcessing - Calling CspEnd for f%d-%d");
  if (!haveLast)
    trace(loc, kProgress, "deltaProcessing - Nothing in DeltaRoutes list.\n");
  else
    trace(loc, kProgress, "deltaProcessing - Complete. Not Ready list size= %d\n",
          static_cast<int>(notReadyDeltas.size()));
  // Records of CECs that were not ready go back into the route table's queue, to be tried again by
  // a later call.
  queue.splice(queue.end(), notReadyDeltas);
}
