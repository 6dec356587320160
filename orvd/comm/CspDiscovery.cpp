// The service-processor side of start-up discovery: every CSP port's frame
// and cage, the CSP's name-and-date text, this console's async
// registration, the CEC's adapters and the CSP's event and polling
// settings; each new CEC is announced to the init task once. Main thread
// only, before the task threads exist; every request is one synchronous
// step released as a plain request.
#include <cstring>

#include "CSP_MSG.h"
#include "Comm_Task.h"
#include "MSG.h"
#include "MSGQ.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "PktLib.h"

namespace {

// The answer as the reply class the step asked for; null when its return
// code is not 0 or it is not of that class (logged: the peer sent a frame
// of the wrong kind).
template <class R>
R* goodReply(MSG* answer, const char* what) {
  if (answer->GetRet() != 0) return nullptr;
  auto* r = dynamic_cast<R*>(answer);
  if (r == nullptr) ORV_Glob::Err(std::string("ORV_Comm: the answer is not a ") + what + " reply");
  return r;
}

}  // namespace

int ORV_Comm::querycsp() {
  ORV_Glob::Trace("int ORV_Comm::querycsp ()");
  {
    PktLib pkt(COMM_MSGQ, link());
    pkt.EnumCsp();
    if (enumPorts(pkt, false, HS_QUERYCSP, csplst) != 0) return -1;
  }
  for (std::uint32_t p : csplst) ORV_Glob::Log("This ZOV has a CSP vport " + HexString(p));
  if (csplst.empty()) {
    ORV_Glob::Log("No CSPs are connected to this ZOV.");
    return 0;
  }

  for (std::uint32_t p : csplst) {
    std::uint16_t cage = 0;
    link().ports().NewCSP(p);
    // A clean record per port: the previous port's register set and
    // adapters never show up in this one's entry.
    vport_data = vport_info();
    vport_data.vport = p;
    vport_data.isabpa = false;
    vport_data.frame = 0;
    vport_data.cage = 0;
    vport_data.codelevel = "??? (Frame command failed)";
    hwtbl.NewCsp(p);

    std::uint16_t frame = 0;
    if (ORV_Glob::frameoption) {
      PktLib pkt(COMM_MSGQ, link());
      pkt.GetFrameNumber(loc_id_t(), p);
      MSG* answer = nullptr;
      if (RequestStep(pkt, false, CSP_GETFRAMENUMBER, answer) != 0) return -1;
      auto* reply = goodReply<GetFrameNumber_MSG>(answer, "frame number");
      if (reply == nullptr) {
        delete answer;
        ORV_Glob::Log("Could not get frame for CSP on vport " + HexString(p));
        hwconfig.push_back(vport_data);
        hwtbl.NewCsp(p);
        link().ports().Crash(p);
        continue;
      }
      frame = reply->frame;
      link().ports().CSPFrame(p, frame);
      delete answer;
    } else {
      ORV_Glob::Err("Scaffold frame number is lower byte of vport.");
      frame = static_cast<std::uint16_t>(p & 0xff);
      link().ports().CSPFrame(p, frame);
    }

    if (frame == 0) {
      vport_data.codelevel = "??? (Frame is 0, retry later)";
      hwconfig.push_back(vport_data);
      hwtbl.NewCsp(p);
      link().ports().Crash(p);
      continue;
    }

    // The cage: from the location code for the models that number their
    // cages, else 0. Any failure here stops the whole side.
    {
      PktLib pkt(COMM_MSGQ, link());
      pkt.GetCECMTMS(loc_id_t::make(frame, 0), p);
      MSG* answer = nullptr;
      if (RequestStep(pkt, false, CSP_GETCECMTMS, answer) != 0) return -1;
      if (answer->GetRet() != 0) {
        delete answer;
        return -1;
      }
      const bool needsLoc = Comm_Task::NeedsLocCode(answer);
      delete answer;
      if (needsLoc) {
        PktLib lpkt(COMM_MSGQ, link());
        lpkt.GetCECLocationCode(loc_id_t::make(frame, 0), p);
        if (RequestStep(lpkt, false, CSP_GETCECLOCATIONCODE, answer) != 0) return -1;
        auto* reply = goodReply<GetCECLocationCode_MSG>(answer, "location code");
        if (reply == nullptr) {
          delete answer;
          return -1;
        }
        cage = reply->cage;
        delete answer;
      }
    }

    link().ports().CSPID(p, cage);
    ORV_Glob::Log("This ZOV has a CSP on vport " + HexString(p) + " frame " + HexString(frame) + ", cage " +
                  HexString(cage));
    vport_data.devices.clear();
    vport_data.vport = p;
    vport_data.isabpa = false;
    vport_data.frame = frame;
    vport_data.cage = cage;

    if (getcsplevel(frame, cage, vport_data.codelevel) != 0) {
      ORV_Glob::Err("Couldn't get name & date for this CSP");
      hwconfig.push_back(vport_data);
      hwtbl.NewVPort(vport_data);
      continue;
    }

    // Every console registers at start: the master flag is still set.
    if (ORV_Glob::isaSNM()) {
      PktLib pkt(COMM_MSGQ, link());
      pkt.OrvSetEvent(loc_id_t::make(frame, cage), 0x100, 0);
      MSG* answer = nullptr;
      if (RequestStep(pkt, false, CSP_ORVSETEVENT, answer) != 0) return -1;
      if (answer->GetRet() != 0) ORV_Glob::Err("Could not register for asyncs with this CSP");
      delete answer;
    }

    if (querysma(frame, cage) != 0) {
      ORV_Glob::Err("Couldn't get SMA data for this CSP");
      hwconfig.push_back(vport_data);
      hwtbl.NewVPort(vport_data);
      continue;
    }

    // A CEC is announced by the first of its ports that got this far, even
    // when an earlier port of it stopped part-way and is already recorded.
    if (announcedCecs.insert({frame, cage}).second) newcsp(frame, cage);

    getcspregister(frame, cage, vport_data.mycsp);
    hwconfig.push_back(vport_data);
    hwtbl.NewVPort(vport_data);
    hwtbl.EndBoot(p);
  }
  return 0;
}

