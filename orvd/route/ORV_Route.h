// The route task's controller: the loop over ROUTE_MSGQ and every routing
// decision taken on it. It builds the ideal tables for the recognised
// topology, downloads each adapter's route table (CSP table 5), path table
// (6) and route and path valid words (3) inside its CEC's download window,
// counts the replies, records the adapter's tables as valid in the device
// database and gives its use of the CEC's window back once every adapter of
// the CEC has finished; it writes the MLT registers of the switch boards and
// acknowledges the adapters' initialised asyncs.
//
// Split over several files by role: ORV_Route.cpp the loop, the dispatch
// table, the handlers that only trace and the async filter;
// ORV_RouteDownload.cpp the handlers of the bring-up path and of the table
// replies; ORV_RouteBookkeeping.cpp the pending and finished adapters and
// the CECs' windows; ORV_RouteTables.cpp the ideal table set-up;
// ORV_RouteTally.cpp the tally, the error texts and the stamps.
//
// Owner: the route task (Route_Task::svc) makes one and keeps it for the
// process's life; tests make their own. Thread: the route thread alone uses
// it, its lists and the route logger it creates; nothing here is locked.
// Shared with other threads: the queues (their own locks), the CEC state
// table (its own mutex, taken inside each call), the device database (its
// own lock) and ORV_Glob::handleNewTopology (atomic; written here on the
// master only). Requests go out on the route task's packet library, which
// the task hands to the controller, so every reply comes back to ROUTE_MSGQ; nothing here waits for one.
//
// Message ownership: the loop owns each message it takes and deletes it
// after its handler; handlers neither keep nor delete what they are given.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "DispatchTable.h"
#include "LocId.h"
#include "LocList.h"
#include "RouteTypes.h"

class AdapterRoutes;
class AsyncTracker;
class DBaccess;
class MltGeneration;
class MSG;
class PathTable;
class PktLib;
class RouteGeneration;
class RouteLogging;
class SmaNeedRoutes_MSG;
class routeIO;
class routeUnitTest;

// Error counts of one adapter's download.
struct dlError {
  int DBerrors = 0;   // device-database failures
  int CSPerrors = 0;  // failed CSP operations, all tables together
};

// One adapter of an ideal, recabling or link-up download.
struct routeLocs {
  loc_id_t sentLoc;
  int routeSuccessCnt = 0;
  int pathSuccessCnt = 0;
  int MPflagsSuccessCnt = 0;
  // numSmaNeedsRoutes when taken in; -2 a recabling, -1 a link-up.
  int whichSmaNeedsRoutes = 0;
  std::uint16_t epId = kRouteNone;
  std::uint16_t scn = kRouteNone;
  bool success = false;  // all three tables went in
  dlError dlErrors;
};

// One adapter of a delta download.
struct deltaLocs {
  loc_id_t sentLoc;
  int routeOrPath = 0;
  int cnt = 0;    // operations counted
  int magic = 0;  // operations sent
  std::vector<int> indices;
  bool success = false;
  bool finished = false;
  dlError dlErrors;
};

// The trace lines of a handler that holds a CEC's window for an adapter's
// download (ORV_Route::holdCecWindow).
struct CecWindowTexts {
  const char* held;         // frame, cage, use count
  const char* began;        // frame, cage, use count
  const char* opening;      // frame, cage
  const char* alreadyOpen;  // frame, cage
};

// One CEC that downloads have touched.
struct CECs {
  int CECframe = 0;
  int CECcage = 0;
  int numSMAs = 0;     // adapters taken into downloads
  int finishSMAs = 0;  // of those, finished well or not
  int numDeltas = 0;
  int deltaDlReady = 0;
  int errors = 0;
  // The route task holds one use of the CEC's download window: taken when
  // its adapters are handed over, given back when they have all finished.
  // One use per CEC however often adapters are handed over meanwhile.
  bool windowHeld = false;
  // The tally's two lines of this CEC as last made (line break included)
  // and the values they show; empty until first made.
  struct TallyLines {
    std::array<int, 7> id{};
    std::array<int, 5> counts{};
    std::string idLine, countLine;
  } tally;
};

