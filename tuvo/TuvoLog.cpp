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

char* timeStamp(char (&buf)[16]) {
  time_t now = ::time(nullptr);
  struct tm local{};
  ::localtime_r(&now, &local);
  int hour = local.tm_hour > 12 ? local.tm_hour - 12 : local.tm_hour;
  // Each field is two digits; the casts let the compiler see the bound.
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", static_cast<unsigned>(hour) % 100u,
                static_cast<unsigned>(local.tm_min) % 100u, static_cast<unsigned>(local.tm_sec) % 100u);
  return buf;
}

std::string timeStamp() {
  char buf[16];
  return timeStamp(buf);
}

std::string stampSuffix() { return " [" + timeStamp() + "]"; }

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
