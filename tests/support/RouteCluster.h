// A generated cluster entered into the device database and the endpoint map
// as the bring-up would enter it, for the tests of routing.
//
// From hwsim's generated wiring of `nsbs` boards per plane: the switch
// boards with their switch numbers (the ISBs of a plane first, then its
// NSBs), physical planes 1 and 2, the cables and the on-board links, every
// adapter with its switch link on port 0 and the partner link on port 1 of
// each pair c, c^1, every device and link INITIALIZED, network 1 with its
// planes and logical topology, and the connection numbers as the database
// computes them. Endpoint ids are a permutation of the connection numbers,
// (7 scn + 5) mod the endpoints of the network, so that a mix-up of the two
// shows, or the ones a daemon assigned (epidByScn). With one plane a CEC's two adapters sit at connections e and
// e + N/2 (e below N/2).
//
// Options leave out a CEC's partner adapter, or its adapter 0's switch
// cable (the adapter then has no network, its status is not INITIALIZED and
// it gets no endpoint id, as in the bring-up), or mark the adapter links of
// some node ports bad. After construction a test may move an adapter's
// cable or pull and plug switch cables; the database, the map and the walker
// follow. The fixture empties the database and the map when made and when
// destroyed; one lives at a time. Not thread safe.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "ClusterModel.h"
#include "LocId.h"
#include "RouteWalker.h"
#include "Wiring.h"

namespace orvtest {

struct RouteClusterOptions {
  unsigned nsbs = 1;             // NSBs per plane: 1, 2, 3, 4, 8, 16 or 32
  bool onePlane = false;         // one plane, the pairs at e and e + N/2
  int cecs = -1;                 // -1: every node port in use
  std::set<unsigned> missingPartner;  // CECs without adapter 1
  std::set<unsigned> noSwitchLink;    // CECs whose adapter 0 has no switch cable
  // Switch-side link ends (plane, connection number within the plane) whose
  // adapter link is marked bad at both ends.
  std::vector<std::pair<unsigned, unsigned>> badAdapterLinks;
  // The endpoint id of each connection number, as a daemon assigned them
  // (-1: none); empty: the permutation below.
  std::vector<int> epidByScn;
};

class RouteCluster {
 public:
  struct Adapter {
    loc_id_t loc;                  // with network and plane
    std::uint16_t epid = 0xFFFF;   // endpoint id, 0xFFFF none
    std::uint16_t scn = 0xFFFF;    // connection number, 0xFFFF none
    unsigned cec = 0, chip = 0;
  };

  explicit RouteCluster(const RouteClusterOptions& options);
  ~RouteCluster();
  RouteCluster(const RouteCluster&) = delete;
  RouteCluster& operator=(const RouteCluster&) = delete;

  unsigned endpointsPerPlane() const { return 16 * options_.nsbs; }
  unsigned planes() const { return options_.onePlane ? 1 : 2; }
  const std::vector<Adapter>& adapters() const { return adapters_; }
  // The adapter of an endpoint id, or null.
  const Adapter* byEpid(unsigned epid) const;
  const Adapter* at(unsigned cec, unsigned chip) const;
  const hwsim::ClusterModel& model() const { return model_; }
  const RouteWalker& walker() const { return *walker_; }
  // The endpoint id of a connection number.
  std::uint16_t epidOf(unsigned scn) const;

  // The switch end (node port) of connection number scn (0 to 2N - 1).
  hwsim::CableEnd nodeEnd(unsigned scn) const;
  // The adapter's switch cable moved to connection number `scn` (of any
  // plane), as a recabling and the bring-up after it leave the database:
  // the links, the map's current connection number, the walker.
  void moveAdapter(unsigned cec, unsigned chip, unsigned scn);
  // A switch-to-switch cable pulled: out of the walker's wiring, its link
  // marked bad at both ends in the database, as the switch error analysis
  // marks it. plugSwitchCable puts it back, both ends good.
  void pullSwitchCable(const hwsim::Cable& k);
  void plugSwitchCable(const hwsim::Cable& k);

 private:
  RouteClusterOptions options_;
  hwsim::GenerateOptions generate_;
  hwsim::ClusterModel model_;
  std::vector<Adapter> adapters_;
  std::vector<int> byEpid_;  // endpoint id -> index in adapters_, -1 none
  std::unique_ptr<RouteWalker> walker_;
};

}  // namespace orvtest
