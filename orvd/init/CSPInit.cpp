// CSPInit: construction, states and their trace names, the change
// detectors, the adapters' link information, the CEC's system information,
// its download windows and the hand-over of adapters to routing.
#include "CSPInit.h"

#include <cinttypes>
#include <cstdio>

#include "CSP_MSG.h"
#include "CecStates.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "InitGlobals.h"
#include "MsgTypes.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "Orv_MSG.h"
#include "PktLib.h"

namespace {

constexpr std::uint16_t kWindowSeconds = 1800;
constexpr std::uint32_t kTableMpFlags = 3;
constexpr std::uint32_t kTableScratchpad = 7;
constexpr std::uint32_t kTableUcode = 8;
// These tags travel in user1 of a request. CspBeginDownloadResp tests the reply's user1 against
// the takeover and microcode values to choose what to do next, so the values must stay distinct.
constexpr std::uint8_t kTagOwn = 0;
constexpr std::uint8_t kTagInfo = 1;
constexpr std::uint8_t kTagTakeover = 2;
constexpr std::uint8_t kTagTraced = 0x10;
constexpr std::uint8_t kTagUcode = 0x30;
constexpr std::uint8_t kOpenWrite = 0x81;
constexpr std::uint8_t kCloseWrite = 1;
constexpr std::uint8_t kCloseRead = 0x80;
constexpr std::uint32_t kScratchBytes = 8 * sizeof(SMAstate_t);

// Indexed by the numeric value of csp_state_t, so the order must follow that enumeration and a new
// state needs its name here. StateStr shows a value past the end as the first entry.
const char* const kStateNames[] = {"Undefined",          "CSP_INIT_IN_PROGRESS", "CSP_NO_SMAS",
                                   "CSP_INIT_ERRORS",    "CSP_NO_SWITCHLINKS",   "CSP_WAIT_FOR_READY",
                                   "CSP_TRACKING_DOWNLOAD", "CSP_INIT"};
const char* const kCecStateNames[] = {"UNKNOWN",       "INITIAL",   "SMAS_CONFIGD", "DOWNLOAD",
                                      "TABLES_LOCKED", "IPL_READY", "IPL_DOWNLOAD"};

// The CEC state table's enumerator of the same name.
CecState::cec_state_t tableState(CSPInit::cec_state_t s) {
  // Mapped by name so that the two enumerations may number their states differently. Without a
  // default label the compiler can warn when a new state has no case; the return below catches
  // values outside the enumeration.
  switch (s) {
    case CSPInit::UNKNOWN: return CecState::UNKNOWN;
    case CSPInit::INITIAL: return CecState::INITIAL;
    case CSPInit::SMAS_CONFIGD: return CecState::SMAS_CONFIGD;
    case CSPInit::DOWNLOAD: return CecState::DOWNLOAD;
    case CSPInit::TABLES_LOCKED: return CecState::TABLES_LOCKED;
    case CSPInit::IPL_READY: return CecState::IPL_READY;
    case CSPInit::IPL_DOWNLOAD: return CecState::IPL_DOWNLOAD;
  }
  return CecState::UNKNOWN;
}

// A switch port the adapter side may treat as up.
bool switchPortUsable(devdb::status_t s) {
  return s == devdb::POWERED_ON || s == devdb::RCVR_GOOD || s == devdb::INITIALIZED;
}

// The adapter's own location as its register reports it: an adapter
// register holds only the low four bits of the cage.
bool sameAdapterLoc(loc_id_t reported, loc_id_t own) {
  // Cage 18 is reported as 2, and 18 & 15 is 2, so they match. Cages 2 and 18 of one frame cannot
  // be told apart by this test.
  const unsigned cage = reported.type() == SMA ? (own.uid() & 0xfu) : own.uid();
  return reported.frame() == own.frame() && reported.uid() == cage && reported.chip() == own.chip();
}

}  // namespace

// The order of the put calls is the wire layout, and fromWire reads in the same order, so a field
// added to one must be added to the other and to kWireSize. The caller supplies kWireSize bytes.
void MP_Flags::toWire(std::uint8_t* out) const {
  std::uint8_t* p = out;
  auto put = [&p](std::uint32_t v) {
    orv::putLe32(p, v);
    p += 4;
  };
  put(FlagLIDvalid);
  put(RegsLIDvalid);
  put(reserved1);
  put(reserved2);
  for (std::uint32_t v : RouteTblEntryValid) put(v);
  for (std::uint32_t v : roomformoreSMAs) put(v);
  for (std::uint32_t v : PathTblEntryValid) put(v);
}

