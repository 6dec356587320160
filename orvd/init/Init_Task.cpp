/*
 * Runs the bring-up on the task's own thread: svc builds the process-wide objects, then the
 * context on their packet library, then the core on that context, and stays in the core's run
 * until it returns.
 */
#include "Init_Task.h"

#include "InitContext.h"
#include "InitGlobals.h"
#include "ORV_Glob.h"
#include "ORV_Init.h"

Init_Task::Init_Task(SharedTables& tables, Transport& transport) : ORV_Task(1, transport), tables_(tables) {}

Init_Task::~Init_Task() = default;

int Init_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Init_Task::svc ()");
  initCoreStartup(pkt.transport());  // made by main already; later calls do nothing
  context_ = std::make_unique<InitContext>(initTaskPkt(), tables_);
  core_ = std::make_unique<ORV_Init>(*context_);
  core_->run();
  return 0;
}

int Init_Task::close(unsigned int flags) {
  ORV_Glob::Trace("int Init_Task::close (unsigned int)");
  return ORV_Task::close(flags);
}
