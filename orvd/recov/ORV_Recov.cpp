// ORV_Recov: the loop, the waiting phase, the periodic work, the dispatch
// table and the handlers that only trace, the switch link re-enable and the
// injector. The switch and adapter intakes and the CSP error check stand
// in ORV_RecovIntake.cpp.
#include "ORV_Recov.h"

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <ctime>

#include "CSP_ASYNC_MSG.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "RecovServices.h"
#include "RecovUnit.h"
#include "SwitchError.h"
#include "TimeScale.h"

namespace {

constexpr const char* kMain = "main";
constexpr long kTurnWaitSeconds = 15;
constexpr std::uint32_t kPurgeSeconds = 10;

long monotonicSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec);
}

}  // namespace

bool isValidLocation(loc_id_t l) {
  if (l.word == 0) return false;
  if (l.type() != SMA) return true;
  loc_id_t rest = l;
  rest.setType(0);
  return rest.word != 0;
}

ORV_Recov::ORV_Recov(RecovUnit& unit, RecovServices& services)
    : wa(unit),
      CSPasyncs{AC_CECCHECKSTOP, AC_SMACHECKSTOP, AC_CECRECOVERED, AC_SMAORVERROR, AC_SMACSPERROR},
      DCAasyncs{AD_SWITCHCHIPATTENTION},
      unit_(unit),
      services_(services),
      adapterTracker(CSPasyncs),
      switchTracker(DCAasyncs),
      handlers(MakeHandlers()),
      lastPurge(monotonicSeconds()) {
  wa.setDisabledCount(0);
  unit_.recovLog.setByteLimit(kRecovLogByteLimit);
}

ORV_Recov::~ORV_Recov() {
  for (MSG* m : cspErrMsg) delete m;
  for (MSG* m : held) delete m;
}

ORV_Recov::Handlers ORV_Recov::MakeHandlers() {
  Handlers h{
      DispatchTable<ORV_Recov>{
          {DCA_ASYNCACK, &ORV_Recov::ignore},
          {CSP_CLEARNOTE, &ORV_Recov::ignore},
          {AD_SWITCHCHIPATTENTION, &ORV_Recov::switchAttention},
          {QV_CHKCSPERR, &ORV_Recov::cspCheck},
          {QV_CHANGETOSNM, &ORV_Recov::changeToSnm},
          {QV_ORVEXIT, &ORV_Recov::orvExit},
          {QV_SWITCHLINKUP, &ORV_Recov::switchLinkUp},
          {CSP_OPENREADTABLE, &ORV_Recov::fileCopy},
          {CSP_READTBL, &ORV_Recov::fileCopy},
          {CSP_CLOSETBL, &ORV_Recov::fileCopy},
      },
      DispatchTable<ORV_Recov, MSG*, Waiting>{
          {QV_ORVEXIT, &ORV_Recov::exitWhileWaiting},
          {QV_CHKCSPERR, &ORV_Recov::saveCspCheck},
          {AD_SWITCHCHIPATTENTION, &ORV_Recov::switchAttentionNotReady},
      },
  };
  h.running.addRange(AC_SMAORVERROR, AC_SMACHECKSTOP, &ORV_Recov::adapterAlert);
  return h;
}

int ORV_Recov::main() {
  if (!waitForDatabase()) return 0;
  for (;;) {
    MSG* m = nullptr;
    if (!held.empty()) {
      // What came during the takeover check first, in its order.
      m = held.front();
      held.erase(held.begin());
    } else if (!cspErrMsg.empty()) {
      // Saved checks next, without a wait between them.
      m = cspErrMsg.front();
      cspErrMsg.erase(cspErrMsg.begin());
    } else {
      timeval wait{secondsToPurge(), 0};
      if (unit_.pLib.GetMsg(m, &wait) != 0) m = nullptr;
    }
    if (m != nullptr && !turn(m)) return 0;
    if (!periodic()) return 0;
  }
}

