// SMAEvent: construction, expected replies, CSP error replies, the base
// reply handlers, the adapter's configuration registers and error enables,
// and the bring-in of a new or recabled adapter.
#include "SMAEvent.h"

#include <cinttypes>
#include <cstdio>

#include "CSP_MSG.h"
#include "CecStates.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "EventLog.h"
#include "InitGlobals.h"
#include "MP_Regs.h"
#include "MSS_list.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "Orv_MSG.h"
#include "PktLib.h"

namespace {

// Follows one adapter's requests and replies, and brings a new or recabled adapter into service.
// Requests go out through pkt; those that are waited for are entered in ack_list by kind and
// value, and the reply handlers strike them off. Bring-in runs in two halves: bringInNewSMA writes
// the configuration registers and asks for a download window, then CspBeginDownloadResp writes the
// init table and scratchpad, records the switch port update and tells routing the link is up. The
// window is shared and counted per CEC, so a use taken must go back through giveBackWindow.
// writeConfigRegs has to come first, since it fills in locid's network and plane and enters the
// endpoint id in the map.
const char* const kAckNames[SMAEvent::MAX_SMA_ACK] = {
    "TBL_OPEN", "TBL_READ", "TBL_WRITE", "TBL_CLOSE", "SCOM_READ",
    "SCOM_WRITE", "GET_LINK", "GET_SYS", "BEGIN_DLOAD", "END_DLOAD"};

constexpr std::uint32_t kTableInit = 4;
constexpr std::uint32_t kTableScratchpad = 7;
constexpr std::uint16_t kWindowSeconds = 1800;
constexpr std::uint8_t kTagEvent = 0x80;
// This is kTagEvent with 0x08 added. TableCloseResp looks for that bit in hw.user1 before it
// stores scratchpad data.
constexpr std::uint8_t kTagEventWriteClose = 0x88;
constexpr std::uint8_t kTagTraced = 0x10;
constexpr std::uint8_t kOpenWrite = 0x81;
constexpr std::uint8_t kCloseWrite = 1;
// A begin-download reply that carries an error code but this status is still accepted as an open
// window.
constexpr std::uint8_t kStatusInWindow = 0x12;
constexpr std::uint8_t kStatusResetWarning = 0x1d;

// Adapter registers written directly (SCOM addresses).
constexpr std::uint32_t kRegPhysId = 0x2b000;
constexpr std::uint32_t kRegMac0ConfigA = 0x23000;
constexpr std::uint32_t kRegPartnerLocData = 0x225000;
constexpr std::uint32_t kRegPartnerId = 0x225010;
constexpr std::uint64_t kMaskPhysId = 0xffff000000000000ull;
// Covers 32 bits, 20 to 51 counted from the least significant.
constexpr std::uint64_t kMaskLocation = 0x000ffffffff00000ull;

struct ErrorEnable {
  std::uint32_t addr;
  std::uint64_t value;
};
// enableSmaErrors writes each of these in full, and each address doubles as the key of the reply
// it waits for.
constexpr ErrorEnable kErrorEnables[] = {
    {0x2e040, 0xffff5fffffffffffull},
    {0x2e060, 0xffff5fffffffffffull},
    {0x2f040, 0x0c183fff0c183fffull},
    {0x2f060, 0xae1f3fffae1f3fffull},
};

}  // namespace

// SCOMregResp reads cmd 0 as a read and any other value as a write, so cmd also decides which
// expected reply is struck off.
MP_Regs_Cmd_t scomCommand(loc_id_t chip, std::uint8_t cmd, std::uint32_t addr, std::uint64_t value,
                          std::uint64_t mask) {
  MP_Regs_Cmd_t r;
  r.setChipID(chip);
  r.setCmd(cmd);
  r.setAddr(addr);
  r.regval = value;
  r.dataMask = mask;
  return r;
}

// Needs room for 8 bytes in out. Going field by field keeps the layout independent of the host's
// byte order: an epid of 0x0123 becomes out[2] = 0x23 and out[3] = 0x01.
void encodeScratch(const SMAstate_t& s, std::uint8_t* out) {
  orv::putLe16(out, s.scn);
  orv::putLe16(out + 2, s.epid);
  out[4] = s.network;
  out[5] = s.valid;
  out[6] = s.reserved[0];
  out[7] = s.reserved[1];
}

