// ORV_Route, the reports: the download tally in the route log, the names
// of message return codes and CSP status bytes, and the time and date
// stamps that many route lines begin with.
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unordered_map>

#include "ORV_Route.h"
#include "RouteTrace.h"
#include "RouteLogging.h"

using routetrace::kResult;

namespace {

constexpr int kTally = 0x81;     // route log only, results
constexpr int kTallyCec = 0x82;  // route log only, progress

using Arg = RouteLogging::Arg;

Arg intArg(int v) {
  Arg a{Arg::Int, {}};
  a.i = v;
  return a;
}

// A CEC's tally line, kept with the values it shows: made again only when
// one of them changed.
template <std::size_t N>
const std::string& keptLine(std::string& line, std::array<int, N>& shown, const std::array<int, N>& now,
                            const char* format) {
  if (line.empty() || shown != now) {
    shown = now;
    line.clear();
    Arg args[N];
    for (std::size_t i = 0; i < N; ++i) args[i] = intArg(now[i]);
    RouteLogging::appendLogLine(line, routeFormat(format, args, static_cast<int>(N)));
  }
  return line;
}

}  // namespace

void ORV_Route::showTally(int locsPerMsg) {
  const bool results = wanted(kTally);
  const bool perCec = wanted(kTallyCec);
  if (!results && !perCec) return;
  // The lists keep their sums up to date.
  const DownloadTotals& finished = finishedLocs.totals();
  const int success = finished.success, dbErrors = finished.dbErrors, linkUps = finished.linkUps;
  const int cspErrors = finished.cspErrors + pendingLocs.totals().cspErrors;
  int deltaCsp = 0, deltaGood = 0, deltaFailed = 0, deltaFinished = 0;
  for (const deltaLocs& d : deltaLocList) {
    deltaCsp += d.dlErrors.CSPerrors;
    if (d.success) ++deltaGood;
    else ++deltaFailed;
    if (d.finished) ++deltaFinished;
  }

  // Every line of the tally goes to the route log alone: they are made
  // here, in their order, and written in one piece.
  std::string& out = tallyText;
  out.clear();
  const auto plain = [&](bool on, const char* text) {
    if (on) (out += text) += '\n';
  };
  const auto line = [&](bool on, const char* format, std::initializer_list<int> values) {
    if (!on) return;
    Arg args[8];
    int n = 0;
    for (int v : values) args[n++] = intArg(v);
    RouteLogging::appendLogLine(out, routeFormat(format, args, n));
  };
  plain(results, "\n----------------------------------------------------------------------------------");
  line(results, "                     SMA download tally for %d SMANeedsRoutes", {numSmaNeedsRoutes});
  line(results, " Success SMAs=%d  DB errors=%d  CSP errors=%d  Total Locs=%d  Recabled=%d  Smalinkup=%d",
       {success, dbErrors, cspErrors, locsPerMsg, numRecable, linkUps});
  if (!deltaLocList.empty())
    line(results, " Success Deltas=%d    CSP errors=%d    Failed=%d    Finished=%d",
         {deltaGood, deltaCsp, deltaFailed, deltaFinished});
  plain(results, activeIdealDownLoad || activeDeltaDownLoad ? "\n                     activeDownload: TRUE"
                                                            : "\n                     activeDownload: FALSE");
  line(results, "         Number of planes=%d    Number of EndPoints=%d\n", {Num_Planes, NumTotalEndPts});
  plain(results, "        CEC download stats");
  // The per-CEC lines only when they are written.
  if (!perCec) {
    plain(results, "----------------------------------------------------------------------------------\n");
    routeLogger()->RouteLogLines(out);
    return;
  }
  // The finished list keeps each CEC's counts.
  const FinishedTotals& perCecCounts = finishedLocs.totals();
  // A CEC's lines are written on every tally while downloads run, so each
  // is kept with the values it shows and made again only when one changed.
  for (CECs& c : downloadedCECs) {
    out += keptLine(c.tally.idLine, c.tally.id,
                    {c.CECframe, c.CECcage, c.numSMAs, c.finishSMAs, c.errors, c.deltaDlReady, c.numDeltas},
                    " CEC ID=%d-%d  SMAs given=%d  processed=%d  errors=%d  deltaReady=%d numDeltas=%d");
    if (activeIdealDownLoad) continue;
    const FinishedTotals::PerCec n = perCecCounts.of(c.CECframe, c.CECcage);
    out += keptLine(c.tally.countLine, c.tally.counts, {n.good, n.failed, n.errors, n.recabled, n.linkedUp},
                    "         Success=%d    Failed=%d   Errors=%d   Recabled=%d   Smalinkup=%d\n");
  }
  plain(results, "----------------------------------------------------------------------------------\n");
  routeLogger()->RouteLogLines(out);
}

const char* ORV_Route::commLayerErr(int err) {
  static constexpr const char* kNames[] = {
      " MSG_GOOD ",          " MSG_HS_ERR ",         " MSG_TIMEDOUT_ERR ",
      " MSG_NOTSNM_ERR ",    " MSG_FRAMEDOWN_ERR ",  " MSG_REMOTE_ERR ",
      " MSG_REMOTE_ERR_BPA ", " MSG_REMOTE_ERR_CSP ", " MSG_REMOTE_ERR_DCA ",
  };
  if (err < 0 || err >= static_cast<int>(std::size(kNames))) return " MSG_UNNAMED_ERR ";
  return kNames[err];
}

void ORV_Route::CSPLayerErr(int err) {
  const char* line = nullptr;
  switch (err) {
    case 1: line = "ERROR. CSP Status: 0x%x - Invalid Command"; break;
    case 2: line = "ERROR. CSP Status: 0x%x - No Such Object"; break;
    case 3: line = "ERROR. CSP Status: 0x%x - Invalid Data"; break;
    case 4: line = "ERROR. CSP Status: 0x%x - Invalid Command Sequence"; break;
    case 6: line = "ERROR. CSP Status: 0x%x - Command Failed"; break;
    case 0x0C: line = "ERROR. CSP Status: 0x%x - Function Disabled"; break;
    case 0x11: line = "ERROR. CSP Status: 0x%x - Outside Update Window"; break;
    case 0x12: line = "ERROR. CSP Status: 0x%x - Update Window Open"; break;
    case 0x1D: line = "ERROR. CSP Status: 0x%x - Flash Colision"; break;
    default: line = "CSP Status: 0x%x - Unknown CSP error."; break;
  }
  traceLevel(loc_id_t(0), kResult, 0x40, line, err);
  if (err == 0x1D && routeLogger() != nullptr) routeLogger()->RouteError(0, "Flash Colision");
}

void ORV_Route::formatTimeStamp(const std::tm& t, char (&out)[25]) {
  std::fill(std::begin(out), std::end(out), '\0');
  std::snprintf(out, sizeof out, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
}

void ORV_Route::formatDateStamp(const std::tm& t, char (&out)[25]) {
  std::fill(std::begin(out), std::end(out), '\0');
  std::snprintf(out, sizeof out, "%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
}

namespace {

std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  return t;
}

}  // namespace

const char* ORV_Route::timeStamp() {
  formatTimeStamp(localNow(), routeTimeStampStr);
  return routeTimeStampStr;
}

const char* ORV_Route::dateStamp() {
  formatDateStamp(localNow(), routeDateStampStr);
  return routeDateStampStr;
}
