// routeIO, the route and path tables (CSP tables 5 and 6): the load rule,
// the full downloads with their request counts, the read-backs and the
// update of the adapter's own tables from the CSP's flash copy. The MP flag
// words are in routeIOFlags.cpp, the adapter and switch registers in
// routeIORegs.cpp.
#include "routeIO.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "AdapterRoutes.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PathTable.h"
#include "PktLib.h"
#include "RouteTrace.h"

using routetrace::kDump;
using routetrace::kLogOnly;
using routetrace::kResult;

namespace {

constexpr std::uint32_t kRouteTable = 5;
constexpr std::uint32_t kPathTable = 6;
constexpr std::uint32_t kRouteSliceBytes = 0x8000;  // four route sets
// A set is 1024 entries of 8 bytes, so set k starts at k * 0x2000 and four sets fill the 0x8000
// slice exactly.
constexpr std::uint32_t kRouteSetBytes = 0x2000;
constexpr std::uint32_t kPathSliceBytes = 0x2000;
constexpr std::uint32_t kEntryBytes = 8;
constexpr int kRouteSets = 4;

constexpr std::uint8_t kOpenEntries = 0x81;    // entries follow
constexpr std::uint8_t kOpenFromFlash = 0x82;  // no write: the adapter takes the range from flash
constexpr std::uint8_t kCloseWritten = 1;
constexpr std::uint8_t kCloseRead = 0x80;
constexpr std::uint8_t kUploadTag = 0;

// The loads of one run.
struct Loads {
  // The defaults describe one full load, which loadsOf returns unchanged for a count of zero or
  // less.
  int count = 1;                        // requests
  int last = routeIO::kLoadEntries;     // entries of the last one
  int entries(int i) const { return i == count - 1 ? last : routeIO::kLoadEntries; }
  int total() const { return (count - 1) * routeIO::kLoadEntries + last; }
};

// The loads of a run of n entries (n already cut to the table).
Loads loadsOf(int n) {
  Loads l;
  if (n <= 0) return l;  // one load of 128
  // Rounds up, so a remainder gets a load of its own: 300 entries make 3 loads with 44 in the
  // last, and total() gives 2 * 128 + 44 = 300. An exact 256 makes 2 loads, the last a full 128
  // rather than an empty one.
  l.count = n / routeIO::kLoadEntries + (n % routeIO::kLoadEntries != 0 ? 1 : 0);
  l.last = n % routeIO::kLoadEntries != 0 ? n % routeIO::kLoadEntries : routeIO::kLoadEntries;
  return l;
}

// A run never reaches past the adapter's 1024 entries: the words beyond do
// not exist on either side.
int cutRun(const routetrace::FixedTracer& trace, const char* who, loc_id_t loc, int n) {
  // Only the upper end is cut; zero and negative counts pass through to loadsOf.
  if (n <= routeIO::kMaxEntries) return n;
  trace(loc, kResult, "%s - ERROR. %d entries asked, the table holds %d", who, n, routeIO::kMaxEntries);
  return routeIO::kMaxEntries;
}

// Writes one run, load by load, from `offset` of the opened region: each
// load is one request of its words, most significant byte first, that
// `word` (destination) gives. Returns the requests built.
template <class Word>
int writeRun(const routetrace::FixedTracer& trace, PktLib& pkt, loc_id_t loc, std::uint32_t table, std::uint32_t offset, const Loads& loads,
             std::uint8_t tag, const char* payloadText, const char* failedText, Word&& word) {
  std::array<std::uint8_t, routeIO::kLoadEntries * kEntryBytes> buffer;
  int built = 0;
  // The destination runs on across the loads and is not reset for each, so the second load starts
  // at destination 128.
  int dest = 0;
  for (int i = 0; i < loads.count; ++i) {
    const int entries = loads.entries(i);
    buffer.fill(0);
    for (int e = 0; e < entries; ++e, ++dest) orv::putBe64(buffer.data() + kEntryBytes * e, word(dest));
    const std::uint32_t bytes = static_cast<std::uint32_t>(entries) * kEntryBytes;
    trace(loc, kResult | kLogOnly, payloadText, static_cast<int>(offset), static_cast<int>(bytes));
    // A load that fails is traced and left out of the count, but the run goes on. Callers learn of
    // it only through a lower count, not through a return code.
    const int rc = pkt.WriteTableEntries(loc, table, offset, bytes, buffer.data(), tag, 0);
    if (rc < 0)
      trace(loc, kResult | kLogOnly, failedText, rc);
    else
      ++built;
    // Moves on after a failed load too, so the later loads still land on their own entries. For
    // 300 entries from offset 0 the loads go to 0, 1024 and 2048, with 1024, 1024 and 352 bytes.
    offset += bytes;
  }
  return built;
}

// Reads one run back, load by load, from `offset` of the adapter's slice.
void readRun(const routetrace::FixedTracer& trace, PktLib& pkt, loc_id_t loc, std::uint32_t table, std::uint32_t offset, const Loads& loads,
             const char* payloadText, const char* failedText) {
  // The same cutting into loads as writeRun, but no buffer is passed: these calls ask for the
  // entries, and the words do not come back through this function.
  for (int i = 0; i < loads.count; ++i) {
    const std::uint32_t bytes = static_cast<std::uint32_t>(loads.entries(i)) * kEntryBytes;
    trace(loc, kResult | kLogOnly, payloadText, static_cast<int>(offset));
    const int rc = pkt.ReadTableEntries(loc, table, offset, bytes, kUploadTag);
    if (rc < 0) trace(loc, kResult | kLogOnly, failedText, rc);
    offset += bytes;
  }
}

}  // namespace

