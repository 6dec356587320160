// One source route through a switch plane: sixteen 4-bit port nibbles and
// the hop count.
//
// Nibble i occupies bits 63-4i down to 60-4i (nibble 0, the most
// significant, is always 0). Nibbles 1-14 are the output ports taken at each
// device in turn, up to the first 0xF, which ends the route; nibble 15 is
// the port by which the packet leaves the source adapter (1 its link to the
// sister adapter, anything else its switch link). `hop_count` is the index
// of the last port, the one into the destination adapter. A nibble index
// outside 0-15 changes nothing and reads 0.
//
// A plain value, copied and assigned as such; no lock, no owner.
#pragma once

#include <cstdint>

struct RouteWord {
  std::uint64_t route = 0;
  std::int32_t hop_count = 0;

  // Nibble i moves to nibble i+1; nibble 0 becomes 0 and nibble 15 is lost.
  void shiftRouteNibbles() { route >>= 4; }

  // 0: a leading hop through port 0 (the shift above) and one hop more.
  // Any other value: port 1 appended after the last port (the terminator
  // moves one nibble on) and one hop more; nothing is shifted.
  void insertRouteNibble(int _position) {
    if (_position == 0) {
      shiftRouteNibbles();
    } else {
      setRouteNibble(hop_count + 1, 1);
      setRouteNibble(hop_count + 2, 0xF);
    }
    ++hop_count;
  }

  // Writes the low 4 bits of `_value` into nibble `_nibble`.
  void setRouteNibble(int _nibble, std::uint32_t _value) {
    if (_nibble < 0 || _nibble > 15) return;
    const int shift = 60 - 4 * _nibble;
    route = (route & ~(std::uint64_t{0xF} << shift)) | (std::uint64_t{_value & 0xFu} << shift);
  }

  std::uint32_t getRouteNibble(int _nibble) const {
    if (_nibble < 0 || _nibble > 15) return 0;
    return static_cast<std::uint32_t>(route >> (60 - 4 * _nibble)) & 0xFu;
  }
};
