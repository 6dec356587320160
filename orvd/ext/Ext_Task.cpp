#include "Ext_Task.h"

#include "ORV_Glob.h"

int Ext_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Ext_Task::svc ()");
  serveUntilExit("EXT_TASK");
  return 0;
}

int Ext_Task::close(unsigned int) { return 0; }
