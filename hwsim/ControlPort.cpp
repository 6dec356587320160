/*
 * Turns one command line into calls on the simulator and builds the text that answers it.
 * runControlCommand offers the raw line to four other command groups first; a line none of them
 * answers is split into Words and dispatched here on its first word. The handlers share that Words
 * cursor and consume it left to right, so the order of their reads is the command's syntax. They
 * act on the live model or the simulator's registrations, faults and record, and write result
 * lines to a common stream. Bad input is thrown as BadLine from any depth and becomes the ERR line
 * in one place.
 */
#include "ControlPort.h"
#include "FrameControl.h"

#include "ChipRegisters.h"
#include "CspControl.h"
#include "DcaControl.h"
#include "HwFrame.h"
#include "LineWords.h"
#include "Simulator.h"
#include "SwitchControl.h"
#include "VpdControl.h"

#include <cinttypes>
#include <cstdio>
#include <numeric>
#include <set>
#include <sstream>
#include <vector>

namespace hwsim {

namespace {

// A value inside a word ("loc=0x12", a filter, a registration entry).
std::uint64_t num(const std::string& w, std::uint64_t max = 0xffffffffu) { return parseNumber(w, max, "number"); }

// Lower-case hex without leading zeros, so 0 gives "0x0". The longest result is "0x", 16 digits
// and the terminator, 19 bytes, which the buffer holds.
std::string hexWord(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%" PRIx64, v);
  return b;
}

// Returns a reference into the live model, so a write through it changes the simulated chip. The
// chip number is tested here because cmdReg accepts up to 0xff while the array has only
// kChipsPerBoard entries.
SwitchChip& chipAt(Simulator& sim, unsigned frame, unsigned cage, unsigned chip) {
  SwitchBoard* s = sim.model().switchAt(frame, cage);
  if (!s) throw BadLine{"no switch board in frame " + std::to_string(frame) + " cage " + std::to_string(cage)};
  if (chip >= kChipsPerBoard) throw BadLine{"chip must be 0-7"};
  return s->chips[chip];
}

// Like chipAt, hands out the model's own object and reports a missing CEC as BadLine, so callers
// need no null test.
Cec& cecAt(Simulator& sim, unsigned frame, unsigned cage) {
  Cec* c = sim.model().cecAt(frame, cage);
  if (!c) throw BadLine{"no CEC in frame " + std::to_string(frame) + " cage " + std::to_string(cage)};
  return *c;
}

// Builds the header from the port and minor, then takes the remaining words in any order. Hex
// words are appended to one another: "0102 03" gives a three-byte payload.
void cmdAsync(Simulator& sim, Words& a, std::ostringstream&) {
  HwFrame f;
  f.hdr.major = kMajorAsync;
  f.hdr.vport = static_cast<std::uint32_t>(a.number("virtual port"));
  f.hdr.minor = static_cast<std::uint8_t>(a.number("minor", 0xff));
  // The location defaults to the port's owner: the frame with cage 0 for a BPA port, frame and
  // cage for a CSP port. A port belonging to neither keeps the header's initial location. A later
  // loc= word replaces whatever was found here.
  if (const PowerFrame* pf = sim.model().frameOfBpaPort(f.hdr.vport)) f.hdr.loc = makeLoc(pf->number, 0);
  if (const Cec* c = sim.model().cecOfCspPort(f.hdr.vport)) f.hdr.loc = makeLoc(c->frame, c->cage);
  bool everyone = false;
  while (!a.done()) {
    std::string w = a.word("argument");
    if (w == "all") everyone = true;
    else if (w.rfind("loc=", 0) == 0) f.hdr.loc = static_cast<std::uint32_t>(num(w.substr(4)));
    else {
      auto bytes = fromHex(w);
      if (!bytes) throw BadLine{"payload is not hex bytes"};
      f.payload.insert(f.payload.end(), bytes->begin(), bytes->end());
    }
  }
  // Tested on the full size, before the length is narrowed to the header's 16 bits.
  if (f.payload.size() > kMaxPayload) throw BadLine{"payload longer than " + std::to_string(kMaxPayload)};
  f.hdr.length = static_cast<std::uint16_t>(f.payload.size());
  sim.sendAsync(f, everyone);
}

// No header is built or checked here, so malformed frames can be sent on purpose. Only an empty or
// non-hex string is refused.
void cmdRaw(Simulator& sim, Words& a, std::ostringstream&) {
  auto bytes = fromHex(a.word("hex bytes"));
  if (!bytes || bytes->empty()) throw BadLine{"raw takes hex bytes"};
  bool everyone = false;
  if (!a.done()) {
    if (a.word("option") != "all") throw BadLine{"unknown option"};
    everyone = true;
  }
  sim.sendRaw(*bytes, everyone);
}

bool onOff(Words& a, const char* on, const char* off) {
  std::string w = a.word("state");
  if (w == on) return true;
  if (w == off) return false;
  throw BadLine{std::string("state must be ") + on + " or " + off};
}

// A missing word means not quiet; a word other than "quiet" is an error. Callers negate the result
// to decide whether the change is announced.
bool quiet(Words& a) {
  if (a.done()) return false;
  if (a.word("option") == "quiet") return true;
  throw BadLine{"unknown option"};
}

// Works on a copy of the current list and installs a new one only after every word has been
// accepted, so a bad argument leaves the registrations as they were. "set" without entries
// installs an empty list.
void cmdRegList(Simulator& sim, Words& a, std::ostringstream& o) {
  if (a.done()) {
    for (const RegEntry& e : sim.registrations())
      o << "entry " << ipText(e.ip) << " " << e.sec << " " << e.usec << " " << e.console << "\n";
    return;
  }
  std::string how = a.word("reglist command");
  std::vector<RegEntry> now = sim.registrations();
  if (how == "order") {
    std::vector<RegEntry> list;
    std::set<std::size_t> used;
    while (!a.done()) {
      std::size_t i = a.number("position");
      // insert reports false for a repeated position. With range and duplicates ruled out here,
      // the size test after the loop suffices to prove a full permutation. For entries A B C,
      // "order 2 0 1" gives C A B.
      if (i >= now.size() || !used.insert(i).second) throw BadLine{"positions must name each entry once"};
      list.push_back(now[i]);
    }
    if (list.size() != now.size()) throw BadLine{"positions must name each entry once"};
    sim.setRegistrations(std::move(list));
  } else if (how == "set") {
    std::vector<RegEntry> list;
    while (!a.done()) {
      std::string w = a.word("entry");
      // When there is no first slash, npos is passed on unchanged, since npos + 1 would wrap to 0
      // and search from the start again. For "A/5/70" the slashes are at 1 and 3, so the seconds
      // are the one character at 2 and the microseconds start at 4.
      std::size_t s1 = w.find('/'), s2 = w.find('/', s1 == std::string::npos ? s1 : s1 + 1);
      if (s1 == std::string::npos || s2 == std::string::npos) throw BadLine{"entry must be IP/SEC/USEC"};
      auto ip = parseIp(w.substr(0, s1));
      if (!ip) throw BadLine{"bad address in " + w};
      // Console -1 stays unless address, seconds and microseconds all match a current entry.
      RegEntry e{*ip, static_cast<std::uint32_t>(num(w.substr(s1 + 1, s2 - s1 - 1))),
                 static_cast<std::uint32_t>(num(w.substr(s2 + 1))), -1};
      // An entry equal to a registered console's stays that console's.
      for (const RegEntry& old : now)
        if (old.ip == e.ip && old.sec == e.sec && old.usec == e.usec) e.console = old.console;
      list.push_back(e);
    }
    sim.setRegistrations(std::move(list));
  } else {
    throw BadLine{"reglist takes order or set"};
  }
}

// Fills a local Fault and arms it last, so a rejected filter or combination leaves the armed
// faults untouched. The count comes before the filters, and a key given twice keeps its last
// value.
void cmdFault(Simulator& sim, Words& a, std::ostringstream&) {
  std::string kind = a.word("fault kind");
  if (kind == "clear") {
    sim.faults().clear();
    return;
  }
  auto k = faultKind(kind);
  if (!k) throw BadLine{"unknown fault \"" + kind + "\""};
  Fault f;
  f.kind = *k;
  f.remaining = static_cast<unsigned>(a.number("count", 1u << 30));
  if (f.remaining == 0) throw BadLine{"count must be at least 1"};
  while (!a.done()) {
    std::string w = a.word("filter");
    // Splits at the first equals sign; the key then selects both the field and the largest number
    // it accepts.
    std::size_t eq = w.find('=');
    if (eq == std::string::npos) throw BadLine{"filters are key=value"};
    std::string key = w.substr(0, eq), val = w.substr(eq + 1);
    if (key == "type") f.msgtype = static_cast<std::uint8_t>(num(val, 0xff));
    else if (key == "major") f.major = static_cast<std::uint8_t>(num(val, 0xff));
    else if (key == "minor") f.minor = static_cast<std::uint8_t>(num(val, 0xff));
    else if (key == "vport") f.vport = static_cast<std::uint32_t>(num(val));
    else if (key == "frame") f.frame = static_cast<unsigned>(num(val, kMaxFrame));
    else if (key == "cage") f.cage = static_cast<unsigned>(num(val, 0xff));
    else if (key == "addr") f.addr = static_cast<std::uint32_t>(num(val, 0xffff));
    else if (key == "other") f.other = static_cast<std::uint8_t>(num(val, 0xff));
    else if (key == "value") f.value = static_cast<std::uint32_t>(num(val));
    else if (key == "byte") f.byte = static_cast<unsigned>(num(val, kMaxPayload - 1));
    else if (key == "ms") f.delay = std::chrono::milliseconds(num(val, 24u * 3600 * 1000));
    else if (key == "after") f.after = static_cast<unsigned>(num(val, 1u << 30));
    else throw BadLine{"unknown filter \"" + key + "\""};
  }
  // These rules tie fields to the kind and wait until the loop ends, because filters may come in
  // any order. An omitted value= passes the othertype range test.
  if (f.kind == FaultKind::Delay && f.delay.count() == 0) throw BadLine{"delay needs ms=MS"};
  if (f.other && f.kind != FaultKind::OtherType) throw BadLine{"other= goes with othertype"};
  if (f.kind == FaultKind::OtherType && f.value && (*f.value == 0 || *f.value > 100))
    throw BadLine{"othertype sends 1-100 frames"};
  sim.faults().arm(f);
}

// A write goes straight into the chip's register map, while a read goes through readChipRegister,
// which is given the whole model because some registers follow the links rather than the map.
void cmdReg(Simulator& sim, Words& a, std::ostringstream& o) {
  unsigned frame = static_cast<unsigned>(a.number("frame", kMaxFrame));
  unsigned cage = static_cast<unsigned>(a.number("cage", 0xff));
  unsigned chip = static_cast<unsigned>(a.number("chip", 0xff));
  std::uint32_t addr = static_cast<std::uint32_t>(a.number("register"));
  SwitchChip& c = chipAt(sim, frame, cage, chip);
  if (!a.done()) {
    // The right side is evaluated first, so a malformed value throws before operator[] can create
    // an entry.
    c.regs[addr] = static_cast<std::uint32_t>(a.number("value"));
    return;
  }
  // chipAt has already thrown if the board does not exist, so this second look-up cannot yield
  // null.
  o << "value " << hexWord(readChipRegister(sim.model(), *sim.model().switchAt(frame, cage), chip, addr)) << "\n";
}

void cmdScom(Simulator& sim, Words& a, std::ostringstream& o) {
  unsigned frame = static_cast<unsigned>(a.number("frame", kMaxFrame));
  unsigned cage = static_cast<unsigned>(a.number("cage", 0xff));
  // The limit passed here is the last valid index of the adapters array, which is indexed below
  // without another test.
  unsigned adapter = static_cast<unsigned>(a.number("adapter", kAdaptersPerCec - 1));
  std::uint32_t addr = static_cast<std::uint32_t>(a.number("register"));
  Adapter& ad = cecAt(sim, frame, cage).adapters[adapter];
  if (!a.done()) {
    ad.scom[addr] = a.number("value", ~0ull);
    return;
  }
  // find is used so that reading does not create an entry; a register not in the map reads as 0.
  auto it = ad.scom.find(addr);
  o << "value " << hexWord(it == ad.scom.end() ? 0 : it->second) << "\n";
}

void cmdTable(Simulator& sim, Words& a, std::ostringstream& o) {
  unsigned frame = static_cast<unsigned>(a.number("frame", kMaxFrame));
  unsigned cage = static_cast<unsigned>(a.number("cage", 0xff));
  std::uint16_t id = static_cast<std::uint16_t>(a.number("table", 0xffff));
  std::size_t off = a.number("offset");
  std::size_t len = a.number("length", 1u << 20);
  Cec& c = cecAt(sim, frame, cage);
  // Looks the table up without creating it, so inspecting a CEC does not change which tables
  // exist.
  auto it = c.tables.find(id);
  if (it == c.tables.end()) throw BadLine{"table " + hexWord(id) + " was never written"};
  const TableBytes& d = it->second.data;
  // Must come before the subtraction below, which would wrap for an offset past the end. With 100
  // bytes, offset 96 and length 16 give 4 bytes, offset 100 gives empty data and 101 is an error.
  if (off > d.size()) throw BadLine{"offset beyond the table's " + std::to_string(d.size()) + " bytes"};
  len = std::min(len, d.size() - off);
  o << "data " << toHex(d.data() + off, len) << "\n";
}

}  // namespace

std::string runControlCommand(Simulator& sim, const std::string& line) {
  // The first group to return an answer ends the command, so a command name handled by one of
  // these groups does not reach the chain below.
  if (auto answer = runPowerSideCommand(sim, line)) return *answer;
  if (auto answer = runFrameControlCommand(sim, line)) return *answer;
  if (auto answer = runSwitchControlCommand(sim, line)) return *answer;
  if (auto answer = runVpdControlCommand(sim, line)) return *answer;
  std::ostringstream o;
  try {
    Words a = Words::ofLine(line);
    if (a.done()) throw BadLine{"empty command"};
    std::string cmd = a.word("command");
    if (cmd == "ping") {
    } else if (cmd == "async") {
      cmdAsync(sim, a, o);
    } else if (cmd == "raw") {
      cmdRaw(sim, a, o);
    } else if (cmd == "port") {
      std::uint32_t vport = static_cast<std::uint32_t>(a.number("virtual port"));
      bool up = onOff(a, "up", "down");
      // An empty string means success. quiet is evaluated as an argument, so an unknown option is
      // refused before the port changes state; the power command relies on the same order.
      if (std::string e = sim.setPortState(vport, up, !quiet(a)); !e.empty()) throw BadLine{e};
    } else if (cmd == "power") {
      unsigned frame = static_cast<unsigned>(a.number("frame", kMaxFrame));
      unsigned cage = static_cast<unsigned>(a.number("cage", 0xff));
      bool on = onOff(a, "on", "off");
      if (std::string e = sim.setPower(frame, cage, on, !quiet(a)); !e.empty()) throw BadLine{e};
    } else if (cmd == "reglist") {
      cmdRegList(sim, a, o);
    } else if (cmd == "fault") {
      cmdFault(sim, a, o);
    } else if (cmd == "faults") {
      for (const Fault& f : sim.faults().armed()) o << "fault " << describe(f) << "\n";
    } else if (cmd == "reg") {
      cmdReg(sim, a, o);
    } else if (cmd == "scom") {
      cmdScom(sim, a, o);
    } else if (cmd == "table") {
      cmdTable(sim, a, o);
    } else if (isCspControlCommand(cmd)) {
      std::string why;
      // Receives the whole line rather than the remaining words. Its output goes to the shared
      // stream and the OK is added below; on failure its reason becomes the ERR text.
      if (!runCspControlCommand(sim, line, o, why)) throw BadLine{why};
    } else if (cmd == "record") {
      // peek leaves the word in place, so when it is no keyword it can still be read as the
      // starting index.
      if (!a.done() && a.peek() == "clear") {
        sim.record().clear();
      } else if (!a.done() && a.peek() == "targets") {
        for (const std::string& l : sim.record().targetLines()) o << l << "\n";
      } else if (!a.done() && a.peek() == "clock") {
        o << "clock " << sim.nowMicros() << "\n";
      } else if (!a.done() && a.peek() == "asyncs") {
        for (const std::string& l : sim.record().asyncLines()) o << l << "\n";
      } else {
        // The two reads must keep this order, as each consumes a word. "record 5 2" asks for two
        // lines from entry 5, "record 5" for everything from there on, and a bare "record" for
        // everything.
        const std::uint64_t from = a.done() ? 0 : a.number("index", ~0ull);
        const std::uint64_t count = a.done() ? ~0ull : a.number("count", ~0ull);
        for (const std::string& l : sim.record().lines(from, count)) o << l << "\n";
      }
    } else if (cmd == "consoles") {
      for (const auto& c : sim.consoles())
        o << "console " << c.id << " " << c.peer << (c.registered ? " registered" : " unregistered") << "\n";
    } else {
      throw BadLine{"unknown command \"" + cmd + "\""};
    }
    o << "OK\n";
    return o.str();
  } catch (const BadLine& e) {
    // Lines already written to the stream are dropped, so a failed command answers with the ERR
    // line alone. Other exception types pass through to the caller.
    return "ERR " + e.text + "\n";
  }
}

}  // namespace hwsim
