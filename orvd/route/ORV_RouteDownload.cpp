// ORV_Route, the handlers of the bring-up path: the ideal routes of the
// recognised topology, each switch board's MLT registers, the hand-over of
// a CEC's adapters and their route tables, the change to master; and the
// replies of the table transfers and of the download windows.
#include <algorithm>
#include <string>

#include "AdapterRoutes.h"
#include "CSP_MSG.h"
#include "SharedTables.h"
#include "DBaccess.h"
#include "MltGeneration.h"
#include "ORV_Glob.h"
#include "ORV_Route.h"
#include "RouteTrace.h"
#include "OrvEndian.h"
#include "Orv_MSG.h"
#include "PathTable.h"
#include "PktLib.h"
#include "RouteGeneration.h"
#include "RouteLogging.h"
#include "routeIO.h"

using routetrace::as;
using routetrace::cageOf;
using routetrace::frameOf;
using routetrace::kDetail;
using routetrace::kLogOnly;
using routetrace::kProgress;
using routetrace::kResult;
using routetrace::kWithLoc;
using routetrace::trace;

namespace {

// Read replies may carry these ids as well as kRouteTable and kPathTable. readTblReply handles
// both ids of a kind alike, while the write-side switch in tableWriteReply knows just the plain
// ones and reports these two as unexpected.
constexpr int kAdapterRouteTable = 0x8005;
constexpr int kAdapterPathTable = 0x8006;

// Request tags of the operations that the download bookkeeping does not
// count.
constexpr std::uint8_t kDeltaTag = 7;
// Kept apart from the download counts on the close reply alone: readDone in tableWriteReply needs
// both this tag and Side::Close.
constexpr std::uint8_t kDeltaReadTag = 9;
constexpr std::uint8_t kFlashTag = routeIO::kFlashTag;
// Limits readTblReply to a single path entry, however many the reply holds.
constexpr std::uint8_t kBadPathReadTag = 0x21;
constexpr std::uint8_t kClearMPTag = routeIO::kClearMPTag;
constexpr std::uint8_t kRerouteTag = 0x29;
constexpr std::uint8_t kIdealCommit = 1;

const char* kSeparator = ">-----------------------------------------------<";

// logIt may be null, in which case the error log entry is dropped and the caller carries on; the
// trace lines do not depend on it.
void routeError(const char* text) {
  if (logIt != nullptr) logIt->RouteError(0, text);
}

// With before set, the line starts with a newline to set an error block off from what precedes it.
// The closing line of a block has none.
void separator(bool before) {
  trace(loc_id_t(0), kResult, before ? "\n>-----------------------------------------------<" : kSeparator);
}

}  // namespace

// ---- QV_GENERATEIDEALROUTES ------------------------------------------------

void ORV_Route::generateIdeal(MSG* m) {
  // The cast is just a type check here: nothing is read from the message, as the counts come from
  // the database.
  if (as<Orv_MSG>(m, "GenIdeal: ERROR dynamic_cast() failed") == nullptr) return;
  std::vector<int> counts;
  DB->numEndPoints(counts);
  for (int c : counts) trace(loc, kProgress, "GenIdeal - Generating Ideal routes for %d endpoints", c);
  // At most eight planes are considered; further counts are traced above but do not influence the
  // size.
  if (counts.size() > 8) counts.resize(8);
  // Unequal planes bring a warning, not a stop. With counts of 64 and 48 the loop below settles on
  // 64.
  if (counts.size() > 1 && counts[1] > 0 && counts[1] != counts[0])
    trace(loc, kResult, "GenIdeal - Warning. Asymetric planes not supported.");
  for (std::size_t i = 0; i < counts.size(); ++i) {
    trace(loc, kProgress, "GenIdeal - planeId=%d  num endpoints=%d", static_cast<int>(i), counts[i]);
    // endPtsPlane is a member and is never lowered here: a later request that finds fewer
    // endpoints keeps the earlier, larger figure.
    endPtsPlane = std::max(endPtsPlane, counts[i]);
  }
  // Tables are reused when the endpoint count is exactly 16 times the topology value: a value of 4
  // fits 64 endpoints. With 60 endpoints the test fails and the tables are generated again. The
  // RtTable test keeps a matching size from passing for finished work when no tables exist.
  if (endPtsPlane == 16 * static_cast<int>(topology) && RtTable) {
    trace(loc, kResult, "GenIdeal - Ideal Routes already exist for %d endpoints", endPtsPlane);
    return;
  }
  // Set before GenIdealTables is called. The same number later bounds the endpoint ids accepted by
  // smaNeedsRoutes and goes along with each route table download.
  NumTotalEndPts = endPtsPlane;
  trace(loc, kResult, "GenIdeal - Generating Routes for %d endpoints", NumTotalEndPts);
  if (++numGenIdeal > 1) trace(loc, kResult, "GenIdeal: A second, different Topology requested.");
  if (GenIdealTables() < 0) trace(loc, kResult, "GenIdeal: ERROR - Tables not created.");
}

