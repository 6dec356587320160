// Requests in flight to the hardware server, counted per target (the frame
// and cage of a request's location).
//
// The transport stretches a request's deadline by its target's count. Only
// requests of the service-processor (major 0x40) and power-controller (0x80,
// the DCAs included) classes are counted; queries and registration are not.
// One instance per transport, Transport::tmap; entries, once made, are never removed
// and a count never goes below zero.
//
// No lock of its own: every caller holds the transport's transfer lock around each
// operation (the abort of a transaction included).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "LocId.h"

class MSG;

// Keyed by frame and cage id; Dump lists them in that order.
class TargetTbl {
 public:
  // Whether requests of this header major code are counted.
  static bool Counted(std::uint8_t major) { return major == 0x40 || major == 0x80; }

  // Counted message: one more for its target, the new count returned.
  // Any other message: nothing counted, 1 returned.
  int IncQ(const MSG* m);
  int IncQ(std::uint8_t major, loc_id_t loc);
  // Counted message: one less if above zero (a missing entry is made at 0).
  void DecQ(const MSG* m);
  void DecQ(std::uint8_t major, loc_id_t loc);
  // The target's count, or -1 when the target was never counted.
  int NumQ(const MSG* m) const;
  int NumQ(loc_id_t loc) const;

  void Dump(std::ostream& out) const;

 private:
  // The count of every target, -1 for one never counted: a block of the
  // 256 cages per frame, made when the frame's first target is counted, so
  // that a request's count is two look-ups away.
  using Cages = std::array<int, 256>;
  int& entry(loc_id_t loc);
  const int* find(loc_id_t loc) const;
  std::vector<std::unique_ptr<Cages>> frames_;
};
