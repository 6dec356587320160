// ORV_Recov: the switch attention intake, the adapter alert intake and the
// CSP error check with its reading of the error files.
#include <cstring>
#include <memory>
#include <set>

#include "AdapterError.h"
#include "CSP_ASYNC_MSG.h"
#include "CSP_MSG.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "ORV_Recov.h"
#include "PktLib.h"
#include "RecovServices.h"
#include "RecovUnit.h"
#include "SwitchError.h"

namespace {

constexpr const char* kMain = "main";
constexpr const char* kFiles = "getSMAerrorsFromFile";
constexpr std::size_t kFilesPerListing = 23;
constexpr std::size_t kMaxFileCopies = 64;  // files of other consoles' reads assembled at once

}  // namespace

namespace {

struct Fields {
  int nwk, plane, type, frame, cage, chip;
};
Fields fields(loc_id_t l) {
  return {static_cast<int>(l.network()), static_cast<int>(l.plane()), static_cast<int>(l.type()),
          static_cast<int>(l.frame()),   static_cast<int>(l.uid()),   static_cast<int>(l.chip())};
}

}  // namespace

void ORV_Recov::ackSwitch(const char* fn, std::uint16_t seq) {
  if (ORV_Glob::isaSNM()) {
    unit_.pLib.DcaAsyncAck(loc.loc_id, seq);
    unit_.pLib.QueueRequests(0);
  }
  unit_.log({loc, tod}, "\n%s: SNM ACKed Switch Chip Attention Packet with %#06x.\n", fn, seq);
  separator();
}

void ORV_Recov::ackAlert(const char* fn, std::uint16_t seq, std::uint8_t event, bool withSeparator) {
  if (!ORV_Glob::isaSNM()) return;
  unit_.pLib.ClearNoteEvent(loc.loc_id, seq, event);
  unit_.pLib.QueueRequests(0);
  unit_.log({loc, tod}, "\n%s: SNM ACKed CSP async message with %#06x.\n", fn, seq);
  if (withSeparator) separator();
}

bool ORV_Recov::neighbourPoweredOff(const Error& e, const char* fn) {
  if (e.getPolicy() != LINK_DOWN && e.getPolicy() != NOISE) return false;
  loc_id_t here = loc.loc_id;
  loc_id_t nbr;
  unsigned nbrPort = 0;
  devDB.getNeighbor(here, loc.port, nbr, nbrPort);
  if (!isValidLocation(nbr) || devDB.getStatus(nbr, nbrPort) != POWERED_OFF) return false;
  const Fields f = fields(nbr);
  unit_.log({loc, tod}, "%s: Neighboring switch:\n", fn);
  unit_.log({loc, tod}, "  nwk %d plane %d type %d frame %d cage %d chip %d port %d", f.nwk, f.plane, f.type, f.frame,
            f.cage, f.chip, static_cast<int>(nbrPort));
  unit_.log({loc, tod}, " is powered off. Will not process...\n");
  return true;
}

ORV_Recov::Waiting ORV_Recov::switchAttentionNotReady(MSG* m) {
  ::gettimeofday(&now, nullptr);
  unit_.timeStamp(now);
  SwitchError e(unit_);
  services_.createSwitchError(e, m, now);
  tod = e.getTOD();
  lnk_id_t at = e.getLocation();
  if (at.loc_id.empty()) at = lnk_id_t{m->hw.loc, 0};
  if (services_.handleErrors(at.loc_id)) {
    unit_.log({loc, tod}, "\n%s: Received async msg %s, discarding...\n", kMain, m->msgtypestr());
  } else {
    unit_.log({loc, tod}, "\n%s: Switch is not cleared for processing errors. Will not process.\n", kMain);
    if (ORV_Glob::isaSNM()) {
      unit_.pLib.DcaAsyncAck(at.loc_id, e.getSequenceNum());
      unit_.pLib.QueueRequests(0);
      unit_.log({loc, tod}, "\n%s: SNM ACKed Switch Chip Attention Packet with %#06x.\n", kMain, e.getSequenceNum());
    }
    separator();
  }
  tod = 0;
  return Waiting::Delete;
}

