#include "MSGQ.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <iterator>
#include <sstream>
#include <vector>

#include "OrvLog.h"
#include "TimeScale.h"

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

// How many nodes of the serial index's first-entry map a queue keeps.
constexpr std::size_t kSpareHeads = 64;

// How many other targets behind a taken message the serial selection
// looks at for another that is ready.
constexpr int kMoreLook = 64;

bool replyType(unsigned int t) { return (t >= 1 && t <= 4) || (t >= 16 && t <= 127) || t == QV_ORVEXIT; }

// The key of a frame and cage.
std::uint32_t frameCageKey(loc_id_t l) {
  return (static_cast<std::uint32_t>(l.frame()) << 16) | static_cast<std::uint32_t>(l.uid());
}
std::uint32_t frameCageKey(const MSG* m) { return frameCageKey(m->hw.loc); }

void countDown(std::unordered_map<std::uint32_t, int>& counts, std::uint32_t key) {
  auto found = counts.find(key);
  if (found != counts.end() && --found->second <= 0) counts.erase(found);
}

}  // namespace

bool isaasync(MSG* m) {
  assert(m != nullptr);
  return m->hw.msgtype >= ASYNCH_START;
}

bool isareply(MSG* m) {
  assert(m != nullptr);
  return replyType(m->hw.msgtype);
}

MSGQ::MSGQ() : it(mq.end()), newmsg(qlock) {}

void MSGQ::linkBack(MSG* m) {
  mq.push_back(Entry{m, tailPlace++});
  linked(std::prev(mq.end()), false);
}

void MSGQ::linkFront(MSG* m) {
  mq.push_front(Entry{m, --headPlace});
  linked(mq.begin(), true);
}

void MSGQ::linked(Entries::iterator e, bool atFront) {
  const MSG* m = e->m;
  const std::uint32_t key = frameCageKey(m);
  ++perLocation[m->hw.loc.word];
  if (m->hw.msgtype >= ASYNCH_START) ++asyncs;
  if (replyType(m->hw.msgtype)) ++replies;
  // An indexed queue counts its frames and cages by their index entries.
  if (!serialIndexed) {
    ++perFrameCage[key];
    return;
  }
  auto& entries = perKey[key];
  if (atFront) {
    if (!entries.empty()) dropHead(entries.front()->place);
    entries.push_front(e);
  } else {
    entries.push_back(e);
    if (entries.size() > 1) return;
  }
  addHead(e->place, key, e);
}

void MSGQ::addHead(std::int64_t place, std::uint32_t key, Entries::iterator at) {
  if (spareHeads.empty()) {
    heads.emplace(place, Head{key, at});
    return;
  }
  auto node = std::move(spareHeads.back());
  spareHeads.pop_back();
  node.key() = place;
  node.mapped() = Head{key, at};
  heads.insert(std::move(node));
}

void MSGQ::dropHead(std::int64_t place) {
  auto node = heads.extract(place);
  if (!node.empty() && spareHeads.size() < kSpareHeads) spareHeads.push_back(std::move(node));
}

void MSGQ::unlinked(Entries::iterator e) {
  const MSG* m = e->m;
  const std::uint32_t key = frameCageKey(m);
  countDown(perLocation, m->hw.loc.word);
  if (m->hw.msgtype >= ASYNCH_START) --asyncs;
  if (replyType(m->hw.msgtype)) --replies;
  if (!serialIndexed) {
    countDown(perFrameCage, key);
    return;
  }
  auto found = perKey.find(key);
  assert(found != perKey.end());
  auto& entries = found->second;
  if (entries.front() == e) {
    dropHead(e->place);
    entries.pop_front();
    // An emptied key keeps its (small) entry: the next request to the
    // target would build it again.
    if (entries.empty()) return;
    addHead(entries.front()->place, key, entries.front());
  } else if (entries.back() == e) {
    entries.pop_back();
  } else {
    // The key's entries are in place order: find this one by its place.
    auto at = std::lower_bound(entries.begin(), entries.end(), e->place,
                               [](Entries::iterator x, std::int64_t place) { return x->place < place; });
    assert(at != entries.end() && *at == e);
    entries.erase(at);
  }
}

void MSGQ::clear() {
  mq.clear();
  it = mq.end();
  perFrameCage.clear();
  perLocation.clear();
  asyncs = 0;
  replies = 0;
  perKey.clear();
  heads.clear();
}

