/*
 * Serves diagnostic requests one at a time: a loop takes a message from the link, finds a handler
 * by message type and runs it to the end before taking the next. A test handler reads the link end
 * from the message, logs a start event, calls into Diags, logs an end event with the result and
 * sends the same message back with its return code. Handlers that only trace send no answer. Two
 * flags tie handlers to the loop: one says the message has been given away, the other that the
 * loop should stop.
 */
#include "ORV_Diag.h"

#include "DeviceDB.h"
#include "DiagLink.h"
#include "DiagTables.h"
#include "DiagTrace.h"
#include "Diags.h"
#include "EventLog.h"
#include "MSG.h"
#include "MsgTable.h"
#include "MsgTypes.h"
#include "Orv_MSG.h"
#include "PktLib.h"

namespace {

constexpr DiagTrace::Origin kMain{"ORV_Diag::main()", "ORV_Diag", "1.22"};

// The link end of a diagnostic request (all three classes carry it alike).
template <class M>
bool endOf(const MSG& m, loc_id_t& loc, int& port) {
  // On a mismatch loc and port stay untouched and the result is false, so callers can chain the
  // three classes with || and stop at the first that fits.
  if (auto* t = dynamic_cast<const M*>(&m)) {
    loc = t->location_id;
    port = static_cast<int>(t->port);
    return true;
  }
  return false;
}

}  // namespace

const char* DiagMsgStr(std::uint8_t type) {
  // The result goes straight into %s traces, so a row without a text must give a fallback string,
  // not null.
  const char* text = msgTypeRow(type).diagText;
  return text != nullptr ? text : "Unknown message type";
}

ORV_Diag::ORV_Diag(PktLib& p, DiagLink& l, DiagTrace& t, Diags& d)
    : pkt(p), link(l), tr(t), diags(d), handlers(MakeHandlers()) {}

// Maps message types to member functions. Tool, cable and riser tests share one handler, which
// looks at the type again for its wording. A new request type needs an entry here, or main only
// traces it as unrecognized.
ORV_Diag::Handlers ORV_Diag::MakeHandlers() {
  Handlers h{
      {EXT_LINK_TEST, &ORV_Diag::linkTest},
      {EXT_LINE_TEST, &ORV_Diag::lineTest},
      {EXT_TOOL_TEST, &ORV_Diag::wrapKindTest},
      {EXT_CABLE_TEST, &ORV_Diag::wrapKindTest},
      {EXT_ADAPTER_TEST, &ORV_Diag::adapterTest},
      {EXT_RISER_TEST, &ORV_Diag::wrapKindTest},
      {EXT_START_WRAP, &ORV_Diag::startWrap},
      {EXT_CANCEL_WRAP, &ORV_Diag::cancelWrap},
      {QV_ORVEXIT, &ORV_Diag::orvExit},
      {AD_RISERUNPLUG, &ORV_Diag::riserUnplug},
  };
  // These types cause no action here. Listing them makes the trace show their name through
  // namedKind, not the unrecognized-type line.
  for (MSG_TYPE t : {DCA_RISERINVENTORY, DCA_SWJTAGREAD, DCA_SWJTAGWRITE, DCA_SWJTAGMULTI, DCA_SWITCHPOWERSTATUS,
                     AD_SWITCHLINKUP, AD_POWERONSEQUENCECOMPLETE, AD_MASTERDCAACTIVATED, QV_NEWSSP, QV_CHANGETOSNM,
                     QV_MSSLISTCHANGE})
    h.add(t, &ORV_Diag::namedKind);
  return h;
}

// Returns 0 once the exit request has been handled, or -1 when the link yields no message.
// exitSeen is tested only between messages, so the handler that sets it still finishes normally.
int ORV_Diag::main() {
  DIAG_TRACE(tr, kMain, loc_id_t{}, 0, "ORV_Diag: Main() entered.");
  DIAG_TRACE(tr, kMain, loc_id_t{}, 0, "ORV_Diag: Waiting for Asynch. message.");
  while (!exitSeen) {
    std::unique_ptr<MSG> m = link.next();
    if (!m) return -1;
    const std::uint8_t type = m->hw.msgtype;
    DIAG_TRACE(tr, kMain, m->hw.loc, m->hw.user2, "ORV_Diag: %s.", DiagMsgStr(type));
    // Cleared for each message, because only answer() sets it. A value left over from the previous
    // request would make the loop release, and so leak, a message that nobody answered.
    taken = false;
    if (Handlers::Handler h = handlers.find(type)) {
      (this->*h)(m.get());
    } else {
      DIAG_TRACE(tr, kMain, m->hw.loc, m->hw.user2, "ORV_Diag: Unrecognized request type %d", type);
    }
    if (taken) (void)m.release();  // answered: EXT_MSGQ owns it
  }
  return 0;
}

