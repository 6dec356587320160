// The communication task's thread body, dispatch, registration changes,
// crashed-port timer, internal notices and orvhw.cfg appends. The port
// explorations are in CommCsp.cpp and CommBpa.cpp.
#include "Comm_Task.h"

#include <sstream>
#include <vector>

#include "EventLog.h"
#include "HW_MSG.h"
#include "HardwareTbl.h"
#include "MSG.h"
#include "MSGQ.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "Reactor.h"
#include "Transport.h"

namespace {

// Codes a request gets when it is refused before it reaches the hardware
// server (not the master, no virtual port, invalid arguments). Its header
// then still names the builder's placeholder, not the port it was meant for.
bool refusedBeforeSending(int rc) {
  // A reply refused with one of these codes says nothing about the state of a port. handle_failed
  // asks this before it looks at the header's vport, since that field may name no port the request
  // was meant for.
  return rc == MSG_NOT_SNM || rc == MSG_VPORT_DOWN || rc == MSG_PARAM_ERR;
}

}  // namespace

// The 8 is the id of COMM_MSGQ, the queue this task reads. vt is a reference into the transport,
// so the transport has to outlive the task.
Comm_Task::Comm_Task(Transport& transport)
    : ORV_Task(8, transport), vt(transport.ports()), handlers(MakeHandlers()) {}

// Static because it runs in the constructor's initializer list, where no other member should be
// relied on. A type without an entry makes find return a null handler, and handle_MSG then logs
// and deletes the message. The four CSP setting replies share handle_msgdump, which tells them
// apart by their class.
DispatchTable<Comm_Task> Comm_Task::MakeHandlers() {
  DispatchTable<Comm_Task> table{
      {HS_REGISTRATION, &Comm_Task::handle_registration},
      {HS_BPAUP, &Comm_Task::handle_bpaup},
      {HS_CSPUP, &Comm_Task::handle_cspup},
      {HS_BPADOWN, &Comm_Task::handle_bpadown},
      {HS_CSPDOWN, &Comm_Task::handle_cspdown},
      {BPA_GETAVAILABLEFRUS, &Comm_Task::handle_getfru},
      {BPA_GETFRUINFO, &Comm_Task::handle_fruinfo_reply},
      {BPA_GETFRAME, &Comm_Task::handle_bpaframe},
      {CSP_GETSMALINKINFO, &Comm_Task::handle_msgdump},
      {CSP_GETEVENTNOTIFICATION, &Comm_Task::handle_msgdump},
      {CSP_ORVGETEVENT, &Comm_Task::handle_msgdump},
      {CSP_GETPOLLFREQ, &Comm_Task::handle_msgdump},
      {CSP_GETCECMTMS, &Comm_Task::handle_cspmtms},
      {CSP_GETCECLOCATIONCODE, &Comm_Task::handle_csplocationcode},
      {CSP_GETFRAMENUMBER, &Comm_Task::handle_cspframe},
      {CSP_ORVSETEVENT, &Comm_Task::handle_orvset},
      {AB_STATUSASYNC, &Comm_Task::handle_bpaasync},
  };
  table.addRange(AC_SMACONFIGURED, AC_RESETWARN, &Comm_Task::handle_cspasync);
  return table;
}

// The caller's flags are not passed on; the base class gets 0 whatever they are.
int Comm_Task::close(unsigned int) {
  ORV_Glob::Trace("int Comm_Task::close (unsigned int)");
  return ORV_Task::close(0);
}

int Comm_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Comm_Task::svc ()");
  ORV_Glob::Log("COMM_TASK: Now handling communication layer asyncs.");
  // A burst of one port's asyncs asks its frame once, not once per copy.
  pkt.DropDuplicates(true);
  hwfile_status(orvhw::ChangesHeading());
  // Delay and interval are the same, so the first retry comes one full interval after the start,
  // not at once. The callback runs on the reactor's thread, not in this loop.
  Reactor::instance()->schedule_timer(this, nullptr, TimeVal(kCrashRetrySeconds, 0),
                                      TimeVal(kCrashRetrySeconds, 0));
  for (;;) {
    MSG* m = nullptr;
    if (pkt.GetMsg(m, nullptr) != 0 || m == nullptr) {
      ORV_Glob::Fatal("COMM_TASK: Fatal error, shutting down the system");
      pkt.ORVExit();
      return 0;
    }
    // Tested before the return code, so an exit message ends the thread even if it carries an
    // error.
    if (m->hw.msgtype == QV_ORVEXIT) {
      ORV_Glob::Log("COMM_TASK: Received an EXIT message.");
      delete m;
      return 0;
    }
    // Ownership differs between the branches: handle_MSG deletes the message itself, while
    // handle_failed leaves that to this loop. Neither branch may touch m after its last call.
    if (m->GetRet() == 0) {
      ORV_Glob::Log("COMM_TASK got an incoming packet");
      handle_MSG(m);
    } else {
      handle_failed(m);
      delete m;
    }
  }
}

