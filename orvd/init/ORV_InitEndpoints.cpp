// ORV_Init, part six: endpoint ids and the hand-over to routing, run from
// the phase steps: the endpoint map entries of the adapters, the adapter
// init table writes, the route check with the end of the download window,
// adapter microcode, the bring-in of scheduled adapters and the VPD reads.
#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CSPInit.h"
#include "CecStates.h"
#include "InitGlobals.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "ORV_Init.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "SMAEvent.h"
#include "UcodeUpdate.h"
#include "VPDget.h"
#include "buildVPD.h"

namespace {

constexpr std::uint16_t kNone = 0xFFF;

}  // namespace

bool ORV_Init::validUcodeLevel(const std::string& level) { return UcodeUpdate::validLevel(level); }

void ORV_Init::updateEPmap() {
  for (CSPInit& cec : CSPInitList) {
    if (cec.usage_tag != CSPInit::INIT) continue;
    loc_id_t c = cec.locid;
    std::vector<unsigned> chips;
    devDB.getSMAchips(c, chips);
    std::vector<std::unique_ptr<Orv_MSG>> recables;
    for (unsigned chip : chips) {
      if (chip > 7) continue;
      loc_id_t loc = loc_id_t::make(c.frame(), c.uid(), chip, SMA);
      if (cec.EPadded[chip]) {
        initTrace(4, "\nEP id for f%d-%d %d already in EP map\n", c.frame(), c.uid(), chip);
        continue;
      }
      devdb::SMAstate_t st;
      devDB.getScratchData(loc, st);
      initTrace(4, "\n%s for f%d-%d %d\n", "ORV_Init::updateEPmap", c.frame(), c.uid(), chip);
      devdb::loc_id_t dbl = loc;
      if (devDB.getStatus(dbl) == devdb::MISWIRED) {
        initTrace(4, "   Cannot add f%d-%d %d to EPmap: miswired\n", c.frame(), c.uid(), chip);
        continue;
      }
      const bool valid = st.valid == 1;
      std::uint16_t epid, scn;
      if (valid && !resetScratchPads) {
        epid = st.epid;
        scn = st.scn;
        initTrace(4, "   CSP scratchpad data valid. scn %d epid %d\n", scn, epid);
      } else {
        scn = devDB.getScn(dbl);
        if (scn == kNone) {
          initTrace(4, "   No scn for f%d-%d %d (nbr unknown?), will not add to EPmap\n", c.frame(), c.uid(), chip);
          continue;
        }
        epid = scn;
        initTrace(4, valid ? "   resetScratchPads used. Using scn %d epid %d\n"
                           : "   CSP scratchpad data not valid. Using scn %d epid %d\n",
                  scn, scn);
      }
      int nprc = devDB.getNetworkPlane(dbl);
      loc = dbl;
      if (loc.network() == 0) {
        initTrace(4, "   f%d-%d %d not part of a known network (%d rc %d). Cannot set up endpoint id.\n", c.frame(),
                  c.uid(), chip, 0, nprc);
        continue;
      }
      std::uint16_t newscn = devDB.getScn(dbl);
      initTrace(4, "   devDB scn for f%d-%d %d is %d\n", c.frame(), c.uid(), chip, newscn);
      if (newscn == kNone) newscn = scn;
      if (valid) initTrace(4, "   EP map entry for f%d-%d %d built from CSP scratchpad data\n", c.frame(), c.uid(), chip);
      bool newId = false;
      if (!EPmap.isAvailableEPid(dbl, epid)) {
        initTrace(4, "   epid %d not available to f%d-%d chip %d, request alternate epid\n", epid, c.frame(), c.uid(),
                  chip);
        std::uint16_t dbScn = devDB.getScn(dbl);
        std::uint16_t got = kNone;
        EPmap.getAvailableEpid(loc.network(), dbScn != kNone ? dbScn : epid, got);
        if (got == kNone) {
          initTrace(4, "   could not obtain epid for f%d-%d chip %d, continuing\n", c.frame(), c.uid(), chip);
          continue;
        }
        initTrace(4, "   got new EPid %d for f%d-%d chip %d\n", got, c.frame(), c.uid(), chip);
        epid = got;
        newId = true;
      }
      if (int r = EPmap.addToMap(dbl, epid, newscn); r != 0) {
        initTrace(4, "   could not add f%d-%d chip %d to Endpoint Map with epid %d scn %d (%d)\n", c.frame(), c.uid(),
                  chip, epid, newscn, r);
        if (r == EP_map::kBeyondSize)
          initTrace(4, "   ERROR! requested endpoint id larger than number of supported endpoints for this system "
                    "size!\n");
        continue;
      }
      cec.EPadded[chip] = true;
      devDB.setEPid(dbl, epid);
      if (!valid) {
        CecState::cec_state_t ts;
        tables.cecs.getCecState(c, ts);
        bool pastDownload = ts == CecState::TABLES_LOCKED || ts == CecState::IPL_READY ||
                            ts == CecState::PENDING_WINDOW_RESPONSE || ts == CecState::IPL_DOWNLOAD;
        if (pastDownload && !resetScratchPads) {
          if (ORV_Glob::isaSNM()) {
            initTrace(4, "   schedule SMA event to Make It So for f%d-%d sma %d\n", c.frame(), c.uid(), chip);
            SMAEvent bringIn(ctx, loc);
            bringIn.eventType = 1;
            SMAEventList.push_back(bringIn);
          }
          continue;
        }
        initTrace(4, "   assigning epid to f%d-%d %d for the first time: update MP_Regs LID\n", c.frame(), c.uid(),
                  chip);
        newId = true;
      }
      if (newscn != scn && ORV_Glob::isaSNM()) {
        auto r = std::make_unique<Orv_MSG>();
        r->hw.msgtype = QV_SMARECABLE;
        r->hw.loc = loc;
        r->epid = epid;
        r->old_scn = scn;
        r->new_scn = newscn;
        initTrace(4, "   Enqueue QV_SMARECABLE to ORV_Route. f%d-%d %d epid %d old scn %d new scn %d\n", c.frame(),
                  c.uid(), chip, epid, scn, newscn);
        recables.push_back(std::move(r));
      }
      if (newId) cec.MP_RegsLIDvalid = false;
    }
    for (auto& r : recables) pkt.ReQueueMsg(ROUTE_MSGQ, r.release());
  }
}

