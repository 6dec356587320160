// ORV_Route, the manual options: an operator's QV_INTERNAL drives one
// routing step by hand for one location (list the download bookkeeping,
// download or read back an adapter's tables, load test tables from files,
// refresh from flash, the switch MLT registers, a CEC's system information,
// injected adapter events, the CEC window, the trace level, delta
// processing). Nothing is answered: the outcome is read in the route log.
// The table options 2-21 run inside a download window of the location's
// CEC opened before and closed after them.
#include <chrono>
#include <string>
#include <vector>

#include "AdapterRoutes.h"
#include "SharedTables.h"
#include "DBaccess.h"
#include "MltGeneration.h"
#include "ORV_Glob.h"
#include "ORV_Route.h"
#include "RouteTrace.h"
#include "Orv_MSG.h"
#include "PathTable.h"
#include "PktLib.h"
#include "RouteGeneration.h"
#include "RouteLogging.h"
#include "TimeScale.h"
#include "routeIO.h"
#include "routeUnitTest.h"

using routetrace::as;
using routetrace::cageOf;
using routetrace::frameOf;
using routetrace::kLogOnly;
using routetrace::kProgress;
using routetrace::kResult;
using routetrace::kWithLoc;
using routetrace::trace;

namespace {

constexpr int kLog = kResult | kLogOnly;      // 0x81
constexpr int kLogLoc = kResult | kWithLoc;   // 0x41
// These bounds decide which options get a window, while the dispatch in internalOption repeats the
// split as literals (1 and 22). Change both together: raising kLastWindowed to 22 alone would open
// a window around the switch MLT upload, yet still run it in internalControlOption.
constexpr int kFirstWindowed = 2, kLastWindowed = 21, kLastOption = 31;
constexpr std::uint16_t kWindowSeconds = 1800;

bool isSwitch(loc_id_t l) { return l.type() == NSB || l.type() == ISB; }

}  // namespace

// Any nonzero input wins, even a negative one; internalAmountOk refuses those later. Input 0 means
// "everything": with 128 endpoints known it gives 128, and before the topology is known it falls
// back to 32.
int ORV_Route::upAmt(int inputVal, int numTotalEndPts) {
  if (inputVal != 0) return inputVal;
  return numTotalEndPts != 0 ? numTotalEndPts : 32;
}

// Unpacks the option and its operand, looks up the endpoint ids once for all options, then passes
// them on in one InternalArgs. The window is taken and given back here, so the option bodies can
// return early on an error without leaving a use behind. A return added between the two windowed
// blocks would leave the count raised.
void ORV_Route::internalOption(MSG* m) {
  auto* o = as<Orv_MSG>(m, "Internal: ERROR - dynamic_cast() failed");
  if (o == nullptr) return;
  const loc_id_t at = m->hw.loc;
  if (m->GetRet() != 0) {
    trace(at, kLog, "Internal: ERROR in QV_INTERNAL msg");
    return;
  }
  const int dlType = m->hw.user1;
  // The operand travels in the vport field and is read as signed, so a field of 0xFFFFFFFF arrives
  // as -1 and is turned away by the range checks of the options that have them.
  const int inputVal = static_cast<std::int32_t>(m->hw.vport);
  trace(at, kProgress | kLogOnly, "Internal.");
  // Starts out as the raw input. The options that load a file replace it with the amount they
  // loaded, and option 0 sets it back to 0.
  internalStore = inputVal;
  trace(at, kProgress, "Internal: case=%d  inputVal=%d", dlType, inputVal);

  InternalArgs a{at, dlType, inputVal, upAmt(inputVal, NumTotalEndPts), kRouteNone, kRouteNone};
  // A failed lookup is logged but does not stop the request, since options such as the statistics
  // or the switch MLT registers need no endpoint id. Option 2, which indexes by epId, checks its
  // range itself.
  if (DB == nullptr || !endpointKnown(DB->getEP(at, a.scn, a.epId)))
    trace(at, kLog, "Internal: ERROR getEP() failure");
  else
    trace(at, kProgress | kLogOnly, "Internal: epId=%d  scn=%d", int{a.epId}, int{a.scn});

  const bool windowed = dlType >= kFirstWindowed && dlType <= kLastWindowed;
  // Refused before the window count is touched. A negative option passes this test, is not
  // windowed, and ends in the default case of internalControlOption, where nothing happens.
  if (dlType > kLastOption) {
    trace(at, kLog, "Internal - Unsupported manual download option.");
    return;
  }
  if (windowed) {
    // The use is counted on master and backup alike, so that the endWindow below balances it in
    // both roles.
    tables.cecs.beginWindow(at);
    // A backup keeps the count but sends no window request.
    if (ORV_Glob::isaSNM()) {
      pkt.CspBeginDownload(at, kWindowSeconds, 0, 0);
      pkt.QueueRequests(0);
    }
  }
  if (dlType <= 1 || dlType >= 22)
    internalControlOption(a);
  else
    internalTableOption(a);
  if (windowed) {
    // The end request goes out only when the last use is given back. If another holder had one
    // use, this option raised the count to 2 and endWindow returns 1: the window stays open for
    // that holder.
    if (tables.cecs.endWindow(at) == 0) {
      trace(at, kResult, "%s - Internal - Calling CspEndDownload for f%d-%d", timeStamp(), frameOf(at), cageOf(at));
      if (ORV_Glob::isaSNM()) {
        pkt.CspEndDownload(at);
        pkt.QueueRequests(0);
      }
    } else {
      trace(at, kResult, "%s - Internal - f%d-%d still in use.", timeStamp(), frameOf(at), cageOf(at));
    }
  }
}

