// Temporary bodies of members whose owners have not written them yet; each
// block names its owner, who deletes the bodies as the real ones land.
// Every body returns the neutral result (0, false, empty).
#include <string>

#include "CSPInit.h"

// ---- ADAPTER: adapter microcode (filled later) ----
int CSPInit::writeAdapterUcode(const std::string&) { return 0; }
