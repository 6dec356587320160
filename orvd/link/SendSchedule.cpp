#include "SendSchedule.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <iterator>
#include <sstream>
#include <string>

#include "MSG.h"
#include "OrvLog.h"
#include "TimeScale.h"

namespace {

using msgq::logKeepErrno;
using msgq::timedOut;

// How many nodes of the serial index's first-entry map are kept.
constexpr std::size_t kSpareHeads = 64;

// How many other targets behind a taken message the serial selection
// looks at for another that is ready.
constexpr int kMoreLook = 64;

std::uint32_t frameCageKey(const MSG* m) { return MSGQ::frameCageKey(m->hw.loc); }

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

int waitOnce(Condition& c, timeval* timeout) {
  return msgq::waitOnce(c, timeout, "MSGQtbl::GetSerialMSG had a fatal error errno = ");
}

}  // namespace

SendSchedule::SendSchedule(MSGQ& wait, MSGQ& active, const LinkSettings& settings)
    : wait_(wait), active_(active), settings_(settings) {
  MSGQ::Hook* before = wait.setHook(this);
  ORV_ASSERT(before == nullptr, "a second send schedule on one output queue");
}

SendSchedule::~SendSchedule() {
  MSGQ::Hook* back = wait_.setHook(nullptr);
  assert(back == this);
  (void)back;
}

// --- the hook: the serial index follows the wait queue's list ---

void SendSchedule::linked(Entries::iterator e, bool atFront) {
  if (!indexed_) return;
  const std::uint32_t key = frameCageKey(e->m);
  auto& entries = perKey_[key];
  if (atFront) {
    if (!entries.empty()) dropHead(entries.front()->place);
    entries.push_front(e);
  } else {
    entries.push_back(e);
    if (entries.size() > 1) return;
  }
  addHead(e->place, key, e);
}

void SendSchedule::unlinked(Entries::iterator e) {
  if (!indexed_) return;
  const std::uint32_t key = frameCageKey(e->m);
  auto found = perKey_.find(key);
  assert(found != perKey_.end());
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

void SendSchedule::cleared() {
  indexed_ = false;
  perKey_.clear();
  heads_.clear();
}

void SendSchedule::put() {
  // The standing sender, woken next, takes the held requests over.
  if (sender_ == Sender::Held) sender_ = Sender::Away;
}

void SendSchedule::index() {
  if (indexed_) return;
  indexed_ = true;
  Entries& list = wait_.entriesLocked();
  for (auto e = list.begin(); e != list.end(); ++e) {
    const std::uint32_t key = frameCageKey(e->m);
    auto& entries = perKey_[key];
    entries.push_back(e);
    if (entries.size() == 1) heads_.emplace_hint(heads_.end(), e->place, Head{key, e});
  }
}

void SendSchedule::addHead(std::int64_t place, std::uint32_t key, Entries::iterator at) {
  if (spareHeads_.empty()) {
    heads_.emplace(place, Head{key, at});
    return;
  }
  auto node = std::move(spareHeads_.back());
  spareHeads_.pop_back();
  node.key() = place;
  node.mapped() = Head{key, at};
  heads_.insert(std::move(node));
}

void SendSchedule::dropHead(std::int64_t place) {
  auto node = heads_.extract(place);
  if (!node.empty() && spareHeads_.size() < kSpareHeads) spareHeads_.push_back(std::move(node));
}

// --- the selection ---

// The first entry in queue order whose frame and cage the active queue does
// not hold is the first free key's first entry: the walk visits the keys'
// first entries in place order and skips the busy ones, so it costs one
// step per frame and cage in flight, not one per queued request.
MSG* SendSchedule::walkSerial(bool* more, bool stopAtExit) {
  index();
  auto head = heads_.begin();
  while (head != heads_.end() && active_.queuedKeyLocked(head->second.key)) ++head;
  if (head == heads_.end()) return nullptr;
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
    for (auto q = std::next(head); q != heads_.end() && looked < kMoreLook; ++q, ++looked) {
      if (!active_.queuedKeyLocked(q->second.key)) {
        *more = true;
        break;
      }
    }
  }
  wait_.unlinkLocked(pos);
  return m;
}