// Both the route generator and the path table must exist, because the options that call this
// dereference one or the other without a further test.
bool ORV_Route::internalTablesReady(loc_id_t at) {
  if (RtTable && PT) return true;
  trace(at, kLog, "Internal - ERROR. No ideal route tables yet: option not run.");
  return false;
}

// Catches what upAmt lets through: an input of -1 stays -1 and is refused here, and so is a
// default taken from more than 1024 endpoints.
bool ORV_Route::internalAmountOk(const InternalArgs& a) {
  if (a.upAmt >= 1 && a.upAmt <= routeIO::kMaxEntries) return true;
  trace(a.at, kLog, "Internal - ERROR. Bad amount: %d (1-1024)", a.upAmt);
  return false;
}

// Shared by options 3 and 4, which differ only in the origin and commit values they pass. The
// operand is the first table entry to write; the file decides how many follow. On a refusal
// internalStore keeps the input, on success it holds the number of entries sent.
void ORV_Route::internalRoutesFromFile(const InternalArgs& a, std::uint8_t origin, std::uint8_t commitFlag) {
  if (a.inputVal < 0 || a.inputVal >= routeIO::kMaxEntries) {
    trace(a.at, kLog, "Internal - ERROR. Bad start index: %d (0-1023)", a.inputVal);
    return;
  }
  std::vector<std::uint64_t> deltas;
  int downAmt = 0;
  if (IO->getRoutesFromFile(deltas, downAmt) < 0) return;
  // downAmt counts words, not entries. A file of 10 words gives 2 entries, and the 2 words left
  // over are cut off below.
  const int amt = downAmt / 4;
  // Start and length are checked together: start 1000 with 24 entries ends on entry 1023 and
  // passes, with 25 it is refused.
  if (a.inputVal + amt > routeIO::kMaxEntries) {
    trace(a.at, kLog, "Internal - ERROR. Start index %d with %d entries runs past entry 1023", a.inputVal, amt);
    return;
  }
  // Four words per entry: words past the last whole entry are left out.
  if (deltas.size() != static_cast<std::size_t>(amt) * 4) {
    trace(a.at, kLog, "Internal - %d words past the last whole entry left out", downAmt - amt * 4);
    // Keeps the vector's length equal to four times the amt passed beside it to
    // downloadDeltaRoutes.
    deltas.resize(static_cast<std::size_t>(amt) * 4);
  }
  IO->downloadDeltaRoutes(a.at, deltas, std::vector<int>{a.inputVal}, amt, origin, commitFlag);
  internalStore = amt;
}

// Builds one path word per destination, in order of endpoint id from 0 to NumTotalEndPts - 1, so
// the position in the list is the destination. The kind goes unchanged to getPathDelta.
void ORV_Route::internalManualPaths(const InternalArgs& a, int kind) {
  if (!internalTablesReady(a.at)) return;
  std::vector<std::uint64_t> list;
  list.reserve(static_cast<std::size_t>(NumTotalEndPts));
  // Each word's source is the adapter's endpoint id.
  for (int d = 0; d < NumTotalEndPts; ++d) list.push_back(PT->getPathDelta(a.epId, d, kind));
  IO->downloadDeltaPaths(a.at, list, 0);
}

