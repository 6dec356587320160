/*
 * Runs the control port's text commands on one frame's FRUs, power status and boot settings and
 * returns the whole answer as text. A line is first checked by its leading word, so that other
 * lines go back to the caller as nullopt. The frame is then looked up, the command reads its words
 * and changes the model directly, and its output collects in one stream that ends with OK. Errors
 * travel as BadLine exceptions from the helpers up to a single catch, which turns them into an ERR
 * line.
 */
#include "FrameControl.h"

#include "LineWords.h"
#include "Simulator.h"
#include "VpdImages.h"

#include <cstdint>
#include <sstream>
#include <vector>

namespace hwsim {

namespace {

// A stream of its own keeps std::hex from sticking to the answer's stream, where later numbers
// must stay decimal.
std::string hex(std::uint64_t v) {
  std::ostringstream o;
  o << "0x" << std::hex << v;
  return o.str();
}

bool onOff(Words& a) {
  std::string w = a.word("on or off");
  if (w != "on" && w != "off") throw BadLine{"expected on or off"};
  return w == "on";
}

// The level is the image's first two bytes, high byte first for a BPC and low byte first for other
// FRUs: 0x01 0x02 reads as 0x102 or 0x201. An image too short to hold them falls back to the FRU's
// level.
std::uint16_t fepromLevel(const Fru& u, const std::vector<std::uint8_t>& p) {
  if (p.size() < 2) return static_cast<std::uint16_t>(u.level);
  return u.id == kFruBpc ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void cmdFru(PowerFrame& f, Words& a, std::ostringstream& o) {
  unsigned cage = static_cast<unsigned>(a.number("cage", 0xff));
  unsigned id = static_cast<unsigned>(a.number("FRU id", 0xff));
  Fru* u = nullptr;
  // The search does not stop at a hit, so of two FRUs with the same cage and id the last one is
  // used.
  for (Fru& x : f.frus)
    if (x.cage == cage && x.id == id) u = &x;
  if (!u) throw BadLine{"no such FRU"};
  FruFeprom& fw = u->fw;
  // No further words means a query: it prints the state and changes nothing.
  if (a.done()) {
    std::uint32_t sum = 0;
    // A plain byte sum, modulo 2 to the 32nd: bytes 0xFF and 0x02 give 0x101.
    for (std::uint8_t b : fw.feprom[fw.running]) sum += b;
    o << "level " << hex(u->level) << " type " << hex(u->type) << " port " << hex(u->port()) << " checksum "
      << hex(sum) << " badrom " << (fw.regs[kRegBadRom] & 1) << " running "
      << hex(fepromLevel(*u, fw.feprom[fw.running])) << " other " << hex(fepromLevel(*u, fw.feprom[1 - fw.running]))
      << "\n";
    return;
  }
  // Apart from vpd the settings print nothing themselves; the caller adds the OK.
  std::string what = a.word("setting");
  if (what == "stuck") fw.stuck.insert(static_cast<std::uint32_t>(a.number("register", 0xffffff)));
  else if (what == "unstuck") fw.stuck.erase(static_cast<std::uint32_t>(a.number("register", 0xffffff)));
  else if (what == "sdes") {
    // The word is only peeked at, so that a code is still there for number() to read.
    if (!a.done() && a.peek() == "clear") {
      a.word("clear");
      fw.sdesFault.reset();
    } else {
      fw.sdesFault = static_cast<std::uint8_t>(a.number("SDES code", 0xff));
    }
  } else if (what == "wronglevel") fw.wrongLevel = onOff(a);
  else if (what == "level") u->level = static_cast<std::uint32_t>(a.number("level"));
  else if (what == "redundant") u->redundant = onOff(a);
  else if (what == "dspstatus") fw.dspStatus = static_cast<std::uint8_t>(a.number("status", 0xff));
  else if (what == "vpd") {
    // The image as each BPA port answers it.
    for (unsigned bpa = 0; bpa < std::max<std::size_t>(1, f.bpas.size()); ++bpa)
      o << (bpa == 0 ? "vpd " : "vpd2 ") << toHex(fruImage(f, *u, bpa)) << "\n";
  }
  else throw BadLine{"unknown FRU setting \"" + what + "\""};
}

}  // namespace

std::optional<std::string> runFrameControlCommand(Simulator& sim, const std::string& line) {
  Words a = Words::ofLine(line);
  // Only the first word is looked at here. A new command must be added to this list as well as to
  // the chain below, or its lines go back as nullopt.
  if (a.done() || (a.peek() != "frustate" && a.peek() != "io" && a.peek() != "fru" && a.peek() != "minlic" &&
                    a.peek() != "bootmode" && a.peek() != "mtmsblank" && a.peek() != "powerstatus"))
    return std::nullopt;
  std::ostringstream o;
  try {
    std::string cmd = a.word("command");
    PowerFrame* f = sim.model().frame(static_cast<unsigned>(a.number("frame", kMaxFrame)));
    if (!f) throw BadLine{"no such frame"};
    if (cmd == "fru") {
      cmdFru(*f, a, o);
    } else if (cmd == "minlic") {
      // With no port given nothing is set and the modes are just listed.
      if (!a.done()) {
        const std::uint32_t port = static_cast<std::uint32_t>(a.number("BPA port"));
        f->minlic[port] = onOff(a);
      }
      for (const VirtualPort& v : f->bpas) o << "minlic " << hex(v.vport) << " " << (f->minlic[v.vport] ? 1 : 0) << "\n";
    } else if (cmd == "bootmode") {
      f->bootMode = onOff(a);
    } else if (cmd == "powerstatus") {
      if (!a.done() && a.peek() == "clear") {
        a.word("clear");
        f->powerStatus.reset();
      } else {
        // Both bytes are read before either is stored, so a BadLine on the second leaves the
        // earlier status in place.
        std::uint8_t b0 = static_cast<std::uint8_t>(a.number("byte 0", 0xff));
        std::uint8_t b1 = static_cast<std::uint8_t>(a.number("byte 1", 0xff));
        f->powerStatus = std::array<std::uint8_t, 2>{b0, b1};
      }
    } else if (cmd == "mtmsblank") {
      f->mtmsFieldBlank = onOff(a);
    } else if (cmd == "frustate") {
      unsigned cage = static_cast<unsigned>(a.number("cage", 0xff));
      unsigned id = static_cast<unsigned>(a.number("FRU id", 0xff));
      const Fru* found = nullptr;
      for (const Fru& u : f->frus)
        if (u.cage == cage && u.id == id) found = &u;
      if (!found) throw BadLine{"no such FRU"};
      o << "active " << (found->active ? 1 : 0) << "\n";
    } else {
      // The last branch is io, the one name from the list above not tested before it. The status
      // byte is widened so that it prints as a number.
      o << "io " << unsigned{f->ioStatus} << " poweredon " << (f->ioPoweredOn ? 1 : 0) << "\n";
    }
    if (!a.done()) throw BadLine{"unexpected words"};
    o << "OK\n";
    return o.str();
  } catch (const BadLine& e) {
    // Whatever had collected in the stream is dropped, so an error answer is this one line.
    return "ERR " + e.text + "\n";
  }
}

}  // namespace hwsim
