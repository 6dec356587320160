// CSPInit: the CSP table sequences (open, read or write, close of the MP
// flags, adapter init table, scratchpad and microcode level), the operation
// count that tells when a sequence is complete, the adapter init table
// write, the scratchpad update and the zeroing of the MP flags.
#include <cstring>
#include <string>

#include "CSPInit.h"
#include "CSP_MSG.h"
#include "CecStates.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "InitGlobals.h"
#include "MP_Regs.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PktLib.h"

namespace {

constexpr std::uint32_t kTableMpFlags = 3;
constexpr std::uint32_t kTableInit = 4;
constexpr std::uint32_t kTableScratchpad = 7;
constexpr std::uint32_t kTableUcode = 8;
constexpr std::uint8_t kTagOwn = 0;
constexpr std::uint8_t kTagTakeover = 2;
// On the close of an MP flags or scratchpad write, this tag marks the step after which
// TableCloseResp may move the states on; closes with other tags do not reach that code.
constexpr std::uint8_t kTagCounted = 8;
constexpr std::uint8_t kTagTraced = 0x10;
constexpr std::uint8_t kOpenWrite = 0x81;
constexpr std::uint8_t kOpenWriteWhole = 0xc1;
constexpr std::uint8_t kCloseWrite = 1;
constexpr std::uint32_t kScratchBytes = 8 * sizeof(SMAstate_t);
constexpr std::uint32_t kLevelBytes = 8;

// The adapter init table of a whole CEC: 255 entry slots from 0x20, of
// which the eight adapters' 56 are written, in pieces of at most 40.
constexpr std::uint32_t kInitTableBytes = 0x1fe0;
// Room asked for when the table is built; createRegsLID sends only the entries in use.
constexpr unsigned kInitTableEntries = 66;
constexpr unsigned kWriteEntries = 40;
// The MP flags range the zeroing covers, from 0x20.
constexpr std::uint32_t kMpFlagsRange = 0xa0;

// Both conditions matter: ordinary reads of the same tables carry another tag and must not lower
// the takeover count.
bool takeoverRead(std::uint32_t fileid, std::uint8_t tag) {
  return tag == kTagTakeover && (fileid == kTableMpFlags || fileid == kTableScratchpad);
}

}  // namespace

// Does nothing until an error has been counted and the last outstanding operation is answered, so
// the window is not given back while requests of the sequence are still under way.
void CSPInit::settleFailedSequence(const char* who) {
  if (RegsTableWriteErrors == 0 || operationCount != 0) return;
  initTrace({64, locid.word}, "%s: adapter init table for f%d-%d failed (%d errors); window given back\n", who,
            locid.frame(), locid.uid(), RegsTableWriteErrors);
  giveBackWindow(who);
}

// ---- open for reading -------------------------------------------------------

int CSPInit::TableOpenReadResp(OpenReadTable_MSG* m) {
  static constexpr const char* kWho = "CSPInit::TableOpenReadResp";
  const std::uint32_t id = m->fileid;
  const std::uint8_t tag = static_cast<std::uint8_t>(m->hw.user1);
  removeACK(TBL_OPEN, id);
  if (takeoverRead(id, tag)) decTakeOverDataCount();
  if (m->GetRet() != 0) CSPpktError(m);
  switch (id) {
    case kTableMpFlags:
    case kTableUcode: decOpCount(); break;
    case kTableInit:
    case kTableScratchpad: break;
    default:
      initTrace({64, locid.word}, "%s: invalid file id %u for f%d-%d\n", kWho, id, locid.frame(), locid.uid());
  }
  return 0;
}

// ---- read -------------------------------------------------------------------

