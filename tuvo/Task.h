// The base of the daemon's task objects: a Thread and an Event_Handler with
// a thread body of its own.
//
// open() starts the task (the daemon's tasks call activate(9): detached,
// system scope); svc() is the body of the task's thread, started through
// svc_run. The task object must outlive its thread; the daemon's tasks are
// static objects. activate() may be called from any thread; the object's
// own state is the derived class's to guard.
#pragma once

#include "Event_Handler.h"
#include "Thread.h"

class Task : public Thread, public Event_Handler {
 public:
  virtual int open(void* args) = 0;
  virtual int svc() = 0;

  // Spawns, through the thread manager, a thread running svc() with
  // `flags`; stores its id through `id` when given. The spawn result.
  int activate(long flags, unsigned long* id = nullptr);
  // Thread entry: runs ((Task*)arg)->svc() and ends with its result.
  static void* svc_run(void* arg);
};
