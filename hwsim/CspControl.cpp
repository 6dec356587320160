/*
 * Turns one control-port text line into changes to a CEC's modelled service processor and sends
 * the alerts that go with them. runCspControlCommand splits the line into words and hands them to
 * one handler per command, which reports bad input by throwing BadLine; the catch there turns it
 * into an error text. Handlers collect and check their options first and then change the Cec,
 * whose csp state the request handlers also read. Alerts from cspasync go through raiseCspAlert,
 * which numbers the alert, builds its frame, records it as unacknowledged, applies its effect to
 * the CEC and only then sends it.
 */
#include "CspControl.h"

#include "OrvEndian.h"
#include "ClusterModel.h"
#include "CspTables.h"
#include "HwFrame.h"
#include "LineWords.h"
#include "Simulator.h"
#include "TodRing.h"
#include "TimeScale.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <vector>

namespace hwsim {

namespace {

// Limit on a CEC's list of alerts awaiting acknowledgement. Both places that append, raiseCspAlert
// and the repeat branch of cmdAsync, drop the oldest entry beyond it, so a console that never
// acknowledges cannot make the list grow without end.
constexpr std::size_t kMaxUnacknowledged = 256;

// The max passed here is what lets callers narrow the result with a cast, so it must not exceed
// what the target type holds.
std::uint64_t number(const std::string& w, std::uint64_t max) { return parseNumber(w, max, "number"); }

std::string hexWord(std::uint64_t v) {
  // The longest text is "0x", 16 digits and the terminator, 19 bytes in all, so it is never cut.
  char b[24];
  std::snprintf(b, sizeof b, "0x%" PRIx64, v);
  return b;
}

bool flag(const std::string& v) { return number(v, 1) == 1; }

// "key=value" into its two halves.
std::pair<std::string, std::string> option(const std::string& w) {
  // Splits at the first '=', so "a=b=c" gives "a" and "b=c". An empty key, as in "=1", passes here
  // and ends as an unknown option in the callers.
  std::size_t eq = w.find('=');
  if (eq == std::string::npos) throw BadLine{"options are key=value, not \"" + w + "\""};
  return {w.substr(0, eq), w.substr(eq + 1)};
}

// Reads frame and cage at words[at] and moves `at` past them: for "csp 3 5 ready=1" it goes from 1
// to 3, the first option. The result refers into the model, so changes through it are lasting.
Cec& cecOf(Simulator& sim, std::vector<std::string>& words, std::size_t& at) {
  if (words.size() < at + 2) throw BadLine{"missing frame and cage"};
  unsigned frame = static_cast<unsigned>(number(words[at], kMaxFrame));
  unsigned cage = static_cast<unsigned>(number(words[at + 1], 0xff));
  at += 2;
  Cec* c = sim.model().cecAt(frame, cage);
  if (!c) throw BadLine{"no CEC in frame " + std::to_string(frame) + " cage " + std::to_string(cage)};
  return *c;
}

void showState(Cec& c, std::ostream& out) {
  // A window is closed only when somebody looks, so an overdue one has to be ended first or it
  // would still be shown as open.
  expireWindow(c);
  const CspState& s = c.csp;
  out << "csp ready " << s.adaptersReady << " past " << s.pastWindow << " access " << s.tableAccess << " window "
      << (s.windowOpen ? "open" : "closed") << " refusals " << s.windowRefusals << " events " << hexWord(s.noteEvents)
      << " handler " << hexWord(s.noteHandler) << " orvevents " << hexWord(s.orvEvents) << " orvhandler "
      << hexWord(s.orvHandler) << " frame " << s.frameNumber.value_or(static_cast<std::uint16_t>(c.frame))
      << " ipldelay " << static_cast<unsigned>(s.iplDelay) << " unacked ";
  for (std::size_t i = 0; i < s.unacknowledged.size(); ++i) out << (i ? "," : "") << s.unacknowledged[i];
  // An empty list prints "-" so that the line keeps the same number of words for whoever splits it
  // at spaces.
  if (s.unacknowledged.empty()) out << "-";
  out << " acks ";
  bool first = true;
  for (const auto& [seq, n] : s.acks) {
    out << (first ? "" : ",") << seq << ":" << n;
    first = false;
  }
  if (s.acks.empty()) out << "-";
  out << " autoboot " << s.boot.autoboot << " boot " << bootStepName(s.boot.step) << "\n";
}

void cmdCsp(Simulator& sim, std::vector<std::string>& w, std::ostream& out) {
  std::size_t at = 1;
  Cec& c = cecOf(sim, w, at);
  CspState next = c.csp;  // all options checked before any applies
  for (; at < w.size(); ++at) {
    auto [k, v] = option(w[at]);
    if (k == "ready") next.adaptersReady = flag(v);
    else if (k == "past") next.pastWindow = flag(v);
    else if (k == "access") next.tableAccess = flag(v);
    else if (k == "strict") next.strictWindows = flag(v);
    else if (k == "refuse") next.windowRefusals = static_cast<unsigned>(number(v, 1u << 20));
    else if (k == "status") {
      next.refusalStatus = static_cast<std::uint8_t>(number(v, 0xff));
      // The status goes back to the console as it is, so 0 would make a refused request look
      // granted.
      if (next.refusalStatus == kCspOk) throw BadLine{"a refusal needs a status other than 0"};
    } else if (k == "autoboot") {
      next.boot.autoboot = flag(v);
    } else if (k == "window") {
      if (v != "open" && v != "closed") throw BadLine{"window is open or closed"};
      next.windowOpen = v == "open";
      // A window opened by hand has no time limit: expireWindow does not reach this end, and a
      // begin-download request keeps the later of the two ends, so it cannot shorten it.
      if (next.windowOpen) next.windowEnds = std::chrono::steady_clock::time_point::max();
    } else throw BadLine{"unknown option \"" + k + "\""};
  }
  // Has to be read before the assignment below overwrites the old state; only a change from open
  // to closed ends a window.
  const bool wasOpen = c.csp.windowOpen;
  c.csp = next;
  if (wasOpen && !next.windowOpen) endDownloadWindow(c);  // closed here: it ends as if run out
  showState(c, out);
}

void cmdAsync(Simulator& sim, std::vector<std::string>& w, std::ostream& out) {
  std::size_t at = 1;
  Cec& c = cecOf(sim, w, at);
  if (at >= w.size()) throw BadLine{"missing alert number"};
  if (w[at] == "repeat") {
    if (!c.lastAsync) throw BadLine{"the CSP has sent no alert"};
    bool everyone = false;
    for (++at; at < w.size(); ++at) {
      if (w[at] != "all") throw BadLine{"repeat takes only all"};
      everyone = true;
    }
    // The number is taken from the stored frame, at the place where raiseCspAlert wrote it, and
    // not from the counter, which a repeat leaves alone.
    std::uint16_t last = orv::getBe16(&c.lastAsync->payload[8]);
    // A number still waiting is entered a second time. One acknowledgement clears both, since
    // clearNote erases every equal entry.
    c.csp.unacknowledged.push_back(last);
    if (c.csp.unacknowledged.size() > kMaxUnacknowledged) c.csp.unacknowledged.erase(c.csp.unacknowledged.begin());
    // Only the frame goes out again. The alert's effect on the CEC is not repeated, because
    // applyAlert is reached through raiseCspAlert alone.
    sim.sendAsync(*c.lastAsync, everyone);
    out << "seq " << last << "\n";
    return;
  }
  CspAlert a;
  a.alert = static_cast<std::uint8_t>(number(w[at++], 0xff));
  // Kept optional so that the checks after the loop can tell an option left out from one given as
  // 0.
  std::optional<std::uint64_t> count, gap;
  for (; at < w.size(); ++at) {
    if (w[at] == "all") {
      a.everyone = true;
      continue;
    }
    auto [k, v] = option(w[at]);
    // The upper bound matters beyond this line: raiseCspAlert uses the value as an index into the
    // adapters without checking it again.
    if (k == "adapter") a.adapter = static_cast<unsigned>(number(v, kAdaptersPerCec - 1));
    else if (k == "prdchip") a.prdchip = static_cast<std::uint32_t>(number(v, 0xffffffffu));
    else if (k == "prdsig") a.prdsig = static_cast<std::uint32_t>(number(v, 0xffffffffu));
    else if (k == "fileid") a.fileid = static_cast<std::uint32_t>(number(v, 0xffffffffu));
    else if (k == "cspinfo") a.cspinfo = static_cast<std::uint8_t>(number(v, 0xff));
    else if (k == "datasize") a.datasize = static_cast<std::uint8_t>(number(v, 0xff));
    else if (k == "smaid") a.smaid = static_cast<std::uint32_t>(number(v, 0xffffffffu));
    else if (k == "tod") a.tod = number(v, ~std::uint64_t{0});
    else if (k == "seq") a.seq = static_cast<std::uint16_t>(number(v, 0xffff));
    else if (k == "count") count = number(v, 100000);
    else if (k == "gap") gap = number(v, 600000);
    else throw BadLine{"unknown option \"" + k + "\""};
  }
  if (gap && !count) throw BadLine{"gap goes with count"};
  if (count && *count == 0) throw BadLine{"count must be at least 1"};
  // A delayed send has no way to carry `everyone`, so the pair is refused here rather than "all"
  // being dropped silently. gap=0 is fine, as nothing is then delayed.
  if (gap && *gap > 0 && a.everyone) throw BadLine{"gap goes to the registered consoles only"};
  // count=N: N alerts with consecutive numbers, `gap` (scaled) apart, the
  // first at once; the last number used is answered.
  std::uint16_t seq = 0;
  const std::uint64_t times = count.value_or(1);
  for (std::uint64_t i = 0; i < times; ++i) {
    // Delays count from now, not from the previous alert: gap=500 with count=3 gives 0, 500 and
    // 1000 ms before scaling. The largest product, about 6e10, fits easily in 64 bits.
    a.after = std::chrono::duration_cast<std::chrono::milliseconds>(
        tuvo::scaled(std::chrono::milliseconds(i * gap.value_or(0))));
    // Each pass takes its number and changes the CEC's state at once; only the sending waits for
    // the delay.
    if (std::string why = raiseCspAlert(sim, c, a, seq); !why.empty()) throw BadLine{why};
    // A given number applies to the first alert and the counter supplies the rest: seq=10 count=3
    // sends 10, 11 and 12 and answers 12. Without the reset all three would be 10.
    a.seq.reset();
  }
  out << "seq " << seq << "\n";
}

// `cspfile F C ID HEX [kind=1|2]` adds a file (HEX "-": an empty one);
// `cspfile F C` lists the
// files left, one "file ID kind K size N" line each.
void cmdFile(Simulator& sim, std::vector<std::string>& w, std::ostream& out) {
  std::size_t at = 1;
  Cec& c = cecOf(sim, w, at);
  if (w.size() == at) {
    for (std::uint8_t kind : {1, 2})
      for (std::uint32_t id : errorFiles(c, kind))
        out << "file " << hexWord(id) << " kind " << unsigned{kind} << " size " << c.tables[id].data.size() << "\n";
    return;
  }
  std::uint8_t kind = 2;
  if (w.size() == at + 3) {
    const std::string& k = w[at + 2];
    if (k == "kind=1") kind = 1;
    else if (k != "kind=2") throw BadLine{"cspfile kind is kind=1 or kind=2"};
  } else if (w.size() != at + 2) {
    throw BadLine{"cspfile takes FRAME CAGE [ID HEX [kind=1|2]]"};
  }
  std::uint32_t id = static_cast<std::uint32_t>(number(w[at], 0xffffffffu));
  // Error files share the c.tables map with the CSP's own tables, keyed by id, so an id belonging
  // to one of those is refused.
  if (tableGeometry(id)) throw BadLine{"id " + hexWord(id) + " is one of the CSP's tables"};
  // An empty vector means an empty file, while no value means the text was not hex; the two must
  // stay apart for the check below.
  auto bytes = w[at + 1] == "-" ? std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{})
                                : fromHex(w[at + 1]);
  if (!bytes) throw BadLine{"contents are not hex bytes"};
  addErrorFile(c, id, std::move(*bytes), kind);
}

// A CEC's boot played from the control port: `cecboot F C [gap=MS]`,
// `cecboot F all [gap=MS]`, `cecboot all [gap=MS]`, `cecboot F C status`.
void cmdBoot(Simulator& sim, std::vector<std::string>& w, std::ostream& out) {
  std::vector<Cec*> cecs;
  std::size_t at = 1;
  // Both "all" forms are tried before cecOf, which would take the word for a number. Each branch
  // leaves `at` on the first word after the target.
  if (w.size() > 1 && w[1] == "all") {
    for (Cec& c : sim.model().cecs) cecs.push_back(&c);
    at = 2;
  } else if (w.size() > 2 && w[2] == "all") {
    unsigned frame = static_cast<unsigned>(number(w[1], kMaxFrame));
    for (Cec& c : sim.model().cecs)
      if (c.frame == frame) cecs.push_back(&c);
    // An empty frame is an error, whereas `cecboot all` on a model without CECs simply does
    // nothing and prints nothing.
    if (cecs.empty()) throw BadLine{"no CEC in frame " + w[1]};
    at = 3;
  } else {
    cecs.push_back(&cecOf(sim, w, at));
  }
  if (at < w.size() && w[at] == "status") {
    // The number of CECs found counts, not the form used: `cecboot F all status` is answered when
    // the frame holds exactly one.
    if (cecs.size() != 1 || at + 1 != w.size()) throw BadLine{"status is asked of one CEC"};
    out << "boot " << bootStepName(cecs[0]->csp.boot.step) << "\n";
    return;
  }
  unsigned gap = kDefaultBootGapMs;
  for (; at < w.size(); ++at) {
    auto [k, v] = option(w[at]);
    if (k != "gap") throw BadLine{"unknown option \"" + k + "\""};
    gap = static_cast<unsigned>(number(v, 3600000));
  }
  // CECs are started in order and the first refusal ends the command. Those before it stay
  // started, and their lines are already in `out`.
  for (Cec* c : cecs) {
    if (std::string why = startCecBoot(sim, *c, gap); !why.empty())
      throw BadLine{"CEC " + std::to_string(c->frame) + "-" + std::to_string(c->cage) + ": " + why};
    out << "cec " << c->frame << " " << c->cage << " boot " << bootStepName(c->csp.boot.step) << "\n";
  }
}

// An adapter card fitted or pulled, working or broken. A card fitted works
// unless said otherwise; a pulled card takes its registers with it, so one
// fitted again starts from power-on values.
void cmdAdapter(Simulator& sim, std::vector<std::string>& w, std::ostream& out) {
  std::size_t at = 1;
  Cec& c = cecOf(sim, w, at);
  if (at >= w.size()) throw BadLine{"missing adapter chip"};
  Adapter& a = c.adapters[static_cast<unsigned>(number(w[at++], kAdaptersPerCec - 1))];
  bool present = a.present;
  std::optional<bool> functional;
  for (; at < w.size(); ++at) {
    auto [k, v] = option(w[at]);
    if (k == "present") present = flag(v);
    else if (k == "functional") functional = flag(v);
    else throw BadLine{"unknown option \"" + k + "\""};
  }
  // Must come before a.present is changed, since it asks whether a card was there until now. A
  // card already in place keeps its condition; one fitted into an empty slot works.
  if (!functional) functional = a.present ? a.functional : true;
  if (a.present && !present) a.scom.clear();
  a.present = present;
  // Keeps the rule that an absent adapter is never functional: "present=0 functional=1" ends as 0
  // and 0.
  a.functional = present && *functional;
  out << "adapter present " << a.present << " functional " << a.functional << "\n";
}

// How many present adapters the MP flags table (3) of their CEC marks as
// having valid route and path tables: a non-zero word for the chip among
// the route-valid words (from 0x30) and among the path-valid words (from
// 0x70), one 4-byte word per chip.
void cmdMpValid(Simulator& sim, std::vector<std::string>& w, std::ostream& out) {
  if (w.size() != 1) throw BadLine{"mpvalid takes no arguments"};
  constexpr std::uint32_t kRouteValidWords = 0x30, kPathValidWords = 0x70;
  unsigned valid = 0;
  for (const Cec& c : sim.model().cecs) {
    auto it = c.tables.find(kTableMpFlags);
    if (it == c.tables.end()) continue;
    const TableBytes& d = it->second.data;
    // A word that reaches past the end of the table counts as zero, so a short table just marks
    // fewer chips. Chip 2, for example, needs the words at 0x38 and 0x78.
    auto set = [&d](std::uint32_t at) {
      return at + 4 <= d.size() && (d[at] | d[at + 1] | d[at + 2] | d[at + 3]) != 0;
    };
    for (unsigned chip = 0; chip < kAdaptersPerCec; ++chip)
      if (c.adapters[chip].present && set(kRouteValidWords + 4 * chip) && set(kPathValidWords + 4 * chip)) ++valid;
  }
  out << "mpvalid " << valid << "\n";
}

// The adapters' time-of-day ring: `tod` lists it, `tod F C CHIP
// [time=valid|invalid] [status=V]` sets one adapter.
void cmdTod(Simulator& sim, std::vector<std::string>& w, std::ostream& out) {
  if (w.size() == 1) return listTod(sim.model(), out);
  std::size_t at = 1;
  Cec& c = cecOf(sim, w, at);
  if (at >= w.size()) throw BadLine{"missing adapter chip"};
  const unsigned chip = static_cast<unsigned>(number(w[at++], kAdaptersPerCec - 1));
  if (!c.adapters[chip].present) throw BadLine{"adapter " + std::to_string(chip) + " is not present"};
  // Both stay empty when their options are not named, which is allowed: setTod is then called with
  // nothing to set.
  std::optional<bool> valid;
  std::optional<std::uint64_t> status;
  for (; at < w.size(); ++at) {
    auto [k, v] = option(w[at]);
    if (k == "time") {
      if (v != "valid" && v != "invalid") throw BadLine{"time is valid or invalid"};
      valid = v == "valid";
    } else if (k == "status") {
      status = number(v, ~0ull);
    } else {
      throw BadLine{"unknown option \"" + k + "\""};
    }
  }
  setTod(sim.model(), c, chip, valid, status, out);
}

// Carries out what an alert means for the CEC itself. Alert numbers without a case are still sent
// but change nothing here.
void applyAlert(Cec& c, std::uint8_t alert) {
  CspState& s = c.csp;
  switch (alert) {
    case 1: s.adaptersReady = true; break;
    case 5:
      s.pastWindow = false;
      // This opens no window. It only lets a later begin-download request past its table access
      // check, and that request opens one.
      s.tableAccess = true;
      break;
    case 6:
      s.tableAccess = false;
      endDownloadWindow(c);
      break;
    case 7:
      s.pastWindow = true;
      s.tableAccess = true;
      applyInitTable(c);
      break;
    case 8:  // the CEC restarts: adapters back to power-on values, tables kept
      s.adaptersReady = false;
      s.pastWindow = false;
      s.tableAccess = false;
      // Cleared directly and not through endDownloadWindow, so slices written during the window
      // are not handed to the adapters, which are being reset anyway.
      s.windowOpen = false;
      for (Adapter& a : c.adapters) a.scom.clear();
      break;
    default: break;
  }
}

}  // namespace