int CSPInit::TableReadResp(ReadTableEntries_MSG* m) {
  static constexpr const char* kWho = "CSPInit::TableReadResp";
  const std::uint32_t id = m->fileid;
  const std::uint8_t tag = static_cast<std::uint8_t>(m->hw.user1);
  removeACK(TBL_READ, id);
  if (takeoverRead(id, tag)) decTakeOverDataCount();
  if (m->GetRet() != 0) {
    CSPpktError(m);
    return 0;
  }
  // A read shorter than its record fails whole: nothing is taken from it.
  auto whole = [&](std::uint32_t need) {
    if (m->dataoffset != nullptr && m->bytecount >= need) return true;
    initTrace({64, locid.word}, "%s: table %u of f%d-%d read %u bytes, %u needed; ignored\n", kWho, id,
              locid.frame(), locid.uid(), m->dataoffset ? m->bytecount : 0, need);
    return false;
  };

  switch (id) {
    case kTableMpFlags: {
      if (!whole(MP_Flags::kWireSize)) return 0;
      MP_Flags f;
      f.fromWire(m->dataoffset);
      // The per-chip route bits mean something only while this word is set; they then go both to
      // the device database and to this object's copy.
      if (f.FlagLIDvalid != 0) {
        for (unsigned c = 0; c < 8; ++c) {
          devdb::loc_id_t L = adapterLoc(c);
          devDB.setRouteTableValid(L, f.PathTblEntryValid[c]);
          RouteTableValid[c] = f.PathTblEntryValid[c];
        }
      }
      if (f.RegsLIDvalid != 0) {
        // A valid init table is taken only while no broken adapter holds
        // a scratchpad entry.
        bool valid = true;
        // Uses the scratchpad entries held in SMAstate, so the check is only as current as the
        // last scratchpad read or update. One non-functional chip with a valid entry is enough to
        // refuse the table.
        for (unsigned c = 0; c < 8; ++c)
          if (!functional[c] && SMAstate[c].valid != 0) valid = false;
        MP_RegsLIDvalid = valid;
      }
      initTrace({4, locid.word}, "%s: f%d-%d MP flags FlagLIDvalid %u RegsLIDvalid %u -> RegsLIDvalid %d\n",
                kWho, locid.frame(), locid.uid(), f.FlagLIDvalid, f.RegsLIDvalid, MP_RegsLIDvalid);
      decOpCount();
      break;
    }
    case kTableScratchpad: {
      if (!whole(kScratchBytes)) return 0;
      EP_map ep;
      for (unsigned c = 0; c < 8; ++c) {
        SMAstate[c] = decodeScratch(m->dataoffset + c * sizeof(SMAstate_t));
        devdb::loc_id_t L = adapterLoc(c);
        // An unused slot also overwrites the database's record with an empty one, so no old entry
        // survives there.
        if (SMAstate[c].valid == 0) {
          devDB.setScratchData(L, SMAstate_t{});
          continue;
        }
        devDB.setScratchData(L, SMAstate[c]);
        std::uint16_t scn = 0, epid = 0;
        // Removed adapters are not put back into the endpoint map, and the others are added only
        // when the map's answer is above kInfoOnly. The network is set on a copy of the location,
        // taken from the scratchpad entry.
        if (!SmaRemoved[c] && ep.getEPinfo(L, scn, epid) > EP_map::kInfoOnly) {
          devdb::loc_id_t withNet = L;
          withNet.setNetwork(SMAstate[c].network);
          ep.addInfoEntries(withNet, SMAstate[c].epid);
        }
      }
      printCSPscratchpad();
      break;
    }
    case kTableUcode: {
      if (!whole(kLevelBytes)) return 0;
      const char* p = reinterpret_cast<const char*>(m->dataoffset);
      // The level may fill its eight bytes with no terminating zero, so the length is bounded; a
      // shorter level ends at its first zero byte.
      const std::string level(p, strnlen(p, kLevelBytes));
      tables.cecs.changeUcodeLevel(locid, level);
      initTrace({4, locid.word}, "%s: f%d-%d adapter microcode level \"%s\"\n", kWho, locid.frame(), locid.uid(),
                level.c_str());
      decOpCount();
      break;
    }
    case kTableInit: break;
    default:
      initTrace({64, locid.word}, "%s: invalid file id %u for f%d-%d\n", kWho, id, locid.frame(), locid.uid());
  }
  return 0;
}

// ---- open for writing and write ---------------------------------------------------

void CSPInit::initTableWriteFailed(const char* who) {
  ++RegsTableWriteErrors;
  changeState(who, CSP_INIT_ERRORS);
  if (decOpCount() == 0) RegsLidWriteInProgress = true;
  settleFailedSequence(who);
}

// Runs for the open and the write reply of the MP flags. When the replies come in order the count
// goes 3, 2, 1 and this returns early, leaving the window to the close reply; the rest runs only
// if one of these two is the last to be answered.
void CSPInit::mpFlagsWriteStep() {
  if (decOpCount() != 0) return;
  RegsLidWriteInProgress = true;
  if (downloadWindowOpened) {
    tables.cecs.endWindow(locid);
    downloadWindowOpened = false;
  }
  SmaNeedRoutes();
}

