// The base of every task thread of the daemon: a Task that owns one packet
// library bound to the task's message queue.
//
// The daemon's task objects are assembled where the executable is built
// (orvTasks(), orvd/ORV_Tasks.h) and live until the process ends; this
// folder knows them only as ORV_Task through an ORV_TaskSet.
// ORV_Comm::ThreadStartup starts each with open(), which runs svc() on a detached thread of system scope. From then
// on the object, its packet library and its lists belong to that thread;
// nothing else touches them (the queues it reads have their own locks).
// Threads are never joined; the count of task threads still running is
// kept under a lock of its own (README "Locks"), with a condition signalled when it reaches
// zero, so that the main thread can wait at exit for every task to end
// (and, having read the count, owns the objects of the tasks that did).
#pragma once

#include <array>
#include <chrono>

#include "PktLib.h"
#include "Task.h"

class MSG;

class ORV_Task : public Task {
 public:
  // Thread flags of every task: detached, system contention scope.
  static constexpr long kThreadFlags = Thread::THREAD_DETATCHED | Thread::THREAD_SCOPE_SYSTEM;

  // Its packet library is bound to `qid` and to the transport handed.
  ORV_Task(int qid, Transport& transport) : pkt(qid, transport) {}
  ~ORV_Task() override = default;
  ORV_Task(const ORV_Task&) = delete;
  ORV_Task& operator=(const ORV_Task&) = delete;

  // Starts the task's thread; the argument is ignored. 0, or -1 with errno.
  int open(void* args) override;
  // Both do nothing and return 0; every task overrides svc.
  int svc() override;
  virtual int close(unsigned int flags);

  // Task threads started and not yet ended.
  static int RunningThreads();
  // Waits until no task thread runs or `timeout` (scaled) has passed;
  // returns the number still running.
  static int WaitForThreads(std::chrono::seconds timeout);

  PktLib pkt;

 protected:
  // Stands first in every svc: its destruction, the thread's last touch of
  // its task object, marks the thread as ended.
  class Running {
   public:
    Running() = default;
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
  };

  // The loop of a task that has nothing to do yet: takes every message of
  // its queue and deletes it, until the exit message; logs `name` with each
  // line. Returns 0 after the exit message, -1 when the queue failed (the
  // daemon's shutdown is then started).
  int serveUntilExit(const char* name);
};

// The task objects the main thread starts, in their start order: first the
// communication layer (input, system, communication; alone with -c), then
// the rest (init, route, recovery, external interface, diagnostics). The
// pointers are not owned; the objects outlive every thread started.
struct ORV_TaskSet {
  struct Entry {
    ORV_Task* task;
    const char* name;  // for the error line of a failed start
  };
  std::array<Entry, 3> comm;
  std::array<Entry, 5> rest;
};
