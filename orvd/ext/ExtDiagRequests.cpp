// ExtServer, part three: the link diagnostic requests, passed on to the
// diagnostics task. Nothing is written to the client here: the diagnostics
// task returns the same message to EXT_MSGQ with its return code, and the
// server loop writes it to the connection stamped in it (OrvExtReplies.cpp).
#include <memory>

#include "ExtServer.h"
#include "ExtTrace.h"
#include "MsgTypes.h"
#include "Orv_MSG.h"
#include "PktLib.h"

template <class Test>
void ExtServer::forwardTest(ConnIter c, const char* func, const char* name) {
  if (checkDBready(c) != 0) {
    tr.line(func, "%s device db is not READY", func);
    return;
  }
  if (checkDBexists(c) != 0) {
    tr.line(func, "%s INVALID frame or cage", func);
    return;
  }
  auto m = std::make_unique<Test>();
  // The request's own header travels with the test, so that the answer goes
  // back to the client as the header it sent, with the return code set.
  m->hw = c->x.hw;
  m->msgopcode = 1;
  m->clientfd = c->fd;
  m->user1 = static_cast<std::int32_t>(c->serial);
  m->returncode = 0;
  m->location_id = c->x.hw.loc;
  m->port = c->x.hw.user2;
  pkt.ReQueueMsg(DIAGS_MSGQ, m.release());
  tr.line(func, "%s sent the request to orv_comm for message %s", func, name);
}

void ExtServer::verifyLinkTest(ConnIter c) {
  forwardTest<LinkVerTest_MSG>(c, "ExtServer::verifyLinkTest", "VERIFYLINKTEST");
}

void ExtServer::lineTest(ConnIter c) { forwardTest<LineContTest_MSG>(c, "ExtServer::lineTest", "LINETEST"); }

void ExtServer::wrapTest(ConnIter c) { forwardTest<WrapTest_MSG>(c, "ExtServer::wrapTest", "WRAPTEST"); }
