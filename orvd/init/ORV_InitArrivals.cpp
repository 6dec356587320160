// ORV_Init, part five: the arrival handlers that take new hardware into
// the bring-up (switch frames, switch power-on, CECs, configured adapters,
// FRU lists, riser changes, saved endpoint ids) and the replay of an
// arrival recorded while a board's bring-up ran.
#include <cstring>
#include <memory>

#include "CSPInit.h"
#include "CSP_MSG.h"
#include "CecStates.h"
#include "DCA_ASYNC_MSG.h"
#include "InitGlobals.h"
#include "ORV_Comm.h"
#include "ORV_Init.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "SMAEvent.h"
#include "SwitchInit.h"
#include "VPDget.h"
#include "buildVPD.h"

namespace {

// POSComplete takes a board into the bring-up only at exactly this level; at another one it marks
// the chips INITIALIZATION_FAILED instead.
constexpr unsigned kDcaInterfaceLevel = 2;
constexpr std::uint32_t kScratchpadTable = 7;
// Eight chips with 8 bytes each: InfoResponse steps through the data in that stride and refuses a
// shorter read, so the size and the stride must change together.
constexpr std::uint32_t kScratchpadBytes = 64;

// Sets the eight chips of a board; the first failure ends it (its result).
int setChipStatuses(DeviceDB& devDB, loc_id_t board, devdb::status_t st, const char* who) {
  // Nothing is rolled back: if chip 3 fails, chips 0 to 2 keep the new status and chips 3 to 7 are
  // left as they were.
  for (unsigned chip = 0; chip < 8; ++chip) {
    devdb::loc_id_t c = loc_id_t::make(board.frame(), board.uid(), chip);
    if (int rc = devDB.setStatuses(c, st); rc != 0) {
      initTrace({}, "%s: setStatus rc %d for frame %d cage %d", who, rc, board.frame(), board.uid());
      return rc;
    }
  }
  return 0;
}

}  // namespace

int ORV_Init::NewSSP(MSG* m) {
  const char* who = "NewSSP";
  loc_id_t l = m->hw.loc;
  SwitchInit board(ctx, 0, 0, 0, l.frame(), l.uid());
  // A board already in the bring-up is not started twice. Only the message type is noted on its
  // object, in the form runRediscovery needs to replay the arrival.
  if (auto it = locateSwInit(l); it != SwInitList.end()) {
    it->setRediscoverType(m->hw.msgtype);
    initTrace({}, "%s: setRediscoverType for f%d-%d to %s", who, l.frame(), l.uid(), m->msgtypestr());
    return 0;
  }
  int rc = 0;
  if (!devDB.DeviceExists(l.frame(), l.uid())) {
    rc = devDB.createDeviceAndLinkEntries(l.frame(), l.uid(), 0);
  } else {
    // The status only decides whether the extra trace appears; existing entries are reused either
    // way and rc stays 0.
    devdb::loc_id_t db = l;
    if (devDB.getStatus(db) != devdb::UNREACHABLE_ON_SERVICE_NETWORK)
      initTrace({}, "%s: DB entries exist for f%d-%d, no QV_VPORTDOWN message received", who, l.frame(), l.uid());
    initTrace({}, "%s: DB entries exist for f%d-%d, reusing old entries", who, l.frame(), l.uid());
  }
  if (rc != 0) {
    initTrace({}, "failed to create Device Database entries, rc = %d", rc);
    return 3;
  }
  changeState(DISCOVERY);
  // The query is sent from the local object before push_back copies it, so whatever the call
  // changes in board is also in the listed copy.
  board.sendQryDCAStat();
  SwInitList.push_back(board);
  return 0;
}

