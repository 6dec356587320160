// mendrel: frames and FRUs listed, levels queried, frame and FRU microcode
// installed from DCF files.

#include <iostream>

#include "Mendrel.h"

int main(int argc, char** argv) { return ucode::mendrelMain(argc, argv, std::cout); }