// The keys and totals of the download lists (LocList): an adapter by all 32
// bits of its location, a CEC by frame and cage; the tally's sums over a
// list of adapters.
inline std::uint64_t cecKey(int frame, int cage) {
  return (std::uint64_t{static_cast<std::uint32_t>(frame)} << 32) | static_cast<std::uint32_t>(cage);
}
struct AdapterKey {
  std::uint64_t operator()(const routeLocs& r) const { return r.sentLoc.word; }
};
struct CecKey {
  std::uint64_t operator()(const CECs& c) const { return cecKey(c.CECframe, c.CECcage); }
};
struct DownloadTotals {
  int success = 0, dbErrors = 0, cspErrors = 0, linkUps = 0;
  void add(const routeLocs& r, int n) {
    if (r.success) success += n;
    dbErrors += n * r.dlErrors.DBerrors;
    cspErrors += n * r.dlErrors.CSPerrors;
    if (r.whichSmaNeedsRoutes == -1) linkUps += n;
  }
};
// The finished adapters' sums, and each CEC's (by frame and cage) for the
// tally's per-CEC lines, which every tally writes for every CEC.
struct FinishedTotals : DownloadTotals {
  struct PerCec {
    int good = 0, failed = 0, errors = 0, recabled = 0, linkedUp = 0;
  };
  std::unordered_map<std::uint64_t, PerCec> perCec;
  void add(const routeLocs& r, int n) {
    DownloadTotals::add(r, n);
    PerCec& c = perCec[cecKey(static_cast<int>(r.sentLoc.frame()), static_cast<int>(r.sentLoc.uid()))];
    if (r.success) c.good += n;
    else c.failed += n;
    c.errors += n * (r.dlErrors.DBerrors + r.dlErrors.CSPerrors);
    if (r.whichSmaNeedsRoutes == -2) c.recabled += n;
    if (r.whichSmaNeedsRoutes == -1) c.linkedUp += n;
  }
  // A CEC without finished adapters counts zeros.
  PerCec of(int frame, int cage) const {
    const auto it = perCec.find(cecKey(frame, cage));
    return it == perCec.end() ? PerCec{} : it->second;
  }
};

struct SharedTables;

class ORV_Route {
 public:
  // Every request goes out on `pkt`, and the loop takes its messages with
  // it: the route task's own library on ROUTE_MSGQ, which outlives this
  // object. The download windows are counted in the CEC state table of
  // `tables`, the shared tables the route task was handed.
  ORV_Route(PktLib& pkt, SharedTables& tables);
  ~ORV_Route();
  ORV_Route(const ORV_Route&) = delete;
  ORV_Route& operator=(const ORV_Route&) = delete;

  // The loop: start(), then one message after the other until QV_ORVEXIT;
  // returns 0 then, never otherwise.
  int routeMain();
  // What the loop does before its first wait: the route logger (logIt), the
  // database access, the transfer object, the log limit, the start lines,
  // the async filter.
  void start();
  // One message taken off the queue: dispatched, then deleted. False for
  // QV_ORVEXIT, after which the loop ends.
  bool handle(MSG* m);

  // Ideal table set-up.
  // Planes and endpoint counts of network 1: the network number, or -1.
  int establishEndPoints();
  // The generator, path table and MLT values of the size class of one
  // plane's count (endPtsPlane): 0, or -1 for an unsupported count.
  int GenIdealTables();

