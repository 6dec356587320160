// The external-interface task: the thread that owns EXT_MSGQ (queue 5).
//
// The external interface server replaces this body. Until then the thread
// serves no socket: it takes every message off the queue, deletes it and
// ends on the exit message.
//
// One object, orvTasks().ORV_Ext (orvd/ORV_Tasks.h); after ThreadStartup
// only its own thread uses it.
#pragma once

#include "ORV_Task.h"

class Ext_Task : public ORV_Task {
 public:
  Ext_Task() : ORV_Task(5) {}

  int svc() override;
  int close(unsigned int flags) override;
};
