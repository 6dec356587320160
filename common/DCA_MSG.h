// The switch-board controller (DCA) family: `DCA_MSG` with its command and
// reply record `DCA_PKT` (a pass-through command of the bulk power
// controller), the leaf classes of the DCA commands, the switch register
// record `tqx_register_t` and the DCA scratch record `DCAscratch`.
//
// Payload records are wire formats: multi-byte data stays big-endian as
// received. A reply is stored behind one 0x71 byte, so every field stands at
// its request offset; the header's `length` counts the received bytes
// without it. The leaf decodings start with the family decoding, read only
// bytes that were received and that lie inside the record, and mark a short
// or inconsistent reply with return code 9. Ownership and threads as for
// every message (MSG.h).
// `DCAscratch::setNetwork`, `setPlane`, `markScn` and `portInd` are called
// back by an outside library: names and signatures stay as they are.
#pragma once

#include <string>
#include <vector>

#include "MSG.h"

#pragma pack(push, 1)
struct DCA_PKT {
  std::uint8_t cmd = 0x71;  // pass-through command
  std::uint8_t bpaseq = 0;
  std::uint8_t cageid = 0;
  std::uint8_t srcid = 0;
  std::uint8_t seqnum = 0;
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t ring = 0;
  std::uint8_t chipmask = 0;
  std::uint8_t wordcnt = 0;
  std::uint8_t regcnt = 0;
  union {
    struct {
      std::uint8_t status3;
      std::uint8_t status2;
      std::uint8_t status1;
      std::uint8_t status0;
    };
    std::uint32_t status = 0;  // bytes 11-14 as they stand
  };
  union {
    std::uint8_t b[116] = {};
    std::uint16_t w[58];
    std::uint32_t d[29];
  };
};
#pragma pack(pop)
static_assert(sizeof(DCA_PKT) == 131);
static_assert(offsetof(DCA_PKT, status) == 11);
static_assert(offsetof(DCA_PKT, b) == 15);

// A switch register: its address (or a mask) and a value.
struct tqx_register_t {
  union {
    std::uint32_t addr = 0;
    std::uint32_t mask;
  };
  std::uint32_t value = 0;

  tqx_register_t() = default;
  tqx_register_t(std::uint32_t a, std::uint32_t v) : addr(a), value(v) {}
  bool operator==(const tqx_register_t& o) const { return addr == o.addr && value == o.value; }
};
static_assert(sizeof(tqx_register_t) == 8);

// The 32-byte scratch record kept in each DCA; on the wire its 16-bit
// fields are low byte first.
struct DCAscratch {
  std::uint8_t nw_pl = 0;  // network in the high four bits, plane in the low four
  std::uint8_t switch_number = 0;
  std::uint16_t epmask = 0;  // bit 15 for connection number 0 ... bit 0 for 15
  std::uint16_t scn_low = 0;
  std::uint8_t unused[26] = {};

  static constexpr std::size_t kWireSize = 32;

  DCAscratch();
  unsigned int getNetwork() const { return nw_pl >> 4; }
  unsigned int getPlane() const { return nw_pl & 0xF; }
  void setNetwork(unsigned int n);
  void setPlane(unsigned int p);
  bool scnInUse(unsigned int i) const;
  void markScn(unsigned int i);
  int portInd(unsigned int a, unsigned int b);

  void toWire(std::uint8_t* out) const;   // 32 bytes
  void fromWire(const std::uint8_t* in);  // 32 bytes
};
static_assert(sizeof(DCAscratch) == 32);

// Whether a reply answers a request of this console (its requester address
// is this console's) rather than being a broadcast of another console's. The
// daemon installs its test before any reply is decoded; without one every
// reply counts as this console's own. Safe from any thread.
using OwnReplyTest = bool (*)(std::uint32_t ip);
void setOwnReplyTest(OwnReplyTest test);
bool isOwnReply(const MSG& m);

class DCA_MSG : public MSG {
 public:
  static constexpr std::size_t kDataOffset = 15;  // payload offset of the data area
  static constexpr std::size_t kDataSize = 116;

  DCA_PKT dca;

  // A non-zero status2, status1 or status0 gives return code 8.
  void Decode() override;
  void dump(std::ostream& os) const override;
  std::uint8_t* payloadBytes() override { return reinterpret_cast<std::uint8_t*>(&dca); }
  std::size_t payloadCapacity() const override { return sizeof(dca); }

