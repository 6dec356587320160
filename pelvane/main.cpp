// pelvane: the VPD database as MTMS lines, part lines, location codes and
// network VPD stanzas.

#include <iostream>

#include "Pelvane.h"
#include "TuvoLogFile.h"

int main(int argc, char** argv) {
  qel::useTuvoLog();  // the reactor and socket library's log
  pelvane::Pelvane p(std::cout);
  try {
    if (!p.parse(argc, argv)) return p.prc;
    p.processFlags();
  } catch (const pelvane::PelvaneExit& e) {
    std::cout.flush();
    return e.code;
  }
  std::cout.flush();
  return p.prc;
}
