/*
 * Cuts the byte stream of one client into fixed-size records. readAvailable() passes each chunk it
 * reads to consume(), which first completes a record begun earlier, then hands over the whole ones
 * and keeps the remainder in partial_ for the next chunk.
 */
#include "TraceConn.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sennad {

TraceConn::TraceConn(int fd) : fd_(fd) {}

TraceConn::~TraceConn() {
  if (fd_ >= 0) ::close(fd_);
}

void TraceConn::consume(const char* bytes, std::size_t n, const Sink& sink) {
  constexpr std::size_t kRec = sizeof(qel::trace_rec_t);
  qel::trace_rec_t rec;
  if (have_ > 0) {
    std::size_t take = kRec - have_ < n ? kRec - have_ : n;
    std::memcpy(partial_ + have_, bytes, take);
    have_ += take;
    bytes += take;
    n -= take;
    // Between calls have_ stays below kRec, so partial_ never overflows.
    if (have_ < kRec) return;
    std::memcpy(&rec, partial_, kRec);
    have_ = 0;
    sink(rec);
  }
  while (n >= kRec) {
    // Copied out because a record may start at any offset in the chunk, without the alignment its
    // type needs.
    std::memcpy(&rec, bytes, kRec);
    sink(rec);
    bytes += kRec;
    n -= kRec;
  }
  if (n > 0) {
    std::memcpy(partial_, bytes, n);
    have_ = n;
  }
}

bool TraceConn::readAvailable(char* scratch, std::size_t scratchSize, int maxReads, const Sink& sink) {
  for (int reads = 0; reads < maxReads;) {
    ssize_t n = ::read(fd_, scratch, scratchSize);
    if (n > 0) {
      consume(scratch, static_cast<std::size_t>(n), sink);
      ++reads;
      if (static_cast<std::size_t>(n) < scratchSize) return true;  // drained for now
      continue;
    }
    if (n == 0) return false;  // end of stream; an unfinished record is dropped
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
  // The read budget is spent; unread bytes keep the socket ready for the next poll.
  return true;
}

}  // namespace sennad
