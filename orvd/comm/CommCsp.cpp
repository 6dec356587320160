// The communication task's service-processor (CSP) side: a port that comes
// up while the daemon runs is explored one request at a time (frame number,
// machine type-model, for some models the location code), then recorded,
// announced to the init task and, on the master, registered for the
// service processor's events, whose settings are read back into the
// hardware record. CSP asyncs are acknowledged and the registration renewed.
// Communication thread only.
#include "CSP_ASYNC_MSG.h"
#include "CSP_MSG.h"
#include "Comm_Task.h"
#include "HardwareTbl.h"
#include "MSG.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "XferLib.h"

namespace {

constexpr const char* kLevelAfterBoot = "??Up after orvd boot??";
// The event words that register this console for a service processor's
// asyncs.
constexpr std::uint32_t kRegisterEvents = 0x100;
constexpr std::uint32_t kRegisterEvents2 = 0;

template <class R>
R* replyAs(MSG* m, const char* what) {
  auto* r = dynamic_cast<R*>(m);
  if (r == nullptr)
    ORV_Glob::Err(std::string("COMM_TASK - ") + m->msgtypestr() + " is not a " + what + " reply, ignored");
  return r;
}

}  // namespace

void Comm_Task::handle_cspup(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_cspup (MSG *)");
  const std::uint32_t vport = m->hw.vport;
  if (vt.NewCSP(vport) != 0) {
    ORV_Glob::Err("Comm_Task::handle_cspup - Vport already mapped, can't add it again.");
    return;
  }
  if (ORV_Glob::frameoption) {
    pkt.GetFrameNumber(m->hw.loc, vport);
    pkt.QueueRequests(0);
  } else {
    ORV_Glob::Err("COMM_TASK - Scaffold frame number is lower byte of vport.");
    vt.CSPFrame(vport, static_cast<int>(vport & 0xff));
    vt.CSPID(vport, 0);
  }
  logVPortTable();
  hwfile_status(orvhw::VPortUp(true, vport));
}

void Comm_Task::handle_cspframe(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_cspframe (MSG *)");
  if (!ORV_Glob::frameoption) {
    ORV_Glob::Err("COMM_TASK - using scaffold frames, won't process frame MSG");
    return;
  }
  auto* r = replyAs<GetFrameNumber_MSG>(m, "frame number");
  if (r == nullptr) return;
  const std::uint32_t vport = m->hw.vport;
  const int frame = r->frame;
  // Only a port that waits for its frame takes one: a port gone down in
  // the meantime, or already explored, stays as it is.
  if (vt.CSPFrame(vport, frame) != 0) {
    ORV_Glob::Err("COMM_TASK - CSP vport " + HexString(vport) + " is not waiting for its frame, reply ignored");
    return;
  }
  if (frame == 0) {
    vt.Crash(vport);
    return;
  }
  pkt.GetCECMTMS(m->hw.loc, vport);
  pkt.QueueRequests(0);
}

void Comm_Task::handle_cspmtms(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_cspmtms (MSG *)");
  const std::uint32_t vport = m->hw.vport;
  if (NeedsLocCode(m)) {
    pkt.GetCECLocationCode(m->hw.loc, vport);
    pkt.QueueRequests(0);
    return;
  }
  if (vt.CSPID(vport, 0) != 0) {
    ORV_Glob::Err("COMM_TASK - CSP vport " + HexString(vport) + " is not waiting for its cage, reply ignored");
    return;
  }
  // A model without a location code lives at cage 0: it is recorded,
  // announced and registered like one found at start.
  cspReady(vport, 0);
}

void Comm_Task::handle_csplocationcode(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_csplocationcode (MSG *)");
  auto* r = replyAs<GetCECLocationCode_MSG>(m, "location code");
  if (r == nullptr) return;
  const std::uint32_t vport = m->hw.vport;
  const unsigned int cage = r->cage;
  if (vt.CSPID(vport, static_cast<int>(cage)) != 0) {
    ORV_Glob::Err("COMM_TASK - CSP vport " + HexString(vport) + " is not waiting for its cage, reply ignored");
    return;
  }
  cspReady(vport, cage);
}

void Comm_Task::cspReady(std::uint32_t vport, unsigned int cage) {
  const int known = vt.GetFrame(vport);
  const unsigned int frame = known < 0 ? 0u : static_cast<unsigned int>(known) & 0xffff;
  vport_info info;
  info.vport = vport;
  info.frame = frame;
  info.cage = cage;
  info.isabpa = false;
  info.codelevel = kLevelAfterBoot;
  const bool dual = ORV_Comm::hwtbl.HasCsp(frame, cage);
  ORV_Comm::hwtbl.NewVPort(info);
  hwfile_update(vport, "CSP re-explore");
  if (dual) {
    ORV_Glob::Log("Comm_Task - a dual CSP, will not explore service network");
    return;
  }
  newcsp(frame, cage);
  if (ORV_Glob::isaSNM()) {
    pkt.OrvSetEvent(loc_id_t::make(frame, cage), kRegisterEvents, kRegisterEvents2);
    pkt.QueueRequests(0);
  }
}

void Comm_Task::handle_orvset(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_orvset (MSG *)");
  if (!ORV_Glob::isaSNM()) {
    ORV_Glob::Err("COMM_TASK - ORV is backup, will not register this CSP");
    return;
  }
  const loc_id_t loc = m->hw.loc;
  pkt.GetEventNote(loc);
  pkt.OrvGetEvent(loc);
  pkt.GetPollFreq(loc);
  pkt.GetSmaLinkInfo(loc);
  pkt.QueueRequests(0);
}

void Comm_Task::handle_msgdump(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_msgdump (MSG *)");
  vport_info info;
  if (!ORV_Comm::hwtbl.GetVPortInfo(m->hw.vport, info)) return;
  if (auto* r = dynamic_cast<OrvGetEvent_MSG*>(m)) {
    info.mycsp.orvreg = r->events;
  } else if (auto* r = dynamic_cast<GetEventNote_MSG*>(m)) {
    info.mycsp.eventreg = r->events;
  } else if (auto* r = dynamic_cast<GetPollFreq_MSG*>(m)) {
    info.mycsp.freq = r->freq;
    info.mycsp.timeout = r->timeout;
    info.mycsp.stat = r->stat;
  } else if (auto* r = dynamic_cast<GetSmaLinkInfo_MSG*>(m)) {
    info.AddAdapters(*r);
  } else {
    ORV_Glob::Err(std::string("COMM_TASK - ") + m->msgtypestr() + " carries no CSP setting, ignored");
    return;
  }
  ORV_Comm::hwtbl.SetVPortInfo(m->hw.vport, info);
}

void Comm_Task::handle_cspasync(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_cspasync (MSG *)");
  auto* a = dynamic_cast<CSP_ASYNC_MSG*>(m);
  if (a == nullptr) {
    ORV_Glob::Err(std::string("COMM_TASK - ") + m->msgtypestr() + " is not a CSP async, ignored");
    return;
  }
  const loc_id_t loc = m->hw.loc;
  pkt.ClearNoteEvent(loc, a->attn.seqnum, a->attn.event);
  // Registers again (the de-registration of the shutdown sends 0, 0).
  pkt.OrvSetEvent(loc, kRegisterEvents, kRegisterEvents2);
  pkt.QueueRequests(0);
}

void Comm_Task::handle_cspdown(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_cspdown (MSG *)");
  portDown(m->hw.vport, true);
}
