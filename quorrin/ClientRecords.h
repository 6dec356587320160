// How the client reads the records of the daemon's external interface: the
// table records (DeviceRecord, LinkRecord, NetworkRecord, as common's
// ExtRecords.h lays them out), the console list entry, the adapter microcode
// level record, and the sizes of the fixed replies. Integers are
// little-endian (the console's own order) unless said; each record is
// decoded field by field from its wire bytes, so nothing depends on the
// host's order.
//
// Plain values; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ExtRecords.h"
#include "OrvEndian.h"

namespace quorrin {

// Each from its kSize wire bytes.
inline DeviceRecord decodeDevice(const std::uint8_t* p) {
  using orv::getLe32;
  DeviceRecord r;
  r.dev_id = loc_id_t(getLe32(p));
  r.pid = getLe32(p + 4);
  r.status = getLe32(p + 8);
  r.dev_errbits = getLe32(p + 12);
  r.plane_id = getLe32(p + 16);
  return r;
}
inline LinkRecord decodeLink(const std::uint8_t* p) {
  using orv::getLe32;
  LinkRecord r;
  r.lnk_id = loc_id_t(getLe32(p));
  r.port = getLe32(p + 4);
  r.neighbor_id = loc_id_t(getLe32(p + 8));
  r.neighbor_port = getLe32(p + 12);
  r.riser = p[16];
  r.status = getLe32(p + 20);
  r.link_errbits = getLe32(p + 24);
  return r;
}
inline NetworkRecord decodeNetwork(const std::uint8_t* p) {
  using orv::getLe32;
  NetworkRecord r;
  r.network = getLe32(p);
  r.num_planes = getLe32(p + 4);
  r.plane_id = getLe32(p + 8);
  r.num_ISBs = getLe32(p + 12);
  r.num_NSBs = getLe32(p + 16);
  r.num_endpoints = getLe32(p + 20);
  return r;
}

// One console of the hardware server's registration list; the first of a
// list is the master.
struct HsRegisterItem {
  std::uint32_t ip = 0;  // the IPv4 address as a host-order number
  std::int32_t sec = 0;  // when the console registered
  std::int32_t usec = 0;

  static constexpr std::size_t kSize = 12;
  // The most consoles a registration list holds; a longer reply is read
  // but only its first kMaxEntries are taken.
  static constexpr std::size_t kMaxEntries = 32;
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
