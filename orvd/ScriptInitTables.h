// The script run's way into the bring-up's adapter-table routines: the
// ScriptTables of the system task's script runner, forwarding to the init
// task's static helpers, over the transport it was handed. Lives where the
// task set is assembled, the one place that sees both folders. System
// thread.
#pragma once

#include "ScriptTables.h"

class Transport;

class ScriptInitTables : public ScriptTables {
 public:
  explicit ScriptInitTables(Transport& link) : link_(link) {}
  int zeroLids(unsigned int frame, unsigned int cage) override;
  int writeMasterInitTables(unsigned int frame, unsigned int cage) override;
  void printOscEntries(ReadTableEntries_MSG& reply) override;
  void printTable(ReadTableEntries_MSG& reply, unsigned int entry) override;

 private:
  Transport& link_;
};