// The exact inverse of encodeScratch; an offset changed in one must change in the other.
SMAstate_t decodeScratch(const std::uint8_t* in) {
  SMAstate_t s;
  s.scn = orv::getLe16(in);
  s.epid = orv::getLe16(in + 2);
  s.network = in[4];
  s.valid = in[5];
  s.reserved[0] = in[6];
  s.reserved[1] = in[7];
  return s;
}

// The name table is indexed by the enum value, so its order must follow ACK_type_t. A kind out of
// range gives an empty string, not a null pointer.
const char* SMAEvent::AckName(ACK_type_t kind) {
  return kind < MAX_SMA_ACK ? kAckNames[kind] : "";
}

// The event id sent with the requests is the chip number cut to 8 bits.
SMAEvent::SMAEvent(InitContext& context, loc_id_t loc)
    : InitHandles(context), locid(loc), eventId(static_cast<std::uint8_t>(loc.chip())) {}

// This form names a location with chip 0 and leaves eventId at its default.
SMAEvent::SMAEvent(InitContext& context, unsigned network, unsigned plane, unsigned type, unsigned frame,
                   unsigned cage)
    : InitHandles(context), locid(loc_id_t::make(frame, cage, 0, type, plane, network)) {}

SMAEvent::~SMAEvent() = default;

// Duplicates are kept on purpose of counting: the same request sent twice needs two replies. A
// kind out of range makes at() throw.
void SMAEvent::addACK(ACK_type_t kind, std::uint32_t value) { ack_list.at(kind).push_back(value); }

// Takes out the first match only, and changes nothing when the value is not expected.
void SMAEvent::removeACK(ACK_type_t kind, std::uint32_t value) {
  std::vector<std::uint32_t>& l = ack_list.at(kind);
  for (auto it = l.begin(); it != l.end(); ++it) {
    if (*it == value) {
      // The erase invalidates the iterator, so the loop has to end here.
      l.erase(it);
      return;
    }
  }
}

bool SMAEvent::findACK(ACK_type_t kind, std::uint32_t value) const {
  for (std::uint32_t v : ack_list.at(kind))
    if (v == value) return true;
  return false;
}

bool SMAEvent::OutstandingAcks() const {
  for (const auto& l : ack_list)
    if (!l.empty()) return true;
  return false;
}

void SMAEvent::printAckLists() const {
  InitLogBatch out;
  printAckLists(out);
}

void SMAEvent::printAckLists(InitLogLines& out) const {
  for (unsigned k = 0; k < MAX_SMA_ACK; ++k) {
    if (ack_list[k].empty()) continue;
    std::string line = std::string(" ") + kAckNames[k] + ":";
    // Large enough for the longest value: a space, eight hex digits and the terminator.
    char v[16];
    for (std::uint32_t x : ack_list[k]) {
      std::snprintf(v, sizeof v, " %02x", x);
      line += v;
    }
    line += "\n";
    out.addLine({4, locid.word}, line);
  }
}

void SMAEvent::printACKs() {
  initTrace({4, locid.word}, "Outstanding responses for f%d-%d SMA %d (event id %x):\n",
            locid.frame(), locid.uid(), locid.chip(), eventId);
  printAckLists();
}

// The status sits in a different class for each message type. 0 also comes back for a type without
// one, so it does not prove that the CSP reported success.
std::uint8_t SMAEvent::cspStatus(const MSG* m) {
  if (const auto* c = dynamic_cast<const CSP_MSG*>(m)) return c->csp.status;
  if (const auto* c = dynamic_cast<const CSP2_MSG*>(m)) return c->csp.status;
  if (const auto* c = dynamic_cast<const WriteTableEntries_MSG*>(m)) return c->csp.status;
  return 0;
}