void MP_Flags::fromWire(const std::uint8_t* in) {
  const std::uint8_t* p = in;
  auto get = [&p]() {
    std::uint32_t v = orv::getLe32(p);
    p += 4;
    return v;
  };
  FlagLIDvalid = get();
  RegsLIDvalid = get();
  reserved1 = get();
  reserved2 = get();
  for (std::uint32_t& v : RouteTblEntryValid) v = get();
  for (std::uint32_t& v : roomformoreSMAs) v = get();
  for (std::uint32_t& v : PathTblEntryValid) v = get();
}

// ---- construction, states, detectors ----------------------------------------

CSPInit::CSPInit(InitContext& context, loc_id_t loc) : SMAEvent(context, loc) { initAdapterSlots(); }

CSPInit::CSPInit(InitContext& context, unsigned network, unsigned plane, unsigned type, unsigned frame,
                 unsigned cage)
    : SMAEvent(context, network, plane, type, frame, cage) {
  initAdapterSlots();
}

CSPInit::~CSPInit() = default;

// An adapter keeps kNoEpid until GetSMALinkInfoResp stores the endpoint id from its link record.
void CSPInit::initAdapterSlots() { physid.fill(devdb::kNoEpid); }

// Network and plane are not set here; a caller that needs them has to look them up, as
// SmaNeedRoutes does.
loc_id_t CSPInit::adapterLoc(unsigned c) const { return loc_id_t::make(locid.frame(), locid.uid(), c, SMA); }

const char* CSPInit::StateStr(csp_state_t s) {
  return s < std::size(kStateNames) ? kStateNames[s] : kStateNames[0];
}

const char* CSPInit::CecStateStr(cec_state_t s) {
  return s < std::size(kCecStateNames) ? kCecStateNames[s] : "";
}

void CSPInit::changeState(const char* caller, csp_state_t s) {
  if (s != state)
    initTrace({4, locid.word}, "%s: CSPInit state change %s -> %s\n", caller, StateStr(state), StateStr(s));
  state = s;
}

void CSPInit::changeCecState(const char* caller, cec_state_t s) {
  if (s != cec_state)
    initTrace({4, locid.word}, "%s: CEC state change %s -> %s\n", caller, CecStateStr(cec_state),
              CecStateStr(s));
  cec_state = s;
}

// Keeps this object's CEC state and the shared CEC table in step. changeCecState alone leaves the
// table as it was.
void CSPInit::setBothStates(const char* caller, cec_state_t mine) {
  changeCecState(caller, mine);
  tables.cecs.changeCecState(locid, tableState(mine));
}

// Compares the four conditions with the snapshot of the last reported change and replaces the
// snapshot when they differ. Asking therefore uses the change up: a second call with nothing
// altered returns false.
bool CSPInit::RouteDownLoadCheckFlagsChanged() {
  ckRouteDloadConditions now{MP_RegsLIDvalid, checkedForRouteDownload, TakeOverCheck, RegsLidWriteInProgress};
  const ckRouteDloadConditions& was = RouteDloadFlags;
  if (now.RegsLidValid == was.RegsLidValid && now.DloadCkCmplete == was.DloadCkCmplete &&
      now.TakeoverInProgress == was.TakeoverInProgress && now.RegsLidWriteInProg == was.RegsLidWriteInProg)
    return false;
  RouteDloadFlags = now;
  return true;
}

// Works like RouteDownLoadCheckFlagsChanged but with a snapshot of its own, so the two detectors
// do not use up each other's changes.
bool CSPInit::AdapterInitTblFlagsChanged() {
  AdapInitTblConditions now{state, cec_state, MP_RegsLIDvalid, RegsLidWriteInProgress};
  const AdapInitTblConditions& was = AdapInitTblFlags;
  if (now.CSPstate == was.CSPstate && now.CSPCecState == was.CSPCecState &&
      now.RegsLidValid == was.RegsLidValid && now.RlidUpdating == was.RlidUpdating)
    return false;
  AdapInitTblFlags = now;
  return true;
}

void CSPInit::printACKs() {
  InitLogBatch out;
  printACKs(out);
}

void CSPInit::printACKs(InitLogLines& out) const {
  out.add({4, locid.word}, "Outstanding responses for f%d-%d (opCount %d):\n", locid.frame(), locid.uid(),
          operationCount);
  printAckLists(out);
}

