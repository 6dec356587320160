// Control-port commands of the power side: read and set a switch board's
// DCA state, and raise the DCA and BPC asyncs from the model's state. The
// control port hands every line to runPowerSideCommand first; the commands
// are listed in ControlPort.h.
//
// Runs on the simulator's thread.
#pragma once

#include <optional>
#include <string>

namespace hwsim {

class Simulator;

// The whole answer ("... OK" or "ERR <reason>" lines) when the line is one
// of these commands, nullopt when it is not.
std::optional<std::string> runPowerSideCommand(Simulator& sim, const std::string& line);

}  // namespace hwsim
