// The hardware-server frame header `HW_HDR` and the transport's frame
// buffer `XFER_MSG`.
//
// Both are wire records in the console's own order (little-endian). In
// memory their fields hold host values; toWire/fromWire write and read the
// exact wire bytes, so nothing depends on the host's order or the
// compiler's layout. Bytes 14 to 29 of the header (seqnum .. user2) are the
// requester's correlator, which the hardware server returns unchanged.
//
// The records are packed: their multi-byte fields may stand at odd
// addresses, so read them by value (a copy, or `+h.seqnum` in a test
// macro) rather than binding a reference or pointer to them.
//
// Plain values; each object belongs to its user (the transport owns its
// frame buffers, a message its header copy).
#pragma once

#include <cstddef>
#include <cstdint>

#include "LocId.h"

inline constexpr std::uint32_t HW_HDR_START = 0xABABABABu;
inline constexpr std::uint32_t MSG_START = 0x12345678u;

#pragma pack(push, 1)
struct HW_HDR {
  std::uint32_t start = HW_HDR_START;
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint16_t length = 0;
  std::uint32_t vport = 0;
  std::uint8_t cageid = 0;
  std::uint8_t reserved1 = 0;
  std::uint32_t seqnum = 0;
  loc_id_t loc;
  std::uint32_t ip = 0;
  std::uint8_t msgtype = 0;
  std::uint8_t id = 0;
  std::uint8_t user1 = 0;
  std::uint8_t user2 = 0;

  static constexpr std::size_t kSize = 30;
  static constexpr std::size_t kCorrelatorOffset = 14;

  void toWire(std::uint8_t* out) const;       // writes kSize bytes
  void fromWire(const std::uint8_t* in);      // reads kSize bytes
};
#pragma pack(pop)
static_assert(sizeof(HW_HDR) == 30);
static_assert(offsetof(HW_HDR, length) == 6);
static_assert(offsetof(HW_HDR, vport) == 8);
static_assert(offsetof(HW_HDR, cageid) == 12);
static_assert(offsetof(HW_HDR, seqnum) == 14);
static_assert(offsetof(HW_HDR, loc) == 18);
static_assert(offsetof(HW_HDR, ip) == 22);
static_assert(offsetof(HW_HDR, msgtype) == 26);
static_assert(offsetof(HW_HDR, user2) == 29);

// The 70-byte message image: the 40 bookkeeping bytes of a message and its
// header copy. It heads XFER_MSG and is the external interface's frame
// header.
inline constexpr std::size_t MSG_IMAGE_SIZE = 70;
inline constexpr std::size_t XFER_PAYLOAD_SIZE = 4096;

#pragma pack(push, 1)
struct XFER_MSG {
  std::int32_t msgstart = static_cast<std::int32_t>(MSG_START);
  std::int16_t msgopcode = 0;
  std::int16_t msgstate = 0;
  std::int32_t tid = 0;
  std::int16_t tseq = 0;
  std::int16_t tnum = 0;
  std::int32_t clientfd = -1;
  std::int32_t user1 = 0;
  std::int16_t retry = 0;
  std::int16_t busytry = 3;
  std::int32_t life_sec = 0;
  std::int32_t life_usec = 0;
  std::int32_t returncode = 0;
  HW_HDR hw;
  std::uint8_t payload[XFER_PAYLOAD_SIZE] = {};

  static constexpr std::size_t kSize = MSG_IMAGE_SIZE + XFER_PAYLOAD_SIZE;

  // The image (first 70 bytes) in wire order, and back.
  void imageToWire(std::uint8_t* out) const;
  void imageFromWire(const std::uint8_t* in);
};
#pragma pack(pop)
static_assert(sizeof(XFER_MSG) == 4166);
static_assert(offsetof(XFER_MSG, life_sec) == 28);
static_assert(offsetof(XFER_MSG, returncode) == 36);
static_assert(offsetof(XFER_MSG, hw) == 40);
static_assert(offsetof(XFER_MSG, payload) == MSG_IMAGE_SIZE);