bool ORV_Recov::waitForDatabase() {
  unit_.log({loc, tod}, ORV_Glob::isaSNM() ? "\n%s: Master orvd. pid: %d.\n" : "\n%s: Slave orvd. pid: %d.\n", kMain,
            static_cast<int>(::getpid()));
  unit_.log({loc, tod}, "\n%s: Waiting for Device DB to come online", kMain);
  while (!DeviceDB::db_ready.load()) {
    tuvo::scaledSleep(std::chrono::seconds(1));
    unit_.log({loc, tod}, " .");
    if (!unit_.pLib.AsyncReady()) continue;
    MSG* m = nullptr;
    if (unit_.pLib.GetAsync(m, nullptr) != 0 || m == nullptr) continue;
    Waiting next = Waiting::Delete;
    if (auto h = handlers.waiting.find(m->hw.msgtype)) {
      next = (this->*h)(m);
    } else {
      unit_.log({loc, tod}, "\n%s: Received async msg %s, discarding...\n", kMain, m->msgtypestr());
    }
    if (next != Waiting::Kept) delete m;
    if (next == Waiting::End) return false;
  }
  unit_.log({loc, tod}, "\n%s: Device DB ready.\n\n", kMain);
  return true;
}

bool ORV_Recov::turn(MSG* m) {
  msg = m;
  unit_.recovLog.checkLogSize();
  ::gettimeofday(&now, nullptr);
  tod = 0;
  unit_.timeStamp(now);
  if (isValidLocation(m->hw.loc)) {
    loc_id_t l = m->hw.loc;
    devDB.getNetworkPlane(l);
    loc = lnk_id_t{l, 0};
  }
  unit_.log({loc, tod}, ", message type %s received", m->msgtypestr());
  if (m->GetRet() != 0) {
    unit_.log({loc, tod}, ", return code = %d", m->GetRet());
    unit_.log({loc, tod, kRecovErrorLevel}, "\n%s: Error in ORV_Comm transmitting or processing message.\n", kMain);
    unit_.log({loc, tod, kRecovErrorLevel}, "Problem with the async packet from ORV_Comm. Return code of %d.\n",
              m->GetRet());
    separator();
  } else if (auto h = handlers.running.find(m->hw.msgtype)) {
    (this->*h)(m);
  } else {
    unit_.log({loc, tod}, "\n%s: Unrecognized message type of %s", kMain, m->msgtypestr());
  }
  delete m;
  msg = nullptr;
  tod = 0;
  return !exiting;
}

long ORV_Recov::secondsToPurge() const {
  long left = static_cast<long>(recovWindow(kPurgeSeconds)) - (monotonicSeconds() - lastPurge);
  if (left < 1) left = 1;
  return left < kTurnWaitSeconds ? left : kTurnWaitSeconds;
}

bool ORV_Recov::periodic() {
  ::gettimeofday(&now, nullptr);
  // Purged once the purge interval has passed since the last purge, so an
  // idle task purges as often as a busy one.
  const long mono = monotonicSeconds();
  if (mono - lastPurge >= static_cast<long>(recovWindow(kPurgeSeconds))) {
    lastPurge = mono;
    unit_.timeStamp(now);
    unit_.log({loc, tod}, " Check for Stale Errors:\n");
    std::uint32_t purged = wa.checkForStaleErrors();
    unit_.log({loc, tod}, "\n%s: %d old error(s) were purged from the system.\n", kMain, static_cast<int>(purged));
    separator();
  }
  if (wa.areLinksDisabled() || wa.arePutBacksOwed()) {
    unit_.log({loc, tod}, "\nChecking for disabled links.\n");
    int n = services_.reenableLink(wa);
    unit_.log({loc, tod}, "%s: %d links were reenabled.\n", kMain, n);
    separator();
    // A restore's register wait took the exit message: end here, or the
    // daemon's exit would be lost.
    if (n == -99) {
      unit_.log({loc, tod}, "%s: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n", kMain);
      exiting = true;
      return false;
    }
  }
  return true;
}

void ORV_Recov::separator() { unit_.log({loc, tod}, "--------------------------------------------------\n"); }

