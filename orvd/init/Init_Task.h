// The bring-up task: the thread that owns INIT_MSGQ (queue 1).
//
// Its thread builds the bring-up context (InitContext: the task's state)
// and the bring-up core (ORV_Init) on it, both owned by the task object,
// and runs the core's loop until the exit message; the bring-up's
// process-wide objects (InitGlobals.h) are built first, once per process.
//
// One object, orvTasks().ORV_Init (orvd/ORV_Tasks.h), never destroyed,
// handed the task set's shared tables, which it hands on to the context;
// after ThreadStartup only its own thread uses it and its core.
#pragma once

#include <memory>

#include "ORV_Task.h"

class InitContext;
class ORV_Init;
struct SharedTables;

class Init_Task : public ORV_Task {
 public:
  Init_Task(SharedTables& tables, Transport& transport);
  ~Init_Task() override;

  int svc() override;
  int close(unsigned int flags) override;

 private:
  SharedTables& tables_;
  // Built by svc() on the init thread; kept after the loop ends, since
  // other threads may still post to its queue while the daemon ends.
  std::unique_ptr<InitContext> context_;
  std::unique_ptr<ORV_Init> core_;
};
