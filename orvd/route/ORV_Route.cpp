// ORV_Route, the loop: construction, the start of the loop, the dispatch
// table and one message's way through it, the handlers that only trace, the
// filter and acknowledgement of the adapter asyncs, and the exit. The
// handlers of the download path are in ORV_RouteDownload.cpp.
#include "ORV_Route.h"

#include <unistd.h>

#include <cstdlib>

#include "AdapterRoutes.h"
#include "AsyncTracker.h"
#include "CSP_ASYNC_MSG.h"
#include "CSP_MSG.h"
#include "DBaccess.h"
#include "DCA_MSG.h"
#include "LogFile.h"
#include "MltGeneration.h"
#include "ORV_Glob.h"
#include "RouteTrace.h"
#include "Orv_MSG.h"
#include "PathTable.h"
#include "PktLib.h"
#include "RouteGeneration.h"
#include "RouteLogging.h"
#include "routeIO.h"
#include "routeUnitTest.h"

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

// ORV_DELTA_WINDOW_CUTOFF: a decimal number, 400 when unset, 0 without
// leading digits.
int deltaWindowCutoff() {
  const char* text = std::getenv("ORV_DELTA_WINDOW_CUTOFF");
  return text == nullptr ? 400 : DecStringToInt(text);
}

}  // namespace

// Reads the environment once and builds the dispatch table, but opens nothing. The logger, the
// database access and the async tracker exist only after start(), so no message may be handled
// before it.
ORV_Route::ORV_Route(PktLib& pkt, SharedTables& tables)
    : perSMAwindow(deltaWindowCutoff()), pkt(pkt), tables(tables), handlers(MakeHandlers()) {}

ORV_Route::~ORV_Route() {
  // logIt is shared beyond this object and is cleared only while it still points at this
  // controller's logger, so another controller's logger stays in use. This runs before the members
  // are destroyed, so logIt is not left pointing at a deleted logger.
  if (logIt == logger.get()) logIt = nullptr;
}

// Static because the constructor calls it while the members are still being initialised. A type
// without a row here reaches no handler: handle() traces it as unknown and deletes it.
DispatchTable<ORV_Route> ORV_Route::MakeHandlers() {
  return DispatchTable<ORV_Route>{
      {DCA_SWJTAGREAD, &ORV_Route::swJtagReadReply},
      {DCA_SWJTAGWRITE, &ORV_Route::swJtagWriteReply},
      {DCA_SWJTAGMULTI, &ORV_Route::swJtagMultiReply},
      {CSP_OPENREADTABLE, &ORV_Route::openReadReply},
      {CSP_OPENWRITETABLE, &ORV_Route::openWriteReply},
      {CSP_READTBL, &ORV_Route::readTblReply},
      {CSP_WRITETBL, &ORV_Route::writeTblReply},
      {CSP_CLOSETBL, &ORV_Route::closeTblReply},
      {CSP_ACCESSSCOMREG, &ORV_Route::accessScomReply},
      {CSP_CLEARNOTE, &ORV_Route::clearNoteReply},
      {CSP_BEGINDOWNLOAD, &ORV_Route::beginDownloadReply},
      {CSP_ENDDOWNLOAD, &ORV_Route::endDownloadReply},
      {CSP_GETSYSINFO, &ORV_Route::sysInfoReply},
      {AC_SMAINITIALIZED, &ORV_Route::smaInitialized},
      {AC_DOWNLOADBEGIN, &ORV_Route::downloadBeginAsync},
      {AC_DOWNLOADEND, &ORV_Route::downloadEndAsync},
      {AC_IPLREADY, &ORV_Route::iplReadyAsync},
      {AC_PREDOWNLOAD, &ORV_Route::preDownloadAsync},
      {QV_INTERNAL, &ORV_Route::internalOption},
      {QV_MLTDOWNLOAD, &ORV_Route::mltDownload},
      {QV_NEWADAPTER, &ORV_Route::newAdapter},
      {QV_CHANGETOSNM, &ORV_Route::changeToSnm},
      {QV_ORVEXIT, &ORV_Route::orvExit},
      {QV_GENERATEIDEALROUTES, &ORV_Route::generateIdeal},
      {QV_SMANEEDSROUTES, &ORV_Route::smaNeedsRoutes},
      {QV_SMARECABLE, &ORV_Route::smaRecable},
      {QV_SMALINKUP, &ORV_Route::smaLinkUp},
      {QV_SMALINKDOWN, &ORV_Route::smaLinkDown},
      {QV_SWITCHLINKUP, &ORV_Route::switchLinkUp},
      {QV_SWITCHLINKDOWN, &ORV_Route::switchLinkDown},
      {QV_SMAPATHERR, &ORV_Route::smaPathErr},
      {QV_SMAROUTEPARITYERR, &ORV_Route::smaRouteParityErr},
      {QV_VPORTDOWN, &ORV_Route::vportDown},
  };
}

