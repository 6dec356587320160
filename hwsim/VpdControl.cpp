/*
 * Answers control-port lines that start with vpd, either with an image in hexadecimal or by
 * setting a mark on the FRU or adapter. The stored bytes are left alone: a mark is applied to a
 * copy when the image is read, which is why restore needs no saved original. run() returns the
 * data line or nothing, its caller adds OK, and a BadLine thrown on the way becomes ERR.
 */
#include "VpdControl.h"

#include "HwFrame.h"
#include "LineWords.h"
#include "Simulator.h"
#include "VpdImages.h"

#include <sstream>
#include <vector>

namespace hwsim {

namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream s(line);
  for (std::string x; s >> x;) w.push_back(x);
  return w;
}

unsigned number(const std::string& w, unsigned max, const char* what) {
  return static_cast<unsigned>(parseNumber(w, max, what));
}

VpdMark markOf(const std::string& w) {
  if (w == "blank") return VpdMark::Blank;
  if (w == "badsum") return VpdMark::BadChecksum;
  if (w == "restore") return VpdMark::Good;
  throw BadLine{"unknown VPD change \"" + w + "\" (blank, badsum or restore)"};
}

std::string run(Simulator& sim, const std::vector<std::string>& w) {
  ClusterModel& m = sim.model();
  // Tested before any number is parsed, since this form has a word where the other has its frame
  // number.
  if (w.size() >= 2 && w[1] == "adapter") {
    if (w.size() < 5 || w.size() > 6) throw BadLine{"vpd adapter FRAME CAGE CHIP [blank|badsum|restore]"};
    Cec* c = m.cecAt(number(w[2], kMaxFrame, "frame"), number(w[3], 0xff, "cage"));
    if (!c) throw BadLine{"no CEC there"};
    const unsigned chip = number(w[4], kAdaptersPerCec - 1, "chip");
    if (w.size() == 6) {
      c->adapters[chip].vpdMark = markOf(w[5]);
      return "";
    }
    return "data " + toHex(adapterImage(*c, chip)) + "\n";
  }
  if (w.size() < 4 || w.size() > 6) throw BadLine{"vpd FRAME CAGE FRU [bpa=2] [blank|badsum|restore]"};
  PowerFrame* f = m.frame(number(w[1], kMaxFrame, "frame"));
  if (!f) throw BadLine{"no such frame"};
  const unsigned cage = number(w[2], 0xff, "cage");
  const auto id = static_cast<std::uint8_t>(number(w[3], 0xff, "FRU id"));
  Fru* u = nullptr;
  for (Fru& x : f->frus)
    if (x.cage == cage && x.id == id) u = &x;
  if (!u) throw BadLine{"no such FRU in the frame"};
  unsigned bpa = 0;
  std::string change;
  // The options may come in either order. A word that is no bpa choice is kept as the change and
  // left for markOf() to refuse; of two changes the last one counts.
  for (std::size_t i = 4; i < w.size(); ++i) {
    if (w[i] == "bpa=2") bpa = 1;
    else if (w[i] == "bpa=1") bpa = 0;
    else change = w[i];
  }
  if (bpa == 1 && (cage != kBpcCage || f->bpas.size() < 2)) throw BadLine{"bpa=2 names a BPA FRU of a frame with two BPAs"};
  // With "bpa=2 badsum" mark2 is set and the first BPA's mark stays as it was.
  if (!change.empty()) {
    (bpa == 1 ? u->mark2 : u->mark) = markOf(change);
    return "";
  }
  return "data " + toHex(fruImage(*f, *u, bpa)) + "\n";
}

}  // namespace

std::optional<std::string> runVpdControlCommand(Simulator& sim, const std::string& line) {
  std::vector<std::string> w = split(line);
  if (w.empty() || w[0] != "vpd") return std::nullopt;
  try {
    return run(sim, w) + "OK\n";
  } catch (const BadLine& e) {
    return "ERR " + e.text + "\n";
  }
}

}  // namespace hwsim
