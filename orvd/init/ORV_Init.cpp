// ORV_Init, part one: construction, the loop with its intake filter and
// dispatch table, the handlers of the internal notices and of the two BPA
// replies, and the init task's thread body.
#include "ORV_Init.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>

#include "AsyncTracker.h"
#include "BPA_MSG.h"
#include "CECdb.h"
#include "CSPInit.h"
#include "CecStates.h"
#include "DeviceDB.h"
#include "EventLog.h"
#include "InitGlobals.h"
#include "LogFile.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "SMAEvent.h"
#include "SwitchEvent.h"
#include "SwitchInit.h"
#include "SwitchState.h"
#include "UcodeUpdate.h"
#include "VPDget.h"
#include "buildVPD.h"
#include "vpdDB.h"

namespace {

const char* kMain = "ORV_Init::main";

// Indexed by the numeric value of init_state_t, so the order here has to follow the enumerators 0
// to 3.
const char* kStateNames[] = {"NONE", "DISCOVERY", "PROCESS_SMAS", "OPERATIONAL"};

// The CEC information table's output file; nothing sets a name, so it is
// ".out" in the working directory.
const char* kDBfilename = "";


}  // namespace

const char* ORV_Init::StateStr(init_state_t s) {
  // A value past the table, such as 4, gives "UNKNOWN" and reads nothing beyond the array.
  return s < std::size(kStateNames) ? kStateNames[s] : "UNKNOWN";
}

// The InitHandles base is built before the members, so devDB and pkt are ready for the record
// builder and the topology object. writeVPD is declared ahead of vb and is still null at this
// point; main sets it later.
ORV_Init::ORV_Init(InitContext& context)
    : InitHandles(context),
      vb(std::make_unique<buildVPD>(writeVPD, devDB, [](const std::string& line) { initTrace({}, "%s", line.c_str()); })),
      handlers(MakeHandlers()),
      topology(devDB, pkt) {}

// Defined here and not in the header, because the header only forward-declares buildVPD and
// AsyncTracker and their unique_ptr members need the complete types to delete them.
ORV_Init::~ORV_Init() = default;

// Has to run before the first message is handled: NewSSPNotice and NewCSPNotice use the trackers
// without a null check. main does this first; a caller that drives handleMessage itself has to do
// it too.
void ORV_Init::buildTrackers() {
  CspTracker = std::make_unique<AsyncTracker>(CspAsyncs);
  DcaTracker = std::make_unique<AsyncTracker>(DcaAsyncs);
  CspTracker->setStaleDetector(AC_PREDOWNLOAD);
}