  // Download bookkeeping. loc arguments are adapters; a CEC is found by the
  // frame and cage of any of its locations.
  // One good reply of table fileId: 0 counted (loc = the reply's adapter),
  // -1 the adapter is not pending, -2 nothing is pending.
  int incSuccessCnt(MSG* msgBuf, int fileId, loc_id_t& loc);
  // After a counted good reply: the next table, or the adapter's end.
  int pathMPflagsBcast(loc_id_t loc, int fileId, std::uint8_t corr);
  // One failure: type 1 a database error, 2 a CSP error. 1 when pending.
  int saveError(loc_id_t loc, int type);
  // Ends the adapter as failed once every reply of the table is in.
  void isLocDlComplete(loc_id_t loc, int fileId);
  // Moves the pending adapter to finishedLocs, well when failureFlag is 0.
  void removeAck(loc_id_t loc, int failureFlag);
  int returnSuccCnt(loc_id_t loc, int fileId);
  int returnFailCnt(loc_id_t loc);
  // Counts one adapter into its CEC: 1 when the CEC entry was made.
  int storeCEC(loc_id_t loc, int dbError, int addFlag);
  // One finished adapter of the CEC; the window goes back when it was the
  // CEC's last.
  void finishCEC(loc_id_t loc);
  void CEClistCleanUp(SmaNeedRoutes_MSG* SMAs);
  void removeFromFinished(loc_id_t loc);

  // Delta processing (ORV_RouteDeltas.cpp). Downloads the generator's
  // queued delta records of every ready CEC, adapter by adapter inside the
  // CECs' windows (3600 s): type 1 records by dlValidDeltaRoutes with
  // srcBuf as origin and dest as commit flag, type 2 by dlValidAdapDeltas.
  // Records of CECs not ready stay queued.
  void deltaProcessing(std::uint8_t srcBuf, std::uint8_t dest);
  // One reply of a delta batch of loc (error 0 good, 2 CSP, 1 database).
  void trackDeltas(loc_id_t loc, int error);
  // Forgets the queued records and the batches of loc's CEC.
  void removeDeltas(loc_id_t loc);
  // 7 / 0x29 a delta table closed, 0x17 ready, 0x18 not ready.
  void setDeltaReady(loc_id_t loc, std::uint8_t flag);
  // 1 the CEC may take deltas, 0 not, -1 unknown.
  int isCECDeltaReady(loc_id_t loc);

  // Reports.
  void showTally(int locsPer);
  static const char* commLayerErr(int err);
  void CSPLayerErr(int err);
  const char* timeStamp();
  const char* dateStamp();
  // "%02d:%02d:%02d" (hours, minutes, seconds) and "%02d/%02d/%02d"
  // (month, day, year modulo 100) of a broken-down local time.
  static void formatTimeStamp(const std::tm& t, char (&out)[25]);
  static void formatDateStamp(const std::tm& t, char (&out)[25]);

  // The amount of the manual upload options: the operator's value, else
  // the endpoint count, else 32.
  static int upAmt(int inputVal, int numTotalEndPts);
  // The manual options' menu, into the route log.
  void iStubMenu();

  // The topology's size class for an endpoint count; TOP_0 when none.
  static Topology_t topologyFor(int endpoints);

  // Read by tests and by the reports; the route thread owns them.
  int routeMagic = 0;
  int pathMagic = 0;
  int numSmaNeedsRoutes = 0;
  int numGenIdeal = 0;
  int numRecable = 0;
  int endPtsPlane = 0;
  int NumTotalEndPts = 0;
  int Num_Planes = 0;
  int perSMAwindow = 400;
  Topology_t topology = TOP_0;
  bool activeIdealDownLoad = false;
  bool activeDeltaDownLoad = false;
  char routeTimeStampStr[25] = {};
  char routeDateStampStr[25] = {};

  std::unique_ptr<RouteGeneration> RtTable;
  std::unique_ptr<DBaccess> DB;
  // The path table being downloaded: the set-up's own at first, then an
  // entry of the generator's path tables. Shared, so a table replaced by a
  // new generation lives on while a download still points at it.
  std::shared_ptr<PathTable> PT;
  std::unique_ptr<routeIO> IO;
  std::unique_ptr<MltGeneration> MLT;
  // The route table of the adapter being downloaded (an entry of the
  // generator's adapter tables, shared in the same way).
  std::shared_ptr<AdapterRoutes> AR;
  // Indexed by location, with the tally's sums: every table reply looks its
  // adapter up, and many write the tally.
  LocList<routeLocs, AdapterKey, FinishedTotals> finishedLocs;
  LocList<routeLocs, AdapterKey, DownloadTotals> pendingLocs;
  std::list<deltaLocs> deltaLocList;
  // Frame and cage of an entry never change while it is listed.
  LocList<CECs, CecKey> downloadedCECs;

