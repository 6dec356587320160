// The bring-up core: the init task's one object. It owns every switch-board,
// CEC, adapter and VPD-collection object of the bring-up (held by value in
// its five lists), takes each message of INIT_MSGQ, hands replies and
// asyncs to the objects of their hardware, runs the step of the current
// init phase after every message, and holds the topology recognition.
//
// Owner and thread: built once by the init task's thread on the task's
// bring-up context (InitContext.h) and owned by the init task object
// (Init_Task), which is never destroyed; every member runs on the init
// thread and nothing here is locked. It works through the context's packet
// library and handles, named as the context names them (InitHandles), and
// hands the context on to the board, CEC and adapter objects it makes. The
// shared tables it uses (device database, CEC state table, switch state
// table, time-of-day list) carry their own locks.
//
// The class is sectioned by topic; members are defined in the files named
// at each section.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Cached.h"
#include "DeviceDB.h"
#include "DispatchTable.h"
#include "InitContext.h"
#include "InitGlobals.h"
#include "LocId.h"
#include "MSS_list.h"
#include "SwitchUpdate.h"
#include "Topology.h"
#include "TopologyRecognition.h"
#include "VPDget.h"

class MSG;
class SwitchInit;
class SwitchEvent;
class CSPInit;
class SMAEvent;
class buildVPD;
class vpdDB;
class AsyncTracker;
class ReadTableEntries_MSG;
class swUpdate;
struct node_lnk_t;

class ORV_Init : public InitHandles {
 public:
  // ---- core: loop, dispatch, lists, asyncs, phases, arrivals, endpoint ids ----
  // ORV_Init.cpp (loop, dispatch, internal notices), ORV_InitAsyncs.cpp,
  // ORV_InitLists.cpp, ORV_InitPhases.cpp, ORV_InitArrivals.cpp,
  // ORV_InitEndpoints.cpp, ORV_InitReports.cpp.
  enum init_state_t : std::uint32_t { NONE = 0, DISCOVERY = 1, PROCESS_SMAS = 2, OPERATIONAL = 3 };
  static const char* StateStr(init_state_t s);

  explicit ORV_Init(InitContext& context);
  ~ORV_Init();
  ORV_Init(const ORV_Init&) = delete;
  ORV_Init& operator=(const ORV_Init&) = delete;

  // The loop: 0 after QV_ORVEXIT, else the fatal result that ended it (the
  // daemon's shutdown has then been started).
  int main();
  // The init task's thread body: the loop, then the CEC information table
  // written out and a line for a fatal end.
  void run();
  // One message through the filter, the header line, its handler and the
  // phase step, as the loop does it (the caller keeps the message). 0 go
  // on; kDiscarded the filter refused it; QV_ORVEXIT gives kLoopExit; any
  // other value is fatal.
  int handleMessage(MSG* m);
  static constexpr int kLoopExit = 0x10000;
  static constexpr int kDiscarded = 0x10001;
  // The intake filter: false drops the message.
  bool NiceMessage(MSG* m);
  // The step of the current phase; 0, or a fatal result.
  int phaseStep();

  // A dispatch entry: takes the message (the loop deletes it); 0 go on,
  // any other value ends the loop and starts the daemon's shutdown.
  using Handlers = DispatchTable<ORV_Init, MSG*, int>;
  using Handler = Handlers::Handler;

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
  VpdJobs VPDgetList;
  // The VPD writer: null until main opens it, null for good when that
  // failed (haveVPDfiles false then). Never closed.
  vpdDB* writeVPD = nullptr;
  bool haveVPDfiles = true;
  bool INITdebug = false;     // extra trace lines of the VPD collection
  bool printSummary = false;  // a summary is due after the next phase step
  // The room of the line batches of the walks that run after every message.
  InitLogLines stepLines;
  // The VPD record builder of the jobs above (on writeVPD).
  std::unique_ptr<buildVPD> vb;

  std::vector<std::uint32_t> CspAsyncs{144, 153, 154, 155, 156};
  std::vector<std::uint32_t> DcaAsyncs{134, 135, 133, 132};
  std::vector<loc_id_t> NewCspList;
  // The trackers of the CSP and DCA asyncs (built by main, or by a test).
  std::unique_ptr<AsyncTracker> CspTracker;
  std::unique_ptr<AsyncTracker> DcaTracker;
  void buildTrackers();

