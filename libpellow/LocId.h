// The location word of a device and the device kinds.
//
// `loc_id_t` names one device of the cluster in a 32-bit word of bit fields,
// counted from the least significant bit: chip 4, uid (cage or slot) 8,
// frame 12, type 4 (`dev_type_t`), plane 1, network 3. It is a plain value,
// copied freely and used from any thread. Files and frames carry the whole
// word; word() and the word constructor convert explicitly, so a stored word
// never depends on how the compiler lays out the bit fields.
#pragma once

#include <cstdint>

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

struct loc_id_t {
  std::uint32_t chip : 4 = 0;
  std::uint32_t uid : 8 = 0;
  std::uint32_t frame : 12 = 0;
  std::uint32_t type : 4 = 0;
  std::uint32_t plane : 1 = 0;
  std::uint32_t network : 3 = 0;

  constexpr loc_id_t() = default;
  constexpr explicit loc_id_t(std::uint32_t w)
      : chip(w & 0xFu),
        uid((w >> 4) & 0xFFu),
        frame((w >> 12) & 0xFFFu),
        type((w >> 24) & 0xFu),
        plane((w >> 28) & 0x1u),
        network((w >> 29) & 0x7u) {}

  constexpr std::uint32_t word() const {
    return std::uint32_t{chip} | std::uint32_t{uid} << 4 | std::uint32_t{frame} << 12 |
           std::uint32_t{type} << 24 | std::uint32_t{plane} << 28 | std::uint32_t{network} << 29;
  }

  friend constexpr bool operator==(const loc_id_t& a, const loc_id_t& b) {
    return a.word() == b.word();
  }
};

static_assert(sizeof(loc_id_t) == 4, "loc_id_t is one 32-bit word");