void SMAEvent::CSPpktError(MSG* m) {
  const std::uint8_t status = cspStatus(m);
  switch (m->GetRet()) {
    case MSG_CSP_ERR:
    case MSG_UNKNOWN_REMOTE: {
      initTrace({64, locid.word}, "%s: CSP remote ERROR for frame %d cage %d (status %02x)\n",
                "SMAEvent::CSPpktError", locid.frame(), locid.uid(), status);
      // The failure is counted against the CEC, while the status set next marks the adapter's own
      // database entry.
      tables.cecs.bumpTableDownLoadErrors(locid);
      devdb::loc_id_t l = locid;
      devDB.setStatus(l, devdb::INITIALIZATION_FAILED);
      if (status == 4 || status == 6) {
        pkt.GetTraceLog(locid, 0);
        pkt.QueueRequests(0);
      } else if (status == kStatusResetWarning) {
        // The log call can throw an int; catching it here keeps a logging failure from cutting
        // short the reply handling.
        try {
          SNMicrocodeLog(0x10, 0xf0f6, 0x100, 0, "Reset warning from CSP", nullptr, 0);
        } catch (int e) {
          initTrace({64, locid.word}, "%s: SNMicrocodeLog exception %d for CSP_RESET_WARN.\n",
                    "SMAEvent::CSPpktError", e);
        }
      }
      break;
    }
    // Only traced: neither the error count nor the adapter's status changes.
    case MSG_HWSERVER_ERR:
      initTrace({64, locid.word}, "%s: Hardware Server Error for f%d-%d\n", "SMAEvent::CSPpktError",
                locid.frame(), locid.uid());
      break;
    case MSG_VPORT_DOWN: {
      devdb::loc_id_t l = locid;
      devDB.setStatuses(l, devdb::UNREACHABLE_ON_SERVICE_NETWORK);
      break;
    }
    default:
      break;
  }
}

int SMAEvent::TableCloseResp(CloseTableEntries_MSG* m) {
  // Only a close answered to this console's own address strikes off an expected reply or is
  // handled as an error.
  if (ORV_Glob::isMyIp(m->hw.ip)) {
    removeACK(TBL_CLOSE, m->fileid);
    if (m->GetRet() != 0) {
      CSPpktError(m);
      return 0;
    }
  }
  // Also reached for closes that belong to another address. SMAstate goes to the database only
  // after a successful close of the scratchpad table whose tag has the 0x08 bit, so a failed write
  // is not recorded.
  if (m->GetRet() == 0 && m->fileid == kTableScratchpad && (m->hw.user1 & 0x08) != 0)
    devDB.setScratchData(locid, SMAstate);
  return 0;
}

void SMAEvent::SCOMregResp(SCOMRegister_MSG* m) {
  for (const MP_Regs_Cmd_t& r : m->scomlist) {
    // Struck off before the return code is looked at, so a failed access does not stay
    // outstanding.
    removeACK(r.cmd != 0 ? SCOM_WRITE : SCOM_READ, r.SCOMaddr);
    initTrace({4, locid.word}, "%s: cmd %d addr 0x%x for f%d-%d SMA %d\n", "SMAEvent::SCOMregResp",
              r.cmd, r.SCOMaddr, locid.frame(), locid.uid(), locid.chip());
  }
  // Handled once for the message, however many registers it lists.
  if (m->GetRet() != 0) CSPpktError(m);
}

void SMAEvent::giveBackWindow(const char* who) {
  // The flag makes this object give its use back at most once, so repeated calls leave the shared
  // count alone.
  if (!downloadWindowOpened) return;
  downloadWindowOpened = false;
  const int n = tables.cecs.endWindow(locid);
  initTrace({4, locid.word}, "%s: f%d-%d window use count %d\n", who, locid.frame(), locid.uid(), n);
  // Other adapters of the CEC may still be using the window. With two users, the first return
  // leaves a count of 1 and the window open; the second brings it to 0 and ends the download.
  if (n == 0) {
    pkt.CspEndDownload(locid);
    pkt.QueueRequests(0);
  }
}

// ---- configuration registers and error enables ----------------------------