void ORV_Route::start() {
  // The logger comes first because the trace lines and getTraceLevel() below go through logIt.
  logger = std::make_unique<RouteLogging>();
  logIt = logger.get();
  DB = std::make_unique<DBaccess>();
  IO = std::make_unique<routeIO>(pkt);
  unitTest = std::make_unique<routeUnitTest>(pkt);
  openRouteLog();
  setRouteLogByteLimit(kRouteLogByteLimit);
  // The role is read here for this line only. smaInitialized asks isaSNM() again for each message,
  // so it follows a later change of role.
  trace(loc, kResult,
        ORV_Glob::isaSNM() ? "In Route main routine. Master orvd. pid: %d" : "In Route main routine. Slave orvd. pid: %d",
        static_cast<int>(::getpid()));
  trace(loc, kResult, "Trace env var: ORV_ROUTE_TRACE_MASK, Level: %d  (options: 0,1,2,3,4)",
        logIt->getTraceLevel());
  // These are the five AC_ types of the dispatch table. The tracker must exist before the first
  // message, as the async handlers use it without a null check.
  CspAsyncTracker = std::make_unique<AsyncTracker>(std::vector<std::uint32_t>{
      AC_SMAINITIALIZED, AC_DOWNLOADBEGIN, AC_DOWNLOADEND, AC_IPLREADY, AC_PREDOWNLOAD});
}

// Returns only when handle() reports the exit; a failed wait does not end the loop.
int ORV_Route::routeMain() {
  start();
  for (;;) {
    trace(loc, kProgress | kLogOnly, "\n%s %s - Routing waiting for message.", dateStamp(), timeStamp());
    MSG* m = nullptr;
    if (pkt.GetMsg(m, nullptr) != 0 || m == nullptr) {
      // The queue's own error line says why; the next wait may succeed.
      trace(loc, kResult, "Routing: ERROR taking a message off ROUTE_MSGQ, waiting again");
      // No message was obtained, so there is nothing to handle or delete.
      continue;
    }
    // The message is already deleted when handle() returns, so m must not be used after this.
    if (!handle(m)) return 0;
  }
}

// The inner block sets the order: handler, deletion, end of the log batch, then the size check.
// The check thus comes after the message's lines are written, and the exit message goes through
// the same steps before false is returned.
bool ORV_Route::handle(MSG* m) {
  {
    // A message's route-log lines are written together when it is done.
    RouteLogging::Batch batch(logIt);
    trace(loc, kProgress, "%s - Routing received cmd: %s", timeStamp(), m->msgtypestr());
    // A null handler is the normal result for a type that is not in the table, not a failure of
    // the lookup.
    if (Handler h = handlers.find(m->hw.msgtype); h != nullptr)
      (this->*h)(m);
    else
      trace(loc, kResult, "Routing: Unknown or unexpected command");
    delete m;
  }
  checkRouteLogSize();
  return !exitSeen;
}

// ---- replies and notices that are only traced ------------------------------