void ORV_Recov::switchAttention(MSG* m) {
  SwitchError e(unit_);
  const int created = services_.createSwitchError(e, m, now);
  loc = e.getLocation();
  if (loc.loc_id.empty()) loc = lnk_id_t{m->hw.loc, 0};
  tod = e.getTOD();
  const std::uint16_t seq = e.getSequenceNum();
  switchTracker.addLoc(loc.loc_id);
  const Fields f = fields(loc.loc_id);
  unit_.log({loc, tod}, "%s: Location ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", kMain, f.nwk,
            f.plane, f.type, f.frame, f.cage, f.chip, static_cast<int>(loc.port));
  loc_id_t l = loc.loc_id;
  if (switchTracker.AsyncIsHandled(l, AD_SWITCHCHIPATTENTION, seq)) {
    unit_.log({loc, tod}, "%s: %s with sequence num %#06x already handled. Will not process.\n", kMain, m->msgtypestr(),
              seq);
  } else if (devDB.DeviceChipExists(l) == DeviceDB::kNotFound) {
    unit_.log({loc, tod}, "\n%s: Switch is not found in Device Database. Will not process.\n", kMain);
  } else if (!services_.handleErrors(l)) {
    unit_.log({loc, tod}, "\n%s: Switch is not cleared for processing errors. Will not process.\n", kMain);
  } else if (e.getPolicy() == IGNORE) {
    unit_.log({loc, tod}, "\n%s: Received an error with policy = IGNORE.\n", kMain);
  } else if (created < 0) {
    // Not fit for analysis: acknowledged without a line.
  } else if (neighbourPoweredOff(e, kMain)) {
  } else {
    const int rc = services_.addError(wa, e);
    unit_.log({loc, tod}, "%s: rc = %d.\n", kMain, rc);
    if (rc == -99) {
      unit_.log({loc, tod}, "%s: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n", kMain);
      exiting = true;
      return;
    }
  }
  ackSwitch(kMain, seq);
  // A board that did not answer the takeover check is checked now it speaks.
  if (ORV_Glob::isaSNM() && unanswered.count({loc.loc_id.frame(), loc.loc_id.uid()}) != 0 &&
      checkUnansweredBoard(loc.loc_id) == -99) {
    unit_.log({loc, tod}, "%s: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n", kMain);
    exiting = true;
  }
}

void ORV_Recov::adapterAlert(MSG* m) {
  unit_.log({loc, tod}, "\n%s: CSP Attention Packet %s received.\n", kMain, m->msgtypestr());
  AdapterError e(unit_);
  std::uint8_t event = 0;
  const int created = services_.createAdaptError(e, m, event, true, now, false);
  loc = e.getLocation();
  if (loc.loc_id.empty()) loc = lnk_id_t{m->hw.loc, 0};
  const std::uint16_t seq = e.getSequenceNum();
  // The file an alert names is read by the master as part of that alert's
  // analysis: the copies of its reads are not a file of their own.
  auto* named = dynamic_cast<CSP_ASYNC_MSG*>(m);
  if (named != nullptr && !ORV_Glob::isaSNM() && named->attn.fileid >= kFirstErrorFile) {
    if (alertFiles.size() >= kMaxFileCopies) alertFiles.erase(alertFiles.begin());
    alertFiles.insert(FileKey{m->hw.loc.frame(), m->hw.loc.uid(), named->attn.fileid});
  }
  adapterTracker.addLoc(loc.loc_id);
  const Fields f = fields(loc.loc_id);
  unit_.log({loc, tod}, "%s: Location ID: nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", kMain, f.nwk,
            f.plane, f.type, f.frame, f.cage, f.chip, static_cast<int>(loc.port));
  loc_id_t l = loc.loc_id;
  const unsigned state = services_.cecState(l);
  if (state <= 5) {  // TABLES_LOCKED or before: not ready for errors
    unit_.log({loc, tod}, "\n%s: Adapter is not IPL_READY state but instead is %d. Will not process error.\n", kMain,
              static_cast<int>(state));
  } else if (devDB.DeviceChipExists(l) == DeviceDB::kNotFound) {
    unit_.log({loc, tod}, "\n%s: Adapter is not found in Device Database.\n", kMain);
  } else if (adapterTracker.AsyncIsHandled(l, m->hw.msgtype, seq)) {
    unit_.log({loc, tod}, "%s: %s with sequence num %#06x already handled. Will not process.\n", kMain, m->msgtypestr(),
              seq);
    ackAlert(kMain, seq, event, false);
    return;
  } else if (neighbourPoweredOff(e, kMain)) {
    services_.switchOffReporting(e);
  } else {
    const int rc = created >= 0 ? services_.addError(wa, e) : created;
    unit_.log({loc, tod}, "%s: rc = %d.\n", kMain, rc);
    if (rc == -99) {
      unit_.log({loc, tod}, "%s: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n", kMain);
      exiting = true;
      return;
    }
  }
  ackAlert(kMain, seq, event, true);
}

