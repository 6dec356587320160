// The bring-up task: the thread that owns INIT_MSGQ (queue 1).
//
// The bring-up core replaces this body: it will own the switch, CEC and
// adapter objects and run the init phases over the queue. Until then the
// thread takes the start-up findings (QV_FRUINFO, QV_NEWSSP, QV_NEWCSP) and
// every later notice off the queue, deletes them and ends on the exit
// message.
//
// One object, orvTasks().ORV_Init (orvd/ORV_Tasks.h); after ThreadStartup
// only its own thread uses it.
#pragma once

#include "ORV_Task.h"

class Init_Task : public ORV_Task {
 public:
  Init_Task() : ORV_Task(1) {}

  int svc() override;
  int close(unsigned int flags) override;
};
