// AdapterError: the first form of the decoding, the reply wait and the
// open, read and close of the service processor's error files.
#include "AdapterError.h"

#include <chrono>
#include <cstring>

#include "CSP_ASYNC_MSG.h"
#include "CSP_MSG.h"
#include "DeviceDB.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PktLib.h"
#include "RecovUnit.h"
#include "TimeScale.h"

namespace {

constexpr int kReplyWaitSeconds = 30;
constexpr std::uint16_t kBadReplies = 3;
constexpr int kOtherTypes = 30;
constexpr int kSilentWaitsSendingNothing = 3;
constexpr std::uint32_t kFirstFileHandle = 0xE0000000u;
constexpr std::uint32_t kReadLimit = 1388;  // data bytes one read answer carries

void pauseASecond() { tuvo::scaledSleep(std::chrono::seconds(1)); }

// The chip of an adapter id; 7 for any other id.
unsigned chipOfAdapter(std::uint32_t smaid) {
  switch (smaid) {
    case 0x72: return 0;
    case 0x73: return 1;
    case 0x76: return 2;
    case 0x77: return 3;
    case 0x78: return 4;
    case 0x79: return 5;
    case 0x7C: return 6;
    default: return 7;
  }
}

}  // namespace

#define AE_LOG(...) RECOV_LOG(unit(), kRecovLevel, errLoc, tod, __VA_ARGS__)

AdapterError::AdapterError(RecovUnit& unit) : Error(unit) {
  err = ADAPTER_ERROR;
  ::gettimeofday(&now, nullptr);
}

int AdapterError::createAdaptError(MSG* m, std::uint8_t& event, bool, timeval received, bool chkCSPmode) {
  auto* alert = dynamic_cast<CSP_ASYNC_MSG*>(m);
  chkCSPmode_ = chkCSPmode;
  if (alert == nullptr || alert->hw.msgtype < AC_SMAORVERROR || alert->hw.msgtype > AC_SMACHECKSTOP) return -1;
  loc_id_t loc = alert->hw.loc;
  loc.setType(SMA).setChip(chipOfAdapter(alert->attn.smaid));
  if (loc.frame() == 0 && loc.uid() == 0) return -1;
  DeviceDB db;
  db.getNetworkPlane(loc);
  errLoc = lnk_id_t{loc, 0};
  seqNum = alert->attn.seqnum;
  event = alert->attn.event;
  tod = alert->attn.tod;
  eventTime = received;
  now = received;
  pol = HARDWARE;
  return 0;
}

void AdapterError::getRegister(sma_register_t&) {}

void AdapterError::disableErrorReporting(sma_register_t&) {}

int AdapterError::accessSCOMregister(MSG*& m, std::uint8_t type, int& rc, std::uint16_t& badCount) {
  static constexpr const char* kFn = "accessSCOMregister";
  int others = 0;
  for (;;) {
    m = nullptr;
    timeval wait{kReplyWaitSeconds, 0};
    int got = unit().pLib.GetReply(m, &wait);
    if (got != 0) {
      AE_LOG("%s: SCOM Reply %d rc = %d\n", kFn, 1, got);
      m = nullptr;
      return got;
    }
    if (m->hw.msgtype == QV_ORVEXIT) {
      delete m;
      m = nullptr;
      return -99;
    }
    if (!ORV_Glob::isMyIp(m->hw.ip)) {  // another console's reply
      delete m;
      m = nullptr;
      continue;
    }
    ::gettimeofday(&now, nullptr);
    rc = m->GetRet();
    if (rc != 0) {
      ++badCount;
      AE_LOG("%s: accessSCOM received %d bad return code(s): %d. Will retry...\n", kFn, badCount, rc);
      delete m;
      m = nullptr;
      if (badCount >= kBadReplies) return -30;
      pauseASecond();
      return 0;
    }
    if (m->hw.msgtype != type) {
      ++others;
      AE_LOG("%s: accessSCOM received %d incorrect msg(s): %s. Will retry...\n", kFn, others, m->msgtypestr());
      delete m;
      m = nullptr;
      if (others >= kOtherTypes) return -30;
      pauseASecond();
      continue;
    }
    return 0;
  }
}

int AdapterError::sendAndWait(const std::function<void()>& send, bool masterOnly, std::uint8_t type, MSG*& reply,
                              std::uint16_t& badCount) {
  int rc = 0;
  int silentUnsent = 0;
  for (;;) {
    bool sent = !masterOnly || ORV_Glob::isaSNM();
    if (sent) {
      send();
      unit().pLib.QueueRequests(0);
    }
    int r = accessSCOMregister(reply, type, rc, badCount);
    if (r == -30 || r == -99) return r;
    if (r == 0 && rc == 0 && reply != nullptr) return 0;
    delete reply;
    reply = nullptr;
    // Nothing went out and nothing came: the master's replies are not ours.
    if (r != 0 && !sent && ++silentUnsent >= kSilentWaitsSendingNothing) return -30;
  }
}