// ---- QV_MLTDOWNLOAD --------------------------------------------------------

void ORV_Route::mltDownload(MSG* m) {
  if (as<Orv_MSG>(m, "MltDownLoad: ERROR - dynamic_cast() failed") == nullptr) return;
  loc = m->hw.loc;
  if (m->GetRet() != 0) {
    trace(loc, kResult, "MltDownLoad: ERROR in QV_MLTDOWNLOAD msg");
    return;
  }
  trace(loc, kProgress | kWithLoc, "MltDownLoad. Loc: ");
  // Starts as 0, the number that stands for none, so a failed lookup still leaves a defined value
  // for the trace and the test.
  std::uint16_t swNum = 0;
  // A board the database has no switch number for (0 is none) has no MLT
  // values: the lookup of number 0 would take those of another board.
  const bool numbered = DB->getSwNum(loc, swNum) == 0 && swNum != 0;
  trace(loc, kProgress, "MltDownLoad. from DB, SwNum=%d", static_cast<int>(swNum));
  // Must come before the lookup, which dereferences MLT: the object is absent until the ideal
  // tables have been made.
  if (topology == TOP_0 || !MLT) {
    trace(loc, kResult, "MltDownLoad - ERROR. GENERATE_IDEAL not complete.");
    return;
  }
  std::vector<std::uint32_t> mlt;
  // For a board without a number the vector simply stays empty, so the check below covers both
  // that case and a number without values.
  if (numbered) MLT->getMltEntry(swNum, mlt);
  if (mlt.empty()) {
    trace(loc, kResult, "MltDownLoad - ERROR. No MLT's to download.");
    return;
  }
  for (std::uint32_t v : mlt) trace(loc, kProgress, "MltDownLoad - mlt=0x%x", static_cast<int>(v));
  // The type is tested last, so a location that is neither NSB nor ISB has its values traced but
  // never sent.
  if (loc.type() == NSB || loc.type() == ISB)
    IO->downloadMLT(loc, mlt);
  else
    trace(loc, kResult, "MltDownLoad - ERROR. Not a switch locid.");
}

// ---- QV_SMANEEDSROUTES -----------------------------------------------------

// The CEC's window is ended when nobody holds it: a hand-over that stops
// before taking the route task's use would otherwise leave it open, and the
// CEC waiting, until it runs out. Only the master ends a window.
void ORV_Route::endUnusedWindow(loc_id_t cec) {
  // A positive count means a hand-over or another holder still relies on the window, so ending it
  // now would cut that download off. The same check makes the call harmless on the early exits of
  // smaNeedsRoutes while an earlier hand-over of this CEC is under way.
  const int uses = tables.cecs.getWindowUseCount(cec);
  if (uses > 0) {
    trace(cec, kResult, "%s - SmaNeeds - CEC: f%d-%d still in use.", timeStamp(), frameOf(cec), cageOf(cec));
    return;
  }
  if (!ORV_Glob::isaSNM()) {
    trace(cec, kResult, "SmaNeeds - Not SNM, no CspEnd for f%d-%d", frameOf(cec), cageOf(cec));
    return;
  }
  trace(cec, kResult, "%s - SmaNeeds - Calling CspEnd for f%d-%d", timeStamp(), frameOf(cec), cageOf(cec));
  pkt.CspEndDownload(cec);
  pkt.QueueRequests(0);
}

