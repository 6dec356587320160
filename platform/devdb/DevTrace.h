// Trace lines of the device database go to the writer the daemon gives it
// at start-up (the bring-up sets its init-log writer, traceit). Until one is
// set, and in a program that sets none (a test, a tool), there are no lines.
//
// setDevTrace once, before the threads start; devTrace from any thread, as
// long as the writer is safe from any thread.
#pragma once

#include <string>

namespace devdb {

using DevTraceWriter = void (*)(const char* text);

void setDevTrace(DevTraceWriter writer);
void devTrace(const std::string& text);

}  // namespace devdb
