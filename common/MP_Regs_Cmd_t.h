// `MP_Regs_Cmd_t`, one 32-byte SCOM register command for the service
// processor: which chip, which register, which value, which mask. It is the
// element of the SCOM access request and reply and the entry of the adapter
// init table written into a CSP table.
//
// In the daemon the fields hold host values; in the service processor and
// on the wire the 32- and 64-bit fields are big-endian (toWire/fromWire).
// The constructor, setCmd, setAddr and operator= are called back by an
// outside library: names and signatures stay as they are.
//
// The 64-bit value has several readings, each with its accessors (bit 0 is
// the least significant):
//   location word  bits 20-51: chip 20-23, uid 24-31 (an adapter's uid is
//                  stored times 16), frame 32-43, type 44-47, plane 48,
//                  network 49-51;
//   physical id    bits 48-63: endpoint id 48-59, physical network 60-63;
//   time of day    id bits 60-63; role and validity bit 63;
//   partner id     the whole value, read back from bits 0-31.
// The "set" accessors that OR keep the bits already set.
//
// Plain values, not thread safe; each record belongs to its user (a
// message's list or a table being built).
#pragma once

#include <cstddef>
#include <cstdint>

#include "LocId.h"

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
  // Chip id given for a location whose chip number is not an adapter's.
  static constexpr std::uint32_t kNoChipId = 255;
  // The value that addresses the partner adapter's location data.
  static constexpr std::uint64_t kPartnerLocData = 0x6031;

  MP_Regs_Cmd_t();
  MP_Regs_Cmd_t(const MP_Regs_Cmd_t& o) = default;
  MP_Regs_Cmd_t& operator=(const MP_Regs_Cmd_t& o);
  void setCmd(unsigned char c);
  void setAddr(unsigned int a);

  // chipID = the device number of the location's chip (0-7 give 2, 3, 6,
  // 7, 8, 9, 12, 13); any other chip gives kNoChipId.
  void setChipID(loc_id_t loc);

  // Location word.
  void setLocid(loc_id_t loc);
  unsigned int getNetwork() const;
  unsigned int getPlane() const;
  unsigned int getType() const;
  unsigned int getFrame() const;
  unsigned int getChip() const;
  // The uid as it was given to setLocid (adapters: undoes the packing).
  unsigned int getCage() const;

  // Physical id.
  void setPhysNetwork(unsigned int net);
  void setPhysEPid(unsigned short id);
  unsigned int getPhysNetwork() const;
  unsigned int getPhysEPid() const;

  // Partner adapter id.
  void setPartnerAdapterId(unsigned short id);
  void setPartnerLocData();
  unsigned int getPartnerAdapterId() const;

  // Time of day.
  void set_id(unsigned char id);
  unsigned int get_id() const;
  unsigned int getTODmasterid() const;
  bool isTODmaster() const;
  bool isTODbackup() const;
  bool isTODvalid() const;
  bool isTODslave() const;
  void set_osc_config(unsigned int v);
  void set_osc_config();
  void reset_osc_config();
  void enableBackup();

  void toWire(std::uint8_t* out) const;   // 32 bytes, big-endian
  void fromWire(const std::uint8_t* in);  // 32 bytes, big-endian
};
static_assert(sizeof(MP_Regs_Cmd_t) == 32);
static_assert(offsetof(MP_Regs_Cmd_t, chipID) == 4);
static_assert(offsetof(MP_Regs_Cmd_t, regval) == 16);
static_assert(offsetof(MP_Regs_Cmd_t, dataMask) == 24);