// Handles the hand-over in a fixed order: topology and tables first, then the use of the CEC's
// window, then one route download per adapter, then deltas for adapters served earlier. Up to the
// window step a failure returns through endUnusedWindow; after it there is no early return, so the
// release at the end is reached. The message's own list is consumed, as smas is a reference to it.
void ORV_Route::smaNeedsRoutes(MSG* m) {
  auto* msg = as<SmaNeedRoutes_MSG>(m, "SmaNeeds: ERROR dynamic_cast() failed");
  if (msg == nullptr) return;
  std::list<loc_id_t>& smas = msg->sma_list;
  // The CEC: its first adapter, or the message's own location for a list
  // that names none.
  const loc_id_t cec = smas.empty() ? m->hw.loc : smas.front();
  // Remembered now because the loop pops the list empty, and the last step still has to know
  // whether a window use was taken.
  const bool anyAdapter = !smas.empty();
  loc = cec;
  CEClistCleanUp(msg);
  // Accumulates over hand-overs and is the total passed to showTally by the reply handlers. It is
  // read after CEClistCleanUp, so it counts the list as that call leaves it.
  locsPer += static_cast<int>(smas.size());
  trace(loc, kProgress, "SmaNeeds: - SMANEEDSROUTES giving us %d locs for f%d-%d", static_cast<int>(smas.size()),
        frameOf(cec), cageOf(cec));

  const int nets = establishEndPoints();
  // Kept in a member for queueHandOverDeltas, which needs the same value to list the adapters with
  // valid tables.
  handOverNets = nets;
  if (nets < 1) {
    trace(loc, kResult, "SmaNeeds. ERROR, Could not get Topology.");
    endUnusedWindow(cec);
    return;
  }
  // Creates the tables on demand, so a hand-over works even if no ideal-route request came first.
  // RtTable is dereferenced below without another test.
  if (topology == TOP_0 || !RtTable) {
    trace(loc, kResult, "SmaNeeds - Warning. No topology established.");
    if (GenIdealTables() < 0) {
      trace(loc, kResult, "SmaNeeds - ERROR. Tables not created.");
      endUnusedWindow(cec);
      return;
    }
  }
  // What the delta pass reads: whether any adapter holds tables yet, and
  // which (listed by the pass only when it has adapters to send deltas
  // toward: a listing walks the whole database).
  RtTblValid.clear();
  // A return of 0 means that at least one adapter holds valid tables. The answer is taken before
  // this hand-over sends anything and decides where the delta pass finds its sources.
  handOverTablesValid = DB->anyRtTblValid(nets) == 0;
  if (!handOverTablesValid) trace(loc, kProgress, "SmaNeeds - No adapter has route tables yet.");
  if (RtTable->needNewRoutes(nets) < 0) {
    separator(true);
    trace(loc_id_t(0), kResult, "SmaNeeds. ERROR in needNewRoutes, discontinuing");
    trace(loc_id_t(0), kResult, ">-----------------------------------------------<\n");
    routeError("SmaNeeds. needNewRoutes() failed");
    endUnusedWindow(cec);
    return;
  }

  if (anyAdapter) {
    CECs& entry = cecEntry(cec);
    // Keeps one use per CEC entry. If a second message for the same CEC arrives while the first is
    // still held, beginWindow is not called again; a second use would need a second release before
    // the window could end.
    if (!entry.windowHeld) {
      const int uses = tables.cecs.beginWindow(cec);
      entry.windowHeld = true;
      trace(loc, kProgress, "SmaNeeds - f%d-%d - beginWindow use_count: %d", frameOf(cec), cageOf(cec), uses);
    } else {
      trace(loc, kProgress, "SmaNeeds - f%d-%d - window use already held, use_count: %d", frameOf(cec),
            cageOf(cec), tables.cecs.getWindowUseCount(cec));
    }
    // Needs the whole list, so it has to run before the loop starts removing adapters from it.
    IO->clearMPflags(smas, static_cast<int>(topology));
  }

  while (!smas.empty()) {
    loc = smas.front();
    smas.pop_front();
    trace(loc, kProgress | kWithLoc, "SmaNeeds - Processing loc: ");
    // A fresh record for each adapter, so that errors and ids of the previous one do not carry
    // over. The stamp whichSmaNeedsRoutes lets the delta pass tell this hand-over's adapters from
    // those of earlier ones.
    RouteLoc = routeLocs{};
    RouteLoc.sentLoc = loc;
    RouteLoc.whichSmaNeedsRoutes = numSmaNeedsRoutes;

    std::uint16_t scn = kRouteNone, epId = kRouteNone;
    const bool known = endpointKnown(DB->getEP(loc, scn, epId));
    // For adapters without a usable endpoint: the record goes straight to finishedLocs with a
    // database error and no ids, and never enters pendingLocs. Adapters that fail after being
    // listed as pending go through failAdapter instead.
    const auto refuse = [&] {
      trace(loc, kResult, "   This loc will not be downloaded!!!");
      separator(false);
      RouteLoc.dlErrors.DBerrors = 1;
      RouteLoc.epId = RouteLoc.scn = kRouteNone;
      finishedLocs.push_back(RouteLoc);
      trace(loc, kProgress, "SmaNeeds - finishedLocs list pushed. list size=%d", static_cast<int>(finishedLocs.size()));
      storeCEC(loc, 1, 1);
    };
    if (!known) {
      separator(true);
      trace(loc, kResult | kWithLoc, "SmaNeeds - ERROR getEP() failure. loc: ");
      refuse();
      continue;
    }
    trace(loc, kProgress, "SmaNeeds - scn=%d  epId=%d", static_cast<int>(scn), static_cast<int>(epId));
    // Valid ids run from 0 to NumTotalEndPts - 1: with 64 endpoints 63 passes and 64 is refused. A
    // kRouteNone left by the lookup has already been dealt with by endpointKnown.
    if (static_cast<int>(scn) > NumTotalEndPts - 1 || static_cast<int>(epId) > NumTotalEndPts - 1) {
      separator(true);
      trace(loc, kResult, "SmaNeeds - ERROR Bad Ep - Too large: %d  max=%d", static_cast<int>(epId), NumTotalEndPts);
      refuse();
      continue;
    }
    RouteLoc.epId = epId;
    RouteLoc.scn = scn;
    // Listed before its tables are generated and sent, so the failure calls below act on an
    // adapter that is already on record.
    pendingLocs.push_back(RouteLoc);
    trace(loc, kProgress, "SmaNeeds - pendingLocs list pushed. list size=%d", static_cast<int>(pendingLocs.size()));

    // A generation or lookup failure ends this adapter, failed and counted
    // in its CEC; the others of the list go on.
    loc_id_t adapter = loc;
    if (RtTable->generateAdapterRoutes(adapter) < 0) {
      trace(loc, kResult, "SmaNeeds. ERROR. generateAdapterRoutes failed");
      failAdapter(loc);
      continue;
    }
    if (RtTable->generatePathTable(epId) < 0) {
      trace(loc, kResult, "SmaNeeds. ERROR. generatePathTable failed");
      failAdapter(loc);
      continue;
    }
    // The size test comes first, so an epId beyond the vector gives a null AR rather than an
    // out-of-range read. Both an absent slot and an empty one then end in the check below.
    AR = epId < RtTable->adapt_rtbl_ptr.size() ? RtTable->adapt_rtbl_ptr[epId] : nullptr;
    if (!AR) {
      trace(loc, kResult, "SmaNeeds. ERROR. AdapterRoutes object not set");
      failAdapter(loc);
      continue;
    }

    activeIdealDownLoad = true;
    // Left to the master; a slave continues with the download without touching the topology state.
    if (ORV_Glob::isaSNM()) setNewTopology(false, "SmaNeeds - setNewTopology - FALSE");
    trace(loc, kProgress, "%s - SmaNeeds - Calling downloadRoutes.", timeStamp());
    // A negative return is recorded against this adapter and the loop goes on with the next.
    // Otherwise the adapter is entered in its CEC without an error, where a refused one is entered
    // with 1; its outcome then depends on the replies handled by tableWriteReply.
    if (IO->downloadRoutes(AR.get(), loc, NumTotalEndPts, kIdealCommit, routeMagic) < 0) {
      saveError(loc, 2);
      trace(loc, kResult, "SmaNeeds -  Writing ERROR for pktlib of routes failed");
      routeError("pktlib of routes failed");
    } else {
      trace(loc, kProgress, "SmaNeeds -  Route table magic number is %d", routeMagic);
      storeCEC(loc, 0, 1);
    }
  }
  // Runs after the loop, when this hand-over's adapters have been stamped and can be skipped. Both
  // the loop and this pass move loc, which is why the release below uses the cec saved at the
  // start.
  queueHandOverDeltas();
  // Every adapter refused or failed at once: nothing is left to give the
  // window back later.
  if (anyAdapter) releaseWindowIfDone(cec);
}

