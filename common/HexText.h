// `v` in lower-case hexadecimal digits without a prefix ("2a"), the form
// the daemon's log lines give numbers in.
#pragma once

#include <string>

std::string HexString(unsigned long v);
