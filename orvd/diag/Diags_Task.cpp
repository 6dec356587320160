#include "Diags_Task.h"

#include "ORV_Glob.h"

int Diags_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Diags_Task::svc ()");
  serveUntilExit("DIAGS_TASK");
  return 0;
}

int Diags_Task::close(unsigned int) { return 0; }
