// routeIO, the MP flags of a CEC (CSP table 3, one record, no per-adapter
// slices): the route and path valid words of one adapter written and read
// back, and all of them rewritten before a set of adapters takes new
// tables. Each word goes least significant byte first.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "DBaccess.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PktLib.h"
#include "routeIO.h"
#include "RouteTrace.h"

using routetrace::kDetail;
using routetrace::kDump;
using routetrace::kLogOnly;
using routetrace::kProgress;
using routetrace::kResult;

namespace {

constexpr std::uint32_t kMpFlagsTable = 3;
constexpr std::uint32_t kRouteValid = 0x30;  // RouteTblEntryValid[0-7]
constexpr std::uint32_t kPathValid = 0x70;   // PathTblEntryValid[0-7]
constexpr std::uint32_t kWordBytes = 4;
constexpr std::uint32_t kValidWordsBytes = 8 * kWordBytes;
// Route valid words, roomformoreSMAs, path valid words: 24 words from 0x30.
constexpr std::uint32_t kClearBytes = 0x60;
// Has to agree with the two offsets above: 0x30 + 16 * 4 is 0x70, so word 16 of a block that
// starts at kRouteValid is path valid word 0.
constexpr std::size_t kPathWordIndex = 16;
constexpr unsigned kAdapterChips = 8;

constexpr std::uint8_t kOpenEntries = 0x81;
constexpr std::uint8_t kCloseWritten = 1;
constexpr std::uint8_t kCloseRead = 0x80;

}  // namespace

// Writes `flag` into the one word that belongs to loc's chip: type 0 picks the route words, any
// other type the path words. Off the SNM it sends nothing and returns 0. The chip has to be 0 to
// 7, since chip 8 would already land past the chosen group of eight words.
int routeIO::downloadMPflags(loc_id_t loc, int flag, int type, unsigned char corr) {
  if (!ORV_Glob::isaSNM()) {
    trace(loc, kResult, "downloadMPflags. Not SNM, no download");
    return 0;
  }
  const int chip = static_cast<int>(loc.chip());
  std::uint32_t offset = kRouteValid;
  if (type == 0) {
    trace(loc, kResult, "downloadMPflags SNM, downloading Route. adapter=%d", chip);
  } else {
    trace(loc, kResult, "downloadMPflags SNM, downloading Path. adapter=%d", chip);
    offset = kPathValid;
  }
  // Chip 3 gives 0x30 + 12 = 0x3C for its route word and 0x70 + 12 = 0x7C for its path word.
  offset += kWordBytes * static_cast<std::uint32_t>(chip);

  PktLib& pkt = pkt_;
  int rc = pkt.OpenWriteTable(loc, kMpFlagsTable, offset, kWordBytes, kOpenEntries, corr, 0);
  if (rc < 0) {
    trace(loc, kResult, "downloadMPflags - OpenWriteTable() failed ERROR, rc=%d errno=%d", rc, errno);
    return rc;
  }
  std::uint8_t word[kWordBytes];
  orv::putLe32(word, static_cast<std::uint32_t>(flag));
  // The open already placed the window on this adapter's word, so the write starts at 0 within it.
  // A failed write is traced and the close still follows.
  rc = pkt.WriteTableEntries(loc, kMpFlagsTable, 0, kWordBytes, word, 0, 0);
  if (rc < 0) trace(loc, kResult, "downloadMPflags. WriteTableEntries rc=%d", rc);
  rc = pkt.CloseTableEntries(loc, kMpFlagsTable, kCloseWritten, corr, 0);
  if (rc < 0) trace(loc, kResult, "downloadMPflags - CloseWrite() failed ERROR, rc=%d errno=%d", rc, errno);
  pkt.QueueRequests(0);
  trace(loc, kResult | kLogOnly, "downloadMPflags. done. rc=%d", rc);
  return rc;
}