void Comm_Task::handle_failed(MSG* m) {
  ORV_Glob::Log("returncode error, ignore message");
  const int rc = m->GetRet();
  if (refusedBeforeSending(rc)) {
    ORV_Glob::Log("COMM_TASK - " + std::string(m->msgtypestr()) + " was refused before it was sent (code " +
                  std::to_string(rc) + "), no port is crashed");
    return;
  }
  const std::uint32_t vport = m->hw.vport;
  // Only a port still being explored is crashed. A failed request on a port that is already up is
  // logged and the port keeps its state. Crashing is what puts a port on the lists handle_timeout
  // reads, so its frame is asked for again at the next tick.
  if (!vt.IsUp(vport)) {
    ORV_Glob::Log("Error for a vport that's not up, CRASH vport & retry later");
    vt.Crash(vport);
  }
}

void Comm_Task::handle_MSG(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_MSG (MSG *)");
  // Both conditions must hold for a drop: a message with one of these majors that comes from this
  // console's own address still reaches its handler.
  if (!ORV_Glob::isMyIp(m->hw.ip) && (m->hw.major == 0x80 || m->hw.major == 0x40)) {
    ORV_Glob::Log("COMM_TASK - Communcations layer rejects all broadcasts");
    delete m;
    return;
  }
  if (Handler h = handlers.find(m->hw.msgtype)) (this->*h)(m);
  else ORV_Glob::Err("COMM_TASK - unexpected MSG, won't process MSG");
  // Looked at after the handler has run, so the dump includes the requests it has just added.
  if (!pkt.ReqListEmpty()) {
    std::ostringstream list;
    pkt.DumpReqList(list);
    ORV_Glob::Log(list.str());
  }
  delete m;
}

void Comm_Task::handle_fruinfo_reply(MSG* m) {
  handle_getfruinfo(m);
  // One reply arrives per DCA asked, so with three requests out the first two replies write
  // nothing and the third writes the entry. The list is that of the whole task, so requests
  // pending for other ports count too.
  if (pkt.ReqListEmpty()) hwfile_update(m->hw.vport, "End BPA exploration");
}

void Comm_Task::handle_registration(MSG* m) {
  ORV_Glob::Trace("void Comm_Task::handle_registration (MSG *)");
  auto* hm = dynamic_cast<HW_MSG*>(m);
  if (hm == nullptr) {
    ORV_Glob::Err("COMM_TASK - registration list is not a hardware-server message, ignored");
    return;
  }
  // The list is stored first and then read back as items; the order matters because GetHsRegLst
  // takes no message. An empty list counts as not being first and leads to the backup branch
  // below.
  ORV_Glob::SetHsRegLst(hm);
  std::vector<HsRegisterItem> list;
  ORV_Glob::GetHsRegLst(list);
  if (!list.empty() && list.front().ip == pkt.transport().getipaddr()) {
    ORV_Glob::Log("COMM_TASK - ORV change to Master Network Manager");
    // A repeated list that confirms the master role ends here, so the other tasks are told of the
    // change only once.
    if (ORV_Glob::isaSNM()) return;
    ORV_Glob::setSNM(true);
    // Each queue takes ownership of its message, so a new notice is built on every pass. The loop
    // relies on the queue ids being consecutive.
    for (int q = INIT_MSGQ; q <= SYS_MSGQ; ++q) {
      sendNotice(q, Notice<MSG>(QV_CHANGETOSNM));
    }
    // The role is set and the notices are out by now, so a failure here costs only the log entry
    // and must not end the communication thread.
    try {
      SNSystemEventLog event(4023, "orv.comm");
    } catch (...) {
      ORV_Glob::Log("Exception caught - could not write registration to the System Event Log.");
    }
    return;
  }
  ORV_Glob::Log("COMM_TASK - ORV change to backup Network Manager");
  ORV_Glob::setSNM(false);
}

void Comm_Task::portDown(std::uint32_t vport, bool isCsp) {
  if (vt.Down(vport) != 0)
    ORV_Glob::Err("COMM_TASK - This vport has no mapping, it can not go down");
  // Has to come before the HasCsp or HasBpa test below; otherwise the port going down would itself
  // count as still reaching the device and no notice would go out.
  ORV_Comm::hwtbl.DownVPort(vport);
  unsigned int frame = 0, cage = 0;
  vstate v;
  // On failure frame stays 0, which skips the notice, but the table dump and the orvhw.cfg line
  // are still written.
  if (vt.GetElement(vport, v) != 0) {
    ORV_Glob::Err("COMM_TASK - This vport has no frame and cage");
  } else {
    // A port that never learnt its frame or cage (-1) counts as frame 0.
    frame = v.frame > 0 ? static_cast<unsigned int>(v.frame) : 0;
    // For example, frame 5 with cage -1 is announced as frame 5, cage 0.
    cage = v.cage > 0 ? static_cast<unsigned int>(v.cage) : 0;
  }
  // The device is announced down only when no other port of it (the second
  // port of a dual BPA or CSP) is still recorded.
  if (frame != 0) {
    const bool reached = isCsp ? ORV_Comm::hwtbl.HasCsp(frame, cage) : ORV_Comm::hwtbl.HasBpa(frame);
    if (!reached) downvp(frame, cage, isCsp ? SMA : BPA);
  }
  logVPortTable();
  hwfile_status(orvhw::VPortDown(isCsp, vport));
}

