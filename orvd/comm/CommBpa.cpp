// The communication task's bulk power (BPA) side: a port that comes up
// while the daemon runs is explored (frame number, the FRUs behind the BPA,
// the FRU information of its DCAs), recorded, and its FRU list and new
// switch boards are announced to the init task. A BPA status async reports
// the powered-off switch boards and explores the BPA again. Communication
// thread only.
#include <algorithm>
#include <vector>

#include "BPA_MSG.h"
#include "Comm_Task.h"
#include "HardwareTbl.h"
#include "MSG.h"
#include "MSGQ.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "XferLib.h"

namespace {

constexpr const char* kLevelAfterBoot = "??Up after orvd boot??";
constexpr std::uint8_t kFruDcaFirst = 0x90;  // the FRU ids of the DCAs
constexpr std::uint8_t kFruDcaSecond = 0x91;
constexpr std::uint8_t kTypeSwitch = 'F';    // DCA type of a switch board
constexpr unsigned int kBpaCage = 255;
// Payload offsets: the FRU type of a FRU-information reply; the cage and
// status pairs of a status async, and the status bit of a powered cage.
constexpr std::size_t kFruTypeByte = 7;
constexpr std::size_t kStatusPairs = 10;
constexpr std::uint8_t kCagePowered = 0x10;

// The bytes received of a message's payload, inside its record.
std::size_t received(MSG* m) { return std::min<std::size_t>(m->hw.length, m->payloadCapacity()); }

}  // namespace

void Comm_Task::handle_bpaup(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_bpaup (MSG *)");
  const std::uint32_t vport = m->hw.vport;
  if (vt.NewBPA(vport) != 0) {
    ORV_Glob::Err("Comm_Task::handle_bpaup - Vport already mapped, can't add it again.");
    return;
  }
  if (ORV_Glob::frameoption) {
    pkt.BPAGetFrame(m->hw.loc, vport);
    pkt.QueueRequests(0);
  } else {
    ORV_Glob::Err("COMM_TASK - Scaffold frame number is lower byte of vport.");
    vt.BPAFrame(vport, static_cast<int>(vport & 0xff));
  }
  logVPortTable();
  hwfile_status(orvhw::VPortUp(false, vport));
}

void Comm_Task::handle_bpaframe(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_bpaframe (MSG *)");
  const std::uint32_t vport = m->hw.vport;
  unsigned int frame = 0;
  if (ORV_Glob::frameoption) {
    auto* r = dynamic_cast<GetFrame_MSG*>(m);
    if (r == nullptr) {
      ORV_Glob::Err(std::string("COMM_TASK - ") + m->msgtypestr() + " is not a frame reply, ignored");
      return;
    }
    frame = r->frame;
    // Only a port that waits for its frame takes one: a port gone down in
    // the meantime, or already explored, stays as it is.
    if (vt.BPAFrame(vport, static_cast<int>(frame)) != 0) {
      ORV_Glob::Err("COMM_TASK - BPA vport " + HexString(vport) + " is not waiting for its frame, reply ignored");
      return;
    }
  } else {
    ORV_Glob::Err("COMM_TASK - using scaffold frames, won't process frame MSG");
  }
  if (frame == 0) {
    vt.Crash(vport);
    return;
  }
  pkt.GetAvailableFRUs(loc_id_t::make(frame, 0), vport);
  pkt.QueueRequests(0);
}

void Comm_Task::handle_getfru(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_getfru (MSG *)");
  if (dynamic_cast<GetAvailableFRUs_MSG*>(m) == nullptr) {
    ORV_Glob::Err(std::string("COMM_TASK - ") + m->msgtypestr() + " is not a FRU list, ignored");
    return;
  }
  const std::uint32_t vport = m->hw.vport;
  const unsigned int frame = m->hw.loc.frame();
  vport_info info;
  info.vport = vport;
  info.frame = frame;
  info.cage = kBpaCage;
  info.isabpa = true;
  info.codelevel = kLevelAfterBoot;
  // A BPA explored again keeps the switch boards it already knows, so that
  // they are not announced a second time.
  vport_info old;
  if (ORV_Comm::hwtbl.GetVPortInfo(vport, old) && old.isabpa && old.frame == frame)
    info.devices = old.devices;
  const bool dual = ORV_Comm::hwtbl.HasBpa(frame);
  ORV_Comm::hwtbl.NewVPort(info);
  hwfile_update(vport, "BPA re-explore");
  if (!dual) ORV_Glob::Log("Comm_Task - a new BPA, get switches & FRU list");
  else ORV_Glob::Log("Comm_Task - a dual BPA, get FRU list but NOT switches");
  CheckDCAs(m);

  std::set<fru_info> set;
  MakeFruSet(m, set);
  auto f = Notice<FRU_MSG>(QV_FRUINFO, m->hw.loc, INIT_MSGQ);
  f->frutbl.assign(set.begin(), set.end());
  f->hw.vport = m->hw.vport;  // the BPA port the list came through
  ORV_Glob::Log("FRU list generated for frame" + std::to_string(frame));
  sendNotice(INIT_MSGQ, std::move(f));
}

