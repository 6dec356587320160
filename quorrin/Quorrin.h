// The command line of `quorrin`: the command word, the options, their
// checks, the tries, the console-list, diagnostic and microcode passes, the
// usage text and the exit status. The requests themselves are `ExtClnt`'s.
//
// Single-threaded; called once by main.
#pragma once

#include <cstdio>

class ExtClnt;

namespace quorrin {

// Runs the command line; prints on `out` (the client's output stream) and
// returns the exit status: 0 success, 1 usage error, 50 communication
// failure after all tries, 52 database not ready, 55 microcode image
// missing, empty or misnamed, 56 empty table or console list, or the master
// console's diagnostic test result.
int quorrinMain(int argc, char** argv, ExtClnt& client, std::FILE* out);

// The usage text followed by "0", with or without its line end.
void printUsage(std::FILE* out, bool lineEnd);

}  // namespace quorrin