int CSPInit::TableOpenWriteResp(OpenWriteTable_MSG* m) {
  static constexpr const char* kWho = "CSPInit::TableOpenWriteResp";
  const std::uint32_t id = m->fileid;
  removeACK(TBL_OPEN, id);
  if (m->GetRet() != 0) {
    CSPpktError(m);
    if (id == kTableInit) initTableWriteFailed(kWho);
    return 0;
  }
  switch (id) {
    case kTableInit: RegsLidWriteResp(); break;
    case kTableMpFlags: mpFlagsWriteStep(); break;
    case kTableScratchpad:
    case kTableUcode: break;
    default:
      initTrace({64, locid.word}, "%s: invalid file id %u for f%d-%d\n", kWho, id, locid.frame(), locid.uid());
  }
  return 0;
}

// Microcode image writes report to ucodeImageWritten after success and failure alike, with the
// matching counter raised first, so the image's progress does not stall on a failed piece.
int CSPInit::TableWriteResp(WriteTableEntries_MSG* m) {
  static constexpr const char* kWho = "CSPInit::TableWriteResp";
  const std::uint32_t id = m->fileid;
  removeACK(TBL_WRITE, id);
  if (m->GetRet() != 0) {
    CSPpktError(m);
    if (id == kTableInit) {
      initTableWriteFailed(kWho);
    } else if (id == kTableUcode) {
      ++UcodeTableWriteErrors;
      changeState(kWho, CSP_INIT_ERRORS);
      ucodeImageWritten();
    }
    return 0;
  }
  switch (id) {
    case kTableInit: RegsLidWriteResp(); break;
    case kTableMpFlags: mpFlagsWriteStep(); break;
    case kTableScratchpad: break;
    case kTableUcode:
      ++UcodeTableWriteCounts;
      ucodeImageWritten();
      break;
    default:
      initTrace({64, locid.word}, "%s: invalid file id %u for f%d-%d\n", kWho, id, locid.frame(), locid.uid());
  }
  return 0;
}

// Called for each good reply of the init table sequence, be it open, write or close. For 56
// entries there are one open, two writes and one close, so the fourth reply brings the count to
// zero. The MP flags are marked valid only then, and only if no step failed; otherwise the flags
// would vouch for an incomplete table.
void CSPInit::RegsLidWriteResp() {
  static constexpr const char* kWho = "CSPInit::RegsLidWriteResp";
  decOpCount();
  if (operationCount != 0) return;
  if (RegsTableWriteErrors != 0) {
    settleFailedSequence(kWho);
    return;
  }
  // The init table is in: mark it valid in the MP flags' first two words.
  std::uint8_t bytes[8];
  // Each word is little endian, giving the bytes 01 00 00 00 01 00 00 00.
  orv::putLe32(bytes, 1);
  orv::putLe32(bytes + 4, 1);
  pkt.OpenWriteTable(locid, kTableMpFlags, MP_Flags::kOffset, sizeof bytes, kOpenWrite, kTagOwn, 0);
  pkt.WriteTableEntries(locid, kTableMpFlags, 0, sizeof bytes, bytes, kTagOwn, 0);
  pkt.CloseTableEntries(locid, kTableMpFlags, kCloseWrite, kTagCounted, 0);
  addACK(TBL_OPEN, kTableMpFlags);
  addACK(TBL_WRITE, kTableMpFlags);
  addACK(TBL_CLOSE, kTableMpFlags);
  // The count was zero on arrival here, so these three operations form a new sequence of their
  // own.
  operationCount += 3;
  pkt.QueueRequests(0);
  initTrace({4, locid.word}, "%s: f%d-%d adapter init table written; MP flags marked valid\n", kWho,
            locid.frame(), locid.uid());
}

// ---- close ------------------------------------------------------------------

