// ORV_Init: the replies of the switch boards' DCA requests (the eight
// dispatch entries), the look-up checks they share, the bring-in of the
// adapters the board objects found up, and the notices to the CECs that
// wait for switch work.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "CSPInit.h"
#include "DCA_MSG.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "InitGlobals.h"
#include "MSS_list.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "ORV_Init.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "SMAEvent.h"
#include "SwitchEvent.h"
#include "SwitchInit.h"

namespace {

// A reply answers this console's own request.
bool own(const MSG* m) { return ORV_Glob::isMyIp(m->hw.ip); }

// The lines of a fatal result: the daemon is stopped by the loop.
int fatal(const char* handler, loc_id_t loc) {
  // The result is 3 whatever the handler was, so a caller can return this call directly. In the
  // reply handlers below, 3 is the one nonzero result; every other outcome, failed look-ups
  // included, ends in 0.
  initTrace({1, loc.word}, "Bad rc (%d) from %s\n", 3, handler);
  return 3;
}

// "\tf%d-%d chip %d" per entry, after the header line.
void cecList(const std::vector<loc_id_t>& cecs, unsigned level) {
  for (const loc_id_t& c : cecs) initTrace({level, c.word}, "\tf%u-%u chip %u\n", c.frame(), c.uid(), c.chip());
}

}  // namespace

// ---- look-ups and error reports --------------------------------------------

int ORV_Init::checkSwInit(std::list<SwitchInit>::iterator pos, MSG* m) {
  // A nonzero result means the iterator is the list's end and must not be dereferenced, so the
  // handlers test it before they touch the object.
  if (pos != SwInitList.end()) return 0;
  initTrace({64, m->hw.loc.word}, "Error: %s msg for f%u-%u has no SwitchInit entry\n", m->msgtypestr(),
            m->hw.loc.frame(), m->hw.loc.uid());
  // The packet may carry an error of its own, which is reported here even though no object is
  // there to take it. A good packet gives 0, which is turned into 6 so that the caller still sees
  // a failed check.
  int rc = DCAPktError(m);
  return rc != 0 ? rc : 6;
}

// Same contract as checkSwInit, for the event list: 0 when the entry exists, otherwise the
// packet's own error code, or 6 if the packet was good.
int ORV_Init::checkSwEvent(std::list<SwitchEvent>::iterator pos, MSG* m) {
  if (pos != SwEventList.end()) return 0;
  initTrace({64, m->hw.loc.word}, "Error: %s msg for f%u-%u has no SwitchEvent entry\n", m->msgtypestr(),
            m->hw.loc.frame(), m->hw.loc.uid());
  int rc = DCAPktError(m);
  return rc != 0 ? rc : 6;
}

// Turns a reply's return code into log lines and hands the same code back, 0 for a good reply.
// Only the frame-down case also changes the device database; a code without a case of its own is
// returned without a line.
int ORV_Init::DCAPktError(MSG* m) {
  static const char* const kWho = "ORV_Init::DCAPktError";
  const int rc = m->GetRet();
  const loc_id_t loc = m->hw.loc;
  // A message that is not a DCA_MSG has no status bytes. They then count as 0, so a remote error
  // is still logged, with 00 00 00.
  const auto* d = dynamic_cast<const DCA_MSG*>(m);
  const std::uint8_t s0 = d ? d->dca.status0 : 0, s1 = d ? d->dca.status1 : 0, s2 = d ? d->dca.status2 : 0;
  switch (rc) {
    case MSG_GOOD:
      return 0;
    case MSG_DCA_ERR:
    case MSG_UNKNOWN_REMOTE:
      // The top bit of the first status byte alone selects the malformed-packet line: 0x81 takes
      // it, while 0x01 has its three bytes printed instead.
      if (s0 & 0x80)
        initTrace({1, loc.word}, "%s: remote error - malformed packet\n", kWho);
      else
        initTrace({1, loc.word}, "%s: remote error. Status bytes %02x %02x %02x\n", kWho, s0, s1, s2);
      break;
    case MSG_HWSERVER_ERR:
      initTrace({1, loc.word}, "%s: Hardware Server Error\n", kWho);
      break;
    case MSG_VPORT_DOWN:
      initTrace({1, loc.word}, "%s: Frame Down Error for frame %u. Updating Device DB\n", kWho, loc.frame());
      swdb::setStatuses(loc, devdb::UNREACHABLE_ON_SERVICE_NETWORK);
      break;
    default:
      break;
  }
  return rc;
}

