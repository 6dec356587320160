/*
 * Passes each table request straight to the adapter-table routines, adding the stored transport
 * where hardware is addressed and keeping no state between calls.
 */
#include "ScriptInitTables.h"

#include "CSP_MSG.h"
#include "MSS_list.h"
#include "AdapterTableScripts.h"

int ScriptInitTables::zeroLids(unsigned int frame, unsigned int cage) { return adaptertables::ZeroLIDs(link_, frame, cage); }

// The role is fixed to TOD_MASTER, so callers choose only the location.
int ScriptInitTables::writeMasterInitTables(unsigned int frame, unsigned int cage) {
  return adaptertables::WriteAdapterInitTables(link_, frame, cage, TOD_MASTER, 1);
}

void ScriptInitTables::printOscEntries(ReadTableEntries_MSG& reply) { adaptertables::PrintOscEntries(&reply); }

void ScriptInitTables::printTable(ReadTableEntries_MSG& reply, unsigned int entry) {
  adaptertables::PrintTable(&reply, entry);
}