// Pairs each message type with a member function for handleMessage to call. A type without an
// entry goes to Unrecognized, which logs it and lets the loop go on, so a type that needs no
// action is listed with Ignore to keep the log quiet.
ORV_Init::Handlers ORV_Init::MakeHandlers() {
  return Handlers{
      {BPA_READEEPROM, &ORV_Init::BpaReadEepromReply},
      {BPA_GETAVAILABLEFRUS, &ORV_Init::BpaGetAvailableFrusReply},
      {DCA_RISERINVENTORY, &ORV_Init::DcaRiserInventoryReply},
      {DCA_SWJTAGREAD, &ORV_Init::DcaSwJtagReadReply},
      {DCA_SWJTAGWRITE, &ORV_Init::DcaSwJtagWriteReply},
      {DCA_SWJTAGMULTI, &ORV_Init::DcaSwJtagMultiReply},
      {DCA_WRITEFSM, &ORV_Init::Ignore},
      {DCA_SWITCHPOWERSTATUS, &ORV_Init::DcaSwitchPowerStatusReply},
      {DCA_ASYNCACK, &ORV_Init::Ignore},
      {DCA_RISERBIST, &ORV_Init::DcaRiserBistReply},
      {DCA_SWJTAGMASK, &ORV_Init::DcaSwJtagMaskReply},
      {DCA_READRISERI2C, &ORV_Init::DcaReadRiserI2CReply},
      {CSP_GETSMALINKINFO, &ORV_Init::CspGetSmaLinkInfoReply},
      {CSP_GETSMAVPD, &ORV_Init::CspGetSmaVpdReply},
      {CSP_OPENREADTABLE, &ORV_Init::CspOpenReadTableReply},
      {CSP_OPENWRITETABLE, &ORV_Init::CspOpenWriteTableReply},
      {CSP_READTBL, &ORV_Init::CspReadTblReply},
      {CSP_WRITETBL, &ORV_Init::CspWriteTblReply},
      {CSP_CLOSETBL, &ORV_Init::CspCloseTblReply},
      {CSP_ACCESSSCOMREG, &ORV_Init::CspAccessScomRegReply},
      {CSP_GETCECMTMS, &ORV_Init::CspGetCecMtmsReply},
      {CSP_CLEARNOTE, &ORV_Init::CspClearNoteReply},
      {CSP_BEGINDOWNLOAD, &ORV_Init::CspBeginDownloadReply},
      {CSP_ENDDOWNLOAD, &ORV_Init::CspEndDownloadReply},
      {CSP_GETSYSINFO, &ORV_Init::CspGetSysInfoReply},
      {CSP_GETTRACELOG, &ORV_Init::CspGetTraceLogReply},
      {CSP_SETIPLDELAY, &ORV_Init::CspSetIplDelayReply},
      {AD_RISERUNPLUG, &ORV_Init::RiserUnplugAsync},
      {AD_SWITCHLINKUP, &ORV_Init::SwitchLinkUpAsync},
      {AD_POWERONSEQUENCECOMPLETE, &ORV_Init::PowerOnCompleteAsync},
      {AD_MASTERDCAACTIVATED, &ORV_Init::MasterDcaAsync},
      {AC_SMACONFIGURED, &ORV_Init::SmaConfiguredAsync},
      {AC_DOWNLOADBEGIN, &ORV_Init::DownloadBeginAsync},
      {AC_DOWNLOADEND, &ORV_Init::DownloadEndAsync},
      {AC_IPLREADY, &ORV_Init::IplReadyAsync},
      {AC_PREDOWNLOAD, &ORV_Init::PreDownloadAsync},
      {QV_INTERNAL, &ORV_Init::Ignore},
      {QV_FRUINFO, &ORV_Init::FruInfoNotice},
      {QV_NEWSSP, &ORV_Init::NewSSPNotice},
      {QV_NEWCSP, &ORV_Init::NewCSPNotice},
      {QV_CHANGETOSNM, &ORV_Init::ChangeToSNMNotice},
      {QV_ORVEXIT, &ORV_Init::Ignore},
      {QV_MSSLISTCHANGE, &ORV_Init::MssListChangeNotice},
      {QV_CHANGE_UCODE, &ORV_Init::ChangeUcodeNotice},
      {QV_VPORTDOWN, &ORV_Init::VportDownNotice},
      {QV_SWITCHPOWEROFF, &ORV_Init::SwitchPowerOffNotice},
  };
}