int SendSchedule::GetSerialMSG(MSG*& m, timeval* timeout, bool* more, bool standing) {
  orvTrace(kSerialTrace);
  m = nullptr;
  std::size_t waiting;
  {
    Guard g(wait_.lock());
    if (!g.locked()) return -1;
    waiting = wait_.entriesLocked().size();
  }
  // The lines are written outside the queue locks, which the tasks that
  // queue requests and the input thread wait for.
  logWaiting(waiting);
  {
    Guard g(wait_.lock());
    if (!g.locked()) return -1;
    // The holds seen when the last wait began: while threads go on holding
    // the sending, the idle sender waits with the hold bound, so that a new
    // hold needs no wake-up.
    std::uint64_t seenHolds = holds_;
    // The walk holds the active queue's lock throughout, so it sees one
    // state of it: a request leaving it halfway through must not let a later
    // message of its frame and cage go ahead of an earlier one.
    for (;;) {
      if (standing) {
        if (sender_ == Sender::Failed) {
          sender_ = Sender::Away;  // told once
          errno = ECANCELED;
          return -1;
        }
        // A hold that stood too long: its requests are taken over here.
        if (sender_ == Sender::Held &&
            TimeVal::getMonoTime() - heldSince_ >= TimeVal(0, tuvo::scaledMicros(settings_.holdBoundMicros)))
          sender_ = Sender::Away;
        // Lent: the claimer takes from the queue until it gives it back.
        if (sender_ == Sender::Idle) sender_ = Sender::Away;
      }
      if (!standing || sender_ == Sender::Away) {
        Guard ga(active_.lock());
        if (!ga.locked()) return -1;
        m = walkSerial(more, false);
      }
      if (m != nullptr) break;
      if (standing && sender_ == Sender::Away) sender_ = Sender::Idle;
      timeval* wait = timeout;
      timeval bound = TimeVal(0, settings_.holdBoundMicros);  // scaled by the wait
      const bool watch = standing && (sender_ == Sender::Held || holds_ != seenHolds);
      if (watch && (timeout == nullptr || timercmp(timeout, &bound, >))) wait = &bound;
      seenHolds = holds_;
      watching_ = wait == &bound;
      const int waited = waitOnce(wait_.arrivals(), wait);
      watching_ = false;
      if (waited == -1 && wait == &bound && timedOut(errno)) continue;
      if (waited == -1) {
        if (standing && (sender_ == Sender::Idle || sender_ == Sender::Held)) sender_ = Sender::Away;
        return -1;
      }
    }
  }
  logSending(m);
  return 0;
}

bool SendSchedule::ClaimSending() {
  Guard g(wait_.lock());
  if (!g.locked() || (sender_ != Sender::Idle && sender_ != Sender::Held)) return false;
  sender_ = Sender::Lent;
  return true;
}

std::uint64_t SendSchedule::HoldSending() {
  std::uint64_t token;
  bool wake;
  {
    Guard g(wait_.lock());
    if (!g.locked() || sender_ != Sender::Idle) return 0;
    sender_ = Sender::Held;
    token = ++holds_;
    holdToken_ = token;
    heldSince_ = TimeVal::getMonoTime();
    // A sender in a wait without a time-out is told, so that it waits out
    // the hold's bound; one that waits with it sees the hold by itself.
    wake = !watching_;
  }
  if (wake) wait_.arrivals().signal();
  return token;
}

bool SendSchedule::ClaimHeld(std::uint64_t token) {
  if (token == 0) return false;
  Guard g(wait_.lock());
  if (!g.locked() || sender_ != Sender::Held || holdToken_ != token) return false;
  sender_ = Sender::Lent;
  return true;
}

int SendSchedule::TakeSerialNow(MSG*& m, bool* more) {
  m = nullptr;
  std::size_t waiting;
  {
    Guard g(wait_.lock());
    if (!g.locked()) return -1;
    waiting = wait_.entriesLocked().size();
    Guard ga(active_.lock());
    if (!ga.locked()) return -1;
    m = walkSerial(more, true);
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

void SendSchedule::ReturnSending(bool failed) {
  bool wake;
  {
    Guard g(wait_.lock());
    if (!g.locked()) return;
    if (sender_ != Sender::Lent) return;
    sender_ = failed ? Sender::Failed : Sender::Idle;
    wake = failed || !wait_.entriesLocked().empty();
  }
  if (wake) wait_.arrivals().signal();
}

bool SendSchedule::SenderWaits() {
  Guard g(wait_.lock());
  return sender_ == Sender::Idle || sender_ == Sender::Held;
}

void SendSchedule::MoreSerial() {
  Guard g(wait_.lock());
  put();
  wait_.arrivals().signal();
}

void SendSchedule::MoreSerial(loc_id_t loc) {
  bool freed;
  {
    Guard g(wait_.lock());
    freed = wait_.queuedKeyLocked(MSGQ::frameCageKey(loc));
    if (freed) put();
  }
  if (freed) wait_.arrivals().signal();
}

int SendSchedule::PutQuietly(MSG* m) {
  assert(m != nullptr);
  Guard g(wait_.lock());
  if (!g.locked()) return msgq::refuse(m, "the queue lock failed");
  wait_.appendLocked(m);
  return 0;
}

int SendSchedule::PutHeld(MSG* m, std::uint64_t token, bool& held) {
  assert(m != nullptr);
  {
    Guard g(wait_.lock());
    if (!g.locked()) {
      held = false;
      return msgq::refuse(m, "the queue lock failed");
    }
    wait_.appendLocked(m);
    held = sender_ == Sender::Held && holdToken_ == token;
  }
  if (!held) wait_.arrivals().signal();
  return 0;
}
