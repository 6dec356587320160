// The tables more than one task uses, in one object: the CEC state table
// with its summary counters, the switch state table and the time-of-day
// list. The task set (orvd/ORV_Tasks.h) builds the daemon's one at start-up
// and hands it by reference to the bring-up, route, recovery and
// external-interface tasks, which reach a table only through it; a test
// builds one of its own. Each table carries its own lock.
#pragma once

#include "CecStates.h"
#include "MSS_list.h"
#include "SwitchState.h"

struct SharedTables {
  CecSum cecs;            // the CEC state table and its summary counters
  SwitchStates switches;  // the switch state table
  MSS_list todList;       // the time-of-day master/backup list
};