int ORV_Init::main() {
  buildTrackers();
  setInitLogLimit(20000000);
  KnownSwitchCount = readKnownSwitchCount();
  // With a count of 0 the delay keeps its default of 10 minutes.
  if (KnownSwitchCount != 0) IplDelay = IplDelayFor(KnownSwitchCount);
  initTrace({}, "\n%s: zeroScratchPads=%d KnownSwitchCount=%d IplDelay=%d minutes\n SNM=%d pid=%d host=%s\n",
            kMain, resetScratchPads ? 1 : 0, KnownSwitchCount, IplDelay, ORV_Glob::isaSNM() ? 1 : 0,
            static_cast<int>(::getpid()), ORV_Glob::hostname);
  // Failing to open the VPD files does not stop the bring-up. haveVPDfiles goes false, and from
  // then on FRU-list notices and available-FRU replies are ignored, so no VPD job is made from
  // them.
  try {
    writeVPD = new vpdDB();
  } catch (...) {
    initTrace({}, "%s:Begin Log error for FAIL_OPEN_VPD_FILES\n", kMain);
    // The error log entry may throw as well; the inner handler keeps that exception from leaving
    // main and ending the thread.
    try {
      SNMicrocodeLog entry(4, 0xF0F5, 0x100, 0, "Failed to open VPD files", nullptr, 0);
    } catch (...) {
      initTrace({}, "%s: SNMicrocodeLog exception. Failed to open VPD files.\n", kMain);
    }
    initTrace({}, "%s:Finish Log error for FAIL_OPEN_VPD_FILES\n", kMain);
    haveVPDfiles = false;
    writeVPD = nullptr;
  }

  // Until one message has passed the filter only asyncs and notices are
  // taken; replies wait in the queue.
  bool firstMode = true;
  for (;;) {
    MSG* raw = nullptr;
    int rc = firstMode ? pkt.GetAsync(raw) : pkt.GetMsg(raw);
    if (rc < 0) {
      // Saved at once, since the trace call below may change errno before it is printed.
      int e = errno;
      if (firstMode)
        initTrace({}, "%s - pktlib.GetAsync returned %d, errno %d - %s\n", kMain, rc, e, std::strerror(e));
      else
        initTrace({}, "ORV_Init::main - pktlib.GetMsg returned %d, errno %d - %s\n", rc, e, std::strerror(e));
      pkt.ORVExit();
      return rc;
    }
    // The loop owns the message and frees it at the end of each pass, the early continue included.
    // A handler must not keep the pointer after it returns.
    std::unique_ptr<MSG> m(raw);
    rc = handleMessage(m.get());
    // Tested before firstMode is cleared, so a refused message does not open the queue to replies.
    if (rc == kDiscarded) continue;
    firstMode = false;
    // The exit notice ends the loop with 0 and without calling ORVExit; any other nonzero result
    // calls it before the loop returns.
    if (rc == kLoopExit) return 0;
    if (rc != 0) {
      pkt.ORVExit();
      return rc;
    }
  }
}

int ORV_Init::handleMessage(MSG* m) {
  const loc_id_t loc = m->hw.loc;
  const bool own = ORV_Glob::isMyIp(m->hw.ip);
  if (!NiceMessage(m)) {
    initTrace({}, "\nORV_Init: discarding %s request for f%d-%d (my ip? %d)\n", m->msgtypestr(), loc.frame(),
              loc.uid(), own ? 1 : 0);
    return kDiscarded;
  }
  char ts[20];
  tstamp(ts);
  checkInitLogSize();
  // The own address is tested first, so an async sent from this host is logged as a local reply.
  const char* origin = own ? "local reply" : m->hw.msgtype >= ASYNCH_START ? "async msg" : "broadcast reply";
  initTrace({1, loc.word}, "\n%s ORV_Init: %s %s received (corr %x %x). Seq %x. Msg rc 0x%x for f%d-%d\n", ts,
            m->msgtypestr(), origin, m->hw.user1, m->hw.user2, m->hw.seqnum, m->GetRet(), loc.frame(), loc.uid());
  // Answered after the header line, so the exit shows in the log, but before the look-up: neither
  // a handler nor a phase step runs for it.
  if (m->hw.msgtype == QV_ORVEXIT) return kLoopExit;
  const Handler h = handlers.find(m->hw.msgtype);
  int rc = h ? (this->*h)(m) : Unrecognized(m);
  // A nonzero handler result skips the phase step and the summary and goes straight back to the
  // loop, which ends on it.
  if (rc != 0) return rc;
  // Runs for each accepted message whose handler returned 0, whatever its type, so even a message
  // given to Ignore can move the current phase forward.
  rc = phaseStep();
  if (rc != 0) return rc;
  if (printSummary) summaryReport();
  return 0;
}

