/*
 * Formats through a stream of its own; zero gives "0".
 */
#include "HexText.h"

#include <sstream>

std::string HexString(unsigned long v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}
