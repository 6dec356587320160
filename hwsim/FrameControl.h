// Control-port commands about a frame's FRUs and I/O as the console's tools
// change them: the control port hands every line to runFrameControlCommand
// first.
//
//   frustate FRAME CAGE ID      "active 1|0" of one FRU
//   io FRAME                    "io STATUS poweredon 1|0"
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