void CSPInit::addListDump(InitLogLines& out, ListLines make) const {
  // The key decides whether the cached lines may be reused. Whatever a `make` function prints has
  // to be covered by it, or the log shows stale values after a change the key does not see.
  const ListDumpKey key{make, locid.word, state, cec_state, operationCount, ack_list.version()};
  out.append(listDump_.get(key, [&](InitLogLines& lines) {
    lines.clear();
    make(*this, lines);
  }));
}

// ---- link information ---------------------------------------------------------

void CSPInit::DumpLinkInfoPacket(const char* caller, unsigned record, unsigned chip, const SMAlink_t& link,
                                 const GetSmaLinkInfo_MSG* m) const {
  initTrace(0, "%s: link record %u for f%d-%d chip %u\n", caller, record, locid.frame(), locid.uid(), chip);
  initTrace(0, "  link0Timing %d link1Timing %d\n", link.link0Timing, link.link1Timing);
  initTrace(0, "  port0 link enable %d port enable %d, port1 link enable %d port enable %d\n",
            link.port0_link_enable, link.port0_port_enable, link.port1_link_enable, link.port1_port_enable);
  initTrace(0, "  epid %u network %u (physical id register 0x%04x)\n", link.getEPid(), link.getNetwork(),
            link.physicalID_reg);
  initTrace(0, "  own location 0x%08x\n", link.SMAloc.word);
  initTrace(0, "  port 0 neighbour 0x%08x port %d\n", link.port0_nbr_loc.word, link.port0_nbr_port);
  initTrace(0, "  port 1 neighbour 0x%08x port %d\n", link.port1_nbr_loc.word, link.port1_nbr_port);
  // The MAC registers come from the message itself, not from the extracted link, so the index is
  // checked against the records that arrived.
  if (record < m->smainfo.size()) {
    const SmaLinkInfo& e = m->smainfo[record];
    initTrace(0, "  mac0a 0x%016" PRIx64 " mac0status 0x%016" PRIx64 "\n", e.mac0a, e.mac0status);
    initTrace(0, "  mac1a 0x%016" PRIx64 " mac1status 0x%016" PRIx64 "\n", e.mac1a, e.mac1status);
  }
}

