// routeIO, the delta transfers: single route words into an adapter's route
// tables (the CSP's flash copy 5 or the adapter's own 0x8005), runs of
// route or path words from the test files, and the read-back of the
// adapter's own tables. Entries go most significant byte first.
#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PktLib.h"
#include "RouteLogging.h"
#include "routeIO.h"
#include "RouteTrace.h"

using routetrace::kDetail;
using routetrace::kLogOnly;
using routetrace::kResult;

namespace {

// A transfer names one of these table numbers in its open, its data requests and its close alike,
// so a method picks the number once and passes the same one throughout.
constexpr std::uint32_t kRouteTable = 5;
constexpr std::uint32_t kAdapterRoutes = 0x8005;
constexpr std::uint32_t kAdapterPaths = 0x8006;
// The slice is exactly four route sets: 4 x 0x2000 = 0x8000 bytes, and each set is 1024 entries of
// 8 bytes. A change to one of these sizes has to be carried into the others, and into kMaxEntries.
constexpr std::uint32_t kRouteSliceBytes = 0x8000;
constexpr std::uint32_t kRouteSetBytes = 0x2000;
constexpr std::uint32_t kEntryBytes = 8;
constexpr int kRouteSets = 4;

// The first three values are open modes and the last two are close codes. A close must match its
// open: kCloseWritten ends the write transfers, kCloseRead ends the read-back.
constexpr std::uint8_t kOpenEntries = 0x81;
constexpr std::uint8_t kOpenAdapterEntry = 2;
constexpr std::uint8_t kOpenPaths = 0x82;
constexpr std::uint8_t kCloseWritten = 1;
constexpr std::uint8_t kCloseRead = 0x80;

// Entry (k, d) of a route slice.
std::uint32_t routeOffset(int k, int d) {
  // The result is a byte offset from the start of the slice. Set 2, destination 5 gives (2 x 1024
  // + 5) x 8 = 16424; the last entry, set 3 and destination 1023, gives 32760, which is 8 bytes
  // short of the slice's end.
  return (static_cast<std::uint32_t>(k) * routeIO::kMaxEntries + static_cast<std::uint32_t>(d)) * kEntryBytes;
}

// Loads of a run of n entries (1 and more): at most 128 each.
std::vector<int> loadsOf(int n) {
  // A run of 300 becomes 128, 128, 44, and a run of 256 becomes 128, 128 with no empty load after
  // it. For 0 or less the list is empty, so a caller that needs at least one request must see to
  // that itself.
  std::vector<int> loads;
  for (; n > 0; n -= routeIO::kLoadEntries) loads.push_back(std::min(n, routeIO::kLoadEntries));
  return loads;
}

// The upper bound matters as much as the sign: destination 1024 of set 0 would give the same
// offset as destination 0 of set 1 and so address another route set.
bool validIndex(int d) { return d >= 0 && d < routeIO::kMaxEntries; }

// The opening lines of the delta download `fn`: "<fn> - Not SNM, no
// download" and false on a daemon that is not the SNM; else the batch's
// size and its one index (or how many), and with `origin` its origin and
// commit flag.
bool snmBatch(const routetrace::FixedTracer& trace, loc_id_t loc, const std::string& fn, const std::vector<std::uint64_t>& regs,
              const std::vector<int>& index, const int* origin = nullptr, int commitFlag = 0) {
  // A false result makes the callers return 0, not an error, before they build any request.
  if (!ORV_Glob::isaSNM()) {
    trace(loc, kResult, (fn + " - Not SNM, no download").c_str());
    return false;
  }
  const bool many = index.size() >= 2;
  // The same argument holds either a destination or a count. Three destinations print
  // index-size=3, the single destination 17 prints index=17, and an empty list prints index=-1.
  const int at = many ? static_cast<int>(index.size()) : index.empty() ? -1 : index.front();
  // The joined text is used as a format string, so its number of %d fields must stay in step with
  // the arguments below: two here, and two more when an origin is given.
  std::string line = fn + (many ? " SNM, Vec-size=%d index-size=%d" : " SNM, Vec-size=%d index=%d");
  if (origin != nullptr)
    trace(loc, kResult, (line + " origin=%d commitFlag=%d").c_str(), static_cast<int>(regs.size()), at, *origin,
          commitFlag);
  else
    trace(loc, kResult, line.c_str(), static_cast<int>(regs.size()), at);
  return true;
}

// A table step of `fn` that failed: "<fn> - <step>() failed ERROR, rc=%d
// errno=%d" with the errno the step left.
void stepFailed(const routetrace::FixedTracer& trace, loc_id_t loc, const char* fn, const char* step, int rc, int err) {
  // The errno value arrives as a parameter because the caller reads it right after the failed
  // step, before building this text or writing the line can change it.
  trace(loc, kResult, (std::string(fn) + " - " + step + "() failed ERROR, rc=%d errno=%d").c_str(), rc, err);
}

}  // namespace

