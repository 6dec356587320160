/*
 * Runs a task's svc() on a new thread, with the task object itself as the thread's argument.
 */
#include "Task.h"

#include <cstdint>

int Task::activate(long flags, unsigned long* id) {
  return ThreadMgr::instance()->spawn(&Task::svc_run, this, flags, id);
}

void* Task::svc_run(void* arg) {
  // The void* must have been made from a Task*, as activate() does; with two bases, another base's
  // pointer may hold a different address.
  Task* task = static_cast<Task*>(arg);
  int result = task->svc();
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(result));
}
