#include "DevTrace.h"

#include <vector>

// Defined by the daemon; weak here so that programs without it still link.
void traceit(char* text) __attribute__((weak));

namespace devdb {

void devTrace(const std::string& text) {
  if (!traceit) return;
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  traceit(buf.data());
}

}  // namespace devdb