// Works in up to three stages: check the batch, send one open over the whole slice with the marked
// words and a close, then ask for the updates from flash. An empty batch passes the check and
// still sends the open and the close, so it returns 2.
int routeIO::dlValidDeltaRoutes(loc_id_t loc, const std::vector<std::uint64_t>& regs, const std::vector<int>& index,
                                const std::vector<bool>& valid, unsigned char origin, unsigned char commitFlag) {
  const int from = origin;
  if (!snmBatch(trace, loc, "dlValidDeltaRoutes", regs, index, &from, commitFlag)) return 0;
  // Four words and flags per destination, each destination a row of the
  // tables.
  if (regs.size() % kRouteSets != 0 || regs.size() != kRouteSets * index.size() || valid.size() != regs.size() ||
      !std::all_of(index.begin(), index.end(), validIndex)) {
    routeTrace(loc, "dlValidDeltaRoutes - regs.size and amt disproportional", 64, __FILE__, __LINE__, kResult);
    return -1;
  }
  trace(loc, kResult | kLogOnly, "dlValidDeltaRoutes - regs.size is correct");
  // Only origin 1 writes the flash copy, so only then is there something for the adapter to take
  // over. Unlike the full downloads, kCommitLinkUp starts no update here.
  const bool update = origin == 1 && commitFlag == kCommitRecable;
  const std::uint32_t table = origin == 1 ? kRouteTable : kAdapterRoutes;
  // commitFlag has two roles: with origin 1 it only decides about the update, with any other
  // origin it is itself the open mode sent for the adapter's own table.
  const std::uint8_t mode = origin == 1 ? kOpenEntries : commitFlag;
  PktLib& pkt = pkt_;

  // The open covers the slice from offset 0, so the writes below can use routeOffset unchanged.
  int rc = pkt.OpenWriteTable(loc, table, 0, kRouteSliceBytes, mode, kDeltaTag, 0);
  if (rc < 0) {
    stepFailed(trace, loc, "dlValidDeltaRoutes", "OpenWriteTable", rc, errno);
    trace(loc, kResult | kLogOnly, "dlValidDeltaRoutes done. rc=%d", rc);
    return rc;
  }
  int IOopers = 1;
  for (std::size_t j = 0; j < index.size(); ++j)
    for (int k = 0; k < kRouteSets; ++k) {
      const std::uint32_t offset = routeOffset(k, index[j]);
      trace(loc, kDetail, "dlValidDeltaRoutes. payloadoffset=%d", static_cast<int>(offset));
      // Words are grouped by destination, not by route set: for the second destination (j = 1) and
      // set 2 this is word 4 x 1 + 2 = 6, and valid[6] is its mark.
      const std::size_t w = kRouteSets * j + static_cast<std::size_t>(k);
      trace(loc, kDetail | kLogOnly, "dlValidDeltaRoutes. subtable=%d  index=%d  reg=0x%.16llx", k, index[j], regs[w]);
      std::array<std::uint8_t, kEntryBytes> word;
      orv::putBe64(word.data(), regs[w]);
      // The trace lines above are written for unmarked words too, so a logged reg value does not
      // show that the word was sent. The "Writing subtable" line does.
      if (!valid[w]) continue;
      trace(loc, kDetail, "dlValidDeltaRoutes. Writing subtable: %d", k);
      // A write that fails is left out of the count but does not stop the batch; the remaining
      // words and the close still follow.
      if (pkt.WriteTableEntries(loc, table, offset, kEntryBytes, word.data(), kDeltaTag, 0) >= 0) ++IOopers;
    }
  rc = pkt.CloseTableEntries(loc, table, kCloseWritten, kDeltaTag, 0);
  if (rc < 0) {
    stepFailed(trace, loc, "dlValidDeltaRoutes", "CloseWrite", rc, errno);
    trace(loc, kResult | kLogOnly, "dlValidDeltaRoutes done. rc=%d", rc);
    // The open and the writes are already pending in the packet library at this point. Without
    // this call they would stay there and go out with some later operation's requests.
    pkt.QueueRequests(0);
    return rc;
  }
  ++IOopers;
  pkt.QueueRequests(0);
  if (update)
    for (std::size_t j = 0; j < index.size(); ++j)
      for (int k = 0; k < kRouteSets; ++k)
        if (valid[kRouteSets * j + static_cast<std::size_t>(k)]) {
          // The updates come after the batch has been released, because they copy from the flash
          // entries that batch writes. The index counts entries, not bytes: set 2, destination 5
          // is 2 x 1024 + 5 = 2053, where the write above used offset 16424.
          updateHWfromFlash(loc, 0, k * kMaxEntries + index[j], 1);
          // Each update is two requests, so two marked words with updates return 1 + 2 + 1 + 4 =
          // 8.
          IOopers += 2;
        }
  trace(loc, kResult | kLogOnly, "dlValidDeltaRoutes done. IOopers=%d", IOopers);
  return IOopers;
}

