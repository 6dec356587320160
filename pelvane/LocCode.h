// Physical location codes of pelvane: a switch chip jack, an adapter or a
// frame, built from a location id and the VPD database; the physical cage
// of a logical one by the frame's model; the small numbers of the codes.
//
// createLocCode and cageTranslation open a read-only database of their own
// for each call and throw PelvaneExit{3} when it cannot be opened. Free
// functions, single-threaded.
#pragma once

#include <string>

#include "LocId.h"

namespace pelvane {

inline constexpr int kFormatFrameCage = 100;
inline constexpr int kFormatMtms = 101;

// The riser slot index of switch chips 0-7.
extern const int chip_riser_map[8];

// "U" and the enclosure, then "-P1-C<riser>-T<jack>" for a switch chip,
// "-P1-H<h>-Q<q>" for an adapter; the frame form ("U<frame>.<physical
// cage>") when `frameOnly` (the location code mode without chip, kind and
// port); "error" for other locations; empty for a switch chip at frame 0
// cage 0.
std::string createLocCode(loc_id_t loc, int port, int format, bool frameOnly = false);
int cageTranslation(int frame, int logicalCage, int& physicalcage);
std::string riseritoa(int n);

}  // namespace pelvane
