// ORV_Init, send-enable updates: switch events made from the update lists
// of CECs and link-ups (send enables read back, error enables written,
// links reported up, receiver states read), the merge of every IPL-ready
// CEC's updates, error reporting switched off for a CEC going down, and the
// adapters' error enables behind updated ports.
#include <cstdint>
#include <vector>

#include "CSPInit.h"
#include "CecStates.h"
#include "InitGlobals.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "ORV_Init.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "SMAEvent.h"
#include "SwitchEvent.h"

namespace {

constexpr const char* kCheck = "ORV_Init::checkSwitchUpdates";
constexpr const char* kDisable = "ORV_Init::disableSwitchErrorReporting";
constexpr const char* kAdapterErrors = "ORV_Init::enableAdapterErrors";

bool portInMask(std::uint8_t mask, unsigned port) { return (mask & (0x80u >> port)) != 0; }

}  // namespace

void ORV_Init::checkSwitchUpdates(std::vector<swUpdate>& updates, unsigned int kind) {
  for (const swUpdate& u : updates) {
    const loc_id_t C = u.loc;
    const unsigned c = C.chip();
    std::uint8_t number = 0;
    locateSwEvent(C, number);  // a number no listed event of the board uses
    SwitchEvent ev(ctx, C, number, kind);
    ev.setCecNbrs(u.CecLocs);
    ev.setEnablePortmask(u.portMask);
    const int n = static_cast<int>(ev.CecNbrs.size());
    switch (kind) {
      case 3:
        initTrace({}, "%s: read send enables and neighbor info for f%d-%d chip %d portmask %x on behalf of %d CECS\n",
                  kCheck, C.frame(), C.uid(), c, u.portMask, n);
        ev.readLinkStatuses();
        ev.readSendEnables();
        for (unsigned p = 0; p < 4; ++p) {
          if (!portInMask(u.portMask, p)) continue;
          ev.writeErrorEnables(c, p);
          devdb::loc_id_t l = C;
          if (devDB.getStatus(l, p) == devdb::ERROR_THRESHOLD_REACHED) continue;
          auto m = Notice(QV_SWITCHLINKUP, C);
          m->port = p;
          initTrace({}, "SwitchEvent::%s: enqueue QV_SWITCHLINKUP for f%d-%d, chip %d port %d\n", kCheck, C.frame(),
                    C.uid(), c, p);
          pkt.ReQueueMsg(RECOV_MSGQ, std::move(m));
        }
        break;
      case 2:
        initTrace({}, "%s: read send enables for f%d-%d chip %d portmask %x on behalf of %d CECS\n", kCheck, C.frame(),
                  C.uid(), c, u.portMask, n);
        ev.readSendEnables();
        break;
      case 5:
        initTrace({}, "%s: read receiver init states for f%d-%d chip %d portmask %x on behalf of %d CECS\n", kCheck,
                  C.frame(), C.uid(), c, u.portMask, n);
        ev.readRcvrInit();
        break;
      case 6:
        for (unsigned p = 0; p < 4; ++p)
          if (portInMask(u.portMask, p)) ev.writeNodePortErrorEnables(c, p, true);
        break;
      default:
        initTrace({}, "%s: unknown operation type %d for f%d-%d chip %d\n", kCheck, kind, C.frame(), C.uid(), c);
        break;
    }
    SwEventList.push_back(ev);
  }
  updates.clear();
}

void ORV_Init::mergeSwitchUpdates(swUpdateList& list) {
  for (const swUpdate& u : list.swList) {
    const unsigned i = MergedList.includeUpdate(u);
    for (const loc_id_t& cec : u.CecLocs) MergedList.swList[i].addCecLoc(cec);
  }
}

void ORV_Init::enableNodePorts() {
  // Runs after every message: a CEC found short of IPL_READY is asked again
  // only after some CEC's state may have moved.
  const std::uint64_t states = tables.cecs.stateChangeCount();
  for (CSPInit& cec : CSPInitList) {
    if (cec.SendEnablesGathered || cec.sendEnableStatesSeen == states) continue;
    CecState::cec_state_t st = CecState::UNKNOWN;
    tables.cecs.getCecState(cec.locid, st);
    if (st < CecState::IPL_READY) {
      cec.sendEnableStatesSeen = states;
      continue;
    }
    cec.gatherSendEnableUpdates();
    mergeSwitchUpdates(cec.switchUpdates);
  }
  checkSwitchUpdates(MergedList.swList, 2);
}

void ORV_Init::disableSwitchErrorReporting(loc_id_t cec) {
  std::vector<unsigned> chips;
  devDB.getSMAchips(cec, chips);
  initTrace(0, "%s entered - %d SMAs found\n", kDisable, static_cast<int>(chips.size()));
  for (unsigned a : chips) {
    devdb::loc_id_t A = cec;
    A.setChip(a);
    devdb::loc_id_t N;
    unsigned port = 0;
    if (devDB.getNeighbor(A, 0, N, port) != 0 || emptyLoc(N)) continue;
    const loc_id_t sw = N;
    std::uint8_t number = 0;
    locateSwEvent(sw, number);
    SwitchEvent ev(ctx, sw, number, 6);
    ev.writeNodePortErrorEnables(sw.chip(), port, false);
    SwEventList.push_back(ev);
    initTrace({}, "%s for f%d-%d %d port %d\n", kDisable, sw.frame(), sw.uid(), sw.chip(), port);
  }
}

void ORV_Init::enableAdapterErrors(std::vector<swUpdate>& updates) {
  for (const swUpdate& u : updates) {
    for (unsigned p = 0; p < 4; ++p) {
      if (!portInMask(u.portMask, p)) continue;
      devdb::loc_id_t l = u.loc, N;
      unsigned port = 0;
      // Only a port that faces an adapter: a link record without a
      // neighbour, or with a switch behind it, has no adapter to enable.
      if (devDB.getNeighbor(l, p, N, port) != 0 || emptyLoc(N) || N.type() != devdb::SMA) continue;
      const loc_id_t sma = N;
      initTrace({4}, "%s: enable adapter errors for f%d-%d sma %d\n", kAdapterErrors, sma.frame(), sma.uid(),
                sma.chip());
      SMAEvent ev(ctx, sma);  // kind 0: no bring-in, no scratchpad update
      ev.enableSmaErrors();
      SMAEventList.push_back(ev);
    }
  }
}
