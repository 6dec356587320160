// AdapterError: the first form of the decoding, the reply wait and the
// open, read and close of the service processor's error files.
#include "AdapterError.h"

#include <chrono>
#include <cstring>
#include <vector>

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
// Data bytes one read may ask for: its answer (the CSP header, the file,
// offset and count words, the data) must stay within the 1400-byte reply.
constexpr std::uint32_t kReadLimit = 1380;

// Passes through the time scale, so retry pauses shrink or stretch with the rest of the daemon's
// timing.
void pauseASecond() { tuvo::scaledSleep(std::chrono::seconds(1)); }

}  // namespace

// Starts as an ignored error of unit counts; `now` is refreshed later with the arrival time of
// each reply that accessSCOMregister examines.
AdapterError::AdapterError(RecovUnit& unit) : Error(unit, "", 1, 1, 1, 1, IGNORE) {
  err = ADAPTER_ERROR;
  pol = IGNORE;
  ::gettimeofday(&now, nullptr);
}

// A failing reply and a reply of the wrong type are handled differently. The first returns 0 with
// `m` null and `rc` set, so that sendAndWait sends again; the second only goes on waiting, since
// the expected answer may still come. A return of 0 alone is therefore no proof of a reply: `rc`
// must be tested too.
int AdapterError::accessSCOMregister(MSG*& m, std::uint8_t type, int& rc, std::uint16_t& badCount) {
  static constexpr const char* kFn = "accessSCOMregister";
  int others = 0;
  for (;;) {
    m = nullptr;
    // Set afresh on every pass, so a dropped or mistyped reply restarts the full wait and the
    // whole call can last longer than 30 seconds.
    timeval wait{kReplyWaitSeconds, 0};
    int got = unit().pLib.GetReply(m, &wait);
    if (got != 0) {
      unit().log({errLoc, tod}, "%s: SCOM Reply %d rc = %d\n", kFn, 1, got);
      m = nullptr;
      return got;
    }
    // Tested before the address filter, so the exit message is never dropped as another console's
    // reply.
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
    // The return code is judged before the type, so a failing reply of any type counts here.
    // `badCount` is the caller's and survives re-sends: the first two failures pause and ask for a
    // re-send, the third gives up without pausing.
    if (rc != 0) {
      ++badCount;
      unit().log({errLoc, tod}, "%s: accessSCOM received %d bad return code(s): %d. Will retry...\n", kFn, badCount,
                 rc);
      delete m;
      m = nullptr;
      if (badCount >= kBadReplies) return -30;
      pauseASecond();
      return 0;
    }
    if (m->hw.msgtype != type) {
      // `others` is local, so unlike `badCount` it starts again at zero with every re-send.
      ++others;
      unit().log({errLoc, tod}, "%s: accessSCOM received %d incorrect msg(s): %s. Will retry...\n", kFn, others,
                 m->msgtypestr());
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
  for (;;) {
    // Asked again before each send: a console that stops being master between retries leaves here
    // with 0 and no reply.
    const bool sent = !masterOnly || ORV_Glob::isaSNM();
    // A backup sends nothing the master alone sends, and waits for nothing.
    if (!sent) return 0;
    {
      send();
      unit().pLib.QueueRequests(0);
    }
    int r = accessSCOMregister(reply, type, rc, badCount);
    // Only these two codes end the retries. Silent waits are not counted, so requests to a silent
    // service processor repeat until a reply settles the matter or the exit message arrives.
    if (r == -30 || r == -99) return r;
    if (r == 0 && rc == 0 && reply != nullptr) return 0;
    delete reply;
    reply = nullptr;
  }
}

// On a backup this returns 0 and leaves `openPtr` as the caller set it, so the caller must start
// it at null and test it before use.
int AdapterError::openTable(std::uint32_t fileID, lnk_id_t loc, MSG*& openPtr) {
  std::uint16_t bad = 0;
  return sendAndWait([&] { unit().pLib.OpenReadTable(loc.loc_id, fileID, 0); }, true, CSP_OPENREADTABLE, openPtr,
                     bad);
}

// Each answer is copied to its offset in one buffer, from which the alert is rebuilt at the end. A
// 3000-byte file takes requests of 1380, 1380 and 240 bytes. When nothing was read, as on a
// backup, `cspAsyncPtr` is left untouched.
int AdapterError::getSMAfile(std::uint32_t fileID, std::uint32_t fileSize, lnk_id_t loc,
                             CSP_ASYNC_MSG*& cspAsyncPtr) {
  static constexpr const char* kFn = "getSMAfile";
  // The file in pieces whose answer fits the reply limit; what the file
  // does not hold reads as zero.
  const std::uint32_t size = fileSize < kMaxErrorFileBytes ? fileSize : kMaxErrorFileBytes;
  if (size < fileSize) unit().log({errLoc, tod}, "%s: File %#x holds %u bytes; its first %u are read.\n", kFn, fileID,
                                  fileSize, size);
  // Never shorter than the head, because fillFromFile reads fixed offsets up to byte 40 without
  // checking the size.
  std::vector<std::uint8_t> file(size > kErrorFileHead ? size : kErrorFileHead, 0);
  std::uint32_t got = 0;
  while (got < size) {
    const std::uint32_t count = size - got < kReadLimit ? size - got : kReadLimit;
    // A new count for each piece, so failures on one piece don't use up the retries of the next.
    std::uint16_t bad = 0;
    MSG* reply = nullptr;
    int r = sendAndWait([&] { unit().pLib.ReadTableEntries(loc.loc_id, fileID, got, count, 0); }, true, CSP_READTBL,
                        reply, bad);
    if (r != 0) return r;
    auto* read = dynamic_cast<ReadTableEntries_MSG*>(reply);
    // Capped at `count`, so an answer claiming more than was asked cannot write past the buffer. A
    // missing reply or one of another class counts as zero bytes.
    const std::uint32_t n = read != nullptr && read->dataoffset != nullptr
                                ? (read->bytecount < count ? read->bytecount : count)
                                : 0;
    if (n > 0) std::memcpy(file.data() + got, read->dataoffset, n);
    delete reply;
    if (n == 0) break;  // the file ends early
    // Advances by what arrived, not by what was asked, so a short answer makes the next request
    // start at the first missing byte.
    got += n;
  }
  if (got == 0) {
    unit().log({errLoc, tod}, "%s: byte count = 0\n", kFn);
    return 0;
  }
  fillFromFile(*cspAsyncPtr, fileID, loc, file.data(), file.size());
  return 0;
}

// The multi-byte fields are big-endian at odd offsets, hence the byte-wise helpers instead of a
// cast. `attention` should be set before the call, as it can decide how many registers are read.
void AdapterError::fillFromFile(CSP_ASYNC_MSG& a, std::uint32_t fileID, lnk_id_t loc, const std::uint8_t* file,
                                std::size_t size) {
  a.hw.loc = loc.loc_id;
  a.returncode = 0;
  const std::uint8_t alert = file[12];
  // An alert byte matching none of the four named values becomes AC_CECCHECKSTOP.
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
  // Set before the log calls, so these lines and the register lines carry the file's time.
  tod = a.attn.tod;
  const lnk_id_t at = errLoc;
  unit().log({at, tod}, "alert: %#02x\n", alert);
  unit().log({at, tod}, "CSP info: %#02x\n", a.attn.cspinfo);
  unit().log({at, tod}, "Chip ID: %#08x\n", a.attn.smaid);
  unit().log({at, tod}, "PRD chip: %#08x\n", a.attn.prdchip);
  unit().log({at, tod}, "PRD sig: %#08x\n", a.attn.prdsig);
  unit().log({at, tod}, "File ID: %#08x\n", a.attn.fileid);
  unit().log({at, tod}, "TOD: %0#16llx\n\n", static_cast<unsigned long long>(a.attn.tod));
  readCapturedRegisters(file, size);
  logCapturedRegisters();
}

// An entry is an id byte, a length byte, the value and two more bytes that are skipped. With
// length 4 at byte 43, the value is in bytes 45 to 48 and the next entry starts at 51.
std::size_t AdapterError::readCapturedRegisters(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kFirst = 43;
  regCount = 0;
  if (size <= kFirst) return 0;
  const std::uint8_t first = data[kFirst];
  // The first id selects the table's size; `attention` matters only when that id is neither 0xE0
  // nor 0xFF.
  const std::size_t entries = first == 0xE0 ? 86 : first == 0xFF ? 22 : attention == CHECKSTOP ? 22 : 59;
  std::size_t at = kFirst;
  for (std::size_t i = 0; i < entries && i < MAX_CAPTURE_REGS; ++i) {
    if (at + 2 > size) break;  // the entry runs past the data area
    const std::uint8_t len = data[at + 1];
    // Any other length is taken as having no value, so the entry occupies four bytes and its value
    // stays 0.
    const std::size_t valueBytes = len == 2 || len == 4 || len == 8 ? len : 0;
    // The whole entry must fit, trailing bytes included; a cut-off one is not counted.
    if (at + 2 + valueBytes + 2 > size) break;
    captureRegs& r = regData[i];
    r.regID = data[at];
    r.length = len;
    r.value = 0;
    for (std::size_t k = 0; k < valueBytes; ++k) r.value = (r.value << 8) | data[at + 2 + k];
    at += 2 + valueBytes + 2;
    regCount = i + 1;
  }
  return regCount;
}

// Prints two registers to a line. Entries of length 0, such as those from the zero-filled tail,
// are skipped without disturbing the pairing.
void AdapterError::logCapturedRegisters() const {
  RecovUnit& u = unit();
  bool firstPrinted = false;
  bool second = false;  // the next identifier shares the line
  for (std::size_t i = 0; i < regCount; ++i) {
    const captureRegs& r = regData[i];
    if (r.length == 0) continue;
    const bool last = i + 1 == regCount;
    if (!firstPrinted) u.log({errLoc, tod}, "%#04x", r.regID);
    else if (second) u.log({errLoc, tod}, " %#04x", r.regID);
    else u.log({errLoc, tod}, "\n%#04x", r.regID);
    if (firstPrinted) second = !second;
    else second = true;
    firstPrinted = true;
    const auto v = static_cast<unsigned long long>(r.value);
    // The field width includes the 0x prefix: 18 characters hold the 16 digits of an 8-byte value.
    if (r.length == 8) u.log({errLoc, tod}, last ? ": %#018llx\n" : ": %#018llx", v);
    else if (r.length == 4) u.log({errLoc, tod}, last ? ": %#010llx\n" : ": %#010llx ", v);
    else if (r.length == 2) u.log({errLoc, tod}, last ? ": %#06llx\n" : ": %#06llx  ", v);
  }
}

int AdapterError::closeTable(std::uint32_t fileID, lnk_id_t loc) {
  static constexpr const char* kFn = "closeTable";
  if (fileID < kFirstErrorFile) {
    unit().log({errLoc, tod}, "%s: Invalid file ID. Nothing to close.\n", kFn);
    return 0;
  }
  std::uint16_t bad = 0;
  MSG* reply = nullptr;
  // Only the reply's type and zero return code matter here; its contents are not read.
  int r = sendAndWait([&] { unit().pLib.CloseTableEntries(loc.loc_id, fileID, 0x80, 0, 0); }, true, CSP_CLOSETBL,
                      reply, bad);
  if (r != 0) return r;
  delete reply;
  unit().log({errLoc, tod}, "\n%s: File %#x closed successfully\n", kFn, fileID);
  return 0;
}
