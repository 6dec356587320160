// Trace lines of the device database go to the daemon through its exported
// traceit(char*) call-back, which writes them to the init log. A program that
// does not export it (a test, a tool) gets no lines.
//
// Stateless; safe from any thread as long as the call-back is.
#pragma once

#include <string>

namespace devdb {

void devTrace(const std::string& text);

}  // namespace devdb