// Takes a batch whose sizes do not match as far as it goes, where dlValidDeltaRoutes refuses it:
// words without a value, a mark or a valid destination are passed over.
int routeIO::dlValidAdapDeltas(loc_id_t loc, const std::vector<std::uint64_t>& regs, const std::vector<int>& index,
                               const std::vector<bool>& valid) {
  if (!snmBatch(trace, loc, "dlValidAdapDeltas", regs, index)) return 0;
  PktLib& pkt = pkt_;
  int IOopers = 0;
  for (std::size_t j = 0; j < index.size(); ++j)
    for (int k = 0; k < kRouteSets; ++k) {
      const std::size_t w = kRouteSets * j + static_cast<std::size_t>(k);
      // Words the batch does not hold, or rows outside the tables, are
      // never written.
      if (w >= regs.size() || w >= valid.size() || !validIndex(index[j])) continue;
      const std::uint32_t offset = routeOffset(k, index[j]);
      trace(loc, kDetail, "dlValidAdapDeltas. payloadoffset=%d", static_cast<int>(offset));
      if (valid[w]) {
        // Each marked word gets an open of just its own 8 bytes, so the adapter's other entries
        // lie outside the opened range.
        const int rc = pkt.OpenWriteTable(loc, kAdapterRoutes, offset, kEntryBytes, kOpenAdapterEntry, kRerouteTag, 0);
        if (rc < 0) {
          stepFailed(trace, loc, "dlValidAdapDeltas", "OpenWriteTable", rc, errno);
          trace(loc, kResult | kLogOnly, "dlValidAdapDeltas done. rc=%d", rc);
          // Entries of earlier words have already been released by now, so a negative result does
          // not mean that the adapter's table is unchanged.
          pkt.QueueRequests(0);
          return rc;
        }
        ++IOopers;
      }
      trace(loc, kDetail | kLogOnly, "dlValidAdapDeltas. subtable=%d  index=%d  reg=0x%.16llx", k, index[j], regs[w]);
      std::array<std::uint8_t, kEntryBytes> word;
      orv::putBe64(word.data(), regs[w]);
      if (valid[w]) {
        trace(loc, kDetail, "dlValidAdapDeltas. Index: %d  Writing subtable: %d", index[j], k);
        // The offset is 0 because it counts from the start of the opened range, which is already
        // this entry. Passing routeOffset's value here would add the position twice.
        if (pkt.WriteTableEntries(loc, kAdapterRoutes, 0, kEntryBytes, word.data(), kRerouteTag, 0) >= 0) ++IOopers;
        const int rc = pkt.CloseTableEntries(loc, kAdapterRoutes, kCloseWritten, kRerouteTag, 0);
        if (rc < 0) {
          stepFailed(trace, loc, "dlValidAdapDeltas", "CloseWrite", rc, errno);
          trace(loc, kResult | kLogOnly, "dlValidAdapDeltas done. rc=%d", rc);
          pkt.QueueRequests(0);
          return rc;
        }
        ++IOopers;
      }
      // Releasing inside the loop sends each word's open, write and close as a group before the
      // next word is begun.
      pkt.QueueRequests(0);
    }
  trace(loc, kResult | kLogOnly, "dlValidAdapDeltas done. IOopers=%d", IOopers);
  return IOopers;
}