int AdapterError::openTable(std::uint32_t fileID, lnk_id_t loc, MSG*& openPtr) {
  std::uint16_t bad = 0;
  return sendAndWait([&] { unit().pLib.OpenReadTable(loc.loc_id, fileID, 0); }, true, CSP_OPENREADTABLE, openPtr,
                     bad);
}

int AdapterError::getSMAfile(std::uint32_t fileID, std::uint32_t fileSize, lnk_id_t loc,
                             CSP_ASYNC_MSG*& cspAsyncPtr) {
  static constexpr const char* kFn = "getSMAfile";
  std::uint16_t bad = 0;
  MSG* reply = nullptr;
  const std::uint32_t count = fileSize < kReadLimit ? fileSize : kReadLimit;
  int r = sendAndWait([&] { unit().pLib.ReadTableEntries(loc.loc_id, fileID, 0, count, 0); }, true, CSP_READTBL,
                      reply, bad);
  if (r != 0) return r;
  auto* read = dynamic_cast<ReadTableEntries_MSG*>(reply);
  if (read == nullptr || read->bytecount == 0 || read->dataoffset == nullptr) {
    AE_LOG("%s: byte count = 0\n", kFn);
    delete reply;
    return 0;
  }
  // The file holds the attention record's fields one byte later than the
  // record does; what it does not hold reads as zero.
  std::uint8_t file[1400] = {};
  std::memcpy(file, read->dataoffset, read->bytecount < sizeof file ? read->bytecount : sizeof file);
  delete reply;

  CSP_ASYNC_MSG& a = *cspAsyncPtr;
  a.hw.loc = loc.loc_id;
  a.returncode = 0;
  const std::uint8_t alert = file[12];
  a.hw.msgtype = alert == SMA_ORV_ERROR   ? AC_SMAORVERROR
                 : alert == SMA_CSP_ERROR ? AC_SMACSPERROR
                 : alert == CEC_RECOVERED ? AC_CECRECOVERED
                 : alert == SMA_CHECKSTOP ? AC_SMACHECKSTOP
                                          : AC_CECCHECKSTOP;
  a.attn.funcid = 8;
  a.attn.nodeid = 5;
  a.attn.event = 8;
  a.attn.alert = alert;
  a.attn.selectmode = 1;
  a.attn.datasize = file[14];
  a.attn.cspinfo = file[15];
  a.attn.smaid = orv::getBe32(file + 17);
  a.attn.prdchip = orv::getBe32(file + 21);
  a.attn.prdsig = orv::getBe32(file + 25);
  a.attn.fileid = fileID;
  a.attn.tod = orv::getBe64(file + 33);
  tod = a.attn.tod;
  const lnk_id_t at = errLoc;
  RECOV_LOG(unit(), kRecovLevel, at, tod, "alert: %#02x\n", alert);
  RECOV_LOG(unit(), kRecovLevel, at, tod, "CSP info: %#02x\n", a.attn.cspinfo);
  RECOV_LOG(unit(), kRecovLevel, at, tod, "Chip ID: %#08x\n", a.attn.smaid);
  RECOV_LOG(unit(), kRecovLevel, at, tod, "PRD chip: %#08x\n", a.attn.prdchip);
  RECOV_LOG(unit(), kRecovLevel, at, tod, "PRD sig: %#08x\n", a.attn.prdsig);
  RECOV_LOG(unit(), kRecovLevel, at, tod, "File ID: %#08x\n", a.attn.fileid);
  RECOV_LOG(unit(), kRecovLevel, at, tod, "TOD: %0#16llx\n\n", static_cast<unsigned long long>(a.attn.tod));
  return 0;
}

int AdapterError::closeTable(std::uint32_t fileID, lnk_id_t loc) {
  static constexpr const char* kFn = "closeTable";
  if (fileID < kFirstFileHandle) {
    AE_LOG("%s: Invalid file ID. Nothing to close.\n", kFn);
    return 0;
  }
  std::uint16_t bad = 0;
  MSG* reply = nullptr;
  int r = sendAndWait([&] { unit().pLib.CloseTableEntries(loc.loc_id, fileID, 0x80, 0, 0); }, true, CSP_CLOSETBL,
                      reply, bad);
  if (r != 0) return r;
  delete reply;
  AE_LOG("\n%s: File %#x closed successfully\n", kFn, fileID);
  return 0;
}