// Writes the four route sets of one adapter within a single open and close of the route table.
// magic becomes the number of requests built: the open, each load that did not fail, and the
// close. For 300 entries that is 1 + 4 * 3 + 1 = 14. The return value is the result of the open if
// that failed, else of the close, so a failed load shows only in magic. Off the SNM nothing is
// sent and magic keeps the caller's value.
int routeIO::downloadRoutes(AdapterRoutes* AR, loc_id_t loc, int num_endpts, unsigned char commitFlag,
                            int& magic) {
  if (!ORV_Glob::isaSNM()) {
    trace(loc, kResult, "downloadRoutes - Not SNM, no download");
    return 0;
  }
  trace(loc, kResult, "downloadRoutes SNM, Downloading. endPts=%d commitFlag=0x%x", num_endpts, commitFlag);
  magic = 0;
  // With these two flags the adapter is also told, after the download, to take the same entries
  // from flash.
  const bool fromFlash = commitFlag == kCommitRecable || commitFlag == kCommitLinkUp;
  const Loads loads = loadsOf(cutRun(trace, "downloadRoutes", loc, num_endpts));
  PktLib& pkt = pkt_;

  // The whole slice of four sets is opened even for a short run, because the sets lie 0x2000 apart
  // and the last one starts at 0x6000.
  int rc = pkt.OpenWriteTable(loc, kRouteTable, 0, kRouteSliceBytes, kOpenEntries, commitFlag, 0);
  if (rc < 0) {
    trace(loc, kResult, "downloadRoutes - OpenWriteTable() failed ERROR, rc=%d errno=%d", rc, errno);
    // Nothing has been written or closed at this point, and magic is still 0.
    return rc;
  }
  ++magic;

  for (int k = 0; k < kRouteSets; ++k) {
    trace(loc, kResult, "  Route loads=%d lastLoadSize=%d table=%d", loads.count, loads.last, k);
    // The offset picks the set and the callback picks the same set from the route table, so both
    // must use the same k.
    magic += writeRun(trace, pkt, loc, kRouteTable, static_cast<std::uint32_t>(k) * kRouteSetBytes, loads, commitFlag,
                      "downloadRoutes. payloadoffset=%d payloadsize=%d", "downloadRoutes. WriteTableEntries rc=%d",
                      [&](int dest) {
                        const std::uint64_t w = AR->getRoute(dest, k);
                        trace(loc, kDump | kLogOnly, "  src=%4d dest=%4d  - Route=0x%.16llx", AR->adapt_id, dest, w);
                        return w;
                      });
  }

  // The close is sent even if some loads failed, since the table was opened.
  rc = pkt.CloseTableEntries(loc, kRouteTable, kCloseWritten, commitFlag, 0);
  if (rc < 0)
    trace(loc, kResult, "downloadRoutes - ERROR. CloseWrite() failed, rc=%d errno=%d", rc, errno);
  else
    ++magic;
  // Comes after the close, so that the open, the loads and the close are handed over together, and
  // before the flash updates, which open the table again.
  pkt.QueueRequests(0);

  // One update per set, counted in entries: set 2 starts at entry 2048, which is byte 0x4000, the
  // offset its loads were written to. total() is used instead of num_endpts because it holds the
  // count after cutting, and 128 when none was given. These requests are not added to magic.
  if (fromFlash)
    for (int k = 0; k < kRouteSets; ++k) updateHWfromFlash(loc, 0, k * kMaxEntries, loads.total());
  trace(loc, kResult, "downloadRoutes done, rc=%d", rc);
  return rc;
}

