// One client connection of the collector, with its own buffer for a record
// that has arrived only in part.
//
// The listener thread owns every TraceConn (in its client table) and alone
// uses it. The socket is non-blocking: each call takes what has arrived, so
// a client that sends half a record and stalls holds up nobody; the rest of
// its record is awaited in its buffer. When the client closes, an unfinished
// record is discarded.
#pragma once

#include <cstddef>
#include <functional>

#include "trace_rec.h"

namespace sennad {

class TraceConn {
 public:
  explicit TraceConn(int fd);  // takes the descriptor over
  ~TraceConn();
  TraceConn(const TraceConn&) = delete;
  TraceConn& operator=(const TraceConn&) = delete;

  using Sink = std::function<void(const qel::trace_rec_t&)>;

  // Reads what has arrived, at most `maxReads` reads into `scratch`, and
  // hands every completed record to `sink`. False when the connection ended
  // (end of stream or a read error): the caller drops it.
  bool readAvailable(char* scratch, std::size_t scratchSize, int maxReads, const Sink& sink);

  int fd() const { return fd_; }
  std::size_t pendingBytes() const { return have_; }

 private:
  void consume(const char* bytes, std::size_t n, const Sink& sink);

  int fd_;
  alignas(qel::trace_rec_t) char partial_[sizeof(qel::trace_rec_t)];
  std::size_t have_ = 0;
};

}  // namespace sennad
