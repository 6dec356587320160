#include "Recov_Task.h"

#include "ORV_Glob.h"

int Recov_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Recov_Task::svc ()");
  main();
  return 0;
}

int Recov_Task::main() { return serveUntilExit("RECOV_TASK"); }

int Recov_Task::close(unsigned int) { return 0; }
