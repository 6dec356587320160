#include "TuvoLog.h"

#include <ctime>
#include <cstdio>
#include <sys/time.h>

#include "Mutex.h"

namespace tuvo {
namespace {

// Never destroyed: late writers stay safe.
Mutex& logLock() {
  static Mutex* lock = new Mutex;
  return *lock;
}

LogOpener opener = nullptr;  // set on the main thread before the threads start
LogSink* sink = nullptr;     // guarded by logLock(); never destroyed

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
  Guard hold(logLock());
  if (LogSink* s = logSink()) s->writeLine(text);
}

void writeLogInBackground() {
  Guard hold(logLock());
  if (LogSink* s = logSink()) s->writeInBackground();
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
