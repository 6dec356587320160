// The cluster description file: one line per frame, FRU, switch board, CEC
// or cable; '#' starts a comment. The format, by example:
//
//   frame 1 bpa 0x101 0x102 level 0x00020001
//   fru 1 1 0x90 type 0x46 level 0x00020001 eeprom 56504400
//   switch 1 1 nsb risers 0xffff
//   cec 3 1 csp 0x201 mtms "QX40-M16*0000001" model "QX40-M16"
//       loc "UQX40.M16.0000001-P1" name "cec-3-1" present 0x03 functional 0x03
//   cable sw:1:1:0:0 sw:1:2:0:0
//   cable sw:1:1:4:0 sma:3:1:0:0
//   cable sw:1:1:0:3 wrap
//
// (a CEC is one line; it is wrapped here for the width; `ucode "LEVEL"`
// gives its adapters' microcode level, at most 8 characters, held in bytes
// 8-15 of its microcode table). A switch board or
// CEC line may end in "off" (powered off at start); "present" and
// "functional" are adapter masks (bit a: adapter a); "autoboot" on a CEC
// line lets it go on to IPL after its first download window (CecBoot.h;
// generated CECs have it). The bulk power
// controller FRU of each frame and the DCA of each switch board's cage are
// added when not listed. A switch line may also set its risers and chips
// (ChipRegisters.h), each keyword as often as needed:
//
//   riser R=BYTE  riserbist R=WORD  i2c R=WORD   riser R's id byte, BIST
//                                                signature, I2C cable word
//   reg C:ADDR=VALUE                             chip C's register preset
//   rcvr C:P=HALF                                port P's receiver state
//   mute C                                       chip C answers 0xffffffff
//   plane P  number N                            the board's physical plane
//                                                and logical number in it, as
//                                                cabled (for the reader only)
//
// A frame line may give the frame's MTMS (mtms "ZX00-A050000012", 15
// characters, the image of FRU 0x01 of cage 0xff, added when not listed)
// and "pmu" (its frame record marks a PMU). A console line describes a
// management console for the tools' queries:
//
//   console 10.0.0.1 mtms "7315C03 1234567" frames 1 2
//
// (its MTMS as bytes 0-14 of the answer; its frames, whose BPA ports it
// manages; without them, every BPA port).
//
// Numbers are decimal or 0x-hex. A line that does not parse, or a model that
// is not consistent, is refused with its line number; nothing half-loaded is
// returned.
//
// Free functions, no state.
#pragma once

#include "ClusterModel.h"

#include <string>
#include <variant>

namespace hwsim {

struct LoadError {
  std::string text;
};

// Parses a description; the model comes back completed and validated.
std::variant<ClusterModel, LoadError> parseCluster(const std::string& text);
std::variant<ClusterModel, LoadError> loadClusterFile(const std::string& path);

// The description of a model, readable and accepted by parseCluster.
std::string formatCluster(const ClusterModel& model);

}  // namespace hwsim