int CSPInit::TableCloseResp(CloseTableEntries_MSG* m) {
  static constexpr const char* kWho = "CSPInit::TableCloseResp";
  const std::uint32_t id = m->fileid;
  const std::uint8_t tag = static_cast<std::uint8_t>(m->hw.user1);
  removeACK(TBL_CLOSE, id);
  if (takeoverRead(id, tag)) decTakeOverDataCount();
  if (m->GetRet() != 0) {
    CSPpktError(m);
    if (id == kTableInit) {
      ++RegsTableWriteErrors;
      decOpCount();
      settleFailedSequence(kWho);
    } else if (id == kTableUcode) {
      ++UcodeTableWriteErrors;
      // The image's close is not counted; the level read's is.
      if (tag != kTagCounted) decOpCount();
    }
    return 0;
  }
  switch (id) {
    case kTableInit: RegsLidWriteResp(); break;
    case kTableMpFlags:
      decOpCount();
      if (tag != kTagCounted) break;
      // The window is ended and the routes are asked for only when no other operation is
      // outstanding.
      if (operationCount == 0) {
        if (downloadWindowOpened) {
          tables.cecs.endWindow(locid);
          downloadWindowOpened = false;
        }
        SmaNeedRoutes();
      }
      // A CEC still in IPL_DOWNLOAD is first raised to IPL_READY. One in another state waits in
      // CSP_WAIT_FOR_READY, from which IPL_Ready later takes it to CSP_INIT.
      if (cec_state == IPL_READY) {
        changeState(kWho, CSP_INIT);
      } else if (cec_state == IPL_DOWNLOAD) {
        changeCecState(kWho, IPL_READY);
        changeState(kWho, CSP_INIT);
      } else {
        changeState(kWho, CSP_WAIT_FOR_READY);
      }
      break;
    case kTableScratchpad:
      if (tag != kTagCounted) break;
      if (cec_state == IPL_DOWNLOAD) changeCecState(kWho, IPL_READY);
      // Tested after the change above, so a CEC just raised from IPL_DOWNLOAD passes too. Without
      // a valid init table the state is left alone, and the close of the MP flags moves it on
      // later.
      if (cec_state == IPL_READY && MP_RegsLIDvalid)
        changeState(kWho, CSP_INIT);
      else
        initTrace({4, locid.word}, "%s: f%d-%d scratchpad written, CEC state %s\n", kWho, locid.frame(),
                  locid.uid(), CecStateStr());
      break;
    case kTableUcode:
      // The close of the level read, or of a complete image.
      if (tag != kTagCounted)
        decOpCount();
      else if (UcodeTableWriteErrors == 0)
        ucodeImageClosed();
      break;
    default:
      initTrace({64, locid.word}, "%s: invalid file id %u for f%d-%d\n", kWho, id, locid.frame(), locid.uid());
  }
  return 0;
}

// ---- the adapter init table ----------------------------------------------------

int CSPInit::createRegsLID() {
  static constexpr const char* kWho = "CSPInit::createRegsLID";
  std::uint8_t id = 0;
  tod_personality = tables.todList.getPersonality(locid, id);
  devdb::loc_id_t l = locid;
  devDB.getNetworkPlane(l);
  // The network plane is filled in on a copy and stored back, so the table and the requests below
  // use a location that carries it.
  locid = l;

  auto tbl = std::make_shared<MP_Regs>(locid, tod_personality, id, kInitTableEntries);
  AdapInitTbl = tbl;
  tbl->sma_present_mask = sma_present_mask;
  if (tbl->getTblStorage() == 0) {
    initTrace({64, locid.word}, "%s: Storage allocation failure for Adapter Init Table - frame %d cage %d\n",
              kWho, locid.frame(), locid.uid());
    return 18;
  }
  // Entries are made for all eight chip slots, whether or not an adapter is present.
  for (unsigned c = 0; c < 8; ++c) tbl->createAdapterConfigEntries(c, MP_Regs::kEpidFromMap, devdb::kNoEpid);
  primary_osc = selectPrimarySMA();

  pkt.OpenWriteTable(locid, kTableInit, MP_Regs::kFirstEntryOffset, kInitTableBytes, kOpenWriteWhole, 0, 0);
  addACK(TBL_OPEN, kTableInit);
  bumpOpCount();
  pkt.QueueRequests(0);
  const unsigned entries = tbl->usedEntries();
  // With 56 entries the first piece is 40 at offset 0 and the second 16 at 40 * kWireSize. Each
  // piece adds an expected reply and an operation, so the count matches however many pieces are
  // needed.
  for (unsigned first = 0; first < entries; first += kWriteEntries) {
    const unsigned n = entries - first < kWriteEntries ? entries - first : kWriteEntries;
    const std::uint32_t offset = first * MP_Regs_Cmd_t::kWireSize;
    pkt.WriteTableEntries(locid, kTableInit, offset, n * MP_Regs_Cmd_t::kWireSize, tbl->tableBytes() + offset,
                          0, 0);
    pkt.QueueRequests(0);
    addACK(TBL_WRITE, kTableInit);
    bumpOpCount();
  }
  pkt.CloseTableEntries(locid, kTableInit, kCloseWrite, 0, 0);
  pkt.QueueRequests(0);
  addACK(TBL_CLOSE, kTableInit);
  bumpOpCount();
  initTrace({4, locid.word}, "%s: f%d-%d adapter init table of %u entries queued, primary osc %u\n", kWho,
            locid.frame(), locid.uid(), entries, primary_osc);
  tbl->printAdapterInitEntries(entries);
  return 0;
}

