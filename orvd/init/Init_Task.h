// The bring-up task: the thread that owns INIT_MSGQ (queue 1).
//
// The thread runs the bring-up core's loop, which initCoreStartup()
// (InitGlobals.h) installs with setLoop() before the threads start. Without
// one (a program that starts the task set but not the bring-up core) the
// thread takes every message off the queue, deletes it and ends on the exit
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

  // The body the thread runs after tracing its signature; its result is
  // not used. Set on the main thread before the threads start.
  static void setLoop(int (*loop)()) { loop_ = loop; }

 private:
  static int (*loop_)();
};
