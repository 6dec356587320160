// The external-interface task: the thread that owns EXT_MSGQ (queue 5) and
// serves other console programs on TCP port 9293 (QEL_EXT_PORT).
//
// Its body builds the server object OrvExt and runs its loop until the exit
// message arrives on the queue; when the listening socket cannot be opened
// (the port stays taken through the bind retries) the thread ends and the
// daemon goes on without its external interface.
//
// One object, orvTasks().ORV_Ext (orvd/ORV_Tasks.h); after ThreadStartup
// only its own thread uses it. Its packet library `pkt`, bound to EXT_MSGQ,
// is lent to the server object: the loop takes its messages with it and the
// handlers build their hardware requests on it.
#pragma once

#include "ORV_Task.h"

struct SharedTables;

class Ext_Task : public ORV_Task {
 public:
  // `tables`: the task set's shared tables, handed on to the server object.
  Ext_Task(SharedTables& tables, Transport& transport) : ORV_Task(5, transport), tables_(tables) {}

  // The thread body: the server's result (0 after the exit message, 1 no
  // listening socket, -1 the socket could not be watched).
  int svc() override;
  // Writes its signature to the daemon log; 0. Nothing in the daemon calls it.
  int close(unsigned int flags) override;

 private:
  SharedTables& tables_;
};