// The adapters that already hold tables get delta routes toward every
// adapter whose connection changed, then the deltas go out.
void ORV_Route::queueHandOverDeltas() {
  // Works on a copy, so the walk does not depend on modifyAdapterRoutes leaving the list in
  // RtTable untouched.
  const std::vector<loc_id_t> mismatched = RtTable->mismatch_SMAs;
  // Pairs one source with each changed adapter: three sources and two changed adapters make six
  // modifyAdapterRoutes calls.
  const auto toward = [&](loc_id_t source) {
    for (loc_id_t m : mismatched) RtTable->modifyAdapterRoutes(source, m);
  };
  // When nothing changed the listing is skipped and RtTblValid stays empty, as smaNeedsRoutes
  // cleared it, so the loop over it does no work.
  if (handOverTablesValid && !mismatched.empty()) DB->listRtTblValid(handOverNets, RtTblValid);
  if (!handOverTablesValid) {
    for (const routeLocs& f : finishedLocs) {
      // Stands in for the database list when that reports no valid tables: adapters finished
      // successfully in an earlier hand-over. With a current number of 5, a success stamped 4 is a
      // source, while one stamped 5 is skipped because its full tables were generated just now.
      if (f.whichSmaNeedsRoutes >= numSmaNeedsRoutes || !f.success) continue;
      loc = f.sentLoc;
      trace(loc, kProgress | kWithLoc, "  Checking finishedLoc list for Route Deltas:\n   ");
      toward(loc);
    }
  } else {
    while (!RtTblValid.empty()) {
      const loc_id_t source = RtTblValid.front();
      RtTblValid.pop_front();
      toward(source);
    }
  }
  // Adapters of earlier hand-overs whose download is still open also need the change, whichever
  // branch ran above. Those of the current one are skipped for the same reason as in the finished
  // list.
  for (const routeLocs& p : pendingLocs) {
    if (p.whichSmaNeedsRoutes >= numSmaNeedsRoutes) continue;
    trace(loc, kProgress, "pending which  %d current %d inside if", p.whichSmaNeedsRoutes, numSmaNeedsRoutes);
    loc = p.sentLoc;
    trace(loc, kProgress | kWithLoc, " Checking pendingLocs list for Route Deltas:\n   ");
    toward(loc);
  }
  // Called once for the whole pass, even if no source was modified.
  deltaProcessing(1, 3);
}