// ---- power, risers, BIST -----------------------------------------------------

int ORV_Init::DcaSwitchPowerStatusReply(MSG* m) {
  // A reply to another console's request is dropped before the look-up, so it causes neither a
  // missing-entry error nor a change to this console's objects.
  if (!own(m)) return 0;
  auto it = locateSwInit(m->hw.loc);
  if (checkSwInit(it, m) != 0) return 0;
  auto* r = dynamic_cast<SwitchPowerStat_MSG*>(m);
  if (r == nullptr) return 0;
  // Three outcomes: 0 keeps the object for its next step, 3 goes up as fatal with the object still
  // in the list, and any other code removes the board from switch management.
  const int rc = it->SwitchPowerStatusResp(r);
  if (rc == 0) return 0;
  if (rc == 3) return fatal("SwitchPowerStatusResp", m->hw.loc);
  initTrace({1, m->hw.loc.word}, "Return code %d from SwitchPowerStatusResp, deleting SwitchInit object\n", rc);
  initTrace({1, m->hw.loc.word}, "Switch board ERROR - switch management ignoring switch f%u-%u\n",
            m->hw.loc.frame(), m->hw.loc.uid());
  // The iterator is invalid after this, so anything needed from the object must be read earlier.
  SwInitList.erase(it);
  return 0;
}

// Handles the result codes as the power status reply does, but a failed board is also marked in
// the database and may be discovered again.
int ORV_Init::DcaRiserInventoryReply(MSG* m) {
  if (!own(m)) return 0;
  const loc_id_t loc = m->hw.loc;
  auto it = locateSwInit(loc);
  if (checkSwInit(it, m) != 0) return 0;
  auto* r = dynamic_cast<RiserInventory_MSG*>(m);
  if (r == nullptr) return 0;
  const int rc = it->RiserQueryResp(r);
  if (rc == 0) return 0;
  if (rc == 3) return fatal("RiserQueryResp", loc);
  initTrace({1, loc.word}, "Error %d from RiserQueryResp, deleting SwitchInit object\n", rc);
  initTrace({1, loc.word}, "Switch board ERROR - switch management ignoring switch f%u-%u\n", loc.frame(), loc.uid());
  // The failure is recorded for each chip position of the board, 0 to 7, not just for the location
  // the reply came from.
  for (unsigned c = 0; c < 8; ++c) swdb::setStatuses(loc_id_t::make(loc.frame(), loc.uid(), c), devdb::INITIALIZATION_FAILED);
  // These values live in the object that is about to be erased, so they are copied out first; the
  // rediscovery below runs from the copies.
  const std::uint32_t type = it->rediscoverType, level = it->interface_level;
  const loc_id_t board = it->locid;
  SwInitList.erase(it);
  // A type of 0 means there is no rediscovery to run, and the board then stays marked as failed.
  if (type != 0) {
    initTrace({1, board.word}, "runRediscovery for f%u-%u with DisType %u InterfaceLevel %u\n", board.frame(),
              board.uid(), type, level);
    runRediscovery(type, level, board);
  }
  return 0;
}

int ORV_Init::DcaReadRiserI2CReply(MSG* m) {
  if (!own(m)) return 0;
  auto it = locateSwInit(m->hw.loc);
  if (checkSwInit(it, m) != 0) return 0;
  auto* r = dynamic_cast<RiserI2C_MSG*>(m);
  if (r == nullptr) return 0;
  // Unlike the inventory reply, an error here costs only a log line: the object stays in the list
  // and initialization goes on.
  if (it->ReadRiserI2CResp(r) != 0) initTrace({1, m->hw.loc.word}, "Packet error in RiserI2C_MSG, continuing\n");
  return 0;
}