bool ORV_Init::NiceMessage(MSG* m) {
  // These two pass before the location is looked at, since neither is handled by location; a frame
  // id out of range must not block them.
  if (m->hw.msgtype == QV_CHANGETOSNM || m->hw.msgtype == QV_ORVEXIT) return true;
  const loc_id_t loc = m->hw.loc;
  // Frames 1 to 4000 are taken; 0 and 4001 are refused, for local messages and asyncs too.
  if (loc.frame() < 1 || loc.frame() > 4000) {
    initTrace({}, "\nORV_Init: ignoring %s request with frame id %d\n", m->msgtypestr(), loc.frame());
    return false;
  }
  // Local messages and asyncs pass without a database look-up, so hardware that is not recorded
  // yet can still announce itself. What remains are replies from other addresses, which pass only
  // when the database knows the frame and cage.
  if (ORV_Glob::isMyIp(m->hw.ip) || m->hw.msgtype >= ASYNCH_START) return true;
  bool exists = devDB.DeviceExists(loc.frame(), loc.uid());
  initTrace({}, "%s: f%d-%d exists? %d\n", "NiceMessage", loc.frame(), loc.uid(), exists ? 1 : 0);
  return exists;
}

int ORV_Init::Ignore(MSG*) { return 0; }

int ORV_Init::Unrecognized(MSG* m) {
  initTrace({}, "unrecognized request type %s\n", m->msgtypestr());
  return 0;
}

int ORV_Init::FruInfoNotice(MSG* m) {
  if (haveVPDfiles) newFRUlist(m);
  return 0;
}

int ORV_Init::NewSSPNotice(MSG* m) {
  NewSSP(m);
  SSPsExist = true;
  DcaTracker->addLoc(m->hw.loc);
  tables.switches.addSwitch(m->hw.loc);
  return 0;
}

int ORV_Init::NewCSPNotice(MSG* m) {
  loc_id_t cec = m->hw.loc;
  // Only the copy becomes an SMA location. The message keeps its own type, and that one is used
  // for the IPL delay and the tracker below.
  cec.setType(SMA);
  devdb::loc_id_t db = cec;
  if (devDB.DeviceExists(db) != DeviceDB::kNotFound) {
    // A recorded CEC in any other status is a repeated notice and needs nothing more. One marked
    // unreachable has come back: its status is reset to UNKNOWN and it is brought in like a new
    // one.
    if (devDB.getStatus(db) != devdb::UNREACHABLE_ON_SERVICE_NETWORK) {
      initTrace({}, "SMA in f%d-%d exists in DevDB, continuing\n", cec.frame(), cec.uid());
      return 0;
    }
    devDB.setStatuses(static_cast<int>(cec.frame()), static_cast<int>(cec.uid()), devdb::UNKNOWN);
  }
  // While switch hardware is awaited the CEC is not started: its IPL delay is requested and it is
  // remembered in NewCspList, once even if the notice repeats. No tracker or CEC table entry is
  // made on this path.
  if (waitingForSwitchHardware()) {
    initTrace({}, "%s: hold NEWCSP for f%d-%d, wait for switch hardware. KnownSwitchCount %d switchCount %d "
              "AllSwitchHardwareFound/Powered %d\n",
              kMain, cec.frame(), cec.uid(), KnownSwitchCount, devDB.switchCount(), AllSwitchHardwareFound ? 1 : 0);
    pkt.SetIplDelay(m->hw.loc, IplDelay);
    pkt.QueueRequests(0);
    if (!inNewCspList(cec)) NewCspList.push_back(cec);
    return 0;
  }
  NewCSP(cec);
  CspTracker->addLoc(m->hw.loc);
  tables.cecs.addCec(cec);
  // A CEC that arrives after bring-up finished takes the phase back to PROCESS_SMAS so its
  // adapters get processed; in an earlier phase the state stays as it is.
  if (state == OPERATIONAL) changeState(PROCESS_SMAS);
  std::list<ucodeInfo> records;
  if (UcodeUpdate::ucodeRead(records) < 0) {
    initTrace({}, "No microcode updates pending for f%d-%d\n", cec.frame(), cec.uid());
  } else {
    // The records may cover other CECs, so only those matching both frame and cage set this CEC's
    // pending level.
    for (const ucodeInfo& r : records)
      if (r.frame == static_cast<int>(cec.frame()) && r.cage == static_cast<int>(cec.uid()))
        tables.cecs.changePendingLevel(cec, r.timestamp);
  }
  return 0;
}

