/*
 * Fills, reads and serialises a register command whose 64-bit value serves several bit layouts.
 * The setters that OR build on the zero left by the constructor, so a second call on the same
 * record merges old and new bits. Nothing records which layout was written; the caller must read
 * with the matching accessors.
 */
#include "MP_Regs_Cmd_t.h"

#include <cstddef>

#include "MSG.h"
#include "OrvEndian.h"

MP_Regs_Cmd_t::MP_Regs_Cmd_t()
    : isValid(1),
      cmd(0),
      reserved1(0),
      chipSelectMode(SLCT_SMA_DEVID),
      chipID(0),
      SCOMaddr(0),
      reserved2(0),
      regval(0),
      dataMask(0) {}

// Copying regval copies the whole union, since its other members are names for the same 64 bits.
MP_Regs_Cmd_t& MP_Regs_Cmd_t::operator=(const MP_Regs_Cmd_t& o) {
  isValid = o.isValid;
  cmd = o.cmd;
  reserved1 = o.reserved1;
  chipSelectMode = o.chipSelectMode;
  chipID = o.chipID;
  SCOMaddr = o.SCOMaddr;
  reserved2 = o.reserved2;
  regval = o.regval;
  dataMask = o.dataMask;
  return *this;
}

void MP_Regs_Cmd_t::setCmd(unsigned char c) { cmd = c; }

void MP_Regs_Cmd_t::setAddr(unsigned int a) { SCOMaddr = a; }

void MP_Regs_Cmd_t::setChipID(loc_id_t loc) {
  const unsigned int chip = loc.chip();
  // ChipToDev gives 0 for a chip above 7, so the range is tested first to yield 255 instead; chip
  // 2 gives 6.
  chipID = chip < 8 ? MSG::ChipToDev(chip) : kNoChipId;
}

namespace {

constexpr unsigned int kLocShift = 20;
constexpr unsigned int kPhysEpShift = 48;
constexpr unsigned int kIdShift = 60;
constexpr std::uint64_t kTodBit = 1ull << 63;
constexpr std::uint64_t kOscBit = 1ull << 39;

// The width must stay below 64, as a full-width shift is undefined.
unsigned int bits(std::uint64_t v, unsigned int lo, unsigned int width) {
  return static_cast<unsigned int>((v >> lo) & ((1ull << width) - 1));
}

}  // namespace

// Expects value bits 20 to 51 clear. An adapter's uid 3 is 0x030 in the word, becomes 0x300 and
// lands in bits 28 to 31; only the uid's low four bits are kept.
void MP_Regs_Cmd_t::setLocid(loc_id_t loc) {
  std::uint32_t w = loc.word;
  if (loc.type() == SMA) {
    // Adapters keep their uid in the high nibble of the uid field.
    w = (w & ~0xff0u) | ((w & 0x0f0u) << 4);
  }
  regval |= static_cast<std::uint64_t>(w) << kLocShift;
}

unsigned int MP_Regs_Cmd_t::getNetwork() const { return bits(regval, 49, 3); }
unsigned int MP_Regs_Cmd_t::getPlane() const { return bits(regval, 48, 1); }
unsigned int MP_Regs_Cmd_t::getType() const { return bits(regval, 44, 4); }
unsigned int MP_Regs_Cmd_t::getFrame() const { return bits(regval, 32, 12); }
unsigned int MP_Regs_Cmd_t::getChip() const { return bits(regval, 20, 4); }

// The type comes from the same value, so the location word must be set first.
unsigned int MP_Regs_Cmd_t::getCage() const {
  return getType() == SMA ? bits(regval, 28, 4) : bits(regval, 24, 8);
}

void MP_Regs_Cmd_t::setPhysNetwork(unsigned int net) {
  regval |= static_cast<std::uint64_t>(net & 0xf) << kIdShift;
}

// The id is not masked: keep it within 0xfff, or it reaches the network bits.
void MP_Regs_Cmd_t::setPhysEPid(unsigned short id) {
  regval |= static_cast<std::uint64_t>(id) << kPhysEpShift;
}

unsigned int MP_Regs_Cmd_t::getPhysNetwork() const { return bits(regval, 60, 4); }
unsigned int MP_Regs_Cmd_t::getPhysEPid() const { return bits(regval, 48, 12); }

// Assigns rather than ORs, so earlier contents are lost.
void MP_Regs_Cmd_t::setPartnerAdapterId(unsigned short id) { regval = id; }
void MP_Regs_Cmd_t::setPartnerLocData() { regval = kPartnerLocData; }
unsigned int MP_Regs_Cmd_t::getPartnerAdapterId() const { return bits(regval, 0, 32); }

// The id's top bit is also bit 63: after set_id(2), enableBackup makes get_id return 10.
void MP_Regs_Cmd_t::set_id(unsigned char id) {
  regval |= static_cast<std::uint64_t>(id & 0xf) << kIdShift;
}
unsigned int MP_Regs_Cmd_t::get_id() const { return bits(regval, 60, 4); }
unsigned int MP_Regs_Cmd_t::getTODmasterid() const { return get_id(); }
bool MP_Regs_Cmd_t::isTODmaster() const { return (regval & kTodBit) != 0; }
bool MP_Regs_Cmd_t::isTODbackup() const { return (regval & kTodBit) != 0; }
bool MP_Regs_Cmd_t::isTODvalid() const { return (regval & kTodBit) != 0; }
bool MP_Regs_Cmd_t::isTODslave() const { return (regval & kTodBit) == 0; }
// Passing 1 sets the same bit as the overload without an argument; passing 0 clears nothing.
void MP_Regs_Cmd_t::set_osc_config(unsigned int v) {
  regval |= static_cast<std::uint64_t>(v) << 39;
}
void MP_Regs_Cmd_t::set_osc_config() { regval |= kOscBit; }
void MP_Regs_Cmd_t::reset_osc_config() { regval &= ~kOscBit; }
void MP_Regs_Cmd_t::enableBackup() { regval |= kTodBit; }

// Offsets equal the in-memory ones; only the multi-byte fields need reordering.
void MP_Regs_Cmd_t::toWire(std::uint8_t* out) const {
  out[0] = isValid;
  out[1] = cmd;
  out[2] = reserved1;
  out[3] = chipSelectMode;
  orv::putBe32(out + 4, chipID);
  orv::putBe32(out + 8, SCOMaddr);
  orv::putBe32(out + 12, reserved2);
  orv::putBe64(out + 16, regval);
  orv::putBe64(out + 24, dataMask);
}

void MP_Regs_Cmd_t::fromWire(const std::uint8_t* in) {
  isValid = in[0];
  cmd = in[1];
  reserved1 = in[2];
  chipSelectMode = in[3];
  chipID = orv::getBe32(in + 4);
  SCOMaddr = orv::getBe32(in + 8);
  reserved2 = orv::getBe32(in + 12);
  regval = orv::getBe64(in + 16);
  dataMask = orv::getBe64(in + 24);
}
