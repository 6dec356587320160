// The standard wiring of a switch network, for generated clusters.
//
// A plane of n node switch boards (NSBs, 1 to 32; each serves 16 adapter
// ports on the cable ports of its chips 4-7) is cabled as follows. One to
// three NSBs are joined directly: two boards port to port on the same chip
// and port, three in a ring (ports 0-1 to the next board's ports 2-3). Four
// or more NSBs are joined through intermediate switch boards (ISBs), each
// cabled to every NSB of the full pattern of 4, 8, 16 or 32 NSBs with 2, 4,
// 8 or 16 ISBs; a smaller count uses the next larger pattern with the
// missing NSBs' cables left out. CEC e attaches adapter a to plane a+1 on
// NSB e/16+1, chip 4+(e%16)/4, port e%4; the adapters of each pair 0-1,
// 2-3, 4-5, 6-7 that are both fitted are joined port 1 to port 1. Each
// board carries its plane and logical number (ISBs 1..i, NSB k is i+k); a
// seed deals the boards' frames and cages out in a shuffled order.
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

}  // namespace hwsim
