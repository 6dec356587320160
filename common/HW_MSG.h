// `HW_MSG`, the hardware-server family (registration, enumeration, raw
// frames, port events, announcements), and `EXT_MSG`, the external-interface
// kinds; both carry a plain byte payload.
//
// Ownership and threads as for every message (MSG.h).
#pragma once

#include "MSG.h"

#pragma pack(push, 1)
struct HW_PKT {
  std::uint8_t payload[4096] = {};
};
struct EXT_PKT {
  std::uint8_t payload[1448] = {};
};
#pragma pack(pop)
static_assert(sizeof(HW_PKT) == 4096);
static_assert(sizeof(EXT_PKT) == 1448);

class HW_MSG : public MSG {
 public:
  HW_PKT hs;

  std::uint8_t* payloadBytes() override { return hs.payload; }
  std::size_t payloadCapacity() const override { return sizeof(hs); }
};

class EXT_MSG : public MSG {
 public:
  EXT_PKT ext;

  std::uint8_t* payloadBytes() override { return ext.payload; }
  std::size_t payloadCapacity() const override { return sizeof(ext); }
};
