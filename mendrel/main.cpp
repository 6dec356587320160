// mendrel: frames and FRUs listed, levels queried, frame and FRU microcode
// installed from DCF files.

#include <iostream>

#include "Mendrel.h"
#include "TuvoLogFile.h"

int main(int argc, char** argv) {
  qel::useTuvoLog();  // the reactor and socket library's log
  return ucode::mendrelMain(argc, argv, std::cout);
}
