// How one task's requests reach the output loop: the decision its packet
// library asks for each release (PktLib::QueueRequests and
// QueueTransaction), over the send schedule's states (SendSchedule.h).
//
//   the task's queue   its step          the output loop  route
//   empty              any               waits idle       Send (claimed)
//   empty              any               busy             Plain
//   holds more         quick, run begins waits idle       Send (claimed)
//   holds more         quick             waits idle/held  Hold (its own hold)
//   holds more         slow, or 64 held  any              Plain
//
// Send: the task queues its requests quietly and sends what is ready itself
// (XferLib::SendClaimed). Hold: they wait on the output queue under the
// task's hold and go out with the ones it queues next, in one write, once
// its queue is empty, when it next waits, or when it drops its library;
// the schedule ends a hold that stands for its bound, or once another
// thread needs the sending. Plain: a put for the output loop (which takes
// a hold of this task's over with it). A quick step is one made within
// the settings' quickStepMicros of the task's last take, and a hold lasts
// mostHoldMicros at most.
//
// One per packet library, used by its one thread only. It never lends the
// sending to a thread that holds a transport lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TimeVal.h"

class MSG;
class Transport;

class SendPolicy {
 public:
  enum class Route : std::uint8_t { Send, Hold, Plain };

  explicit SendPolicy(Transport& t) : t_(t) {}
  SendPolicy(const SendPolicy&) = delete;
  SendPolicy& operator=(const SendPolicy&) = delete;

  // The route of `pending` requests released now (none: Plain);
  // `ownReady`: the task's own queue holds more messages.
  Route route(std::size_t pending, bool ownReady);
  // The route of a transaction: Send when the task will wait next and the
  // output loop waits idle (a hold of the task's goes with it), else Plain.
  Route routeTransaction(std::size_t pending, bool ownReady);
  // Puts one request on the output queue by `how`; a hold found ended
  // turns `how` into Plain. 0, or -1 when the queue refused it (deleted).
  int put(MSG* m, Route& how);

  // The task took a message (its next step is timed from here).
  void took();
  // Whether a hold of the task's may stand, and whether a run of quick
  // steps has begun.
  bool holding() const { return holdToken_ != 0; }
  bool inRun() const { return burstStarted_ || holdToken_ != 0; }
  // Ends the run of quick steps (the task waits next).
  void endRun() { burstStarted_ = false; }
  // Ends the task's hold: true when it still stood, and the task now has
  // the sending, to send what it held (XferLib::SendClaimed).
  bool endHold();

 private:
  // The send schedule's claims, never on a thread that holds a transport
  // lock (a send takes them).
  bool claim();
  std::uint64_t hold();
  void dropHold() {
    holdToken_ = 0;
    heldCount_ = 0;
  }

  Transport& t_;
  // The output loop's sending held for the requests queued while the
  // task's queue held more (0: none), and how many were put under it.
  std::uint64_t holdToken_ = 0;
  std::size_t heldCount_ = 0;
  // A run of quick steps has begun (its first requests were sent at once
  // or held); it ends when the task finds its queue empty or waits.
  bool burstStarted_ = false;
  // When the hold began, and when the task last took a message (both on
  // the monotonic clock): a hold lasts while the task is quick.
  TimeVal holdStart_;
  TimeVal lastTake_;
};
