// The simulator's log: one line per console connect, disconnect or refused
// frame (and per request with --verbose), stamped with the wall-clock time.
//
// Written to "/var/qel/log/hwsim.log" (under QEL_ROOT), or to standard error
// when that file cannot be opened, so a test that never reads hwsim's
// output pipes cannot stall it. Single-threaded use.
#pragma once

#include <string>

namespace hwsim {

// Opens the log file; "" on success, else why (the log then goes to stderr).
std::string openSimLog();
void simLog(const std::string& line);

}  // namespace hwsim
