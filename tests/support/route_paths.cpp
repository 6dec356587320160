// route_paths: every route word an adapter holds, read from a running
// hwsim, with where it leads by the cluster's wiring (RouteWalker) and the
// switch-to-switch cables it crosses. For the demo script, which shows the
// routes that crossed a pulled cable and their detours.
//
//   route_paths --cluster FILE --control PORT [--boards N --cecs N --planes N]
//               [--without sw:F:C:CHIP:PORT]
//
// One line per non-empty word of the first 128 entries of each adapter's
// four route sets (hwsim's table of the adapter's own routes):
//   fF-C ADAPTER SET ENTRY WORD END CABLE...
// END is "cec N adapter A", or "cut" when the word does not reach an
// adapter over the wiring less the --without cable (the cable the route
// leaves by at each switch-to-switch hop, named by its near end). Words of
// endpoints without an adapter (they end at an empty node port) are left
// out. --boards, --cecs and --planes are the generator's (default 4, 8, 2).
// Exit status 0, or 2 on a bad command line or cluster file.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "ClusterFile.h"
#include "HwsimControl.h"
#include "RouteWalker.h"
#include "TestSupport.h"

namespace {

using orvtest::RouteWalker;

std::string endText(const hwsim::SwitchBoard& b, unsigned chip, unsigned port) {
  char text[48];
  std::snprintf(text, sizeof text, "sw:%u:%u:%u:%u", b.frame, b.cage, chip, port);
  return text;
}

int usage() {
  std::fprintf(stderr,
               "usage: route_paths --cluster FILE --control PORT [--boards N --cecs N --planes N] "
               "[--without sw:F:C:CHIP:PORT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string clusterFile, without;
  int control = 0;
  hwsim::GenerateOptions g;
  g.nsbs = 4;
  g.cecs = 8;
  g.planes = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--cluster") clusterFile = v;
    else if (a == "--control") control = std::atoi(v.c_str());
    else if (a == "--without") without = v;
    else if (a == "--boards") g.nsbs = static_cast<unsigned>(std::atoi(v.c_str()));
    else if (a == "--cecs") g.cecs = static_cast<unsigned>(std::atoi(v.c_str()));
    else if (a == "--planes") g.planes = static_cast<unsigned>(std::atoi(v.c_str()));
    else return usage();
  }
  if (argc % 2 == 0 || clusterFile.empty() || control <= 0) return usage();

  auto parsed = hwsim::parseCluster(orvtest::readFile(clusterFile));
  if (!std::holds_alternative<hwsim::ClusterModel>(parsed)) {
    std::fprintf(stderr, "route_paths: %s: %s\n", clusterFile.c_str(), std::get<hwsim::LoadError>(parsed).text.c_str());
    return 2;
  }
  const hwsim::ClusterModel wired = std::get<hwsim::ClusterModel>(std::move(parsed));
  hwsim::ClusterModel model = wired;
  if (!without.empty()) {
    std::erase_if(model.cables, [&](const hwsim::Cable& k) {
      auto named = [&](const hwsim::CableEnd& e) {
        const hwsim::SwitchBoard* b = wired.switchAt(e.frame, e.cage);
        return e.kind == hwsim::EndKind::Switch && b && endText(*b, e.chip, e.port) == without;
      };
      return named(k.a) || named(k.b);
    });
    if (model.cables.size() == wired.cables.size()) {
      std::fprintf(stderr, "route_paths: nothing is cabled at %s\n", without.c_str());
      return 2;
    }
  }
  const RouteWalker walker(model, g), fullWalker(wired, g);
  orvtest::HwsimControl ctl(control);

  for (unsigned i = 0; i < wired.cecs.size(); ++i) {
    const hwsim::Cec& c = wired.cecs[i];
    for (unsigned chip = 0; chip < 2; ++chip)
      for (unsigned k = 0; k < 4; ++k) {
        const auto b = ctl.cspTable(c.frame, c.cage, 0x8005, chip * 0x8000u + k * 0x2000u, 8 * 128);
        for (std::size_t e = 0; e + 8 <= b.size(); e += 8) {
          std::uint64_t word = 0;
          for (std::size_t j = 0; j < 8; ++j) word = word << 8 | b[e + j];
          if (word == 0) continue;
          RouteWalker::Walk w = walker.fromAdapter(i, chip, word);
          const bool reaches = w.ok && w.end.kind == RouteWalker::Device::Adapter;
          // The cables crossed, as the whole wiring has them.
          const RouteWalker::Walk full = reaches ? w : fullWalker.fromAdapter(i, chip, word);
          if (!reaches && !(full.ok && full.end.kind == RouteWalker::Device::Adapter)) continue;  // no adapter there
          char head[96];
          std::snprintf(head, sizeof head, "f%u-%u %u %u %zu %016llx", c.frame, c.cage, chip, k, e / 8,
                        static_cast<unsigned long long>(word));
          std::string line = head;
          if (reaches) {
            char end[48];
            std::snprintf(end, sizeof end, " cec %u adapter %u", w.end.unit, w.end.chip);
            line += end;
          } else {
            line += " cut";
          }
          // Device path[k] (k >= 1) leaves by nibble k of the word.
          for (std::size_t h = 1; h + 1 < full.path.size(); ++h) {
            const RouteWalker::Device& from = full.path[h];
            const RouteWalker::Device& to = full.path[h + 1];
            if (from.kind != RouteWalker::Device::Switch || to.kind != RouteWalker::Device::Switch ||
                from.unit == to.unit)
              continue;
            const unsigned port = static_cast<unsigned>(word >> (60 - 4 * h)) & 0xFu;
            line += ' ';
            line += endText(wired.switches[from.unit], from.chip, port);
          }
          std::printf("%s\n", line.c_str());
        }
      }
  }
  return 0;
}