void ORV_Route::swJtagReadReply(MSG* m) {
  auto* r = as<SwJtagRead_MSG>(m, "SwJtagRead reply: ERROR dynamic_cast() failed");
  // A failed cast has already traced its line. Returning is enough, as handle() deletes the
  // message either way; the other handlers rely on the same.
  if (r == nullptr) return;
  trace(m->hw.loc, kProgress | kWithLoc, "SwJtagRead reply: Reply loc=");
  // List 0 sets the number of rows, and each row shows entry i of all eight lists together. With
  // two entries in list 0 and one in list 3, row 1 leaves out column 3; entries beyond list 0's
  // length are not traced.
  const std::size_t n = r->regvals[0].size();
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 8; ++c) {
      if (i >= r->regvals[c].size()) continue;  // a shorter list of a broken reply
      const tqx_register_t& reg = r->regvals[c][i];
      trace(m->hw.loc, kDetail, "Reply - Switch Read[%d][%d]=0x%x value=0x%x", c, static_cast<int>(i),
            static_cast<int>(reg.addr), static_cast<int>(reg.value));
    }
}

// The cast only confirms the message type; the result is read through the base class. A failure is
// traced and not retried here.
void ORV_Route::swJtagWriteReply(MSG* m) {
  if (as<SwJtagWrite_MSG>(m, "SwJtagWrite reply: ERROR dynamic_cast() failed") == nullptr) return;
  trace(m->hw.loc, kProgress | kWithLoc, "SwJtagWrite reply: Reply loc=");
  if (m->GetRet() != 0)
    trace(m->hw.loc, kResult, "SwJtagWrite reply - ERROR from SwJtagWrite(): %d", m->GetRet());
  else
    trace(m->hw.loc, kProgress, "SwJtagWrite reply: SwJtagWrite success");
}

// Works as swJtagWriteReply does. This is also where the result of an MLT download arrives, since
// mltDownload queues its values as DCA_SWJTAGMULTI.
void ORV_Route::swJtagMultiReply(MSG* m) {
  if (as<SwJtagMulti_MSG>(m, "SwJtagMulti reply: ERROR dynamic_cast() failed") == nullptr) return;
  trace(m->hw.loc, kProgress | kWithLoc, "SwJtagMulti reply: Reply loc=");
  if (m->GetRet() != 0)
    trace(m->hw.loc, kResult, "SwJtagMulti reply - ERROR from SwJtagMulti(): %d", m->GetRet());
  else
    trace(m->hw.loc, kProgress, "SwJtagMulti reply: SwJtagMulti success");
}

void ORV_Route::accessScomReply(MSG* m) {
  auto* r = as<SCOMRegister_MSG>(m, "AccessScom reply: ERROR dynamic_cast() failed");
  if (r == nullptr) return;
  trace(m->hw.loc, kProgress | kWithLoc, "AccessScom reply: Reply loc=");
  if (m->GetRet() != 0) {
    trace(m->hw.loc, kResult, "AccessScom reply - ERROR from SCOMRegister(): %d", m->GetRet());
    // After a failure the register list is not read at all.
    return;
  }
  trace(m->hw.loc, kProgress, "AccessScom reply: ACCESSSCOMREG success");
  // front() needs at least one entry. Only the first is traced, even when the reply holds more.
  if (r->scomlist.empty()) return;
  const MP_Regs_Cmd_t& first = r->scomlist.front();
  trace(m->hw.loc, kDetail, "reply - SCOMMRegister isValid=%d", static_cast<int>(first.isValid));
  trace(m->hw.loc, kDetail, "reply - SCOMMRegister cmd=%d", static_cast<int>(first.cmd));
  trace(m->hw.loc, kDetail, "reply - SCOMMRegister SCOMaddr=0x%x", static_cast<int>(first.SCOMaddr));
  // The value is passed in 64 bits to match the %.16llx format; the fields above go through int.
  trace(m->hw.loc, kDetail, "reply - SCOMMRegister regval=0x%.16llx", static_cast<std::uint64_t>(first.regval));
}

