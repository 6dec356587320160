// The power side of start-up discovery: every BPA port's frame number, the
// code level of its frame's bulk power controller and the frame's FRU
// inventory, which finds the switch boards and announces the frame's FRU
// list and switch boards to the init task once per frame. Main thread only,
// before the task threads exist; every request is one synchronous step.
#include <cstdio>

#include "BPA_MSG.h"
#include "MSG.h"
#include "MSGQ.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "PktLib.h"

namespace {

constexpr unsigned char kFruBpc = 0x80;       // the frame's bulk power controller
constexpr unsigned char kBpcCage = 0xff;      // its cage
constexpr unsigned char kFruDcaFirst = 0x90;  // FRU ids of the DCAs
constexpr unsigned char kFruDcaSecond = 0x91;
constexpr unsigned char kFruDcaLast = 0x96;
constexpr unsigned char kTypeSwitchDca = 0x46;  // DCA type of a switch board

}  // namespace

int ORV_Comm::querybpa() {
  ORV_Glob::Trace("int ORV_Comm::querybpa ()");
  {
    PktLib pkt(COMM_MSGQ, link());
    pkt.EnumBpa();
    if (enumPorts(pkt, true, HS_QUERYBPA, bpalst) != 0) return -1;
  }
  for (std::uint32_t p : bpalst) ORV_Glob::Log("This ZOV has a BPA vport " + HexString(p));
  if (bpalst.empty()) ORV_Glob::Log("No BPAs are connected to this ZOV.");

  for (std::uint32_t p : bpalst) {
    link().ports().NewBPA(p);
    hwtbl.NewBpa(p);
    // Each port starts from a clean record: nothing of the previous port
    // (register set, code level) leaks into this one's entry.
    vport_data = vport_info();

    std::uint32_t frame = 0;
    if (ORV_Glob::frameoption) {
      PktLib pkt(COMM_MSGQ, link());
      pkt.BPAGetFrame(loc_id_t(), p);
      MSG* answer = nullptr;
      if (RequestStep(pkt, true, BPA_GETFRAME, answer) != 0) return -1;
      auto* reply = dynamic_cast<GetFrame_MSG*>(answer);
      if (answer->GetRet() != 0 || reply == nullptr) {
        if (answer->GetRet() == 0)
          ORV_Glob::Err("ORV_Comm: frame answer of BPA vport " + HexString(p) + " is not a frame reply");
        delete answer;
        ORV_Glob::Log("Could not get frame on BPA vport " + HexString(p));
        vport_data.vport = p;
        vport_data.isabpa = true;
        vport_data.frame = 0;
        vport_data.cage = 0xff;
        vport_data.devices.clear();
        hwconfig.push_back(vport_data);
        hwtbl.NewBpa(p);
        link().ports().Crash(p);
        continue;
      }
      frame = reply->frame;
      link().ports().BPAFrame(p, static_cast<int>(frame));
      delete answer;
    } else {
      ORV_Glob::Err("Scaffold frame number is lower byte of vport.");
      frame = p & 0xff;
      link().ports().BPAFrame(p, static_cast<int>(frame));
    }
    ORV_Glob::Log("This ZOV has a BPA on vport " + HexString(p) + " frame " + HexString(frame));

    vport_data.devices.clear();
    vport_data.vport = p;
    vport_data.isabpa = true;
    vport_data.frame = frame;
    vport_data.cage = 0xff;

    if (getbpalevel(frame, vport_data.codelevel) != 0) {
      ORV_Glob::Err("Could not get the code level for this bpa");
      vport_data.codelevel = "None";
      hwconfig.push_back(vport_data);
      hwtbl.NewVPort(vport_data);
      continue;
    }

    if (queryfru(frame) != 0) {
      ORV_Glob::Err("Could not get DCAs and FRUs for bpa");
      continue;
    }
    hwconfig.push_back(vport_data);
    hwtbl.NewVPort(vport_data);
    hwtbl.EndBoot(p);
  }
  return 0;
}

int ORV_Comm::getbpalevel(unsigned int frame, std::string& level) {
  ORV_Glob::Trace("int ORV_Comm::getbpalevel (unsigned int, string &)");
  unsigned int code = 0;
  if (getfrutype(frame, kBpcCage, kFruBpc, &code) == 0) return -1;
  char text[16];
  std::snprintf(text, sizeof text, "%9X", code);
  level = text;
  return 0;
}