// The link end in the request body wins over the header. The header location is used only when the
// message is none of the three request classes.
loc_id_t ORV_Diag::locOf(const MSG& m) {
  loc_id_t loc;
  int port = 0;
  if (endOf<LinkVerTest_MSG>(m, loc, port) || endOf<LineContTest_MSG>(m, loc, port) ||
      endOf<WrapTest_MSG>(m, loc, port))
    return loc;
  return m.hw.loc;
}

// Follows the same class order as locOf, so location and port come from the same place: both from
// the body or both from the header.
int ORV_Diag::portOf(const MSG& m) {
  loc_id_t loc;
  int port = 0;
  if (endOf<LinkVerTest_MSG>(m, loc, port) || endOf<LineContTest_MSG>(m, loc, port) ||
      endOf<WrapTest_MSG>(m, loc, port))
    return port;
  return m.hw.user2;
}

// Asks the device database twice at most, once for the expected and once for the found neighbour;
// expectedFirst picks which goes first. An answer counts only with rc 0 and a location that
// present() accepts. If neither does, nbr is left default-constructed, nbrPort is 0 and the result
// is false.
bool ORV_Diag::neighbour(loc_id_t loc, int port, loc_id_t& nbr, int& nbrPort, bool expectedFirst) {
  DeviceDB db;
  nbr = loc_id_t{};
  for (int i = 0; i < 2; ++i) {
    loc_id_t found;
    unsigned p = 0;
    // With expectedFirst true, i = 0 gives true and i = 1 gives false, so the expected neighbour
    // is asked first and the found one is the fallback. With false the order is reversed.
    const bool expected = (i == 0) == expectedFirst;
    const int rc = expected ? db.getExpNeighbor(loc, static_cast<unsigned>(port), found, p)
                            : db.getNeighbor(loc, static_cast<unsigned>(port), found, p);
    if (rc == 0 && Diags::present(found)) {
      nbr = found;
      nbrPort = static_cast<int>(p);
      return true;
    }
  }
  nbrPort = 0;
  return false;
}

