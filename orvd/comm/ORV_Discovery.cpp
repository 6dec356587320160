// Start-up discovery and registration of the main object: the synchronous
// request step, the enumeration of the BPA and CSP virtual ports, the
// hardware file, the announcements to the init task and the registration
// that decides master or backup. Main thread only, before the task threads
// exist.
#include <algorithm>
#include <sstream>

#include "EventLog.h"
#include "MSG.h"
#include "MSGQ.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "Orv_MSG.h"
#include "PktLib.h"

// Little-endian, four bytes each, `length` bytes in all; a remainder and
// anything beyond the message's own payload are ignored.
void ORV_Comm::portList(MSG* answer, std::list<std::uint32_t>& out) {
  out.clear();
  std::size_t len = std::min<std::size_t>(answer->hw.length, answer->payloadCapacity());
  const std::uint8_t* p = answer->payloadBytes();
  for (std::size_t i = 0; i + 4 <= len; i += 4) out.push_back(orv::getLe32(p + i));
}

int ORV_Comm::enumPorts(PktLib& pkt, bool transaction, std::uint8_t type,
                        std::list<std::uint32_t>& out) {
  MSG* answer = nullptr;
  if (RequestStep(pkt, transaction, type, answer) != 0) return -1;
  const int rc = answer->GetRet() == 0 ? 0 : -1;
  if (rc == 0) portList(answer, out);
  delete answer;
  return rc;
}

int ORV_Comm::RequestStep(PktLib& pkt, bool transaction, std::uint8_t type, MSG*& answer,
                          bool quitFails) {
  answer = nullptr;
  // A builder that refused its request has already put the answer on the
  // queue; otherwise the request goes out now. A quit fails the step before
  // anything is released, so no request is left behind on the output queue.
  if (pkt.Pending() != 0) {
    if (quitFails && quitRequested()) return kStepLinkFailed;
    if (transaction)
      pkt.QueueTransaction(0);
    else
      pkt.QueueRequests(0);
    if (xfer.GetRequestLoop() != 0) return kStepLinkFailed;
  }
  return TakeAnswer(pkt, type, answer);
}

int ORV_Comm::TakeAnswer(PktLib& pkt, std::uint8_t type, MSG*& answer) {
  answer = nullptr;
  // The answer stands on the queue once the loop returned. Anything else
  // there (another console's answer, a stale message) is not this step's.
  for (;;) {
    timeval wait{link().linkSettings().xferTimeout + XferLib::kMopsExtra, 0};
    MSG* m = nullptr;
    if (pkt.GetReply(m, &wait) != 0 || m == nullptr) {
      ORV_Glob::Err(std::string("ORV_Comm: no answer to the start-up request ") + msgTypeName(type));
      return kStepNoAnswer;
    }
    if (m->hw.msgtype == type && ORV_Glob::isMyIp(m->hw.ip)) {
      answer = m;
      return 0;
    }
    ORV_Glob::Log(std::string("ORV_Comm: start-up step dropped an unrelated ") + m->msgtypestr());
    delete m;
  }
}

int ORV_Comm::VPortMapping() {
  ORV_Glob::Trace("int ORV_Comm::VPortMapping ()");
  hwconfig.clear();
  announcedFrames.clear();
  announcedCecs.clear();
  if (querybpa() != 0) {
    ORV_Glob::Err("ORV_Comm:VPortMapping had fatal error in querybpa");
    return -1;
  }
  if (querycsp() != 0) {
    ORV_Glob::Err("ORV_Comm:VPortMapping had fatal error in querycsp");
    return -1;
  }

  std::ostringstream ports;
  link().ports().Dump(ports);
  ORV_Glob::Log(ports.str());

  // A file that cannot be written is not reported: discovery still holds.
  std::ostringstream table;
  hwtbl.DumpTbl(table);
  orvhw::Rewrite(table.str());

  DumpHostScript();
  if (!ORV_Glob::commonlyoption) DumpDefaultScript();
  return 0;
}

int ORV_Comm::Register() {
  ORV_Glob::Trace("int ORV_Comm::Register ()");
  ORV_Glob::setSNM(false);

  PktLib pkt(COMM_MSGQ, link());
  pkt.Registration(startup);
  MSG* answer = nullptr;
  if (RequestStep(pkt, false, HS_REGISTRATION, answer, false) != 0) return -1;
  if (answer->GetRet() != 0) {
    ORV_Glob::Fatal("Return code error in Registration List reply. orvd halted");
    delete answer;
    return -1;
  }

  ORV_Glob::SetHsRegLst(answer->payloadBytes(),
                        std::min<std::size_t>(answer->hw.length, answer->payloadCapacity()));
  delete answer;
  std::vector<HsRegisterItem> list;
  ORV_Glob::GetHsRegLst(list);
  const bool master = !list.empty() && list.front().ip == link().getipaddr();

  try {
    if (master) {
      ORV_Glob::Log("SNM operating as the Master Network Manager.");
      ORV_Glob::setSNM(true);
      SNSystemEventLog event(4023, "orv.comm");
    } else {
      ORV_Glob::Log("ORV operating as a backup Network Manager.");
      SNSystemEventLog event(4024, "orv.comm");
    }
  } catch (...) {
    ORV_Glob::Log("Exception caught - could not write to registartion data the System Event Log.");
    ORV_Glob::Fatal("System Event Log is not running. orvd halted.");
    return -1;
  }
  return 0;
}

void ORV_Comm::newfrulist(unsigned int frame, std::vector<fru_info>& list, std::uint32_t vport) {
  ORV_Glob::Trace(
      "void ORV_Comm::newfrulist (unsigned int, vector<fru_info, allocator<fru_info> > &)");
  auto m = Notice<FRU_MSG>(QV_FRUINFO, loc_id_t::make(frame, 0), INIT_MSGQ);
  m->frutbl = list;
  m->hw.vport = vport;
  XferLib::PutMsg(INIT_MSGQ, m.release());
}

void ORV_Comm::newssp(unsigned int frame, unsigned int cage) {
  ORV_Glob::Trace("void ORV_Comm::newssp (unsigned int, unsigned int)");
  XferLib::PutMsg(INIT_MSGQ, Notice(QV_NEWSSP, loc_id_t::make(frame, cage), INIT_MSGQ).release());
}

void ORV_Comm::newcsp(unsigned int frame, unsigned int cage) {
  ORV_Glob::Trace("void ORV_Comm::newcsp (unsigned int, unsigned int)");
  XferLib::PutMsg(INIT_MSGQ, Notice(QV_NEWCSP, loc_id_t::make(frame, cage), INIT_MSGQ).release());
}
