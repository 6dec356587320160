/*
 * Turns the text of a cluster description into a ClusterModel and back. parseCluster cuts each
 * line into words, picks a parser by the first word, and lets that parser append one object to the
 * model it is building; a malformed line throws BadLine, which becomes a LoadError with the line
 * number. Only after the last line is the model completed and validated as a whole, so checks
 * across lines belong there and not in the line parsers. formatCluster writes the same keywords,
 * and its helpers mirror the reading ones: quoted undoes what words does with quotes, and describe
 * yields what cableEnd reads.
 */
#include "ClusterFile.h"

#include "HwFrame.h"
#include "LineWords.h"
#include "Simulator.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace hwsim {

namespace {

// Splits a line into words; double quotes group a word ("\"" and "\\"
// escape). '#' outside quotes ends the line.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // A carriage return counts as a blank, so a file with CR LF line ends parses the same although
    // loadClusterFile reads it in binary mode.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      std::string w;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        // A backslash makes the next character literal, whichever it is: \" gives a quote and \n
        // gives a plain n. A backslash that ends the line has nothing to escape, is taken as
        // itself, and the text then fails as unterminated.
        if (line[i] == '\\' && i + 1 < line.size()) {
          w.push_back(line[i + 1]);
          i += 2;
        } else if (line[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          w.push_back(line[i++]);
        }
      }
      if (!closed) throw BadLine{"unterminated quoted text"};
      // Pushed even when empty: "" is a word of its own, which lets a keyword such as name be
      // followed by an empty value without swallowing the next keyword.
      out.push_back(w);
    } else {
      // An unquoted word runs to the next blank, so a quote or a # in its middle is an ordinary
      // character; both have their special meaning only where a word begins.
      std::string w;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w.push_back(line[i++]);
      out.push_back(w);
    }
  }
  return out;
}

// Reads "kind:frame:cage:chip:port" or "wrap".
CableEnd cableEnd(const std::string& w) {
  CableEnd e;
  // The default-constructed end stands for the wrap plug; it names no frame, cage, chip or port.
  if (w == "wrap") return e;
  std::vector<std::string> parts;
  std::stringstream s(w);
  for (std::string p; std::getline(s, p, ':');) parts.push_back(p);
  if (parts.size() != 5 || (parts[0] != "sw" && parts[0] != "sma"))
    throw BadLine{"bad cable end \"" + w + "\" (sw:F:C:CHIP:PORT, sma:F:C:ADAPTER:PORT or wrap)"};
  e.kind = parts[0] == "sw" ? EndKind::Switch : EndKind::Adapter;
  // Cage, chip and port are held only to a byte here. The tighter limits depend on the kind of end
  // and on the board or CEC existing, which validate() checks once all lines are read.
  e.frame = static_cast<unsigned>(parseNumber(parts[1], kMaxFrame, "frame"));
  e.cage = static_cast<unsigned>(parseNumber(parts[2], 0xff, "cage"));
  e.chip = static_cast<unsigned>(parseNumber(parts[3], 0xff, "chip"));
  e.port = static_cast<unsigned>(parseNumber(parts[4], 0xff, "port"));
  return e;
}

// "A<sep>B" into its two halves.
std::pair<std::string, std::string> split(const std::string& w, char sep) {
  // Cuts at the first separator only, so later ones stay in the second half: "3:0x34=0x1" cut at
  // ':' gives "3" and "0x34=0x1", which keyed() then cuts at '='.
  std::size_t at = w.find(sep);
  if (at == std::string::npos) throw BadLine{"\"" + w + "\" lacks '" + std::string(1, sep) + "'"};
  return {w.substr(0, at), w.substr(at + 1)};
}

// "KEY=VALUE", both numbers.
std::pair<unsigned, std::uint64_t> keyed(const std::string& w, std::uint64_t maxKey, std::uint64_t maxValue) {
  auto [k, v] = split(w, '=');
  return {static_cast<unsigned>(parseNumber(k, maxKey, "index")), parseNumber(v, maxValue, "value")};
}

