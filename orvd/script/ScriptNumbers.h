// The number reader of script lines: hexadecimal words, an optional sign,
// no prefix, taken modulo 2^32. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace script {

// Reads one number at `pos` (blanks and tabs skipped first); on success
// stores it, moves `pos` past its last digit and returns true. A read that
// meets the end of the text or no digit fails and leaves `pos` alone.
bool readNumber(const std::string& text, std::size_t& pos, unsigned int& value);

// Every number from `pos` until a read fails; the rest is ignored.
std::vector<int> readNumbers(const std::string& text, std::size_t pos);

}  // namespace script
