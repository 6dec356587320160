// A transport on the process's output and in-flight queues, as the
// daemon's is, for the tests that drive tasks and packet libraries through
// those queues and read what they put there. One per test program, built
// at the first call and never destroyed (a detached task thread may still
// use it); it takes its address from its socket once connected, 0 before.
// A test that needs nothing of the process's queues builds a transport of
// its own. Header only, for test programs that link the daemon's code.
#pragma once

#include "LinkSettings.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "NeverDestroyed.h"
#include "Transport.h"

namespace orvtest {

inline Transport& processTransport() {
  static tuvo::NeverDestroyed<Transport> transport(0, LinkSettings{}, *MSGtbl::queue(OUTPUT_MSGQ),
                                                   *MSGtbl::queue(INPUT_MSGQ));
  return *transport;
}

}  // namespace orvtest
