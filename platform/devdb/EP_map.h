// The endpoint map: which adapter holds which endpoint id in its network,
// and the switch connection number it currently reaches.
//
// Like the device tables the map is process-wide: every EP_map object is a
// handle onto the same entries. An entry is valid (entered by addToMap) or
// only known (addInfoEntries: an id read back from the adapter's saved
// scratchpad, reserved for it until it is brought in). Adapters are found by
// frame, cage and chip; an entry's network is the one its location carried
// when entered (or the device database's when it carried none).
//
// Safe for several threads: one mutex guards the entries. Look-ups by
// location are hashed; the listings walk the entries in order of entry. The map asks the
// device database for network sizes before it takes that mutex, never while
// holding it (lock order: README "Locks"). Every change of which adapter
// holds which id, and whether validly, is counted (idChangeCount), so a
// reader that keeps a copy of the ids can tell whether it is current;
// connection numbers are not counted there, but in entryChangeCount.
#pragma once

#include <cstdint>
#include <list>
#include <ostream>

#include "DevTypes.h"

struct ep_map_t {
  devdb::loc_id_t SMAloc;
  std::uint16_t ep_id = devdb::kNoEpid;
  std::uint16_t cur_scn = devdb::kNoScn;
};

class EP_map {
 public:
  using loc_id_t = devdb::loc_id_t;

  static constexpr int kBeyondSize = -5;  // id not below the endpoints the system supports
  static constexpr int kIdTaken = -1;     // another adapter of the network holds the id
  static constexpr int kInfoOnly = 1;     // getEPinfo: known, not yet valid
  static constexpr int kUnknown = 4;      // getEPinfo: not in the map

  // Grows with every change of an entry's location, id or validity (never
  // falls); not with changes of connection numbers.
  std::uint64_t idChangeCount() const;
  // Grows with every change counted above and every change of a connection
  // number (never falls): equal counts mean getEPinfo and getEPmapping
  // answer as before.
  std::uint64_t entryChangeCount() const;

  int addToMap(loc_id_t loc, std::uint16_t epid, std::uint16_t scn);
  int addInfoEntries(loc_id_t loc, std::uint16_t epid);
  // 0 valid entry, 1 known but not yet valid (both filled), 4 not known.
  int getEPinfo(loc_id_t loc, std::uint16_t& scn, std::uint16_t& epid);
  std::uint16_t getEPid(loc_id_t loc);  // 0xfff none
  // The wanted id when it is free in the network, else the lowest free one;
  // 0xfff (and result 4) when none is free.
  int getAvailableEpid(unsigned network, std::uint16_t wanted, std::uint16_t& epid);
  bool isAvailableEPid(loc_id_t loc, unsigned epid);
  int removeLoc(loc_id_t loc);
  int invalidateScn(unsigned network, std::uint16_t scn);
  int setCurrentSCN(unsigned network, std::uint16_t epid, std::uint16_t scn);
  int setP1LowScn(std::uint16_t scn);
  // Appends one entry per location, 0xfff numbers for one not in the map.
  int getEPmapping(std::list<loc_id_t>& locs, std::list<ep_map_t>& out);
  void PrintEPmap();                  // to the daemon's init log
  void PrintEPmap(std::ostream& os);
  void clearMap();
};
