// The system task's script runner: one PktTbl per script request, on the
// system thread, with the state that outlives a run, the bring-up's
// adapter-table routines it was built with (it owns them) and the
// transport it was handed. The system task
// owns the runner (given to it where the task set is assembled, so
// orvd/comm includes nothing of this folder, and this folder nothing of
// orvd/init).
//
// After a run, the messages its reply waits set aside go back to the head
// of SYS_MSGQ in their arrival order, for the system task to handle as
// usual.
#pragma once

#include <memory>
#include <vector>

#include "ScriptState.h"
#include "ScriptTables.h"
#include "Sys_Task.h"

class ScriptRunner : public Sys_Task::ScriptRunner {
 public:
  ScriptRunner(Transport& link, std::unique_ptr<ScriptTables> tables) : link_(link), tables_(std::move(tables)) {}
  void run() override;

  ScriptState& state() { return state_; }

  // Puts the messages at the head of SYS_MSGQ in their order.
  static void restore(std::vector<std::unique_ptr<MSG>> aside);

 private:
  ScriptState state_;
  Transport& link_;
  std::unique_ptr<ScriptTables> tables_;
};