int ORV_Init::updateAdapterInitTbls() {
  for (CSPInit& cec : CSPInitList) {
    if (cec.usage_tag == CSPInit::UCODE_DOWNLOAD) break;  // later objects wait for the microcode write
    loc_id_t l = cec.locid;
    if (cec.AdapterInitTblFlagsChanged())
      initTrace(4, "ORV_Init::updateAdapterInitTbls: f%d-%d CSPstate %s CSPCecState %s RegsValid %d "
                "Update-in-progress %d\n", l.frame(), l.uid(), cec.StateStr(), cec.CecStateStr(),
                cec.MP_RegsLIDvalid ? 1 : 0, cec.RegsLidWriteInProgress ? 1 : 0);
    bool windowOrBooted = cec.cec_state == CSPInit::DOWNLOAD || cec.cec_state == CSPInit::IPL_READY ||
                          cec.cec_state == CSPInit::IPL_DOWNLOAD;
    if (!cec.MP_RegsLIDvalid && cec.state == CSPInit::CSP_INIT_IN_PROGRESS && !cec.RegsLidWriteInProgress &&
        windowOrBooted) {
      initTrace(4, "ORV_Init::updateAdapterInitTbls:calling createRegsLID for frame %d cage %d, CEC state %s "
                "Valid flag %d\n", l.frame(), l.uid(), cec.CecStateStr(), cec.MP_RegsLIDvalid ? 1 : 0);
      cec.createRegsLID();
      cec.RegsLidWriteInProgress = true;
    }
  }
  return 0;
}