// ---- QV_CHANGETOSNM --------------------------------------------------------

void ORV_Route::changeToSnm(MSG* m) {
  loc = m->hw.loc;
  if (m->GetRet() != 0) {
    trace(loc, kResult, "Routing: ERROR in QV_CHANGETOSNM msg");
    return;
  }
  trace(loc, kResult, "ChangeToSnm.");
  if (!ORV_Glob::isaSNM()) {
    trace(loc, kResult, "ChangeToSnm. looks like I am still a Slave orvd.");
    return;
  }
  trace(loc, kResult, "ChangeToSnm. I am now the Master orvd.");
  const int nets = establishEndPoints();
  if (nets < 1) {
    trace(loc, kResult, "ChangeToSnm. ERROR, Could not get Topology.");
    return;
  }
  if (!RtTable) {
    trace(loc, kResult, "ChangeToSnm. No GenIdeal, need to get the Topology");
    if (GenIdealTables() < 0) {
      trace(loc, kResult, "ChangeToSnm. ERROR in GenIdealTables, discontinuing");
      return;
    }
  }
  if (RtTable->needNewRoutes(nets) < 0) {
    separator(true);
    trace(loc_id_t(0), kResult, "ChangeToSnm. ERROR in needNewRoutes, discontinuing");
    trace(loc_id_t(0), kResult, ">-----------------------------------------------<\n");
    routeError("ChangeToSnm. needNewRoutes() failed");
  }
}

// ---- table replies ---------------------------------------------------------

void ORV_Route::openReadReply(MSG* m) {
  auto* r = as<OpenReadTable_MSG>(m, "OpenRead reply: ERROR dynamic_cast() failed");
  if (r == nullptr) return;
  trace(m->hw.loc, kProgress | kWithLoc, "OpenRead reply - Reply loc=");
  const int rc = m->GetRet();
  if (rc == 0) return;
  switch (static_cast<int>(r->fileid)) {
    case kRouteTable:
      trace(m->hw.loc, kResult, "OpenRead reply - ERROR from openReadRouteTable() error: %d %s", rc, commLayerErr(rc));
      break;
    case kPathTable:
      trace(m->hw.loc, kResult, "OpenRead reply - ERROR from openReadPathTable() error: %d %s", rc, commLayerErr(rc));
      break;
    case kMpFlagsTable:
      trace(m->hw.loc, kResult, "OpenRead reply - ERROR from openReadMPflagsTable() error: %d %s", rc,
            commLayerErr(rc));
      break;
    default:
      trace(m->hw.loc, kResult, "OpenRead reply - Unexpected file/table id: %d", static_cast<int>(r->fileid));
      break;
  }
}