// Follows the same steps as downloadRoutes with a single set, so magic for 300 entries is 1 + 3 +
// 1 = 5. Here too a failed load lowers magic but not the return value.
int routeIO::downloadPaths(PathTable* PT, loc_id_t loc, int num_endpts, unsigned char commitFlag, int& magic) {
  if (!ORV_Glob::isaSNM()) {
    trace(loc, kResult, "downloadPaths - Not SNM, no download");
    return 0;
  }
  trace(loc, kResult, "downloadPaths.  SNM, downloading. corr=0x%x", commitFlag);
  magic = 0;
  const bool fromFlash = commitFlag == kCommitRecable || commitFlag == kCommitLinkUp;
  const Loads loads = loadsOf(cutRun(trace, "downloadPaths", loc, num_endpts));
  PktLib& pkt = pkt_;

  // The path slice holds one set of 1024 entries, 0x2000 bytes.
  int rc = pkt.OpenWriteTable(loc, kPathTable, 0, kPathSliceBytes, kOpenEntries, commitFlag, 0);
  if (rc < 0) {
    trace(loc, kResult, "downloadPaths - OpenWriteTable() failed ERROR, rc=%d errno=%d", rc, errno);
    return rc;
  }
  ++magic;

  trace(loc, kResult | kLogOnly, "downloadPaths. loads=%d lastLoadSize=%d", loads.count, loads.last);
  magic += writeRun(trace, pkt, loc, kPathTable, 0, loads, commitFlag, "downloadPaths. payloadoffset=%d",
                    "downloadPaths. WriteTableEntries rc=%d", [&](int dest) {
                      const std::uint64_t w = PT->getPath(dest);
                      trace(loc, kDump | kLogOnly, "  dest=%4d - Path=0x%16.16llx", dest, w);
                      return w;
                    });

  rc = pkt.CloseTableEntries(loc, kPathTable, kCloseWritten, commitFlag, 0);
  if (rc < 0)
    trace(loc, kResult, "downloadPaths - CloseWrite() failed ERROR, rc=%d errno=%d", rc, errno);
  else
    ++magic;
  pkt.QueueRequests(0);

  // One update from entry 0 is enough, as the path table has a single set.
  if (fromFlash) updateHWfromFlash(loc, 1, 0, loads.total());
  trace(loc, kResult | kLogOnly, "downloadPaths. done. rc=%d", rc);
  return rc;
}