void ORV_Init::checkForRouteDownload() {
  const char* who = "ORV_Init::checkForRouteDownload";
  for (CSPInit& cec : CSPInitList) {
    loc_id_t l = cec.locid;
    if (cec.RouteDownLoadCheckFlagsChanged())
      initTrace(4, "%s: f%d-%d regsLidValid %d downloadCheckComplete %d takeOverInProgress %d "
                "isRegsLidWriteInProgress %d\n", who, l.frame(), l.uid(), cec.MP_RegsLIDvalid ? 1 : 0,
                cec.checkedForRouteDownload ? 1 : 0, cec.TakeOverCheck ? 1 : 0, cec.RegsLidWriteInProgress ? 1 : 0);
    if (cec.usage_tag != CSPInit::INIT) continue;
    if (cec.MP_RegsLIDvalid && !cec.checkedForRouteDownload) {
      cec.SmaNeedRoutes();
    } else if (cec.TakeOverCheck && !cec.RegsLidWriteInProgress) {
      cec.SmaNeedRoutes();
    } else if (!resetScratchPads && cec.MP_RegsLIDvalid && cec.checkedForRouteDownload && !cec.TakeOverCheck) {
      cec.changeState(who, CSPInit::CSP_INIT);
      if (cec.cec_state == CSPInit::IPL_DOWNLOAD) cec.changeCecState(who, CSPInit::IPL_READY);
      bool ucodeTable = cec.findACK(SMAEvent::TBL_OPEN, 8) || cec.findACK(SMAEvent::TBL_READ, 8) ||
                        cec.findACK(SMAEvent::TBL_CLOSE, 8);
      if (cec.downloadWindowOpened && !cec.findACK(SMAEvent::BEGIN_DLOAD, 8) && !ucodeTable) {
        int left = tables.cecs.endWindow(l);
        cec.downloadWindowOpened = false;
        if (left == 0) {
          initTrace(4, "%s: send EndDownload for f%d-%d, window use count is %d\n", who, l.frame(), l.uid(), left);
          pkt.CspEndDownload(l);
          pkt.QueueRequests(0);
        }
      }
    }
  }
}

int ORV_Init::updateAdapterUcode() {
  std::list<ucodeInfo> records;
  if (UcodeUpdate::ucodeRead(records) < 0) return 0;
  for (const ucodeInfo& r : records) {
    loc_id_t loc = loc_id_t::make(static_cast<unsigned>(r.frame), static_cast<unsigned>(r.cage), 0, SMA);
    if (tables.cecs.getUcodeLevel(loc) == r.timestamp) {
      UcodeUpdate::ucodeUpdate(r.frame, r.cage);
      tables.cecs.changePendingLevel(loc, "");
      continue;
    }
    CecState::cec_state_t ts;
    tables.cecs.getCecState(loc, ts);
    if (ts != CecState::IPL_READY || locateCSPInit(loc) != CSPInitList.end()) continue;
    std::string pending = tables.cecs.getPendingLevel(loc);
    if (pending.empty() || pending == tables.cecs.getUcodeLevel(loc)) continue;
    if (!validUcodeLevel(pending)) {
      initTrace(64, "ORV_Init::updateAdapterUcode: refusing microcode level \"%.40s\" for f%d-%d: not a level name\n",
                pending.c_str(), loc.frame(), loc.uid());
      continue;
    }
    CSPInit cec(ctx, 0, 0, SMA, loc.frame(), loc.uid());
    cec.usage_tag = CSPInit::UCODE_DOWNLOAD;
    if (cec.writeAdapterUcode(pending) != 0) {
      // No image to write (traced): no download object, and no new try
      // until the level is asked for again.
      tables.cecs.changePendingLevel(loc, "");
      continue;
    }
    cec.adapterUcodeDownloading = true;
    CSPInitList.push_back(cec);
  }
  return 0;
}

