// The switch chips' registers as a JTAG read sees them, and the links of
// their ports.
//
// A register reads what was last written to it (or preset by the cluster
// description), else its power-on value: 0x36 the good BIST signature, 0x34
// the chip's own location word (type from the board's kind), any other 0.
// The link registers follow the model: 0x0b-0x0e the receiver state of two
// ports each (operational with a state code while the port is up, else 0),
// 0x94-0x9b the location word the far end sends (a switch chip its 0x34, an
// adapter its location as it reports it in its link information, a port
// behind a wrap plug or a wrap riser itself), 0x9c the far ports, one nibble
// per port, port 0 in the top one. The error capture registers 0x03-0x0a
// read what was written or preset; on top of that a port whose link enable
// (0x8000 >> p of 0x1f) is on and whose link is not up shows the
// link-synchronisation failure in 0x03 (0x02000000) and its bit
// (0x8000 >> p) in 0x05, for as long as the condition lasts. A write of
// 0x40, 0x41 or 0x42 (the reset registers) clears 0x03-0x0a. A port
// self-test runs while 0x11e holds the port's bit (0x80000000 >> p) and
// 0x00800000: the port receives its pattern back when its line loops to
// itself whole (a wrap riser, or a wrap plug not marked faulty) or its cable,
// not marked faulty, reaches a powered switch port whose self-test runs too;
// otherwise 0x06 shows the port's bit (0x8000 >> p) at every read while the
// test runs, a reset notwithstanding. A mute chip answers 0xffffffff to every
// read and keeps no write.
//
// Free functions over the model; the simulator's thread only.
#pragma once

#include "ClusterModel.h"

#include <cstdint>

namespace hwsim {

inline constexpr std::uint32_t kChipBistGood = 0xd1c4f2ef;
inline constexpr std::uint32_t kRiserBistGood = 0x28279be6;
inline constexpr std::uint32_t kMuteValue = 0xffffffff;
// Receiver state half-word of a port that is up: operational, state code 0x10.
inline constexpr std::uint16_t kRcvrUp = 0x1080;

// The riser (0-15) that carries cable port 0-3 of a chip; the chip whose
// ports riser r carries (ports 2-3 for an even r, 0-1 for an odd one).
unsigned riserOf(unsigned chip, unsigned port);
unsigned riserChip(unsigned riser);
// The id byte of a riser position: its preset byte, else 0x80 for a plugged
// riser and 0x03 for an empty position.
std::uint8_t riserIdByte(const SwitchBoard& board, unsigned riser);
// A wrap riser loops its two ports back on themselves.
bool isWrapRiser(std::uint8_t idByte);

// The chip's own location word before anything was written to its 0x34.
std::uint32_t ownLocWord(const SwitchBoard& board, unsigned chip);

// What one port of a chip sees.
struct PortPath {
  bool up = false;            // the link works: the receiver is operational
  bool hasFar = false;        // something is cabled (or looped) to it
  std::uint32_t farWord = 0;  // the location word the far end sends
  unsigned farPort = 0;
};
PortPath portPath(const ClusterModel& model, const SwitchBoard& board, unsigned chip, unsigned port);

std::uint32_t readChipRegister(const ClusterModel& model, const SwitchBoard& board, unsigned chip,
                               std::uint32_t addr);
void writeChipRegister(SwitchBoard& board, unsigned chip, std::uint32_t addr, std::uint32_t value);

// The location word an adapter port sends down its cable: the location its
// MAC configuration holds, the one it is at while none was written
// (CspHandlers.cpp, with the adapters' registers).
std::uint32_t adapterPortWord(const Cec& cec, unsigned chip, unsigned port);

}  // namespace hwsim