// Takes numbers until the first word that is not one, so the list needs no count or end mark: in
// "bpa 0x101 0x102 level 5" it stops before level. An empty list is refused.
std::vector<VirtualPort> portList(Words& l, const char* what) {
  std::vector<VirtualPort> ports;
  while (l.nextIsNumber()) ports.push_back({static_cast<std::uint32_t>(l.number(what, 0xffffffffu)), true});
  if (ports.empty()) throw BadLine{std::string("missing ") + what};
  return ports;
}

// Keywords may come in any order, and a repeated one replaces the earlier value. The frame is
// appended only after its whole line has passed.
void parseFrame(Words& l, ClusterModel& m) {
  PowerFrame f;
  f.number = static_cast<unsigned>(l.number("frame number", kMaxFrame));
  while (!l.done()) {
    std::string key = l.word("keyword");
    if (key == "bpa") f.bpas = portList(l, "BPA port");
    else if (key == "level") f.level = static_cast<std::uint32_t>(l.number("code level", 0xffffffffu));
    else if (key == "mtms") {
      f.mtms = l.word("frame MTMS");
      if (f.mtms.size() != kMtmsSize) throw BadLine{"frame MTMS is not 15 characters"};
    } else if (key == "pmu") f.pmu = true;
    else if (key == "bootmode") f.bootMode = true;
    else throw BadLine{"unknown frame keyword \"" + key + "\""};
  }
  if (f.bpas.empty()) throw BadLine{"frame without BPA port"};
  // validate() would find a repeated number too, but refusing it here gives the message its line
  // number and keeps a later fru line from meeting two frames of one number.
  if (m.frame(f.number)) throw BadLine{"frame " + std::to_string(f.number) + " described twice"};
  m.frames.push_back(f);
}

// console IP [mtms TEXT] [frames N ...]
void parseConsole(Words& l, ClusterModel& m) {
  ConsoleInfo c;
  std::string ip = l.word("console address");
  auto parsed = parseIp(ip);
  if (!parsed) throw BadLine{"bad console address \"" + ip + "\""};
  c.ip = *parsed;
  while (!l.done()) {
    std::string key = l.word("keyword");
    if (key == "mtms") {
      c.mtms = l.word("console MTMS");
      // A console's MTMS may be shorter than 15 characters, whereas a frame's must have exactly
      // that many.
      if (c.mtms.size() > kMtmsSize) throw BadLine{"console MTMS longer than 15 characters"};
    } else if (key == "frames") {
      while (l.nextIsNumber()) c.frames.push_back(static_cast<unsigned>(l.number("frame number", kMaxFrame)));
      if (c.frames.empty()) throw BadLine{"missing frame number"};
    } else throw BadLine{"unknown console keyword \"" + key + "\""};
  }
  m.consoles.push_back(c);
}

// Frame, cage and id are positional, the rest are keywords. A FRU listed here keeps complete()
// from adding its default for the same cage and id.
void parseFru(Words& l, ClusterModel& m) {
  unsigned frameNo = static_cast<unsigned>(l.number("frame number", kMaxFrame));
  Fru u;
  u.cage = static_cast<unsigned>(l.number("cage", 0xff));
  u.id = static_cast<std::uint8_t>(l.number("FRU id", 0xff));
  while (!l.done()) {
    std::string key = l.word("keyword");
    if (key == "type") u.type = static_cast<std::uint8_t>(l.number("FRU type", 0xff));
    else if (key == "level") u.level = static_cast<std::uint32_t>(l.number("code level", 0xffffffffu));
    else if (key == "eeprom") {
      auto bytes = fromHex(l.word("EEPROM image"));
      if (!bytes) throw BadLine{"EEPROM image is not hex bytes"};
      u.eeprom = *bytes;
    } else if (key == "port") u.portAddr = static_cast<std::uint8_t>(l.number("port address", 0xff));
    else if (key == "notredundant") u.redundant = false;
    else throw BadLine{"unknown fru keyword \"" + key + "\""};
  }
  // The FRU is stored inside its frame, so the frame line has to come first in the file; switch,
  // cec and cable lines have no such order, as their references are checked at the end.
  PowerFrame* f = m.frame(frameNo);
  if (!f) throw BadLine{"fru of frame " + std::to_string(frameNo) + " before its frame line"};
  f->frus.push_back(u);
}

