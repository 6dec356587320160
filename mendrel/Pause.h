// The fixed pauses of the microcode classes and programs: each passes
// through the time scale, and their sum (before scaling) is kept, so a
// benchmark can set a download's time beside the pauses it must take.
//
// Process-wide counter, atomic; any thread.
#pragma once

#include <cstdint>

namespace ucode {

void pause(long ms);
// The milliseconds paused so far (before the time scale).
std::int64_t pausedMs();

}  // namespace ucode
