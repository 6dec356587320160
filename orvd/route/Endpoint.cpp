#include "Endpoint.h"

#include <algorithm>

#include "ChipManager.h"

namespace {

// The four routes to one destination port through group `g` (not null),
// from the source whose first slot is `first`: ChipManager::setRoute's
// nibble writes made once for the four, the destination port at `nibble`
// and the terminator after it.
RouteSet routeSet(const ChipRouteGroup& g, int first, int fan_factor, int dest_port, int nibble) {
  std::uint64_t mask = 0, bits = 0;
  const auto put = [&](int at, std::uint64_t value) {
    if (at < 0 || at > 15) return;
    const int shift = 60 - 4 * at;
    mask |= std::uint64_t{0xF} << shift;
    bits |= (value & 0xF) << shift;
  };
  put(nibble, static_cast<std::uint32_t>(dest_port));
  put(nibble + 1, 0xF);
  RouteSet set;
  for (int k = 0; k < 4; ++k) {
    const RouteWord* prefix = g.ChipRt_table[(first + 4 * k) % fan_factor];
    set.route[k] = prefix == nullptr ? RouteWord{} : RouteWord{(prefix->route & ~mask) | bits, nibble};
  }
  return set;
}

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
  makeRoutes(chip_manager, [this](int, const RouteSet& set) { routes.push_back(set); });
  routes.resize(kRoutes);
}

template <class Out>
void Endpoint::makeRoutes(const ChipManager* chip_manager, Out out) const {
  if (num_endpoints <= 0) return;
  const int src = ep_scn % num_endpoints;
  const int n = std::min(num_endpoints, kRoutes);
  const int first = 4 * ((ep_chip % 4) + ep_port) + ep_port;
  // The four destinations of one end chip share their group and nibble and
  // differ only in the port: one lookup for the four.
  for (int d0 = 0; d0 < n; d0 += 4) {
    int nibble = 0;
    const int group = chip_manager->findGroupAndNibble(src, d0, nibble);
    const ChipRouteGroup* g = chip_manager->getGroup(group);
    const int fan_factor = twelvePrefixes(num_endpoints, group) ? 12 : 16;
    for (int d = d0; d < std::min(d0 + 4, n); ++d)
      out(d, g == nullptr ? RouteSet{} : routeSet(*g, first, fan_factor, d % 4, nibble));
  }
}

void Endpoint::generateEndpointRoutes(const ChipManager* chip_manager) {
  makeRoutes(chip_manager, [this](int d, const RouteSet& set) { routes[static_cast<std::size_t>(d)] = set; });
}

void Endpoint::setRoutes(const ChipManager* chip_manager, int dest_id, int group, int dest_port, int nibble) {
  if (dest_id < 0 || dest_id >= kRoutes) return;
  const ChipRouteGroup* g = chip_manager->getGroup(group);
  const int first = 4 * ((ep_chip % 4) + ep_port) + ep_port;
  routes[static_cast<std::size_t>(dest_id)] =
      g == nullptr ? RouteSet{} : routeSet(*g, first, twelvePrefixes(num_endpoints, group) ? 12 : 16, dest_port, nibble);
}
