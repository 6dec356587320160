// Requests in flight to the hardware server, counted per target (the frame
// and cage of a request's location).
//
// The transport stretches a request's deadline by its target's count. Only
// requests of the service-processor (major 0x40) and power-controller (0x80,
// the DCAs included) classes are counted; queries and registration are not.
// One instance exists, XferLib::tmap; entries, once made, are never removed
// and a count never goes below zero.
//
// No lock of its own: every caller holds XferLib::xferlock around each
// operation (the abort of a transaction included).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>

#include "LocId.h"

class MSG;

// Key of the table: ordered by frame, then by cage id.
struct TARGET {
  int cageid = 0;  // uid of the location (8 bits)
  int frame = 0;   // frame of the location (12 bits)

  TARGET() = default;
  TARGET(int cage, int frm) : cageid(cage), frame(frm) {}
  explicit TARGET(loc_id_t loc)
      : cageid(static_cast<int>(loc.uid())), frame(static_cast<int>(loc.frame())) {}

  bool operator<(const TARGET& o) const {
    return frame != o.frame ? frame < o.frame : cageid < o.cageid;
  }
  bool operator==(const TARGET& o) const { return frame == o.frame && cageid == o.cageid; }
};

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
  std::map<TARGET, int> targetmap;
};
