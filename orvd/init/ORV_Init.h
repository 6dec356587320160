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
  // Dispatch entries of the DCA replies (the loop's table calls them; their
  // result: 0 go on, any other value ends the loop, which then starts the
  // daemon's shutdown).
  int DcaRiserInventoryReply(MSG* m);     // DCA_RISERINVENTORY (64)
  int DcaSwJtagReadReply(MSG* m);         // DCA_SWJTAGREAD (65)
  int DcaSwJtagWriteReply(MSG* m);        // DCA_SWJTAGWRITE (66)
  int DcaSwJtagMultiReply(MSG* m);        // DCA_SWJTAGMULTI (67)
  int DcaSwitchPowerStatusReply(MSG* m);  // DCA_SWITCHPOWERSTATUS (72)
  int DcaRiserBistReply(MSG* m);          // DCA_RISERBIST (75)
  int DcaSwJtagMaskReply(MSG* m);         // DCA_SWJTAGMASK (76)
  int DcaReadRiserI2CReply(MSG* m);       // DCA_READRISERI2C (77)

  // ---- send-enable updates and script table helpers ----

  // ---- service-processor replies ----
  // Dispatch entries of the CSP replies (as for the DCA replies above).
  int CspGetSmaLinkInfoReply(MSG* m);     // CSP_GETSMALINKINFO (80)
  int CspGetSmaVpdReply(MSG* m);          // CSP_GETSMAVPD (82)
  int CspOpenReadTableReply(MSG* m);      // CSP_OPENREADTABLE (85)
  int CspOpenWriteTableReply(MSG* m);     // CSP_OPENWRITETABLE (86)
  int CspReadTblReply(MSG* m);            // CSP_READTBL (89)
  int CspWriteTblReply(MSG* m);           // CSP_WRITETBL (90)
  int CspCloseTblReply(MSG* m);           // CSP_CLOSETBL (91)
  int CspAccessScomRegReply(MSG* m);      // CSP_ACCESSSCOMREG (92)
  int CspGetCecMtmsReply(MSG* m);         // CSP_GETCECMTMS (93)
  int CspClearNoteReply(MSG* m);          // CSP_CLEARNOTE (105)
  int CspBeginDownloadReply(MSG* m);      // CSP_BEGINDOWNLOAD (111)
  int CspEndDownloadReply(MSG* m);        // CSP_ENDDOWNLOAD (112)
  int CspGetSysInfoReply(MSG* m);         // CSP_GETSYSINFO (113)
  int CspGetTraceLogReply(MSG* m);        // CSP_GETTRACELOG (117)
  int CspSetIplDelayReply(MSG* m);        // CSP_SETIPLDELAY (120)

  // ---- time of day (filled later) ----
  // QV_CHANGETOSNM (167): this console became the master.
  void changeToSNM();
  // QV_MSSLISTCHANGE (176): a change of the time-of-day list.
  void MssListChange(MSG* m);
  void checkMSSlist();
  void waitCSPInits();
};
