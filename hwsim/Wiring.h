// The standard wiring of a switch network, for generated clusters.
//
// A plane of n node switch boards (NSBs, 1 to 32; each serves 16 adapter
// ports on the cable ports of its chips 4-7) is cabled as follows. One to
// three NSBs are joined directly: two boards port to port on the same chip
// and port, three in a ring (ports 0-1 to the next board's ports 2-3). Four
// or more NSBs are joined through intermediate switch boards (ISBs), each
// cabled to every NSB of the full pattern of 4, 8, 16 or 32 NSBs with 2, 4,
// 8 or 16 ISBs; a smaller count uses the next larger pattern with the
// missing NSBs' cables left out. The CECs are spread over the NSBs of a
// plane in turn: CEC e attaches adapter a to plane a+1 on NSB e%n+1 (n NSBs
// per plane) at node port slot s = e/n, chip 4+s/4, port s%4, so both
// adapters of a CEC sit at the same place in their planes; the adapters of
// each pair 0-1, 2-3, 4-5, 6-7 that are both fitted are joined port 1 to
// port 1. Each board carries its plane and logical number (ISBs 1..i, NSB k
// is i+k); a seed deals the boards' frames and cages out in a shuffled
// order.
//
// Free functions, no state.
#pragma once

#include "ClusterModel.h"

#include <string>
#include <variant>

namespace hwsim {

// Where the standard pattern puts ISB `isb` (1-based), chip, cable port.
struct IsbLink {
  unsigned nsb;  // 1-based NSB number within the plane
  unsigned chip;
  unsigned port;
};
// ISBs the pattern for `nsbs` NSBs uses (0 for one to three NSBs).
unsigned isbCountFor(unsigned nsbs);
IsbLink isbLink(unsigned isbCount, unsigned isb, unsigned chip, unsigned port);

struct GenerateOptions {
  unsigned nsbs = 2;          // switch boards of 16 endpoints per plane, 1-32
  unsigned cecs = 4;          // at most 16 per NSB
  unsigned planes = 2;        // 1-8; CEC adapters 0..planes-1
  unsigned bpasPerFrame = 1;  // 1 or 2
  // Non-zero: the switch boards' frames and cages are dealt out in an order
  // drawn from this seed, so that location order tells nothing of a
  // board's plane or logical number. 0: boards stand in plane order.
  std::uint32_t seed = 0;
};

std::variant<ClusterModel, std::string> generateCluster(const GenerateOptions& options);

// Where generateCluster puts things. The boards of plane q (0-based) as
// indexes into ClusterModel::switches: NSB k and ISB i (both 1-based).
unsigned nsbIndex(const GenerateOptions& options, unsigned plane, unsigned nsb);
unsigned isbIndex(const GenerateOptions& options, unsigned plane, unsigned isb);
// The node port of CEC e's adapters, the same in every plane: NSB (1-based)
// and slot 0-15, which is chip 4 + slot/4, port slot%4.
struct NodePort {
  unsigned nsb;
  unsigned slot;
};
NodePort cecNodePort(const GenerateOptions& options, unsigned cec);

}  // namespace hwsim
