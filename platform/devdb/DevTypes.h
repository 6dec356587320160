// Value types of the device and link database: plane size classes, table
// selectors, the adapter scratchpad entry and the switch register record;
// and, by name only, the location word, link end, device kinds and statuses
// that it shares with the daemon (common/LocId.h).
//
// Plain values with no lock and no owner; safe to copy between threads.
#pragma once

#include <cstdint>

#include "LocId.h"

namespace devdb {

// The location word, the link end, the device kinds and statuses: the one
// definition in common/LocId.h, named here too.
using ::dev_type_t;
using ::lnk_id_t;
using ::loc_id_t;
using ::status_t;
using enum ::dev_type_t;
using enum ::status_t;

// Size class of a switch plane: its number of 16-endpoint switch boards.
enum Topology_t : std::uint32_t {
  TOP_0 = 0,
  TOP_16 = 1,
  TOP_32 = 2,
  TOP_48 = 3,
  TOP_64 = 4,
  TOP_128 = 8,
  TOP_256 = 16,
  TOP_512 = 32,
};

// Table selector of DeviceDB::dumpTable.
enum db_table_t : std::uint32_t {
  DEVICE_TABLE = 1,
  LINK_TABLE = 2,
  NETWORK_TABLE = 3,
};

// "None" for a switch connection number or an endpoint id.
inline constexpr std::uint16_t kNoScn = 0xfff;
inline constexpr std::uint16_t kNoEpid = 0xfff;

// One adapter's scratchpad entry (kept in the service processor and here).
struct SMAstate_t {
  std::uint16_t scn = kNoScn;
  std::uint16_t epid = kNoEpid;
  std::uint8_t network = 0;
  std::uint8_t valid = 0;
  std::uint8_t reserved[2] = {0, 0};
};
static_assert(sizeof(SMAstate_t) == 8);

// A switch register: address (or mask), then value.
struct tqx_register_t {
  std::uint32_t addr = 0;
  std::uint32_t value = 0;
};
static_assert(sizeof(tqx_register_t) == 8);

}  // namespace devdb
