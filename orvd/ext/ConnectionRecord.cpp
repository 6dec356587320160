#include "ConnectionRecord.h"

#include <cstring>


std::uint8_t* PendingOutput::extend(std::size_t n) {
  if (empty()) {
    buf.clear();
    head = 0;
    since = Clock::now();
  }
  const std::size_t at = buf.size();
  buf.resize(at + n);
  return buf.data() + at;
}

void PendingOutput::append(const void* bytes, std::size_t n) {
  if (n > 0) std::memcpy(extend(n), bytes, n);
}

void PendingOutput::consume(std::size_t n, Clock::time_point now) {
  head += n;
  since = now;
  if (head == buf.size()) {
    clear();
  } else if (head > buf.size() / 2) {
    // Keep the written part from growing without end under a slow reader.
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
  }
}

void PendingOutput::clear() {
  // A large buffer (a whole table) is given back; a small one kept for the
  // next reply.
  constexpr std::size_t kKeep = 256 * 1024;
  if (buf.capacity() > kKeep) std::vector<std::uint8_t>().swap(buf);
  buf.clear();
  head = 0;
}
