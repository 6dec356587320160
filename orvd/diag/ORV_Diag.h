// The diagnostics' request loop: takes each message off DIAGS_MSGQ (those
// held back while a test ran first, in arrival order), dispatches it by type
// (the table of MakeHandlers), and hands every diagnostic request (types
// 232-239) back to EXT_MSGQ with its return code in `returncode`; every
// other message is traced and deleted. Each test is announced as a system
// event before it runs and after it ends (4111-4118); the exit message
// records 4119 and ends the loop.
//
// One object per diagnostics thread: Diags_Task::svc builds it over the
// task's DiagLink, DiagTrace and Diags, and runs main(). That thread alone
// uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DispatchTable.h"
#include "LocId.h"

class Diags;
class DiagLink;
class DiagTrace;
class MSG;
class PktLib;

enum diag_state_t { INIT = 1, EXECUTION = 2, CLEANUP = 3 };

// The text that names a message kind in the loop's trace lines.
const char* DiagMsgStr(std::uint8_t type);

class ORV_Diag {
 public:
  ORV_Diag(PktLib& pkt, DiagLink& link, DiagTrace& tr, Diags& diags);
  ORV_Diag(const ORV_Diag&) = delete;
  ORV_Diag& operator=(const ORV_Diag&) = delete;

  // Serves messages until the exit message: 0 then, -1 when the queue
  // failed.
  int main();

  diag_state_t state = INIT;

 private:
  using Handlers = DispatchTable<ORV_Diag>;
  static Handlers MakeHandlers();

  // EXT_LINK_TEST: link verify, events 4111/4112.
  void linkTest(MSG* m);
  // EXT_LINE_TEST: line continuity (20 without a neighbour), 4113/4114.
  void lineTest(MSG* m);
  // EXT_TOOL_TEST, EXT_CABLE_TEST, EXT_RISER_TEST: the wrap test, 4115/4116.
  void wrapKindTest(MSG* m);
  // EXT_START_WRAP: 4115/4116.
  void startWrap(MSG* m);
  // EXT_CANCEL_WRAP: 4116 only.
  void cancelWrap(MSG* m);
  // EXT_ADAPTER_TEST: 4117/4118.
  void adapterTest(MSG* m);
  // QV_ORVEXIT: 4119; the loop ends.
  void orvExit(MSG* m);
  // AD_RISERUNPLUG and the kinds traced by name.
  void riserUnplug(MSG* m);
  void namedKind(MSG* m);

  // The request's link end.
  static loc_id_t locOf(const MSG& m);
  static int portOf(const MSG& m);
  // The neighbour of a link end in the device database: the one found,
  // else the expected one (`expectedFirst`: the other way round); false
  // when it has none.
  bool neighbour(loc_id_t loc, int port, loc_id_t& nbr, int& nbrPort, bool expectedFirst = false);
  // A system event with the link's six values (and the return code when
  // `rc` is given); an exception of the log is traced.
  void event(std::uint16_t id, const char* name, const char* what, const loc_id_t& loc, int port,
             const int* rc = nullptr);
  // Sets the return code and hands the request to EXT_MSGQ.
  void answer(MSG* m, int rc);

  PktLib& pkt;
  DiagLink& link;
  DiagTrace& tr;
  Diags& diags;
  const Handlers handlers;
  // Set by a handler that took the message over (answered or ended).
  bool taken = false;
  bool exitSeen = false;
};
