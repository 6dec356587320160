// `MP_Regs_Cmd_t`, one 32-byte SCOM register command for the service
// processor: which chip, which register, which value, which mask.
//
// In the daemon the fields hold host values; in the service processor and
// on the wire the 32- and 64-bit fields are big-endian (toWire/fromWire).
// The constructor, setCmd, setAddr and operator= are called back by an
// outside library: names and signatures stay as they are.
//
// Plain values; each record belongs to its user (a message's list or a
// table being built).
#pragma once

#include <cstdint>

enum Chip_Select_Mode_t : std::uint8_t {
  SLCT_ENUM = 0,
  SLCT_SMA_DEVID = 1,
};

struct MP_Regs_Cmd_t {
  std::uint8_t isValid;
  std::uint8_t cmd;
  std::uint8_t reserved1;
  std::uint8_t chipSelectMode;
  std::uint32_t chipID;
  std::uint32_t SCOMaddr;
  std::uint32_t reserved2;
  union {
    std::uint64_t regval;
    std::uint64_t macReg;
    std::uint64_t physid;
    std::uint64_t TOD_value;
    std::uint64_t TOD_mas_or_slave;
    std::uint64_t TOD_bkup_enable;
    std::uint64_t TOD_gen_reg;
    std::uint64_t TOD_hang_toggle;
    std::uint64_t TOD_mas_id;
  };
  std::uint64_t dataMask;

  static constexpr unsigned int kWireSize = 32;

  MP_Regs_Cmd_t();
  MP_Regs_Cmd_t(const MP_Regs_Cmd_t& o) = default;
  MP_Regs_Cmd_t& operator=(const MP_Regs_Cmd_t& o);
  void setCmd(unsigned char c);
  void setAddr(unsigned int a);

  void toWire(std::uint8_t* out) const;   // 32 bytes, big-endian
  void fromWire(const std::uint8_t* in);  // 32 bytes, big-endian
};
static_assert(sizeof(MP_Regs_Cmd_t) == 32);