  // The loop's state between messages.
  loc_id_t loc;
  int locsPer = 0;
  int internalStore = 0;
  bool activeReroute = true;
  std::unique_ptr<AsyncTracker> CspAsyncTracker;
  std::list<loc_id_t> RtTblValid;
  // The hand-over's network count, and whether any adapter held valid
  // route tables when it began.
  int handOverNets = 0;
  bool handOverTablesValid = false;
  routeLocs RouteLoc;

 private:
  using Handler = DispatchTable<ORV_Route>::Handler;
  // The CSP tables of an ideal download.
  static constexpr int kRouteTable = 5;
  static constexpr int kPathTable = 6;
  static constexpr int kMpFlagsTable = 3;
  // The endpoint map's answer for an adapter it knows: 0 valid, 1 known
  // from the adapter's scratchpad but not yet confirmed; any other unknown.
  static bool endpointKnown(int rc) { return rc == 0 || rc == 1; }

  // Every message type the loop serves and its handler.
  static DispatchTable<ORV_Route> MakeHandlers();

  // Replies of the switch JTAG requests and of the SCOM accesses: traced.
  void swJtagReadReply(MSG* m);
  void swJtagWriteReply(MSG* m);
  void swJtagMultiReply(MSG* m);
  void accessScomReply(MSG* m);
  // CSP_CLEARNOTE reply (the async acknowledgement): traced.
  void clearNoteReply(MSG* m);
  // CSP_OPENREADTABLE reply: the error line of a failed table read-back.
  void openReadReply(MSG* m);
  // CSP_READTBL reply: the entries read back, into the route log.
  void readTblReply(MSG* m);
  // CSP_OPENWRITETABLE, CSP_WRITETBL, CSP_CLOSETBL replies: counted into
  // the adapter's download, which may queue its next table or end it.
  void openWriteReply(MSG* m);
  void writeTblReply(MSG* m);
  void closeTblReply(MSG* m);
  // CSP_BEGINDOWNLOAD, CSP_ENDDOWNLOAD replies: the CEC's window state.
  void beginDownloadReply(MSG* m);
  void endDownloadReply(MSG* m);
  // AC_SMAINITIALIZED: the master queues CSP_CLEARNOTE once per async.
  void smaInitialized(MSG* m);
  // AC_DOWNLOADBEGIN, AC_DOWNLOADEND: filtered and traced.
  void downloadBeginAsync(MSG* m);
  void downloadEndAsync(MSG* m);
  // AC_IPLREADY: filtered; the CEC's system information asked for, the
  // queued deltas sent. AC_PREDOWNLOAD: filtered; the CEC not ready for
  // deltas, its deltas dropped.
  void iplReadyAsync(MSG* m);
  void preDownloadAsync(MSG* m);
  // QV_GENERATEIDEALROUTES: the ideal tables of the largest plane.
  void generateIdeal(MSG* m);
  // QV_MLTDOWNLOAD: the board's MLT values, queued as DCA_SWJTAGMULTI.
  void mltDownload(MSG* m);
  // QV_SMANEEDSROUTES: the CEC's window use, the MP flags cleared
  // (CSP table 3), then each adapter's route table (table 5) queued.
  void smaNeedsRoutes(MSG* m);
  // QV_CHANGETOSNM: endpoints, ideal tables and connection numbers made
  // current; queues nothing.
  void changeToSnm(MSG* m);
  // QV_NEWADAPTER, QV_SMALINKDOWN, QV_SWITCHLINKUP, QV_SWITCHLINKDOWN:
  // traced.
  void newAdapter(MSG* m);
  void smaLinkDown(MSG* m);
  void switchLinkUp(MSG* m);
  void switchLinkDown(MSG* m);
  // QV_ORVEXIT: ends the loop.
  void orvExit(MSG* m);
  // After the first download (ORV_RouteLinks.cpp). CSP_GETSYSINFO reply:
  // the CEC's readiness for deltas, and while re-routing the repair of its
  // ready adapters' routes. QV_SMARECABLE, QV_SMALINKUP: deltas toward the
  // adapter from those holding tables, then its own full tables.
  // QV_SMAPATHERR: the path repaired (forward, else reverse), answered.
  // QV_SMAROUTEPARITYERR: the entry refreshed from flash, answered.
  // QV_VPORTDOWN: a CSP's window use given back.
  void sysInfoReply(MSG* m);
  void smaRecable(MSG* m);
  void smaLinkUp(MSG* m);
  void smaPathErr(MSG* m);
  void smaRouteParityErr(MSG* m);
  void vportDown(MSG* m);
  // The texts of the preparation shared by recabling and link-up.
  struct LinkTexts {
    const char* noTopology;
    const char* noGenIdeal;
    const char* genIdealFailed;
    const char* needNewFailed;
    const char* needNewError;
  };
  // Endpoints, ideal tables and connection numbers made current: the
  // number of networks, or -1 after the failure's lines.
  int linkChangePrep(const LinkTexts& t);
  // QV_INTERNAL (ORV_RouteInternal.cpp): one manual option (user1) with
  // its value (vport) for the message's location; options 2-21 inside a
  // download window of the location's CEC. Nothing is answered.
  void internalOption(MSG* m);
  // What every option is given: the location, option, value, upload
  // amount and the location's endpoint id and connection number.
  struct InternalArgs {
    loc_id_t at;
    int dlType;
    int inputVal;
    int upAmt;
    std::uint16_t epId;
    std::uint16_t scn;
  };
  void internalTableOption(const InternalArgs& a);    // 2-21
  void internalControlOption(const InternalArgs& a);  // 0, 1, 22-31
  void internalDeltaOption(const InternalArgs& a);    // 31
  void internalStatistics();
  void internalRoutesFromFile(const InternalArgs& a, std::uint8_t origin, std::uint8_t commitFlag);
  void internalManualPaths(const InternalArgs& a, int kind);
  // False, after an error line, while the ideal tables do not exist.
  bool internalTablesReady(loc_id_t at);
  // False, after an error line, for an upload amount outside 1-1024.
  bool internalAmountOk(const InternalArgs& a);

