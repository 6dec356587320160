// File images of the VPD records.
//
// A record is stored as the memory image of its type on a 32-bit
// little-endian machine: integers little-endian, texts byte by byte,
// alignment filler as zero bytes. encode() and decode() produce and read that
// image field by field, so the files are the same on any host. Pure
// functions; safe from any thread.
#pragma once

#include <cstdint>

#include "vpdRecords.h"

namespace vpdimage {

inline constexpr std::size_t kSmaSize = 160;
inline constexpr std::size_t kBpaSize = 1508;
inline constexpr std::size_t kChassisSize = 2284;

void encode(const smaVPD& rec, std::uint8_t (&out)[kSmaSize]);
void encode(const bpaVPD& rec, std::uint8_t (&out)[kBpaSize]);
void encode(const chassisVPD& rec, std::uint8_t (&out)[kChassisSize]);

void decode(const std::uint8_t (&in)[kSmaSize], smaVPD& rec);
void decode(const std::uint8_t (&in)[kBpaSize], bpaVPD& rec);
void decode(const std::uint8_t (&in)[kChassisSize], chassisVPD& rec);

// The location word at offset 0 of every record image.
std::uint32_t locWord(const std::uint8_t* image);

}  // namespace vpdimage