int ORV_Init::DcaRiserBistReply(MSG* m) {
  if (!own(m)) return 0;
  auto it = locateSwInit(m->hw.loc);
  if (checkSwInit(it, m) != 0) return 0;
  if (auto* r = dynamic_cast<DcaRiserBist_MSG*>(m)) it->ReadRiserBistResp(r);
  return 0;
}

// ---- JTAG replies ------------------------------------------------------------

void ORV_Init::removeFromTOD(loc_id_t cec) {
  // Only a CEC that really was in the list goes on to the stale list. The candidate entry is
  // removed in either case, so a CEC that had not yet got beyond candidate is dropped too.
  if (tables.todList.inMSSlist(cec)) {
    initTrace({1, cec.word}, "Remove f%u-%u from MSS list - send enablement failed\n", cec.frame(), cec.uid());
    tables.todList.removeFromList(cec);
    tables.todList.addToStale(cec);
  }
  tables.todList.removeFromCand(cec);
}

// The user1 bits, sent with the request, say who the reply is for: 0x10 is a register dump, 0x80 a
// SwitchEvent picked by the number in user2, and neither bit the board's SwitchInit. The dump bit
// is tested first, so 0x90 would be handled as a dump.
int ORV_Init::DcaSwJtagReadReply(MSG* m) {
  if (!own(m)) return 0;
  auto* r = dynamic_cast<SwJtagRead_MSG*>(m);
  if (r == nullptr) return 0;
  const loc_id_t loc = m->hw.loc;
  if (m->hw.user1 & 0x10) {
    // A script's register dump: traced, nothing else.
    auto it = locateSwInit(loc);
    if (checkSwInit(it, m) == 0) it->ReadRegsResp(r);
    return 0;
  }
  if (!(m->hw.user1 & 0x80)) {
    auto it = locateSwInit(loc);
    if (checkSwInit(it, m) != 0) return 0;
    if (it->SwJtagReadResp(r) == 3) return fatal("SwJtagReadResp", loc);
    // The adapter links gathered in the object are worked off after its reply has been taken in;
    // the call empties the list, so the next reply starts with new links only.
    if (checkSMALinksUp(it->node_links) == 3) return fatal("checkSMALinksUp", loc);
    return 0;
  }
  std::uint8_t number = m->hw.user2;
  auto ev = locateSwEvent(loc, number);
  if (checkSwEvent(ev, m) != 0) return 0;
  const int rc = ev->SwJtagReadResp(r);
  if (rc == 3) return fatal("SwJtagReadResp", loc);
  const loc_id_t at = ev->locid;
  const unsigned kind = ev->eventType;
  // For event types 2 and 3, a result of 12 is handled as a failed send enable. The CECs are still
  // notified, because each waits on a count that would otherwise never come down; then the ports
  // are marked and the CECs leave the TOD lists.
  if (rc == 12 && (kind == 2 || kind == 3)) {
    initTrace(0, "remove outstanding send enables for CecNbrs:\n");
    cecList(ev->CecNbrs, 0);
    notifyCecNbr(ev->CecNbrs, 2);
    // The mask counts ports from its high bit: 0x80 is port 0 and 0x01 is port 7. A mask of 0xa0
    // marks ports 0 and 2.
    for (unsigned p = 0; p < 8; ++p)
      if (ev->sendEnablePortmask & (0x80u >> p)) swdb::setStatus(at, p, devdb::UNFENCE_FAILED);
    for (const loc_id_t& c : ev->CecNbrs) removeFromTOD(c);
  }
  // Sent for every result except 3, which has returned already, so a failed read also comes off
  // the CECs' count of pending receiver reads.
  if (kind == 5) {
    initTrace({1, at.word}, "notify Cec Nbrs of rcvr init state read completion for f%u-%u chip %u portmask %x:\n",
              at.frame(), at.uid(), at.chip(), ev->sendEnablePortmask);
    cecList(ev->CecNbrs, 1);
    notifyCecNbr(ev->CecNbrs, 5);
  }
  // 13 and 12 exclude each other, so one reply takes at most one send enable off each entry's
  // count.
  if (rc == 13 && !ev->CecNbrs.empty()) {
    initTrace({1, at.word}, "notify Cec Nbrs of send enable completion for f%u-%u chip %u portmask %x:\n", at.frame(),
              at.uid(), at.chip(), ev->sendEnablePortmask);
    cecList(ev->CecNbrs, 1);
    notifyCecNbr(ev->CecNbrs, 2);
  }
  if (checkSMALinksUp(ev->node_links) == 3) return fatal("checkSMALinksUp", loc);
  return 0;
}

