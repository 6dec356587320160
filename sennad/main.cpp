// sennad: the trace collector daemon of the console.
#include <cstring>

#include "Sennad.h"
#include "TuvoLogFile.h"

int main(int argc, char** argv) {
  qel::useTuvoLog();  // the reactor and socket library's log
  sennad::Sennad daemon;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--make_daemon") == 0) sennad::MAKE_DAEMON = true;
  }
  if (sennad::MAKE_DAEMON) daemon.DaemonInit();
  int rc = daemon.DaemonMain();
  daemon.DaemonExit(0, rc);
}
