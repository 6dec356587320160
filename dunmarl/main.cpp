// dunmarl: FRU microcode for one frame, listed, checked and installed.

#include <iostream>

#include "Dunmarl.h"
#include "TuvoLogFile.h"

int main(int argc, char** argv) {
  qel::useTuvoLog();  // the reactor and socket library's log
  dunmarl::Dunmarl d(std::cout);
  d.run(argc, argv);
  std::cout.flush();
  return 0;
}
