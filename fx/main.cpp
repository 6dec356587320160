// fx, the frame engineering utility: commands from the terminal or from the
// arguments, sent to the switch boards and bulk power controllers through
// the hardware server.
#include "Fx.h"
#include "TuvoLogFile.h"

int main(int argc, char** argv) {
  qel::useTuvoLog();  // the reactor and socket library's log
  fx::FxIo io;
  fx::Fx program(io);
  return program.run(argc, argv);
}
