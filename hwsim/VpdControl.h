// Control-port commands on the VPD the FRUs hold (VpdImages.h): read an
// image as it is answered, make it blank, give it a wrong checksum with its
// fields intact, or restore it.
//
//   vpd FRAME CAGE FRU [bpa=2] [blank|badsum|restore]
//                                  a frame FRU (cage 0xff: the BPA's; bpa=2
//                                  the frame's second BPA); without a change
//                                  "data HEX", the image as answered
//   vpd adapter FRAME CAGE CHIP [blank|badsum|restore]
//                                  the same for an adapter of a CEC
//
// Runs on the simulator's thread.
#pragma once

#include <optional>
#include <string>

namespace hwsim {

class Simulator;

// The whole answer ("... OK" or "ERR <reason>") when the line is one of
// these commands, nullopt when it is not.
std::optional<std::string> runVpdControlCommand(Simulator& sim, const std::string& line);

}  // namespace hwsim
