// Control-port commands about a frame's FRUs and I/O as the console's tools
// change them: the control port hands every line to runFrameControlCommand
// first.
//
//   frustate FRAME CAGE ID      "active 1|0" of one FRU
//   io FRAME                    "io STATUS poweredon 1|0"
//   fru FRAME CAGE ID           "level L type T port P checksum C badrom B
//                               running R other O": its level, the sum of
//                               its running FEPROM's bytes, the bad-ROM bit,
//                               its FEPROMs' levels
//   fru FRAME CAGE ID stuck REG | unstuck REG | sdes CODE | sdes clear |
//       wronglevel on|off | level L | redundant on|off | dspstatus S
//                               faults: a self-clearing bit that stays set,
//                               the SDES code the next reset leaves, levels
//                               read one off, the level, the partner, the
//                               status DSP records answer
//   fru FRAME CAGE ID vpd       "vpd HEX" (and "vpd2 HEX" behind a second
//                               BPA port): its VPD as read
//   minlic FRAME [VPORT on|off] "minlic VPORT 0|1" per BPA port (after
//                               setting one port's mode)
//   bootmode FRAME on|off       the BPC back in (or out of) boot mode
//   mtmsblank FRAME on|off      the boot-mode MTMS field blank
//   powerstatus FRAME B0 B1 | powerstatus FRAME clear
//                               the power status bytes the BPCs answer
//
// Runs on the simulator's thread.
#pragma once

#include <optional>
#include <string>

namespace hwsim {

class Simulator;

// The whole answer when the line is one of these commands, else nullopt.
std::optional<std::string> runFrameControlCommand(Simulator& sim, const std::string& line);

}  // namespace hwsim