void MSGQ::indexForSerial() {
  if (serialIndexed) return;
  serialIndexed = true;
  perFrameCage.clear();
  for (auto e = mq.begin(); e != mq.end(); ++e) {
    const std::uint32_t key = frameCageKey(e->m);
    auto& entries = perKey[key];
    entries.push_back(e);
    if (entries.size() == 1) heads.emplace_hint(heads.end(), e->place, Head{key, e});
  }
}

MSG* MSGQ::unlinkIt() {
  MSG* m = it->m;
  unlinked(it);
  mq.erase(it);
  it = mq.end();
  return m;
}

template <class Pred>
MSG* MSGQ::takeFirst(Pred match) {
  for (it = mq.begin(); it != mq.end(); ++it)
    if (match(it->m)) return unlinkIt();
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

// The reader is woken once the lock is given back, so that it does not
// stop on the lock the moment it runs.
int MSGQ::PutMsg(MSG* m) {
  assert(m != nullptr);
  {
    Guard g(qlock);
    if (!g.locked()) return refuse(m, "the queue lock failed");
    linkBack(m);
    endHold();
  }
  newmsg.signal();
  return 0;
}

void MSGQ::endHold() {
  // The standing sender, woken next, takes the held requests over.
  if (sender == Sender::Held) sender = Sender::Away;
}

int MSGQ::PutMsgQuietly(MSG* m) {
  assert(m != nullptr);
  Guard g(qlock);
  if (!g.locked()) return refuse(m, "the queue lock failed");
  linkBack(m);
  return 0;
}

int MSGQ::PutMsgHeld(MSG* m, std::uint64_t token, bool& held) {
  assert(m != nullptr);
  {
    Guard g(qlock);
    if (!g.locked()) {
      held = false;
      return refuse(m, "the queue lock failed");
    }
    linkBack(m);
    held = sender == Sender::Held && holdToken == token;
  }
  if (!held) newmsg.signal();
  return 0;
}

int MSGQ::InsertMsg(MSG* m) {
  assert(m != nullptr);
  {
    Guard g(qlock);
    if (!g.locked()) return refuse(m, "the queue lock failed");
    linkFront(m);
    endHold();
  }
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
  return replies > 0;
}

bool MSGQ::AsyncReady() {
  Guard g(qlock);
  return asyncs > 0;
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

namespace {

void appendHex(std::string& out, unsigned long v) {
  char digits[2 * sizeof v];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v & 0xf];
    v >>= 4;
  } while (v != 0);
  while (n > 0) out += digits[--n];
}

}  // namespace

int MSGQ::GetSeq(MSG*& m, unsigned int seqnum) {
  std::string text;
  const int rc = GetSeq(m, seqnum, text);
  if (text.empty()) return rc;
  logKeepErrno(orvLog, text);
  return rc;
}

int MSGQ::GetSeq(MSG*& m, unsigned int seqnum, std::string& text) {
  // The line lists the queue's numbers as the search found them; it is
  // made once the queue lock is given back.
  text = "GetSeq ";
  {
    Guard g(qlock);
    if (!g.locked()) {
      text.clear();
      return -1;
    }
    text.reserve(text.size() + mq.size() * 10 + 40);
    for (const Entry& q : mq) {
      text += '{';
      appendHex(text, q.m->hw.seqnum);
      text += '}';
    }
    m = takeFirst([seqnum](MSG* q) { return q->hw.seqnum == seqnum; });
  }
  text += " - ";
  if (m != nullptr) {
    text += "found a MSG with seq#";
    appendHex(text, seqnum);
    return 0;
  }
  text += "seq# ";
  appendHex(text, seqnum);
  text += " not found";
  errno = ENOMSG;
  return -1;
}

