// The system task: serves SYS_MSGQ (queue 6), where script runs and state
// dumps are requested, and otherwise only waits, an hour at a time.
//
// One object, orvTasks().ORV_Sys (orvd/ORV_Tasks.h); only the system thread uses it after
// ThreadStartup. A handler blocks the thread for as long as it runs;
// requests queue up meanwhile. The loop dispatches through its table
// (MakeHandlers) and deletes each message after its handler; handlers
// neither keep nor delete what they are given.
#pragma once

#include <memory>

#include "DispatchTable.h"
#include "ORV_Task.h"

class MSG;

class Sys_Task : public ORV_Task {
 public:
  // The longest wait for a message before the thread says it is idle.
  static constexpr long kIdleSeconds = 3600;

  // Runs one script request on the system thread (the script interpreter,
  // which lives above this folder).
  class ScriptRunner {
   public:
    virtual ~ScriptRunner() = default;
    virtual void run() = 0;
  };

  explicit Sys_Task(Transport& transport) : ORV_Task(6, transport), handlers(MakeHandlers()) {}

  // The runner of script requests; without one they are logged and dropped.
  void setScriptRunner(std::unique_ptr<ScriptRunner> runner) { script = std::move(runner); }

  int svc() override;
  int close(unsigned int flags) override;

  void handle_script(MSG* m);
  void handle_dump(MSG* m);
  void handle_lockQ(MSG* m);
  void handle_unlockQ(MSG* m);

 private:
  static DispatchTable<Sys_Task> MakeHandlers();
  const DispatchTable<Sys_Task> handlers;
  std::unique_ptr<ScriptRunner> script;
};