int SMAEvent::writeConfigRegs() {
  static constexpr const char* kWho = "SMAEvent::writeConfigRegs";
  const unsigned chip = locid.chip();
  // Adapters are paired by the lowest chip bit: chip 4 partners 5, and chip 5 partners 4.
  const unsigned partnerChip = chip ^ 1u;
  loc_id_t partner = locid;

  devdb::loc_id_t l = locid;
  devDB.getNetworkPlane(l);
  // Kept in the member, not just locally, because the register values below and the later bring-in
  // steps use its network and plane.
  locid = l;
  const std::uint16_t scn = devDB.getScn(l);
  if (locid.network() == 0 || scn == devdb::kNoScn) {
    initTrace({4, locid.word}, "%s: could not id network (%d) or scn not valid (%d), returning\n", kWho,
              locid.network(), scn);
    return 1;
  }

  EP_map ep;
  // The scn itself is the preferred endpoint id. With scn 12, epid 12 is used if it is available;
  // otherwise the map picks another.
  std::uint16_t epid = scn;
  if (!ep.isAvailableEPid(l, scn)) {
    ep.getAvailableEpid(locid.network(), scn, epid);
    if (epid == devdb::kNoEpid) {
      initTrace({4, locid.word}, "%s: could not obtain epid for f%d-%d chip %d, returning\n", kWho,
                locid.frame(), locid.uid(), chip);
      return 10;
    }
  }
  // The map entry comes before the database and the registers, so a refusal here leaves both of
  // them untouched.
  if (int rc = ep.addToMap(l, epid, scn); rc != 0) {
    initTrace({4, locid.word},
              "%s: could not add f%d-%d chip %d to Endpoint Map with epid %d scn %d (%d)\n", kWho,
              locid.frame(), locid.uid(), chip, epid, scn, rc);
    return rc;
  }
  devDB.setEPid(l, epid);

  // Cleared so that a network still at 0 after the lookup shows that the partner could not be
  // placed.
  partner.setChip(partnerChip).setNetwork(0).setPlane(0);
  devdb::loc_id_t p = partner;
  devDB.getNetworkPlane(p);
  partner = p;
  // Stays kNoEpid when the partner has no network or no endpoint information, and is then written
  // as the partner id.
  std::uint16_t partnerEpid = devdb::kNoEpid;
  if (partner.network() != 0) {
    std::uint16_t pscn = devdb::kNoScn, pepid = devdb::kNoEpid;
    if (ep.getEPinfo(p, pscn, pepid) <= EP_map::kInfoOnly) partnerEpid = pepid;
  }

  std::vector<MP_Regs_Cmd_t> regs;
  MP_Regs_Cmd_t phys = scomCommand(locid, 2, kRegPhysId, 0, kMaskPhysId);
  phys.setPhysNetwork(locid.network());
  phys.setPhysEPid(epid);
  regs.push_back(phys);
  MP_Regs_Cmd_t mac = scomCommand(locid, 2, kRegMac0ConfigA, 0, kMaskLocation);
  mac.setLocid(locid);
  regs.push_back(mac);
  regs.push_back(scomCommand(locid, 2, kRegPartnerLocData, MP_Regs_Cmd_t::kPartnerLocData, 0xffff));
  regs.push_back(scomCommand(locid, 1, kRegPartnerId, partnerEpid, 0xfff));
  regs.push_back(scomCommand(partner, 2, kRegPartnerLocData, MP_Regs_Cmd_t::kPartnerLocData, 0xffff));
  // The mirror of the write above: each adapter of the pair is given the other's endpoint id, so a
  // partner set up earlier learns of this one.
  regs.push_back(scomCommand(partner, 1, kRegPartnerId, epid, 0xfff));
  // One request carries the registers of both chips. No expected replies are entered, so
  // OutstandingAcks does not wait for these writes.
  pkt.AccessSCOMRegister(locid, regs, kTagTraced, eventId);
  pkt.QueueRequests(0);
  initTrace({4, locid.word}, "%s: f%d-%d chip %d epid %d scn %d partner chip %d epid %d\n", kWho,
            locid.frame(), locid.uid(), chip, epid, scn, partnerChip, partnerEpid);
  return 0;
}

void SMAEvent::enableSmaErrors() {
  initTrace({4, locid.word}, "%s: f%d-%d SMA %d\n", "SMAEvent::enableSmaErrors", locid.frame(),
            locid.uid(), locid.chip());
  std::vector<MP_Regs_Cmd_t> regs;
  for (const ErrorEnable& e : kErrorEnables) {
    regs.push_back(scomCommand(locid, 1, e.addr, e.value, ~0ull));
    // One entry per register, because SCOMregResp strikes them off one address at a time.
    addACK(SCOM_WRITE, e.addr);
  }
  pkt.AccessSCOMRegister(locid, regs, kTagEvent, eventId);
  pkt.QueueRequests(0);
}

// ---- bring-in of a new or recabled adapter ------------------------------------

