// Value types of the device and link database: the 32-bit location word, a
// link end, device and link statuses, device kinds, plane size classes, the
// adapter scratchpad entry and the switch register record.
//
// Plain values with no lock and no owner; safe to copy between threads. They
// live in namespace devdb so that they cannot clash with the daemon's own
// definitions of the same shared types; both describe the same bits.
#pragma once

#include <cstdint>
#include <string>

namespace devdb {

// Device kinds (the type field of a location word).
enum dev_type_t : std::uint32_t {
  NSB = 0,
  SMA = 1,
  ISB = 2,
  BPA = 3,
  DCA = 4,
  CHASSIS = 5,
  BOARD = 6,
  RISER = 7,
};

// Status of a device or of one link end.
enum status_t : std::uint32_t {
  NO_STATUS = 0,
  UNKNOWN = 1,
  POWERED_OFF = 2,
  POWERED_ON = 3,
  RCVR_GOOD = 4,
  TIMING = 5,
  INITIALIZED = 7,
  INITIALIZATION_FAILED = 8,
  BAD_LOCATION_ID = 9,
  UNKNOWN_NEIGHBOR = 10,
  PROBABLY_DISABLED = 11,
  KNOWN_DISABLED = 12,
  ERROR_DISABLED = 13,
  MISWIRED = 14,
  DIAGNOSTIC = 15,
  WRAPPED = 16,
  UNREACHABLE_ON_SERVICE_NETWORK = 17,
  BAD_SMA = 18,
  ERROR_THRESHOLD_REACHED = 19,
  UNFENCE_FAILED = 20,
  NO_RISER = 21,
  UNKNOWN_DEVICE = 99,
};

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

// The location word, from the least significant bit: chip 4, uid (cage or
// slot) 8, frame 12, type 4, plane 1, network 3.
struct loc_id_t {
  std::uint32_t word = 0;

  constexpr loc_id_t() = default;
  constexpr explicit loc_id_t(std::uint32_t w) : word(w) {}
  static constexpr loc_id_t make(unsigned frame, unsigned cage, unsigned chip, unsigned type = NSB,
                                 unsigned network = 0, unsigned plane = 0) {
    loc_id_t l;
    l.setFrame(frame);
    l.setCage(cage);
    l.setChip(chip);
    l.setType(type);
    l.setNetwork(network);
    l.setPlane(plane);
    return l;
  }

  constexpr unsigned chip() const { return word & 0xfu; }
  constexpr unsigned uid() const { return (word >> 4) & 0xffu; }
  constexpr unsigned cage() const { return uid(); }
  constexpr unsigned frame() const { return (word >> 12) & 0xfffu; }
  constexpr unsigned type() const { return (word >> 24) & 0xfu; }
  constexpr unsigned plane() const { return (word >> 28) & 0x1u; }
  constexpr unsigned network() const { return (word >> 29) & 0x7u; }

  constexpr void setChip(unsigned v) { put(0, 0xfu, v); }
  constexpr void setUid(unsigned v) { put(4, 0xffu, v); }
  constexpr void setCage(unsigned v) { setUid(v); }
  constexpr void setFrame(unsigned v) { put(12, 0xfffu, v); }
  constexpr void setType(unsigned v) { put(24, 0xfu, v); }
  constexpr void setPlane(unsigned v) { put(28, 0x1u, v); }
  constexpr void setNetwork(unsigned v) { put(29, 0x7u, v); }

  // Frame, cage and chip equal: the same physical device whatever its
  // recorded type, network and plane.
  constexpr bool sameDevice(const loc_id_t& o) const {
    return (word & 0x00ffffffu) == (o.word & 0x00ffffffu);
  }
  constexpr bool empty() const { return word == 0; }
  constexpr bool operator==(const loc_id_t& o) const { return word == o.word; }

  // "f<frame>-<cage>"
  std::string toString() const { return "f" + std::to_string(frame()) + "-" + std::to_string(cage()); }

 private:
  constexpr void put(unsigned shift, std::uint32_t mask, unsigned v) {
    word = (word & ~(mask << shift)) | ((static_cast<std::uint32_t>(v) & mask) << shift);
  }
};
static_assert(sizeof(loc_id_t) == 4);

// One end of a link.
struct lnk_id_t {
  loc_id_t loc_id;
  std::uint32_t port = 0;
  constexpr bool operator==(const lnk_id_t& o) const { return loc_id == o.loc_id && port == o.port; }
};
static_assert(sizeof(lnk_id_t) == 8);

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
