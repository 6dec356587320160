// The bring-up context: the init task's own state, in one object that the
// init task (Init_Task) builds on its thread and hands by reference to the
// bring-up core (ORV_Init) and to the board, CEC and adapter objects that
// work for it: its packet library, its handles on the device database and
// the endpoint map, the shared tables it was handed (CEC and switch state
// tables, time-of-day list), and the time-of-day flags and counters of the
// adapter bring-up.
//
// Owner and thread: the object that built it (the init task, or a test)
// owns it and outlives every object it was handed to; everything here is
// used on the init thread and nothing is locked here. The device database
// and the endpoint map are process-wide tables behind cheap handles; the
// shared tables (orvd/shared/SharedTables.h) are the task set's, handed by
// the init task, and carry their own locks; the init log and its trace
// client are the process's (InitGlobals.h): every thread and an outside
// library write it.
#pragma once

#include <memory>

#include "DeviceDB.h"
#include "EP_map.h"
#include "SharedTables.h"

class PktLib;
class Transport;

class InitContext {
 public:
  // The daemon's: on the init task's packet library and the shared tables
  // the init task was handed, which both outlive it.
  InitContext(PktLib& initPkt, SharedTables& shared);
  // A fresh bring-up, for a test: a packet library of its own on INIT_MSGQ
  // over `link`, shared tables of its own, and the device database and
  // endpoint map emptied.
  struct Fresh {};
  InitContext(Fresh, Transport& link);
  ~InitContext();
  InitContext(const InitContext&) = delete;
  InitContext& operator=(const InitContext&) = delete;

 private:
  std::unique_ptr<PktLib> ownPkt_;           // a fresh context's packet library
  std::unique_ptr<SharedTables> ownTables_;  // and its shared tables

 public:
  PktLib& pkt;        // every request of the bring-up; replies on INIT_MSGQ
  DeviceDB devDB;     // the device, link and network tables
  EP_map EPmap;       // the endpoint map
  SharedTables& tables;  // the CEC and switch state tables, the time-of-day list

  // Time-of-day bookkeeping of the CEC objects: the first read cycle of the
  // backups' registers is still running; the master's registers were
  // written; good and bad backup times of the current verification cycle.
  bool initTODreads = true;
  bool TODMasterInitialized = false;
  int TODGood = 0;
  int TODBad = 0;
  // Time-of-day register reads sent and not answered yet, over all CECs.
  int IPL_CEC_counts = 0;
  // Backups with an invalid time seen in the current read cycle after the
  // first one.
  int numInvalidTODs = 0;
};

// The context's handles, for the bring-up's code: the base of the bring-up
// core and of every board, CEC and adapter object, which are handed the
// context when they are made. A copy shares the context;
// an object is never assigned, since its handles cannot be re-seated.
struct InitHandles {
  explicit InitHandles(InitContext& context)
      : ctx(context),
        pkt(context.pkt),
        devDB(context.devDB),
        EPmap(context.EPmap),
        tables(context.tables) {}
  InitHandles(const InitHandles&) = default;
  InitHandles& operator=(const InitHandles&) = delete;

  InitContext& ctx;
  PktLib& pkt;
  DeviceDB& devDB;
  EP_map& EPmap;
  SharedTables& tables;
};
