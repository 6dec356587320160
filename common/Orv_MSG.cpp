/*
 * Starts every notification with zeroed parameters, whichever union view is used.
 */
#include "Orv_MSG.h"

#include <cstring>

Orv_MSG::Orv_MSG() { std::memset(params, 0, sizeof(params)); }
