// mendrel's command line: the command word, its argument rules and usage
// texts, the answer collected and written last, thrown ints as the answer.
//
// Single-threaded; one run per process.
#pragma once

#include <ostream>
#include <string>

namespace ucode {

// The whole run; the exit status (0, or -1 for usage errors and unknown
// commands).
int mendrelMain(int argc, char** argv, std::ostream& out);
void printUsage(const std::string& option, std::ostream& out);

}  // namespace ucode
