#include "Route_Task.h"

#include "ORV_Glob.h"

int Route_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Route_Task::svc ()");
  serveUntilExit("ROUTE_TASK");
  return 0;
}

int Route_Task::close(unsigned int) { return 0; }