// Needs no cast, as it reads only base class fields. A failed acknowledgement is traced but not
// sent again from here, and the member loc is left alone.
void ORV_Route::clearNoteReply(MSG* m) {
  const loc_id_t at = m->hw.loc;
  if (m->GetRet() == 0)
    trace(at, kProgress, "ClearNote reply f%d-%d: Received CSP_CLEARNOTE success", frameOf(at), cageOf(at));
  else
    trace(at, kResult, "ClearNote reply f%d-%d: ERROR on CSP_CLEARNOTE: comm error: %d", frameOf(at), cageOf(at),
          m->GetRet());
}

void ORV_Route::newAdapter(MSG* m) {
  if (as<Orv_MSG>(m, "NewAdapter: ERROR - dynamic_cast() failed") == nullptr) return;
  if (m->GetRet() != 0) {
    trace(loc, kResult, "NewAdapter: ERROR in QV_NEWADAPTER msg");
    return;
  }
  // loc outlives the message: the loop's waiting and received lines use it until a later handler
  // changes it. Here it changes only for a good message, so the error line above carries the
  // earlier location.
  loc = m->hw.loc;
  trace(loc, kProgress, "NewAdapter.");
}

void ORV_Route::smaLinkDown(MSG* m) {
  auto* o = as<Orv_MSG>(m, "SmaLinkDown: ERROR dynamic_cast() failed");
  if (o == nullptr) return;
  // Set before the result is checked, unlike in newAdapter, so the error line names the adapter
  // this message is about. The two switch link handlers do the same.
  loc = m->hw.loc;
  if (m->GetRet() != 0) {
    trace(loc, kResult | kWithLoc, "SmaLinkDown: ERROR in QV_SMALINKDOWN msg: ");
    return;
  }
  trace(loc, kProgress | kWithLoc, "SmaLinkDown: ");
  trace(loc, kProgress, "SmaLinkDown. port=%d", static_cast<int>(o->port));
}

// Only loc changes; no route is recomputed and no download is queued for a switch link.
void ORV_Route::switchLinkUp(MSG* m) {
  auto* o = as<Orv_MSG>(m, "SwitchLinkUp: ERROR dynamic_cast() failed");
  if (o == nullptr) return;
  loc = m->hw.loc;
  if (m->GetRet() != 0) {
    trace(loc, kResult | kWithLoc, "SwitchLinkUp: ERROR in QV_SWITCHLINKUP msg: ");
    return;
  }
  trace(loc, kProgress | kWithLoc, "SwitchLinkUp: ");
  trace(loc, kProgress, "SwitchLinkUp. port=%d", static_cast<int>(o->port));
}

// Like switchLinkUp, it reads the port only after the result is known to be good.
void ORV_Route::switchLinkDown(MSG* m) {
  auto* o = as<Orv_MSG>(m, "SwitchLinkDown: ERROR dynamic_cast() failed");
  if (o == nullptr) return;
  loc = m->hw.loc;
  if (m->GetRet() != 0) {
    trace(loc, kResult | kWithLoc, "SwitchLinkDown: ERROR in QV_SWITCHLINKDOWN msg");
    return;
  }
  trace(loc, kProgress | kWithLoc, "SwitchLinkDown: ");
  trace(loc, kProgress, "SwitchLinkDown. port=%d", static_cast<int>(o->port));
}

// ---- the adapter asyncs ----------------------------------------------------
// Each CEC keeps the sequence number of the last async of each type taken;
// the same number again is a repetition. Only the master acknowledges, and
// only AC_SMAINITIALIZED: the init task owns the other acknowledgements.

