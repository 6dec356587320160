#include "Comm_Task.h"

#include "ORV_Glob.h"

int Comm_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Comm_Task::svc ()");
  serveUntilExit("COMM_TASK");
  return 0;
}

int Comm_Task::close(unsigned int) { return 0; }
