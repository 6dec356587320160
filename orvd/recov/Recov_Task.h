// The recovery task: the thread that owns RECOV_MSGQ (queue 2).
//
// The recovery driver replaces the body of main(): it will analyse the
// hardware attentions. Until then the thread takes every message off the
// queue, deletes it and ends on the exit message.
//
// One object, orvTasks().ORV_Recov (orvd/ORV_Tasks.h); after ThreadStartup
// only its own thread uses it and its members.
#pragma once

#include "ORV_Task.h"
#include "TimeVal.h"

class MSG;

class Recov_Task : public ORV_Task {
 public:
  Recov_Task() : ORV_Task(2) {}

  int svc() override;
  int close(unsigned int flags) override;
  // The thread's loop; 0 after the exit message.
  int main();

  TimeVal now;          // zero at start
  MSG* m = nullptr;     // the message in hand
};
