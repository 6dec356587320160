// The recovery task: the thread that owns RECOV_MSGQ (queue 2). Its body
// runs the recovery driver (ORV_Recov.h) until the exit message, or until
// an analysis meets the exit while it waits for a hardware reply.
//
// The task object owns the recovery unit (RecovUnit.h: the recovery log,
// the trace client, the line buffer and host name, and its own `pkt` as the
// recovery packet library), made by startup() at the daemon's start-up so
// that the recovery log exists even when the thread never runs (-c). The
// thread body makes the services and the driver, with its work area, on
// its stack and lends them the unit by reference.
//
// The task set hands the object its shared tables; it hands them on to the
// unit and the services.
//
// One object, orvTasks().ORV_Recov (orvd/ORV_Tasks.h); startup() runs on
// the main thread before the threads start; afterwards only the recovery
// thread uses the object and what it owns.
#pragma once

#include <memory>

#include "ORV_Task.h"
#include "TimeVal.h"

class MSG;
class RecovUnit;
struct SharedTables;

class Recov_Task : public ORV_Task {
 public:
  Recov_Task(SharedTables& tables, Transport& transport);
  ~Recov_Task() override;

  // Makes the recovery unit once (later calls do nothing).
  void startup();
  // Runs the driver; its result (0 when the task ends).
  int svc() override;
  // Writes its signature to the daemon log; 0.
  int close(unsigned int flags) override;

  // Null before startup().
  RecovUnit* unit() { return unit_.get(); }

  TimeVal now;          // not used by the body
  MSG* m = nullptr;     // not used by the body

 private:
  SharedTables& tables_;
  std::unique_ptr<RecovUnit> unit_;
};
