// The records of the external interface's table replies, as they follow the
// 70-byte frame header on the wire: `DeviceRecord` (20 bytes), `LinkRecord`
// (28) and `NetworkRecord` (24); the console list carries 12-byte
// HsRegisterItem entries (orvd/comm/HsRegisterItem.h). Every field is a
// little-endian u32 (the riser a byte and three zero bytes), the console's
// own order, written by toWire whatever the host's order.
//
// Plain values; each object belongs to its user.
#pragma once

#include <cstddef>
#include <cstdint>

#include "LocId.h"
#include "OrvEndian.h"

struct DeviceRecord {
  loc_id_t dev_id;
  std::uint32_t pid = 0;  // not kept by the device table: always 0
  std::uint32_t status = 0;
  std::uint32_t dev_errbits = 0;  // switch chips: reporting mask; adapters: route word
  std::uint32_t plane_id = 0;

  static constexpr std::size_t kSize = 20;
  void toWire(std::uint8_t* out) const {
    orv::putLe32(out, dev_id.word);
    orv::putLe32(out + 4, pid);
    orv::putLe32(out + 8, status);
    orv::putLe32(out + 12, dev_errbits);
    orv::putLe32(out + 16, plane_id);
  }
};
static_assert(sizeof(DeviceRecord) == DeviceRecord::kSize);

struct LinkRecord {
  loc_id_t lnk_id;  // this end
  std::uint32_t port = 0;
  loc_id_t neighbor_id;  // the cabled neighbour
  std::uint32_t neighbor_port = 0;
  std::uint8_t riser = 0;
  std::uint8_t pad[3] = {0, 0, 0};
  std::uint32_t status = 0;
  std::uint32_t link_errbits = 0;

  static constexpr std::size_t kSize = 28;
  void toWire(std::uint8_t* out) const {
    orv::putLe32(out, lnk_id.word);
    orv::putLe32(out + 4, port);
    orv::putLe32(out + 8, neighbor_id.word);
    orv::putLe32(out + 12, neighbor_port);
    out[16] = riser;
    out[17] = out[18] = out[19] = 0;
    orv::putLe32(out + 20, status);
    orv::putLe32(out + 24, link_errbits);
  }
};
static_assert(sizeof(LinkRecord) == LinkRecord::kSize);
static_assert(offsetof(LinkRecord, riser) == 16 && offsetof(LinkRecord, status) == 20);

struct NetworkRecord {
  std::uint32_t network = 0;
  std::uint32_t num_planes = 0;
  std::uint32_t plane_id = 0;
  std::uint32_t num_ISBs = 0;
  std::uint32_t num_NSBs = 0;
  std::uint32_t num_endpoints = 0;

  static constexpr std::size_t kSize = 24;
  void toWire(std::uint8_t* out) const {
    const std::uint32_t f[] = {network, num_planes, plane_id, num_ISBs, num_NSBs, num_endpoints};
    for (std::size_t i = 0; i < 6; ++i) orv::putLe32(out + 4 * i, f[i]);
  }
};
static_assert(sizeof(NetworkRecord) == NetworkRecord::kSize);