int ORV_Init::ChangeToSNMNotice(MSG*) {
  changeToSNM();
  return 0;
}

int ORV_Init::MssListChangeNotice(MSG* m) {
  MssListChange(m);
  return 0;
}

int ORV_Init::ChangeUcodeNotice(MSG*) {
  updateAdapterUcode();
  return 0;
}

int ORV_Init::VportDownNotice(MSG* m) {
  loc_id_t loc = m->hw.loc;
  // A BPA port stands for its whole frame: all statuses of the frame are set and the switch
  // objects cleaned. Any other port stands for one CEC, whose status, lists and window use count
  // are reset below.
  if (loc.type() == BPA) {
    devDB.setFrameStatuses(static_cast<int>(loc.frame()), devdb::UNREACHABLE_ON_SERVICE_NETWORK, 0);
    cleanSwitchLists(loc);
    return 0;
  }
  loc.setType(SMA);
  m->hw.loc = loc;
  devDB.setStatuses(static_cast<int>(loc.frame()), static_cast<int>(loc.uid()),
                    devdb::UNREACHABLE_ON_SERVICE_NETWORK);
  cleanCecLists(loc);
  tables.cecs.resetWindowUseCount(loc);
  return 0;
}

// Changes the status only; unlike a lost BPA port, it leaves the switch lists alone.
int ORV_Init::SwitchPowerOffNotice(MSG* m) {
  loc_id_t loc = m->hw.loc;
  devDB.setStatuses(static_cast<int>(loc.frame()), static_cast<int>(loc.uid()), devdb::POWERED_OFF);
  return 0;
}

int ORV_Init::BpaReadEepromReply(MSG* m) {
  // Only replies to this host's own requests are matched to jobs; those that answer another
  // console's reads are skipped without a log line.
  if (!ORV_Glob::isMyIp(m->hw.ip)) return 0;
  auto job = VPDget::jobFor(VPDgetList, m, m->hw.loc);
  if (job == VPDgetList.end()) {
    // A reply nobody waits for (its job went, or it was never ours): dropped.
    loc_id_t l = m->hw.loc;
    initTrace({}, "%s: no VPD job for %s reply of f%d-%d chip %d, dropped\n", kMain, m->msgtypestr(), l.frame(),
              l.uid(), l.chip());
    return 0;
  }
  // The job takes the reply's data first and the list is told afterwards, both through the same
  // iterator, so nothing in between may remove the job.
  job->handleVPDresp(m, *vb, devDB);
  VPDgetList.noteReply(job);
  return 0;
}

// Turns one reply into at most one VPD job. For a message from cage 3 that lists a wanted FRU in
// cage 3, another in cage 4 and an unwanted one in cage 3, the job holds just the first.
int ORV_Init::BpaGetAvailableFrusReply(MSG* m) {
  // Without VPD files a job would collect records with nowhere to go, as
  // the FRU-list notice is ignored then too.
  if (!haveVPDfiles) return 0;
  auto* r = dynamic_cast<GetAvailableFRUs_MSG*>(m);
  // A message of this type that is not the expected class is dropped without ending the loop.
  if (!r) return 0;
  VPDget job;
  bool located = false;
  for (const fru_info& f : r->frulist) {
    if (f.uid != m->hw.loc.uid()) continue;
    if (!located) {
      job.locid = m->hw.loc;
      located = true;
    }
    if (VPDget::weCare(f.fru)) job.FRUids.push_back(f.fru);
  }
  // A job without FRUs would have nothing to read, so none is listed when no FRU of the cage is
  // wanted.
  if (!job.FRUids.empty()) VPDgetList.push_back(job);
  return 0;
}

// The CEC table is written however the loop ended, after a fatal result too, and is skipped when
// it holds nothing.
void ORV_Init::run() {
  int rc = main();
  if (!CECdb.empty()) CECdb.writeCECdb((std::string(kDBfilename) + ".out").c_str());
  if (rc != 0) initTrace({}, "ORV_Init thread exiting, %d returned from main\n", rc);
}
