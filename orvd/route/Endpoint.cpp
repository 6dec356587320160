#include "Endpoint.h"

#include <algorithm>

#include "ChipManager.h"

namespace {

// The four routes from one source to the ports of one destination end
// chip through group `g`, from the source's first slot `first` (the slots
// four apart, modulo the group's 12 or 16): ChipManager::setRoute's nibble
// writes made once for the chip, the terminator after `nibble` and the
// port at it, which adds port x unit. An empty slot gives the empty route.
class ChipRoutes {
 public:
  ChipRoutes(const ChipRouteGroup& g, int first, int fan_factor, int nibble) {
    std::uint64_t mask = 0, term = 0, one = 0;
    if (nibble >= 0 && nibble <= 15) {
      mask |= std::uint64_t{0xF} << (60 - 4 * nibble);
      one = std::uint64_t{1} << (60 - 4 * nibble);
    }
    if (nibble + 1 >= 0 && nibble + 1 <= 15) {
      mask |= std::uint64_t{0xF} << (56 - 4 * nibble);
      term = std::uint64_t{0xF} << (56 - 4 * nibble);
    }
    for (int k = 0; k < 4; ++k) {
      const RouteWord* prefix = g.ChipRt_table[(first + 4 * k) % fan_factor];
      word[k] = prefix == nullptr ? 0 : (prefix->route & ~mask) | term;
      unit[k] = prefix == nullptr ? 0 : one;
      hop[k] = prefix == nullptr ? 0 : nibble;
    }
  }
  // The routes to port `dest_port`, written into `set` word by word (no
  // route set is built aside and copied).
  void put(RouteSet& set, int dest_port) const {
    const auto port = static_cast<std::uint64_t>(dest_port & 0xF);
    for (int k = 0; k < 4; ++k) {
      set.route[k].route = word[k] + port * unit[k];
      set.route[k].hop_count = hop[k];
    }
  }

 private:
  std::uint64_t word[4];
  std::uint64_t unit[4];
  std::int32_t hop[4];
};

// Whether the group holds 12 prefixes rather than 16.
bool twelvePrefixes(int num_endpoints, int group) {
  return (num_endpoints == 256 && group > 84) || (num_endpoints == 512 && group > 148);
}

}  // namespace

Endpoint::Endpoint(Topology_t _topology, int i, std::vector<RouteSet> _routes)
    : topology(_topology), ep_scn(i), num_endpoints(16 * static_cast<int>(_topology)), routes(std::move(_routes)) {
  ep_plane = i < num_endpoints ? 0 : 1;
  ep_board = (ep_scn - ep_plane * num_endpoints) / 16;
  ep_quad = ep_board / 4;
  ep_chip = (ep_scn % 16) / 4 + 4;
  ep_port = ep_scn % 4;
}

Endpoint::Endpoint(Topology_t _topology, int i) : Endpoint(_topology, i, std::vector<RouteSet>(kRoutes)) {}

Endpoint::Endpoint(Topology_t _topology, int i, const Endpoint& twin) : Endpoint(_topology, i, twin.routes) {}

Endpoint::Endpoint(Topology_t _topology, int i, const ChipManager* chip_manager)
    : Endpoint(_topology, i, std::vector<RouteSet>()) {
  routes.reserve(kRoutes);
  makeRoutes(chip_manager, [this](int) -> RouteSet& { return routes.emplace_back(); });
  routes.resize(kRoutes);
}

template <class Out>
void Endpoint::makeRoutes(const ChipManager* chip_manager, Out out) {
  if (num_endpoints <= 0) return;
  const int src = ep_scn % num_endpoints;
  const int n = std::min(num_endpoints, kRoutes);
  const int first = 4 * ((ep_chip % 4) + ep_port) + ep_port;
  // The four destinations of one end chip share their group, nibble and
  // prefixes and differ only in the port: one lookup for the four.
  for (int d0 = 0; d0 < n; d0 += 4) {
    int nibble = 0;
    const int group = chip_manager->findGroupAndNibble(src, d0, nibble);
    const ChipRouteGroup* g = chip_manager->getGroup(group);
    const int end = std::min(d0 + 4, n);
    if (g == nullptr) {
      for (int d = d0; d < end; ++d) out(d) = RouteSet{};
      continue;
    }
    const ChipRoutes chip(*g, first, twelvePrefixes(num_endpoints, group) ? 12 : 16, nibble);
    for (int d = d0; d < end; ++d) chip.put(out(d), d % 4);
  }
}

void Endpoint::generateEndpointRoutes(const ChipManager* chip_manager) {
  makeRoutes(chip_manager, [this](int d) -> RouteSet& { return routes[static_cast<std::size_t>(d)]; });
}

void Endpoint::setRoutes(const ChipManager* chip_manager, int dest_id, int group, int dest_port, int nibble) {
  if (dest_id < 0 || dest_id >= kRoutes) return;
  const ChipRouteGroup* g = chip_manager->getGroup(group);
  const int first = 4 * ((ep_chip % 4) + ep_port) + ep_port;
  RouteSet& set = routes[static_cast<std::size_t>(dest_id)];
  if (g == nullptr) set = RouteSet{};
  else ChipRoutes(*g, first, twelvePrefixes(num_endpoints, group) ? 12 : 16, nibble).put(set, dest_port);
}