// Only frame, cage and kind are required, in that order; whatever no keyword sets keeps the
// default of SwitchBoard.
void parseSwitch(Words& l, ClusterModel& m) {
  SwitchBoard s;
  s.frame = static_cast<unsigned>(l.number("frame number", kMaxFrame));
  s.cage = static_cast<unsigned>(l.number("cage", 0xff));
  std::string kind = l.word("board kind");
  if (kind == "nsb") s.kind = BoardKind::NSB;
  else if (kind == "isb") s.kind = BoardKind::ISB;
  else throw BadLine{"board kind \"" + kind + "\" is neither nsb nor isb"};
  while (!l.done()) {
    std::string key = l.word("keyword");
    if (key == "risers") s.risers = static_cast<std::uint16_t>(l.number("riser mask", 0xffff));
    else if (key == "off") s.powered = false;
    else if (key == "plane") s.plane = static_cast<unsigned>(l.number("plane", 8));
    else if (key == "number") s.logical = static_cast<unsigned>(l.number("logical number", 48));
    else if (key == "riser" || key == "riserbist" || key == "i2c") {
      // The three keywords share the form RISER=VALUE and differ in the width of the value: a byte
      // for riser, 16 bits for i2c, 32 bits for riserbist. The limits passed here are what makes
      // the narrowing casts below lossless.
      auto [r, v] = keyed(l.word("RISER=VALUE"), kRisersPerBoard - 1, key == "riser" ? 0xff : key == "i2c" ? 0xffff : 0xffffffffu);
      if (key == "riser") s.riserIds[r] = static_cast<std::uint8_t>(v);
      else if (key == "i2c") s.riserI2c[r] = static_cast<std::uint16_t>(v);
      else s.riserBist[r] = static_cast<std::uint32_t>(v);
    } else if (key == "reg" || key == "rcvr") {
      bool reg = key == "reg";
      // Two cuts take the word apart: "reg 3:0x34=0x1" gives chip 3, address 0x34, value 1, and
      // "rcvr 3:2=0x1080" gives chip 3, port 2, state 0x1080. The chip is range-checked before it
      // indexes the array.
      auto [c, rest] = split(l.word(reg ? "CHIP:ADDR=VALUE" : "CHIP:PORT=STATE"), ':');
      unsigned chip = static_cast<unsigned>(parseNumber(c, kChipsPerBoard - 1, "chip"));
      auto [at, v] = keyed(rest, reg ? 0xffff : kPortsPerChip - 1, reg ? 0xffffffffu : 0xffff);
      // Presets go straight into the chip's maps, not through writeChipRegister: one for a chip
      // also marked mute is kept, and one at address 0x40 clears no error registers. A second
      // preset of the same address replaces the first.
      if (reg) s.chips[chip].regs[at] = static_cast<std::uint32_t>(v);
      else s.chips[chip].rcvr[at] = static_cast<std::uint16_t>(v);
    } else if (key == "mute") {
      s.chips[static_cast<unsigned>(l.number("chip", kChipsPerBoard - 1))].mute = true;
    } else throw BadLine{"unknown switch keyword \"" + key + "\""};
  }
  m.switches.push_back(s);
}

