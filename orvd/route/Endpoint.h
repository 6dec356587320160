// One switch connection of a plane (an end-chip port where an adapter is or
// can be attached) and its ideal routes to every connection of the plane.
//
// Route k (0-3) to destination d (0 to N-1 of the same plane) is entry k of
// the destination's route set; the four routes of a destination lie side
// by side in one cache line, as the adapter tables copy them together.
// Where the destination's group holds 16 prefixes the four routes take
// slots four apart, so they leave by four different middle chips; with 12
// prefixes route 3 repeats route 0. There are 512 route sets (the largest
// plane) from construction: empty until generated, or made by the
// constructors that take the chip manager or the twin.
//
// Made and owned by route generation, one per connection of both planes.
// Not thread safe: the route thread alone uses it.
#pragma once

#include <vector>

#include "RouteTypes.h"
#include "RouteWord.h"

class ChipManager;

// The four routes to one destination.
struct alignas(64) RouteSet {
  RouteWord route[4];
};
static_assert(sizeof(RouteSet) == 64);

class Endpoint {
 public:
  static constexpr int kRoutes = 512;

  // Connection number i, 0 to 2N-1 over both planes.
  Endpoint(Topology_t _topology, int i);
  // The same with its routes generated through the chip manager, each route
  // set written once.
  Endpoint(Topology_t _topology, int i, const ChipManager* chip_manager);
  // The same with the routes of the connection at the same place of the
  // other plane: they are the same, as a connection's routes depend only on
  // its place in its plane.
  Endpoint(Topology_t _topology, int i, const Endpoint& twin);

  // The four routes to every destination of the plane, through the chip
  // manager of the same topology: one group lookup per four destinations.
  void generateEndpointRoutes(const ChipManager* chip_manager);
  // The four routes to one destination through one group; a group that the
  // chip manager does not hold gives empty routes.
  void setRoutes(const ChipManager* chip_manager, int dest_id, int group, int dest_port, int nibble);
  // Route k (0-3) to destination d (0-511).
  const RouteWord& getRoute(int k, int d) const {
    return routes[static_cast<std::size_t>(d)].route[k];
  }

  Topology_t topology;
  int ep_scn;
  int ep_plane;
  int ep_quad;
  int ep_board;
  int ep_chip;
  int ep_port;
  int num_endpoints;
  std::vector<RouteSet> routes;  // by destination

 private:
  Endpoint(Topology_t _topology, int i, std::vector<RouteSet> _routes);
  // The route sets of destinations 0 to min(N, 512) - 1 in order, each
  // written into the set that out(d) gives.
  template <class Out>
  void makeRoutes(const ChipManager* chip_manager, Out out);
};
