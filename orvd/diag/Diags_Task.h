// The diagnostics task: the thread that owns DIAGS_MSGQ (queue 4) and runs
// link diagnostics on request, one at a time.
//
// Its body builds the task's working state over its packet library `pkt`
// (bound to DIAGS_MSGQ): the trace client, the request path (DiagLink), the
// diagnostic procedures (Diags) and the request loop (ORV_Diag), and runs
// the loop until the exit message arrives on the queue.
//
// One object, orvTasks().ORV_Diags (orvd/ORV_Tasks.h); after ThreadStartup
// only its own thread uses it and what svc builds.
#pragma once

#include <memory>

#include "ORV_Task.h"

class DiagTrace;
class DiagLink;
class Diags;
class ORV_Diag;

class Diags_Task : public ORV_Task {
 public:
  explicit Diags_Task(Transport& transport);
  ~Diags_Task() override;

  // Builds the state and runs the loop; 0 after the exit message.
  int svc() override;
  int close(unsigned int flags) override;

 private:
  // Made by svc and kept for the object's life, in this order.
  std::unique_ptr<DiagTrace> tr;
  std::unique_ptr<DiagLink> link;
  std::unique_ptr<Diags> newDiags;
  std::unique_ptr<ORV_Diag> loop;
};