// Brings the device database in line with the reply, chip by chip: an absent adapter loses its
// records, a present but non-functional one is marked bad, and a functional one has its two ports
// linked from its record. What the loop found out about timing and switches then picks the CSP
// state, and that state decides whether the master opens a download window.
int CSPInit::GetSMALinkInfoResp(GetSmaLinkInfo_MSG* m) {
  static constexpr const char* kWho = "CSPInit::GetSMALinkInfoResp";
  initTrace({4, locid.word}, "%s: f%d-%d SMA present 0x%08x functional 0x%08x\n", kWho, locid.frame(),
            locid.uid(), m->SMApresent, m->SMAfunctional);
  removeACK(GET_LINK, 6);
  unsigned count = 0;
  bool timingChip = false, switchLinked = false;
  const devdb::loc_id_t empty{};

  for (unsigned c = 0; c < 8; ++c) {
    const loc_id_t adapter = adapterLoc(c);
    devdb::loc_id_t L = adapter;
    if (!m->isPresent(c)) {
      if (devDB.DeviceChipExists(L) != DeviceDB::kNotFound) {
        devdb::loc_id_t nbr;
        unsigned nbrPort = 0;
        // The neighbour is looked up and unlinked before the deletes below, because the adapter's
        // own record is what names it. Otherwise the switch port would go on pointing at an
        // adapter that is gone.
        if (devDB.getNeighbor(L, 0, nbr, nbrPort) == 0 && !isEmptyLoc(nbr)) {
          devdb::loc_id_t none = empty;
          devDB.setNeighbor(nbr, nbrPort, none, 0);
        }
        devDB.deleteRecords(L, 0);
        devDB.deleteRecords(L, 1);
        devDB.deleteRecords(L);
        EP_map().removeLoc(L);
        SmaRemoved[c] = true;
        initTrace({4, adapter.word}, "%s: SMA f%d-%d %d is gone, its records removed\n", kWho, locid.frame(),
                  locid.uid(), c);
      }
      continue;
    }
    if (devDB.DeviceChipExists(L) == DeviceDB::kNotFound) devDB.createSMAEntries(L);
    if (!m->isFunctional(c)) {
      devDB.setStatus(L, devdb::BAD_SMA);
      devDB.setStatus(L, 0, devdb::BAD_SMA);
      devDB.setStatus(L, 1, devdb::BAD_SMA);
      continue;
    }
    // The reply carries one record per functional adapter in chip order:
    // this chip's is the one at its rank in the functional mask.
    unsigned rank = 0;
    // With chips 0, 2 and 3 functional, chip 3 has two functional chips below it and so uses
    // record 2.
    for (unsigned k = 0; k < c; ++k)
      if (m->isFunctional(k)) ++rank;
    SMAlink_t link;
    if (m->Extract(rank, link) != 0) {
      initTrace({64, adapter.word}, "%s: no link record for f%d-%d chip %d, skipping this SMA\n", kWho,
                locid.frame(), locid.uid(), c);
      continue;
    }
    // Chip 0 sets 0x8000 and chip 7 sets 0x0100. The bit and the count are taken before the
    // location check, so an adapter skipped for a wrong location still counts as present.
    sma_present_mask = static_cast<std::uint16_t>(sma_present_mask | (0x8000u >> c));
    ++count;
    DumpLinkInfoPacket(kWho, rank, c, link, m);

    // An empty reported location is let through; only one that is filled in and differs rules the
    // adapter out.
    if (!isEmptyLoc(link.SMAloc) && !sameAdapterLoc(link.SMAloc, adapter)) {
      initTrace({64, adapter.word}, "%s: received SMA location id reg is incorrect (%08x), skipping this SMA\n",
                kWho, link.SMAloc.word);
      continue;
    }
    functional[c] = true;
    physid[c] = static_cast<std::uint16_t>(link.getEPid());
    network[c] = static_cast<std::uint16_t>(link.getNetwork());

    if (link.link0Timing) {
      timingChip = true;
      // The lowest-numbered timing chip supplies the value, and one already chosen is kept when a
      // later reply arrives.
      if (primary_osc == kNoOsc) primary_osc = static_cast<std::uint32_t>(ORV_Glob::TODRingSelect[c]);
    }

    // Port 1: the partner adapter in the same CEC.
    if (link.link1Timing) {
      if (isEmptyLoc(link.port1_nbr_loc))
        initTrace({4, adapter.word}, "%s: chip %d port 1 times but names no neighbour\n", kWho, c);
      devdb::loc_id_t nbr = link.port1_nbr_loc;
      devDB.linkNeighbors(L, 1, nbr, 1);
      devDB.setStatus(L, 1, devdb::INITIALIZED);
      OnboardTimed[c] = true;
    } else if (c % 2 == 1) {
      // Adapters pair up as 0-1, 2-3 and so on. The odd chip comes after its partner in the loop,
      // so it can take back what the even one set and mark both ends disabled. An even chip whose
      // link does not time only logs the fact.
      OnboardTimed[c - 1] = false;
      devdb::loc_id_t partner = adapterLoc(c - 1);
      devdb::loc_id_t none = empty;
      devDB.setNeighbor(partner, 1, none, 0);
      devDB.setStatus(L, 1, devdb::KNOWN_DISABLED);
      devDB.setStatus(partner, 1, devdb::KNOWN_DISABLED);
    } else {
      initTrace({4, adapter.word}, "%s: chip %d partner link not timing\n", kWho, c);
    }

    // Port 0: the switch.
    if (link.link0Timing && link.port0_nbr_loc.frame() != 0) {
      SwPortTimed[c] = true;
      devdb::loc_id_t sw = link.port0_nbr_loc;
      const unsigned swPort = link.port0_nbr_port;
      if (devDB.linkNeighbors(L, 0, sw, swPort) == 0) {
        devDB.setRiserType(L, 0, devDB.getRiserType(sw, swPort));
        switchLinked = true;
        // Port 0 is the top bit: port 3 gives 0x10.
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> swPort);
        if (switchPortUsable(devDB.getStatus(sw, swPort))) {
          devDB.setStatus(sw, swPort, devdb::INITIALIZED);
          devDB.setStatus(L, 0, devdb::INITIALIZED);
          if (cec_state == IPL_READY) NodePortUpdates.includeUpdate(swUpdate(link.port0_nbr_loc, mask));
        } else {
          // The switch end is not up yet, so the adapter's port stops at RCVR_GOOD and the switch
          // port is entered in switchUpdates, whose size later sets pendingRcvrReads.
          devDB.setStatus(L, 0, devdb::RCVR_GOOD);
          swUpdate u(link.port0_nbr_loc, mask);
          u.addCecLoc(locid);
          // includeUpdate returns the index of the stored entry, and the CEC is recorded on that
          // entry as well as on the local copy.
          switchUpdates.swList[switchUpdates.includeUpdate(u)].addCecLoc(locid);
        }
      }
      devDB.setStatus(L, devdb::INITIALIZED);
    } else if (link.link0Timing) {
      initTrace({4, adapter.word}, "%s: chip %d port 0 times but names no switch\n", kWho, c);
    }
    if (!link.link0Timing) devDB.setStatus(L, 0, devdb::PROBABLY_DISABLED);
  }

  if (sma_present_mask == 0) {
    initTrace({4, locid.word}, "CSP in f%d-%d has no SMAs\n", locid.frame(), locid.uid());
    changeState(kWho, CSP_NO_SMAS);
  }
  if (timingChip && switchLinked) {
    if (!ORV_Glob::isaSNM() && cec_state == SMAS_CONFIGD) changeState(kWho, CSP_TRACKING_DOWNLOAD);
    pendingRcvrReads = static_cast<std::uint32_t>(switchUpdates.size());
  } else {
    changeState(kWho, CSP_NO_SWITCHLINKS);
    giveBackWindow(kWho);
  }
  // Tests the state as the branches above left it: a CEC that has just been moved to
  // CSP_NO_SWITCHLINKS gets no window here.
  if (state == CSP_INIT_IN_PROGRESS && cec_state == IPL_READY && sma_present_mask != 0 && ORV_Glob::isaSNM()) {
    const int n = tables.cecs.beginWindow(locid);
    initTrace({4, locid.word}, "%s: f%d-%d window use count %d\n", kWho, locid.frame(), locid.uid(), n);
    downloadWindowOpened = true;
    pkt.CspBeginDownload(locid, kWindowSeconds, 0, 0);
    addACK(BEGIN_DLOAD, 8);
    // The window goes out on its own: the time-of-day reads are released
    // with a retry that a refused window must not get.
    pkt.QueueRequests(0);
    // For a CEC that is already in the time-of-day list the reads are not sent; the flag is set in
    // their place.
    if (!tables.todList.CECinMSSlist(locid))
      sendTODreads();
    else
      TODCheckBackupsFlag = true;
  }
  tables.cecs.setTotalSmas(locid, count);
  return sma_present_mask != 0 ? RC_SMAS_EXIST : SUCCESS;
}