void SMAEvent::bringInNewSMA() {
  static constexpr const char* kWho = "SMAEvent::bringInNewSMA";
  // A second call while the event is marked in progress does nothing, so the window is not counted
  // twice for this object.
  if (eventInProgress) return;
  eventInProgress = true;
  if (int rc = writeConfigRegs(); rc != 0) {
    initTrace({4, locid.word}, "%s: cannot bring SMA f%d-%d %d in, setConfigRegs rc %d\n", kWho,
              locid.frame(), locid.uid(), locid.chip(), rc);
    return;
  }
  std::uint32_t word = locid.word, network = locid.network(), plane = locid.plane();
  // A failure to log the event is noted and must not stop the bring-in.
  try {
    SNSystemEventLog(4040, "AddNewSMA", 3, 3, 4, &word, 3, 4, &network, 3, 4, &plane);
  } catch (int) {
    sysevent("Got System Event exception for ADD_NEW_SMA");
  }
  const int n = tables.cecs.beginWindow(locid);
  initTrace({4, locid.word}, "%s: f%d-%d SMA %d window use count %d\n", kWho, locid.frame(),
            locid.uid(), locid.chip(), n);
  // Records that this object holds a use of the window; without it giveBackWindow would return at
  // once.
  downloadWindowOpened = true;
  pkt.CspBeginDownload(locid, kWindowSeconds, kTagEvent, eventId);
  // The value 8 is only a key and must match the one removed in CspBeginDownloadResp, where the
  // bring-in continues.
  addACK(BEGIN_DLOAD, 8);
  pkt.QueueRequests(0);
}

void SMAEvent::CspBeginDownloadResp(CspBeginDownload_MSG* m) {
  static constexpr const char* kWho = "SMAEvent::CspBeginDownloadResp";
  if (!ORV_Glob::isaSNM()) return;
  removeACK(BEGIN_DLOAD, 8);
  // A reply counts as a refusal only if it has an error code and its status is not 0x12; an error
  // with 0x12 goes on to the writes below.
  if (m->GetRet() != 0 && cspStatus(m) != kStatusInWindow) {
    // The window was refused: nothing may be written, and the use taken
    // for it goes back (the refusal already dropped the table's count).
    initTrace({64, locid.word}, "%s: download window refused for f%d-%d SMA %d (rc %d status %02x)\n",
              kWho, locid.frame(), locid.uid(), locid.chip(), m->GetRet(), cspStatus(m));
    CSPpktError(m);
    giveBackWindow(kWho);
    return;
  }
  if (int rc = updateRegsLID(); rc != 0) {
    initTrace({64, locid.word}, "%s: cannot bring SMA f%d-%d %d in, updateRegsLID rc %d\n", kWho,
              locid.frame(), locid.uid(), locid.chip(), rc);
    // Leaving here keeps the scratchpad unwritten and routing uninformed about an adapter that has
    // no init table.
    giveBackWindow(kWho);
    return;
  }
  updateScratchpad();
  setupSendEnableUpdate(locid.chip());
  auto up = Notice(QV_SMALINKUP, locid);
  up->port = 0;
  // Goes out once the table writes are requested, not confirmed: their expected replies have only
  // just been entered. The window is not given back on this path.
  pkt.ReQueueMsg(ROUTE_MSGQ, std::move(up));
  initTrace({4, locid.word}, "%s: f%d-%d SMA %d brought in, QV_SMALINKUP to routing\n", kWho, locid.frame(),
            locid.uid(), locid.chip());
}

int SMAEvent::updateRegsLID() {
  static constexpr const char* kWho = "SMAEvent::updateRegsLID";
  const unsigned chip = locid.chip();
  auto tbl = std::make_shared<MP_Regs>(locid, TOD_SLAVE, 0, 17);
  // The member shares ownership, so the table outlives this call.
  AdapInitTbl = tbl;
  // Chip 0 is the highest of 16 bits: chip 3 gives 0x1000.
  tbl->sma_present_mask = static_cast<std::uint16_t>(0x8000u >> chip);
  if (tbl->getTblStorage() == 0) {
    initTrace({64, locid.word}, "%s: Storage allocation failure for Adapter Init Table - frame %d cage %d\n",
              kWho, locid.frame(), locid.uid());
    return 18;
  }
  tbl->createAdapterConfigEntries(chip, MP_Regs::kEpidFromMap, devdb::kNoEpid);
  const std::uint32_t bytes = MP_Regs::kEntriesPerAdapter * MP_Regs_Cmd_t::kWireSize;
  // Opens only this adapter's slot. Slots follow the header in chip order, so chip 2 starts two
  // slot lengths after the first entry.
  pkt.OpenWriteTable(locid, kTableInit, MP_Regs::kFirstEntryOffset + chip * bytes, bytes, kOpenWrite,
                     kTagEvent, eventId);
  pkt.WriteTableEntries(locid, kTableInit, 0, bytes, tbl->tableBytes(), kTagEvent, eventId);
  pkt.CloseTableEntries(locid, kTableInit, kCloseWrite, kTagEventWriteClose, eventId);
  // Open, write and close are each answered separately, so each gets its own entry under the table
  // number.
  addACK(TBL_OPEN, kTableInit);
  addACK(TBL_WRITE, kTableInit);
  addACK(TBL_CLOSE, kTableInit);
  pkt.QueueRequests(0);
  tbl->printAdapterInitEntries(MP_Regs::kEntriesPerAdapter);
  return 0;
}