int ORV_Init::DcaSwJtagWriteReply(MSG* m) {
  if (!ORV_Glob::isaSNM()) return 0;
  auto* r = dynamic_cast<SwJtagWrite_MSG*>(m);
  if (r == nullptr) return 0;
  const loc_id_t loc = m->hw.loc;
  // The same bit as for reads: set, the reply belongs to the SwitchEvent numbered in user2; clear,
  // to the board's SwitchInit.
  if (m->hw.user1 & 0x80) {
    std::uint8_t number = m->hw.user2;
    auto ev = locateSwEvent(loc, number);
    if (checkSwEvent(ev, m) != 0) return 0;
    if (ev->SwJtagWriteResp(r) == 3) return fatal("SwJtagWriteResp", loc);
    return 0;
  }
  auto it = locateSwInit(loc);
  if (checkSwInit(it, m) != 0) return 0;
  if (it->SwJtagWriteResp(r) == 3) return fatal("SwJtagWriteResp", loc);
  return 0;
}

int ORV_Init::DcaSwJtagMaskReply(MSG* m) {
  if (!ORV_Glob::isaSNM()) return 0;
  auto* r = dynamic_cast<SwJtagMask_MSG*>(m);
  if (r == nullptr) return 0;
  const loc_id_t loc = m->hw.loc;
  if (!(m->hw.user1 & 0x80)) {
    // The init object's send-enable write: its entry goes, a failure is
    // reported; nothing else acts on its result.
    auto it = locateSwInit(loc);
    // The qualified name calls the version in Switch itself, even if SwitchInit has its own.
    if (checkSwInit(it, m) == 0) it->Switch::SwJtagMaskResp(r);
    return 0;
  }
  std::uint8_t number = m->hw.user2;
  auto ev = locateSwEvent(loc, number);
  if (checkSwEvent(ev, m) != 0) return 0;
  const int rc = ev->SwJtagMaskResp(r);
  if (rc == 3) return fatal("SwJtagMaskResp", loc);
  const unsigned kind = ev->eventType;
  // Only event types 2 and 3 have CECs waiting for send enables; for the others the event object
  // has done all the work by now.
  if (kind != 2 && kind != 3) return 0;
  const loc_id_t at = ev->locid;
  // A failure does not return here: the CECs lose their TOD entries and the ports are marked, but
  // the notice below can still go out so that their pending counts come down.
  if (rc == 12) {
    for (const loc_id_t& c : ev->CecNbrs) removeFromTOD(c);
    for (unsigned p = 0; p < 8; ++p)
      if (ev->sendEnablePortmask & (0x80u >> p)) swdb::setStatus(at, p, devdb::UNFENCE_FAILED);
  }
  if (ev->CecNbrs.empty()) return 0;
  // A type 3 event holds its notice back until sendEnablesDone is set, while type 2 notifies after
  // each reply that gets this far.
  if (kind == 3 && !ev->sendEnablesDone) {
    initTrace(0, "Send Enables not Complete, do not notify CEC nbrs\n");
    return 0;
  }
  initTrace({1, at.word}, "notify Cec Nbrs of send enable completion for f%u-%u chip %u portmask %x:\n", at.frame(),
            at.uid(), at.chip(), ev->sendEnablePortmask);
  cecList(ev->CecNbrs, 1);
  notifyCecNbr(ev->CecNbrs, 2);
  return 0;
}

int ORV_Init::DcaSwJtagMultiReply(MSG* m) {
  auto* r = dynamic_cast<SwJtagMulti_MSG*>(m);
  if (r == nullptr) return 0;
  auto it = locateSwInit(m->hw.loc);
  if (checkSwInit(it, m) != 0) return 0;
  if (it->SwJtagMultiResp(r) == 3) return fatal("SwJtagMultiResp", m->hw.loc);
  return 0;
}

