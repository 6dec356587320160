#include "Endpoint.h"

#include <algorithm>

#include "ChipManager.h"

Endpoint::Endpoint(Topology_t _topology, int i)
    : topology(_topology),
      ep_scn(i),
      num_endpoints(16 * static_cast<int>(_topology)),
      routes(kRoutes) {
  ep_plane = i < num_endpoints ? 0 : 1;
  ep_board = (ep_scn - ep_plane * num_endpoints) / 16;
  ep_quad = ep_board / 4;
  ep_chip = (ep_scn % 16) / 4 + 4;
  ep_port = ep_scn % 4;
}

void Endpoint::generateEndpointRoutes(const ChipManager* chip_manager) {
  if (num_endpoints <= 0) return;
  const int src = ep_scn % num_endpoints;
  const int n = std::min(num_endpoints, kRoutes);
  for (int d = 0; d < n; ++d) {
    int nibble = 0;
    const int group = chip_manager->findGroupAndNibble(src, d, nibble);
    setRoutes(chip_manager, d, group, d % 4, nibble);
  }
}

void Endpoint::setRoutes(const ChipManager* chip_manager, int dest_id, int group, int dest_port, int nibble) {
  if (dest_id < 0 || dest_id >= kRoutes) return;
  const bool twelve = (num_endpoints == 256 && group > 84) || (num_endpoints == 512 && group > 148);
  const int fan_factor = twelve ? 12 : 16;
  RouteSet& set = routes[static_cast<std::size_t>(dest_id)];
  const ChipRouteGroup* g = chip_manager->getGroup(group);
  if (g == nullptr) {
    for (RouteWord& w : set.route) w = RouteWord{};
    return;
  }
  // ChipManager::setRoute's nibble writes, made once for the four routes:
  // the destination port at `nibble`, the terminator after it.
  std::uint64_t mask = 0, bits = 0;
  const auto put = [&](int at, std::uint64_t value) {
    if (at < 0 || at > 15) return;
    const int shift = 60 - 4 * at;
    mask |= std::uint64_t{0xF} << shift;
    bits |= (value & 0xF) << shift;
  };
  put(nibble, static_cast<std::uint32_t>(dest_port));
  put(nibble + 1, 0xF);
  const int first = 4 * ((ep_chip % 4) + ep_port) + ep_port;
  for (int k = 0; k < 4; ++k) {
    const RouteWord* prefix = g->ChipRt_table[(first + 4 * k) % fan_factor];
    set.route[k] = prefix == nullptr ? RouteWord{} : RouteWord{(prefix->route & ~mask) | bits, nibble};
  }
}

void Endpoint::takeRoutesOf(const Endpoint& twin) { routes = twin.routes; }
