// ExtServer, part five: the adapter microcode change, which records the new
// level of each CEC and passes the change on to the init task, and the list
// of the current levels of the IPL-ready CECs.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "EventLog.h"
#include "ExtServer.h"
#include "ExtTrace.h"
#include "MsgTypes.h"
#include "OrvEndian.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "QelFile.h"
#include "UcodeUpdate.h"

namespace {

constexpr std::uint16_t kEventUcode = 4083;
// Both limits are all ones in binary (12 bits for the frame, 8 for the cage), so
// changeAdapterUcode can also use them as masks when it builds a location.
constexpr unsigned kMaxFrame = 4095, kMaxCage = 255;
constexpr std::size_t kLevelChars = 8;

// A decimal number of digits only, at most `max`.
bool decimal(const std::string& s, unsigned max, int& out) {
  // Five digits keep v at 99999 or less, so the sum below cannot overflow; leading zeros count
  // towards the five. On a false return `out` is left untouched.
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + static_cast<unsigned>(ch - '0');
  }
  if (v > max) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// Splits the text at its first two bars; whatever follows the second is ignored. The ids are frame
// and cage by turns: "12,3,14,5|ABC|" gives (12, 3) and (14, 5), both with level ABC. `cecs` grows
// only on success, but `level` is set as soon as both bars are found, and an empty level passes,
// so the caller must check it.
bool ExtServer::parseUcodeChange(const std::string& text, std::list<ucodeInfo>& cecs, std::string& level) {
  const std::size_t bar = text.find('|');
  if (bar == std::string::npos) return false;
  const std::size_t end = text.find('|', bar + 1);
  if (end == std::string::npos) return false;
  level = text.substr(bar + 1, end - bar - 1);
  std::list<ucodeInfo> found;
  std::vector<int> numbers;
  std::size_t from = 0;
  const std::string ids = text.substr(0, bar);
  // `<=` lets the last field through; `from` then becomes size + 1 and ends the loop. Empty ids
  // yield one empty field, no numbers, and so a refusal.
  while (from <= ids.size()) {
    std::size_t comma = ids.find(',', from);
    if (comma == std::string::npos) comma = ids.size();
    const std::string field = ids.substr(from, comma - from);
    from = comma + 1;
    if (field.empty()) continue;  // consecutive commas count as one
    int v = 0;
    // The count of numbers, not of fields, tells a frame (even) from a cage (odd), so skipped
    // empty fields do not shift the pairs.
    if (!decimal(field, numbers.size() % 2 == 0 ? kMaxFrame : kMaxCage, v)) return false;
    numbers.push_back(v);
  }
  if (numbers.empty() || numbers.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < numbers.size(); i += 2) found.push_back({numbers[i], numbers[i + 1], level});
  cecs.splice(cecs.end(), found);
  return true;
}

// Writes 16 bytes to `out`: frame and cage as little-endian 32-bit numbers, then eight bytes of
// level. A shorter level is padded with zeros, a longer one is cut, and one of exactly eight
// characters has no terminating zero.
void ExtServer::encodeUcodeLevel(const ucodeInfo& cec, std::uint8_t* out) {
  orv::putLe32(out, static_cast<std::uint32_t>(cec.frame));
  orv::putLe32(out + 4, static_cast<std::uint32_t>(cec.cage));
  std::memset(out + 8, 0, kLevelChars);
  std::memcpy(out + 8, cec.timestamp.data(), std::min(cec.timestamp.size(), kLevelChars));
}

// Checks the whole request, then stores it, then queues one message per stored record. A request
// that passes the checks is answered with one 32-bit word: 0 when the records were written, -1
// when they were not.
void ExtServer::changeAdapterUcode(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::changeAdapterUcode";
  if (checkDBready(c) == static_cast<int>(kRcDbNotReady)) {
    EXT_TRACE(tr, kFn, "%s device db is not READY", kFn);
    return;
  }
  // The payload as a bounded text: exactly the bytes the request carried.
  const std::string text(reinterpret_cast<const char*>(c->x.payload), c->x.hw.length);
  EXT_TRACE(tr, kFn, "%s the payload %.200s get from client", kFn, text.c_str());

  std::list<ucodeInfo> request;
  std::string level;
  if (!parseUcodeChange(text, request, level) || !UcodeUpdate::validLevel(level)) {
    EXT_TRACE(tr, kFn, "%s the payload is not CEC ids, a level name and its '|' marks: refused", kFn);
    refuse(*c, kRcNotInDb, kFn);
    return;
  }
  // The CECs are all looked up before the records are touched, so one unknown id refuses the whole
  // request and leaves the file as it was.
  for (const ucodeInfo& cec : request) {
    if (!db.DeviceExists(static_cast<unsigned>(cec.frame), static_cast<unsigned>(cec.cage))) {
      EXT_TRACE(tr, kFn, "%s the locid (frame %d, cage %d) is not exists in DB", kFn, cec.frame, cec.cage);
      refuse(*c, kRcNotInDb, kFn);
      return;
    }
    EXT_TRACE(tr, kFn, "%s push frame %d, cage %d and timestamp %s to ucode_list", kFn, cec.frame, cec.cage,
              cec.timestamp.c_str());
  }

  // Read, merge and rewrite as one step: a record the init task removes
  // meanwhile is not written back.
  std::list<ucodeInfo> merged;
  bool fromFile = false;
  int written = -1;
  int readError = 0;
  {
    UcodeUpdate::UcodeFilemut held;
    std::list<ucodeInfo> old;
    // A missing file adds nothing; one that cannot be read (not a regular
    // file, too large) is not written over.
    if (UcodeUpdate::ucodeRead(held, old) != 0 && errno != ENOENT) readError = errno;
    for (const ucodeInfo& r : request) {
      // The new record replaces an older one of the same CEC: with (1, 0, A) and (2, 0, A) on
      // file, a request for (1, 0) at B leaves (1, 0, B) and (2, 0, A).
      old.remove_if([&](const ucodeInfo& o) { return o.frame == r.frame && o.cage == r.cage; });
      merged.push_back(r);
    }
    // Taken before the splice, which empties `old`; it only chooses the trace text further down.
    fromFile = !old.empty();
    merged.splice(merged.end(), old);
    if (readError == 0) written = UcodeUpdate::ucodeWrite(held, merged);
  }

  std::int32_t word = 0;
  if (readError != 0) {
    EXT_TRACE(tr, kFn, "%s the update records could not be read (%s): nothing changed", kFn,
              qel::fileError(readError).c_str());
    word = -1;
  } else if (written != 0) {
    EXT_TRACE(tr, kFn, "%s the update records could not be rewritten, errno = %d: nothing changed", kFn, errno);
    word = -1;
  } else {
    // The walk covers the merged list, so CECs whose records were already on file get a message
    // again along with the requested ones.
    for (const ucodeInfo& r : merged) {
      EXT_TRACE(tr, kFn, "%s enqueue QV_CHANGE_UCODE to orv_init for f%d-%d, timestamp %s", kFn, r.frame, r.cage,
                r.timestamp.c_str());
      const loc_id_t cec = loc_id_t::make(static_cast<unsigned>(r.frame) & kMaxFrame,
                                          static_cast<unsigned>(r.cage) & kMaxCage, 0, SMA);
      auto m = Notice(QV_CHANGE_UCODE, cec, INIT_MSGQ);
      m->clientfd = c->fd;
      m->user1 = static_cast<std::int32_t>(c->serial);
      // The init task takes the level from the table, so it is there first.
      tables.cecs.changePendingLevel(m->hw.loc, r.timestamp);
      pkt.ReQueueMsg(INIT_MSGQ, std::move(m));
      int frame = r.frame, cage = r.cage;
      try {
        // A thrown int is only traced, so a failed event does not keep the remaining CECs from
        // being queued.
        SNSystemEventLog(kEventUcode, "UcodeDwnld", 2, 3, 4, &frame, 3, 4, &cage);
      } catch (int e) {
        if (fromFile)
          EXT_TRACE(tr, kFn,
                    "SYSEVENT:%s::System Event exception %d for frame %d, cage %d to write adapter ucode level\n", kFn,
                    e, frame, cage);
        else
          EXT_TRACE(tr, kFn,
                    "SYSEVENT:%s::System Event exception for frame %d, cage %d to write adapter ucode level\n", kFn,
                    frame, cage);
      }
    }
  }

  c->x.hw.length = 4;
  if (replyHeader(*c) < 0) EXT_TRACE(tr, kFn, "%s Wrote error errno = %d", kFn, errno);
  std::uint8_t out[4];
  orv::putLe32(out, static_cast<std::uint32_t>(word));
  if (reply(*c, out, 4) < 0) EXT_TRACE(tr, kFn, "%s Wrote error errno = %d", kFn, errno);
}

void ExtServer::dumpUcodeLevel(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::dumpUcodeLevel";
  if (checkDBready(c) == static_cast<int>(kRcDbNotReady)) {
    EXT_TRACE(tr, kFn, "%s device db is not READY", kFn);
    return;
  }
  std::list<ucodeInfo> levels;
  tables.cecs.listUcodeLevel(levels);
  if (levels.empty()) {
    EXT_TRACE(tr, kFn, "%s the lise is empty for CEC at IPL ready state", kFn);
    c->x.hw.length = 0;
    if (replyHeader(*c) < 0) EXT_TRACE(tr, kFn, "%s Wrote error errno = %d", kFn, errno);
    return;
  }
  if (levels.size() > kMaxUcodeRecords) {
    EXT_TRACE(tr, kFn, "%s %zu CECs are ready, the reply holds the first %zu", kFn, levels.size(), kMaxUcodeRecords);
    // Cut before the length is computed, so that the header announces exactly the records that
    // follow.
    levels.resize(kMaxUcodeRecords);
  }
  c->x.hw.length = static_cast<std::uint16_t>(levels.size() * kUcodeRecordSize);
  if (replyHeader(*c) < 0) {
    EXT_TRACE(tr, kFn, "%s Wrote error errno = %d", kFn, errno);
    return;
  }
  for (const ucodeInfo& cec : levels) {
    std::uint8_t rec[kUcodeRecordSize];
    encodeUcodeLevel(cec, rec);
    if (reply(*c, rec, static_cast<int>(sizeof rec)) < 0) {
      EXT_TRACE(tr, kFn, "%s Wrote error errno = %d", kFn, errno);
      return;
    }
  }
}
