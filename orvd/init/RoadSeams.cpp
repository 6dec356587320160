// Temporary bodies of members whose owners have not written them yet; each
// block names its owner, who deletes the bodies as the real ones land.
// Every body returns the neutral result (0, false, empty).
#include "ORV_Init.h"
