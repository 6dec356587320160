// Control-port commands that change the switch side of the model the way a
// technician would, with the asyncs the hardware sends for it: plug, pull
// and move cables, swap risers, and make chips fail. Each DCA whose ports
// come up afterwards sends AD_SWITCHLINKUP ('L': per chip the ports newly
// up, then every chip's link status); a riser swap sends AD_RISERUNPLUG
// ('R': the board's riser id bytes before and after) first.
//
//   cable END END                  plug a cable (ends as in the description:
//                                  sw:F:C:CHIP:PORT, sma:F:C:ADAPTER:PORT, wrap)
//   uncable END                    pull the cable at END
//   recable FROM TO                move the cable end at FROM to TO
//   line END faulty|whole          mark the cable or wrap plug at END as
//                                  carrying no good pattern, or whole again
//   riser FRAME CAGE R BYTE        put a riser with this id byte in position R
//                                  (bit 7 clear: take it out)
//   chip FRAME CAGE CHIP mute on|off
//   chip FRAME CAGE CHIP rcvr PORT HALF|clear
//                                  a chip that answers 0xffffffff; a port's
//                                  receiver state in place of the links'
//
// Runs on the simulator's thread.
#pragma once

#include <optional>
#include <string>

namespace hwsim {

class Simulator;

// The whole answer ("... OK" or "ERR <reason>") when the line is one of
// these commands, nullopt when it is not.
std::optional<std::string> runSwitchControlCommand(Simulator& sim, const std::string& line);

}  // namespace hwsim