void ORV_Route::readTblReply(MSG* m) {
  auto* r = as<ReadTableEntries_MSG>(m, "ReadTbl reply: ERROR dynamic_cast() failed");
  if (r == nullptr) return;
  const loc_id_t at = m->hw.loc;
  trace(at, kProgress | kWithLoc, "ReadTbl reply - Reply loc=");
  const int id = static_cast<int>(r->fileid);
  // Both conditions are needed: a null pointer or a count of zero takes the no-data branch, and
  // nothing is read through dataoffset.
  const bool data = r->dataoffset != nullptr && r->bytecount > 0;
  // Entries shown: the manual option's count, else up to 128 of the
  // network's, and never more than the reply holds.
  int shown = internalStore != 0 ? internalStore : std::min(128, NumTotalEndPts);
  // Bounds the reads by the reply's own size at 8 bytes an entry. With no manual count, 512
  // endpoints and 256 bytes, min(128, 512) gives 128 and the 32 entries held bring it down to 32.
  shown = std::min(shown, data ? static_cast<int>(r->bytecount / 8) : 0);
  const auto entries = [&](const char* format, int count) {
    for (int i = 0; i < count; ++i)
      trace(at, kDetail | kLogOnly, format, i, orv::getBe64(r->dataoffset + 8 * i));
  };
  if (id == kRouteTable || id == kAdapterRouteTable) {
    trace(at, kDetail, "ReadTbl reply - funcid=0x%x", static_cast<int>(r->csp.funcid));
    trace(at, kDetail, "ReadTbl reply - nodeid=0x%x", static_cast<int>(r->csp.nodeid));
    trace(at, kDetail, "ReadTbl reply - status=0x%x", static_cast<int>(r->csp.status));
    trace(at, kDetail, "ReadTbl reply - command=0x%x", static_cast<int>(r->csp.command));
    trace(at, kDetail, "ReadTbl reply - resouce=0x%x", static_cast<int>(r->csp.resouce));
    trace(at, kDetail, "ReadTbl reply - opcode=0x%x", static_cast<int>(r->csp.opcode));
    if (!data)
      trace(at, kProgress, "ReadTbl reply - There is no data for this loc.");
    else
      entries("Route - %d\t\t 0x%.16llx", shown);
  } else if (id == kPathTable || id == kAdapterPathTable) {
    // min(shown, 1) rather than a plain 1, so a reply shorter than one entry still prints nothing.
    if (!data)
      trace(at, kProgress, "ReadTbl reply - There is no data for this loc.");
    else
      entries("Path - %d\t\t 0x%.16llx", m->hw.user1 == kBadPathReadTag ? std::min(shown, 1) : shown);
  } else if (id == kMpFlagsTable) {
    trace(at, kDetail, "MP flags - offset = 0x%x", static_cast<int>(r->realoffset));
    if (!data) {
      trace(at, kProgress, "ReadTbl reply - There is no data for this loc.");
    } else {
      // These flags are 4-byte little-endian words, unlike the 8-byte big-endian routes and paths,
      // so they have their own count: 20 bytes give 5 words, 64 bytes are cut to 8.
      const int words = std::min(8, static_cast<int>(r->bytecount / 4));
      for (int i = 0; i < words; ++i)
        trace(at, kDetail | kLogOnly, "MP flags=%d", static_cast<int>(orv::getLe32(r->dataoffset + 4 * i)));
    }
  } else {
    trace(at, kResult, "ReadTbl reply - Unexpected file/table id: %d", id);
  }
}

// This handler and the two for write and close replies differ in message type and Side. Each takes
// the file id and CSP status from its own type, because tableWriteReply sees just the base MSG.
void ORV_Route::openWriteReply(MSG* m) {
  auto* r = as<OpenWriteTable_MSG>(m, "OpenWrite reply: ERROR - dynamic_cast() failed");
  if (r == nullptr) return;
  trace(m->hw.loc, kProgress | kWithLoc, "OpenWrite reply - seqnum: 0x%x - loc:", static_cast<std::uint64_t>(m->hw.seqnum));
  if (!ORV_Glob::isaSNM()) trace(m->hw.loc, kProgress, "OpenWrite reply: We are slave orvd");
  tableWriteReply(m, Side::Open, static_cast<int>(r->fileid), r->csp.status);
}

void ORV_Route::writeTblReply(MSG* m) {
  auto* r = as<WriteTableEntries_MSG>(m, "WriteTbl: ERROR dynamic_cast() failed");
  if (r == nullptr) return;
  trace(m->hw.loc, kProgress | kWithLoc, "WriteTbl: seqnum: 0x%x - loc:", static_cast<std::uint64_t>(m->hw.seqnum));
  if (!ORV_Glob::isaSNM()) trace(m->hw.loc, kProgress, "WriteTbl reply: We are slave orvd");
  tableWriteReply(m, Side::Write, static_cast<int>(r->fileid), r->csp.status);
}

void ORV_Route::closeTblReply(MSG* m) {
  auto* r = as<CloseTableEntries_MSG>(m, "CloseTbl reply: ERROR dynamic_cast() failed");
  if (r == nullptr) return;
  trace(m->hw.loc, kProgress | kWithLoc, "CloseTbl: seqnum: 0x%x - loc:", static_cast<std::uint64_t>(m->hw.seqnum));
  if (!ORV_Glob::isaSNM()) trace(m->hw.loc, kProgress, "CloseTbl reply: We are slave orvd");
  tableWriteReply(m, Side::Close, static_cast<int>(r->fileid), r->csp.status);
}