// ---- CEC notices and adapter bring-in ------------------------------------------

void ORV_Init::notifyCecNbr(std::vector<loc_id_t> cecs, unsigned int type) {
  // Each list entry takes one off a counter in that CEC's CSPInit object: type 2 the pending send
  // enables, type 5 the pending receiver reads. A CEC listed twice is therefore counted down
  // twice.
  static const char* const kWho = "ORV_Init::notifyCecNbr";
  for (const loc_id_t& cec : cecs) {
    auto it = locateCSPInit(cec);
    // One CEC without an object does not stop the others from getting their notice.
    if (it == CSPInitList.end()) {
      initTrace({4, cec.word}, "%s: no CSPInit object at completion of event %u\n", kWho, type);
      continue;
    }
    if (type == 2) {
      if (it->getPendingSendEnables() == 0) {
        // More completions than were awaited: the count stays at 0.
        initTrace({4, cec.word}, "%s: send enable completion for f%u-%u beyond its outstanding count\n", kWho,
                  cec.frame(), cec.uid());
        continue;
      }
      const std::uint32_t left = it->decPendingSendEnables();
      initTrace({4, cec.word}, "%s: %u outstanding send enables for f%u-%u TOD regs update needed %d\n", kWho, left,
                cec.frame(), cec.uid(), it->updateAdapterTODregs() ? 1 : 0);
      // Only the notice that brings the count to 0 can write the registers. With three
      // outstanding, the first two leave 2 and 1, and the third writes; a surplus notice was
      // turned away above, so it cannot cause a second write.
      if (left == 0 && it->updateAdapterTODregs()) it->writeAdapterTODregs();
    } else if (type == 5) {
      if (it->getPendingRcvrReads() == 0) {
        initTrace({4, cec.word}, "%s: link status read completion for f%u-%u beyond its outstanding count\n", kWho,
                  cec.frame(), cec.uid());
        continue;
      }
      const std::uint32_t left = it->decPendingRcvrReads();
      // Reaching 0 starts nothing here; the lowered count is the whole effect of a type 5 notice.
      initTrace({4, cec.word}, "%s: %u outstanding switch link status reads for f%u-%u\n", kWho, left, cec.frame(),
                cec.uid());
    } else {
      initTrace({4, cec.word}, "%s: unknown update type %u\n", kWho, type);
    }
  }
}

