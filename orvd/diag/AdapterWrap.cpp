// Diags, part seven: the adapter wrap (the adapter's own link test, run by
// its CEC's service processor with the verify-link-data request) and the
// adapter result table (read and close).
#include <cstring>
#include <ctime>
#include <memory>

#include "CSP_MSG.h"
#include "DiagLink.h"
#include "DiagTables.h"
#include "DiagTrace.h"
#include "Diags.h"
#include "MsgTypes.h"
#include "PktLib.h"

using namespace diag;

namespace {

// Builds the origin passed to every trace call here; each method keeps its own in a function
// static, so it is built once, on the first call.
DiagTrace::Origin wt(const char* fn) { return {fn, "wrapTest", "1.31"}; }

// Limit on replies with a nonzero return code per request kind. The counters are raised before the
// comparison, so the third bad reply ends the loop and a request is sent at most three times.
constexpr int kBadReplies = 3;
// Returned by the table methods when a step ends as NotAnswered, which keeps an ending daemon
// apart from RC_FAIL.
constexpr int kExiting = 99;

// Reads a big-endian word whatever the host's byte order. The casts come before the shifts because
// a byte of 0x80 or more, promoted to int and shifted by 24, would not fit a signed int. Bytes 00
// 00 01 2C give 0x12C, or 300.
std::uint32_t be32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

std::string localTime(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // asctime_r needs at least 26 bytes. Its text ends in a newline, which stays in the returned
  // string and so lands in the middle of the trace lines.
  char buf[32];
  return ::asctime_r(&tm, buf) != nullptr ? std::string(buf) : std::string();
}

}  // namespace

