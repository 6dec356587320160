// The bring-up core: the init task's one object. It owns every switch-board,
// CEC, adapter and VPD-collection object of the bring-up (held by value in
// its five lists), takes each message of INIT_MSGQ, hands replies and
// asyncs to the objects of their hardware, runs the step of the current
// init phase after every message, and keeps the topology work area.
//
// Owner and thread: built once by the init task's thread on the heap and
// never destroyed; every member runs on the init thread and nothing here is
// locked. The shared tables it uses (device database, CEC state table,
// switch state table, time-of-day list) carry their own locks.
//
// The class is written by several owners; each marked section below belongs
// to one of them. Members are defined in the files named at each section.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "LocId.h"

class MSG;
class SwitchInit;
class SwitchEvent;
class CSPInit;
class SMAEvent;
struct VPDget;
class AsyncTracker;

class ORV_Init {
 public:
  // ---- core: loop, dispatch, lists, asyncs, phases, arrivals, endpoint ids ----
  // ORV_Init.cpp (loop, dispatch, internal notices), ORV_InitAsyncs.cpp,
  // ORV_InitLists.cpp, ORV_InitPhases.cpp, ORV_InitArrivals.cpp,
  // ORV_InitEndpoints.cpp, ORV_InitReports.cpp.
  enum init_state_t : std::uint32_t { NONE = 0, DISCOVERY = 1, PROCESS_SMAS = 2, OPERATIONAL = 3 };
  static const char* StateStr(init_state_t s);

  ORV_Init();
  ~ORV_Init();
  ORV_Init(const ORV_Init&) = delete;
  ORV_Init& operator=(const ORV_Init&) = delete;

  // The loop: 0 after QV_ORVEXIT, else the fatal result that ended it (the
  // daemon's shutdown has then been started).
  int main();

  init_state_t state = DISCOVERY;
  bool SSPsExist = false;
  std::int32_t KnownSwitchCount = 0;
  bool AllSwitchHardwareFound = false;
  std::uint8_t IplDelay = 10;
  bool TopoRecognized = false;
  std::int32_t idNetworksRC = 4095;

  std::list<SwitchInit> SwInitList;
  std::list<SwitchEvent> SwEventList;
  std::list<CSPInit> CSPInitList;
  std::list<SMAEvent> SMAEventList;
  std::list<VPDget> VPDgetList;

  std::vector<std::uint32_t> CspAsyncs{144, 153, 154, 155, 156};
  std::vector<std::uint32_t> DcaAsyncs{134, 135, 133, 132};
  std::vector<loc_id_t> NewCspList;

  // Look-ups (ORV_InitLists.cpp). With `event` 0 locateSwEvent picks a
  // number no listed event of the board's frame and cage uses and stores it;
  // else it finds the event of that frame, cage and number (end: none).
  std::list<SwitchEvent>::iterator locateSwEvent(loc_id_t loc, std::uint8_t& event);
  // The first job of the location's frame, cage, device type and chip.
  std::list<VPDget>::iterator locateVPDget(loc_id_t loc);
  std::list<SwitchInit>::iterator locateSwInit(loc_id_t loc);
  std::list<CSPInit>::iterator locateCSPInit(loc_id_t loc);
  // The first adapter object of the CEC whose chip is `chip`.
  std::list<SMAEvent>::iterator locateSMAEvent(loc_id_t loc, unsigned int chip);

  // ---- topology recognition ----

  // ---- switch replies and link-up ----

  // ---- send-enable updates and script table helpers ----

  // ---- service-processor replies ----

  // ---- time of day (filled later) ----
};
