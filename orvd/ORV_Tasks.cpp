#include "ORV_Tasks.h"

#include <memory>

#include "NeverDestroyed.h"
#include "ScriptInitTables.h"
#include "ScriptRunner.h"

ORV_Tasks::ORV_Tasks(Transport& transport)
    : ORV_Input(transport),
      ORV_Sys(transport),
      ORV_Commlayer(transport),
      ORV_Init(tables, transport),
      ORV_Route(tables, transport),
      ORV_Recov(tables, transport),
      ORV_Ext(tables, transport),
      ORV_Diags(transport) {
  ORV_Sys.setScriptRunner(
      std::make_unique<ScriptRunner>(transport, std::make_unique<ScriptInitTables>(transport)));
}

ORV_TaskSet ORV_Tasks::set() {
  return ORV_TaskSet{{{{&ORV_Input, "ORV_Input"}, {&ORV_Sys, "ORV_Sys"}, {&ORV_Commlayer, "ORV_Commlayer"}}},
                     {{{&ORV_Init, "ORV_Init"},
                       {&ORV_Route, "ORV_Route"},
                       {&ORV_Recov, "ORV_Recov"},
                       {&ORV_Ext, "ORV_Ext"},
                       {&ORV_Diags, "ORV_Diags"}}}};
}

ORV_Tasks& orvTasks(Transport& transport) {
  // Built on first use and never destroyed before the process ends: task
  // threads are detached and may still be reading their objects at exit.
  static tuvo::NeverDestroyed<ORV_Tasks> tasks(transport);
  return *tasks;
}
