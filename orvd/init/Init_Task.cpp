#include "Init_Task.h"

#include "ORV_Glob.h"

int Init_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Init_Task::svc ()");
  if (loop_)
    loop_();
  else
    serveUntilExit("INIT_TASK");
  return 0;
}

int (*Init_Task::loop_)() = nullptr;

int Init_Task::close(unsigned int flags) {
  ORV_Glob::Trace("int Init_Task::close (unsigned int)");
  return ORV_Task::close(flags);
}
