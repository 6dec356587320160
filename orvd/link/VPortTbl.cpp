/*
 * Keeps the ports in a vector searched from the front and moves each one through its states. A CSP
 * becomes active in two steps, CSPFrame and then CSPID; a BPA needs BPAFrame alone. These steps
 * are refused with -1 unless the port is in a state that expects them, while a new announcement,
 * Down and Crash apply from any state. The lookups report what the last step left, under the same
 * lock.
 */
#include "VPortTbl.h"

#include <ostream>

const char* VPortStateName(int state) {
  switch (state) {
    case VPORT_NEW: return "NEW VPORT";
    case VPORT_GETTING_CAGE: return "VPORT GETTING FRAME, CAGE";
    case VPORT_ACTIVE: return "ACTIVE";
    case VPORT_DOWN: return "DOWN";
    case VPORT_BACK: return "BACK AGAIN";
    case VPORT_CRASH: return "CRASH";
    default: return "ILLEGAL STATE!";
  }
}

vstate* VPortTbl::find(unsigned vport) {
  for (vstate& v : vptbl)
    if (v.vport == vport) return &v;
  return nullptr;
}

int VPortTbl::newPort(unsigned vport, int type) {
  Guard g(vportlock);
  if (!g.locked()) return -1;
  // A port announced again keeps its type, frame and cage, and the `type` passed in is ignored. If
  // it was active at frame 3, cage 1, GetVPort(3, 1) still finds it, but IsUp is false until it
  // has been given its frame again.
  if (vstate* v = find(vport)) {
    v->state = VPORT_BACK;
    return 0;
  }
  vstate v;
  v.vport = vport;
  v.type = type;
  v.frame = -1;
  v.cage = type == kCSP ? -1 : 0;
  v.state = VPORT_NEW;
  vptbl.push_back(v);
  return 0;
}

int VPortTbl::NewCSP(unsigned vport) { return newPort(vport, kCSP); }
int VPortTbl::NewBPA(unsigned vport) { return newPort(vport, kBPA); }

namespace {
// A DOWN port must be announced again before it can take a frame; a crashed one can be retried
// directly.
bool mayTakeFrame(int state) {
  return state == VPORT_NEW || state == VPORT_BACK || state == VPORT_CRASH;
}
}  // namespace

int VPortTbl::CSPFrame(unsigned vport, int frame) {
  Guard g(vportlock);
  if (!g.locked()) return -1;
  for (vstate& v : vptbl) {
    if (v.vport == vport && mayTakeFrame(v.state)) {
      v.frame = frame;
      v.state = VPORT_GETTING_CAGE;
      return 0;
    }
  }
  return -1;
}

int VPortTbl::CSPID(unsigned vport, int cage) {
  Guard g(vportlock);
  if (!g.locked()) return -1;
  for (vstate& v : vptbl) {
    // A cage that arrives after the port went down or crashed is refused, so a late answer can't
    // make it active.
    if (v.vport == vport && v.state == VPORT_GETTING_CAGE) {
      v.cage = cage;
      v.state = VPORT_ACTIVE;
      return 0;
    }
  }
  return -1;
}

int VPortTbl::BPAFrame(unsigned vport, int frame) {
  Guard g(vportlock);
  if (!g.locked()) return -1;
  for (vstate& v : vptbl) {
    if (v.vport == vport && mayTakeFrame(v.state)) {
      v.frame = frame;
      // After BPAFrame(7, 2), GetVPort(2, 255) yields 7, unless an earlier entry has the same
      // pair.
      v.cage = 255;
      v.state = VPORT_ACTIVE;
      return 0;
    }
  }
  return -1;
}

int VPortTbl::setState(unsigned vport, int newState) {
  Guard g(vportlock);
  if (!g.locked()) return -1;
  vstate* v = find(vport);
  if (v == nullptr) return -1;
  v->state = newState;
  return 0;
}

int VPortTbl::Down(unsigned vport) { return setState(vport, VPORT_DOWN); }
int VPortTbl::Crash(unsigned vport) { return setState(vport, VPORT_CRASH); }

bool VPortTbl::IsUp(unsigned vport) {
  Guard g(vportlock);
  if (!g.locked()) return true;
  vstate* v = find(vport);
  return v != nullptr && v->state == VPORT_ACTIVE;
}

int VPortTbl::GetElement(unsigned vport, vstate& out) {
  Guard g(vportlock);
  if (!g.locked()) return -1;
  vstate* v = find(vport);
  if (v == nullptr) return -1;
  // Copied under the lock, so later state changes don't reach the caller's copy; on -1 `out` is
  // left untouched.
  out = *v;
  return 0;
}

int VPortTbl::GetFrame(unsigned vport) {
  Guard g(vportlock);
  if (!g.locked()) return -1;
  vstate* v = find(vport);
  // A known port without a frame also gives -1, the same as an unknown one.
  return v != nullptr ? v->frame : -1;
}

unsigned VPortTbl::GetVPort(int frame, int cage) {
  Guard g(vportlock);
  if (!g.locked()) return kNoVPort;
  for (const vstate& v : vptbl)
    if (v.frame == frame && v.cage == cage) return v.vport;
  return kNoVPort;
}

void VPortTbl::listCrash(int type, std::vector<unsigned>& out) {
  // Emptied before locking, so a failed lock yields an empty list, not the caller's old contents.
  out.clear();
  Guard g(vportlock);
  if (!g.locked()) return;
  for (const vstate& v : vptbl)
    if (v.type == type && v.state == VPORT_CRASH) out.push_back(v.vport);
}

void VPortTbl::ListCrashCSP(std::vector<unsigned>& out) { listCrash(kCSP, out); }
void VPortTbl::ListCrashBPA(std::vector<unsigned>& out) { listCrash(kBPA, out); }

void VPortTbl::Dump(std::ostream& out) {
  Guard g(vportlock);
  if (!g.locked()) return;
  out << "VPORT: -> VPortTbl contents start <-" << '\n';
  // Applies to vport, frame and cage alike: cage 255 prints as ff, and an unknown frame, -1, as
  // ffffffff. The base stays set on the stream, hence the std::dec after the loop.
  out << std::hex;
  for (const vstate& v : vptbl) {
    out << '\t' << "Type " << (v.type == kCSP ? "CSP" : "BPA") << " vport " << v.vport
        << " frame " << v.frame << " cage " << v.cage << " state " << VPortStateName(v.state)
        << '\n';
  }
  out << std::dec;
  out << "--> VPortTbl contents end <--" << '\n';
}

std::ostream& operator<<(std::ostream& out, VPortTbl& tbl) {
  tbl.Dump(out);
  return out << '\n';
}
