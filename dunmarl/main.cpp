// dunmarl: FRU microcode for one frame, listed, checked and installed.

#include <iostream>

#include "Dunmarl.h"

int main(int argc, char** argv) {
  dunmarl::Dunmarl d(std::cout);
  d.run(argc, argv);
  std::cout.flush();
  return 0;
}
