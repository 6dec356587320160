#include "MSGQ.h"

#include <cassert>
#include <cerrno>
#include <sstream>

#include "OrvLog.h"

#ifndef ETIME
#define ETIME ETIMEDOUT
#endif

namespace {

bool timedOut(int e) { return e == ETIMEDOUT || e == ETIME; }

// Logs without disturbing the errno the caller is about to return.
void logKeepErrno(void (*writer)(const std::string&), const std::string& text) {
  const int saved = errno;
  writer(text);
  errno = saved;
}

// One wait on `c` with the relative time-out (null: no limit). 0, or -1
// after a time-out (quietly) or a fatal wait failure (logged as
// `fatalText` and the errno).
int waitOnce(Condition& c, timeval* timeout, const char* fatalText) {
  int rc;
  if (timeout != nullptr) {
    TimeVal t(*timeout);
    rc = c.wait(&t);
  } else {
    rc = c.wait(nullptr);
  }
  if (rc == -1 && !timedOut(errno)) {
    std::ostringstream os;
    os << fatalText << errno;
    logKeepErrno(orvFatal, os.str());
  }
  return rc == -1 ? -1 : 0;
}

bool sameFrameCage(const MSG* a, const MSG* b) {
  const loc_id_t la = a->hw.loc;
  const loc_id_t lb = b->hw.loc;
  return la.frame() == lb.frame() && la.uid() == lb.uid();
}

}  // namespace

bool isaasync(MSG* m) {
  assert(m != nullptr);
  return m->hw.msgtype >= ASYNCH_START;
}

bool isareply(MSG* m) {
  assert(m != nullptr);
  const unsigned int t = m->hw.msgtype;
  return (t >= 1 && t <= 4) || (t >= 16 && t <= 127) || t == QV_ORVEXIT;
}

MSGQ::MSGQ() : it(mq.end()), newmsg(qlock) {}

MSG* MSGQ::unlinkIt() {
  MSG* m = *it;
  mq.erase(it);
  it = mq.end();
  return m;
}

template <class Pred>
MSG* MSGQ::takeFirst(Pred match) {
  for (it = mq.begin(); it != mq.end(); ++it)
    if (match(*it)) return unlinkIt();
  it = mq.end();
  return nullptr;
}

namespace {

// A refused hand-over: the message is deleted here, never by the caller.
// The refusal has been logged already, or is logged here when `why` is set.
int refuse(MSG* m, const char* why = nullptr) {
  if (why != nullptr)
    logKeepErrno(orvError, std::string("MSGQ refused ") + m->msgtypestr() + ": " + why + " - deleted");
  delete m;
  return -1;
}

}  // namespace

int MSGQ::PutMsg(MSG* m) {
  assert(m != nullptr);
  Guard g(qlock);
  if (!g.locked()) return refuse(m, "the queue lock failed");
  mq.push_back(m);
  newmsg.signal();
  return 0;
}

int MSGQ::InsertMsg(MSG* m) {
  assert(m != nullptr);
  Guard g(qlock);
  if (!g.locked()) return refuse(m, "the queue lock failed");
  mq.push_front(m);
  newmsg.signal();
  return 0;
}

bool MSGQ::MsgReady() {
  Guard g(qlock);
  if (!g.locked()) return true;
  return !mq.empty();
}

bool MSGQ::ReplyReady() {
  Guard g(qlock);
  for (MSG* m : mq)
    if (isareply(m)) return true;
  return false;
}

bool MSGQ::AsyncReady() {
  Guard g(qlock);
  for (MSG* m : mq)
    if (isaasync(m)) return true;
  return false;
}

template <class Pred>
int MSGQ::waitTake(MSG*& m, timeval* timeout, Pred match, const char* fatalText) {
  Guard g(qlock);
  if (!g.locked()) return -1;
  // Each wait starts the full time-out anew.
  while ((m = takeFirst(match)) == nullptr)
    if (waitOnce(newmsg, timeout, fatalText) == -1) return -1;
  return 0;
}

int MSGQ::GetMsg(MSG*& m, timeval* timeout) {
  return waitTake(m, timeout, [](MSG*) { return true; }, "MSGQ::GetMsg Fatal Error with errno = ");
}

int MSGQ::GetReply(MSG*& m, timeval* timeout) {
  return waitTake(m, timeout, [](MSG* q) { return isareply(q); },
                  "MSGQ::GetReply had a fatal error errno = ");
}

int MSGQ::GetAsync(MSG*& m, timeval* timeout) {
  return waitTake(m, timeout, [](MSG* q) { return isaasync(q); },
                  "MSGQ::GetAsync had a fatal error errno = ");
}

int MSGQ::GetRPC(MSG*& m, int tid, timeval* timeout) {
  return waitTake(m, timeout, [tid](MSG* q) { return q->tid == tid; },
                  "MSGQ::GetRPC had a fatal error errno = ");
}

int MSGQ::GetSeq(MSG*& m, unsigned int seqnum) {
  Guard g(qlock);
  if (!g.locked()) return -1;
  std::ostringstream os;
  os << std::hex << "GetSeq ";
  for (MSG* q : mq) os << "{" << q->hw.seqnum << "}";
  os << " - ";
  m = takeFirst([seqnum](MSG* q) { return q->hw.seqnum == seqnum; });
  if (m != nullptr) {
    os << "found a MSG with seq#" << seqnum;
    orvLog(os.str());
    return 0;
  }
  os << "seq# " << seqnum << " not found";
  orvLog(os.str());
  errno = ENOMSG;
  return -1;
}