namespace {

// The texts of one side of the write-side replies.
struct SideTexts {
  const char* deltaDone;
  const char* flashDone;  // null: the side counts a 0x13 reply
  const char* clearMP;
  const char* rerouteDone;
  const char* routeError;
  const char* pathError;
  const char* mpError;
  const char* unexpected;
  const char* tableError;
};

constexpr SideTexts kOpenTexts{
    "OpenWrite reply - Delta IO. Done",
    "OpenWrite reply - Update SMA from flash. Done",
    "OpenWrite reply - clearMPflags",
    "OpenWrite reply - Reroute delta. Done",
    "OpenWrite reply - ERROR from openWriteRouteTable() error: %d %s",
    "OpenWrite reply - ERROR from openWritePathTable() error: %d %s",
    "OpenWrite reply - ERROR from openWriteMPflagsTable() error: %d %s",
    "OpenWrite reply - ERROR - Unexpected file/table id: %d",
    "OpenWrite reply - ERROR from openWriteTable() error: %d %s",
};
constexpr SideTexts kWriteTexts{
    "WriteTbl: reply - Delta IO. Done.",
    nullptr,
    "WriteTbl: reply - clearMPflags.",
    "WriteTbl: reply - Reroute delta. Done.",
    "WriteTbl: reply - ERROR from writeRouteTable() error: %d %s",
    "WriteTbl: reply - ERROR from writePathTable() error: %d %s",
    "WriteTbl: reply - ERROR from writeMPflagsTable() error: %d %s",
    "WriteTbl: reply - ERROR - Unexpected file/table id: %d",
    "WriteTbl: reply - ERROR from writeTable() error: %d %s",
};
constexpr SideTexts kCloseTexts{
    "CloseTbl: reply - Delta IO. Done.",
    "CloseTbl: reply - update SMA from flash. Done.",
    "CloseTbl: reply - clearMPflags.",
    "CloseTbl: reply - Reroute delta. Done.",
    "CloseTbl: reply - ERROR from closeRouteTable() error: %d %s",
    "CloseTbl: reply - ERROR from closePathTable() error: %d %s",
    "CloseTbl: reply - ERROR from closeMPflagsTable() error: %d %s",
    "CloseTbl: reply - ERROR - Unexpected file/table id: %d",
    "CloseTbl: reply - ERROR from closeTable() error: %d %s",
};

}  // namespace