int routeIO::downloadDeltaRoutes(loc_id_t loc, const std::vector<std::uint64_t>& regs, const std::vector<int>& index,
                                 int amt, unsigned char origin, unsigned char commitFlag) {
  const int from = origin;
  if (!snmBatch(trace, loc, "downloadDeltaRoutes", regs, index, &from, commitFlag)) return 0;
  // Four runs of amt words per destination; a run stays inside its route
  // set (past entry 1023 it would write the next set).
  const bool fits = amt > 0 && !index.empty() &&
                    std::all_of(index.begin(), index.end(), [&](int d) { return d >= 0 && d + amt <= kMaxEntries; });
  // The order of the tests matters: fits is false for an amt of 0 or an empty index, which keeps
  // the remainder from dividing by zero. An empty batch is therefore refused with -1 here.
  if (!fits || regs.size() % (static_cast<std::size_t>(amt) * index.size() * kRouteSets) != 0 ||
      regs.size() != static_cast<std::size_t>(amt) * index.size() * kRouteSets) {
    routeTrace(loc, "downloadDeltaRoutes - regs.size and amt disproportional", 64, __FILE__, __LINE__, kResult);
    return -1;
  }
  trace(loc, kResult | kLogOnly, "downloadDeltaRoutes - regs.size and amt are correct");
  const bool update = origin == 1 && commitFlag == kCommitRecable;
  const std::uint32_t table = origin == 1 ? kRouteTable : kAdapterRoutes;
  const std::uint8_t mode = origin == 1 ? kOpenEntries : commitFlag;
  PktLib& pkt = pkt_;

  int rc = pkt.OpenWriteTable(loc, table, 0, kRouteSliceBytes, mode, kDeltaTag, 0);
  if (rc < 0) {
    stepFailed(trace, loc, "downloadDeltaRoutes", "OpenWriteTable", rc, errno);
    return rc;
  }
  std::array<std::uint8_t, kLoadEntries * kEntryBytes> buffer;
  for (std::size_t j = 0; j < index.size(); ++j)
    for (int k = 0; k < kRouteSets; ++k) {
      std::uint32_t offset = routeOffset(k, index[j]);
      trace(loc, kResult, "downloadDeltaRoutes. payloadoffset=%d", static_cast<int>(offset));
      // The start of the run in regs: with amt 2, j = 1 and k = 3 it is (4 + 3) x 2 = 14, so words
      // 14 and 15 are written. From there w runs on across the loads.
      std::size_t w = (kRouteSets * j + static_cast<std::size_t>(k)) * static_cast<std::size_t>(amt);
      for (int entries : loadsOf(amt)) {
        for (int e = 0; e < entries; ++e, ++w) {
          // Each run starts at a multiple of amt, so w % amt is the entry's place within its run,
          // also in the second and later loads.
          trace(loc, kResult | kLogOnly, "downloadDeltaRoutes. subtable=%d  index=%d  reg=0x%.16llx", k,
                index[j] + static_cast<int>(w % static_cast<std::size_t>(amt)), regs[w]);
          orv::putBe64(buffer.data() + kEntryBytes * e, regs[w]);
        }
        const std::uint32_t bytes = static_cast<std::uint32_t>(entries) * kEntryBytes;
        // The result of a write is not kept; the method reports the close's result.
        pkt.WriteTableEntries(loc, table, offset, bytes, buffer.data(), kDeltaTag, 0);
        offset += bytes;
      }
    }
  rc = pkt.CloseTableEntries(loc, table, kCloseWritten, kDeltaTag, 0);
  if (rc < 0) stepFailed(trace, loc, "downloadDeltaRoutes", "CloseWrite", rc, errno);
  pkt.QueueRequests(0);
  if (update)
    for (int d : index)
      for (int k = 0; k < kRouteSets; ++k) updateHWfromFlash(loc, 0, k * kMaxEntries + d, amt);
  trace(loc, kResult | kLogOnly, "downloadDeltaRoutes done. rc=%d", rc);
  return rc;
}

