// The bulk power (BPA) family: `BPA_MSG` with its command/reply record
// `BPA_PKT` and its leaf classes, and the bulk power status async
// `BPA_ASYNC_MSG` with its record `BPA_ATTN`.
//
// Payload records are wire formats: multi-byte fields stay big-endian as
// received. The leaf decodings start with the family decoding, read only
// the bytes received (the header's `length`) inside the record, and mark a
// short or malformed reply with return code 9. Ownership and threads as for
// every message (MSG.h).
#pragma once

#include <vector>

#include "MSG.h"
#include "Orv_MSG.h"

#pragma pack(push, 1)
struct BPA_PKT {
  std::uint8_t cmd = 0;  // command; status byte in a reply
  std::uint8_t seq = 0;
  std::uint8_t b[256] = {};
};

struct BPA_ATTN {
  std::uint8_t asyncseq = 0;
  std::uint8_t framemsb = 0;
  std::uint8_t framelsb = 0;
  std::uint8_t mask1 = 0;
  std::uint8_t mask2 = 0;
  std::uint8_t src[5] = {};  // cage, code, log id, error, one more byte
  std::uint8_t b[64] = {};   // cage and status pairs
};
#pragma pack(pop)
static_assert(sizeof(BPA_PKT) == 258);
static_assert(sizeof(BPA_ATTN) == 74);
static_assert(offsetof(BPA_ATTN, b) == 10);

class BPA_MSG : public MSG {
 public:
  BPA_PKT bpa;

  // A non-zero status byte gives return code 6.
  void Decode() override;
  void dump(std::ostream& os) const override;
  std::uint8_t* payloadBytes() override { return reinterpret_cast<std::uint8_t*>(&bpa); }
  std::size_t payloadCapacity() const override { return sizeof(bpa); }
};

class ReadEEPROM_MSG : public BPA_MSG {};

// The FRU list: groups of a byte count c, a cage and c - 1 FRU ids.
class GetAvailableFRUs_MSG : public BPA_MSG {
 public:
  std::vector<fru_info> frulist;  // in the order received
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class GetFrame_MSG : public BPA_MSG {
 public:
  std::uint16_t frame = 0;
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class BPA_ASYNC_MSG : public MSG {
 public:
  BPA_ATTN async;

  void dump(std::ostream& os) const override;
  std::uint8_t* payloadBytes() override { return reinterpret_cast<std::uint8_t*>(&async); }
  std::size_t payloadCapacity() const override { return sizeof(async); }
};