// ---- system information and windows ------------------------------------------

void CSPInit::queueTableRead(std::uint32_t table, std::uint32_t offset, std::uint32_t count, std::uint8_t tag,
                             bool counted) {
  // Open, read and close go out as one batch, and each gets an ACK entry of its own, so the
  // entries must match the requests one for one. `counted` adds the same three to operationCount.
  pkt.OpenReadTable(locid, table, tag);
  pkt.ReadTableEntries(locid, table, offset, count, tag);
  pkt.CloseTableEntries(locid, table, kCloseRead, tag, 0);
  addACK(TBL_OPEN, table);
  addACK(TBL_READ, table);
  addACK(TBL_CLOSE, table);
  if (counted) operationCount += 3;
  pkt.QueueRequests(0);
}

// Settles the CEC's first state from three answers. Adapters not ready gives INITIAL. Otherwise
// the state passes through SMAS_CONFIGD while link information is requested, then becomes
// IPL_READY with table access past the window, stays there for a download on a master with table
// access, and in the remaining cases becomes TABLES_LOCKED. A backup with table access that is not
// past the window thus ends in TABLES_LOCKED.
void CSPInit::GetCspSysInfoResp(GetCspSysInfo_MSG* m) {
  static constexpr const char* kWho = "CSPInit::GetCspSysInfoResp";
  removeACK(GET_SYS, 7);
  initTrace({4, locid.word}, "%s: f%d-%d ready %d past window %d table access %d\n", kWho, locid.frame(),
            locid.uid(), m->adapters_ready(), m->past_download_window(), m->csp_table_access());
  if (cec_state != UNKNOWN) return;  // a download or IPL async moved the CEC on

  if (!m->adapters_ready()) {
    setBothStates(kWho, INITIAL);
    if (resetScratchPads) return;
    // Endpoint information only: the init core takes the valid entries.
    pkt.OpenReadTable(locid, kTableScratchpad, kTagInfo);
    // Queued directly and not through queueTableRead, so no ACK entries are added for these three
    // requests.
    pkt.ReadTableEntries(locid, kTableScratchpad, 0, kScratchBytes, kTagInfo);
    pkt.CloseTableEntries(locid, kTableScratchpad, kCloseRead, kTagInfo, 0);
    pkt.QueueRequests(0);
    return;
  }

  setBothStates(kWho, SMAS_CONFIGD);
  writeAdapterTOD = true;
  pkt.GetSmaLinkInfo(locid);
  addACK(GET_LINK, 6);
  pkt.QueueRequests(0);
  if (!resetScratchPads) queueTableRead(kTableScratchpad, 0, kScratchBytes, kTagOwn, false);

  if (m->csp_table_access() && m->past_download_window()) {
    setBothStates(kWho, IPL_READY);
    writeAdapterTOD = false;
    // Only the master ends the window: a backup's end would close whatever
    // window the master holds on the CEC at that moment.
    if (ORV_Glob::isaSNM()) {
      pkt.CspEndDownload(locid);
      pkt.QueueRequests(0);
    }
    auto chk = Notice(QV_CHKCSPERR, loc_id_t::make(locid.frame(), locid.uid(), 0, SMA));
    pkt.ReQueueMsg(RECOV_MSGQ, std::move(chk));
    return;
  }
  if (m->csp_table_access() && ORV_Glob::isaSNM()) {
    // The use count is raised before the request goes out. SmaNeedRoutes reads that count to
    // decide whether the window may be ended.
    const int n = tables.cecs.beginWindow(locid);
    initTrace({4, locid.word}, "%s: f%d-%d window use count %d\n", kWho, locid.frame(), locid.uid(), n);
    downloadWindowOpened = true;
    pkt.CspBeginDownload(locid, kWindowSeconds, 0, 0);
    addACK(BEGIN_DLOAD, 8);
    pkt.QueueRequests(0);
    return;
  }
  setBothStates(kWho, TABLES_LOCKED);
}