int routeIO::downloadDeltaPaths(loc_id_t loc, const std::vector<std::uint64_t>& regs, int index) {
  if (!ORV_Glob::isaSNM()) {
    trace(loc, kResult, "downloadDeltaPaths. Not SNM, no download");
    return 0;
  }
  const int n = static_cast<int>(regs.size());
  trace(loc, kResult, "downloadDeltaPaths. SNM, Vec size=%d index=%d", n, index);
  // The run stays inside the adapter's path table.
  if (n <= 0 || index < 0 || index + n > kMaxEntries) {
    trace(loc, kResult, "downloadDeltaPaths - ERROR. %d entries from %d do not fit the table", n, index);
    return -1;
  }
  PktLib& pkt = pkt_;
  // The opened range is just the run, and the write offsets below count from its start. For 200
  // words from index 100 it begins at byte 800 and is 1600 bytes long; the loads go to offset 0
  // (1024 bytes) and offset 1024 (576 bytes).
  int rc = pkt.OpenWriteTable(loc, kAdapterPaths, static_cast<std::uint32_t>(index) * kEntryBytes,
                              static_cast<std::uint32_t>(n) * kEntryBytes, kOpenPaths, kDeltaTag, 0);
  if (rc < 0) {
    stepFailed(trace, loc, "downloadDeltaPaths", "OpenWriteTable", rc, errno);
    return rc;
  }
  std::array<std::uint8_t, kLoadEntries * kEntryBytes> buffer;
  std::uint32_t offset = 0;
  int i = 0;
  for (int entries : loadsOf(n)) {
    for (int e = 0; e < entries; ++e, ++i) {
      trace(loc, kResult | kLogOnly, "downloadDeltaPaths  %d  reg=0x=%.16llx", index + i,
            regs[static_cast<std::size_t>(i)]);
      orv::putBe64(buffer.data() + kEntryBytes * e, regs[static_cast<std::size_t>(i)]);
    }
    const std::uint32_t bytes = static_cast<std::uint32_t>(entries) * kEntryBytes;
    pkt.WriteTableEntries(loc, kAdapterPaths, offset, bytes, buffer.data(), kDeltaTag, 0);
    offset += bytes;
  }
  rc = pkt.CloseTableEntries(loc, kAdapterPaths, kCloseWritten, kDeltaTag, 0);
  if (rc < 0) stepFailed(trace, loc, "downloadDeltaPaths", "CloseWrite", rc, errno);
  pkt.QueueRequests(0);
  trace(loc, kResult | kLogOnly, "downloadDeltaPaths done. rc=%d", rc);
  return rc;
}

int routeIO::uploadDeltas(loc_id_t loc, int index, int table, int subtable, int amt, unsigned char corr) {
  trace(loc, kResult,
        ORV_Glob::isaSNM() ? "uploadDeltas - SNM, uploading. index=%d amt=%d"
                           : "uploadDeltas - Not SNM, uploading. index=%d amt=%d",
        index, amt);
  // This check comes before the table is looked at, so a subtable above 3 is refused for the path
  // table as well, which otherwise ignores it.
  if (subtable > 3) {
    routeTrace(loc, "uploadDeltas - subtable %d too large.", static_cast<std::uint64_t>(subtable), 64, __FILE__,
               __LINE__, kResult);
    return -1;
  }
  // Nothing is read outside the adapter's own entries.
  if (index < 0 || index >= kMaxEntries) {
    routeTrace(loc, "uploadDeltas - index %d out of range.", static_cast<std::uint64_t>(index), 64, __FILE__,
               __LINE__, kResult);
    return -1;
  }
  std::uint32_t id = 0;
  std::uint32_t offset = static_cast<std::uint32_t>(std::max(index, 0)) * kEntryBytes;
  if (table == 0) {
    trace(loc, kResult | kLogOnly, "uploadDeltas - Reading the Route table. subtable=%d", subtable);
    id = kAdapterRoutes;
    // Route set 2 from index 5 starts at 2 x 0x2000 + 5 x 8 = 16424, the same place routeOffset
    // gives.
    offset += static_cast<std::uint32_t>(std::max(subtable, 0)) * kRouteSetBytes;
  } else if (table == 1) {
    trace(loc, kResult, "uploadDeltas - Reading the Path table.");
    id = kAdapterPaths;
  } else {
    routeTrace(loc, "uploadDeltas - Unsupported table.", 64, __FILE__, __LINE__, kResult);
    return -1;
  }
  // A run never reaches past the adapter's entries.
  const int n = std::min(amt, kMaxEntries - std::max(index, 0));
  PktLib& pkt = pkt_;
  // A read open takes no range, so the read offsets below count from the start of the slice and
  // must include the route set and the index.
  int rc = pkt.OpenReadTable(loc, id, kDeltaReadTag);
  if (rc < 0) {
    stepFailed(trace, loc, "uploadDeltas", "OpenReadTable", rc, errno);
    return rc;
  }
  for (int entries : loadsOf(n > 0 ? n : kLoadEntries)) {
    const std::uint32_t bytes = static_cast<std::uint32_t>(entries) * kEntryBytes;
    // The caller's tag goes on the data requests alone, which lets the replies carrying entries be
    // told from those of the open and close as long as corr differs from kDeltaReadTag.
    pkt.ReadTableEntries(loc, id, offset, bytes, corr);
    offset += bytes;
  }
  rc = pkt.CloseTableEntries(loc, id, kCloseRead, kDeltaReadTag, 0);
  if (rc < 0) stepFailed(trace, loc, "uploadDeltas", "CloseRead", rc, errno);
  pkt.QueueRequests(0);
  trace(loc, kResult | kLogOnly, "uploadDeltas done. rc=%d", rc);
  return rc;
}
