// The interface of everything the reactor calls: a handle to wait on and
// one hook per event, each with a default that does nothing and returns 0.
//
// Hooks are called by the thread that runs the reactor (the daemon's input
// thread), never concurrently for one reactor. The argument of the event
// hooks is the handle. A result of -1 from handle_input, handle_output or
// handle_except ends the reactor's pass. A handler is not owned by the
// reactor: whoever registers it keeps it alive until it is removed and its
// timer cancelled.
#pragma once

#include "TimeVal.h"

// Event mask bits of a registration.
inline constexpr unsigned int READ_MASK = 1;
inline constexpr unsigned int WRITE_MASK = 2;
inline constexpr unsigned int EXCEPT_MASK = 4;
inline constexpr unsigned int ACCEPT_MASK = 8;  // waited on for reading, like READ_MASK

class Event_Handler {
 public:
  virtual ~Event_Handler() = default;

  // The system handle the reactor waits on.
  virtual int get_handle() { return 0; }
  virtual void set_handle(int) {}
  // Never called by the reactor.
  virtual int handle_close(int, unsigned int) { return 0; }
  virtual int handle_input(int) { return 0; }
  virtual int handle_output(int) { return 0; }
  virtual int handle_except(int) { return 0; }
  // A timer of this handler expired; `elapsed` is the time charged to it in
  // this pass, `act` the value given when the timer was scheduled. A result
  // of 1 tells the timer queue that the hook cancelled its own timer.
  virtual int handle_timeout(const TimeVal& /*elapsed*/, const void* /*act*/) { return 0; }
  // Never called by the reactor.
  virtual int handle_signal(int) { return 0; }
};