  // Handlers of the loop's own types (ORV_Init.cpp).
  int BpaReadEepromReply(MSG* m);        // BPA_READEEPROM (18): its VPD job
  int BpaGetAvailableFrusReply(MSG* m);  // BPA_GETAVAILABLEFRUS (30): a VPD job
  int Ignore(MSG* m);                    // DCA_WRITEFSM, DCA_ASYNCACK, QV_INTERNAL
  int FruInfoNotice(MSG* m);             // QV_FRUINFO (161): newFRUlist
  int NewSSPNotice(MSG* m);              // QV_NEWSSP (162): NewSSP, trackers, switch table
  int NewCSPNotice(MSG* m);              // QV_NEWCSP (163): NewCSP or held with an IPL delay
  int ChangeToSNMNotice(MSG* m);         // QV_CHANGETOSNM (167): changeToSNM
  int MssListChangeNotice(MSG* m);       // QV_MSSLISTCHANGE (176): MssListChange
  int ChangeUcodeNotice(MSG* m);         // QV_CHANGE_UCODE (182): updateAdapterUcode
  int VportDownNotice(MSG* m);           // QV_VPORTDOWN (187): unreachable, lists cleaned
  int SwitchPowerOffNotice(MSG* m);      // QV_SWITCHPOWEROFF (188): POWERED_OFF
  int Unrecognized(MSG* m);              // every type not in the table: a log line

  // The DCA and CSP asyncs (ORV_InitAsyncs.cpp); the master acknowledges
  // each first, repetitions and stale ones are dropped.
  int PowerOnCompleteAsync(MSG* m);  // AD_POWERONSEQUENCECOMPLETE (134): POSComplete
  int MasterDcaAsync(MSG* m);        // AD_MASTERDCAACTIVATED (135): acknowledged only
  int SwitchLinkUpAsync(MSG* m);     // AD_SWITCHLINKUP (133): a kind 1 SwitchEvent
  int RiserUnplugAsync(MSG* m);      // AD_RISERUNPLUG (132): RiserStatusChange, RiserVPDChange
  int SmaConfiguredAsync(MSG* m);    // AC_SMACONFIGURED (144): IPL delay, SMAConfigured
  int DownloadBeginAsync(MSG* m);    // AC_DOWNLOADBEGIN (153): CSPInit::BeginDownload
  int DownloadEndAsync(MSG* m);      // AC_DOWNLOADEND (154): CSPInit::EndDownload
  int IplReadyAsync(MSG* m);         // AC_IPLREADY (155): IPL_READY, QV_CHKCSPERR, IPL_Ready
  int PreDownloadAsync(MSG* m);      // AC_PREDOWNLOAD (156): CEC back to INITIAL
  // 0 when `it` names an object; else the error line, CSPpktError, and its
  // result (6 when that is 0): handle the message no further.
  int checkCSPInit(std::list<CSPInit>::iterator it, MSG* m);
  // Reports a CSP reply's return code and returns it.
  int CSPpktError(MSG* m);

  // Look-ups (ORV_InitLists.cpp); the list's end: none. With `event` 0
  // locateSwEvent picks a number no listed event of the board's frame and
  // cage uses; with a reply's user2 it finds that event; either way the
  // next free number is written back into `event`.
  std::list<SwitchEvent>::iterator locateSwEvent(loc_id_t loc, std::uint8_t& event);
  // The first job of the location's frame, cage, device type and chip.
  std::list<VPDget>::iterator locateVPDget(loc_id_t loc);
  std::list<SwitchInit>::iterator locateSwInit(loc_id_t loc);
  std::list<CSPInit>::iterator locateCSPInit(loc_id_t loc);
  // The first adapter object of the CEC whose chip is `chip`.
  std::list<SMAEvent>::iterator locateSMAEvent(loc_id_t loc, unsigned int chip);
  // Clean-ups: at once for a frame or CEC whose port went down; in the
  // steps for finished objects (7: a CEC is still being brought in; 8: an
  // adapter's scratchpad update is pending).
  void cleanSwitchLists(loc_id_t loc);
  void cleanCecLists(loc_id_t loc);
  int cleanSwitchList();
  int cleanCSPInitList();
  int cleanSMAEventList();
  int cleanSwEventList();