void ORV_Recov::cspCheck(MSG* m) {
  if (!isValidLocation(loc.loc_id)) {
    loc_id_t l = m->hw.loc;
    devDB.getNetworkPlane(l);
    loc = lnk_id_t{l, 0};
  }
  adapterTracker.addLoc(loc.loc_id);
  const Fields f = fields(loc.loc_id);
  unit_.log({loc, tod}, "\n%s: Location ID: nwk %d plane %d type %d frame %d cage %d chip %d\n", kMain, f.nwk, f.plane,
            f.type, f.frame, f.cage, f.chip);
  if (getSMAerrorsFromFile() == -99) {
    unit_.log({loc, tod}, "%s: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n", kMain);
    exiting = true;
    return;
  }
  separator();
}

int ORV_Recov::getSMAerrorsFromFile() {
  const std::pair<unsigned, unsigned> cecKey{loc.loc_id.frame(), loc.loc_id.uid()};
  if (!ORV_Glob::isaSNM()) {
    // Opening, reading and closing are the master's: a backup reads no file
    // and marks none read. It files the copies of the master's reads that
    // reach it (fileCopy), and reads what is left once it is master.
    unit_.log({loc, tod}, "%s: Error files of f%d-%d are the master's to read.\n", kFiles,
              static_cast<int>(cecKey.first), static_cast<int>(cecKey.second));
    unreadFiles.insert(cecKey);
    return 0;
  }
  unreadFiles.erase(cecKey);
  int result = 0;
  // Files read in this check: a CSP that keeps listing them (a file that
  // was skipped, or one its close did not discard) ends the kind instead of
  // holding back the files behind it.
  std::set<std::uint32_t> read;
  for (std::uint8_t kind : {std::uint8_t{1}, std::uint8_t{2}}) {
    unit_.log({loc, tod},
              kind == 1 ? "%s: Checking for fatal errors in CSP\n" : "%s: Checking for non-fatal errors in CSP\n",
              kFiles);
    for (;;) {
      AdapterError lister(unit_);
      MSG* reply = nullptr;
      std::uint16_t bad = 0;
      const loc_id_t cec = loc.loc_id;
      const int listed = lister.sendAndWait([&] { unit_.pLib.GetSmaErrors(cec, kind); }, false,
                                            CSP_GETSMAERRORFILE, reply, bad);
      if (listed == -30 || listed == -99) return listed;
      std::vector<std::uint32_t> ids;
      if (auto* files = dynamic_cast<GetSmaErrors_MSG*>(reply))
        for (std::uint32_t id : files->fileids)
          if (read.count(id) == 0) ids.push_back(id);
      delete reply;
      if (ids.empty()) break;
      unit_.log({loc, tod}, "%s: # of CSP errors waiting: %d\n\n", kFiles, static_cast<int>(ids.size()));
      for (std::size_t i = 0; i < ids.size() && i < kFilesPerListing; ++i) {
        const std::uint32_t id = ids[i];
        unit_.log({loc, tod}, "%s: %d.", kFiles, static_cast<int>(i));
        read.insert(id);
        AdapterError e(unit_);
        std::uint8_t event = 0;
        MSG* open = nullptr;
        int rc = e.openTable(id, loc, open);
        if (rc < 0) return rc;
        auto* opened = dynamic_cast<OpenReadTable_MSG*>(open);
        const std::uint32_t size = opened != nullptr ? opened->filesize : 0;
        unit_.log({loc, tod}, "\n%s: File ID: %#x\n", kFiles,
                  opened != nullptr && opened->fileid != 0 ? opened->fileid : id);
        delete open;
        const bool last = i + 1 == ids.size();
        if (size == 0) {
          // Nothing to read: closed and skipped, the check goes on.
          unit_.log({loc, tod}, "%s: File size = 0\n", kFiles);
          result = e.closeTable(id, loc);
          if (result == -99) return -99;
          continue;
        }
        auto file = std::make_unique<CSP_ASYNC_MSG>();
        CSP_ASYNC_MSG* filled = file.get();
        rc = e.getSMAfile(id, size, loc, filled);
        if (rc == -99) return -99;  // the file stays, unread, for the next check
        if (rc < 0) {
          if (e.closeTable(id, loc) == -99) return -99;
          return rc;
        }
        result = e.closeTable(id, loc);
        if (result == -99) return -99;
        if (services_.createAdaptError(e, file.get(), event, false, now, true) < 0) continue;  // no error in it
        loc = e.getLocation();
        if (!neighbourPoweredOff(e, kFiles)) {
          const int filed = services_.addError(wa, e);
          if (filed == -99) return -99;
        }
        if (!last) separator();
      }
    }
  }
  return result;
}