// Asks for one route set, chosen by table; set 2 is read from offset 0x4000. Unlike the downloads
// it does not test for the SNM and gives no request count.
int routeIO::uploadRoutes(loc_id_t loc, int num_endpts, int table) {
  PktLib& pkt = pkt_;
  int rc = pkt.OpenReadTable(loc, kRouteTable, kUploadTag);
  if (rc < 0) {
    trace(loc, kResult, "uploadRoutes - OpenReadTable failed ERROR , rc=%d errno=%d", rc, errno);
    return rc;
  }
  const Loads loads = loadsOf(cutRun(trace, "uploadRoutes", loc, num_endpts));
  trace(loc, kResult | kLogOnly, "uploadRoutes. loads=%d lastLoadSize=%d", loads.count, loads.last);
  readRun(trace, pkt, loc, kRouteTable, static_cast<std::uint32_t>(table) * kRouteSetBytes, loads,
          "uploadRoutes - Route payloadoffset=%d", "uploadRoutes - ReadTableEntries rc=%d");
  // Closes with the code for a read; the tag is the one used in the open and in each read.
  rc = pkt.CloseTableEntries(loc, kRouteTable, kCloseRead, kUploadTag, 0);
  if (rc < 0) trace(loc, kResult, "uploadRoutes - CloseRead() failed ERROR, rc=%d errno=%d", rc, errno);
  pkt.QueueRequests(0);
  trace(loc, kResult, "uploadRoutes done, rc=%d", rc);
  return rc;
}

// The SNM test only chooses the trace text; the read requests are built in either case.
int routeIO::uploadPaths(loc_id_t loc, int num_endpts) {
  trace(loc, kResult,
        ORV_Glob::isaSNM() ? "uploadPaths - We are SNM, num_endpts=%d" : "uploadPaths - Not SNM, num_endpts=%d",
        num_endpts);
  PktLib& pkt = pkt_;
  int rc = pkt.OpenReadTable(loc, kPathTable, kUploadTag);
  if (rc < 0) {
    trace(loc, kResult, "uploadPaths - OpenReadTable() failed ERROR, rc=%d errno=%d", rc, errno);
    return 0;
  }
  const Loads loads = loadsOf(cutRun(trace, "uploadPaths", loc, num_endpts));
  trace(loc, kResult | kLogOnly, "uploadPaths. loads=%d lastLoadSize=%d", loads.count, loads.last);
  readRun(trace, pkt, loc, kPathTable, 0, loads, "uploadPaths. payloadoffset=%d", "uploadPaths. ReadTableEntries rc=%d");
  rc = pkt.CloseTableEntries(loc, kPathTable, kCloseRead, kUploadTag, 0);
  if (rc < 0) trace(loc, kResult, "uploadPaths - CloseRead() failed ERROR, rc=%d errno=%d", rc, errno);
  pkt.QueueRequests(0);
  trace(loc, kResult | kLogOnly, "uploadPaths. done. rc=%d", rc);
  return rc;
}

// Has the adapter load a range of its own table from flash. Table 0 is the route table, any other
// value the path table. index and amt count entries, and for routes the index runs on through the
// sets, 1024 to each.
int routeIO::updateHWfromFlash(loc_id_t loc, int table, int index, int amt) {
  if (!ORV_Glob::isaSNM()) {
    trace(loc, kResult, "updateHWfromFlash. Not SNM, no download");
    return 0;
  }
  std::uint32_t id = kRouteTable;
  if (table == 0) {
    trace(loc, kResult, "updateHWfromFlash. SNM, Route Table, index=%d  amt=%d", index, amt);
  } else {
    trace(loc, kResult, "updateHWfromFlash. SNM, Path Table, index=%d  amt=%d", index, amt);
    id = kPathTable;
  }
  PktLib& pkt = pkt_;
  // Opens just the range and not the whole slice: index 1024 with amt 300 is offset 8192 and 2400
  // bytes.
  int rc = pkt.OpenWriteTable(loc, id, static_cast<std::uint32_t>(index) * kEntryBytes,
                              static_cast<std::uint32_t>(amt) * kEntryBytes, kOpenFromFlash, kFlashTag, 0);
  if (rc < 0) {
    trace(loc, kResult, "updateHWfromFlash - OpenWriteTable() failed ERROR, rc=%d errno=%d", rc, errno);
    return rc;
  }
  // Follows the open directly, with no entries between, because the open code already names flash
  // as the source.
  rc = pkt.CloseTableEntries(loc, id, kCloseWritten, kFlashTag, 0);
  if (rc < 0) trace(loc, kResult, "updateHWfromFlash - CloseWrite() failed ERROR, rc=%d errno=%d", rc, errno);
  pkt.QueueRequests(0);
  trace(loc, kResult | kLogOnly, "updateHWfromFlash done. rc=%d", rc);
  return rc;
}
