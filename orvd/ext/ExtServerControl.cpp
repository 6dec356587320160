// ExtServer, part four: the requests that go to the daemon itself or to one
// of its tasks instead of to the hardware: the exit, an internal message to
// the queue the client names, and the test script for the system task.
#include "ExtServer.h"

#include <cerrno>

#include "ExtTrace.h"
#include "MsgTypes.h"
#include "Orv_MSG.h"
#include "PktLib.h"

bool ExtServer::replyEmptyHeader(ConnectionRecord& c, const char* func) {
  c.x.hw.length = 0;
  c.x.returncode = 0;
  if (replyHeader(c) >= 0) return true;
  tr.line(func, "%s Wrote error errno = %d", func, errno);
  return false;
}

void ExtServer::orvExit(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::orvExit";
  tr.line(kFn, "%s the client asked the daemon to exit", kFn);
  stamp(*c);
  pkt.ORVExit();
  pkt.QueueRequests(0);
}

void ExtServer::orvInternal(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::orvInternal";
  const HW_HDR hw = c->x.hw;  // as the client sent it: the reply is built over it
  if (!replyEmptyHeader(*c, kFn)) return;

  auto m = Notice(QV_INTERNAL, hw.loc, hw.id);
  m->port = hw.user2;
  m->hw.user1 = hw.user1;
  m->hw.vport = hw.vport;
  m->clientfd = c->fd;
  m->user1 = static_cast<std::int32_t>(c->serial);
  // Queue 0 is the way out to the hardware server: a message built by a
  // client never goes there. Only the task queues up to EXT_MSGQ take one.
  if (hw.id >= INIT_MSGQ && hw.id <= EXT_MSGQ) {
    pkt.ReQueueMsg(hw.id, std::move(m));  // takes the message for good
  } else {
    tr.line(kFn, "%s queue %d takes no internal message, discarded", kFn, hw.id);
  }
  tr.line(kFn, "%s sent the request to orv_comm for QV_INTERNAL", kFn);
}

void ExtServer::orvScript(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::orvScript";
  replyEmptyHeader(*c, kFn);  // a failed answer is traced; the script still runs
  auto m = Notice(QV_SYS_SCRIPT, loc_id_t(), SYS_MSGQ);
  m->clientfd = c->fd;
  m->user1 = static_cast<std::int32_t>(c->serial);
  pkt.ReQueueMsg(SYS_MSGQ, std::move(m));
  tr.line(kFn, "%s sent the request to orv_comm for QV_SYS_SCRIPT", kFn);
}
