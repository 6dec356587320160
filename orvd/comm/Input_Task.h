// The input task: the receiving side of the hardware-server connection.
//
// Its thread runs the reactor: it waits on the hardware-server socket and
// on a one-second timer (only on the timer while a task reads the socket
// itself: Transport::TakeReading), hands every readable frame to its own
// transport object for dispatch and expires requests whose deadline has
// passed. It turns the quit flag or a lost connection (read here or by a
// task) into the daemon's exit and ends on the exit message of INPUT_MSGQ
// (queue 7).
//
// One object, orvTasks().ORV_Input (orvd/ORV_Tasks.h); after ThreadStartup only the input
// thread uses it, and the reactor calls its hooks on that same thread. Its
// transport object shares the Transport handed (the socket, tables and
// locks: the read lock for a whole receive, the transfer lock for its
// dispatch) with the main thread's.
#pragma once

#include <signal.h>

#include "ORV_Task.h"
#include "XferLib.h"

class Reactor;

class Input_Task : public ORV_Task {
 public:
  explicit Input_Task(Transport& transport) : ORV_Task(7, transport), xfer(transport) {}

  int get_handle() override;  // the hardware-server socket
  // Trace line only.
  int handle_close(int handle, unsigned int mask) override;
  // Receives and dispatches the frames that have arrived (one read's
  // worth); on a failure the socket leaves the
  // reactor, the daemon's exit is started and -1 returned.
  int handle_input(int handle) override;
  // The time-out pass over the requests in flight; 0.
  int handle_timeout(const TimeVal& elapsed, const void* act) override;
  int svc() override;
  int close(unsigned int flags) override;
  // Never called.
  virtual int handle_signal(int signo, siginfo_t* info);
  using ORV_Task::handle_signal;

  XferLib xfer;  // this thread's transport object

 private:
  // The link failed (read here or by a task): the socket leaves the
  // reactor and the daemon's exit is started.
  void lostConnection();
  // One pass while a task holds the socket (Transport::TakeReading): sleeps
  // until the socket may be taken back (ReaderHandoff::inputWaits), at
  // most until the next timer or a task's longest read, then runs the
  // timers due.
  void waitWhileTasksRead(Reactor& reactor);

  bool registered = false;  // the socket is in the reactor's table
};