// Returns a nonzero packet return code unchanged, 3 when a chip status could not be written, and 0
// otherwise. A board refused for its interface level also gives 0, provided its failure status was
// stored.
int ORV_Init::POSComplete(MSG* m) {
  const char* who = "ORV_Init::POSComplete";
  if (int rc = m->GetRet(); rc != 0) {
    initTrace({}, "ORV_Init::%s - bad return code in packet, returning", "POSComplete");
    return rc;
  }
  // The cast is unchecked, so callers must pass a real PowerComplete_MSG; runRediscovery builds
  // one for this reason.
  auto* p = static_cast<PowerComplete_MSG*>(m);
  loc_id_t l = m->hw.loc;
  if (auto it = locateSwInit(l); it != SwInitList.end()) {
    it->setRediscoverType(m->hw.msgtype);
    // The level is kept along with the type because a replay goes through the level check below
    // again.
    it->setInterfaceLevel(p->current_interface_level);
    initTrace({}, "%s: for f%d-%d setRediscoverType to %s setInterfaceLevel to %d", who, l.frame(), l.uid(),
              m->msgtypestr(), p->current_interface_level);
    return 0;
  }
  if (p->current_interface_level != kDcaInterfaceLevel) {
    initTrace({}, "%s: The interface level %d is different than DCA_INTERFACE_LEVEL %d, the switch will not be used",
              who, p->current_interface_level, kDcaInterfaceLevel);
    return setChipStatuses(devDB, l, devdb::INITIALIZATION_FAILED, who) != 0 ? 3 : 0;
  }
  // The statuses come first: if one cannot be written, no SwitchInit has been listed and the
  // overall state has not moved to DISCOVERY.
  if (setChipStatuses(devDB, l, devdb::POWERED_ON, who) != 0) return 3;
  SwitchInit board(ctx, 0, 0, 0, l.frame(), l.uid());
  // The expected reply, state and operation type must be set before push_back, which stores a
  // copy; changes made to board afterwards would not reach the list.
  board.addACK(QRIS, 5);
  board.changeState(S_POWERED_ON);
  board.setOptype(OP_POWER_ON);
  changeState(DISCOVERY);
  SwInitList.push_back(board);
  pkt.RiserInventory(l);
  pkt.QueueRequests(0);
  return 0;
}

// Replays a noted arrival by building a message of the same type and calling its normal handler;
// type 0 means nothing was noted. The board's SwitchInit must already be out of SwInitList,
// otherwise the handler finds it and merely notes the arrival again.
void ORV_Init::runRediscovery(std::uint32_t discoveryType, std::uint32_t interfaceLevel, loc_id_t loc) {
  const char* who = "ORV_Init::runRediscovery";
  initTrace({}, "%s: RediscoverType for f%d-%d is %d", who, loc.frame(), loc.uid(), discoveryType);
  if (discoveryType == 0) return;
  loc_id_t board = loc_id_t::make(loc.frame(), loc.uid());
  if (discoveryType == AD_POWERONSEQUENCECOMPLETE) {
    PowerComplete_MSG replay;
    replay.hw.msgtype = AD_POWERONSEQUENCECOMPLETE;
    replay.hw.loc = board;
    replay.returncode = 0;
    replay.current_interface_level = static_cast<std::uint16_t>(interfaceLevel);
    initTrace({}, "%s: RediscoverType for f%d-%d is %s, InterfaceLevel %d", who, loc.frame(), loc.uid(),
              replay.msgtypestr(), interfaceLevel);
    POSComplete(&replay);
  } else if (discoveryType == QV_NEWSSP) {
    Orv_MSG replay;
    replay.hw.msgtype = QV_NEWSSP;
    replay.hw.loc = board;
    replay.returncode = 0;
    initTrace({}, "%s: RediscoverType for f%d-%d is %s", who, loc.frame(), loc.uid(), replay.msgtypestr());
    NewSSP(&replay);
  }
  changeState(DISCOVERY);
}

int ORV_Init::NewCSP(loc_id_t loc) {
  CSPInit cec(ctx, 0, 0, SMA, loc.frame(), loc.uid());
  pkt.GetCspSysInfo(cec.locid, 0xA0000000);
  // The pair GET_SYS and 7 has to match the removeACK in CspGetSysInfoReply, which also looks this
  // object up in CSPInitList and drops the reply if there is none.
  cec.addACK(SMAEvent::GET_SYS, 7);
  pkt.QueueRequests(0);
  CSPInitList.push_back(cec);
  return 0;
}

// Appends a new CSPInit without searching the list for an existing one, so the caller has to do
// that first, as SmaConfiguredAsync does.
int ORV_Init::SMAConfigured(loc_id_t loc) {
  CSPInit cec(ctx, 0, 0, SMA, loc.frame(), loc.uid());
  loc_id_t l = cec.locid;
  cec.changeCecState("ORV_Init::SMAConfigured", CSPInit::SMAS_CONFIGD);
  cec.setAdapterTODregs(true);
  tables.cecs.changeCecState(l, CecState::SMAS_CONFIGD);
  initTrace({}, "%s: f%d-%d CEC state SMAS_CONFIGD", "ORV_Init::SMAConfigured", l.frame(), l.uid());
  pkt.GetSmaLinkInfo(l);
  cec.addACK(SMAEvent::GET_LINK, 6);
  // Open, read and close each get their own expected reply, filed under the table number. A
  // request added or removed here needs the same change in the addACK calls.
  if (!resetScratchPads) {
    pkt.OpenReadTable(l, kScratchpadTable, 0);
    pkt.ReadTableEntries(l, kScratchpadTable, 0, kScratchpadBytes, 0);
    pkt.CloseTableEntries(l, kScratchpadTable, 0x80, 0, 0);
    cec.addACK(SMAEvent::TBL_OPEN, kScratchpadTable);
    cec.addACK(SMAEvent::TBL_READ, kScratchpadTable);
    cec.addACK(SMAEvent::TBL_CLOSE, kScratchpadTable);
  }
  pkt.QueueRequests(0);
  CSPInitList.push_back(cec);
  // Only a finished bring-up is moved back to PROCESS_SMAS; one that is still in another state
  // keeps its place.
  if (state == OPERATIONAL) changeState(PROCESS_SMAS);
  tables.cecs.reset(l);
  return 0;
}