// Looks the option up in two small tables first and leaves the rest to the switch. Together they
// cover 2 to 21: the tables hold 6-11, 14-17 and 21, the switch 2-5, 12, 13 and 18-20. A new
// windowed option needs an entry in just one of them, since a table match returns before the
// switch.
void ORV_Route::internalTableOption(const InternalArgs& a) {
  const loc_id_t at = a.at;
  // The manual delta path downloads: option, line (naming the flag byte),
  // path kind (0: outside 1-8, the default flag byte).
  struct ManualPaths {
    int option;
    // Passed to trace where other calls put their format, so keep percent signs out of these
    // texts.
    const char* line;
    int kind;
  };
  static constexpr ManualPaths kManualPaths[] = {
      {6, "Internal - Delta paths manual adapter dl. 0x24 opt.", 1},
      {7, "Internal - Delta paths manual adapter dl. 0x00 opt.", 2},
      {8, "Internal - Delta paths manual adapter dl. 0x27 opt.", 7},
      {9, "Internal - Delta paths manual adapter dl. 0x22 opt.", 5},
      {10, "Internal - Delta paths manual adapter dl. 0x21 opt.", 6},
      {11, "Internal - Delta paths manual adapter dl. 0x2F opt.", 0},
      {21, "Internal - Delta paths manual adapter dl. 0x26 opt.", 8},
  };
  // The manual multipath flag downloads: option, line, flag value, table
  // (0 routes, 1 paths).
  struct MpFlags {
    int option;
    const char* line;
    int value;
    int table;
  };
  static constexpr MpFlags kMpFlags[] = {
      {14, "Internal - Manual route MPflag adapter download - 1", 1, 0},
      {15, "Internal - Manual route MPflag adapter download - 0", 0, 0},
      {16, "Internal - Manual path MPflag adapter download - 1", 1, 1},
      {17, "Internal - Manual path MPflag adapter download - 0", 0, 1},
  };
  for (const ManualPaths& p : kManualPaths)
    if (p.option == a.dlType) {
      trace(at, kLog, p.line);
      return internalManualPaths(a, p.kind);
    }
  for (const MpFlags& f : kMpFlags)
    if (f.option == a.dlType) {
      trace(at, kLog, f.line);
      IO->downloadMPflags(at, f.value, f.table, 0);
      return;
    }
  switch (a.dlType) {
    case 2: {
      trace(at, kLog, "Internal - Manual Flash Route download.");
      if (!internalTablesReady(at)) return;
      // A copy that can be modified is handed over, because at is const.
      loc_id_t l = at;
      // The order of the tests matters: both generators run before the result is looked up, and
      // the range test on epId comes before the indexing, so an id past the end of the vector is
      // reported instead of read.
      if (RtTable->generateAdapterRoutes(l) < 0 || RtTable->generatePathTable(a.epId) < 0 ||
          a.epId >= RtTable->adapt_rtbl_ptr.size() || !RtTable->adapt_rtbl_ptr[a.epId]) {
        trace(at, kLog, "Internal - ERROR. No route table for this adapter");
        return;
      }
      // The table just generated for this adapter goes down.
      IO->downloadRoutes(RtTable->adapt_rtbl_ptr[a.epId].get(), at, NumTotalEndPts, 1, routeMagic);
      return;
    }
    case 3:
      trace(at, kLog, "Internal - route download from file to adapter. Start index: %d", a.inputVal);
      // Origin and commit value are both 2 for the adapter's own tables; option 4 passes 1 and 1
      // to aim the same data at flash.
      internalRoutesFromFile(a, 2, 2);
      return;
    case 4:
      trace(at, kLog, "Internal - route download from file to flash. Start index: %d", a.inputVal);
      internalRoutesFromFile(a, 1, 1);
      return;
    case 5: {
      trace(at, kLog, "Internal - Delta paths adapter dl from file.");
      std::vector<std::uint64_t> deltas;
      int downAmt = 0;
      if (IO->getPathsFromFile(deltas, downAmt) < 0) return;
      IO->downloadDeltaPaths(at, deltas, 0);
      // Counted in words here, while internalRoutesFromFile stores whole entries.
      internalStore = downAmt;
      return;
    }
    case 12:
      trace(at, kLog, "Internal - Delta routes manual adapter upload.");
      if (!internalAmountOk(a)) return;
      // Reads the four route subtables one after the other, with a scaled pause of two seconds
      // between requests but none before the first: three pauses in all. The window use is held
      // throughout, as internalOption gives it back only after the return.
      for (int s = 0; s < 4; ++s) {
        if (s != 0) tuvo::scaledSleep(std::chrono::seconds(2));
        IO->uploadDeltas(at, 0, 0, s, a.upAmt, routeIO::kDeltaReadTag);
      }
      return;
    case 13:
      trace(at, kLog, "Internal - Delta paths manual adapter upload.");
      if (!internalAmountOk(a)) return;
      // The third argument selects the table: 1 for paths, where the route upload above passes 0.
      IO->uploadDeltas(at, 0, 1, 0, a.upAmt, routeIO::kDeltaReadTag);
      return;
    case 18:
      trace(at, kLog, "Internal - Manual CSP Upload");
      if (!internalAmountOk(a)) return;
      for (int t = 0; t < 4; ++t) {
        trace(at, kLog, "Internal - uploading Route. table=%d", t);
        IO->uploadRoutes(at, a.upAmt, t);
      }
      return;
    case 19:
      trace(at, kLog, "Internal - uploading Route MP_flags");
      IO->uploadMPflags(at, 0);
      trace(at, kLog, "Internal - uploading Path MP_flags");
      IO->uploadMPflags(at, 1);
      return;
    case 20:
      // The operator's value and the table argument run opposite ways: a nonzero input refreshes
      // routes, which is table 0, and input 0 refreshes paths, which is table 1.
      if (a.inputVal != 0) {
        trace(at, kLog, "Internal - updating Routes from Flash");
        IO->updateHWfromFlash(at, 0, 0, NumTotalEndPts);
      } else {
        trace(at, kLog, "Internal - updating Paths from Flash");
        IO->updateHWfromFlash(at, 1, 0, NumTotalEndPts);
      }
      return;
    default:
      return;
  }
}

