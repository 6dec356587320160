// The communication task: the thread that owns COMM_MSGQ (queue 8). It
// follows the hardware server's registration list (master or backup), the
// ports that come up or go down while the daemon runs, explores each new
// port with requests of its own (frame, machine type-model, location code,
// FRU lists) and tells the other tasks what it found through internal
// notices; port changes are appended to "/var/qel/log/orvhw.cfg".
//
// One object, orvTasks().ORV_Commlayer (orvd/ORV_Tasks.h). After
// ThreadStartup the communication thread alone runs svc and the handlers;
// it alone uses the task's PktLib `pkt`, the hardware table ORV_Comm::hwtbl
// and the orvhw.cfg file. The 120-second crashed-port timer runs on the
// input thread (the reactor's): handle_timeout builds its frame requests
// with a PktLib of its own on queue 8, so the two threads never share a
// pending list, and it touches only the vport table (own lock) and the
// queues (own locks). The handlers neither keep nor delete the message they
// are given; handle_MSG deletes it. A request identical to one the task has
// queued and not yet had answered is not queued again (PktLib's
// DropDuplicates, on from svc).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "DispatchTable.h"
#include "MsgTypes.h"
#include "ORV_Task.h"
#include "Orv_MSG.h"

class MSG;
class TimeVal;
class VPortTbl;

class Comm_Task : public ORV_Task {
 public:
  // Interval of the crashed-port timer, in seconds.
  static constexpr long kCrashRetrySeconds = 120;

  // Bound to the transport handed; its virtual-port table is that
  // transport's.
  explicit Comm_Task(Transport& transport);

  int svc() override;
  int close(unsigned int flags) override;
  // The crashed-port timer (input thread): asks the frame of every port in
  // state CRASH again. Always 0, so the timer stays armed.
  int handle_timeout(const TimeVal& elapsed, const void* act) override;

  // One good message taken off COMM_MSGQ: another console's broadcast is
  // dropped, any other goes to the handler its type has in the dispatch
  // table (MakeHandlers); deletes the message.
  void handle_MSG(MSG* m);
  // A failed reply of an exploration request: a port not yet ACTIVE is
  // crashed, unless the request was refused before it was sent.
  void handle_failed(MSG* m);

  // The handlers of the dispatch table: each takes the message named and
  // neither keeps nor deletes it.
  using Handler = DispatchTable<Comm_Task>::Handler;
  // HS_REGISTRATION: master when the list names this console first; on the
  // change to master, QV_CHANGETOSNM to queues 1-6.
  void handle_registration(MSG* m);

  // CSP ports.
  // HS_CSPUP: the port recorded; queues CSP_GETFRAMENUMBER.
  void handle_cspup(MSG* m);
  // CSP_GETFRAMENUMBER: the port's frame; queues CSP_GETCECMTMS (frame 0:
  // the port is crashed).
  void handle_cspframe(MSG* m);
  // CSP_GETCECMTMS: queues CSP_GETCECLOCATIONCODE for the models that need
  // it; else the CEC is ready at cage 0 (see handle_csplocationcode).
  void handle_cspmtms(MSG* m);
  // CSP_GETCECLOCATIONCODE: the port's cage; a new CEC is announced
  // (QV_NEWCSP to INIT_MSGQ) and, on the master, CSP_ORVSETEVENT queued.
  void handle_csplocationcode(MSG* m);
  // CSP_ORVSETEVENT: on the master, queues CSP_GETEVENTNOTIFICATION,
  // CSP_ORVGETEVENT, CSP_GETPOLLFREQ and CSP_GETSMALINKINFO.
  void handle_orvset(MSG* m);
  // CSP_GETEVENTNOTIFICATION, CSP_ORVGETEVENT, CSP_GETPOLLFREQ,
  // CSP_GETSMALINKINFO: the setting into the hardware record; queues nothing.
  void handle_msgdump(MSG* m);
  // A CSP async (AC_SMACONFIGURED .. AC_RESETWARN): queues
  // CSP_CLEARNOTE and CSP_ORVSETEVENT.
  void handle_cspasync(MSG* m);
  // HS_CSPDOWN: the port dropped; QV_VPORTDOWN to INIT_MSGQ and ROUTE_MSGQ
  // when no other port reaches the CEC.
  void handle_cspdown(MSG* m);

  // Whether the CEC of a machine type-model answer (CSP_GETCECMTMS) must
  // have its cage read from its location code; logs which case it is.
  static bool NeedsLocCode(MSG* m);

  // BPA ports.
  // HS_BPAUP: the port recorded; queues BPA_GETFRAME.
  void handle_bpaup(MSG* m);
  // BPA_GETFRAME: the port's frame; queues BPA_GETAVAILABLEFRUS (frame 0:
  // the port is crashed).
  void handle_bpaframe(MSG* m);
  // BPA_GETAVAILABLEFRUS: the BPA recorded; queues BPA_GETFRUINFO for each
  // DCA and QV_FRUINFO to INIT_MSGQ.
  void handle_getfru(MSG* m);
  // BPA_GETFRUINFO: a new switch board is announced (QV_NEWSSP to
  // INIT_MSGQ); queues nothing.
  void handle_getfruinfo(MSG* m);
  // BPA_GETFRUINFO in the table: handle_getfruinfo, then "End BPA
  // exploration" in orvhw.cfg once no request is left pending.
  void handle_fruinfo_reply(MSG* m);
  // AB_STATUSASYNC: QV_SWITCHPOWEROFF to INIT_MSGQ for each unpowered cage;
  // queues BPA_GETAVAILABLEFRUS.
  void handle_bpaasync(MSG* m);
  // HS_BPADOWN: the port dropped; QV_VPORTDOWN to INIT_MSGQ and ROUTE_MSGQ
  // when no other port reaches the frame.
  void handle_bpadown(MSG* m);
  // FRU information requests for the DCAs of an available-FRU reply.
  void CheckDCAs(MSG* m);
  // The FRUs of an available-FRU reply's groups; a payload shorter than 3
  // bytes leaves `set` as it was.
  static void MakeFruSet(MSG* m, std::set<fru_info>& set);

  // Internal notices (INIT_MSGQ; the port-down notice also ROUTE_MSGQ).
  void newssp(unsigned int frame, unsigned int cage);
  void newcsp(unsigned int frame, unsigned int cage);
  void downvp(unsigned int frame, unsigned int cage, unsigned int devtype);
  void switchoff(unsigned int frame, unsigned int cage);

  // orvhw.cfg: a line of text; a heading (none when empty) and the port's
  // entry block.
  void hwfile_status(const std::string& text);
  void hwfile_update(std::uint32_t vport, const std::string& text);

 private:
  // The dispatch table: every message type this task serves and its
  // handler, listed in this one function.
  static DispatchTable<Comm_Task> MakeHandlers();

  // A CSP whose frame and cage are known: recorded, announced when its
  // frame and cage are new and, on the master, registered for events.
  void cspReady(std::uint32_t vport, unsigned int cage);
  // A BPA or CSP port gone down: dropped from the port and hardware tables;
  // its frame and cage are announced down when no other port reaches them.
  void portDown(std::uint32_t vport, bool isCsp);
  // Puts a notice on queue `qid` with PktLib::ReQueueMsg, logging it.
  void sendNotice(int qid, std::unique_ptr<MSG> m);
  void logVPortTable();

  VPortTbl& vt;  // the transport's virtual-port table (its own lock)
  const DispatchTable<Comm_Task> handlers;
};
