// The 64-bit FRU location that names a field-replaceable unit in serviceable
// error entries, and its extended reference code.
//
// From the least significant bit: port 4, chip 4, card 4 (a riser's number),
// type 4 (the kind of FRU), cage type 4, cage 8, frame 12, plane 1,
// network 3, then 20 bits that stay 0. The extended reference code is bits
// 0-39 (port up to frame); plane and network are never part of it. Kept as
// one word with masks, never compiler bit-fields, so its bits are the same
// on every machine. A plain value; each object belongs to its user.
#pragma once

#include <cstdint>

// The kinds of FRU (`type`) and of cage (`cage_type`) the entries name.
enum : std::uint32_t {
  FRU_ADAPTER = 2,
  FRU_SWITCH = 3,
  FRU_RISER = 4,
};
enum : std::uint32_t {
  SWITCH_CG = 0,
  CEC_CG = 1,
  BPA_CG = 2,
};

struct FRU_loc_id_t {
  std::uint64_t word = 0;

  constexpr FRU_loc_id_t() = default;
  constexpr explicit FRU_loc_id_t(std::uint64_t w) : word(w) {}

  constexpr std::uint32_t port() const { return get(0, 0xF); }
  constexpr std::uint32_t chip() const { return get(4, 0xF); }
  constexpr std::uint32_t card() const { return get(8, 0xF); }
  constexpr std::uint32_t type() const { return get(12, 0xF); }
  constexpr std::uint32_t cage_type() const { return get(16, 0xF); }
  constexpr std::uint32_t cage() const { return get(20, 0xFF); }
  constexpr std::uint32_t frame() const { return get(28, 0xFFF); }
  constexpr std::uint32_t plane() const { return get(40, 0x1); }
  constexpr std::uint32_t network() const { return get(41, 0x7); }

  // Each setter keeps only the field's width of its argument.
  constexpr FRU_loc_id_t& setPort(std::uint32_t v) { return set(0, 0xF, v); }
  constexpr FRU_loc_id_t& setChip(std::uint32_t v) { return set(4, 0xF, v); }
  constexpr FRU_loc_id_t& setCard(std::uint32_t v) { return set(8, 0xF, v); }
  constexpr FRU_loc_id_t& setType(std::uint32_t v) { return set(12, 0xF, v); }
  constexpr FRU_loc_id_t& setCageType(std::uint32_t v) { return set(16, 0xF, v); }
  constexpr FRU_loc_id_t& setCage(std::uint32_t v) { return set(20, 0xFF, v); }
  constexpr FRU_loc_id_t& setFrame(std::uint32_t v) { return set(28, 0xFFF, v); }
  constexpr FRU_loc_id_t& setPlane(std::uint32_t v) { return set(40, 0x1, v); }
  constexpr FRU_loc_id_t& setNetwork(std::uint32_t v) { return set(41, 0x7, v); }

  // Bits 0-39: the value the error log receives.
  constexpr std::uint64_t extRefCode() const { return word & 0xFFFFFFFFFFull; }

  constexpr bool operator==(const FRU_loc_id_t& o) const { return word == o.word; }

 private:
  constexpr std::uint32_t get(unsigned shift, std::uint64_t mask) const {
    return static_cast<std::uint32_t>((word >> shift) & mask);
  }
  constexpr FRU_loc_id_t& set(unsigned shift, std::uint64_t mask, std::uint64_t v) {
    word = (word & ~(mask << shift)) | ((v & mask) << shift);
    return *this;
  }
};
static_assert(sizeof(FRU_loc_id_t) == 8);
