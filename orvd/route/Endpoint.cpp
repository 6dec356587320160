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
  for (int k = 0; k < 4; ++k) {
    const int rt_index = (4 * ((ep_chip % 4) + ep_port + k) + ep_port) % fan_factor;
    set.route[k] = chip_manager->setRoute(rt_index, group, dest_port, nibble);
  }
}
