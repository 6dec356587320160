#include "FrameControl.h"

#include "LineWords.h"
#include "Simulator.h"

#include <sstream>

namespace hwsim {

std::optional<std::string> runFrameControlCommand(Simulator& sim, const std::string& line) {
  Words a = Words::ofLine(line);
  if (a.done() || (a.peek() != "frustate" && a.peek() != "io")) return std::nullopt;
  std::ostringstream o;
  try {
    std::string cmd = a.word("command");
    PowerFrame* f = sim.model().frame(static_cast<unsigned>(a.number("frame", kMaxFrame)));
    if (!f) throw BadLine{"no such frame"};
    if (cmd == "frustate") {
      unsigned cage = static_cast<unsigned>(a.number("cage", 0xff));
      unsigned id = static_cast<unsigned>(a.number("FRU id", 0xff));
      const Fru* found = nullptr;
      for (const Fru& u : f->frus)
        if (u.cage == cage && u.id == id) found = &u;
      if (!found) throw BadLine{"no such FRU"};
      o << "active " << (found->active ? 1 : 0) << "\n";
    } else {
      o << "io " << unsigned{f->ioStatus} << " poweredon " << (f->ioPoweredOn ? 1 : 0) << "\n";
    }
    if (!a.done()) throw BadLine{"unexpected words"};
    o << "OK\n";
    return o.str();
  } catch (const BadLine& e) {
    return "ERR " + e.text + "\n";
  }
}

}  // namespace hwsim