// A null rc makes a start record with six values, network to port; otherwise rc follows as the
// seventh. The trace text in the catch block uses the same test to say starting or completed.
void ORV_Diag::event(std::uint16_t id, const char* name, const char* what, const loc_id_t& loc, int port,
                     const int* rc) {
  int v[7] = {static_cast<int>(loc.network()), static_cast<int>(loc.plane()), static_cast<int>(loc.frame()),
              static_cast<int>(loc.uid()), static_cast<int>(loc.chip()), port, rc != nullptr ? *rc : 0};
  try {
    if (rc == nullptr)
      SNSystemEventLog e(id, name, 6, 3, 4, &v[0], 3, 4, &v[1], 3, 4, &v[2], 3, 4, &v[3], 3, 4, &v[4], 3, 4, &v[5]);
    else
      SNSystemEventLog e(id, name, 7, 3, 4, &v[0], 3, 4, &v[1], 3, 4, &v[2], 3, 4, &v[3], 3, 4, &v[4], 3, 4, &v[5], 3,
                         4, &v[6]);
  } catch (int e) {
    if (rc == nullptr)
      DIAG_TRACE(tr, kMain, loc, port,
                 "System Event exception %d starting %s: network %d, plane %d, frame %d, uid %d, chip %d, port %d", e,
                 what, v[0], v[1], v[2], v[3], v[4], v[5]);
    else
      DIAG_TRACE(tr, kMain, loc, port,
                 "System Event exception %d completed %s: network %d, plane %d, frame %d, uid %d, chip %d, port %d, "
                 "rc %d",
                 e, what, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
  }
}

// Call it once per message and as the last step of a handler. After the requeue the message
// belongs to the queue, so m must not be touched again; taken tells main to give up its unique_ptr
// without deleting.
void ORV_Diag::answer(MSG* m, int rc) {
  m->returncode = rc;
  taken = true;
  pkt.ReQueueMsg(EXT_MSGQ, m);
}

void ORV_Diag::linkTest(MSG* m) {
  loc_id_t loc = locOf(*m);
  const int port = portOf(*m);
  DIAG_TRACE(tr, kMain, loc, port, "Starting Link Verify Test of a link");
  event(4111, "LinkVerStart", "Link Verify Test", loc, port);
  loc_id_t nbr;
  int nbrPort = 0;
  // A missing neighbour is traced but does not stop this test. linkVerifyTest then gets an empty
  // second end and checks the near end alone.
  if (!neighbour(loc, port, nbr, nbrPort)) {
    DIAG_TRACE(tr, kMain, loc, port, "%s The device dataBase does not have a neighbor location identifier",
               DiagTrace::now().c_str());
    DIAG_TRACE(tr, kMain, loc, port, "for the link from network %u, plane %u, type %u, frame %u, uid %u, chip %u, port %d",
               loc.network(), loc.plane(), loc.type(), loc.frame(), loc.uid(), loc.chip(), port);
  }
  DIAG_TRACE(tr, kMain, loc, port,
             "%s Starting Link Verify Test, for the link from network %u plane %u type %u frame %u uid %u chip %u "
             "port %d",
             DiagTrace::now().c_str(), loc.network(), loc.plane(), loc.type(), loc.frame(), loc.uid(), loc.chip(),
             port);
  if (Diags::present(nbr))
    DIAG_TRACE(tr, kMain, nbr, nbrPort, "to network %u plane %u type %u frame %u uid %u chip %u port %d",
               nbr.network(), nbr.plane(), nbr.type(), nbr.frame(), nbr.uid(), nbr.chip(), nbrPort);
  state = INIT;
  int rc = diags.linkVerifyTest(loc, port, nbr, nbrPort);
  event(4112, "LinkVerifEnd", "Link Verify Test", loc, port, &rc);
  DIAG_TRACE(tr, kMain, loc, port, "Link Verify Test return code value is %d", rc);
  answer(m, rc);
}

void ORV_Diag::lineTest(MSG* m) {
  loc_id_t loc = locOf(*m);
  const int port = portOf(*m);
  DIAG_TRACE(tr, kMain, loc, port, "Starting Line Continuity Test of a link");
  event(4113, "LineConStart", "Line Continuity Test", loc, port);
  // The line is tested to the end the cabling plan names: the neighbour
  // found follows a miswire or a wrap plug as soon as the link comes up.
  loc_id_t nbr;
  int nbrPort = 0;
  // Unlike the link verify test, this one needs both ends, so without a neighbour the request is
  // answered with RC_DEVDB and Diags is not called. The found neighbour still serves as fallback
  // when the plan names none.
  if (!neighbour(loc, port, nbr, nbrPort, true)) {
    DIAG_TRACE(tr, kMain, loc, port,
               "%s Unable to start Line Continuity Test, the device dataBase did not have a neighbor location "
               "identifier",
               DiagTrace::now().c_str());
    DIAG_TRACE(tr, kMain, loc, port, "for the link from network %u, plane %u, type %u, frame %u, uid %u, chip %u, port %d",
               loc.network(), loc.plane(), loc.type(), loc.frame(), loc.uid(), loc.chip(), port);
    answer(m, diag::RC_DEVDB);
    return;
  }
  DIAG_TRACE(tr, kMain, loc, port, "Starting Line Continuity Test, for the link");
  DIAG_TRACE(tr, kMain, loc, port, "from network %u, plane %u, type %u, frame %u, uid %u, chip %u, port %d",
             loc.network(), loc.plane(), loc.type(), loc.frame(), loc.uid(), loc.chip(), port);
  DIAG_TRACE(tr, kMain, nbr, nbrPort, "to network %u, plane %u, type %u, frame %u, uid %u, chip %u, port %d",
             nbr.network(), nbr.plane(), nbr.type(), nbr.frame(), nbr.uid(), nbr.chip(), nbrPort);
  int rc = diags.lineContinTest(loc, port, nbr, nbrPort);
  event(4114, "LineContEnd", "Line Continuity Test", loc, port, &rc);
  DIAG_TRACE(tr, kMain, loc, port, "Line Continuity Test return code value is %d", rc);
  answer(m, rc);
}

// Runs only the init phase of the wrap test and answers with its result. The matching cleanup
// waits for a separate cancel request, so other messages may be handled in between.
void ORV_Diag::startWrap(MSG* m) {
  loc_id_t loc = locOf(*m);
  const int port = portOf(*m);
  int slot = -1, rport = -1;
  Diags::mapChipPortToJack(static_cast<int>(loc.chip()), port, slot, rport);
  event(4115, "WrapTstStart", "Wrap Test", loc, port);
  DIAG_TRACE(tr, kMain, loc, port,
             "%s Starting a Wrap Test, for the link on network %u, plane %u, type %u, frame %u, uid %u, chip %u, port "
             "%d (riser slot %d, port %d)",
             DiagTrace::now().c_str(), loc.network(), loc.plane(), loc.type(), loc.frame(), loc.uid(), loc.chip(), port,
             slot, rport);
  int rc = diags.wrapTestInitPhase(loc, port);
  event(4116, "WrapTestEnd", "Wrap Test", loc, port, &rc);
  answer(m, rc);
}

// Second half of the pair begun by startWrap: runs the wrap test cleanup for the end named in this
// request, which is read afresh from the message and not remembered from the start.
void ORV_Diag::cancelWrap(MSG* m) {
  loc_id_t loc = locOf(*m);
  const int port = portOf(*m);
  int slot = -1, rport = -1;
  Diags::mapChipPortToJack(static_cast<int>(loc.chip()), port, slot, rport);
  DIAG_TRACE(tr, kMain, loc, port,
             "%s User ended the Wrap Test, for the link on network %u, plane %u, type %u, frame %u, uid %u, chip %u, "
             "port %d (riser slot %d, port %d)",
             DiagTrace::now().c_str(), loc.network(), loc.plane(), loc.type(), loc.frame(), loc.uid(), loc.chip(), port,
             slot, rport);
  int rc = diags.wrapTestCleanupPhase(loc, port);
  event(4116, "WrapTestEnd", "Wrap Test", loc, port, &rc);
  answer(m, rc);
}

// Runs the complete wrap test within one request, unlike startWrap and cancelWrap. The message
// type changes only the word in the trace; riser, cable and tool requests make the same wrapTest
// call.
void ORV_Diag::wrapKindTest(MSG* m) {
  loc_id_t loc = locOf(*m);
  const int port = portOf(*m);
  int slot = -1, rport = -1;
  Diags::mapChipPortToJack(static_cast<int>(loc.chip()), port, slot, rport);
  event(4115, "WrapTstStart", "Wrap Test", loc, port);
  const char* kind = m->hw.msgtype == EXT_RISER_TEST   ? "Riser"
                     : m->hw.msgtype == EXT_CABLE_TEST ? "Cable"
                                                       : "Tool";
  DIAG_TRACE(tr, kMain, loc, port,
             "%s Starting %s Wrap Test, for the link on network %u, plane %u, type %u, frame %u, uid %u, chip %u, "
             "port %d (riser slot %d, port %d)",
             DiagTrace::now().c_str(), kind, loc.network(), loc.plane(), loc.type(), loc.frame(), loc.uid(),
             loc.chip(), port, slot, rport);
  int rc = diags.wrapTest(loc, port);
  event(4116, "WrapTestEnd", "Wrap Test", loc, port, &rc);
  DIAG_TRACE(tr, kMain, loc, port, "Wrap Test return code value is %d", rc);
  answer(m, rc);
}

void ORV_Diag::adapterTest(MSG* m) {
  loc_id_t loc = locOf(*m);
  const int port = portOf(*m);
  event(4117, "WrapTstStart", "Adapter Wrap Test", loc, port);
  DIAG_TRACE(tr, kMain, loc, port,
             "%s Starting Adapter Wrap Test, for the link on network %u, plane %u, type %u, frame %u, uid %u, adapter "
             "%u, port %d",
             DiagTrace::now().c_str(), loc.network(), loc.plane(), loc.type(), loc.frame(), loc.uid(), loc.chip(),
             port);
  // The adapter variant has its own Diags entry point and its own event ids, 4117 and 4118, so its
  // records can be told from those of the other wrap tests.
  int rc = diags.wrapTestFromAdapter(loc, port);
  event(4118, "WrapTestEnd", "Adapter Wrap Test", loc, port, &rc);
  answer(m, rc);
}

// Sends no answer, so main destroys the message as usual. The flag is set after the try block, so
// an int thrown by the event log cannot keep the loop running.
void ORV_Diag::orvExit(MSG*) {
  DIAG_TRACE(tr, kMain, loc_id_t{}, 0, "ORV_Diag: Exiting");
  try {
    SNSystemEventLog e(4119, "DiagThdExit");
  } catch (int e) {
    DIAG_TRACE(tr, kMain, loc_id_t{}, 0, "System Event exception %d on the diagnostics thread exit", e);
  }
  exitSeen = true;
}

void ORV_Diag::riserUnplug(MSG* m) {
  DIAG_TRACE(tr, kMain, m->hw.loc, 0, "ORV_Diag: A Riser Card has been unplugged");
}

// Trace only. The message is not answered and is destroyed by main when the handler returns.
void ORV_Diag::namedKind(MSG* m) {
  DIAG_TRACE(tr, kMain, m->hw.loc, 0, "ORV_Diag: Request type %s received", DiagMsgStr(m->hw.msgtype));
}