bool MSGQ::Unlink(MSG* m) {
  Guard g(qlock);
  if (!g.locked()) return false;
  return takeFirst([m](MSG* q) { return q == m; }) != nullptr;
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

bool MSGQ::holdsFrameCage(const MSG* m) const { return holdsKey(frameCageKey(m)); }

bool MSGQ::holdsKey(std::uint32_t key) const {
  if (!serialIndexed) return perFrameCage.count(key) != 0;
  auto found = perKey.find(key);
  return found != perKey.end() && !found->second.empty();
}

int MSGQ::CountLocation(loc_id_t loc) {
  Guard g(qlock);
  if (!g.locked()) return 0;
  auto found = perLocation.find(loc.word);
  return found == perLocation.end() ? 0 : found->second;
}

void MSGQ::EmptyMSGQ() {
  Guard g(qlock);
  clear();
}

int MSGQ::DropMsgs() {
  std::vector<MSG*> taken;
  {
    Guard g(qlock);
    taken.reserve(mq.size());
    for (const Entry& e : mq) taken.push_back(e.m);
    clear();
  }
  for (MSG* m : taken) delete m;
  return static_cast<int>(taken.size());
}

void MSGQ::Dump(std::ostream& os) {
  Guard g(qlock);
  os << "-> MSGQ State <-\n";
  for (const Entry& q : mq) q.m->dump(os);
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
  q->endHold();
  q->newmsg.signal();
}

void MSGtbl::MoreSerial(int qid, loc_id_t loc) {
  MSGQ* q = queue(qid);
  if (q == nullptr) return;
  bool freed;
  {
    Guard g(q->qlock);
    freed = q->holdsKey(frameCageKey(loc));
    if (freed) q->endHold();
  }
  if (freed) q->newmsg.signal();
}

namespace {

// Made by appending: these two lines go with every request sent.
void logWaiting(std::size_t waiting) {
  std::string text = "MSGQ:GetSerialMSG is waiting to transmit ";
  text += std::to_string(waiting);
  text += " MSGs ";
  orvLog(text);
}

void logSending(const MSG* m) {
  const loc_id_t loc = m->hw.loc;
  std::string text = "MSGQ:GetSerialMSG SENDING ";
  text += m->msgtypestr();
  text += " for ";
  text += m->msgqidstr();
  text += " to frame ";
  text += std::to_string(loc.frame());
  text += " cage ";
  text += std::to_string(loc.uid());
  orvLog(text);
}

constexpr const char* kSerialTrace = "int MSGtbl::GetSerialMSG (MSG *&, int, int, timeval *)";

}  // namespace

// The first entry in queue order whose frame and cage the active queue does
// not hold is the first free key's first entry: the walk visits the keys'
// first entries in place order and skips the busy ones, so it costs one
// step per frame and cage in flight, not one per queued request.
MSG* MSGtbl::walkSerial(MSGQ* wq, MSGQ* aq, bool* more, bool stopAtExit) {
  wq->indexForSerial();
  auto head = wq->heads.begin();
  while (head != wq->heads.end() && aq->holdsKey(head->second.key)) ++head;
  if (head == wq->heads.end()) return nullptr;
  const auto pos = head->second.at;
  MSG* m = pos->m;
  if (stopAtExit && m->hw.msgtype == QV_ORVEXIT) return nullptr;
  if (more != nullptr) {
    // A short look at the next keys is enough: it only decides whether the
    // sender may let this one wait for the next. (Every key ahead of it is
    // busy, and a free request within that many entries behind it has its
    // key's first entry among them.)
    *more = false;
    int looked = 0;
    for (auto q = std::next(head); q != wq->heads.end() && looked < kMoreLook; ++q, ++looked) {
      if (!aq->holdsKey(q->second.key)) {
        *more = true;
        break;
      }
    }
  }
  wq->it = pos;
  wq->unlinkIt();
  return m;
}

int MSGtbl::GetSerialMSG(MSG*& m, int waitq, int activeq, timeval* timeout, bool* more, bool standing) {
  orvTrace(kSerialTrace);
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
  std::size_t waiting;
  {
    Guard g(wq->qlock);
    if (!g.locked()) return -1;
    waiting = wq->mq.size();
  }
  // The lines are written outside the queue locks, which the tasks that
  // queue requests and the input thread wait for.
  logWaiting(waiting);
  {
    Guard g(wq->qlock);
    if (!g.locked()) return -1;
    using Sender = MSGQ::Sender;
    // The holds seen when the last wait began: while threads go on holding
    // the sending, the idle sender waits with the hold bound, so that a new
    // hold needs no wake-up.
    std::uint64_t seenHolds = wq->holds;
    // The walk holds the active queue's lock throughout, so it sees one
    // state of it: a request leaving it halfway through must not let a later
    // message of its frame and cage go ahead of an earlier one.
    for (;;) {
      if (standing) {
        if (wq->sender == Sender::Failed) {
          wq->sender = Sender::Away;  // told once
          errno = ECANCELED;
          return -1;
        }
        // A hold that stood too long: its requests are taken over here.
        if (wq->sender == Sender::Held &&
            TimeVal::getMonoTime() - wq->heldSince >= TimeVal(0, tuvo::scaledMicros(wq->holdBound)))
          wq->sender = Sender::Away;
        // Lent: the claimer takes from the queue until it gives it back.
        if (wq->sender == Sender::Idle) wq->sender = Sender::Away;
      }
      if (!standing || wq->sender == Sender::Away) {
        Guard ga(aq->qlock);
        if (!ga.locked()) return -1;
        m = walkSerial(wq, aq, more, false);
      }
      if (m != nullptr) break;
      if (standing && wq->sender == Sender::Away) wq->sender = Sender::Idle;
      timeval* wait = timeout;
      timeval bound = TimeVal(0, wq->holdBound);  // scaled by the wait
      const bool watch = standing && (wq->sender == Sender::Held || wq->holds != seenHolds);
      if (watch && (timeout == nullptr || timercmp(timeout, &bound, >))) wait = &bound;
      seenHolds = wq->holds;
      wq->watching = wait == &bound;
      const int waited = waitOnce(wq->newmsg, wait, "MSGQtbl::GetSerialMSG had a fatal error errno = ");
      wq->watching = false;
      if (waited == -1 && wait == &bound && timedOut(errno)) continue;
      if (waited == -1) {
        if (standing && (wq->sender == Sender::Idle || wq->sender == Sender::Held)) wq->sender = Sender::Away;
        return -1;
      }
    }
  }
  logSending(m);
  return 0;
}

bool MSGtbl::ClaimSending(int waitq) {
  MSGQ* wq = queue(waitq);
  if (wq == nullptr) return false;
  Guard g(wq->qlock);
  if (!g.locked() || (wq->sender != MSGQ::Sender::Idle && wq->sender != MSGQ::Sender::Held)) return false;
  wq->sender = MSGQ::Sender::Lent;
  return true;
}

std::uint64_t MSGtbl::HoldSending(int waitq) {
  MSGQ* wq = queue(waitq);
  if (wq == nullptr) return 0;
  std::uint64_t token;
  bool wake;
  {
    Guard g(wq->qlock);
    if (!g.locked() || wq->sender != MSGQ::Sender::Idle) return 0;
    wq->sender = MSGQ::Sender::Held;
    token = ++wq->holds;
    wq->holdToken = token;
    wq->heldSince = TimeVal::getMonoTime();
    // A sender in a wait without a time-out is told, so that it waits out
    // the hold's bound; one that waits with it sees the hold by itself.
    wake = !wq->watching;
  }
  if (wake) wq->newmsg.signal();
  return token;
}

void MSGtbl::SetHoldBound(int waitq, long micros) {
  MSGQ* wq = queue(waitq);
  if (wq == nullptr) return;
  Guard g(wq->qlock);
  wq->holdBound = micros;
}

bool MSGtbl::ClaimHeld(int waitq, std::uint64_t token) {
  MSGQ* wq = queue(waitq);
  if (wq == nullptr || token == 0) return false;
  Guard g(wq->qlock);
  if (!g.locked() || wq->sender != MSGQ::Sender::Held || wq->holdToken != token) return false;
  wq->sender = MSGQ::Sender::Lent;
  return true;
}

int MSGtbl::TakeSerialNow(MSG*& m, int waitq, int activeq, bool* more) {
  m = nullptr;
  MSGQ* wq = queue(waitq);
  MSGQ* aq = queue(activeq);
  if (wq == nullptr || aq == nullptr || wq == aq) {
    errno = EINVAL;
    return -1;
  }
  std::size_t waiting;
  {
    Guard g(wq->qlock);
    if (!g.locked()) return -1;
    waiting = wq->mq.size();
    Guard ga(aq->qlock);
    if (!ga.locked()) return -1;
    m = walkSerial(wq, aq, more, true);
  }
  if (m == nullptr) {
    errno = ENOMSG;
    return -1;
  }
  // The lines the standing sender's selection writes for a message it takes.
  orvTrace(kSerialTrace);
  logWaiting(waiting);
  logSending(m);
  return 0;
}

void MSGtbl::ReturnSending(int waitq, bool failed) {
  MSGQ* wq = queue(waitq);
  if (wq == nullptr) return;
  bool wake;
  {
    Guard g(wq->qlock);
    if (!g.locked()) return;
    if (wq->sender != MSGQ::Sender::Lent) return;
    wq->sender = failed ? MSGQ::Sender::Failed : MSGQ::Sender::Idle;
    wake = failed || !wq->mq.empty();
  }
  if (wake) wq->newmsg.signal();
}

bool MSGtbl::SenderWaits(int waitq) {
  MSGQ* wq = queue(waitq);
  if (wq == nullptr) return false;
  Guard g(wq->qlock);
  return wq->sender == MSGQ::Sender::Idle || wq->sender == MSGQ::Sender::Held;
}