// The masks are gathered first and applied after the loop, so present and functional may stand in
// either order. A missing csp keyword is not refused here but by validate().
void parseCec(Words& l, ClusterModel& m) {
  Cec c;
  c.frame = static_cast<unsigned>(l.number("frame number", kMaxFrame));
  c.cage = static_cast<unsigned>(l.number("cage", 0xff));
  std::uint8_t present = 0, functional = 0;
  bool functionalGiven = false;
  while (!l.done()) {
    std::string key = l.word("keyword");
    if (key == "csp") c.csps = portList(l, "CSP port");
    else if (key == "mtms") c.mtms = l.word("MTMS text");
    else if (key == "model") c.model = l.word("model text");
    else if (key == "loc") c.loccode = l.word("location code");
    else if (key == "name") c.name = l.word("name");
    else if (key == "ucode") {
      c.ucodeLevel = l.word("microcode level");
      if (c.ucodeLevel.size() > 8) throw BadLine{"microcode level \"" + c.ucodeLevel + "\" is longer than 8"};
    } else if (key == "present") present = static_cast<std::uint8_t>(l.number("adapter mask", 0xff));
    else if (key == "functional") {
      functional = static_cast<std::uint8_t>(l.number("adapter mask", 0xff));
      functionalGiven = true;
    } else if (key == "off") c.powered = false;
    else if (key == "autoboot") c.csp.boot.autoboot = true;
    else throw BadLine{"unknown cec keyword \"" + key + "\""};
  }
  // Without the keyword every present adapter works. The flag is needed because an explicit
  // "functional 0" means that none does, which the value alone could not tell from an omitted
  // keyword.
  if (!functionalGiven) functional = present;
  for (unsigned a = 0; a < kAdaptersPerCec; ++a) {
    c.adapters[a].present = present & (1u << a);
    // A functional bit counts only for a present adapter: present 0x01 with functional 0x03 gives
    // a working adapter 0 and leaves adapter 1 absent and not functional.
    c.adapters[a].functional = c.adapters[a].present && (functional & (1u << a));
  }
  m.cecs.push_back(c);
}

// The ends are not looked up here, so a cable line may precede the lines of the boards it joins.
void parseCable(Words& l, ClusterModel& m) {
  Cable k;
  k.a = cableEnd(l.word("cable end"));
  k.b = cableEnd(l.word("cable end"));
  if (!l.done()) throw BadLine{"a cable has two ends"};
  m.cables.push_back(k);
}

// digits is a minimum width, not a limit: with 2, 0x5 becomes 0x05 and 0x11e stays 0x11e. The
// buffer holds the widest 64-bit value, 18 characters and the terminator.
std::string hex(std::uint64_t v, int digits) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%0*" PRIx64, digits, v);
  return b;
}

// Escapes just the two characters that words() treats specially inside quotes, so the text reads
// back unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::variant<ClusterModel, LoadError> parseCluster(const std::string& text) {
  ClusterModel m;
  std::istringstream in(text);
  int lineNo = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++lineNo;
    try {
      Words l(words(raw));
      // Blank and comment-only lines yield no words; they are skipped but still counted.
      if (l.done()) continue;
      std::string what = l.word("keyword");
      if (what == "frame") parseFrame(l, m);
      else if (what == "fru") parseFru(l, m);
      else if (what == "switch") parseSwitch(l, m);
      else if (what == "cec") parseCec(l, m);
      else if (what == "cable") parseCable(l, m);
      else if (what == "console") parseConsole(l, m);
      else throw BadLine{"unknown line \"" + what + "\""};
    } catch (const BadLine& f) {
      return LoadError{"line " + std::to_string(lineNo) + ": " + f.text};
    }
  }
  // Defaults can be added only now, since until the last line a fru line may still list what
  // complete() would add. Faults from validate() name the object concerned and carry no line
  // number.
  m.complete();
  if (std::string fault = m.validate(); !fault.empty()) return LoadError{fault};
  return m;
}

std::variant<ClusterModel, LoadError> loadClusterFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return LoadError{"cannot read " + path};
  std::ostringstream s;
  // An empty file leaves s empty, which parses to a model without frames and not to an error.
  s << in.rdbuf();
  auto r = parseCluster(s.str());
  if (auto* e = std::get_if<LoadError>(&r)) e->text = path + ": " + e->text;
  return r;
}

