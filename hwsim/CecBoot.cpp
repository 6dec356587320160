/*
 * Steps the simulated CECs through their boot alerts, driven by acknowledgements, gap times and
 * the download window. startCecBoot raises the first alert; after that stepCecBoots moves a CEC on
 * by at most one alert per pass, and nextCecBoot tells the loop when time alone will next matter.
 * All of them share the CecBoot state inside the CEC, where step names the last alert that was
 * raised successfully.
 */
#include "CecBoot.h"

#include "ClusterModel.h"
#include "CspControl.h"
#include "SimLog.h"
#include "Simulator.h"
#include "TimeScale.h"

namespace hwsim {

namespace {

using Clock = std::chrono::steady_clock;

// The alert numbers do not follow the boot order, so they cannot be derived from the enum's
// values.
std::uint8_t alertOf(BootStep s) {
  switch (s) {
    case BootStep::PreDownload: return 8;
    case BootStep::SmaConfigured: return 1;
    case BootStep::DownloadBegin: return 5;
    case BootStep::DownloadEnd: return 6;
    case BootStep::IplReady: return 7;
    case BootStep::None: break;
  }
  return 0;
}

Clock::time_point gapEnd(const CecBoot& b) { return Clock::now() + tuvo::scaled(std::chrono::milliseconds(b.gapMs)); }

// Plays one alert of the boot. A CEC that cannot send (no port up) tries
// again after the gap.
void play(Simulator& sim, Cec& c, BootStep s) {
  CecBoot& b = c.csp.boot;
  CspAlert a;
  a.alert = alertOf(s);
  std::uint16_t seq = 0;
  // On failure step and lastSeq stay unchanged, so a later pass tries the same alert again.
  if (std::string why = raiseCspAlert(sim, c, a, seq); !why.empty()) {
    simLog("boot of CEC " + std::to_string(c.frame) + "-" + std::to_string(c.cage) + ": " + why);
    b.due = gapEnd(b);
    return;
  }
  b.step = s;
  b.lastSeq = seq;
  b.due = gapEnd(b);
  // Forgets any window granted earlier; only one seen after DOWNLOADBEGIN may end the wait.
  if (s == BootStep::DownloadBegin) {
    b.windowSeen = false;
    b.awaitingWindow = false;
  }
}

bool inBootWindow(const Cec& c) { return c.csp.adaptersReady && c.csp.tableAccess && !c.csp.pastWindow; }

// `now`: the moment of this pass over the CECs, read once for all of them.
void step(Simulator& sim, Cec& c, Clock::time_point now) {
  // Comes first so that a window closed here already counts as closed in the tests below.
  expireWindow(c, now);
  CecBoot& b = c.csp.boot;
  const bool acked = c.csp.acks.count(b.lastSeq) > 0;
  const bool gapOver = now >= b.due;
  switch (b.step) {
    case BootStep::None:
      // Autoboot: the CEC came up inside its window and goes on after it.
      if (b.autoboot && inBootWindow(c) && b.windowSeen && !c.csp.windowOpen) play(sim, c, BootStep::DownloadEnd);
      break;
    case BootStep::PreDownload:
      if (acked || gapOver) play(sim, c, BootStep::SmaConfigured);
      break;
    case BootStep::SmaConfigured:
      if (acked || gapOver) play(sim, c, BootStep::DownloadBegin);
      break;
    case BootStep::DownloadBegin:
      // Two waits follow each other: for the acknowledgement, then a fresh gap for a console to
      // open its window. With a gap of 2000 ms and neither arriving, DOWNLOADEND comes about 4 s
      // after DOWNLOADBEGIN, before scaling.
      if (!b.awaitingWindow) {
        if (!acked && !gapOver) break;
        b.awaitingWindow = true;
        b.due = gapEnd(b);
      }
      // An open window holds the boot even when the gap is over.
      if (c.csp.windowOpen) break;
      // A window that was seen and has closed ends the wait at once, without using up the gap.
      if (b.windowSeen || now >= b.due) play(sim, c, BootStep::DownloadEnd);
      break;
    case BootStep::DownloadEnd:
      if (acked || gapOver) play(sim, c, BootStep::IplReady);
      break;
    case BootStep::IplReady: break;
  }
}

}  // namespace

const char* bootStepName(BootStep s) {
  switch (s) {
    case BootStep::None: return "none";
    case BootStep::PreDownload: return "PREDOWNLOAD";
    case BootStep::SmaConfigured: return "SMACONFIGURED";
    case BootStep::DownloadBegin: return "DOWNLOADBEGIN";
    case BootStep::DownloadEnd: return "DOWNLOADEND";
    case BootStep::IplReady: return "IPLREADY";
  }
  return "none";
}

// Does not look at the current step, so a boot under way starts over. If the alert cannot be
// raised, step, lastSeq and due keep their values.
std::string startCecBoot(Simulator& sim, Cec& cec, unsigned gapMs) {
  CecBoot& b = cec.csp.boot;
  b.gapMs = gapMs;
  b.windowSeen = false;
  b.awaitingWindow = false;
  CspAlert a;
  a.alert = alertOf(BootStep::PreDownload);
  std::uint16_t seq = 0;
  if (std::string why = raiseCspAlert(sim, cec, a, seq); !why.empty()) return why;
  b.step = BootStep::PreDownload;
  b.lastSeq = seq;
  b.due = gapEnd(b);
  return "";
}

void stepCecBoots(Simulator& sim) {
  const Clock::time_point now = Clock::now();
  for (Cec& c : sim.model().cecs) step(sim, c, now);
}

// Only times are considered; an acknowledgement is noticed when stepCecBoots next runs.
std::optional<Clock::time_point> nextCecBoot(const ClusterModel& m) {
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  for (const Cec& c : m.cecs) {
    const CecBoot& b = c.csp.boot;
    const bool waitsWindow = b.step == BootStep::DownloadBegin || (b.step == BootStep::None && b.autoboot);
    if (waitsWindow && c.csp.windowOpen) consider(c.csp.windowEnds);
    switch (b.step) {
      case BootStep::PreDownload:
      case BootStep::SmaConfigured:
      case BootStep::DownloadEnd: consider(b.due); break;
      case BootStep::DownloadBegin:
        // Once a window has been seen in the second wait, the gap's end no longer decides
        // anything, and the window's end is considered above.
        if (!b.awaitingWindow || !b.windowSeen) consider(b.due);
        break;
      default: break;
    }
  }
  return next;
}

}  // namespace hwsim