int MSGQ::GetTime(MSG*& m, timeval now) {
  Guard g(qlock);
  if (!g.locked()) return -1;
  m = takeFirst([now](MSG* q) {
    if (q->msgstate == MSG_REQBUSY || q->msgstate == MSG_TRANBUSY) {
      std::ostringstream os;
      os << std::hex << "MSGQ::GetTime Busy waiting re-send for seq#" << q->hw.seqnum
         << " msgstate " << static_cast<std::int32_t>(q->msgstate);
      orvLog(os.str());
    }
    // Whole seconds only: a deadline passes from the first second after it.
    return q->life.tv_sec < now.tv_sec && q->hw.msgtype != QV_ORVEXIT;
  });
  if (m == nullptr) {
    errno = ENOMSG;
    return -1;
  }
  std::ostringstream os;
  os << std::hex << "MSGQ::GetTime Timeout for seq#" << m->hw.seqnum;
  orvLog(os.str());
  return 0;
}

int MSGQ::GetTid(MSG*& m, int tid) {
  Guard g(qlock);
  if (!g.locked()) return -1;
  m = takeFirst([tid](MSG* q) { return q->tid == tid; });
  if (m == nullptr) {
    errno = ENOMSG;
    return -1;
  }
  std::ostringstream os;
  os << std::hex << "MSGQ::GetTid return TID " << tid << " tseq " << static_cast<std::int32_t>(m->tseq);
  orvLog(os.str());
  return 0;
}

bool MSGQ::SerialReady(MSG* m) {
  assert(m != nullptr);
  Guard g(qlock);
  return !holdsFrameCage(m);
}

bool MSGQ::holdsFrameCage(const MSG* m) const {
  for (MSG* q : mq)
    if (sameFrameCage(q, m)) return true;
  return false;
}

int MSGQ::CountLocation(loc_id_t loc) {
  Guard g(qlock);
  if (!g.locked()) return 0;
  int n = 0;
  for (MSG* q : mq)
    if (q->hw.loc.word == loc.word) ++n;
  return n;
}

void MSGQ::EmptyMSGQ() {
  Guard g(qlock);
  mq.clear();
  it = mq.end();
}

int MSGQ::DropMsgs() {
  std::list<MSG*> taken;
  {
    Guard g(qlock);
    taken.swap(mq);
    it = mq.end();
  }
  for (MSG* m : taken) delete m;
  return static_cast<int>(taken.size());
}

void MSGQ::Dump(std::ostream& os) {
  Guard g(qlock);
  os << "-> MSGQ State <-\n";
  for (MSG* q : mq) q->dump(os);
}

int MSGQ::Count() {
  Guard g(qlock);
  return static_cast<int>(mq.size());
}

// --- the table ---

MSGQ* MSGtbl::queue(int qid) {
  // Never destroyed: detached threads may use the queues until the end.
  static MSGQ* const table = new MSGQ[MAX_MSGQ];
  if (qid < 0 || qid >= MAX_MSGQ) {
    logKeepErrno(orvError, "MSGtbl: queue id " + std::to_string(qid) + " is not a queue (0-8)");
    errno = EINVAL;
    return nullptr;
  }
  return &table[qid];
}

void MSGtbl::Init() { queue(OUTPUT_MSGQ); }

int MSGtbl::PutMsg(int qid, MSG* m) {
  MSGQ* q = queue(qid);
  return q ? q->PutMsg(m) : refuse(m);
}

int MSGtbl::InsertMsg(int qid, MSG* m) {
  MSGQ* q = queue(qid);
  return q ? q->InsertMsg(m) : refuse(m);
}

void MSGtbl::MoreSerial(int qid) {
  MSGQ* q = queue(qid);
  if (q == nullptr) return;
  Guard g(q->qlock);
  q->newmsg.signal();
}

int MSGtbl::GetSerialMSG(MSG*& m, int waitq, int activeq, timeval* timeout) {
  orvTrace("int MSGtbl::GetSerialMSG (MSG *&, int, int, timeval *)");
  m = nullptr;
  MSGQ* wq = queue(waitq);
  MSGQ* aq = queue(activeq);
  if (wq == nullptr || aq == nullptr) return -1;
  if (wq == aq) {
    logKeepErrno(orvError, "MSGtbl::GetSerialMSG wait and active queue are both " +
                               std::to_string(waitq));
    errno = EINVAL;
    return -1;
  }
  Guard g(wq->qlock);
  if (!g.locked()) return -1;
  {
    std::ostringstream os;
    os << "MSGQ:GetSerialMSG is waiting to transmit " << wq->mq.size() << " MSGs ";
    orvLog(os.str());
  }
  // The walk holds the active queue's lock throughout, so it sees one state
  // of it: a request leaving it halfway through must not let a later message
  // of its frame and cage go ahead of an earlier one.
  for (;;) {
    {
      Guard ga(aq->qlock);
      if (!ga.locked()) return -1;
      m = wq->takeFirst([aq](MSG* q) { return !aq->holdsFrameCage(q); });
    }
    if (m != nullptr) break;
    if (waitOnce(wq->newmsg, timeout, "MSGQtbl::GetSerialMSG had a fatal error errno = ") == -1) return -1;
  }
  const loc_id_t loc = m->hw.loc;
  std::ostringstream os;
  os << "MSGQ:GetSerialMSG SENDING " << m->msgtypestr() << " for " << m->msgqidstr() << " to frame "
     << loc.frame() << " cage " << loc.uid();
  orvLog(os.str());
  return 0;
}