std::uint32_t adapterMask(const Cec& cec, bool functionalOnly) {
  std::uint32_t mask = 0;
  for (unsigned chip = 0; chip < kAdaptersPerCec; ++chip) {
    const Adapter& a = cec.adapters[chip];
    // Device 0 is the top bit, so device 3 gives 1 << 28, or 0x10000000. An absent adapter is left
    // out of both masks, whatever its functional flag says.
    if (a.present && (!functionalOnly || a.functional)) mask |= 1u << (31 - chipToDevice(chip));
  }
  return mask;
}

// Reads the clock only if a window is open. Code that depends on the window state calls this
// first.
void expireWindow(Cec& cec) {
  if (cec.csp.windowOpen) expireWindow(cec, std::chrono::steady_clock::now());
}

void expireWindow(Cec& cec, std::chrono::steady_clock::time_point now) {
  // The end itself is already outside the window: at now == windowEnds it is closed.
  if (cec.csp.windowOpen && now >= cec.csp.windowEnds) endDownloadWindow(cec);
}

// The refusals come before any change, so a refused alert uses up no number and leaves the CEC as
// it was. `a.adapter`, if set, must be below kAdaptersPerCec.
std::string raiseCspAlert(Simulator& sim, Cec& cec, const CspAlert& a, std::uint16_t& seq) {
  const VirtualPort* via = nullptr;
  for (const VirtualPort& p : cec.csps)
    if (p.up) {
      via = &p;
      break;
    }
  if (!via) return "no CSP port of the CEC is up";
  if (a.adapter && !cec.adapters[*a.adapter].present) return "adapter " + std::to_string(*a.adapter) + " is not present";
  // A given number moves the counter itself, so later alerts continue from it.
  if (a.seq) cec.csp.nextAsyncSeq = *a.seq;
  seq = cec.csp.nextAsyncSeq++;
  // After 65535 the 16-bit counter wraps to 0 and is moved on to 1. A caller can still ask for 0
  // explicitly.
  if (cec.csp.nextAsyncSeq == 0) cec.csp.nextAsyncSeq = 1;  // 0 is never given out by itself
  // Zero-filled, so the bytes not set below go out as 0.
  std::vector<std::uint8_t> p(kCspAttnSize, 0);
  p[0] = 0x80;  // function id
  p[4] = kCspAsyncEvent;
  p[5] = 5;     // type
  orv::putBe16(&p[8], seq);
  p[10] = kCspAsyncEvent;
  p[11] = a.alert;
  p[12] = 1;    // chip-select mode: device number
  // The adapter id names the adapter as 0x70 plus its SCOM device number.
  p[13] = a.datasize;
  p[14] = a.cspinfo;
  // A raw id wins over an adapter, and with neither the field is 0. Device 2 gives 0x72; the OR
  // equals a sum as long as the device number stays below 16.
  orv::putBe32(&p[16], a.smaid ? *a.smaid : a.adapter ? 0x70u | chipToDevice(*a.adapter) : 0);
  orv::putBe32(&p[20], a.prdchip);
  orv::putBe32(&p[24], a.prdsig);
  orv::putBe32(&p[28], a.fileid);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // Without a given time the field holds microseconds since the system clock's epoch.
  orv::putBe64(&p[32], a.tod ? *a.tod
                        : static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
  HwFrame f;
  f.hdr.major = kMajorAsync;
  f.hdr.minor = kAsyncCspAlert;
  f.hdr.vport = via->vport;
  f.hdr.loc = makeLoc(cec.frame, cec.cage);
  f.payload = std::move(p);
  // Taken from f.payload because `p` has just been moved from.
  f.hdr.length = static_cast<std::uint16_t>(f.payload.size());
  cec.csp.unacknowledged.push_back(seq);
  if (cec.csp.unacknowledged.size() > kMaxUnacknowledged)  // nobody acknowledges: keep the newest
    cec.csp.unacknowledged.erase(cec.csp.unacknowledged.begin());
  // Done at once even for a delayed alert, so the CEC's state can be ahead of what the consoles
  // have been told.
  applyAlert(cec, a.alert);
  // Kept for `cspasync ... repeat`. It is the alert raised last, which may still be waiting for
  // its delay.
  cec.lastAsync = f;
  if (a.after.count() > 0) sim.sendAsyncAfter(f, a.after);
  else sim.sendAsync(f, a.everyone);
  return "";
}

// This list has to match the chain in runCspControlCommand: a word added only here would be
// accepted and then refused as "not a CSP command".
bool isCspControlCommand(const std::string& word) {
  return word == "csp" || word == "cspasync" || word == "cspfile" || word == "adapter" || word == "cecboot" ||
         word == "tod" || word == "mpvalid";
}

// Words are split at white space, so no value can contain a blank. On false, `out` may already
// hold lines written before the refusal. Only BadLine is caught; other exceptions reach the
// caller.
bool runCspControlCommand(Simulator& sim, const std::string& line, std::ostream& out, std::string& error) {
  std::istringstream s(line);
  std::vector<std::string> w;
  for (std::string x; s >> x;) w.push_back(x);
  try {
    if (w.empty()) throw BadLine{"empty command"};
    if (w[0] == "csp") cmdCsp(sim, w, out);
    else if (w[0] == "cspasync") cmdAsync(sim, w, out);
    else if (w[0] == "cspfile") cmdFile(sim, w, out);
    else if (w[0] == "adapter") cmdAdapter(sim, w, out);
    else if (w[0] == "cecboot") cmdBoot(sim, w, out);
    else if (w[0] == "tod") cmdTod(sim, w, out);
    else if (w[0] == "mpvalid") cmdMpValid(sim, w, out);
    else throw BadLine{"not a CSP command"};
    return true;
  } catch (const BadLine& r) {
    error = r.text;
    return false;
  }
}

}  // namespace hwsim
