// What one script run leaves for the next: the target SET chose and the
// repetition count LOOP set. Owned by the system task's script runner, lent
// to each run; only the system thread touches it.
#pragma once

#include "LocId.h"

struct ScriptState {
  unsigned int frame = 0;  // as SET gave it, all 32 bits
  unsigned int cage = 0;
  loc_id_t testloc;        // frame, cage and chip fields set by SET only
  unsigned int loops = 1;  // repetitions of every line
};
