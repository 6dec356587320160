/*
 * Each queue is one list plus counts that mirror it, all changed under `qlock`. Puts link an
 * entry, raise the counts and tell the hook; takes walk the list with the shared cursor `it`, stop
 * at the first match and undo the same steps through unlinkIt. The blocking takes share waitTake,
 * which searches, sleeps on `newmsg` and searches again. MSGtbl only maps an id to its queue and
 * passes the call on.
 */
#include "MSGQ.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <sstream>
#include <vector>

#include "MsgTable.h"
#include "NeverDestroyed.h"
#include "OrvLog.h"
#include "TimeScale.h"

#ifndef ETIME
// Where ETIME is missing it becomes ETIMEDOUT, and the two tests in timedOut simply coincide.
#define ETIME ETIMEDOUT
#endif

bool msgq::timedOut(int e) { return e == ETIMEDOUT || e == ETIME; }

void msgq::logKeepErrno(void (*writer)(const std::string&), const std::string& text) {
  // Writing a line may itself change errno, which callers read after a -1 return.
  const int saved = errno;
  writer(text);
  errno = saved;
}

int msgq::waitOnce(Condition& c, timeval* timeout, const char* fatalText) {
  int rc;
  if (timeout != nullptr) {
    // The wait works on a local built from the caller's value, so waitTake can pass the same
    // time-out again on its next round.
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

namespace {

using msgq::logKeepErrno;
using msgq::timedOut;
using msgq::waitOnce;

// The exit message is both a reply and an async, so it satisfies GetReply and GetAsync alike and
// raises both counts. Codes 0 and 5-15 are neither, and only a take that ignores the type finds
// them.
bool replyType(unsigned int t) { return (t >= 1 && t <= 4) || (t >= 16 && t <= 127) || t == QV_ORVEXIT; }


// A count that reaches zero loses its key, because queuedKeyLocked tests only whether the key
// exists. With two entries of one key, the first removal leaves 1 and the second erases it.
void countDown(std::unordered_map<std::uint32_t, int>& counts, std::uint32_t key) {
  auto found = counts.find(key);
  if (found != counts.end() && --found->second <= 0) counts.erase(found);
}

}  // namespace

bool isaasync(MSG* m) {
  assert(m != nullptr);
  return isAsyncType(m->hw.msgtype);
}

bool isareply(MSG* m) {
  assert(m != nullptr);
  return replyType(m->hw.msgtype);
}

// Both initialisers depend on the order of declaration: `mq` comes before `it`, and `qlock` before
// `newmsg`.
MSGQ::MSGQ() : it(mq.end()), newmsg(qlock) {}

// Puts are numbered 0, 1, 2 and inserts -1, -2, so two of each give the list -2, -1, 0, 1. Places
// are not reused, even after clear.
void MSGQ::linkBack(MSG* m) {
  mq.push_back(Entry{m, tailPlace++});
  linked(std::prev(mq.end()), false);
}

void MSGQ::linkFront(MSG* m) {
  mq.push_front(Entry{m, --headPlace});
  linked(mq.begin(), true);
}

// The location and type are read here and again in unlinked, so neither may change while the
// message is queued; otherwise the counts drift from the list.
void MSGQ::linked(Entries::iterator e, bool atFront) {
  const MSG* m = e->m;
  ++perFrameCage[frameCageKey(m->hw.loc)];
  ++perLocation[m->hw.loc.word];
  if (isAsyncType(m->hw.msgtype)) ++asyncs;
  if (replyType(m->hw.msgtype)) ++replies;
  if (hook != nullptr) hook->linked(e, atFront);
}

void MSGQ::unlinked(Entries::iterator e) {
  const MSG* m = e->m;
  // The hook is told first, while the entry is still in the list and its iterator is valid.
  if (hook != nullptr) hook->unlinked(e);
  countDown(perFrameCage, frameCageKey(m->hw.loc));
  countDown(perLocation, m->hw.loc.word);
  if (isAsyncType(m->hw.msgtype)) --asyncs;
  if (replyType(m->hw.msgtype)) --replies;
}

void MSGQ::clear() {
  mq.clear();
  // Clearing the list invalidates the cursor unless it was already at the end.
  it = mq.end();
  perFrameCage.clear();
  perLocation.clear();
  asyncs = 0;
  replies = 0;
  if (hook != nullptr) hook->cleared();
}

// Entries already queued are not announced to the new hook; its owner has to read them from the
// list under the lock.
MSGQ::Hook* MSGQ::setHook(Hook* h) {
  Guard g(qlock);
  Hook* was = hook;
  hook = h;
  return was;
}

// Needs `it` on a real entry. The pointer is saved before the erase, and the cursor is then parked
// at the end so that it never refers to a freed node.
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

int msgq::refuse(MSG* m, const char* why) {
  if (why != nullptr)
    logKeepErrno(orvError, std::string("MSGQ refused ") + m->msgtypestr() + ": " + why + " - deleted");
  delete m;
  return -1;
}

using msgq::refuse;

// The reader is woken once the lock is given back, so that it does not
// stop on the lock the moment it runs.
int MSGQ::PutMsg(MSG* m) {
  assert(m != nullptr);
  {
    Guard g(qlock);
    if (!g.locked()) return refuse(m, "the queue lock failed");
    linkBack(m);
    if (hook != nullptr) hook->put();
  }
  newmsg.signal();
  return 0;
}

int MSGQ::InsertMsg(MSG* m) {
  assert(m != nullptr);
  {
    Guard g(qlock);
    if (!g.locked()) return refuse(m, "the queue lock failed");
    linkFront(m);
    if (hook != nullptr) hook->put();
  }
  newmsg.signal();
  return 0;
}

void MSGQ::insertLocked(MSG* m) {
  assert(m != nullptr);
  linkFront(m);
  if (hook != nullptr) hook->put();
  newmsg.signal();
}

bool MSGQ::MsgReady() {
  Guard g(qlock);
  // A caller that goes on to GetMsg gets -1 there if the lock fails again.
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

// A wake-up does not promise a match: the new message may be of another kind, so the list is
// searched again each time. With a 5 second limit, a non-matching put after 4 seconds starts
// another 5. After a time-out `m` is null; after a lock failure it is untouched.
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
  // Two hex digits per byte hold the largest value. to_chars adds no terminator, hence the append
  // up to `r.ptr`.
  char digits[2 * sizeof v];
  const auto r = std::to_chars(digits, digits + sizeof digits, v, 16);
  out.append(digits, r.ptr);
}

}  // namespace

int MSGQ::GetSeq(MSG*& m, unsigned int seqnum) {
  std::string text;
  const int rc = GetSeq(m, seqnum, text);
  // The text is empty only when the lock failed, since it otherwise starts with "GetSeq ".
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
    // "{hex}" for every number queued, for every reply: written in place
    // into room for the longest numbers, then cut to what was written.
    using Seq = decltype(HW_HDR::seqnum);
    // Two digits per byte plus the braces: a 4-byte number needs at most 10 characters, while
    // "{1f}" uses 4 of them.
    constexpr std::size_t kMost = 2 * sizeof(Seq) + 2;
    const std::size_t at = text.size();
    text.resize(at + mq.size() * kMost);
    char* p = text.data() + at;
    for (const Entry& q : mq) {
      *p++ = '{';
      p = std::to_chars(p, p + kMost, q.m->hw.seqnum, 16).ptr;
      *p++ = '}';
    }
    text.resize(static_cast<std::size_t>(p - text.data()));
    // The longest ending, " - found a MSG with seq#" and eight digits, is 32 characters, so the
    // appends after the lock need no new allocation.
    text.reserve(text.size() + 40);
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

// `m` is only compared with the queued pointers, so it may belong to a message that another thread
// has already taken.
bool MSGQ::Unlink(MSG* m) {
  Guard g(qlock);
  if (!g.locked()) return false;
  return takeFirst([m](MSG* q) { return q == m; }) != nullptr;
}

int MSGQ::GetTime(MSG*& m, timeval now) {
  Guard g(qlock);
  if (!g.locked()) return -1;
  // The test also logs each busy message it passes, but being busy does not spare one. A life of
  // 100 s is kept at 100.9 and taken at 101.0.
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
  // The hex flag covers the transaction id too: 26 is logged as 1a.
  os << std::hex << "MSGQ::GetTid return TID " << tid << " tseq " << static_cast<std::int32_t>(m->tseq);
  orvLog(os.str());
  return 0;
}

bool MSGQ::QueuedFrameCage(const MSG* m) {
  assert(m != nullptr);
  Guard g(qlock);
  // If `m` is itself queued here, it counts and the answer is true.
  return queuedKeyLocked(frameCageKey(m->hw.loc));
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
  // The pointers are copied out first so that the destructors run without the queue lock. The hook
  // hears one `cleared`, not an `unlinked` per entry.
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
  static tuvo::NeverDestroyed<std::array<MSGQ, MAX_MSGQ>> table;
  if (qid < 0 || qid >= MAX_MSGQ) {
    logKeepErrno(orvError, "MSGtbl: queue id " + std::to_string(qid) + " is not a queue (0-8)");
    // Set after the log call, so EINVAL is what the caller finds.
    errno = EINVAL;
    return nullptr;
  }
  return &(*table)[qid];
}

// Any valid id would do: the first call builds the whole array.
void MSGtbl::Init() { queue(OUTPUT_MSGQ); }

int MSGtbl::PutMsg(int qid, MSG* m) {
  MSGQ* q = queue(qid);
  // No reason is passed to refuse, because queue() has already logged the bad id.
  return q ? q->PutMsg(m) : refuse(m);
}

int MSGtbl::InsertMsg(int qid, MSG* m) {
  MSGQ* q = queue(qid);
  return q ? q->InsertMsg(m) : refuse(m);
}
