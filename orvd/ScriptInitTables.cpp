#include "ScriptInitTables.h"

#include "CSP_MSG.h"
#include "MSS_list.h"
#include "ORV_Init.h"

int ScriptInitTables::zeroLids(unsigned int frame, unsigned int cage) { return ORV_Init::ZeroLIDs(frame, cage); }

int ScriptInitTables::writeMasterInitTables(unsigned int frame, unsigned int cage) {
  return ORV_Init::WriteAdapterInitTables(frame, cage, TOD_MASTER, 1);
}

void ScriptInitTables::printOscEntries(ReadTableEntries_MSG& reply) { ORV_Init::PrintOscEntries(&reply); }

void ScriptInitTables::printTable(ReadTableEntries_MSG& reply, unsigned int entry) {
  ORV_Init::PrintTable(&reply, entry);
}
