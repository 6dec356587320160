// The 32-bit location word of a device and one end of a link, the device
// kinds and the device and link statuses: one definition for the daemon,
// the client tool and the device-database stand-in (platform/devdb, which
// names them in its namespace too). Header only, in a folder of its own:
// the target `locid` puts it on an include path without the rest of common/.
//
// `loc_id_t` packs, from the least significant bit: chip 4 bits, uid (cage
// or slot) 8, frame 12, type 4 (`dev_type_t`), plane 1, network 3. It is
// kept as one unsigned word with masks (never compiler bit-fields) so that
// its bits are the same on every machine; records carry the word itself.
//
// Packed (alignment 1) so that it can stand at any offset of a wire record.
// Plain values; each object belongs to its user.
#pragma once

#include <cstdint>
#include <string>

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

struct __attribute__((packed)) loc_id_t {
  std::uint32_t word = 0;

  static constexpr std::uint32_t kChipShift = 0, kChipMask = 0xF;
  static constexpr std::uint32_t kUidShift = 4, kUidMask = 0xFF;
  static constexpr std::uint32_t kFrameShift = 12, kFrameMask = 0xFFF;
  static constexpr std::uint32_t kTypeShift = 24, kTypeMask = 0xF;
  static constexpr std::uint32_t kPlaneShift = 28, kPlaneMask = 0x1;
  static constexpr std::uint32_t kNetworkShift = 29, kNetworkMask = 0x7;

  constexpr loc_id_t() = default;
  constexpr explicit loc_id_t(std::uint32_t w) : word(w) {}

  constexpr std::uint32_t chip() const { return get(kChipShift, kChipMask); }
  constexpr std::uint32_t uid() const { return get(kUidShift, kUidMask); }
  constexpr std::uint32_t frame() const { return get(kFrameShift, kFrameMask); }
  constexpr std::uint32_t type() const { return get(kTypeShift, kTypeMask); }
  constexpr std::uint32_t plane() const { return get(kPlaneShift, kPlaneMask); }
  constexpr std::uint32_t network() const { return get(kNetworkShift, kNetworkMask); }
  constexpr std::uint32_t cage() const { return uid(); }  // the uid of a cage

  // Each setter keeps only the field's width of its argument.
  constexpr loc_id_t& setChip(std::uint32_t v) { return set(kChipShift, kChipMask, v); }
  constexpr loc_id_t& setUid(std::uint32_t v) { return set(kUidShift, kUidMask, v); }
  constexpr loc_id_t& setFrame(std::uint32_t v) { return set(kFrameShift, kFrameMask, v); }
  constexpr loc_id_t& setType(std::uint32_t v) { return set(kTypeShift, kTypeMask, v); }
  constexpr loc_id_t& setPlane(std::uint32_t v) { return set(kPlaneShift, kPlaneMask, v); }
  constexpr loc_id_t& setNetwork(std::uint32_t v) { return set(kNetworkShift, kNetworkMask, v); }
  constexpr loc_id_t& setCage(std::uint32_t v) { return setUid(v); }

  // Frame, cage and chip equal: the same physical device whatever its
  // recorded type, network and plane.
  constexpr bool sameDevice(const loc_id_t& o) const {
    constexpr std::uint32_t kDevice = ~(~0u << kTypeShift);
    return (word & kDevice) == (o.word & kDevice);
  }
  constexpr bool empty() const { return word == 0; }

  // "f<frame>-<cage>", both decimal.
  std::string str() const { return "f" + std::to_string(frame()) + "-" + std::to_string(uid()); }

  // The location of one device: frame, cage, chip, kind and plane/network.
  static constexpr loc_id_t make(std::uint32_t frame, std::uint32_t uid, std::uint32_t chip = 0,
                                 std::uint32_t type = 0, std::uint32_t plane = 0,
                                 std::uint32_t network = 0) {
    loc_id_t l;
    l.setFrame(frame).setUid(uid).setChip(chip).setType(type).setPlane(plane).setNetwork(network);
    return l;
  }

  constexpr bool operator==(const loc_id_t& o) const { return word == o.word; }
  constexpr bool operator<(const loc_id_t& o) const { return word < o.word; }

 private:
  constexpr std::uint32_t get(std::uint32_t shift, std::uint32_t mask) const {
    return (word >> shift) & mask;
  }
  constexpr loc_id_t& set(std::uint32_t shift, std::uint32_t mask, std::uint32_t v) {
    word = (word & ~(mask << shift)) | ((v & mask) << shift);
    return *this;
  }
};
static_assert(sizeof(loc_id_t) == 4 && alignof(loc_id_t) == 1);

// One end of a link: a location and a port on it.
struct lnk_id_t {
  loc_id_t loc_id;
  std::uint32_t port = 0;
  constexpr bool operator==(const lnk_id_t& o) const { return loc_id == o.loc_id && port == o.port; }
};
static_assert(sizeof(lnk_id_t) == 8);
