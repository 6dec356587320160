// The diagnostics task: the thread that owns DIAGS_MSGQ (queue 4).
//
// The link diagnostics replace this body. Until then the thread takes every
// message off the queue, deletes it and ends on the exit message.
//
// One object, orvTasks().ORV_Diags (orvd/ORV_Tasks.h); after ThreadStartup
// only its own thread uses it.
#pragma once

#include "ORV_Task.h"

class Diags_Task : public ORV_Task {
 public:
  Diags_Task() : ORV_Task(4) {}

  int svc() override;
  int close(unsigned int flags) override;
};