void SMAEvent::updateScratchpad() {
  static constexpr const char* kWho = "SMAEvent::updateScratchpad";
  devdb::loc_id_t l = locid;
  // Filled in already when writeConfigRegs ran first; the lookup covers a call on an object
  // without a network.
  if (locid.network() == 0) {
    devDB.getNetworkPlane(l);
    locid = l;
  }
  EP_map ep;
  std::uint16_t scn = devdb::kNoScn, epid = devdb::kNoEpid;
  // Without endpoint information nothing is written, and the caller is not told: the method
  // returns nothing.
  if (int rc = ep.getEPinfo(l, scn, epid); rc > EP_map::kInfoOnly) {
    initTrace({64, locid.word}, "%s: getEPinfo failure (%d) for f%d-%d chip %d\n", kWho, rc,
              locid.frame(), locid.uid(), locid.chip());
    return;
  }
  // Held in the member because TableCloseResp stores it in the database when the close is
  // answered. The reset keeps values of an earlier run out of the entry.
  SMAstate = SMAstate_t{};
  SMAstate.scn = scn;
  SMAstate.epid = epid;
  SMAstate.network = static_cast<std::uint8_t>(locid.network());
  SMAstate.valid = 1;
  std::uint8_t entry[sizeof(SMAstate_t)];
  encodeScratch(SMAstate, entry);
  // Entries lie in chip order, 8 bytes each as encodeScratch fills them: chip 3 starts at byte 24.
  const std::uint32_t off = locid.chip() * sizeof(SMAstate_t);
  pkt.OpenWriteTable(locid, kTableScratchpad, off, sizeof entry, kOpenWrite, kTagEvent, eventId);
  pkt.WriteTableEntries(locid, kTableScratchpad, 0, sizeof entry, entry, kTagEvent, eventId);
  pkt.CloseTableEntries(locid, kTableScratchpad, kCloseWrite, kTagEventWriteClose, eventId);
  addACK(TBL_OPEN, kTableScratchpad);
  addACK(TBL_WRITE, kTableScratchpad);
  addACK(TBL_CLOSE, kTableScratchpad);
  pkt.QueueRequests(0);
}

void SMAEvent::setupSendEnableUpdate(std::uint32_t chip) {
  static constexpr const char* kWho = "SMAEvent::setupSendEnableUpdate";
  loc_id_t a = locid;
  // Works on a copy with network and plane cleared, so the lookup starts afresh and locid keeps
  // its values.
  a.setChip(chip).setNetwork(0).setPlane(0);
  devdb::loc_id_t l = a;
  devDB.getNetworkPlane(l);
  EP_map ep;
  std::uint16_t scn = devdb::kNoScn, epid = devdb::kNoEpid;
  if (ep.getEPinfo(l, scn, epid) > EP_map::kInfoOnly) {
    initTrace({4, locid.word}, "%s entered for f%d-%d sma %d: failed to find endpoint id\n", kWho,
              locid.frame(), locid.uid(), chip);
    return;
  }
  devdb::loc_id_t nbr;
  unsigned nbrPort = 0;
  // A port above 7 would shift the one-byte mask below to zero, so it is dropped along with a
  // missing neighbor.
  if (devDB.getNeighbor(l, 0, nbr, nbrPort) != 0 || isEmptyLoc(nbr) || nbrPort > 7) return;
  // Port 0 is the highest bit: port 2 gives 0x20.
  swUpdate u(nbr, static_cast<std::uint8_t>(0x80u >> nbrPort));
  u.addCecLoc(locid);
  const unsigned i = switchUpdates.includeUpdate(u);
  // The update may have joined an entry already in the list, so this adapter is also named on the
  // entry that was actually used.
  switchUpdates.swList[i].addCecLoc(locid);
}