int ORV_Comm::queryfru(unsigned int frame) {
  ORV_Glob::Trace("int ORV_Comm::queryfru (unsigned int)");
  PktLib pkt(COMM_MSGQ, link());
  pkt.GetAvailableFRUs(loc_id_t::make(frame, 0), vport_data.vport);
  MSG* answer = nullptr;
  if (RequestStep(pkt, true, BPA_GETAVAILABLEFRUS, answer) != 0) return -1;
  if (answer->GetRet() != 0 || dynamic_cast<GetAvailableFRUs_MSG*>(answer) == nullptr) {
    if (answer->GetRet() == 0)
      ORV_Glob::Err("ORV_Comm: FRU-list answer of frame " + HexString(frame) + " is not a FRU list");
    delete answer;
    return -1;
  }
  getfrudata(answer);
  delete answer;
  return 0;
}

void ORV_Comm::getfrudata(MSG* answer) {
  ORV_Glob::Trace("void ORV_Comm::getfrudata (MSG *)");
  auto* reply = dynamic_cast<GetAvailableFRUs_MSG*>(answer);
  if (reply == nullptr) return;
  const unsigned int frame = answer->hw.loc.frame();
  sspset.clear();
  std::vector<fru_info> list;

  for (const fru_info& entry : reply->frulist) {
    const unsigned char cage = entry.uid;
    const unsigned char fru = entry.fru;
    // A FRU whose question fails carries code level 0, not the level of
    // the FRU asked before it.
    unsigned int level = 0;
    const unsigned char type = getfrutype(frame, cage, fru, &level);
    if ((fru == kFruDcaFirst || fru == kFruDcaSecond) && type == kTypeSwitchDca)
      sspset.insert(loc_id_t::make(frame, cage));
    if (fru == kFruDcaFirst) {
      fru_info dca(cage, type);
      dca.codelevel = level;
      vport_data.devices.insert(dca);
    }
    if (initneedsfru(fru, type)) list.push_back(fru_info(cage, fru));
  }

  // A frame is announced by the first of its ports whose inventory got this
  // far, whatever became of earlier ports of the frame; frame 0 (scaffold
  // numbering) is never announced.
  if (frame == 0) return;
  if (announcedFrames.count(frame) != 0) {
    // Another BPA of an announced frame: its own FRUs, whose VPD it holds.
    std::vector<fru_info> own;
    for (const fru_info& e : list)
      if (e.uid == kBpcCage) own.push_back(e);
    if (!own.empty()) newfrulist(frame, own, vport_data.vport);
    return;
  }
  announcedFrames.insert(frame);
  if (!list.empty()) newfrulist(frame, list, vport_data.vport);
  if (sspset.empty()) {
    ORV_Glob::Log("NO ssps for INIT_TASK!!!");
    return;
  }
  for (const loc_id_t& ssp : sspset) {
    ORV_Glob::Log("A new ssp for INIT_TASK");
    newssp(frame, ssp.uid());
  }
}

unsigned char ORV_Comm::getfrutype(unsigned int frame, unsigned int cage, unsigned char fru,
                                   unsigned int* level) {
  ORV_Glob::Trace("uchar ORV_Comm::getfrutype (unsigned int, unsigned int, unsigned char, uint *)");
  PktLib pkt(COMM_MSGQ, link());
  pkt.GetFRUInfo(loc_id_t::make(frame, cage), fru, vport_data.vport);
  MSG* answer = nullptr;
  if (RequestStep(pkt, true, BPA_GETFRUINFO, answer) != 0) return 0;
  auto* reply = dynamic_cast<BPA_MSG*>(answer);
  // The type and level sit in the first six data bytes after the status
  // and sequence bytes; an answer too short to hold them counts as failed.
  const bool shortAnswer = answer->hw.length < 2 + 6;
  if (answer->GetRet() != 0 || reply == nullptr || shortAnswer) {
    if (answer->GetRet() == 0)
      ORV_Glob::Err("ORV_Comm: FRU information of frame " + HexString(frame) + " cage " + HexString(cage) +
                    " FRU " + HexString(fru) + " is too short");
    delete answer;
    return 0;
  }
  const std::uint8_t* b = reply->bpa.b;
  const unsigned char type = b[5];
  if (level != nullptr)
    *level = (static_cast<unsigned int>(b[0]) << 24) | (static_cast<unsigned int>(b[1]) << 16) |
             (static_cast<unsigned int>(b[2]) << 8) | b[3];
  delete answer;
  return type;
}

bool ORV_Comm::initneedsfru(unsigned char fru, unsigned char type) {
  if (fru < kFruDcaFirst || fru > kFruDcaLast) return true;
  return type == kTypeSwitchDca;
}