int Comm_Task::handle_timeout(const TimeVal&, const void*) {
  // The input thread: a builder of its own, so that the communication
  // thread's pending list is never touched from here.
  PktLib timerpkt(COMM_MSGQ, pkt.transport());
  std::vector<unsigned> bpas, csps;
  vt.ListCrashBPA(bpas);
  if (!bpas.empty()) {
    ORV_Glob::Log("Comm_Task::handle_timeout requesting the frame for crashed BPAs");
    // The frame is what is being asked for, so the location is left empty and the port is named by
    // its vport alone. The replies come back on COMM_MSGQ, where the communication thread handles
    // them like any other frame reply.
    for (unsigned vp : bpas) timerpkt.BPAGetFrame(loc_id_t(), vp);
  }
  vt.ListCrashCSP(csps);
  if (!csps.empty()) {
    ORV_Glob::Log("Comm_Task::handle_timeout requesting the frame for crashed CSPs");
    for (unsigned vp : csps) timerpkt.GetFrameNumber(loc_id_t(), vp);
  }
  if (!bpas.empty() || !csps.empty()) timerpkt.QueueRequests(0);
  return 0;
}

void Comm_Task::sendNotice(int qid, std::unique_ptr<MSG> m) {
  const loc_id_t loc = m->hw.loc;
  // Logged before the hand-over: the move below leaves m empty, so nothing may read it afterwards.
  ORV_Glob::Log(std::string("COMM_TASK: SENDING ") + m->msgtypestr() + " for" + Qstr(qid) + "frame " +
                std::to_string(loc.frame()) + " cage " + std::to_string(loc.uid()));
  pkt.ReQueueMsg(qid, std::move(m));
}

void Comm_Task::newssp(unsigned int frame, unsigned int cage) {
  ORV_Glob::Trace("void Comm_Task::newssp (unsigned int, unsigned int)");
  sendNotice(INIT_MSGQ, Notice(QV_NEWSSP, loc_id_t::make(frame, cage), INIT_MSGQ));
}

void Comm_Task::newcsp(unsigned int frame, unsigned int cage) {
  ORV_Glob::Trace("void Comm_Task::newcsp (unsigned int, unsigned int)");
  sendNotice(INIT_MSGQ, Notice(QV_NEWCSP, loc_id_t::make(frame, cage), INIT_MSGQ));
}

void Comm_Task::downvp(unsigned int frame, unsigned int cage, unsigned int devtype) {
  ORV_Glob::Trace("void Comm_Task::downvp (unsigned int, unsigned int, unsigned int)");
  // Only the low four bits of the device type go into the location, which lets receivers tell a
  // BPA from a CSP at the same frame and cage.
  const loc_id_t loc = loc_id_t::make(frame, cage, 0, devtype & 0xf);
  sendNotice(INIT_MSGQ, Notice(QV_VPORTDOWN, loc, INIT_MSGQ));
  sendNotice(ROUTE_MSGQ, Notice(QV_VPORTDOWN, loc, INIT_MSGQ));
}

void Comm_Task::switchoff(unsigned int frame, unsigned int cage) {
  ORV_Glob::Trace("void Comm_Task::switchoff (unsigned int, unsigned int)");
  // Unlike the other notices this one is built as a SwitchPowerOff_MSG, not as the default message
  // class.
  sendNotice(INIT_MSGQ, Notice<SwitchPowerOff_MSG>(QV_SWITCHPOWEROFF, loc_id_t::make(frame, cage), INIT_MSGQ));
}

void Comm_Task::hwfile_status(const std::string& text) {
  // The newline is added here, so callers pass the text without one. A failed append is only
  // logged and the task goes on.
  if (orvhw::Append(text + "\n") != 0)
    ORV_Glob::Err(std::string("COMM_TASK - could not append to ") + orvhw::kFile);
}

void Comm_Task::hwfile_update(std::uint32_t vport, const std::string& text) {
  std::ostringstream out;
  if (!text.empty()) out << text << '\n';
  // The block is built in memory and appended in one call together with its heading. The record
  // must be up to date in hwtbl before this runs, which is why cspReady calls NewVPort first.
  ORV_Comm::hwtbl.Dump(out, vport);
  if (orvhw::Append(out.str()) != 0)
    ORV_Glob::Err(std::string("COMM_TASK - could not append to ") + orvhw::kFile);
}

void Comm_Task::logVPortTable() {
  std::ostringstream table;
  vt.Dump(table);
  ORV_Glob::Log(table.str());
}