// Handles options 0, 1 and 22 to 31, for which internalOption opens no window. Values it does not
// know, negative ones included, end in the default case without a line of their own.
void ORV_Route::internalControlOption(const InternalArgs& a) {
  const loc_id_t at = a.at;
  switch (a.dlType) {
    case 0:
      internalStatistics();
      iStubMenu();
      // internalOption has already overwritten internalStore with this request's input, so the
      // reset and its line are reached only when option 0 was sent with a nonzero input.
      if (internalStore != 0) {
        internalStore = 0;
        trace(at, kLog, "Internal - internalStore=%d", internalStore);
      }
      return;
    case 1: {
      if (!isSwitch(at)) return;
      trace(at, kLog, "Internal - MLT manual switch download.");
      std::uint16_t swNum = 0;
      loc_id_t l = at;
      if (DB) DB->getSwNum(l, swNum);
      trace(at, kLog, "Internal -  SwNum=%d", int{swNum});
      trace(at, kLogLoc, "  For loc: ");
      std::vector<std::uint32_t> mlt;
      // Tested before getMltEntry fills the register list, so nothing is sent to the switch while
      // no MLT values exist.
      if (MLT == nullptr) {
        trace(at, kLog, "Internal - ERROR. No MLT values yet: option not run.");
        return;
      }
      MLT->getMltEntry(swNum, mlt);
      IO->downloadMLT(at, mlt);
      return;
    }
    case 22:
      trace(at, kLog, "Internal - Manual Switch MLT Upload");
      if (!isSwitch(at)) {
        trace(at, kLog, "Internal - ERROR. Not a Switch");
        return;
      }
      IO->uploadMLT(at);
      return;
    case 23:
      trace(at, kLog, "Internal - Sending GetCspSysInfo to frame: f%d-%d", frameOf(at), cageOf(at));
      // Set before the request goes out, because sysInfoReply reads it when the answer comes in.
      // That handler does not clear it, so it can also act on a later reply; sending option 23
      // with input 0 turns it off.
      activeReroute = a.inputVal > 0;
      pkt.GetCspSysInfo(at, 0xE0000000);
      pkt.QueueRequests(0);
      return;
    case 24:
      trace(at, kLog, "Internal - Sending SmaPATHERR to Routing");
      if (!RtTable) {
        trace(at, kLog, "Internal - ERROR. No ideal route tables yet: option not run.");
        return;
      }
      // The index names one of the adapter's own path entries.
      if (a.inputVal < 0 || a.inputVal >= routeIO::kMaxEntries) {
        trace(at, kLog, "Internal - ERROR. Bad path index: %d (0-1023)", a.inputVal);
        return;
      }
      unitTest->sendSmaPathErr(at, a.inputVal, RtTable->DeltaRoutes);
      return;
    case 25:
      trace(at, kLog, "Internal - Sending SmaRECABLE to Routing");
      // The input is narrowed to 16 bits here, so 65537 would be sent as 1.
      unitTest->sendSmaRecable(at, a.epId, a.scn, static_cast<std::uint16_t>(a.inputVal));
      return;
    case 26:
      trace(at, kLog, "Internal - Sending SmaRouteParity to Routing");
      unitTest->sendSmaRouteParity(at, a.epId, a.inputVal);
      return;
    case 27:
      trace(at, kLog, "Internal - Sending SmaLinkUp to Routing");
      unitTest->sendSmaLinkUp(at, a.epId, a.inputVal);
      return;
    case 28:
      trace(at, kLog, "Internal - Getting download window use_count");
      trace(at, kLog, "Internal - use_count: %d", tables.cecs.getWindowUseCount(at));
      return;
    case 29:
      trace(at, kLog, "Internal - Calling endWindow()");
      // The endWindow call inside the trace arguments is the action itself, so the line can't be
      // dropped as mere logging. Only the count goes down: no end-download request is sent, even
      // at 0.
      trace(at, kLog, "Internal - use_count: %d", tables.cecs.endWindow(at));
      return;
    case 30:
      trace(at, kLog, "Internal - Calling setTraceLevel()");
      // setTraceLevel answers 0 when it accepts the level. Without a log object the request is
      // reported as a bad level too.
      if (logIt != nullptr && logIt->setTraceLevel(a.inputVal) == 0)
        trace(at, kLog, "Internal - Trace Level set to: %d", a.inputVal);
      else
        trace(at, kLog, "Internal - ERROR. Bad Trace Level: %d", a.inputVal);
      return;
    case 31:
      trace(at, kLog, "Internal - deltaProcessing.");
      internalDeltaOption(a);
      return;
    default:
      return;
  }
}

