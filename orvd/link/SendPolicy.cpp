#include "SendPolicy.h"

#include "MSGQ.h"
#include "Transport.h"

namespace {

// Most requests held for one write (as many as one claimed send takes).
constexpr std::size_t kMostHeld = 64;

long microsBetween(const TimeVal& from, const TimeVal& to) {
  const TimeVal d = to - from;
  return d.sec() * 1000000L + d.usec();
}

}  // namespace

bool SendPolicy::claim() { return !t_.HoldsLinkLock() && t_.sendSchedule().ClaimSending(); }

std::uint64_t SendPolicy::hold() { return t_.HoldsLinkLock() ? 0 : t_.sendSchedule().HoldSending(); }

SendPolicy::Route SendPolicy::route(std::size_t pending, bool ownReady) {
  if (pending == 0) return Route::Plain;
  if (ownReady) {
    // More is waiting for this thread: what it queues now goes out with
    // what it queues while it works through it, if it does so quickly.
    const TimeVal now = TimeVal::getMonoTime();
    if (microsBetween(lastTake_, now) <= t_.linkSettings().quickStepMicros) {
      // The first requests of a run go out at once, on this thread, while
      // the output loop waits idle: the peer works on them while this
      // thread works through the rest, which are held and go together.
      if (!burstStarted_) {
        burstStarted_ = true;
        if (holdToken_ == 0 && claim()) return Route::Send;
      }
      if (holdToken_ == 0) {
        heldCount_ = 0;
        holdStart_ = now;
        holdToken_ = hold();
      }
      if (holdToken_ != 0 && heldCount_ + pending < kMostHeld &&
          microsBetween(holdStart_, now) <= t_.linkSettings().mostHoldMicros)
        return Route::Hold;
    }
    // A busy thread leaves the sending to the output loop: a plain put
    // hands it a hold of this thread's as well, to send in one go.
    dropHold();
    return Route::Plain;
  }
  // This thread will wait next: it sends what it held, with these,
  // itself when it can.
  burstStarted_ = false;
  dropHold();
  return claim() ? Route::Send : Route::Plain;
}

SendPolicy::Route SendPolicy::routeTransaction(std::size_t pending, bool ownReady) {
  // While the output loop waits with nothing to send, a thread that will
  // wait for its answers next sends what it queues itself: one hand-over
  // fewer for each request. With more messages on its own queue it goes on
  // working and may queue more soon: the output loop then sends them
  // together, in fewer writes.
  if (pending == 0 || ownReady || !claim()) return Route::Plain;
  dropHold();  // a hold of this thread goes out with the claim
  return Route::Send;
}

int SendPolicy::put(MSG* m, Route& how) {
  if (how == Route::Send) return t_.sendSchedule().PutQuietly(m);
  if (how == Route::Plain) return t_.waitQueue().PutMsg(m);
  bool held = false;
  const int rc = t_.sendSchedule().PutHeld(m, holdToken_, held);
  if (held) {
    ++heldCount_;
  } else {
    // The hold has ended: the output loop sends what it held, and this.
    holdToken_ = 0;
    how = Route::Plain;
  }
  return rc;
}

void SendPolicy::took() { lastTake_ = TimeVal::getMonoTime(); }

bool SendPolicy::endHold() {
  const std::uint64_t token = holdToken_;
  dropHold();
  return token != 0 && t_.sendSchedule().ClaimHeld(token);
}