// Sends one VerifyLinkData request, without retries, and turns the outcome into a code: RC_READ
// when nothing was sent (bad port or chip, backup console, builder refusal), RC_UNEXPECTED when
// the wait ended without a reply, RC_OK when the adapter's own result word is 0, and RC_WRAP for
// everything else. Only the RC_WRAP path logs a test result, so a caller must not expect a log
// entry for the other codes.
int Diags::wrapTestFromAdapter(loc_id_t& loc, int port) {
  static const auto o = wt("wrapTestFromAdapter");
  // The route has a byte for adapter ports 0 and 1 only.
  if (port < 0 || port > 1 || loc.chip() > 7) return RC_READ;
  std::uint8_t data[24] = {};
  // Only the last byte varies: port 1 gives 0F 00 00 00 00 00 00 01.
  std::uint8_t route[8] = {0x0F, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(port)};
  // The location logged if the test fails. It is recast from the adapter's: the adapter's chip
  // becomes the card and its uid the cage, while chip is fixed at 0.
  FRU_loc_id_t fru;
  fru.setPort(static_cast<std::uint32_t>(port))
      .setChip(0)
      .setCard(loc.chip())
      .setType(FRU_RISER)
      .setCageType(SWITCH_CG)
      .setCage(loc.uid())
      .setFrame(loc.frame())
      .setPlane(loc.plane())
      .setNetwork(loc.network());
  DIAG_TRACE(tr, o, loc, port, "%s: Initiating the test on the adapter.", "wrapTestFromAdapter");
  DIAG_TRACE(tr, o, loc, port, "%s: Location id: Network: %u Plane: %u Type: %u Frame: %u Uid: %u Card: %u Port: %d",
             "wrapTestFromAdapter", loc.network(), loc.plane(), loc.type(), loc.frame(), loc.uid(), loc.chip(), port);
  // Taken before the request is built, so the traced duration covers the build, the queueing and
  // the wait. It has no effect on the verdict.
  const std::time_t start = std::time(nullptr);
  DIAG_TRACE(tr, o, loc, port,
             "%s: Calling VerifyLinkData(loc_id, test =%d, count =%d, mask =0x%02x, port =%d, route "
             "=0x%02x%02x%02x%02x %02x%02x%02x%02x , data =%d)",
             localTime(start).c_str(), 2, 3, 0x0E, port, route[0], route[1], route[2], route[3], route[4], route[5],
             route[6], route[7], 0);
  std::unique_ptr<MSG> reply;
  // The first true makes this a master-only request, the second puts the tag in both user bytes.
  // The lambda may capture locals by reference because exchange() calls it before returning.
  const DiagLink::Step step = link.exchange(
      CSP_VERIFYLINKDATA, true, true,
      [&](std::uint8_t u1, std::uint8_t u2) {
        return link.packets().VerifyLinkData(loc, 2, 3, 0x0E, static_cast<std::uint8_t>(port), route, data, u1, u2);
      },
      reply);
  if (step == DiagLink::Step::NotBuilt) {
    DIAG_TRACE(tr, o, loc, port, "%s: Verify Link operation failed, rc = (%d)", "wrapTestFromAdapter", RC_READ);
    return RC_READ;
  }
  DIAG_TRACE(tr, o, loc, port, "%s: Waiting for response to VerifyLinkData().", "wrapTestFromAdapter");
  if (step == DiagLink::Step::NotAnswered) {
    DIAG_TRACE(tr, o, loc, port, "%s: Unexpected message (%d) received, from ZOV %d.", "wrapTestFromAdapter",
               QV_ORVEXIT, 0);
    return RC_UNEXPECTED;
  }
  // A reply of another class gives null here and is then handled like a refused request, not read
  // as a result.
  auto* r = dynamic_cast<VerifyLinkData_MSG*>(reply.get());
  const std::time_t end = std::time(nullptr);
  DIAG_TRACE(tr, o, loc, port,
             "Checking the results received from the adapter. The command ended at %s. It took %f seconds",
             localTime(end).c_str(), std::difftime(end, start));
  // Stays 0 when no result came back, so the closing trace can show 0x0 on a failed test. The
  // verdict therefore rests on the return inside the branch below, not on this value.
  std::uint32_t code = 0;
  if (r != nullptr && r->GetRet() == 0) {
    const std::uint8_t* b = r->csp.b;
    DIAG_TRACE(tr, o, loc, port, "%s: CSP Returned values:", "wrapTestFromAdapter");
    // Eleven rows of eight bytes, offsets 0 to 80, dump bytes 0 to 87. The last row thus includes
    // the result word at 84.
    for (int off = 0; off <= 80; off += 8)
      DIAG_TRACE(tr, o, loc, port, "0x%x (%d) 0x%02x%02x%02x%02x 0x%02x%02x%02x%02x", off, off, b[off], b[off + 1],
                 b[off + 2], b[off + 3], b[off + 4], b[off + 5], b[off + 6], b[off + 7]);
    DIAG_TRACE(tr, o, loc, port,
               "%s: CSP Returned values: Select Mode 0x%02x, Chip Id 0x%08x, Test type 0x%08x, Loop Override 0x%08x, "
               "Override Bit Mask 0x%08x, Override Port 0x%08x, Times Executed 0x%08x",
               "wrapTestFromAdapter", b[0], be32(b + 4), be32(b + 8), be32(b + 12), be32(b + 16), be32(b + 20),
               be32(b + 56));
    // GetRet() being 0 says only that the request was carried out; this word at offset 84 holds
    // the outcome of the link test itself, and both must be 0 for RC_OK.
    code = be32(b + 84);
    DIAG_TRACE(tr, o, loc, port, "%s: Return Code 0x%08x", "wrapTestFromAdapter", code);
    if (code == 0) {
      DIAG_TRACE(tr, o, loc, port, "%s: Completed with a return code = %d.", "wrapTestFromAdapter", 0);
      return RC_OK;
    }
  } else {
    // No adapter result came back (a refused or timed-out request): a failure.
    DIAG_TRACE(tr, o, loc, port, "%s: Bad message return code = %d", "wrapTestFromAdapter",
               reply ? reply->GetRet() : -1);
  }
  DIAG_TRACE(tr, o, loc, port, "%s: VerifyLinkData Test Failed on the link from: frame %u, cage %u, adapter %u",
             "wrapTestFromAdapter", loc.frame(), loc.uid(), loc.chip());
  DIAG_TRACE(tr, o, loc, port, "%s: VerifyLinkData return code =  0x%x", "wrapTestFromAdapter", code);
  logTestResult(loc, port, 0xF203, "Wrap Test   ", kWrapData, fru);
  return RC_WRAP;
}