// Input 1 prepares delta routes toward this location, input 2 sends what is queued, and any other
// value lists the queue. Creating and sending are separate requests, so an operator can look at
// the list in between.
void ORV_Route::internalDeltaOption(const InternalArgs& a) {
  loc_id_t at = a.at;
  if (a.inputVal == 1) {
    trace(at, kLog, "Internal - create.");
    if (!RtTable) return;
    if (RtTable->needNewRoutes(1) < 0) trace(at, kResult, "Internal. ERROR in needNewRoutes");
    std::list<loc_id_t> list;
    if (DB->getRtTblValid(1, list) != 0) trace(at, kProgress, "Internal - No adapter has route tables yet.");
    while (!list.empty()) {
      loc_id_t src = list.front();
      list.pop_front();
      // An adapter needs no delta route toward itself, so the location being handled is left out.
      if (!(src == at)) RtTable->modifyAdapterRoutes(src, at);
    }
    return;
  }
  if (a.inputVal == 2) {
    deltaProcessing(1, 3);
    return;
  }
  if (!RtTable) {
    trace(at, kLog, "Internal - ERROR. No ideal route tables yet: option not run.");
    return;
  }
  if (RtTable->DeltaRoutes.empty()) {
    routetrace::traceLevel(at, kResult, 64, "Internal. DeltaRoutes list is empty.");
    return;
  }
  int n = 0;
  for (const deltaRoutes& d : RtTable->DeltaRoutes)
    trace(d.deltaLoc, kLogLoc, "%d - SMA: ", ++n, static_cast<std::uint64_t>(d.index));
}

