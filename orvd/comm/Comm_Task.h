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
// are given; handle_MSG deletes it.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "MsgTypes.h"
#include "ORV_Task.h"
#include "Orv_MSG.h"

class MSG;
class TimeVal;

class Comm_Task : public ORV_Task {
 public:
  // Interval of the crashed-port timer, in seconds.
  static constexpr long kCrashRetrySeconds = 120;

  Comm_Task() : ORV_Task(8) {}

  int svc() override;
  int close(unsigned int flags) override;
  // The crashed-port timer (input thread): asks the frame of every port in
  // state CRASH again. Always 0, so the timer stays armed.
  int handle_timeout(const TimeVal& elapsed, const void* act) override;

  // One message taken off COMM_MSGQ: a good one goes to its handler, a
  // failed reply to handle_failed; deletes the message.
  void handle_MSG(MSG* m);
  // A failed reply of an exploration request: a port not yet ACTIVE is
  // crashed, unless the request was refused before it was sent.
  void handle_failed(MSG* m);
  // A new registration list: master when it names this console first.
  void handle_registration(MSG* m);

  // CSP ports.
  void handle_cspup(MSG* m);
  void handle_cspframe(MSG* m);
  void handle_cspmtms(MSG* m);
  void handle_csplocationcode(MSG* m);
  void handle_orvset(MSG* m);
  void handle_msgdump(MSG* m);
  void handle_cspasync(MSG* m);
  void handle_cspdown(MSG* m);

  // Whether the CEC of a machine type-model answer (CSP_GETCECMTMS) must
  // have its cage read from its location code; logs which case it is.
  static bool NeedsLocCode(MSG* m);

  // BPA ports.
  void handle_bpaup(MSG* m);
  void handle_bpaframe(MSG* m);
  void handle_getfru(MSG* m);
  void handle_getfruinfo(MSG* m);
  void handle_bpaasync(MSG* m);
  void handle_bpadown(MSG* m);
  // FRU information requests for the DCAs of an available-FRU reply.
  void CheckDCAs(MSG* m);
  // The FRUs of an available-FRU reply's groups; a payload shorter than 3
  // bytes leaves `set` as it was.
  static void MakeFruSet(MSG* m, std::set<fru_info>& set);

  // A new internal notice of type `type` about `loc`, addressed to the init
  // task: every other header field 0. Start-up discovery builds its
  // notices with it too.
  template <class M>
  static M* Notice(std::uint8_t type, loc_id_t loc) {
    auto* m = new M;
    m->hw.msgtype = type;
    m->hw.id = INIT_MSGQ;
    m->hw.loc = loc;
    return m;
  }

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
  // A CSP whose frame and cage are known: recorded, announced when its
  // frame and cage are new and, on the master, registered for events.
  void cspReady(std::uint32_t vport, unsigned int cage);
  // A BPA or CSP port gone down: dropped from the port and hardware tables;
  // its frame and cage are announced down when no other port reaches them.
  void portDown(std::uint32_t vport, bool isCsp);
  // Puts a notice on queue `qid` with PktLib::ReQueueMsg, logging it.
  void sendNotice(int qid, MSG* m);
  void logVPortTable();
};