void ORV_Recov::fileCopy(MSG* m) {
  // The own answers were taken by their waits; a master files what it read.
  if (ORV_Glob::isaSNM() || ORV_Glob::isMyIp(m->hw.ip)) return;
  const loc_id_t at = m->hw.loc;
  auto key = [&](std::uint32_t id) { return FileKey{at.frame(), at.uid(), id}; };
  if (auto* open = dynamic_cast<OpenReadTable_MSG*>(m)) {
    if (open->fileid < kFirstErrorFile || alertFiles.erase(key(open->fileid)) != 0) return;
    if (fileCopies.size() >= kMaxFileCopies && fileCopies.count(key(open->fileid)) == 0)
      fileCopies.erase(fileCopies.begin());
    FileCopy& c = fileCopies[key(open->fileid)];
    c = FileCopy{at, open->filesize < kMaxErrorFileBytes ? open->filesize : kMaxErrorFileBytes, 0, {}};
    c.bytes.assign(c.size > kErrorFileHead ? c.size : kErrorFileHead, 0);
    return;
  }
  if (auto* read = dynamic_cast<ReadTableEntries_MSG*>(m)) {
    auto it = fileCopies.find(key(read->fileid));
    if (it == fileCopies.end() || read->dataoffset == nullptr) return;
    FileCopy& c = it->second;
    // A piece behind a missed one leaves the copy incomplete.
    if (read->realoffset > c.got || read->realoffset >= c.size) return;
    const std::uint32_t room = c.size - read->realoffset;
    const std::uint32_t n = read->bytecount < room ? read->bytecount : room;
    std::memcpy(c.bytes.data() + read->realoffset, read->dataoffset, n);
    if (read->realoffset + n > c.got) c.got = read->realoffset + n;
    return;
  }
  auto* close = dynamic_cast<CloseTableEntries_MSG*>(m);
  if (close == nullptr) return;
  auto it = fileCopies.find(key(close->fileid));
  if (it == fileCopies.end()) return;
  const FileCopy c = std::move(it->second);
  fileCopies.erase(it);
  const int frame = static_cast<int>(at.frame()), cage = static_cast<int>(at.uid());
  if (c.size == 0 || c.got < c.size) {
    unit_.log({loc, tod},
              "%s: The master's read of file %#x of f%d-%d reached this console incomplete (%u of %u bytes).\n", kFiles,
              close->fileid, frame, cage, c.got, c.size);
    return;
  }
  unit_.log({loc, tod}, "%s: Filing the master's read of file %#x of f%d-%d.\n", kFiles, close->fileid, frame, cage);
  loc_id_t cec = c.cec;
  devDB.getNetworkPlane(cec);
  AdapterError e(unit_);
  CSP_ASYNC_MSG rebuilt;
  e.fillFromFile(rebuilt, close->fileid, lnk_id_t{cec, 0}, c.bytes.data(), c.bytes.size());
  std::uint8_t event = 0;
  if (services_.createAdaptError(e, &rebuilt, event, false, now, true) < 0) return;  // no error in it
  loc = e.getLocation();
  if (!neighbourPoweredOff(e, kFiles) && services_.addError(wa, e) == -99) {
    unit_.log({loc, tod}, "%s: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n", kMain);
    exiting = true;
  }
}