// Prints the bookkeeping lists without changing them. finishedLocs is walked three times, once per
// heading, and n is raised before the filter each time, so an adapter keeps its number in all
// three lists: with entries good, failed, good, the first list shows 1 and 3 and the second shows
// 2.
void ORV_Route::internalStatistics() {
  const loc_id_t none(0);
  trace(none, kLog, "\nInternal - List of successfully downloaded SMA's");
  trace(none, kLog, "\t\t\tLoc\t\t\t\tEpId");
  int n = 0;
  for (const routeLocs& r : finishedLocs) {
    ++n;
    if (r.success) trace(r.sentLoc, kLogLoc, "%d - SMA: ", n, static_cast<std::uint64_t>(r.epId));
  }
  trace(none, kLog, "\nInternal - List of Failed downloaded SMA's");
  n = 0;
  for (const routeLocs& r : finishedLocs) {
    ++n;
    if (r.success) continue;
    trace(r.sentLoc, kLogLoc, "%d - SMA: ", n, static_cast<std::uint64_t>(r.epId));
    // An entry with both kinds of error is shown as a DB error; CSP is named whenever DBerrors is
    // 0.
    trace(none, kLog, r.dlErrors.DBerrors != 0 ? "         DB Error" : "         CSP Error");
  }
  trace(none, kLog, "\nInternal - List of Recabled SMA's");
  trace(none, kLog, "\t\t\tLoc\t\t\t\tEpId\tscn");
  n = 0;
  for (const routeLocs& r : finishedLocs) {
    ++n;
    // The value -2 is the mark smaRecable puts on its entries. smaLinkUp writes -1, so adapters
    // whose link came up are not listed here.
    if (r.whichSmaNeedsRoutes == -2) trace(r.sentLoc, kLogLoc, "%d - SMA: ", n, static_cast<int>(r.epId),
                                           static_cast<std::uint64_t>(r.scn));
  }
  trace(none, kLog, "\nInternal - List of Pending SMA's");
  if (pendingLocs.empty()) {
    trace(none, kLog, "Internal - No pending locs.");
  } else {
    n = 0;
    for (const routeLocs& r : pendingLocs) {
      ++n;
      if (r.success) continue;
      trace(r.sentLoc, kLogLoc, "%d - SMA: ", n);
      trace(none, kLog, "  DBerrors: %d  CSPerrors: %d  EP: %d", r.dlErrors.DBerrors, r.dlErrors.CSPerrors,
            static_cast<int>(r.epId), 0);
    }
  }
  trace(none, kLog, "\nInternal - List of Delta'd SMA's");
  if (deltaLocList.empty()) {
    trace(none, kLog, "Internal - No Delta'd locs.");
  } else {
    n = 0;
    for (const deltaLocs& d : deltaLocList) {
      ++n;
      trace(d.sentLoc, kLogLoc, d.success ? "%d - Good SMA: " : "%d - Failed SMA: ", n);
      trace(none, kLog, "  CSPerrors: %d  magic: %d  cnt: %d", d.dlErrors.CSPerrors, d.magic, d.cnt, 0);
    }
  }
  trace(none, kLog, "\nInternal - List of CEC's downloaded to");
  for (const CECs& c : downloadedCECs)
    trace(none, kLog, "  CEC ID: f%d-%d   number of SMA's: %d   finished SMA's: %d   Delta Ready: %d", c.CECframe,
          c.CECcage, c.numSMAs, c.finishSMAs, c.deltaDlReady);
}

// The numbers are plain text and are not tied to the dispatch, so a new or moved option has to be
// changed here by hand as well.
void ORV_Route::iStubMenu() {
  static constexpr const char* kMenu[] = {
      "\n          quorrin options",
      "1. download Switch MLT         \t  2. download Route CSP",
      "3. dl routes from file to adapter\t  4. dl routes from file to flash",
      "5. dl paths from file to adapter\t  6. download delta paths(24)",
      "7. download delta paths(00)\t  8. download delta paths(27)",
      "9. download delta paths(22)\t  10. download delta paths(21)",
      "11. download delta paths(2F)\t  12. upload delta route",
      "13. upload delta paths      \t  14. download Route MPflag-1",
      "15. download Route MPflag-0\t  16. download Path MPflag-1",
      "17. download Path MPflag-0\t  18. upload CSP Routes",
      "19. upload ROUTE + PATH MPflags   \t  20. updateHWfromFlash: 1-route, 0-path",
      "21. download delta paths(26)",
      "22. upload Switch MLT",
      "23. GetCspSysInfo >0 Reroute \t  24. SMAPATHERR stub",
      "25. SMARECABLE stub      \t  26. SMAROUTEPARITYERROR stub",
      "27. SMALINKUP stub",
      "28. getWindowCount       \t  29. endWindow",
      "30. setTraceLevel. 0-4",
      "31. deltaProcessing. 1-create, 2-download, 0-list",
      "0. Statistics\n",
  };
  for (const char* line : kMenu) trace(loc_id_t(0), kLog, routetrace::Line(line));
}
