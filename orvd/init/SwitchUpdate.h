// Send-enable updates: which ports of one switch chip are to be opened, and
// on behalf of which CECs (`swUpdate`); a list of them that keeps at most
// one update per switch chip and merges later ones into it (`swUpdateList`).
//
// The switch link-up handling, the CEC and adapter objects and the init
// core's merge record updates here; the init core turns each entry into a
// switch event object. Plain values: copying a list copies every entry with
// its own CEC locations. Used on the init thread alone; no lock. The
// look-ups are linear walks over short vectors.
#pragma once

#include <cstdint>
#include <vector>

#include "LocId.h"

class swUpdate {
 public:
  std::vector<loc_id_t> CecLocs;  // at most one entry per frame and cage
  loc_id_t loc;                   // the switch chip: frame, cage and chip name it
  std::uint8_t portMask = 0;      // bit 0x80 >> port per port to update

  explicit swUpdate(loc_id_t chip, std::uint8_t mask = 0) : loc(chip), portMask(mask) {}

  loc_id_t getLocid() const { return loc; }
  unsigned char getPortmask() const { return portMask; }
  void addToPortmask(unsigned char m) { portMask = static_cast<std::uint8_t>(portMask | m); }
  bool inPortMask(unsigned port) const { return port < 8 && (portMask & (0x80u >> port)) != 0; }
  // Index of the first CEC of the same frame and cage, or the count.
  unsigned locateCec(loc_id_t cec) const;
  // Appends the CEC unless one of its frame and cage is there.
  void addCecLoc(loc_id_t cec);
};

class swUpdateList {
 public:
  std::vector<swUpdate> swList;  // one entry per switch chip, in order of first inclusion

  // Index of the entry of the same frame, cage and chip, or the count.
  unsigned locateSw(loc_id_t chip) const;
  // Appends a copy of `u`, or ORs its port mask into the entry of its chip
  // (whose CEC locations stay as they are); returns the entry's index.
  unsigned includeUpdate(swUpdate u);

  bool empty() const { return swList.empty(); }
  std::size_t size() const { return swList.size(); }
  // The entries themselves, for the callers that take the updates as a
  // vector (and may empty it).
  operator std::vector<swUpdate>&() { return swList; }
};