// Reads all eight route or path valid words, whichever chip loc has. The caller gets a return code
// only, not the words.
int routeIO::uploadMPflags(loc_id_t loc, int type) {
  if (!ORV_Glob::isaSNM()) {
    trace(loc, kResult, "uploadMPflags Not SNM, no upload");
    return 0;
  }
  trace(loc, kResult, "uploadMPflags. We are SNM, uploading.");
  PktLib& pkt = pkt_;
  int rc = pkt.OpenReadTable(loc, kMpFlagsTable, 0);
  if (rc < 0) {
    trace(loc, kResult, "uploadMPflags - OpenReadTable() failed ERROR, rc=%d errno=%d", rc, errno);
    return rc;
  }
  // The open above names no window, so the read itself gives the offset in the table: 32 bytes
  // from 0x30 or from 0x70.
  rc = pkt.ReadTableEntries(loc, kMpFlagsTable, type == 0 ? kRouteValid : kPathValid, kValidWordsBytes, 0);
  if (rc < 0) trace(loc, kResult, "uploadMPflags. ReadTableEntries rc=%d", rc);
  rc = pkt.CloseTableEntries(loc, kMpFlagsTable, kCloseRead, 0, 0);
  if (rc < 0) trace(loc, kResult, "uploadMPflags - CloseRead() failed ERROR, rc=%d errno=%d", rc, errno);
  pkt.QueueRequests(0);
  trace(loc, kResult | kLogOnly, "uploadMPflags. done. rc=%d", rc);
  return rc;
}

// Zeroes the words of the listed adapters and gives `topology` to the CEC's other adapters in the
// database. The list has to stay within one CEC: its first adapter addresses the requests, and the
// rest count by chip number alone. With chips 0, 1 and 2 in the database, chip 1 in the list and
// topology 5, words 0 and 2 become 5 and the others 0.
int routeIO::clearMPflags(std::list<loc_id_t>& smaList, int topology) {
  if (!ORV_Glob::isaSNM()) {
    trace(loc_id_t(), kResult, "clearMPflags. Not SNM, no download");
    return 0;
  }
  if (smaList.empty()) {
    // No adapter names the CEC: there is nothing to rewrite.
    trace(loc_id_t(), kResult, "clearMPflags. ERROR. No adapters given, nothing cleared");
    return 0;
  }
  const loc_id_t loc = smaList.front();
  trace(loc, kProgress, "clearMPflags. Clearing %d MPflags for CEC: f%d-%d", static_cast<int>(smaList.size()),
        static_cast<int>(loc.frame()), static_cast<int>(loc.uid()));

  std::vector<std::uint32_t> known;  // the chips of the CEC's adapters in the device database
  {
    // The inner block ends the life of `db` before any request is built. If no chips come back,
    // every word below is written as 0.
    DBaccess db(routeLogger());
    db.getSMAchips(loc, known);
  }

  // Route valid words 0-7, roomformoreSMAs 8-15 (0), path valid words 16-23.
  std::array<std::uint8_t, kClearBytes> payload{};
  for (unsigned c = 0; c < kAdapterChips; ++c) {
    const int chip = static_cast<int>(c);
    std::uint32_t value = 0;
    if (std::find(known.begin(), known.end(), c) == known.end()) {
      trace(loc, kDump, "clearMPflags. Neither list. clearing %d", chip);
    } else if (std::any_of(smaList.begin(), smaList.end(), [c](loc_id_t l) { return l.chip() == c; })) {
      trace(loc, kDump, "clearMPflags. Both lists. Clearing %d", chip);
    } else {
      trace(loc, kDump, "clearMPflags. Known list. topo in %d", chip);
      value = static_cast<std::uint32_t>(topology);
    }
    orv::putLe32(payload.data() + kWordBytes * c, value);
    // Chip 2 fills payload bytes 8 to 11 and, for its path word, bytes 72 to 75, which land at
    // 0x38 and 0x78.
    orv::putLe32(payload.data() + kWordBytes * (kPathWordIndex + c), value);
  }

  trace(loc, kDetail, "clearMPflags. openWindow: 0x%x", static_cast<int>(kClearBytes));
  PktLib& pkt = pkt_;
  // One window of 96 bytes spans both groups, so a single write replaces route and path words
  // together, along with the zeros between them.
  int rc = pkt.OpenWriteTable(loc, kMpFlagsTable, kRouteValid, kClearBytes, kOpenEntries, kClearMPTag, 0);
  if (rc < 0) {
    trace(loc, kResult, "clearMPflags - OpenWriteTable() failed ERROR, rc=%d errno=%d", rc, errno);
    return rc;
  }
  rc = pkt.WriteTableEntries(loc, kMpFlagsTable, 0, kClearBytes, payload.data(), kClearMPTag, 0);
  if (rc < 0) trace(loc, kResult, "clearMPflags. WriteTableEntries Route, rc=%d", rc);
  rc = pkt.CloseTableEntries(loc, kMpFlagsTable, kCloseWritten, kClearMPTag, 0);
  if (rc < 0) trace(loc, kResult, "clearMPflags - CloseWrite() failed ERROR, rc=%d errno=%d", rc, errno);
  pkt.QueueRequests(0);
  trace(loc, kResult | kLogOnly, "clearMPflags. done. rc=%d", rc);
  return rc;
}