  // The delta pass at the end of a hand-over.
  void queueHandOverDeltas();
  // The three write-side replies share their scheme; `kind` names it.
  enum class Side { Open, Write, Close };
  void tableWriteReply(MSG* m, Side kind, int fileId, std::uint8_t cspStatus);
  // The adapter's download ends as failed at once (counted in its CEC).
  void failAdapter(loc_id_t where);
  // Gives the route task's window use back when every adapter of the CEC
  // has finished; then, when every CEC has, the topology flag.
  void releaseWindowIfDone(loc_id_t where);
  void giveWindowBack(CECs& c, loc_id_t where);
  // A recabled or linked-up adapter's download holds one use of its CEC's
  // window in the CEC's entry (unless the entry holds one already), so its
  // path and MP flag tables still find the window open; finishCEC gives it
  // back. The begin request goes out when `request` and the use is the
  // window's first. The texts are the caller's trace lines.
  void holdCecWindow(loc_id_t at, const CecWindowTexts& texts, bool request);
  void checkAllFinished();
  // A hand-over that stops early ends the CEC's window when nobody holds it.
  void endUnusedWindow(loc_id_t cec);
  // A delta window's use taken and given back, with their requests.
  void deltaWindowBegin(loc_id_t cec, int perSMA);
  void deltaWindowEnd(loc_id_t cec, const char* endLine);
  CECs* findCEC(loc_id_t where);
  CECs& cecEntry(loc_id_t where);
  routeLocs* findPending(loc_id_t where);
  void setNewTopology(bool value, const char* line);

  PktLib& pkt;
  SharedTables& tables;
  const DispatchTable<ORV_Route> handlers;
  // The tally's text, kept between tallies so that its room (some 100 KB
  // with 512 CECs) is not taken and given back each time.
  std::string tallyText;
  std::unique_ptr<RouteLogging> logger;
  // The injector of the manual options 24-27, made when the loop starts.
  std::unique_ptr<routeUnitTest> unitTest;
  bool exitSeen = false;
};