int ORV_Comm::getcsplevel(unsigned int frame, unsigned short cage, std::string& level) {
  ORV_Glob::Trace("int ORV_Comm::getcsplevel (unsigned int, short unsigned int, string &)");
  level = "CSP-level";
  PktLib pkt(COMM_MSGQ, link());
  pkt.CspGet(loc_id_t::make(frame, cage), HS_RAW, 1, 2);
  MSG* answer = nullptr;
  if (RequestStep(pkt, false, HS_RAW, answer) != 0) return -1;
  // The answer's payload is a CSP packet: eight bytes of head (status at
  // byte 4), then the data; the text ends at its NUL or at the data's end.
  constexpr std::size_t kHead = 8;
  const std::size_t have = std::min<std::size_t>(answer->hw.length, answer->payloadCapacity());
  const std::uint8_t* p = answer->payloadBytes();
  if (answer->GetRet() != 0 || have < kHead || p[4] != 0) {
    delete answer;
    return -1;
  }
  const char* text = reinterpret_cast<const char*>(p + kHead);
  level.assign(text, strnlen(text, have - kHead));
  delete answer;
  return 0;
}

int ORV_Comm::querysma(unsigned int frame, unsigned short cage) {
  ORV_Glob::Trace("int ORV_Comm::querysma (unsigned int, short unsigned int)");
  PktLib pkt(COMM_MSGQ, link());
  pkt.GetSmaLinkInfo(loc_id_t::make(frame, cage));
  MSG* answer = nullptr;
  if (RequestStep(pkt, false, CSP_GETSMALINKINFO, answer) != 0) return -1;
  if (auto* reply = goodReply<GetSmaLinkInfo_MSG>(answer, "adapter link information")) {
    ORV_Glob::LogMsg(answer);
    vport_data.AddAdapters(*reply);
  }
  delete answer;
  return 0;
}

void ORV_Comm::getcspregister(unsigned int frame, unsigned short cage, csp_register& reg) {
  ORV_Glob::Trace(
      "void ORV_Comm::getcspregister (unsigned int, short unsigned int, csp_register &)");
  const loc_id_t loc = loc_id_t::make(frame, cage);
  MSG* answer = nullptr;
  {
    PktLib pkt(COMM_MSGQ, link());
    pkt.GetEventNote(loc);
    if (RequestStep(pkt, false, CSP_GETEVENTNOTIFICATION, answer) != 0) return;
    if (auto* r = dynamic_cast<GetEventNote_MSG*>(answer)) reg.eventreg = r->events;
    delete answer;
  }
  {
    PktLib pkt(COMM_MSGQ, link());
    pkt.OrvGetEvent(loc);
    if (RequestStep(pkt, false, CSP_ORVGETEVENT, answer) != 0) return;
    if (auto* r = dynamic_cast<OrvGetEvent_MSG*>(answer)) reg.orvreg = r->events;
    delete answer;
  }
  {
    PktLib pkt(COMM_MSGQ, link());
    pkt.GetPollFreq(loc);
    if (RequestStep(pkt, false, CSP_GETPOLLFREQ, answer) != 0) return;
    if (auto* r = dynamic_cast<GetPollFreq_MSG*>(answer)) {
      reg.freq = r->freq;
      reg.timeout = r->timeout;
      reg.stat = r->stat;
    }
    delete answer;
  }
}