void CSPInit::CspBeginDownloadResp(CspBeginDownload_MSG* m) {
  static constexpr const char* kWho = "CSPInit::CspBeginDownloadResp";
  // Done before the master test, so a backup follows the window too. Only this object's state
  // moves; the shared CEC table is not updated here.
  changeCecState(kWho, cec_state == IPL_READY ? IPL_DOWNLOAD : DOWNLOAD);
  if (!ORV_Glob::isaSNM()) return;
  removeACK(BEGIN_DLOAD, 8);
  // Tested before downloadWindowOpened, so a microcode window goes ahead whether or not that flag
  // is set.
  if (m->hw.user1 == kTagUcode) {
    writeUcodeImage();
    return;
  }
  if (!downloadWindowOpened) return;
  // The reset is called before the reads below are queued.
  if (resetScratchPads) resetCSPtables();
  std::uint8_t tag = kTagOwn;
  if (m->hw.user1 == kTagTakeover) {
    tag = kTagTakeover;
    // Three replies, for the open, read and close of the MP flags. The microcode read keeps the
    // plain tag and is not part of the takeover count.
    TakeOverDataOutstanding += 3;
  }
  queueTableRead(kTableMpFlags, MP_Flags::kOffset, MP_Flags::kWireSize, tag, true);
  queueTableRead(kTableUcode, 8, 8, kTagOwn, true);
}

// ---- routes ---------------------------------------------------------------------