  // Phase steps and their predicates (ORV_InitPhases.cpp).
  int discoveryStep();
  int processSmasStep();
  int operationalStep();
  // True when the phase is (now) `to`; refused (false) while switch
  // hardware is awaited, except DISCOVERY.
  bool changeState(init_state_t to);
  bool waitingForSwitchHardware();
  bool allConnxInfoRcvd();
  // "/opt/qel/data/orvSwConfig": its first word's leading digits, 0 when
  // missing or unreadable; written through a temporary file.
  int readKnownSwitchCount();
  void writeKnownSwitchCount();
  // Minutes of IPL delay for a count of boards: 4 each, 255 at most.
  static std::uint8_t IplDelayFor(std::int64_t boards);
  bool waitForNewSSP(loc_id_t loc);
  bool waitForNewCSP(loc_id_t loc, MSG* m);
  bool inNewCspList(loc_id_t loc);
  bool allCSPInfoRcvd();
  bool ProcessingSmas();
  bool checkForNewSwitches();
  void processPendingNEWCSPs();
  void enableSwitches();
  void MLTdownload();
  int updateSwitchLocids();

  // Arrivals (ORV_InitArrivals.cpp).
  int NewSSP(MSG* m);       // 0; 3 the device database entries failed
  int POSComplete(MSG* m);  // the async's code; 3 a status write failed; 0
  int NewCSP(loc_id_t loc);
  int SMAConfigured(loc_id_t loc);
  void newFRUlist(MSG* m);
  int RiserVPDChange(MSG* m);
  // A reply to an information-only read of a CEC's scratchpad (user1 0x01).
  void InfoResponse(MSG* m);
  void runRediscovery(std::uint32_t discoveryType, std::uint32_t interfaceLevel, loc_id_t loc);

  // Endpoint ids and hand-over (ORV_InitEndpoints.cpp).
  void updateEPmap();
  int updateAdapterInitTbls();
  void checkForRouteDownload();
  int updateAdapterUcode();
  void bringInNewSMAs();
  void readVPD();
  // A microcode level names an image file: 1-32 letters, digits, '.', '_'
  // or '-', never "..".
  static bool validUcodeLevel(const std::string& level);

  // Reports (ORV_InitReports.cpp).
  void PrintSwInitList();
  void PrintSwitchEventList();
  void PrintSmaACKS();
  void summaryReport();
  unsigned int countSmasInMap(loc_id_t cec);
  // countSmasInMap for the summary's CEC at `index`, taken again only when
  // the wiring or the endpoint map changed since it was last taken.
  unsigned int summarySmasInMap(std::size_t index, loc_id_t cec);
  void dumpHcaTrace(MSG* m);  // a CSP_GETTRACELOG reply
  void dumpNetworkTable();

 private:
  // The one place where message types meet their handlers.
  static Handlers MakeHandlers();
  const Handlers handlers;

  // What the last readVPD walk left: every job's reads started and every
  // location update done against these counts (the device database's
  // wiring, the record builder's changes) and this many jobs. While they
  // all stand, a walk would find nothing to do.
  // `start` is the builder's change count when that walk began.
  struct VpdWalkSeen {
    bool quiet = false;
    std::size_t jobs = 0;
    std::uint64_t links = 0;
    std::uint64_t records = 0;
    bool walked = false;
    std::uint64_t start = 0;
  } vpdWalkSeen;
  // Values kept while the change counts (or the values) they were made
  // from stand:
  // the summary's count of each CEC's adapters in the endpoint map, by the
  // CEC's position in the CEC state table (the CEC, the device database's
  // wiring and the map's entries);
  std::vector<tuvo::Cached<unsigned, std::array<std::uint64_t, 3>>> summarySmas;
  // the summary's switch lines (the board totals and the link summary),
  // made from the device database's tally (its status count moves with
  // every status and wiring change the tally reads);
  struct SwitchSummaryLines {
    InitLogLines totals;
    InitLogLines links;
  };
  tuvo::Cached<SwitchSummaryLines, std::uint64_t> switchSummary;
  // the summary's lines of each CEC (by its position in the CEC state
  // table): the CEC, its state, download errors, adapters, adapters in the
  // map and microcode level;
  using CecSummaryKey =
      std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, unsigned, std::string>;
  std::vector<tuvo::Cached<InitLogLines, CecSummaryKey>> summaryCecs;
  // what the device database answered for the networks' active endpoints
  // (network id, active endpoints) and for the time-of-day candidates
  // (with the ring they were asked for), at its status count.
  tuvo::Cached<std::vector<std::pair<int, int>>, std::uint64_t> activeEndpoints;
  tuvo::Cached<std::list<devdb::loc_id_t>, std::pair<std::uint64_t, std::array<unsigned, 8>>> todCandidates;

