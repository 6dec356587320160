// Messages and queue helpers of the queue and send-schedule tests.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>

#include "MSGQ.h"

namespace orvtest {

// A message of a type at a location, owned by the test.
inline std::unique_ptr<MSG> msg(unsigned int type, std::uint32_t frame = 0, std::uint32_t cage = 0,
                                std::uint32_t chip = 0) {
  auto m = std::make_unique<MSG>();
  m->hw.msgtype = static_cast<std::uint8_t>(type);
  m->hw.loc = loc_id_t::make(frame, cage, chip);
  return m;
}

// Empties the table's queues after a test that used them.
inline void drainTable() {
  for (int q = 0; q < MAX_MSGQ; ++q) MSGtbl::queue(q)->EmptyMSGQ();
}

inline timeval zero() { return timeval{0, 0}; }

}  // namespace orvtest