void ORV_Recov::ignore(MSG*) {}

ORV_Recov::Waiting ORV_Recov::exitWhileWaiting(MSG*) {
  unit_.log({loc, tod}, "%s: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n", kMain);
  return Waiting::End;
}

ORV_Recov::Waiting ORV_Recov::saveCspCheck(MSG* m) {
  cspErrMsg.push_back(m);
  unit_.log({loc, tod}, "\n%s: Received QV_CHKCSPERR async msg, saving...\n", kMain);
  return Waiting::Kept;
}

void ORV_Recov::orvExit(MSG*) {
  unit_.log({loc, tod}, "\n%s: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n\n", kMain);
  exiting = true;
}

void ORV_Recov::switchLinkUp(MSG* m) {
  loc_id_t l = loc.loc_id;
  if (devDB.DeviceChipExists(l) != 0) {
    unit_.log({loc, tod},
              "\n%s: Device at nwk %d plane %d type %d frame %d cage %d chip %d port %d was not found in Device "
              "Database.\n",
              kMain, static_cast<int>(l.network()), static_cast<int>(l.plane()), static_cast<int>(l.type()),
              static_cast<int>(l.frame()), static_cast<int>(l.uid()), static_cast<int>(l.chip()),
              static_cast<int>(loc.port));
  } else {
    auto* up = dynamic_cast<Orv_MSG*>(m);
    loc.port = up != nullptr ? up->port : 0;
    SwitchError e(unit_);
    e.setLocation(loc);
    e.setName("Link Synchronization Failure Error");
    if (services_.enableSwLink(wa, e) == 0)
      unit_.log({loc, tod}, "\n%s: Link at nwk %d plane %d type %d frame %d cage %d chip %d port %d is reenabled\n",
                kMain, static_cast<int>(l.network()), static_cast<int>(l.plane()), static_cast<int>(l.type()),
                static_cast<int>(l.frame()), static_cast<int>(l.uid()), static_cast<int>(l.chip()),
                static_cast<int>(loc.port));
    else
      unit_.log({loc, tod}, "\nLink not reenabled.\n");
  }
  separator();
}

void ORV_Recov::injectMsgs() {
  std::ostream& os = unit_.recovLog;
  os << "\n\n------------------------------" << std::endl << "Entered ORV_Recov::injectMsgs()" << std::endl;
  tuvo::scaledSleep(std::chrono::seconds(5));

  auto m = Notice<SmaOrvError_MSG>(AC_SMAORVERROR, loc_id_t(0x31002013u));
  m->returncode = 0;
  m->attn.funcid = 8;
  m->attn.nodeid = 5;
  // Numbers stand in wire order, as the service processor sends them: the
  // receiver's decoding turns the sequence number 0x1969 into 0x6919.
  m->attn.seqnum = 0x1969;
  m->attn.event = 8;
  m->attn.alert = SMA_ORV_ERROR;
  m->attn.selectmode = 1;
  m->attn.datasize = 19;
  m->attn.cspinfo = 15;
  std::uint8_t* attn = reinterpret_cast<std::uint8_t*>(&m->attn);
  orv::putBe32(attn + offsetof(CSP_ATTN, smaid), 5);
  orv::putBe32(attn + offsetof(CSP_ATTN, prdchip), 1);
  orv::putBe32(attn + offsetof(CSP_ATTN, prdsig), 0x00100000u);
  orv::putBe32(attn + offsetof(CSP_ATTN, fileid), 0x1234u);

  const loc_id_t l = m->hw.loc;
  os << "Location ID:" << " nwk " << l.network() << " plane " << l.plane() << " type " << l.type() << " frame "
     << l.frame() << " slot " << l.uid() << " chip " << l.chip() << " " << std::endl
     << "Return code: " << m->returncode << std::endl
     << "Msg type: " << unsigned{m->hw.msgtype} << std::endl;
  unit_.pLib.ReQueueMsg(RECOV_MSGQ, std::move(m));
}
