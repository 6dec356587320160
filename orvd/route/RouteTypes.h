// Value types every part of routing shares: the plane size class and the
// "none" value of endpoint ids and connection numbers.
//
// The size class is the device database's own enumeration (its value is the
// number of 16-endpoint switch boards of one plane), named here without the
// database's namespace so that routing reads as the rest of the system.
// Plain values; no state.
#pragma once

#include <cstdint>

#include "DevTypes.h"

using devdb::Topology_t;
using devdb::TOP_0;
using devdb::TOP_16;
using devdb::TOP_32;
using devdb::TOP_48;
using devdb::TOP_64;
using devdb::TOP_128;
using devdb::TOP_256;
using devdb::TOP_512;

// Routing's "none" for an endpoint id, a connection number or a pair
// connection number (the device database's own "none" is 0xFFF).
inline constexpr std::uint16_t kRouteNone = 0xFFFF;
// Endpoints of the largest network: two planes of 512.
inline constexpr int kMaxRouteEndpoints = 1024;
