// What the daemon's tests share for looking at queued messages: every
// message taken off a task queue, and a message's payload as bytes. Used on
// the test's own thread; the queues have their own locks.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "MSG.h"
#include "MSGQ.h"

namespace orvtest {

// Takes every message off a queue (or queue `qid` of the process) without
// waiting; the caller owns them.
inline std::vector<std::unique_ptr<MSG>> drain(MSGQ& q) {
  std::vector<std::unique_ptr<MSG>> out;
  timeval zero{0, 0};
  MSG* m = nullptr;
  while (q.GetMsg(m, &zero) == 0 && m != nullptr) out.emplace_back(m);
  return out;
}
inline std::vector<std::unique_ptr<MSG>> drain(int qid) { return drain(*MSGtbl::queue(qid)); }

// The `length` payload bytes of a message.
inline std::vector<std::uint8_t> payloadOf(const MSG& m) {
  const std::uint8_t* p = m.payloadBytes();
  return std::vector<std::uint8_t>(p, p + m.hw.length);
}

}  // namespace orvtest