 public:

  // ---- topology recognition ----
  // Planes, placed boards and the wiring work area (TopologyRecognition.h),
  // on this object's device-database handle and packet library.
  TopologyRecognition topology;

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
  // ORV_InitSwitchReplies.cpp. 0 when `pos` names an object; else the
  // error line, the reply's error report and its result (6 for 0): handle
  // the reply no further.
  int checkSwInit(std::list<SwitchInit>::iterator pos, MSG* m);
  int checkSwEvent(std::list<SwitchEvent>::iterator pos, MSG* m);
  // Reports a DCA reply's return code (frame down: the location's devices
  // become unreachable) and returns it.
  int DCAPktError(MSG* m);
  // Brings each adapter a board object found up into the endpoint map, the
  // adapter object list or the route task's work; empties the list. 0.
  int checkSMALinksUp(std::list<node_lnk_t>& links);
  // Switch work done for these CECs ended: type 2 one send-enable update
  // fewer, type 5 one link status read fewer (never below 0).
  void notifyCecNbr(std::vector<loc_id_t> cecs, unsigned int type);
  // A CEC whose send enablement failed leaves the time-of-day list (made
  // stale) and its candidates.
  void removeFromTOD(loc_id_t cec);

  // ---- send-enable updates ----
  // ORV_InitUpdates.cpp.
  // The updates of every CEC gathered by enableNodePorts, one entry per
  // switch chip; empty again after each enableNodePorts.
  swUpdateList MergedList;

  // One switch event per update, of kind 2 (read send enables), 3 (link
  // statuses and send enables read, error enables written, links reported
  // up to recovery), 5 (receiver states read) or 6 (node-port error
  // reporting on), listed in SwEventList; empties `updates`.
  void checkSwitchUpdates(std::vector<swUpdate>& updates, unsigned int kind);
  // Merges `list` into MergedList (chips once, masks ORed, CECs once).
  void mergeSwitchUpdates(swUpdateList& list);
  // Master, phase steps: the updates of every CEC at IPL_READY or later not
  // gathered yet, merged, read back as kind 2 events.
  void enableNodePorts();
  // A CEC's pre-download: error reporting off on the switch ports that
  // face its adapters (kind 6 events).
  void disableSwitchErrorReporting(loc_id_t cec);
  // A link-up's updates: the adapters behind their ports get their error
  // enables written (one SMAEvent each, in SMAEventList).
  void enableAdapterErrors(std::vector<swUpdate>& updates);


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
  // 0 when `pos` names an adapter object; else "Error: %s msg for f%d-%d
  // has no SMAEvent entry", the message's error report and its result (6
  // for 0).
  int checkSMAEvent(std::list<SMAEvent>::iterator pos, MSG* m);

  // ---- time of day ----
  // ORV_InitTOD.cpp: the list's roles written to the adapters through the
  // CEC objects, verification cycles, a backup's CEC objects, the takeover
  // of this console as master. Master and backup alike (a backup's SCOM
  // requests come back refused by the packet library).
  // Phase steps: stale adapters made slaves; then, unless the list is full
  // or registers are still being read, ready candidates selected and the
  // new members programmed.
  void checkMSSlist();
  // One adapter's role through its CEC's object (made, usage TOD, when
  // there is none); a master or backup whose CEC still waits for send
  // enables is written when they complete.
  void newTODMaster(loc_id_t loc, unsigned char id);
  void newTODBackup(loc_id_t loc, unsigned char id);
  void newTODSlave(loc_id_t loc);
  // A verification cycle: every initialised backup's registers read again.
  void TOD_check_backups();
  // QV_MSSLISTCHANGE (176): members of a failed CEC, adapter or link leave
  // the list; then a verification cycle.
  void MssListChange(MSG* m);
  // A CEC object still reads register 0x20000 or adapter init table 4.
  bool waitingForTODinfo();
  // Backup, PROCESS_SMAS: CEC objects of IPL-ready CECs end CSP_INIT.
  void waitCSPInits();
  // QV_CHANGETOSNM (167): this console became the master; resumes the
  // downloads the former master left open.
  void changeToSNM();
};

// The init log's read-back of a CEC's scratchpad (a script's read of table
// 7); only a good reply of 64 bytes or more is printed (ORV_InitReports.cpp).
class ReadTableEntries_MSG;
void printCSPscratchpad(ReadTableEntries_MSG* m);
