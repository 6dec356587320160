// The DCA asyncs: `DCA_ASYNC_MSG` with its record `DCA_ASYNC` (as the
// transport stores it, without the leading 0x7A byte and the bulk power
// controller sequence) and one leaf class per async type.
//
// The family decoding turns `seqno` to host order; the leaf decodings and
// dumps build on it. Ownership and threads as for every message (MSG.h).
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
  DCA_ASYNC attn;

  // Turns `seqno` from wire to host order.
  void Decode() override;
  void dump(std::ostream& os) const override;
  std::uint8_t* payloadBytes() override { return reinterpret_cast<std::uint8_t*>(&attn); }
  std::size_t payloadCapacity() const override { return sizeof(attn); }
};

class SwChipAttn_MSG : public DCA_ASYNC_MSG {
 public:
  std::vector<tqx_register_t> regs;
};

class RiserStatChg_MSG : public DCA_ASYNC_MSG {
 public:
  std::uint8_t prev[16] = {};
  std::uint8_t cur[16] = {};
};

class SwLinkStatChg_MSG : public DCA_ASYNC_MSG {
 public:
  std::uint8_t prev[16] = {};
  std::uint8_t cur[16] = {};
};

class PowerComplete_MSG : public DCA_ASYNC_MSG {
 public:
  std::uint8_t stat[4] = {};
  std::uint16_t interface_level = 0;
  std::uint16_t current_interface_level = 0;
};

class MasterDCA_MSG : public DCA_ASYNC_MSG {};