void ORV_Init::newFRUlist(MSG* m) {
  auto* f = dynamic_cast<FRU_MSG*>(m);
  if (!f) return;
  const std::vector<fru_info>& t = f->frutbl;
  const std::uint32_t port = m->hw.vport;
  // The loop header has no increment because the inner loop moves i past the run of entries with
  // one uid. Uids 3, 3, 5 give two jobs, so the entries of a device must be adjacent.
  for (std::size_t i = 0; i < t.size();) {
    std::uint8_t uid = t[i].uid;
    loc_id_t l = loc_id_t::make(m->hw.loc.frame(), uid);
    VPDget job;
    job.bpaPort = port;
    // A device that has its job keeps it: a second one would start the
    // record again while the first one's replies are still coming.
    bool known = false;
    if (uid == 0xFF) {
      l.setType(BPA);
      // Jobs for 0xFF in one frame share a location, so the port tells them apart: a listed job
      // from another port makes this one number 2, while one from the same port means it is
      // already known.
      for (const VPDget& v : VPDgetList) {
        if (!(v.locid == l)) continue;
        job.BPAnum = 2;
        if (v.bpaPort == port) known = true;
      }
    } else {
      l.setType(CHASSIS);
      SSPsExist = true;
      known = locateVPDget(l) != VPDgetList.end();
    }
    job.locid = l;
    // This runs for known devices too, since it is what advances i; skipping it would leave the
    // outer loop on the same entry.
    for (; i < t.size() && t[i].uid == uid; ++i)
      if (VPDget::weCare(t[i].fru)) job.FRUids.push_back(t[i].fru);
    if (!job.FRUids.empty() && !known) VPDgetList.push_back(job);
  }
}

int ORV_Init::RiserVPDChange(MSG* m) {
  auto* r = static_cast<RiserStatChg_MSG*>(m);
  loc_id_t l = m->hw.loc;
  auto job = VPDgetList.end();
  // Frame and cage alone are compared, so a job matches whatever its type or chip; with several
  // matches the last one is used.
  for (auto it = VPDgetList.begin(); it != VPDgetList.end(); ++it)
    if (it->locid.frame() == l.frame() && it->locid.uid() == l.uid()) job = locateVPDget(it->locid);
  if (job == VPDgetList.end()) return 0;  // no job collects this cage's VPD
  for (int i = 0; i < 16; ++i) {
    // Only bit 0x80 counts, and only when it changes: 0x80 then 0x00 reports slot i unplugged,
    // 0x00 then 0x80 plugged, and 0x80 twice reports nothing.
    bool was = (r->prev[i] & 0x80) != 0;
    bool now = (r->cur[i] & 0x80) != 0;
    if (now && !was) job->riserCardPlugged(i, 1, pkt, *vb);
    if (was && !now) job->riserCardPlugged(i, 0, pkt, *vb);
  }
  return 0;
}

void ORV_Init::InfoResponse(MSG* m) {
  auto* r = dynamic_cast<ReadTableEntries_MSG*>(m);
  if (!r || r->fileid != kScratchpadTable) return;
  // A refused or short read carries no entries worth taking.
  if (m->GetRet() != 0 || !r->dataoffset || r->bytecount < kScratchpadBytes) return;
  bool networked = false;
  for (unsigned chip = 0; chip < 8; ++chip) {
    // Entry n starts at byte 8 * n, so chip 3 is read from byte 24. An entry whose valid field is
    // not exactly 1 is passed over without ending the loop.
    SMAstate_t s = decodeScratch(r->dataoffset + 8 * chip);
    if (s.valid != 1) continue;
    loc_id_t a = loc_id_t::make(m->hw.loc.frame(), m->hw.loc.uid(), chip, SMA, 0, s.network);
    EPmap.addInfoEntries(a, s.epid);
    if (s.network != 0) networked = true;
  }
  // Printed at most once per reply, and only if some valid entry named a nonzero network; entries
  // with network 0 are still added to the map.
  if (networked) EPmap.PrintEPmap();
}