void CSPInit::SmaNeedRoutes() {
  static constexpr const char* kWho = "CSPInit::SmaNeedRoutes";
  auto msg = std::make_unique<SmaNeedRoutes_MSG>();
  checkedForRouteDownload = true;
  CecState::cec_state_t s = CecState::UNKNOWN;
  tables.cecs.getCecState(locid, s);

  for (unsigned c = 0; c < 8; ++c) {
    devdb::loc_id_t L = adapterLoc(c);
    SMAstate_t sd;
    devDB.getScratchData(L, sd);
    // Fills in the network and plane that adapterLoc leaves out; the topology lookup and the test
    // before push_back depend on them.
    devDB.getNetworkPlane(L);
    // Routes are current when the adapter's path word matches its own
    // network plane's logical size.
    topo_t topo;
    if (L.network() != 0) devDB.GetLogicalTopo(static_cast<int>(L.network()), static_cast<int>(L.plane()), topo);
    // With a logical size of 4, an adapter whose path word is 4 and whose scratch data is valid is
    // skipped. A path word of 3, or invalid scratch data, keeps it a candidate.
    if (RouteTableValid[c] == topo.num_NSBs && sd.valid == 1) continue;
    // The comparison relies on the order of the enumerators: TABLES_LOCKED and the states after it
    // exclude the adapter unless the scratch pads are being reset.
    if (!resetScratchPads && s >= CecState::TABLES_LOCKED) continue;
    std::uint16_t epid = devdb::kNoEpid;
    devDB.getEPid(L, epid);
    if (L.network() != 0 && epid != devdb::kNoEpid) msg->sma_list.push_back(L);
  }

  if (msg->sma_list.empty()) {
    initTrace({4, locid.word}, "%s: f%d-%d no SMA needs routes\n", kWho, locid.frame(), locid.uid());
    // With no adapter to serve, the window is ended only if its use count is zero, so one that is
    // still counted stays open.
    if (tables.cecs.getWindowUseCount(locid) == 0) {
      pkt.CspEndDownload(locid);
      pkt.QueueRequests(0);
    }
  } else {
    initTrace({4, locid.word}, "%s: f%d-%d %d SMAs need routes\n", kWho, locid.frame(), locid.uid(),
              static_cast<int>(msg->sma_list.size()));
    for (const loc_id_t& a : msg->sma_list)
      initTrace({4, a.word}, "  f%d-%d chip %d network %d plane %d\n", a.frame(), a.uid(), a.chip(), a.network(),
                a.plane());
    msg->hw.msgtype = QV_SMANEEDSROUTES;
    msg->hw.loc = locid;
    // release() gives the message to the queue, so the logging of sma_list has to come before it.
    // With an empty list the unique_ptr frees the message on return.
    pkt.ReQueueMsg(ROUTE_MSGQ, msg.release());
  }

  // Runs after the use count was tested above, so a takeover's own count still holds the window
  // open at that point. The count is given back only if the registers are valid and it is above
  // zero, but the takeover check is cleared either way.
  if (TakeOverCheck) {
    if (MP_RegsLIDvalid && tables.cecs.getWindowUseCount(locid) > 0) {
      tables.cecs.endWindow(locid);
      downloadWindowOpened = false;
    }
    TakeOverCheck = false;
  }
  updateCSPscratchpad();
  printCSPscratchpad();
}

// Tries the ring table in pairs, entry i as candidate and i + 1 as its partner, and returns the
// first candidate that fits, so the table's order is the order of preference. The partner needs
// only a timed switch port. Masking with 7 keeps both indexes inside the eight adapter slots;
// kNoOsc means no pair qualified.
unsigned CSPInit::selectPrimarySMA() const {
  for (unsigned i = 0; i < 8; i += 2) {
    const unsigned cand = static_cast<unsigned>(ORV_Glob::TODRingSelect[i]) & 7u;
    const unsigned partner = static_cast<unsigned>(ORV_Glob::TODRingSelect[i + 1]) & 7u;
    if (isPresent(cand) && functional[cand] && OnboardTimed[cand] && SwPortTimed[cand] && SwPortTimed[partner])
      return cand;
  }
  return kNoOsc;
}

// Marks the route and path entries of all eight slots valid, whether or not an adapter is present,
// and leaves the other fields at their defaults. The 0 is returned once the write is queued,
// before any reply.
int CSPInit::setRouteTableFlagsValid() {
  MP_Flags f;
  f.FlagLIDvalid = 1;
  f.RegsLIDvalid = 1;
  for (unsigned c = 0; c < 8; ++c) {
    f.RouteTblEntryValid[c] = 1;
    f.PathTblEntryValid[c] = 1;
  }
  std::uint8_t bytes[MP_Flags::kWireSize];
  f.toWire(bytes);
  pkt.OpenWriteTable(locid, kTableMpFlags, MP_Flags::kOffset, MP_Flags::kWireSize, kOpenWrite, kTagTraced, 0);
  pkt.WriteTableEntries(locid, kTableMpFlags, 0, MP_Flags::kWireSize, bytes, kTagTraced, 0);
  pkt.CloseTableEntries(locid, kTableMpFlags, kCloseWrite, kTagTraced, 0);
  pkt.QueueRequests(0);
  return 0;
}
