// Explicit byte-order helpers for every wire and file record: the one set
// the daemon, its tools and the hardware-server simulator use.
//
// The hardware-server frame header and the message image are in the
// console's own order (little-endian); device payloads (BPC, DCA, CSP data)
// are big-endian. Every multi-byte field that crosses a wire or a file is
// read and written through these, so nothing depends on the host's order.
//
// Header only, on an include path of its own (library `byteorder`), so that
// a user sees nothing else of common/. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {

inline std::uint16_t getLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t getLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t getLe64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(getLe32(p)) | (static_cast<std::uint64_t>(getLe32(p + 4)) << 32);
}
inline void putLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void putLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint16_t getBe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t getBe32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint64_t getBe64(const std::uint8_t* p) {
  return (static_cast<std::uint64_t>(getBe32(p)) << 32) | getBe32(p + 4);
}
inline void putBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void putBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline void putBe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

// A field of a wire record that holds a big-endian value, as it stands in
// memory, turned into the host's value (and back: the conversion is its own
// inverse). Used by the decodings that convert a payload in place.
inline std::uint16_t beToHost16(std::uint16_t stored) {
  std::uint8_t b[2];
  __builtin_memcpy(b, &stored, 2);
  return getBe16(b);
}
inline std::uint32_t beToHost32(std::uint32_t stored) {
  std::uint8_t b[4];
  __builtin_memcpy(b, &stored, 4);
  return getBe32(b);
}
inline std::uint64_t beToHost64(std::uint64_t stored) {
  std::uint8_t b[8];
  __builtin_memcpy(b, &stored, 8);
  return getBe64(b);
}

// Appending forms, for building payloads field by field.
inline void appendLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  std::size_t at = out.size();
  out.resize(at + 2);
  putLe16(out.data() + at, v);
}
inline void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::size_t at = out.size();
  out.resize(at + 4);
  putLe32(out.data() + at, v);
}
inline void appendBe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  std::size_t at = out.size();
  out.resize(at + 2);
  putBe16(out.data() + at, v);
}
inline void appendBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::size_t at = out.size();
  out.resize(at + 4);
  putBe32(out.data() + at, v);
}
inline void appendBe64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  std::size_t at = out.size();
  out.resize(at + 8);
  putBe64(out.data() + at, v);
}

}  // namespace orv
