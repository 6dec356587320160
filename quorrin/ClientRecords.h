// The records the client reads from the daemon's external interface, as the
// server lays them out behind the 70-byte frame header: the device, link and
// network table records, the console list entry and the adapter microcode
// level record. Every integer is little-endian (the console's own order);
// each record is decoded field by field from its wire bytes, so nothing
// depends on the host's order or the compiler's layout.
//
// Plain values; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "LocId.h"
#include "OrvEndian.h"

namespace quorrin {

struct DeviceRecord {
  loc_id_t dev_id;
  std::uint32_t pid = 0;
  std::uint32_t status = 0;
  std::uint32_t dev_errbits = 0;
  std::uint32_t plane_id = 0;

  static constexpr std::size_t kSize = 20;
  static DeviceRecord decode(const std::uint8_t* p) {
    using orv::getLe32;
    return {loc_id_t(getLe32(p)), getLe32(p + 4), getLe32(p + 8), getLe32(p + 12), getLe32(p + 16)};
  }
};

struct LinkRecord {
  loc_id_t lnk_id;
  std::uint32_t port = 0;
  loc_id_t neighbor_id;
  std::uint32_t neighbor_port = 0;
  std::uint8_t riser = 0;  // then 3 bytes of padding
  std::uint32_t status = 0;
  std::uint32_t link_errbits = 0;

  static constexpr std::size_t kSize = 28;
  static LinkRecord decode(const std::uint8_t* p) {
    using orv::getLe32;
    return {loc_id_t(getLe32(p)), getLe32(p + 4), loc_id_t(getLe32(p + 8)), getLe32(p + 12), p[16],
            getLe32(p + 20), getLe32(p + 24)};
  }
};

struct NetworkRecord {
  std::uint32_t network = 0;
  std::uint32_t num_planes = 0;
  std::uint32_t plane_id = 0;
  std::uint32_t num_ISBs = 0;
  std::uint32_t num_NSBs = 0;
  std::uint32_t num_endpoints = 0;

  static constexpr std::size_t kSize = 24;
  static NetworkRecord decode(const std::uint8_t* p) {
    using orv::getLe32;
    return {getLe32(p), getLe32(p + 4), getLe32(p + 8), getLe32(p + 12), getLe32(p + 16), getLe32(p + 20)};
  }
};

// One console of the hardware server's registration list; the first of a
// list is the master.
struct HsRegisterItem {
  std::uint32_t ip = 0;  // the IPv4 address as a host-order number
  std::int32_t sec = 0;  // when the console registered
  std::int32_t usec = 0;

  static constexpr std::size_t kSize = 12;
  static HsRegisterItem decode(const std::uint8_t* p) {
    using orv::getLe32;
    return {getLe32(p), static_cast<std::int32_t>(getLe32(p + 4)), static_cast<std::int32_t>(getLe32(p + 8))};
  }
};

// The current adapter microcode level of one CEC.
struct ucodeInfo {
  std::int32_t frame = 0;
  std::int32_t cage = 0;
  std::string timestamp;  // at most 8 characters

  static constexpr std::size_t kSize = 16;
  static constexpr std::size_t kTimestampSize = 8;
};

// The power environment block: eight big-endian 16-bit readings at offsets
// 0, 2, ... 14, then six single bytes at 16-21.
inline constexpr std::size_t kPowerEnvSize = 22;
// The version text: 30 bytes holding a NUL-terminated text.
inline constexpr std::size_t kRpmVersionSize = 30;
// The location code list of an identify LED list reply.
inline constexpr std::size_t kLedLocationListSize = 116;
// The location code sent with the identify LED state requests.
inline constexpr std::size_t kLedLocationCodeSize = 30;

}  // namespace quorrin