// Works in two phases: the open request yields the file size, and the read request uses that size
// as its length and traces the record field by field. The table is not closed here; closeTable()
// does that. Neither request is limited to the master console.
int Diags::getSMAfile(loc_id_t& loc, int port, unsigned int fileid) {
  static const auto o = wt("getSMAfile");
  std::uint32_t size = 0;
  // Each pass sends a new request with a new tag, so a late reply to the previous try cannot be
  // taken for this one. The read phase below starts its own count, so bad opens do not use up its
  // tries.
  for (int bad = 0;;) {
    std::unique_ptr<MSG> reply;
    // This builder carries one tag byte only, hence tagBoth false and the unused second argument.
    const DiagLink::Step step = link.exchange(
        CSP_OPENREADTABLE, false, false, [&](std::uint8_t u1, std::uint8_t) { return link.packets().OpenReadTable(loc, fileid, u1); },
        reply);
    // Both outcomes without a reply must be left before reply is dereferenced below.
    if (step == DiagLink::Step::NotAnswered) return kExiting;
    if (step == DiagLink::Step::NotBuilt) return RC_FAIL;
    if (reply->GetRet() != 0) {
      DIAG_TRACE(tr, o, loc, port, "%s: Received a bad return code %d. Will retry.", "getSMAfile", reply->GetRet());
      if (++bad == kBadReplies) {
        DIAG_TRACE(tr, o, loc, port, "Bad message return code = %d received\n", reply->GetRet());
        return RC_FAIL;
      }
      continue;
    }
    auto* t = dynamic_cast<OpenReadTable_MSG*>(reply.get());
    // A size of 0 does not end the method: it is traced and the read still goes out with length 0.
    size = t != nullptr ? t->filesize : 0;
    break;
  }
  DIAG_TRACE(tr, o, loc, port, "%s: File opened.", "getSMAfile");
  if (size > 0)
    DIAG_TRACE(tr, o, loc, port, "%s: File size %u.", "getSMAfile", size);
  else
    DIAG_TRACE(tr, o, loc, port, "File size = 0 for File ID %x", fileid);
  for (int bad = 0;;) {
    std::unique_ptr<MSG> reply;
    const DiagLink::Step step = link.exchange(
        CSP_READTBL, false, false,
        [&](std::uint8_t u1, std::uint8_t) { return link.packets().ReadTableEntries(loc, fileid, 0, size, u1); }, reply);
    if (step == DiagLink::Step::NotAnswered) return kExiting;
    if (step == DiagLink::Step::NotBuilt) return RC_FAIL;
    if (reply->GetRet() != 0) {
      ++bad;
      DIAG_TRACE(tr, o, loc, port, "%s: Received %d bad return code(s): %d", "getSMAfile", bad, reply->GetRet());
      if (bad == kBadReplies) {
        DIAG_TRACE(tr, o, loc, port, "Bad message return code = %d received", reply->GetRet());
        return RC_FAIL;
      }
      continue;
    }
    auto* t = dynamic_cast<ReadTableEntries_MSG*>(reply.get());
    // An empty table counts as success: there is nothing to print, but the request worked.
    if (t == nullptr || t->bytecount == 0) {
      DIAG_TRACE(tr, o, loc, port, "%s: Byte Count = 0", "getSMAfile");
      return RC_OK;
    }
    const std::uint8_t* b = t->csp.b;  // the record is laid over the reply from b[0]
    // Offset, length and label of each printed field. The fields adjoin without gaps and cover
    // bytes 0 to 103; each label already carries the 0x of its first group.
    static constexpr struct {
      std::size_t at, size;
      const char* label;
    } kFields[] = {{0, 4, "SMA Chip ID   = 0x"},  {4, 4, "Test Type     = 0x"},  {8, 4, "Override Flag = 0x"},
                   {12, 4, "Port Number   = 0x"}, {16, 4, "Executed Nmbr = 0x"}, {20, 8, "Route Info    = 0x"},
                   {28, 24, "Data Pattern  = 0x"}, {52, 24, "Expected Data = 0x"}, {76, 24, "Actual Data   = 0x"},
                   {100, 4, "Number Completed = 0x"}};
    for (const auto& f : kFields) {
      std::string text = f.label;
      char hex[4];
      for (std::size_t i = 0; i < f.size; ++i) {
        // Puts a blank before every second word and a new 0x before every further pair of words.
        // The 8-byte route prints as 0x0f000000 00000001; a 24-byte pattern prints as three such
        // pairs.
        if (i > 0 && i % 4 == 0) text += i % 8 == 0 ? "   0x" : " ";
        std::snprintf(hex, sizeof hex, "%02x", b[f.at + i]);
        text += hex;
      }
      DIAG_TRACE(tr, o, loc, port, "%s.", text.c_str());
    }
    return RC_OK;
  }
}

// Sends the close until a reply has return code 0 or the bad replies run out. Being master-only,
// it gives RC_FAIL on a backup console without sending anything.
int Diags::closeTable(loc_id_t& loc, int port, unsigned int fileid) {
  static const auto o = wt("closeTable");
  // Eight ids are accepted, 0xE0000000 to 0xE0000007; any other is turned down before a request is
  // built.
  if (fileid < 0xE0000000u || fileid > 0xE0000007u) {
    DIAG_TRACE(tr, o, loc, port, "%s: Invalid file ID 0x%08x.", "closeTable", fileid);
    return RC_FAIL;
  }
  for (int bad = 0;;) {
    std::unique_ptr<MSG> reply;
    const DiagLink::Step step = link.exchange(
        CSP_CLOSETBL, true, true,
        [&](std::uint8_t u1, std::uint8_t u2) { return link.packets().CloseTableEntries(loc, fileid, 0x80, u1, u2); }, reply);
    if (step == DiagLink::Step::NotAnswered) {
      DIAG_TRACE(tr, o, loc, port, "%s: ORV daemon is exiting!", "closeTable");
      return kExiting;
    }
    if (step == DiagLink::Step::NotBuilt) return RC_FAIL;
    if (reply->GetRet() == 0) return RC_OK;
    DIAG_TRACE(tr, o, loc, port, "%s: Received bad return code %d", "closeTable", reply->GetRet());
    // Below the limit, control falls to the end of the loop body and the close is sent again under
    // a new tag.
    if (++bad == kBadReplies) {
      DIAG_TRACE(tr, o, loc, port, "Diags: Bad message return code = %d", reply->GetRet());
      return RC_FAIL;
    }
  }
}