void Comm_Task::CheckDCAs(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::CheckDCAs (MSG *)");
  auto* r = dynamic_cast<GetAvailableFRUs_MSG*>(m);
  if (r == nullptr) return;
  const unsigned int frame = m->hw.loc.frame();
  bool any = false;
  for (const fru_info& e : r->frulist) {
    if (e.fru != kFruDcaFirst && e.fru != kFruDcaSecond) continue;
    pkt.GetFRUInfo(loc_id_t::make(frame, e.uid), e.fru, m->hw.vport);
    any = true;
  }
  if (any) pkt.QueueRequests(0);
}

void Comm_Task::MakeFruSet(MSG* m, std::set<fru_info>& set) {
  const std::size_t n = received(m);
  if (n < 3) return;
  set.clear();
  const std::uint8_t* p = m->payloadBytes();
  // Groups from byte 2: a count L, the uid, then L - 1 FRU ids. A group
  // that runs past the bytes received is dropped with the rest.
  for (std::size_t pos = 2; pos < n;) {
    const std::size_t count = p[pos];
    if (count > 0 && pos + count >= n) {
      ORV_Glob::Err("Comm_Task::MakeFruSet FRU group at byte " + std::to_string(pos) + " of " +
                    std::to_string(count) + " bytes runs past the " + std::to_string(n) +
                    " bytes received; dropped");
      return;
    }
    if (count >= 2)
      for (std::size_t i = pos + 2; i <= pos + count; ++i) set.insert(fru_info(p[pos + 1], p[i]));
    pos += count + 1;
  }
}

void Comm_Task::handle_getfruinfo(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_getfruinfo (MSG *)");
  if (dynamic_cast<BPA_MSG*>(m) == nullptr || received(m) <= kFruTypeByte) {
    ORV_Glob::Err(std::string("COMM_TASK - ") + m->msgtypestr() + " of " + std::to_string(m->hw.length) +
                  " bytes carries no FRU type, ignored");
    return;
  }
  const loc_id_t loc = m->hw.loc;
  const fru_info fru(static_cast<unsigned char>(loc.uid()), m->payloadBytes()[kFruTypeByte]);
  if (fru.fru != kTypeSwitch) return;
  const unsigned int frame = loc.frame();
  if (ORV_Comm::hwtbl.HasSw(frame, fru.uid)) {
    ORV_Glob::Log("COMM_TASK - don't send second NEWSSP to INIT_TASK");
    ORV_Comm::hwtbl.AddFru(m->hw.vport, fru);
    return;
  }
  ORV_Glob::Log("COMM_TASK - NEWSSP for INIT_TASK");
  ORV_Comm::hwtbl.AddFru(m->hw.vport, fru);
  ORV_Glob::Log("COMM_TASK - NEWSSP for INIT_TASK");
  newssp(frame, fru.uid);
}

void Comm_Task::handle_bpaasync(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_bpaasync (MSG *)");
  if (dynamic_cast<BPA_ASYNC_MSG*>(m) == nullptr) {
    ORV_Glob::Err(std::string("COMM_TASK - ") + m->msgtypestr() + " is not a BPA status async, ignored");
    return;
  }
  const std::size_t n = received(m);
  const std::uint8_t* p = m->payloadBytes();
  const unsigned int frame = m->hw.loc.frame();
  for (std::size_t i = kStatusPairs; i + 1 < n; i += 2)
    if ((p[i + 1] & kCagePowered) == 0) switchoff(frame, p[i]);
  pkt.GetAvailableFRUs(loc_id_t::make(frame, 0), m->hw.vport);
  pkt.QueueRequests(0);
  hwfile_status("BPA Status ASYNC, will re-explore this bpa");
}

void Comm_Task::handle_bpadown(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_bpadown (MSG *)");
  portDown(m->hw.vport, false);
}
