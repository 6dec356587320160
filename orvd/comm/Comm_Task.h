// The communication task: the thread that owns COMM_MSGQ (queue 8).
//
// The communication layer (registration changes, port up and down,
// exploration) replaces this body. Until then the thread takes every
// message off the queue, deletes it and ends on the exit message.
//
// One object, ORV_Glob::ORV_Commlayer, built before main; after ThreadStartup
// only its own thread uses it.
#pragma once

#include "ORV_Task.h"

class MSG;

class Comm_Task : public ORV_Task {
 public:
  Comm_Task() : ORV_Task(8) {}

  int svc() override;
  int close(unsigned int flags) override;

  // Whether the CEC of a machine type-model answer (CSP_GETCECMTMS) must
  // have its cage read from its location code; logs which case it is.
  static bool NeedsLocCode(MSG* m);
};
