// The bring-up's adapter-table routines as the script run reaches them:
// CLEARLIDS, WRITESMA and READSMA call through this interface, so that this
// folder needs none of the init task's headers. The object is made where
// the task set is assembled, owned by the system task's script runner and
// lent to each run at its construction; tests hand in their own.
//
// Called on the system thread only. The writers queue their requests
// through a packet library of their own on INIT_MSGQ (the replies go to the
// init task, the init task's pending list is not touched); none of the
// four waits for a reply. The printers write the init log, which has its
// own lock.
#pragma once

class ReadTableEntries_MSG;

class ScriptTables {
 public:
  virtual ~ScriptTables() = default;

  // Clears the CEC's MP flags and adapter init table inside a download
  // window; the routine's result (0).
  virtual int zeroLids(unsigned int frame, unsigned int cage) = 0;
  // Writes the CEC's adapter init table from its test file
  // "orvtest.TODinfo.f<frame>-<cage>" as time-of-day master, flag 1, and
  // marks the MP flags valid: 0 queued, 1 the test file can't be read, -1
  // no table storage.
  virtual int writeMasterInitTables(unsigned int frame, unsigned int cage) = 0;
  // Into the init log: the first eight entries of a good read of the
  // adapter init table, and every entry of one (entry above 7: the heading
  // without an entry number). Both convert the entries in place.
  virtual void printOscEntries(ReadTableEntries_MSG& reply) = 0;
  virtual void printTable(ReadTableEntries_MSG& reply, unsigned int entry) = 0;
};