void ORV_Route::smaInitialized(MSG* m) {
  auto* a = as<SmaInitialized_MSG>(m, "SmaInitialized async: ERROR dynamic_cast() failed");
  if (a == nullptr) return;
  const loc_id_t at = m->hw.loc;
  // The CEC is made known to the tracker before the role is checked, so a slave registers it too.
  CspAsyncTracker->addLoc(at);
  // A slave leaves before the sequence number is looked at, so an async it saw does not count as
  // taken if it becomes master and the async is repeated.
  if (!ORV_Glob::isaSNM()) return;
  // If number 7 arrives twice in a row from one CEC, the first is acknowledged and the second only
  // traced.
  if (CspAsyncTracker->AsyncIsHandled(at, AC_SMAINITIALIZED, a->attn.seqnum)) {
    trace(at, kProgress, "SmaInitialized f%d-%d: AC_SMAINITIALIZED already handled", frameOf(at), cageOf(at));
    return;
  }
  trace(at, kResult, "SmaInitialized f%d-%d: Acking the AC_SMAINITIALIZED async", frameOf(at), cageOf(at));
  // The sequence number and event are those of the async itself, so the acknowledgement names
  // exactly this one. Nothing waits for the answer, which comes back through the loop to
  // clearNoteReply.
  pkt.ClearNoteEvent(at, a->attn.seqnum, a->attn.event);
  pkt.QueueRequests(0);
}

// Filtered on master and slave alike, as there is no role check, and never acknowledged here. The
// async is only traced; the window state follows the CSP_BEGINDOWNLOAD and CSP_ENDDOWNLOAD replies
// instead.
void ORV_Route::downloadBeginAsync(MSG* m) {
  auto* a = as<CspDownloadBegin_MSG>(m, "AC_DownloadB reply: ERROR dynamic_cast() failed");
  if (a == nullptr) return;
  const loc_id_t at = m->hw.loc;
  CspAsyncTracker->addLoc(at);
  // The filter comes before the result check, so a repeated async is dropped whether it reports
  // success or an error.
  if (CspAsyncTracker->AsyncIsHandled(at, AC_DOWNLOADBEGIN, a->attn.seqnum)) {
    trace(at, kProgress, "AC_DownLoadB f%d-%d: AC_DOWNLOADBEGIN already handled", frameOf(at), cageOf(at));
    return;
  }
  if (m->GetRet() == 0)
    trace(at, kProgress, "AC_DownLoadB async f%d-%d: Received AC_DOWNLOADBEGIN success", frameOf(at), cageOf(at));
  else
    trace(at, kResult, "AC_DownLoadB async f%d-%d: ERROR on AC_DOWNLOADBEGIN: comm error: %d  seqnum: 0x%x",
          frameOf(at), cageOf(at), m->GetRet(), static_cast<int>(a->attn.seqnum));
  trace(at, kProgress, "          For f%d-%d", frameOf(at), cageOf(at));
}

// Same order as downloadBeginAsync: register the CEC, drop a repetition, then trace the result. It
// gives back no window use.
void ORV_Route::downloadEndAsync(MSG* m) {
  auto* a = as<CspDownloadEnd_MSG>(m, "AC_DownLoadE async: ERROR dynamic_cast() failed");
  if (a == nullptr) return;
  const loc_id_t at = m->hw.loc;
  CspAsyncTracker->addLoc(at);
  if (CspAsyncTracker->AsyncIsHandled(at, AC_DOWNLOADEND, a->attn.seqnum)) {
    trace(at, kProgress, "AC_DownLoadE f%d-%d: AC_DOWNLOADEND already handled", frameOf(at), cageOf(at));
    return;
  }
  if (m->GetRet() == 0)
    trace(at, kProgress, "AC_DownLoadE async f%d-%d: Received AC_DOWNLOADEND success", frameOf(at), cageOf(at));
  else
    trace(at, kResult, "AC_DownLoadE async f%d-%d: ERROR on AC_DOWNLOADEND: comm error: %d  seqnum: 0x%x",
          frameOf(at), cageOf(at), m->GetRet(), static_cast<int>(a->attn.seqnum));
}

// ---- the exit --------------------------------------------------------------

void ORV_Route::orvExit(MSG*) {
  trace(loc, kResult, "OrvExit - Processing QV_ORVEXIT");
  // Open download windows stay open and requests in flight are left to the
  // transport: the daemon is ending.
  CspAsyncTracker.reset();
  RtTblValid.clear();
  // handle() returns this flag inverted, which ends the loop. No async may be handled after this
  // point, as the tracker those handlers use is gone.
  exitSeen = true;
}
