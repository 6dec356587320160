/*
 * Runs the route controller on the task's own thread: svc builds it from the packet library and
 * shared tables, then stays in its loop until that returns.
 */
#include "Route_Task.h"

#include "ORV_Glob.h"
#include "ORV_Route.h"

Route_Task::Route_Task(SharedTables& tables, Transport& transport) : ORV_Task(3, transport), tables_(tables) {}

Route_Task::~Route_Task() = default;

int Route_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Route_Task::svc ()");
  route = std::make_unique<ORV_Route>(pkt, tables_);
  route->routeMain();
  return 0;
}

int Route_Task::close(unsigned int) {
  ORV_Glob::Trace("int Route_Task::close (unsigned int)");
  return ORV_Task::close(0);
}
