// The virtual ports the hardware server has announced: kind (BPA or CSP),
// frame, cage and state of each.
//
// The transport finds the virtual port of a request's target here and
// accepts asyncs only from ports that are up; start-up discovery and the
// communication task move each port through its states. One per transport,
// Transport::vt, for the life of its transport; entries are never removed.
//
// Used by the main thread (discovery, sending), the input thread (receiving,
// asyncs, the communication task's timer) and the communication thread.
// Every operation takes `vportlock` for its whole run, so each is atomic;
// the transport may hold its transfer lock around a call, and nothing else
// is locked while `vportlock` is held. A lock that cannot be taken makes an
// operation do nothing and answer -1 (GetVPort: the all-ones value, IsUp:
// true). Every daemon lock in its order: README "Locks".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "Mutex.h"

// States of a virtual port.
enum VPortState : int {
  VPORT_NEW = 0,          // announced, nothing known yet
  VPORT_GETTING_CAGE = 1, // a CSP whose frame is known, cage being asked
  VPORT_ACTIVE = 2,       // frame (and cage) known: requests and asyncs flow
  VPORT_DOWN = 3,         // reported down by the hardware server
  VPORT_BACK = 4,         // announced again after having been in the table
  VPORT_CRASH = 5,        // an exploration request failed; asked again later
};

// Name of a state as the dumps print it.
const char* VPortStateName(int state);

// One port of the table.
struct vstate {
  std::uint32_t vport = 0;
  int type = 0;    // 1 service processor (CSP), 0 bulk power assembly (BPA)
  int frame = -1;  // -1 until known
  int cage = 0;    // CSP: -1 until known; BPA: 0, 255 once its frame is known
  int state = VPORT_NEW;
};

class VPortTbl {
 public:
  static constexpr int kCSP = 1;
  static constexpr int kBPA = 0;
  static constexpr unsigned kNoVPort = 0xFFFFFFFFu;

  VPortTbl() = default;
  VPortTbl(const VPortTbl&) = delete;
  VPortTbl& operator=(const VPortTbl&) = delete;

  // A known vport becomes BACK AGAIN; a new one is appended as NEW VPORT.
  int NewCSP(unsigned vport);
  int NewBPA(unsigned vport);
  // NEW, BACK AGAIN or CRASH -> GETTING FRAME, CAGE with the frame; -1 if none.
  int CSPFrame(unsigned vport, int frame);
  // GETTING FRAME, CAGE -> ACTIVE with the cage; -1 if none.
  int CSPID(unsigned vport, int cage);
  // NEW, BACK AGAIN or CRASH -> ACTIVE with the frame and cage 255; -1 if none.
  int BPAFrame(unsigned vport, int frame);
  // Any state -> DOWN / CRASH; -1 for an unknown vport.
  int Down(unsigned vport);
  int Crash(unsigned vport);

  bool IsUp(unsigned vport);
  int GetElement(unsigned vport, vstate& out);
  int GetFrame(unsigned vport);
  // The first entry (table order, any state) of that frame and cage.
  unsigned GetVPort(int frame, int cage);
  // The vports of the CSP (BPA) entries in CRASH, in table order.
  void ListCrashCSP(std::vector<unsigned>& out);
  void ListCrashBPA(std::vector<unsigned>& out);

  void Dump(std::ostream& out);

 private:
  int newPort(unsigned vport, int type);
  int setFrame(unsigned vport, int frame, int cage, int newState);
  int setState(unsigned vport, int newState);
  void listCrash(int type, std::vector<unsigned>& out);
  vstate* find(unsigned vport);  // caller holds vportlock

  std::vector<vstate> vptbl;  // guarded by vportlock; in the order the ports were first announced
  Mutex vportlock;
};

// Dump() followed by one more newline.
std::ostream& operator<<(std::ostream& out, VPortTbl& tbl);
