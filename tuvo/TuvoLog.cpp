#include "TuvoLog.h"

#include <atomic>
#include <ctime>
#include <cstdio>
#include <sys/time.h>

#include "Mutex.h"
#include "NeverDestroyed.h"

namespace tuvo {
namespace {

// Never destroyed: late writers stay safe.
Mutex& logLock() {
  static NeverDestroyed<Mutex> lock;
  return *lock;
}

LogOpener opener = nullptr;  // set on the main thread before the threads start
LogSink* sink = nullptr;     // guarded by logLock(); never destroyed
// The sink once it writes in the background: lines go to it without the
// log's lock. Set once, under the lock.
std::atomic<LogSink*> backgroundSink{nullptr};

// The stream a thread builds its lines in. `gone` tells a line begun
// during the thread's end (after the stream is destroyed) to make its own.
struct ThreadStream {
  std::ostringstream out;
  bool busy = false;
  ~ThreadStream();
};
thread_local bool streamGone = false;
ThreadStream::~ThreadStream() { streamGone = true; }
ThreadStream& threadStream() {
  thread_local ThreadStream stream;
  return stream;
}

// Called with the log lock held; null without an opener.
LogSink* logSink() {
  if (sink == nullptr && opener != nullptr) sink = opener();
  return sink;
}

}  // namespace

void setLogOpener(LogOpener open) {
  Guard hold(logLock());
  opener = open;
}

std::tm localTime(std::time_t t) {
  // Two seconds, so that a caller that converts another time between its
  // stamps (a message's life) does not push the clock's second out.
  struct Entry {
    std::time_t t;
    std::tm tm;
    bool valid;
  };
  thread_local Entry recent[2] = {};
  thread_local unsigned next = 0;
  for (const Entry& e : recent)
    if (e.valid && e.t == t) return e.tm;
  Entry& e = recent[next];
  next ^= 1u;
  e.t = t;
  e.tm = std::tm{};
  e.valid = ::localtime_r(&t, &e.tm) != nullptr;
  return e.tm;
}

char* timeStamp(char (&buf)[16]) {
  const std::tm local = localTime(::time(nullptr));
  const int hour = local.tm_hour > 12 ? local.tm_hour - 12 : local.tm_hour;
  auto two = [&buf](int at, int v) {
    buf[at] = static_cast<char>('0' + v / 10 % 10);
    buf[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(0, hour);
  buf[2] = ':';
  two(3, local.tm_min);
  buf[5] = ':';
  two(6, local.tm_sec);
  buf[8] = '\0';
  return buf;
}

std::string timeStamp() {
  char buf[16];
  return timeStamp(buf);
}

std::string stampSuffix() {
  char buf[16];
  std::string out(" [", 2);
  out.append(timeStamp(buf), 8);
  out += ']';
  return out;
}

void logLine(const std::string& text) {
  if (LogSink* s = backgroundSink.load(std::memory_order_acquire)) {
    s->writeLine(text);
    return;
  }
  Guard hold(logLock());
  if (LogSink* s = logSink()) s->writeLine(text);
}

void writeLogInBackground() {
  Guard hold(logLock());
  if (LogSink* s = logSink()) {
    s->writeInBackground();
    backgroundSink.store(s, std::memory_order_release);
  }
}

LogLine::LogLine() : errno_(errno), out_(nullptr), own_(true) {
  if (!streamGone) {
    ThreadStream& t = threadStream();
    if (!t.busy) {
      t.busy = true;
      out_ = &t.out;
      own_ = false;
    }
  }
  if (own_) out_ = new std::ostringstream;
}

LogLine::~LogLine() {
  // The text leaves the stream whole; its buffer goes back for the next line.
  std::string text = std::move(*out_).str();
  logLine(text);
  if (own_) {
    delete out_;
  } else {
    text.clear();
    out_->str(std::move(text));
    out_->clear();
    out_->flags(std::ios_base::skipws | std::ios_base::dec);
    out_->fill(' ');
    out_->width(0);
    out_->precision(6);
    threadStream().busy = false;
  }
  errno = errno_;
}

void drainLog() {
  LogSink* s;
  {
    Guard hold(logLock());
    s = logSink();
  }
  if (s != nullptr) s->drain();
}

void setLogByteLimit(int limit) {
  Guard hold(logLock());
  if (LogSink* s = logSink()) s->setByteLimit(limit);
}

int logByteLimit() {
  Guard hold(logLock());
  LogSink* s = logSink();
  return s != nullptr ? s->byteLimit() : 0;
}

void checkLogSize() {
  Guard hold(logLock());
  if (LogSink* s = logSink()) s->checkLogSize();
}

}  // namespace tuvo
