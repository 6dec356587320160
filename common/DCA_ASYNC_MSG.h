// The DCA asyncs: `DCA_ASYNC_MSG` with its record `DCA_ASYNC` (as the
// transport stores it, without the leading 0x7A byte and the bulk power
// controller sequence) and one leaf class per async type.
//
// The family decoding turns `seqno` to host order; the leaf decodings and
// dumps build on it and read only the event bytes received (the header's
// `length` counts the stored record). Asyncs carry no status: no decoding
// here changes the return code. Ownership and threads as for every message
// (MSG.h); a copy of a message is a new object owned by whoever made it.
//
// Bytes each kind needs behind the record's 14-byte head are given by
// EventBytes, so the transport can refuse an async shorter than that.
#pragma once

#include <vector>

#include "DCA_MSG.h"
#include "MSG.h"

#pragma pack(push, 1)
struct DCA_ASYNC {
  std::uint8_t type = 0;  // async letter
  std::uint8_t cage = 0;
  std::uint8_t framemsb = 0;
  std::uint8_t framelsb = 0;
  std::uint16_t seqno = 0;  // big-endian until decoded
  std::uint64_t tod = 0;
  std::uint8_t b[114] = {};
};
#pragma pack(pop)
static_assert(sizeof(DCA_ASYNC) == 128);
static_assert(offsetof(DCA_ASYNC, tod) == 6);
static_assert(offsetof(DCA_ASYNC, b) == 14);

class DCA_ASYNC_MSG : public MSG {
 public:
  static constexpr std::size_t kHeadBytes = 14;  // type .. tod
  // Event data bytes of the async letter ('A', 'R', 'L', 'P', 'M'); -1 for
  // any other letter.
  static int EventBytes(std::uint8_t letter);

  DCA_ASYNC attn;

  // Turns `seqno` from wire to host order.
  void Decode() override;
  void dump(std::ostream& os) const override;
  std::uint8_t* payloadBytes() override { return reinterpret_cast<std::uint8_t*>(&attn); }
  std::size_t payloadCapacity() const override { return sizeof(attn); }
};

// The chip's FECR, error registers 4-10, time of day and switch location.
class SwChipAttn_MSG : public DCA_ASYNC_MSG {
 public:
  std::vector<tqx_register_t> regs;  // 11 records (register, value)
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class RiserStatChg_MSG : public DCA_ASYNC_MSG {
 public:
  std::uint8_t prev[16] = {};
  std::uint8_t cur[16] = {};
  void Decode() override;
  void dump(std::ostream& os) const override;
};

// Copyable: the bring-up keeps copies.
class SwLinkStatChg_MSG : public DCA_ASYNC_MSG {
 public:
  std::uint8_t prev[16] = {};  // bytes 8-15 stay 0
  std::uint8_t cur[16] = {};
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class PowerComplete_MSG : public DCA_ASYNC_MSG {
 public:
  std::uint8_t stat[4] = {};
  std::uint16_t interface_level = 0;
  std::uint16_t current_interface_level = 0;
  void Decode() override;
};

class MasterDCA_MSG : public DCA_ASYNC_MSG {};