std::string formatCluster(const ClusterModel& m) {
  std::ostringstream o;
  o << "# hwsim cluster description\n";
  for (const PowerFrame& f : m.frames) {
    o << "frame " << f.number << " bpa";
    for (const VirtualPort& p : f.bpas) o << " " << hex(p.vport, 3);
    o << " level " << hex(f.level, 8) << " mtms " << quoted(f.mtms) << (f.pmu ? " pmu" : "") << "\n";
    // The FRUs follow directly on their frame, as parseFru requires. Those that complete() added
    // are written like the others, and reading them back adds no second copy.
    for (const Fru& u : f.frus) {
      o << "fru " << f.number << " " << u.cage << " " << hex(u.id, 2) << " type " << hex(u.type, 2) << " level "
        << hex(u.level, 8);
      if (!u.eeprom.empty()) o << " eeprom " << toHex(u.eeprom);
      o << "\n";
    }
  }
  for (const SwitchBoard& s : m.switches) {
    o << "switch " << s.frame << " " << s.cage << (s.kind == BoardKind::NSB ? " nsb" : " isb") << " risers "
      << hex(s.risers, 4) << (s.powered ? "" : " off");
    // Plane and number are left out when 0, which stands for not given.
    if (s.plane) o << " plane " << s.plane;
    if (s.logical) o << " number " << s.logical;
    for (const auto& [r, v] : s.riserIds) o << " riser " << r << "=" << hex(v, 2);
    for (const auto& [r, v] : s.riserBist) o << " riserbist " << r << "=" << hex(v, 8);
    for (const auto& [r, v] : s.riserI2c) o << " i2c " << r << "=" << hex(v, 4);
    // A chip without presets that is not mute adds nothing to the line.
    for (unsigned c = 0; c < kChipsPerBoard; ++c) {
      for (const auto& [a, v] : s.chips[c].regs) o << " reg " << c << ":" << hex(a, 2) << "=" << hex(v, 8);
      for (const auto& [p, v] : s.chips[c].rcvr) o << " rcvr " << c << ":" << p << "=" << hex(v, 4);
      if (s.chips[c].mute) o << " mute " << c;
    }
    o << "\n";
  }
  for (const Cec& c : m.cecs) {
    unsigned present = 0, functional = 0;
    for (unsigned a = 0; a < kAdaptersPerCec; ++a) {
      if (c.adapters[a].present) present |= 1u << a;
      if (c.adapters[a].functional) functional |= 1u << a;
    }
    // Both masks are written even when equal or 0; leaving out a functional mask of 0 would turn
    // every present adapter functional on reading.
    o << "cec " << c.frame << " " << c.cage << " csp";
    for (const VirtualPort& p : c.csps) o << " " << hex(p.vport, 3);
    o << " mtms " << quoted(c.mtms) << " model " << quoted(c.model) << " loc " << quoted(c.loccode) << " name "
      << quoted(c.name) << (c.ucodeLevel.empty() ? "" : " ucode " + quoted(c.ucodeLevel)) << " present "
      << hex(present, 2) << " functional " << hex(functional, 2)
      << (c.powered ? "" : " off") << (c.csp.boot.autoboot ? " autoboot" : "") << "\n";
  }
  for (const Cable& k : m.cables) o << "cable " << describe(k.a) << " " << describe(k.b) << "\n";
  for (const ConsoleInfo& c : m.consoles) {
    o << "console " << ipText(c.ip);
    if (!c.mtms.empty()) o << " mtms " << quoted(c.mtms);
    // The keyword is left out for an empty list, because parseConsole refuses "frames" without a
    // number.
    if (!c.frames.empty()) {
      o << " frames";
      for (unsigned f : c.frames) o << " " << f;
    }
    o << "\n";
  }
  return o.str();
}

}  // namespace hwsim