 protected:
  // Data bytes of a reply that were received (0 when not even the 15-byte
  // head was).
  std::size_t dataReceived() const;
  // Family decoding, then whether the leaf may go on: false when a return
  // code is set, or when fewer than `need` data bytes arrived (the reply is
  // then marked with code 9 and an error line names `who`).
  bool decodeHead(std::size_t need, const char* who);
  // Marks the reply with code 9 and logs why.
  void refuse(const char* who, const std::string& why);
};

class AttnSupport_MSG : public DCA_MSG {};
class AttnList_MSG : public DCA_MSG {};

class AttnSetState_MSG : public DCA_MSG {
 public:
  std::uint8_t state = 0;
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class AttnGetState_MSG : public DCA_MSG {
 public:
  std::uint8_t state = 0;
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class LedSupport_MSG : public DCA_MSG {};

// The status2/status1 test only (status0 is not an error here), then the
// location list text.
class LedList_MSG : public DCA_MSG {
 public:
  std::string locations;
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class LedSetState_MSG : public DCA_MSG {
 public:
  std::uint8_t state = 0;
  std::string location;
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class LedGetState_MSG : public DCA_MSG {
 public:
  std::uint8_t state = 0;
  std::string location;
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class RiserInventory_MSG : public DCA_MSG {
 public:
  std::uint8_t id_bytes[16] = {};  // the builder presets 0x80 (nothing reported)
  void Decode() override;
};

// The 0xdeadbeef value in a register list marks a value not yet received.
inline constexpr std::uint32_t kJtagNoValue = 0xdeadbeefu;

// One list of registers per switch chip, filled by the builder with the
// registers asked; the reply fills in the values (and a broadcast, which
// arrives with empty lists, rebuilds them). A value left unfilled gives
// return code 9.
class SwJtagRead_MSG : public DCA_MSG {
 public:
  std::vector<tqx_register_t> regvals[8];
  SwJtagRead_MSG();
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class SwJtagWrite_MSG : public DCA_MSG {
 public:
  std::vector<tqx_register_t> regvals[8];
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class SwJtagMulti_MSG : public DCA_MSG {
 public:
  std::vector<tqx_register_t> regvals[8];
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class DcaReadFsm_MSG : public DCA_MSG {
 public:
  DCAscratch DCAdata;
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class DcaWriteFsm_MSG : public DCA_MSG {
 public:
  DCAscratch DCAdata;
  void Decode() override;
  void dump(std::ostream& os) const override;
};

class SwitchPowerStat_MSG : public DCA_MSG {
 public:
  std::uint8_t power_status = 0;
  std::uint8_t por_progress = 0;
  union {
    struct {
      std::uint8_t por_rc0;  // host layout: por_rc0 is the low byte of por_rc
      std::uint8_t por_rc1;
      std::uint8_t por_rc2;
      std::uint8_t por_rc3;
    };
    std::uint32_t por_rc = 0;
  };
  std::uint8_t sw_stat0 = 0;
  std::uint8_t sw_stat1 = 0;
  std::uint8_t sw_stat2 = 0;
  std::uint8_t sw_stat3 = 0;
  std::uint8_t reserved[2] = {};
  std::uint8_t bpa_async_pending[2] = {};
  std::uint16_t interface_level = 0;
  std::uint16_t current_interface_level = 0;
  void Decode() override;
};

class DcaAsyncAck_MSG : public DCA_MSG {};

class DcaRiserBist_MSG : public DCA_MSG {
 public:
  std::uint8_t JtagRing = 0;
  union {
    std::uint32_t RiserBist[2];
    std::uint32_t SwitchBist[8] = {};
  };
  void Decode() override;
  void dump(std::ostream& os) const override;
};

// `regvals`: per chip (address, result); `maskvals`: per chip (mask, value).
class SwJtagMask_MSG : public DCA_MSG {
 public:
  std::vector<tqx_register_t> regvals[8];
  std::vector<tqx_register_t> maskvals[8];
  void Decode() override;
  void dump(std::ostream& os) const override;
};

struct I2C_regs {
  std::uint16_t reg1 = 0;
  std::uint16_t reg2 = 0;
};

class RiserI2C_MSG : public DCA_MSG {
 public:
  I2C_regs regs[16];
  void Decode() override;
  void dump(std::ostream& os) const override;
};

// The DCA status query.
class DCAstat_MSG : public DCA_MSG {
 public:
  std::uint32_t status = 0;
  std::uint32_t power_state = 0;
};
