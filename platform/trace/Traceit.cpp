#include "Traceit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "Condition.h"
#include "QelEnv.h"

namespace {

// Copies a text into a fixed field, cut to fit and always terminated.
template <std::size_t N>
void putText(char (&field)[N], const char* text) {
  if (text == nullptr) return;
  std::size_t n = ::strnlen(text, N - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace

std::int64_t Traceit::nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t Traceit::coarseNowMs() {
  // The steady clock's own, read at its last tick.
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

// The queue between the callers and the sending thread: whole records.
struct Traceit::Sender {
  explicit Sender(Mutex& lock) : more(lock) {}
  Condition more;         // records queued, or the end asked for
  std::string queue;      // guarded by mutex_
  std::size_t records = 0;  // guarded by mutex_; records in queue
  bool stop = false;      // guarded by mutex_
  const pid_t pid = ::getpid();  // the process its thread runs in
  std::atomic<bool> ending{false};  // stop, for the sender while it writes
  std::thread thread;
};

namespace {

// Writes the records of `batch` to `fd`. When the collector has no room
// for a tenth of a second between two records, the records not yet begun
// are dropped (true: the connection stays). Within a record the sender
// waits for room as long as it takes, so that no record is ever cut, unless
// the client is ending: then it gives the connection up (false).
bool sendRecords(int fd, const std::string& batch, const std::atomic<bool>& ending) {
  constexpr std::size_t kRecord = sizeof(qel::trace_rec_t);
  std::size_t sent = 0;
  while (sent < batch.size()) {
    ssize_t n = ::send(fd, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) == 1) continue;
      if (sent % kRecord == 0) return true;
      if (ending.load(std::memory_order_relaxed)) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

Traceit::Traceit() = default;

Traceit::~Traceit() {
  {
    Guard hold(mutex_);
    if (sender_) {
      sender_->stop = true;
      sender_->ending.store(true, std::memory_order_relaxed);
      sender_->more.signal();
    }
  }
  // The sender only ends here: no lock needed to join it. One made before a
  // fork has no thread in the child: it is left as it is.
  if (sender_ && sender_->pid == ::getpid()) {
    sender_->thread.join();
    sender_.reset();
  } else {
    static_cast<void>(sender_.release());
  }
  if (fd_ >= 0) ::close(fd_);
}

void Traceit::senderLoop() {
  std::string batch;
  Guard hold(mutex_);
  for (;;) {
    while (!sender_->stop && sender_->queue.empty()) sender_->more.wait();
    if (sender_->queue.empty()) return;  // asked to end, and nothing is left
    batch.swap(sender_->queue);
    sender_->records = 0;
    // Only this thread closes a connected socket, so fd stays valid while
    // it writes without the lock.
    const int fd = fd_;
    mutex_.release();
    const bool kept = fd >= 0 && sendRecords(fd, batch, sender_->ending);
    batch.clear();
    mutex_.acquire();
    if (!kept && fd >= 0 && fd_ == fd) closeLocked();
  }
}

bool Traceit::connectLocked() {
  if (fd_ >= 0) return true;
  std::int64_t now = nowMs();
  if (now - lastAttemptMs_ < 1000) return false;
  lastAttemptMs_ = now;
  nextAttemptMs_.store(now + 1000, std::memory_order_relaxed);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(qel::tracePort()));
  // Non-blocking from the start: a collector whose backlog is full, or that
  // stops reading, must not stall the caller. A local connect is answered
  // at once; give it a tenth of a second at most.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = 0;
    socklen_t len = sizeof err;
    pollfd p{fd, POLLOUT, 0};
    if (errno != EINPROGRESS || ::poll(&p, 1, 100) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return false;
    }
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
  linked_.store(true, std::memory_order_relaxed);
  return true;
}

void Traceit::closeLocked() {
  ::close(fd_);
  fd_ = -1;
  linked_.store(false, std::memory_order_relaxed);
}

bool Traceit::connected() {
  if (idle()) return false;
  Guard hold(mutex_);
  return connectLocked();
}

int Traceit::Send(const qel::trace_rec_t& rec) {
  if (idle()) return -1;
  Guard hold(mutex_);
  if (!connectLocked()) return -1;
  if (sender_ && sender_->pid != ::getpid()) {
    // A forked child (the daemon detaching) has the parent's queue but not
    // its sending thread: a new sender takes over the records, and the old
    // one is left as it is (its thread object names no thread here).
    Sender* old = sender_.release();
    sender_ = std::make_unique<Sender>(mutex_);
    sender_->queue = std::move(old->queue);
    sender_->records = old->records;
    sender_->thread = std::thread([this] { senderLoop(); });
  }
  if (!sender_) {
    sender_ = std::make_unique<Sender>(mutex_);
    sender_->thread = std::thread([this] { senderLoop(); });
  }
  // A collector that does not keep up: the record is dropped.
  if (sender_->records >= kMaxQueued) return -1;
  const bool first = sender_->queue.empty();
  sender_->queue.append(reinterpret_cast<const char*>(&rec), sizeof rec);
  ++sender_->records;
  if (first) sender_->more.signal();
  return 0;
}

int Traceit::Trace(unsigned int detail_level, unsigned char trace_type, const char* entity_id,
                   std::uint32_t location_id, unsigned char port_number, const char* appl_name,
                   const char* file_name, const char* file_version, unsigned int line_number,
                   const char* hostname, unsigned long long TOD, timeval appl_ts,
                   unsigned long long BPA_ts, unsigned int data_len, const char* data,
                   const char* fmt, ...) {
  // While no collector listens the record would only be dropped: not
  // worth filling.
  if (idle()) return -1;
  {
    Guard hold(mutex_);
    if (!connectLocked()) return -1;
  }
  qel::trace_rec_t rec;
  std::memset(&rec, 0, sizeof rec);
  rec.trace_type = trace_type;
  putText(rec.file_version, file_version);
  rec.detail_level = detail_level;
  putText(rec.entity_id, entity_id);
  rec.location_id = location_id;
  putText(rec.file_name, file_name);
  putText(rec.appl_name, appl_name);
  rec.line_number = line_number;
  putText(rec.hostname, hostname);
  rec.TOD = TOD;
  rec.appl_ts.tv_sec = static_cast<std::int32_t>(appl_ts.tv_sec);
  rec.appl_ts.tv_usec = static_cast<std::int32_t>(appl_ts.tv_usec);
  rec.BPA_ts = BPA_ts;
  if (data != nullptr && data_len > 0) {
    std::size_t n = data_len < sizeof rec.data ? data_len : sizeof rec.data;
    std::memcpy(rec.data, data, n);
    rec.data_len = static_cast<std::uint32_t>(n);
  }
  if (fmt != nullptr) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(rec.trace_msg, sizeof rec.trace_msg, fmt, args);
    va_end(args);
  }
  rec.port_number = port_number;
  return Send(rec);
}
