// The daemon's eight task objects, assembled here, where the executable is
// built, so that orvd/comm depends on no task folder: comm knows the tasks
// only as the ORV_TaskSet that ORV_Comm::ThreadStartup starts.
//
// One ORV_Tasks exists, built by the first call of orvTasks() (main makes it
// after the start-up call, never during static construction) and alive
// until the process ends. Each object belongs to its own thread once
// ThreadStartup has started it.
//
// It is handed the daemon's transport (built by main) and hands it to
// every task. It owns the shared tables (SharedTables.h), built before the
// tasks and handed to the bring-up, route, recovery and external-interface
// tasks; like the tasks they are never destroyed, so a task thread still
// running at exit finds them whole.
#pragma once

#include "Comm_Task.h"
#include "Diags_Task.h"
#include "Ext_Task.h"
#include "Init_Task.h"
#include "Input_Task.h"
#include "ORV_Task.h"
#include "Recov_Task.h"
#include "Route_Task.h"
#include "SharedTables.h"
#include "Sys_Task.h"

class ORV_Tasks {
 public:
  // Hands the tasks `transport` and the shared tables, and gives the
  // system task its script runner.
  explicit ORV_Tasks(Transport& transport);
  ORV_Tasks(const ORV_Tasks&) = delete;
  ORV_Tasks& operator=(const ORV_Tasks&) = delete;

  // The objects in their start order.
  ORV_TaskSet set();

  SharedTables tables;      // first: the tasks below are handed it

  Input_Task ORV_Input;     // queue 7, input thread
  Sys_Task ORV_Sys;         // queue 6, system thread
  Comm_Task ORV_Commlayer;  // queue 8, communication thread
  Init_Task ORV_Init;       // queue 1, bring-up thread
  Route_Task ORV_Route;     // queue 3, route thread
  Recov_Task ORV_Recov;     // queue 2, recovery thread
  Ext_Task ORV_Ext;         // queue 5, external-interface thread
  Diags_Task ORV_Diags;     // queue 4, diagnostics thread
};

// The process's one task set, built at the first call on `transport` (the
// daemon's); later calls return it.
ORV_Tasks& orvTasks(Transport& transport);
