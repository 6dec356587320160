// The route task: the thread that owns ROUTE_MSGQ (queue 3).
//
// The route controller replaces this body. Until then the thread takes
// every message off the queue, deletes it and ends on the exit message.
//
// One object, orvTasks().ORV_Route (orvd/ORV_Tasks.h); after ThreadStartup
// only its own thread uses it.
#pragma once

#include "ORV_Task.h"

class Route_Task : public ORV_Task {
 public:
  Route_Task() : ORV_Task(3) {}

  int svc() override;
  int close(unsigned int flags) override;
};
