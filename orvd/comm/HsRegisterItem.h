// One console of the hardware server's registration list.
//
// The registration reply (and the registration-change async) carries an
// array of these 12-byte records in the console's own byte order
// (little-endian); entry 0 is the master console. A plain value; the list
// that holds them (ORV_Glob::HsRegLst) is guarded by ORV_Glob::lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrvEndian.h"

struct HsRegisterItem {
  std::uint32_t ip;  // the console's IPv4 address as a host-order number
  struct {
    std::int32_t tv_sec;
    std::int32_t tv_usec;
  } start;  // when that console registered
};

static_assert(sizeof(HsRegisterItem) == 12);
static_assert(offsetof(HsRegisterItem, start) == 4);

// Size of one entry on the wire.
inline constexpr std::size_t kHsRegisterItemSize = 12;

// Decodes one entry from 12 little-endian bytes.
inline HsRegisterItem decodeHsRegisterItem(const std::uint8_t* p) {
  auto u32 = [](const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  };
  HsRegisterItem item{};
  item.ip = u32(p);
  item.start.tv_sec = static_cast<std::int32_t>(u32(p + 4));
  item.start.tv_usec = static_cast<std::int32_t>(u32(p + 8));
  return item;
}

// Encodes one entry as its 12 little-endian bytes (the external
// interface's console list carries entries this way).
inline void encodeHsRegisterItem(const HsRegisterItem& item, std::uint8_t* p) {
  orv::putLe32(p, item.ip);
  orv::putLe32(p + 4, static_cast<std::uint32_t>(item.start.tv_sec));
  orv::putLe32(p + 8, static_cast<std::uint32_t>(item.start.tv_usec));
}
