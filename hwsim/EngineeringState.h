// What a switch board's DCA and a frame's BPC hold for the engineering
// commands an engineer sends them directly: the DCA's I2C port-expander
// registers as written, its status packets' versions, its chassis VPD
// copies, its JTAG debug registers and lines and its counters; the BPC's fan
// speeds, supply bias and the acknowledgements of its asyncs, by cage.
//
// Plain values inside the model (SwitchBoard::eng, PowerFrame::eng), changed
// only on the simulator's thread. The handlers live in DcaEngineering.cpp
// and BpcEngineering.cpp, the control lines in EngineeringControl.cpp.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace hwsim {

// A chassis VPD copy: 15 data bytes and their check byte (the XOR of the
// 15); a copy written with bad parity keeps a check byte that does not fit.
struct ChassisVpdCopy {
  std::array<std::uint8_t, 16> bytes{};
};

struct DcaEngState {
  // Port-expander registers written, by (I2C channel, address): channel 0
  // the board's expanders, channel s (1-16) riser slot s's; the others read
  // what the board's state makes of them.
  std::map<std::pair<unsigned, unsigned>, std::array<std::uint8_t, 2>> i2c;
  // Version bytes of the engineering status packets (54 and 104 bytes).
  std::uint8_t statusVersion = 4;
  std::uint8_t status2Version = 5;
  // Chassis VPD copies written, by DCA index (1, 2); the others hold the
  // cage's MTMS.
  std::map<unsigned, ChassisVpdCopy> chassisVpd;
  // JTAG debug registers TDI, TDO, TMS, TCR, TSR, CNT, TDR and the TDO and
  // TMS line levels of the two rings.
  std::array<std::uint16_t, 7> jtag{};
  std::array<std::uint8_t, 2> tdo{}, tms{};
  unsigned lampTests = 0;
  unsigned debugClears = 0;
  unsigned linkPolls = 0;
  // The DCA's uptime counts from here (a time stamp, not scaled).
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// A cage's blowers: a speed set (both alike) holds until `until` unless
// locked; otherwise they run at their normal speed.
struct CageFans {
  std::optional<std::uint16_t> speed;
  bool locked = false;
  std::chrono::steady_clock::time_point until;
};

// A cage's supply bias: the mode, and per supply the bias in tenths of a
// percent (negative: below nominal).
struct CageBias {
  bool mode = false;
  int tenths18 = 0;
  int tenths33 = 0;
};

struct BpcEngState {
  std::map<unsigned, CageFans> fans;
  std::map<unsigned, CageBias> bias;
  std::map<std::uint8_t, unsigned> asyncAcks;  // acknowledgements received, by async number
};

inline constexpr std::array<std::uint16_t, 2> kNormalFanSpeed{3600, 3550};

// The speeds a cage's two blowers run at now (none without power).
inline std::array<std::uint16_t, 2> fanSpeeds(const BpcEngState& s, unsigned cage, bool powered) {
  if (!powered) return {0, 0};
  auto it = s.fans.find(cage);
  if (it != s.fans.end() && it->second.speed &&
      (it->second.locked || std::chrono::steady_clock::now() < it->second.until))
    return {*it->second.speed, *it->second.speed};
  return kNormalFanSpeed;
}

}  // namespace hwsim