// The open, write and close replies: delta, flash, read-back and MP-clear
// operations by their tag; every other reply counts into the download of
// its adapter.
void ORV_Route::tableWriteReply(MSG* m, Side kind, int fileId, std::uint8_t cspStatus) {
  const SideTexts& t = kind == Side::Open ? kOpenTexts : kind == Side::Write ? kWriteTexts : kCloseTexts;
  const std::uint8_t tag = m->hw.user1;
  const int rc = m->GetRet();
  const loc_id_t at = m->hw.loc;

  // The operations apart from the downloads: their line; the delta
  // operations' replies count into their batch (error 2: failed), and a
  // closed delta table into its CEC.
  const bool flashApart = tag == kFlashTag && t.flashDone != nullptr;
  const bool readDone = tag == kDeltaReadTag && kind == Side::Close;
  // Returns true when the tag marks an operation kept apart from the downloads. It also counts the
  // reply through trackDeltas, so it must run once per reply: each of the two paths below calls it
  // a single time.
  const auto apart = [&](int error) -> bool {
    if (tag == kDeltaTag) {
      trace(at, kProgress, t.deltaDone);
      // A delta is marked ready on an error-free close alone, as open and write replies come while
      // the table is still being transferred.
      if (kind == Side::Close && error == 0) setDeltaReady(at, kDeltaTag);
      trackDeltas(at, error);
    } else if (flashApart) {
      trace(at, kProgress, t.flashDone);
      // Flash replies are counted like deltas but set no ready mark. MP-clear and read-back
      // replies below are traced and not counted at all.
      trackDeltas(at, error);
    } else if (tag == kClearMPTag) {
      trace(at, kProgress, t.clearMP);
    } else if (tag == kRerouteTag) {
      trace(at, kProgress, t.rerouteDone);
      if (kind == Side::Close && error == 0) setDeltaReady(at, kRerouteTag);
      trackDeltas(at, error);
    } else if (readDone) {
      trace(at, kProgress, "CloseTbl: reply - Reading. Done.");
    } else {
      return false;
    }
    return true;
  };

  if (rc == 0) {
    if (apart(0)) return;
    // Handed to incSuccessCnt and copied back to loc for a result of 0 alone; with other results
    // this function leaves loc as it was.
    loc_id_t where = loc;
    const int counted = incSuccessCnt(m, fileId, where);
    // Only 0 leads on to pathMPflagsBcast, and on the close side to the tally as well. A -2 on the
    // open side of a slave gets a trace line, and other results end the handling here.
    if (counted == 0) {
      loc = where;
      if (kind == Side::Close) trace(loc, kProgress | kWithLoc, "CloseTbl: reply - Reply loc=");
      pathMPflagsBcast(loc, fileId, tag);
      if (kind == Side::Close) {
        trace(loc, kProgress | kWithLoc, "CloseTbl: reply - closing for loc=");
        showTally(locsPer);
      }
    } else if (counted == -2 && kind == Side::Open && !ORV_Glob::isaSNM()) {
      trace(at, kProgress, "OpenWrite reply: We are slave orvd");
    }
    return;
  }

  switch (fileId) {
    case kRouteTable: trace(at, kResult, t.routeError, rc, commLayerErr(rc)); CSPLayerErr(cspStatus); break;
    case kPathTable: trace(at, kResult, t.pathError, rc, commLayerErr(rc)); CSPLayerErr(cspStatus); break;
    case kMpFlagsTable: trace(at, kResult, t.mpError, rc, commLayerErr(rc)); CSPLayerErr(cspStatus); break;
    default:
      trace(at, kResult, t.unexpected, fileId);
      trace(at, kResult, t.tableError, rc, commLayerErr(rc));
      break;
  }
  // Stands before the apart call, so a failed open of a delta, flash or reroute operation makes an
  // error log entry too, not just that of a full download.
  if (kind == Side::Open) {
    trace(at, kResult, "OpenWrite reply - Writing Errlog entry for Download route open failed");
    routeError("Download route open failed");
  }
  // Error 2 counts the failure into the batch and sets no ready mark. What gets past this line is
  // a download failure of the adapter itself.
  if (apart(2)) return;
  loc = at;
  // The error is saved before isLocDlComplete looks at the adapter, so the completion check comes
  // after the failure is on record.
  if (saveError(loc, 2) == 1) showTally(locsPer);
  isLocDlComplete(loc, fileId);
}

// ---- download-window replies -----------------------------------------------

void ORV_Route::beginDownloadReply(MSG* m) {
  auto* r = as<CspBeginDownload_MSG>(m, "BeginDownLoad reply: ERROR dynamic_cast() failed");
  if (r == nullptr) return;
  const loc_id_t at = m->hw.loc;
  const int rc = m->GetRet();
  if (rc == 0) {
    trace(at, kProgress, "BeginDownLoad reply f%d-%d: Received CSP_BEGINDOWNLOAD success", frameOf(at), cageOf(at));
  } else {
    trace(at, kResult, "BeginDownLoad reply f%d-%d: ERROR  on CSP_BEGINDOWNLOAD: comm error: %d  %s", frameOf(at),
          cageOf(at), rc, commLayerErr(rc));
    CSPLayerErr(r->csp.status);
  }
  // Passed on for failures as well as successes, so the CEC table hears of the reply either way.
  // It receives the CSP status from the message, not the communication return code in rc.
  tables.cecs.windowResponse(at, CSP_BEGINDOWNLOAD, r->csp.status);
}

// Mirrors the begin reply, with CSP_ENDDOWNLOAD as the command reported to the CEC table.
void ORV_Route::endDownloadReply(MSG* m) {
  auto* r = as<CspEndDownload_MSG>(m, "EndDownLoad reply: ERROR dynamic_cast() failed");
  if (r == nullptr) return;
  const loc_id_t at = m->hw.loc;
  const int rc = m->GetRet();
  if (rc == 0) {
    trace(at, kProgress, "EndDownLoad reply f%d-%d: Received CSP_ENDDOWNLOAD success", frameOf(at), cageOf(at));
  } else {
    trace(at, kResult, "EndDownLoad reply f%d-%d: ERROR on CSP_ENDDOWNLOAD: comm error: %d  %s", frameOf(at),
          cageOf(at), rc, commLayerErr(rc));
    CSPLayerErr(r->csp.status);
  }
  tables.cecs.windowResponse(at, CSP_ENDDOWNLOAD, r->csp.status);
  // The tally is shown after the response has been passed on, and for a failed end too.
  showTally(locsPer);
}
