// The engineering commands of a switch board's DCA, as an engineer's tool
// sends them through the frame's BPC: the I2C family (class 'I': the
// register dumps, generic channel and address reads and writes, the
// indexed registers), the async generators, link poll, status packets and
// debug-buffer clear (class 'E'), the lamp test (class 0x22), and the 0x70
// engineering majors: chassis VPD copies ('E') and the JTAG debug
// registers and lines (0x03). The state they change is the board's
// DcaEngState (EngineeringState.h); the control port shows it (below).
//
// Called from the DCA pass-through (DcaHandlers.cpp) and the low-level
// command (LowLevelJtag.cpp) for what they do not answer themselves; the
// simulator's thread only.
#pragma once

#include "BpcPayload.h"
#include "ClusterModel.h"
#include "Dispatch.h"
#include "LineWords.h"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace hwsim {

// The answer to a 0x71 DCA command of the engineering classes; nullopt
// when the command is not one of them.
std::optional<Answer> dcaEngineeringCommand(RequestContext& ctx, SwitchBoard& board, const DcaRequest& req);

// The answer to a 0x70 command of the engineering majors; nullopt for the
// others (the scan's). `a`: cage, source, sequence, major, minor, ring,
// checksum, word count, bit count, data.
std::optional<Answer> lowLevelEngineering(RequestContext& ctx, SwitchBoard& board, std::uint8_t seq,
                                          const std::vector<std::uint8_t>& a);

// The I2C register dump: the five switch registers (0x40, 0x42, 0x44, 0x46,
// 0x4C), then with `risers` per riser slot its status byte (the riser id
// byte: bit 7 a card, the low two bits its kind), a register id byte, its
// register 0x40 and its register 0x42 (the cable word). 106 or 10 bytes.
std::vector<std::uint8_t> i2cRegisterDump(const ClusterModel& m, const SwitchBoard& b, bool risers);

// The port-expander register at an I2C channel and address; nullopt when no
// device answers there (an empty riser slot, an address without one).
std::optional<std::array<std::uint8_t, 2>> i2cRegister(const ClusterModel& m, const SwitchBoard& b, unsigned channel,
                                                       unsigned addr);

// Chassis VPD copy of DCA index 1 or 2, as stored or as made from the
// cage's MTMS; whether its check byte fits.
ChassisVpdCopy chassisVpd(const ClusterModel& m, const SwitchBoard& b, unsigned index);
bool chassisVpdParityGood(const ChassisVpdCopy& c);

// Control port (EngineeringControl.cpp): the lines `dca FRAME CAGE` adds
// for what the engineering commands reached: "mem ADDR HEX" (the runs of
// the DCA's memory written), "i2c CHANNEL ADDR HEX" (each expander
// register), "fans S1 S2 locked|unlocked", "bias on|off T18 T33" (tenths
// of a percent), "bpcacks N:COUNT ..." (the frame BPC's async numbers
// acknowledged), "cvpd INDEX HEX good|badparity", "jtag TDI TDO TMS TCR TSR
// CNT TDR tdo A B tms A B trst A B" (the lines of rings 0 and 1), "packets V1 V2", "lamptests N", "clears N",
// "linkpolls N"; and the setting `dca FRAME CAGE packets V1 V2` (the
// status packets' version bytes). Both on the simulator's thread.
void engineeringLines(const ClusterModel& m, const SwitchBoard& b, std::ostream& o);
// Whether `what` was an engineering setting (its words then taken).
bool engineeringSetting(SwitchBoard& b, const std::string& what, Words& w);

}  // namespace hwsim