// Sorts each link found up into one outcome: left to a running CSPInit, given a new SMAEvent,
// entered in the endpoint map, or logged and skipped. A problem with one adapter never ends the
// loop. Adapters that only lack routes are collected into a single message, sent after the loop.
int ORV_Init::checkSMALinksUp(std::list<node_lnk_t>& links) {
  static const char* const kWho = "ORV_Init::checkSMALinksUp";
  auto request = std::make_unique<SmaNeedRoutes_MSG>();
  if (links.empty()) {
    initTrace({}, "%s: no SMA links were detected\n", kWho);
    return 0;
  }
  // The list stores a copy of the event, so the scratchpad update has to come before push_back for
  // the stored event to reflect it.
  auto newAdapter = [&](loc_id_t l, std::uint32_t kind, bool scratchpad) {
    SMAEvent e(ctx, l);
    e.setEventType(kind);
    if (scratchpad) e.updateScratchpad();
    SMAEventList.push_back(e);
  };
  for (const node_lnk_t& rec : links) {
    const loc_id_t L = rec.loc;
    auto cec = locateCSPInit(L);
    // The chip bound is tested before the number is passed on. An adapter whose port 0 the CSPInit
    // object is timing is left to that object, so that two paths do not bring up the same adapter.
    if (cec != CSPInitList.end() && L.chip() < 8 && cec->isPort0Timed(L.chip())) {
      initTrace({1, L.word}, "%s: SMA %u in f%u-%u will be handled by existing CSPInit object\n", kWho, L.chip(),
                L.frame(), L.uid());
      continue;
    }
    // The two explicit link types only schedule an event; neither goes through the scn, miswire or
    // endpoint map steps below.
    if (rec.lnkup_type == SMAEvent::SMA_RECABLE) {
      initTrace({1, L.word}, "%s: Update CSP scratchpad for f%u-%u %u\n", kWho, L.frame(), L.uid(), L.chip());
      newAdapter(L, 2, true);
      continue;
    }
    if (rec.lnkup_type == SMAEvent::SMA_NEW) {
      initTrace({1, L.word}, "%s: schedule SMA event to Make It So for f%u-%u sma %u\n", kWho, L.frame(), L.uid(),
                L.chip());
      newAdapter(L, 1, false);
      continue;
    }
    devdb::loc_id_t dl = L;
    // The current scn is needed for the comparison and for the map entry, so without it the
    // adapter is skipped, with no status changed.
    const std::uint16_t now = devDB.getScn(dl);
    if (now == devdb::kNoScn) {
      initTrace({1, L.word}, "%s: cannot add f%u-%u %u to the network - cannot determine current scn\n", kWho,
                L.frame(), L.uid(), L.chip());
      continue;
    }
    devdb::SMAstate_t scratch;  // scn and epid 0xfff
    devDB.getScratchData(dl, scratch);
    // The scn from the scratch data stands for where the adapter was before, the database's for
    // where it is now. Whether the two agree decides between a plain bring-in and a recable.
    const std::uint16_t old = scratch.scn;
    loc_id_t S = rec.sw_nbr_loc;
    // With no earlier scn to compare, the wiring is judged by network and plane: those of the
    // switch actually connected against those of the neighbor expected on port 0.
    if (old == devdb::kNoScn) {
      // Cleared first so that a network carried over from the link record cannot pass for a result
      // of the look-up; 0 is then read as unknown.
      S.setNetwork(0).setPlane(0);
      swdb::networkPlane(S);
      loc_id_t E;
      unsigned ep = 0;
      swdb::expNeighbor(L, 0, E, ep);
      initTrace(0, "switch nw/plane %u/%u  expected sma nbr nw/plane %u/%u\n", S.network(), S.plane(), E.network(),
                E.plane());
      if (S.network() == 0 || E.network() == 0) {
        initTrace({1, L.word},
                  "%s: Neither prior scn nor expected network/plane for f%u-%u %u is known - can't determine network "
                  "or miswire status, can't add the SMA to the network\n",
                  kWho, L.frame(), L.uid(), L.chip());
        continue;
      }
      // Both numbers must match: a switch on 1/2 where 1/1 is expected marks port 0 as miswired,
      // and no event is scheduled.
      if (S.network() != E.network() || S.plane() != E.plane()) {
        initTrace({1, L.word}, "%s: f%u-%u %u is miswired. Expected network/plane %u/%u actual %u/%u\n", kWho,
                  L.frame(), L.uid(), L.chip(), E.network(), E.plane(), S.network(), S.plane());
        swdb::setStatus(L, 0, devdb::MISWIRED);
        continue;
      }
      initTrace({1, L.word}, "%s: schedule SMA event to Make It So for f%u-%u sma %u\n", kWho, L.frame(), L.uid(),
                L.chip());
      newAdapter(L, 1, false);
      continue;
    }
    std::uint16_t dbEpid = devdb::kNoEpid;
    devDB.getEPid(dl, dbEpid);
    // Without an epid in the database the scn serves as the first choice: with scn 40 and no epid,
    // 40 is asked for.
    std::uint16_t epid = dbEpid == devdb::kNoEpid ? now : dbEpid;
    initTrace({1, L.word}, "%s: f%u-%u %u connected to f%u-%u %u %u, epid %u (devdb epid %u) old_scn %u new scn %u\n",
              kWho, L.frame(), L.uid(), L.chip(), rec.sw_nbr_loc.frame(), rec.sw_nbr_loc.uid(),
              rec.sw_nbr_loc.chip(), rec.sw_nbr_port, epid, dbEpid, old, now);
    swdb::networkPlane(S);
    if (S.network() == 0) {
      initTrace({1, L.word}, "%s: cannot determine network for switch nbr f%u-%u %u %u - cannot add SMA to EndPoint Map\n",
                kWho, S.frame(), S.uid(), S.chip(), rec.sw_nbr_port);
      continue;
    }
    loc_id_t L2 = L;
    // From here on the adapter carries the network and plane of the switch it is really connected
    // to; the map entry and the statuses are made under that location.
    L2.setNetwork(S.network()).setPlane(S.plane());
    if (old != now) {
      const std::uint16_t low = DeviceDB::p1_low_scn.load();
      // A changed scn is accepted only if both values lie on the same side of p1_low_scn. With a
      // boundary of 100, moving from 10 to 20 is a recable, while 10 to 120 is a miswire. If the
      // boundary is unknown, every change counts as a miswire.
      const bool sameSide = low != devdb::kNoScn && ((old < low && now < low) || (old > low && now > low));
      if (!sameSide) {
        initTrace({1, L.word}, "%s: SMA f%u-%u %u is miswired, old scn %u new scn %u\n", kWho, L.frame(), L.uid(),
                  L.chip(), old, now);
        swdb::setStatus(L2, 0, devdb::MISWIRED);
        continue;
      }
    }
    EP_map map;
    // Starts as the wanted epid, so it differs afterwards only if the map offered another one.
    std::uint16_t available = epid;
    map.getAvailableEpid(L2.network(), epid, available);
    if (available != epid) {
      initTrace({1, L.word}, "%s: epid %u not avaliable, using %u instead for f%u-%u %u\n", kWho, epid, available,
                L.frame(), L.uid(), L.chip());
      epid = available;
    }
    devdb::loc_id_t dl2 = L2;
    // Must succeed before the statuses below are set, so that an adapter that has no place in the
    // map is not shown as initialized.
    if (int r = map.addToMap(dl2, epid, now); r != 0) {
      initTrace({1, L.word}, "%s: could not add f%u-%u %u to Endpoint Map (%d) - continuing\n", kWho, L.frame(),
                L.uid(), L.chip(), r);
      continue;
    }
    initTrace({1, L.word}, "%s: added f%u-%u %u to Endpoint Map, epid %u scn %u\n", kWho, L.frame(), L.uid(),
              L.chip(), epid, now);
    // Three records change together: the adapter, its port 0, and the switch port at the other end
    // of the link.
    swdb::setStatus(L2, devdb::INITIALIZED);
    swdb::setStatus(L2, 0, devdb::INITIALIZED);
    swdb::setStatus(S, rec.sw_nbr_port, devdb::INITIALIZED);
    devDB.setNetworkPlane(dl2, S.network(), S.plane());
    // An unchanged scn means no recable to announce; the adapter joins the route request only if
    // its route table is not already valid.
    if (old == now) {
      if (devDB.getRouteTableValid(dl2) != DeviceDB::kRouteTableValid) request->sma_list.push_back(L2);
      continue;
    }
    // A moved adapter gets a message of its own, since the receiver is told both the old and the
    // new scn.
    auto notice = Notice(QV_SMARECABLE, L2);
    notice->epid = epid;
    notice->old_scn = old;
    notice->new_scn = now;
    initTrace({1, L.word}, "%s: Enqueue QV_SMARECABLE to ORV_Route. f%u-%u %u epid %u old scn %u new scn %u\n", kWho,
              L.frame(), L.uid(), L.chip(), epid, old, now);
    pkt.ReQueueMsg(ROUTE_MSGQ, std::move(notice));
    newAdapter(L, 0, true);
  }
  // The list belongs to the caller's object; left filled, the same adapters would be brought in
  // again at its next reply.
  links.clear();
  if (!request->sma_list.empty()) {
    request->hw.msgtype = QV_SMANEEDSROUTES;
    initTrace({4}, "Enqueue QV_SMANEEDSROUTES: sma_list size is %d\n", static_cast<int>(request->sma_list.size()));
    // The size is logged before this line because release() leaves the pointer null. With no
    // adapters collected, the unused message is freed on return.
    pkt.ReQueueMsg(ROUTE_MSGQ, request.release());
  }
  return 0;
}