void ORV_Init::bringInNewSMAs() {
  if (SMAEventList.empty()) return;
  bool printed = false;
  for (SMAEvent& e : SMAEventList) {
    if (e.eventType != 1) continue;
    loc_id_t l = e.locid;
    CecState::cec_state_t ts;
    tables.cecs.getCecState(loc_id_t::make(l.frame(), l.uid(), 0, SMA), ts);
    initTrace(4, "\n%s: checking CEC state for bringing in new SMA %d, CEC f%d-%d. State is %d, need %d\n",
              "bringInNewSMAs", l.chip(), l.frame(), l.uid(), static_cast<int>(ts), static_cast<int>(CecState::IPL_READY));
    if (ts != CecState::IPL_READY) continue;
    if (!printed) {
      EPmap.PrintEPmap();
      printed = true;
    }
    initTrace(4, "%s: f%d-%d sma %d\n", "bringInNewSMAs", l.frame(), l.uid(), l.chip());
    e.bringInNewSMA();
  }
}

void ORV_Init::readVPD() {
  // updateLocid of a job answers from the device database's wiring and the
  // job's record only: it runs again once one of them changed. A job's
  // flags change only with a call of the record builder (its replies) or
  // in this walk, and new jobs lengthen the list: while none of that moved
  // since a walk that left every job's reads started, this one has nothing
  // to do (the last job, the newest, is checked too: a list emptied and
  // filled again to its old length ends in a job not yet read).
  const std::uint64_t links = devDB.linkChangeCount();
  if (vpdWalkSeen.quiet && vpdWalkSeen.jobs == VPDgetList.size() && vpdWalkSeen.links == links &&
      vpdWalkSeen.records == vb->changeCount() && (VPDgetList.empty() || VPDgetList.back().reads_initiated))
    return;
  auto keepLocidCurrent = [&](VPDget& v) {
    VPDget::LocidSeen& seen = v.locidSeen;
    if (seen.valid && seen.links == links) {
      if (seen.records == vb->changeCount()) return;
      if (!vb->changedSince(v.locid, seen.records)) {
        seen.records = vb->changeCount();
        return;
      }
    }
    vb->updateLocid(v.locid);
    seen = {true, links, vb->changeCount()};
  };
  // The walk looks at the jobs that can have something to do, in list
  // order: every job after a change of the wiring (or when the builder's
  // latest changes no longer reach back to the last walk); else the jobs
  // not yet read, those a reply reached since, and those whose record
  // changed since the last walk began. The others would find their
  // location current.
  const std::uint64_t start = vb->changeCount();
  std::vector<std::uint32_t> changed;
  if (!vpdWalkSeen.walked || vpdWalkSeen.links != links || !vb->changesSince(vpdWalkSeen.start, changed)) {
    VPDgetList.walkAll();
  } else {
    for (std::uint32_t key : changed)
      if (const auto* jobs = VPDgetList.jobsOf(loc_id_t(key)))
        for (auto job : *jobs) VPDgetList.noteReply(job);
  }
  bool quiet = true;
  for (auto job : VPDgetList.takeWalkSet()) {
    VPDget& v = *job;
    if (v.reads_initiated) {
      if (v.writesToVPD) keepLocidCurrent(v);
      continue;
    }
    quiet = false;
    if (v.locid.type() == SMA && !v.readCECmtms) {
      pkt.GetCECMTMS(v.locid, 0);
      pkt.QueueRequests(0);
      for (unsigned chip = 0; chip < 8; ++chip) {
        auto other = locateVPDget(loc_id_t(v.locid).setChip(chip));
        if (other == VPDgetList.end()) continue;
        ++other->ack_count;
        other->readCECmtms = true;
      }
    }
    if (INITdebug) v.printIt([](const std::string& line) { initTrace({}, "%s", line.c_str()); });
    v.sendVPDreads(pkt, *vb);
    // A job of a kind without reads stays unread and is asked again.
    if (!v.reads_initiated) VPDgetList.walkKeep(job);
  }
  vpdWalkSeen = {quiet, VPDgetList.size(), links, vb->changeCount(), true, start};
}
