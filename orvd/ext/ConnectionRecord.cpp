#include "ConnectionRecord.h"


void PendingOutput::append(const void* bytes, std::size_t n, Clock::time_point now) {
  if (n == 0) return;
  if (empty()) {
    buf.clear();
    head = 0;
    since = now;
  }
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  buf.insert(buf.end(), p, p + n);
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
