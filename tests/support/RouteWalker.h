// Follows route words through a generated cluster by its wiring alone: the
// cables of the cluster model, the on-board links of every switch board
// (port 4+j of chip c, c < 4, to port 4+c of chip 4+j) and the partner link
// of the adapters (port 1 of adapters c and c^1 of one CEC, when both are
// present and the model cables nothing else there). It uses none of the
// daemon's routing code, so it is an independent judge of the routes.
//
// A route is read nibble by nibble: from an adapter it leaves by port 1
// when nibble 15 is 1, else by port 0; then nibbles 1, 2, ... are the output
// ports of each device reached, up to the first 0xF.
//
// Built once per model (linear in its cables); each walk costs one array
// look-up per hop. Not thread safe; a test uses it from its own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ClusterModel.h"
#include "Wiring.h"

namespace orvtest {

class RouteWalker {
 public:
  // A switch chip (unit: index into the model's switches) or an adapter
  // (unit: index into the model's CECs).
  struct Device {
    enum Kind : std::uint8_t { None, Switch, Adapter } kind = None;
    unsigned unit = 0;
    unsigned chip = 0;
    bool operator==(const Device&) const = default;
  };
  struct Walk {
    bool ok = false;
    std::string fault;         // why the walk failed
    Device end;                // the last device reached
    unsigned lastPort = 0;     // from a switch port: the port the last nibble names
    std::vector<Device> path;  // every device reached, the start first
  };

  RouteWalker(const hwsim::ClusterModel& model, const hwsim::GenerateOptions& options);

  // The end chip of connection index i (0 to N-1) of plane q; its port is i%4.
  Device endpointChip(unsigned plane, unsigned i) const;
  // From the end-chip port of connection index `src` of `plane`: every port
  // but the last must lead to a switch chip; the walk ends on the chip that
  // the last port leaves, which need not be cabled.
  Walk fromSwitchPort(unsigned plane, unsigned src, std::uint64_t route) const;
  // From adapter `chip` of CEC `cec` to the device the terminator finds.
  Walk fromAdapter(unsigned cec, unsigned chip, std::uint64_t route) const;

  static std::string describe(const Device& d);

 private:
  struct Far {
    Device dev;
    unsigned port = 0;
  };
  const Far* link(const Device& d, unsigned port) const;
  Walk follow(Device cur, std::uint64_t route, int firstNibble, bool lastPortOpen) const;

  hwsim::GenerateOptions options_;
  std::vector<Far> switchPorts_;   // [board][chip][port]
  std::vector<Far> adapterPorts_;  // [cec][chip][port 0-1]
};

}  // namespace orvtest