// ---- scratchpad ---------------------------------------------------------------

int CSPInit::updateCSPscratchpad() {
  static constexpr const char* kWho = "CSPInit::updateCSPscratchpad";
  bool changed = false;
  EP_map ep;
  for (unsigned c = 0; c < 8; ++c) {
    // The slot is cleared in either case, but only an adapter marked as removed makes a write
    // necessary.
    if (!isPresent(c)) {
      SMAstate[c] = SMAstate_t{};
      if (SmaRemoved[c]) changed = true;
      continue;
    }
    devdb::loc_id_t L = adapterLoc(c);
    devDB.getNetworkPlane(L);
    if (L.network() == 0) {
      initTrace({4, locid.word}, "%s: f%d-%d chip %d has no network; entry left\n", kWho, locid.frame(),
                locid.uid(), c);
      continue;
    }
    std::uint16_t scn = devdb::kNoScn, epid = devdb::kNoEpid;
    if (int rc = ep.getEPinfo(L, scn, epid); rc != 0) {
      initTrace({4, locid.word}, "%s: f%d-%d chip %d not in the endpoint map (%d); entry left\n", kWho,
                locid.frame(), locid.uid(), c, rc);
      continue;
    }
    SMAstate_t& e = SMAstate[c];
    // A new entry is filled in whole; an existing one gets only its scn replaced. With scn 3
    // stored and 5 in the map, epid and network stay as they are, and an equal scn skips both the
    // change mark and the database update.
    if (e.valid == 0) {
      e = SMAstate_t{};
      e.scn = scn;
      e.epid = epid;
      e.network = static_cast<std::uint8_t>(L.network());
      e.valid = 1;
    } else if (e.scn != scn) {
      e.scn = scn;
    } else {
      continue;
    }
    changed = true;
    devDB.setScratchData(L, e);
  }
  // Other consoles keep their own copy and the database current but leave the table in the CEC to
  // the SNM.
  if (!ORV_Glob::isaSNM()) return 0;
  if (changed) {
    std::uint8_t bytes[kScratchBytes];
    // The whole scratchpad is written even when one slot changed, each entry at its chip number
    // times the entry size, which is where TableReadResp looks for it.
    for (unsigned c = 0; c < 8; ++c) encodeScratch(SMAstate[c], bytes + c * sizeof(SMAstate_t));
    pkt.OpenWriteTable(locid, kTableScratchpad, 0, kScratchBytes, kOpenWrite, kTagOwn, 0);
    pkt.WriteTableEntries(locid, kTableScratchpad, 0, kScratchBytes, bytes, kTagOwn, 0);
    pkt.CloseTableEntries(locid, kTableScratchpad, kCloseWrite, kTagCounted, 0);
    addACK(TBL_OPEN, kTableScratchpad);
    addACK(TBL_WRITE, kTableScratchpad);
    addACK(TBL_CLOSE, kTableScratchpad);
    pkt.QueueRequests(0);
  } else if (MP_RegsLIDvalid) {
    // With nothing to write there will be no close reply to advance the state, so it is done here,
    // under the same condition of a valid init table.
    changeState(kWho, CSP_INIT);
  }
  return 0;
}

void CSPInit::printCSPscratchpad() const {
  std::vector<unsigned> chips;
  devDB.getSMAchips(locid, chips);
  initTrace({4, locid.word}, "CSP scratchpad for f%d-%d (%d SMAs present in devDB)\n", locid.frame(), locid.uid(),
            static_cast<int>(chips.size()));
  // Prints all eight slots, so the lines can outnumber the adapters counted from the database
  // above.
  for (unsigned c = 0; c < 8; ++c)
    initTrace({4, locid.word}, "  chip %u: network %u epid %u scn %u valid %u\n", c, SMAstate[c].network,
              SMAstate[c].epid, SMAstate[c].scn, SMAstate[c].valid);
}

// The range is opened and closed with no write in between. The tag keeps the close reply from
// advancing the CEC's states, which a close tagged kTagCounted would do.
void CSPInit::resetCSPtables() {
  initTrace({4, locid.word}, "%s: zeroing the MP flags of f%d-%d\n", "CSPInit::resetCSPtables", locid.frame(),
            locid.uid());
  pkt.OpenWriteTable(locid, kTableMpFlags, MP_Flags::kOffset, kMpFlagsRange, kOpenWriteWhole, kTagTraced, 0);
  pkt.CloseTableEntries(locid, kTableMpFlags, kCloseWrite, kTagTraced, 0);
  pkt.QueueRequests(0);
}
